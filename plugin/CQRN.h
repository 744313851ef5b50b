#pragma once

#include "CDisplayMidiQueue.h"
#include "CRenderPace.h"

#include <CLookAndFeel.h>
#include <COwnedAlerts.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <MInstrument.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CQRNEngineParameter;
class CQuitOnSignal;

/** The audio processor the host drives: one per plug-in instance.

    Threads:
      - host audio thread: processBlock (inside the wrapper's callback lock);
      - message thread: construction, destruction, the editor, the end of a
        load, the missing-sample search;
      - loader thread (loaderPool): loads and state restores, one at a time;
      - any host thread: parameter changes, state and program calls.
    The peak registers are atomics written by the audio thread and read and
    cleared by the editor.

    The audio and loader threads never touch the editor: they publish here
    (host MIDI to show, a changed-engine flag, the load progress) and the
    editor takes it on the message thread from its timer.

    Loads never hold the audio thread off through the host's callback lock:
    the engine's content lock keeps every thread out of content a load is
    replacing (see MInstrument). The end of a load reaches the message
    thread asynchronously and never waits for it. */
class CQRN : public juce::AudioProcessor, public juce::VSTCallbackHandler, public orvel::QRXDelegate
{
public:
    static constexpr int outputBusCount = 16;
    static constexpr const char* pluginVendor = "Pembrake Audio";
    static constexpr int peakRegisterCount = 34; // 32 channels, then left and right
    static constexpr int leftPeakIndex = 32;
    static constexpr int rightPeakIndex = 33;

