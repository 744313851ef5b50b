#include "CQRN.h"

#include "CInstrumentFolder.h"
#include "CQRNEngineParameter.h"
#include "CQuitOnSignal.h"
#include "CSettingsFile.h"
#include <CQRNGUI.h>
#include <MMidi.h>

#include <platform/MClock.h>
#include <platform/MFileSystem.h>
#include <platform/MModulePath.h>

#include <algorithm>
#include <cmath>

using orvel::MMidi;

namespace
{
constexpr int openStreamLimit = 2048;

// How long an offline block waits for a load or restore (a large instrument
// from a slow disk).
constexpr int offlineLoadWaitMs = 600000;
} // namespace

juce::AudioProcessor::BusesProperties CQRN::makeBuses()
{
    BusesProperties buses;

    for (int i = 1; i <= outputBusCount; ++i)
        buses = buses.withOutput ("Output " + juce::String (i), juce::AudioChannelSet::stereo(), true);

    return buses;
}

CQRN::CQRN()
    : juce::AudioProcessor (makeBuses())
{
    loaderPool = std::make_unique<juce::ThreadPool> (1);
    settings = CSettingsFile::open();

    // Sample memory a load may take, in MB: the user may raise it.
    if (const auto limit = settings->getValue (memoryLimitKey).getLargeIntValue(); limit > 0)
        instrument.setMemoryLimit ((uint64_t) limit << 20);

    // Permanent on the constructing thread, as the host may run audio on it.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    productName = "GRANITE Horn v1";
    vendorName = pluginVendor;

    instrumentFolders = CInstrumentFolder::choose (settings->getValue (vendorName + ":" + productName + ".instruments"),
        juce::File (orvel::MModulePath::moduleFile()));

    instrument.setDelegate (this);

    loadInProgress = false;
    lastLoadSucceeded = true;

    scanInstrumentFolders (instrumentFolders, false);
    openStartInstrument();
    createParameters();

#if ! JUCE_WINDOWS
    // Session managers and logouts end the program with SIGTERM.
    if (wrapperType == wrapperType_Standalone && juce::JUCEApplicationBase::isStandaloneApp())
        quitOnSignal = std::make_unique<CQuitOnSignal>();
#endif
}

CQRN::~CQRN()
{
    // A running load gives up at its next zone, and a load waiting for the
    // message thread (this one) stops waiting.
    shuttingDown = true;

    {
        const std::lock_guard<std::mutex> lock (lifeline->lock);
        lifeline->processor = nullptr;
    }

    if (settings != nullptr)
        settings->saveIfNeeded();

    // Wait for the running job to end by itself: the pool would kill a
    // thread that does not stop within its time-out.
    while (! loaderPool->removeAllJobs (true, 100))
    {
    }

    loaderPool.reset();
    settings.reset();

    // Boxes and dialogs still open would outlive the code that drew them
    // once the host unloads the plug-in.
    alerts.closeAll();
    sampleFolderChooser.reset();

    instrument.setDelegate (nullptr);
}

const juce::String CQRN::getName() const
{
    return productName;
}

void CQRN::prepareToPlay (double sampleRate, int)
{
    instrument.setSampleRate ((float) sampleRate);
}

void CQRN::reset()
{
    // Hosts reset from any thread; the voices belong to the audio thread.
    if (! instrument.isSilenced())
        instrument.requestReleaseAll();
}

void CQRN::setNonRealtime (bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    instrument.setNonRealtime (isNonRealtime);
}

void CQRN::handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback)
{
    vstHost = std::move (callback);
}

