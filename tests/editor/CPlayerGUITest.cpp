// The layout builder: attributes, images, errors and pictures of the
// built-in layout.

#include "PlayerTestSupport.h"

#include <CBuiltInImages.h>
#include <CKnob.h>
#include <CPlayerKeyboard.h>
#include <MDefaultLayout.h>
#include <MZone.h>
#include <RFader.h>
#include <RLevelMeter.h>
#include <RVUMeter.h>

#include <bitset>
#include <climits>

using orvel::test::imageEntry;
using orvel::test::PlayerTest;
using orvel::test::pngBytes;

namespace
{
// Gives an empty var when the control has no such property, so tests that care about absence ask
// contains() instead.
juce::var property (const juce::Component& c, const char* name)
{
    return c.getProperties()[name];
}

/** A zone without a sample: enough for what the surface reads of it. */
void addZone (orvel::MInstrument& instrument, orvel::MGroup* group, int keyLow, int keyHigh)
{
    // The zone is filled in before it is handed over, since the instrument owns it afterwards.
    auto zone = std::make_unique<orvel::MZone> (false, false, 4096);
    zone->keyLow = keyLow;
    zone->keyHigh = keyHigh;
    zone->velocityHigh = 127;
    instrument.addZone (group, std::move (zone));
}

// Both ends are included, so keys (24, 24) is a single key. Bounds must lie within 0 to 127, as
// set() throws outside the bitset.
std::bitset<128> keys (int low, int high)
{
    std::bitset<128> bits;
    for (int key = low; key <= high; ++key)
        bits.set ((size_t) key);
    return bits;
}

// Returns a reference, so the index must be valid and the keyboard must be of this type; a failed
// cast would be dereferenced.
CPlayerKeyboard& keyboardOf (CPlayerGUI& player, int index)
{
    return *dynamic_cast<CPlayerKeyboard*> (player.getKeyboards()[index]);
}
} // namespace

TEST (PlayerAttributes, numbersAndFlagsReadAsCDoes)
{
    // Blanks and a sign may lead, and reading stops at the first character that is no digit: "+5x"
    // is 5 and "abc" is 0. Numbers too large for an int are held to its ends instead of wrapping.
    const std::pair<const char*, int> ints[] = { { "42", 42 }, { "  -7", -7 }, { "+5x", 5 }, { "abc", 0 }, { "", 0 },
        { "99999999999", INT_MAX }, { "-99999999999", INT_MIN } };

    for (const auto& [text, expected] : ints)
        EXPECT_EQ (CPlayerGUI::parseInt (text), expected) << text;

    // A flag is true only for certain words, so an unrecognised one such as "on" reads as false,
    // just like an empty one.
    const std::pair<const char*, bool> flags[] = { { "1", true }, { " yes", true }, { "T", true }, { "Y", true },
        { "0", false }, { "false", false }, { "", false }, { "on", false } };

    for (const auto& [text, expected] : flags)
        EXPECT_EQ (CPlayerGUI::parseBool (text), expected) << text;
}

TEST_F (PlayerTest, tagsIgnoreCaseAttributeNamesDoNot)
{
    // Mixes tag spellings, a wrongly capitalised attribute and an unknown tag in one layout. Tags
    // match in any case, "Width" is not taken for "width", and the slider tag builds nothing.
    build ("<PLAYER width=\"300\" height=\"200\" website=\"example.org\">"
           "<LABEL 2=\"1\"/><Knob 2=\"abc\"/><knob 2=\"-3\"/><label Width=\"99\"/><slider/></PLAYER>");

    EXPECT_EQ (player.getWidth(), 300);
    EXPECT_EQ (player.getHeight(), 200);
    EXPECT_EQ (player.getWebsite(), "example.org");
    ASSERT_EQ (player.getLabels().size(), 2);
    ASSERT_EQ (player.getKnobs().size(), 2);
    // Two labels and two knobs; the unknown tag leaves no placeholder.
    EXPECT_EQ (player.getComponents().size(), 4);

    // atoi: "abc" is binding 0; "-3" stays text.
    EXPECT_TRUE (property (*player.getKnobs()[0], "2").isInt());
    EXPECT_EQ ((int) property (*player.getKnobs()[0], "2"), 0);
    EXPECT_TRUE (property (*player.getKnobs()[1], "2").isString());
    EXPECT_EQ (property (*player.getKnobs()[1], "2").toString(), "-3");
    // A binding kept as text doesn't count as a number, so -1 comes back and matches no engine
    // value.
    EXPECT_EQ (CPlayerGUI::bindingOf (*player.getKnobs()[1]), -1);

    // The misspelt attribute is ignored and the label keeps the common default width of 50.
    EXPECT_EQ (player.getLabels()[1]->getWidth(), 50);
    // An attribute that isn't given leaves no property, so a missing binding can be told from
    // binding 0.
    EXPECT_FALSE (player.getLabels()[1]->getProperties().contains ("2"));
}

