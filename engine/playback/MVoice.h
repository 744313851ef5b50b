#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace orvel
{

/** One voice of the instrument's fixed pool.

    Threads: audio thread only, except while the instrument is silenced or
    held off for a load. */
class MVoice
{
public:
    virtual ~MVoice() = default;

    /** True while the voice sounds. */
    bool isActive() const noexcept { return active; }

    /** The voice enters its release. */
    virtual void release() noexcept { active = false; }

    /** The voice fades out at the fast rate. */
    virtual void kill() noexcept { active = false; }

    /** Silent at once, without a fade (the zone it plays is going away). */
    virtual void stop() noexcept { active = false; }

protected:
    bool active = false;
};

/** A voice that streams its zone from disk through two buffers that the
    engine worker refills. */
class MDSVoice : public MVoice
{
public:
    MDSVoice (int streamBufferFrames, bool samples16Bit)
        : frames (streamBufferFrames), sixteenBit (samples16Bit)
    {
        for (auto& buffer : shortBuffers)
            buffer.assign (samples16Bit ? (size_t) frames * 2 : 0, 0);

        for (auto& buffer : floatBuffers)
            buffer.assign (samples16Bit ? 0 : (size_t) frames * 2, 0.0f);
    }

    int streamBufferFrames() const noexcept { return frames; }

protected:
    std::mutex streamMutex;
    const int frames;
    const bool sixteenBit;
    std::vector<int16_t> shortBuffers[2];
    std::vector<float> floatBuffers[2];
};

} // namespace orvel
