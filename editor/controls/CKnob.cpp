#include "CKnob.h"

CKnob::CKnob()
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
    setRange (0.0, 1.0, 0.0);
}

CKnob::~CKnob() = default;

void CKnob::setFilmStrip (const juce::Image& strip)
{
    filmStrip = strip;
    const auto w = strip.getWidth(), h = strip.getHeight();
    if (w <= 0 || h <= 0)
    {
        frameCount = frameWidth = frameHeight = 0;
        repaint();
        return;
    }

    verticalStrip = w <= h;
    frameCount = verticalStrip ? h / w : w / h;
    frameWidth = frameHeight = verticalStrip ? w : h;
    setSize (frameWidth, frameHeight);
    repaint();
}

void CKnob::setFrameCount (int count)
{
    if (count <= 0)
        return;

    frameCount = count;
    if (verticalStrip)
    {
        frameWidth = filmStrip.getWidth();
        frameHeight = filmStrip.getHeight() / count;
    }
    else
    {
        frameHeight = filmStrip.getHeight();
        frameWidth = filmStrip.getWidth() / count;
    }
    setSize (frameWidth, frameHeight);
    repaint();
}

bool CKnob::hasUsableFrames() const noexcept
{
    return filmStrip.isValid() && frameCount > 0 && frameWidth > 0 && frameHeight > 0;
}

int CKnob::getFrameIndex() const
{
    if (frameCount <= 0)
        return 0;

    // Frame 0 covers the positions below 2 / frameCount; the last frame
    // shows only at the end position.
    const auto step = getMaximum() / frameCount;
    const auto proportion = const_cast<CKnob*> (this)->valueToProportionOfLength (getValue());
    auto index = step > 0.0 ? (int) juce::jlimit (0.0, (double) frameCount, proportion / step) : 0;
    if (index > 0)
        --index;
    return juce::jlimit (0, frameCount - 1, index);
}

void CKnob::paint (juce::Graphics& g)
{
    if (! hasUsableFrames())
    {
        g.fillAll (juce::Colour (0xFFD3D3D3));
        return;
    }

    const auto index = getFrameIndex();
    const auto sourceX = verticalStrip ? 0 : index * frameWidth;
    const auto sourceY = verticalStrip ? index * frameHeight : 0;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (filmStrip, 0, 0, frameWidth, frameHeight, sourceX, sourceY, frameWidth, frameHeight, false);
}
