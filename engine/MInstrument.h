#pragma once

#include "MGroup.h"
#include "MLimits.h"
#include "QRXDelegate.h"
#include "QRXThreadClient.h"
#include "platform/MMutex.h"
#include "playback/MEvent.h"
#include "playback/MVoice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvel
{

class MEngineProbe;

/** The engine's instrument: one per plug-in instance.

    Threads:
      - audio thread: render, setTempo, and the event dispatch inside render;
      - any thread: addMidiEvent (takes the event mutex briefly), applySettings,
        refreshGroup, the group activation calls;
      - host prepare step: setSampleRate, never during render;
      - loading thread: loadInstrument, only while the shell holds render off;
      - message thread: setDelegate, once, before anything else;
      - worker thread: service. */
class MInstrument : public QRXThreadClient
{
public:
    MInstrument();
    ~MInstrument() override;

    MInstrument (const MInstrument&) = delete;
    MInstrument& operator= (const MInstrument&) = delete;

    void setDelegate (QRXDelegate* newDelegate) noexcept { delegate = newDelegate; }
    QRXDelegate* getDelegate() const noexcept { return delegate; }

    /** Diagnostics hook; null to remove. Set it while render is not running. */
    void setProbe (MEngineProbe* newProbe) noexcept { probe = newProbe; }

    void setSampleRate (float newSampleRate);
    float getSampleRate() const noexcept { return sampleRate; }

    /** Stores tempo and time-signature denominator when the tempo moved by
        more than 0.1 BPM or the denominator changed. */
    void setTempo (float bpm, int denominator) noexcept;
    float getTempo() const noexcept { return tempo; }
    int getTimeSigDenominator() const noexcept { return timeSigDenominator; }

    /** Queues one MIDI event. type is status & 0xF0, channel 0-based.
        sampleOffset -1 means "now": the time since the current block began. */
    void addMidiEvent (int type, int channel, int data1, int data2, int sampleOffset);

    /** Clears and writes every channel given. */
    void render (float* const* channels, int numChannels, int numSamples);

    void applySettings();
    void refreshGroup (MGroup* group);

    int groupCount() const noexcept { return (int) groups.size(); }
    MGroup* groupAt (int index) const noexcept;
    int currentGroupIndex() const noexcept { return currentGroup; }
    void setCurrentGroup (int index) noexcept;

    void activateGroup (MGroup* group);
    void deactivateGroup (MGroup* group);
    void deactivateAllGroups();

    bool loadInstrument (const std::string& path);

    /** What readInstrumentSummary delivers. */
    enum class SummaryText
    {
        name,
        vendor
    };

    /** Reads a file's accent colour and one of its texts without touching
        any instrument; 0 and empty text when the file cannot be read. */
    static uint32_t readInstrumentSummary (const std::string& path, SummaryText choice, std::string& text);

    int voiceCount() const noexcept { return (int) voices.size(); }
    MVoice* voiceAt (int index) const noexcept;

    /** Set while the instrument is being destroyed or its content replaced:
        render and service do no work and the shell leaves the voices alone. */
    bool isSilenced() const noexcept { return silenced.load (std::memory_order_acquire); }

    // Last values seen by the event dispatch.
    int getProgram() const noexcept { return program; }
    int getControllerValue (int controller) const noexcept;
    bool isSustainDown() const noexcept { return sustainDown; }

    void service() override;

private:
    void processEvents (int sampleIndex, bool lastSample);
    void dispatchEvent (const MEvent& event, int sampleIndex);

    QRXDelegate* delegate = nullptr;
    MEngineProbe* probe = nullptr;
    std::atomic<bool> silenced { false };

    float sampleRate = 44100.0f;
    float tempo = 120.0f;
    int timeSigDenominator = 4;

    MMutex queueMutex;
    std::vector<MEvent> pendingEvents; // guarded by queueMutex
    std::vector<MEvent> workingEvents; // audio thread
    std::size_t workingIndex = 0;
    double blockStartTime = 0.0; // guarded by queueMutex

    std::array<uint8_t, midiValueCount> noteVelocity {};
    std::array<double, midiValueCount> noteOnTime {};
    std::array<uint8_t, midiValueCount> controllerValue {};
    uint8_t program = 0;
    bool sustainDown = false;

    std::vector<std::unique_ptr<MGroup>> groups;
    std::vector<MGroup*> activeGroups;
    int currentGroup = -1;

    std::vector<std::unique_ptr<MVoice>> voices;
};

} // namespace orvel
