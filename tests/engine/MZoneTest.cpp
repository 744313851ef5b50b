#include "../support/TestFiles.h"

#include <MWaveFile.h>
#include <MZone.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace orvel;
using namespace orvel::test;
using namespace orvel::wave;

namespace
{
// Left channel of ramp frame f as stored in a 16-bit WAV.
float ramp (uint64_t f)
{
    return (float) (int16_t) f / 32768.0f;
}

class MZoneTest : public ::testing::Test
{
protected:
    std::unique_ptr<MZone> zoneOn (int frames, bool sixteenBit, bool streaming, int preload, int channels = 2)
    {
        writeFile (wav, wav16 (channels, rampSamples (frames, channels)));
        auto zone = std::make_unique<MZone> (sixteenBit, streaming, preload);
        EXPECT_TRUE (zone->createSource (wav, nullptr, 0));
        return zone;
    }

    TempDir dir;
    std::string wav = dir.path ("ramp.wav");
};
} // namespace

TEST_F (MZoneTest, newSourceSetsDefaultsAndMemory)
{
    writeFile (wav,
        wavBytes ({ fmtChunk (1, 1, 44100, 16), smplChunk (64, { { 10, 20 } }), dataChunk (rampSamples (50, 1), 2) }));
    MZone zone (false, false, 44100);
    ASSERT_TRUE (zone.createSource (wav, nullptr, 0));

    EXPECT_TRUE (zone.loaded);
    EXPECT_TRUE (zone.mono);
    EXPECT_EQ (zone.sampleEnd, 49u);
    EXPECT_EQ (zone.playbackMode, 2);
    EXPECT_EQ (zone.loopStart, 10u);
    EXPECT_EQ (zone.loopEnd, 21u); // frame 20 is the loop's last: the voice jumps back from 21
    EXPECT_EQ (zone.rootKey, 64);
    EXPECT_EQ (zone.release, 100.0f);
    EXPECT_EQ (zone.framesInMemory(), 50u);
    EXPECT_FALSE (zone.source->isOpen()); // closed after loading

    float left, right;
    zone.readFrame (33, left, right);
    EXPECT_FLOAT_EQ (left, ramp (33));
    EXPECT_FLOAT_EQ (right, left);      // mono plays on both sides
    zone.readFrame (1000, left, right); // clamped to the last frame
    EXPECT_FLOAT_EQ (left, ramp (49));
}

TEST_F (MZoneTest, streamingZoneHoldsOnlyItsPreload)
{
    auto zone = zoneOn (5000, true, true, 1024);
    EXPECT_EQ (zone->framesInMemory(), 1024u);

    float left, right;
    zone->readFrame (1023, left, right);
    EXPECT_FLOAT_EQ (left, ramp (1023));
    EXPECT_FLOAT_EQ (right, -ramp (1023));
    zone->readFrame (4000, left, right); // beyond the preload: its last frame
    EXPECT_FLOAT_EQ (left, ramp (1023));

    zone->sampleStart = 4500;
    zone->preload();
    zone->readFrame (0, left, right);
    EXPECT_FLOAT_EQ (left, ramp (4500));
    zone->readFrame (600, left, right); // past the end of the sample: silence
    EXPECT_EQ (left, 0.0f);
}

TEST_F (MZoneTest, aStreamingZoneNeverHoldsMoreThanItsSample)
{
    // A preload of 44100 frames for 1000 frames of sample would be 44 times
    // the memory, for nothing.
    auto zone = zoneOn (1000, true, true, 44100);
    EXPECT_EQ (zone->framesInMemory(), 1000u);
    EXPECT_EQ (zone->memoryBytes(), 1000u * 2 * 2);
    EXPECT_TRUE (zone->holdsWholeSample());

    float left, right;
    zone->readFrame (999, left, right);
    EXPECT_FLOAT_EQ (left, ramp (999));

    // Longer than the preload: the preload only.
    auto longer = zoneOn (50000, false, true, 44100);
    EXPECT_EQ (longer->framesInMemory(), 44100u);
    EXPECT_EQ (longer->memoryBytes(), 44100u * 2 * 4);
    EXPECT_FALSE (longer->holdsWholeSample());
}

