#pragma once

#include "RFaderDelegate.h"
#include "RValuePopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** A fader: a cap image that moves along a track (the track itself is part
    of the background picture). Value 0 is the bottom (or left) end, 1 the
    top (or right) end. Its value shows in a bubble while hovered or
    dragged; a double-click (or Return) types a value, an alt-click returns
    to the reset value, Shift or Ctrl drags ten times slower. Message thread
    only. */
class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr double keyStep = 0.01, pageStep = 0.1;
    static constexpr float fineDragFactor = 0.1f;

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

    /** Where an alt-click puts the fader. */
    void setResetValue (float newValue) noexcept { resetValue = newValue; }
    float getResetValue() const noexcept { return resetValue; }

    /** What the bubble, the tooltip and assistive technology show for a
        value; the percentage when not set. */
    std::function<juce::String (float)> textFromValue;
    juce::String getValueText() const;

    /** Typed text to a value; nothing refuses the text. When not set, a
        number is taken as a percentage. */
    std::function<std::optional<float> (const juce::String&)> valueFromText;
    std::optional<float> parseValue (const juce::String& text) const;

    /** Opens the in-place editor; Return applies the value as a click does. */
    void showTextEntry();

    RValuePopup& getValuePopup() noexcept { return popup; }

    /** The modifiers that make a drag fine. */
    static bool isFineDrag (const juce::ModifierKeys& mods) noexcept
    {
        return mods.isShiftDown() || mods.isCtrlDown() || mods.isCommandDown();
    }

    /** The tooltip set, with the value shown. */
    juce::String getTooltip() override;

    /** Arrow keys move by a hundredth, page keys by a tenth, Home and End
        go to the ends; the delegate is told as for a drag's end. */
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** True while a drag that began on the cap is under way. */
    bool isDragging() const noexcept { return dragging; }

    /** Where paint puts the cap along the track, in pixels from the top (or
        left) end. */
    int getCapOffset() const noexcept;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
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
    bool dragging = false;
    bool vertical = true;
    float resetValue = 1.0f;
    RFaderDelegate* delegate = nullptr;
    RValuePopup popup { *this };

    // A drag moves from an anchor: the value and the distance from the
    // press where it last changed between fine and normal.
    float anchorValue = 0.0f;
    int anchorDistance = 0, lastDistance = 0;
    bool fineDrag = false;
    bool releaseMoves = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFader)
};
