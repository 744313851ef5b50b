#include "../support/TestInstrument.h"
#include "../support/TestSoundFiles.h"

#include <MDecodedSoundFile.h>
#include <MWaveFile.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using namespace orvel;
using namespace orvel::test;

namespace
{
constexpr double twoPi = 6.283185307179586;

/** Writes interleaved integer samples of the given width through libsndfile. */
void writeSound (
    const std::string& path, int format, int channels, int bits, const std::vector<int32_t>& samples, int rate = 44100)
{
    ASSERT_TRUE (writeSoundFile (path, format, channels, bits, samples, rate)) << sf_strerror (nullptr);
}

/** Samples spanning the whole range of bits: the extremes, values that
    narrow differently when floored and when truncated, then a scramble. */
std::vector<int32_t> testValues (int frames, int channels, int bits)
{
    const int32_t top = (int32_t) ((1u << (bits - 1)) - 1), bottom = -top - 1;
    std::vector<int32_t> values { bottom, top, -1, 1, bottom + 1, -257, -255, 0 };
    values.resize ((size_t) (frames * channels));
    uint32_t state = 12345;

    for (size_t i = 8; i < values.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        values[i] = (int32_t) ((state >> (32 - bits)) + (uint32_t) bottom);
    }

    return values;
}

/** A mono sine of amplitude 0.5 in Ogg Vorbis at its best quality (within
    0.01 of the sine when decoded). */
std::vector<float> writeVorbisSine (const std::string& path, int frames, double hertz)
{
    std::vector<float> sine ((size_t) frames);

    for (int i = 0; i < frames; ++i)
        sine[(size_t) i] = (float) (0.5 * std::sin (twoPi * hertz * i / 44100.0));

    EXPECT_TRUE (writeSoundFile (path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, sine, 44100, 1.0)) << sf_strerror (nullptr);
    return sine;
}

class MDecodedSoundFileTest : public ::testing::Test
{
protected:
    TempDir dir;
    MDecodedSoundFile sound;
};

std::vector<float> playNote (TestInstrument& t, int note, int blocks, int blockSize)
{
    std::vector<float> left;
    t.noteOn (0, note, 100);

    for (int b = 0; b < blocks; ++b)
    {
        const auto out = t.render (blockSize);
        left.insert (left.end(), out[0].begin(), out[0].end());
        t.instrument.waitForStreams (10000);
    }

    return left;
}
} // namespace

