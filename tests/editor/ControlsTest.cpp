// The player's own controls: film-strip knob, fader, keyboard.
#include "EditorTestSupport.h"

#include <CKnob.h>
#include <CPlayerKeyboard.h>
#include <gtest/gtest.h>
#include <RFader.h>

#include <vector>

using orvel::test::frameColour;
using orvel::test::frameStrip;
using orvel::test::mouseAt;
using orvel::test::paintOf;

namespace
{
const juce::Colour knobGrey (0xFFD3D3D3);
}

// ---------------------------------------------------------------------------
// CKnob

TEST (CKnobTest, showsTheFrameForItsPosition)
{
    // Frame 0 holds below 2 / 10; the last frame shows only at the end.
    struct Case
    {
        double position;
        int frame;
    };
    for (const bool vertical : { true, false })
    {
        CKnob knob;
        knob.setFilmStrip (frameStrip (30, 30, 10, vertical));
        for (const auto& c : { Case { 0.0, 0 }, Case { 0.15, 0 }, Case { 0.25, 1 }, Case { 0.99, 8 }, Case { 1.0, 9 } })
        {
            knob.setValue (c.position, juce::dontSendNotification);
            EXPECT_EQ (knob.getFrameIndex(), c.frame) << c.position;
            EXPECT_EQ (paintOf (knob).getPixelAt (15, 15), frameColour (c.frame))
                << "position " << c.position << (vertical ? " vertical" : " horizontal");
        }
    }
}

TEST (CKnobTest, frameChoiceFollowsTheSkew)
{
    CKnob knob;
    knob.setFilmStrip (frameStrip (20, 20, 10, true));
    knob.setSkewFactor (0.2);
    knob.setValue (0.5, juce::dontSendNotification);
    // 0.5 ^ 0.2 = 0.87 of the way round: frame 8 - 1.
    EXPECT_EQ (knob.getFrameIndex(), 7);
}

TEST (CKnobTest, stripShapeGivesFramesAndSize)
{
    struct Case
    {
        int width, height, frameCountAttribute;
        bool vertical;
        int frames, frameWidth, frameHeight;
    };
    const Case cases[] = {
        { 40, 40, 0, true, 1, 40, 40 },                                     // square: one frame
        { 40, 400, 0, true, 10, 40, 40 },                                   // stacked squares
        { 1000, 50, 0, false, 20, 50, 50 },                                 // side by side squares
        { 1000, 50, 10, false, 10, 100, 50 },                               // frame count set afterwards
        { 40, 400, 5, true, 5, 40, 80 }, { 40, 400, -3, true, 10, 40, 40 }, // counts below 1 are ignored
    };
    for (const auto& c : cases)
    {
        CKnob knob;
        knob.setFilmStrip (orvel::test::solidImage (c.width, c.height, juce::Colours::red));
        knob.setFrameCount (c.frameCountAttribute);
        EXPECT_EQ (knob.isVerticalStrip(), c.vertical) << c.width << "x" << c.height;
        EXPECT_EQ (knob.getFrameCount(), c.frames) << c.width << "x" << c.height;
        EXPECT_EQ (knob.getFrameWidth(), c.frameWidth) << c.width << "x" << c.height;
        EXPECT_EQ (knob.getFrameHeight(), c.frameHeight) << c.width << "x" << c.height;
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (0, 0, c.frameWidth, c.frameHeight));
    }
}

