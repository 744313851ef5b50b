// The picture decoder on every kind of PNG and JPEG an instrument may carry,
// and on damaged ones: the right pixels or a null image, never a crash or a
// read past the bytes (run under AddressSanitizer by tools/sanitize.sh).

#include <CImageDecoder.h>

#include "../support/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <sys/resource.h>

using orvel::test::jpegFile;
using orvel::test::PngPicture;

namespace
{
// Patterns that reach far apart values and both ends of alpha.
uint8_t red (int x, int y)
{
    // The cast keeps only the low eight bits, so the ramp wraps: x = 8, y = 4 gives 260, stored as
    // 4. A step of 29 along a row and 7 down a column makes a shifted or transposed image stand
    // out.
    return (uint8_t) (x * 29 + y * 7);
}
uint8_t green (int x, int y)
{
    // Steep down the column and shallow along the row, the reverse of red, so swapped channels or
    // axes can't cancel out.
    return (uint8_t) (x * 3 + y * 31);
}
uint8_t blue (int x, int y)
{
    // Zero along the whole first row and first column, then growing with both coordinates until it
    // wraps at 256.
    return (uint8_t) (x * y * 5);
}
uint8_t alpha (int x, int y)
{
    // Held to 0..255 rather than wrapped, so both ends are reached: x = 0, y = 0 gives -96 and so
    // 0, while x = 15, y = 0 gives 264 and so 255. The columns between are partly transparent.
    return (uint8_t) std::clamp ((x - 4) * 24 + y * 3, 0, 255);
}

// Takes an index of 0 to 15; at 15 red is 240, green 15 and blue 135, so nothing wraps. Alpha
// climbs to 252 at index 7 and is 255 from 8 on. The split at 8 must match the number of
// transparency entries patternPng() stores.
juce::Colour paletteColour (int index)
{
    // The first half of the entries carry alpha (tRNS), the rest are opaque.
    return juce::Colour::fromRGBA ((uint8_t) (index * 16), (uint8_t) (255 - index * 16), (uint8_t) (index * 9),
        (uint8_t) (index < 8 ? index * 36 : 255));
}

/** Samples of any depth packed into a row, most significant bits first. */
struct RowPacker
{
    // Grows a byte at a time; what is left of a last, partly filled byte stays zero.
    std::vector<uint8_t> row;
    // Counts bits only for depths below 8, as the whole-byte branches don't advance it. One packer
    // must therefore be given one depth throughout.
    int bitsUsed = 0;

