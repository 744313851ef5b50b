// The player's own controls: film-strip knob, fader, keyboard.
#include "../support/MessagePump.h"
#include "EditorTestSupport.h"

#include <CKnob.h>
#include <CPlayerKeyboard.h>
#include <gtest/gtest.h>
#include <RFader.h>

#include <bitset>
#include <limits>
#include <vector>

using orvel::test::frameColour;
using orvel::test::frameStrip;
using orvel::test::mouseAt;
using orvel::test::paintOf;

namespace
{
// Drives the knob, fader and keyboard without a window: mouse and key handlers are called directly
// with built events, and results are read back from getters, painted pixels and recorded
// callbacks. The fader's geometry recurs throughout: a 100 pixel track less a 20 pixel cap leaves
// 80 pixels of travel, and most expected values are fractions of that. Recording delegates and
// listeners are attached after the starting values are set, so their logs begin empty. Calls
// within a test build on each other, since value, cap position and log carry over from one step to
// the next.
const juce::Colour knobGrey (0xFFD3D3D3);

/** A mouse event as mouseAt gives, with modifier keys held. */
juce::MouseEvent mouseWith (juce::Component& component, float x, float y, juce::Point<float> down, int mods)
{
    // One time stands for both the event and the press, so no time passes between them as far as
    // the control can tell.
    const auto now = juce::Time::getCurrentTime();
    // The left button is added to whatever modifiers are passed, so callers name just the keys.
    // The last argument marks the mouse as moved once the position differs from the press point.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y },
        juce::ModifierKeys (mods | juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now, down,
        now, 1, down != juce::Point<float> (x, y));
}

/** Presses a key in the control's in-place editor and lets its posted
    message arrive. */
void typeInto (RValuePopup& popup, const juce::String& text, const juce::KeyPress& key)
{
    // A failed ASSERT here leaves this helper but not the test that called it. The pointer is
    // taken before the key press and not used afterwards, because the key ends the editing.
    auto* editor = popup.getTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText (text, false);
    editor->keyPressed (key);
    // The editor reports Return and Escape through a posted message, so the value is not settled
    // until the message loop has run and typing has ended.
    EXPECT_TRUE (orvel::test::pumpUntil ([&popup] { return ! popup.isTyping(); }));
}
} // namespace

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
            // The expected frame is the whole part of position times 10, less 1, and at least 0:
            // 0.15 gives 1 - 1 = 0, 0.25 gives 2 - 1 = 1, 0.99 gives 9 - 1 = 8 and 1.0 gives 10 -
            // 1 = 9.
            knob.setValue (c.position, juce::dontSendNotification);
            EXPECT_EQ (knob.getFrameIndex(), c.frame) << c.position;
            // One pixel from the middle is enough to tell which frame was drawn, as the frames
            // differ in colour. Running both strip directions catches a frame offset applied along
            // the wrong axis.
            EXPECT_EQ (paintOf (knob).getPixelAt (15, 15), frameColour (c.frame))
                << "position " << c.position << (vertical ? " vertical" : " horizontal");
        }
    }
}

