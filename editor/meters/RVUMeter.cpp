/*
 * Shows the level as one frame of a vertical film strip. Raising and decay are inherited from
 * RLevelMeter; getFrameIndex maps the level to a frame and paint copies that frame's rows, drawing
 * nothing for -1.
 */
#include "RVUMeter.h"

#include <cmath>

RVUMeter::RVUMeter (const juce::Image& newImage)
    : RLevelMeter (newImage)
{
    minimumDb = -20.0f;
    const auto w = image.getWidth();
    // Assumes square frames: a strip of 64 x 640 has 10.
    frameCount = w > 0 ? image.getHeight() / w : 0;
    setSize (w, w);
}

RVUMeter::~RVUMeter() = default;

void RVUMeter::setFrameCount (int count)
{
    if (count < 2)
        return;

    frameCount = count;
    setSize (image.getWidth(), image.getHeight() / count);
    repaint();
}

int RVUMeter::getFrameIndex() const noexcept
{
    const auto h = image.getHeight();
    const auto f = frameCount > 0 ? h / frameCount : 0;
    if (! image.isValid() || f <= 0)
        return -1;

    auto e = std::abs (levelDb / (minimumDb - maximumDb));
    // Written as a negation so that NaN also becomes 1, which selects frame 0.
    if (! (e < 1.0f))
        e = 1.0f;
    // With 10 frames of 64 rows, -10 dB in a range of -20 to 0 gives 576 * 0.5 / 64 = 4.5, so
    // frame 4.
    const auto index = (int) ((float) (h - f) * (1.0f - e) / (float) f);
    return juce::jlimit (0, frameCount - 1, index);
}

void RVUMeter::paint (juce::Graphics& g)
{
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const auto index = getFrameIndex();
    if (index < 0)
        return;

    const auto w = image.getWidth(), f = image.getHeight() / frameCount;
    g.drawImage (image, 0, 0, w, f, 0, index * f, w, f);
}
