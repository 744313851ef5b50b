// The host parameters: the list the host sees, and what each one writes into
// the engine.
#include "../support/OpenEditor.h"
#include "../support/TestFiles.h"
#include <CQRN.h>
#include <CQRNGroupParameter.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

using namespace orvel;
using namespace orvel::test;

namespace
{
// The count adds up as 6 instrument parameters, 17 for the effects and 10 groups of 7: 6 + 17 + 70
// = 93.
constexpr int parameterCount = 93;      // the first ones, whose indices hosts remember
constexpr int tuningParameterCount = 3; // after them: master tune, transpose, bend range

// Takes an image of the whole record, so a test can also notice a write to a field it does not
// name. The raw copy needs a trivially copyable Record, and any padding bytes become part of the
// image.
template <typename Record> std::vector<uint8_t> bytesOf (const Record& record)
{
    std::vector<uint8_t> bytes (sizeof (Record));
    std::memcpy (bytes.data(), &record, sizeof (Record));
    return bytes;
}

/** Offsets of the bytes that differ between two images of a record. */
std::vector<size_t> changedBytes (const std::vector<uint8_t>& before, const std::vector<uint8_t>& after)
{
    // The loop runs over the length of before, so after must be at least as long; images of the
    // same record type are. A changed float need not change all four of its bytes: going from 0.0f
    // to 0.5f alters only the one holding 0x3F.
    std::vector<size_t> changed;

    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            changed.push_back (i);

    return changed;
}

// Tells whether a write stayed inside the four-byte field at offset. An empty list gives false, so
// writing a value the field already holds counts as a failure, and callers must pick one that
// differs. For offset 48, changes at 50 and 51 pass while one at 52 does not.
bool onlyWithin (const std::vector<size_t>& changed, size_t offset)
{
    for (auto i : changed)
        if (i < offset || i >= offset + 4)
            return false;

    return ! changed.empty();
}

// Reads a field by its byte offset instead of its name, which keeps the offsets themselves under
// test. Copying the bytes avoids alignment and aliasing trouble; offset + sizeof (T) must lie
// inside the record.
template <typename T> T fieldAt (const void* record, size_t offset)
{
    T value;
    std::memcpy (&value, static_cast<const uint8_t*> (record) + offset, sizeof (T));
    return value;
}

/** The host's IDs in list order: instrument, effects, then seven per group. */
std::vector<juce::String> expectedIds()
{
    // The first 23 IDs are plain numbers and do not follow numeric order. The group IDs count
    // groups from 0, although the names shown count from 1: index 23 is "0 100" and index 92 is "9
    // 104".
    std::vector<juce::String> ids;

    for (int id :
        { 2, 3, 1, 10, 4, 5, 200, 400, 401, 402, 201, 405, 406, 407, 202, 409, 408, 410, 203, 411, 412, 413, 414 })
        ids.push_back (juce::String (id));

    for (int group = 0; group < 10; ++group)
        for (int code : { 100, 106, 107, 101, 102, 103, 104 })
            ids.push_back (juce::String (group) + " " + juce::String (code));

    return ids;
}

// Every test gets a fresh processor, already prepared at 48 kHz, so no test sees values another
// one has set. The helpers go through the host's side of the parameters, while the tests read the
// results directly from plugin.instrument.
class ParametersTest : public ::testing::Test
{
protected:
    ParametersTest() { plugin.prepareToPlay (48000.0, blockSize); }

    // Looks a parameter up by its place in the host's list. The cast is needed because the list
    // holds the base type, which has no range to convert with. The index must be one that is in
    // the list.
    juce::RangedAudioParameter& parameter (int index)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (plugin.getParameters()[index]);
        EXPECT_NE (p, nullptr) << "index " << index;
        return *p;
    }

