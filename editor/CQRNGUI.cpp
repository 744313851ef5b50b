#include "CQRNGUI.h"

#include "RFader.h"

#include <CQRN.h>

CQRNGUI::CQRNGUI (CQRN& plugin)
    : juce::AudioProcessorEditor (plugin)
    , owner (plugin)
    , player (plugin.instrument, this)
{
    player.setShowsMessageBoxes (true);
    addAndMakeVisible (player);
    setSize (defaultWidth, defaultHeight);
    rebuildPlayer();
}

CQRNGUI::~CQRNGUI()
{
    cancelPendingUpdate();
}

void CQRNGUI::rebuildPlayer()
{
    player.loadLayout();
    player.refreshControls();

    if (player.getWidth() > 0 && player.getHeight() > 0)
        setSize (player.getWidth(), player.getHeight());
}

void CQRNGUI::paint (juce::Graphics& g)
{
    g.fillAll (loading ? loadingColour.withAlpha ((juce::uint8) 0xFF) : juce::Colour (0xFF202428));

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
    player.setVisible (false);
    repaint();
}

void CQRNGUI::loadFinished (bool succeeded)
{
    loading = false;

    if (succeeded)
        rebuildPlayer();

    player.setVisible (true);
    repaint();
}

void CQRNGUI::setLoadingProgress (float fraction)
{
    loadingProgress.store (fraction, std::memory_order_relaxed);
    triggerAsyncUpdate();
}

void CQRNGUI::handleAsyncUpdate()
{
    if (! loading)
        player.refreshControls();

    repaint();
}

//==============================================================================
void CQRNGUI::sliderValueChanged (juce::Slider* slider)
{
    player.getBindings().writeKnob (
        CPlayerGUI::bindingOf (*slider), CPlayerGUI::groupMaskOf (*slider), slider->getValue());
}

void CQRNGUI::faderValueChanged (RFader& fader, bool)
{
    player.getBindings().writeKnob (CPlayerGUI::bindingOf (fader), CPlayerGUI::groupMaskOf (fader), fader.getValue());
}

void CQRNGUI::comboBoxChanged (juce::ComboBox* box)
{
    player.getBindings().writeCombo (
        CPlayerGUI::bindingOf (*box), CPlayerGUI::groupMaskOf (*box), box->getSelectedItemIndex());
}

void CQRNGUI::buttonClicked (juce::Button* button)
{
    // Menus, dialogs, library steps and web addresses are the window's own
    // actions; the surface's bindings change the engine.
    const auto& props = button->getProperties();
    player.getBindings().buttonClicked (CPlayerGUI::bindingOf (*button), CPlayerGUI::groupMaskOf (*button),
        button->getToggleState(), button->getClickingTogglesState() || button->isToggleable(),
        (int) props.getWithDefault ("10", 60));
}

void CQRNGUI::buttonStateChanged (juce::Button* button)
{
    // Note buttons that don't toggle play while held.
    auto& props = button->getProperties();

    if (CPlayerGUI::bindingOf (*button) != 10 || button->getClickingTogglesState() || ! props.contains ("10"))
        return;

    const bool down = button->isDown();

    if (down == (bool) props.getWithDefault ("wasDown", false))
        return;

    props.set ("wasDown", down);
    player.getBindings().playNote ((int) props["10"], down);
}

void CQRNGUI::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int note, float velocity)
{
    owner.instrument.addMidiEvent (0x90, juce::jlimit (0, 15, midiChannel - 1), note,
        juce::jlimit (1, 127, juce::roundToInt (velocity * 127.0f)), -1);
}

void CQRNGUI::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int note, float)
{
    owner.instrument.addMidiEvent (0x80, juce::jlimit (0, 15, midiChannel - 1), note, 0, -1);
}