    void add (int value, int depth)
    {
        if (depth == 16)
        {
            // PNG stores 16-bit samples with the high byte first.
            row.push_back ((uint8_t) (value >> 8));
            row.push_back ((uint8_t) value);
        }
        else if (depth == 8)
            row.push_back ((uint8_t) value);
        else
        {
            // A multiple of 8, zero included, means that the last byte is full or that there is
            // none yet. Without the new byte, row.back() below would have nothing to write to.
            if (bitsUsed % 8 == 0)
                row.push_back (0);

            // At depth 2 the third sample finds bitsUsed at 4 and is shifted by 8 - 2 - 4 = 2, so
            // a value of 3 adds 0x0C. The value must be below 1 << depth, or it would spill over
            // its neighbours. Depths 1, 2 and 4 divide 8, so no sample straddles two bytes.
            row.back() |= (uint8_t) (value << (8 - depth - bitsUsed % 8));
            bitsUsed += depth;
        }
    }
};

int greyLevels (int depth)
{
    // Gives 2, 4 and 16 for depths 1, 2 and 4. A depth of 16 also counts as 256, because the
    // patterns are 8-bit values that are merely widened.
    return depth < 8 ? (1 << depth) : 256;
}

/** The pattern in a colour type and depth, and the colours it stands for. */
PngPicture patternPng (uint8_t colourType, uint8_t depth, int w, int h, uint8_t interlace = 0)
{
    PngPicture png;
    png.width = (uint32_t) w;
    png.height = (uint32_t) h;
    png.colourType = colourType;
    png.bitDepth = depth;
    png.interlace = interlace;
    // Multiplying by 257 repeats a byte in both halves: 4 becomes 1028, which is 0x0404. Reduced
    // to 8 bits, the sample gives the original value back, so patternColour() needs no case for 16
    // bits.
    const int scale = depth == 16 ? 257 : 1;

    for (int y = 0; y < h; ++y)
    {
        // A new packer for each row, since PNG rows start on a byte boundary even when the last
        // one ended inside a byte.
        RowPacker packer;

        for (int x = 0; x < w; ++x)
            switch (colourType)
            {
                case 0:
                    // Shallow greys step through their levels along the diagonals, which at 1 bit
                    // makes a chequerboard. Deeper ones use the red ramp.
                    packer.add (depth < 8 ? (x + y) % greyLevels (depth) : red (x, y) * scale, depth);
                    break;
                case 3:
                    // Stays below 16, so the same indices fit 4-bit and 8-bit samples and point
                    // inside the palette of 16 entries.
                    packer.add ((x + 3 * y) % 16, depth);
                    break;
                case 4:
                    packer.add (red (x, y) * scale, depth);
                    packer.add (alpha (x, y) * scale, depth);
                    break;
                // Truecolour: type 2 stops after blue and type 6 adds alpha.
                default:
                    packer.add (red (x, y) * scale, depth);
                    packer.add (green (x, y) * scale, depth);
                    packer.add (blue (x, y) * scale, depth);

                    if (colourType == 6)
                        packer.add (alpha (x, y) * scale, depth);
            }

        png.rows.push_back (packer.row);
    }

    if (colourType == 3)
        for (int i = 0; i < 16; ++i)
        {
            const auto c = paletteColour (i);
            png.palette.insert (png.palette.end(), { c.getRed(), c.getGreen(), c.getBlue() });

            // Only the first eight alphas are stored. PNG takes palette entries beyond the end of
            // tRNS as opaque, which is what paletteColour() returns for them.
            if (i < 8)
                png.transparency.push_back (c.getAlpha());
        }

    return png;
}

// Works the expected colour out from the formulas again instead of reading the packed rows, so a
// change to a pattern in patternPng() has to be made here too.
juce::Colour patternColour (const PngPicture& png, int x, int y)
{
    switch (png.colourType)
    {
        case 0:
        {
            const int levels = greyLevels (png.bitDepth);
            // Spreads the levels over 0..255: at 2 bits, level 2 becomes 2 * 255 / 3 = 170, and
            // the top level is 255 at any depth.
            const auto v = (uint8_t) (levels < 256 ? (x + y) % levels * 255 / (levels - 1) : red (x, y));
            return juce::Colour (v, v, v);
        }
        case 2:
            return juce::Colour (red (x, y), green (x, y), blue (x, y));
        case 3:
            return paletteColour ((x + 3 * y) % 16);
        case 4:
            return juce::Colour::fromRGBA (red (x, y), red (x, y), red (x, y), alpha (x, y));
        default:
            return juce::Colour::fromRGBA (red (x, y), green (x, y), blue (x, y), alpha (x, y));
    }
}

using Expected = std::function<juce::Colour (int, int)>;

/** The largest difference of a channel between the image and the colours
    expected, both premultiplied (as JUCE draws them). */
int largestDifference (const juce::Image& image, const Expected& expected)
{
    const juce::Image::BitmapData bits (image, juce::Image::BitmapData::readOnly);
    int largest = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // The cast needs an ARGB image, whose pixels are laid out as PixelARGB.
            const auto got = *reinterpret_cast<const juce::PixelARGB*> (bits.getPixelPointer (x, y));
            // getPixelARGB() premultiplies, so where alpha is 0 the expected pixel is zero in
            // every channel and the hidden colour plays no part.
            const auto want = expected (x, y).getPixelARGB();

            // The channel bytes are promoted to int before the subtraction, so a difference may be
            // negative and abs() is needed.
            for (const auto d : { got.getAlpha() - want.getAlpha(), got.getRed() - want.getRed(),
                     got.getGreen() - want.getGreen(), got.getBlue() - want.getBlue() })
                largest = std::max (largest, std::abs (d));
        }

    return largest;
}

