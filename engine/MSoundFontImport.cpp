/*
 * Turns one preset of a SoundFont bank into an instrument document and supplies the samples it
 * uses, either as WAVE files or as sources that read the bank directly. Conversion takes the
 * preset's resolved zones, joins linked left and right samples into stereo zones, and translates
 * tuning, loops and envelopes into the document's units, noting in a report what was approximated
 * or ignored. Zones refer to samples by "#" and an index into the list of sample uses, and a
 * caller must replace those names. Loading by path does all of this in one go and attaches the
 * sources to the zones.
 */
#include "MSoundFontImport.h"

#include "MDefaultLayout.h"
#include "MFileStream.h"
#include "MLimits.h"
#include "MSoundFontOggSample.h"
#include "MSoundFontSample.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace orvel
{

namespace
{
constexpr int32_t modeNormal = 0, modeLoop = 2;

/** Timecents to milliseconds; the format's floor (-12000, about 1 ms) is 0. */
double milliseconds (int32_t timecents)
{
    if (timecents <= -12000)
        return 0.0;

    // 0 timecents is 1000 ms and each 1200 more doubles it, so 1200 gives 2000 ms. The cap at 8000
    // holds the result to about 102 seconds.
    return 1000.0 * std::exp2 (std::min (timecents, 8000) / 1200.0);
}

/** The voice's decay is one-pole: level falls by a factor e each time
    constant. The bank's decay falls linearly in dB, 100 dB over its time,
    which is the same curve with a time constant of time / ln (10^5). */
float decayConstant (double ms)
{
    // ln (10^5) is about 11.51, so a bank decay of 1000 ms becomes a time constant of about 87 ms.
    return (float) std::clamp (ms / std::log (1.0e5), 0.0, 600000.0);
}

// The coarse generators count in steps of 32768 points: fine 10 with coarse 1 is 32778. The sum is
// made in 64 bits and may be negative.
int64_t offsetOf (const MSoundFont::Zone& zone, int fine, int coarse)
{
    return (int64_t) zone.values[(size_t) fine] + 32768 * (int64_t) zone.values[(size_t) coarse];
}

// Makes a bank's sample name usable as a file name: "Kick: 1." becomes "Kick_ 1". Dots and spaces
// at the end go because Windows does not keep them, and a name with nothing left becomes "sample".
std::string safeName (std::string text)
{
    for (auto& c : text)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';

    while (! text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();

    return text.empty() ? std::string ("sample") : text;
}

// A compressed sample's start counts bytes, so it is added to the data's position as it is, where
// plain samples need doubling.
MSoundFontOggSample::Range oggRange (const MSoundFont& bank, const MSoundFont::Sample& sample)
{
    return { bank.sampleDataOffset + (int64_t) sample.start, (uint64_t) sample.end - sample.start };
}

/** Null when the pair mixes Ogg Vorbis with plain samples. */
std::unique_ptr<MSoundFontOggSample> makeOggSource (
    const MSoundFont& bank, const MSoundFont::Sample& a, const MSoundFont::Sample* b)
{
    if (! a.isCompressed() || (b != nullptr && ! b->isCompressed()))
        return nullptr;

    return std::make_unique<MSoundFontOggSample> (
        bank.path, oggRange (bank, a), b != nullptr ? oggRange (bank, *b) : MSoundFontOggSample::Range(), a.name);
}

// Writes the 44 bytes ahead of 16-bit PCM data; 36 of them are what the RIFF size counts besides
// the data. For stereo at 44100 the byte rate is 176400 and the frame size 4. The chain stops at
// the first write that fails.
bool writeWaveHeader (MFileStream& out, uint32_t channels, uint32_t rate, uint64_t dataBytes)
{
    auto u32 = [&out] (uint32_t value) { return out.writeInt32 ((int32_t) value); };
    auto u16 = [&out] (uint16_t value) { return out.write (&value, 2); };
    return out.write ("RIFF", 4) && u32 ((uint32_t) (36u + dataBytes)) && out.write ("WAVEfmt ", 8) && u32 (16)
        && u16 (1) && u16 ((uint16_t) channels) && u32 (rate) && u32 (rate * channels * 2u)
        && u16 ((uint16_t) (channels * 2u)) && u16 (16) && out.write ("data", 4) && u32 ((uint32_t) dataBytes);
}

/** An Ogg Vorbis sample (SF3) decoded whole and written as 16-bit frames. */
bool writeDecodedWave (std::unique_ptr<MSoundFontOggSample> source, const std::string& path, std::string& error)
{
    if (source == nullptr)
    {
        error = "a stereo pair mixes Ogg Vorbis and plain samples";
        return false;
    }

    if (! source->open (source->path(), nullptr, 0))
    {
        error = "the Ogg Vorbis sample does not decode: " + source->whyNotRead();
        return false;
    }

    MFileStream out;

    if (! out.openForWriting (path))
    {
        error = "cannot open \"" + path + "\"";
        return false;
    }

    const auto channels = (uint32_t) source->channelCount();
    const uint64_t frames = source->lengthInFrames();
    bool ok = writeWaveHeader (out, channels, (uint32_t) source->sampleRate(), frames * channels * 2u);

    constexpr uint64_t step = 32768;
    // Room for stereo frames; a mono sample fills only the first half.
    std::vector<int16_t> values (step * 2);

    for (uint64_t done = 0; ok && done < frames;)
    {
        const uint64_t n = source->readInt16 (values.data(), std::min (step, frames - done));
        // Reading no frames before the expected length counts as failure, which also keeps the
        // loop from running forever.
        ok = n > 0 && out.write (values.data(), (size_t) (n * channels * 2));
        done += n;
    }

    if (! ok)
        error = "the sample cannot be written";

    return ok;
}
} // namespace

// Replaces doc but only adds to samplesUsed and report, so a caller can gather several presets.
// Samples are shared within one call; a use already listed by an earlier call gets a second entry.
// On failure doc may already have been reset.
bool MSoundFontImport::convert (const MSoundFont& bank, size_t preset, MInstrumentDocument& doc,
    std::vector<SampleUse>& samplesUsed, Report& report, std::string& error)
{
    if (preset >= bank.presets.size())
    {
        error = "no such preset";
        return false;
    }

    std::vector<std::pair<std::string, int>> unused;
    const auto zones = bank.zonesOf (preset, &unused);

    for (const auto& [name, count] : unused)
        report.ignored[name] += count;

    const auto& p = bank.presets[preset];
    doc = MInstrumentDocument();
    doc.name = p.name.empty() ? "Preset " + std::to_string (p.bank) + ":" + std::to_string (p.program) : p.name;
    doc.vendor = bank.bankName;
    doc.layoutXml = MDefaultLayout::document();
    doc.settings.voiceCount = doc.settings.storedVoiceCount = 64;

    MInstrumentDocument::Group group;
    group.name = doc.name;
    group.record.active = 1;
    // Marks zones already taken as the other half of a stereo pair, so that they do not sound a
    // second time by themselves.
    std::vector<bool> consumed (zones.size(), false);
    std::map<SampleUse, size_t> useIndex;

    // An Ogg Vorbis sample is decoded once per preset for its length and
    // rate, or for why it does not play.
    struct Decoded
    {
        bool plays = false;
        MSoundFontOggSample::Stream stream;
        std::string why;
    };

    std::map<int, Decoded> decoded;
    // The entry is made before measuring, so a sample that fails is remembered too and not tried
    // again. Handing out references is sound because std::map keeps its elements in place when
    // others are added; code below holds one while asking for another.
    auto decodedOf = [&bank, &decoded] (int index) -> const Decoded&
    {
        auto [known, added] = decoded.emplace (index, Decoded());

        if (added)
        {
            auto& d = known->second;
            d.plays = MSoundFontOggSample::measure (
                bank.path, oggRange (bank, bank.samples[(size_t) index]), d.stream, d.why);
        }

        return known->second;
    };

    for (size_t i = 0; i < zones.size(); ++i)
    {
        if (consumed[i])
            continue;

        const auto& z = zones[i];
        const auto& sample = bank.samples[(size_t) z.sample];

        if (sample.isCompressed() && ! decodedOf (z.sample).plays)
        {
            ++report.ignored["Ogg Vorbis sample \"" + sample.name + "\" (" + decodedOf (z.sample).why + ")"];
            continue;
        }

        // Left sample, then right; -1 means the zone is mono and plays the left one alone.
        SampleUse use { z.sample, -1 };

        // A linked pair with the same ranges plays as one stereo zone.
        const bool left = (sample.type & 4) != 0, right = (sample.type & 2) != 0;

        // Both sides decode alike: both Ogg Vorbis at one rate, or both plain.
        auto pairsWith = [&] (int other)
        {
            if (bank.samples[(size_t) other].isCompressed() != sample.isCompressed())
                return false;

            return ! sample.isCompressed()
                || (decodedOf (other).plays && decodedOf (other).stream.rate == decodedOf (z.sample).stream.rate);
        };

        if (left || right)
        {
            // Only later zones need a look, since earlier ones are already converted or consumed.
            // The links must point at each other: sample 4 (left, link 5) and sample 5 (right,
            // link 4) become the pair 4, 5 whichever zone comes first. The stereo zone takes all
            // its settings from the first zone; the partner's are dropped.
            for (size_t j = i + 1; j < zones.size(); ++j)
            {
                const auto& other = zones[j];

                if (! consumed[j] && other.sample == (int) sample.link && (size_t) other.sample < bank.samples.size()
                    && other.keyLow == z.keyLow && other.keyHigh == z.keyHigh && other.velocityLow == z.velocityLow
                    && other.velocityHigh == z.velocityHigh
                    && bank.samples[(size_t) other.sample].link == (uint16_t) z.sample && pairsWith (other.sample))
                {
                    consumed[j] = true;
                    use = left ? SampleUse { z.sample, other.sample } : SampleUse { other.sample, z.sample };
                    break;
                }
            }
        }

        // Zones with the same use share one entry: emplace leaves an existing one alone and
        // returns its index, so samplesUsed grows only for new uses.
        auto [known, added] = useIndex.emplace (use, samplesUsed.size());

        if (added)
            samplesUsed.push_back (use);

        MInstrumentDocument::Zone zone;
        zone.sampleName = "#" + std::to_string (known->second);
        auto& r = zone.record;
        const auto& v = z.values;
        // Right for plain samples, whose bounds are frames; for a compressed one this is a count
        // of bytes and is replaced below.
        int64_t length = (int64_t) sample.end - (int64_t) sample.start;

        // An Ogg Vorbis sample is as long as it decodes, at its stream's rate.
        if (sample.isCompressed())
        {
            const auto& a = decodedOf (use.left).stream;
            length = (int64_t) a.frames;

            // A pair can play only as long as its shorter side.
            if (use.right >= 0)
                length = std::min (length, (int64_t) decodedOf (use.right).stream.frames);

            if ((uint32_t) a.rate != bank.samples[(size_t) use.left].sampleRate)
                ++report.approximated["Ogg Vorbis samples whose header names another rate (the stream's plays)"];
        }

        r.keyLow = z.keyLow;
        r.keyHigh = z.keyHigh;
        r.velocityLow = z.velocityLow;
        r.velocityHigh = z.velocityHigh;

        const int32_t overriding = v[MSoundFont::overridingRootKey];
        // The zone's own root key wins if it is a valid key, then the sample's; a sample key above
        // 127 falls back to 60.
        r.rootKey
            = overriding >= 0 && overriding <= 127 ? overriding : (sample.originalKey <= 127 ? sample.originalKey : 60);

        // Coarse tuning is in semitones: coarse 2, fine -5 and a sample correction of 3 make 198
        // cents.
        const double cents = 100.0 * v[MSoundFont::coarseTune] + v[MSoundFont::fineTune] + sample.correction;
        r.fineTune = (float) std::clamp (cents, -9600.0, 9600.0);

        if (v[MSoundFont::scaleTuning] == 0)
            r.fixedPitch = 1;
        else if (v[MSoundFont::scaleTuning] != 100)
            ++report.approximated["scaleTuning (other than 0 or 100)"];

        // Points relative to the sample; end and loop end one past, as ours.
        const int64_t start = std::clamp<int64_t> (
            offsetOf (z, MSoundFont::startAddrsOffset, MSoundFont::startAddrsCoarseOffset), 0, length - 1);
        // At least one frame always remains, because end cannot fall below start + 1, nor can it
        // pass the sample's length. With a length of 1000, a start offset of 100 and an end offset
        // of -200, frames 100 to 799 play.
        const int64_t end = std::clamp<int64_t> (
            length + offsetOf (z, MSoundFont::endAddrsOffset, MSoundFont::endAddrsCoarseOffset), start + 1, length);
        r.sampleStart = (uint64_t) start;
        // sampleEnd names the last frame that plays, while loopEnd below is stored one past its
        // last.
        r.sampleEnd = (uint64_t) (end - 1);

        // Only the two low bits choose the mode, and values 0 and 2 both play without a loop.
        const int modes = v[MSoundFont::sampleModes] & 3;
        const bool hasLoop = sample.loopEnd > sample.loopStart;
        r.playbackMode = modeNormal;

        if ((modes == 1 || modes == 3) && hasLoop)
        {
            // An Ogg Vorbis sample's loop counts from its first frame already.
            const int64_t origin = sample.isCompressed() ? 0 : (int64_t) sample.start;
            // Plain loops are stored as positions in the whole data: a loop start of 5200 in a
            // sample that starts at 5000 becomes 200 before the zone's offsets are added.
            const int64_t loopStart = (int64_t) sample.loopStart - origin
                + offsetOf (z, MSoundFont::startloopAddrsOffset, MSoundFont::startloopAddrsCoarseOffset);
            const int64_t loopEnd = (int64_t) sample.loopEnd - origin
                + offsetOf (z, MSoundFont::endloopAddrsOffset, MSoundFont::endloopAddrsCoarseOffset);

            // The offsets can push a loop out of the sample even though read checked it, so it is
            // tested again. Both ends are one past here, so loopEnd may equal end. A loop that
            // fails is reported and the zone plays straight through.
            if (loopStart >= 0 && loopEnd > loopStart && loopEnd <= end)
            {
                r.playbackMode = modeLoop;
                r.loopStart = (uint64_t) loopStart;
                r.loopEnd = (uint64_t) loopEnd;

                if (modes == 3)
                    ++report.approximated["sampleModes 3 (loops through the release here)"];
            }
            else
            {
                ++report.ignored["loops outside their sample"];
            }
        }

        // Volume envelope. No delay or hold stage here: the peak comes as
        // late, and the decay ends as late, as the bank has them.
        const double delay = milliseconds (v[MSoundFont::delayVolEnv]);
        const double hold = milliseconds (v[MSoundFont::holdVolEnv]);
        double decay = milliseconds (v[MSoundFont::decayVolEnv]);
        // The voice has one fixed envelope per zone, so scaling by key is worked out for a single
        // key: keys 60 to 72 use 66.
        const int centreKey = (z.keyLow + z.keyHigh) / 2;

        // Key scaling at the middle of the zone's keys.
        if (v[MSoundFont::keynumToVolEnvDecay] != 0)
        {
            // The generator is in timecents per key away from 60, where it changes nothing. A
            // value of 100 at key 72 gives 2^(-1), so the decay takes half as long.
            decay *= std::exp2 (v[MSoundFont::keynumToVolEnvDecay] * (60 - centreKey) / 1200.0);
            ++report.approximated["keynumToVolEnvDecay (at the middle of the zone's keys)"];
        }

        // Goes into the decay twice. With a hold of 500 ms and a decay of 1000 ms the bank is 50
        // dB down after 1000 ms; a fall of 100 dB over 1000 + 2 * 500 ms is also 50 dB down at
        // that moment.
        double holdScaled = hold;

        if (v[MSoundFont::keynumToVolEnvHold] != 0)
        {
            holdScaled *= std::exp2 (v[MSoundFont::keynumToVolEnvHold] * (60 - centreKey) / 1200.0);
            ++report.approximated["keynumToVolEnvHold (at the middle of the zone's keys)"];
        }

        if (delay > 0)
            ++report.approximated["delayVolEnv (added to the attack)"];
        if (hold > 0)
            ++report.approximated["holdVolEnv (no hold stage: a slower decay)"];

        r.attack = (float) std::clamp (milliseconds (v[MSoundFont::attackVolEnv]) + delay, 0.0, 600000.0);
        // No hold stage here: the decay meets the bank's halfway down it.
        r.decay = decayConstant (decay + 2.0 * holdScaled);

        // The voice's release reaches silence from full level in its time,
        // as the bank's reaches -100 dB (from lower levels it is quicker
        // than the bank's: it falls by level, not by dB).
        r.release = (float) std::clamp (milliseconds (v[MSoundFont::releaseVolEnv]), 0.0, 600000.0);
        // Centibels below full level become negative decibels: 250 is -25 dB.
        r.sustain = -(float) std::clamp (v[MSoundFont::sustainVolEnv], 0, 1440) / 10.0f;

        // The bank's decay spans 100 dB, so a sustain that low is taken as silence and moved to
        // the lowest level used here.
        if (r.sustain <= -100.0f)
            r.sustain = -144.0f;

        // Also in centibels. A negative sum of preset and instrument is held at 0, so a zone is
        // never louder than its sample.
        r.gain = -(float) std::clamp (v[MSoundFont::initialAttenuation], 0, 1440) / 10.0f;
        // Pan runs from -500 to 500, so -250 becomes -0.5. A stereo zone stays centred because its
        // two channels already carry the sides.
        r.pan = use.right >= 0 ? 0.0f : (float) std::clamp (v[MSoundFont::pan] / 500.0, -1.0, 1.0);
        r.exclusiveGroup = std::clamp (v[MSoundFont::exclusiveClass], 0, 127);

        // Both are -1 unless a zone set them.
        if (v[MSoundFont::keynum] >= 0 || v[MSoundFont::velocity] >= 0)
            ++report.ignored["keynum/velocity (fixed note or velocity)"];

        group.zones.push_back (std::move (zone));
    }

    // Happens when the preset has no zones or when none of its samples decode.
    if (group.zones.empty())
    {
        error = "preset " + std::to_string (p.bank) + ":" + std::to_string (p.program) + " \"" + p.name
            + "\" has no sample that plays";
        return false;
    }

    doc.groups.push_back (std::move (group));
    return true;
}

// Writes one sample use as a 16-bit WAVE file, copying plain data in blocks and decoding
// compressed data. A mixed pair also takes the decoding path, where the missing source turns into
// an error message.
bool MSoundFontImport::writeWave (
    const MSoundFont& bank, const SampleUse& use, const std::string& path, std::string& error)
{
    if (use.left < 0 || (size_t) use.left >= bank.samples.size()
        || (use.right >= 0 && (size_t) use.right >= bank.samples.size()))
    {
        error = "no such sample";
        return false;
    }

    const auto& a = bank.samples[(size_t) use.left];
    const auto* b = use.right >= 0 ? &bank.samples[(size_t) use.right] : nullptr;

    if (a.isCompressed() || (b != nullptr && b->isCompressed()))
        return writeDecodedWave (makeOggSource (bank, a, b), path, error);

    uint64_t frames = a.end - a.start;

    // Interleaving needs a frame from both sides, so the longer one is cut.
    if (b != nullptr)
        frames = std::min<uint64_t> (frames, b->end - b->start);

    const uint32_t channels = b != nullptr ? 2u : 1u;
    const uint64_t dataBytes = frames * channels * 2u;

    MFileStream in, out;

    // The bank is opened first and the output is not touched if that fails, so whether in is open
    // tells which path to name in the error.
    if (! in.openForReading (bank.path) || ! out.openForWriting (path))
    {
        error = "cannot open \"" + (in.isOpen() ? path : bank.path) + "\"";
        return false;
    }

    // A pair is written at the left sample's rate; the right one's is not consulted.
    bool ok = writeWaveHeader (out, channels, a.sampleRate, dataBytes);

    constexpr uint64_t step = 32768;
    std::vector<int16_t> left (step), right (step), frame (step * 2);

    for (uint64_t done = 0; ok && done < frames;)
    {
        const uint64_t n = std::min (step, frames - done);
        // Positions are in points of two bytes, hence the doubling. A short read counts as
        // failure, since the bank may have changed since it was read.
        ok = in.readAt (bank.sampleDataOffset + 2 * (int64_t) (a.start + done), left.data(), n * 2) == n * 2;

        if (ok && b != nullptr)
        {
            ok = in.readAt (bank.sampleDataOffset + 2 * (int64_t) (b->start + done), right.data(), n * 2) == n * 2;

            for (uint64_t f = 0; f < n; ++f)
            {
                frame[f * 2] = left[f];
                frame[f * 2 + 1] = right[f];
            }
        }

        // Skipped after a failed read, so a block with stale samples is never written.
        ok = ok && out.write (b != nullptr ? frame.data() : left.data(), (size_t) (n * channels * 2));
        done += n;
    }

    if (! ok)
        error = "the sample data cannot be read or written";

    return ok;
}

// The index in front keeps apart samples that share a name. use.left must be a valid index; unlike
// in writeWave it is not checked.
std::string MSoundFontImport::fileNameFor (const MSoundFont& bank, const SampleUse& use)
{
    const auto& a = bank.samples[(size_t) use.left];
    return std::to_string (use.left) + " " + safeName (a.name) + ".wav";
}

// Gives a source that reads the sample from the bank itself, with no file written. Null means an
// index out of range or a pair that mixes compressed and plain samples, so callers must test for
// it.
std::unique_ptr<MSoundFile> MSoundFontImport::makeSource (const MSoundFont& bank, const SampleUse& use)
{
    if (use.left < 0 || (size_t) use.left >= bank.samples.size()
        || (use.right >= 0 && (size_t) use.right >= bank.samples.size()))
        return nullptr;

    const auto& a = bank.samples[(size_t) use.left];
    const auto* b = use.right >= 0 ? &bank.samples[(size_t) use.right] : nullptr;

    if (a.isCompressed() || (b != nullptr && b->isCompressed()))
        return makeOggSource (bank, a, b);

    uint64_t frames = a.end - a.start;

    if (b != nullptr)
        frames = std::min<uint64_t> (frames, b->end - b->start);

    // A right start of -1 stands for no right channel.
    return std::make_unique<MSoundFontSample> (bank.path, bank.sampleDataOffset, bank.sampleDataBytes / 2, a.start,
        b != nullptr ? (int64_t) b->start : -1, frames, (int32_t) a.sampleRate, a.name);
}

// Bank 0, program 5 of "a.sf2" gives "a.sf2#0:5", which splitPresetPath takes apart again.
std::string MSoundFontImport::presetPath (const std::string& bankPath, int bank, int program)
{
    return bankPath + "#" + std::to_string (bank) + ":" + std::to_string (program);
}

// Judges by the last four characters alone, in either case; the file is not opened.
bool MSoundFontImport::isBankFile (const std::string& path)
{
    if (path.size() < 4)
        return false;

    std::string extension = path.substr (path.size() - 4);
    std::transform (extension.begin(), extension.end(), extension.begin(),
        [] (unsigned char c) { return (char) std::tolower (c); });
    return extension == ".sf2" || extension == ".sf3";
}

// Leaves the three outputs untouched unless the whole path is valid. The last "#" and ":" are
// used, so a folder or bank name may contain either character.
bool MSoundFontImport::splitPresetPath (const std::string& path, std::string& bankPath, int& bank, int& program)
{
    const auto hash = path.find_last_of ('#');
    const auto colon = path.find_last_of (':');

    // There must be a digit on each side of the colon. At most 11 characters may follow the "#",
    // so neither number has more than 9 digits and both fit an int.
    if (hash == std::string::npos || colon == std::string::npos || colon < hash + 2 || colon + 1 >= path.size()
        || path.size() - hash > 12 || ! isBankFile (path.substr (0, hash)))
        return false;

    // Refuses signs and blanks, and with the length limit above means std::stoi cannot throw.
    for (size_t i = hash + 1; i < path.size(); ++i)
        if (i != colon && ! std::isdigit ((unsigned char) path[i]))
            return false;

    bankPath = path.substr (0, hash);
    bank = std::stoi (path.substr (hash + 1, colon - hash - 1));
    program = std::stoi (path.substr (colon + 1));
    return true;
}

bool MSoundFontImport::readPreset (
    const std::string& path, MInstrumentDocument& doc, Report& report, std::string& error)
{
    std::string bankPath;
    int bankNumber = 0, program = 0;

    if (! splitPresetPath (path, bankPath, bankNumber, program))
    {
        error = "\"" + path + "\" names no preset of a SoundFont bank";
        return false;
    }

    // Shared because each zone's makeSource holds on to the bank, which must outlive this call.
    auto bank = std::make_shared<MSoundFont>();

    if (! bank->read (bankPath, error))
    {
        // The reasons that read gives are worded to follow the bank's name, as in "a.sf2" has no
        // preset data.
        error = "\"" + bankPath + "\" " + error;
        return false;
    }

    const int index = bank->findPreset (bankNumber, program);

    if (index < 0)
    {
        error = "\"" + bankPath + "\" has no preset " + std::to_string (bankNumber) + ":" + std::to_string (program);
        return false;
    }

    // Starts empty, so the indices in the zones' "#" names match positions in this list.
    std::vector<SampleUse> uses;

    if (! convert (*bank, (size_t) index, doc, uses, report, error))
        return false;

    for (auto& group : doc.groups)
        for (auto& zone : group.zones)
        {
            // The index must be taken out before the next line overwrites the name that carries
            // it.
            const auto use = uses[(size_t) std::stoi (zone.sampleName.substr (1))];
            zone.sampleName = bankPath + "#" + bank->samples[(size_t) use.left].name;
            // The source is made only when called for. The closure copies the use and the shared
            // pointer, so it does not depend on this function's locals.
            zone.makeSource = [bank, use] { return makeSource (*bank, use); };
        }

    return true;
}

} // namespace orvel
