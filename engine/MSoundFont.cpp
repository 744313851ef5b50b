/*
 * Parses a SoundFont bank's chunk structure into memory and works out, for one preset, which
 * sample zones sound and with what values. Reading walks the RIFF chunks, loads the preset data
 * records, checks their indices and order, and fills the tables; sample data is only located, not
 * loaded. Resolving a preset then goes from its zones to instruments and on to samples, relying on
 * the ordering checked while reading, so a successful read must come first. Terminal records
 * matter throughout, because each zone list ends where the next record's begins.
 */
#include "MSoundFont.h"

#include "MFileStream.h"
#include "MLittleEndian.h"

#include <algorithm>
#include <cstring>

namespace orvel
{

namespace
{
using littleEndian::u16;
using littleEndian::u32;

// Copies a fixed name field of up to 20 bytes that need not end in a zero. Trailing spaces are
// dropped after the replacement, so "Piano   " becomes "Piano" and a field of blanks becomes an
// empty string.
std::string name20 (const uint8_t* p)
{
    size_t n = 0;

    while (n < 20 && p[n] != 0)
        ++n;

    std::string text (reinterpret_cast<const char*> (p), n);

    // Names are shown and written into files: printable ASCII only.
    for (auto& c : text)
        if ((unsigned char) c < 32 || (unsigned char) c > 126)
            c = '?';

    while (! text.empty() && text.back() == ' ')
        text.pop_back();

    return text;
}

struct Chunk
{
    char id[4] = {};
    int64_t at = 0; // position of the body
    uint64_t size = 0;

