#include "CImageDecoder.h"

#include <algorithm>
#include <cstring>

namespace
{
uint32_t bigEndian16 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] << 8 | p[1];
}

uint32_t bigEndian32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3];
}

uint32_t littleEndian16 (const uint8_t* p) noexcept
{
    return (uint32_t) p[1] << 8 | p[0];
}

bool pngSize (const uint8_t* d, size_t size, uint32_t& w, uint32_t& h) noexcept
{
    static const uint8_t signature[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };

    if (size < 24 || std::memcmp (d, signature, 8) != 0 || std::memcmp (d + 12, "IHDR", 4) != 0)
        return false;

    w = bigEndian32 (d + 16);
    h = bigEndian32 (d + 20);
    return true;
}

bool jpegSize (const uint8_t* d, size_t size, uint32_t& w, uint32_t& h) noexcept
{
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;

    size_t pos = 2;

    // The first frame header gives the size; it comes before the scan data.
    while (pos + 1 < size)
    {
        if (d[pos] != 0xFF)
            return false;

        while (pos + 1 < size && d[pos + 1] == 0xFF)
            ++pos;

        if (pos + 1 >= size)
            return false;

        const uint8_t marker = d[pos + 1];

        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
        {
            pos += 2;
            continue;
        }

        if (marker == 0xD9 || marker == 0xDA || pos + 4 > size)
            return false;

        const size_t length = bigEndian16 (d + pos + 2);
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;

        if (frameHeader)
        {
            if (pos + 9 > size)
                return false;

            h = bigEndian16 (d + pos + 5);
            w = bigEndian16 (d + pos + 7);
            return true;
        }

        if (length < 2)
            return false;

        pos += 2 + length;
    }

    return false;
}

bool gifSize (const uint8_t* d, size_t size, uint32_t& w, uint32_t& h) noexcept
{
    if (size < 13 || (std::memcmp (d, "GIF87a", 6) != 0 && std::memcmp (d, "GIF89a", 6) != 0))
        return false;

    // The logical screen, and then the first image, which is what gets
    // decoded (the same walk as the decoder's).
    w = littleEndian16 (d + 6);
    h = littleEndian16 (d + 8);
    size_t pos = 13;

    if ((d[10] & 0x80) != 0)
        pos += 3 * (size_t) (2 << (d[10] & 7));

    while (pos < size)
    {
        const uint8_t block = d[pos++];

        if (block == ';')
            break;

        if (block == '!')
        {
            ++pos; // label

            while (pos < size && d[pos] != 0)
                pos += 1 + (size_t) d[pos];

            ++pos;
            continue;
        }

        if (block != ',')
            continue;

        if (pos + 9 > size)
            break;

        w = std::max (w, littleEndian16 (d + pos + 4));
        h = std::max (h, littleEndian16 (d + pos + 6));
        break;
    }

    return true;
}
} // namespace

bool CImageDecoder::readSize (const void* data, size_t size, int& width, int& height) noexcept
{
    const auto* d = static_cast<const uint8_t*> (data);
    uint32_t w = 0, h = 0;

    if (d == nullptr || ! (pngSize (d, size, w, h) || jpegSize (d, size, w, h) || gifSize (d, size, w, h)))
        return false;

    // Beyond any limit: reported as such without overflowing an int.
    width = (int) std::min (w, (uint32_t) 0x7FFFFFFF);
    height = (int) std::min (h, (uint32_t) 0x7FFFFFFF);
    return true;
}

juce::Image CImageDecoder::decode (const void* data, size_t size)
{
    int w = 0, h = 0;

    if (! readSize (data, size, w, h) || w < 1 || h < 1 || w > maxSide || h > maxSide || (int64_t) w * h > maxPixels)
        return {};

    // JUCE's GIF decoder reads before its buffer on every image (its first
    // LZW block); GIFs stay undecodable rather than run it on hostile bytes.
    if (size >= 3 && std::memcmp (data, "GIF", 3) == 0)
        return {};

    auto image = juce::ImageFileFormat::loadFrom (data, size);

    // A decoder that read a size other than the one checked is not trusted.
    if (image.isValid() && (image.getWidth() > maxSide || image.getHeight() > maxSide))
        return {};

    return image;
}

bool CImageDecoder::decodeBase64 (const juce::String& text, juce::MemoryBlock& bytes)
{
    static const char symbols[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

    const auto trimmed = text.trim();
    const int dot = trimmed.indexOfChar ('.');

    if (dot < 1 || dot > 9 || ! trimmed.substring (0, dot).containsOnly ("0123456789"))
        return false;

    const int64_t count = trimmed.substring (0, dot).getLargeIntValue();
    const auto encoded = trimmed.substring (dot + 1);

    if (count > maxEncodedBytes || encoded.length() != (int) ((count * 8 + 5) / 6))
        return false;

    for (auto c = encoded.getCharPointer(); ! c.isEmpty(); ++c)
        if (*c > 127 || std::strchr (symbols, (int) *c) == nullptr)
            return false;

    return bytes.fromBase64Encoding (trimmed);
}