    CQRN();
    ~CQRN() override;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override { }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override { }
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // juce::VSTCallbackHandler: a VST 2 host is asked at every block whether
    // it renders offline (JUCE's wrapper asks only at resume, and a host may
    // start a bounce without one).
    juce::pointer_sized_int handleVstManufacturerSpecific (juce::int32, juce::pointer_sized_int, void*, float) override
    {
        return 0;
    }
    void handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback) override;

    // orvel::QRXDelegate
    bool loadProgress (float fraction, const std::string& groupName, const std::string& sampleName) override;
    void activeGroupsChanged() override;
    void locateMissingSample (const std::string& path, char (&result)[orvel::missingSamplePathBytes]) override;
    void settingsChanged() override;
    void sampleLeftOut (const std::string& path) override;

    /** Peak register by index (0..31 channels, 32 left, 33 right); 0 for any
        other index. */
    float getPeak (int index) const noexcept;

    /** The peak registers, each read and set to zero in one step, so that a
        peak the audio thread raises meanwhile is never lost; the editor
        calls it once per meter tick. */
    std::array<float, peakRegisterCount> takePeaks() noexcept;

    //==============================================================================
    // What the editor takes on the message thread.

    /** Editor: whether host notes, controllers and pitch bend are kept for
        it to show (while its window is visible). */
    void setMidiDisplayWanted (bool wanted) noexcept { midiDisplayWanted.store (wanted, std::memory_order_release); }
    CDisplayMidiQueue& getMidiDisplayQueue() noexcept { return midiDisplayQueue; }

    /** True once after the engine's groups or settings changed. */
    bool takeEngineChanged() noexcept { return engineChanged.exchange (false, std::memory_order_acq_rel); }

    /** The accent colour of the instrument whose load was last started. */
    juce::Colour getLoadingColour() const noexcept
    {
        return juce::Colour (loadingColour.load (std::memory_order_relaxed));
    }

    /** The running load's progress, 0..1. */
    float getLoadProgress() const noexcept { return loadProgressFraction.load (std::memory_order_relaxed); }

    /** What a window hears of loads, on the message thread. A load asked for
        from another thread (a host's state call) is not announced: the
        window sees isLoadInProgress at its next tick. */
    struct LoadListener
    {
        virtual ~LoadListener() = default;

        /** A load was asked for; colour: the loading instrument's. */
        virtual void loadStarted (juce::Colour colour) = 0;

        /** A load or restore ended (a failure's box is the processor's). */
        virtual void loadEnded (bool succeeded) = 0;
    };

    void addLoadListener (LoadListener* listener) { loadListeners.add (listener); }
    void removeLoadListener (LoadListener* listener) { loadListeners.remove (listener); }

    juce::String getInstrumentFolders() const;
    juce::PropertiesFile* getSettings() const noexcept { return settings.get(); }

    //==============================================================================
    // The instrument library and its loading.

    /** Rebuilds the library from a folder or ';'-separated folders and starts
        loading its first instrument (unless loadFirst is false). */
    void scanInstrumentFolders (const juce::String& folders, bool loadFirst = true);

    /** Scans the library's folders again without loading anything; true
        when the library changed. Message thread. */
    bool rescanLibrary();

    /** Rescans only when files were added to or removed from the folders
        since the last scan (a walk of names, no file is read). */
    bool rescanLibraryIfChanged();

    /** Adds a folder to the library's folders and rescans, loading nothing. */
    void addInstrumentFolder (const juce::String& folder);

    //==============================================================================
    // What the user's settings keep besides the folders. Message thread.

    static constexpr const char* favouritesKey = "favourite instruments";
    static constexpr const char* recentKey = "recent instruments";
    static constexpr const char* lastInstrumentKey = "last instrument";
    static constexpr const char* openLastKey = "open last instrument";
    static constexpr const char* middleCKey = "middle c octave";
    static constexpr int maxRecent = 20;

    juce::StringArray getFavourites() const;
    void setFavourite (const juce::String& path, bool favourite);
    /** Most recent first. */
    juce::StringArray getRecent() const;

    /** Plug-in instances open the instrument used last instead of the
        library's first (the Standalone always does). */
    bool opensLastInstrument() const;
    void setOpensLastInstrument (bool shouldOpen);

    /** The octave number middle C (note 60) is named with: 3 or 4. */
    int getMiddleCOctave() const;
    void setMiddleCOctave (int octave);

    /** What the last load left behind: samples that stayed missing (the
        first maxReportedMissing paths and the whole count) and why it
        failed. */
    struct LoadReport
    {
        juce::String path;
        bool succeeded = true;
        juce::StringArray missingSamples;
        int missingCount = 0;
        juce::String error;
    };

    static constexpr int maxReportedMissing = 100;
    LoadReport getLoadReport() const;

    /** Starts loading library entry index, or the file at path when path is
        not empty or index is outside the library; state is a saved state to
        lay over the loaded instrument; restore lets a state apply to the
        instrument already requested. */
    void requestInstrument (int index, const juce::String& path, const juce::MemoryBlock& state, bool restore);

    /** The missing-sample search: the file's own folder, then the "missing
        folder" roots, then a folder the user picks (only with a display). */
    juce::String locateSampleFile (const juce::String& path);

    /** Asks the user for the folder holding a missing sample (loader
        thread, once per load); empty when none is picked. Unset: a folder
        chooser on the message thread, where there is a display. */
    std::function<juce::String (const juce::String& fileName, const juce::String& startFolder)> askForSampleFolder;

    /** First file below any of the ';'-separated roots whose name matches
        fileName (a wildcard pattern, case ignored); empty when none. */
    static juce::String findFileUnderRoots (const juce::String& roots, const juce::String& fileName);

    /** The information box; its text is infoText(). */
    void showInstrumentInfo (juce::Component* shownOver = nullptr);
    juce::String infoText() const;

    /** Waits until no load or restore job is queued or running; false on
        time-out. For tools and tests that have no editor to tell them. */
    bool waitForLoads (int timeoutMs);

    /** A fresh stamp of the processor's change clock: orders host parameter
        changes against load requests. */
    uint64_t nextChangeStamp() noexcept { return changeClock.fetch_add (1, std::memory_order_acq_rel) + 1; }

    /** Message thread: moves every host parameter to the engine's value
        without writing anything back; the next block tells the host. */
    void showEngineValuesInParameters();

    juce::StringArray getInstrumentFiles() const;
    juce::String getLoadedPath() const;
    /** The display name the library read for path; empty when none. */
    juce::String getInstrumentName (const juce::String& path) const;
    juce::String getVendorName() const;
    int getLoadedIndex() const;
    bool isLoadInProgress() const noexcept { return loadInProgress.load(); }
    bool didLastLoadSucceed() const noexcept { return lastLoadSucceeded.load(); }

    /** Settings key of the sample memory a load may take, in MB (default:
        half the machine's memory). */
    static constexpr const char* memoryLimitKey = "memory limit";

    /** The player's microtuning: a Scala scale (.scl text) and an optional
        keyboard mapping (.kbm text), kept by content so that a project plays
        in tune on another machine. An empty scale is equal temperament.
        Texts that are no tuning change nothing and give the reason. Any
        thread but the audio thread. */
    bool setTuning (const juce::String& scale, const juce::String& mapping, juce::String& error);
    juce::String getTuningScale() const;
    juce::String getTuningMapping() const;
    /** The scale's own description, its file's name when it has none, or
        "Equal temperament". */
    juce::String getTuningName() const;

    /** Zone choice's seed. Set: random zone choice starts from it now and
        at every restore of a state saved with it, so a bounce repeats;
        unset (the default): it follows the clock. Kept in the state. Any
        thread but the audio thread. */
    void setZoneSeed (std::optional<uint32_t> seed);
    std::optional<uint32_t> getZoneSeed() const;

    /** Largest .scl or .kbm text taken. */
    static constexpr int maxTuningTextBytes = 65536;

    /** Host parameter identifiers of the player's tuning. */
    static constexpr int masterTuneId = 500;
    static constexpr int transposeId = 501;
    static constexpr int bendRangeId = 502;

    /** The sample memory a load may take, in MB (0: the default, half the
        machine's memory); kept in the settings, taken by the next load.
        Message thread. */
    void setSampleMemoryLimit (int megabytes);
    int getSampleMemoryLimit() const;

    /** Bytes the state path may take, terminator included. */
    static constexpr int maxStatePathBytes = 4096;

    /** The path as the state stores it: cut to 4095 UTF-8 bytes at most, on
        a whole character. */
    static juce::String statePath (const juce::String& path);

    orvel::MInstrument instrument;

