/*
 * Keeps a level in dB and draws it as the lit part, or the opacity, of an image. Feeding can only
 * raise the level; the shared driver's ticks lower it through decayStep. Construction registers
 * the meter with that driver and destruction removes it, so the driver's list holds no pointer to
 * a dead meter.
 */
#include "RLevelMeter.h"

#include "RLevelMeterDriver.h"

#include <cmath>

namespace
{
// min (1, |x|), with a range of zero width reading as full.
float limitedMagnitude (float x) noexcept
{
    const auto magnitude = std::abs (x);
    // NaN fails the comparison too, so 0 / 0 gives 1.
    return magnitude < 1.0f ? magnitude : 1.0f;
}
} // namespace

RLevelMeter::RLevelMeter (const juce::Image& newImage)
{
    setImage (newImage);
    // Lifts the level from its initial -30, so a new meter starts at 0 dB and then falls.
    raiseLevel (0.0f);
    setOpaque (false);
    RLevelMeterDriver::getShared().add (this);
}

RLevelMeter::~RLevelMeter()
{
    // The driver may already be deleted at shutdown, and getShared would create another.
    if (auto* driver = RLevelMeterDriver::getSharedIfExists())
        driver->remove (this);
}

void RLevelMeter::setImage (const juce::Image& newImage)
{
    image = newImage;
    setSize (image.getWidth(), image.getHeight());
    horizontal = image.getHeight() < image.getWidth();
    repaint();
}

void RLevelMeter::setFadeStyle (bool shouldFade)
{
    fadeStyle = shouldFade;
    repaint();
}

void RLevelMeter::setMinimumDb (float db)
{
    minimumDb = db;
    repaint();
}

void RLevelMeter::setMaximumDb (float db)
{
    // Once the range is inverted it stays so.
    if (maximumDb > minimumDb)
    {
        maximumDb = db;
        repaint();
    }
}

void RLevelMeter::raiseLevel (float db)
{
    // An infinite level could never decay, so it is refused; NaN already fails the comparison.
    if (db > levelDb && std::isfinite (db))
    {
        levelDb = db;
        repaint();
    }
}

void RLevelMeter::raiseLevelFromPeak (float peak)
{
    // The floor keeps tiny peaks finite: 0.5 gives about -6 dB, 0.000001 gives -100 instead of
    // -120.
    const auto db = peak > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (peak)) : -100.0f;
    raiseLevel (db);
}

void RLevelMeter::decayStep()
{
    // The last step starts at the minimum itself, so with -30 the level comes to rest at -31.
    if (levelDb >= minimumDb)
    {
        levelDb -= 1.0f;
        repaint();
    }
}

void RLevelMeter::paint (juce::Graphics& g)
{
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (! image.isValid())
        return;

    const auto w = image.getWidth(), h = image.getHeight();
    if (fadeStyle)
    {
        g.setOpacity (1.0f - limitedMagnitude (levelDb / minimumDb));
        g.drawImageAt (image, 0, 0);
    }
    else if (horizontal)
    {
        // Below the minimum the bar is dark, not lit by the distance under it.
        const auto fraction
            = levelDb < minimumDb ? 0.0f : limitedMagnitude ((minimumDb - levelDb) / (minimumDb - maximumDb));
        // With a range of -30 to 0, a level of -15 lights the left 50 of 100 columns.
        const auto lit = (int) ((float) w * fraction);
        if (lit > 0)
            g.drawImage (image, 0, 0, lit, h, 0, 0, lit, h);
    }
    else
    {
        // Counts the dark rows from the top: -15 in a range of -30 to 0 hides 50 of 100.
        const auto hidden = (int) ((float) h * limitedMagnitude (levelDb / (minimumDb - maximumDb)));
        if (hidden < h)
            g.drawImage (image, 0, hidden, w, h - hidden, 0, hidden, w, h - hidden);
    }
}
