#include "CBuiltInImages.h"

namespace
{
juce::Image blank (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true);
}
} // namespace

juce::Image CBuiltInImages::background()
{
    return blank (backgroundWidth, backgroundHeight);
}
juce::Image CBuiltInImages::buttonStrip()
{
    return blank (buttonStripWidth, buttonStripHeight);
}
juce::Image CBuiltInImages::faderCap()
{
    return blank (faderCapWidth, faderCapHeight);
}
juce::Image CBuiltInImages::meterBar()
{
    return blank (meterBarWidth, meterBarHeight);
}
juce::Image CBuiltInImages::vuStrip()
{
    return blank (vuFrameSize, vuFrameSize * vuFrameCount);
}
