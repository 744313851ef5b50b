#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel
{

/** A SoundFont 2 bank (".sf2"; ".sf3" has Ogg Vorbis samples): its presets,
    and for each preset the zones that sound, with preset and instrument
    generators combined as SoundFont 2.04 combines them.

    Banks come from strangers: every chunk size, count and index is checked
    against the bytes present before it is used; a bank that lies fails with
    the reason, never reads outside its chunks, and takes memory in
    proportion to its size.

    Threads: whichever thread reads (the loader, a tool). */
class MSoundFont
{
public:
    /** Generators, by their SoundFont numbers. */
    enum Generator
    {
        startAddrsOffset = 0,
        endAddrsOffset = 1,
        startloopAddrsOffset = 2,
        endloopAddrsOffset = 3,
        startAddrsCoarseOffset = 4,
        initialFilterFc = 8,
        endAddrsCoarseOffset = 12,
        pan = 17,
        delayVolEnv = 33,
        attackVolEnv = 34,
        holdVolEnv = 35,
        decayVolEnv = 36,
        sustainVolEnv = 37,
        releaseVolEnv = 38,
        keynumToVolEnvHold = 39,
        keynumToVolEnvDecay = 40,
        instrument = 41,
        keyRange = 43,
        velRange = 44,
        startloopAddrsCoarseOffset = 45,
        keynum = 46,
        velocity = 47,
        initialAttenuation = 48,
        endloopAddrsCoarseOffset = 50,
        coarseTune = 51,
        fineTune = 52,
        sampleID = 53,
        sampleModes = 54,
        scaleTuning = 56,
        exclusiveClass = 57,
        overridingRootKey = 58,
        generatorCount = 61
    };

    struct Sample
    {
        std::string name;
        // Data points; end and loopEnd one past. Ogg Vorbis: start and end
        // are bytes of the data, the loop frames of the decoded sample.
        uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
        uint32_t sampleRate = 44100;
        uint8_t originalKey = 60;
        int8_t correction = 0; // cents
        uint16_t link = 0;
        uint16_t type = 1; // 1 mono, 2 right, 4 left, 8 linked; | 0x8000 ROM; | 0x10 Ogg (SF3)

        bool isCompressed() const noexcept { return (type & 0x10) != 0; }
    };

    /** A preset zone over an instrument zone: what one note may play. */
    struct Zone
    {
        std::array<int32_t, generatorCount> values {}; // combined, defaults where neither set one
        std::bitset<generatorCount> given;             // set by the instrument or the preset
        int sample = -1;                               // index into samples
        int keyLow = 0, keyHigh = 127, velocityLow = 0, velocityHigh = 127;
    };

    struct Preset
    {
        std::string name;
        int bank = 0, program = 0;
        uint32_t firstBag = 0, endBag = 0; // preset zones: bags [firstBag, endBag)
    };

    /** Reads the bank's structure (not its sample data); false with the
        reason in error. */
    bool read (const std::string& path, std::string& error);

    /** The zones of presets[index], in bank order. Generators no zone
        could express are counted into unused by SoundFont name. */
    std::vector<Zone> zonesOf (size_t index, std::vector<std::pair<std::string, int>>* unused = nullptr) const;

    /** Preset index by bank and program, or -1. */
    int findPreset (int bank, int program) const noexcept;

    std::string path;
    std::string bankName;
    std::vector<Preset> presets; // sorted by bank, then program
    std::vector<Sample> samples;
    int64_t sampleDataOffset = 0; // file position of the "smpl" data
    uint64_t sampleDataBytes = 0;

    /** A generator's SoundFont name ("initialFilterFc"). */
    static const char* generatorName (int generator) noexcept;

    /** Bytes of the file read at most for its structure (the "pdta" list). */
    static constexpr uint64_t maxStructureBytes = 64u << 20;

private:
    struct Bag
    {
        uint16_t generator = 0, modulator = 0;
    };

    struct GeneratorRecord
    {
        uint16_t oper = 0;
        uint16_t amount = 0;
    };

    struct InstrumentRecord
    {
        std::string name;
        uint16_t firstBag = 0;
    };

    std::vector<Bag> presetBags, instrumentBags;
    std::vector<GeneratorRecord> presetGenerators, instrumentGenerators;
    std::vector<InstrumentRecord> instruments;
};

} // namespace orvel
