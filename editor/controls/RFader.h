#pragma once

#include "RFaderDelegate.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A fader: a cap image that moves along a track (the track itself is part
    of the background picture). Value 0 is the bottom (or left) end, 1 the
    top (or right) end. Message thread only. */
class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr double keyStep = 0.01, pageStep = 0.1;

    RFader();
    ~RFader() override;

    /** Clamps to 0..1 and repaints; tells the delegate when notify is set.
        Nothing happens when the value is unchanged. */
    void setValue (float newValue, bool finished, bool notify);
    float getValue() const noexcept { return value; }

    void setCapImage (const juce::Image& image);
    const juce::Image& getCapImage() const noexcept { return capImage; }

    /** Not owned; may be null. */
    void setDelegate (RFaderDelegate* newDelegate) noexcept { delegate = newDelegate; }
    RFaderDelegate* getDelegate() const noexcept { return delegate; }

    /** true: the track runs bottom (0) to top (1); false: left (0) to right (1). */
    void setVertical (bool shouldBeVertical);
    bool isVertical() const noexcept { return vertical; }

    void setDoubleClickValue (float newValue) noexcept { doubleClickValue = newValue; }
    float getDoubleClickValue() const noexcept { return doubleClickValue; }

    /** What assistive technology reads out for a value; the percentage
        when not set. */
    std::function<juce::String (float)> textFromValue;
    juce::String getValueText() const;

    /** Arrow keys move by a hundredth, page keys by a tenth, Home and End
        go to the ends; the delegate is told as for a drag's end. */
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** True while a drag that began on the cap is under way. */
    bool isDragging() const noexcept { return dragging; }

    /** Where paint puts the cap along the track, in pixels from the top (or
        left) end. */
    int getCapOffset() const noexcept;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

private:
    int trackLength() const noexcept;
    int capLength() const noexcept;
    void changeValue (float newValue, bool finished);

    juce::Image capImage;
    float value = 1.0f;
    int grabOffset = 0;
    bool dragging = false;
    bool vertical = true;
    float doubleClickValue = 1.0f;
    RFaderDelegate* delegate = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFader)
};
