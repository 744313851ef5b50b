// What the surface's controls write into the engine, and what the refresh
// pass reads back.

#include "../support/MessagePump.h"
#include "EditorTestSupport.h"
#include "PlayerTestSupport.h"

#include <CKnob.h>
#include <MRelaxed.h>
#include <RFader.h>

#include <functional>

using orvel::test::PlayerTest;

namespace
{
// One table row: a position goes in, an engine value comes out, and a second position is read back
// from that value. The two positions differ where the engine can't hold the first exactly.
struct KnobCase
{
    int binding;
    double position;
    // Left empty for bindings that have no engine value. The loop then expects the settings to
    // stay byte for byte as they were.
    std::function<double (orvel::MInstrument&)> field; // the engine value written
    double value;
    double back; // the position refreshed from it
    // Empty when the binding has no default to return to, which is not the same as a default of 0.
    std::optional<double> defaultPosition;
};

// Reads a float field of one group as a double, so that settings and groups fit the same table.
// The index must name an existing group, because the pointer is dereferenced unchecked.
double group (orvel::MInstrument& i, int index, float orvel::MGroupRecord::*f)
{
    return i.groupAt (index)->*f;
}
} // namespace

TEST_F (PlayerTest, knobAndFaderBindingsWriteAndRefreshBack)
{
    using S = orvel::MInstrumentSettings;
    using G = orvel::MGroupRecord;
    // The member pointer is captured by value, so the returned function stays usable after this
    // helper's parameter is gone.
    auto setting = [] (float S::*f) { return [f] (orvel::MInstrument& i) { return (double) (i.settings.*f); }; };
    // Whole-number fields are widened to double as well; what the engine cut off on writing is
    // already lost by then.
    auto whole = [] (int32_t S::*f) { return [f] (orvel::MInstrument& i) { return (double) (i.settings.*f); }; };
    // Group rows are written with an empty mask, which falls back to the current group. Here that
    // is group 0, so this reader looks there.
    auto first = [] (float G::*f) { return [f] (orvel::MInstrument& i) { return group (i, 0, f); }; };

    // Gain runs from -30 to +6 dB: 0.5 gives -30 + 18 = -12, and the default 1 - 6/36 is 0 dB.
    // Whole-number fields truncate toward zero: binding 7 at 0.51 gives -29.4, is stored as -29
    // and reads back as 1 - 29/60, about 0.517. Binding 4 is not symmetric either: 0.5 writes
    // 10.02, which reads back as 10.02 / 20 = 0.501.
    const KnobCase cases[] = {
        { 1, 0.25, setting (&S::glideTime), 250.0, 0.25, 0.5 },
        { 2, 0.5, setting (&S::gain), -12.0, 0.5, 1.0 - 6.0 / 36.0 },
        { 3, 0.75, setting (&S::pan), 0.5, 0.75, 0.5 },
        { 4, 0.5, setting (&S::lfoRate), 10.02, 0.501, 0.0 },
        { 5, 0.3, setting (&S::lfoDepth), 0.3, 0.3, 0.0 },
        { 6, 0.6, setting (&S::controller91Level), 0.6, 0.6, 0.0 },
        { 7, 0.51, whole (&S::velocityFloorDb), -29.0, 1.0 - 29.0 / 60.0, 0.0 },
        { 8, 0.5, whole (&S::velocityRangeDb), -15.0, 0.5, 1.0 },
        { 10, 0.4, setting (&S::filterCutoff), 0.4, 0.4, 1.0 },
        { 11, 0.5, whole (&S::fixedVelocity), 63.0, 63.0 / 127.0, std::nullopt },
        { 100, 0.5, first (&G::gain), -12.0, 0.5, 1.0 - 6.0 / 36.0 },
        { 101, 0.25, first (&G::attackScale), 0.5, 0.25, 0.5 },
        { 102, 0.75, first (&G::decayScale), 1.5, 0.75, 0.5 },
        { 103, 0.1, first (&G::sustainScale), 0.2, 0.1, 0.5 },
        { 104, 1.0, first (&G::releaseScale), 2.0, 1.0, 0.5 },
        { 105, 0.2, first (&G::releaseTriggerDecay), 200.0, 0.2, 0.0 },
        { 106, 0.25, first (&G::pan), -0.5, 0.25, 0.5 },
        { 107, 0.75, first (&G::tune), 6.0, 0.75, 0.5 },
        { 400, 0.9, setting (&S::distortionDrive), 0.9, 0.9, 0.5 },
        { 405, 0.1, setting (&S::delayTime), 0.1, 0.1, 0.25 },
        { 406, 0.2, setting (&S::delayFeedback), 0.2, 0.2, 0.3 },
        { 414, 0.7, setting (&S::reverbMix), 0.7, 0.7, 0.5 },
        { 250, 0.5, nullptr, 0.0, 0.0, std::nullopt }, // a controller: the engine keeps no position
        { 999, 0.5, nullptr, 0.0, 0.0, std::nullopt },
    };

    auto& bindings = player.getBindings();

    for (const auto& c : cases)
    {
        // Copied anew in each pass, because earlier rows leave their values behind and only this
        // row's write is to be judged.
        const auto before = instrument.settings;
        bindings.writeKnob (c.binding, {}, c.position);

        if (c.field)
            EXPECT_NEAR (c.field (instrument), c.value, 1.0e-4) << c.binding;
        else
            EXPECT_EQ (std::memcmp (&before, &instrument.settings, sizeof before), 0) << c.binding;

        // Bindings without an engine value read back as position 0, as the last two rows expect.
        EXPECT_NEAR (bindings.knobPosition (c.binding, {}), c.back, 1.0e-4) << c.binding;
        EXPECT_EQ (CPlayerBindings::knobDefault (c.binding), c.defaultPosition) << c.binding;
    }

    // Group bindings reach the masked groups only.
    bindings.writeKnob (101, "6", 0.5);
    // Mask "6" is binary 110, so bits 1 and 2 select groups 1 and 2, where position 0.5 of a 0 to
    // 2 scale writes 1.0. Group 0 still holds the 0.5 that row 101 wrote at position 0.25, which
    // shows that the masked write passed it by.
    EXPECT_NEAR (group (instrument, 0, &G::attackScale), 0.5, 1.0e-6);
    EXPECT_NEAR (group (instrument, 1, &G::attackScale), 1.0, 1.0e-6);
    EXPECT_NEAR (group (instrument, 2, &G::attackScale), 1.0, 1.0e-6);
}

