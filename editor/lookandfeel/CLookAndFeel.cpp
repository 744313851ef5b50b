/*
 * Adds four default colours and its own combo box drawing to LookAndFeel_V3, and raises the
 * resampling quality before the base class draws an image button. A colour set on a component
 * itself overrides these defaults. No drawing state is kept here: drawComboBox asks the box for
 * its colours, focus and enabled state on every call.
 */
#include "CLookAndFeel.h"

CLookAndFeel::CLookAndFeel()
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xFFFFFAFA));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xFFD3D3D3));
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xFF00FFFF));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xFF87CEEB));
}

void CLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
    int buttonW, int buttonH, juce::ComboBox& box)
{
    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));

    const auto enabled = box.isEnabled();
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRect (0, 0, width, height, enabled && box.hasKeyboardFocus (false) ? 2 : 1);

    // Serves as both the inset and the outline width of the glass button: pressed, a 20 wide
    // button is drawn 17.6 wide.
    const auto thickness = ! enabled ? 0.3f : (isButtonDown ? 1.2f : 0.5f);
    const auto buttonColour = box.findColour (juce::ComboBox::buttonColourId);
    // Unlike the outline's test, this one also counts focus held by a child of the box.
    auto base = buttonColour.withMultipliedSaturation (box.hasKeyboardFocus (true) ? 1.3f : 0.9f);
    if (isButtonDown)
        base = base.contrasting (0.2f);
    base = base.withMultipliedAlpha (enabled ? 1.0f : 0.5f);

    // A transparent button colour means "arrows only", pressed or not.
    if (buttonColour.getAlpha() != 0 && base.getAlpha() != 0)
        juce::LookAndFeel_V2::drawGlassLozenge (g, (float) buttonX + thickness, (float) buttonY + thickness,
            (float) buttonW - 2.0f * thickness, (float) buttonH - 2.0f * thickness, base, thickness, -1.0f, false,
            false, false, false);

    if (! enabled)
        return;

    const auto bx = (float) buttonX, by = (float) buttonY, bw = (float) buttonW, bh = (float) buttonH;
    juce::Path arrows;
    // In a 20 x 20 button at 0, 0 the upper arrow has its tip at (10, 5) and its base at y 9, from
    // x 6 to 14.
    arrows.addTriangle (
        bx + bw * 0.5f, by + bh * 0.25f, bx + bw * 0.3f, by + bh * 0.45f, bx + bw * 0.7f, by + bh * 0.45f);
    arrows.addTriangle (
        bx + bw * 0.5f, by + bh * 0.75f, bx + bw * 0.3f, by + bh * 0.55f, bx + bw * 0.7f, by + bh * 0.55f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrows);
}

void CLookAndFeel::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW,
    int imageH, const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button)
{
    // The quality is a setting of the graphics context, so it must precede the base class's
    // drawing.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    LookAndFeel_V3::drawImageButton (g, image, imageX, imageY, imageW, imageH, overlayColour, imageOpacity, button);
}