    /** Sets a parameter the way a host does: by its plain value. */
    void setPlain (int index, float value)
    {
        // The host interface takes values from 0 to 1 only, so the plain value is converted
        // through the parameter's own range, skew included. For Gain, -60 to 6 dB, a plain -20
        // becomes 40 / 66, about 0.606.
        auto& p = parameter (index);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    /** Replaces the engine's content the way a load does: rendering held off. */
    bool load (const std::string& path)
    {
        plugin.suspendProcessing (true);
        // The result is kept rather than returned at once, so that processing resumes after a
        // failed load too.
        const bool loaded = plugin.instrument.loadInstrument (path);
        plugin.suspendProcessing (false);
        return loaded;
    }

    // Writes doc into the test's temporary folder and returns its path, ready for load(). The
    // check is an EXPECT because gtest's ASSERT macros work only in functions that return void.
    std::string writeInstrument (const MInstrumentDocument& doc, const std::string& name = "i.qrx")
    {
        std::string error;
        EXPECT_TRUE (MInstrumentWriter::write (doc, dir.path (name), error)) << error;
        return dir.path (name);
    }

    static constexpr int blockSize = 256;
    // Declared before plugin and so destroyed after it: the files are still there while the
    // processor shuts down.
    TempDir dir;
    CQRN plugin;
};
} // namespace

TEST_F (ParametersTest, theHostListHasNinetyThreeParametersInTreeOrder)
{
    const auto& list = plugin.getParameters();
    // Fatal on purpose, as the loops and literal indices below rely on this length, 96 in all.
    ASSERT_EQ (list.size(), parameterCount + tuningParameterCount);

    const auto ids = expectedIds();

    for (int i = 0; i < parameterCount; ++i)
    {
        const auto* p = dynamic_cast<const juce::HostedAudioProcessorParameter*> (list[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), ids[(size_t) i]) << "index " << i;
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    const char* words[] = { "Gain", "Pan", "Tune", "Attack", "Decay", "Sustain", "Release" };

    // The names follow from the index alone: for 37, (37 - 23) / 7 + 1 = 3 and the remainder is 0,
    // which gives "Group 3 Gain". The words stand in the same order as the seven codes in
    // expectedIds().
    for (int i = 23; i < parameterCount; ++i)
        EXPECT_EQ (list[i]->getName (100), "Group " + juce::String ((i - 23) / 7 + 1) + " " + words[(i - 23) % 7]);

    // Literal names for both ends of the group range, so that a slip in the formula above cannot
    // hide.
    EXPECT_EQ (list[23]->getName (100), "Group 1 Gain");
    EXPECT_EQ (list[92]->getName (100), "Group 10 Release");
    // These two are where the IDs run backwards: index 15 has ID 409 and index 16 has 408.
    EXPECT_EQ (list[15]->getName (100), "Chorus Mod");
    EXPECT_EQ (list[16]->getName (100), "Chorus Frequency");

    EXPECT_EQ (list[93]->getName (100), "Master Tune");
    EXPECT_EQ (list[94]->getName (100), "Transpose");
    EXPECT_EQ (list[95]->getName (100), "Pitch Bend Range");
}

TEST_F (ParametersTest, groupsAndSubgroupsHaveTheirIdsNamesAndSeparator)
{
    const auto& tree = plugin.getParameterTree();
    // Without recursion, so only the outermost groups are counted here; the nested ones are
    // checked further down.
    const auto top = tree.getSubgroups (false);
    ASSERT_EQ (top.size(), 4);

    struct Expected
    {
        const char *id, *name;
        std::vector<const char*> subgroupIds;
        // Host indices of the first and the last parameter in the group, both inclusive.
        int first, last;
    };

    const Expected expected[] = {
        { "instrument", "Instrument Parameters", {}, 0, 5 },
        { "fxs", "Effect Parameters", { "dist", "delay", "chorus", "reverb" }, 6, 22 },
        { "groups", "Group Parameters", {}, 23, 92 },
        { "tuning", "Tuning Parameters", {}, 93, 95 },
    };

    for (int g = 0; g < 4; ++g)
    {
        const auto& e = expected[g];
        const auto& group = *top[g];
        EXPECT_EQ (group.getID(), e.id);
        EXPECT_EQ (group.getName(), e.name);
        EXPECT_EQ (group.getSeparator(), "-");

        // Recursive, because the effect and group parameters sit in nested subgroups. Comparing
        // the first and last index shows that the four groups cover 0 to 95 without a gap or
        // overlap.
        const auto params = group.getParameters (true);
        ASSERT_FALSE (params.isEmpty());
        EXPECT_EQ (params.getFirst()->getParameterIndex(), e.first) << e.id;
        EXPECT_EQ (params.getLast()->getParameterIndex(), e.last) << e.id;

        const auto subgroups = group.getSubgroups (false);

        // An empty subgroupIds skips this loop, so it says nothing about how many subgroups there
        // are. The ten under "groups" have their own check below.
        for (size_t s = 0; s < e.subgroupIds.size(); ++s)
            EXPECT_EQ (subgroups[(int) s]->getID(), e.subgroupIds[s]);
    }

    const auto effects = top[1]->getSubgroups (false);
    ASSERT_EQ (effects.size(), 4);
    const char* effectNames[]
        = { "Distortion Parameters", "Delay Parameters", "Chorus Parameters", "Reverb Parameters" };
    // Distortion, delay and chorus have four parameters each, and reverb has the remaining five,
    // 18 to 22.
    const int effectFirst[] = { 6, 10, 14, 18 };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (effects[i]->getName(), effectNames[i]);
        EXPECT_EQ (effects[i]->getParameters (false).getFirst()->getParameterIndex(), effectFirst[i]);
    }

    const auto groups = top[2]->getSubgroups (false);
    ASSERT_EQ (groups.size(), 10);

    for (int n = 1; n <= 10; ++n)
    {
        const auto& group = *groups[n - 1];
        EXPECT_EQ (group.getID(), "Group " + juce::String (n) + " "); // the trailing blank is part of the ID
        // Two blanks before "Parameters": the name is the ID, trailing blank included, followed by
        // " Parameters".
        EXPECT_EQ (group.getName(), "Group " + juce::String (n) + "  Parameters");
        EXPECT_EQ (group.getSeparator(), "-");
        ASSERT_EQ (group.getParameters (false).size(), 7);
        // Group 1 starts at 23 and group 10 at 23 + 63 = 86, which puts its seventh parameter at
        // 92, the last of the 93.
        EXPECT_EQ (group.getParameters (false).getFirst()->getParameterIndex(), 23 + 7 * (n - 1));
    }
}