TEST (CKnobTest, withoutUsableFramesPaintsGreyAndStillWorks)
{
    CKnob plain;
    plain.setSize (30, 30);
    EXPECT_EQ (plain.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (plain.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (plain.getMinimum(), 0.0);
    EXPECT_EQ (plain.getMaximum(), 1.0);
    EXPECT_EQ (plain.getInterval(), 0.0);
    EXPECT_EQ (paintOf (plain).getPixelAt (5, 5), knobGrey);
    plain.setValue (0.3);
    EXPECT_DOUBLE_EQ (plain.getValue(), 0.3);

    // More frames than pixels leaves frames of no height: grey, no reads
    // outside the strip.
    CKnob thin;
    thin.setFilmStrip (frameStrip (20, 20, 10, true));
    thin.setFrameCount (1000);
    thin.setSize (20, 20);
    thin.setValue (1.0);
    EXPECT_EQ (paintOf (thin).getPixelAt (5, 5), knobGrey);
}

// ---------------------------------------------------------------------------
// RFader

namespace
{
struct RecordingDelegate : RFaderDelegate
{
    std::vector<std::pair<float, bool>> calls; // value, finished

    void faderValueChanged (RFader& fader, bool finished) override { calls.emplace_back (fader.getValue(), finished); }
};

// 100 pixels of track, a cap 20 pixels along it, at the middle.
struct RFaderTest : ::testing::Test
{
    RFader fader;
    RecordingDelegate delegate;

    void SetUp() override
    {
        fader.setBounds (0, 0, 31, 100);
        fader.setCapImage (orvel::test::solidImage (31, 20, juce::Colours::orange));
        fader.setValue (0.5f, true, false);
        fader.setDelegate (&delegate);
    }

    void makeHorizontal()
    {
        fader.setVertical (false);
        fader.setBounds (0, 0, 100, 31);
        fader.setCapImage (orvel::test::solidImage (20, 31, juce::Colours::orange));
    }
};
} // namespace

TEST_F (RFaderTest, drawsTheCapWhereTheValueSays)
{
    EXPECT_EQ (fader.getCapOffset(), 40);
    const auto picture = paintOf (fader);
    EXPECT_EQ (picture.getPixelAt (10, 39).getAlpha(), 0);
    EXPECT_EQ (picture.getPixelAt (10, 40), juce::Colours::orange);
    EXPECT_EQ (picture.getPixelAt (10, 59), juce::Colours::orange);
    EXPECT_EQ (picture.getPixelAt (10, 60).getAlpha(), 0);

    fader.setEnabled (false);
    EXPECT_EQ (paintOf (fader).getPixelAt (10, 45).getAlpha(), 0);
}

TEST_F (RFaderTest, dragFromTheCapMovesByWholePixels)
{
    fader.mouseDown (mouseAt (fader, 10, 45));
    EXPECT_TRUE (fader.isDragging());

    fader.mouseDrag (mouseAt (fader, 10, 53.3f, { 10, 45 }));
    EXPECT_FLOAT_EQ (fader.getValue(), 1.0f - (8.0f + 40.0f) / 80.0f);

    // Far past the end: clamped.
    fader.mouseDrag (mouseAt (fader, 10, 300, { 10, 45 }));
    EXPECT_EQ (fader.getValue(), 0.0f);

    fader.mouseUp (mouseAt (fader, 10, 300, { 10, 45 }));
    EXPECT_FALSE (fader.isDragging());
    EXPECT_EQ (fader.getValue(), 0.0f);

    ASSERT_EQ (delegate.calls.size(), 2u);
    EXPECT_FALSE (delegate.calls[0].second);
    EXPECT_FALSE (delegate.calls[1].second);
}

TEST_F (RFaderTest, pressBesideTheCapJumpsOnRelease)
{
    // Cap spans 40..60; the edges count as the cap.
    fader.mouseDown (mouseAt (fader, 10, 60));
    EXPECT_TRUE (fader.isDragging());
    fader.mouseUp (mouseAt (fader, 10, 60));

    fader.mouseDown (mouseAt (fader, 10, 0));
    EXPECT_FALSE (fader.isDragging());
    fader.mouseDrag (mouseAt (fader, 10, 0, { 10, 0 }));
    EXPECT_EQ (fader.getValue(), 0.5f);
    fader.mouseUp (mouseAt (fader, 10, 0));
    EXPECT_EQ (fader.getValue(), 1.0f);
    ASSERT_EQ (delegate.calls.size(), 1u);
    EXPECT_TRUE (delegate.calls[0].second);

    // Below the track's end: clamped to 0.
    fader.mouseDown (mouseAt (fader, 10, 99));
    fader.mouseUp (mouseAt (fader, 10, 99));
    EXPECT_EQ (fader.getValue(), 0.0f);
}

TEST_F (RFaderTest, wheelAndDoubleClick)
{
    fader.setValue (0.95f, true, false);
    fader.mouseWheelMove (mouseAt (fader, 10, 10), orvel::test::wheel (0.0f, 0.1f));
    EXPECT_EQ (fader.getValue(), 1.0f);
    fader.mouseWheelMove (mouseAt (fader, 10, 10), orvel::test::wheel (0.0f, 0.1f));
    EXPECT_EQ (fader.getValue(), 1.0f);
    EXPECT_EQ (delegate.calls.size(), 2u);

    fader.setDoubleClickValue (0.25f);
    fader.mouseDoubleClick (mouseAt (fader, 10, 10));
    EXPECT_EQ (fader.getValue(), 0.25f);
    fader.mouseDoubleClick (mouseAt (fader, 10, 10));
    ASSERT_EQ (delegate.calls.size(), 3u);
    EXPECT_TRUE (delegate.calls[2].second);
}

TEST_F (RFaderTest, horizontalRunsLeftToRight)
{
    makeHorizontal();
    EXPECT_EQ (fader.getCapOffset(), 40);
    EXPECT_EQ (paintOf (fader).getPixelAt (40, 10), juce::Colours::orange);
    EXPECT_EQ (paintOf (fader).getPixelAt (39, 10).getAlpha(), 0);

    fader.mouseDown (mouseAt (fader, 45, 10));
    fader.mouseDrag (mouseAt (fader, 53, 10, { 45, 10 }));
    EXPECT_FLOAT_EQ (fader.getValue(), 48.0f / 80.0f);
    fader.mouseUp (mouseAt (fader, 53, 10, { 45, 10 }));

    fader.mouseDown (mouseAt (fader, 0, 10));
    fader.mouseUp (mouseAt (fader, 0, 10));
    EXPECT_EQ (fader.getValue(), 0.0f);

    // deltaX counts when it is more than a trace; otherwise deltaY.
    fader.mouseWheelMove (mouseAt (fader, 10, 10), orvel::test::wheel (0.25f, -0.5f));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.25f);
    fader.mouseWheelMove (mouseAt (fader, 10, 10), orvel::test::wheel (0.0005f, 0.5f));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.75f);
}

