// What screen readers and the keyboard get from the player surface: titles
// and value texts from the bindings, focus in document order, keys that move
// the controls.

#include "../support/MessagePump.h"
#include "PlayerTestSupport.h"

#include <DemoLayout.h>
#include <MDefaultLayout.h>
#include <RFader.h>
#include <RLevelMeter.h>

using orvel::test::PlayerTest;

namespace
{
/** The player's own children among a traverser's list, in its order. */
std::vector<juce::Component*> directChildren (const juce::Component& parent, const std::vector<juce::Component*>& all)
{
    // A traverser also lists components nested inside the controls, which have no counterpart in
    // the document, so only those whose parent is the player are kept.
    std::vector<juce::Component*> children;

    for (auto* c : all)
        if (c->getParentComponent() == &parent)
            children.push_back (c);

    return children;
}

// True for knobs and faders, the controls that hold a position. The cast gives null for a
// component of another type, and the lookup then finds nothing as long as the lists hold no null
// entries.
bool isValueControl (const CPlayerGUI& player, juce::Component* c)
{
    return player.getKnobs().contains (dynamic_cast<juce::Slider*> (c))
        || player.getFaders().contains (dynamic_cast<RFader*> (c));
}
} // namespace

TEST (PlayerAccessibility, knobValueTextsFollowTheEngineUnits)
{
    // Each row pairs a binding and a control position with the text to be shown. Gain bindings run
    // from -30 to 6 dB, so the text follows 36 * position - 30: two thirds gives -6.0 dB and five
    // sixths gives 0.0 dB. The cutoff is linear as well, 20 + 0.2 * 19980 = 4016 Hz. Binding 999
    // has no unit of its own and falls back to a percentage.
    const struct
    {
        int binding;
        // Normalised control position from 0 to 1, not the engine value.
        double position;
        const char* text;
    } cases[] = {
        { 2, 1.0 - 12.0 / 36.0, "-6.0 dB" }, { 2, 1.0 - 6.0 / 36.0, "0.0 dB" }, // never "-0.0"
        { 100, 0.0, "-30.0 dB" }, { 1, 0.5, "500 ms" }, { 3, 0.25, "50% left" }, { 106, 0.5, "Centre" },
        { 4, 0.0, "0.02 Hz" }, { 7, 0.5, "-30 dB" }, { 101, 0.5, "1.00x" }, { 107, 1.0, "12.0 semitones" },
        { 205, 1.0, "127" }, { 405, 0.25, "0.25 s" }, { 414, 0.5, "50%" }, { 999, 0.3, "30%" },
        // Every other binding of the knob table, by its own formula.
        { 5, 0.4, "40%" }, { 6, 0.25, "25%" }, { 8, 0.5, "-15 dB" },
        { 8, 0.99, "0 dB" },                                           // truncated toward zero, never "-0"
        { 9, 0.75, "+50%" },                                           // of the bend range
        { 9, 0.5, "0%" }, { 9, 0.0, "-100%" }, { 10, 0.2, "4016 Hz" }, // the master filter's cutoff
        { 10, 1.0, "20000 Hz" }, { 11, 0.5, "63" }, { 102, 0.25, "0.50x" }, { 103, 1.0, "2.00x" },
        { 104, 0.0, "0.00x" }, { 105, 0.25, "250 ms" }, { 400, 0.5, "50%" }, { 411, 1.0, "100%" },
        { 408, 0.5, "0.50 Hz" }, // the chorus rate
    };

    for (const auto& c : cases)
        EXPECT_EQ (CPlayerBindings::knobValueText (c.binding, c.position), c.text) << c.binding;
}

