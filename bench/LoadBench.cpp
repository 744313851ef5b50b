// Instrument loads against the plain loop that reads the same file's bytes:
// the load's cost per group must stay flat as the groups grow (goal: 50,000
// groups in well under a second).

#include "../tests/support/TestFiles.h"

#include <MInstrument.h>
#include <MInstrumentWriter.h>

#include <benchmark/benchmark.h>

#include <cstdio>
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

void BM_ReadFileBytes (benchmark::State& state)
{
    orvel::test::TempDir dir;
    const auto path = writeGroups (dir, (int) state.range (0), (int) state.range (1));
    std::vector<char> chunk (1 << 16);

    for (auto _ : state)
    {
        std::FILE* in = std::fopen (path.c_str(), "rb");
        size_t total = 0;

        while (const size_t got = std::fread (chunk.data(), 1, chunk.size(), in))
            total += got;

        std::fclose (in);
        benchmark::DoNotOptimize (total);
    }

    setCounters (state);
}
} // namespace

// Arguments: groups, zones per group.
BENCHMARK (BM_LoadGroups)
    ->Args ({ 5000, 0 })
    ->Args ({ 50000, 0 })
    ->Args ({ 5000, 1 })
    ->Args ({ 50000, 1 })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadFileBytes)->Args ({ 5000, 1 })->Args ({ 50000, 1 })->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
