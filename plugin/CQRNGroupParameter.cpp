#include "CQRNGroupParameter.h"

#include "CQRN.h"
#include "CQRNParameterId.h"
#include "CQRNSettingsStore.h"

using orvel::MGroupRecord;

float MGroupRecord::*CQRNGroupParameter::fieldForCode (int code) noexcept
{
    switch (code)
    {
        case 100:
            return &MGroupRecord::gain;
        case 101:
            return &MGroupRecord::attackScale;
        case 102:
            return &MGroupRecord::decayScale;
        case 103:
            return &MGroupRecord::sustainScale;
        case 104:
            return &MGroupRecord::releaseScale;
        case 106:
            return &MGroupRecord::pan;
        case 107:
            return &MGroupRecord::tune;
        default:
            return nullptr;
    }
}

CQRNGroupParameter::CQRNGroupParameter (CQRN& ownerIn, int fieldCode, const juce::String& parameterName,
    const juce::String& unitLabel, float minimum, float maximum, float defaultValue, int groupIndexIn)
    : juce::AudioParameterFloat (
        hostParameterId (ownerIn, juce::String (groupIndexIn) + " " + juce::String (fieldCode)), parameterName,
        juce::NormalisableRange<float> (minimum, maximum), defaultValue,
        juce::AudioParameterFloatAttributes ().withLabel (unitLabel))
    , owner (ownerIn)
    , groupIndex (groupIndexIn)
    // Kept from construction rather than read back from the ID (which LV2
    // spells differently): valueChanged never allocates.
    , field (fieldForCode (fieldCode))
{
}

void CQRNGroupParameter::valueChanged (float newValue)
{
    auto& instrument = owner.instrument;

    // The group list is off limits while the engine replaces its content.
    if (!instrument.isSilenced ())
    {
        if (auto* group = instrument.groupAt (groupIndex))
        {
            if (field != nullptr)
                storeSettingRelaxed (group->*field, newValue);

            instrument.refreshGroup (group);
        }
    }

    owner.settingsChanged ();
}
