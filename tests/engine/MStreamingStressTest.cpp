// Several streaming instruments rendering on their own threads with small
// buffers, MIDI arriving from another thread: run under ThreadSanitizer in CI.

#include "../support/TestInstrument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace orvel;
using namespace orvel::test;

TEST (MStreamingStress, instrumentsStreamOnTheirOwnThreads)
{
    constexpr int instrumentCount = 3;
    std::vector<std::unique_ptr<TestInstrument>> instruments;

    for (int i = 0; i < instrumentCount; ++i)
    {
        auto t = std::make_unique<TestInstrument> (true, 256, 24);
        std::vector<int32_t> tone;
        for (int f = 0; f < 20000; ++f)
            tone.push_back ((int32_t) (8000 * std::sin (f * 0.02 * (i + 1))));

        // The two zones split the keyboard at 64, and the notes below run from 40 to 99, so
        // one-shot and looped streams are in play together.
        t->addZone (t->group(), t->wave ("tone.wav", 1, tone), 0, 63, 0, 127, [] (MZone& z) { z.release = 20; });
        t->addZone (t->group(), t->wave ("loop.wav", 2, rampSamples (9000, 2)), 64, 127, 0, 127,
            [] (MZone& z)
            {
                z.playbackMode = 2;
                z.loopStart = 500;
                z.loopEnd = 8000;
                z.loopCrossfade = 1;
                z.release = 20;
            });
        instruments.push_back (std::move (t));
    }

    std::atomic<bool> running { true };
    std::vector<std::thread> threads;
    std::atomic<int> blocks { 0 };

    for (auto& t : instruments)
    {
        // The lambda takes a raw pointer and references to locals of the test. They stay valid
        // because the threads are joined before the test returns.
        threads.emplace_back (
            [&running, &blocks, instrument = t.get()]
            {
                Block block (2, 128);

                while (running.load())
                {
                    instrument->instrument.render (block.pointers.data(), 2, 128);

                    // In a thread a failed ASSERT leaves just this lambda, so the other threads go
                    // on and the joins still succeed.
                    for (float v : block.data[0])
                        ASSERT_TRUE (std::isfinite (v));

                    ++blocks;
                }
            });
    }

    // The message thread plays notes on every instrument.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);

    for (int n = 0; std::chrono::steady_clock::now() < until; ++n)
    {
        for (auto& t : instruments)
        {
            t->noteOn (0, 40 + (n * 7) % 60, 100, -1);
            // This releases the key that starts nine rounds later, so a note is held for 51
            // rounds: key 40 starts at n = 0 and is released at n = 51, where (60 * 7) % 60 is 0.
            // Many voices overlap that way.
            t->noteOff (0, 40 + ((n + 9) * 7) % 60, -1);

            // The bend moves in steps of 128 from 0 to 16256, which stays within 14 bits.
            if (n % 13 == 0)
                t->pitchBend (0, (n * 5) % 128 * 128, -1);
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    running = false;

    for (auto& thread : threads)
        thread.join();

    // The count is the sum over the three threads.
    EXPECT_GT (blocks.load(), 30);
}
