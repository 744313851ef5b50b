/*
 * Turns a key press into a moving read position with a gain and an envelope, and reads the zone's
 * frames at that position. A start fixes the zone, the reader and the base step; after that, pitch
 * bend, glide and LFO only scale the step. Runs go through a vectorised kernel for 16-bit data and
 * a per-sample reader otherwise. A steal sets a pending flag that makes the next start merely
 * recorded, and the recorded note begins when the fade-out ends. So a single call to the envelope
 * update can end one note and begin another, on another zone.
 */
#include "MVoice.h"

#include "../MEngine.h"
#include "../MRelaxed.h"
#include "MVoiceKernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace orvel
{

namespace
{
// Indexed by velocity and divided by 300, the last entry, so the curve runs from 0.01 at velocity
// 0 to exactly 1 at 127.
constexpr uint16_t normalCurve[128] = { 3, 7, 14, 20, 27, 33, 39, 45, 51, 56, 61, 67, 72, 77, 81, 86, 91, 95, 100, 104,
    108, 112, 116, 120, 124, 127, 131, 134, 138, 141, 145, 148, 151, 154, 157, 160, 163, 166, 169, 171, 174, 177, 179,
    182, 184, 187, 189, 192, 194, 196, 198, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 222, 224, 226, 228,
    230, 231, 233, 235, 236, 238, 239, 241, 242, 244, 245, 247, 248, 250, 251, 252, 254, 255, 256, 258, 259, 260, 262,
    263, 264, 265, 266, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 279, 280, 281, 282, 283, 284, 285, 285, 286,
    287, 288, 289, 290, 291, 292, 293, 294, 294, 295, 296, 297, 298, 299, 299, 300 };

// Filled once at static initialisation, so the audio thread only indexes arrays and computes no
// square roots. Constructors of static objects elsewhere must not rely on it being filled yet.
struct Curves
{
    Curves()
    {
        for (int v = 0; v < 128; ++v)
        {
            normal[(size_t) v] = (float) normalCurve[v] / 300.0f;
            // Shifted by one so that velocity 127 gives x = 1 and a weak value of 1. Velocity 63
            // gives x = 0.5 and 1 - sqrt (0.75), about 0.134; velocity 0 is forced to true zero.
            const float x = (float) (v + 1) / 128.0f;
            weak[(size_t) v] = v == 0 ? 0.0f : 1.0f - std::sqrt (1.0f - x * x);
            strong[(size_t) v] = (float) v / 127.0f;
        }
    }

    std::array<float, 128> normal, weak, strong;
};

const Curves curves;

void readAtEdges (MVoice& voice, const MZone& zone, int64_t i, float f, float& left, float& right);
} // namespace

bool MVoice::readsAcrossLoop (int64_t i) const noexcept
{
    // Mode 2 is the only one treated as looping here, and an empty loop counts as none, which also
    // keeps loopedFrame from dividing by zero.
    if (zone == nullptr || zone->playbackMode != 2 || zone->loopEnd <= zone->loopStart)
        return false;

    // With a loop of 100 to 200, i = 197 reads 196 to 199 and stays inside, while i = 198 touches
    // frame 200. The start only matters after a wrap: then i = 100 needs frame 99, which must come
    // from the loop's end.
    return i + 2 >= (int64_t) zone->loopEnd || (loopPassed && i - 1 < (int64_t) zone->loopStart);
}

// Call only when readsAcrossLoop is true, since neither the zone nor the loop length is checked
// here. After a wrap in a loop of 100 to 200, frame 200 becomes 100 and frame 99 becomes 199.
int64_t MVoice::frameInLoop (int64_t k) const noexcept
{
    return loopedFrame (k, (int64_t) zone->loopStart, (int64_t) zone->loopEnd, loopPassed);
}

namespace
{

/** Reads the zone's memory: the whole sample, or its preload. The method
    and the memory's shape are fixed for a note, so each combination gets a
    loop of its own, without per-sample decisions about them. */
template <int method, bool sixteenBit, bool mono> struct MemoryReader
{
    static void read (MVoice& voice, double position, float& left, float& right)
    {
        const MZone& zone = *voice.getZone();
        const auto i = (int64_t) position;
        const float f = (float) (position - (double) i);

        // The direct path needs frames i - 1 to i + 2 in memory and clear of the loop seam. The
        // test i >= 1 comes before the cast to unsigned, which would turn a negative index into a
        // huge one. A zero fraction needs no neighbours, so it goes to readAtEdges too.
        if (f != 0.0f && i >= 1 && (uint64_t) i + 2 < zone.framesInMemory() && ! voice.readsAcrossLoop (i))
        {
            constexpr size_t step = mono ? 1 : 2;
            // Stereo frames are interleaved, so the left channel sits at offsets 0, 2, 4, 6 from
            // here and the right at 1, 3, 5, 7. In mono the four neighbours are adjacent.
            const size_t first = (size_t) (i - 1) * step;

            if constexpr (sixteenBit)
            {
                constexpr float scale = 1.0f / 32768.0f;
                const int16_t* y = zone.shortFrames() + first;
                left = MVoice::interpolate (
                    method, y[0] * scale, y[step] * scale, y[2 * step] * scale, y[3 * step] * scale, f);
                right = mono ? left
                             : MVoice::interpolate (method, y[1] * scale, y[3] * scale, y[5] * scale, y[7] * scale, f);
            }
            else
            {
                const float* y = zone.floatFrames() + first;
                left = MVoice::interpolate (method, y[0], y[step], y[2 * step], y[3 * step], f);
                right = mono ? left : MVoice::interpolate (method, y[1], y[3], y[5], y[7], f);
            }

            return;
        }

        readAtEdges (voice, zone, i, f, left, right);
    }
};
} // namespace

float MVoice::velocityCurve (int curve, int velocity) noexcept
{
    const auto v = (size_t) std::clamp (velocity, 0, 127);

    switch (curve)
    {
        case 1:
            return curves.weak[v];
        case 2:
            return curves.strong[v];
        default:
            return curves.normal[v];
    }
}

namespace
{
// Gathers the four neighbours one at a time, replacing those before the sample with silence and
// those beyond the loop seam with their looped frames, then interpolates as the direct path does.
void readAtEdges (MVoice& voice, const MZone& zone, int64_t i, float f, float& left, float& right)
{
    // Whole frames, the first frame and the last ones: through the clamped reads.
    if (f == 0.0f)
    {
        zone.readFrame ((uint64_t) i, left, right);
        return;
    }

    float l[4], r[4];

    if (voice.readsAcrossLoop (i))
    {
        for (int k = 0; k < 4; ++k)
        {
            const int64_t frame = voice.frameInLoop (i - 1 + k);

            if (frame >= 0)
                zone.readFrame ((uint64_t) frame, l[k], r[k]);
            else
                l[k] = r[k] = 0.0f; // before the sample's start, as without a loop
        }
    }
    else
    {
        if (i >= 1)
            zone.readFrame ((uint64_t) (i - 1), l[0], r[0]);
        else
            l[0] = r[0] = 0.0f;

        zone.readFrame ((uint64_t) i, l[1], r[1]);
        zone.readFrame ((uint64_t) i + 1, l[2], r[2]);
        zone.readFrame ((uint64_t) i + 2, l[3], r[3]);
    }

    const int method = voice.interpolationMethod();
    left = MVoice::interpolateFrames (method, l, f);
    right = zone.mono ? left : MVoice::interpolateFrames (method, r, f);
}
} // namespace

namespace
{
/** Semitones as a ratio: whole ones through the engine's table, as every
    pitch went before tunings (so untuned notes stay bit for bit what they
    were), and a tuning's fraction of one exactly, which the table's cent
    steps would round. */
float tunedRatio (double semitones) noexcept
{
    // For 7.5 semitones the table supplies the ratio for 8 and exp2 (-0.5 / 12) corrects the rest.
    const double whole = std::round (semitones);
    const float ratio = semitonesToRatio ((float) whole);
    return semitones == whole ? ratio : (float) ((double) ratio * std::exp2 ((semitones - whole) / 12.0));
}
} // namespace

bool MVoice::start (MZone* newZone, int newNote, int velocity, int newChannel, float pitchBend, float lfoPitch)
{
    return startCommon (newZone, newNote, velocity, newChannel, pitchBend, lfoPitch);
}

// Returns true when the note sounds or glides now, false when there is no zone or the note was
// only recorded. On an active voice just the pitch, note and channel change: the zone, gains and
// envelope of the first note carry on.
bool MVoice::startCommon (MZone* newZone, int newNote, int velocity, int newChannel, float pitchBend, float lfoPitch)
{
    if (newZone == nullptr)
        return false;

    if (pending)
    {
        // One slot only, so a later start replaces an earlier one. The modulation is not kept,
        // because finish or steal supplies the values in force when the note really begins.
        pendingZone = newZone;
        pendingNote = (uint8_t) newNote;
        pendingVelocity = (uint8_t) velocity;
        pendingChannel = (uint8_t) newChannel;
        return false;
    }

    const auto& settings = instrument.settings;
    previousLeft = previousRight = 0.0f;
    ++starts;

    // The key's pitch under the tuning (for an untuned key, the key itself).
    const double pitch = instrument.keyPitch (newNote);
    const double wholePitch = std::round (pitch);

    if (! active)
    {
        zone = newZone;
        isMono = zone->mono;
        // Copied from the settings once per note, so changing them while a note sounds cannot
        // switch its reader in the middle.
        streaming = loadRelaxed (settings.diskStreaming) != 0;
        bufferFrames = loadRelaxed (settings.streamBufferFrames);
        buffers16Bit = loadRelaxed (settings.samples16Bit) != 0;
        interpolation = std::clamp (loadRelaxed (settings.interpolation), 0, 2);
        position = (double) zone->sampleStart;
        // Left set from an earlier note, this would make reads just before loopStart take the
        // loop's end on the first pass.
        loopPassed = false;
        envelope = 0.0f;
        killed = false;
        increment = 1.0;
        releasing = false;
        attacking = true;
        note = originalNote = (uint8_t) newNote;
        originalPitch = pitch;
        glideRatio = 1.0f;

        baseIncrement = (float) ((float) zone->sourceRate / instrument.getSampleRate());

        const float floor = (float) loadRelaxed (settings.velocityFloorDb);
        // The curve value scales the span and the floor is then added. With a floor of -60 and a
        // range of 0 the span is 60, so a curve value of 0.5 gives -30 dB and 1 gives 0 dB.
        const float span = std::abs ((float) loadRelaxed (settings.velocityRangeDb) + floor);
        velocityGain = zone->ignoreVelocity != 0
            ? 1.0f
            : dBToGain (velocityCurve (loadRelaxed (settings.velocityCurve), velocity) * span + floor);

        gainLeft = (double) (zone->panLeft * zone->zoneGain * velocityGain);
        gainRight = (double) (zone->panRight * zone->zoneGain * velocityGain);

        // Group tune is in semitones and fineTune in cents: 1 and -50 add up to 50 cents, or 0.5
        // semitones after the division.
        float tune = (zone->group != nullptr ? loadRelaxed (zone->group->tune) * 100.0f : 0.0f) + zone->fineTune;
        tune /= 100.0f;

        if (zone->fixedPitch == 0)
            tune += (float) (wholePitch - zone->rootKey);

        baseIncrement *= (double) semitonesToRatio (tune);

        if (zone->fixedPitch == 0 && pitch != wholePitch)
            baseIncrement *= std::exp2 ((pitch - wholePitch) / 12.0);

        // The glide begins at the previous pitch relative to this one: from 60 to 72 it starts at
        // 0.5 and rises to 1.
        glideRatio = tunedRatio (instrument.getLastPitch() - pitch);
        glideTarget = 1.0f;
    }
    else
    {
        // baseIncrement still belongs to the note that started the voice, so the target is
        // measured from originalPitch, not from the last glide's note.
        glideTarget = tunedRatio (pitch - originalPitch);
        note = (uint8_t) newNote;
    }

    const bool poly = loadRelaxed (settings.playMode) == 0;
    glideTime = poly ? 0.0f : loadRelaxed (settings.glideTime);

    // glideTime is in milliseconds: 100 at 44100 Hz spreads the change over 4410 samples. It
    // starts from the current ratio, so a new glide during an old one does not jump.
    if (glideTime > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideTime * instrument.getSampleRate() / 1000.0f);
    else
        glideRatio = glideTarget;

    if (poly)
        glideRatio = glideTarget = 1.0f;

    updateIncrement (pitchBend, lfoPitch);

    channel = (uint8_t) newChannel;
    active = true;
    releasing = false;
    sustained = false;
    return true;
}

void MVoice::updateIncrement (float pitchBend, float lfoPitch) noexcept
{
    float m = pitchBend * glideRatio;

    if (loadRelaxed (instrument.settings.lfoTarget) == 1)
        m *= lfoPitch;

    // The cap applies after all modulation, so bend, glide and LFO together cannot exceed it.
    increment = std::min ((float) baseIncrement * m, maxIncrement);
}

void MVoice::updateEnvelope (float pitchBend, float lfoPitch)
{
    if (releasing)
    {
        // A zero coefficient means no fade: with the envelope at 0 the step below cannot leave it
        // positive, so the voice finishes in this call.
        if (zone->releaseCoefficient == 0.0f)
            envelope = 0.0f;

        // A steal or kill overrides the zone's own release. From full level the fast rate reaches
        // zero in about 44 steps.
        const float rate = pending || killed ? fastReleaseRate : zone->releaseCoefficient;
        envelope = MVoiceStep::release (envelope, rate);

        // This may start the deferred note, so callers must not assume the zone, position or
        // envelope is unchanged afterwards.
        if (envelope <= 0.0f)
            finish (pitchBend, lfoPitch);
    }
    else if (attacking)
    {
        envelope = MVoiceStep::attack (envelope, zone->attackCoefficient);

        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attacking = false;
        }
    }
    else if (zone->decayCoefficient != 0.0f)
    {
        envelope = MVoiceStep::decay (envelope, zone->sustainGain, zone->decayCoefficient);
    }
}

