#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The ID text a host keeps for a parameter. LV2 hosts see each ID as the
    name part of an IRI, which must start with a letter and hold no blank;
    JUCE's LV2 wrapper replaces whatever does not fit by '_', which would
    make "2", "3" and "4" one parameter. Under LV2 the ID therefore gets a
    leading 'p' and '_' for its blank ("p2", "p0_100"); every other format
    keeps the ID as it is. */
inline juce::String hostParameterId (const juce::AudioProcessor& owner, const juce::String& id)
{
    if (owner.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return id;

    return "p" + id.replaceCharacter (' ', '_');
}
