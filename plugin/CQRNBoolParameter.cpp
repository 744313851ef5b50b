/*
 * Links an on/off host parameter to one int32 engine field: a host change goes through
 * hostChanged, which calls back writeEngine if the content can be read.
 */
#include "CQRNBoolParameter.h"

#include "CQRN.h"
#include "CQRNParameterId.h"
#include <MRelaxed.h>

CQRNBoolParameter::CQRNBoolParameter (
    CQRN& ownerIn, int identifier, const juce::String& parameterName, bool defaultValue, int32_t* targetIn)
    : juce::AudioParameterBool (hostParameterId (ownerIn, juce::String (identifier)), parameterName, defaultValue)
    , owner (ownerIn)
    , target (targetIn)
{
}

void CQRNBoolParameter::valueChanged (bool)
{
    hostChanged (owner);
}

std::optional<float> CQRNBoolParameter::readEngine() const
{
    if (target == nullptr)
        return std::nullopt;

    // Any nonzero field counts as on: a stored 2 reads back as 1.0.
    return orvel::loadRelaxed (*target) != 0 ? 1.0f : 0.0f;
}

void CQRNBoolParameter::writeEngine()
{
    if (target != nullptr)
        orvel::storeRelaxed (*target, get() ? int32_t { 1 } : int32_t { 0 });

    owner.instrument.requestSettingsApply();
}