TEST (CKnobTest, frameChoiceFollowsTheSkew)
{
    CKnob knob;
    knob.setFilmStrip (frameStrip (20, 20, 10, true));
    // A skew below 1 gives low values more of the turn. Without it, 0.5 would land on frame 5 - 1
    // = 4, so this test fails if the frame were picked from the plain value.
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
    // The longer side decides the direction, and the shorter side gives the size of a square
    // frame: 1000 by 50 is 1000 / 50 = 20 frames side by side.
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
        // The count comes after the strip and overrides the guess from its shape: 400 pixels in 5
        // frames makes them 80 high. With 0 or -3 the guess of 10 stands.
        knob.setFrameCount (c.frameCountAttribute);
        EXPECT_EQ (knob.isVerticalStrip(), c.vertical) << c.width << "x" << c.height;
        EXPECT_EQ (knob.getFrameCount(), c.frames) << c.width << "x" << c.height;
        EXPECT_EQ (knob.getFrameWidth(), c.frameWidth) << c.width << "x" << c.height;
        EXPECT_EQ (knob.getFrameHeight(), c.frameHeight) << c.width << "x" << c.height;
        // The knob takes the size of one frame, at the origin, without a call to setSize. A layout
        // that wants another size has to set it after the strip and the count.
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
    // The value has to work without any picture, so an instrument whose strip is absent can still
    // be played.
    plain.setValue (0.3);
    EXPECT_DOUBLE_EQ (plain.getValue(), 0.3);

    // More frames than pixels leaves frames of no height: grey, no reads
    // outside the strip.
    CKnob thin;
    thin.setFilmStrip (frameStrip (20, 20, 10, true));
    // Ten frames of 20 pixels make a strip 200 long, and 200 / 1000 is 0 in whole pixels.
    thin.setFrameCount (1000);
    // Setting the count sizes the knob to its frame, so a real size has to be given afterwards for
    // there to be anything to paint.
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

    // The value is read from the fader inside the callback, so these tests also require the fader
    // to store a new value before it tells its delegate.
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
        // The last argument, false, keeps the delegate from being told. The middle value puts the
        // cap at 40 to 60, which the press positions in the tests below rely on.
        fader.setValue (0.5f, true, false);
        fader.setDelegate (&delegate);
    }

    // Turns the same geometry on its side: still 100 pixels of track and a cap 20 long, so the
    // travel stays 80. The cap image has to be replaced too, or its 31 pixel width would count as
    // its length.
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
    // On a vertical fader the value grows upwards while the offset counts from the top: (1 - 0.5)
    // * 80 = 40. The cap then covers rows 40 to 59, and the rows on either side stay clear.
    EXPECT_EQ (fader.getCapOffset(), 40);
    const auto picture = paintOf (fader);
    EXPECT_EQ (picture.getPixelAt (10, 39).getAlpha(), 0);
    EXPECT_EQ (picture.getPixelAt (10, 40), juce::Colours::orange);
    EXPECT_EQ (picture.getPixelAt (10, 59), juce::Colours::orange);
    EXPECT_EQ (picture.getPixelAt (10, 60).getAlpha(), 0);

    // A disabled fader draws no cap at all, rather than a dimmed one.
    fader.setEnabled (false);
    EXPECT_EQ (paintOf (fader).getPixelAt (10, 45).getAlpha(), 0);
}

TEST_F (RFaderTest, dragFromTheCapMovesByWholePixels)
{
    // The press lands 5 pixels into the cap. A drag moves the cap by the distance from this point,
    // so the cap does not jump to centre itself under the mouse.
    fader.mouseDown (mouseAt (fader, 10, 45));
    EXPECT_TRUE (fader.isDragging());

    // The move of 8.3 pixels counts as 8, putting the cap at 48 and the value at 1 - 48 / 80 =
    // 0.4.
    fader.mouseDrag (mouseAt (fader, 10, 53.3f, { 10, 45 }));
    EXPECT_FLOAT_EQ (fader.getValue(), 1.0f - (8.0f + 40.0f) / 80.0f);

    // Far past the end: clamped.
    fader.mouseDrag (mouseAt (fader, 10, 300, { 10, 45 }));
    EXPECT_EQ (fader.getValue(), 0.0f);

    fader.mouseUp (mouseAt (fader, 10, 300, { 10, 45 }));
    EXPECT_FALSE (fader.isDragging());
    EXPECT_EQ (fader.getValue(), 0.0f);

    // Two drags gave two calls, both unfinished. The release after a drag changes nothing and adds
    // no call, so a delegate cannot wait for a finished one to learn that a drag is over.
    ASSERT_EQ (delegate.calls.size(), 2u);
    EXPECT_FALSE (delegate.calls[0].second);
    EXPECT_FALSE (delegate.calls[1].second);
}

TEST_F (RFaderTest, pressBesideTheCapJumpsOnRelease)
{
    // Cap spans 40..60; the edges count as the cap.
    fader.mouseDown (mouseAt (fader, 10, 60));
    // The cap is drawn up to row 59, yet a press at 60 still takes hold of it. Releasing without a
    // move leaves the value at 0.5 and tells nobody.
    EXPECT_TRUE (fader.isDragging());
    fader.mouseUp (mouseAt (fader, 10, 60));

    fader.mouseDown (mouseAt (fader, 10, 0));
    EXPECT_FALSE (fader.isDragging());
    // A press beside the cap is no drag, so moving the mouse before the release has no effect on
    // the value.
    fader.mouseDrag (mouseAt (fader, 10, 0, { 10, 0 }));
    EXPECT_EQ (fader.getValue(), 0.5f);
    fader.mouseUp (mouseAt (fader, 10, 0));
    EXPECT_EQ (fader.getValue(), 1.0f);
    // The jump is a single finished change, unlike the unfinished calls of a drag, and the earlier
    // press on the cap's edge added none.
    ASSERT_EQ (delegate.calls.size(), 1u);
    EXPECT_TRUE (delegate.calls[0].second);

    // Below the track's end: clamped to 0.
    fader.mouseDown (mouseAt (fader, 10, 99));
    fader.mouseUp (mouseAt (fader, 10, 99));
    EXPECT_EQ (fader.getValue(), 0.0f);
}