uint8_t byteAt (const juce::MemoryBlock& data, size_t at)
{
    // MemoryBlock hands out char, which may be signed. Without the cast a byte such as 0x89 would
    // turn negative and spoil the sums and shifts made with it.
    return (uint8_t) data[at];
}

size_t bigEndian32 (const juce::MemoryBlock& data, size_t at)
{
    // Widened before shifting, because a top byte of 0x80 or more shifted by 24 would not fit an
    // int.
    return (size_t) byteAt (data, at) << 24 | (size_t) byteAt (data, at + 1) << 16 | (size_t) byteAt (data, at + 2) << 8
        | byteAt (data, at + 3);
}

/** Offset of the first chunk of a type (its length field); 0 when none. */
size_t chunkAt (const juce::MemoryBlock& png, const char* type)
{
    // Chunks begin after the 8-byte signature. Each has a 4-byte length, a 4-byte type, its data
    // and a 4-byte checksum, hence the step of 12 plus the length: a header chunk at 8 with 13
    // bytes of data puts the next one at 33. The condition keeps the length and type being read
    // inside the block.
    for (size_t at = 8; at + 8 <= png.getSize(); at += 12 + bigEndian32 (png, at))
        if (std::memcmp (static_cast<const char*> (png.getData()) + at + 4, type, 4) == 0)
            return at;

    return 0;
}

/** Offset of a JPEG marker's 0xFF; 0 when none before the first scan's data. */
size_t markerAt (const juce::MemoryBlock& jpeg, uint8_t marker)
{
    const auto* d = static_cast<const uint8_t*> (jpeg.getData());

    // Starts after the two bytes of the start marker. A segment's length counts its own two bytes
    // but not the marker's, so the step is that length plus 2.
    for (size_t at = 2; at + 4 <= jpeg.getSize(); at += 2 + ((size_t) d[at + 2] << 8 | d[at + 3]))
    {
        if (d[at + 1] == marker)
            return at;

        // Compressed data follows the scan header and has no length to step over, so the walk ends
        // here. The scan marker itself can still be found, as the comparison comes first.
        if (d[at + 1] == 0xDA)
            break;
    }

    return 0;
}

// The block is taken by value, so the caller's picture stays whole and each case starts from
// undamaged bytes. Only the one byte changes; a checksum that covers it keeps its old value.
juce::MemoryBlock changed (juce::MemoryBlock data, size_t at, uint8_t value)
{
    data[at] = (char) value;
    return data;
}

/** Decodes the bytes from a block of exactly their size, so that a read
    past them is one past the allocation. */
juce::Image decodeExactly (const void* data, size_t size)
{
    // The copy lives on the heap at the exact size, where AddressSanitizer notices a read one byte
    // too far. A larger buffer with a shorter size passed along would hide it.
    const juce::MemoryBlock exact (data, size);
    return CImageDecoder::decode (exact.getData(), exact.getSize());
}

void expectWithinLimits (const juce::Image& image, const juce::String& what)
{
    // A null image passes, because this checks only what a decoded image must be like; whether it
    // should have decoded is for the caller to test.
    if (image.isValid())
    {
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB) << what;
        EXPECT_LE (image.getWidth(), CImageDecoder::maxSide) << what;
        EXPECT_LE (image.getHeight(), CImageDecoder::maxSide) << what;
    }
}

/** Smooth pixels, as JPEG keeps them: the first components of x * 5,
    y * 7, 200 and 230. */
std::vector<uint8_t> gradient (int w, int h, int components)
{
    std::vector<uint8_t> samples;

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Up to x = 51 and y = 36 the products stay below 256. Larger pictures would wrap, and
            // the hard edge would be blurred by JPEG and break the comparison. Four values are
            // ready, so components may be 1 to 4.
            const uint8_t pixel[] = { (uint8_t) (x * 5), (uint8_t) (y * 7), 200, 230 };
            samples.insert (samples.end(), pixel, pixel + components);
        }

    return samples;
}

