/*
 * Turns mouse, wheel, key, typed and assistive input into one value held in 0..1, from which the
 * cap's position is worked out whenever it is needed. Input ends in setValue or changeValue, which
 * clamp, repaint, refresh the bubble and then tell the delegate. A press on the cap starts a
 * relative drag, while a press elsewhere acts only on release; mouseDown sets the flags and anchor
 * that mouseDrag and mouseUp rely on.
 */
#include "RFader.h"

#include <cmath>

namespace
{
class FaderAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit FaderAccessibilityHandler (RFader& faderIn)
        : juce::AccessibilityHandler (
            faderIn, juce::AccessibilityRole::slider, {}, { std::make_unique<ValueInterface> (faderIn) })
    {
    }

private:
    class ValueInterface : public juce::AccessibilityValueInterface
    {
    public:
        explicit ValueInterface (RFader& faderIn)
            : fader (faderIn)
        {
        }

        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return fader.getValue(); }
        // Assistive technology makes finished changes, which reach the delegate like a key press.
        void setValue (double newValue) override { fader.setValue ((float) newValue, true, true); }
        juce::String getCurrentValueAsString() const override { return fader.getValueText(); }
        void setValueAsString (const juce::String& text) override
        {
            if (const auto parsed = fader.parseValue (text))
                setValue (*parsed);
        }
        AccessibleValueRange getRange() const override { return { { 0.0, 1.0 }, RFader::keyStep }; }

    private:
        RFader& fader;
    };
};
} // namespace

RFader::RFader()
{
    setWantsKeyboardFocus (true);
}

RFader::~RFader() = default;

void RFader::setValue (float newValue, bool finished, bool notify)
{
    // NaN has to be stopped here: jlimit would let it through, and a stored NaN equals nothing, so
    // every later "unchanged" test would fail.
    if (newValue == value || std::isnan (newValue))
        return;

    value = juce::jlimit (0.0f, 1.0f, newValue);
    repaint();
    popup.updateBubble (getValueText());
    // Told last, so a delegate that reads the fader back sees the new value.
    if (notify && delegate != nullptr)
        delegate->faderValueChanged (*this, finished);
}

// Has no test for an unchanged value or NaN and always tells the delegate, so callers make those
// tests first.
void RFader::changeValue (float newValue, bool finished)
{
    value = juce::jlimit (0.0f, 1.0f, newValue);
    repaint();
    popup.updateBubble (getValueText());
    if (delegate != nullptr)
        delegate->faderValueChanged (*this, finished);
}

void RFader::setCapImage (const juce::Image& image)
{
    capImage = image;
    repaint();
}

void RFader::setVertical (bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    repaint();
}

int RFader::trackLength() const noexcept
{
    return vertical ? getHeight() : getWidth();
}

int RFader::capLength() const noexcept
{
    // Without an image the cap has no length and the travel is the whole track.
    if (! capImage.isValid())
        return 0;
    return vertical ? capImage.getHeight() : capImage.getWidth();
}

int RFader::getCapOffset() const noexcept
{
    // Travel is the track less the cap. A track of 134 and a cap of 34 leave 100, so value 0.75
    // puts a vertical cap 25 pixels from the top and a horizontal one 75 from the left. Fractions
    // of a pixel are cut off.
    const auto travel = (float) (trackLength() - capLength());
    return (int) (travel * (vertical ? 1.0f - value : value));
}

void RFader::paint (juce::Graphics& g)
{
    // A disabled fader shows no cap at all.
    if (! capImage.isValid() || ! isEnabled())
        return;

    const auto offset = getCapOffset();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageAt (capImage, vertical ? 0 : offset, vertical ? offset : 0);
}

void RFader::mouseEnter (const juce::MouseEvent&)
{
    if (isEnabled() && ! popup.isTyping())
        popup.showBubble (getValueText());
}

void RFader::mouseExit (const juce::MouseEvent&)
{
    // During a drag the bubble stays although the pointer has left; mouseUp hides it then.
    if (! dragging)
        popup.hideBubble();
}

void RFader::mouseDown (const juce::MouseEvent& e)
{
    popup.cancelTyping();
    dragging = false;

    // An alt-click resets; its release moves nothing.
    releaseMoves = ! e.mods.isAltDown();

    if (! releaseMoves)
    {
        if (resetValue != value && ! std::isnan (resetValue))
            changeValue (resetValue, true);
        return;
    }

    const auto capStart = getCapOffset();
    const auto along = juce::roundToInt (vertical ? e.position.y : e.position.x);
    const auto travel = trackLength() - capLength();
    if (along >= capStart && along <= capStart + capLength())
    {
        // A normal drag moves the cap by whole pixels from where it is drawn.
        fineDrag = isFineDrag (e.mods);
        // The drawn position is a whole pixel, so it can differ from the value: with a travel of
        // 100, a vertical 0.756 is drawn at 24 and a normal drag starts from about 0.76. A fine
        // drag starts from the exact value, to keep what is smaller than a pixel. The travel test
        // avoids a division by zero.
        const auto drawn = travel > 0 ? (float) capStart / (float) travel : 0.0f;
        anchorValue = fineDrag ? value : (vertical ? 1.0f - drawn : drawn);
        anchorDistance = lastDistance = 0;
        dragging = true;
        popup.showBubble (getValueText());
    }
}