private:
    /** The VST 2 host's callback; set on the message thread before the
        first block, then read by the audio thread only. */
    std::function<VstHostCallbackType> vstHost;
    CRenderPace pace; // the audio thread's

    static BusesProperties makeBuses();

    void createParameters();
    void startRequest (
        int index, const juce::String& path, const juce::MemoryBlock& state, bool restore, uint64_t chunkId);
    void runLoadJob (
        const juce::String& path, int index, const juce::MemoryBlock& state, uint64_t requestStamp, uint64_t chunkId);
    void runRestoreJob (const juce::MemoryBlock& state, uint64_t requestStamp, uint64_t chunkId);
    /** Lays a saved state block over the loaded instrument (loader thread,
        inside the content's write side). */
    void applySavedState (const juce::MemoryBlock& state);
    /** The tuning block after a state's groups; an older state has none. */
    void applySavedTuning (const uint8_t* bytes, size_t size);
    static uint64_t packSeed (std::optional<uint32_t> seed) noexcept;
    void writeHostChangesMissedBy (uint64_t writtenStamp);
    void writeHostChangesSince (uint64_t requestStamp);
    void releasePendingChunk (uint64_t chunkId);
    void postLoadEnd (bool succeeded, const juce::String& path, const juce::String& error);
    void finishLoad (bool succeeded, const juce::String& path, const juce::String& error);
    juce::MemoryBlock makeStateChunk();
    juce::String chooseSampleFolder (const juce::String& fileName, const juce::String& startFolder);
    void raisePeaks (const juce::AudioBuffer<float>& buffer) noexcept;
    juce::StringArray libraryFilesIn (const juce::String& folders) const;
    void openStartInstrument();
    void rememberLoaded (const juce::String& path);
    juce::StringArray readList (const char* key) const;
    void writeList (const char* key, const juce::StringArray& list);
    void updateTempo();

    juce::String vendorName;
    juce::String productName;
    juce::StringArray instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames { 101 };
    juce::String loadedPath;
    int loadedIndex = -1;
    juce::String requestedPath;
    std::atomic<bool> loadInProgress { false };
    std::atomic<bool> lastLoadSucceeded { true };
    juce::String locatedPath;
    std::atomic<uint64_t> zoneSeedWord { 0 };      // bit 32: a seed is set; below: the seed
    juce::String tuningScale, tuningMapping;       // tuningLock
    mutable std::mutex tuningLock;                 // one tuning change at a time (never the audio thread)
    juce::StringArray scannedFiles;                // what the last scan found, before reading any (libraryLock)
    LoadReport loadReport;                         // the last load's (libraryLock)
    LoadReport runningReport;                      // the running load's (libraryLock)
    std::atomic<bool> sampleFolderAsked { false }; // one folder box per load
    std::atomic<uint64_t> memoryLimitWanted { 0 }; // for the next load; 0: unchanged
    juce::CriticalSection libraryLock;             // the library and load texts: message, host and loader threads
    juce::MemoryBlock pendingChunk;                // a restored state not applied yet (libraryLock)
    uint64_t pendingChunkId = 0;                   // the restore that carries it (libraryLock)
    uint64_t chunkCounter = 0;                     // libraryLock
    juce::MemoryBlock stateBeforeLoad;             // the state while a load replaces the content (libraryLock)
    std::atomic<bool> shuttingDown { false };
    std::atomic<uint64_t> changeClock { 0 };
    std::vector<CQRNEngineParameter*> engineParameters; // owned by the parameter tree
    std::atomic<bool> parametersMade { false };         // engineParameters is complete
    std::atomic<bool> parameterReports { false };       // some parameter has a value to report

    /** Posted calls run under its lock, and the destructor clears it under
        the lock: the host may close the plug-in on a thread other than the
        plug-in's message thread while a posted call runs. */
    struct Lifeline
    {
        explicit Lifeline (CQRN* owner)
            : processor (owner)
        {
        }

        std::mutex lock;
        CQRN* processor;
    };

    std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline> (this);
    std::unique_ptr<juce::PropertiesFile> settings;
    CLookAndFeel lookAndFeel;                               // the processor's own boxes; each window has its own
    COwnedAlerts alerts { &lookAndFeel };                   // message thread
    std::unique_ptr<juce::FileChooser> sampleFolderChooser; // message thread
    juce::String instrumentFolders;
    std::array<std::atomic<float>, peakRegisterCount> peaks {};
    std::atomic<bool> midiDisplayWanted { false };
    std::atomic<bool> engineChanged { false };
    std::atomic<float> loadProgressFraction { 0.0f };
    std::atomic<uint32_t> loadingColour { 0xFFD3D3D3 };
    CDisplayMidiQueue midiDisplayQueue;
    // Locked: a VST3 host may build or drop the window on its own thread.
    juce::ListenerList<LoadListener, juce::Array<LoadListener*, juce::CriticalSection>> loadListeners;
    std::unique_ptr<juce::ThreadPool> loaderPool;
    std::unique_ptr<CQuitOnSignal> quitOnSignal; // the Standalone program only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRN)
};
