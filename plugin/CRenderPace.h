#pragma once

/** Whether blocks arrive much faster than real time: a bounce, in a host that
    does not say so. Ardour answers "not supported" to a VST 2 plug-in's
    question for its process level, even while it exports faster than real
    time; a streaming voice that takes that for real time starves.

    The pace is measured over windows of at least minWindowMs of audio and
    minWindowBlocks blocks, so a host that catches up with two blocks back
    to back stays in real time. Real-time playback never runs ahead of the
    clock for a whole window.

    Audio thread only; no allocation, no lock. */
class CRenderPace
{
public:
    static constexpr double minWindowMs = 200.0;
    static constexpr int minWindowBlocks = 8;
    static constexpr double fastRatio = 0.25; // wall time per audio time that counts as a bounce
    static constexpr double slowRatio = 0.8;  // and back to real time
    static constexpr double pauseMs = 1000.0; // no block for this long: the host stopped

    /** Call at the start of each block, with the clock in milliseconds;
        answers whether the host renders faster than real time. */
    bool blockStarts (double nowMs, int samples, double sampleRate) noexcept
    {
        // A bounce does not pause: after one, the pace is measured afresh
        // from real time.
        if (windowStartMs < 0.0 || nowMs - lastBlockMs > pauseMs || nowMs < lastBlockMs)
        {
            restart (nowMs);
            fast = false;
        }

        lastBlockMs = nowMs;

        if (windowAudioMs >= minWindowMs && windowBlocks >= minWindowBlocks)
        {
            const double ratio = (nowMs - windowStartMs) / windowAudioMs;
            fast = fast ? ratio < slowRatio : ratio < fastRatio;
            restart (nowMs);
        }

        if (sampleRate > 0.0 && samples > 0)
        {
            windowAudioMs += samples * 1000.0 / sampleRate;
            ++windowBlocks;
        }

        return fast;
    }

    bool isFast() const noexcept { return fast; }

private:
    void restart (double nowMs) noexcept
    {
        windowStartMs = nowMs;
        windowAudioMs = 0.0;
        windowBlocks = 0;
    }

    double windowStartMs = -1.0;
    double lastBlockMs = 0.0;
    double windowAudioMs = 0.0;
    int windowBlocks = 0;
    bool fast = false;
};
