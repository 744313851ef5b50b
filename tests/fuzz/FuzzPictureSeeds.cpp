// Writes the seed corpus of the picture target with our own encoders:
//   orvel_fuzz_picture_seeds FOLDER
// PNGs and JPEGs as JUCE writes them, and the kinds it does not write (grey,
// palette, 16-bit, interlaced, CMYK, progressive) from TestPictures.h.

#include "../support/TestPictures.h"

#include <iostream>

namespace
{
// Fills every pixel from its position, so colour and alpha change across the picture. Values wrap
// at 256: in column 13 the alpha is 260, stored as 4.
juce::Image pattern (juce::Image::PixelFormat format, int w, int h)
{
    juce::Image image (format, w, h, true, juce::SoftwareImageType());

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y,
                juce::Colour::fromRGBA ((uint8_t) (x * 9), (uint8_t) (y * 13), (uint8_t) (x * y), (uint8_t) (x * 20)));

    return image;
}

// Encodes into memory, so that JUCE's pictures and the hand-made ones end up in one list of byte
// blocks.
juce::MemoryBlock written (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** A small picture's rows in one of PNG's colour types and depths. */
orvel::test::PngPicture png (uint8_t colourType, uint8_t depth, uint8_t interlace = 0)
{
    orvel::test::PngPicture p;
    p.width = 13;
    p.height = 9;
    p.colourType = colourType;
    p.bitDepth = depth;
    p.interlace = interlace;
    // Bits per row rounded up to whole bytes: 13 grey pixels of 1 bit take 2 bytes, 13 RGBA pixels
    // of 16 bits take 104. The channel count follows from the colour type, which must therefore be
    // set first.
    const size_t rowBytes = (p.width * (size_t) p.channels() * depth + 7) / 8;

    for (uint32_t y = 0; y < p.height; ++y)
    {
        std::vector<uint8_t> row (rowBytes);

        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = (uint8_t) (i * 7 + y * 31);

        p.rows.push_back (row);
    }

    // Colour type 3 stores palette indices. The palette gets an entry for every index the depth
    // can express, 16 at 4 bits and 256 at 8, so no byte pattern in the rows points past its end.
    if (colourType == 3)
    {
        for (int i = 0; i < (1 << depth); ++i)
            p.palette.insert (p.palette.end(), { (uint8_t) i, (uint8_t) (255 - i), (uint8_t) (i * 3) });

        // Alpha for the first four entries only; PNG treats the remaining ones as opaque.
        p.transparency = { 0, 64, 128, 255 };
    }

    return p;
}

// One byte per component, w * h * components in all: 760 for the 19 by 10 CMYK picture. Values
// climb by 3 and wrap after 255.
std::vector<uint8_t> samples (int w, int h, int components)
{
    std::vector<uint8_t> s ((size_t) (w * h * components));

    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (uint8_t) (i * 3);

    return s;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: orvel_fuzz_picture_seeds FOLDER\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    juce::PNGImageFormat pngFormat;
    juce::JPEGImageFormat jpegFormat;
    jpegFormat.setQuality (0.8f);
    using orvel::test::jpegFile;

    // JPEG codes blocks of 8 by 8 pixels, so 21 by 11 and 19 by 10 leave partly filled blocks at
    // the right and bottom edges.
    const std::pair<const char*, juce::MemoryBlock> seeds[] = {
        { "juce-argb.png", written (pngFormat, pattern (juce::Image::ARGB, 21, 11)) },
        { "juce-rgb.png", written (pngFormat, pattern (juce::Image::RGB, 21, 11)) },
        { "juce.jpg", written (jpegFormat, pattern (juce::Image::RGB, 21, 11)) },
        { "grey1.png", png (0, 1).encode() },
        { "grey16.png", png (0, 16).encode() },
        { "grey-alpha.png", png (4, 8).encode() },
        { "palette4.png", png (3, 4).encode() },
        { "palette8.png", png (3, 8).encode() },
        { "rgb16.png", png (2, 16).encode() },
        { "rgba16-interlaced.png", png (6, 16, 1).encode() },
        { "rgb-interlaced.png", png (2, 8, 1).encode() },
        { "grey.jpg", jpegFile (19, 10, 1, samples (19, 10, 1)) },
        { "cmyk.jpg", jpegFile (19, 10, 4, samples (19, 10, 4)) },
        { "progressive.jpg", jpegFile (19, 10, 3, samples (19, 10, 3), true) },
    };

    // Stops at the first file that cannot be written; those already written stay in the folder.
    for (const auto& [name, bytes] : seeds)
        if (! folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()))
        {
            std::cerr << "orvel_fuzz_picture_seeds: cannot write " << name << "\n";
            return 1;
        }

    return 0;
}