void MVoice::prefetch() const noexcept
{
    // Reading begins one frame before the position, hence the lower bound of 1; without it the
    // offset would go negative.
    if (zone != nullptr && zone->shortFrames() != nullptr && position >= 1.0
        && position < (double) zone->framesInMemory())
        prefetchFrames (zone->shortFrames() + (size_t) (position - 1.0) * (zone->mono ? 1u : 2u));
}

int MVoice::renderRun (float* left, float* right, int count, const MRunModulation& mod)
{
    if (zone->shortFrames() == nullptr)
        return renderRunReference (left, right, count, mod);

    PlainFrames source;
    source.frames = zone->shortFrames();
    source.low = 1.0;
    // With 1000 frames, a position below 998 has i at most 997, and the last frame read is 999.
    source.high = (double) zone->framesInMemory() - 2.0; // i + 2 < frames held

    auto run = [&] (auto method, auto mono)
    {
        constexpr int m = decltype (method)::value;
        constexpr bool oneChannel = decltype (mono)::value;
        MemoryReader<m, true, oneChannel> reader;
        auto plain = [&] (float* l, float* r, int n, int offset)
        { return renderPlainStretch<m, oneChannel, false> (source, l, r, n, mod, offset); };
        return renderRunKernel (reader, plain, left, right, count, mod);
    };

    return dispatchVoiceKernel (
        interpolation, zone->mono, run, [&] { return renderRunReference (left, right, count, mod); });
}

