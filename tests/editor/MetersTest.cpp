// Level and VU meters, their shared decay timer, and the built-in images.
#include "../support/MessagePump.h"
#include "EditorTestSupport.h"

#include <CBuiltInImages.h>
#include <gtest/gtest.h>
#include <RLevelMeter.h>
#include <RLevelMeterDriver.h>
#include <RVUMeter.h>

#include <functional>
#include <memory>

using orvel::test::frameColour;
using orvel::test::paintOf;

namespace
{
// All tests share this one driver, so a meter left alive by one test would upset the exact meter
// counts that another test expects.
RLevelMeterDriver& driver()
{
    return RLevelMeterDriver::getShared();
}

// Calls the timer callback by hand, so decay is counted in ticks and needs no waiting. A tick
// steps all meters in the driver's list, not just the one under test.
void tick (int times = 1)
{
    for (int i = 0; i < times; ++i)
        driver().timerCallback();
}

/** Lets the meter fall to rest, then shows db (which must lie above the
    resting level). */
void showLevel (RLevelMeter& meter, float db)
{
    // Raising only ever lifts the shown level, so the meter must fall first or a case lower than
    // the previous one would not show. From 0 dB the default range needs 31 ticks; 200 leaves
    // ample room.
    tick (200);
    meter.raiseLevel (db);
    // A failed ASSERT leaves only this helper, so the calling test still runs on with the wrong
    // level.
    ASSERT_EQ (meter.getLevelDb(), db);
}

juce::Image bar (int width, int height)
{
    return orvel::test::solidImage (width, height, juce::Colours::lime);
}

/** Rows (or columns) of the picture that were drawn. */
int drawnRows (const juce::Image& picture)
{
    // Looks at column 0 alone and counts faintly drawn rows too. It gives a number, not a
    // position, so callers check separately which end the bar grows from.
    int rows = 0;
    for (int y = 0; y < picture.getHeight(); ++y)
        rows += picture.getPixelAt (0, y).getAlpha() != 0 ? 1 : 0;
    return rows;
}

int drawnColumns (const juce::Image& picture)
{
    int columns = 0;
    for (int x = 0; x < picture.getWidth(); ++x)
        columns += picture.getPixelAt (x, 0).getAlpha() != 0 ? 1 : 0;
    return columns;
}

/** A meter that runs a test's code inside its decay step. */
struct ProbeMeter : RLevelMeter
{
    ProbeMeter()
        : RLevelMeter (bar (2, 14))
    {
    }

    // The hook runs last, after the count and the real decay, so a test can delete or add meters
    // at that point. It must not delete its own meter, as that would destroy the function while it
    // is running.
    void decayStep() override
    {
        ++steps;
        RLevelMeter::decayStep();
        if (onStep)
            onStep();
    }

    int steps = 0;
    std::function<void()> onStep;
};
} // namespace

// ---------------------------------------------------------------------------
// RLevelMeter

TEST (RLevelMeterTest, startsFullAndTakesItsImage)
{
    RLevelMeter meter (bar (2, 14));
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 0, 2, 14));
    EXPECT_FALSE (meter.isHorizontal());
    EXPECT_FALSE (meter.isOpaque());
    EXPECT_FALSE (meter.isFadeStyle());
    EXPECT_EQ (meter.getLevelDb(), 0.0f);
    EXPECT_EQ (meter.getMinimumDb(), -30.0f);
    EXPECT_EQ (meter.getMaximumDb(), 0.0f);

    // Orientation follows the image's shape: 2 x 14 gave a vertical meter, 100 x 10 gives a
    // horizontal one, and the component takes the new size.
    meter.setImage (bar (100, 10));
    EXPECT_TRUE (meter.isHorizontal());
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 0, 100, 10));
}

TEST (RLevelMeterTest, fallsOneDbPerTickAndRestsBelowItsMinimum)
{
    RLevelMeter meter (bar (2, 14));
    showLevel (meter, -6.0f);
    tick (10);
    EXPECT_EQ (meter.getLevelDb(), -16.0f);
    tick (14);
    EXPECT_EQ (meter.getLevelDb(), -30.0f);
    // The level goes one step past the -30 dB minimum and stays there, so at rest it is -31 dB and
    // not the minimum itself.
    tick();
    EXPECT_EQ (meter.getLevelDb(), -31.0f);
    tick (5);
    EXPECT_EQ (meter.getLevelDb(), -31.0f);

    // Only a higher level shows.
    meter.raiseLevel (-40.0f);
    EXPECT_EQ (meter.getLevelDb(), -31.0f);
    meter.raiseLevel (-12.5f);
    EXPECT_EQ (meter.getLevelDb(), -12.5f);
}