TEST_F (PlayerTest, labelsKeyboardsAndButtonsTakeTheirAttributes)
{
    // Each kind of control is built with its attributes missing, ordinary and out of range. For
    // labels, 5 is the justification, 6 the typeface, 7 the font height and 8 the text; the long
    // numeric names set colours.
    buildBody ("<Label 8=\"hello\"/>"
               "<Label 5=\"36\" 6=\"DejaVu Sans\" 7=\"20\" 16777957=\"FFFF0000\"/>"
               "<keyboard/><keyboard 2=\"0\"/><keyboard 2=\"20\" 3=\"y\" 4=\"48,72\"/><keyboard 4=\"300,-4\"/>"
               "<Button 10=\"0\" 8=\"Go\"/><Button 10=\"64\" 3=\"1\"/><Button/>"
               "<knob 16782197=\"ff0000\"/>");

    const auto& labels = player.getLabels();
    EXPECT_EQ (labels[0]->getText(), "hello");
    // Without attribute 5 no justification flag is set at all, rather than a default such as
    // centred.
    EXPECT_EQ (labels[0]->getJustificationType().getFlags(), 0);
    EXPECT_FLOAT_EQ (labels[0]->getFont().getHeight(), 12.0f);
    EXPECT_EQ (labels[1]->getJustificationType().getFlags(), 36);
    EXPECT_FLOAT_EQ (labels[1]->getFont().getHeight(), 20.0f);
    EXPECT_EQ (labels[1]->getFont().getTypefaceName(), "DejaVu Sans");
    EXPECT_EQ (labels[1]->findColour (juce::Label::textColourId), juce::Colour (0xFFFF0000));
    // The property holds the colour as text in lower case, whatever case the layout used.
    EXPECT_EQ (property (*labels[1], "16777957").toString(), "ffff0000");

    const auto& keyboards = player.getKeyboards();
    ASSERT_EQ (keyboards.size(), 4);
    // MIDI channels are held to 1 to 16: a missing one and 0 both give 1, and 20 gives 16.
    EXPECT_EQ (keyboards[0]->getMidiChannel(), 1);
    EXPECT_EQ (keyboards[1]->getMidiChannel(), 1);
    EXPECT_EQ (keyboards[2]->getMidiChannel(), 16);
    EXPECT_FALSE (dynamic_cast<CPlayerKeyboard*> (keyboards[0])->getShowNoteNames());
    EXPECT_TRUE (dynamic_cast<CPlayerKeyboard*> (keyboards[2])->getShowNoteNames());
    EXPECT_EQ (keyboards[2]->getRangeStart(), 48);
    EXPECT_EQ (keyboards[2]->getRangeEnd(), 72);
    // The ends "300,-4" lie outside the keys on both sides and in the wrong order, and the
    // keyboard still shows the full 0 to 127.
    EXPECT_EQ (keyboards[3]->getRangeStart(), 0);
    EXPECT_EQ (keyboards[3]->getRangeEnd(), 127);

    const auto& buttons = player.getButtons();
    // A note of 0 is replaced by 60, while 64 is kept.
    EXPECT_EQ ((int) property (*buttons[0], "10"), 60);
    EXPECT_EQ (buttons[0]->getButtonText(), "Go");
    EXPECT_EQ ((int) property (*buttons[1], "10"), 64);
    EXPECT_TRUE (buttons[1]->getClickingTogglesState());
    // With no attribute 10 the default note isn't filled in either; the property stays absent.
    EXPECT_FALSE (buttons[2]->getProperties().contains ("10"));
    // A button without an image is a plain text button.
    EXPECT_NE (dynamic_cast<juce::TextButton*> (buttons[2]), nullptr);

    // Six hex digits leave the alpha at 0.
    EXPECT_EQ (player.getKnobs()[0]->findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0x00FF0000));
    EXPECT_EQ (property (*player.getKnobs()[0], "16782197").toString(), "ff0000");
}