TEST_F (RFaderTest, wheelAndAltClick)
{
    // 0.95 + 0.1 would pass the top, so the value stops at 1.
    fader.setValue (0.95f, true, false);
    fader.mouseWheelMove (mouseAt (fader, 10, 10), orvel::test::wheel (0.0f, 0.1f));
    EXPECT_EQ (fader.getValue(), 1.0f);
    fader.mouseWheelMove (mouseAt (fader, 10, 10), orvel::test::wheel (0.0f, 0.1f));
    EXPECT_EQ (fader.getValue(), 1.0f);
    // The second turn left the value at 1 and was still reported. This differs from setValue,
    // which stays silent when nothing changes.
    EXPECT_EQ (delegate.calls.size(), 2u);

    // An alt-click resets, on the cap or beside it, and starts no drag.
    fader.setResetValue (0.25f);
    fader.mouseDown (mouseWith (fader, 10, 10, { 10, 10 }, juce::ModifierKeys::altModifier));
    EXPECT_EQ (fader.getValue(), 0.25f);
    EXPECT_FALSE (fader.isDragging());
    fader.mouseUp (mouseWith (fader, 10, 10, { 10, 10 }, juce::ModifierKeys::altModifier));
    fader.mouseDown (mouseWith (fader, 10, 70, { 10, 70 }, juce::ModifierKeys::altModifier));
    // Both resets together add one call to the two from the wheel: the value was already 0.25 when
    // the second press came.
    ASSERT_EQ (delegate.calls.size(), 3u);
    EXPECT_TRUE (delegate.calls[2].second);

    // Without a reset value an alt-click does nothing.
    fader.setResetValue (std::numeric_limits<float>::quiet_NaN());
    fader.setValue (0.5f, true, false);
    fader.mouseDown (mouseWith (fader, 10, 10, { 10, 10 }, juce::ModifierKeys::altModifier));
    EXPECT_EQ (fader.getValue(), 0.5f);
}

TEST_F (RFaderTest, horizontalRunsLeftToRight)
{
    makeHorizontal();
    EXPECT_EQ (fader.getCapOffset(), 40);
    EXPECT_EQ (paintOf (fader).getPixelAt (40, 10), juce::Colours::orange);
    EXPECT_EQ (paintOf (fader).getPixelAt (39, 10).getAlpha(), 0);

    fader.mouseDown (mouseAt (fader, 45, 10));
    fader.mouseDrag (mouseAt (fader, 53, 10, { 45, 10 }));
    // The value now grows with the offset instead of against it: the cap starts at 40, moves 8
    // pixels and gives 48 / 80 = 0.6.
    EXPECT_FLOAT_EQ (fader.getValue(), 48.0f / 80.0f);
    fader.mouseUp (mouseAt (fader, 53, 10, { 45, 10 }));

    // The cap has moved to 48, so a press at 0 is beside it and the release jumps to the low end,
    // which is on the left here.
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
    // Clamped first, then reported: the delegate sees 0, not -3.
    fader.setValue (-3.0f, false, true);
    EXPECT_EQ (fader.getValue(), 0.0f);
    fader.setValue (0.0f, true, true); // unchanged: nothing
    fader.setValue (0.7f, true, false);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.7f);
    // NaN compares false with both limits, so clamping by comparison would let it through. The
    // fader has to keep 0.7 and report nothing.
    fader.setValue (std::numeric_limits<float>::quiet_NaN(), true, true);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.7f);
    // Just the first call was logged: the second changed nothing, the third asked for silence and
    // the fourth was NaN.
    ASSERT_EQ (delegate.calls.size(), 1u);
    EXPECT_EQ (delegate.calls[0], std::make_pair (0.0f, false));
}