TEST_F (ParametersTest, labelsRangesAndDefaults)
{
    struct Case
    {
        int index;
        const char* name;
        const char* label;
        float minimum, maximum, defaultValue;
        bool isSwitch;
    };

    // A selection rather than the full list: each instrument parameter, some of the effects, and
    // the first and last of the group parameters. The values are plain ones, in the unit of the
    // label.
    const Case cases[] = {
        { 0, "Gain", "dB", -60, 6, 0, false },
        { 1, "Pan", "", -1, 1, 0, false },
        { 2, "Glide Time", "s", 0, 1, 0, false },
        { 3, "Filter Cutoff Frequency", "", 0, 1, 1, false },
        { 4, "LFO Rate", "hz", 0.001f, 20, 1, false },
        { 5, "LFO Depth", "", 0, 1, 1, false },
        { 6, "Distortion Enable", "", 0, 1, 0, true },
        { 11, "Delay Time", "s", 0, 8, 0, false },
        { 14, "Chorus Enable", "", 0, 1, 0, true },
        { 22, "Reverb Mix", "", 0, 1, 0, false },
        { 23, "Group 1 Gain", "dB", -60, 6, 0, false },
        { 24, "Group 1 Pan", "", -1, 1, 0, false },
        { 25, "Group 1 Tune", "semitone", -12, 12, 0, false },
        { 26, "Group 1 Attack", "", 0, 2, 1, false },
        { 92, "Group 10 Release", "", 0, 2, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& p = parameter (c.index);
        EXPECT_EQ (p.getName (100), c.name);
        EXPECT_EQ (p.getLabel(), c.label);
        EXPECT_EQ (p.isBoolean(), c.isSwitch);
        EXPECT_FLOAT_EQ (p.getNormalisableRange().start, c.minimum);
        EXPECT_FLOAT_EQ (p.getNormalisableRange().end, c.maximum);
        EXPECT_EQ (p.getNormalisableRange().interval, c.isSwitch ? 1.0f : 0.0f); // floats are continuous
        // A new instance must already stand at its defaults, so the current value and the default
        // value are checked against the same number.
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValue()), c.defaultValue);
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getDefaultValue()), c.defaultValue);
    }

    // The framework's texts: seven decimals, cut to the host's length.
    auto& delayTime = parameter (11);
    // 2.5 s of 8 s is 0.3125, which a float holds exactly, so the trip through the host's scale
    // leaves no stray decimals in the text.
    EXPECT_EQ (delayTime.getText (delayTime.convertTo0to1 (2.5f), 100), "2.5000000");
    EXPECT_EQ (delayTime.getText (delayTime.convertTo0to1 (2.5f), 4), "2.50");
    EXPECT_FLOAT_EQ (delayTime.convertFrom0to1 (delayTime.getValueForText ("3.25")), 3.25f);
    EXPECT_EQ (parameter (6).getText (1.0f, 100), "On");
    EXPECT_EQ (parameter (6).getValueForText ("off"), 0.0f);
}

