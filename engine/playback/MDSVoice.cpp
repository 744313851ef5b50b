#include "MDSVoice.h"

#include "../MEngine.h"
#include "../MInstrument.h"
#include "../platform/MClock.h"
#include "MVoiceKernel.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace orvel
{

struct StreamReader
{
    static void read (MVoice& voice, double, float& left, float& right)
    {
        static_cast<MDSVoice&> (voice).read (left, right);
    }
};

MDSVoice::MDSVoice (MInstrument& owner, int streamBufferFrames, bool samples16Bit, void* bufferMemory)
    : MVoice (owner)
    , frames (std::max (1, streamBufferFrames))
    , sixteenBit (samples16Bit)
{
    const size_t values = (size_t) frames * 2;

    for (int b = 0; b < 2; ++b)
    {
        if (sixteenBit)
            shortBuffers[b] = static_cast<int16_t*> (bufferMemory) + (size_t) b * values;
        else
            floatBuffers[b] = static_cast<float*> (bufferMemory) + (size_t) b * values;
    }
}

size_t MDSVoice::bufferBytes (int streamBufferFrames, bool samples16Bit) noexcept
{
    return 2 * (size_t) std::max (1, streamBufferFrames) * 2 * (samples16Bit ? sizeof (int16_t) : sizeof (float));
}

uint64_t MDSVoice::segmentStart (const MZone& zone, uint64_t segment, uint64_t bufferLength) noexcept
{
    const uint64_t position = zone.sampleStart + segment * bufferLength;

    if (zone.playbackMode == 2 && zone.loopEnd > zone.loopStart && position >= zone.loopEnd)
        return zone.loopStart + (position - zone.loopEnd) % (zone.loopEnd - zone.loopStart);

    return position;
}

bool MDSVoice::start (MZone* newZone, int newNote, int velocity, int newChannel, float pitchBend, float lfoPitch)
{
    if (newZone == nullptr)
        return false;

    if (! pending && ! active)
    {
        // A fresh note: new generation, preload first, both buffers asked for.
        ++generation;
        streamPosition = 0.0;
        playingBuffer = -1;
        currentSegment = 0;
        segmentBase = 0;
        posted = 0;
        streamZone.store (newZone, std::memory_order_relaxed);

        // A sample short enough to be held whole plays from memory.
        fromMemory = newZone->holdsWholeSample();

        // Half a buffer per sample at most: the voice then enters every
        // segment in turn, each one requested when the one before it was
        // entered, so an offline render waits at most once per refill.
        maxIncrement = fromMemory ? std::numeric_limits<float>::max() : (float) (frames / 2);

        if (! fromMemory)
        {
            request (0, 1);
            request (1, 2);
        }
    }

    return startCommon (newZone, newNote, velocity, newChannel, pitchBend, lfoPitch);
}

void MDSVoice::request (int buffer, uint64_t segment) noexcept
{
    requested[buffer].store (tag (generation, segment), std::memory_order_release);

    if (requestWord != nullptr)
        requestWord->fetch_or (requestBit, std::memory_order_release);

    instrument.streamRequested();
}

bool MDSVoice::segmentReady (uint64_t segment) const noexcept
{
    return ready[(segment - 1) % 2].load (std::memory_order_acquire) == tag (generation, segment);
}

void MDSVoice::ended() noexcept
{
    // The worker reads only for sounding notes; a pass under way finishes
    // its buffer, and the zone stays alive until the pass has left.
    streamZone.store (nullptr, std::memory_order_release);
    requested[0].store (0, std::memory_order_release);
    requested[1].store (0, std::memory_order_release);
}

bool MDSVoice::waitForSegment (uint64_t segment) noexcept
{
    // Offline only: a bounce takes the time the disk needs, so its result
    // does not depend on block size or machine load.
    constexpr double patienceMs = 30000.0;
    const double deadline = MClock::milliseconds() + patienceMs;

    // Only a segment asked for will ever come.
    if (requested[(segment - 1) % 2].load (std::memory_order_acquire) != tag (generation, segment))
        return false;

    while (! segmentReady (segment))
    {
        // The worker cannot serve while a replacement waits for this block.
        if (instrument.isReplacingContent() || MClock::milliseconds() > deadline)
            return false;

        // Woken by the end of the worker's next pass rather than polling;
        // the time-out only bounds a wake that came before the wait.
        const uint64_t seen = MEngine::passesDone();
        MEngine::wake();
        MEngine::waitForPass (seen, 1000);
    }

    return true;
}

void MDSVoice::fetch (int64_t streamFrame, float& left, float& right)
{
    const uint64_t segment = (uint64_t) streamFrame / (uint64_t) frames;
    const auto index = (size_t) ((uint64_t) streamFrame % (uint64_t) frames);

    if (segment == 0)
    {
        zone->readFrame (index, left, right);
        return;
    }

    if (! segmentReady (segment) && ! (instrument.isNonRealtime() && waitForSegment (segment)))
    {
        left = right = 0.0f;
        return;
    }

    const int b = (int) ((segment - 1) % 2);

    if (sixteenBit)
    {
        const int16_t* data = shortBuffers[b];
        left = (float) data[isMono ? index : 2 * index] * (1.0f / 32768.0f);
        right = isMono ? left : (float) data[2 * index + 1] * (1.0f / 32768.0f);
    }
    else
    {
        const float* data = floatBuffers[b];
        left = data[isMono ? index : 2 * index];
        right = isMono ? left : data[2 * index + 1];
    }
}

void MDSVoice::read (float& left, float& right)
{
    const auto whole = (int64_t) streamPosition;
    const float f = (float) (streamPosition - (double) whole);

    // The position only moves forward: follow the segment without dividing.
    while (whole >= segmentBase + frames)
    {
        segmentBase += frames;
        ++currentSegment;
    }

    const bool inReadySegment = currentSegment == 0 || segmentReady (currentSegment)
        || (instrument.isNonRealtime() && waitForSegment (currentSegment));

    if (! inReadySegment)
        underruns.fetch_add (1, std::memory_order_relaxed);

    const int64_t index = whole - segmentBase;

    if (f != 0.0f && inReadySegment && index >= 1 && index + 2 < frames)
    {
        // All four frames in one buffer (or the preload).
        const int method = interpolationMethod();
        const size_t step = isMono ? 1 : 2;
        const size_t first = (size_t) (index - 1) * step;
        const int16_t* shorts = nullptr;
        const float* floats = nullptr;

        if (currentSegment == 0)
        {
            shorts = zone->shortFrames();
            floats = zone->floatFrames();

            if ((uint64_t) index + 2 >= zone->framesInMemory())
                shorts = nullptr, floats = nullptr;
        }
        else if (sixteenBit)
            shorts = shortBuffers[(currentSegment - 1) % 2];
        else
            floats = floatBuffers[(currentSegment - 1) % 2];

        if (shorts != nullptr)
        {
            constexpr float scale = 1.0f / 32768.0f;
            const int16_t* y = shorts + first;
            left = interpolate (method, y[0] * scale, y[step] * scale, y[2 * step] * scale, y[3 * step] * scale, f);
            right = isMono ? left : interpolate (method, y[1] * scale, y[3] * scale, y[5] * scale, y[7] * scale, f);
            advance();
            return;
        }

        if (floats != nullptr)
        {
            const float* y = floats + first;
            left = interpolate (method, y[0], y[step], y[2 * step], y[3 * step], f);
            right = isMono ? left : interpolate (method, y[1], y[3], y[5], y[7], f);
            advance();
            return;
        }
    }

    if (f == 0.0f)
    {
        fetch (whole, left, right);
    }
    else
    {
        float l[4], r[4];

        // The frame before a buffer is the one saved when it was left (zero
        // at the start of a note).
        if (whole % frames == 0)
        {
            l[0] = previousLeft;
            r[0] = previousRight;
        }
        else
        {
            fetch (whole - 1, l[0], r[0]);
        }

        fetch (whole, l[1], r[1]);
        fetch (whole + 1, l[2], r[2]);
        fetch (whole + 2, l[3], r[3]);

        const int method = interpolationMethod();
        left = interpolateFrames (method, l, f);
        right = isMono ? left : interpolateFrames (method, r, f);
    }

    advance();
}

void MDSVoice::advance()
{
    streamPosition += increment;

    const double n = (double) frames;

    if (streamPosition >= n)
    {
        const int wanted = (int) ((int64_t) ((streamPosition - n) / n) % 2);

        if (wanted != playingBuffer)
        {
            // Save the last frame of the buffer being left for the seam.
            const int64_t lastOfOld = ((int64_t) streamPosition / frames) * frames - 1;
            fetch (lastOfOld, previousLeft, previousRight);

            if (playingBuffer >= 0)
            {
                // The buffer just left will hold the segment after the next.
                const uint64_t next = (uint64_t) ((int64_t) streamPosition / frames) + 1;
                request (playingBuffer, next);
                ++posted;
            }

            playingBuffer = wanted;
        }
    }
}

bool MDSVoice::plainFrames (PlainFrames& source) const noexcept
{
    const auto whole = (int64_t) streamPosition;

    if (! sixteenBit || whole < segmentBase || whole >= segmentBase + frames)
        return false;

    int64_t held = frames;

    if (currentSegment == 0)
    {
        source.frames = zone->shortFrames();
        held = std::min<int64_t> (held, (int64_t) zone->framesInMemory());
    }
    else
    {
        // Ready now stays ready until the voice leaves the buffer.
        const int b = (int) ((currentSegment - 1) % 2);

        if (b != playingBuffer || ! segmentReady (currentSegment))
            return false;

        source.frames = shortBuffers[b];
    }

    source.first = segmentBase;
    source.low = (double) (segmentBase + 1);
    source.high = (double) (segmentBase + held - 2);
    // A frame short of the next segment: the switch there is the per-sample step's.
    source.end = (double) (segmentBase + frames - 1);
    return source.frames != nullptr;
}

void MDSVoice::prefetch() const noexcept
{
    if (fromMemory)
    {
        MVoice::prefetch();
        return;
    }

    const auto index = (int64_t) streamPosition - segmentBase - 1;

    if (! sixteenBit || currentSegment == 0 || index < 0 || index >= frames)
        return;

    prefetchFrames (shortBuffers[(currentSegment - 1) % 2] + (size_t) index * (isMono ? 1u : 2u));
}

int MDSVoice::renderRun (float* left, float* right, int count, const MRunModulation& mod)
{
    if (fromMemory)
        return MVoice::renderRun (left, right, count, mod);

    StreamReader reader;

    auto run = [&] (auto method, auto mono)
    {
        constexpr int m = decltype (method)::value;
        constexpr bool oneChannel = decltype (mono)::value;
        auto plain = [&] (float* l, float* r, int n, int offset)
        {
            PlainFrames source;
            source.streamPosition = &streamPosition;
            return plainFrames (source) ? renderPlainStretch<m, oneChannel, true> (source, l, r, n, mod, offset) : 0;
        };
        return renderRunKernel (reader, plain, left, right, count, mod);
    };

    return dispatchVoiceKernel (
        interpolation, isMono, run, [&] { return renderRunWith (reader, left, right, count, mod); });
}

int MDSVoice::renderRunReference (float* left, float* right, int count, const MRunModulation& mod)
{
    if (fromMemory)
        return MVoice::renderRunReference (left, right, count, mod);

    StreamReader reader;
    return renderRunWith (reader, left, right, count, mod);
}

void MDSVoice::serviceStream()
{
    for (int b = 0; b < 2; ++b)
    {
        const uint64_t want = requested[b].load (std::memory_order_acquire);

        if (want == 0 || want == served[b])
            continue;

        MZone* z = streamZone.load (std::memory_order_relaxed);
        served[b] = want;

        // The zone's preload length and format are the buffers' own unless
        // the settings changed after the load; never fill past a buffer.
        if (z == nullptr || z->preloadLength != frames || z->sixteenBit != sixteenBit)
            continue;

        ready[b].store (0, std::memory_order_release);

        const uint64_t segment = want & ((uint64_t (1) << 40) - 1);
        void* destination = sixteenBit ? (void*) shortBuffers[b] : (void*) floatBuffers[b];
        z->fillStreamBuffer (segmentStart (*z, segment, (uint64_t) frames), destination);

        ready[b].store (want, std::memory_order_release);
    }
}

} // namespace orvel
