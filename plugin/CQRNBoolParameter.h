#pragma once

#include "CQRNEngineParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class CQRN;

/** An on/off host parameter that writes 1 or 0 into one int32 field of the
    engine's settings record. */
class CQRNBoolParameter : public juce::AudioParameterBool, public CQRNEngineParameter
{
public:
    CQRNBoolParameter (
        CQRN& owner, int identifier, const juce::String& parameterName, bool defaultValue, int32_t* target);

    std::optional<float> readEngine() const override;
    void writeEngine() override;
    juce::RangedAudioParameter& hostParameter() noexcept override { return *this; }

protected:
    void valueChanged (bool newValue) override;

private:
    CQRN& owner;
    int32_t* target;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRNBoolParameter)
};