TEST_F (RFaderTest, setValueClampsAndNotifiesOnlyWhenAsked)
{
    fader.setValue (-3.0f, false, true);
    EXPECT_EQ (fader.getValue(), 0.0f);
    fader.setValue (0.0f, true, true); // unchanged: nothing
    fader.setValue (0.7f, true, false);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.7f);
    fader.setValue (std::numeric_limits<float>::quiet_NaN(), true, true);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.7f);
    ASSERT_EQ (delegate.calls.size(), 1u);
    EXPECT_EQ (delegate.calls[0], std::make_pair (0.0f, false));
}

TEST_F (RFaderTest, withoutCapOrRoomTheTrackStillBehaves)
{
    // No cap: nothing drawn, the cap counts as 0 pixels.
    fader.setCapImage ({});
    EXPECT_EQ (paintOf (fader).getPixelAt (10, 50).getAlpha(), 0);
    fader.mouseDown (mouseAt (fader, 10, 25));
    fader.mouseUp (mouseAt (fader, 10, 25));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.75f);

    // A cap as long as the track has nowhere to go.
    fader.setCapImage (orvel::test::solidImage (31, 100, juce::Colours::orange));
    fader.mouseDown (mouseAt (fader, 10, 50));
    fader.mouseDrag (mouseAt (fader, 10, 70, { 10, 50 }));
    fader.mouseUp (mouseAt (fader, 10, 70, { 10, 50 }));
    fader.mouseDown (mouseAt (fader, 10, 150));
    fader.mouseUp (mouseAt (fader, 10, 150));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.75f);
}

// ---------------------------------------------------------------------------
// CPlayerKeyboard

TEST (CPlayerKeyboardTest, namesOnlyTheCKeysAndOnlyWhenAsked)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state);
    EXPECT_EQ (keyboard.getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);
    EXPECT_TRUE (keyboard.getShowNoteNames());

    const auto middleC = juce::MidiMessage::getMidiNoteName (60, true, true, keyboard.getOctaveForMiddleC());
    EXPECT_FALSE (middleC.isEmpty());
    EXPECT_EQ (keyboard.getWhiteNoteText (60), middleC);
    EXPECT_EQ (keyboard.getWhiteNoteText (36),
        juce::MidiMessage::getMidiNoteName (36, true, true, keyboard.getOctaveForMiddleC()));
    EXPECT_EQ (keyboard.getWhiteNoteText (62), juce::String());

    keyboard.setShowNoteNames (false);
    EXPECT_EQ (keyboard.getWhiteNoteText (60), juce::String());
}
