#pragma once

#include "MFileStream.h"
#include "MGroup.h"
#include "MInstrumentSettings.h"
#include "MLimits.h"
#include "MRandom.h"
#include "MZone.h"
#include "QRXDelegate.h"
#include "QRXThreadClient.h"
#include "platform/MMutex.h"
#include "playback/MEvent.h"
#include "playback/MBiquad.h"
#include "playback/MDSVoice.h"
#include "playback/MEffects.h"
#include "playback/MLFO.h"
#include "playback/MVoice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
      - loading thread: loadInstrument and the content operations (createGroup,
        addZone, clearZones, clearInstrument, rebuildVoices), only while the
        shell holds render off;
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

    /** Queues controller 0 value events for every controller a reset
        touches; they take effect in the next block. */
    void resetControllers();

    /** Clears and writes every channel given. Voices render in runs between
        events; the result is the same as the per-sample order. */
    void render (float* const* channels, int numChannels, int numSamples);

    /** The same block, computed one sample at a time through the whole
        chain: the reference the run-based render is checked against. */
    void renderPerSample (float* const* channels, int numChannels, int numSamples);

    // Content (Part of the data model).
    MGroup* createGroup (const std::string& groupName);
    bool addZone (MGroup* group, std::unique_ptr<MZone> zone);
    void clearZones (MGroup* group);
    void clearInstrument();
    void refreshGroup (MGroup* group);
    void applySettings();
    void rebuildVoices();

    int groupCount() const noexcept { return (int) groups.size(); }
    MGroup* groupAt (int index) const noexcept;
    int currentGroupIndex() const noexcept;
    void setCurrentGroup (int index) noexcept;
    MGroup* getCurrentGroup() const noexcept { return currentGroup; }

    void activateGroup (MGroup* group);
    void deactivateGroup (MGroup* group);
    void deactivateAllGroups();
    const std::vector<MGroup*>& getActiveGroups() const noexcept { return activeGroups; }

    /** Replaces the content with an instrument file's; false when the file
        cannot be read as one (see MInstrumentFile). */
    bool loadInstrument (const std::string& path);

    /** Why the last load failed, when it was not simply a file that is not
        an instrument (the memory limit); empty otherwise. */
    const std::string& lastLoadError() const noexcept { return loadError; }

    /** Bytes of sample memory (zone memory and stream buffers) a load may
        take; a load that needs more fails, frees what it took and says so
        in lastLoadError. Set it while no load runs. */
    void setMemoryLimit (uint64_t bytes) noexcept { memoryLimit = bytes; }
    uint64_t getMemoryLimit() const noexcept { return memoryLimit; }

    /** Half the machine's memory (4 GiB when the system does not say). */
    static uint64_t defaultMemoryLimit() noexcept;

    /** What readInstrumentSummary delivers. */
    enum class SummaryText
    {
        name,
        vendor
    };

    /** Reads a file's accent colour and one of its texts without touching
        any instrument; 0 and unchanged text when the file cannot be read. */
    static uint32_t readInstrumentSummary (const std::string& path, SummaryText choice, std::string& text);

    int voiceCount() const noexcept { return (int) voices.size(); }
    MVoice* voiceAt (int index) const noexcept;

    /** Stops every sounding voice at once, without a fade. */
    void stopAllVoices() noexcept;

    /** Set while the instrument is being destroyed or its content replaced:
        render and service do no work and the shell leaves the voices alone. */
    bool isSilenced() const noexcept { return silenced.load (std::memory_order_acquire); }

    /** Seeds zone choice's generator, as srand did the runtime's (it is
        seeded with the time the engine's worker started). Not during render. */
    void reseedZoneChoice (uint32_t seed) noexcept { zoneRandom.reseed (seed); }

    // Last values seen by the event dispatch.
    int getProgram() const noexcept { return program; }
    int getControllerValue (int controller) const noexcept;
    bool isSustainDown() const noexcept { return sustainDown; }

    int getLastNote() const noexcept { return lastNote; }
    int getPitchBendRange() const noexcept { return pitchBendRange; }
    float getPitchBendRatio() const noexcept { return pitchBendRatio; }
    float getPitchBendTarget() const noexcept { return pitchBendTarget; }
    void setPitchBendTarget (float ratio) noexcept { pitchBendTarget = ratio; }
    bool isPitchBendMoving() const noexcept { return pitchBendMoving; }
    float getMasterGain() const noexcept { return masterGain; }

    /** Offline rendering: waits (up to timeoutMs) until the worker has
        filled every stream buffer asked for, so a bounce never underruns.
        Never call it from a real-time audio thread. */
    bool waitForStreams (int timeoutMs) const;

    /** Voices sounding now (tools). */
    int activeVoiceCount() const noexcept;

    /** Frames streaming voices played as silence because a refill was late. */
    uint64_t underrunFrames() const noexcept;

    float getMasterGainTarget() const noexcept { return masterGainTarget; }
    float getPanGainLeft() const noexcept { return panGainLeft; }
    float getPanGainRight() const noexcept { return panGainRight; }

    const MLFO& getLfo() const noexcept { return lfo; }
    const MMasterFilter& getMasterFilter() const noexcept { return masterFilter; }
    const MEffects& getEffects() const noexcept { return effects; }

    void service() override;

    // Stored content, read and written by the shell, the editor and the file
    // reader.
    MInstrumentSettings settings = MInstrumentSettings::defaults();
    std::string name = "Untitled";
    std::string vendor = "Orvelsoft";
    std::vector<uint8_t> backgroundImage;
    std::string extraText;
    std::string layoutXml;

    /** Keeps the instrument file of embedded samples open while the
        instrument holds content read from it. */
    void keepFileOpen (MSharedFileStream file) { embeddedFile = std::move (file); }