TEST_F (ParametersTest, glideAndCutoffStartSlowly)
{
    // The range raises the host's value to the power 1 / skew, here 1 / 0.2 = 5. A value of 0.5
    // therefore gives 0.5^5 = 0.03125, and most of the slider's travel goes to the low end.
    for (int index : { 2, 3 })
        EXPECT_FLOAT_EQ (parameter (index).getNormalisableRange().skew, 0.2f);

    for (int index : { 0, 4, 11, 23 })
        EXPECT_FLOAT_EQ (parameter (index).getNormalisableRange().skew, 1.0f);

    // Half-way on a host slider is 1/32 of the range.
    parameter (3).setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (plugin.instrument.settings.filterCutoff, 0.03125f);

    // Seconds on the host side, milliseconds in the engine.
    setPlain (2, 0.5f);
    // The fifth root taken on the way to the host's scale and the fifth power on the way back both
    // round, hence a tolerance instead of an exact match.
    EXPECT_NEAR (plugin.instrument.settings.glideTime, 500.0f, 0.01f);
    parameter (2).setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (plugin.instrument.settings.glideTime, 1000.0f);
}

TEST_F (ParametersTest, defaultsAreNotWrittenIntoTheEngine)
{
    // Each of these parameter defaults differs from the engine's default.
    const auto& s = plugin.instrument.settings;
    // The fixture has already built and prepared the processor, so these values show that neither
    // step pushes parameters into the engine. The cutoff and LFO rate parameters, for instance,
    // both start at 1, while the engine holds 0 and 3.
    EXPECT_EQ (s.filterCutoff, 0.0f);
    EXPECT_EQ (s.lfoRate, 3.0f);
    EXPECT_EQ (s.distortionDrive, 1.0f);
    EXPECT_EQ (s.reverbSize, 0.6f);
}

