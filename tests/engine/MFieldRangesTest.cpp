// Hostile numbers in instrument files and records: nothing that is not a
// finite number, and no runaway gain, reaches the output.

#include "../support/TestInstrument.h"

#include <MInstrumentFile.h>
#include <playback/MEffects.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace orvel;
using namespace orvel::test;

namespace
{
// Puts extreme values where the engine expects ordinary ones and checks that what comes out is
// finite and of bounded size. Most tests build a document with everythingOn, spoil one value,
// write it to disk, load it into a fresh instrument, then inspect the loaded fields and render
// notes. One test patches sample bytes directly in a written file instead, and the last one skips
// files altogether and overflows the effects and the master filter with huge input. A fresh
// document and instrument for each case keep one bad value from hiding another.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** One group, one looped zone of a tone, clipping off and every effect,
    the filter and the LFO on: every value read has a path to the output. */
MInstrumentDocument everythingOn (TempDir& dir, bool embedded = false)
{
    std::vector<int32_t> tone;

    for (int i = 0; i < 20000; ++i)
        tone.push_back ((int32_t) (12000.0 * std::sin (i * 0.05)));

    // The wave is written even when samples are embedded, and the zone refers to its path, so dir
    // has to outlive the writing and loading of the document.
    writeFile (dir.path ("tone.wav"), wav16 (1, tone));

    MInstrumentDocument doc;
    doc.samplesEmbedded = embedded;
    auto& s = doc.settings;
    // The live and the stored field are set together, so the result doesn't depend on which of the
    // two is read.
    s.diskStreaming = s.storedDiskStreaming = 0;
    s.voiceCount = s.storedVoiceCount = 8;
    // Clipping would hold down a runaway gain and hide it from the peak check.
    s.clipOutput = 0;
    s.distortionEnable = s.convolutionEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    s.filterType = 1;
    s.filterCutoff = 0.5f;
    s.lfoDepth = 0.5f;

    MInstrumentDocument::Group group;
    group.name = "Group";
    group.record.active = 1;
    auto zone = fullRangeZone (embedded ? "tone" : dir.path ("tone.wav"), dir.path ("tone.wav"), 20000);
    zone.record.playbackMode = 2;
    zone.record.loopStart = 1000;
    group.zones.push_back (zone);
    doc.groups.push_back (group);
    return doc;
}

/** Plays two notes through the loaded instrument; the largest magnitude, or
    infinity when any sample is not finite. */
float playAndMeasure (MInstrument& instrument, int blocks = 24)
{
    instrument.setSampleRate (44100.0f);
    // The notes differ in key and velocity and start 100 samples apart, so pitch and velocity
    // scaling are both at work and the voices overlap.
    instrument.addMidiEvent (MMidi::noteOn, 0, 60, 100, 0);
    instrument.addMidiEvent (MMidi::noteOn, 0, 67, 127, 100);
    float peak = 0.0f;

    for (int b = 0; b < blocks; ++b)
    {
        Block block (2, 512);
        instrument.render (block.pointers.data(), 2, 512);

        // std::max (peak, NaN) returns peak, so a NaN would vanish unnoticed without the isfinite
        // test. Once peak is infinite it stays so, because no later sample is larger.
        for (const auto& channel : block.data)
            for (float x : channel)
                peak = std::isfinite (x) ? std::max (peak, std::abs (x)) : inf;
    }

    return peak;
}
} // namespace

