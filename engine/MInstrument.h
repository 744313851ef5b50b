#pragma once

#include "MContentLock.h"
#include "MControlQueue.h"
#include "MFileStream.h"
#include "MGroup.h"
#include "MImportReport.h"
#include "MInstrumentSettings.h"
#include "MLimits.h"
#include "MRandom.h"
#include "MRelaxed.h"
#include "MTuning.h"
#include "MZone.h"
#include "platform/MLargePageBlock.h"
#include "playback/MBiquad.h"
#include "playback/MDSVoice.h"
#include "playback/MEffects.h"
#include "playback/MEvent.h"
#include "playback/MLFO.h"
#include "playback/MVoice.h"
#include "QRXDelegate.h"
#include "QRXThreadClient.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvel
{

class MEngineProbe;

/** The engine's instrument: one per plug-in instance.

    Content rule: the groups, zones, voices and their records (the content)
    are replaced only by a load or a state restore, which hold the content
    lock's write side for the whole replacement. Every other thread walks
    the content only inside a read of that lock:
      - audio thread: render takes a tryRead per block and plays silence
        when a replacement is under way (offline it waits instead); the
        event dispatch, switching and note handling run inside that read;
      - worker thread: service takes a tryRead and skips the pass when it
        fails (the request marks stay set for the next pass); inside it,
        it takes the marks a word at a time and serves the voices marked;
      - message, host and parameter threads: readContent() (waits for a
        replacement to end) or tryReadContent() (skips when one is under
        way; the way to go on a thread that may be the audio thread, such
        as host automation);
      - loading thread: loadInstrument and replaceContent (a state
        restore), which take the write side themselves;
    Nothing else takes the write side: the window's changes to the voices
    and the active groups (all notes off, group switches) are controls that
    the audio thread applies at its next block (postControl).
    New notes that arrive while content is replaced are dropped, as a host
    drops them while a plug-in is suspended; releases (note-offs, pedal
    releases, all notes and all sound off) are kept for the voices that
    still sound afterwards.

    Other threads:
      - any thread: addMidiEvent for "now" (a fixed lock-free queue);
        requestSettingsApply after storing settings fields whole
        (MRelaxed.h);
      - host prepare step: setSampleRate, never during render;
      - message thread: setDelegate, once, before anything else;
      - any thread: the player's master tune, transpose and bend range
        (stored whole); message thread: setTuning (a key table handed over
        through a fixed lock-free mailbox). The audio thread takes all of
        them at its next block.
    The content operations below (createGroup, addZone, clearZones,
    clearInstrument, rebuildVoices, refreshGroup, the group and voice
    accessors, the activation calls) take no lock: their callers hold the
    content read or write side. */
class MDSVoice;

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

    /** Queues one MIDI event. type is an MMidi message type, channel 0-based.
        Any other sampleOffset: a host event of the coming block, from the
        audio thread (outside the block: due at its end). sampleOffset -1 means "now" (the time since the current block
        began), from any other thread (the window's keyboard), through a
        fixed lock-free queue. A full queue drops the event and counts it
        (droppedMidiEvents); offline, host events are never dropped. New notes are dropped while a load or restore
        replaces the content; releases are kept. */
    void addMidiEvent (int type, int channel, int data1, int data2, int sampleOffset);
    uint64_t droppedMidiEvents() const noexcept
    {
        return postedEvents.droppedCount() - postedDroppedBefore + droppedHostEvents.load (std::memory_order_relaxed);
    }

    /** Queues controller 0 value events for every controller a reset
        touches; they take effect in the next block. Any thread but the
        audio thread (a load). */
    void resetControllers();

    /** Clears and writes every channel given. Voices render in runs between
        events; the result is the same as the per-sample order. */
    void render (float* const* channels, int numChannels, int numSamples);

    /** The same block, computed one sample at a time through the whole
        chain: the reference the run-based render is checked against. */
    void renderPerSample (float* const* channels, int numChannels, int numSamples);

    /** Voices render through their plain per-sample step instead of the
        vectorised one (tests: the reference both render forms must equal). */
    void useReferenceVoiceStep (bool shouldUse) noexcept { referenceVoiceStep = shouldUse; }

    // Content (Part of the data model).
    MGroup* createGroup (const std::string& groupName);
    bool addZone (MGroup* group, std::unique_ptr<MZone> zone);
    void clearZones (MGroup* group);
    void clearInstrument();
    void refreshGroup (MGroup* group);

    /** For threads other than the audio thread that changed a group field
        while render may run: the audio thread recomputes the group at its
        next block, so zone values never change under a sounding voice. */
    void requestGroupRefresh (MGroup* group) noexcept;

    /** Puts every sounding voice into its release at the next block (a
        host's reset, from any thread). */
    void requestReleaseAll() noexcept { releaseAllRequested.store (true, std::memory_order_release); }

    /** From any thread but the audio thread (the window's all notes off and
        group switches): a change the audio thread applies at its next
        block, with no silence around it, no lock it could wait for and no
        MIDI lost. group indexes the groups loaded now: a load or restore
        before the block drops the control. False when the queue is full
        (the control is dropped and counted). */
    bool postControl (MControl::Kind kind, int group = -1);
    uint64_t droppedControls() const noexcept { return controls.droppedCount() - controlsDroppedBefore; }

    /** Works out what the settings record gives (gains, pan, modulation,
        effects). On the audio thread, or while nothing renders (inside a
        load or restore, before the first block). */
    void applySettings();

    /** From any other thread (host parameters, the window), after storing
        settings fields whole: the audio thread applies them at its next
        block. */
    void requestSettingsApply() noexcept { settingsApplyRequested.store (true, std::memory_order_release); }
    void rebuildVoices();

    int groupCount() const noexcept { return (int) groups.size(); }
    MGroup* groupAt (int index) const noexcept;
    int currentGroupIndex() const noexcept;
    void setCurrentGroup (int index) noexcept;
    MGroup* getCurrentGroup() const noexcept { return currentGroup.load (std::memory_order_relaxed); }

    void activateGroup (MGroup* group);
    void deactivateGroup (MGroup* group);
    void deactivateAllGroups();
    const std::vector<MGroup*>& getActiveGroups() const noexcept { return activeGroups; }

    /** Replaces the content with an instrument file's; false when the file
        cannot be read as one (see MInstrumentFile). Takes the content
        lock's write side for the whole load; whileReplacing, when given,
        runs at the end with the load's result, still inside it. */
    bool loadInstrument (const std::string& path, const std::function<void (bool)>& whileReplacing = {});

    /** True for the instrument formats a load converts on the way in (SFZ),
        by the path's extension. */
    static bool isImportedFormat (const std::string& path);

    /** True for a preset of a SoundFont bank as the library names it
        ("Bank.sf2#0:5"): a load reads the preset and plays its samples in
        place in the bank. */
    static bool isBankPreset (const std::string& path);

    /** What the last load of an SFZ file or SoundFont preset could not
        carry over (loading thread, after the load). */
    const MImportReport& importReport() const noexcept { return lastImportReport; }

    /** A read of the content that waits while a replacement runs. */
    MContentReader readContent() { return MContentReader (contentLock, MContentReader::Mode::wait); }

    /** A read of the content, or none (test it) while a replacement runs. */
    MContentReader tryReadContent() { return MContentReader (contentLock, MContentReader::Mode::tryOnly); }

    /** Runs change inside the write side (state restores replace records
        in place); waits for the readers inside to leave. */
    void replaceContent (const std::function<void()>& change);

    /** True while a load or restore holds or waits for the write side. */
    bool isReplacingContent() const noexcept { return contentLock.isReplacing(); }

    /** Audio thread: a streaming voice posted a request. The worker is
        woken once at the end of the run of samples, for all requests of
        the run (a wake that finds the worker asleep is a system call). */
    void streamRequested() noexcept { streamWakeDue = true; }

    /** Offline rendering: render waits for replacements and streaming
        voices wait for their refills instead of playing silence, and note
        times (how long a key was held, voice ages) follow the audio
        rendered rather than the wall clock, so a bounce sounds the same
        however fast it runs. */
    void setNonRealtime (bool shouldBeOffline) noexcept { offline.store (shouldBeOffline, std::memory_order_relaxed); }
    bool isNonRealtime() const noexcept { return offline.load (std::memory_order_relaxed); }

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

    /** Set while the instrument is being destroyed: render and service do
        no work. */
    bool isSilenced() const noexcept { return silenced.load (std::memory_order_acquire); }

    /** Offline tools, between two renders on the thread that renders (never
        while render runs; the worker is held off inside it): puts playback
        back where the last load or restore left it, as a fresh instrument
        given the same file has it. The content and the player's tuning,
        master tune, transpose and bend range stay; voices, effect tails,
        filter and LFO state, controllers, pedal, bend, program, group
        switching and zone choice, the note clock, the settings and group
        fields controllers wrote and the per-render counters go back. The
        sample rate stays prepared; zone choice is reseeded as a new
        instrument's is (a tool reseeds it after). Allocates. */
    void resetPlayback();

    /** Seeds zone choice's generator, as srand did the runtime's (it is
        seeded with the time the engine's worker started). Not during render. */
    void reseedZoneChoice (uint32_t seed) noexcept { zoneRandom.reseed (seed); }

    // Last values seen by the event dispatch.
    int getProgram() const noexcept { return program; }
    int getControllerValue (int controller) const noexcept;
    bool isSustainDown() const noexcept { return sustainDown; }

    int getLastNote() const noexcept { return lastNote; }
    int getPitchBendRange() const noexcept { return loadRelaxed (pitchBendRange); }
    float getPitchBendRatio() const noexcept { return pitchBendRatio; }
    /** Any thread (the surface shows it while the audio thread sets it). */
    float getPitchBendTarget() const noexcept { return loadRelaxed (pitchBendTarget); }
    void setPitchBendTarget (float ratio) noexcept { storeRelaxed (pitchBendTarget, ratio); }
    bool isPitchBendMoving() const noexcept { return pitchBendMoving; }
    float getMasterGain() const noexcept { return masterGain; }

    // The player's tuning: kept outside the content and the instrument file,
    // so loads and restores leave it as it is.

    /** Any thread: A4 in Hz (415 to 466, default 440). Sounding voices
        follow it from the next block, through the pitch-bend smoothing. */
    void setMasterTune (float hertz) noexcept;
    float getMasterTune() const noexcept { return loadRelaxed (masterTune); }

    /** Any thread: semitones every key is moved by before its zone is
        chosen (-24 to 24, default 0); key switches match the key as played.
        Applies from the next note on; a key moved past 0..127 plays
        nothing. */
    void setTranspose (int semitones) noexcept;
    int getTranspose() const noexcept { return loadRelaxed (transpose); }

    /** Any thread: the pitch-bend range in semitones (0 to 24, default 2),
        the value MIDI data entry (controller 6) sets too. A bend held now
        follows it from the next block. */
    void setBendRange (int semitones) noexcept;
    int getBendRange() const noexcept { return getPitchBendRange(); }

    /** Message thread: the keyboard tuning. The audio thread takes its key
        table at its next block (no lock, no allocation there; the last one
        set wins); it applies from the next note on, and an unmapped key
        starts no voice. */
    void setTuning (const MTuning& newTuning);
    /** Message thread: the tuning last set. */
    const MTuning& getTuning() const noexcept { return tuning; }

    /** Audio thread: the pitch key plays (a MIDI note number in 12-tone
        terms) under the tuning in effect, and the pitch the last note
        started at (legato glides start from it). */
    double keyPitch (int key) const noexcept;
    double getLastPitch() const noexcept { return lastPitch; }

    /** Offline rendering: waits (up to timeoutMs) until the worker has
        filled every stream buffer asked for, so a bounce never underruns.
        Never call it from a real-time audio thread. */
    bool waitForStreams (int timeoutMs);

    /** Voices sounding now (tools). */
    int activeVoiceCount();

    /** Frames streaming voices played as silence because a refill was late. */
    uint64_t underrunFrames();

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
    /** The size the file gave a picture left out for being over
        maxImageBytes; 0 when none was. */
    int64_t refusedImageBytes = 0;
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
    void updateSwitching (const MEvent& event);
    void startNoteInGroup (MGroup* group, const MEvent& event, int key);
    int soundingKey (int played) const noexcept;
    MZone* pickZone (MGroup& group, int note, int velocity) noexcept;
    void chokeExclusiveGroup (int id) noexcept;
    MVoice* allocateVoice();
    MVoice* findVoiceToRelease (int note, int channel1) noexcept;
    void handleController (int controller, int value);

    QRXDelegate* delegate = nullptr;
    MEngineProbe* probe = nullptr;
    std::atomic<bool> silenced { false };

    std::atomic<float> sampleRate { 44100.0f };
    float tempo = 120.0f;
    int timeSigDenominator = 4;
    float masterGain = 1.0f;
    // Written by applySettings (the audio thread, or a load while nothing
    // renders) and by the LFO on the audio thread.
    std::atomic<float> masterGainTarget { 1.0f };
    std::atomic<float> panGainLeft { 1.0f };
    std::atomic<float> panGainRight { 1.0f };
    float pitchBendRatio = 1.0f;
    float pitchBendTarget = 1.0f;
    bool pitchBendMoving = false;
    int pitchBendRange = 2;  // stored whole (setBendRange, controller 6)
    int playerBendRange = 2; // the last setBendRange, which resetPlayback keeps
    float lfoValue = 0.0f;

    // The player's tuning (see setMasterTune). Master tune scales the
    // pitch-bend target where it is smoothed (masterTuneRatio), so it moves
    // as a bend does; bendAmount is the last bend (-1 to 1), for a new range.
    float masterTune = 440.0f;
    int32_t transpose = 0;
    float masterTuneRatio = 1.0f; // audio thread
    float bendAmount = 0.0f;      // audio thread
    std::atomic<bool> bendRangeChanged { false };
    MTuning tuning;             // message thread
    MKeyTableMailbox keyTables; // message thread to audio thread
    double lastPitch = 60.0;    // audio thread, with lastNote

    // Modulation and effects: applySettings designs and publishes, the audio
    // thread picks the whole set up at its next sample.
    void applyModulationSettings (const MInstrumentSettings& s) noexcept;
    MLFO lfo;
    std::atomic<int> lfoTargetInEffect { 1 };
    MMasterFilter masterFilter;
    MEffects effects;

    // Per-sample modulation of the run being rendered (audio thread).
    float runPitchBend[runCapacity] {};
    float runLfoPitch[runCapacity] {};
    uint8_t runPitchMoving[runCapacity] {};
    int runSteadyPitch = 0; // leading samples of the run with runPitchMoving 0
    float runMasterGain[runCapacity] {};
    float runPanLeft[runCapacity] {};
    float runPanRight[runCapacity] {};
    float discardChannel[runCapacity] {};
    bool referenceVoiceStep = false;
    bool streamWakeDue = false; // see streamRequested (audio thread)
    uint64_t soundedPairs = 0;  // the pairs voices wrote in this run

    // See the content rule above.
    MContentLock contentLock;

    // What the last load or restore left, for resetPlayback: controllers
    // write settings and group fields while a file plays.
    void keepLoadedState();
    MInstrumentSettings loadedSettings = MInstrumentSettings::defaults();
    std::vector<MGroupRecord> loadedGroups;
    std::vector<int> loadedActiveGroups; // indexes, in list order
    int loadedCurrentGroup = -1;
    uint64_t postedDroppedBefore = 0; // counts before the last resetPlayback
    uint64_t controlsDroppedBefore = 0;
    std::atomic<bool> offline { false };
    std::atomic<bool> rateChangedDuringReplacement { false };
    void prepareForSampleRate();
    void endReplacement();
    void catchUpAfterReplacement();
    std::atomic<bool> groupRefreshRequested { false };
    std::atomic<bool> releaseAllRequested { false };
    std::atomic<bool> settingsApplyRequested { false };
    MControlQueue controls;
    std::atomic<uint64_t> contentSerial { 0 }; // counts loads and restores (under the write side)
    void applyControl (const MControl& control) noexcept;
    void takeRequests() noexcept;

    MMessageQueue<MEvent, eventQueueCapacity> postedEvents; // "now" events from other threads
    std::vector<MEvent> hostEvents;    // the coming block's, audio thread; capacity eventQueueCapacity
    std::vector<MEvent> workingEvents; // audio thread; room for both kinds
    std::atomic<uint64_t> droppedHostEvents { 0 };
    std::size_t workingIndex = 0;
    int blockLength = 0;                        // samples of the block being rendered
    std::atomic<double> blockStartTime { 0.0 }; // the clock at the last block's start
    void queueHostEvent (const MEvent& event) noexcept;
    template <typename Queue> void queueControllerReset (Queue&& queue);

    // The note clock (ms): the wall clock, or offline the audio rendered so
    // far; eventTime is its value at the event being dispatched (audio thread).
    double noteClock (int sampleIndex) const noexcept;
    double renderedMs = 0.0;
    double eventTime = 0.0;

    std::array<uint8_t, midiValueCount> noteVelocity {};
    // The key each played key sounded as at its note-on (transpose and the
    // tuning may change before its note-off); -1 for one that played nothing.
    std::array<int16_t, midiValueCount> heldKey {};
    std::array<double, midiValueCount> noteOnTime {};
    std::array<uint8_t, midiValueCount> controllerValue {};
    uint8_t program = 0;
    bool sustainDown = false;
    int lastNote = 60;

    MRandom zoneRandom; // zone choice (audio thread)

    std::vector<std::unique_ptr<MGroup>> groups;
    std::vector<MGroup*> activeGroups;
    std::atomic<MGroup*> currentGroup { nullptr }; // written by loads and the audio thread, read by the window

    // The stream buffers of all streaming voices in one block (declared
    // before the voices, so it outlives them).
    std::unique_ptr<MLargePageBlock> streamBufferMemory;
    std::vector<std::unique_ptr<MVoice>> voices;
    std::vector<MDSVoice*> streamingVoices; // the voices that stream, for the worker
    // One bit per streaming voice, set when it posts a request; the worker
    // takes a word at a time and visits the voices marked.
    std::unique_ptr<std::atomic<uint64_t>[]> requestMarks;
    size_t requestMarkWords = 0;

    // The open instrument file of embedded samples; zones share it.
    MSharedFileStream embeddedFile;

    uint64_t memoryLimit = defaultMemoryLimit();
    std::string loadError;
    MImportReport lastImportReport;
};

} // namespace orvel