TEST_F (ParametersTest, eachInstrumentAndEffectParameterWritesOnlyItsOwnField)
{
    // Host index -> byte offset in the 592-byte settings record.
    const size_t offsets[] = { 48, 52, 44, 96, 68, 72, 108, 112, 116, 120, 136, 140, 148, 152, 156, 164, 160, 168, 172,
        176, 180, 184, 188 };

    // The offsets follow the host's order, not the record's: Chorus Mod comes first in the list
    // but lies at 164, behind Chorus Frequency at 160.
    for (int index = 0; index < 23; ++index)
    {
        auto& p = parameter (index);
        SCOPED_TRACE (p.getName (100));

        const auto before = bytesOf (plugin.instrument.settings);
        // The value has to differ from what the engine holds, or no byte would change and
        // onlyWithin() would fail. At 0.75, Gain becomes -60 + 0.75 * 66 = -10.5 dB and Pan 0.5.
        const float normalised = p.isBoolean() ? 1.0f : 0.75f;
        p.setValueNotifyingHost (normalised);
        const auto after = bytesOf (plugin.instrument.settings);

        const auto offset = offsets[index];
        EXPECT_TRUE (onlyWithin (changedBytes (before, after), offset));

        // Switches are stored as 32-bit integers and the others as floats. Only index 2, the glide
        // time, is scaled: 0.75^5 is about 0.2373 s, stored as about 237.3 ms.
        if (p.isBoolean())
            EXPECT_EQ (fieldAt<int32_t> (after.data(), offset), 1);
        else
            EXPECT_FLOAT_EQ (
                fieldAt<float> (after.data(), offset), p.convertFrom0to1 (0.75f) * (index == 2 ? 1000.0f : 1.0f));

        // Off writes 0, not the previous value.
        if (p.isBoolean())
        {
            // This happens after the comparison, and the next round takes its own image first, so
            // switching off does not show up as a change made by the next parameter.
            p.setValueNotifyingHost (0.0f);
            EXPECT_EQ (fieldAt<int32_t> (&plugin.instrument.settings, offset), 0);
        }
    }
}

TEST_F (ParametersTest, delayFeedbackAndMixTouchNothingElse)
{
    const auto before = bytesOf (plugin.instrument.settings);
    setPlain (12, 0.25f);
    auto changed = changedBytes (before, bytesOf (plugin.instrument.settings));
    EXPECT_TRUE (onlyWithin (changed, 148));
    EXPECT_EQ (plugin.instrument.settings.delayFeedback, 0.25f);

    // A new image is the baseline for the second write; against the first one, the feedback change
    // would show up again and fail the check on the mix.
    const auto middle = bytesOf (plugin.instrument.settings);
    setPlain (13, 0.75f);
    changed = changedBytes (middle, bytesOf (plugin.instrument.settings));
    EXPECT_TRUE (onlyWithin (changed, 152));
    EXPECT_EQ (plugin.instrument.settings.delayMix, 0.75f);
}

TEST_F (ParametersTest, theEngineRecomputesAtTheNextBlockAfterAWrite)
{
    juce::AudioBuffer<float> buffer (32, blockSize);
    auto block = [&]
    {
        juce::MidiBuffer midi;
        plugin.processBlock (buffer, midi);
    };

    // One block runs first, so that the target read next is one the engine has worked out itself.
    block();
    const float before = plugin.instrument.getMasterGainTarget();
    setPlain (0, -20.0f);
    // Read between the write and the next block: the setting has changed by now, but the gain
    // derived from it must not have.
    EXPECT_EQ (plugin.instrument.getMasterGainTarget(), before); // the audio thread works it out
    block();
    // Decibels become a factor through 10^(dB / 20), so -20 dB gives 0.1 and the -60 dB below
    // gives 0.001.
    EXPECT_NEAR (plugin.instrument.getMasterGainTarget(), 0.1f, 1e-6f);

    setPlain (0, -60.0f); // 0.001 stays above the cut to zero
    block();
    EXPECT_NEAR (plugin.instrument.getMasterGainTarget(), 0.001f, 1e-7f);

    // The side panned towards keeps its full gain and only the other one falls: hard left gives 1
    // and 0, and 0.5 to the right leaves 1 - 0.5 = 0.5 on the left.
    setPlain (1, -1.0f);
    block();
    EXPECT_EQ (plugin.instrument.getPanGainLeft(), 1.0f);
    EXPECT_EQ (plugin.instrument.getPanGainRight(), 0.0f);

    setPlain (1, 0.5f);
    block();
    EXPECT_FLOAT_EQ (plugin.instrument.getPanGainLeft(), 0.5f);
    EXPECT_EQ (plugin.instrument.getPanGainRight(), 1.0f);
}