TEST_F (PlayerTest, geometryAttributesInOrderAndFrameCounts)
{
    // The strip is wide enough for ten frames of 100 x 50 side by side. The square serves as a
    // single frame and as a fader cap.
    const auto strip = pngBytes (1000, 50, juce::Colours::red);
    const auto square = pngBytes (40, 40, juce::Colours::green);
    buildBody ("<Images>" + imageEntry ("7", strip) + imageEntry ("8", square)
        + "</Images>"
          "<knob 1=\"7\" 11=\"10\" x=\"5\" y=\"6\" width=\"300\" height=\"300\"/>"
          "<knob 1=\"8\" x=\"5\" y=\"6\"/>"
          "<knob 1=\"9\"/>"
          "<fader 1=\"8\" 3=\"1\"/><fader/>"
          "<Combo 2=\"3\"/>");

    auto* tenFrames = dynamic_cast<CKnob*> (player.getKnobs()[0]);
    ASSERT_NE (tenFrames, nullptr);
    EXPECT_EQ (tenFrames->getFrameCount(), 10);
    // The position from x and y survives, but the frame size replaces the 300 x 300: 1000 / 10
    // wide and 50 high. Applying the two steps the other way round would stretch the frames.
    EXPECT_EQ (tenFrames->getBounds(), juce::Rectangle<int> (5, 6, 100, 50)); // "11" comes after the geometry

    auto* oneFrame = dynamic_cast<CKnob*> (player.getKnobs()[1]);
    ASSERT_NE (oneFrame, nullptr);
    // Without attribute 11 the whole image is one frame.
    EXPECT_EQ (oneFrame->getFrameCount(), 1);
    EXPECT_TRUE (oneFrame->isVerticalStrip());
    EXPECT_EQ ((int) property (*oneFrame, "1"), 8);

    // No image 9: the plain knob, without property "1".
    EXPECT_EQ (dynamic_cast<CKnob*> (player.getKnobs()[2]), nullptr);
    // The property is left out when the image can't be found, so it names only an image that is
    // really in use.
    EXPECT_FALSE (player.getKnobs()[2]->getProperties().contains ("1"));
    EXPECT_EQ (player.getKnobs()[2]->getSliderStyle(), juce::Slider::RotaryVerticalDrag);

    // Attribute 3 lays the fader on its side; without it a fader is vertical.
    EXPECT_FALSE (player.getFaders()[0]->isVertical());
    EXPECT_EQ (player.getFaders()[0]->getCapImage().getWidth(), 40);
    EXPECT_TRUE (player.getFaders()[1]->isVertical());
    // A fader without an image gets the built-in cap.
    EXPECT_EQ (player.getFaders()[1]->getCapImage().getWidth(), CBuiltInImages::faderCapWidth);

    // Created at 100 x 20, then the common geometry's 50 x 50.
    EXPECT_EQ (player.getComboBoxes()[0]->getBounds(), juce::Rectangle<int> (0, 0, 50, 50));
}