private:
    static constexpr int runCapacity = 256;

    void renderBlock (float* const* channels, int numChannels, int numSamples, bool perSample);
    int nextEventSample (int after, int numSamples) const noexcept;
    void stepModulation (int runIndex) noexcept;
    void smoothPitchBend() noexcept;
    void smoothMasterGain() noexcept;
    void stepLfo() noexcept;
    float currentLfoPitch() const noexcept;
    void renderVoices (float* const* channels, int numChannels, int start, int count);
    void processFirstPair (float& left, float& right) noexcept;

    // Takes a group off the list without closing the gap: the switching pass
    // closes all gaps at once with dropUnlistedGroups.
    bool unlistGroup (MGroup* group);
    void dropUnlistedGroups() noexcept;

    void takeEvents (int numSamples);
    void processEvents (int sampleIndex, bool lastSample);
    void dispatchEvent (const MEvent& event, int sampleIndex);
    void queueEvent (const MEvent& event, bool live);
    void updateSwitching (const MEvent& event);
    void startNoteInGroup (MGroup* group, const MEvent& event);
    MZone* pickZone (MGroup& group, int note, int velocity) noexcept;
    void chokeExclusiveGroup (int id) noexcept;
    MVoice* allocateVoice();
    MVoice* findVoiceToRelease (int note, int channel1) noexcept;
    void handleController (int controller, int value);

    QRXDelegate* delegate = nullptr;
    MEngineProbe* probe = nullptr;
    std::atomic<bool> silenced { false };

    float sampleRate = 44100.0f;
    float tempo = 120.0f;
    int timeSigDenominator = 4;
    float masterGain = 1.0f;
    // Written by applySettings on any thread and by the LFO on the audio thread.
    std::atomic<float> masterGainTarget { 1.0f };
    std::atomic<float> panGainLeft { 1.0f };
    std::atomic<float> panGainRight { 1.0f };
    float pitchBendRatio = 1.0f;
    float pitchBendTarget = 1.0f;
    bool pitchBendMoving = false;
    int pitchBendRange = 2;
    float lfoValue = 0.0f;

    // Modulation and effects: applySettings designs and publishes, the audio
    // thread picks the whole set up at its next sample.
    void applyModulationSettings() noexcept;
    MLFO lfo;
    std::atomic<int> lfoTargetInEffect { 1 };
    MMasterFilter masterFilter;
    MEffects effects;

    // Per-sample modulation of the run being rendered (audio thread).
    float runPitchBend[runCapacity] {};
    float runLfoPitch[runCapacity] {};
    uint8_t runPitchMoving[runCapacity] {};
    float runMasterGain[runCapacity] {};
    float runPanLeft[runCapacity] {};
    float runPanRight[runCapacity] {};
    float discardChannel[runCapacity] {};

    // Held by the worker while it serves this instrument and by a load while
    // it replaces voices and zones; the audio thread never takes it.
    std::mutex contentMutex;

    MMutex queueMutex;
    std::vector<MEvent> pendingEvents; // guarded by queueMutex
    std::vector<MEvent> workingEvents; // audio thread
    std::size_t workingIndex = 0;
    int blockLength = 0;           // samples of the block being rendered
    double blockStartTime = 0.0; // guarded by queueMutex

    std::array<uint8_t, midiValueCount> noteVelocity {};
    std::array<double, midiValueCount> noteOnTime {};
    std::array<uint8_t, midiValueCount> controllerValue {};
    uint8_t program = 0;
    bool sustainDown = false;
    int lastNote = 60;

    MRandom zoneRandom; // zone choice (audio thread)

    std::vector<std::unique_ptr<MGroup>> groups;
    std::vector<MGroup*> activeGroups;
    MGroup* currentGroup = nullptr;

    std::vector<std::unique_ptr<MVoice>> voices;

    // The open instrument file of embedded samples; zones share it.
    MSharedFileStream embeddedFile;

    uint64_t memoryLimit = defaultMemoryLimit();
    std::string loadError;
};

} // namespace orvel