    bool is (const char* name) const noexcept { return std::memcmp (id, name, 4) == 0; }
};

/** The chunks inside [from, from + size) of the file. */
bool listChunks (MFileStream& file, int64_t from, uint64_t size, std::vector<Chunk>& chunks)
{
    int64_t at = from;
    const int64_t end = from + (int64_t) size;

    // Fewer than 8 bytes left cannot hold a chunk header, so such a tail is ignored and does not
    // fail the list.
    while (at + 8 <= end)
    {
        uint8_t head[8];
        file.seek (at);

        if (! file.readExactly (head, 8))
            return false;

        Chunk c;
        std::memcpy (c.id, head, 4);
        c.at = at + 8;
        c.size = u32 (head + 4);

        // The loop condition keeps end - c.at at zero or more, so the cast is sound, and comparing
        // before adding keeps a huge size from moving the position past the end.
        if (c.size > (uint64_t) (end - c.at))
            return false;

        chunks.push_back (c);
        // Chunk bodies are padded to an even length that the size leaves out: a body of 5 bytes at
        // 20 puts the next header at 26.
        at = c.at + (int64_t) c.size + (int64_t) (c.size & 1u);

        // Bounds the memory that a file of many empty chunks could take.
        if (chunks.size() > 4096)
            return false;
    }

    return true;
}

// Generators that zonesOf takes from the instrument alone; a preset zone that sets one of them has
// no effect on the result.
constexpr bool isInstrumentOnly (int g) noexcept
{
    return g == MSoundFont::startAddrsOffset || g == MSoundFont::endAddrsOffset || g == MSoundFont::startloopAddrsOffset
        || g == MSoundFont::endloopAddrsOffset || g == MSoundFont::startAddrsCoarseOffset
        || g == MSoundFont::endAddrsCoarseOffset || g == MSoundFont::startloopAddrsCoarseOffset
        || g == MSoundFont::endloopAddrsCoarseOffset || g == MSoundFont::keynum || g == MSoundFont::velocity
        || g == MSoundFont::sampleModes || g == MSoundFont::exclusiveClass || g == MSoundFont::overridingRootKey
        || g == MSoundFont::sampleID;
}

// Ranges hold two bytes, low and high, so they are intersected in zonesOf where other generators
// are added.
constexpr bool isRange (int g) noexcept
{
    return g == MSoundFont::keyRange || g == MSoundFont::velRange;
}

/** Generators the import expresses; the rest are reported when set. */
constexpr bool isMapped (int g) noexcept
{
    switch (g)
    {
        case MSoundFont::startAddrsOffset:
        case MSoundFont::endAddrsOffset:
        case MSoundFont::startloopAddrsOffset:
        case MSoundFont::endloopAddrsOffset:
        case MSoundFont::startAddrsCoarseOffset:
        case MSoundFont::endAddrsCoarseOffset:
        case MSoundFont::pan:
        case MSoundFont::delayVolEnv:
        case MSoundFont::attackVolEnv:
        case MSoundFont::holdVolEnv:
        case MSoundFont::decayVolEnv:
        case MSoundFont::sustainVolEnv:
        case MSoundFont::releaseVolEnv:
        case MSoundFont::keynumToVolEnvHold:
        case MSoundFont::keynumToVolEnvDecay:
        case MSoundFont::instrument:
        case MSoundFont::keyRange:
        case MSoundFont::velRange:
        case MSoundFont::startloopAddrsCoarseOffset:
        case MSoundFont::initialAttenuation:
        case MSoundFont::endloopAddrsCoarseOffset:
        case MSoundFont::coarseTune:
        case MSoundFont::fineTune:
        case MSoundFont::sampleID:
        case MSoundFont::sampleModes:
        case MSoundFont::scaleTuning:
        case MSoundFont::exclusiveClass:
        case MSoundFont::overridingRootKey:
            return true;
        default:
            return false;
    }
}

// The starting values under each instrument's zones. The ranges are 0 to 127 (low byte 0, high
// byte 127), -1 means that no fixed key, velocity or root key was given, and -12000 is the
// timecent floor that the import turns into 0 ms. Preset layers do not start from these, since
// their values are offsets.
std::array<int32_t, MSoundFont::generatorCount> defaultValues() noexcept
{
    std::array<int32_t, MSoundFont::generatorCount> v {};
    v[MSoundFont::initialFilterFc] = 13500;

    for (int g : { 21, 23, 25, 26, 27, 28, 30, 33, 34, 35, 36, 38 })
        v[(size_t) g] = -12000;

    v[MSoundFont::keyRange] = 127 << 8;
    v[MSoundFont::velRange] = 127 << 8;
    v[MSoundFont::keynum] = -1;
    v[MSoundFont::velocity] = -1;
    v[MSoundFont::scaleTuning] = 100;
    v[MSoundFont::overridingRootKey] = -1;
    return v;
}

int32_t amountOf (int generator, uint16_t raw) noexcept
{
    // Ranges keep their two bytes (low, high << 8); the rest are signed.
    return isRange (generator) ? (int32_t) raw : (int32_t) (int16_t) raw;
}
} // namespace

// Runs from the outer chunks inward: header, top-level lists, the preset data's record chunks,
// then the tables. Each table is checked against the count of the one it points into, so the
// counts must be known first. After a false return the fields filled so far stay as they are.
bool MSoundFont::read (const std::string& filePath, std::string& error)
{
    *this = MSoundFont();
    // Kept because sample data is not read here: the import opens the bank again by this path.
    path = filePath;
    MFileStream file;

    if (! file.openForReading (filePath))
    {
        error = "cannot be opened as a regular file";
        return false;
    }

    uint8_t head[12];

    if (! file.readExactly (head, 12) || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "sfbk", 4) != 0)
    {
        error = "is not a SoundFont bank (no RIFF \"sfbk\" header)";
        return false;
    }

    // The smaller of the size the header claims and the bytes really present. The 4 taken off
    // below are the "sfbk" type, which the RIFF size counts and which lies before the first chunk
    // at 12.
    const uint64_t riffSize = std::min<uint64_t> (u32 (head + 4), (uint64_t) file.size() - 8u);
    std::vector<Chunk> top;

