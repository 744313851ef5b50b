#pragma once

#include "RLevelMeter.h"

/** A VU meter: shows one frame of a film strip of frames stacked top to
    bottom, the first at the minimum level, the last at 0 dB. Message thread
    only. */
class RVUMeter : public RLevelMeter
{
public:
    /** Frames of image width x image width; the lowest level is -20 dB. */
    explicit RVUMeter (const juce::Image& image);
    ~RVUMeter() override;

    /** Splits the strip into count frames (ignored below 2); the meter takes
        the size of one frame. */
    void setFrameCount (int count);
    int getFrameCount() const noexcept { return frameCount; }

    /** The frame that paint shows for the current level, -1 for none. */
    int getFrameIndex() const noexcept;

    void paint (juce::Graphics& g) override;

private:
    int frameCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RVUMeter)
};