void CQRN::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    if (vstHost)
    {
        // Freewheeling starts and ends between blocks; the answer is a field
        // the host keeps, cheap to ask for.
        constexpr juce::int32 getCurrentProcessLevel = 23;
        constexpr juce::pointer_sized_int unknownLevel = 0, offlineLevel = 4;
        const auto level = vstHost (getCurrentProcessLevel, 0, 0, nullptr, 0.0f);

        // A host that does not answer (Ardour) is bouncing when it runs far
        // ahead of the clock.
        const bool offline = level == unknownLevel
            ? pace.blockStarts (orvel::MClock::milliseconds(), buffer.getNumSamples(), getSampleRate())
            : level == offlineLevel;

        if (offline != isNonRealtime())
            setNonRealtime (offline);
    }

    // Values a load showed in the parameters reach the host through the
    // format's own channel for changes a plug-in makes (VST3 output
    // parameter changes, LV2 output events, VST 2 automation calls).
    if (parameterReports.exchange (false, std::memory_order_acq_rel))
        for (auto* parameter : engineParameters)
            parameter->reportToHost();

    const bool realtime = ! isNonRealtime();

    // A bounce right after a project opens plays the restored instrument:
    // offline, the block waits for the load (which never needs this lock).
    if (! realtime)
        waitForLoads (offlineLoadWaitMs);

    const bool forwardToEditor = realtime && midiDisplayWanted.load (std::memory_order_acquire);

    for (const auto metadata : midiMessages)
    {
        const int size = metadata.numBytes;

        if (size < 1 || size > 3)
            continue; // system exclusive and empty events

        const auto* bytes = metadata.data;
        const int status = bytes[0];
        const int type = status & MMidi::typeMask;

        if (forwardToEditor
            && (type == MMidi::noteOff || type == MMidi::noteOn || type == MMidi::controlChange
                || type == MMidi::pitchBend))
            midiDisplayQueue.push (bytes[0], size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0);

        instrument.addMidiEvent (type, status & MMidi::channelMask, size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0,
            metadata.samplePosition);
    }

    midiMessages.clear();

    updateTempo();

    // Offline, the engine itself waits for each stream refill it needs.
    instrument.render (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());

    if (realtime)
        raisePeaks (buffer);
}

void CQRN::updateTempo()
{
    auto* host = getPlayHead();

    if (host == nullptr)
        return;

    const auto position = host->getPosition();

    if (! position.hasValue())
        return;

    const double bpm = position->getBpm().orFallback (120.0);
    const auto signature = position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {});

    instrument.setTempo ((float) bpm, signature.denominator);
}

namespace
{
/** Raises a register unless it holds more; a take between the read and the
    write makes the exchange fail and the peak is tried again. */
void raisePeak (std::atomic<float>& reg, float peak) noexcept
{
    float held = reg.load (std::memory_order_relaxed);

    while (peak > held && ! reg.compare_exchange_weak (held, peak, std::memory_order_relaxed))
    {
    }
}
} // namespace

void CQRN::raisePeaks (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = std::min (buffer.getNumChannels(), leftPeakIndex);
    float left = 0.0f, right = 0.0f;

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto range = buffer.findMinMax (channel, 0, buffer.getNumSamples());
        const float peak = std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
        raisePeak (peaks[(size_t) channel], peak);

        (channel % 2 == 0 ? left : right) = std::max ((channel % 2 == 0 ? left : right), peak);
    }

    for (auto [index, peak] : { std::pair { leftPeakIndex, left }, std::pair { rightPeakIndex, right } })
        raisePeak (peaks[(size_t) index], peak);
}

float CQRN::getPeak (int index) const noexcept
{
    return index >= 0 && index < peakRegisterCount ? peaks[(size_t) index].load (std::memory_order_relaxed) : 0.0f;
}

std::array<float, CQRN::peakRegisterCount> CQRN::takePeaks() noexcept
{
    std::array<float, peakRegisterCount> taken {};

    for (size_t i = 0; i < taken.size(); ++i)
        taken[i] = peaks[i].exchange (0.0f, std::memory_order_relaxed);

    return taken;
}

juce::AudioProcessorEditor* CQRN::createEditor()
{
    return new CQRNGUI (*this);
}

bool CQRN::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

bool CQRN::loadProgress (float fraction, const std::string&, const std::string&)
{
    loadProgressFraction.store (juce::jlimit (0.0f, 1.0f, fraction), std::memory_order_relaxed);

    // Closing the plug-in abandons a load here, at the next zone.
    return ! shuttingDown;
}

void CQRN::activeGroupsChanged()
{
    engineChanged.store (true, std::memory_order_release);
}

void CQRN::locateMissingSample (const std::string& path, char (&result)[orvel::missingSamplePathBytes])
{
    const auto found = locateSampleFile (juce::String::fromUTF8 (path.c_str()));
    found.copyToUTF8 (result, orvel::missingSamplePathBytes);
}

void CQRN::settingsChanged()
{
    activeGroupsChanged();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    orvel::MFileSystem::raiseOpenFileLimit (openStreamLimit);
    return new CQRN();
}
