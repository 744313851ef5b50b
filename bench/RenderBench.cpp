// orvel-render over many small MIDI files (200 pieces of a second through
// the demo instrument, one worker) beside the bare loop that renders the
// same files through one engine loaded once, without files or processes.
// Goal: the tool's cost per file above the bare loop under 20 ms of CPU.
// Both are measured in one run: the worker's and the loop's CPU seconds.

#include <MInstrument.h>
#include <MMidi.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace
{
constexpr int fileCount = 200;
constexpr int blockSize = 512;
constexpr double sampleRate = 44100.0;

double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
        + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) * 1e-6;
}

/** Short pieces: four notes a tenth of a second apart, varied per file. */
juce::File writePieces()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvel-render-bench");
    folder.deleteRecursively();
    folder.getChildFile ("midi").createDirectory();

    for (int i = 0; i < fileCount; ++i)
    {
        juce::MidiMessageSequence track;

        for (int n = 0; n < 4; ++n)
        {
            const int note = 48 + (i * 7 + n * 4) % 36;
            track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), n * 96.0);
            track.addEvent (juce::MidiMessage::noteOff (1, note), n * 96.0 + 90.0);
        }

        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (track);
        juce::FileOutputStream out (
            folder.getChildFile ("midi").getChildFile (juce::String::formatted ("%03d.mid", i)));
        midi.writeTo (out, 0);
    }

    return folder;
}

/** The bare loop: each file read and rendered block by block through one
    engine loaded once; nothing written. */
void renderBare (orvel::MInstrument& engine, const juce::File& midiFile, double tail)
{
    juce::FileInputStream stream (midiFile);
    juce::MidiFile midi;
    midi.readFrom (stream);
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence events;

    for (int t = 0; t < midi.getNumTracks(); ++t)
        events.addSequence (*midi.getTrack (t), 0.0);

    events.sort();
    const double lasts = events.getEndTime() + tail;
    const auto total = (int64_t) std::ceil (lasts * sampleRate);
    std::vector<float> channels (2 * blockSize);
    float* pointers[2] = { channels.data(), channels.data() + blockSize };
    int next = 0;

    for (int64_t start = 0; start < total; start += blockSize)
    {
        const int length = (int) std::min<int64_t> (blockSize, total - start);

        for (; next < events.getNumEvents(); ++next)
        {
            const auto& message = events.getEventPointer (next)->message;
            const auto at = (int64_t) std::llround (message.getTimeStamp() * sampleRate);

            if (at >= start + length)
                break;

            if (message.isMetaEvent() || message.getRawDataSize() > 3)
                continue;

            const auto* bytes = message.getRawData();
            engine.addMidiEvent (bytes[0] & orvel::MMidi::typeMask, bytes[0] & orvel::MMidi::channelMask, bytes[1],
                message.getRawDataSize() > 2 ? bytes[2] : 0, (int) std::max<int64_t> (0, at - start));
        }

        engine.render (pointers, 2, length);
        benchmark::DoNotOptimize (channels.data());
    }
}

void BM_RenderManyFiles (benchmark::State& state)
{
    const auto folder = writePieces();
    const auto midi = folder.getChildFile ("midi");
    const double tail = 0.5;

    for (auto _ : state)
    {
        // The tool: one worker for every file, as a batch job runs it.
        const auto out = folder.getChildFile ("out");
        out.deleteRecursively();
        const std::string command = std::string ("'") + ORVEL_RENDER_TOOL + "' --instrument '" + ORVEL_DEMO_INSTRUMENT
            + "' --jobs 1 --tail 0.5 --out-dir '" + out.getFullPathName().toStdString() + "' '"
            + midi.getFullPathName().toStdString() + "' > /dev/null";
        const double toolBefore = cpuSeconds (RUSAGE_CHILDREN);

        if (std::system (command.c_str()) != 0)
        {
            state.SkipWithError ("orvel-render failed");
            break;
        }

        const double toolCpu = cpuSeconds (RUSAGE_CHILDREN) - toolBefore;

        // The bare loop over the same files.
        const double bareBefore = cpuSeconds (RUSAGE_SELF);
        orvel::MInstrument engine;
        engine.setNonRealtime (true);
        engine.setSampleRate ((float) sampleRate);

        if (! engine.loadInstrument (ORVEL_DEMO_INSTRUMENT))
        {
            state.SkipWithError ("the demo instrument does not load");
            break;
        }

        for (const auto& file : midi.findChildFiles (juce::File::findFiles, false, "*.mid"))
            renderBare (engine, file, tail);

        const double bareCpu = cpuSeconds (RUSAGE_SELF) - bareBefore;

        state.counters["tool_files_per_cpu_s"] = fileCount / toolCpu;
        state.counters["tool_cpu_ms_per_file"] = 1000.0 * toolCpu / fileCount;
        state.counters["bare_cpu_ms_per_file"] = 1000.0 * bareCpu / fileCount;
        state.counters["overhead_cpu_ms_per_file"] = 1000.0 * (toolCpu - bareCpu) / fileCount;
    }

    folder.deleteRecursively();
}
} // namespace

BENCHMARK (BM_RenderManyFiles)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK_MAIN();
