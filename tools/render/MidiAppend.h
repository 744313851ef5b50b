#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Adds message at the end of buffer, at sample, which is no earlier than
    the buffer's last event. MidiBuffer::addEvent walks the buffer from its
    start to find each event's place, so a block of n events costs n^2 steps:
    a MIDI file of 100,000 events in one block took seconds. The buffer's
    data is its events one after another in time order, so the event is laid
    out alone in scratch by JUCE and its bytes appended. */
inline void appendEvent (
    juce::MidiBuffer& buffer, juce::MidiBuffer& scratch, const juce::MidiMessage& message, int sample)
{
    scratch.clear();
    scratch.addEvent (message, sample);
    buffer.data.addArray (scratch.data);
}
