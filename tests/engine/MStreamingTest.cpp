#include "../support/TestInstrument.h"

#include <MEngine.h>
#include <QRXThreadClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace
{
void waitForStreams (MInstrument& instrument)
{
    instrument.waitForStreams (10000);
}

/** Renders a note in blocks, letting the worker catch up after each. */
std::vector<float> playNote (TestInstrument& t, int note, int blocks, int blockSize)
{
    std::vector<float> left;
    t.noteOn (0, note, 100);

    for (int b = 0; b < blocks; ++b)
    {
        const auto out = t.render (blockSize);
        left.insert (left.end(), out[0].begin(), out[0].end());
        waitForStreams (t.instrument);
    }

    return left;
}

/** A worker client that holds the worker until told to let go. */
struct BlockingClient : QRXThreadClient
{
    void service() override
    {
        std::unique_lock<std::mutex> lock (mutex);
        entered = true;
        changed.notify_all();
        changed.wait (lock, [this] { return released; });
    }

    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return entered; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
};
} // namespace

TEST (MStreaming, streamedNotesEqualNotesFromMemory)
{
    // Across a loop's seam both read the wrapped frames. Whole-frame steps
    // (notes 60 and 72) are equal bit for bit; other steps as well but for
    // the rounding of two positions counted differently (the stream's keeps
    // growing, the file's wraps). A buffer longer than the sample holds it
    // whole: nothing streams then. The second loop ends on a buffer boundary
    // (of the 1000-frame buffers) at every pass.
    struct Case
    {
        bool looped;
        int note;
        uint64_t loopStart = 2500, loopEnd = 4100;
    };

    const Case cases[] = { { false, 60 }, { false, 61 }, { false, 55 }, { true, 60 }, { true, 72 }, { true, 61 },
        { true, 55 }, { true, 60, 2000, 4000 }, { true, 72, 2000, 4000 }, { true, 67, 2000, 4000 } };

    for (const int interpolation : { 0, 1, 2 })
        for (const int bufferFrames : { 1000, 16384 })
            for (const auto& [looped, note, loopStart, loopEnd] : cases)
            {
                std::vector<float> out[2];

                for (int streaming = 0; streaming < 2; ++streaming)
                {
                    TestInstrument t (streaming == 1, bufferFrames, 4);
                    t.instrument.settings.interpolation = interpolation;
                    t.addZone (t.group(), t.wave ("ramp.wav", 2, rampSamples (9000, 2)), 0, 127, 0, 127,
                        [&] (MZone& z)
                        {
                            if (looped)
                            {
                                z.playbackMode = 2;
                                z.loopStart = loopStart;
                                z.loopEnd = loopEnd;
                            }
                        });
                    out[streaming] = playNote (t, note, 40, 256);
                }

                const auto what = "note " + std::to_string (note)
                    + (looped ? " looped to " + std::to_string (loopEnd) : "") + ", buffers of "
                    + std::to_string (bufferFrames) + ", interpolation " + std::to_string (interpolation);
                ASSERT_EQ (out[0].size(), out[1].size()) << what;

                if (note == 60 || note == 72)
                {
                    EXPECT_EQ (std::memcmp (out[0].data(), out[1].data(), out[0].size() * sizeof (float)), 0) << what;
                    continue;
                }

                for (size_t i = 0; i < out[0].size(); ++i)
                    ASSERT_NEAR (out[0][i], out[1][i], 1.0e-6f) << what << ", sample " << i;
            }
}