TEST (RLevelMeterTest, peaksReadAsDecibels)
{
    RLevelMeter meter (bar (2, 14));
    tick (200);
    // A negative peak is not read by its magnitude: -0.5 leaves the meter at rest, while 0.5 gives
    // about -6 dB.
    for (const auto peak : { 0.0f, -0.5f, 1.0e-9f, std::numeric_limits<float>::quiet_NaN() })
    {
        meter.raiseLevelFromPeak (peak); // -100 dB or less: below the resting level
        EXPECT_EQ (meter.getLevelDb(), -31.0f) << peak;
    }
    // 20 x log10 (0.5) is -6.0206.
    meter.raiseLevelFromPeak (0.5f);
    EXPECT_NEAR (meter.getLevelDb(), -6.0206f, 1.0e-3);
    // An infinite peak is ignored; the meter keeps the level from the step before instead of
    // jumping to full.
    meter.raiseLevelFromPeak (std::numeric_limits<float>::infinity());
    EXPECT_NEAR (meter.getLevelDb(), -6.0206f, 1.0e-3);
}

TEST (RLevelMeterTest, verticalBarRevealsFromTheBottom)
{
    RLevelMeter meter (bar (2, 14));
    struct Case
    {
        float db;
        int rows;
    };
    // Rows follow 14 x (db + 30) / 30. At -15 dB that is 7; at -29 dB it is only 0.47, yet one row
    // must still show.
    for (const auto& c : { Case { 0.0f, 14 }, Case { -15.0f, 7 }, Case { -29.0f, 1 }, Case { -30.0f, 0 } })
    {
        showLevel (meter, c.db);
        const auto picture = paintOf (meter);
        EXPECT_EQ (drawnRows (picture), c.rows) << c.db;
        if (c.rows > 0)
        {
            EXPECT_NE (picture.getPixelAt (1, 13).getAlpha(), 0) << "grows from the bottom";
        }
    }
    // At -31 dB the same formula goes negative, which has to end as an empty bar.
    tick (200);
    EXPECT_EQ (drawnRows (paintOf (meter)), 0);
}

TEST (RLevelMeterTest, horizontalBarGrowsFromTheLeft)
{
    RLevelMeter meter (bar (100, 10));
    struct Case
    {
        float db;
        int columns;
    };
    for (const auto& c : { Case { 0.0f, 100 }, Case { -15.0f, 50 }, Case { -27.0f, 10 }, Case { -30.0f, 0 } })
    {
        showLevel (meter, c.db);
        EXPECT_EQ (drawnColumns (paintOf (meter)), c.columns) << c.db;
    }

    // At rest (1 dB below the minimum) the bar is dark.
    tick (200);
    EXPECT_EQ (drawnColumns (paintOf (meter)), 0);
}

TEST (RLevelMeterTest, fadeStyleShowsTheWholeImageWithOpacity)
{
    RLevelMeter meter (bar (100, 10));
    meter.setFadeStyle (true);
    struct Case
    {
        float db;
        int alpha;
    };
    // Alpha follows 255 x (db + 30) / 30, so -15 dB gives 127.5; the tolerance of 2 absorbs
    // rounding.
    for (const auto& c : { Case { 0.0f, 255 }, Case { -15.0f, 128 }, Case { -30.0f, 0 } })
    {
        showLevel (meter, c.db);
        const auto picture = paintOf (meter);
        EXPECT_NEAR (picture.getPixelAt (0, 5).getAlpha(), c.alpha, 2) << c.db;
        // The far end tells the styles apart: a growing bar at -15 dB would leave column 99 empty.
        EXPECT_NEAR (picture.getPixelAt (99, 5).getAlpha(), c.alpha, 2) << c.db;
    }
}

TEST (RLevelMeterTest, maximumChangesOnlyWhileAboveTheMinimum)
{
    RVUMeter meter (CBuiltInImages::vuStrip());

    meter.setMinimumDb (-40.0f);
    meter.setMaximumDb (6.0f);
    EXPECT_EQ (meter.getMinimumDb(), -40.0f);
    EXPECT_EQ (meter.getMaximumDb(), 6.0f);

    // The minimum is taken without a check, even above the current maximum of 6.
    meter.setMinimumDb (10.0f);
    // The test is on the current maximum, not the new one: 20 lies above the minimum of 10, but 6
    // does not, so the call changes nothing.
    meter.setMaximumDb (20.0f);
    EXPECT_EQ (meter.getMinimumDb(), 10.0f);
    EXPECT_EQ (meter.getMaximumDb(), 6.0f);

    // An inverted range stays inverted.
    meter.setMinimumDb (-20.0f);
    meter.setMaximumDb (0.0f);
    EXPECT_EQ (meter.getMaximumDb(), 0.0f);
    // Equal bounds already count as not above, so the maximum is now stuck at 0.
    meter.setMinimumDb (0.0f);
    meter.setMaximumDb (-10.0f);
    EXPECT_EQ (meter.getMaximumDb(), 0.0f);
}

