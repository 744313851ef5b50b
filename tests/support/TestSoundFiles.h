#pragma once

// FLAC, Ogg and AIFF fixtures written through libsndfile, for the decoded
// source's tests and fuzz seeds. libsndfile writes no AIFF loop: addAiffLoop
// adds its MARK and INST chunks.

#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvel::test
{

/** Writes interleaved integer samples of the given width (format: libsndfile's
    container and codec). False when libsndfile refuses. */
inline bool writeSoundFile (
    const std::string& path, int format, int channels, int bits, const std::vector<int32_t>& samples, int rate = 44100)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);

    if (file == nullptr)
        return false;

    std::vector<int> aligned;

    for (const auto value : samples)
        aligned.push_back ((int) ((uint32_t) value << (32 - bits)));

    const auto frames = (sf_count_t) samples.size() / channels;
    const bool written = sf_writef_int (file, aligned.data(), frames) == frames;
    return sf_close (file) == 0 && written;
}

/** Writes interleaved float samples; quality 0 to 1 for lossy codecs, or
    below 0 for libsndfile's default. */
inline bool writeSoundFile (const std::string& path, int format, int channels, const std::vector<float>& samples,
    int rate = 44100, double quality = -1.0)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);

    if (file == nullptr)
        return false;

    if (quality >= 0.0)
        sf_command (file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof (quality));

    const auto frames = (sf_count_t) samples.size() / channels;
    const bool written = sf_writef_float (file, samples.data(), frames) == frames;
    return sf_close (file) == 0 && written;
}

/** Adds MARK and INST chunks to an AIFF file: markers 1 and 2 at begin and
    end (the positions between frames the format gives them), the sustain
    loop between them in loopMode (0 none, 1 forward). */
inline bool addAiffLoop (const std::string& path, int baseNote, uint32_t begin, uint32_t end, int loopMode = 1)
{
    std::vector<uint8_t> bytes;

    {
        std::ifstream in (path, std::ios::binary);
        bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    }

    if (bytes.size() < 12)
        return false;

    const auto put = [&bytes] (uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bytes.push_back ((uint8_t) (value >> (8 * i)));
    };

    bytes.insert (bytes.end(), { 'M', 'A', 'R', 'K' });
    put (2 + 2 * 8, 4);
    put (2, 2);

    for (const auto& [id, at] : { std::pair { 1u, begin }, std::pair { 2u, end } })
    {
        put (id, 2);
        put (at, 4);
        put (0, 2); // empty name and its pad byte
    }

    bytes.insert (bytes.end(), { 'I', 'N', 'S', 'T' });
    put (20, 4);
    bytes.insert (bytes.end(), { (uint8_t) baseNote, 0, 0, 127, 1, 127 });
    put (0, 2);                   // gain
    put ((uint32_t) loopMode, 2); // sustain loop
    put (1, 2);
    put (2, 2);
    put (0, 6); // no release loop

    const auto formSize = (uint32_t) bytes.size() - 8;

    for (int i = 0; i < 4; ++i)
        bytes[(size_t) (4 + i)] = (uint8_t) (formSize >> (8 * (3 - i)));

    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    return (bool) out;
}

} // namespace orvel::test