TEST (MStreaming, aSmplLoopEndingOnTheLastFramePlaysSeamlessly)
{
    // The loop a sample editor writes over a whole file names the last frame
    // as its end: that frame plays, and then the first, from memory and
    // streamed alike. Played at its own pitch, the output repeats exactly
    // every loop length.
    constexpr int period = 100, frames = 3000;
    std::vector<int32_t> sine;

    for (int i = 0; i < frames; ++i)
        sine.push_back ((int32_t) std::lround (12000.0 * std::sin (2.0 * 3.14159265358979 * i / period)));

    for (const bool streaming : { false, true })
    {
        TestInstrument t (streaming, 1000, 4);
        const auto path = t.dir.path ("sine.wav");
        writeFile (path,
            wave::wavBytes ({ wave::fmtChunk (1, 1, 44100, 16), wave::smplChunk (60, { { 0, frames - 1 } }, 44100),
                wave::dataChunk (sine, 2) }));
        const auto* zone = t.addZone (t.group(), path);
        ASSERT_NE (zone, nullptr);
        ASSERT_EQ (zone->playbackMode, 2);
        ASSERT_EQ (zone->loopEnd, (uint64_t) frames);

        const auto out = playNote (t, 60, 40, 256);
        const float steepest = (float) (2.0 * 3.14159265358979 / period * 12000.0 / 32768.0);

        for (size_t n = 0; n + frames < out.size(); ++n)
            ASSERT_EQ (out[n + frames], out[n]) << (streaming ? "streamed" : "in memory") << ", sample " << n;

        for (size_t n = 1; n < out.size(); ++n)
            ASSERT_LE (std::abs (out[n] - out[n - 1]), 1.01f * steepest) << "sample " << n;

        EXPECT_GT (*std::max_element (out.begin() + 9000, out.end()), 0.3f); // still sounding
    }
}

TEST (MStreaming, anOfflineRenderWaitsForEveryRefill)
{
    // One long block, nobody waiting between blocks: offline, each buffer
    // switch waits for its refill and nothing plays as silence.
    std::vector<float> out[2];

    for (int streaming = 0; streaming < 2; ++streaming)
    {
        TestInstrument t (streaming == 1, 256, 4);
        t.instrument.setNonRealtime (true);
        t.addZone (t.group(), t.wave ("ramp.wav", 2, rampSamples (9000, 2)));
        t.noteOn (0, 67, 100);
        out[streaming] = t.render (4000)[0];
        EXPECT_EQ (t.instrument.underrunFrames(), 0u);
    }

    EXPECT_EQ (std::memcmp (out[0].data(), out[1].data(), out[0].size() * sizeof (float)), 0);
}

TEST (MStreaming, aVoiceSteppingPastItsBuffersWaitsOncePerRefillOffline)
{
    // Ten octaves up with 256-frame buffers: unbounded, each sample would
    // step over whole buffers that nobody asked the worker to fill.
    TestInstrument t (true, 256, 2);
    t.instrument.setNonRealtime (true);
    t.addZone (t.group(), t.wave ("dc.wav", 1, std::vector<int32_t> (100000, 16384)), 0, 127, 0, 127,
        [] (MZone& z) { z.rootKey = 0; });
    auto* voice = dynamic_cast<MDSVoice*> (t.instrument.voiceAt (0));
    ASSERT_NE (voice, nullptr);

    const uint64_t passesBefore = MEngine::passesDone();
    t.noteOn (0, 120, 100);
    const auto left = t.render (2000)[0];
    const uint64_t passes = MEngine::passesDone() - passesBefore;

    // Half a buffer per sample: the sample's end comes after 100000 / 128
    // samples, every one of them played from a filled buffer.
    EXPECT_DOUBLE_EQ (voice->getIncrement(), 128.0);
    EXPECT_FALSE (voice->isActive());
    EXPECT_EQ (t.instrument.underrunFrames(), 0u);
    EXPECT_NEAR (voice->requestsPosted(), 100000 / 256, 2); // one refill per buffer length
    EXPECT_EQ (left[700], 0.5f);
    EXPECT_EQ (left[1000], 0.0f);
    EXPECT_LE (passes, 2u * (uint64_t) voice->requestsPosted() + 16u);
}

