// SoundFont banks: importing every preset of a General MIDI sized bank and
// loading one preset, beside reading the bank's bytes (goal: the import in
// seconds, a preset in well under a second).
//
// Instrument loads against the plain loop that reads the same file's bytes:
// the load's cost per group must stay flat as the groups grow (goal: 50,000
// groups in well under a second). SFZ instruments against reading the
// preloads of their WAV files (goal: 1,000 regions over 1 GB load at the
// speed of reading the preloads).

#include "../tests/support/TestFiles.h"
#include "../tests/support/TestSoundFont.h"

#include <MFileStream.h>
#include <MInstrument.h>
#include <MInstrumentWriter.h>
#include <MSoundFontImport.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** An instrument of n groups, a third of them active, each with the given
    number of zones of one shared embedded sample. */
std::string writeGroups (const orvel::test::TempDir& dir, int n, int zones)
{
    orvel::test::writeFile (dir.path ("a.wav"), orvel::test::wav16 (2, orvel::test::rampSamples (300, 2)));
    orvel::MInstrumentDocument doc;
    doc.samplesEmbedded = true;

    for (int g = 0; g < n; ++g)
    {
        orvel::MInstrumentDocument::Group group;
        group.name = "Group " + std::to_string (g);
        group.record.active = g % 3 == 0 ? 1 : 0;
        for (int z = 0; z < zones; ++z)
            group.zones.push_back (orvel::test::fullRangeZone ("a", dir.path ("a.wav"), 300));
        doc.groups.push_back (std::move (group));
    }

    std::string error;
    const auto path = dir.path ("groups.qrx");
    orvel::MInstrumentWriter::write (doc, path, error);
    return path;
}

void setCounters (benchmark::State& state)
{
    // Groups per second: flat across sizes when the load is linear.
    state.SetItemsProcessed ((int64_t) state.iterations() * state.range (0));
}

void BM_LoadGroups (benchmark::State& state)
{
    orvel::test::TempDir dir;
    const auto path = writeGroups (dir, (int) state.range (0), (int) state.range (1));
    orvel::MInstrument instrument;

    for (auto _ : state)
        benchmark::DoNotOptimize (instrument.loadInstrument (path));

    setCounters (state);
}

/** The plain loop the loads are set beside: every byte of the file read. */
size_t readWholeFile (const std::string& path)
{
    static std::vector<char> chunk (1 << 16);
    std::FILE* in = std::fopen (path.c_str(), "rb");
    size_t total = 0;

    while (const size_t got = std::fread (chunk.data(), 1, chunk.size(), in))
        total += got;

    std::fclose (in);
    return total;
}

void BM_ReadFileBytes (benchmark::State& state)
{
    orvel::test::TempDir dir;
    const auto path = writeGroups (dir, (int) state.range (0), (int) state.range (1));

    for (auto _ : state)
        benchmark::DoNotOptimize (readWholeFile (path));

    setCounters (state);
}
/** An SFZ instrument of n regions, each on a WAV file of its own of kb
    kilobytes (16-bit stereo), velocity layers over the keyboard. */
std::string writeSfz (const orvel::test::TempDir& dir, int n, int kb)
{
    const int frames = kb * 1024 / 4;
    const auto samples = orvel::test::wav16 (2, orvel::test::rampSamples (frames, 2));
    std::string text = "<group> ampeg_release=0.3\n";

    for (int r = 0; r < n; ++r)
    {
        const auto name = "s" + std::to_string (r) + ".wav";
        orvel::test::writeFile (dir.path (name), samples);
        text += "<region> sample=" + name + " key=" + std::to_string (r % 128)
            + " lovel=" + std::to_string (r / 128 * 8 % 128) + "\n";
    }

    const auto path = dir.path ("many.sfz");
    orvel::test::writeFile (path, orvel::test::Bytes (text.begin(), text.end()));
    return path;
}

void BM_LoadSfz (benchmark::State& state)
{
    orvel::test::TempDir dir;
    const auto path = writeSfz (dir, (int) state.range (0), (int) state.range (1));
    orvel::MInstrument instrument;

    for (auto _ : state)
        benchmark::DoNotOptimize (instrument.loadInstrument (path));

    state.SetItemsProcessed ((int64_t) state.iterations() * state.range (0));
}

/** What a streaming load must do at least: read each WAV's header and
    preload (the instrument's stream buffer length, 16-bit stereo) into
    memory of its own, kept until the instrument goes. */
