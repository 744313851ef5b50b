// orvel-make-demo: synthesizes the demo instrument "Orvel Demo Keys" (an
// electric-piano-like keys sound) and a short demo piece, so the player
// ships with something to play that needs no downloaded audio.
//
// Writes into the folder given:
//   Orvel Demo Keys.qrx        samples embedded, played from memory
//   Orvel Demo Keys (WAV).qrx  samples named as WAV files, streamed from disk
//                              (listed as "Orvel Demo Keys (Streaming)")
//   Samples/*.wav              16-bit mono, "smpl" chunk with root key and loop
//   demo.mid                   format 1, two tracks, a tempo change

#include "DemoLayout.h"

#include <MInstrumentWriter.h>
#include <MMidi.h>
#include <WaveWriter.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using orvel::MInstrumentDocument;

constexpr int sampleRate = 44100;
constexpr double twoPi = 6.283185307179586;

// Sampled every 4 semitones from C2 to C6; the outer zones reach further.
constexpr int firstRoot = 36;
constexpr int rootStep = 4;
constexpr int rootCount = 13;
constexpr int lowestKey = 21;
constexpr int highestKey = 96;
constexpr int hardVelocity = 90; // first velocity of the hard layer

// Sample layout: the attack, then a loop of whole periods, then a few
// frames repeating the loop's start so interpolation reads across the seam.
constexpr int attackFrames = 13230; // 0.3 s
constexpr int shortestLoop = 4410;  // 0.1 s
constexpr int longestLoop = 8820;   // 0.2 s
constexpr int guardFrames = 16;
constexpr int fadeFrames = 4410; // the transient fades out before the loop

constexpr uint32_t accentColour = 0xFFD98C3A;

/** Repeatable noise, the same on every platform. */
class Noise
{
public:
    explicit Noise (uint32_t seed)
        : state (seed * 2654435761u + 1u)
    {
    }

    double next() noexcept // -1..1
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / (double) (1u << 23) - 1.0;
    }

private:
    uint32_t state;
};

double keyFrequency (int key)
{
    return 440.0 * std::pow (2.0, (key - 69) / 12.0);
}

/** A loop length holding a whole number of periods of a pitch as close to
    frequency as the frame grid allows. */
struct Loop
{
    int frames = 0;
    int cycles = 0;

    double frequency() const { return (double) cycles * sampleRate / frames; }
};

Loop chooseLoop (double frequency)
{
    Loop best;
    double bestError = 1e9;

    for (int frames = shortestLoop; frames <= longestLoop; ++frames)
    {
        const double exact = frames * frequency / sampleRate;
        const int cycles = (int) std::lround (exact);
        const double error = std::abs (cycles - exact) / exact;

        if (cycles > 0 && error < bestError)
        {
            bestError = error;
            best = { frames, cycles };
        }
    }

    return best;
}

struct Sample
{
    std::string fileName;
    int rootKey = 60;
    std::vector<int16_t> frames;
    bool looped = false;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0; // the engine's loop end: the frame that jumps back
    float fineTune = 0.0f;
};

/** 16-bit data scaled so the frames from levelFrom on have the RMS level
    asked for (the layers differ by their sustain level, not by their
    attack peaks), kept below full scale. */
std::vector<int16_t> toInt16 (const std::vector<double>& signal, size_t levelFrom, double level)
{
    double peak = 1e-9, sum = 0.0;

    for (size_t i = 0; i < signal.size(); ++i)
    {
        peak = std::max (peak, std::abs (signal[i]));

        if (i >= levelFrom)
            sum += signal[i] * signal[i];
    }

    const double rms = std::sqrt (sum / (double) std::max<size_t> (1, signal.size() - levelFrom));
    const double gain = std::min (level / std::max (rms, 1e-9), 0.95 / peak);

    std::vector<int16_t> out (signal.size());

    for (size_t i = 0; i < signal.size(); ++i)
        out[i] = (int16_t) std::lround (std::clamp (signal[i] * gain * 32767.0, -32767.0, 32767.0));

    return out;
}

/** One take of one key and layer: a harmonic tone (the looped sustain)
    with a brighter harmonic onset and inharmonic "tine" partials that die
    away before the loop; the hard layer is louder, brighter and has a
    mallet click. */
