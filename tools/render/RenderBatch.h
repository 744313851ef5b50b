#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Renders many MIDI files by worker processes: each worker is this program
    run with --worker, kept for many files, and takes the next file whenever
    it has answered the last one (the parent writes the MIDI file's and the
    WAV file's path, each ended by a zero byte, to its stdin; the worker
    answers one line on its stdout: "ok", tab, audio seconds, CPU seconds,
    peak, clipped samples, tab, the summary; or "failed", tab, the reason).
    A worker that dies fails its file and is replaced; one file's crash
    cannot stop the others, and an interrupt reaches every worker, which
    then removes its unfinished file. Prints one line per file as it ends,
    then a total; progress goes to stderr when that is a terminal. */
class RenderBatch
{
public:
    struct Job
    {
        juce::String shown; // the MIDI file as the user named it
        juce::File midi;
        juce::File out;
    };

    struct Settings
    {
        juce::StringArray worker; // the program and its arguments, without the files
        int parallel = 1;         // workers at once
        int failedBefore = 0;     // inputs already reported as failed (a folder without MIDI files)
        bool skipExisting = false;
        juce::File report; // a JSON line per job is appended when set
    };

    /** Runs jobs; returns the number of failed inputs, failedBefore included. */
    static int run (const std::vector<Job>& jobs, const Settings& settings);

    /** True when file is a WAV file written to its end: its RIFF size covers
        the file exactly. */
    static bool isCompleteWav (const juce::File& file);

    /** One JSON line (without its newline) for a job's outcome. */
    static juce::String reportLine (const Job& job, const juce::String& status, double seconds, double cpuSeconds,
        double peak, long long clipped, const juce::String& error);
};
