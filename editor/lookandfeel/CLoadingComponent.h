#pragma once

#include "CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The panel that covers the player surface while an instrument loads: a
    coloured fill, a spinner, "Please wait..." and a progress bar. Message
    thread only; progress from the loader arrives as an asynchronous call. */
class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();
    ~CLoadingComponent() override;

    /** Panel fill; the hint text and the bar take colours that contrast
        with it. */
    void setLoadingColour (juce::Colour newColour);
    juce::Colour getLoadingColour() const noexcept { return colour; }

    /** The load fraction; a negative one shows the bar's indeterminate
        animation. */
    void setProgress (double fraction);
    double getProgress() const noexcept { return progress; }

    juce::ProgressBar& getProgressBar() noexcept { return progressBar; }
    juce::Label& getHintLabel() noexcept { return hintLabel; }
    CSpinner& getSpinner() noexcept { return spinner; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    double progress = -1.0;
    juce::ProgressBar progressBar { progress };
    juce::Label hintLabel { "Hint", "Please wait..." };
    CSpinner spinner;
    juce::Colour colour { 0xFFD3D3D3 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLoadingComponent)
};