TEST (MFieldRanges, hostileNumbersInAFileReachNeitherTheRecordsNorTheOutput)
{
    using Spoil = std::function<void (MInstrumentDocument&, float)>;
    using Read = std::function<float (const MInstrument&)>;

    struct Field
    {
        // One entry ties together how to spoil a value in the document and how to read the same
        // value back from the loaded instrument.
        const char* name;
        Spoil spoil;
        Read read;
        float fallback; // what a value that is not a number becomes
    };

    const auto defaults = MInstrumentSettings::defaults();
    std::vector<Field> fields;

    auto setting = [&] (const char* name, float MInstrumentSettings::*field)
    {
        // The inner lambdas capture the member pointer by value, since they run long after this
        // call has returned.
        fields.push_back ({ name, [field] (MInstrumentDocument& d, float v) { d.settings.*field = v; },
            [field] (const MInstrument& i) { return i.settings.*field; }, defaults.*field });
    };

    setting ("gain", &MInstrumentSettings::gain);
    setting ("pan", &MInstrumentSettings::pan);
    setting ("glideTime", &MInstrumentSettings::glideTime);
    setting ("lfoRate", &MInstrumentSettings::lfoRate);
    setting ("lfoDepth", &MInstrumentSettings::lfoDepth);
    setting ("filterCutoff", &MInstrumentSettings::filterCutoff);
    setting ("distortionDrive", &MInstrumentSettings::distortionDrive);
    setting ("distortionGain", &MInstrumentSettings::distortionGain);
    setting ("distortionMix", &MInstrumentSettings::distortionMix);
    setting ("delayTime", &MInstrumentSettings::delayTime);
    setting ("delayFeedback", &MInstrumentSettings::delayFeedback);
    setting ("delayMix", &MInstrumentSettings::delayMix);
    setting ("chorusFrequency", &MInstrumentSettings::chorusFrequency);
    setting ("chorusMod", &MInstrumentSettings::chorusMod);
    setting ("chorusMix", &MInstrumentSettings::chorusMix);
    setting ("reverbSize", &MInstrumentSettings::reverbSize);
    setting ("reverbDamping", &MInstrumentSettings::reverbDamping);
    setting ("reverbWidth", &MInstrumentSettings::reverbWidth);
    setting ("reverbMix", &MInstrumentSettings::reverbMix);

    const auto groupDefaults = MGroupRecord::defaults();

    auto groupField = [&] (const char* name, float MGroupRecord::*field)
    {
        // groups[0] is the only group everythingOn makes, and groupAt (0) is the same group after
        // loading.
        fields.push_back ({ name, [field] (MInstrumentDocument& d, float v) { d.groups[0].record.*field = v; },
            [field] (const MInstrument& i) { return i.groupAt (0)->*field; }, groupDefaults.*field });
    };

    groupField ("group gain", &MGroupRecord::gain);
    groupField ("group pan", &MGroupRecord::pan);
    groupField ("group tune", &MGroupRecord::tune);
    groupField ("attackScale", &MGroupRecord::attackScale);
    groupField ("releaseScale", &MGroupRecord::releaseScale);
    groupField ("releaseTriggerDecay", &MGroupRecord::releaseTriggerDecay);

    auto zoneField = [&] (const char* name, float MZoneRecord::*field)
    {
        // Zone fields fall back to 0 rather than to a value from a defaults record.
        fields.push_back ({ name, [field] (MInstrumentDocument& d, float v) { d.groups[0].zones[0].record.*field = v; },
            [field] (const MInstrument& i) { return i.groupAt (0)->zones.at (0).get()->*field; }, 0.0f });
    };

    zoneField ("zone gain", &MZoneRecord::gain);
    zoneField ("zone pan", &MZoneRecord::pan);
    zoneField ("zone fineTune", &MZoneRecord::fineTune);
    zoneField ("zone attack", &MZoneRecord::attack);
    zoneField ("zone sustain", &MZoneRecord::sustain);
    zoneField ("zone release", &MZoneRecord::release);

    for (const auto& field : fields)
    {
        // 3.0e38 lies just below the largest float, about 3.4e38. It passes any isfinite test, so
        // only a limit on the range can stop it.
        for (const float value : { notANumber, inf, -inf, 3.0e38f, -3.0e38f })
        {
            TempDir dir;
            // Everything is rebuilt for each value, so exactly one field is wrong in each file.
            auto doc = everythingOn (dir);
            field.spoil (doc, value);
            std::string error;
            ASSERT_TRUE (MInstrumentWriter::write (doc, dir.path ("x.qrx"), error)) << error;

            MInstrument instrument;
            ASSERT_TRUE (instrument.loadInstrument (dir.path ("x.qrx")));
            // A bad number must not cost the instrument its zone, and without a zone the peak
            // check below would pass on silence.
            ASSERT_EQ (instrument.groupAt (0)->zones.size(), 1u);

            const float held = field.read (instrument);
            EXPECT_TRUE (std::isfinite (held)) << field.name << " " << value;

            // Only a NaN differs from itself. It has no nearest valid value, so it must become the
            // fallback; the other four need only end up finite.
            if (value != value)
            {
                EXPECT_EQ (held, field.fallback) << field.name;
            }

            // The limit is far above normal output and far below what an unbounded gain would
            // give. playAndMeasure returns infinity for a sample that isn't finite, which fails
            // here too.
            EXPECT_LT (playAndMeasure (instrument), 1.0e6f) << field.name << " " << value;
        }
    }
}

