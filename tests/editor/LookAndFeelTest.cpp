// Look and feel, the loading panel and its spinner.
#include "EditorTestSupport.h"

#include <CLoadingComponent.h>
#include <CLookAndFeel.h>
#include <CSpinner.h>
#include <gtest/gtest.h>

// ---------------------------------------------------------------------------
// CLookAndFeel

TEST (CLookAndFeelTest, defaultColours)
{
    // The values are packed as alpha, red, green, blue, so the leading FF also checks that each
    // colour is opaque.
    CLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::buttonColourId).getARGB(), 0xFFFFFAFAu);
    EXPECT_EQ (lookAndFeel.findColour (juce::ScrollBar::thumbColourId).getARGB(), 0xFFD3D3D3u);
    EXPECT_EQ (lookAndFeel.findColour (juce::ProgressBar::backgroundColourId).getARGB(), 0xFF00FFFFu);
    EXPECT_EQ (lookAndFeel.findColour (juce::ProgressBar::foregroundColourId).getARGB(), 0xFF87CEEBu);
}

namespace
{
// A combo box drawn on its own: 120 x 24, button on the right 24 x 24.
struct ComboPicture
{
    CLookAndFeel lookAndFeel;
    juce::ComboBox box;
    // The button takes the last 24 pixels, 96 to 119, so buttonX + buttonW must stay equal to
    // width.
    static constexpr int width = 120, height = 24, buttonX = 96, buttonW = 24;

    // Background, outline and arrows get colours that can't be mistaken for each other, so one
    // pixel tells which part was drawn there. The button's colour is left for each test to set.
    ComboPicture()
    {
        box.setSize (width, height);
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::white);
        box.setColour (juce::ComboBox::outlineColourId, juce::Colours::black);
        box.setColour (juce::ComboBox::arrowColourId, juce::Colours::red);
    }

    // Calls the drawing method directly on a fresh transparent image, so nothing remains from an
    // earlier call. The box needn't be on screen; it supplies the colours and the enabled state.
    juce::Image draw (bool buttonDown = false)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        lookAndFeel.drawComboBox (g, width, height, buttonDown, buttonX, 0, buttonW, height, box);
        return image;
    }

    // Inside the upper arrow, and a spot of the button that no arrow covers.
    static juce::Point<int> upperArrow() { return { buttonX + buttonW / 2, 9 }; }
    // The two arrow points share x = 96 + 12 = 108 and lie 3 pixels above and below the middle of
    // the box, at 9 and 15.
    static juce::Point<int> lowerArrow() { return { buttonX + buttonW / 2, 15 }; }
    static juce::Point<int> buttonFace() { return { buttonX + 5, height / 2 }; }
};
} // namespace

TEST (CLookAndFeelTest, comboBoxWithTransparentButtonShowsOnlyArrows)
{
    ComboPicture combo;
    combo.box.setColour (juce::ComboBox::buttonColourId, juce::Colours::transparentBlack);
    // Both states are drawn, because a pressed button must not show a face of its own either.
    for (const bool down : { false, true })
    {
        const auto picture = combo.draw (down);
        EXPECT_EQ (picture.getPixelAt (ComboPicture::upperArrow().x, ComboPicture::upperArrow().y), juce::Colours::red);
        EXPECT_EQ (picture.getPixelAt (ComboPicture::lowerArrow().x, ComboPicture::lowerArrow().y), juce::Colours::red);
        EXPECT_EQ (
            picture.getPixelAt (ComboPicture::buttonFace().x, ComboPicture::buttonFace().y), juce::Colours::white);
        EXPECT_EQ (picture.getPixelAt (0, 12), juce::Colours::black); // 1-pixel outline
        // One pixel further in the background already shows, so the outline is no thicker than
        // that.
        EXPECT_EQ (picture.getPixelAt (1, 12), juce::Colours::white);
    }
}

TEST (CLookAndFeelTest, comboBoxButtonIsDrawnInItsColour)
{
    ComboPicture combo;
    combo.box.setColour (juce::ComboBox::buttonColourId, juce::Colours::blue);
    const auto face = combo.draw().getPixelAt (ComboPicture::buttonFace().x, ComboPicture::buttonFace().y);
    // Compares channels and not the exact colour, which leaves room for shading on the button. The
    // white background would fail, since its blue and red are equal.
    EXPECT_GT (face.getBlue(), face.getRed() + 60);
    EXPECT_EQ (
        combo.draw().getPixelAt (ComboPicture::upperArrow().x, ComboPicture::upperArrow().y), juce::Colours::red);
}

