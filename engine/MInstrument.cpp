#include "MInstrument.h"

#include "MDefaultLayout.h"
#include "MEngine.h"
#include "MFieldRanges.h"
#include "MInstrumentFile.h"
#include "MPanLaw.h"
#include "MRelaxed.h"
#include "MSfzImport.h"
#include "MSoundFontImport.h"
#include "platform/MClock.h"
#include "platform/MSystemMemory.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>

namespace orvel
{

MInstrument::MInstrument()
    : layoutXml (MDefaultLayout::document())
{
    hostEvents.reserve (eventQueueCapacity);
    workingEvents.reserve (2 * eventQueueCapacity);
    noteVelocity.fill (127);

    for (int key = 0; key < midiValueCount; ++key)
        heldKey[(size_t) key] = (int16_t) key;

    rebuildVoices();
    activateGroup (createGroup ("Default Group"));
    applySettings();
    keepLoadedState();
    MEngine::join (this);
    zoneRandom.reseed (MEngine::randomSeed());
}

MInstrument::~MInstrument()
{
    silenced.store (true, std::memory_order_release);
    MEngine::leave (this); // returns once no service pass can reach us
    delegate = nullptr;
    clearInstrument();
    voices.clear();
}

//==============================================================================
void MInstrument::setSampleRate (float newSampleRate)
{
    if (newSampleRate > 0.0f && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    // Hosts prepare whenever they like, a running load included: then the
    // end of the replacement catches up. Marked first, so that whichever of
    // the two comes second does the work.
    rateChangedDuringReplacement.store (true, std::memory_order_release);

    if (auto content = tryReadContent())
        if (rateChangedDuringReplacement.exchange (false, std::memory_order_acq_rel))
            prepareForSampleRate();
}

void MInstrument::prepareForSampleRate()
{
    lfo.setSampleRate (sampleRate);
    effects.prepare (sampleRate);
    effects.setTempo (tempo, timeSigDenominator);

    // LFO speed and filter follow the new rate now, not at the next settings change.
    MInstrumentSettings s;
    copyRelaxed (&s, &settings, sizeof (s));
    applyModulationSettings (s);

    if (! isSilenced())
        for (auto& group : groups)
            refreshGroup (group.get());
}

void MInstrument::endReplacement()
{
    // Still holding the content: the audio thread is not rendering.
    if (rateChangedDuringReplacement.exchange (false, std::memory_order_acq_rel))
        prepareForSampleRate();
}

void MInstrument::catchUpAfterReplacement()
{
    // A new rate that came after endReplacement but found the content still
    // held. Preparing the effects must not overlap a block: a short
    // replacement of its own, unless another one runs and catches up itself.
    if (rateChangedDuringReplacement.load (std::memory_order_acquire))
    {
        MContentWriter writer (contentLock, std::try_to_lock);

        if (writer)
            endReplacement();
    }

    // Requests marked while the worker skipped its passes would otherwise
    // wait for the next new request.
    for (size_t w = 0; w < requestMarkWords; ++w)
        if (requestMarks[w].load (std::memory_order_acquire) != 0)
        {
            MEngine::wake();
            break;
        }
}

void MInstrument::setTempo (float bpm, int denominator) noexcept
{
    if (std::abs (bpm - tempo) > 0.1f || denominator != timeSigDenominator)
    {
        tempo = bpm;
        timeSigDenominator = denominator;
        // A running delay re-derives its synced lengths.
        effects.setTempo (bpm, denominator);
    }
}

//==============================================================================
MGroup* MInstrument::createGroup (const std::string& groupName)
{
    groups.push_back (std::make_unique<MGroup> (groupName));
    currentGroup = groups.back().get();

    // Every group may become active on the audio thread, which must not grow
    // the list. Grown by doubling: a load of many groups copies it rarely.
    if (activeGroups.capacity() < groups.size())
        activeGroups.reserve (std::max (groups.size(), 2 * activeGroups.capacity()));
    return currentGroup;
}

bool MInstrument::addZone (MGroup* group, std::unique_ptr<MZone> zone)
{
    if (group == nullptr || zone == nullptr)
        return false;

    zone->group = group;
    MFieldRanges::bound (group->record());
    zone->computeDerived (group, sampleRate);
    group->lastAddedZone = zone.get();
    group->zoneTable.append (zone.get());
    group->zones.push_back (std::move (zone));
    return true;
}

void MInstrument::clearZones (MGroup* group)
{
    if (group == nullptr)
        return;

    if (! group->zones.empty())
        stopAllVoices();

    group->zones.clear();
    group->lastAddedZone = nullptr;
    group->zoneTable.clear();
}

void MInstrument::clearInstrument()
{
    // Stopped voices let go of their zones, streams included.
    stopAllVoices();
    currentGroup = nullptr;

    for (auto* group : activeGroups)
    {
        storeRelaxed (group->active, int32_t { 0 });
        group->listed = false;
    }

    activeGroups.clear();

    for (auto& group : groups)
        clearZones (group.get());

    groups.clear();
    backgroundImage.clear();
    refusedImageBytes = 0;
    extraText.clear();
    embeddedFile.reset();
}

void MInstrument::refreshGroup (MGroup* group)
{
    if (group == nullptr)
        return;

    MFieldRanges::bound (group->record());

    for (auto& zone : group->zones)
        zone->computeDerived (group, sampleRate);
}

void MInstrument::requestGroupRefresh (MGroup* group) noexcept
{
    if (group == nullptr)
        return;

    group->refreshPending.store (true, std::memory_order_release);
    groupRefreshRequested.store (true, std::memory_order_release);
}

void MInstrument::setMasterTune (float hertz) noexcept
{
    storeRelaxed (masterTune, std::isnan (hertz) ? 440.0f : std::clamp (hertz, 415.0f, 466.0f));
}

void MInstrument::setTranspose (int semitones) noexcept
{
    storeRelaxed (transpose, (int32_t) std::clamp (semitones, -24, 24));
}

void MInstrument::setBendRange (int semitones) noexcept
{
    storeRelaxed (playerBendRange, std::clamp (semitones, 0, 24));
    storeRelaxed (pitchBendRange, loadRelaxed (playerBendRange));
    bendRangeChanged.store (true, std::memory_order_release);
}

void MInstrument::setTuning (const MTuning& newTuning)
{
    tuning = newTuning;
    keyTables.post (tuning);
}

void MInstrument::takeRequests() noexcept
{
    // 440 Hz gives exactly 1: without a master tune every pitch is what it was.
    masterTuneRatio = (float) ((double) loadRelaxed (masterTune) / 440.0);

    // A bend held now follows a new range.
    if (bendRangeChanged.exchange (false, std::memory_order_acq_rel))
        storeRelaxed (pitchBendTarget, semitonesToRatio (bendAmount * (float) loadRelaxed (pitchBendRange)));

    keyTables.take();

    if (settingsApplyRequested.exchange (false, std::memory_order_acq_rel))
        applySettings();

    if (groupRefreshRequested.exchange (false, std::memory_order_acq_rel))
        for (auto& group : groups)
            if (group->refreshPending.exchange (false, std::memory_order_acq_rel))
                refreshGroup (group.get());

    if (releaseAllRequested.exchange (false, std::memory_order_acq_rel))
        for (auto& voice : voices)
            if (voice->isActive())
                voice->release();

    controls.drain ([this] (const MControl& control) { applyControl (control); });
}

bool MInstrument::postControl (MControl::Kind kind, int group)
{
    MControl control;
    control.kind = kind;
    control.group = group;
    control.content = contentSerial.load (std::memory_order_acquire);
    return controls.push (control);
}

void MInstrument::applyControl (const MControl& control) noexcept
{
    // Group indexes mean nothing in content loaded since.
    if (control.content != contentSerial.load (std::memory_order_relaxed))
        return;

    auto* group = groupAt (control.group);

    switch (control.kind)
    {
        case MControl::Kind::allNotesOff: // render takes no control while silenced
            for (auto& voice : voices)
                if (voice->isActive())
                    voice->kill();
            break;

        case MControl::Kind::groupOn:
            activateGroup (group);
            break;

        case MControl::Kind::groupOff:
            deactivateGroup (group);
            break;

        case MControl::Kind::selectGroup:
            if (group == nullptr)
                break;

            currentGroup = group;
            deactivateAllGroups();
            activateGroup (group); // tells the delegate
            break;
    }
}

void MInstrument::applySettings()
{
    MFieldRanges::bound (settings);

    // Worked out from one copy whose fields were each read whole: host
    // threads may be storing new values meanwhile.
    MInstrumentSettings s;
    copyRelaxed (&s, &settings, sizeof (s));

    masterGainTarget = std::pow (10.0f, s.gain / 20.0f);

    if (masterGainTarget < 0.000001f)
        masterGainTarget = 0.0f;

    const auto pan = MPanLaw::at (std::clamp (s.pan, -1.0f, 1.0f));
    panGainLeft = pan.left;
    panGainRight = pan.right;

    applyModulationSettings (s);
    effects.update (s);

    if (delegate != nullptr)
        delegate->settingsChanged();
}

void MInstrument::applyModulationSettings (const MInstrumentSettings& s) noexcept
{
    // The phase keeps running across changes.
    lfo.setRate (s.lfoRate);
    lfo.setShape (s.lfoShape);
    lfoTargetInEffect.store (s.lfoTarget, std::memory_order_relaxed);

    if (s.filterType >= 0)
        masterFilter.setDesign (s.filterType, s.filterCutoff, sampleRate);
}

void MInstrument::rebuildVoices()
{
    streamingVoices.clear();
    voices.clear();
    streamBufferMemory.reset();
    settings.boundPoolSettings();
    voices.reserve ((size_t) settings.voiceCount);

    const bool sixteenBit = settings.samples16Bit != 0;
    const size_t voiceBufferBytes = MDSVoice::bufferBytes (settings.streamBufferFrames, sixteenBit);

    if (settings.diskStreaming != 0 && settings.voiceCount > 0)
        streamBufferMemory = std::make_unique<MLargePageBlock> (voiceBufferBytes * (size_t) settings.voiceCount);

    for (int i = 0; i < settings.voiceCount; ++i)
    {
        if (settings.diskStreaming != 0)
        {
            void* buffers = static_cast<char*> (streamBufferMemory->data()) + voiceBufferBytes * (size_t) i;
            auto voice = std::make_unique<MDSVoice> (*this, settings.streamBufferFrames, sixteenBit, buffers);
            streamingVoices.push_back (voice.get());
            voices.push_back (std::move (voice));
        }
        else
        {
            voices.push_back (std::make_unique<MVoice> (*this));
        }
    }

    requestMarkWords = (streamingVoices.size() + 63) / 64;
    requestMarks.reset (requestMarkWords > 0 ? new std::atomic<uint64_t>[requestMarkWords] : nullptr);

    for (size_t w = 0; w < requestMarkWords; ++w)
        requestMarks[w].store (0, std::memory_order_relaxed);

    for (size_t v = 0; v < streamingVoices.size(); ++v)
        streamingVoices[v]->setRequestMark (&requestMarks[v / 64], uint64_t (1) << (v % 64));
}

void MInstrument::stopAllVoices() noexcept
{
    for (auto& voice : voices)
        if (voice->isActive())
            voice->stop();
}

//==============================================================================
MGroup* MInstrument::groupAt (int index) const noexcept
{
    return index >= 0 && index < (int) groups.size() ? groups[(size_t) index].get() : nullptr;
}

int MInstrument::currentGroupIndex() const noexcept
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].get() == currentGroup)
            return (int) i;

    return -1;
}