juce::MemoryBlock juceJpeg (int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour ((uint8_t) (x * 5), (uint8_t) (y * 7), (uint8_t) 200));

    juce::JPEGImageFormat format;
    // High quality keeps the loss small beside the tolerance the pixel comparison allows.
    format.setQuality (0.95f);
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock juceAlphaPng (int w, int h)
{
    // Alpha pixels are held premultiplied, which loses colour where alpha is low: at alpha 3 a
    // channel of 200 is kept as 2. Hence the looser tolerance for this picture.
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour::fromRGBA (red (x, y), green (x, y), blue (x, y), alpha (x, y)));

    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}
} // namespace

TEST (ImageDecoder, decodesPngsOfEveryKindToTheirPixels)
{
    struct Case
    {
        const char* name;
        PngPicture png;
    };

    // A width of 23 leaves the shallow depths with a partly filled last byte: 23 bits take 3
    // bytes, 46 bits take 6, and 92 bits take 12. In the 3 by 2 picture the second, third and
    // fifth interlace passes hold no pixels, and the decoder must step over them without losing
    // its place.
    const Case cases[] = {
        { "rgba", patternPng (6, 8, 23, 17) },
        { "rgb", patternPng (2, 8, 23, 17) },
        { "grey", patternPng (0, 8, 23, 17) },
        { "grey of 1 bit", patternPng (0, 1, 23, 17) },
        { "grey of 2 bits", patternPng (0, 2, 23, 17) },
        { "grey and alpha", patternPng (4, 8, 23, 17) },
        { "palette of 4 bits with alpha", patternPng (3, 4, 23, 17) },
        { "palette of 8 bits with alpha", patternPng (3, 8, 23, 17) },
        { "rgb of 16 bits", patternPng (2, 16, 23, 17) },
        { "rgba of 16 bits", patternPng (6, 16, 23, 17) },
        { "grey of 16 bits", patternPng (0, 16, 23, 17) },
        { "interlaced rgba", patternPng (6, 8, 23, 17, 1) },
        { "interlaced grey and alpha of 16 bits", patternPng (4, 16, 23, 17, 1) },
        { "interlaced, smaller than its first grid", patternPng (2, 8, 3, 2, 1) },
    };

    for (const auto& c : cases)
    {
        const auto bytes = c.png.encode();
        const auto image = decodeExactly (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (image.isValid()) << c.name;
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB) << c.name;
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> ((int) c.png.width, (int) c.png.height)) << c.name;
        // One step of difference is allowed, since premultiplying may round either way.
        EXPECT_LE (largestDifference (image, [&c] (int x, int y) { return patternColour (c.png, x, y); }), 1) << c.name;
    }

    // As JUCE writes them: premultiplied pixels made straight, which rounds.
    const auto juce = juceAlphaPng (31, 9);
    const auto image = decodeExactly (juce.getData(), juce.getSize());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (31, 9));
    EXPECT_LE (
        largestDifference (image,
            [] (int x, int y) { return juce::Colour::fromRGBA (red (x, y), green (x, y), blue (x, y), alpha (x, y)); }),
        2);
}

TEST (ImageDecoder, decodesJpegsOfEveryKindToTheirPixels)
{
    // Neither side is a multiple of 16, so the last blocks of a subsampled picture reach beyond
    // the image and have to be cropped.
    const int w = 40, h = 30;
    const Expected rgb
        = [] (int x, int y) { return juce::Colour ((uint8_t) (x * 5), (uint8_t) (y * 7), (uint8_t) 200); };
    // A picture of one component carries only the first gradient value, so all three channels
    // follow x.
    const Expected grey
        = [] (int x, int) { return juce::Colour ((uint8_t) (x * 5), (uint8_t) (x * 5), (uint8_t) (x * 5)); };
    // Stored inverted (Adobe): each ink times the black.
    const Expected cmyk = [] (int x, int y) {
        // At x = 10 red is 50 * 230 / 255 = 45, and blue is 180 everywhere. The 230 is the fourth
        // component of gradient().
        return juce::Colour ((uint8_t) (x * 5 * 230 / 255), (uint8_t) (y * 7 * 230 / 255), (uint8_t) (200 * 230 / 255));
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock jpeg;
        Expected colour;
    };

    const Case cases[] = {
        { "JUCE's", juceJpeg (w, h), rgb },
        { "libjpeg's, subsampled", jpegFile (w, h, 3, gradient (w, h, 3)), rgb },
        { "progressive", jpegFile (w, h, 3, gradient (w, h, 3), true), rgb },
        { "grey", jpegFile (w, h, 1, gradient (w, h, 1)), grey },
        { "progressive grey", jpegFile (w, h, 1, gradient (w, h, 1), true), grey },
        { "cmyk", jpegFile (w, h, 4, gradient (w, h, 4)), cmyk },
    };

    for (const auto& c : cases)
    {
        const auto image = decodeExactly (c.jpeg.getData(), c.jpeg.getSize());
        ASSERT_TRUE (image.isValid()) << c.name;
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB) << c.name;
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (w, h)) << c.name;
        // JPEG is lossy, so the margin is wider than for PNG, yet swapped channels or a missing
        // inversion would still go far beyond it.
        EXPECT_LE (largestDifference (image, c.colour), 10) << c.name;
    }
}

