/*
 * Couples a host parameter to one engine float through a raw pointer and a scale. Reading divides
 * by the scale and writing multiplies, so a Glide Time of 0.25 is stored as 250 and reads back as
 * 0.25.
 */
#include "CQRNParameter.h"

#include "CQRN.h"
#include "CQRNParameterId.h"
#include <MRelaxed.h>

CQRNParameter::CQRNParameter (CQRN& ownerIn, int identifier, const juce::String& parameterName,
    const juce::String& unitLabel, float minimum, float maximum, float defaultValue, float* targetIn)
    : juce::AudioParameterFloat (hostParameterId (ownerIn, juce::String (identifier)), parameterName,
        juce::NormalisableRange<float> (minimum, maximum), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (unitLabel))
    , owner (ownerIn)
    , target (targetIn)
    , scale (identifier == glideTimeId ? 1000.0f : 1.0f)
{
}

void CQRNParameter::valueChanged (float)
{
    hostChanged (owner);
}

std::optional<float> CQRNParameter::readEngine() const
{
    if (target == nullptr)
        return std::nullopt;

    return orvel::loadRelaxed (*target) / scale;
}

void CQRNParameter::writeEngine()
{
    if (target != nullptr)
        orvel::storeRelaxed (*target, get() * scale);

    // Requested even with a null target, when nothing was stored.
    owner.instrument.requestSettingsApply();
}