TEST_F (MDecodedSoundFileTest, losslessFilesReadExactlyAsFloatAndInt16)
{
    // As MWaveFile converts: float is the value over 2^(bits - 1), int16
    // the value narrowed toward zero. Longer than one read step of the
    // decoder; read whole, then from a seek to the end and past it.
    struct Case
    {
        const char* what;
        int format, bits, channels;
    };

    const Case cases[] = {
        { "FLAC 16-bit stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, 2 },
        { "FLAC 24-bit stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, 2 },
        { "FLAC 24-bit mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, 1 },
        { "AIFF 16-bit mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16, 1 },
        { "AIFF 24-bit stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, 2 },
        { "AIFC 32-bit little-endian", SF_FORMAT_AIFF | SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE, 32, 2 },
    };

    constexpr int frames = 40000;

    for (const auto& [what, format, bits, channels] : cases)
    {
        SCOPED_TRACE (what);
        const auto path = dir.path ("sound");
        const auto values = testValues (frames, channels, bits);
        writeSound (path, format, channels, bits, values, 48000);

        ASSERT_TRUE (sound.open (path, nullptr, 0)) << sound.whyNotRead();
        EXPECT_EQ (sound.channelCount(), channels);
        EXPECT_EQ (sound.sampleRate(), 48000);
        EXPECT_EQ (sound.lengthInFrames(), (uint64_t) frames);
        EXPECT_EQ (sound.formatCode(), 4);
        EXPECT_EQ (sound.storedSize(), (int64_t) std::filesystem::file_size (path));
        EXPECT_FALSE (sound.hasLoop());

        const auto expectedFloat = [&] (size_t i) { return (float) ((double) values[i] / std::ldexp (1.0, bits - 1)); };
        const auto expectedShort = [&] (size_t i) { return (int16_t) (values[i] / (1 << (bits - 16))); };

        std::vector<float> floats ((size_t) (frames * channels));
        ASSERT_EQ (sound.readFloat (floats.data(), frames + 100), (uint64_t) frames);

        for (size_t i = 0; i < floats.size(); ++i)
            ASSERT_EQ (floats[i], expectedFloat (i)) << "value " << i;

        const uint64_t from = frames - 12345;
        std::vector<int16_t> shorts ((size_t) (frames * channels));
        sound.seek (from);
        ASSERT_EQ (sound.readInt16 (shorts.data(), frames), 12345u); // nothing past the end

        for (size_t i = 0; i < 12345u * (size_t) channels; ++i)
            ASSERT_EQ (shorts[i], expectedShort (from * (size_t) channels + i)) << "value " << i;

        // Back to the start after reading to the end, and past the end.
        sound.seek (0);
        ASSERT_EQ (sound.readInt16 (shorts.data(), 1), 1u);
        EXPECT_EQ (shorts[0], expectedShort (0));
        sound.seek (frames + 5);
        EXPECT_EQ (sound.readFloat (floats.data(), 10), 0u);

        // Inside a short read just made, as the same type, then as the other.
        sound.seek (100);
        ASSERT_EQ (sound.readInt16 (shorts.data(), 200), 200u);
        sound.seek (170);
        ASSERT_EQ (sound.readInt16 (shorts.data(), 100), 100u);
        sound.seek (150);
        ASSERT_EQ (sound.readFloat (floats.data(), 100), 100u);

        for (size_t i = 0; i < 100u * (size_t) channels; ++i)
        {
            ASSERT_EQ (floats[i], expectedFloat (150 * (size_t) channels + i)) << "value " << i;
            ASSERT_EQ (shorts[i], expectedShort (170 * (size_t) channels + i)) << "value " << i;
        }
    }
}

TEST_F (MDecodedSoundFileTest, oggVorbisFollowsTheSineWritten)
{
    const auto path = dir.path ("sine.ogg");
    constexpr int frames = 44100;
    const auto sine = writeVorbisSine (path, frames, 441.0);

    ASSERT_TRUE (sound.open (path, nullptr, 0)) << sound.whyNotRead();
    EXPECT_EQ (sound.channelCount(), 1);
    EXPECT_EQ (sound.lengthInFrames(), (uint64_t) frames);

    std::vector<float> floats (frames);
    ASSERT_EQ (sound.readFloat (floats.data(), frames), (uint64_t) frames);

    // A frame off would be out by up to 0.031 at 441 Hz.
    constexpr float tolerance = 0.015f;

    for (size_t i = 0; i < floats.size(); ++i)
        ASSERT_NEAR (floats[i], sine[i], tolerance) << "frame " << i;

    // After a seek into the middle, as int16.
    std::vector<int16_t> shorts (1000);
    sound.seek (23457);
    ASSERT_EQ (sound.readInt16 (shorts.data(), 1000), 1000u);

    for (size_t i = 0; i < shorts.size(); ++i)
        ASSERT_NEAR (shorts[i], sine[23457 + i] * 32768.0f, tolerance * 32768.0f) << "frame " << i;
}

TEST_F (MDecodedSoundFileTest, anAiffLoopEndsOnTheFrameBeforeItsEndMarker)
{
    // AIFF markers sit between frames: the loop from marker 100 to marker
    // 300 plays frames 100 to 299. A loop outside the sample, empty or off
    // is no loop; the base note still gives the root key.
    struct Case
    {
        uint32_t begin, end;
        int mode;
        bool looped;
    };

    const Case cases[] = {
        { 100, 300, 1, true },
        { 0, 1000, 1, true }, // the whole sample
        { 100, 1001, 1, false },
        { 300, 300, 1, false },
        { 300, 100, 1, false },
        { 100, 300, 0, false },
    };

    for (const auto& [begin, end, mode, looped] : cases)
    {
        SCOPED_TRACE (std::to_string (begin) + " to " + std::to_string (end) + ", mode " + std::to_string (mode));
        const auto path = dir.path ("loop.aiff");
        writeSound (path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 16, rampSamples (1000, 1));
        ASSERT_TRUE (addAiffLoop (path, 62, begin, end, mode));

        ASSERT_TRUE (sound.open (path, nullptr, 0)) << sound.whyNotRead();
        EXPECT_TRUE (sound.hasSampleInfo());
        EXPECT_EQ (sound.sourceRootKey(), 62);
        ASSERT_EQ (sound.hasLoop(), looped);

        MZoneRecord record {};
        ASSERT_TRUE (MInstrumentWriter::recordFromWave (path, record));
        EXPECT_EQ (record.rootKey, 62);

        if (looped)
        {
            EXPECT_EQ (sound.sourceLoopStart(), begin);
            EXPECT_EQ (sound.sourceLoopEnd(), end - 1);
            // The frame a voice jumps back from is the end marker's.
            EXPECT_EQ (record.playbackMode, 2);
            EXPECT_EQ (record.loopStart, begin);
            EXPECT_EQ (record.loopEnd, end);
        }
        else
        {
            EXPECT_EQ (record.playbackMode, 0);
        }
    }
}

TEST_F (MDecodedSoundFileTest, aWavFileOnlyLibsndfileReadsKeepsItsSmplLoop)
{
    // 64-bit float, which MWaveFile refuses: read through libsndfile, with
    // the "smpl" loop meaning what it does in the WAV files we read, and
    // values bounded as MWaveFile bounds float samples.
    const auto path = dir.path ("double.wav");
    std::vector<double> values;

    for (int i = 0; i < 500; ++i)
        values.push_back (i / 1000.0);

    values.insert (values.end(), { std::nan (""), -INFINITY, 1.0e30, -2.0 });
    wave::Bytes data;

    for (const double value : values)
    {
        uint64_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        wave::appendLE (data, bits, 8);
    }

    writeFile (path,
        wave::wavBytes (
            { wave::fmtChunk (3, 1, 44100, 64), wave::smplChunk (70, { { 40, 259 } }), wave::Chunk { "data", data } }));

    std::string why;
    const auto opened = openSampleFile (path, &why);
    ASSERT_NE (opened, nullptr) << why;
    ASSERT_NE (dynamic_cast<MDecodedSoundFile*> (opened.get()), nullptr);
    EXPECT_EQ (opened->sourceRootKey(), 70);
    ASSERT_TRUE (opened->hasLoop());
    EXPECT_EQ (opened->sourceLoopStart(), 40u);
    EXPECT_EQ (opened->sourceLoopEnd(), 259u);

    int16_t shorts[2] = {};
    opened->seek (250);
    ASSERT_EQ (opened->readInt16 (shorts, 2), 2u);
    EXPECT_EQ (shorts[0], 8192); // 0.25
    EXPECT_EQ (shorts[1], (int16_t) std::lround (0.251 * 32768.0));

    float last[4] = {};
    opened->seek (500);
    ASSERT_EQ (opened->readFloat (last, 10), 4u);
    EXPECT_EQ (last[0], 0.0f);
    EXPECT_EQ (last[1], 0.0f);
    EXPECT_EQ (last[2], 32.0f);
    EXPECT_EQ (last[3], -2.0f);

    // A WAV file MWaveFile reads stays with it.
    writeFile (path, wav16 (1, rampSamples (10, 1)));
    EXPECT_NE (dynamic_cast<MWaveFile*> (openSampleFile (path).get()), nullptr);
}

TEST_F (MDecodedSoundFileTest, reopenGoesOnFromThePositionAndRefusesAChangedFile)
{
    const auto path = dir.path ("ramp.flac");
    writeSound (path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16, rampSamples (5000, 2));
    ASSERT_TRUE (sound.open (path, nullptr, 0)) << sound.whyNotRead();

    int16_t frame[2] = {};
    sound.seek (1234);
    sound.close();
    EXPECT_FALSE (sound.isOpen());
    EXPECT_EQ (sound.readInt16 (frame, 1), 0u); // closed: nothing

    sound.reopen();
    ASSERT_TRUE (sound.isOpen());
    ASSERT_EQ (sound.readInt16 (frame, 1), 1u);
    EXPECT_EQ (frame[0], 1234);
    EXPECT_EQ (frame[1], -1234);

    sound.close();
    sound.reopen();
    ASSERT_EQ (sound.readInt16 (frame, 1), 1u);
    EXPECT_EQ (frame[0], 1235);

    // Mono now: reading two channels' worth into buffers sized for two
    // would be wrong either way; the file stays closed.
    sound.close();
    writeSound (path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16, rampSamples (5000, 1));
    sound.reopen();
    EXPECT_FALSE (sound.isOpen());
    EXPECT_EQ (sound.channelCount(), 2);
}

TEST_F (MDecodedSoundFileTest, aFlacZonePlaysAsTheSameSamplesInAWavFile)
{
    // From memory and streamed (with buffers shorter than the sample, so
    // refills read and seek the decoder): without a loop, with one whose
    // seam falls inside a buffer, and with a short crossfaded one that a
    // refill reads pass after pass. The same output, bit for bit.
    struct Loop
    {
        const char* what;
        uint64_t start = 0, end = 0;
        int crossfade = 0;
    };

    const Loop loops[] = { { "no loop" }, { "a loop", 2500, 4100 }, { "a short crossfaded loop", 5000, 5037, 1 } };
    const auto ramp = rampSamples (9000, 2);

    for (const bool streaming : { false, true })
        for (const auto& loop : loops)
        {
            SCOPED_TRACE (std::string (streaming ? "streamed, " : "in memory, ") + loop.what);
            std::vector<float> out[2];
            const int keptBefore = MDecodedSoundFile::decodedFilesKeptOpen();

            for (int flac = 0; flac < 2; ++flac)
            {
                TestInstrument t (streaming, 1000, 4);
                std::string path = t.wave ("ramp.wav", 2, ramp);

                if (flac == 1)
                {
                    path = t.dir.path ("ramp.flac");
                    writeSound (path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16, ramp);
                }

                const auto* zone = t.addZone (t.group(), path, 0, 127, 0, 127,
                    [&] (MZone& z)
                    {
                        if (loop.end != 0)
                        {
                            z.playbackMode = 2;
                            z.loopStart = loop.start;
                            z.loopEnd = loop.end;
                            z.loopCrossfade = loop.crossfade;
                        }
                    });
                ASSERT_NE (zone, nullptr);
                EXPECT_EQ (zone->holdsWholeSample(), ! streaming);
                out[flac] = playNote (t, 67, 60, 256);

                if (flac == 1 && streaming)
                {
                    EXPECT_EQ (MDecodedSoundFile::decodedFilesKeptOpen(), keptBefore + 1);
                }
            }

            EXPECT_EQ (MDecodedSoundFile::decodedFilesKeptOpen(), keptBefore); // closed with the zone
            ASSERT_EQ (out[0].size(), out[1].size());
            // Looped, still sounding at the end.
            EXPECT_GT (*std::max_element (out[1].end() - (loop.end != 0 ? 1000 : 15000), out[1].end()), 0.05f);
            EXPECT_EQ (std::memcmp (out[0].data(), out[1].data(), out[0].size() * sizeof (float)), 0);
        }
}

TEST_F (MDecodedSoundFileTest, anInstrumentNamesOrEmbedsAFlacSample)
{
    writeSound (dir.path ("ramp.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16, rampSamples (3000, 2));

    for (const bool embedded : { false, true })
    {
        SCOPED_TRACE (embedded ? "embedded" : "named");
        MInstrumentDocument doc;
        doc.samplesEmbedded = embedded;
        MInstrumentDocument::Group group;
        group.name = "Keys";
        group.zones.push_back (fullRangeZone (embedded ? "ramp" : "ramp.flac", dir.path ("ramp.flac"), 3000));
        doc.groups.push_back (group);

        std::string error;
        ASSERT_TRUE (MInstrumentWriter::write (doc, dir.path ("keys.qrx"), error)) << error;
        MInstrument instrument;
        ASSERT_TRUE (instrument.loadInstrument (dir.path ("keys.qrx")));
        ASSERT_EQ (instrument.groupAt (0)->zones.size(), 1u);

        const auto& zone = *instrument.groupAt (0)->zones[0];
        ASSERT_EQ (zone.sourceLength(), 3000u);

        for (const uint64_t frame : { 0u, 1500u, 2999u })
        {
            float left, right;
            zone.readFrame (frame, left, right);
            EXPECT_EQ (left, (float) frame / 32768.0f) << frame;
            EXPECT_EQ (right, -left) << frame;
        }
    }

    // A sample that cannot be embedded says why.
    writeFile (dir.path ("ramp.flac"), Bytes { 'f', 'L', 'a', 'C', 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    MInstrumentDocument doc;
    doc.samplesEmbedded = true;
    doc.groups.push_back ({});
    doc.groups[0].name = "Keys";
    doc.groups[0].zones.push_back (fullRangeZone ("ramp", dir.path ("ramp.flac"), 3000));
    std::string error;
    EXPECT_FALSE (MInstrumentWriter::write (doc, dir.path ("keys.qrx"), error));
    EXPECT_NE (error.find ("to embed it: libsndfile: "), std::string::npos) << error;
}

TEST_F (MDecodedSoundFileTest, hostileFilesFailWithAReason)
{
    const auto flacPath = dir.path ("good.flac");
    writeSound (flacPath, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16, testValues (20000, 2, 16));
    const auto flac = readFile (flacPath);

    // STREAMINFO's sample count: the low 36 bits from byte 18.
    const auto claiming = [&flac] (uint64_t frames)
    {
        auto bytes = flac;
        bytes[21] = (uint8_t) ((bytes[21] & 0xF0) | ((frames >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (22 + i)] = (uint8_t) (frames >> (8 * (3 - i)));
        return bytes;
    };

    const auto threeChannels = dir.path ("three.flac");
    writeSound (threeChannels, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 3, 16, testValues (100, 3, 16));

    Bytes garbage (5000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = (uint8_t) (i * 7919 >> 3);

    Bytes fakeFlac = garbage, fakeOgg = garbage;
    std::memcpy (fakeFlac.data(), "fLaC", 4);
    std::memcpy (fakeOgg.data(), "OggS", 4);

    const std::pair<const char*, Bytes> cases[] = {
        { "garbage", garbage },
        { "garbage after a FLAC tag", fakeFlac },
        { "garbage after an Ogg tag", fakeOgg },
        { "empty", {} },
        { "FLAC cut inside its header", Bytes (flac.begin(), flac.begin() + 30) },
        { "three channels", readFile (threeChannels) },
        { "more frames than 2^31", claiming (uint64_t (1) << 33) },
        { "more frames than its bytes hold", claiming (uint64_t (1) << 30) },
        { "AU file", Bytes { '.', 's', 'n', 'd', 0, 0, 0, 24, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0xAC, 0x44, 0, 0, 0, 1 } },
    };

    for (const auto& [what, bytes] : cases)
    {
        const auto path = dir.path ("hostile.flac");
        writeFile (path, bytes);
        EXPECT_FALSE (sound.open (path, nullptr, 0)) << what;
        EXPECT_FALSE (sound.isOpen()) << what;
        EXPECT_FALSE (sound.whyNotRead().empty()) << what;

        // Through the zone's way in: MWaveFile refuses first, the reason is libsndfile's side's.
        std::string why;
        EXPECT_EQ (openSampleFile (path, &why), nullptr) << what;
        EXPECT_EQ (why, sound.whyNotRead()) << what;
    }

    EXPECT_FALSE (sound.open (threeChannels, nullptr, 0));
    EXPECT_EQ (sound.whyNotRead(), "it has 3 channels; one or two are read");

    // Never opened to be waited on: a folder, a FIFO. A missing file has no reason to give.
    const auto fifo = dir.path ("fifo.flac");
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    for (const auto& path : { dir.root(), fifo })
    {
        EXPECT_FALSE (sound.open (path, nullptr, 0)) << path;
        EXPECT_EQ (sound.whyNotRead(), "it is not a regular file");
    }

    EXPECT_FALSE (sound.open (dir.path ("missing.flac"), nullptr, 0));
    EXPECT_EQ (sound.whyNotRead(), "");
}

TEST_F (MDecodedSoundFileTest, aTruncatedFlacDeliversOnlyTheFramesItHolds)
{
    // Cut anywhere past its header, a FLAC file still opens with the length
    // it claims, and delivers a prefix of its frames and then nothing
    // (which a zone plays as silence): never made-up values.
    const auto values = testValues (20000, 2, 16);
    const auto path = dir.path ("cut.flac");
    writeSound (path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16, values);
    const auto whole = readFile (path);

    for (size_t size = 100; size < whole.size(); size += whole.size() / 7)
    {
        SCOPED_TRACE ("cut at " + std::to_string (size));
        writeFile (path, Bytes (whole.begin(), whole.begin() + (ptrdiff_t) size));

        if (! sound.open (path, nullptr, 0))
        {
            EXPECT_FALSE (sound.whyNotRead().empty());
            continue;
        }

        std::vector<int16_t> shorts (values.size(), 7);
        const uint64_t got = sound.readInt16 (shorts.data(), 20000);
        EXPECT_LT (got, 20000u);

        for (size_t i = 0; i < got * 2; ++i)
            ASSERT_EQ (shorts[i], values[i]) << "value " << i;

        sound.seek (19000);
        EXPECT_EQ (sound.readInt16 (shorts.data(), 1000), 0u);
    }
}
