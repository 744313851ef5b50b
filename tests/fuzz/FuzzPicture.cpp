// libFuzzer target: the picture decoder on arbitrary bytes, as a background
// picture or a layout's image entry reaches it.
//
// A decoded image must have the size the header claimed, within the limits,
// and premultiplied pixels, every one of them read.

#include <CImageDecoder.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    int width = 0, height = 0;
    const bool sized = CImageDecoder::readSize (data, size, width, height);
    const auto image = CImageDecoder::decode (data, size);

    if (! image.isValid())
        return 0;

    if (! sized || image.getWidth() != width || image.getHeight() != height || width > CImageDecoder::maxSide
        || height > CImageDecoder::maxSide || image.getFormat() != juce::Image::ARGB)
        std::abort();

    // Premultiplied: no colour above its alpha.
    const juce::Image::BitmapData bits (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (bits.getPixelPointer (x, y));

            if (p->getRed() > p->getAlpha() || p->getGreen() > p->getAlpha() || p->getBlue() > p->getAlpha())
                std::abort();
        }

    return 0;
}
