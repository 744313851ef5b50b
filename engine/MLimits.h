#pragma once

namespace orvel
{

// Fixed capacities of the engine, in one place.

/** Output channels the engine renders at most: 16 stereo pairs. */
constexpr int maxOutputChannels = 32;

/** MIDI events one instrument queues between two blocks without allocating.
    A host block rarely carries more than a few hundred. */
constexpr int eventQueueCapacity = 8192;

/** MIDI notes, controllers and velocities. */
constexpr int midiValueCount = 128;

} // namespace orvel
