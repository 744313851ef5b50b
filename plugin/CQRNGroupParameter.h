#pragma once

#include "CQRNEngineParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <MGroup.h>

class CQRN;

/** A host parameter for one field of the group at groupIndex, whichever
    instrument is loaded; it does nothing to the engine while the instrument
    has no such group. */
class CQRNGroupParameter : public juce::AudioParameterFloat, public CQRNEngineParameter
{
public:
    CQRNGroupParameter (CQRN& owner, int fieldCode, const juce::String& parameterName, const juce::String& unitLabel,
        float minimum, float maximum, float defaultValue, int groupIndex);

    int getGroupIndex() const noexcept { return groupIndex; }

    /** The group record field a code writes; null for an unknown code. */
    static float orvel::MGroupRecord::*fieldForCode (int code) noexcept;

    std::optional<float> readEngine() const override;
    void writeEngine() override;
    juce::RangedAudioParameter& hostParameter() noexcept override { return *this; }

protected:
    void valueChanged (float newValue) override;

private:
    CQRN& owner;
    int groupIndex;
    float orvel::MGroupRecord::*field;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRNGroupParameter)
};
