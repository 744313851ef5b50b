/*
 * Draws a faint ring of petals and, on a timer that visibility starts and stops, drops a
 * highlighted petal on the next place. Each tick builds a child component and deletes it at once;
 * its destructor starts the fade. The highlight reuses the path that paint last built, so it stays
 * empty until the spinner has been painted.
 */
#include "CSpinner.h"

namespace
{
// Has no alpha of its own: the highlight ORs in 0xCC (80 percent), the ring 0x4C (about 30
// percent).
constexpr juce::uint32 baseColour = 0x555555;
// At one petal per 75 ms, six or seven are fading at a time.
constexpr float fadeOutMs = 500.0f;
} // namespace

CSpinner::ProgressPetal::ProgressPetal (const juce::Path& petalPath, const juce::AffineTransform& rotation)
    : transform (rotation)
    , path (petalPath)
{
    setInterceptsMouseClicks (false, false);
}

CSpinner::ProgressPetal::~ProgressPetal()
{
    // The animator keeps an image of the petal and fades that out; the
    // petal itself goes at once.
    juce::Desktop::getInstance().getAnimator().fadeOut (this, (int) fadeOutMs);
}

void CSpinner::ProgressPetal::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xCC000000 | baseColour));
    if (! path.isEmpty())
        g.fillPath (path, transform);
}

CSpinner::CSpinner()
{
    // Thirteen entries, in full turns from 0 to 1: the ring uses 0 to 11, the highlight 1 to 12,
    // where 12 points the same way as 0.
    for (int i = 0; i <= numPetals; ++i)
        angles.add ((float) i / (float) numPetals);

    setBufferedToImage (true);
    setInterceptsMouseClicks (false, false);
}

CSpinner::~CSpinner()
{
    stopTimer();
}

void CSpinner::visibilityChanged()
{
    if (isVisible())
        startTimer (tickMs);
    else
        stopTimer();
}

juce::Point<float> CSpinner::getPivot() const noexcept
{
    // At a height of 76 a petal is 20 high and the pivot lies at y 37.8, about 18 above the petal.
    // The petal height must match the one in paint.
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto petalHeight = h / 3.8f;
    return { w / 2.0f, h - petalHeight - petalHeight / 1.1f };
}

void CSpinner::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto petalWidth = w / 11.0f, petalHeight = h / 3.8f;
    petalBounds = { w / 2.0f - petalWidth / 2.0f, h - petalHeight, petalWidth, petalHeight };

    petal.clear();
    petal.addRoundedRectangle (
        petalBounds.getX(), petalBounds.getY(), petalBounds.getWidth(), petalBounds.getHeight(), h / 40.0f, h / 40.0f);

    const auto pivot = getPivot();
    g.setColour (juce::Colour (0x4C000000 | baseColour));
    for (int i = 0; i < numPetals; ++i)
        g.fillPath (
            petal, juce::AffineTransform::rotation (angles[i] * juce::MathConstants<float>::twoPi, pivot.x, pivot.y));
}

void CSpinner::timerCallback()
{
    position = position < numPetals ? position + 1 : 1;

    const auto pivot = getPivot();
    auto highlight = std::make_unique<ProgressPetal> (petal,
        juce::AffineTransform::rotation (angles[position] * juce::MathConstants<float>::twoPi, pivot.x, pivot.y));
    highlight->setVisible (true);
    // The animator fades only a component that is showing, so the petal needs its parent and
    // bounds before reset deletes it.
    addAndMakeVisible (*highlight);
    highlight->setBounds (getLocalBounds());
    highlight.reset();
}