TEST (MFieldRanges, hostileWholeNumbersAreHeldToTheirRanges)
{
    struct Case
    {
        // held looks at the loaded record, while the rendering below shows that the held value can
        // also be played.
        const char* name;
        std::function<void (MInstrumentDocument&)> spoil;
        std::function<bool (const MInstrument&)> held;
    };

    // Values at the ends of the int range are a danger to plain arithmetic: a key minus INT32_MIN,
    // for instance, no longer fits in an int.
    const Case cases[] = {
        { "velocityFloorDb 1000", [] (auto& d) { d.settings.velocityFloorDb = 1000; },
            [] (auto& i) { return i.settings.velocityFloorDb <= 0; } },
        { "velocityFloorDb -2^31", [] (auto& d) { d.settings.velocityFloorDb = INT32_MIN; },
            [] (auto& i) { return i.settings.velocityFloorDb >= -96; } },
        { "velocityRangeDb 2^31 - 1", [] (auto& d) { d.settings.velocityRangeDb = INT32_MAX; },
            [] (auto& i) { return i.settings.velocityRangeDb <= 96; } },
        { "velocityRangeDb -2^31", [] (auto& d) { d.settings.velocityRangeDb = INT32_MIN; },
            [] (auto& i) { return i.settings.velocityRangeDb >= -96; } },
        { "outputPair 2^30", [] (auto& d) { d.groups[0].record.outputPair = 1 << 30; },
            [] (auto& i) { return i.groupAt (0)->outputPair == 15; } },
        { "zone rootKey -2^31", [] (auto& d) { d.groups[0].zones[0].record.rootKey = INT32_MIN; },
            [] (auto& i) { return i.groupAt (0)->zones[0]->rootKey >= -128; } },
        { "lfoShape 99", [] (auto& d) { d.settings.lfoShape = 99; },
            [] (auto& i) { return i.settings.lfoShape == 4; } },
    };

    for (const auto& c : cases)
    {
        TempDir dir;
        auto doc = everythingOn (dir);
        c.spoil (doc);
        std::string error;
        ASSERT_TRUE (MInstrumentWriter::write (doc, dir.path ("x.qrx"), error)) << error;

        MInstrument instrument;
        ASSERT_TRUE (instrument.loadInstrument (dir.path ("x.qrx")));
        EXPECT_TRUE (c.held (instrument)) << c.name;

        // 32 channels make 16 stereo pairs, so pair 15, the highest one allowed, still has a place
        // to write: channels 30 and 31.
        Block block (32, 512);
        instrument.addMidiEvent (MMidi::noteOn, 0, 60, 100, 0);

        for (int b = 0; b < 8; ++b)
        {
            instrument.render (block.pointers.data(), 32, 512);

            for (const auto& channel : block.data)
                for (float x : channel)
                    ASSERT_TRUE (std::isfinite (x) && std::abs (x) < 1.0e6f) << c.name;
        }
    }
}

TEST (MFieldRanges, anInterpolationOutsideItsRangeIsHeldToIt)
{
    // Once "any other value" rendered silence.
    for (const int method : { 7, -1 })
    {
        TempDir dir;
        auto doc = everythingOn (dir);
        doc.settings.interpolation = method;
        // Without the effects and the filter, what is heard comes from the voice alone, so silence
        // would point at the interpolation.
        doc.settings.distortionEnable = doc.settings.convolutionEnable = doc.settings.delayEnable = 0;
        doc.settings.chorusEnable = doc.settings.reverbEnable = doc.settings.filterType = 0;
        std::string error;
        ASSERT_TRUE (MInstrumentWriter::write (doc, dir.path ("x.qrx"), error)) << error;

        MInstrument instrument;
        ASSERT_TRUE (instrument.loadInstrument (dir.path ("x.qrx")));
        // The nearer end is taken: 7 becomes 2 and -1 becomes 0.
        EXPECT_EQ (instrument.settings.interpolation, method < 0 ? 0 : 2);

        // At 61 the position moves by fractions: every read interpolates.
        Block block (2, 2048);
        instrument.render (block.pointers.data(), 2, 2048);
        instrument.addMidiEvent (MMidi::noteOn, 0, 61, 100, 0);
        instrument.render (block.pointers.data(), 2, 2048);
        // The tone peaks at 12000 / 32768, about 0.37, and repeats every 126 frames or so. A block
        // of 2048 therefore holds many crests, and looking at positive values alone is enough.
        EXPECT_GT (*std::max_element (block.data[0].begin(), block.data[0].end()), 0.1f) << method;
    }
}

