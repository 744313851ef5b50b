// libFuzzer target: the WAV parser and the zone routines that read through it.
//
// Each input is a WAV file: it is opened, read whole as int16 and as float,
// then used as a streamed zone whose stream buffer is filled from several
// positions, loop and crossfade included.

#include "FuzzFixtures.h"

#include <MWaveFile.h>
#include <MZone.h>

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

void streamThroughZone (const std::string& path, const uint8_t* data, size_t size)
{
    // The last bytes choose the zone's memory format and buffer length.
    const uint8_t choice = size > 0 ? data[size - 1] : 0;
    const bool sixteenBit = (choice & 1) != 0;
    const int bufferFrames = 64 + 64 * ((choice >> 2) & 15);

    MZone zone (sixteenBit, true, bufferFrames);

    if (! zone.createSource (path, nullptr, 0))
        return;

    // The reader leaves such zones out: no start before an end.
    const uint64_t length = zone.sourceLength();

    if (length < 2)
        return;

    if ((choice & 2) != 0 && zone.playbackMode != 2)
    {
        zone.playbackMode = 2;
        zone.loopStart = length / 3;
        zone.loopEnd = length - 1;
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
    const auto path = (test::scratchFolder() / "input.wav").string();
    test::writeBytes (path, data, size);

    MWaveFile wave;

    if (wave.open (path, nullptr, 0))
    {
        readEverything (wave);
        wave.close();
        wave.reopen();
    }

    streamThroughZone (path, data, size);
    return 0;
}