    if (! listChunks (file, 12, riffSize - 4u, top))
    {
        error = "a chunk runs past the end of the file";
        return false;
    }

    const Chunk* pdta = nullptr;

    for (const auto& list : top)
    {
        if (! list.is ("LIST") || list.size < 4)
            continue;

        char type[4];
        file.seek (list.at);
        file.readExactly (type, 4);
        std::vector<Chunk> inner;

        if (! listChunks (file, list.at + 4, list.size - 4u, inner))
        {
            error = "a chunk runs past the end of its list";
            return false;
        }

        if (std::memcmp (type, "INFO", 4) == 0)
        {
            for (const auto& c : inner)
                if (c.is ("INAM") && c.size > 0)
                {
                    // At most 256 bytes are read however large the chunk says it is, and name20
                    // then keeps 20. The string's own closing zero stops name20 when the chunk is
                    // shorter than that.
                    std::string text ((size_t) std::min<uint64_t> (c.size, 256), '\0');
                    file.seek (c.at);
                    file.read (text.data(), text.size());
                    bankName = name20 (reinterpret_cast<const uint8_t*> (text.c_str()));
                }
        }
        else if (std::memcmp (type, "sdta", 4) == 0)
        {
            for (const auto& c : inner)
                if (c.is ("smpl"))
                {
                    sampleDataOffset = c.at;
                    sampleDataBytes = c.size;
                }
        }
        else if (std::memcmp (type, "pdta", 4) == 0)
        {
            // Points into top, which must not grow or move from here on. If the bank has several
            // such lists, the last one is used.
            pdta = &list;
        }
    }

    if (pdta == nullptr)
    {
        error = "has no preset data (\"pdta\")";
        return false;
    }

    // Checked before any record is loaded, so this limit also bounds the buffers below.
    if (pdta->size > maxStructureBytes)
    {
        error = "its preset data is larger than " + std::to_string (maxStructureBytes >> 20) + " MB";
        return false;
    }

    std::vector<Chunk> parts;
    // The loop above has already walked this same list and refused it if a chunk ran over, so the
    // result is not looked at again.
    listChunks (file, pdta->at + 4, pdta->size - 4u, parts);

    // Loads the first chunk with the given id whole and counts its records, the terminal one
    // included. At least two records are required: a "phdr" of 76 bytes gives a count of 2, which
    // is one preset and the terminal record.
    auto records = [&] (const char* id, size_t recordSize, std::vector<uint8_t>& bytes, size_t& count) -> bool
    {
        for (const auto& c : parts)
        {
            if (! c.is (id))
                continue;

            if (c.size % recordSize != 0 || c.size < 2 * recordSize)
            {
                error = std::string ("its \"") + id + "\" chunk is not a whole number of records with a terminal one";
                return false;
            }

            bytes.resize ((size_t) c.size);
            file.seek (c.at);

            if (! file.readExactly (bytes.data(), bytes.size()))
            {
                error = "it is cut short";
                return false;
            }

            count = (size_t) c.size / recordSize;
            return true;
        }

        error = std::string ("has no \"") + id + "\" chunk";
        return false;
    };

    std::vector<uint8_t> phdr, pbag, pgen, inst, ibag, igen, shdr;
    size_t nPresets = 0, nPbag = 0, nPgen = 0, nInst = 0, nIbag = 0, nIgen = 0, nShdr = 0;

    if (! records ("phdr", 38, phdr, nPresets) || ! records ("pbag", 4, pbag, nPbag)
        || ! records ("pgen", 4, pgen, nPgen) || ! records ("inst", 22, inst, nInst)
        || ! records ("ibag", 4, ibag, nIbag) || ! records ("igen", 4, igen, nIgen)
        || ! records ("shdr", 46, shdr, nShdr))
        return false;