TEST (CLookAndFeelTest, disabledComboBoxHasNoArrows)
{
    ComboPicture combo;
    combo.box.setColour (juce::ComboBox::buttonColourId, juce::Colours::transparentBlack);
    combo.box.setEnabled (false);
    const auto picture = combo.draw();
    // With a transparent button, the box's white background is what shows where an arrow is
    // missing.
    EXPECT_EQ (picture.getPixelAt (ComboPicture::upperArrow().x, ComboPicture::upperArrow().y), juce::Colours::white);
    EXPECT_EQ (picture.getPixelAt (ComboPicture::lowerArrow().x, ComboPicture::lowerArrow().y), juce::Colours::white);

    // A disabled parent disables the box too.
    juce::Component parent;
    // The box's own flag is set again first, so that only the parent can be the reason for the
    // missing arrows.
    combo.box.setEnabled (true);
    parent.addAndMakeVisible (combo.box);
    parent.setEnabled (false);
    EXPECT_EQ (
        combo.draw().getPixelAt (ComboPicture::upperArrow().x, ComboPicture::upperArrow().y), juce::Colours::white);
    // The parent doesn't own the box, which is a member of combo, so it is taken out again before
    // both are destroyed.
    parent.removeChildComponent (&combo.box);
}

// ---------------------------------------------------------------------------
// CLoadingComponent

TEST (CLoadingComponentTest, childrenAndLayout)
{
    CLoadingComponent panel;
    ASSERT_EQ (panel.getNumChildComponents(), 3);
    EXPECT_EQ (panel.getChildComponent (0), &panel.getProgressBar());
    EXPECT_EQ (panel.getChildComponent (1), &panel.getHintLabel());
    EXPECT_EQ (panel.getChildComponent (2), &panel.getSpinner());
    EXPECT_FALSE (panel.isOpaque());
    EXPECT_EQ (panel.getHintLabel().getName(), "Hint");
    EXPECT_EQ (panel.getHintLabel().getText(), "Please wait...");
    EXPECT_EQ (panel.getHintLabel().getJustificationType().getFlags(), juce::Justification::centred);
    EXPECT_TRUE (panel.getSpinner().isVisible());
    EXPECT_EQ (panel.getProgress(), -1.0); // the bar's indeterminate animation

    panel.setSize (600, 250);
    // The three parts stand below each other with gaps of 10: the spinner ends at 62 + 50 = 112,
    // the label runs from 122 to 172, and the bar starts at 182. The spinner is centred: (600 -
    // 50) / 2 = 275.
    EXPECT_EQ (panel.getSpinner().getBounds(), juce::Rectangle<int> (275, 62, 50, 50));
    EXPECT_EQ (panel.getHintLabel().getBounds(), juce::Rectangle<int> (0, 122, 600, 50));
    EXPECT_EQ (panel.getProgressBar().getBounds(), juce::Rectangle<int> (50, 182, 500, 25));

    panel.setProgress (0.25);
    EXPECT_EQ (panel.getProgress(), 0.25);
}

TEST (CLoadingComponentTest, coloursContrastWithThePanel)
{
    CLoadingComponent panel;
    panel.setSize (600, 250);
    // paintOf runs just the panel's own paint, without its children, so the pixel shows the
    // panel's background.
    EXPECT_EQ (orvel::test::paintOf (panel).getPixelAt (5, 5).getARGB(), 0xFFD3D3D3u);

    // Dark panels get light text and bar, light panels dark ones.
    struct Case
    {
        juce::uint32 colour;
        bool leansWhite;
    };
    for (const auto& c : { Case { 0xFF000000, true }, Case { 0xFF202840, true }, Case { 0xFFFFFFFF, false },
             Case { 0xFFE0E070, false } })
    {
        const juce::Colour colour (c.colour);
        panel.setLoadingColour (colour);
        EXPECT_EQ (panel.getLoadingColour(), colour);
        EXPECT_EQ (orvel::test::paintOf (panel).getPixelAt (5, 5), colour);
        // The bar's background has to follow the panel's colour, so that the unfilled part blends
        // in.
        EXPECT_EQ (panel.getProgressBar().findColour (juce::ProgressBar::backgroundColourId), colour);

        const auto text = panel.getHintLabel().findColour (juce::Label::textColourId);
        const auto bar = panel.getProgressBar().findColour (juce::ProgressBar::foregroundColourId);
        // For a dark panel the shade must be brighter than the panel, for a light one it must not
        // be. Comparing the result with leansWhite covers both directions in one check.
        for (const auto shade : { text, bar })
            EXPECT_EQ (shade.getPerceivedBrightness() > colour.getPerceivedBrightness(), c.leansWhite)
                << juce::String::toHexString ((int) c.colour);
        // The text stands out more than the bar.
        EXPECT_GT (std::abs (text.getPerceivedBrightness() - colour.getPerceivedBrightness()),
            std::abs (bar.getPerceivedBrightness() - colour.getPerceivedBrightness()));
    }
}

