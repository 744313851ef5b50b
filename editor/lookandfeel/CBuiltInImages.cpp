/*
 * Hands out the built-in pictures: each method passes one embedded PNG and its size to a shared
 * helper, which goes through the framework's image cache.
 */
#include "CBuiltInImages.h"

#include <OrvelPlayerImages.h>

namespace
{
// The cache decodes each picture once and shares it.
juce::Image decode (const char* data, int size)
{
    // The cache finds a picture by its data address; data it cannot decode gives an invalid image.
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

juce::Image CBuiltInImages::background()
{
    return decode (OrvelPlayerImages::background_png, OrvelPlayerImages::background_pngSize);
}

juce::Image CBuiltInImages::buttonStrip()
{
    return decode (OrvelPlayerImages::buttonStrip_png, OrvelPlayerImages::buttonStrip_pngSize);
}

juce::Image CBuiltInImages::faderCap()
{
    return decode (OrvelPlayerImages::faderCap_png, OrvelPlayerImages::faderCap_pngSize);
}

juce::Image CBuiltInImages::meterBar()
{
    return decode (OrvelPlayerImages::meterBar_png, OrvelPlayerImages::meterBar_pngSize);
}

juce::Image CBuiltInImages::vuStrip()
{
    return decode (OrvelPlayerImages::vuStrip_png, OrvelPlayerImages::vuStrip_pngSize);
}