    // A zone's generators run from its own bag's index to the next bag's, so the indices may never
    // fall: 0, 3, 7 gives zones [0, 3) and [3, 7). An index equal to the generator count is
    // allowed, as it can only end a zone or make an empty one.
    auto readBags = [] (const std::vector<uint8_t>& bytes, size_t n, size_t generators, std::vector<Bag>& bags)
    {
        for (size_t i = 0; i < n; ++i)
        {
            const Bag b { u16 (&bytes[i * 4]), u16 (&bytes[i * 4 + 2]) };

            if (b.generator > generators || (! bags.empty() && b.generator < bags.back().generator))
                return false;

            bags.push_back (b);
        }

        return true;
    };

    if (! readBags (pbag, nPbag, nPgen, presetBags) || ! readBags (ibag, nIbag, nIgen, instrumentBags))
    {
        error = "its zone lists point outside their generators or run backwards";
        return false;
    }

    for (size_t i = 0; i < nPgen; ++i)
        presetGenerators.push_back ({ u16 (&pgen[i * 4]), u16 (&pgen[i * 4 + 2]) });

    for (size_t i = 0; i < nIgen; ++i)
        instrumentGenerators.push_back ({ u16 (&igen[i * 4]), u16 (&igen[i * 4 + 2]) });

    // The terminal instrument is kept, unlike the terminal sample and preset, because zonesOf
    // reads the next instrument's firstBag as the end of this one's zones.
    for (size_t i = 0; i < nInst; ++i)
    {
        InstrumentRecord r { name20 (&inst[i * 22]), u16 (&inst[i * 22 + 20]) };

        if (r.firstBag >= nIbag || (! instruments.empty() && r.firstBag < instruments.back().firstBag))
        {
            error = "an instrument's zones lie outside the zone list or run backwards";
            return false;
        }

        instruments.push_back (r);
    }

    // Plain samples are 16-bit, so the data holds half as many points as bytes.
    const uint64_t dataFrames = sampleDataBytes / 2u;

    // The last record is the terminal one and is left out.
    for (size_t i = 0; i + 1 < nShdr; ++i)
    {
        const uint8_t* p = &shdr[i * 46];
        Sample s;
        s.name = name20 (p);
        s.start = u32 (p + 20);
        s.end = u32 (p + 24);
        s.loopStart = u32 (p + 28);
        s.loopEnd = u32 (p + 32);
        s.sampleRate = u32 (p + 36);
        s.originalKey = p[40];
        s.correction = (int8_t) p[41];
        s.link = u16 (p + 42);
        s.type = u16 (p + 44);

        // A sample outside the data plays nothing; it stays so indices hold.
        // An Ogg Vorbis sample's start and end are bytes of the data.
        if (s.start >= s.end || s.end > (s.isCompressed() ? sampleDataBytes : dataFrames))
            s.start = s.end = 0;

        // A loop outside its sample is no loop. An Ogg Vorbis sample's loop
        // counts from its first decoded frame; its length is known only
        // once it decodes.
        if (s.loopStart >= s.loopEnd || (! s.isCompressed() && (s.loopStart < s.start || s.loopEnd > s.end)))
            s.loopStart = s.loopEnd = 0;

        // A rate outside 400 to 768000 is replaced, so later code never meets a zero or absurd
        // rate.
        if (s.sampleRate < 400 || s.sampleRate > 768000)
            s.sampleRate = 44100;

        samples.push_back (s);
    }

    for (size_t i = 0; i + 1 < nPresets; ++i)
    {
        const uint8_t* p = &phdr[i * 38];
        Preset preset;
        preset.name = name20 (p);
        preset.program = u16 (p + 20);
        preset.bank = u16 (p + 22);
        preset.firstBag = u16 (p + 24);
        // The next record's first bag ends this preset's zones; for the last preset that is the
        // terminal record, which the loop bound leaves in reach.
        preset.endBag = u16 (p + 38 + 24);

        // endBag must be a real bag and not just the count, since zonesOf reads the bag after each
        // zone, up to endBag itself.
        if (preset.firstBag > preset.endBag || preset.endBag >= nPbag)
        {
            error = "preset \"" + preset.name + "\" has zones outside the zone list";
            return false;
        }

        presets.push_back (preset);
    }