void RFader::mouseDrag (const juce::MouseEvent& e)
{
    const auto travel = trackLength() - capLength();
    if (! dragging || travel <= 0)
        return;

    const auto distance = vertical ? e.getDistanceFromDragStartY() : e.getDistanceFromDragStartX();

    // Shift pressed or released mid-drag: carry on from the last position,
    // no jump.
    if (const bool fine = isFineDrag (e.mods); fine != fineDrag)
    {
        // Example, vertical with a travel of 100: 20 pixels up from 0.5 gives 0.7. If Shift then
        // goes down, the anchor becomes 0.7 at that distance, and 10 more pixels give 0.71.
        // Keeping the old anchor would drop the value to 0.53.
        fineDrag = fine;
        anchorValue = value;
        anchorDistance = lastDistance;
    }

    lastDistance = distance;

    // Measured from the anchor, not from the previous event, so after overshooting an end the
    // pointer must come back the same way before the value moves. Vertical distances grow
    // downwards, hence the subtraction below.
    const auto moved = (float) (distance - anchorDistance) * (fineDrag ? fineDragFactor : 1.0f) / (float) travel;
    setValue (vertical ? anchorValue - moved : anchorValue + moved, false, true);
}

void RFader::mouseUp (const juce::MouseEvent& e)
{
    const auto travel = trackLength() - capLength();

    // A press that missed the cap moves it to where the mouse was released;
    // a track without room for the cap has nowhere to move it.
    if (! dragging && releaseMoves && travel > 0)
    {
        // Puts the cap's top (or left) edge at the release point: with a travel of 100, y = 25
        // gives 0.75. Points beyond the travel fall outside 0..1 and are clamped by changeValue.
        const auto v = vertical ? 1.0f - (float) e.y / (float) travel : (float) e.x / (float) travel;
        if (v != value)
            changeValue (v, true);
    }
    dragging = false;

    if (! isMouseOver (true))
        popup.hideBubble();
}

void RFader::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Alt-clicks reset (see mouseDown); two of them type nothing.
    if (isEnabled() && ! e.mods.isAltDown())
        showTextEntry();
}

std::optional<float> RFader::parseValue (const juce::String& text) const
{
    std::optional<float> parsed;

    // A set function replaces the percentage reading completely. Otherwise "75 %" gives 0.75,
    // "150" is clamped to 1, and text without a digit gives no value.
    if (valueFromText != nullptr)
        parsed = valueFromText (text);
    else if (text.containsAnyOf ("0123456789"))
        parsed = (float) (text.retainCharacters ("0123456789.-+").getDoubleValue() / 100.0);

    if (! parsed.has_value() || ! std::isfinite (*parsed))
        return std::nullopt;

    return juce::jlimit (0.0f, 1.0f, *parsed);
}

void RFader::showTextEntry()
{
    dragging = false;
    // The callback runs later, when Return is pressed, so it must cope with the fader having been
    // deleted by then.
    juce::Component::SafePointer<RFader> self (this);

    popup.beginTyping (getValueText(),
        [self] (const juce::String& text)
        {
            if (self == nullptr)
                return;

            if (const auto parsed = self->parseValue (text); parsed.has_value() && *parsed != self->value)
                self->changeValue (*parsed, true);
        });
}

juce::String RFader::getTooltip()
{
    const auto name = juce::SettableTooltipClient::getTooltip();
    // Without a tooltip of its own the fader returns none, rather than a bare value.
    return name.isEmpty() ? name : name + ": " + getValueText();
}

void RFader::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // A horizontal fader follows sideways scrolling when there is some, and the ordinary wheel
    // otherwise.
    auto delta = wheel.deltaY;
    if (! vertical && std::abs (wheel.deltaX) > 0.001f)
        delta = wheel.deltaX;

    // Also drops steps too small to alter the float.
    if (value + delta != value && ! std::isnan (delta))
        changeValue (value + delta, true);
}

juce::String RFader::getValueText() const
{
    if (textFromValue != nullptr)
        return textFromValue (value);

    return juce::String (juce::roundToInt (100.0f * value)) + "%";
}

bool RFader::keyPressed (const juce::KeyPress& key)
{
    // Keys with a modifier are left unhandled, so the framework can offer them to the parents as
    // shortcuts.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (key == juce::KeyPress::returnKey)
    {
        showTextEntry();
        return true;
    }

    float target = value;

    if (key == juce::KeyPress::upKey || key == juce::KeyPress::rightKey)
        target += (float) keyStep;
    else if (key == juce::KeyPress::downKey || key == juce::KeyPress::leftKey)
        target -= (float) keyStep;
    else if (key == juce::KeyPress::pageUpKey)
        target += (float) pageStep;
    else if (key == juce::KeyPress::pageDownKey)
        target -= (float) pageStep;
    else if (key == juce::KeyPress::homeKey)
        target = 0.0f;
    else if (key == juce::KeyPress::endKey)
        target = 1.0f;
    else
        return false;

    // The target may lie past an end, as 0.95 plus a page step does; setValue clamps it.
    setValue (target, true, true);
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> RFader::createAccessibilityHandler()
{
    return std::make_unique<FaderAccessibilityHandler> (*this);
}
