#include "MInstrument.h"

#include "MEngineProbe.h"
#include "platform/MClock.h"

#include <algorithm>
#include <cmath>

namespace orvel
{

MInstrument::MInstrument()
{
    pendingEvents.reserve (eventQueueCapacity);
    workingEvents.reserve (eventQueueCapacity);
    noteVelocity.fill (127);

    groups.push_back (std::make_unique<MGroup> ("Default Group"));
    currentGroup = 0;
    activateGroup (groups.front().get());
}

MInstrument::~MInstrument()
{
    silenced.store (true, std::memory_order_release);
}

void MInstrument::setSampleRate (float newSampleRate)
{
    if (newSampleRate > 0.0f)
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

void MInstrument::addMidiEvent (int type, int channel, int data1, int data2, int sampleOffset)
{
    MEvent event;
    event.status = (uint8_t) ((type & 0xF0) | (channel & 0x0F));
    event.data1 = (uint8_t) (data1 & 0x7F);
    event.data2 = (uint8_t) (data2 & 0x7F);

    MScopedLock lock (queueMutex);

    if (sampleOffset == -1)
        sampleOffset = (int32_t) ((MClock::milliseconds() - blockStartTime) * sampleRate / 1000.0);

    event.sampleOffset = sampleOffset;
    pendingEvents.push_back (event);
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

void MInstrument::applySettings()
{
    if (delegate != nullptr)
        delegate->settingsChanged();
}

void MInstrument::refreshGroup (MGroup*)
{
}

MGroup* MInstrument::groupAt (int index) const noexcept
{
    return index >= 0 && index < (int) groups.size() ? groups[(size_t) index].get() : nullptr;
}

void MInstrument::setCurrentGroup (int index) noexcept
{
    if (index >= -1 && index < (int) groups.size())
        currentGroup = index;
}

void MInstrument::activateGroup (MGroup* group)
{
    if (group == nullptr || group->active)
        return;

    group->active = true;
    activeGroups.push_back (group);

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateGroup (MGroup* group)
{
    if (group == nullptr || ! group->active)
        return;

    group->active = false;
    activeGroups.erase (std::remove (activeGroups.begin(), activeGroups.end(), group), activeGroups.end());

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateAllGroups()
{
    for (auto* group : activeGroups)
        group->active = false;

    activeGroups.clear();

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

bool MInstrument::loadInstrument (const std::string&)
{
    // The instrument file reader is not part of this build yet.
    return false;
}

uint32_t MInstrument::readInstrumentSummary (const std::string&, SummaryText, std::string& text)
{
    text.clear();
    return 0;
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
