#pragma once

#include "CQRNEngineParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class CQRN;

/** A host parameter for one of the player's tuning values (master tune,
    transpose, pitch-bend range): values the player keeps across loads, not
    fields of the instrument. valueChanged runs on whatever thread the host
    sets it from; the engine's setters store whole values any thread may
    write. */
class CQRNTuningParameter : public juce::AudioParameterFloat, public CQRNEngineParameter
{
public:
    CQRNTuningParameter (CQRN& owner, int identifier, const juce::String& parameterName, const juce::String& unitLabel,
        juce::NormalisableRange<float> valueRange, float defaultValue, std::function<float()> read,
        std::function<void (float)> write);

    std::optional<float> readEngine() const override { return read(); }
    void writeEngine() override { write (get()); }
    juce::RangedAudioParameter& hostParameter() noexcept override { return *this; }

protected:
    void valueChanged (float newValue) override;

private:
    CQRN& owner;
    std::function<float()> read;
    std::function<void (float)> write;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRNTuningParameter)
};