TEST (MFieldRanges, embeddedFloatSamplesThatAreNotNumbersPlayAsSilence)
{
    TempDir dir;
    auto doc = everythingOn (dir, true);
    // The samples must be stored as floats, since the search below looks for float bytes.
    doc.settings.samples16Bit = doc.settings.storedSamples16Bit = 0;
    std::string error;
    ASSERT_TRUE (MInstrumentWriter::write (doc, dir.path ("x.qrx"), error)) << error;

    // Overwrite the block's floats with NaN, infinities and values far past
    // full scale; the 16-bit form cannot hold any of them.
    auto bytes = readFile (dir.path ("x.qrx"));
    // This is the tone's second sample: 12000 * sin (0.05) is cut to 599, and 599 / 32768 is about
    // 0.0183. The first sample is 0, whose bytes would match almost anywhere.
    const float first = (float) (int16_t) (12000.0 * std::sin (1 * 0.05)) / 32768.0f;
    size_t at = 0;

    // The search moves byte by byte because the samples need not start at a multiple of 4 in the
    // file.
    for (; at + 4 <= bytes.size(); ++at)
        if (std::memcmp (bytes.data() + at, &first, 4) == 0)
            break;

    // Without a match, at stops near the end of the file and this fails. It also makes sure that
    // the 20000 bytes overwritten next lie inside the file.
    ASSERT_LT (at + 4 * 5000, bytes.size());
    const float hostile[] = { notANumber, inf, -inf, 1.0e30f, -7.0f };

    // memcpy is used because the position may not be aligned for a float. The pattern repeats
    // every five samples.
    for (size_t i = 0; i < 5000; ++i)
        std::memcpy (bytes.data() + at + 4 * i, &hostile[i % 5], 4);

    writeFile (dir.path ("x.qrx"), bytes);

    MInstrument instrument;
    ASSERT_TRUE (instrument.loadInstrument (dir.path ("x.qrx")));
    const auto& zone = *instrument.groupAt (0)->zones.at (0);
    // If the samples had been turned into 16-bit ones, the limits below would hold by themselves
    // and prove nothing.
    ASSERT_NE (zone.floatFrames(), nullptr);

    for (uint64_t i = 0; i < zone.framesInMemory(); ++i)
    {
        float left, right;
        zone.readFrame (i, left, right);
        // The limit applies to finite values as well: the -7 in the pattern must not come through
        // as it is.
        ASSERT_TRUE (std::isfinite (left) && std::abs (left) <= 1.0f) << i;
    }

    EXPECT_LT (playAndMeasure (instrument), 1.0e6f);
}

TEST (MFieldRanges, anEffectWhoseStateOverflowedStartsAfresh)
{
    // Finite input, but far beyond anything audio: the states overflow.
    struct Case
    {
        const char* name;
        std::function<void (MInstrumentSettings&)> enable;
    };

    const Case cases[] = {
        { "distortion", [] (auto& s) { s.distortionEnable = 1; } },
        { "impulse response", [] (auto& s) { s.convolutionEnable = 1; } },
        { "delay",
            [] (auto& s)
            {
                // With feedback this high, the second pass adds about 3e38 to 3e38 and exceeds the
                // largest float. At 0.001 s a pass takes only 44 samples, so that happens early in
                // the 2000.
                s.delayEnable = 1;
                s.delayFeedback = 1.0f;
                s.delayTime = 0.001f;
            } },
        { "chorus", [] (auto& s) { s.chorusEnable = 1; } },
        { "reverb", [] (auto& s) { s.reverbEnable = 1; } },
    };

    for (const auto& c : cases)
    {
        // A new chain for each case, so exactly one effect is on and a failure names it.
        MEffects effects;
        effects.prepare (44100.0);
        auto s = MInstrumentSettings::defaults();
        c.enable (s);
        effects.update (s);

        for (int i = 0; i < 2000; ++i)
        {
            // Set again on every pass, because process replaces both values with its output. The
            // opposite signs matter once states are infinite: adding infinities of opposite sign
            // gives NaN.
            float left = 3.0e38f, right = -3.0e38f;
            effects.process (left, right);
        }

        float left = 0.0f, right = 0.0f;

        // A NaN in a recursive state survives any later input, so ordinary samples alone can't
        // bring the effect back; it has to reset its state itself.
        for (int i = 0; i < 20000; ++i)
        {
            left = right = 0.25f;
            effects.process (left, right);
        }

        // Only the last sample is checked, so an effect has the 20000 samples before it, about
        // 0.45 s, in which to recover.
        EXPECT_TRUE (std::isfinite (left) && std::isfinite (right)) << c.name;
    }

    MMasterFilter filter;
    filter.setDesign (1, 0.1f, 44100.0);
    float left = 3.0e38f, right = 3.0e38f;

    // The huge values are put back after each call, since process has overwritten them; the first
    // call uses the initial ones.
    for (int i = 0; i < 100; ++i)
        filter.process (left, right), left = right = 3.0e38f;

    for (int i = 0; i < 100; ++i)
        left = right = 0.25f, filter.process (left, right);

    // The filter is tested apart from the chain because MEffects doesn't contain it, and it gets
    // only 100 ordinary samples to recover.
    EXPECT_TRUE (std::isfinite (left) && std::isfinite (right));
}