    // Sorting is harmless to the zone lists because each preset already carries its own endBag.
    // Being stable, it keeps presets with the same bank and program in file order, and findPreset
    // returns the first of them.
    std::stable_sort (presets.begin(), presets.end(),
        [] (const Preset& a, const Preset& b) { return a.bank != b.bank ? a.bank < b.bank : a.program < b.program; });
    return true;
}

int MSoundFont::findPreset (int bank, int program) const noexcept
{
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].bank == bank && presets[i].program == program)
            return (int) i;

    return -1;
}

// Resolves in two nested passes: each preset zone names an instrument, and each of that
// instrument's zones names a sample. Each level may open with a global zone whose values underlie
// the later zones. An index past the presets gives an empty list.
std::vector<MSoundFont::Zone> MSoundFont::zonesOf (size_t index, std::vector<std::pair<std::string, int>>* unused) const
{
    std::vector<Zone> zones;

    if (index >= presets.size())
        return zones;

    // Counts one per resulting zone that sets the generator. Names stay in the order they were
    // first met.
    auto countUnused = [unused] (int generator)
    {
        if (unused == nullptr)
            return;

        const std::string name = generatorName (generator);

        for (auto& [known, count] : *unused)
            if (known == name)
            {
                ++count;
                return;
            }

        unused->emplace_back (name, 1);
    };

    // Values together with a mark of which were really set, so that a given zero can be told from
    // an absent one.
    struct Layer
    {
        std::array<int32_t, generatorCount> values {};
        std::bitset<generatorCount> given;
        int target = -1; // instrument or sample
    };

    // A zone's generators laid over a base; target is the terminal one.
    auto layer
        = [] (const std::vector<GeneratorRecord>& generators, uint32_t from, uint32_t to, int terminal, Layer base)
    {
        for (uint32_t g = from; g < to && g < generators.size(); ++g)
        {
            const int oper = generators[g].oper;

            // The terminal generator closes the zone: anything after it in the same zone is
            // ignored. A zone without one keeps target at -1, which marks it as global or to be
            // skipped.
            if (oper == terminal)
            {
                base.target = generators[g].amount;
                break;
            }

            // Unknown generator numbers would index past the arrays.
            if (oper < 0 || oper >= generatorCount)
                continue;

            base.values[(size_t) oper] = amountOf (oper, generators[g].amount);
            base.given.set ((size_t) oper);
        }

        return base;
    };

    const auto& preset = presets[index];
    Layer presetGlobal; // preset values are offsets: zero where not given

    for (uint32_t b = preset.firstBag; b < preset.endBag; ++b)
    {
        const auto local = layer (presetGenerators, presetBags[b].generator, presetBags[b + 1].generator, instrument,
            b == preset.firstBag ? Layer() : presetGlobal);

        if (local.target < 0)
        {
            // Only the first zone may be global; later ones without an
            // instrument are ignored, as the format says.
            if (b == preset.firstBag)
                presetGlobal = local;

            continue;
        }

        // The last instrument is the terminal record; it has no successor to end its zones, so a
        // zone that names it is skipped.
        if ((size_t) local.target + 1 >= instruments.size())
            continue;

        const uint32_t firstBag = instruments[(size_t) local.target].firstBag;
        const uint32_t endBag = instruments[(size_t) local.target + 1].firstBag;
        Layer defaults;
        defaults.values = defaultValues();
        // Stays at the plain defaults unless the first zone turns out to be global, so an
        // instrument without a global zone works the same way.
        Layer instrumentGlobal = defaults;

        for (uint32_t ib = firstBag; ib < endBag && ib + 1 < instrumentBags.size(); ++ib)
        {
            const auto zone = layer (instrumentGenerators, instrumentBags[ib].generator,
                instrumentBags[ib + 1].generator, sampleID, ib == firstBag ? defaults : instrumentGlobal);

            if (zone.target < 0)
            {
                if (ib == firstBag)
                    instrumentGlobal = zone;

                continue;
            }

            // read sets end to 0 for samples that lie outside the data, and such zones are dropped
            // here.
            if ((size_t) zone.target >= samples.size() || samples[(size_t) zone.target].end == 0)
                continue;

            Zone made;
            made.sample = zone.target;
            made.values = zone.values;
            made.given = zone.given;

            // Keeps only what both levels allow: an instrument's 36 to 72 under a preset's 60 to
            // 127 gives 60 to 72. Where they do not meet, low ends above high and the zone is
            // dropped below. The values array still holds the instrument's range, so callers
            // should use the low and high fields.
            auto range = [&] (int g, int& low, int& high)
            {
                const int32_t i = zone.values[(size_t) g];
                const int32_t p = local.given.test ((size_t) g) ? local.values[(size_t) g] : (127 << 8);
                low = std::max (i & 0xFF, p & 0xFF);
                high = std::min ((i >> 8) & 0xFF, (p >> 8) & 0xFF);
                high = std::min (high, 127);
            };

            range (keyRange, made.keyLow, made.keyHigh);
            range (velRange, made.velocityLow, made.velocityHigh);

            if (made.keyLow > made.keyHigh || made.velocityLow > made.velocityHigh)
                continue;

            // Preset values add to the instrument's.
            for (int g = 0; g < generatorCount; ++g)
            {
                if (isRange (g) || isInstrumentOnly (g) || g == instrument || ! local.given.test ((size_t) g))
                    continue;

                // An instrument attenuation of 100 under a preset's 50 gives 150; where the
                // instrument set nothing, the offset goes on top of the default. The sum is not
                // limited here, so users of the values clamp them.
                made.values[(size_t) g] += local.values[(size_t) g];
                made.given.set ((size_t) g);
            }

            for (int g = 0; g < generatorCount; ++g)
                if (made.given.test ((size_t) g) && ! isMapped (g))
                    countUnused (g);

            zones.push_back (made);
        }
    }

    return zones;
}

