/*
 * Supplies the starting values of the settings record and adjusts the voice pool settings in
 * effect. Applying the stored copies overwrites those values, so bounding has to come after it to
 * hold.
 */
#include "MInstrumentSettings.h"

#include "MLimits.h"

#include <algorithm>
#include <cstring>

namespace orvel
{

MInstrumentSettings MInstrumentSettings::defaults() noexcept
{
    MInstrumentSettings s;
    // The record is stored byte for byte, so the reserved arrays must be zeroed too, not just the
    // named fields.
    std::memset (&s, 0, sizeof (s));

    s.streamBufferFrames = s.storedStreamBufferFrames = 44100;
    s.samples16Bit = s.storedSamples16Bit = 1;
    s.diskStreaming = s.storedDiskStreaming = 1;
    s.voiceCount = s.storedVoiceCount = 32;
    s.interpolation = 2;
    s.lfoTarget = 1;
    s.lfoDepthSource = 1;
    s.lfoRate = 3.0f;
    s.velocityFloorDb = -48;
    s.clipOutput = 1;
    s.distortionDrive = 1.0f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.5f;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.01f;
    s.delayMix = 0.5f;
    s.chorusFrequency = 0.5f;
    s.chorusMod = 0.5f;
    s.chorusMix = 0.5f;
    s.reverbSize = 0.6f;
    s.reverbDamping = 1.0f;
    s.reverbWidth = 0.7f;
    s.reverbMix = 0.5f;
    return s;
}

void MInstrumentSettings::applyStoredCopies() noexcept
{
    streamBufferFrames = storedStreamBufferFrames;
    samples16Bit = storedSamples16Bit;
    diskStreaming = storedDiskStreaming;
    voiceCount = storedVoiceCount;
}

void MInstrumentSettings::boundPoolSettings() noexcept
{
    voiceCount = std::clamp (voiceCount, minVoiceCount, maxVoiceCount);
    streamBufferFrames = std::clamp (streamBufferFrames, minStreamBufferFrames, maxStreamBufferFrames);

    // The voice count is already clamped to at least 1, so the division is defined. With 2^24 pool
    // frames, 300 voices at 262144 frames each drop to 55924.
    if ((int64_t) voiceCount * streamBufferFrames > maxPoolStreamFrames)
        streamBufferFrames = (int32_t) std::max<int64_t> (minStreamBufferFrames, maxPoolStreamFrames / voiceCount);
}

} // namespace orvel