// A host may scale the window: images drawn at 1.5x blend neighbouring
// pixels instead of repeating them (nearest neighbour would leave a 1-pixel
// checkerboard pure black and white).
TEST_F (PlayerTest, imagesAreSmoothedWhenTheSurfaceIsScaled)
{
    // A software image keeps the pixels in plain memory, so the checkerboard doesn't depend on the
    // platform's own image type.
    juce::Image board (juce::Image::ARGB, 20, 20, false, juce::SoftwareImageType());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            board.setPixelAt (x, y, (x + y) % 2 == 0 ? juce::Colours::black : juce::Colours::white);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (board, png);

    // Each control is as large as the part of the image it draws, so the unscaled picture needs no
    // resampling. The button is half as wide because it shows one half of its strip.
    buildBody ("<Images>" + imageEntry ("1", png.getMemoryBlock())
        + "</Images>"
          "<knob 1=\"1\" x=\"0\" y=\"0\" width=\"20\" height=\"20\"/>"
          "<fader 1=\"1\" x=\"40\" y=\"0\" width=\"20\" height=\"20\"/>"
          "<Button 1=\"1\" x=\"80\" y=\"0\" width=\"10\" height=\"20\"/>");
    ASSERT_NE (dynamic_cast<juce::ImageButton*> (player.getButtons()[0]), nullptr);

    // Counts the pixels that are neither near black nor near white. One channel is enough, because
    // the board has equal red, green and blue.
    const auto greysIn = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        int greys = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto v = image.getPixelAt (x, y).getGreen(); v > 40 && v < 215)
                    ++greys;
        return greys;
    };

    const auto plain = player.createComponentSnapshot (player.getLocalBounds(), true, 1.0f);
    const auto scaled = player.createComponentSnapshot (player.getLocalBounds(), true, 1.5f);

    for (const auto area : { juce::Rectangle<int> (0, 0, 20, 20), { 40, 0, 20, 20 }, { 80, 0, 10, 20 } })
    {
        // Guards the other direction: at normal size the images must stay sharp, without any
        // blended pixel.
        EXPECT_EQ (greysIn (plain, area), 0) << area.toString();
        // The area is scaled like the picture and then shrunk by 2 pixels a side, so that blending
        // with the background at the edges isn't counted. The 10 x 20 button becomes 15 x 30 and
        // leaves 11 x 26 pixels to look at, far more than the 20 asked for.
        EXPECT_GT (greysIn (scaled, (area.toFloat() * 1.5f).toNearestInt().reduced (2)), 20) << area.toString();
    }
}

TEST_F (PlayerTest, comboBoxItemsFollowTheBinding)
{
    buildBody ("<Combo 2=\"4\"/><Combo 2=\"102\"/><Combo 2=\"201\"/><Combo 2=\"55\"/><Combo/>");

    const auto& boxes = player.getComboBoxes();
    EXPECT_EQ (boxes[0]->getNumItems(), 5);
    EXPECT_EQ (boxes[0]->getItemText (4), "Exponent");
    // Item ids start at 1, because a JUCE combo box takes id 0 to mean that nothing is selected.
    // The engine's index is therefore the id less one.
    EXPECT_EQ (boxes[0]->getItemId (0), 1);
    EXPECT_EQ (boxes[1]->getNumItems(), 16);
    EXPECT_EQ (boxes[1]->getItemText (15), "16");
    EXPECT_EQ (boxes[2]->getNumItems(), 14);
    EXPECT_EQ (boxes[2]->getItemText (13), "1/64 Triplet (1/96)");
    // An unknown binding and a missing one both give an empty box, not an error.
    EXPECT_EQ (boxes[3]->getNumItems(), 0);
    EXPECT_EQ (boxes[4]->getNumItems(), 0);
}

TEST_F (PlayerTest, metersTakeTheirLevelsAndFrames)
{
    const auto bar = pngBytes (20, 4, juce::Colours::yellow);
    buildBody ("<Images>" + imageEntry ("3", bar)
        + "</Images>"
          "<meter 1=\"3\" 3=\"1\"/><meter/>"
          "<vu 4=\"-40,6\"/><vu 4=\"10,20\"/><vu 11=\"30\"/><vu 11=\"100000\"/>");

    const auto& meters = player.getMeters();
    // Level meters and VU meters share one list in the order of the layout, so the four VU meters
    // start at index 2.
    ASSERT_EQ (meters.size(), 6);
    EXPECT_TRUE (meters[0]->isFadeStyle());
    EXPECT_TRUE (meters[0]->isHorizontal());
    // A meter without an image falls back to the built-in bar.
    EXPECT_EQ (meters[1]->getImage().getWidth(), CBuiltInImages::meterBarWidth);

    // Attribute 4 gives the lowest and highest level in dB, separated by a comma.
    EXPECT_FLOAT_EQ (meters[2]->getMinimumDb(), -40.0f);
    EXPECT_FLOAT_EQ (meters[2]->getMaximumDb(), 6.0f);
    EXPECT_FLOAT_EQ (meters[3]->getMinimumDb(), 10.0f);
    EXPECT_FLOAT_EQ (meters[3]->getMaximumDb(), 0.0f);

    EXPECT_EQ (dynamic_cast<RVUMeter*> (meters[4])->getFrameCount(), 30);
    EXPECT_EQ (meters[4]->getHeight(), 200);
    // A frame count far out of range is not used; the built-in strip's count takes its place.
    EXPECT_EQ (dynamic_cast<RVUMeter*> (meters[5])->getFrameCount(), CBuiltInImages::vuFrameCount);
}

