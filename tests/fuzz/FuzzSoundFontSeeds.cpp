// Writes the SoundFont fuzz target's seeds: small banks of our own writer
// with global zones on both levels, ranges, offsets, loops, a stereo pair
// and an exclusive class, and an SF3 bank of an Ogg Vorbis sample.
//   orvel_fuzz_soundfont_seeds FOLDER

#include "../support/TestSoundFiles.h"
#include "../support/TestSoundFont.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

using orvel::test::TestSoundFont;

// Builds three banks in memory, each a variation on the same short ramp or a sine, then serialises
// them in one loop at the end. Exits 2 on wrong use, 1 when a bank could not be written and 0 when
// all three were.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: orvel_fuzz_soundfont_seeds FOLDER\n";
        return 2;
    }

    using TSF = TestSoundFont;
    const std::filesystem::path folder (argv[1]);
    std::filesystem::create_directories (folder);

    std::vector<int16_t> ramp;
    // The last value is 199 * 100 = 19900, so the cast to int16_t never overflows.
    for (int i = 0; i < 200; ++i)
        ramp.push_back ((int16_t) (i * 100));

    TSF small;
    small.samples = { { "Ramp", ramp, 20, 150 } };
    small.instruments = { { "Keys", { { TSF::value (54, 1), TSF::value (53, 0) } } } };
    small.presets = { { "Keys", 0, 0, { { TSF::value (41, 0) } } } };

    TSF full;
    // L and R sit at positions 1 and 2 of the list and each names the other's position as its
    // partner, so reordering the samples breaks the pair.
    full.samples = { { "Ramp", ramp, 20, 150, 22050, 57, -7 }, { "L", ramp, 0, 0, 44100, 60, 0, 2, 4 },
        { "R", ramp, 0, 0, 44100, 60, 0, 1, 2 } };
    // A first zone without a 53 entry is global: its values hold for the zones after it. In the
    // others a range comes first and 53, the index into samples, comes last, as the format
    // demands.
    full.instruments = { { "Keys",
                             { { TSF::value (48, 60), TSF::value (54, 1) },
                                 { TSF::range (43, 40, 80), TSF::value (51, 2), TSF::value (0, 10), TSF::value (1, -10),
                                     TSF::value (2, 5), TSF::value (34, 1200), TSF::value (35, -1200),
                                     TSF::value (37, 200), TSF::value (17, -250), TSF::value (57, 3),
                                     TSF::value (40, 50), TSF::value (8, 5000), TSF::value (53, 0) } } },
        { "Stereo", { { TSF::value (58, 72), TSF::value (53, 1) }, { TSF::value (58, 72), TSF::value (53, 2) } } } };
    // Here 41 closes a zone and indexes instruments, so 1 picks "Stereo" and 0 "Keys".
    full.presets = { { "Stereo", 5, 8, { { TSF::value (41, 1) } } },
        { "Grand", 0, 0,
            { { TSF::value (48, 30), TSF::value (52, 10) },
                { TSF::range (43, 60, 90), TSF::range (44, 20, 100), TSF::value (41, 0) } } } };

    // An Ogg Vorbis sample, encoded by libsndfile, as an SF3 bank holds it.
    TSF sf3 = small;
    std::vector<float> sine;
    for (int i = 0; i < 2000; ++i)
        sine.push_back (0.5f * std::sin ((float) i * 0.0628f));
    const auto ogg = folder / "sample.ogg";
    // The encoder writes to a file, so the sample goes through the folder and its raw bytes are
    // read back.
    orvel::test::writeSoundFile (ogg.string(), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, sine);
    std::ifstream in (ogg, std::ios::binary);
    sf3.samples[0].compressed.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    // Closed first, since some platforms refuse to remove an open file; removing it leaves only
    // banks among the seeds.
    in.close();
    std::filesystem::remove (ogg);

    int written = 0;

    for (const auto& [name, bank] :
        { std::pair { "small.sf2", small }, std::pair { "full.sf2", full }, std::pair { "ogg.sf3", sf3 } })
    {
        const auto bytes = bank.bytes();
        std::ofstream out (folder / name, std::ios::binary);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        // A failed open or write leaves the stream bad and the bank uncounted.
        written += out.good() ? 1 : 0;
    }

    return written == 3 ? 0 : 1;
}