// ---------------------------------------------------------------------------
// CSpinner

TEST (CSpinnerTest, animatesOnlyWhileVisible)
{
    CSpinner spinner;
    // A new JUCE component is invisible until it is told otherwise, so no timer should run yet.
    EXPECT_FALSE (spinner.isTimerRunning());
    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isTimerRunning());
    // In milliseconds: twelve steps of 75 make one round in 0.9 seconds.
    EXPECT_EQ (spinner.getTimerInterval(), 75);
    spinner.setVisible (false);
    EXPECT_FALSE (spinner.isTimerRunning());
}

TEST (CSpinnerTest, highlightWalksRoundTheTwelvePetals)
{
    CSpinner spinner;
    spinner.setSize (50, 50);
    orvel::test::paintOf (spinner);

    std::vector<int> positions;
    // Fourteen steps are two more than a full round, enough to see the position return to 1. The
    // callback is called by hand, so the test needs no message loop and no waiting.
    for (int i = 0; i < 14; ++i)
    {
        spinner.timerCallback();
        positions.push_back (spinner.getPosition());
        EXPECT_EQ (spinner.getNumChildComponents(), 0); // each highlight goes at once
    }
    // Positions run from 1 to 12; after 12 comes 1 and not 0.
    EXPECT_EQ (positions, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2 }));
}

TEST (CSpinnerTest, paintsTwelveFaintPetalsInARing)
{
    CSpinner spinner;
    spinner.setSize (110, 110);
    const auto picture = orvel::test::paintOf (spinner);

    const auto petal = spinner.getPetalBounds();
    EXPECT_FLOAT_EQ (petal.getWidth(), 10.0f);
    // At this size a petal is about 28.9 high and ends at the lower edge, so its middle lies near
    // y = 95.5. It is the unrotated petal from which the loop below finds the others.
    EXPECT_FLOAT_EQ (petal.getHeight(), 110.0f / 3.8f);
    EXPECT_FLOAT_EQ (petal.getBottom(), 110.0f);

    // Every petal's middle, rotated round the pivot, is painted in the
    // faint base colour; the pivot itself is clear.
    const auto pivot = spinner.getPivot();
    for (int i = 0; i < 12; ++i)
    {
        // Each step turns the middle by a twelfth of a circle, or 30 degrees, so i = 3 is a
        // quarter turn from the first petal.
        const auto at = petal.getCentre().transformedBy (
            juce::AffineTransform::rotation ((float) i / 12.0f * juce::MathConstants<float>::twoPi, pivot.x, pivot.y));
        const auto pixel = picture.getPixelAt (juce::roundToInt (at.x), juce::roundToInt (at.y));
        EXPECT_EQ (pixel.getAlpha(), 0x4C) << "petal " << i;
        // Rounding explains the tolerance: red 85 at alpha 76 is stored as about 25, and 25 * 255
        // / 76 gives back about 84.
        EXPECT_NEAR (pixel.getRed(), 0x55, 3) << "petal " << i; // premultiplied and back
    }
    EXPECT_EQ (picture.getPixelAt (juce::roundToInt (pivot.x), juce::roundToInt (pivot.y)).getAlpha(), 0);
}

TEST (CSpinnerTest, highlightedPetalIsDrawnDarker)
{
    juce::Path path;
    path.addRectangle (10.0f, 10.0f, 10.0f, 10.0f);
    // The shift by 5 moves the square from x 10 to 20 over to 15 to 25. The point at x = 20 is
    // then inside, while x = 12 would be painted only if the transform were ignored.
    CSpinner::ProgressPetal petal (path, juce::AffineTransform::translation (5.0f, 0.0f));
    petal.setSize (40, 40);
    const auto picture = orvel::test::paintOf (petal);
    // 0xCC is 204 of 255, against 76 for the faint petals.
    EXPECT_EQ (picture.getPixelAt (20, 15).getAlpha(), 0xCC);
    EXPECT_EQ (picture.getPixelAt (12, 15).getAlpha(), 0);
}