TEST_F (PlayerTest, titlesAndValuesComeFromTheBindings)
{
    // Set before the surface is built and refreshed, so that the gain knob and the filter box have
    // known values to show.
    instrument.settings.gain = -6.0f;
    instrument.settings.filterType = 1;
    // Attribute 2 selects the binding, 9 the group, 10 the note of a note button and 8 a fixed
    // text. Controls without a binding, or with an unknown one, are included to check the fallback
    // titles such as Knob, Choice and Button.
    buildBody (R"(<knob 2="2"/><knob 2="101" 9="2"/><knob 2="101"/><knob 2="999"/>
                  <fader 2="100"/><Combo 2="7"/><Combo 2="55"/>
                  <Button 2="10" 10="60"/><Button 2="10" 10="61"/><Button 2="9"/><Button 2="-1"/>
                  <Button 8="Go"/><Button/><Button 2="203"/>
                  <Label 8="Hello"/><Label 2="1"/><keyboard 2="2"/><meter 2="33"/><meter 2="7"/><meter/>)");
    player.refreshControls();

    const auto& knobs = player.getKnobs();
    const auto& buttons = player.getButtons();
    const auto& meters = player.getMeters();
    const auto first = instrument.groupAt (0)->name;
    // The length is passed along with the pointer, so the name does not have to end in a zero
    // byte.
    const juce::String firstGroup = juce::String::fromUTF8 (first.data(), (int) first.size());

    // Each list holds one type of control in document order, so an index here counts only controls
    // of that type in the markup above.
    const std::pair<juce::Component*, juce::String> titles[] = {
        { knobs[0], "Instrument gain" },
        { knobs[1], "Attack scale, group Second" },
        { knobs[2], "Attack scale, group " + firstGroup },
        { knobs[3], "Knob" },
        { player.getFaders()[0], "Group gain, group " + firstGroup },
        { player.getComboBoxes()[0], "Filter type" },
        { player.getComboBoxes()[1], "Choice" },
        { buttons[0], "Note C3" }, // middle C is C3 unless set otherwise
        { buttons[1], "Note C#3" },
        { buttons[2], "All notes off" },
        { buttons[3], "Website" },
        { buttons[4], "Go" },
        { buttons[5], "Button" },
        { buttons[6], "Reverb" },
        { player.getLabels()[0], "Hello" },
        { player.getLabels()[1], "Instrument name" },
        { player.getKeyboards()[0], "Keyboard, channel 2" },
        { meters[0], "Left level" },
        { meters[1], "Output 7 level" },
        { meters[2], "Level meter" },
    };

    for (const auto& [control, title] : titles)
        EXPECT_EQ (control->getTitle(), title);

    EXPECT_EQ (knobs[0]->getTextFromValue (knobs[0]->getValue()), "-6.0 dB");
    EXPECT_EQ (player.getFaders()[0]->getValueText(), "0.0 dB");
    EXPECT_EQ (player.getComboBoxes()[0]->getText(), "Low Pass");

    // Tooltips say the same, knobs and faders with their value; a label
    // without a binding shows its text only.
    auto tooltip = [] (juce::Component* c)
    {
        // The placeholder text keeps a component that offers no tooltip at all apart from one
        // whose tooltip is empty, which is what the plain label is expected to have.
        auto* client = dynamic_cast<juce::TooltipClient*> (c);
        return client != nullptr ? client->getTooltip() : juce::String ("(none)");
    };
    const std::pair<juce::Component*, juce::String> tooltips[] = {
        { knobs[0], "Instrument gain: -6.0 dB" },
        { player.getFaders()[0], "Group gain, group " + firstGroup + ": 0.0 dB" },
        { player.getComboBoxes()[0], "Filter type" },
        { buttons[2], "All notes off" },
        { buttons[4], "Go" },
        { player.getLabels()[0], "" },
        { player.getLabels()[1], "Instrument name" },
        { player.getKeyboards()[0], "Keyboard, channel 2" },
    };

    for (const auto& [control, text] : tooltips)
        EXPECT_EQ (tooltip (control), text);

    // Position 0.5 is 36 * 0.5 - 30 = -12 dB. No notification is sent, so the tooltip has to be
    // worked out from the knob's current position when asked for.
    knobs[0]->setValue (0.5, juce::dontSendNotification); // the tooltip follows the knob
    EXPECT_EQ (tooltip (knobs[0]), "Instrument gain: -12.0 dB");

    // Note names follow the middle-C convention chosen.
    player.setMiddleCOctave (4);
    // No refresh comes in between, so setMiddleCOctave has to renew titles and tooltips by itself.
    EXPECT_EQ (buttons[0]->getTitle(), "Note C4");
    EXPECT_EQ (tooltip (buttons[1]), "Note C#4");

    // The refresh pass follows the current group.
    instrument.setCurrentGroup (2);
    // Attribute 9 counts groups from one while setCurrentGroup counts from zero: 9="2" is Second,
    // but current group 2 is Third. The knob without the attribute moves to the new group on
    // refresh, and the one with it stays where it was.
    player.refreshControls();
    EXPECT_EQ (knobs[2]->getTitle(), "Attack scale, group Third");
    EXPECT_EQ (knobs[1]->getTitle(), "Attack scale, group Second");
}

