// What the surface's controls write into the engine, and what the refresh
// pass reads back.

#include "PlayerTestSupport.h"

#include <CKnob.h>
#include <MRelaxed.h>
#include <RFader.h>

#include <functional>

using orvel::test::PlayerTest;

namespace
{
struct KnobCase
{
    int binding;
    double position;
    std::function<double (orvel::MInstrument&)> field; // the engine value written
    double value;
    double back; // the position refreshed from it
    std::optional<double> defaultPosition;
};

double group (orvel::MInstrument& i, int index, float orvel::MGroupRecord::*f)
{
    return i.groupAt (index)->*f;
}
} // namespace

TEST_F (PlayerTest, knobAndFaderBindingsWriteAndRefreshBack)
{
    using S = orvel::MInstrumentSettings;
    using G = orvel::MGroupRecord;
    auto setting = [] (float S::*f) { return [f] (orvel::MInstrument& i) { return (double) (i.settings.*f); }; };
    auto whole = [] (int32_t S::*f) { return [f] (orvel::MInstrument& i) { return (double) (i.settings.*f); }; };
    auto first = [] (float G::*f) { return [f] (orvel::MInstrument& i) { return group (i, 0, f); }; };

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
        const auto before = instrument.settings;
        bindings.writeKnob (c.binding, {}, c.position);

        if (c.field)
            EXPECT_NEAR (c.field (instrument), c.value, 1.0e-4) << c.binding;
        else
            EXPECT_EQ (std::memcmp (&before, &instrument.settings, sizeof before), 0) << c.binding;

        EXPECT_NEAR (bindings.knobPosition (c.binding, {}), c.back, 1.0e-4) << c.binding;
        EXPECT_EQ (CPlayerBindings::knobDefault (c.binding), c.defaultPosition) << c.binding;
    }

    // Group bindings reach the masked groups only.
    bindings.writeKnob (101, "6", 0.5);
    EXPECT_NEAR (group (instrument, 0, &G::attackScale), 0.5, 1.0e-6);
    EXPECT_NEAR (group (instrument, 1, &G::attackScale), 1.0, 1.0e-6);
    EXPECT_NEAR (group (instrument, 2, &G::attackScale), 1.0, 1.0e-6);
}

TEST_F (PlayerTest, refreshMovesKnobsFadersAndDoubleClicks)
{
    buildBody ("<knob 2=\"1\"/><knob 2=\"2\"/><knob 2=\"11\"/><knob 2=\"-5\"/><fader 2=\"101\" 9=\"2\"/>");
    instrument.settings.glideTime = 100.0f;
    instrument.settings.gain = 0.0f;
    instrument.groupAt (1)->attackScale = 1.5f;
    player.refreshControls();

    const auto& knobs = player.getKnobs();
    EXPECT_NEAR (knobs[0]->getValue(), 0.1, 1.0e-6);
    EXPECT_DOUBLE_EQ (knobs[0]->getSkewFactor(), 0.2);
    EXPECT_DOUBLE_EQ (knobs[1]->getSkewFactor(), 1.0);
    EXPECT_NEAR (knobs[1]->getValue(), 1.0 - 6.0 / 36.0, 1.0e-6);
    EXPECT_TRUE (knobs[1]->isDoubleClickReturnEnabled());
    EXPECT_NEAR (knobs[1]->getDoubleClickReturnValue(), 1.0 - 6.0 / 36.0, 1.0e-9);
    EXPECT_FALSE (knobs[2]->isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (knobs[3]->getValue(), 0.0);
    EXPECT_NEAR (player.getFaders()[0]->getValue(), 0.75, 1.0e-6);
}

TEST_F (PlayerTest, comboBoxesWriteTheIndexAndRefreshTheItem)
{
    auto& bindings = player.getBindings();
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
        EXPECT_EQ (field(), std::min (index, binding == 102 ? 15 : index)) << binding;
        EXPECT_EQ (bindings.comboIndex (binding, {}), field()) << binding;
    }

    EXPECT_FALSE (bindings.comboIndex (55, {}).has_value());

    buildBody ("<Combo 2=\"3\"/>");
    instrument.settings.playMode = 2;
    player.refreshControls();
    EXPECT_EQ (player.getComboBoxes()[0]->getText(), "Legato");
}

TEST_F (PlayerTest, buttonsSwitchEffectsAndGroups)
{
    auto& bindings = player.getBindings();

    bindings.buttonClicked (203, {}, true, true, 60);
    EXPECT_EQ (instrument.settings.reverbEnable, 1);
    EXPECT_EQ (bindings.buttonState (203, {}), true);
    bindings.buttonClicked (203, {}, false, false, 60); // not toggleable: no change
    EXPECT_EQ (instrument.settings.reverbEnable, 1);

    bindings.buttonClicked (100, "6", true, true, 60);
    EXPECT_EQ (instrument.groupAt (0)->releaseTrigger, 0);
    EXPECT_EQ (instrument.groupAt (1)->releaseTrigger, 1);
    EXPECT_EQ (instrument.groupAt (2)->releaseTrigger, 1);
    EXPECT_EQ (bindings.buttonState (100, "6"), true);

    // Activation: the refreshed state is whether the group is listed; the
    // audio thread switches at its next block.
    auto block = [&]
    {
        std::vector<float> left (64), right (64);
        float* channels[] = { left.data(), right.data() };
        instrument.render (channels, 2, 64);
    };
    EXPECT_EQ (bindings.buttonState (102, "4"), false);
    bindings.buttonClicked (102, "4", true, true, 60);
    EXPECT_EQ (bindings.buttonState (102, "4"), false);
    block();
    EXPECT_EQ (bindings.buttonState (102, "4"), true);
    bindings.buttonClicked (102, "4", false, true, 60);
    block();
    EXPECT_EQ (bindings.buttonState (102, "4"), false);

    buildBody ("<Button 2=\"202\" 3=\"1\"/><Button 2=\"101\" 9=\"2\" 3=\"1\"/>");
    instrument.settings.chorusEnable = 1;
    instrument.groupAt (1)->groupDisabled = 1;
    player.refreshControls();
    EXPECT_TRUE (player.getButtons()[0]->getToggleState());
    EXPECT_TRUE (player.getButtons()[1]->getToggleState());
}

TEST_F (PlayerTest, labelsShowNamesOfTheInstrumentAndItsGroups)
{
    buildBody ("<Label 2=\"1\"/><Label 2=\"2\"/><Label 2=\"3\"/><Label 2=\"4\" 8=\"kept\"/>");
    instrument.activateGroup (instrument.groupAt (2));
    instrument.setCurrentGroup (-1);
    player.refreshControls();

    EXPECT_EQ (player.getLabels()[0]->getText(), "Test Keys");
    EXPECT_EQ (player.getLabels()[1]->getText(), "Default Group"); // the first group becomes current
    EXPECT_EQ (instrument.getCurrentGroup(), instrument.groupAt (0));
    EXPECT_EQ (player.getLabels()[2]->getText(), "Default Group Third ");
    EXPECT_EQ (player.getLabels()[3]->getText(), "kept");
}
