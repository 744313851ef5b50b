#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in's look and feel, one per window (and one for the boxes a
    processor shows by itself), never the framework default that other
    plug-ins in the host share: LookAndFeel_V3 with a few default colours of
    its own and its own combo-box drawing. Message thread only. */
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();

    /** Background, outline, an optional glass button (none when the button
        colour is fully transparent) and, while enabled, two arrows. */
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
        int buttonW, int buttonH, juce::ComboBox& box) override;

    /** Image buttons as the base draws them, smoothed when the window is scaled. */
    void drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
        const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLookAndFeel)
};
