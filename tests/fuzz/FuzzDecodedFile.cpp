// libFuzzer target: sample files read through libsndfile (MDecodedSoundFile)
// and the zone routines that read through them.
//
// Each input is written to a file and opened as a decoded source: read to
// its end as float and as int16, from a few positions, closed and reopened;
// then used as a streamed zone whose stream buffer is filled from several
// positions, loop and crossfade included.

#include "FuzzFixtures.h"

#include <MDecodedSoundFile.h>
#include <MZone.h>

#include <algorithm>
#include <vector>

using namespace orvel;

namespace
{
constexpr uint64_t stepFrames = 4096;

// A header may claim millions of frames that a few bytes of FLAC hold:
// what one input decodes is bounded, so that a run stays within its time.
constexpr uint64_t maxFramesRead = uint64_t (1) << 20;

template <typename Sample, typename Read> void readToTheEnd (Read read)
{
    std::vector<Sample> buffer (stepFrames * 2);

    for (uint64_t done = 0; done < maxFramesRead;)
    {
        const uint64_t got = read (buffer.data(), stepFrames);
        done += got;

        if (got < stepFrames)
            break;
    }
}

void readEverything (MDecodedSoundFile& sound)
{
    const uint64_t frames = sound.lengthInFrames();

    sound.seek (0);
    readToTheEnd<float> ([&] (float* out, uint64_t n) { return sound.readFloat (out, n); });
    sound.seek (0);
    readToTheEnd<int16_t> ([&] (int16_t* out, uint64_t n) { return sound.readInt16 (out, n); });

    // Seeks backwards and forwards, and inside the last short read.
    std::vector<float> floats (2 * 300);
    std::vector<int16_t> shorts (2 * 300);

    for (const uint64_t at : { frames / 2, frames / 3, frames - 1, frames / 3 + 10, frames + 10 })
    {
        sound.seek (at);
        sound.readFloat (floats.data(), 300);
        sound.seek (at);
        sound.readInt16 (shorts.data(), 100);
    }
}

void streamThroughZone (const std::string& path, const uint8_t* data, size_t size)
{
    // The last bytes choose the zone's memory format and buffer length.
    const uint8_t choice = size > 0 ? data[size - 1] : 0;
    const bool sixteenBit = (choice & 1) != 0;
    const int bufferFrames = 64 + 64 * ((choice >> 2) & 15);

    // Streamed only: a zone held in memory takes the length the header
    // claims, which the loader checks against its memory limit first.
    MZone zone (sixteenBit, true, bufferFrames);

    if (! zone.createSource (path, nullptr, 0))
        return;

    const uint64_t length = zone.sourceLength();

    if (length < 2)
        return;

    if ((choice & 2) != 0 && zone.playbackMode != 2)
    {
        zone.playbackMode = 2;
        zone.loopStart = length / 3;
        zone.loopEnd = std::min (length - 1, length / 3 + 1 + (choice >> 6));
    }

    zone.loopCrossfade = (choice & 0x40) != 0 ? 1 : 0;
    zone.clampPoints (length);

    if (zone.loopCrossfade != 0)
        zone.readPreLoopFrames();

    std::vector<uint8_t> buffer ((size_t) bufferFrames * (size_t) zone.channelCount() * (sixteenBit ? 2 : 4));

    for (const uint64_t from : { zone.sampleStart, zone.loopStart, zone.loopEnd - 1, zone.loopEnd, length + 5 })
        zone.fillStreamBuffer (from, buffer.data());

    float left, right;
    zone.readFrame (0, left, right);
    zone.readFrame (length * 2, left, right);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto path = (test::scratchFolder() / "input.sound").string();
    test::writeBytes (path, data, size);

    MDecodedSoundFile sound;

    if (sound.open (path, nullptr, 0))
    {
        readEverything (sound);
        sound.close();
        sound.reopen();
        sound.readFloat (std::vector<float> (2 * 64).data(), 64);
    }

    streamThroughZone (path, data, size);
    return 0;
}
