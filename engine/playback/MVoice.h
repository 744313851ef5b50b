#pragma once

namespace orvel
{

/** One voice of the instrument's fixed pool.

    Threads: audio thread only, except while the instrument is silenced or held
    off for a load. */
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

protected:
    bool active = false;
};

} // namespace orvel
