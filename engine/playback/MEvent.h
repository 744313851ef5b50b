#pragma once

#include "../MMidi.h"

#include <cstdint>

namespace orvel
{

/** One queued MIDI event. */
struct MEvent
{
    uint8_t status = 0; // an MMidi message type in the high nibble, 0-based channel in the low
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    int32_t sampleOffset = 0; // sample of the block in which the event is due
    bool live = false;        // queued for "now": its offset came from the clock

    int type() const noexcept { return status & MMidi::typeMask; }
    int channel() const noexcept { return status & MMidi::channelMask; }
};

} // namespace orvel