Sample makeKeySample (int root, int keyHigh, bool hard, int take)
{
    const double target = keyFrequency (root);
    const Loop loop = chooseLoop (target);
    const double f = loop.frequency();

    Sample sample;
    sample.rootKey = root;
    sample.fileName = "Keys " + std::to_string (root) + (hard ? " hard " : " soft ") + (take == 0 ? "A" : "B") + ".wav";
    sample.looped = true;
    sample.loopStart = attackFrames;
    sample.loopEnd = (uint32_t) (attackFrames + loop.frames);
    sample.fineTune = (float) (1200.0 * std::log2 (target / f));

    // Partials stay below what the highest key of the zone can alias.
    const double ceiling = 19000.0 / std::pow (2.0, (keyHigh - root) / 12.0);
    Noise noise ((uint32_t) (root * 4 + (hard ? 2 : 0) + take));

    struct Partial
    {
        double ratio, steady, onset, decaySeconds, phase;
    };

    std::vector<Partial> partials;
    const int harmonics = hard ? 14 : 7;

    for (int n = 1; n <= harmonics; ++n)
    {
        const double steady = hard ? 1.0 / std::pow (n, 1.3) : 1.0 / std::pow (n, 2.4);
        const double onset = (hard ? 0.9 / std::pow (n, 0.7) : 0.25 / n) * (n == 1 ? 0.0 : 1.0);
        const double spread = 1.0 + 0.12 * noise.next(); // the two takes differ a little
        partials.push_back ({ (double) n, steady * spread, onset * spread, 0.35 / std::pow (n, 0.6),
            twoPi * 0.5 * (noise.next() + 1.0) });
    }

    // Bar-like modes give the bell in the attack.
    const double tineRatios[] = { 2.756, 5.404, 8.933 };
    const double tineLevels[] = { hard ? 0.35 : 0.12, hard ? 0.16 : 0.04, hard ? 0.07 : 0.0 };
    const double tineDecays[] = { 0.12, 0.06, 0.03 };

    for (int m = 0; m < 3; ++m)
        partials.push_back ({ tineRatios[m] * (1.0 + 0.002 * take), 0.0, tineLevels[m], tineDecays[m],
            twoPi * 0.5 * (noise.next() + 1.0) });

    const int total = attackFrames + loop.frames + guardFrames;
    std::vector<double> signal ((size_t) total, 0.0);
    double click = 0.0;

    for (int i = 0; i < attackFrames + loop.frames; ++i)
    {
        const double t = (double) i / sampleRate;
        const double fade = i < attackFrames - fadeFrames ? 1.0
            : i >= attackFrames                           ? 0.0
                                : 0.5 + 0.5 * std::cos (M_PI * (i - (attackFrames - fadeFrames)) / fadeFrames);
        double steady = 0.0, onset = 0.0;

        for (const auto& p : partials)
        {
            if (p.ratio * f >= ceiling)
                continue;

            const double s = std::sin (twoPi * p.ratio * f * t + p.phase);
            steady += p.steady * s;

            if (fade > 0.0)
                onset += p.onset * std::exp (-t / p.decaySeconds) * s;
        }

        // Low-passed noise burst of the hammer, hard layer only.
        if (hard && fade > 0.0)
        {
            click += 0.3 * (noise.next() - click);
            onset += 0.6 * click * std::exp (-t / 0.006);
        }

        const double rise = std::min (1.0, t / 0.0015);
        signal[(size_t) i] = rise * steady + rise * fade * onset;
    }

    // The loop is exact: the frames after it repeat its first frames.
    for (int i = attackFrames + loop.frames; i < total; ++i)
        signal[(size_t) i] = signal[(size_t) (i - loop.frames)];

    sample.frames = toInt16 (signal, attackFrames, hard ? 0.2 : 0.12);
    return sample;
}

/** The sound of a key coming back up: a soft thump and a little felt noise. */
Sample makeReleaseSample (int root, int index)
{
    Sample sample;
    sample.rootKey = root;
    sample.fileName = "Release " + std::to_string (index + 1) + ".wav";

    const int total = sampleRate * 12 / 100;
    std::vector<double> signal ((size_t) total);
    Noise noise ((uint32_t) (1000 + index));
    double low = 0.0;
    const double thump = 70.0 + 20.0 * index;

    for (int i = 0; i < total; ++i)
    {
        const double t = (double) i / sampleRate;
        low += 0.08 * (noise.next() - low);
        const double rise = std::min (1.0, t / 0.003);
        const double end = std::min (1.0, (double) (total - 1 - i) / 200.0);
        signal[(size_t) i] = rise * end
            * (0.7 * std::sin (twoPi * thump * t) * std::exp (-t / 0.025) + 2.0 * low * std::exp (-t / 0.04));
    }

    sample.frames = toInt16 (signal, 0, 0.06);
    return sample;
}

