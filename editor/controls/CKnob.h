#pragma once

#include "RValuePopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** A rotary knob (0..1, dragged up and down) that shows its value in a
    bubble while hovered or dragged, takes a typed value on a double-click
    (or Return), drags ten times slower with Shift or Ctrl held, and adds its
    value to its tooltip. Drawn by the look and feel. Message thread only. */
class CValueKnob : public juce::Slider
{
public:
    static constexpr double fineDragFactor = 0.1;

    CValueKnob();
    ~CValueKnob() override;

    /** Typed text to a value; nothing refuses the text. When not set, a
        number is taken as the value itself. */
    std::function<std::optional<double> (const juce::String&)> valueFromTypedText;

    /** Opens the in-place editor; Return applies the value as a drag does. */
    void showTextEntry();

    RValuePopup& getValuePopup() noexcept { return popup; }

    /** The modifiers that make a drag fine. */
    static bool isFineDrag (const juce::ModifierKeys& mods) noexcept
    {
        return mods.isShiftDown() || mods.isCtrlDown() || mods.isCommandDown();
    }

    /** The tooltip set, with the value shown ("Instrument gain: -6.0 dB"). */
    juce::String getTooltip() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void valueChanged() override;

private:
    juce::String valueText() { return getTextFromValue (getValue()); }

    RValuePopup popup { *this };
    bool dragging = false;
    double dragProportion = 0.0;
    float lastDragY = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CValueKnob)
};

/** A rotary knob drawn from a film strip of frames. Without a strip it is a
    plain slider painted as a light grey square. Message thread only. */
class CKnob : public CValueKnob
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
