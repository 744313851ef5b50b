// Saved state and programs of CQRN.
//
// The state chunk: the loaded instrument's path in UTF-8 and a zero byte
// (at most 4096 bytes together), the 592-byte settings record, the group
// count, the current group's position (-1: none), then 580 bytes per group.

#include "CQRN.h"
#include "CQRNEngineParameter.h"

#include <MRelaxed.h>

#include <cstring>
#include <utility>
#include <vector>

namespace
{
constexpr size_t settingsBytes = sizeof (orvel::MInstrumentSettings);
constexpr size_t groupBytes = sizeof (orvel::MGroupRecord);

juce::String cutToWholeCharacters (const juce::String& path, int maxBytes)
{
    const char* utf8 = path.toRawUTF8();
    int length = (int) std::strlen (utf8);

    if (length <= maxBytes)
        return path;

    length = maxBytes;

    // Back off continuation bytes (10xxxxxx) and the lead byte they follow.
    while (length > 0 && (((unsigned char) utf8[length]) & 0xC0) == 0x80)
        --length;

    return juce::String::fromUTF8 (utf8, length);
}

// The settings fields a state restores; the rest stay as the file set them.
bool restoredSettingsOffset (size_t offset) noexcept
{
    return (offset >= 32 && offset <= 72) || offset == 80 || offset == 84 || offset == 92 || offset == 96
        || (offset >= 108 && offset <= 188);
}
} // namespace

juce::String CQRN::statePath (const juce::String& path)
{
    return cutToWholeCharacters (path, maxStatePathBytes - 1);
}

void CQRN::getStateInformation (juce::MemoryBlock& destData)
{
    {
        const juce::ScopedLock lock (libraryLock);

        if (pendingChunk.getSize() > 0)
        {
            destData.append (pendingChunk.getData(), pendingChunk.getSize());
            return;
        }

        // A load job runs, whether or not it holds the content yet: the
        // state as it was before, without waiting for the load.
        if (stateBeforeLoad.getSize() > 0)
        {
            destData.append (stateBeforeLoad.getData(), stateBeforeLoad.getSize());
            return;
        }
    }

    const auto chunk = makeStateChunk();
    destData.append (chunk.getData(), chunk.getSize());
}

juce::MemoryBlock CQRN::makeStateChunk()
{
    juce::MemoryBlock chunk;
    const auto path = statePath (getLoadedPath());
    const char* utf8 = path.toRawUTF8();
    chunk.append (utf8, std::strlen (utf8) + 1);

    // Waits out a restore (short); the records are copied field by field as
    // they are now, while the engine may be rendering.
    auto content = instrument.readContent();

    orvel::MInstrumentSettings settingsNow;
    orvel::copyRelaxed (&settingsNow, &instrument.settings, settingsBytes);
    chunk.append (&settingsNow, settingsBytes);

    const int32_t groups = instrument.groupCount();
    const int32_t current = instrument.currentGroupIndex();
    chunk.append (&groups, sizeof (groups));
    chunk.append (&current, sizeof (current));

    for (int g = 0; g < groups; ++g)
    {
        orvel::MGroupRecord record;
        orvel::copyRelaxed (&record, &instrument.groupAt (g)->record(), groupBytes);
        chunk.append (&record, groupBytes);
    }

    return chunk;
}

void CQRN::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, (size_t) sizeInBytes));
    const auto pathLength = zero != nullptr ? (size_t) (zero - bytes) : (size_t) sizeInBytes;
    const auto path = juce::String::fromUTF8 (bytes, (int) pathLength);

    juce::MemoryBlock state;

    if (zero != nullptr)
        state.append (zero + 1, (size_t) sizeInBytes - pathLength - 1);
    else
        state.append (bytes, (size_t) sizeInBytes);

    if (path.isEmpty())
        return;

    // Until the restore has run, this chunk is the state to save: a host that
    // saves right after restoring must not get the instrument it replaces.
    uint64_t chunkId;

    {
        const juce::ScopedLock lock (libraryLock);
        pendingChunk.replaceAll (data, (size_t) sizeInBytes);
        chunkId = pendingChunkId = ++chunkCounter;
    }

    startRequest (-1, path, state, true, chunkId);
}

void CQRN::applySavedState (const juce::MemoryBlock& state)
{
    // A short block restores what it holds completely and nothing past its end.
    if (state.getSize() < settingsBytes)
        return;

    const auto* bytes = static_cast<const uint8_t*> (state.getData());
    auto* live = reinterpret_cast<uint8_t*> (&instrument.settings);

    for (size_t offset = 0; offset < settingsBytes; offset += 4)
        if (restoredSettingsOffset (offset))
            std::memcpy (live + offset, bytes + offset, 4);

    instrument.applySettings();

    if (state.getSize() < settingsBytes + 8)
        return;

    int32_t groups = 0, current = -1;
    std::memcpy (&groups, bytes + settingsBytes, 4);
    std::memcpy (&current, bytes + settingsBytes + 4, 4);

    if (groups != instrument.groupCount() || state.getSize() < settingsBytes + 8 + (size_t) groups * groupBytes)
        return;

    instrument.deactivateAllGroups();

    for (int g = 0; g < groups; ++g)
    {
        auto* group = instrument.groupAt (g);
        std::memcpy (&group->record(), bytes + settingsBytes + 8 + (size_t) g * groupBytes, groupBytes);
        instrument.refreshGroup (group);

        if (group->active != 0)
        {
            group->active = 0; // listed again by activateGroup
            instrument.activateGroup (group);
        }
    }

    instrument.setCurrentGroup (current);
}

void CQRN::showEngineValuesInParameters()
{
    if (! parametersMade.load (std::memory_order_acquire))
        return;

    std::vector<std::pair<CQRNEngineParameter*, float>> values;
    values.reserve (engineParameters.size());

    {
        // A newer load under way shows its own values when it ends.
        auto content = instrument.tryReadContent();

        if (! content)
            return;

        for (auto* parameter : engineParameters)
            if (const auto value = parameter->readEngine())
                values.emplace_back (parameter, *value);
    }

    bool moved = false;

    for (const auto& [parameter, value] : values)
        moved = parameter->showEngineValue (value) || moved;

    if (moved)
        parameterReports.store (true, std::memory_order_release);
}

int CQRN::getNumPrograms()
{
    const juce::ScopedLock lock (libraryLock);
    return instrumentFiles.size();
}

int CQRN::getCurrentProgram()
{
    const juce::ScopedLock lock (libraryLock);
    return juce::jmax (0, instrumentFiles.indexOf (loadedPath));
}

void CQRN::setCurrentProgram (int index)
{
    if (juce::isPositiveAndBelow (index, getNumPrograms()))
        requestInstrument (index, {}, {}, false);
}

const juce::String CQRN::getProgramName (int index)
{
    const juce::ScopedLock lock (libraryLock);

    if (! juce::isPositiveAndBelow (index, instrumentFiles.size()))
        return {};

    return instrumentNames.contains (instrumentFiles[index]) ? instrumentNames[instrumentFiles[index]] : juce::String();
}