TEST_F (PlayerTest, groupMasksOfAnyLength)
{
    struct Case
    {
        const char* mask;
        std::vector<int> groups;
    };

    // Masks are decimal numbers whose bit n selects group n: "5" is binary 101, so groups 0 and 2.
    // The long mask works because 10^39 is a multiple of 2^39: its lowest bits are those of the 5,
    // and its higher bits name groups that don't exist.
    const Case cases[] = {
        { "5", { 0, 2 } },
        { "6", { 1, 2 } },
        { "0", { 0 } },                                           // no bit: the current group
        { "", { 0 } },                                            //
        { "8", { 0 } },                                           // only a group that doesn't exist
        { "-1", { 0 } },                                          //
        { "1000000000000000000000000000000000000005", { 0, 2 } }, // beyond 64 bits: 10^39 + 5
        { "  3", { 0, 1 } },
    };

    for (const auto& c : cases)
    {
        std::vector<int> selected;

        // Turns the returned pointers back into indexes, in the order they were returned. A group
        // listed twice or out of order would therefore fail the comparison.
        for (auto* group : CPlayerBindings::selectGroups (instrument, c.mask))
            for (int i = 0; i < instrument.groupCount(); ++i)
                if (instrument.groupAt (i) == group)
                    selected.push_back (i);

        EXPECT_EQ (selected, c.groups) << c.mask;
    }

    // With no current group there is nothing to fall back to, so the selection is empty rather
    // than holding a null.
    instrument.setCurrentGroup (-1);
    EXPECT_TRUE (CPlayerBindings::selectGroups (instrument, "0").empty());
}

TEST_F (PlayerTest, onlyImagesThatControlsUseStay)
{
    const auto red = pngBytes (4, 4, juce::Colours::red);
    const auto blue = pngBytes (4, 4, juce::Colours::blue);
    // Name 2 is given twice with different colours to show which entry a lookup finds. The 4 x 4
    // image can't be cut into 99 frames, so that knob turns into a plain one and uses no image.
    buildBody ("<Images>" + imageEntry ("1", red) + imageEntry ("2", red) + imageEntry ("2", blue)
        + imageEntry ("3", blue) + imageEntry ("4", blue)
        + "</Images>"
          "<knob 1=\"2\"/><knob 1=\"4\" 11=\"99\"/><meter 1=\"1\"/>");

    // Image 3: nobody; image 4: only a knob that fell back to the plain one.
    ASSERT_EQ (player.getImages().size(), 3);
    // The first entry of a name wins, hence red.
    EXPECT_EQ (player.findImage (2).getPixelAt (0, 0), juce::Colours::red);
    EXPECT_TRUE (player.findImage (1).isValid());
    EXPECT_FALSE (player.findImage (3).isValid());
    EXPECT_FALSE (player.findImage (4).isValid());
    // Each image carries the name it was listed under, so a control's picture can be traced back
    // to its entry.
    EXPECT_EQ (player.findImage (2).getProperties()->getWithDefault ("path", {}).toString(), "2");
}

