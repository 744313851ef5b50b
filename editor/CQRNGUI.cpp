#include "CQRNGUI.h"

#include <CQRN.h>

CQRNGUI::CQRNGUI (CQRN& plugin)
    : juce::AudioProcessorEditor (plugin)
    , owner (plugin)
{
    setSize (defaultWidth, defaultHeight);
}

CQRNGUI::~CQRNGUI()
{
    cancelPendingUpdate();
}

void CQRNGUI::paint (juce::Graphics& g)
{
    g.fillAll (loading ? loadingColour.withAlpha ((juce::uint8) 0xFF) : juce::Colour (0xFF202428));
    g.setColour (juce::Colours::white);
    g.setFont (18.0f);
    g.drawFittedText (owner.getName(), getLocalBounds(), juce::Justification::centred, 1);

    if (loading)
        g.fillRect (getLocalBounds().removeFromBottom (4).withWidth (
            (int) (getWidth() * loadingProgress.load (std::memory_order_relaxed))));
}

void CQRNGUI::visibilityChanged()
{
    shown.store (isVisible(), std::memory_order_relaxed);
}

void CQRNGUI::postMidiForDisplay (const juce::MidiMessage&, int)
{
}

void CQRNGUI::engineStateChanged()
{
    triggerAsyncUpdate();
}

void CQRNGUI::showLoading (juce::Colour accent, int)
{
    loadingColour = accent;
    loading = true;
    repaint();
}

void CQRNGUI::loadFinished (bool)
{
    loading = false;
    repaint();
}

void CQRNGUI::setLoadingProgress (float fraction)
{
    loadingProgress.store (fraction, std::memory_order_relaxed);
    triggerAsyncUpdate();
}

void CQRNGUI::handleAsyncUpdate()
{
    repaint();
}
