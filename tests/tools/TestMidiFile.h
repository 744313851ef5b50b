#pragma once

// MIDI files the render tests play, written with JUCE's own writer.

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

namespace orvel::test
{

/** One track as a format 0 file of 480 ticks a quarter. */
inline void writeTrack (const juce::File& file, const juce::MidiMessageSequence& track)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (midi.writeTo (out, 0));
}

} // namespace orvel::test