TEST (MStreaming, buffersSwitchAndAskForRefillsInTurn)
{
    TestInstrument t (true, 1000, 2);
    t.addZone (t.group(), t.wave ("dc.wav", 1, std::vector<int32_t> (20000, 1000)));
    auto* voice = dynamic_cast<MDSVoice*> (t.instrument.voiceAt (0));
    ASSERT_NE (voice, nullptr);

    t.noteOn (0, 60, 100);
    t.render (999);
    waitForStreams (t.instrument);
    EXPECT_EQ (voice->getPlayingBuffer(), -1); // still the preload
    t.render (1);
    EXPECT_EQ (voice->getPlayingBuffer(), 0); // the first switch asks for nothing
    EXPECT_EQ (voice->requestsPosted(), 0);
    t.render (1000);
    EXPECT_EQ (voice->getPlayingBuffer(), 1); // the second asks for buffer 0 again
    EXPECT_EQ (voice->requestsPosted(), 1);
    waitForStreams (t.instrument);
    t.render (1000);
    EXPECT_EQ (voice->getPlayingBuffer(), 0);
    EXPECT_EQ (voice->requestsPosted(), 2);
    EXPECT_EQ (t.instrument.underrunFrames(), 0u);
}

TEST (MStreaming, aNoteShorterThanOneBufferAsksForNoRefill)
{
    TestInstrument t (true, 1000, 2);
    t.addZone (t.group(), t.wave ("dc.wav", 1, std::vector<int32_t> (20000, 1000)));
    auto* voice = dynamic_cast<MDSVoice*> (t.instrument.voiceAt (0));

    t.noteOn (0, 60, 100);
    t.noteOff (0, 60, 500);
    t.render (1500);
    EXPECT_FALSE (voice->isActive());
    EXPECT_EQ (voice->requestsPosted(), 0);
}

TEST (MStreaming, aZoneStartingLaterStreamsOnFromItsPreload)
{
    // The preload holds frames 2500..3499; the stream goes on at 3500.
    TestInstrument t (true, 1000, 2);
    t.addZone (t.group(), t.wave ("ramp.wav", 2, rampSamples (9000, 2)), 0, 127, 0, 127,
        [] (MZone& z) { z.sampleStart = 2500; });

    const auto left = playNote (t, 60, 12, 256);

    for (int i : { 0, 999, 1000, 1001, 2000, 2999 })
        EXPECT_FLOAT_EQ (left[(size_t) i], (float) (int16_t) (2500 + i) / 32768.0f) << i;

    EXPECT_EQ (t.instrument.underrunFrames(), 0u);
}

TEST (MStreaming, aLegatoNoteKeepsTheStreamOfItsVoice)
{
    TestInstrument t (true, 1000, 2);
    t.instrument.settings.playMode = 2;
    t.addZone (t.group(), t.wave ("ramp.wav", 1, rampSamples (30000, 1)));
    auto* voice = dynamic_cast<MDSVoice*> (t.instrument.voiceAt (0));
    ASSERT_NE (voice, nullptr);

    const auto before = playNote (t, 60, 10, 256); // 2560 frames: in buffer 1
    ASSERT_EQ (voice->getPlayingBuffer(), 1);
    const int posted = voice->requestsPosted();

    // An octave up from where it was: frames 2560, 2562, ... from the stream,
    // not the preload's frames from the start again.
    t.noteOn (0, 72, 100);
    const auto after = t.render (4)[0];
    EXPECT_EQ (voice->getNote(), 72);
    EXPECT_EQ (voice->getPlayingBuffer(), 1);
    EXPECT_EQ (voice->requestsPosted(), posted);
    EXPECT_FLOAT_EQ (after[0], (float) 2560 / 32768.0f);
    EXPECT_FLOAT_EQ (after[3], (float) (2560 + 6) / 32768.0f);
    (void) before;
}