TEST_F (MZoneTest, fillStreamBufferFollowsTheLoop)
{
    auto zone = zoneOn (3000, true, true, 44100);
    zone->playbackMode = 2;
    zone->loopStart = 1000;
    zone->loopEnd = 2000;

    std::vector<int16_t> buffer (44100 * 2, 7);
    EXPECT_EQ (zone->fillStreamBuffer (1500, buffer.data()), 1600u);

    auto leftAt = [&] (size_t frame) { return buffer[2 * frame]; };
    EXPECT_EQ (leftAt (0), 1500);
    EXPECT_EQ (leftAt (499), 1999);
    EXPECT_EQ (leftAt (500), 1000); // first of 43 whole passes
    EXPECT_EQ (leftAt (500 + 42 * 1000 + 999), 1999);
    EXPECT_EQ (leftAt (43500), 1000); // then 600 frames
    EXPECT_EQ (leftAt (44099), 1599);
    EXPECT_EQ (buffer[2 * 44099 + 1], -1599);

    // Without a loop: n frames from the position, silence past the end.
    zone->playbackMode = 0;
    EXPECT_EQ (zone->fillStreamBuffer (2500, buffer.data()), 3000u);
    EXPECT_EQ (leftAt (0), 2500);
    EXPECT_EQ (leftAt (499), 2999);
    EXPECT_EQ (leftAt (500), 0);
}

TEST_F (MZoneTest, refillsKeepTheirFileOpenUntilTheZoneGoes)
{
    const int before = MWaveFile::filesKeptOpen();

    {
        auto zone = zoneOn (3000, true, true, 1000);
        EXPECT_FALSE (zone->source->isOpen()); // the load's preload closes it

        std::vector<int16_t> buffer (2000);
        EXPECT_EQ (zone->fillStreamBuffer (1000, buffer.data()), 2000u);
        EXPECT_TRUE (zone->source->isOpen());
        EXPECT_EQ (MWaveFile::filesKeptOpen(), before + 1);

        // The next refill reads through the same handle, not the path.
        ASSERT_EQ (std::remove (wav.c_str()), 0);
        EXPECT_EQ (zone->fillStreamBuffer (2000, buffer.data()), 3000u);
        EXPECT_EQ (buffer[0], 2000);
        EXPECT_EQ (buffer[2 * 999], (int16_t) 2999);
        EXPECT_EQ (MWaveFile::filesKeptOpen(), before + 1);
    }

    EXPECT_EQ (MWaveFile::filesKeptOpen(), before);
}

TEST_F (MZoneTest, loopCrossfadeBlendsTowardsTheFramesBeforeTheLoop)
{
    auto zone = zoneOn (12000, false, true, 6000);
    zone->playbackMode = 2;
    zone->loopStart = 5000;
    zone->loopEnd = 9000;
    zone->loopCrossfade = 1;
    zone->readPreLoopFrames();

    std::vector<float> buffer (6000 * 2);
    EXPECT_EQ (zone->fillStreamBuffer (8000, buffer.data()), 6000u);

    // 1000 frames up to the loop end, all of them faded (m = 1000), towards
    // frames 4000..4999 (the last 1000 of the 4000 before the loop).
    for (int i : { 0, 1, 500, 999 })
    {
        const float t = (float) i / 1000.0f;
        EXPECT_NEAR (
            buffer[2 * (size_t) i], ramp (8000 + (uint64_t) i) * (1 - t) + ramp (4000 + (uint64_t) i) * t, 1e-6)
            << i;
        EXPECT_NEAR (
            buffer[2 * (size_t) i + 1], -(ramp (8000 + (uint64_t) i) * (1 - t) + ramp (4000 + (uint64_t) i) * t), 1e-6)
            << i;
    }

    // One whole pass of 4000 frames, faded over all 4000 towards 1000..4999.
    for (int i : { 0, 1234, 3999 })
    {
        const float t = (float) i / 4000.0f;
        EXPECT_NEAR (buffer[2 * (size_t) (1000 + i)],
            ramp (5000 + (uint64_t) i) * (1 - t) + ramp (1000 + (uint64_t) i) * t, 1e-6)
            << i;
    }

    // The remaining 1000 frames start the loop again, unfaded.
    EXPECT_FLOAT_EQ (buffer[2 * 5000], ramp (5000));
    EXPECT_FLOAT_EQ (buffer[2 * 5999], ramp (5999));
}

TEST_F (MZoneTest, preLoopFramesStayZeroWhenTheLoopStartsEarly)
{
    auto zone = zoneOn (12000, false, false, 6000, 1);
    zone->loopStart = 3999;
    zone->readPreLoopFrames();
    EXPECT_EQ (*std::max_element (zone->preLoopFrames.begin(), zone->preLoopFrames.end()), 0.0f);

    zone->loopStart = 4500; // mono: the same frames on both sides
    zone->readPreLoopFrames();
    EXPECT_FLOAT_EQ (zone->preLoopFrames[0], ramp (500));
    EXPECT_FLOAT_EQ (zone->preLoopFrames[1], ramp (500));
    EXPECT_FLOAT_EQ (zone->preLoopFrames[2 * 3999], ramp (4499));
}
