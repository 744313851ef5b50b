// The host parameters and their groups. Order matters: the host's flat
// list follows the tree depth first, in creation order, and hosts remember
// indices: new parameters go after the first 93.
#include "CQRN.h"
#include "CQRNBoolParameter.h"
#include "CQRNGroupParameter.h"
#include "CQRNParameter.h"
#include "CQRNTuningParameter.h"

#include <memory>

namespace
{
using Group = juce::AudioProcessorParameterGroup;

// The "-" is what JUCE puts between the names of nested groups where a plug-in format needs them
// joined into one.
std::unique_ptr<Group> makeGroup (const juce::String& id, const juce::String& name)
{
    return std::make_unique<Group> (id, name, "-");
}

// One row of the table that is repeated for each group. The code picks the record field through
// CQRNGroupParameter::fieldForCode, so a code unknown there would make a parameter that never
// reaches the engine.
struct GroupField
{
    int code;
    const char* word;
    const char* label;
    float minimum, maximum, defaultValue;
};

// The row order is the host's order inside a group and does not follow the codes: 106 and 107 come
// before 101. Moving or inserting a row shifts the indices of the parameters behind it.
constexpr GroupField groupFields[] = {
    { 100, "Gain", "dB", -60.0f, 6.0f, 0.0f },
    { 106, "Pan", "", -1.0f, 1.0f, 0.0f },
    { 107, "Tune", "semitone", -12.0f, 12.0f, 0.0f },
    { 101, "Attack", "", 0.0f, 2.0f, 1.0f },
    { 102, "Decay", "", 0.0f, 2.0f, 1.0f },
    { 103, "Sustain", "", 0.0f, 2.0f, 1.0f },
    { 104, "Release", "", 0.0f, 2.0f, 1.0f },
};

// Ten groups of seven fields make 70 parameters, which with the 23 before them give the first 93.
// A higher count would push the tuning parameters to other indices.
constexpr int parameterGroupCount = 10;
// JUCE raises the normalised position to the power 1 / skew, here 5: a control at half way gives
// 0.5^5, about 0.031 of the range.
constexpr float slowStartSkew = 0.2f;
} // namespace