/** 16-bit mono RIFF WAVE with a "smpl" chunk. Its loop end is the frame the
    player jumps back from, the value the player reads from this chunk. */
bool writeWave (const Sample& sample, const juce::File& file)
{
    std::vector<std::pair<uint32_t, uint32_t>> loops;

    // "smpl" names the loop's last frame, one before the engine's loop end.
    if (sample.looped)
        loops.emplace_back (sample.loopStart, sample.loopEnd - 1);

    const auto bytes = orvel::wave::wavBytes (
        { orvel::wave::fmtChunk (1, 1, sampleRate, 16), orvel::wave::smplChunk (sample.rootKey, loops, sampleRate),
            orvel::wave::dataChunk (std::vector<int32_t> (sample.frames.begin(), sample.frames.end()), 2) });

    return file.replaceWithData (bytes.data(), bytes.size());
}

struct Failure
{
    std::string message;
};

MInstrumentDocument::Zone zoneFor (const Sample& sample, const juce::File& samples)
{
    MInstrumentDocument::Zone zone;
    zone.sourcePath = samples.getChildFile (sample.fileName).getFullPathName().toStdString();
    zone.sampleName = "Samples\\" + sample.fileName;

    auto& r = zone.record;
    r.rootKey = sample.rootKey;
    r.sampleStart = 0;
    r.sampleEnd = sample.frames.size() - 1;
    r.playbackMode = sample.looped ? 2 : 1;
    r.loopStart = sample.looped ? sample.loopStart : 0;
    r.loopEnd = sample.looped ? sample.loopEnd : sample.frames.size() - 1;
    r.fineTune = sample.fineTune;
    return zone;
}

MInstrumentDocument makeDocument (const juce::File& samples)
{
    MInstrumentDocument doc;
    doc.name = "Orvel Demo Keys";
    doc.vendor = "Orvelsoft";
    doc.extraText = "Synthesized by orvel-make-demo";
    doc.layoutXml = DemoLayout::document();
    doc.image = DemoLayout::backgroundPng();

    auto& s = doc.settings;
    s.voiceCount = s.storedVoiceCount = 64;
    s.streamBufferFrames = s.storedStreamBufferFrames = 8192;
    s.samples16Bit = s.storedSamples16Bit = 1;
    s.interpolation = 2;
    s.gain = -6.0f; // headroom for pedalled chords
    s.accentColour = accentColour;

    MInstrumentDocument::Group keys;
    keys.name = "Keys";
    keys.record.active = 1;
    keys.record.zoneChoice = 1; // round robin over the two takes of a cell

    for (int i = 0; i < rootCount; ++i)
    {
        const int root = firstRoot + rootStep * i;
        const int keyLow = i == 0 ? lowestKey : root - rootStep / 2;
        const int keyHigh = i == rootCount - 1 ? highestKey : root + rootStep / 2 - 1;

        for (bool hard : { false, true })
            for (int take = 0; take < 2; ++take)
            {
                const auto sample = makeKeySample (root, keyHigh, hard, take);

                if (! writeWave (sample, samples.getChildFile (sample.fileName)))
                    throw Failure { "cannot write "
                        + samples.getChildFile (sample.fileName).getFullPathName().toStdString() };

                auto zone = zoneFor (sample, samples);
                auto& r = zone.record;
                r.keyLow = keyLow;
                r.keyHigh = keyHigh;
                r.velocityLow = hard ? hardVelocity : 0;
                r.velocityHigh = hard ? 127 : hardVelocity - 1;
                r.pan = (float) std::clamp ((root - 60) / 60.0, -0.4, 0.4);
                r.attack = 1.0f;
                r.decay = hard ? 2500.0f : 3500.0f;
                r.sustain = -18.0f;
                r.release = 280.0f;
                keys.zones.push_back (std::move (zone));
            }
    }

    MInstrumentDocument::Group release;
    release.name = "Key Release";
    release.record.active = 1;
    release.record.releaseTrigger = 1;
    release.record.releaseTriggerDecay = 1500.0f; // long-held keys come back up quietly
    release.record.gain = -8.0f;

    const int releaseRoots[] = { 48, 64, 80 };
    const int releaseLows[] = { 0, 56, 72 };
    const int releaseHighs[] = { 55, 71, 127 };

    for (int i = 0; i < 3; ++i)
    {
        const auto sample = makeReleaseSample (releaseRoots[i], i);

        if (! writeWave (sample, samples.getChildFile (sample.fileName)))
            throw Failure { "cannot write " + samples.getChildFile (sample.fileName).getFullPathName().toStdString() };

        auto zone = zoneFor (sample, samples);
        auto& r = zone.record;
        r.keyLow = releaseLows[i];
        r.keyHigh = releaseHighs[i];
        r.velocityLow = 0;
        r.velocityHigh = 127;
        r.fixedPitch = 1;
        r.release = 30.0f;
        release.zones.push_back (std::move (zone));
    }

    doc.groups.push_back (std::move (keys));
    doc.groups.push_back (std::move (release));
    return doc;
}