TEST (RLevelMeterTest, withoutImageDrawsNothing)
{
    RLevelMeter meter ({});
    // Without an image the meter has no size of its own, so it needs one here to have a pixel to
    // look at.
    meter.setSize (10, 10);
    EXPECT_EQ (paintOf (meter).getPixelAt (5, 5).getAlpha(), 0);
    RVUMeter vu ({});
    vu.setSize (10, 10);
    EXPECT_EQ (vu.getFrameIndex(), -1);
    EXPECT_EQ (paintOf (vu).getPixelAt (5, 5).getAlpha(), 0);
}

// ---------------------------------------------------------------------------
// RVUMeter

TEST (RVUMeterTest, showsTheFrameForTheLevel)
{
    RVUMeter meter (orvel::test::frameStrip (100, 100, 60, true));
    EXPECT_EQ (meter.getFrameCount(), 60);
    EXPECT_EQ (meter.getMinimumDb(), -20.0f);
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 0, 100, 100));

    struct Case
    {
        float db;
        int frame;
    };
    for (const bool fade : { false, true }) // fade style means nothing to a VU meter
    {
        meter.setFadeStyle (fade);
        // The frame is 59 x (db + 20) / 20 rounded down: -10 dB gives 29.5, so 29. A level of 3
        // dB, above the maximum, shows the frame that -3 dB would: 59 x 17 / 20 = 50.15, so 50.
        for (const auto& c : { Case { 0.0f, 59 }, Case { -10.0f, 29 }, Case { -20.0f, 0 }, Case { 3.0f, 50 } })
        {
            tick (200);
            meter.raiseLevel (c.db);
            EXPECT_EQ (meter.getFrameIndex(), c.frame) << c.db;
            EXPECT_EQ (paintOf (meter).getPixelAt (50, 50), frameColour (c.frame)) << c.db;
        }
        tick (200);
        // The resting level is below the minimum but still shows frame 0; -1 is kept for having no
        // frame to draw.
        EXPECT_EQ (meter.getFrameIndex(), 0);
    }
}

TEST (RVUMeterTest, frameCountResizes)
{
    RVUMeter meter (orvel::test::frameStrip (100, 200, 30, true));
    // The strip is 100 wide and 30 x 200 = 6000 high, which makes 60 squares.
    EXPECT_EQ (meter.getFrameCount(), 60); // read as square frames
    // A count of 1 is refused and the old count stays.
    meter.setFrameCount (1);
    EXPECT_EQ (meter.getFrameCount(), 60);
    meter.setFrameCount (30);
    EXPECT_EQ (meter.getFrameCount(), 30);
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 0, 100, 200));
    // The untouched meter is still at 0 dB, so the last frame shows. Row 150 exists only since the
    // frames became 200 high.
    EXPECT_EQ (paintOf (meter).getPixelAt (50, 150), frameColour (29));

    // More frames than rows: frames of no height draw nothing.
    meter.setFrameCount (100000);
    // 6000 rows over 100000 frames leaves a whole-number height of 0.
    EXPECT_EQ (meter.getFrameIndex(), -1);
    paintOf (meter);
}

// ---------------------------------------------------------------------------
// RLevelMeterDriver

TEST (RLevelMeterDriverTest, timerRunsWhileMetersLive)
{
    {
        RLevelMeter first (bar (2, 14));
        EXPECT_TRUE (driver().contains (&first));
        EXPECT_TRUE (driver().isTimerRunning());
        EXPECT_EQ (driver().getTimerInterval(), 50);
        {
            RVUMeter second (CBuiltInImages::vuStrip());
            EXPECT_EQ (driver().getNumMeters(), 2);
        }
        EXPECT_EQ (driver().getNumMeters(), 1);
        EXPECT_TRUE (driver().isTimerRunning());

        // The timer really ticks.
        const auto start = juce::Time::getMillisecondCounter();
        // Timer callbacks arrive through the message queue, so it has to be pumped here. The call
        // returns when nothing is pending, which lets the 5 second limit end the loop if the timer
        // never fires.
        while (first.getLevelDb() == 0.0f && juce::Time::getMillisecondCounter() - start < 5000)
            juce::dispatchNextMessageOnSystemQueue (true);
        EXPECT_EQ (first.getLevelDb(), -1.0f);
    }
    EXPECT_EQ (driver().getNumMeters(), 0);
    EXPECT_FALSE (driver().isTimerRunning());
}