TEST_F (RFaderTest, withoutCapOrRoomTheTrackStillBehaves)
{
    // No cap: nothing drawn, the cap counts as 0 pixels.
    fader.setCapImage ({});
    EXPECT_EQ (paintOf (fader).getPixelAt (10, 50).getAlpha(), 0);
    // With no cap the whole track is travel, so the release at 25 gives 1 - 25 / 100 = 0.75.
    fader.mouseDown (mouseAt (fader, 10, 25));
    fader.mouseUp (mouseAt (fader, 10, 25));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.75f);

    // A cap as long as the track has nowhere to go.
    fader.setCapImage (orvel::test::solidImage (31, 100, juce::Colours::orange));
    // The travel is now 100 - 100 = 0, and a value worked out from it would divide by zero.
    // Dragging the cap must leave 0.75 alone.
    fader.mouseDown (mouseAt (fader, 10, 50));
    fader.mouseDrag (mouseAt (fader, 10, 70, { 10, 50 }));
    fader.mouseUp (mouseAt (fader, 10, 70, { 10, 50 }));
    // A press past the cap's end takes the other path, the jump on release, which needs the same
    // guard against zero travel.
    fader.mouseDown (mouseAt (fader, 10, 150));
    fader.mouseUp (mouseAt (fader, 10, 150));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.75f);
}

// ---------------------------------------------------------------------------
// What knobs and faders show and take besides drags

namespace
{
struct RecordingListener : juce::Slider::Listener
{
    std::vector<double> values;
    // The first counts drags that have ended, the second those still open. It returns to 0 only if
    // starts and ends pair up, and goes below if an end comes without a start.
    int gestures = 0, openGestures = 0;

    void sliderValueChanged (juce::Slider* s) override { values.push_back (s->getValue()); }
    void sliderDragStarted (juce::Slider*) override { ++openGestures; }
    void sliderDragEnded (juce::Slider*) override
    {
        --openGestures;
        ++gestures;
    }
};

// A knob and a fader on a surface; both show their value as "<percent> u".
struct ValueControlsTest : ::testing::Test
{
    // Declared before the controls, so it is destroyed after them and they can leave a parent that
    // still exists. Bubbles and text editors are placed on it too, beside the controls rather than
    // inside them.
    juce::Component surface;
    CValueKnob knob;
    RFader fader;
    RecordingListener listener;
    RecordingDelegate delegate;

    void SetUp() override
    {
        surface.setSize (300, 200);
        knob.setBounds (20, 20, 40, 40);
        fader.setBounds (100, 20, 31, 100);
        fader.setCapImage (orvel::test::solidImage (31, 20, juce::Colours::orange));
        surface.addAndMakeVisible (knob);
        surface.addAndMakeVisible (fader);
        // The text is rounded to a whole percentage, so 0.5 reads "50 u". Bubbles, tooltips and
        // the typing editor are all checked against this text.
        knob.textFromValueFunction = [] (double v) { return juce::String (juce::roundToInt (100.0 * v)) + " u"; };
        fader.textFromValue = [] (float v) { return juce::String (juce::roundToInt (100.0f * v)) + " u"; };
        knob.setValue (0.5, juce::dontSendNotification);
        fader.setValue (0.5f, true, false);
        knob.addListener (&listener);
        fader.setDelegate (&delegate);
    }

    /** Drags control up by the given pixel steps, each with its modifiers;
        returns how far the value moved. */
    double dragUp (juce::Component& control, std::initializer_list<std::pair<int, int>> steps)
    {
        // Reads whichever control is being dragged, so one routine can measure both and the
        // results compare directly.
        auto value = [&] { return &control == &knob ? knob.getValue() : (double) fader.getValue(); };
        const double before = value();
        const juce::Point<float> down { 10.0f, 50.0f }; // on the fader's cap and inside the knob
        const int firstMods = steps.begin()->second;
        control.mouseDown (mouseWith (control, down.x, down.y, down, firstMods));
        float y = down.y;

        for (const auto& [pixels, mods] : steps)
        {
            // The steps add up, while the press point stays where it was: two steps of 10 end 20
            // pixels above it. Up is negative y and raises the value.
            y -= (float) pixels;
            control.mouseDrag (mouseWith (control, down.x, y, down, mods));
        }

        // The release repeats the last position and modifiers, so it brings no movement or change
        // of speed of its own into the result.
        control.mouseUp (mouseWith (control, down.x, y, down, steps.end()[-1].second));
        return value() - before;
    }
};
} // namespace