int MVoice::renderRunReference (float* left, float* right, int count, const MRunModulation& mod)
{
    const bool shortData = zone->shortFrames() != nullptr;

    auto run = [&] (auto reader) { return renderRunWith (reader, left, right, count, mod); };

    // The method takes the high part, 16-bit data adds 2 and mono adds 1: method 2 with 16-bit
    // stereo gives 10.
    switch (interpolation * 4 + (shortData ? 2 : 0) + (zone->mono ? 1 : 0))
    {
        case 0:
            return run (MemoryReader<0, false, false> {});
        case 1:
            return run (MemoryReader<0, false, true> {});
        case 2:
            return run (MemoryReader<0, true, false> {});
        case 3:
            return run (MemoryReader<0, true, true> {});
        case 4:
            return run (MemoryReader<1, false, false> {});
        case 5:
            return run (MemoryReader<1, false, true> {});
        case 6:
            return run (MemoryReader<1, true, false> {});
        case 7:
            return run (MemoryReader<1, true, true> {});
        case 8:
            return run (MemoryReader<2, false, false> {});
        case 9:
            return run (MemoryReader<2, false, true> {});
        case 10:
            return run (MemoryReader<2, true, false> {});
        case 11:
            return run (MemoryReader<2, true, true> {});
        default:
            return run (MemoryReader<3, false, false> {}); // any other method reads as silence
    }
}