TEST_F (PlayerTest, refreshMovesKnobsFadersAndDoubleClicks)
{
    // Attribute 2 is the binding and 9 the group mask; the fader's "2" has bit 1 set and so means
    // group 1. The knob with "-5" has no usable binding.
    buildBody ("<knob 2=\"1\"/><knob 2=\"2\"/><knob 2=\"11\"/><knob 2=\"-5\"/><fader 2=\"101\" 9=\"2\"/>");
    // The engine is changed behind the controls' backs, so the values checked below can only come
    // from the refresh.
    instrument.settings.glideTime = 100.0f;
    instrument.settings.gain = 0.0f;
    instrument.groupAt (1)->attackScale = 1.5f;
    player.refreshControls();

    const auto& knobs = player.getKnobs();
    // Glide spans 1000 ms, so 100 ms stands at 0.1.
    EXPECT_NEAR (knobs[0]->getValue(), 0.1, 1.0e-6);
    // The skew changes how far the pointer travels for a given change, not the position that the
    // engine value maps to. Glide gets finer travel at the short end, while gain stays linear.
    EXPECT_DOUBLE_EQ (knobs[0]->getSkewFactor(), 0.2);
    EXPECT_DOUBLE_EQ (knobs[1]->getSkewFactor(), 1.0);
    EXPECT_NEAR (knobs[1]->getValue(), 1.0 - 6.0 / 36.0, 1.0e-6);
    EXPECT_TRUE (knobs[1]->isDoubleClickReturnEnabled());
    EXPECT_NEAR (knobs[1]->getDoubleClickReturnValue(), 1.0 - 6.0 / 36.0, 1.0e-9);
    // Binding 11 has no default, so a double-click must not move the knob to some arbitrary
    // position.
    EXPECT_FALSE (knobs[2]->isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (knobs[3]->getValue(), 0.0);
    // A scale of 1.5 out of 2 is 0.75, read from group 1 through the fader's mask.
    EXPECT_NEAR (player.getFaders()[0]->getValue(), 0.75, 1.0e-6);
}

TEST_F (PlayerTest, comboBoxesWriteTheIndexAndRefreshTheItem)
{
    auto& bindings = player.getBindings();
    // Each row holds the binding, the index to write and a reader for the field behind it. The
    // readers look at the instrument when called, so they see the value after the write.
    const std::tuple<int, int, std::function<int()>> cases[] = {
        { 1, 2, [this] { return instrument.settings.interpolation; } },
        { 4, 3, [this] { return instrument.settings.lfoShape; } },
        { 7, 1, [this] { return instrument.settings.filterType; } },
        { 200, 9, [this] { return instrument.settings.delaySyncLeft; } },
        { 101, 2, [this] { return instrument.groupAt (0)->zoneChoice; } },
        { 102, 20, [this] { return instrument.groupAt (0)->outputPair; } },
    };

    for (const auto& [binding, index, field] : cases)
    {
        bindings.writeCombo (binding, {}, index);
        // Only the output pair is asked for more than it has: index 20 is held to 15, the last of
        // its 16 entries. The other indexes are expected to arrive unchanged.
        EXPECT_EQ (field(), std::min (index, binding == 102 ? 15 : index)) << binding;
        EXPECT_EQ (bindings.comboIndex (binding, {}), field()) << binding;
    }

    // An unknown binding gives no index at all, so it can't be mistaken for the first item.
    EXPECT_FALSE (bindings.comboIndex (55, {}).has_value());

    buildBody ("<Combo 2=\"3\"/>");
    instrument.settings.playMode = 2;
    player.refreshControls();
    // The engine counts from 0, so play mode 2 selects the third item.
    EXPECT_EQ (player.getComboBoxes()[0]->getText(), "Legato");
}

TEST_F (PlayerTest, buttonsSwitchEffectsAndGroups)
{
    auto& bindings = player.getBindings();

    // The third argument is the button's new state and the fourth tells whether the button
    // toggles. Without the fourth, the state is not written to the effect.
    bindings.buttonClicked (203, {}, true, true, 60);
    EXPECT_EQ (instrument.settings.reverbEnable, 1);
    EXPECT_EQ (bindings.buttonState (203, {}), true);
    bindings.buttonClicked (203, {}, false, false, 60); // not toggleable: no change
    EXPECT_EQ (instrument.settings.reverbEnable, 1);

    // Mask "6" selects groups 1 and 2, so group 0 has to keep its 0.
    bindings.buttonClicked (100, "6", true, true, 60);
    EXPECT_EQ (instrument.groupAt (0)->releaseTrigger, 0);
    EXPECT_EQ (instrument.groupAt (1)->releaseTrigger, 1);
    EXPECT_EQ (instrument.groupAt (2)->releaseTrigger, 1);
    EXPECT_EQ (bindings.buttonState (100, "6"), true);

    // Activation: the refreshed state is whether the group is listed; the
    // audio thread switches at its next block.
    auto block = [&]
    {
        // The rendered sound is ignored. The block is run only so that a waiting group switch
        // takes effect.
        std::vector<float> left (64), right (64);
        float* channels[] = { left.data(), right.data() };
        instrument.render (channels, 2, 64);
    };
    EXPECT_EQ (bindings.buttonState (102, "4"), false);
    bindings.buttonClicked (102, "4", true, true, 60);
    // The click has only left a request at this point. Reading the new state before a block has
    // run would hide a switch made on the wrong thread.
    EXPECT_EQ (bindings.buttonState (102, "4"), false);
    block();
    EXPECT_EQ (bindings.buttonState (102, "4"), true);
    // Switching off waits for a block in the same way as switching on.
    bindings.buttonClicked (102, "4", false, true, 60);
    block();
    EXPECT_EQ (bindings.buttonState (102, "4"), false);

    buildBody ("<Button 2=\"202\" 3=\"1\"/><Button 2=\"101\" 9=\"2\" 3=\"1\"/>");
    instrument.settings.chorusEnable = 1;
    // Binding 101 shows the disabled flag itself, so a pressed button means that the group is off.
    // Mask "2" points it at group 1.
    instrument.groupAt (1)->groupDisabled = 1;
    player.refreshControls();
    EXPECT_TRUE (player.getButtons()[0]->getToggleState());
    EXPECT_TRUE (player.getButtons()[1]->getToggleState());
}

TEST_F (PlayerTest, labelsShowNamesOfTheInstrumentAndItsGroups)
{
    // The fourth label's binding has no name to show, so the refresh must leave the text from
    // attribute 8 alone.
    buildBody ("<Label 2=\"1\"/><Label 2=\"2\"/><Label 2=\"3\"/><Label 2=\"4\" 8=\"kept\"/>");
    instrument.activateGroup (instrument.groupAt (2));
    // Removes the current group, so that the refresh has to choose one before the second label can
    // show a name.
    instrument.setCurrentGroup (-1);
    player.refreshControls();

    EXPECT_EQ (player.getLabels()[0]->getText(), "Test Keys");
    EXPECT_EQ (player.getLabels()[1]->getText(), "Default Group"); // the first group becomes current
    EXPECT_EQ (instrument.getCurrentGroup(), instrument.groupAt (0));
    // Active groups are listed in order with a space after each name, the last one included.
    EXPECT_EQ (player.getLabels()[2]->getText(), "Default Group Third ");
    EXPECT_EQ (player.getLabels()[3]->getText(), "kept");
}

TEST (PlayerBindingsText, typedValuesReadBackWhatKnobsShow)
{
    // Every knob binding, at positions that round, truncate and hit the ends.
    std::vector<int> bindings { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 205, 399, 999 };
    for (int b = 100; b <= 107; ++b)
        bindings.push_back (b);
    for (int b = 400; b <= 414; ++b)
        bindings.push_back (b);

    for (const int binding : bindings)
        for (const double position : { 0.0, 0.013, 0.25, 0.37, 0.5, 0.51, 0.73, 0.999, 1.0 })
        {
            // The texts are compared, not the positions, because the text is coarser. Gain at 0.37
            // is -16.68 dB but shows one decimal, so the position typed back is a little off 0.37
            // and must still show the same text.
            const auto text = CPlayerBindings::knobValueText (binding, position);
            const auto typed = CPlayerBindings::knobPositionFromText (binding, text);
            // An assertion that stops the test, since the next line dereferences the optional.
            ASSERT_TRUE (typed.has_value()) << binding << " " << text;
            EXPECT_EQ (CPlayerBindings::knobValueText (binding, *typed), text) << binding << " at " << position;
        }
}

TEST (PlayerBindingsText, typedValuesTakeTheirUnitOrNoneAndAreHeldToTheRange)
{
    // Expected positions follow from each range. Gain: (-6 + 30) / 36 = 1 - 12/36. Tune spans -12
    // to +12, so +3 is 15/24 = 0.625 and 48 is held to 1. Pan "L 20" is 0.5 - 0.2 / 2 = 0.4. The
    // cutoff spans 20 Hz to 20 kHz, so 1 kHz is 980/19980.
    const struct
    {
        int binding;
        const char* text;
        double position;
    } cases[] = {
        { 2, "-6", 1.0 - 12.0 / 36.0 },
        { 2, "-6 dB", 1.0 - 12.0 / 36.0 },
        { 2, "  -6.0DB ", 1.0 - 12.0 / 36.0 },
        { 2, "-6,5 dB", 1.0 - 12.5 / 36.0 }, // a decimal comma
        { 2, "+100 dB", 1.0 },               // held to the range
        { 1, "250ms", 0.25 },
        { 1, "0.25 s", 0.25 },
        { 1, "-5 ms", 0.0 },
        { 405, "500 ms", 0.5 },
        { 5, "50%", 0.5 },
        { 5, "50", 0.5 },
        { 3, "L 20", 0.4 },
        { 3, "R20", 0.6 },
        { 3, "20% left", 0.4 },
        { 106, "20 % Right", 0.6 },
        { 3, "-20", 0.4 },
        { 3, "Centre", 0.5 },
        { 3, "center", 0.5 },
        { 107, "+3 st", 0.625 },
        { 107, "3 semitones", 0.625 },
        { 107, "48 st", 1.0 },
        { 10, "1 kHz", 980.0 / 19980.0 },
        { 9, "+50%", 0.75 },
        { 101, "1.5x", 0.75 },
        { 205, "64", 64.0 / 127.0 },
        { 7, "-29 dB", 1.0 - 29.0 / 60.0 },
    };

    for (const auto& c : cases)
    {
        const auto typed = CPlayerBindings::knobPositionFromText (c.binding, c.text);
        ASSERT_TRUE (typed.has_value()) << c.binding << " \"" << c.text << "\"";
        EXPECT_NEAR (*typed, c.position, 1.0e-5) << c.binding << " \"" << c.text << "\"";
    }

    // A value the engine truncates lands on the number typed.
    EXPECT_EQ (CPlayerBindings::knobValueText (7, *CPlayerBindings::knobPositionFromText (7, "-29")), "-29 dB");
    EXPECT_EQ (CPlayerBindings::knobValueText (11, *CPlayerBindings::knobPositionFromText (11, "63")), "63");

    // Refused are texts without a number, a unit of another binding, doubled or lone signs,
    // exponents, a side without an amount or with two sides, and words left over after a valid
    // value.
    const std::pair<int, const char*> refused[]
        = { { 2, "" }, { 2, "loud" }, { 2, "dB" }, { 2, "-6 Hz" }, { 2, "--6" }, { 2, "-" }, { 5, "." }, { 1, "1e3" },
              { 205, "64%" }, { 3, "left" }, { 3, "L 20 R" }, { 107, "3 dB" }, { 2, "6 dB more" } };

    for (const auto& [binding, text] : refused)
        EXPECT_FALSE (CPlayerBindings::knobPositionFromText (binding, text).has_value()) << binding << " " << text;
}

namespace
{
/** Writes the engine as the editor does for the surface's knobs and faders. */
struct EditorStandIn : juce::Slider::Listener, RFaderDelegate
{
    // Keeps a reference only, so the bindings must outlive this object.
    explicit EditorStandIn (CPlayerBindings& b)
        : bindings (b)
    {
    }

    void sliderValueChanged (juce::Slider* s) override
    {
        // Binding and mask are read from the control itself at each change, so one listener can
        // serve several knobs.
        bindings.writeKnob (CPlayerGUI::bindingOf (*s), CPlayerGUI::groupMaskOf (*s), s->getValue());
    }

    void faderValueChanged (RFader& f, bool) override
    {
        bindings.writeKnob (CPlayerGUI::bindingOf (f), CPlayerGUI::groupMaskOf (f), f.getValue());
    }

    CPlayerBindings& bindings;
};

// Sets the text without a notification, so the return key alone commits it. The popup closes
// through the message loop, hence the pumping: checking the engine right after the key could come
// too early.
void typeAndReturn (RValuePopup& popup, const juce::String& text)
{
    ASSERT_TRUE (popup.isTyping());
    popup.getTextEditor()->setText (text, false);
    popup.getTextEditor()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (orvel::test::pumpUntil ([&popup] { return ! popup.isTyping(); }));
}
} // namespace

TEST_F (PlayerTest, typedValuesReachTheEngine)
{
    buildBody ("<knob 2=\"2\"/><fader 2=\"107\" 9=\"2\"/><knob 2=\"101\"/><knob 2=\"105\"/>");
    // Brings the knobs to the engine's values first; the text that opens for editing below depends
    // on it.
    player.refreshControls();
    EditorStandIn editor (player.getBindings());
    player.getKnobs()[0]->addListener (&editor);
    player.getFaders()[0]->setDelegate (&editor);

    auto* gain = dynamic_cast<CValueKnob*> (player.getKnobs()[0]);
    ASSERT_NE (gain, nullptr);
    gain->mouseDoubleClick (orvel::test::mouseAt (*gain, 5, 5));
    // The entry opens with the current value, here the 0 dB gain of a fresh instrument.
    EXPECT_EQ (gain->getValuePopup().getTextEditor()->getText(), "0.0 dB");
    typeAndReturn (gain->getValuePopup(), "-6 dB");
    EXPECT_FLOAT_EQ (instrument.settings.gain, -6.0f);
    EXPECT_EQ (gain->getTextFromValue (gain->getValue()), "-6.0 dB");

    // Junk leaves the engine as it was.
    gain->showTextEntry();
    // The popup still closes on text it can't read, but no value change reaches the engine.
    typeAndReturn (gain->getValuePopup(), "loud");
    EXPECT_FLOAT_EQ (instrument.settings.gain, -6.0f);

    auto* tune = player.getFaders()[0];
    tune->showTextEntry();
    typeAndReturn (tune->getValuePopup(), "+3 st");
    // +3 st becomes position 0.625 and is turned back into 3. The fader's mask "2" sends it to
    // group 1, and group 0 must stay untuned.
    EXPECT_FLOAT_EQ (instrument.groupAt (1)->tune, 3.0f);
    EXPECT_FLOAT_EQ (instrument.groupAt (0)->tune, 0.0f);

    // The bubbles and tooltips show the unit of each binding.
    EXPECT_EQ (tune->getTooltip(), "Group tune, group Second: 3.0 semitones");
    tune->mouseEnter (orvel::test::mouseAt (*tune, 5, 5));
    EXPECT_EQ (tune->getValuePopup().getBubbleText(), "3.0 semitones");

    auto* attack = dynamic_cast<CValueKnob*> (player.getKnobs()[1]);
    attack->mouseEnter (orvel::test::mouseAt (*attack, 5, 5));
    // This knob has no mask, so it shows the current group's scale, still at 1.
    EXPECT_EQ (attack->getValuePopup().getBubbleText(), "1.00x");
    gain->mouseEnter (orvel::test::mouseAt (*gain, 5, 5));
    EXPECT_TRUE (gain->getValuePopup().getBubbleText().endsWith (" dB"));

    auto* decay = dynamic_cast<CValueKnob*> (player.getKnobs()[2]);
    decay->mouseEnter (orvel::test::mouseAt (*decay, 5, 5));
    EXPECT_EQ (decay->getValuePopup().getBubbleText(), "0 ms");

    // An alt-click on the fader returns it to the binding's default, as on a knob.
    EXPECT_EQ (tune->getResetValue(), 0.5f);
}