TEST_F (ValueControlsTest, bubblesShowTheValueWhileHoveredOrDragged)
{
    knob.mouseEnter (mouseAt (knob, 5, 5));
    auto& knobPopup = knob.getValuePopup();
    ASSERT_TRUE (knobPopup.isBubbleShown());
    EXPECT_EQ (knobPopup.getBubble()->getParentComponent(), &surface);
    EXPECT_EQ (knobPopup.getBubbleText(), "50 u");
    // Sends the usual notification, unlike the silent calls in SetUp, and the open bubble has to
    // follow it.
    knob.setValue (0.25); // keys and the wheel change it too
    EXPECT_EQ (knobPopup.getBubbleText(), "25 u");
    knob.mouseExit (mouseAt (knob, 5, 5));
    EXPECT_FALSE (knobPopup.isBubbleShown());

    // While dragging it stays when the mouse leaves; the release ends it.
    knob.mouseDown (mouseAt (knob, 10, 20));
    knob.mouseDrag (mouseAt (knob, 10, 10, { 10, 20 }));
    EXPECT_EQ (knobPopup.getBubbleText(), knob.getTextFromValue (knob.getValue()));
    knob.mouseExit (mouseAt (knob, 10, 100, { 10, 20 }));
    EXPECT_TRUE (knobPopup.isBubbleShown());
    // The release is at y 100, outside the 40 pixel high knob. The mouse is no longer over it, so
    // nothing is left to keep the bubble open.
    knob.mouseUp (mouseAt (knob, 10, 100, { 10, 20 }));
    EXPECT_FALSE (knobPopup.isBubbleShown());

    auto& faderPopup = fader.getValuePopup();
    fader.mouseEnter (mouseAt (fader, 10, 10));
    ASSERT_TRUE (faderPopup.isBubbleShown());
    EXPECT_EQ (faderPopup.getBubble()->getParentComponent(), &surface);
    EXPECT_EQ (faderPopup.getBubbleText(), "50 u");
    fader.mouseDown (mouseAt (fader, 10, 45));
    // 20 pixels up out of 80 adds 0.25 to the 0.5, hence "75 u".
    fader.mouseDrag (mouseAt (fader, 10, 25, { 10, 45 }));
    EXPECT_EQ (faderPopup.getBubbleText(), "75 u");
    fader.mouseExit (mouseAt (fader, 10, 150, { 10, 45 }));
    EXPECT_TRUE (faderPopup.isBubbleShown());
    fader.mouseUp (mouseAt (fader, 10, 150, { 10, 45 }));
    EXPECT_FALSE (faderPopup.isBubbleShown());

    // Without a parent there is nowhere to show one.
    RFader alone;
    alone.mouseEnter (mouseAt (alone, 1, 1));
    EXPECT_FALSE (alone.getValuePopup().isBubbleShown());
}

TEST_F (ValueControlsTest, shiftOrCtrlDragsTenTimesSlower)
{
    using M = juce::ModifierKeys;
    const int none = 0;

    for (juce::Component* control : { (juce::Component*) &knob, (juce::Component*) &fader })
    {
        // For the fader this is 20 / 80 = 0.25. The knob's distance is not fixed here, so
        // everything below is measured against this first drag.
        const double normal = dragUp (*control, { { 10, none }, { 10, none } });
        // Guards the comparisons that follow: if the drag did nothing, a tenth of it would be 0
        // and they would pass for no reason.
        ASSERT_GT (normal, 0.05);

        for (const int fine : { (int) M::shiftModifier, (int) M::ctrlModifier })
        {
            knob.setValue (0.5, juce::dontSendNotification);
            // Needed before each further drag, which presses at y 50. After the normal drag the
            // fader is at 0.75 with its cap at 20 to 40, so that press would miss it.
            fader.setValue (0.5f, true, false);
            EXPECT_NEAR (dragUp (*control, { { 10, fine }, { 10, fine } }), normal / 10.0, 1.0e-5);
        }

        // Shift pressed or released mid-drag: no jump, each part at its speed.
        knob.setValue (0.5, juce::dontSendNotification);
        fader.setValue (0.5f, true, false);
        // Half the way at full speed and half at a tenth: 0.5 + 0.05 = 0.55 of the normal
        // distance, or 0.1375 for the fader. Scaling the whole distance by the current modifier
        // would give 0.1 instead.
        EXPECT_NEAR (dragUp (*control, { { 10, none }, { 10, (int) M::shiftModifier } }), normal * 0.55, 1.0e-5);
        knob.setValue (0.5, juce::dontSendNotification);
        fader.setValue (0.5f, true, false);
        EXPECT_NEAR (dragUp (*control, { { 10, (int) M::shiftModifier }, { 10, none } }), normal * 0.55, 1.0e-5);
    }

    // A knob drag tells listeners as a gesture.
    EXPECT_EQ (listener.openGestures, 0);
    EXPECT_GT (listener.gestures, 0);
}

