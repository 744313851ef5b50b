#pragma once

#include "../MInterpolation.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvel
{

class MInstrument;
class MZone;

/** A position that stepped to or past a loop's end, brought back inside the
    loop however far it went: a step longer than a short loop (a high note)
    must not escape it and end the note. loopEnd > loopStart (zones keep
    it so). Within one loop length the sum is the plain one, so ordinary
    wraps stay bit for bit what they were. */
inline double wrapIntoLoop (double next, double loopStart, double loopEnd) noexcept
{
    const double over = next - loopEnd;
    const double length = loopEnd - loopStart;
    return loopStart + (over < length ? over : std::fmod (over, length));
}

/** One sample of each envelope stage and of the glide: the one definition
    the per-sample step and the vectorised one share, so that both round
    alike. The release and attack aim past their ends (0 and 1) so that they
    reach them in finite time. */
struct MVoiceStep
{
    static float release (float envelope, float rate) noexcept { return envelope - (envelope + 0.5873016f) * rate; }
    static float attack (float envelope, float rate) noexcept { return envelope + (1.5873016f - envelope) * rate; }

    static float decay (float envelope, float sustain, float rate) noexcept
    {
        return envelope + (sustain - envelope) * rate;
    }

    static float glide (float ratio, float step, float target) noexcept
    {
        return std::abs (step) > std::abs (target - ratio) ? target : ratio + step;
    }
};

/** The frame a looping note reads as frame k: frames from loopEnd on are
    the loop's start again, and once the note has wrapped (passed) the
    frames before loopStart are the loop's end, so that interpolation across
    the seam reads what a stream of the looped sample holds. */
inline int64_t loopedFrame (int64_t k, int64_t loopStart, int64_t loopEnd, bool passed) noexcept
{
    const int64_t length = loopEnd - loopStart;

    if (k >= loopEnd)
        return loopStart + (k - loopEnd) % length;

    if (passed && k < loopStart)
        return loopEnd - 1 - (loopStart - 1 - k) % length;

    return k;
}

/** Per-sample modulation of one run of samples, shared by all voices: the
    smoothed pitch-bend ratio, the LFO's pitch factor, whether voices must
    recompute their increment, and the output gains of the render loop. */
struct MRunModulation
{
    const float* pitchBend = nullptr;
    const float* lfoPitch = nullptr;
    const uint8_t* pitchMoving = nullptr;
    const float* masterGain = nullptr;
    const float* panLeft = nullptr;
    const float* panRight = nullptr;
    // Leading samples whose pitchMoving is 0 (0 when unknown: then each
    // sample is looked at).
    int steadyPitch = 0;
};

/** One voice of the instrument's fixed pool: plays one zone at one pitch
    with envelope, gain smoothing, glide and looping.

    Threads: audio thread only (render and note handling). The shell may call
    release while the instrument is held off. */
class MVoice
{
public:
    explicit MVoice (MInstrument& owner)
        : instrument (owner)
    {
    }
    virtual ~MVoice() = default;

    MVoice (const MVoice&) = delete;
    MVoice& operator= (const MVoice&) = delete;

    /** Starts (or, on a sounding voice, glides to) a note; while the voice
        fades out after a steal, records it as the deferred start instead.
        pitchBend and lfoPitch are the modulation in force at this sample. */
    virtual bool start (MZone* zone, int note, int velocity, int channel, float pitchBend, float lfoPitch);

    /** Renders samples [0, count) of a run, adding each sample into left
        and right as (value * masterGain) * pan. Returns how many samples it
        has dealt with: fewer than count when a deferred start moved the
        voice to another zone, whose output pair may differ. */
    virtual int renderRun (float* left, float* right, int count, const MRunModulation& mod);

    /** renderRun through the plain per-sample step: the reference the
        vectorised runs are checked against (tests). */
    virtual int renderRunReference (float* left, float* right, int count, const MRunModulation& mod);

    /** A hint, given while the voice before this one renders: asks for the
        frames this voice reads first, so they are on their way. */
    virtual void prefetch() const noexcept;

    MZone* getZone() const noexcept { return zone; }
    bool isActive() const noexcept { return active; }
    bool isReleasing() const noexcept { return releasing; }
    bool isSustained() const noexcept { return sustained; }
    void setSustained (bool shouldBe) noexcept { sustained = shouldBe; }
    int getNote() const noexcept { return note; }
    int getChannel() const noexcept { return channel; }
    double getStartTime() const noexcept { return startTime; }
    void setStartTime (double time) noexcept { startTime = time; }
    bool hasPendingStart() const noexcept { return pending; }
    float getEnvelope() const noexcept { return envelope; }
    double getPosition() const noexcept { return position; }
    double getIncrement() const noexcept { return increment; }
    float getVelocityGain() const noexcept { return velocityGain; }

    void release() noexcept;
    void kill() noexcept;

    /** Ends the voice; a deferred start begins at once with the modulation
        given. */
    void finish (float pitchBend, float lfoPitch);

    /** Takes the voice for a new note: fades it out at the fast rate, or, if
        it is already fading for an earlier steal, ends it at once. */
    void steal (float pitchBend, float lfoPitch);
    void cancelPending() noexcept;
    bool matchesPending (int note, int channel1) const noexcept;

    /** Silent at once, without a fade or a deferred start (the zone it
        plays is going away). */
    void stop() noexcept;

    int interpolationMethod() const noexcept { return interpolation; }

    /** Whether the four frames read around frame i (i - 1 to i + 2) cross
        the seam of the note's loop: read them through frameInLoop. */
    bool readsAcrossLoop (int64_t i) const noexcept;
    int64_t frameInLoop (int64_t k) const noexcept;

    /** Interpolation of four frames at fraction f: 0 linear, 1 Hermite,
        2 the optimal 4-point polynomial for 2x oversampled data, else 0. */
    static float interpolate (int method, float ym1, float y0, float y1, float y2, float f) noexcept
    {
        switch (method)
        {
            case 0:
                return y0 + (y1 - y0) * f;

            case 1:
            {
                const float c0 = y0;
                const float c1 = (y1 - ym1) * 0.5f;
                const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
                const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
                return ((c3 * f + c2) * f + c1) * f + c0;
            }

            case 2:
                return interpolateOptimal4Point (ym1, y0, y1, y2, f);

            default:
                return 0.0f;
        }
    }

    /** Four frames y-1, y0, y1, y2 interpolated at f by method. */
    static float interpolateFrames (int method, const float* y, float f) noexcept
    {
        return interpolate (method, y[0], y[1], y[2], y[3], f);
    }

    /** Velocity curve value for a curve (0 Normal, 1 Weak, 2 Strong). */
    static float velocityCurve (int curve, int velocity) noexcept;

    /** The fast release rate of kills and steals. */
    static constexpr float fastReleaseRate = 0.02242f;

protected:
    template <typename Reader>
    int renderRunWith (Reader& reader, float* left, float* right, int count, const MRunModulation& mod);

    /** Where a plain stretch reads: 16-bit frames, and the range of read
        positions whose four frames all lie in them. A stream reads at its
        own position (streamPosition), which must stay below end. */
    struct PlainFrames
    {
        const int16_t* frames = nullptr;
        double* streamPosition = nullptr; // null: the voice's position
        int64_t first = 0;                // the stream frame of frames[0]
        double low = 0.0, high = 0.0, end = 0.0;
    };

    /** The run with 16-bit frames: plain stretches (plain (left, right,
        count, offset) renders one and says how many samples it took) go
        through the vectorised step, each other sample through renderRunWith. */
    template <typename Reader, typename Plain>
    int renderRunKernel (
        Reader& reader, Plain&& plain, float* left, float* right, int count, const MRunModulation& mod);

    template <int method, bool mono, bool stream>
    int renderPlainStretch (
        const PlainFrames& source, float* left, float* right, int count, const MRunModulation& mod, int offset);

    bool startCommon (MZone* newZone, int newNote, int velocity, int newChannel, float pitchBend, float lfoPitch);

    /** The voice fell silent without a new note to play. */
    virtual void ended() noexcept { }
    void updateIncrement (float pitchBend, float lfoPitch) noexcept;
    void updateEnvelope (float pitchBend, float lfoPitch);

    MInstrument& instrument;
    MZone* zone = nullptr;
    bool isMono = false;
    bool streaming = false;
    bool buffers16Bit = true;
    int32_t bufferFrames = 0;
    int32_t interpolation = 2;
    bool active = false, releasing = false, attacking = false, sustained = false;
    double startTime = 0.0;
    bool pending = false, killed = false;
    MZone* pendingZone = nullptr;
    uint8_t pendingNote = 0, pendingVelocity = 0, pendingChannel = 0;
    double increment = 1.0;
    double baseIncrement = 1.0;
    /** The largest step per sample: a streaming voice must not step past a
        whole buffer, which nothing would have asked the worker to fill. */
    float maxIncrement = std::numeric_limits<float>::max();
    double position = 0.0;
    // The note has wrapped from its loop's end at least once: from then on
    // the frame before loopStart is the loop's last, as a stream reads it.
    bool loopPassed = false;
    uint8_t note = 0, originalNote = 0, channel = 0;
    double originalPitch = 0.0; // the tuned pitch of originalNote
    double gainLeft = 0.0, gainRight = 0.0;
    float envelope = 0.0f;
    float velocityGain = 1.0f;
    float glideRatio = 1.0f, glideTarget = 1.0f, glideStep = 0.0f, glideTime = 0.0f;
    float previousLeft = 0.0f, previousRight = 0.0f;
    uint32_t starts = 0; // counts starts, so a run sees a note begin inside it
};

} // namespace orvel
