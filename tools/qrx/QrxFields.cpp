#include "QrxFields.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace orvel::qrx
{

namespace
{
template <typename T> constexpr FieldType typeOf()
{
    if constexpr (std::is_same_v<T, int32_t>)
        return FieldType::int32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return FieldType::uint32;
    else if constexpr (std::is_same_v<T, float>)
        return FieldType::float32;
    else
    {
        static_assert (std::is_same_v<T, uint64_t>, "records hold int32, uint32, float and uint64 fields only");
        return FieldType::uint64;
    }
}
} // namespace

// The type comes from the member itself, so a table entry cannot disagree
// with the record.
// clang-format off
#define ORVEL_FIELD(Record, member) \
    Field { #member, offsetof (Record, member), typeOf<decltype (Record::member)>() }
// clang-format on

const FieldTable& settingsFields()
{
#define F(member) ORVEL_FIELD (MInstrumentSettings, member)
    static const FieldTable table {
        F (streamBufferFrames),
        F (storedStreamBufferFrames),
        F (samples16Bit),
        F (storedSamples16Bit),
        F (diskStreaming),
        F (storedDiskStreaming),
        F (voiceCount),
        F (storedVoiceCount),
        F (interpolation),
        F (velocityCurve),
        F (playMode),
        F (glideTime),
        F (gain),
        F (pan),
        F (lfoShape),
        F (lfoTarget),
        F (lfoDepthSource),
        F (lfoRate),
        F (lfoDepth),
        F (controller91Level),
        F (velocityFloorDb),
        F (velocityRangeDb),
        F (filterType),
        F (filterCutoff),
        F (accentColour),
        F (clipOutput),
        F (distortionEnable),
        F (distortionDrive),
        F (distortionGain),
        F (distortionMix),
        F (fixedVelocity),
        F (convolutionEnable),
        F (delaySyncRight),
        F (delayEnable),
        F (delayTime),
        F (delaySyncLeft),
        F (delayFeedback),
        F (delayMix),
        F (chorusEnable),
        F (chorusFrequency),
        F (chorusMod),
        F (chorusMix),
        F (reverbEnable),
        F (reverbSize),
        F (reverbDamping),
        F (reverbWidth),
        F (reverbMix),
    };
#undef F
    return table;
}

const FieldTable& groupFields()
{
#define F(member) ORVEL_FIELD (MGroupRecord, member)
    static const FieldTable table {
        F (switchMode),
        F (switchChannel),
        F (switchKey),
        F (switchController),
        F (switchControllerLow),
        F (switchControllerHigh),
        F (switchProgram),
        F (zoneChoice),
        F (attackScale),
        F (decayScale),
        F (sustainScale),
        F (releaseScale),
        F (keyLow),
        F (keyHigh),
        F (velocityHigh),
        F (velocityLow),
        F (releaseTrigger),
        F (releaseTriggerDecay),
        F (gain),
        F (groupDisabled),
        F (outputPair),
        F (pan),
        F (active),
        F (tune),
    };
#undef F
    return table;
}

const FieldTable& zoneFields()
{
#define F(member) ORVEL_FIELD (MZoneRecord, member)
    static const FieldTable table {
        F (rootKey),
        F (keyLow),
        F (keyHigh),
        F (velocityHigh),
        F (velocityLow),
        F (playbackMode),
        F (sampleStart),
        F (sampleEnd),
        F (loopStart),
        F (loopEnd),
        F (gain),
        F (pan),
        F (attack),
        F (decay),
        F (sustain),
        F (release),
        F (fineTune),
        F (fixedPitch),
        F (ignoreVelocity),
        F (exclusiveGroup),
        F (loopCrossfade),
    };
#undef F
    return table;
}

#undef ORVEL_FIELD

const Field* findField (const FieldTable& table, const juce::String& name)
{
    for (const auto& field : table)
        if (name == field.name)
            return &field;

    return nullptr;
}

juce::var floatToVar (float value)
{
    if (! std::isfinite (value))
        return {};

    // Printing the float's double image would show 0.699999988 for 0.7.
    char text[32];

    for (int digits = 6; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);

        if (std::strtof (text, nullptr) == value)
            break;
    }

    return std::strtod (text, nullptr);
}

juce::var readField (const void* record, const Field& field)
{
    const auto* at = static_cast<const uint8_t*> (record) + field.offset;

    switch (field.type)
    {
        case FieldType::int32:
        {
            int32_t v;
            std::memcpy (&v, at, sizeof (v));
            return v;
        }
        case FieldType::uint32:
        {
            uint32_t v;
            std::memcpy (&v, at, sizeof (v));
            return (juce::int64) v;
        }
        case FieldType::float32:
        {
            float v;
            std::memcpy (&v, at, sizeof (v));
            return floatToVar (v);
        }
        case FieldType::uint64:
        {
            uint64_t v;
            std::memcpy (&v, at, sizeof (v));
            return (juce::int64) v;
        }
    }

    return {};
}

namespace
{
/** An integral JSON value within [low, high]: integers, integral doubles
    and booleans. */
bool integerValue (const juce::var& value, juce::int64 low, juce::int64 high, juce::int64& result)
{
    if (value.isBool())
        result = (bool) value ? 1 : 0;
    else if (value.isInt() || value.isInt64())
        result = (juce::int64) value;
    else if (value.isDouble())
    {
        const double d = value;

        // Beyond 2^53 a double no longer says which integer was meant.
        if (! std::isfinite (d) || d != std::floor (d) || std::abs (d) > 9007199254740992.0)
            return false;

        result = (juce::int64) d;
    }
    else
        return false;

    return result >= low && result <= high;
}

bool hexValue (const juce::var& value, juce::int64& result)
{
    if (! value.isString())
        return false;

    const auto text = value.toString().trim();

    if (! text.startsWithIgnoreCase ("0x") || text.length() < 3 || text.length() > 10
        || ! text.substring (2).containsOnly ("0123456789abcdefABCDEF"))
        return false;

    result = text.substring (2).getHexValue64();
    return true;
}
} // namespace

bool writeField (
    void* record, const Field& field, const juce::var& value, const juce::String& where, juce::String& error)
{
    auto* at = static_cast<uint8_t*> (record) + field.offset;
    juce::int64 n = 0;

    switch (field.type)
    {
        case FieldType::int32:
        {
            if (! integerValue (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), n))
            {
                error = where + " must be an integer from -2147483648 to 2147483647 (or true/false)";
                return false;
            }

            const auto v = (int32_t) n;
            std::memcpy (at, &v, sizeof (v));
            return true;
        }
        case FieldType::uint32:
        {
            if (! integerValue (value, 0, std::numeric_limits<uint32_t>::max(), n) && ! hexValue (value, n))
            {
                error = where + " must be an integer from 0 to 4294967295 or a string \"0xAARRGGBB\"";
                return false;
            }

            const auto v = (uint32_t) n;
            std::memcpy (at, &v, sizeof (v));
            return true;
        }
        case FieldType::float32:
        {
            const bool numeric = value.isInt() || value.isInt64() || value.isDouble();
            const double d = numeric ? (double) value : 0.0;

            if (! numeric || ! std::isfinite (d) || std::abs (d) > (double) std::numeric_limits<float>::max())
            {
                error = where + " must be a number";
                return false;
            }

            const auto v = (float) d;
            std::memcpy (at, &v, sizeof (v));
            return true;
        }
        case FieldType::uint64:
        {
            if (value.isBool() || ! integerValue (value, 0, std::numeric_limits<juce::int64>::max(), n))
            {
                error = where + " must be a whole number of frames, 0 or more";
                return false;
            }

            const auto v = (uint64_t) n;
            std::memcpy (at, &v, sizeof (v));
            return true;
        }
    }

    return false;
}

void addFields (juce::DynamicObject& object, const void* record, const FieldTable& table)
{
    for (const auto& field : table)
        object.setProperty (field.name, readField (record, field));
}

} // namespace orvel::qrx
