#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Renders many MIDI files, several at a time: each file is one run of this
    program in its own process (one file's bad input or crash cannot stop
    the others, and an interrupt reaches every run, which then removes its
    unfinished file). Prints one line per file as it ends, then a total;
    progress goes to stderr when that is a terminal. */
class RenderBatch
{
public:
    struct Job
    {
        juce::String shown;        // the MIDI file as the user named it
        juce::StringArray command; // the program and its arguments for this file
    };

    /** Runs jobs, at most parallel at once. failedBefore counts inputs
        already reported as failed (a folder without MIDI files): the total
        includes them. Returns the number of failed inputs. */
    static int run (const std::vector<Job>& jobs, int parallel, int failedBefore);
};