// Both files hold the same samples and differ only in their scan script, so the number of scans
// decides the outcome. The limit has to lie between the two counts tested.
TEST (ImageDecoder, progressiveJpegsHaveAScanLimit)
{
    // One scan for the DC values, then eleven for each AC value (first pass
    // and refinements, bit by bit): hundreds of scans, each a pass over the
    // whole image.
    auto script = [] (int lastCoefficient)
    {
        std::vector<jpeg_scan_info> scans { { 1, { 0 }, 0, 0, 0, 0 } };

        // Each AC coefficient gets its own scans, with k as both the start and the end of the
        // range. An 8 by 8 block has 63 of them.
        for (int k = 1; k <= lastCoefficient; ++k)
        {
            // The first pass leaves out the lowest ten bits of the coefficient.
            scans.push_back ({ 1, { 0 }, k, k, 0, 10 });

            // Each refinement names the bit position reached before and the one it adds. Bits 9
            // down to 0 make ten scans, eleven with the first pass, so 40 coefficients take 1 + 40
            // * 11 = 441 scans and 63 take 694.
            for (int bit = 9; bit >= 0; --bit)
                scans.push_back ({ 1, { 0 }, k, k, bit + 1, bit });
        }

        return scans;
    };

    const auto samples = gradient (16, 16, 1);
    const auto fewer = jpegFile (16, 16, 1, samples, true, script (40)); // 441 scans
    const auto more = jpegFile (16, 16, 1, samples, true, script (63));  // 694 scans
    EXPECT_TRUE (CImageDecoder::decode (fewer.getData(), fewer.getSize()).isValid());
    EXPECT_FALSE (CImageDecoder::decode (more.getData(), more.getSize()).isValid());
}

TEST (ImageDecoder, truncatedPicturesAreNeverReadPast)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        size_t lastRefused; // every cut before this gives a null image
    };

    const auto png = patternPng (6, 8, 40, 30).encode();
    const auto interlaced = patternPng (4, 16, 40, 30, 1).encode();
    const auto pngDataEnd = [] (const juce::MemoryBlock& b)
    {
        // The end of the data in the first IDAT chunk, where its checksum starts: length and type
        // take 8 bytes, then the data. A cut before this point loses some of the pixels.
        const auto at = chunkAt (b, "IDAT");
        return at + 8 + bigEndian32 (b, at);
    };
    const auto jpeg = juceJpeg (40, 30);
    const auto progressive = jpegFile (40, 30, 3, gradient (40, 30, 3), true);

    const Case cases[] = {
        { "png", png, pngDataEnd (png) },
        { "interlaced png", interlaced, pngDataEnd (interlaced) },
        // Cut anywhere before the scan, in the frame header among them.
        { "jpeg", jpeg, markerAt (jpeg, 0xDA) },
        { "progressive jpeg", progressive, markerAt (progressive, 0xDA) },
    };

    for (const auto& c : cases)
    {
        // markerAt() returns 0 when it finds nothing, and then no cut would have to be refused and
        // the loop would prove little.
        ASSERT_GT (c.lastRefused, 40u) << c.name;

        // Tries every length from nothing at all to one byte short of the whole file.
        for (size_t cut = 0; cut < c.bytes.getSize(); ++cut)
        {
            const auto image = decodeExactly (c.bytes.getData(), cut);

            // Before lastRefused the result must be null. From there on both outcomes are allowed,
            // but an image that does come back must have its full size.
            if (cut < c.lastRefused)
            {
                EXPECT_FALSE (image.isValid()) << c.name << " cut at " << cut;
            }
            else if (image.isValid())
            {
                EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (40, 30)) << c.name << " cut at " << cut;
            }
        }
    }
}

