#pragma once

// An instrument built in memory from WAV files written at test time, and a
// few helpers to play it block by block.

#include "TestFiles.h"

#include <MInstrument.h>
#include <MMidi.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace orvel::test
{

struct Block
{
    Block (int channels, int samples)
        : data ((size_t) channels, std::vector<float> ((size_t) samples, 0.0f))
    {
        for (auto& channel : data)
            pointers.push_back (channel.data());
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

class TestInstrument
{
public:
    /** streaming: zones keep a preload of streamFrames and voices stream. */
    explicit TestInstrument (
        bool streaming = false, int streamFrames = 4096, int voices = 32, float sampleRate = 44100.0f);

    /** Writes a WAV file of interleaved 16-bit samples; returns its path. */
    std::string wave (const std::string& name, int channels, const std::vector<int32_t>& samples, int rate = 44100);

    /** A zone on path covering keys and velocities, root key 60, attack 0,
        release 0 (so note-off ends it within a sample unless set),
        ignoring velocity; configure may change the record first. */
    MZone* addZone (MGroup* group, const std::string& path, int keyLow = 0, int keyHigh = 127, int velocityLow = 0,
        int velocityHigh = 127, const std::function<void (MZone&)>& configure = {});

    MGroup* group (int index = 0) { return instrument.groupAt (index); }

    /** Queues one event: type is an MMidi message type, channel 0-based. */
    void midi (int type, int channel, int data1, int data2, int offset = 0)
    {
        instrument.addMidiEvent (type, channel, data1, data2, offset);
    }

    void noteOn (int channel, int note, int velocity, int offset = 0)
    {
        midi (MMidi::noteOn, channel, note, velocity, offset);
    }

    void noteOff (int channel, int note, int offset = 0) { midi (MMidi::noteOff, channel, note, 0, offset); }

    void cc (int channel, int controller, int value, int offset = 0)
    {
        midi (MMidi::controlChange, channel, controller, value, offset);
    }

    /** value: 14 bits, MMidi::pitchBendCentre for none. */
    void pitchBend (int channel, int value, int offset = 0)
    {
        midi (MMidi::pitchBend, channel, value & MMidi::dataMask, value >> 7, offset);
    }

    /** Renders one block; returns its channels. */
    std::vector<std::vector<float>> render (int samples, int channels = 2, bool perSample = false);

    int activeVoices() const;

    TempDir dir;
    MInstrument instrument;
};

/** A restore that changes nothing and holds the instrument's content, on a
    thread of its own, from construction until release(). */
class HeldReplacement
{
public:
    explicit HeldReplacement (MInstrument& instrument)
        : thread ([this, &instrument] { instrument.replaceContent ([this] { hold(); }); })
    {
        while (! holding)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~HeldReplacement() { release(); }

    HeldReplacement (const HeldReplacement&) = delete;
    HeldReplacement& operator= (const HeldReplacement&) = delete;

    void release()
    {
        letGo = true;

        if (thread.joinable())
            thread.join();
    }

private:
    void hold()
    {
        holding = true;

        while (! letGo)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    std::atomic<bool> holding { false }, letGo { false };
    std::thread thread;
};

} // namespace orvel::test