void BM_ReadSfzPreloads (benchmark::State& state)
{
    orvel::test::TempDir dir;
    writeSfz (dir, (int) state.range (0), (int) state.range (1));
    const auto preloadBytes = (size_t) orvel::MInstrumentSettings::defaults().streamBufferFrames * 4u + 44u;

    for (auto _ : state)
    {
        size_t total = 0;
        std::vector<std::unique_ptr<char[]>> held;

        for (int r = 0; r < state.range (0); ++r)
        {
            orvel::MFileStream in;
            in.openForReading (dir.path ("s" + std::to_string (r) + ".wav"));
            held.push_back (std::make_unique<char[]> (preloadBytes));
            total += in.read (held.back().get(), preloadBytes);
        }

        benchmark::DoNotOptimize (total);
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * state.range (0));
}
/** A bank of 128 presets and 16 drum kits over 512 samples of 150 MB in all,
    each preset on four samples across the keyboard. */
const std::string& generalMidiSizedBank()
{
    static orvel::test::TempDir dir;
    static const std::string path = []
    {
        using TSF = orvel::test::TestSoundFont;
        TSF bank;
        std::vector<int16_t> data (146000);

        for (size_t i = 0; i < data.size(); ++i)
            data[i] = (int16_t) ((i * 37) % 20000);

        for (int s = 0; s < 512; ++s)
            bank.samples.push_back ({ "S" + std::to_string (s), data, 1000, 140000, 44100, (uint8_t) (36 + s % 64) });

        for (int i = 0; i < 144; ++i)
        {
            TSF::Instrument instrument { "I" + std::to_string (i), {} };

            for (int z = 0; z < 4; ++z)
                instrument.zones.push_back (
                    { TSF::range (43, z * 32, z * 32 + 31), TSF::value (54, 1), TSF::value (53, (i * 4 + z) % 512) });

            bank.instruments.push_back (instrument);
            bank.presets.push_back ({ "P" + std::to_string (i), (uint16_t) (i % 128), (uint16_t) (i < 128 ? 0 : 128),
                { { TSF::value (41, i) } } });
        }

        const auto file = dir.path ("gm.sf2");
        orvel::test::writeFile (file, bank.bytes());
        return file;
    }();

    return path;
}

void BM_ImportWholeBank (benchmark::State& state)
{
    const auto& path = generalMidiSizedBank();
    orvel::test::TempDir out;

    for (auto _ : state)
    {
        orvel::MSoundFont bank;
        std::string error;
        bank.read (path, error);
        std::map<std::pair<int, int>, bool> written;

        for (size_t p = 0; p < bank.presets.size(); ++p)
        {
            orvel::MInstrumentDocument doc;
            std::vector<orvel::MSoundFontImport::SampleUse> uses;
            orvel::MSoundFontImport::Report report;
            orvel::MSoundFontImport::convert (bank, p, doc, uses, report, error);

            for (const auto& use : uses)
                if (written.emplace (std::make_pair (use.left, use.right), true).second)
                    orvel::MSoundFontImport::writeWave (
                        bank, use, out.path (orvel::MSoundFontImport::fileNameFor (bank, use)), error);

            orvel::MInstrumentWriter::write (doc, out.path (std::to_string (p) + ".qrx"), error);
        }
    }
}

void BM_LoadOnePreset (benchmark::State& state)
{
    const auto preset = orvel::MSoundFontImport::presetPath (generalMidiSizedBank(), 0, 5);
    orvel::MInstrument instrument;

    for (auto _ : state)
        benchmark::DoNotOptimize (instrument.loadInstrument (preset));
}

void BM_ReadBankBytes (benchmark::State& state)
{
    const auto& path = generalMidiSizedBank();

    for (auto _ : state)
        benchmark::DoNotOptimize (readWholeFile (path));
}
} // namespace

BENCHMARK (BM_ReadBankBytes)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportWholeBank)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadOnePreset)->Unit (benchmark::kMillisecond);

// Arguments: regions, kilobytes per sample (1,000 x 1,024: 1 GB).
BENCHMARK (BM_LoadSfz)->Args ({ 1000, 256 })->Args ({ 1000, 1024 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadSfzPreloads)->Args ({ 1000, 256 })->Args ({ 1000, 1024 })->Unit (benchmark::kMillisecond);

// Arguments: groups, zones per group.
BENCHMARK (BM_LoadGroups)
    ->Args ({ 5000, 0 })
    ->Args ({ 50000, 0 })
    ->Args ({ 5000, 1 })
    ->Args ({ 50000, 1 })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadFileBytes)->Args ({ 5000, 1 })->Args ({ 50000, 1 })->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
