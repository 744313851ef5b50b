#pragma once

#include "CQRNEngineParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

class CQRN;

/** A host parameter that writes one float field of the engine's settings
    record. valueChanged runs on whatever thread the host sets it from. */
class CQRNParameter : public juce::AudioParameterFloat, public CQRNEngineParameter
{
public:
    /** Glide Time is shown in seconds, kept by the engine in milliseconds. */
    static constexpr int glideTimeId = 1;

    CQRNParameter (CQRN& owner, int identifier, const juce::String& parameterName, const juce::String& unitLabel,
        float minimum, float maximum, float defaultValue, float* target);

    std::optional<float> readEngine() const override;
    void writeEngine() override;
    juce::RangedAudioParameter& hostParameter() noexcept override { return *this; }

protected:
    void valueChanged (float newValue) override;

private:
    CQRN& owner;
    float* target;
    float scale;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRNParameter)
};