// Only marks the voice; the fade and the final finish happen in updateEnvelope as samples are
// rendered.
void MVoice::release() noexcept
{
    if (active)
        releasing = true;
}

// Differs from release only in the fade rate. A deferred start survives it and begins when the
// fade ends.
void MVoice::kill() noexcept
{
    if (active)
    {
        killed = true;
        releasing = true;
    }
}

void MVoice::finish (float pitchBend, float lfoPitch)
{
    active = false;
    killed = false;

    if (pending)
    {
        // Must be cleared before start, which would otherwise just record the note again.
        pending = false;

        if (pendingZone != nullptr)
        {
            start (pendingZone, pendingNote, pendingVelocity, pendingChannel, pitchBend, lfoPitch);
            return;
        }
    }

    ended();
}

void MVoice::steal (float pitchBend, float lfoPitch)
{
    // A second steal during the fade does not wait for it: the recorded note starts now, or the
    // voice ends if there is none.
    if (pending)
    {
        active = false;
        pending = killed = false;

        if (pendingZone != nullptr)
            start (pendingZone, pendingNote, pendingVelocity, pendingChannel, pitchBend, lfoPitch);
        else
            ended();
    }
    else
    {
        pending = true;

        if (active)
            releasing = true;
    }
}

// A fade already under way continues, but at the zone's release rate unless the voice was also
// killed.
void MVoice::cancelPending() noexcept
{
    pending = false;
    pendingZone = nullptr;
}

bool MVoice::matchesPending (int wantedNote, int channel1) const noexcept
{
    // A recorded channel of 0 matches any channel.
    return pending && pendingNote == wantedNote && (pendingChannel == 0 || pendingChannel == channel1);
}

void MVoice::stop() noexcept
{
    // Clearing pending here, without going through finish, is what keeps a recorded note from
    // starting.
    active = releasing = killed = pending = false;
    pendingZone = nullptr;
    envelope = 0.0f;
    ended();
}

} // namespace orvel