TEST_F (ValueControlsTest, doubleClickTypesAValue)
{
    struct Case
    {
        juce::String text;
        juce::KeyPress key;
        double knobValue; // and the fader's
    };
    // The cases run in order on the same controls, so 0.75 in the second and third rows is the
    // value left by the first.
    const Case cases[] = {
        { "75", juce::KeyPress (juce::KeyPress::returnKey), 0.75 },
        { "20", juce::KeyPress (juce::KeyPress::escapeKey), 0.75 },   // Escape changes nothing
        { "lots", juce::KeyPress (juce::KeyPress::returnKey), 0.75 }, // not a number: nothing
        { "30", juce::KeyPress (juce::KeyPress::returnKey), 0.3 },
    };

    // As the fader does by itself: a percentage.
    knob.valueFromTypedText = [] (const juce::String& t) -> std::optional<double>
    { return t.containsAnyOf ("0123456789") ? std::optional<double> (t.getDoubleValue() / 100.0) : std::nullopt; };

    for (const auto& c : cases)
    {
        knob.mouseDoubleClick (mouseAt (knob, 10, 10));
        auto* editor = knob.getValuePopup().getTextEditor();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getParentComponent(), &surface);
        EXPECT_TRUE (editor->getBounds().intersects (knob.getBounds()));
        // The editor opens with the text the control shows, unit included, so a typed value has to
        // be understood with or without it.
        EXPECT_EQ (editor->getText(), knob.getTextFromValue (knob.getValue()));
        typeInto (knob.getValuePopup(), c.text, c.key);
        EXPECT_DOUBLE_EQ (knob.getValue(), c.knobValue) << c.text;

        fader.mouseDoubleClick (mouseAt (fader, 10, 10));
        typeInto (fader.getValuePopup(), c.text, c.key);
        EXPECT_FLOAT_EQ (fader.getValue(), (float) c.knobValue) << c.text;
    }

    // Each value applied reached the listeners as a drag does, and the
    // fader's delegate as a finished change.
    EXPECT_EQ (listener.values, (std::vector<double> { 0.75, 0.3 }));
    EXPECT_EQ (listener.gestures, 2);
    ASSERT_EQ (delegate.calls.size(), 2u);
    EXPECT_TRUE (delegate.calls[1].second);

    // Alt-clicks reset; two of them open no editor.
    knob.mouseDoubleClick (mouseWith (knob, 10, 10, { 10, 10 }, juce::ModifierKeys::altModifier));
    fader.mouseDoubleClick (mouseWith (fader, 10, 10, { 10, 10 }, juce::ModifierKeys::altModifier));
    EXPECT_FALSE (knob.getValuePopup().isTyping());
    EXPECT_FALSE (fader.getValuePopup().isTyping());

    // Return on a focused control opens it too; a press elsewhere closes it.
    EXPECT_TRUE (fader.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (fader.getValuePopup().isTyping());
    fader.mouseDown (mouseAt (fader, 10, 10));
    EXPECT_FALSE (fader.getValuePopup().isTyping());
}

TEST_F (ValueControlsTest, tooltipsCarryTheValue)
{
    // The value alone makes no tooltip: without a text of its own the knob gives an empty string.
    EXPECT_EQ (knob.getTooltip(), juce::String());
    knob.setTooltip ("Gain");
    fader.setTooltip ("Level");
    EXPECT_EQ (knob.getTooltip(), "Gain: 50 u");
    // Set without telling anyone, yet the tooltip shows it, so the value is read when the tooltip
    // is asked for.
    fader.setValue (0.25f, true, false);
    EXPECT_EQ (fader.getTooltip(), "Level: 25 u");
}

// ---------------------------------------------------------------------------
// CPlayerKeyboard

