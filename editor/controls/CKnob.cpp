/*
 * A slider that shows its value in a popup and takes it by drag or typed text, and a knob on top
 * that draws the value as one frame of a film strip. A press records the start of a drag, each
 * move adds to a running proportion, and the release ends it. Dragged and typed values both go
 * through setValue, so listeners hear of them the same way.
 */
#include "CKnob.h"

#include <cmath>

CValueKnob::CValueKnob()
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
    setRange (0.0, 1.0, 0.0);
}

CValueKnob::~CValueKnob() = default;

juce::String CValueKnob::getTooltip()
{
    // An empty tooltip stays empty, so a knob without one does not show a bare value.
    const auto name = juce::Slider::getTooltip();
    return name.isEmpty() ? name : name + ": " + valueText();
}

void CValueKnob::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);

    if (isEnabled() && ! popup.isTyping())
        popup.showBubble (valueText());
}

void CValueKnob::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);

    // A drag may leave the knob's bounds; the bubble then stays until mouseUp hides it.
    if (! dragging)
        popup.hideBubble();
}

void CValueKnob::mouseDown (const juce::MouseEvent& e)
{
    popup.cancelTyping();
    juce::Slider::mouseDown (e);

    // An alt-click returns to the default (the slider did that already); a
    // menu click is no drag either.
    const bool resets = e.mods.isAltDown() && isDoubleClickReturnEnabled();
    dragging = isEnabled() && ! e.mods.isPopupMenu() && ! resets;
    // Read after the base class handled the press, which may itself have changed the value.
    dragProportion = valueToProportionOfLength (getValue());
    lastDragY = e.position.y;

    if (isEnabled())
        popup.showBubble (valueText());
}

void CValueKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || getMaximum() <= getMinimum())
        return;

    // Step by step from the last position, so Shift may come and go during
    // a drag without the knob jumping.
    const double pixels = (double) (lastDragY - e.position.y);
    lastDragY = e.position.y;
    const double scale = isFineDrag (e.mods) ? fineDragFactor : 1.0;
    // The proportion is kept apart from the value, so small moves add up even if the slider rounds
    // to an interval. At a sensitivity of 250, 25 pixels up add 0.1, before any fine scaling.
    dragProportion = juce::jlimit (0.0, 1.0, dragProportion + pixels * scale / getMouseDragSensitivity());
    setValue (proportionOfLengthToValue (dragProportion), juce::sendNotificationSync);
}

void CValueKnob::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);
    dragging = false;

    if (! isMouseOver (true))
        popup.hideBubble();
}

void CValueKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Alt-clicks reset (see mouseDown); two of them type nothing.
    if (isEnabled() && ! e.mods.isAltDown())
        showTextEntry();
}

bool CValueKnob::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey && isEnabled())
    {
        showTextEntry();
        return true;
    }

    return juce::Slider::keyPressed (key);
}

void CValueKnob::valueChanged()
{
    popup.updateBubble (valueText());
}

void CValueKnob::showTextEntry()
{
    dragging = false;
    // The text may arrive after the knob is deleted; the safe pointer is null then.
    juce::Component::SafePointer<CValueKnob> self (this);

    popup.beginTyping (valueText(),
        [self] (const juce::String& text)
        {
            if (self == nullptr)
                return;

            std::optional<double> typed;

            if (self->valueFromTypedText != nullptr)
                typed = self->valueFromTypedText (text);
            else if (text.containsAnyOf ("0123456789"))
                typed = text.getDoubleValue();

            if (! typed.has_value() || ! std::isfinite (*typed))
                return;

            // As a drag does it: listeners see a gesture around the change.
            juce::Slider::ScopedDragNotification gesture (*self);
            self->setValue (juce::jlimit (self->getMinimum(), self->getMaximum(), *typed), juce::sendNotificationSync);
        });
}

//==============================================================================
CKnob::CKnob() = default;

CKnob::~CKnob() = default;

void CKnob::setFilmStrip (const juce::Image& strip)
{
    filmStrip = strip;
    const auto w = strip.getWidth(), h = strip.getHeight();
    if (w <= 0 || h <= 0)
    {
        frameCount = frameWidth = frameHeight = 0;
        repaint();
        return;
    }

    // Frames are taken as square along the longer side: 64 x 6400 gives 100 frames. Other shapes
    // need setFrameCount afterwards, since this call resets the count.
    verticalStrip = w <= h;
    frameCount = verticalStrip ? h / w : w / h;
    frameWidth = frameHeight = verticalStrip ? w : h;
    setSize (frameWidth, frameHeight);
    repaint();
}

void CKnob::setFrameCount (int count)
{
    if (count <= 0)
        return;

    frameCount = count;
    if (verticalStrip)
    {
        frameWidth = filmStrip.getWidth();
        // A 40 x 1000 strip with 20 frames gets frames 50 high. More frames than pixels gives 0,
        // and paint falls back to plain grey.
        frameHeight = filmStrip.getHeight() / count;
    }
    else
    {
        frameHeight = filmStrip.getHeight();
        frameWidth = filmStrip.getWidth() / count;
    }
    setSize (frameWidth, frameHeight);
    repaint();
}

bool CKnob::hasUsableFrames() const noexcept
{
    return filmStrip.isValid() && frameCount > 0 && frameWidth > 0 && frameHeight > 0;
}

int CKnob::getFrameIndex() const
{
    if (frameCount <= 0)
        return 0;

    // Frame 0 covers the positions below 2 / frameCount; the last frame
    // shows only at the end position.
    const auto step = getMaximum() / frameCount;
    // The slider's conversion is not const, hence the cast.
    const auto proportion = const_cast<CKnob*> (this)->valueToProportionOfLength (getValue());
    // With a range of 0 to 1 and 4 frames, 0.5 / 0.25 gives 2 and so frame 1; 1.0 gives 4 and so
    // frame 3.
    auto index = step > 0.0 ? (int) juce::jlimit (0.0, (double) frameCount, proportion / step) : 0;
    if (index > 0)
        --index;
    return juce::jlimit (0, frameCount - 1, index);
}

void CKnob::paint (juce::Graphics& g)
{
    if (! hasUsableFrames())
    {
        g.fillAll (juce::Colour (0xFFD3D3D3));
        return;
    }

    const auto index = getFrameIndex();
    // Frames lie end to end along one axis: index 3 of 64-pixel frames starts at 192.
    const auto sourceX = verticalStrip ? 0 : index * frameWidth;
    const auto sourceY = verticalStrip ? index * frameHeight : 0;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (filmStrip, 0, 0, frameWidth, frameHeight, sourceX, sourceY, frameWidth, frameHeight, false);
}