TEST_F (PlayerTest, focusFollowsTheDocumentOnDemoAndBuiltInSurfaces)
{
    for (const auto& layout : { DemoLayout::document(), orvel::MDefaultLayout::document() })
    {
        build (layout);
        player.refreshControls();
        // A layout that reports problems would make the order checks below meaningless, so the
        // test stops here.
        ASSERT_TRUE (player.getProblems().isEmpty());

        // The player's components in document order are the reference for both traversers; the
        // keyboard one must give the same order with the components that refuse focus left out.
        std::vector<juce::Component*> document (player.getComponents().begin(), player.getComponents().end());
        std::vector<juce::Component*> focusable;

        for (auto* c : document)
            if (c->getWantsKeyboardFocus())
                focusable.push_back (c);

        // Screen readers walk every control, the keyboard the ones that take keys.
        EXPECT_EQ (directChildren (player, juce::FocusTraverser().getAllComponents (&player)), document);
        EXPECT_EQ (directChildren (player, juce::KeyboardFocusTraverser().getAllComponents (&player)), focusable);

        for (auto* c : document)
        {
            // Tested in one direction only: knobs, faders, buttons and combo boxes must accept
            // focus, while other components are free to take it or not.
            const bool takesKeys = isValueControl (player, c)
                || player.getButtons().contains (dynamic_cast<juce::Button*> (c))
                || player.getComboBoxes().contains (dynamic_cast<juce::ComboBox*> (c));

            if (takesKeys)
            {
                EXPECT_TRUE (c->getWantsKeyboardFocus()) << c->getTitle();
            }

            // Labels are exempt because one without text has nothing to use as a title.
            if (! player.getLabels().contains (dynamic_cast<juce::Label*> (c)))
            {
                EXPECT_TRUE (c->getTitle().isNotEmpty());
            }
        }
    }
}

