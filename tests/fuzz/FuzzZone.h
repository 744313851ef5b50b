#pragma once

// The zone routines a sample-file fuzz target reads through: the input used
// as a streamed zone whose stream buffer is filled from several positions,
// loop and crossfade included.

#include <MZone.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::test
{

/** The last input byte chooses the zone's memory format, buffer length,
    loop and crossfade. A short loop (shortLoops) ends a few frames after it
    starts, chosen by that byte; otherwise it runs to the last frame. */
inline void streamThroughZone (const std::string& path, const uint8_t* data, size_t size, bool shortLoops)
{
    const uint8_t choice = size > 0 ? data[size - 1] : 0;
    const bool sixteenBit = (choice & 1) != 0;
    const int bufferFrames = 64 + 64 * ((choice >> 2) & 15);

    // Streamed only: a zone held in memory takes the length the header
    // claims, which the loader checks against its memory limit first.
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
        zone.loopEnd = shortLoops ? std::min (length - 1, length / 3 + 1 + (choice >> 6)) : length - 1;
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

} // namespace orvel::test