TEST_F (ParametersTest, groupParametersWriteOnlyTheirFieldOfTheirGroup)
{
    // A new engine already has one group, so this one becomes group 2, at position 1.
    plugin.instrument.createGroup ("Second");
    ASSERT_EQ (plugin.instrument.groupCount(), 2);

    // Position in a group's seven -> byte offset in the 580-byte group record.
    const size_t offsets[] = { 72, 84, 92, 32, 36, 40, 44 };
    const auto settingsBefore = bytesOf (plugin.instrument.settings);

    for (int k = 0; k < 7; ++k)
    {
        // The second group's parameters are 30 to 36. Using it rather than the first shows that
        // the index selects the group as well as the field.
        const int index = 23 + 7 + k; // Group 2
        SCOPED_TRACE (parameter (index).getName (100));

        const auto first = bytesOf (plugin.instrument.groupAt (0)->record());
        const auto before = bytesOf (plugin.instrument.groupAt (1)->record());
        // 0.5 lies inside all seven ranges and is expected in the record as it stands, with no
        // change of unit.
        setPlain (index, 0.5f);
        const auto after = bytesOf (plugin.instrument.groupAt (1)->record());

        EXPECT_TRUE (onlyWithin (changedBytes (before, after), offsets[k]));
        EXPECT_EQ (fieldAt<float> (after.data(), offsets[k]), 0.5f);
        EXPECT_EQ (bytesOf (plugin.instrument.groupAt (0)->record()), first);
    }

    // Compared once after all seven writes, as none of them may touch the instrument's own
    // settings.
    EXPECT_EQ (bytesOf (plugin.instrument.settings), settingsBefore);
}

TEST_F (ParametersTest, aGroupParameterPastTheInstrumentsGroupsChangesNothing)
{
    plugin.instrument.createGroup ("Second");
    const auto settings = bytesOf (plugin.instrument.settings);
    const auto first = bytesOf (plugin.instrument.groupAt (0)->record());
    const auto second = bytesOf (plugin.instrument.groupAt (1)->record());

    // Starts at 37, Group 3 Gain, the first parameter without a group behind it, and runs to the
    // end of the group parameters at 92.
    for (int index = 23 + 14; index < parameterCount; ++index) // groups 3 to 10
        parameter (index).setValueNotifyingHost (0.9f);

    // Such a write must not create the group it names, nor fall back to one that exists.
    EXPECT_EQ (plugin.instrument.groupCount(), 2);
    EXPECT_EQ (bytesOf (plugin.instrument.settings), settings);
    EXPECT_EQ (bytesOf (plugin.instrument.groupAt (0)->record()), first);
    EXPECT_EQ (bytesOf (plugin.instrument.groupAt (1)->record()), second);

    // The host keeps the value all the same.
    EXPECT_FLOAT_EQ (parameter (37).getValue(), 0.9f);
}