void writeInstruments (const juce::File& folder)
{
    const auto samples = folder.getChildFile ("Samples");

    // Nothing stale from an earlier run survives beside the instrument.
    if (samples.exists() && ! samples.deleteRecursively())
        throw Failure { "cannot clear " + samples.getFullPathName().toStdString() };

    if (! samples.createDirectory())
        throw Failure { "cannot create " + samples.getFullPathName().toStdString() };

    auto doc = makeDocument (samples);
    std::string error;

    // Hosts list both as programs: their names tell them apart.
    doc.name = "Orvel Demo Keys (Streaming)";
    doc.samplesEmbedded = false;
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 1;

    if (! orvel::MInstrumentWriter::write (
            doc, folder.getChildFile ("Orvel Demo Keys (WAV).qrx").getFullPathName().toStdString(), error))
        throw Failure { error };

    doc.name = "Orvel Demo Keys";
    doc.samplesEmbedded = true;
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 0;

    for (auto& group : doc.groups)
        for (auto& zone : group.zones)
            zone.sampleName = juce::File (zone.sourcePath).getFileName().toStdString();

    if (! orvel::MInstrumentWriter::write (
            doc, folder.getChildFile ("Orvel Demo Keys.qrx").getFullPathName().toStdString(), error))
        throw Failure { error };
}

/** The demo piece: 6 bars at 92 BPM, then 4 bars at 112 BPM, about 25 s.
    Track 0 has the tempo map, the left hand and the pedal; track 1 the
    melody. Soft chords, accented melody notes in the hard layer. */