// The table is indexed by generator number, so its order must follow the Generator enum, with a
// placeholder for each number the enum skips.
const char* MSoundFont::generatorName (int generator) noexcept
{
    static const char* const names[generatorCount] = { "startAddrsOffset", "endAddrsOffset", "startloopAddrsOffset",
        "endloopAddrsOffset", "startAddrsCoarseOffset", "modLfoToPitch", "vibLfoToPitch", "modEnvToPitch",
        "initialFilterFc", "initialFilterQ", "modLfoToFilterFc", "modEnvToFilterFc", "endAddrsCoarseOffset",
        "modLfoToVolume", "unused1", "chorusEffectsSend", "reverbEffectsSend", "pan", "unused2", "unused3", "unused4",
        "delayModLFO", "freqModLFO", "delayVibLFO", "freqVibLFO", "delayModEnv", "attackModEnv", "holdModEnv",
        "decayModEnv", "sustainModEnv", "releaseModEnv", "keynumToModEnvHold", "keynumToModEnvDecay", "delayVolEnv",
        "attackVolEnv", "holdVolEnv", "decayVolEnv", "sustainVolEnv", "releaseVolEnv", "keynumToVolEnvHold",
        "keynumToVolEnvDecay", "instrument", "reserved1", "keyRange", "velRange", "startloopAddrsCoarseOffset",
        "keynum", "velocity", "initialAttenuation", "reserved2", "endloopAddrsCoarseOffset", "coarseTune", "fineTune",
        "sampleID", "sampleModes", "reserved3", "scaleTuning", "exclusiveClass", "overridingRootKey", "unused5",
        "endOper" };

    return generator >= 0 && generator < generatorCount ? names[generator] : "unknown";
}

} // namespace orvel
