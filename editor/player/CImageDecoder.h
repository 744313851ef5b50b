#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

/** Decodes the PNG and JPEG images instruments carry, refusing any whose
    canvas is too large before a pixel is allocated: a few hundred bytes of
    PNG can claim a canvas of gigabytes. The system's libpng and libjpeg do
    the decoding, through their error hooks, so a damaged file gives a null
    image (JUCE's own PNG and JPEG loaders crash on one). GIFs are sized but
    not decoded (JUCE's GIF decoder reads outside its buffer). Any thread: it
    keeps no state. */
class CImageDecoder
{
public:
    /** Largest side and area an image may have. */
    static constexpr int maxSide = 8192;
    static constexpr int64_t maxPixels = 32 * 1000 * 1000;

    /** Largest number of bytes a base-64 image entry may decode to. */
    static constexpr int maxEncodedBytes = 52428800;

    /** The width and height the file's header claims; false when the bytes
        are no PNG, JPEG or GIF this decoder can size. */
    static bool readSize (const void* data, size_t size, int& width, int& height) noexcept;

    /** The image (ARGB, premultiplied), or a null image when the bytes are
        no PNG or JPEG, a damaged one, or one too large (see maxSide and
        maxPixels). Reads only the size bytes given. */
    static juce::Image decode (const void* data, size_t size);

    /** Bytes from text in the form MemoryBlock::toBase64Encoding writes (the
        byte count, a full stop, JUCE's 64 symbols); false when the count,
        the length or a symbol is wrong. Surrounding blanks are ignored. */
    static bool decodeBase64 (const juce::String& text, juce::MemoryBlock& bytes);
};
