#include "MEffects.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

namespace orvel
{

namespace
{
constexpr float twoPi = 2.0f * 3.14159265358979f;

// Chorus ramps: 10 ms at 44.1 kHz whatever the rate.
constexpr int chorusRampSteps = 441;

int delayRampSteps (double sampleRate) noexcept
{
    return std::max (0, (int) std::floor (sampleRate * 0.01));
}
} // namespace

//==============================================================================
MDelay::MDelay()
    : bufferLeft ((size_t) bufferLength, 0.0f)
    , bufferRight ((size_t) bufferLength, 0.0f)
{
    mix.reset (delayRampSteps (48000.0));
    mix.setCurrentAndTargetValue (1.0f);

    // Designed for the effects' initial rate, so a delay switched on before
    // the first prepare is not silent.
    highPass = MBiquadCoefficients::design (MBiquadCoefficients::Type::highPass, 150.0, 48000.0, 1.0 / std::sqrt (2.0));
    lowPass = MBiquadCoefficients::design (MBiquadCoefficients::Type::lowPass, 12000.0, 48000.0, 1.0 / std::sqrt (2.0));
}

void MDelay::zeroLines() noexcept
{
    if (! linesWritten)
        return;

    std::fill (bufferLeft.begin(), bufferLeft.end(), 0.0f);
    std::fill (bufferRight.begin(), bufferRight.end(), 0.0f);
    linesWritten = false;
}

void MDelay::prepare (double sampleRate) noexcept
{
    zeroLines();
    indexLeft = indexRight = 0;
    outputLeft = outputRight = 0.0f;

    // reset ends a ramp in progress at its target.
    mix.reset (delayRampSteps (sampleRate));

    const double q = 1.0 / std::sqrt (2.0);
    highPass = MBiquadCoefficients::design (MBiquadCoefficients::Type::highPass, 150.0, sampleRate, q);
    lowPass = MBiquadCoefficients::design (MBiquadCoefficients::Type::lowPass, 12000.0, sampleRate, q);

    for (auto* f : { &highPassLeft, &highPassRight, &lowPassLeft, &lowPassRight })
        f->clear();
}

int MDelay::lengthFor (double seconds, double sampleRate) noexcept
{
    const double samples = seconds * sampleRate;

    if (! (samples > 0.0))
        return 0;

    return samples >= (double) bufferLength ? bufferLength : (int) samples;
}

void MDelay::setLengths (int left, int right) noexcept
{
    lengthLeft = std::clamp (left, 0, bufferLength);
    lengthRight = std::clamp (right, 0, bufferLength);
}

void MDelay::clear() noexcept
{
    zeroLines();
    indexLeft = indexRight = 0;
    outputLeft = outputRight = 0.0f;

    for (auto* f : { &highPassLeft, &highPassRight, &lowPassLeft, &lowPassRight })
        f->clear();
}

void MDelay::restart() noexcept
{
    mix.setCurrentAndTargetValue (1.0f);
    lengthLeft = lengthRight = 0;
    feedback = 0.0f;
}

void MDelay::process (float* left, float* right) noexcept
{
    linesWritten = true;
    const float a = bufferLeft[(size_t) indexLeft];
    bufferLeft[(size_t) indexLeft] = a * feedback + *left;

    // ">=": a length that shrank below the index wraps at once.
    if (++indexLeft >= lengthLeft)
        indexLeft = 0;

    const float b = bufferRight[(size_t) indexRight];
    bufferRight[(size_t) indexRight] = b * feedback + *right;

    if (++indexRight >= lengthRight)
        indexRight = 0;

    const float c = mix.getNextValue();
    const float wetLeft = highPassLeft.process (lowPassLeft.process (a, lowPass), highPass);
    const float wetRight = highPassRight.process (lowPassRight.process (b, lowPass), highPass);

    outputLeft = (1.0f - c) * *left + wetLeft * c;
    outputRight = (1.0f - c) * *right + wetRight * c;
    *left = outputLeft;
    *right = outputRight;
}

//==============================================================================
void MChorus::Oscillator::setFrequency (float hz) noexcept
{
    frequency = hz;
    increment = twoPi * hz / sampleRate;
}

float MChorus::Oscillator::next() noexcept
{
    const float s = std::sin (phase);
    phase += increment;

    if (phase >= twoPi)
        phase -= twoPi;

    // Only a rate near or above the sample rate (or negative) gets here.
    if (! (phase >= 0.0f && phase < twoPi))
    {
        phase = std::isfinite (phase) ? std::fmod (phase, twoPi) : 0.0f;

        if (phase < 0.0f)
            phase += twoPi;
    }

    return s;
}

float MChorus::Line::read (float delay) const noexcept
{
    const int length = (int) buffer.size();
    float position = (float) writeIndex - std::clamp (delay, 0.0f, (float) (length - 1));

    if (position < 0.0f)
        position += (float) length;
    else if (position >= (float) length)
        position -= (float) length;

    const int i = std::clamp ((int) position, 0, length - 1);
    const float fr = position - (float) i;
    const float here = buffer[(size_t) i];

    if (std::abs (fr) < 1.0f / 8388608.0f)
        return here;

    const float next = i + 1 < length ? buffer[(size_t) i + 1] : buffer[0];
    return here + (next - here) * fr;
}

void MChorus::Line::write (float value) noexcept
{
    buffer[(size_t) writeIndex] = value;

    if (++writeIndex >= (int) buffer.size())
        writeIndex = 0;
}

MChorus::MChorus()
{
    depth.reset (chorusRampSteps);
    mix.reset (chorusRampSteps);
    depth.setCurrentAndTargetValue (0.5f);
    mix.setCurrentAndTargetValue (0.5f);

    lineLeft.buffer.assign (4410, 0.0f);
    lineRight.buffer.assign (4410, 0.0f);
    oscillatorLeft.setFrequency (0.7f);
    oscillatorRight.setFrequency (0.9f);
}

void MChorus::prepare (float sampleRate)
{
    // At least one sample, so a silly rate cannot leave a line empty.
    const auto length = (size_t) std::max (1, (int) (sampleRate * 0.1f));

    for (auto* line : { &lineLeft, &lineRight })
    {
        std::vector<float> (length, 0.0f).swap (line->buffer);
        line->writeIndex = 0;
    }

    for (auto* oscillator : { &oscillatorLeft, &oscillatorRight })
        oscillator->sampleRate = sampleRate;

    oscillatorLeft.setFrequency (0.7f);
    oscillatorRight.setFrequency (0.9f);
    delayLeft = 0.0f;
}

void MChorus::setFrequencies (float left, float right) noexcept
{
    if (left != oscillatorLeft.frequency)
        oscillatorLeft.setFrequency (left);

    if (right != oscillatorRight.frequency)
        oscillatorRight.setFrequency (right);
}

void MChorus::clear() noexcept
{
    for (auto* line : { &lineLeft, &lineRight })
        std::fill (line->buffer.begin(), line->buffer.end(), 0.0f);
}

void MChorus::restart() noexcept
{
    depth.setCurrentAndTargetValue (0.5f);
    mix.setCurrentAndTargetValue (0.5f);
    oscillatorLeft.phase = oscillatorRight.phase = 0.0f;
    delayLeft = delayRight = 0.0f;
}

void MChorus::process (float* left, float* right) noexcept
{
    const float d = depth.getNextValue();
    const float s1 = oscillatorLeft.next();
    const float s2 = oscillatorRight.next();

    delayLeft = baseDelay * 200.0f + (s1 + 1.01f) * d * 100.0f + 0.002f;
    delayRight = (s2 + 1.01f) * d * 100.0f + baseDelay * 220.0f + 0.0015f;

    const float hl = lineLeft.read (delayLeft);
    const float hr = lineRight.read (delayRight);

    lineLeft.write (feedback * hr + *left);
    lineRight.write (feedback * hl + *right);

    const float m = mix.getNextValue();
    *left = (1.0f - m) * *left + m * hl;
    *right = (1.0f - m) * *right + m * hr;
}

//==============================================================================
MEffects::MEffects()
{
    current = parameters();
}

double MEffects::delayTimeFor (int syncIndex, float delayTime, float bpm, int denominator) noexcept
{
    if (syncIndex >= 1 && syncIndex <= 13 && bpm > 0.0f)
        return (double) denominator * 60.0 / (double) bpm / (double) noteValues[(size_t) syncIndex];

    return (double) delayTime;
}

MEffectParameters MEffects::parameters() const noexcept
{
    MEffectParameters p;

    // Fails only while other writers rewrite every slot; each failure means
    // they got through. Never the audio thread's path (see update).
    while (! published.readRecent (p))
        std::this_thread::yield();

    return p;
}

bool MEffects::isDelayOn() const noexcept
{
    return parameters().delayOn != 0;
}

void MEffects::setTempo (float bpm, int denominator) noexcept
{
    tempo.store (bpm, std::memory_order_relaxed);
    timeSigDenominator.store (denominator, std::memory_order_relaxed);

    // The audio thread calls this: it takes the newest set it can read
    // without waiting, and when writers are rewriting every slot just now,
    // their sets are newer anyway and derive the lines from this tempo.
    MEffectParameters p;

    if (published.readRecent (p) && p.delayOn != 0)
    {
        deriveDelayLines (p);
        published.publish (p);
    }
}

void MEffects::deriveDelayLines (MEffectParameters& p) const noexcept
{
    const double rate = sampleRate.load (std::memory_order_relaxed);
    const float bpm = tempo.load (std::memory_order_relaxed);
    const int denominator = timeSigDenominator.load (std::memory_order_relaxed);

    for (size_t line = 0; line < 2; ++line)
    {
        const double time = delayTimeFor (p.delaySync[line], p.delaySetTime, bpm, denominator);

        // Too long (or not a number): the line keeps its time and length.
        if (std::isfinite ((float) time) && ! ((float) time > maxDelayTime))
        {
            p.delayTime[line] = time;
            p.delayLength[line] = MDelay::lengthFor (time, rate);
        }
    }
}

void MEffects::update (const MInstrumentSettings& s) noexcept
{
    // A disabled effect keeps what it had, so start from the newest set
    // that can be read without waiting: controllers call this on the audio
    // thread. Should writers be rewriting every slot just now, the sets of
    // the disabled effects start from their defaults, which nothing hears.
    MEffectParameters p;

    if (! published.readRecent (p))
        p = MEffectParameters {};

    const double rate = sampleRate.load (std::memory_order_relaxed);

    p.distortionOn = s.distortionEnable != 0 ? 1 : 0;
    p.delayOn = s.delayEnable != 0 ? 1 : 0;
    p.chorusOn = s.chorusEnable != 0 ? 1 : 0;
    p.reverbOn = s.reverbEnable != 0 ? 1 : 0;
    p.irStageOn = s.convolutionEnable != 0 ? 1 : 0;

    if (p.distortionOn != 0)
    {
        for (auto& d : distortion)
        {
            d.setDrive (s.distortionDrive, rate);
            d.setGain (s.distortionGain);
            d.setMix (s.distortionMix);
        }
    }

    if (p.delayOn != 0)
    {
        p.delaySync[0] = s.delaySyncLeft;
        p.delaySync[1] = s.delaySyncRight;
        p.delaySetTime = s.delayTime;
        deriveDelayLines (p);
        p.delayFeedback = s.delayFeedback;
        p.delayMix = s.delayMix;
    }

    if (p.chorusOn != 0)
    {
        p.chorusFrequency[0] = s.chorusFrequency;
        p.chorusFrequency[1] = 1.2f * s.chorusFrequency;
        p.chorusDepth = s.chorusMod;
        p.chorusMix = s.chorusMix;
    }

    if (p.reverbOn != 0)
    {
        p.reverb.roomSize = s.reverbSize;
        p.reverb.damping = s.reverbDamping;
        p.reverb.wetLevel = s.reverbMix;
        p.reverb.dryLevel = 1.0f - s.reverbMix;
        p.reverb.width = s.reverbWidth;
        p.reverb.freezeMode = 0.0f;
    }

    published.publish (p);
}

void MEffects::prepare (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    reverb.setSampleRate (newSampleRate);
    chorus.prepare ((float) newSampleRate);

    for (auto* d : { &distortion[0], &distortion[1], &irStage[0], &irStage[1] })
        d->prepare (newSampleRate);

    delay.prepare (newSampleRate);
    reverb.reset();

    // Delay times stay in seconds and the chorus rate in Hz across a rate change.
    MEffectParameters p = parameters();

    for (size_t line = 0; line < 2; ++line)
        p.delayLength[line] = MDelay::lengthFor (p.delayTime[line], newSampleRate);

    published.publish (p);

    // Not rendering now: take the set at once.
    MEffectParameters next;

    if (published.fetchIfNewer (next, seen))
        apply (next);
}

void MEffects::apply (const MEffectParameters& next) noexcept
{
    delay.setLengths (next.delayLength[0], next.delayLength[1]);
    delay.setFeedback (next.delayFeedback);
    delay.setMix (next.delayMix);

    chorus.setFrequencies (next.chorusFrequency[0], next.chorusFrequency[1]);
    chorus.setDepth (next.chorusDepth);
    chorus.setMix (next.chorusMix);

    const auto& r = next.reverb;
    const auto& was = current.reverb;

    if (r.roomSize != was.roomSize || r.damping != was.damping || r.wetLevel != was.wetLevel
        || r.dryLevel != was.dryLevel || r.width != was.width || r.freezeMode != was.freezeMode)
        reverb.setParameters (r);

    current = next;
}

bool MEffects::takeParameters() noexcept
{
    MEffectParameters next;

    if (published.fetchIfNewer (next, seen))
        apply (next);

    return current.distortionOn != 0 || current.irStageOn != 0 || current.delayOn != 0 || current.chorusOn != 0
        || current.reverbOn != 0;
}

void MEffects::restart()
{
    // Set now, the ramps run from these values once prepare has ended them.
    reverb.setParameters (juce::Reverb::Parameters {});
    delay.restart();
    chorus.restart();

    // Their ramps and filters have no reset of their own: built anew, which
    // loads the impulse response again, only when they played.
    if (distortionRan)
        for (auto& d : distortion)
        {
            d.~MDistortion();
            new (&d) MDistortion();
        }

    if (irStageRan)
        for (auto& d : irStage)
        {
            d.~MDistortion();
            new (&d) MDistortion();
        }

    distortionRan = irStageRan = false;
    current = MEffectParameters {};
    sampleRate.store (48000.0, std::memory_order_relaxed);
    tempo.store (120.0f, std::memory_order_relaxed);
    timeSigDenominator.store (4, std::memory_order_relaxed);
}

void MEffects::process (float& left, float& right) noexcept
{
    MEffectParameters next;

    if (published.fetchIfNewer (next, seen))
        apply (next);

    // A stage whose output is not a number has a state that is not either
    // (an overflow): it starts afresh and this sample is silent.
    const auto recover = [&left, &right] (auto&& clearStage)
    {
        if (std::isfinite (left) && std::isfinite (right))
            return;

        clearStage();
        left = right = 0.0f;
    };

    if (current.distortionOn != 0)
    {
        distortionRan = true;
        distortion[0].process (&left);
        distortion[1].process (&right);
        recover (
            [this]
            {
                distortion[0].clearState();
                distortion[1].clearState();
            });
    }

    if (current.irStageOn != 0)
    {
        irStageRan = true;
        irStage[0].processImpulseResponse (&left);
        irStage[1].processImpulseResponse (&right);
        recover (
            [this]
            {
                irStage[0].clearState();
                irStage[1].clearState();
            });
    }

    if (current.delayOn != 0)
    {
        delay.process (&left, &right);
        recover ([this] { delay.clear(); });
    }

    if (current.chorusOn != 0)
    {
        chorus.process (&left, &right);
        recover ([this] { chorus.clear(); });
    }

    if (current.reverbOn != 0)
    {
        reverb.processStereo (&left, &right, 1);
        recover ([this] { reverb.reset(); });
    }
}

} // namespace orvel
