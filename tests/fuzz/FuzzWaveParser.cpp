// libFuzzer target: the WAV parser and the zone routines that read through it.
//
// Each input is a WAV file: it is opened, read whole as int16 and as float,
// then used as a streamed zone whose stream buffer is filled from several
// positions, loop and crossfade included.

#include "FuzzFixtures.h"
#include "FuzzZone.h"

#include <MWaveFile.h>

#include <algorithm>
#include <vector>

using namespace orvel;

namespace
{
void readEverything (MWaveFile& wave)
{
    // lengthInFrames comes from the bytes the file really holds, so these
    // buffers stay within the input's size.
    const uint64_t frames = wave.lengthInFrames();
    const auto values = (size_t) (frames * (uint64_t) std::max (1, wave.channelCount())) + 2;

    std::vector<int16_t> shorts (values);
    wave.seek (0);
    wave.readInt16 (shorts.data(), frames + 1);

    std::vector<float> floats (values);
    wave.seek (0);
    wave.readFloat (floats.data(), frames + 1);

    wave.seek (frames / 2);
    wave.readFloat (floats.data(), frames);
    wave.seek (frames + 10);
    wave.readInt16 (shorts.data(), 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto path = (test::scratchFolder() / "input.wav").string();
    test::writeBytes (path, data, size);

    MWaveFile wave;

    if (wave.open (path, nullptr, 0))
    {
        readEverything (wave);
        wave.close();
        wave.reopen();
    }

    test::streamThroughZone (path, data, size, false);
    return 0;
}
