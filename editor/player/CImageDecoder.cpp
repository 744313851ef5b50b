#include "CImageDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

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

bool withinLimits (int64_t w, int64_t h) noexcept
{
    return w >= 1 && h >= 1 && w <= CImageDecoder::maxSide && h <= CImageDecoder::maxSide
        && w * h <= CImageDecoder::maxPixels;
}

// Both libraries write straight into JUCE's pixels, in its byte order.
constexpr bool bgraPixels = juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexA == 3;
constexpr bool argbPixels = juce::PixelARGB::indexA == 0 && juce::PixelARGB::indexR == 1;
static_assert (bgraPixels || argbPixels, "JUCE's pixel layout has no libpng or libjpeg equivalent here");

/** Where a decoder puts its rows: an ARGB image of w x h, or null when it
    cannot be made. */
uint8_t* allocatePixels (juce::Image& image, int w, int h, int& lineStride) noexcept
{
    try
    {
        // Every row is written before the image is handed out.
        image = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
        const juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
        lineStride = bits.lineStride;
        return bits.pixelStride == 4 ? bits.data : nullptr;
    }
    catch (...)
    {
        return nullptr;
    }
}

/** The bytes libpng reads, and how far it has read. */
struct PngSource
{
    const uint8_t* data;
    size_t size;
    size_t position;
};

void pngRead (png_structp png, png_bytep out, size_t count)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));

    if (count > source->size - source->position)
        png_error (png, "read past the end");

    std::memcpy (out, source->data + source->position, count);
    source->position += count;
}

// libpng's own handlers print; the error must still end in its longjmp.
[[noreturn]] void pngError (png_structp png, png_const_charp)
{
    png_longjmp (png, 1);
}

void pngWarning (png_structp, png_const_charp)
{
}

/** Whether every chunk lies within the bytes: libpng allocates a chunk's
    claimed length before reading it, and a few bytes can claim 2 GB. */
bool pngChunksWithin (const uint8_t* d, size_t size) noexcept
{
    for (size_t at = 8; at < size;)
    {
        if (size - at < 12 || bigEndian32 (d + at) > size - at - 12)
            return false;

        if (std::memcmp (d + at + 4, "IEND", 4) == 0)
            break;

        at += 12 + bigEndian32 (d + at);
    }

    return true;
}

/** libpng's errors jump back to the setjmp here: only plain data lives in
    this frame, and the image is made in allocatePixels, which has returned
    by the time anything can jump. */
bool readPng (const uint8_t* data, size_t size, juce::Image& image)
{
    PngSource source { data, size, 0 };
    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);

    if (png == nullptr)
        return false;

    png_infop info = png_create_info_struct (png);

    if (info == nullptr)
    {
        png_destroy_read_struct (&png, nullptr, nullptr);
        return false;
    }

    if (setjmp (png_jmpbuf (png)) != 0)
    {
        png_destroy_read_struct (&png, &info, nullptr);
        return false;
    }

    png_set_read_fn (png, &source, pngRead);
    png_set_user_limits (png, CImageDecoder::maxSide, CImageDecoder::maxSide);
    png_read_info (png, info);

    const auto width = png_get_image_width (png, info), height = png_get_image_height (png, info);
    const auto colourType = png_get_color_type (png, info);
    const bool hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid (png, info, PNG_INFO_tRNS) != 0;

    if (! withinLimits (width, height))
        png_error (png, "too large");

    // Everything to 8-bit RGBA in JUCE's byte order; gamma is left as
    // stored, as JUCE's own loader leaves it.
    png_set_expand (png);
    png_set_scale_16 (png);
    png_set_gray_to_rgb (png);

    if (bgraPixels)
        png_set_bgr (png);
    else
        png_set_swap_alpha (png);

    png_set_filler (png, 0xFF, bgraPixels ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    const int passes = png_set_interlace_handling (png);
    png_read_update_info (png, info);

    int lineStride = 0;
    uint8_t* pixels = nullptr;

    if (png_get_rowbytes (png, info) == (size_t) width * 4)
        pixels = allocatePixels (image, (int) width, (int) height, lineStride);

    if (pixels == nullptr)
        png_error (png, "no pixels");

    // Each pass fills in its pixels of rows the earlier passes wrote.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row (png, pixels + (size_t) y * (size_t) lineStride, nullptr);

    // What follows the last row is not needed, so not read.
    png_destroy_read_struct (&png, &info, nullptr);

    // JUCE draws premultiplied pixels.
    if (hasAlpha)
        for (png_uint_32 y = 0; y < height; ++y)
        {
            auto* row = reinterpret_cast<juce::PixelARGB*> (pixels + (size_t) y * (size_t) lineStride);

            for (png_uint_32 x = 0; x < width; ++x)
                row[x].premultiply();
        }

    return true;
}

