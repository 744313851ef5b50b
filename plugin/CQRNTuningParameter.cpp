/*
 * Binds a float host parameter to a reader and a writer callable, and reports each host change to
 * the owner through hostChanged.
 */
#include "CQRNTuningParameter.h"

#include "CQRN.h"
#include "CQRNParameterId.h"

CQRNTuningParameter::CQRNTuningParameter (CQRN& ownerIn, int identifier, const juce::String& parameterName,
    const juce::String& unitLabel, juce::NormalisableRange<float> valueRange, float defaultValue,
    std::function<float()> readIn, std::function<void (float)> writeIn)
    : juce::AudioParameterFloat (hostParameterId (ownerIn, juce::String (identifier)), parameterName, valueRange,
        defaultValue, juce::AudioParameterFloatAttributes().withLabel (unitLabel))
    , owner (ownerIn)
    , read (std::move (readIn))
    , write (std::move (writeIn))
{
}

void CQRNTuningParameter::valueChanged (float)
{
    // The argument can be dropped: JUCE stores the value before this call, so writeEngine gets it
    // from get().
    hostChanged (owner);
}