TEST (CPlayerKeyboardTest, namesOnlyTheCKeysAndOnlyWhenAsked)
{
    // Declared before the keyboard, which keeps a reference to it and so must be destroyed first.
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state);
    EXPECT_EQ (keyboard.getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);
    EXPECT_TRUE (keyboard.getShowNoteNames());

    // The expected name uses the keyboard's own octave setting, so this test checks which keys are
    // named and leaves the numbering to the next one.
    const auto middleC = juce::MidiMessage::getMidiNoteName (60, true, true, keyboard.getOctaveForMiddleC());
    EXPECT_FALSE (middleC.isEmpty());
    EXPECT_EQ (keyboard.getWhiteNoteText (60), middleC);
    EXPECT_EQ (keyboard.getWhiteNoteText (36),
        juce::MidiMessage::getMidiNoteName (36, true, true, keyboard.getOctaveForMiddleC()));
    // Note 62 is a D: a white key, but without a name.
    EXPECT_EQ (keyboard.getWhiteNoteText (62), juce::String());

    keyboard.setShowNoteNames (false);
    EXPECT_EQ (keyboard.getWhiteNoteText (60), juce::String());
}

TEST (CPlayerKeyboardTest, middleCIsOctaveThreeOrFour)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state);
    // Octaves outside 3 to 4 move to the nearer of the two: 5 becomes 4 and 0 becomes 3.
    const std::pair<int, const char*> cases[] = { { 3, "C3" }, { 4, "C4" }, { 5, "C4" }, { 0, "C3" } };

    EXPECT_EQ (keyboard.getWhiteNoteText (60), "C3");

    for (const auto& [octave, name] : cases)
    {
        keyboard.setMiddleCOctave (octave);
        EXPECT_EQ (keyboard.getWhiteNoteText (60), name) << octave;
    }

    // The last case left middle C at octave 3. Note 36 is 24 semitones below 60, two octaves down,
    // hence C1.
    EXPECT_EQ (keyboard.getWhiteNoteText (36), "C1");
}

TEST (CPlayerKeyboardTest, shadesMappedAndKeySwitchKeys)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state);
    // Keys 36 to 72 take in all those sampled below, and the width has to be enough to paint them,
    // since colours are read from the picture.
    keyboard.setAvailableRange (36, 72);
    keyboard.setLowestVisibleKey (36);
    keyboard.setSize (600, 60);

    std::bitset<128> mapped, switches;
    for (int key = 48; key <= 60; ++key)
        mapped.set ((size_t) key);
    switches.set (40);
    switches.set (50); // a switch key that also plays: shown as a switch
    // Marks are indexed by MIDI note, 0 to 127. Key 50 is in both sets to show that the switch
    // colour wins.
    keyboard.setKeyMarks (mapped, switches);
    keyboard.setKeyMarkColours (juce::Colours::blue, juce::Colours::orange);

    const auto picture = paintOf (keyboard);
    auto keyColour = [&] (int key)
    {
        // Low on the key, below the black keys and above the name.
        const auto area = keyboard.getRectangleForKey (key);
        return picture.getPixelAt ((int) area.getCentreX(), (int) (area.getY() + area.getHeight() * 0.74f));
    };

    // Notes 40, 52 and 64 are all E, so the three keys have the same shape and the same spot is
    // compared on each.
    const auto plain = keyColour (64), shaded = keyColour (52), switchKey = keyColour (40);
    EXPECT_NE (shaded, plain);
    EXPECT_NE (switchKey, plain);
    EXPECT_NE (switchKey, shaded);
    EXPECT_EQ (keyColour (50), switchKey);
    // Key 48 is the lowest mapped key and shows that the range includes its end, while 62 lies
    // just above the highest and stays plain.
    EXPECT_EQ (keyColour (48), shaded);
    EXPECT_EQ (keyColour (62), plain);
    // Blue is mixed lightly into the white key, so blue exceeds red while the key stays bright
    // enough to tell from a black one.
    EXPECT_GT (shaded.getBlue(), shaded.getRed()); // a light tint of blue
    EXPECT_GT (shaded.getBrightness(), 0.6f);
    EXPECT_GT (switchKey.getRed(), switchKey.getBlue());

    // Black keys carry the tint too.
    EXPECT_NE (keyboard.getKeyMarkColour (49), juce::Colours::transparentBlack);
    // Transparent means unmarked. Key 61 is a black key just past the mapped range, and -1 is no
    // MIDI note, so it must be turned away before it is used as an index into the 128 marks.
    EXPECT_EQ (keyboard.getKeyMarkColour (61), juce::Colours::transparentBlack);
    EXPECT_EQ (keyboard.getKeyMarkColour (-1), juce::Colours::transparentBlack);
}