TEST_F (PlayerTest, keysMoveKnobsFadersComboBoxesAndButtons)
{
    buildBody (R"(<knob 2="101"/><fader 2="5"/><Combo 2="7"/><Button 2="203" 3="1"/>)");
    player.refreshControls();

    auto* knob = player.getKnobs()[0];
    // Read after the refresh, which sets the knob from the engine. The step is relative, so the
    // starting position needs at least 0.01 of room above it.
    const double before = knob->getValue();
    EXPECT_TRUE (knob->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_NEAR (knob->getValue(), before + 0.01, 1e-9);

    auto* fader = player.getFaders()[0];
    // Starts from a known position, since the steps add up: 0.5 - 0.01 = 0.49, then a page of 0.1
    // gives 0.59, and End jumps to 1.
    fader->setValue (0.5f, true, false);
    EXPECT_TRUE (fader->keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_NEAR (fader->getValue(), 0.49f, 1e-6);
    EXPECT_TRUE (fader->keyPressed (juce::KeyPress (juce::KeyPress::pageUpKey)));
    EXPECT_NEAR (fader->getValue(), 0.59f, 1e-6);
    EXPECT_TRUE (fader->keyPressed (juce::KeyPress (juce::KeyPress::endKey)));
    EXPECT_EQ (fader->getValue(), 1.0f);
    EXPECT_TRUE (fader->keyPressed (juce::KeyPress (juce::KeyPress::upKey))); // stays at the end
    EXPECT_EQ (fader->getValue(), 1.0f);
    // Returning false for a key the fader does not use lets JUCE offer it to the parent component.
    EXPECT_FALSE (fader->keyPressed (juce::KeyPress ('a')));

    auto* box = player.getComboBoxes()[0];
    // Starting at the first entry makes one press of the down key land on Low Pass, whatever
    // filter the engine had set.
    box->setSelectedItemIndex (0, juce::dontSendNotification);
    EXPECT_TRUE (box->keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (box->getText(), "Low Pass");

    juce::Button* button = player.getButtons()[0];
    const bool was = button->getToggleState();
    // Called through the base class because Button does not make its override public; the virtual
    // call still reaches it. The click is posted as a message and not carried out at once, so the
    // toggle state changes only after the message loop has run.
    EXPECT_TRUE (static_cast<juce::Component*> (button)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (orvel::test::pumpUntil ([&] { return button->getToggleState() != was; }));
}

// Accessibility handlers exist only for components in a window: skipped
// without a display (ctest runs it again under a virtual one).
TEST_F (PlayerTest, accessibilityHandlersGiveTitlesAndValuesOnDemoAndBuiltInSurfaces)
{
    player.addToDesktop (0);

    if (player.getWindowHandle() == nullptr)
    {
        // The skip leaves the test at once, so the player is taken off the desktop first.
        player.removeFromDesktop();
        GTEST_SKIP() << "no display";
    }

    instrument.settings.gain = -6.0f;

    for (const auto& layout : { DemoLayout::document(), orvel::MDefaultLayout::document() })
    {
        build (layout);
        player.refreshControls();
        // Counts the controls whose value was checked, so that a layout without any cannot pass
        // unnoticed.
        int valueControls = 0;

        for (auto* c : player.getComponents())
        {
            auto* handler = c->getAccessibilityHandler();
            ASSERT_NE (handler, nullptr);

            auto* label = dynamic_cast<juce::Label*> (c);
            // The title may be empty for a label without text, and must be filled for everything
            // else.
            EXPECT_EQ (handler->getTitle().isEmpty(), label != nullptr && label->getText().isEmpty());

            auto* box = dynamic_cast<juce::ComboBox*> (c);
            // A combo box with nothing selected has no value to speak, so it is left out of the
            // value check.
            const bool selected = box != nullptr && box->getSelectedItemIndex() >= 0;

            if (isValueControl (player, c) || selected)
            {
                ++valueControls;
                ASSERT_NE (handler->getValueInterface(), nullptr);
                EXPECT_TRUE (handler->getValueInterface()->getCurrentValueAsString().isNotEmpty())
                    << handler->getTitle();
            }
        }

        EXPECT_GT (valueControls, 0);
    }

    // The built-in surface's gain knob speaks its value; a fader takes one.
    auto* gain = player.getKnobs()[4]->getAccessibilityHandler();
    // The loop ended with the built-in layout, so the knob index refers to that surface.
    EXPECT_EQ (gain->getTitle(), "Instrument gain");
    EXPECT_EQ (gain->getValueInterface()->getCurrentValueAsString(), "-6.0 dB");

    buildBody (R"(<fader 2="2"/>)");
    auto* fader = player.getFaders()[0];
    // Sets the fader the way a screen reader would, through the value interface: 36 * 0.25 - 30 =
    // -21 dB.
    fader->getAccessibilityHandler()->getValueInterface()->setValue (0.25);
    EXPECT_EQ (fader->getValue(), 0.25f);
    EXPECT_EQ (fader->getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(), "-21.0 dB");

    player.removeFromDesktop();
}
