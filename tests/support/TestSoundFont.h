#pragma once

// A SoundFont 2 bank described by its records and written byte for byte, for
// the bank reader's tests and fuzz seeds. Terminal records are added; each
// sample's data is followed by the 46 zero points the format asks for. A
// sample may instead be given as compressed bytes (an Ogg Vorbis stream, or
// anything a test wants read as one), written as SF3 banks hold them.

#include <WaveWriter.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvel::test
{

struct TestSoundFont
{
    struct Generator
    {
        uint16_t oper;
        uint16_t amount;
    };

    /** A zone's generators; an instrument zone ends with sampleID (53), a
        preset zone with instrument (41), a global zone with neither. */
    using Zone = std::vector<Generator>;

    struct Instrument
    {
        std::string name;
        std::vector<Zone> zones;
    };

    struct Preset
    {
        std::string name;
        uint16_t program = 0, bank = 0;
        std::vector<Zone> zones;
    };

    struct Sample
    {
        std::string name;
        std::vector<int16_t> data;
        uint32_t loopStart = 0, loopEnd = 0; // relative to the sample; end one past
        uint32_t rate = 44100;
        uint8_t key = 60;
        int8_t correction = 0;
        uint16_t link = 0;
        uint16_t type = 1;

        /** When not empty, the sample's data in place of data, with the
            compressed type (0x10) added: start and end are then byte
            offsets, and the loop counts from the decoded sample's first
            frame. */
        std::vector<uint8_t> compressed;
    };

    static Generator range (uint16_t oper, int low, int high) { return { oper, (uint16_t) (low | (high << 8)) }; }
    static Generator value (uint16_t oper, int amount) { return { oper, (uint16_t) (int16_t) amount }; }

    std::string name = "Test Bank";
    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;

    /** Where each sample starts in the "smpl" data: in points, or in bytes
        for a compressed one (kept to even bytes, so that the points after
        it stay whole). */
    std::vector<uint32_t> sampleStarts() const
    {
        std::vector<uint32_t> starts;
        uint32_t bytes = 0;

        for (const auto& s : samples)
        {
            if (s.compressed.empty())
            {
                starts.push_back (bytes / 2);
                bytes += ((uint32_t) s.data.size() + 46) * 2;
            }
            else
            {
                starts.push_back (bytes);
                bytes += ((uint32_t) s.compressed.size() + 1) & ~1u;
            }
        }

        return starts;
    }

    wave::Bytes bytes() const
    {
        using wave::appendLE;
        using wave::Bytes;

        auto chunk = [] (const char* id, const Bytes& body)
        {
            Bytes out (id, id + 4);
            appendLE (out, body.size(), 4);
            out.insert (out.end(), body.begin(), body.end());

            if (body.size() & 1)
                out.push_back (0);

            return out;
        };

        auto list = [&chunk] (const char* type, const std::vector<Bytes>& chunks)
        {
            Bytes body (type, type + 4);

            for (const auto& c : chunks)
                body.insert (body.end(), c.begin(), c.end());

            return chunk ("LIST", body);
        };

        auto name20 = [] (Bytes& out, const std::string& text)
        {
            char field[20] = {};
            std::strncpy (field, text.c_str(), 19);
            out.insert (out.end(), field, field + 20);
        };

        bool anyCompressed = false;
        for (const auto& s : samples)
            anyCompressed = anyCompressed || ! s.compressed.empty();

        // SF3 banks name version 3.
        Bytes version;
        appendLE (version, anyCompressed ? 3 : 2, 2);
        appendLE (version, anyCompressed ? 1 : 4, 2);
        Bytes bankName (name.begin(), name.end());
        bankName.push_back (0);

        Bytes smpl;
        for (const auto& s : samples)
        {
            if (! s.compressed.empty())
            {
                smpl.insert (smpl.end(), s.compressed.begin(), s.compressed.end());
                smpl.resize ((smpl.size() + 1) & ~size_t (1), 0);
                continue;
            }

            for (int16_t v : s.data)
                appendLE (smpl, (uint16_t) v, 2);
            smpl.insert (smpl.end(), 46 * 2, 0);
        }

        // Zones into bags and generators, with the terminal bag last.
        auto zonesOf = [] (const std::vector<std::vector<Zone>>& owners, Bytes& bags, Bytes& gens, Bytes& mods,
                           std::vector<uint16_t>& firstBags)
        {
            uint16_t bag = 0, gen = 0;

            for (const auto& zones : owners)
            {
                firstBags.push_back (bag);

                for (const auto& zone : zones)
                {
                    appendLE (bags, gen, 2);
                    appendLE (bags, 0, 2);
                    ++bag;

                    for (const auto& g : zone)
                    {
                        appendLE (gens, g.oper, 2);
                        appendLE (gens, g.amount, 2);
                        ++gen;
                    }
                }
            }

            firstBags.push_back (bag);
            appendLE (bags, gen, 2);
            appendLE (bags, 0, 2);
            gens.insert (gens.end(), 4, 0);
            mods.insert (mods.end(), 10, 0);
        };

        std::vector<std::vector<Zone>> presetZones, instrumentZones;
        for (const auto& p : presets)
            presetZones.push_back (p.zones);
        for (const auto& i : instruments)
            instrumentZones.push_back (i.zones);

        Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
        std::vector<uint16_t> presetBags, instrumentBags;
        zonesOf (presetZones, pbag, pgen, pmod, presetBags);
        zonesOf (instrumentZones, ibag, igen, imod, instrumentBags);

        for (size_t i = 0; i <= presets.size(); ++i)
        {
            name20 (phdr, i < presets.size() ? presets[i].name : "EOP");
            appendLE (phdr, i < presets.size() ? presets[i].program : 0, 2);
            appendLE (phdr, i < presets.size() ? presets[i].bank : 0, 2);
            appendLE (phdr, presetBags[i], 2);
            phdr.insert (phdr.end(), 12, 0);
        }

        for (size_t i = 0; i <= instruments.size(); ++i)
        {
            name20 (inst, i < instruments.size() ? instruments[i].name : "EOI");
            appendLE (inst, instrumentBags[i], 2);
        }

        const auto starts = sampleStarts();

        for (size_t i = 0; i <= samples.size(); ++i)
        {
            if (i == samples.size())
            {
                name20 (shdr, "EOS");
                shdr.insert (shdr.end(), 26, 0);
                break;
            }

            const auto& s = samples[i];
            const bool compressed = ! s.compressed.empty();
            const uint32_t loopOrigin = compressed ? 0 : starts[i];
            name20 (shdr, s.name);
            appendLE (shdr, starts[i], 4);
            appendLE (shdr, starts[i] + (compressed ? s.compressed.size() : s.data.size()), 4);
            appendLE (shdr, loopOrigin + s.loopStart, 4);
            appendLE (shdr, loopOrigin + s.loopEnd, 4);
            appendLE (shdr, s.rate, 4);
            shdr.push_back (s.key);
            shdr.push_back ((uint8_t) s.correction);
            appendLE (shdr, s.link, 2);
            appendLE (shdr, compressed ? s.type | 0x10 : s.type, 2);
        }

        Bytes body { 's', 'f', 'b', 'k' };
        for (const auto& part : { list ("INFO", { chunk ("ifil", version), chunk ("INAM", bankName) }),
                 list ("sdta", { chunk ("smpl", smpl) }),
                 list ("pdta",
                     { chunk ("phdr", phdr), chunk ("pbag", pbag), chunk ("pmod", pmod), chunk ("pgen", pgen),
                         chunk ("inst", inst), chunk ("ibag", ibag), chunk ("imod", imod), chunk ("igen", igen),
                         chunk ("shdr", shdr) }) })
            body.insert (body.end(), part.begin(), part.end());

        return chunk ("RIFF", body);
    }

    /** The byte position of the first chunk named id in bytes (its id). */
    static size_t find (const wave::Bytes& bytes, const char* id)
    {
        for (size_t i = 0; i + 4 <= bytes.size(); ++i)
            if (std::memcmp (&bytes[i], id, 4) == 0)
                return i;

        return std::string::npos;
    }
};

} // namespace orvel::test