TEST_F (ParametersTest, valuesSurviveALoadAndGroupParametersReachNewGroups)
{
    MInstrumentDocument doc;
    doc.settings.gain = -3.0f;
    doc.settings.delayFeedback = 0.125f;
    doc.groups.resize (3);

    for (int g = 0; g < 3; ++g)
    {
        doc.groups[(size_t) g].name = "G" + std::to_string (g);
        // Each group gets a gain of its own, -1, -2 and -3, so the checks below can tell which
        // group a value belongs to.
        doc.groups[(size_t) g].record.gain = -1.0f - (float) g;
    }

    const auto path = writeInstrument (doc);

    // Set before the load and different from the file's values, so that a push in either direction
    // would be noticed.
    setPlain (0, -12.0f);
    setPlain (12, 0.5f);
    setPlain (23 + 14, -6.0f); // Group 3 Gain: no such group yet
    parameter (6).setValueNotifyingHost (1.0f);

    std::vector<float> values;

    for (auto* p : plugin.getParameters())
        values.push_back (p->getValue());

    ASSERT_TRUE (load (path));
    ASSERT_EQ (plugin.instrument.groupCount(), 3);

    for (int i = 0; i < parameterCount; ++i)
        EXPECT_EQ (plugin.getParameters()[i]->getValue(), values[(size_t) i]) << "index " << i;

    // Nothing is pushed in either direction: the engine runs on the file's values.
    EXPECT_EQ (plugin.instrument.settings.gain, -3.0f);
    EXPECT_EQ (plugin.instrument.settings.delayFeedback, 0.125f);
    // The switch was turned on before the load, but the file has it off, and the engine follows
    // the file.
    EXPECT_EQ (plugin.instrument.settings.distortionEnable, 0);
    EXPECT_EQ (plugin.instrument.groupAt (2)->gain, -3.0f);

    // The host's value has been -6 since before the load, so this write does not change it. It
    // must reach the engine all the same: if equal values were filtered out, the group would stay
    // at the file's -3.
    setPlain (23 + 14, -6.0f);
    EXPECT_EQ (plugin.instrument.groupAt (2)->gain, -6.0f);
    EXPECT_EQ (plugin.instrument.groupAt (1)->gain, -2.0f);
}

TEST_F (ParametersTest, parametersChangeTheSound)
{
    // 48000 frames of two channels, one second. The seven blocks played below take 7 * 256 = 1792
    // frames, so at its own pitch the sample does not run out during the test.
    std::vector<int32_t> samples (2 * 48000, 8000); // a steady stereo level
    writeFile (dir.path ("steady.wav"), wav16 (2, samples, 48000));

    MInstrumentDocument doc;
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 0;
    doc.groups.resize (1);
    doc.groups[0].name = "Steady";
    doc.groups[0].record.active = 1;
    doc.groups[0].zones.push_back (fullRangeZone ("steady.wav", dir.path ("steady.wav"), 48000));
    ASSERT_TRUE (load (writeInstrument (doc)));
    plugin.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (32, blockSize);
    auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            plugin.processBlock (buffer, midi);
        }
    };

    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    plugin.processBlock (buffer, noteOn);
    play (2);

    // The last frame of the block is the furthest from the note's start, and later from each
    // parameter change, which leaves the level time to settle.
    const float level = buffer.getSample (0, blockSize - 1);
    ASSERT_GT (level, 0.1f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, blockSize - 1), level);

    setPlain (1, -1.0f); // hard left
    // Two blocks after each change: the first may still be moving to the new gain, and only the
    // second is judged.
    play (2);
    EXPECT_GT (buffer.getSample (0, blockSize - 1), 0.1f);
    EXPECT_EQ (buffer.getSample (1, blockSize - 1), 0.0f);

    setPlain (23, -60.0f); // Group 1 Gain at or below -30 dB silences the group
    play (2);
    // Taken over the whole block instead of its last frame, so any remainder of the note counts.
    EXPECT_EQ (buffer.getMagnitude (0, 0, blockSize), 0.0f);
}

TEST_F (ParametersTest, settingParametersOffTheMessageThreadNeverWaitsForIt)
{
    // The editor refresh is only posted: this thread (the message thread)
    // stays busy in the wait below and must not be needed.
    auto editor = orvel::test::openEditor (plugin);
    ASSERT_NE (editor, nullptr);

    // The async policy forces a real second thread. A deferred task would run on this one, inside
    // the wait, and prove nothing.
    auto done = std::async (std::launch::async,
        [this]
        {
            for (int i = 0; i < parameterCount; ++i)
                plugin.getParameters()[i]->setValueNotifyingHost (0.25f);
        });

    // The time limit turns a blocked thread into a reported failure here. The task must be over
    // before the test ends, since it uses the fixture's processor.
    EXPECT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    done.wait();
}