TEST_F (PlayerTest, layoutErrorsBuildNothingAndAreReported)
{
    // Builds something first, so that the failed layouts below are seen to clear it.
    buildBody ("<Label/>");
    ASSERT_EQ (player.getLabels().size(), 1);

    // The label is never closed, which makes this malformed XML and not merely an unknown layout.
    build ("<Player><Label></Player>");
    EXPECT_TRUE (player.getComponents().isEmpty());
    ASSERT_EQ (player.getProblems().size(), 1);
    EXPECT_TRUE (player.getProblems()[0].startsWith ("Layout XML Format Error: ")) << player.getProblems()[0];
    EXPECT_EQ (player.getWidth(), 400); // keeps its size

    // Well-formed, but with another root tag. It is refused before its label is built, and the new
    // message replaces the earlier one.
    build ("<Surface width=\"10\"><Label/></Surface>");
    EXPECT_TRUE (player.getComponents().isEmpty());
    EXPECT_EQ (player.getProblems(), juce::StringArray ("Orvel Sampler Player: No Player Node found"));

    // An empty player is a valid layout: it clears the old problems and takes the default size of
    // 600 x 250.
    build ("<Player/>");
    EXPECT_TRUE (player.getProblems().isEmpty());
    EXPECT_EQ (player.getWidth(), 600);
    EXPECT_EQ (player.getHeight(), 250);
}

TEST_F (PlayerTest, builtInLayoutDrawsItsBuiltInImages)
{
    build (orvel::MDefaultLayout::document());

    ASSERT_EQ (player.getKnobs().size(), 6);

    // None of the layout's knobs uses an image strip; they are the plain kind.
    for (auto* knob : player.getKnobs())
        EXPECT_EQ (dynamic_cast<CKnob*> (knob), nullptr);

    ASSERT_EQ (player.getButtons().size(), 1);
    EXPECT_NE (dynamic_cast<juce::ImageButton*> (player.getButtons()[0]), nullptr);
    EXPECT_EQ (player.getMeters().size(), 2);
    EXPECT_EQ (player.getKeyboards().size(), 1);
    ASSERT_EQ (player.getLabels().size(), 3);

    // The labels get their names from the instrument, so they are checked only after a refresh.
    player.refreshControls();
    EXPECT_EQ (player.getLabels()[0]->getText(), "Test Keys");
    EXPECT_EQ (player.getLabels()[1]->getText(), "Default Group");

    // The red button says what it does, beside it and in its tooltip.
    auto* allNotesOff = player.getButtons()[0];
    EXPECT_EQ (allNotesOff->getTooltip(), "All notes off");
    const auto* caption = player.getLabels()[2];
    EXPECT_EQ (caption->getText(), "ALL OFF");
    // A few pixels of leeway, since the caption and the button have different widths and
    // whole-pixel centres.
    EXPECT_LT (std::abs (caption->getBounds().getCentreX() - allNotesOff->getBounds().getCentreX()), 4);
    EXPECT_FALSE (caption->getBounds().intersects (allNotesOff->getBounds()));

    const auto picture = snapshot();
    const auto background = CBuiltInImages::background();
    ASSERT_EQ (picture.getWidth(), 593);
    ASSERT_EQ (picture.getHeight(), 242);
    EXPECT_EQ (picture.getPixelAt (3, 3), background.getPixelAt (3, 3));

    // The button's normal half, unscaled and centred in its 24 x 22, and
    // the meters' full bars (a new meter shows 0 dB) over the picture.
    const auto strip = CBuiltInImages::buttonStrip();
    // The strip holds the normal picture on the left and the pressed one on the right. The
    // button's area starts at 471, 82, and what is left of its 24 x 22 is split evenly to find
    // where the picture begins.
    const int half = strip.getWidth() / 2, x0 = 471 + (24 - half) / 2, y0 = 82 + (22 - strip.getHeight()) / 2;
    const int cx = half / 2, cy = strip.getHeight() / 2;
    // Only an opaque pixel can be compared directly; a translucent one would be mixed with the
    // background.
    ASSERT_TRUE (strip.getPixelAt (cx, cy).isOpaque());
    EXPECT_EQ (picture.getPixelAt (x0 + cx, y0 + cy), strip.getPixelAt (cx, cy));
    // Makes sure that the two halves differ at this point, without which the match above would
    // prove nothing.
    EXPECT_NE (strip.getPixelAt (cx, cy), strip.getPixelAt (half + cx, cy)); // not the pressed half

    const auto bar = CBuiltInImages::meterBar();

    // Samples near the top, in the middle and further down the bar, skipping pixels through which
    // the background would show.
    for (int y : { 0, 7, 13 })
        if (bar.getPixelAt (0, y).isOpaque())
        {
            EXPECT_EQ (picture.getPixelAt (479, 67 + y), bar.getPixelAt (0, y)) << y;
        }
}