// Builds the whole tree first, then hands it to the processor, and only then collects the engine
// parameters and sets the flag that lets the loader thread use that list.
void CQRN::createParameters()
{
    // The parameters keep raw addresses of fields in this record, so it must stay in place for as
    // long as they live.
    auto& s = instrument.settings;

    auto floatParameter = [this] (int id, const char* name, const char* label, float minimum, float maximum,
                              float defaultValue, float* target)
    { return std::make_unique<CQRNParameter> (*this, id, name, label, minimum, maximum, defaultValue, target); };

    // Switches start off and write an int32_t, which is why they need their own class beside the
    // float parameters.
    auto switchParameter = [this] (int id, const char* name, int32_t* target)
    { return std::make_unique<CQRNBoolParameter> (*this, id, name, false, target); };

    auto instrumentGroup = makeGroup ("instrument", "Instrument Parameters");
    instrumentGroup->addChild (floatParameter (2, "Gain", "dB", -60.0f, 6.0f, 0.0f, &s.gain));
    instrumentGroup->addChild (floatParameter (3, "Pan", "", -1.0f, 1.0f, 0.0f, &s.pan));

    // Most of the useful glide and cutoff range sits near the bottom.
    auto glide = floatParameter (CQRNParameter::glideTimeId, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &s.glideTime);
    // Must be set before the move below, which leaves glide null.
    glide->range.skew = slowStartSkew;
    instrumentGroup->addChild (std::move (glide));

    auto cutoff = floatParameter (10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, &s.filterCutoff);
    // The default of 1.0 is the end of the range, which the skew leaves where it is.
    cutoff->range.skew = slowStartSkew;
    instrumentGroup->addChild (std::move (cutoff));

    // The minimum of 0.001 keeps the rate above zero.
    instrumentGroup->addChild (floatParameter (4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &s.lfoRate));
    instrumentGroup->addChild (floatParameter (5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &s.lfoDepth));

    auto distortion = makeGroup ("dist", "Distortion Parameters");
    distortion->addChild (switchParameter (200, "Distortion Enable", &s.distortionEnable));
    distortion->addChild (floatParameter (400, "Distortion Drive", "", 0.0f, 1.0f, 0.0f, &s.distortionDrive));
    distortion->addChild (floatParameter (401, "Distortion Gain", "", 0.0f, 1.0f, 0.0f, &s.distortionGain));
    distortion->addChild (floatParameter (402, "Distortion Mix", "", 0.0f, 1.0f, 0.0f, &s.distortionMix));

    auto delay = makeGroup ("delay", "Delay Parameters");
    delay->addChild (switchParameter (201, "Delay Enable", &s.delayEnable));
    delay->addChild (floatParameter (405, "Delay Time", "s", 0.0f, 8.0f, 0.0f, &s.delayTime));
    delay->addChild (floatParameter (406, "Delay Feedback", "", 0.0f, 1.0f, 0.0f, &s.delayFeedback));
    delay->addChild (floatParameter (407, "Delay Mix", "", 0.0f, 1.0f, 0.0f, &s.delayMix));

    // Mod comes before Frequency in the host's list; hosts remember indices.
    auto chorus = makeGroup ("chorus", "Chorus Parameters");
    chorus->addChild (switchParameter (202, "Chorus Enable", &s.chorusEnable));
    chorus->addChild (floatParameter (409, "Chorus Mod", "", 0.0f, 1.0f, 0.0f, &s.chorusMod));
    chorus->addChild (floatParameter (408, "Chorus Frequency", "", 0.0f, 1.0f, 0.0f, &s.chorusFrequency));
    chorus->addChild (floatParameter (410, "Chorus Mix", "", 0.0f, 1.0f, 0.0f, &s.chorusMix));

    auto reverb = makeGroup ("reverb", "Reverb Parameters");
    reverb->addChild (switchParameter (203, "Reverb Enable", &s.reverbEnable));
    reverb->addChild (floatParameter (411, "Reverb Size", "", 0.0f, 1.0f, 0.0f, &s.reverbSize));
    reverb->addChild (floatParameter (412, "Reverb Damping", "", 0.0f, 1.0f, 0.0f, &s.reverbDamping));
    reverb->addChild (floatParameter (413, "Reverb Width", "", 0.0f, 1.0f, 0.0f, &s.reverbWidth));
    reverb->addChild (floatParameter (414, "Reverb Mix", "", 0.0f, 1.0f, 0.0f, &s.reverbMix));

    // Holds only subgroups. The order of these four calls, not the order in which the groups were
    // made above, settles their place in the host's list.
    auto effects = makeGroup ("fxs", "Effect Parameters");
    effects->addChild (std::move (distortion));
    effects->addChild (std::move (delay));
    effects->addChild (std::move (chorus));
    effects->addChild (std::move (reverb));

    auto groups = makeGroup ("groups", "Group Parameters");

    for (int n = 1; n <= parameterGroupCount; ++n)
    {
        // "Group N " is both the subgroup's ID and the names' prefix.
        const auto prefix = "Group " + juce::String (n) + " ";
        auto group = makeGroup (prefix, prefix + " Parameters");

        // The name counts from one and the engine index from zero: n = 1 makes "Group 1 Gain" for
        // index 0. Gain of group n lands at flat index 23 + 7 * (n - 1).
        for (const auto& f : groupFields)
            group->addChild (std::make_unique<CQRNGroupParameter> (
                *this, f.code, prefix + f.word, f.label, f.minimum, f.maximum, f.defaultValue, n - 1));

        groups->addChild (std::move (group));
    }

    // The player's tuning: kept across instrument loads, saved in the state.
    auto tuning = makeGroup ("tuning", "Tuning Parameters");
    // The lambdas below outlive this function. Capturing this reference binds them to the
    // instrument member itself, not to a local, so they hold as long as that member does.
    auto& engine = instrument;
    tuning->addChild (std::make_unique<CQRNTuningParameter> (
        *this, masterTuneId, "Master Tune", "Hz", juce::NormalisableRange<float> (415.0f, 466.0f), 440.0f,
        [&engine] { return engine.getMasterTune(); }, [&engine] (float hertz) { engine.setMasterTune (hertz); }));
    // The step of 1 keeps the host value on whole semitones, and roundToInt turns the float into
    // the integer the engine takes without cutting 6.9999 down to 6.
    tuning->addChild (std::make_unique<CQRNTuningParameter> (
        *this, transposeId, "Transpose", "semitones", juce::NormalisableRange<float> (-24.0f, 24.0f, 1.0f), 0.0f,
        [&engine] { return (float) engine.getTranspose(); },
        [&engine] (float semitones) { engine.setTranspose (juce::roundToInt (semitones)); }));
    tuning->addChild (std::make_unique<CQRNTuningParameter> (
        *this, bendRangeId, "Pitch Bend Range", "semitones", juce::NormalisableRange<float> (0.0f, 24.0f, 1.0f), 2.0f,
        [&engine] { return (float) engine.getBendRange(); },
        [&engine] (float semitones) { engine.setBendRange (juce::roundToInt (semitones)); }));

    // Ownership passes to the processor here, and the order of the calls fixes the flat indices: 0
    // to 5 instrument, 6 to 22 effects, 23 to 92 groups, 93 to 95 tuning.
    addParameterGroup (std::move (instrumentGroup));
    addParameterGroup (std::move (effects));
    addParameterGroup (std::move (groups));
    addParameterGroup (std::move (tuning));

    // Runs after the groups are added, since getParameters knows only what the processor already
    // owns. The pointers collected are not owned. The list must be complete before the flag below
    // is set, because writeHostChangesSince walks it on the loader thread without a lock.
    for (auto* parameter : getParameters())
        if (auto* engineParameter = dynamic_cast<CQRNEngineParameter*> (parameter))
            engineParameters.push_back (engineParameter);

    // The first load may already run on the loader thread.
    parametersMade.store (true, std::memory_order_release);
}
