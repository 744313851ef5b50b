// libFuzzer target: sample files read through libsndfile (MDecodedSoundFile)
// and the zone routines that read through them.
//
// Each input is written to a file and opened as a decoded source: read to
// its end as float and as int16, from a few positions, closed and reopened;
// then used as a streamed zone whose stream buffer is filled from several
// positions, loop and crossfade included.

#include "FuzzFixtures.h"
#include "FuzzZone.h"

#include <MDecodedSoundFile.h>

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

    test::streamThroughZone (path, data, size, true);
    return 0;
}