TEST_F (PlayerTest, keyboardsMarkTheKeysTheZonesReachAndTheKeySwitches)
{
    // Group 0 plays 48..60; group 1 is switched on by key 24 and reaches
    // only 70..72 of its zone, its own range being 70..80; group 2 is
    // switched by a controller, its key is no switch.
    addZone (instrument, instrument.groupAt (0), 48, 60);
    auto* switched = instrument.groupAt (1);
    switched->switchMode = 2;
    switched->switchKey = 24;
    switched->keyLow = 70;
    switched->keyHigh = 80;
    addZone (instrument, switched, 65, 72);
    instrument.groupAt (2)->switchMode = 3;
    instrument.groupAt (2)->switchKey = 30;

    // Passed in empty and filled by the call: one set for the keys that sound, one for those that
    // switch groups.
    std::bitset<128> mapped, switches;
    CPlayerGUI::keyMarksOf (instrument, mapped, switches);
    // A zone counts only where its group's range lets it play: 65 to 72 within 70 to 80 leaves 70
    // to 72.
    EXPECT_EQ (mapped, keys (48, 60) | keys (70, 72));
    EXPECT_EQ (switches, keys (24, 24));

    // Every keyboard of the surface shows them.
    buildBody ("<keyboard 4=\"0,127\"/><keyboard 4=\"36,72\" 3=\"1\"/>");

    // The marks don't depend on the range a keyboard shows. The second one starts at 36 and still
    // holds key 24 as a switch.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (keyboardOf (player, i).getMappedKeys(), mapped) << i;
        EXPECT_EQ (keyboardOf (player, i).getKeySwitches(), switches) << i;
    }

    // A refresh follows new zones; keys out of the MIDI range are left out.
    addZone (instrument, instrument.groupAt (0), 120, 300);
    switched->switchKey = 200;
    // No rebuild here: the refresh alone must bring existing keyboards up to date.
    player.refreshControls();
    EXPECT_EQ (keyboardOf (player, 1).getMappedKeys(), keys (48, 60) | keys (70, 72) | keys (120, 127));
    EXPECT_TRUE (keyboardOf (player, 1).getKeySwitches().none());

    // The tint is the instrument's colour.
    instrument.settings.accentColour = 0xFF336699;
    buildBody ("<keyboard/>");
    // The alpha is forced to full before comparing, so the check covers the hue and not how
    // strongly the key is tinted. Key 50 lies in the first zone and so is a marked one.
    EXPECT_EQ (keyboardOf (player, 0).getKeyMarkColour (50).withAlpha (1.0f), juce::Colour (0xFF336699));
}

TEST_F (PlayerTest, middleCOctaveReachesEveryKeyboardAndOutlivesRebuilds)
{
    // The button is included because its title spells out its note, so it has to follow the same
    // octave setting.
    const std::string body = "<keyboard 3=\"1\"/><keyboard 3=\"1\"/><Button 2=\"10\" 10=\"60\"/>";
    buildBody (body);
    EXPECT_EQ (keyboardOf (player, 0).getWhiteNoteText (60), "C3");
    EXPECT_EQ (player.getButtons()[0]->getTitle(), "Note C3");

    // Acts on the controls that exist already; nothing is rebuilt before the checks.
    player.setMiddleCOctave (4);

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (keyboardOf (player, i).getWhiteNoteText (60), "C4") << i;

    EXPECT_EQ (player.getButtons()[0]->getTitle(), "Note C4");

    // The rebuild makes new keyboards and buttons, so the octave has to be kept by the player and
    // handed to them. Note 72 is an octave above 60 and therefore reads C5.
    buildBody (body);
    EXPECT_EQ (keyboardOf (player, 1).getWhiteNoteText (72), "C5");
    EXPECT_EQ (player.getButtons()[0]->getTitle(), "Note C4");

    player.setMiddleCOctave (7); // only 3 and 4
    // An octave that isn't offered falls back to 3; it neither keeps the previous 4 nor moves to
    // the nearest choice.
    EXPECT_EQ (player.getMiddleCOctave(), 3);
    EXPECT_EQ (keyboardOf (player, 0).getWhiteNoteText (60), "C3");
}
