#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary knob drawn from a film strip of frames. Without a strip it is a
    plain slider painted as a light grey square. Message thread only. */
class CKnob : public juce::Slider
{
public:
    CKnob();
    ~CKnob() override;

    /** Takes a strip: wider than high, frames of height x height side by
        side; otherwise frames of width x width stacked. The knob takes the
        size of one frame. */
    void setFilmStrip (const juce::Image& strip);

    /** Splits the strip into count frames along its direction (ignored for
        counts below 1); the knob takes the size of one frame. */
    void setFrameCount (int count);

    const juce::Image& getFilmStrip() const noexcept { return filmStrip; }
    int getFrameCount() const noexcept { return frameCount; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }
    bool isVerticalStrip() const noexcept { return verticalStrip; }

    /** The frame that paint shows for the current value. */
    int getFrameIndex() const;

    void paint (juce::Graphics& g) override;

private:
    bool hasUsableFrames() const noexcept;

    juce::Image filmStrip;
    int frameCount = 0;
    int frameWidth = 0, frameHeight = 0;
    bool verticalStrip = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKnob)
};
