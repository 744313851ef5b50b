#include "MInstrument.h"

#include "MDefaultLayout.h"
#include "MEngineProbe.h"
#include "MInstrumentFile.h"
#include "platform/MClock.h"

#include <algorithm>
#include <cmath>

namespace orvel
{

MInstrument::MInstrument()
    : layoutXml (MDefaultLayout::document())
{
    pendingEvents.reserve (eventQueueCapacity);
    workingEvents.reserve (eventQueueCapacity);
    noteVelocity.fill (127);

    rebuildVoices();
    activateGroup (createGroup ("Default Group"));
    applySettings();
}

MInstrument::~MInstrument()
{
    silenced.store (true, std::memory_order_release);
    delegate = nullptr;
    clearInstrument();
    voices.clear();
}

//==============================================================================
void MInstrument::setSampleRate (float newSampleRate)
{
    if (newSampleRate > 0.0f && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    if (! isSilenced())
        for (auto& group : groups)
            refreshGroup (group.get());
}

void MInstrument::setTempo (float bpm, int denominator) noexcept
{
    if (std::abs (bpm - tempo) > 0.1f || denominator != timeSigDenominator)
    {
        tempo = bpm;
        timeSigDenominator = denominator;
    }
}

//==============================================================================
void MInstrument::addMidiEvent (int type, int channel, int data1, int data2, int sampleOffset)
{
    MEvent event;
    event.status = (uint8_t) ((type & 0xF0) | (channel & 0x0F));
    event.data1 = (uint8_t) (data1 & 0x7F);
    event.data2 = (uint8_t) (data2 & 0x7F);
    event.sampleOffset = sampleOffset;
    queueEvent (event, sampleOffset == -1);
}

void MInstrument::queueEvent (const MEvent& event, bool live)
{
    MScopedLock lock (queueMutex);
    MEvent queued = event;

    if (live)
        queued.sampleOffset = (int32_t) ((MClock::milliseconds() - blockStartTime) * sampleRate / 1000.0);

    pendingEvents.push_back (queued);
}

void MInstrument::resetControllers()
{
    static constexpr int kept[] = { 6, 7, 8, 10, 11, 40, 43, 72, 73, 74, 75, 76, 89, 91, 121 };

    for (int controller = 0; controller < midiValueCount; ++controller)
        if (std::find (std::begin (kept), std::end (kept), controller) == std::end (kept))
            addMidiEvent (0xB0, 0, controller, 0, -1);
}

void MInstrument::render (float* const* channels, int numChannels, int numSamples)
{
    if (channels == nullptr || numSamples <= 0)
        return;

    for (int channel = 0; channel < numChannels; ++channel)
        if (channels[channel] != nullptr)
            std::fill (channels[channel], channels[channel] + numSamples, 0.0f);

    if (isSilenced())
        return;

    for (int i = 0; i < numSamples; ++i)
        processEvents (i, i == numSamples - 1);

    if (probe != nullptr)
        probe->blockRendered (channels, numChannels, numSamples);
}

void MInstrument::processEvents (int sampleIndex, bool lastSample)
{
    if (sampleIndex == 0)
    {
        MScopedLock lock (queueMutex);
        blockStartTime = MClock::milliseconds();

        // Swapping keeps both reserved buffers: no allocation on this thread.
        workingEvents.clear();
        std::swap (workingEvents, pendingEvents);
        workingIndex = 0;
    }

    while (workingIndex < workingEvents.size()
           && ((uint32_t) workingEvents[workingIndex].sampleOffset <= (uint32_t) sampleIndex || lastSample))
    {
        dispatchEvent (workingEvents[workingIndex], sampleIndex);
        ++workingIndex;
    }

    if (workingIndex > 0 && workingIndex == workingEvents.size())
    {
        workingEvents.clear();
        workingIndex = 0;
    }
}

void MInstrument::dispatchEvent (const MEvent& event, int sampleIndex)
{
    if (probe != nullptr)
        probe->eventDispatched (event, sampleIndex);

    switch (event.type())
    {
        case 0x90:
            if (event.data2 > 0)
            {
                noteVelocity[event.data1] = event.data2;
                noteOnTime[event.data1] = MClock::milliseconds();
            }
            break;

        case 0xC0:
            program = event.data1;
            break;

        case 0xB0:
            controllerValue[event.data1] = event.data2;

            if (event.data1 == 64)
                sustainDown = event.data2 >= 64;
            break;

        default:
            break;
    }
}

//==============================================================================
MGroup* MInstrument::createGroup (const std::string& groupName)
{
    groups.push_back (std::make_unique<MGroup> (groupName));
    currentGroup = groups.back().get();
    return currentGroup;
}

bool MInstrument::addZone (MGroup* group, std::unique_ptr<MZone> zone)
{
    if (group == nullptr || zone == nullptr)
        return false;

    zone->group = group;
    zone->computeDerived (group, sampleRate);
    group->lastAddedZone = zone.get();
    group->zones.push_back (std::move (zone));
    group->zoneTable.rebuild (group->zones);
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
    currentGroup = nullptr;

    for (auto* group : activeGroups)
        group->active = 0;

    activeGroups.clear();

    for (auto& group : groups)
        clearZones (group.get());

    groups.clear();
    backgroundImage.clear();
    extraText.clear();
    embeddedFile.reset();
}

void MInstrument::refreshGroup (MGroup* group)
{
    if (group == nullptr)
        return;

    for (auto& zone : group->zones)
        zone->computeDerived (group, sampleRate);
}

void MInstrument::applySettings()
{
    masterGainTarget = std::pow (10.0f, settings.gain / 20.0f);

    if (masterGainTarget < 0.000001f)
        masterGainTarget = 0.0f;

    const float p = std::clamp (settings.pan, -1.0f, 1.0f);

    if (p <= 0.0f)
    {
        panGainLeft = 1.0f;
        panGainRight = std::abs (p + 1.0f);
    }
    else
    {
        panGainRight = 1.0f;
        panGainLeft = std::abs (1.0f - p);
    }

    if (delegate != nullptr)
        delegate->settingsChanged();
}

void MInstrument::rebuildVoices()
{
    voices.clear();
    settings.boundPoolSettings();
    voices.reserve ((size_t) settings.voiceCount);

    for (int i = 0; i < settings.voiceCount; ++i)
    {
        if (settings.diskStreaming != 0)
            voices.push_back (std::make_unique<MDSVoice> (settings.streamBufferFrames, settings.samples16Bit != 0));
        else
            voices.push_back (std::make_unique<MVoice>());
    }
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
    if (group == nullptr || std::find (activeGroups.begin(), activeGroups.end(), group) != activeGroups.end())
        return;

    activeGroups.push_back (group);
    group->active = 1;

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateGroup (MGroup* group)
{
    const auto found = std::find (activeGroups.begin(), activeGroups.end(), group);

    if (group == nullptr || found == activeGroups.end())
        return;

    activeGroups.erase (found);
    group->active = 0;

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateAllGroups()
{
    for (auto* group : activeGroups)
        group->active = 0;

    activeGroups.clear();
}

//==============================================================================
bool MInstrument::loadInstrument (const std::string& path)
{
    return MInstrumentFile::load (*this, path);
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
}

} // namespace orvel