TEST (MStreaming, aLateRefillPlaysSilenceAndIsCounted)
{
    TestInstrument t (true, 512, 2);
    t.addZone (t.group(), t.wave ("dc.wav", 1, std::vector<int32_t> (20000, 16384)));

    BlockingClient blocker;
    MEngine::join (&blocker);
    MEngine::wake();
    blocker.waitUntilEntered(); // the worker is held: no refill can happen

    t.noteOn (0, 60, 100);
    const auto early = t.render (700)[0];
    EXPECT_EQ (early[100], 0.5f); // the preload plays
    EXPECT_EQ (early[600], 0.0f); // buffer 0 is not there: silence, never stale data
    EXPECT_EQ (t.instrument.underrunFrames(), 700u - 512u);

    blocker.release();
    waitForStreams (t.instrument);
    const auto later = t.render (100)[0];
    EXPECT_EQ (later[50], 0.5f); // the refill arrived and plays from its place
    MEngine::leave (&blocker);
}

TEST (MStreaming, requestsLeftWhileAReplacementHeldTheWorkerOffAreServedWhenItEnds)
{
    TestInstrument t (true, 512, 2);
    t.addZone (t.group(), t.wave ("dc.wav", 1, std::vector<int32_t> (20000, 16384)));
    auto* voice = dynamic_cast<MDSVoice*> (t.instrument.voiceAt (0));
    ASSERT_NE (voice, nullptr);

    BlockingClient blocker;
    MEngine::join (&blocker);
    MEngine::wake();
    blocker.waitUntilEntered();

    // The note asks for both buffers while the worker is held.
    t.noteOn (0, 60, 100);
    t.render (64);
    ASSERT_TRUE (voice->hasOpenRequests());

    // A replacement that does not touch the voices holds the content while
    // the worker, let go, passes over the instrument.
    HeldReplacement replacement (t.instrument);
    const uint64_t seen = MEngine::passesDone();
    blocker.release();

    for (int i = 0; i < 2000 && MEngine::passesDone() < seen + 2; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_TRUE (voice->hasOpenRequests()); // skipped, not served
    replacement.release();

    // Nobody asks again; the end of the replacement wakes the worker.
    for (int i = 0; i < 5000 && voice->hasOpenRequests(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_FALSE (voice->hasOpenRequests());
    MEngine::leave (&blocker);
}

TEST (MEngine, oneWorkerServesEveryInstrumentOfTheProcess)
{
    // Counted from what the process has already (other tests in the same
    // run may keep instruments); the worker stops only with the last one.
    const int before = MEngine::clientCount();
    EXPECT_EQ (MEngine::isWorkerRunning(), before > 0);

    auto first = std::make_unique<MInstrument>();
    EXPECT_TRUE (MEngine::isWorkerRunning());
    auto second = std::make_unique<MInstrument>();
    EXPECT_EQ (MEngine::clientCount(), before + 2);

    first.reset();
    EXPECT_TRUE (MEngine::isWorkerRunning());
    second.reset();
    EXPECT_EQ (MEngine::clientCount(), before);
    EXPECT_EQ (MEngine::isWorkerRunning(), before > 0);

    MInstrument third;
    EXPECT_TRUE (MEngine::isWorkerRunning());
}

TEST (MEngine, lookupTables)
{
    EXPECT_NEAR (semitonesToRatio (12.0f), 2.0f, 1e-6);
    EXPECT_NEAR (semitonesToRatio (-24.0f), 0.25f, 1e-7);
    EXPECT_FLOAT_EQ (semitonesToRatio (30.0f), std::pow (2.0f, 2.5f));
    EXPECT_NEAR (semitonesToRatio (0.015f), semitonesToRatio (0.01f), 1e-7); // cent resolution
    EXPECT_NEAR (dBToGain (-6.0f), std::pow (10.0f, -0.3f), 1e-6);
    EXPECT_FLOAT_EQ (dBToGain (3.0f), std::pow (10.0f, 0.15f));
    EXPECT_NEAR (dBToGain (-60.0f), 0.001f, 1e-9);
}
