#pragma once

#include "MLimits.h"
#include "MMessageQueue.h"

#include <cstdint>

namespace orvel
{

/** A change of what the instrument plays, made by the window or another
    non-real-time thread and applied by the audio thread between blocks. */
struct MControl
{
    enum class Kind : uint8_t
    {
        allNotesOff, // every sounding voice stops at once
        groupOn,     // group joins the active groups
        groupOff,    // group leaves them
        selectGroup  // group becomes the only active and the current one
    };

    Kind kind = Kind::allNotesOff;
    int32_t group = -1;
    uint64_t content = 0; // the content it was meant for: a load or restore since drops it
};

/** Controls from the window and other non-real-time threads to the audio
    thread. */
using MControlQueue = MMessageQueue<MControl, controlQueueCapacity>;

} // namespace orvel
