/*
 * Ties one host parameter to one float in the record of the group at a fixed index. The
 * constructor turns the field code into a member pointer, and reading or writing looks the group
 * up afresh, so the parameter holds no group pointer that a load could leave dangling. Host
 * changes go to hostChanged, and the load job calls writeEngine for those newer than its request.
 */
#include "CQRNGroupParameter.h"

#include "CQRN.h"
#include "CQRNParameterId.h"
#include <MRelaxed.h>

using orvel::MGroupRecord;

// A code with no case here, such as 105, gives null, which readEngine and writeEngine test before
// they use it.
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

// The ID counts groups from zero: index 0 with code 100 gives "0 100".
CQRNGroupParameter::CQRNGroupParameter (CQRN& ownerIn, int fieldCode, const juce::String& parameterName,
    const juce::String& unitLabel, float minimum, float maximum, float defaultValue, int groupIndexIn)
    : juce::AudioParameterFloat (
        hostParameterId (ownerIn, juce::String (groupIndexIn) + " " + juce::String (fieldCode)), parameterName,
        juce::NormalisableRange<float> (minimum, maximum), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (unitLabel))
    , owner (ownerIn)
    , groupIndex (groupIndexIn)
    // Kept from construction rather than read back from the ID (which LV2
    // spells differently): valueChanged never allocates.
    , field (fieldForCode (fieldCode))
{
}

void CQRNGroupParameter::valueChanged (float)
{
    hostChanged (owner);
}

std::optional<float> CQRNGroupParameter::readEngine() const
{
    const auto* group = owner.instrument.groupAt (groupIndex);

    if (group == nullptr || field == nullptr)
        return std::nullopt;

    return orvel::loadRelaxed (group->*field);
}

void CQRNGroupParameter::writeEngine()
{
    auto& instrument = owner.instrument;

    if (auto* group = instrument.groupAt (groupIndex); group != nullptr && field != nullptr)
    {
        orvel::storeRelaxed (group->*field, get());
        // Zones change on the audio thread, between blocks.
        instrument.requestGroupRefresh (group);
    }
}
