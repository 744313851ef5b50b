// Writes the seed corpus of the decoded-file target through libsndfile:
//   orvel_fuzz_decoded_seeds FOLDER
// FLAC of 8, 16 and 24 bits, Ogg Vorbis, AIFF with a loop, little-endian
// AIFC and a 64-bit float WAV, each short, so that mutations reach their
// frames as well as their headers.

#include "../support/TestSoundFiles.h"

#include <cmath>
#include <filesystem>
#include <iostream>

using namespace orvel;
namespace fs = std::filesystem;

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: orvel_fuzz_decoded_seeds FOLDER\n";
        return 2;
    }

    const fs::path folder = argv[1];
    fs::create_directories (folder);

    std::vector<int32_t> ramp;
    std::vector<float> sine;

    for (int i = 0; i < 2 * 300; ++i)
    {
        ramp.push_back ((i * 97) % 256 - 128);
        sine.push_back ((float) (0.5 * std::sin (i * 0.1)));
    }

    const auto scaled = [&ramp] (int shift)
    {
        std::vector<int32_t> values;

        for (const auto value : ramp)
            values.push_back (value * (1 << shift));

        return values;
    };

    struct Seed
    {
        const char* name;
        int format, channels, bits;
        std::vector<int32_t> samples;
    };

    const Seed seeds[] = {
        { "mono8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 1, 8, ramp },
        { "stereo16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16, scaled (8) },
        { "stereo24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 24, scaled (16) },
        { "mono16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 16, scaled (8) },
        { "little32.aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE, 2, 32, scaled (24) },
    };

    bool ok = true;

    for (const auto& [name, format, channels, bits, samples] : seeds)
        ok = ok && test::writeSoundFile ((folder / name).string(), format, channels, bits, samples);

    ok = ok && test::addAiffLoop ((folder / "mono16.aiff").string(), 60, 100, 250);
    ok = ok && test::writeSoundFile ((folder / "sine.ogg").string(), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, sine);
    ok = ok && test::writeSoundFile ((folder / "double.wav").string(), SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, sine);

    if (! ok)
    {
        std::cerr << "orvel_fuzz_decoded_seeds: " << sf_strerror (nullptr) << "\n";
        return 1;
    }

    return 0;
}
