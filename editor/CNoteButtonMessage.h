#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

/** A note the window itself played (a note button), posted to itself so
    other note buttons of the same note follow it once the press has been
    handled. Host MIDI reaches the window through the processor's queue
    instead (CDisplayMidiQueue), never as a message. */
class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage (const juce::MidiMessage& m)
        : midi (m)
    {
    }

    const juce::MidiMessage midi;
};