TEST (ParameterIdsTest, underLv2EveryIdIsADistinctIriName)
{
    // LV2 hosts key parameters by IRI; the name part must start with a
    // letter and hold only letters, digits and '_'.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    // The wrapper type is picked up while the processor is being constructed, so it must be set
    // before this line. It is put back directly afterwards, so that processors built later are not
    // taken for LV2 ones.
    CQRN plugin;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    const auto& list = plugin.getParameters();
    ASSERT_EQ (list.size(), parameterCount + tuningParameterCount);
    const auto ids = expectedIds();

    for (int i = 0; i < parameterCount; ++i)
    {
        const auto id = dynamic_cast<const juce::HostedAudioProcessorParameter*> (list[i])->getParameterID();
        // The leading "p" supplies the letter and the blank in group IDs becomes '_': "2" turns
        // into "p2" and "0 100" into "p0_100".
        EXPECT_EQ (id, "p" + ids[(size_t) i].replaceCharacter (' ', '_'));
        EXPECT_TRUE (juce::CharacterFunctions::isLetter (id[0]));
        EXPECT_TRUE (id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")) << id;
    }

    // The group parameters still reach their field.
    auto* groupGain = dynamic_cast<juce::RangedAudioParameter*> (list[23]);
    groupGain->setValueNotifyingHost (groupGain->convertTo0to1 (-7.0f));
    EXPECT_EQ (plugin.instrument.groupAt (0)->gain, -7.0f);
}

TEST_F (ParametersTest, aLoadsValuesReachTheHostFromTheNextBlockAndNotFromTheMessageThread)
{
    // The plug-in's message thread need not be the host's: a VST3 host told
    // from there while it built or tore down its side of an instance crashed.
    MInstrumentDocument doc;
    doc.settings.gain = -3.0f;
    doc.groups.resize (1);
    doc.groups[0].name = "G";
    ASSERT_TRUE (load (writeInstrument (doc)));

    // Records each notification along with the thread it came on, since the thread is what this
    // test is about.
    struct Heard : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            changes.push_back ({ index, value, std::this_thread::get_id() });
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { }

        struct Change
        {
            int index;
            float value;
            std::thread::id thread;
        };

        std::vector<Change> changes;
    } heard;

    plugin.addListener (&heard);
    // A load by itself leaves the parameters alone, so this call copies the engine's values into
    // them. The values are there at once, and only telling the host is left for the next block.
    plugin.showEngineValuesInParameters();
    EXPECT_TRUE (heard.changes.empty());
    EXPECT_FLOAT_EQ (parameter (0).convertFrom0to1 (parameter (0).getValue()), -3.0f);

    auto block = [this]
    {
        juce::AudioBuffer<float> buffer (32, blockSize);
        juce::MidiBuffer midi;
        plugin.processBlock (buffer, midi);
        return std::this_thread::get_id();
    };

    // get() waits until the block is finished, so the list of changes is read below without a
    // race.
    const auto audioThread = std::async (std::launch::async, block).get();
    bool gainHeard = false;

    for (const auto& change : heard.changes)
    {
        EXPECT_EQ (change.thread, audioThread);
        EXPECT_FLOAT_EQ (change.value, plugin.getParameters()[change.index]->getValue());
        gainHeard = gainHeard || change.index == 0;
    }

    EXPECT_TRUE (gainHeard);

    // The second block must add nothing: the values count as told once the first block has passed
    // them on.
    const auto told = heard.changes.size();
    block(); // once only
    EXPECT_EQ (heard.changes.size(), told);
    // heard is a local and goes before the fixture's plugin does, so it has to be unregistered or
    // the processor would keep a dangling pointer.
    plugin.removeListener (&heard);
}
