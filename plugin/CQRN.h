#pragma once

#include "../editor/lookandfeel/CLookAndFeel.h"

#include <MInstrument.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

class CQRNGUI;

/** The audio processor the host drives: one per plug-in instance.

    Threads:
      - host audio thread: processBlock (inside the wrapper's callback lock);
      - message thread: construction, destruction, the editor, the end of a
        load, the missing-sample search;
      - loader thread (loaderPool): loads and state restores, one at a time;
      - any host thread: parameter changes, state and program calls.
    The peak registers are atomics written by the audio thread and read and
    cleared by the editor. */
class CQRN : public juce::AudioProcessor,
             public orvel::QRXDelegate
{
public:
    static constexpr int outputBusCount = 16;
    static constexpr int peakRegisterCount = 34; // 32 channels, then left and right
    static constexpr int leftPeakIndex = 32;
    static constexpr int rightPeakIndex = 33;

    CQRN();
    ~CQRN() override;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // orvel::QRXDelegate
    bool loadProgress (float fraction, const std::string& groupName, const std::string& sampleName) override;
    void activeGroupsChanged() override;
    void locateMissingSample (const std::string& path, char (&result)[orvel::missingSamplePathBytes]) override;
    void settingsChanged() override;

    /** Peak register by index (0..31 channels, 32 left, 33 right); 0 for any
        other index. */
    float getPeak (int index) const noexcept;

    /** Sets all peak registers to zero; the editor calls it after each read. */
    void clearPeaks() noexcept;

    /** The library's default folder for a plug-in module: beside the module,
        named after it with ".instruments". A module inside a VST3 or LV2
        bundle counts as the bundle. Empty when the module is unknown. */
    static juce::File defaultInstrumentFolder (const juce::File& moduleFile);

    juce::String getInstrumentFolders() const { return instrumentFolders; }
    juce::PropertiesFile* getSettings() const noexcept { return settings.get(); }

    orvel::MInstrument instrument;

private:
    static BusesProperties makeBuses();

    void scanInstrumentFolders();
    void createParameters();
    void raisePeaks (const juce::AudioBuffer<float>& buffer) noexcept;
    void updateTempo();

    juce::String vendorName;
    juce::String productName;
    juce::StringArray instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames { 101 };
    juce::String loadedPath;
    int loadedIndex = -1;
    juce::String requestedPath;
    bool loadInProgress = false;
    bool lastLoadSucceeded = true;
    juce::String locatedPath;
    std::unique_ptr<juce::PropertiesFile> settings;
    CLookAndFeel lookAndFeel;
    juce::String instrumentFolders;
    std::array<std::atomic<float>, peakRegisterCount> peaks {};
    std::unique_ptr<juce::ThreadPool> loaderPool;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRN)
};
