#pragma once

// PNG and JPEG files of our own making, for the image decoder's tests and
// fuzz seeds: the kinds JUCE's encoders do not write (grey, palette, 16-bit,
// interlaced, CMYK, progressive) and damage at exact places.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace orvel::test
{

/** A PNG written chunk by chunk. rows holds each row's packed samples
    without its filter byte; interlaced pictures need whole bytes per pixel. */
struct PngPicture
{
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 8, colourType = 6, interlace = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> palette, transparency;
    uint8_t filter = 0; // before every row; above 4 is damage

    int channels() const
    {
        switch (colourType)
        {
            case 2:
                return 3;
            case 4:
                return 2;
            case 6:
                return 4;
            default:
                return 1;
        }
    }

    juce::MemoryBlock encode() const
    {
        std::vector<uint8_t> raw;
        const size_t pixelBytes = (size_t) (channels() * bitDepth / 8);

        auto addRow = [this, &raw] (const uint8_t* bytes, size_t count)
        {
            raw.push_back (filter);
            raw.insert (raw.end(), bytes, bytes + count);
        };

        if (interlace == 0)
        {
            for (const auto& row : rows)
                addRow (row.data(), row.size());
        }
        else
        {
            // Adam7: seven passes over ever finer grids; empty ones are left out.
            static const int x0[] = { 0, 4, 0, 2, 0, 1, 0 }, y0[] = { 0, 0, 4, 0, 2, 0, 1 };
            static const int dx[] = { 8, 8, 4, 4, 2, 2, 1 }, dy[] = { 8, 8, 8, 4, 4, 2, 2 };

            for (int pass = 0; pass < 7; ++pass)
                for (uint32_t y = (uint32_t) y0[pass]; y < height; y += (uint32_t) dy[pass])
                {
                    std::vector<uint8_t> row;

                    for (uint32_t x = (uint32_t) x0[pass]; x < width; x += (uint32_t) dx[pass])
                        row.insert (row.end(), rows[y].begin() + (long) (x * pixelBytes),
                            rows[y].begin() + (long) ((x + 1) * pixelBytes));

                    if (! row.empty())
                        addRow (row.data(), row.size());
                }
        }

        std::vector<uint8_t> compressed (compressBound ((uLong) raw.size()));
        auto compressedSize = (uLongf) compressed.size();
        compress2 (compressed.data(), &compressedSize, raw.data(), (uLong) raw.size(), 9);
        compressed.resize (compressedSize);

        juce::MemoryOutputStream out;
        const uint8_t signature[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
        out.write (signature, sizeof (signature));

        std::vector<uint8_t> header (13);
        putBigEndian32 (header.data(), width);
        putBigEndian32 (header.data() + 4, height);
        header[8] = bitDepth;
        header[9] = colourType;
        header[12] = interlace;
        writeChunk (out, "IHDR", header);

        if (! palette.empty())
            writeChunk (out, "PLTE", palette);

        if (! transparency.empty())
            writeChunk (out, "tRNS", transparency);

        writeChunk (out, "IDAT", compressed);
        writeChunk (out, "IEND", {});
        return out.getMemoryBlock();
    }

    static void putBigEndian32 (uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = (uint8_t) (v >> (24 - 8 * i));
    }

    static void writeChunk (juce::OutputStream& out, const char* type, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> chunk (8);
        putBigEndian32 (chunk.data(), (uint32_t) data.size());
        std::copy (type, type + 4, chunk.begin() + 4);
        chunk.insert (chunk.end(), data.begin(), data.end());
        chunk.resize (chunk.size() + 4);
        putBigEndian32 (
            chunk.data() + chunk.size() - 4, (uint32_t) crc32 (0, chunk.data() + 4, (uInt) (chunk.size() - 8)));
        out.write (chunk.data(), chunk.size());
    }
};

/** A JPEG written by libjpeg from w x h pixels of 1 (grey), 3 (RGB) or 4
    (CMYK, stored inverted as Adobe's files do) samples; progressive with
    libjpeg's own script, or with the script given. */
inline juce::MemoryBlock jpegFile (int w, int h, int components, const std::vector<uint8_t>& samples,
    bool progressive = false, const std::vector<jpeg_scan_info>& script = {})
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // Our fixtures are valid: libjpeg's default, which exits, never runs.
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);

    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    jpeg_mem_dest (&info, &encoded, &encodedSize);

    info.image_width = (JDIMENSION) w;
    info.image_height = (JDIMENSION) h;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 95, TRUE);

    if (progressive)
        jpeg_simple_progression (&info);

    if (! script.empty())
    {
        info.scan_info = script.data();
        info.num_scans = (int) script.size();
    }

    jpeg_start_compress (&info, TRUE);

    while (info.next_scanline < info.image_height)
    {
        auto row = const_cast<JSAMPROW> (samples.data() + (size_t) info.next_scanline * (size_t) (w * components));
        jpeg_write_scanlines (&info, &row, 1);
    }

    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);
    juce::MemoryBlock result (encoded, encodedSize);
    std::free (encoded);
    return result;
}

} // namespace orvel::test
