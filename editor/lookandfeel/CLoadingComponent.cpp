/*
 * Fills its area with one colour and stacks a spinner, a hint and a progress bar on it. The text
 * and bar colours are derived from that fill, so they change together in setLoadingColour.
 */
#include "CLoadingComponent.h"

CLoadingComponent::CLoadingComponent()
{
    // The colour may be translucent, so the parent must still paint beneath.
    setOpaque (false);
    hintLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (progressBar);
    addAndMakeVisible (hintLabel);
    addAndMakeVisible (spinner);
}

CLoadingComponent::~CLoadingComponent() = default;

void CLoadingComponent::setLoadingColour (juce::Colour newColour)
{
    colour = newColour;
    hintLabel.setColour (juce::Label::textColourId, colour.contrasting (0.7f));
    progressBar.setColour (juce::ProgressBar::foregroundColourId, colour.contrasting (0.5f));
    progressBar.setColour (juce::ProgressBar::backgroundColourId, colour);
    repaint();
}

void CLoadingComponent::setProgress (double fraction)
{
    progress = fraction;
}

void CLoadingComponent::paint (juce::Graphics& g)
{
    g.fillAll (colour);
}

void CLoadingComponent::resized()
{
    const auto w = getWidth(), h = getHeight();
    // At a height of 200 the spinner spans 37 to 87, the hint 97 to 147 and the bar 157 to 182.
    spinner.setBounds ((w - 50) / 2, (h - 125) / 2, 50, 50);
    hintLabel.setBounds (0, spinner.getBottom() + 10, w, 50);
    progressBar.setBounds (50, hintLabel.getBottom() + 10, w - 100, 25);
}