TEST (ImageDecoder, damagedPngsAreRefused)
{
    const auto png = patternPng (6, 8, 20, 10).encode();
    const auto palette = patternPng (3, 8, 20, 10).encode();
    const auto crcAt = [] (const juce::MemoryBlock& b, const char* type)
    {
        const auto at = chunkAt (b, type);
        return at + 8 + bigEndian32 (b, at);
    };
    // Flipping a bit always changes the byte, whereas writing a fixed value might happen to match
    // what was there.
    const auto flipped = [] (const juce::MemoryBlock& b, size_t at) { return changed (b, at, byteAt (b, at) ^ 1); };
    // The damage is done to the picture's fields before encode() runs, unlike the cases that alter
    // bytes of a finished file.
    const auto made = [] (uint8_t colourType, uint8_t depth, const std::function<void (PngPicture&)>& damage)
    {
        auto picture = patternPng (colourType, depth, 20, 10);
        damage (picture);
        return picture.encode();
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        // False unless a case says otherwise, so entries with two values expect a refusal.
        bool decodes = false;
    };

    // Offset 4 in a chunk is the first letter of its type, and lower case there marks a chunk that
    // decoders may skip. Offset 7 is the last letter, which leaves the chunk critical but unknown.
    // Offset 8 is the first byte of data. A palette can do without its transparency, so only that
    // damage still decodes.
    const Case cases[] = {
        { "image data in an ancillary chunk", changed (png, chunkAt (png, "IDAT") + 4, 'i') },
        { "image data in an unknown critical chunk", changed (png, chunkAt (png, "IDAT") + 7, 'X') },
        { "header checksum", flipped (png, crcAt (png, "IHDR")) },
        { "image data checksum", flipped (png, crcAt (png, "IDAT") + 3) },
        { "palette checksum", flipped (palette, crcAt (palette, "PLTE")) },
        { "transparency checksum: the chunk is left out", flipped (palette, crcAt (palette, "tRNS")), true },
        { "zlib header", flipped (png, chunkAt (png, "IDAT") + 8) },
        { "filter type 5", made (6, 8, [] (PngPicture& p) { p.filter = 5; }) },
        { "filter type 255", made (6, 8, [] (PngPicture& p) { p.filter = 255; }) },
        { "rows shorter than the header's", made (6, 8, [] (PngPicture& p) { p.rows.back().resize (7); }) },
        { "bit depth 3", made (0, 8, [] (PngPicture& p) { p.bitDepth = 3; }) },
        { "colour type 5", made (6, 8, [] (PngPicture& p) { p.colourType = 5; }) },
        { "palette of 16 bits", made (3, 8, [] (PngPicture& p) { p.bitDepth = 16; }) },
        { "interlace method 2", made (6, 8, [] (PngPicture& p) { p.interlace = 2; }) },
        { "palette image without a palette",
            made (3, 8, [] (PngPicture& p) { p.palette.clear(), p.transparency.clear(); }) },
    };

    for (const auto& c : cases)
    {
        const auto image = decodeExactly (c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (image.isValid(), c.decodes) << c.name;
        expectWithinLimits (image, c.name);
    }
}

TEST (ImageDecoder, damagedJpegsAreRefused)
{
    const auto jpeg = juceJpeg (40, 30);
    // 0xC0 is the baseline frame marker. The checks below matter because an offset of 0 would put
    // the damage in the start of the file instead of these headers.
    const auto frame = markerAt (jpeg, 0xC0), scan = markerAt (jpeg, 0xDA);
    ASSERT_GT (frame, 0u);
    ASSERT_GT (scan, 0u);

    // The frame header: FF C0, length, precision, height, width, component
    // count, then per component its id, sampling factors and table. The
    // scan header: FF DA, length, component count, then id and tables.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "precision of 12 bits", changed (jpeg, frame + 4, 12) },
        { "precision of 0 bits", changed (jpeg, frame + 4, 0) },
        { "frame header shorter than its components", changed (jpeg, frame + 3, 5) },
        { "no components", changed (jpeg, frame + 9, 0) },
        { "sampling factor 0", changed (jpeg, frame + 11, 0x01) },
        { "sampling factor 5", changed (jpeg, frame + 11, 0x55) },
        { "quantisation table never defined", changed (jpeg, frame + 12, 3) },
        { "scan of no components", changed (jpeg, scan + 4, 0) },
        { "scan of an unknown component", changed (jpeg, scan + 5, 99) },
        { "scan with Huffman tables never defined", changed (jpeg, scan + 6, 0x33) },
    };

    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE (decodeExactly (bytes.getData(), bytes.getSize()).isValid()) << name;
}

