#pragma once

#include "playback/MEvent.h"

namespace orvel
{

/** Lets tests and diagnostic tools watch the engine work. Both calls come from
    the audio thread inside render and must be real-time safe. */
class MEngineProbe
{
public:
    virtual ~MEngineProbe() = default;

    /** An event is about to take effect at sampleIndex of the block. */
    virtual void eventDispatched (const MEvent& event, int sampleIndex) = 0;

    /** render has written the block; the probe may read or overwrite it. */
    virtual void blockRendered (float* const* channels, int numChannels, int numSamples) = 0;
};

} // namespace orvel