TEST (RLevelMeterDriverTest, listMayChangeDuringATick)
{
    // Creation order is list order, which the steps below rely on for "earlier" and "later".
    auto first = std::make_unique<ProbeMeter>();
    auto second = std::make_unique<ProbeMeter>();
    auto third = std::make_unique<ProbeMeter>();
    std::unique_ptr<ProbeMeter> added;

    // A meter later in the list goes: the tick goes on with the next one and
    // never touches the deleted one.
    first->onStep = [&] { second.reset(); };
    tick();
    EXPECT_EQ (first->steps, 1);
    EXPECT_EQ (third->steps, 1);
    EXPECT_EQ (driver().getNumMeters(), 2);

    // A meter earlier in the list goes, and one is added.
    first->onStep = nullptr;
    auto fourth = std::make_unique<ProbeMeter>();
    third->onStep = [&]
    {
        // The list is first, third, fourth. Removing first moves fourth into the place third had,
        // so a plain index walk would step over it; the count for fourth below catches that.
        first.reset();
        if (added == nullptr)
            added = std::make_unique<ProbeMeter>();
    };
    tick();
    EXPECT_EQ (third->steps, 2);
    EXPECT_EQ (fourth->steps, 1);
    ASSERT_NE (added, nullptr);
    // Whether a meter added during a tick already takes part in it is left open, but it must not
    // be stepped twice.
    EXPECT_LE (added->steps, 1);
    EXPECT_EQ (driver().getNumMeters(), 3);

    // Every other meter goes at once.
    third->onStep = nullptr;
    // This removes one meter before the running one and one after it in the same step.
    fourth->onStep = [&]
    {
        third.reset();
        added.reset();
    };
    tick();
    EXPECT_EQ (driver().getNumMeters(), 1);
    fourth.reset();
    EXPECT_FALSE (driver().isTimerRunning());
}

// ---------------------------------------------------------------------------
// The built-in images

TEST (CBuiltInImagesTest, sizesAreWhatTheLayoutExpects)
{
    struct Case
    {
        juce::Image image;
        int width, height;
    };
    const Case cases[] = {
        { CBuiltInImages::background(), 593, 242 },
        { CBuiltInImages::buttonStrip(), 34, 17 },
        { CBuiltInImages::faderCap(), 31, 34 },
        { CBuiltInImages::meterBar(), 2, 14 },
        { CBuiltInImages::vuStrip(), 100, 6000 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.image.getWidth(), c.width);
        EXPECT_EQ (c.image.getHeight(), c.height);
    }
}

TEST (CBuiltInImagesTest, picturesShowWhatTheyAreFor)
{
    // Button: the pressed half is brighter red than the normal half.
    const auto button = CBuiltInImages::buttonStrip();
    // Both samples are the same spot in a 17 pixel wide half, so only the state differs.
    const auto normal = button.getPixelAt (4, 8), pressed = button.getPixelAt (17 + 4, 8);
    EXPECT_GT (pressed.getRed(), normal.getRed() + 80);
    EXPECT_GT (normal.getRed(), normal.getGreen());

    // Meter bar: lit segments with gaps, red on top, green at the bottom.
    const auto meter = CBuiltInImages::meterBar();
    EXPECT_GT (meter.getPixelAt (1, 0).getRed(), meter.getPixelAt (1, 0).getGreen());
    EXPECT_GT (meter.getPixelAt (1, 12).getGreen(), meter.getPixelAt (1, 12).getRed());
    EXPECT_EQ (meter.getPixelAt (1, 13).getAlpha(), 0);

    // VU strip: the needle (the darkest point of a row across the face)
    // moves from the left in frame 0 to the right in frame 59.
    const auto vu = CBuiltInImages::vuStrip();
    // Row 72 of each 100 pixel frame is scanned, leaving out 10 columns at either side. Brightness
    // never exceeds 1, so the start value of 2 lets the first pixel win; ties keep the leftmost.
    const auto needleX = [&vu] (int frame)
    {
        auto darkest = 0;
        auto brightness = 2.0f;
        for (int x = 10; x < 90; ++x)
            if (const auto b = vu.getPixelAt (x, frame * 100 + 72).getBrightness(); b < brightness)
                brightness = b, darkest = x;
        return darkest;
    };
    EXPECT_LT (needleX (0), 35);
    EXPECT_NEAR (needleX (30), 50, 3);
    EXPECT_GT (needleX (59), 65);
    EXPECT_LT (needleX (10), needleX (20));

    // Background: opaque, the name display darker than the panel around it.
    const auto background = CBuiltInImages::background();
    EXPECT_EQ (background.getPixelAt (300, 90).getAlpha(), 255);
    EXPECT_LT (background.getPixelAt (300, 90).getBrightness(), background.getPixelAt (300, 115).getBrightness());
}