void MInstrument::setCurrentGroup (int index) noexcept
{
    currentGroup = groupAt (index);
}

void MInstrument::activateGroup (MGroup* group)
{
    // The group knows whether it is listed: no search of the list, which the
    // switching pass would otherwise make for every group at every event.
    if (group == nullptr || group->listed)
        return;

    activeGroups.push_back (group);
    group->listed = true;
    storeRelaxed (group->active, int32_t { 1 });

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateGroup (MGroup* group)
{
    if (unlistGroup (group))
        dropUnlistedGroups();
}

bool MInstrument::unlistGroup (MGroup* group)
{
    if (group == nullptr || ! group->listed)
        return false;

    group->listed = false;
    storeRelaxed (group->active, int32_t { 0 });

    if (delegate != nullptr)
        delegate->activeGroupsChanged();

    return true;
}

void MInstrument::dropUnlistedGroups() noexcept
{
    // One pass, keeping the order of the rest.
    activeGroups.erase (
        std::remove_if (activeGroups.begin(), activeGroups.end(), [] (const MGroup* g) { return ! g->listed; }),
        activeGroups.end());
}

void MInstrument::deactivateAllGroups()
{
    for (auto* group : activeGroups)
    {
        storeRelaxed (group->active, int32_t { 0 });
        group->listed = false;
    }

    activeGroups.clear();
}

//==============================================================================
bool MInstrument::isImportedFormat (const std::string& path)
{
    const auto dot = path.find_last_of ('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr (dot + 1);
    std::transform (extension.begin(), extension.end(), extension.begin(),
        [] (unsigned char c) { return (char) std::tolower (c); });
    return extension == "sfz";
}

bool MInstrument::isBankPreset (const std::string& path)
{
    std::string bankPath;
    int bank = 0, program = 0;
    return MSoundFontImport::splitPresetPath (path, bankPath, bank, program);
}

bool MInstrument::loadInstrument (const std::string& path, const std::function<void (bool)>& whileReplacing)
{
    bool loaded = false;

    // An SFZ file or a bank's preset is read and converted before the
    // content is held: the instrument plays on meanwhile, and keeps what it
    // has if that fails.
    MInstrumentDocument imported;
    std::string importError;
    const bool isSfz = isImportedFormat (path);
    const bool isPreset = ! isSfz && isBankPreset (path);
    lastImportReport = MImportReport();
    const bool importedOk = isSfz
        ? MSfzImport::read (path, imported, lastImportReport, MSfzImport::MissingSamples::keep, importError)
        : isPreset && MSoundFontImport::readPreset (path, imported, lastImportReport, importError);

    {
        MContentWriter writer (contentLock);
        loadError.clear();

        if (! isSfz && ! isPreset)
            loaded = MInstrumentFile::load (*this, path, loadError);
        else if (importedOk)
            loaded = MInstrumentFile::loadDocument (*this, imported, path, loadError);
        else
            loadError = importError;

        if (whileReplacing)
            whileReplacing (loaded);

        keepLoadedState();
        contentSerial.fetch_add (1, std::memory_order_release); // see replaceContent
        endReplacement();
    }

    catchUpAfterReplacement();
    return loaded;
}

void MInstrument::replaceContent (const std::function<void()>& change)
{
    {
        MContentWriter writer (contentLock);
        change();
        keepLoadedState();
        // Controls posted until now, the replacement's time included, were
        // meant for the content before it.
        contentSerial.fetch_add (1, std::memory_order_release);
        endReplacement();
    }

    catchUpAfterReplacement();
}

void MInstrument::keepLoadedState()
{
    copyRelaxed (&loadedSettings, &settings, sizeof (settings));
    loadedGroups.clear();
    loadedActiveGroups.clear();

    for (const auto& group : groups)
        loadedGroups.push_back (group->record());

    for (const auto* active : activeGroups)
        for (size_t g = 0; g < groups.size(); ++g)
            if (groups[g].get() == active)
                loadedActiveGroups.push_back ((int) g);

    loadedCurrentGroup = currentGroupIndex();
}

void MInstrument::resetPlayback()
{
    {
        // Holds the worker off while the voices and their streams are rebuilt.
        MContentWriter writer (contentLock);

        // The voices as a load builds them: fresh, with zeroed stream buffers.
        stopAllVoices();
        copyRelaxed (&settings, &loadedSettings, sizeof (settings));
        rebuildVoices();

        deactivateAllGroups();

        for (size_t g = 0; g < groups.size(); ++g)
        {
            auto& group = *groups[g];

            if (g < loadedGroups.size())
                copyRelaxed (&group.record(), &loadedGroups[g], sizeof (MGroupRecord));

            group.roundRobinIndex = 0;
            group.stackIndex = 0;
            group.refreshPending.store (false, std::memory_order_relaxed);
        }

        for (const int g : loadedActiveGroups)
            if (auto* group = groupAt (g); group != nullptr && ! group->listed)
            {
                activeGroups.push_back (group);
                group->listed = true;
            }

        // The stored active fields as the load left them, lists apart.
        for (size_t g = 0; g < groups.size() && g < loadedGroups.size(); ++g)
            storeRelaxed (groups[g]->active, loadedGroups[g].active);

        currentGroup = groupAt (loadedCurrentGroup);

        if (delegate != nullptr)
            delegate->activeGroupsChanged();

        // Events and requests meant for the last render go.
        postedEvents.drain ([] (const MEvent&) {});
        hostEvents.clear();

        if (hostEvents.capacity() > (size_t) eventQueueCapacity)
        {
            std::vector<MEvent> fixedRoom;
            fixedRoom.reserve (eventQueueCapacity);
            hostEvents.swap (fixedRoom);
        }

        workingEvents.clear();
        workingIndex = 0;
        blockLength = 0;
        controls.drain ([] (const MControl&) {});
        groupRefreshRequested.store (false, std::memory_order_relaxed);
        releaseAllRequested.store (false, std::memory_order_relaxed);
        settingsApplyRequested.store (false, std::memory_order_relaxed);
        droppedHostEvents.store (0, std::memory_order_relaxed);
        postedDroppedBefore = postedEvents.droppedCount();
        controlsDroppedBefore = controls.droppedCount();

        // What a new instrument starts with.
        noteVelocity.fill (127);

        for (int key = 0; key < midiValueCount; ++key)
            heldKey[(size_t) key] = (int16_t) key;

        noteOnTime.fill (0.0);
        controllerValue.fill (0);
        program = 0;
        sustainDown = false;
        lastNote = 60;
        lastPitch = 60.0;
        pitchBendRatio = 1.0f;
        storeRelaxed (pitchBendTarget, 1.0f);
        pitchBendMoving = false;
        storeRelaxed (pitchBendRange, loadRelaxed (playerBendRange));
        bendAmount = 0.0f;
        bendRangeChanged.store (false, std::memory_order_relaxed);
        masterTuneRatio = 1.0f;
        masterGain = 1.0f;
        lfoValue = 0.0f;
        lfo.restart();
        masterFilter.clearState();
        tempo = 120.0f;
        timeSigDenominator = 4;
        renderedMs = 0.0;
        eventTime = 0.0;
        streamWakeDue = false;
        soundedPairs = 0;
        zoneRandom.reseed (MEngine::randomSeed());

        // In the order a new instrument's load and prepare take them: the
        // effect ramps start from the same values.
        effects.restart();
        applySettings();
        prepareForSampleRate();

        // A load queues the controller reset its first block plays.
        resetControllers();

        // Controls posted before now were meant for the last render.
        contentSerial.fetch_add (1, std::memory_order_release);
    }

    catchUpAfterReplacement();
}

uint64_t MInstrument::defaultMemoryLimit() noexcept
{
    const uint64_t physical = MSystemMemory::physicalBytes();
    return physical > 0 ? physical / 2 : uint64_t (4) << 30;
}

uint32_t MInstrument::readInstrumentSummary (const std::string& path, SummaryText choice, std::string& text)
{
    return MInstrumentFile::readSummary (path, choice == SummaryText::vendor, text);
}

MVoice* MInstrument::voiceAt (int index) const noexcept
{
    return index >= 0 && index < (int) voices.size() ? voices[(size_t) index].get() : nullptr;
}

int MInstrument::getControllerValue (int controller) const noexcept
{
    return controller >= 0 && controller < midiValueCount ? controllerValue[(size_t) controller] : 0;
}

void MInstrument::service()
{
    if (isSilenced())
        return;

    // A replacement under way: skip this pass; the new voices ask again.
    auto content = tryReadContent();

    if (! content || settings.diskStreaming == 0)
        return;

    for (size_t w = 0; w < requestMarkWords; ++w)
    {
        uint64_t marked = requestMarks[w].exchange (0, std::memory_order_acq_rel);

        for (; marked != 0; marked &= marked - 1)
            streamingVoices[w * 64 + (size_t) __builtin_ctzll (marked)]->serviceStream();
    }
}

bool MInstrument::waitForStreams (int timeoutMs)
{
    const double deadline = MClock::milliseconds() + timeoutMs;

    for (;;)
    {
        bool open = false;

        if (auto content = tryReadContent())
            for (const auto* voice : streamingVoices)
                open = open || voice->hasOpenRequests();

        if (! open)
            return true;

        if (MClock::milliseconds() > deadline)
            return false;

        // Requests posted outside a render wait for a wake.
        MEngine::wake();

        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

int MInstrument::activeVoiceCount()
{
    int count = 0;
    auto content = tryReadContent();

    if (! content)
        return 0;

    for (const auto& voice : voices)
        count += voice->isActive() ? 1 : 0;

    return count;
}

uint64_t MInstrument::underrunFrames()
{
    uint64_t total = 0;
    auto content = tryReadContent();

    if (! content)
        return 0;

    for (const auto* voice : streamingVoices)
        total += voice->underrunFrames();

    return total;
}

} // namespace orvel
