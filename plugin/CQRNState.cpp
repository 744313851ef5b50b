// Saved state and programs of CQRN.
//
// The state chunk: the loaded instrument's path in UTF-8 and a zero byte
// (at most 4096 bytes together), the 592-byte settings record, the group
// count, the current group's position (-1: none), then 580 bytes per group.
// After the groups, where older readers stop, the player's tuning: "ORVT",
// version, the bytes that follow, master tune (float), transpose and bend
// range (int32), then the scale and the keyboard mapping texts, each a
// byte count and UTF-8, then whether zone choice has a seed (int32) and the
// seed (uint32); a block that ends before them is an older one.

#include "CQRN.h"
#include "CQRNEngineParameter.h"

#include <MRelaxed.h>
#include <MTuning.h>

#include <cmath>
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

constexpr char tuningMagic[4] = { 'O', 'R', 'V', 'T' };
constexpr uint32_t tuningVersion = 1;

void appendInt (juce::MemoryBlock& block, uint32_t value)
{
    block.append (&value, sizeof (value));
}

void appendText (juce::MemoryBlock& block, const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    const auto bytes = (uint32_t) std::strlen (utf8);
    appendInt (block, bytes);
    block.append (utf8, bytes);
}

/** Reads what a tuning block holds; false when it is cut short or lies. */
struct TuningBlock
{
    float masterTune = 440.0f;
    int32_t transpose = 0, bendRange = 2;
    juce::String scale, mapping;
    bool hasSeedField = false;
    int32_t seedSet = 0;
    uint32_t seed = 0;

    bool read (const uint8_t* bytes, size_t size)
    {
        size_t at = 0;
        auto take = [&] (void* out, size_t n)
        {
            if (size - at < n)
                return false;

            std::memcpy (out, bytes + at, n);
            at += n;
            return true;
        };
        auto takeText = [&] (juce::String& text)
        {
            uint32_t length = 0;

            if (! take (&length, 4) || length > (uint32_t) CQRN::maxTuningTextBytes || size - at < length)
                return false;

            text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + at), (int) length);
            at += length;
            return true;
        };

        if (! (take (&masterTune, 4) && take (&transpose, 4) && take (&bendRange, 4) && takeText (scale)
                && takeText (mapping) && std::isfinite (masterTune)))
            return false;

        hasSeedField = take (&seedSet, 4) && take (&seed, 4);
        return true;
    }
};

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

    juce::MemoryBlock tuning;
    const float masterTune = instrument.getMasterTune();
    const int32_t transpose = instrument.getTranspose(), bendRange = instrument.getBendRange();
    tuning.append (&masterTune, 4);
    tuning.append (&transpose, 4);
    tuning.append (&bendRange, 4);
    appendText (tuning, getTuningScale());
    appendText (tuning, getTuningMapping());
    const auto seed = getZoneSeed();
    appendInt (tuning, seed.has_value() ? 1u : 0u);
    appendInt (tuning, seed.value_or (0));

    chunk.append (tuningMagic, 4);
    appendInt (chunk, tuningVersion);
    appendInt (chunk, (uint32_t) tuning.getSize());
    chunk.append (tuning.getData(), tuning.getSize());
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

    // Within the block, or not at all.
    if (groups < 0 || (size_t) groups > (state.getSize() - settingsBytes - 8) / groupBytes)
        return;

    applySavedTuning (bytes + settingsBytes + 8 + (size_t) groups * groupBytes,
        state.getSize() - settingsBytes - 8 - (size_t) groups * groupBytes);

    if (groups != instrument.groupCount())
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

void CQRN::applySavedTuning (const uint8_t* bytes, size_t size)
{
    // An older state has none: the tuning stays as it is.
    uint32_t version = 0, length = 0;

    if (size < 12 || std::memcmp (bytes, tuningMagic, 4) != 0)
        return;

    std::memcpy (&version, bytes + 4, 4);
    std::memcpy (&length, bytes + 8, 4);

    TuningBlock block;

    if (version < tuningVersion || length > size - 12 || ! block.read (bytes + 12, length))
        return;

    juce::String error;

    if (! setTuning (block.scale, block.mapping, error))
        setTuning ({}, {}, error);

    instrument.setMasterTune (block.masterTune);
    instrument.setTranspose (block.transpose);
    instrument.setBendRange (block.bendRange);

    if (block.hasSeedField)
    {
        const auto seed = block.seedSet != 0 ? std::optional<uint32_t> (block.seed) : std::nullopt;
        zoneSeedWord.store (packSeed (seed), std::memory_order_relaxed);

        // Inside the replacement: nothing renders.
        if (seed)
            instrument.reseedZoneChoice (*seed);
    }
}

uint64_t CQRN::packSeed (std::optional<uint32_t> seed) noexcept
{
    return seed ? (uint64_t (1) << 32) | *seed : 0;
}

void CQRN::setZoneSeed (std::optional<uint32_t> seed)
{
    zoneSeedWord.store (packSeed (seed), std::memory_order_relaxed);

    // The generator is the audio thread's: changed only where no block runs.
    if (seed)
        instrument.replaceContent ([this, value = *seed] { instrument.reseedZoneChoice (value); });
}

std::optional<uint32_t> CQRN::getZoneSeed() const
{
    const auto word = zoneSeedWord.load (std::memory_order_relaxed);

    if ((word >> 32) == 0)
        return std::nullopt;

    return (uint32_t) word;
}

bool CQRN::setTuning (const juce::String& scale, const juce::String& mapping, juce::String& error)
{
    if (scale.getNumBytesAsUTF8() > (size_t) maxTuningTextBytes
        || mapping.getNumBytesAsUTF8() > (size_t) maxTuningTextBytes)
    {
        error = "The tuning file is larger than " + juce::String (maxTuningTextBytes / 1024) + " KB.";
        return false;
    }

    std::string reason;
    std::optional<orvel::MTuning> tuning;

    if (scale.isEmpty())
    {
        if (mapping.isNotEmpty())
        {
            error = "A keyboard mapping needs a scale: load a .scl file first.";
            return false;
        }

        tuning = orvel::MTuning();
    }
    else
    {
        tuning = orvel::MTuning::fromScala (scale.toStdString(), mapping.toStdString(), reason);
    }

    if (! tuning)
    {
        error = juce::String::fromUTF8 (reason.c_str());
        return false;
    }

    const std::lock_guard<std::mutex> lock (tuningLock);
    instrument.setTuning (*tuning);
    tuningScale = scale;
    tuningMapping = mapping;
    return true;
}

juce::String CQRN::getTuningScale() const
{
    const std::lock_guard<std::mutex> lock (tuningLock);
    return tuningScale;
}

juce::String CQRN::getTuningMapping() const
{
    const std::lock_guard<std::mutex> lock (tuningLock);
    return tuningMapping;
}

juce::String CQRN::getTuningName() const
{
    const std::lock_guard<std::mutex> lock (tuningLock);

    if (tuningScale.isEmpty())
        return "Equal temperament";

    const auto description = juce::String::fromUTF8 (instrument.getTuning().description().c_str()).trim();
    return description.isNotEmpty() ? description : juce::String ("Scala tuning");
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
