#pragma once

#include "MVoice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvel
{

/** A voice that plays its zone's preload and then streams the rest from
    disk through two buffers the engine worker refills.

    Stream frames 0..n-1 come from the preload, n..2n-1 from buffer 0,
    2n..3n-1 from buffer 1, then buffer 0 again, and so on: segment k
    (k >= 1) lives in buffer (k - 1) % 2.

    Hand-over without locks: for each buffer the audio thread publishes the
    segment it wants (request) and the worker publishes the segment the
    buffer now holds (ready), both tagged with the note's generation. The
    audio thread reads a buffer only while it is ready with the segment it
    needs; it requests a buffer again only after leaving it; the worker
    writes a buffer only for an open request, after withdrawing its ready
    tag. So a late refill never writes into a buffer being read, and the
    audio thread never waits: frames not ready yet play as silence and are
    counted as underruns.

    Threads: start and the reads run on the audio thread; serviceStream on
    the engine worker. */
class MDSVoice : public MVoice
{
public:
    /** bufferMemory holds the voice's two buffers (bufferBytes of them),
        zeroed, and outlives the voice. */
    MDSVoice (MInstrument& owner, int streamBufferFrames, bool samples16Bit, void* bufferMemory);

    /** Bytes of memory one voice's two buffers take. */
    static size_t bufferBytes (int streamBufferFrames, bool samples16Bit) noexcept;

    bool start (MZone* zone, int note, int velocity, int channel, float pitchBend, float lfoPitch) override;
    int renderRun (float* left, float* right, int count, const MRunModulation& mod) override;
    int renderRunReference (float* left, float* right, int count, const MRunModulation& mod) override;
    void prefetch() const noexcept override;

    int streamBufferFrames() const noexcept { return frames; }

    /** Worker: fills the buffers that have open requests. */
    void serviceStream();

    /** Where the voice marks that it posted a request (set before it
        plays): the worker then visits only the voices marked. */
    void setRequestMark (std::atomic<uint64_t>* word, uint64_t bit) noexcept
    {
        requestWord = word;
        requestBit = bit;
    }

    /** True while a requested buffer of a sounding note is not filled yet. */
    bool hasOpenRequests() const noexcept
    {
        if (streamZone.load (std::memory_order_acquire) == nullptr)
            return false;

        for (int b = 0; b < 2; ++b)
        {
            const auto want = requested[b].load (std::memory_order_acquire);

            if (want != 0 && ready[b].load (std::memory_order_acquire) != want)
                return true;
        }

        return false;
    }

    /** True from a note's start until the voice falls silent: only then
        does the worker read for it. */
    bool isStreaming() const noexcept { return streamZone.load (std::memory_order_acquire) != nullptr; }

    /** Frames played as silence because a refill came late. */
    uint64_t underrunFrames() const noexcept { return underruns.load (std::memory_order_relaxed); }

    // The stream as the audio thread sees it (tests).
    int getPlayingBuffer() const noexcept { return playingBuffer; }
    int requestsPosted() const noexcept { return posted; }

    /** The zone frame a stream segment starts at: sampleStart + k * n,
        wrapped into the loop for looping zones. */
    static uint64_t segmentStart (const MZone& zone, uint64_t segment, uint64_t bufferLength) noexcept;

private:
    friend struct StreamReader;

    static uint64_t tag (uint32_t generation, uint64_t segment) noexcept
    {
        return ((uint64_t) generation << 40) | segment;
    }

    void ended() noexcept override;
    bool plainFrames (PlainFrames& source) const noexcept;
    bool waitForSegment (uint64_t segment) noexcept;
    void read (float& left, float& right);
    void advance();
    void fetch (int64_t streamFrame, float& left, float& right);
    bool segmentReady (uint64_t segment) const noexcept;
    void request (int buffer, uint64_t segment) noexcept;

    const int frames;
    const bool sixteenBit;
    int16_t* shortBuffers[2] = { nullptr, nullptr };
    float* floatBuffers[2] = { nullptr, nullptr };

    // Audio thread.
    double streamPosition = 0.0;
    int playingBuffer = -1;
    uint64_t currentSegment = 0; // the segment streamPosition is in
    int64_t segmentBase = 0;     // its first stream frame
    uint32_t generation = 0;
    int posted = 0;
    bool fromMemory = false; // the zone holds its whole sample: nothing streams

    // Shared with the worker.
    std::atomic<MZone*> streamZone { nullptr };
    std::atomic<uint64_t> requested[2] { { 0 }, { 0 } };
    std::atomic<uint64_t> ready[2] { { 0 }, { 0 } };
    std::atomic<uint64_t> underruns { 0 };

    // Worker only.
    uint64_t served[2] = { 0, 0 };

    std::atomic<uint64_t>* requestWord = nullptr;
    uint64_t requestBit = 0;
};

} // namespace orvel
