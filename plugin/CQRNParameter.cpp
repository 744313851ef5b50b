#include "CQRNParameter.h"

#include "CQRN.h"
#include "CQRNParameterId.h"
#include "CQRNSettingsStore.h"

CQRNParameter::CQRNParameter (CQRN& ownerIn, int identifier, const juce::String& parameterName,
    const juce::String& unitLabel, float minimum, float maximum, float defaultValue, float* targetIn)
    : juce::AudioParameterFloat (hostParameterId (ownerIn, juce::String (identifier)), parameterName,
        juce::NormalisableRange<float> (minimum, maximum), defaultValue,
        juce::AudioParameterFloatAttributes ().withLabel (unitLabel))
    , owner (ownerIn)
    , target (targetIn)
    , scale (identifier == glideTimeId ? 1000.0f : 1.0f)
{
}

void CQRNParameter::valueChanged (float newValue)
{
    if (target != nullptr)
        storeSettingRelaxed (*target, newValue * scale);

    owner.instrument.applySettings ();
    // The delegate may have asked already; a pending refresh absorbs both.
    owner.settingsChanged ();
}
