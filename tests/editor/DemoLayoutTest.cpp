// The demo instrument's surface, built from the layout its maker writes.

#include "PlayerTestSupport.h"

#include <CKnob.h>
#include <DemoLayout.h>
#include <RFader.h>
#include <RLevelMeter.h>
#include <RVUMeter.h>

using orvel::test::PlayerTest;

// One build serves the whole test: first the counts and concrete control types are checked, then
// the label texts, and last a few pixels of a single snapshot.
TEST_F (PlayerTest, demoLayoutShowsEveryControlKind)
{
    instrument.backgroundImage = DemoLayout::backgroundPng();
    instrument.settings.accentColour = DemoLayout::accent;
    instrument.groupAt (0)->attackScale = 1.0f; // position 0.5
    instrument.groupAt (0)->decayScale = 0.0f;  // position 0
    build (DemoLayout::document());
    // Runs after build because it works on the controls that build creates.
    player.refreshControls();

    // An assertion rather than an expectation: the checks below index into the knob list, which a
    // failed build could leave short.
    ASSERT_TRUE (player.getProblems().isEmpty()) << player.getProblems().joinIntoString ("\n");
    EXPECT_EQ (player.getWidth(), DemoLayout::width);
    EXPECT_EQ (player.getHeight(), DemoLayout::height);
    EXPECT_EQ (player.getKeyboards().size(), 1);
    EXPECT_EQ (player.getFaders().size(), 1);
    EXPECT_GE (player.getComboBoxes().size(), 3);

    // A knob without a usable image strip is built as a plain slider, so the cast shows that each
    // knob found its frames.
    for (auto* knob : player.getKnobs())
        EXPECT_NE (dynamic_cast<CKnob*> (knob), nullptr);

    int imageButtons = 0, textButtons = 0, noteButtons = 0;

    for (auto* button : player.getButtons())
    {
        imageButtons += dynamic_cast<juce::ImageButton*> (button) != nullptr;
        textButtons += dynamic_cast<juce::TextButton*> (button) != nullptr;
        // Counted by binding and not by class, so one button can add to this count and to one of
        // the two above.
        noteButtons += CPlayerGUI::bindingOf (*button) == 10;
    }

    EXPECT_GT (imageButtons, 0);
    EXPECT_GT (textButtons, 0);
    EXPECT_GT (noteButtons, 0);

    int vuMeters = 0;

    for (auto* meter : player.getMeters())
        vuMeters += dynamic_cast<RVUMeter*> (meter) != nullptr;

    EXPECT_GT (vuMeters, 0);
    // More meters than VU meters means at least one level meter, without which the last loop would
    // check nothing.
    EXPECT_GT (player.getMeters().size(), vuMeters);

    juce::StringArray texts;

    for (auto* label : player.getLabels())
        texts.add (label->getText());

    EXPECT_TRUE (texts.contains ("Test Keys"));
    EXPECT_TRUE (texts.contains ("Default Group"));

    // The attack knob (first) shows a frame whose arc is lit at its left;
    // the decay knob (second), at position 0, shows the unlit track there.
    const auto picture = snapshot();
    // Samples 21 pixels left of the knob's centre at half its height: a knob 64 wide at x = 100 is
    // read at x = 111.
    auto arcLeft = [&picture] (const juce::Slider* knob)
    { return picture.getPixelAt (knob->getX() + knob->getWidth() / 2 - 21, knob->getY() + knob->getHeight() / 2); };

    const auto lit = arcLeft (player.getKnobs()[0]);
    const auto unlit = arcLeft (player.getKnobs()[1]);
    EXPECT_GT (lit.getRed(), 180) << lit.toDisplayString (true);
    EXPECT_LT (unlit.getRed(), 90) << unlit.toDisplayString (true);

    // A new level meter shows 0 dB: its top segment is lit red.
    for (auto* meter : player.getMeters())
        if (dynamic_cast<RVUMeter*> (meter) == nullptr)
        {
            const auto top = picture.getPixelAt (meter->getX() + meter->getWidth() / 2, meter->getY() + 2);
            EXPECT_GT (top.getRed(), 200) << top.toDisplayString (true);
            // Low green rules out white and yellow, which would pass the red check too.
            EXPECT_LT (top.getGreen(), 120) << top.toDisplayString (true);
        }
}