TEST (ImageDecoder, randomlyDamagedPicturesDecodeOrAreRefused)
{
    const juce::MemoryBlock pictures[] = {
        patternPng (6, 8, 40, 30).encode(),
        patternPng (3, 4, 40, 30).encode(),
        patternPng (2, 16, 40, 30, 1).encode(),
        juceJpeg (40, 30),
        jpegFile (40, 30, 3, gradient (40, 30, 3), true),
        jpegFile (40, 30, 4, gradient (40, 30, 4)),
    };

    // A fixed seed gives the same damage on each run, so a failing variant can be repeated.
    juce::Random random (20240611);
    int decoded = 0, refused = 0;

    for (const auto& picture : pictures)
        for (int variant = 0; variant < 300; ++variant)
        {
            auto bytes = picture;

            // Writes one to six random bytes. Two may land on the same place or store the value
            // already there, so a variant can come out undamaged.
            for (int n = 1 + random.nextInt (6); --n >= 0;)
                bytes[(size_t) random.nextInt ((int) bytes.getSize())] = (char) random.nextInt (256);

            // Every other one cut short as well.
            const auto size = variant % 2 == 0 ? bytes.getSize() : (size_t) random.nextInt ((int) bytes.getSize());
            // The odd variants take a length from 0 to one less than the whole, so the end of the
            // file is missing for them.
            const auto image = decodeExactly (bytes.getData(), size);
            expectWithinLimits (image, "variant " + juce::String (variant));
            // The conditional picks one of the two counters and the increment applies to it.
            ++(image.isValid() ? decoded : refused);
        }

    // The damage is neither always fatal nor always missed.
    EXPECT_GT (decoded, 100);
    // Out of 1800 pictures, six times 300. Without both limits the test would still pass if the
    // decoder refused everything or accepted everything.
    EXPECT_GT (refused, 100);
}

TEST (ImageDecoder, chunkLengthsAreNotTakenOnTrust)
{
    // A few bytes claiming 2 GB of text ahead of the image data, which
    // libpng would allocate and clear before finding them missing.
    auto png = patternPng (6, 8, 20, 10).encode();
    // The length is 0x7FFFFFFF, the largest PNG allows, but only three bytes of data follow the
    // type: a keyword, its terminating zero and one character.
    const uint8_t hugeChunk[] = { 0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't', 'a', 0, 'b' };
    // Placed where the IDAT chunk began, so a decoder reading in order meets the claim before any
    // pixels.
    png.insert (hugeChunk, sizeof (hugeChunk), chunkAt (png, "IDAT"));

    // ru_maxrss is the highest memory use of the process so far and never falls, so the difference
    // shows only growth beyond earlier peaks.
    rusage before {}, after {};
    getrusage (RUSAGE_SELF, &before);
    EXPECT_FALSE (decodeExactly (png.getData(), png.getSize()).isValid());
    getrusage (RUSAGE_SELF, &after);
    // Linux counts this in kB, which makes the limit 256 MB, an eighth of what the chunk claims.
    // That leaves room for ordinary growth.
    EXPECT_LT (after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kB more at the peak";
}
