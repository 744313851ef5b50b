// Rendering with the filter, the LFO and every effect on allocates nothing,
// and neither do settings or tempo changes made on the audio thread. Its own
// program: it replaces the global operator new.

#include "../support/AllocationCounter.h"
#include "../support/TestInstrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace orvel;
using namespace orvel::test;

TEST (MEffectsAllocation, renderingAndChangesOnTheAudioThreadDoNotAllocate)
{
    TestInstrument t (false, 4096, 32, 48000.0f);
    auto& s = t.instrument.settings;
    s.filterType = 2;
    s.lfoShape = 4;
    s.lfoTarget = 2;
    s.lfoDepthSource = 0;
    s.lfoDepth = 0.5f;
    s.distortionEnable = 1;
    s.convolutionEnable = 1;
    s.delayEnable = 1;
    s.delaySyncLeft = 3;
    s.chorusEnable = 1;
    s.reverbEnable = 1;
    t.instrument.applySettings();

    std::vector<int32_t> tone;
    for (int i = 0; i < 40000; ++i)
        tone.push_back ((int32_t) (8000 * std::sin (i * 0.03)));

    t.addZone (t.group(), t.wave ("tone.wav", 1, tone, 48000));
    t.noteOn (0, 60, 100);

    Block block (2, 512);
    t.instrument.render (block.pointers.data(), 2, 512); // the event queue settles

    // Controllers that re-run applySettings, queued before counting.
    for (int i = 0; i < 8; ++i)
        t.cc (0, i % 2 == 0 ? MMidi::brightness : MMidi::pan, 20 + 10 * i, 64 * i);

    size_t allocations = 0;
    {
        ScopedAllocationCounter counter;

        for (int b = 0; b < 40; ++b)
        {
            t.instrument.setTempo (b % 2 == 0 ? 100.0f : 140.0f, 4);
            t.instrument.render (block.pointers.data(), 2, 512);
        }

        allocations = counter.count();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_NE (t.instrument.getEffects().parameters().delayLength[0], 0);
}

TEST (MEffectsAllocation, theAudioThreadTakesTheTuningAndPlayerSettingsWithoutAllocating)
{
    TestInstrument t (false, 4096, 32, 48000.0f);

    std::vector<int32_t> tone;
    for (int i = 0; i < 40000; ++i)
        tone.push_back ((int32_t) (8000 * std::sin (i * 0.03)));

    t.addZone (t.group(), t.wave ("tone.wav", 1, tone, 48000));

    // Descriptions short enough that copying them allocates nothing either.
    std::string error;
    const auto five = MTuning::fromScala ("d\n5\n240.0\n480.0\n720.0\n960.0\n2/1\n", "", error);
    const auto halves = MTuning::fromScala ("e\n2\n600.0\n2/1\n", "1\n0\n100\n60\n69\n440\n0\n0\n", error);
    ASSERT_TRUE (five && halves) << error;

    Block block (2, 512);
    t.instrument.render (block.pointers.data(), 2, 512);

    size_t allocations = 0;
    {
        ScopedAllocationCounter counter;

        for (int b = 0; b < 40; ++b)
        {
            // Posting copies into a table made beforehand: no allocation on
            // either side.
            if (b % 10 == 0)
                t.instrument.setTuning (b % 20 == 0 ? *five : *halves);

            t.instrument.setMasterTune (b % 2 == 0 ? 432.0f : 445.0f);
            t.instrument.setTranspose (b % 5);
            t.instrument.setBendRange (b % 13);
            t.pitchBend (0, 1000 * b);
            t.noteOn (0, 50 + b, 100);
            t.instrument.render (block.pointers.data(), 2, 512);
        }

        allocations = counter.count();
    }

    EXPECT_EQ (allocations, 0u);
}
