#include "CQRNBoolParameter.h"

#include "CQRN.h"
#include "CQRNParameterId.h"
#include "CQRNSettingsStore.h"

CQRNBoolParameter::CQRNBoolParameter (
    CQRN& ownerIn, int identifier, const juce::String& parameterName, bool defaultValue, int32_t* targetIn)
    : juce::AudioParameterBool (hostParameterId (ownerIn, juce::String (identifier)), parameterName, defaultValue)
    , owner (ownerIn)
    , target (targetIn)
{
}

void CQRNBoolParameter::valueChanged (bool newValue)
{
    if (target != nullptr)
        storeSettingRelaxed (*target, newValue ? int32_t { 1 } : int32_t { 0 });

    owner.instrument.applySettings ();
    owner.settingsChanged ();
}