void writeMidi (const juce::File& file)
{
    constexpr int ppq = 480;
    constexpr int bar = 4 * ppq;

    const auto beat = [] (int barIndex, double beats) { return (double) (barIndex * bar) + beats * ppq; };

    juce::MidiMessageSequence left, melody;
    left.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
    left.addEvent (juce::MidiMessage::tempoMetaEvent (60000000 / 92), 0.0);
    left.addEvent (juce::MidiMessage::tempoMetaEvent (60000000 / 112), beat (6, 0.0));

    const auto note = [] (juce::MidiMessageSequence& seq, double start, double length, int key, int velocity)
    {
        seq.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), start);
        seq.addEvent (juce::MidiMessage::noteOff (1, key), start + length - 1.0);
    };

    struct Chord
    {
        int bass;
        std::vector<int> voicing;
        int velocity;
    };

    const std::vector<Chord> chords {
        { 36, { 52, 55, 59, 62 }, 62 },     // Cmaj9
        { 45, { 55, 59, 60, 64 }, 58 },     // Am9
        { 38, { 53, 57, 60, 64 }, 66 },     // Dm9
        { 43, { 53, 57, 59, 64 }, 70 },     // G13
        { 40, { 55, 59, 62, 66 }, 96 },     // Em9, accented
        { 45, { 55, 59, 61, 66 }, 74 },     // A13
        { 38, { 53, 57, 60, 64 }, 100 },    // Dm9, accented after the tempo change
        { 43, { 53, 57, 59, 64 }, 72 },     // G13
        { 41, { 57, 60, 64, 67 }, 64 },     // Fmaj9
        { 36, { 48, 52, 55, 59, 62 }, 70 }, // Cmaj9, held
    };

    for (int b = 0; b < (int) chords.size(); ++b)
    {
        const auto& chord = chords[(size_t) b];
        const bool last = b == (int) chords.size() - 1;
        note (left, beat (b, 0.0), last ? 4 * ppq : 3.5 * ppq, chord.bass, std::min (127, chord.velocity + 20));

        for (int key : chord.voicing)
            note (left, beat (b, 0.0), last ? 4 * ppq : 1.5 * ppq, key, chord.velocity);

        if (! last)
            for (int key : chord.voicing)
                note (left, beat (b, 2.5), 1.0 * ppq, key, chord.velocity - 10);

        // Pedal down just after the chord, up just before the next one.
        left.addEvent (juce::MidiMessage::controllerEvent (1, orvel::MMidi::sustainPedal, 127), beat (b, 0.1));
        left.addEvent (
            juce::MidiMessage::controllerEvent (1, orvel::MMidi::sustainPedal, 0), beat (b, last ? 5.0 : 3.9));
    }

    struct Note
    {
        int bar;
        double start, length;
        int key, velocity;
    };

    const std::vector<Note> tune {
        { 0, 1.0, 1.0, 76, 90 },
        { 0, 2.0, 0.5, 79, 70 },
        { 0, 2.5, 0.5, 81, 75 },
        { 0, 3.0, 1.0, 83, 105 },
        { 1, 0.0, 1.5, 84, 112 },
        { 1, 1.5, 0.5, 83, 70 },
        { 1, 2.0, 1.0, 81, 80 },
        { 1, 3.0, 1.0, 76, 65 },
        { 2, 0.0, 1.0, 77, 100 },
        { 2, 1.0, 1.0, 81, 85 },
        { 2, 2.0, 1.0, 84, 110 },
        { 2, 3.0, 0.5, 81, 70 },
        { 2, 3.5, 0.5, 77, 65 },
        { 3, 0.0, 2.0, 79, 95 },
        { 3, 2.0, 1.0, 77, 75 },
        { 3, 3.0, 1.0, 74, 60 },
        { 4, 0.0, 1.0, 76, 85 },
        { 4, 1.0, 0.5, 79, 70 },
        { 4, 1.5, 0.5, 83, 90 },
        { 4, 2.0, 1.0, 86, 118 },
        { 4, 3.0, 1.0, 83, 80 },
        { 5, 0.0, 2.0, 85, 100 },
        { 5, 2.0, 1.0, 81, 75 },
        { 5, 3.0, 1.0, 79, 70 },
        { 6, 0.0, 0.5, 77, 95 },
        { 6, 0.5, 0.5, 81, 90 },
        { 6, 1.0, 0.5, 84, 105 },
        { 6, 1.5, 0.5, 88, 120 },
        { 6, 2.0, 1.0, 86, 100 },
        { 6, 3.0, 1.0, 84, 85 },
        { 7, 0.0, 1.0, 83, 95 },
        { 7, 1.0, 0.5, 79, 75 },
        { 7, 1.5, 0.5, 77, 70 },
        { 7, 2.0, 1.0, 74, 65 },
        { 7, 3.0, 1.0, 71, 60 },
        { 8, 0.0, 2.0, 81, 90 },
        { 8, 2.0, 0.5, 79, 75 },
        { 8, 2.5, 0.5, 77, 70 },
        { 8, 3.0, 1.0, 76, 80 },
        { 9, 0.0, 4.0, 76, 85 },
        { 9, 0.0, 4.0, 84, 60 },
    };

    for (const auto& n : tune)
        note (melody, beat (n.bar, n.start), n.length * ppq, n.key, n.velocity);

    const double end = beat ((int) chords.size(), 1.0);
    left.addEvent (juce::MidiMessage::endOfTrack(), end);
    melody.addEvent (juce::MidiMessage::endOfTrack(), end);
    left.sort();
    melody.sort();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ppq);
    midi.addTrack (left);
    midi.addTrack (melody);

    juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! midi.writeTo (out, 1) || (out.flush(), out.getStatus().failed()))
            throw Failure { "cannot write " + file.getFullPathName().toStdString() };
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write " + file.getFullPathName().toStdString() };
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: orvel-make-demo OUTPUT-FOLDER" << std::endl;
        return 2;
    }

    try
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

        if (! folder.createDirectory())
            throw Failure { "cannot create " + folder.getFullPathName().toStdString() };

        writeInstruments (folder);
        writeMidi (folder.getChildFile ("demo.mid"));
        return 0;
    }
    catch (const Failure& failure)
    {
        std::cerr << "orvel-make-demo: " << failure.message << std::endl;
        return 1;
    }
}