juce::Image decodePng (const uint8_t* data, size_t size)
{
    juce::Image image;
    return pngChunksWithin (data, size) && readPng (data, size, image) ? image : juce::Image();
}

// A progressive file may hold any number of scans, each a pass over the
// whole image; libjpeg-turbo's own tools stop at this many.
constexpr int maxJpegScans = 500;

// libjpeg's working memory beyond the image (whole-image coefficients of
// progressive files): four components at the largest canvas.
constexpr long maxJpegMemory = (long) CImageDecoder::maxPixels * 4 * 2;

struct JpegErrors
{
    jpeg_error_mgr manager; // first: libjpeg hands its address back as the error manager
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

// Warnings (a file cut short, extra bytes) are not the user's to read.
void jpegQuiet (j_common_ptr)
{
}

void jpegQuietMessage (j_common_ptr, int)
{
}

void jpegProgress (j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maxJpegScans)
        jpegErrorExit (info);
}

/** CMYK in place to JUCE's order; Adobe's files store the inks inverted. */
void cmykToPixels (uint8_t* row, JDIMENSION width, bool inverted) noexcept
{
    for (JDIMENSION x = 0; x < width; ++x, row += 4)
    {
        int c = row[0], m = row[1], y = row[2], k = row[3];

        if (! inverted)
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;

        const auto r = (uint8_t) ((c * k + 127) / 255), g = (uint8_t) ((m * k + 127) / 255),
                   b = (uint8_t) ((y * k + 127) / 255);
        row[juce::PixelARGB::indexA] = 255;
        row[juce::PixelARGB::indexR] = r;
        row[juce::PixelARGB::indexG] = g;
        row[juce::PixelARGB::indexB] = b;
    }
}

/** libjpeg's errors jump back to the setjmp here: only plain data lives in
    this frame, and the image is made in allocatePixels, which has returned
    by the time anything can jump. */
bool readJpeg (const uint8_t* data, size_t size, juce::Image& image)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    std::memset (&info, 0, sizeof (info));
    std::memset (&progress, 0, sizeof (progress));

    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegErrorExit;
    errors.manager.output_message = jpegQuiet;
    errors.manager.emit_message = jpegQuietMessage;
    progress.progress_monitor = jpegProgress;

    if (setjmp (errors.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    jpeg_create_decompress (&info);
    info.progress = &progress;
    info.mem->max_memory_to_use = maxJpegMemory;
    // Short data ends in a made-up end marker, never a read past the bytes.
    jpeg_mem_src (&info, data, (unsigned long) size);
    jpeg_read_header (&info, TRUE);

    if (! withinLimits (info.image_width, info.image_height))
        jpegErrorExit ((j_common_ptr) &info);

    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : (bgraPixels ? JCS_EXT_BGRA : JCS_EXT_ARGB);
    jpeg_start_decompress (&info);

    int lineStride = 0;
    uint8_t* pixels = nullptr;

    if (info.output_components == 4 && info.output_width == info.image_width && info.output_height == info.image_height)
        pixels = allocatePixels (image, (int) info.output_width, (int) info.output_height, lineStride);

    if (pixels == nullptr)
        jpegErrorExit ((j_common_ptr) &info);

    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels + (size_t) info.output_scanline * (size_t) lineStride;

        if (jpeg_read_scanlines (&info, &row, 1) != 1)
            jpegErrorExit ((j_common_ptr) &info);

        if (cmyk)
            cmykToPixels (row, info.output_width, info.saw_Adobe_marker);
    }

    // What follows the last row is not needed, so not read.
    jpeg_destroy_decompress (&info);
    return true;
}

juce::Image decodeJpeg (const uint8_t* data, size_t size)
{
    juce::Image image;
    return readJpeg (data, size, image) ? image : juce::Image();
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

    if (! readSize (data, size, w, h) || ! withinLimits (w, h))
        return {};

    // Sized, so a PNG, JPEG or GIF by its first byte. JUCE's GIF decoder
    // reads before its buffer on every image (its first LZW block); GIFs stay
    // undecodable rather than run it on hostile bytes.
    const auto* d = static_cast<const uint8_t*> (data);

    if (d[0] == 0x89)
        return decodePng (d, size);

    if (d[0] == 0xFF)
        return decodeJpeg (d, size);

    return {};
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
