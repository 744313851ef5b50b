/*
 * Opens a sample, takes its defaults and fills the memory that notes play from: the whole sample,
 * or for a streaming zone an opening stretch, with later ones read by fillStreamBuffer. Opening
 * has to come first because it sets the mono flag that sizes the buffers; fillMemory then picks
 * preload or loadWhole. Whole loads, preloads and refills share readInto, which pads short reads
 * with zeros. The loop fade mixes in frames that readPreLoopFrames must have read beforehand.
 * computeDerived and clampPoints work on the record's numbers and leave the source alone.
 */
#include "MZone.h"

#include "MEmbeddedSoundFile.h"
#include "MFieldRanges.h"
#include "MGroup.h"
#include "MPanLaw.h"
#include "MRelaxed.h"
#include "platform/MClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvel
{

namespace
{
// Share of the remaining distance to cover per sample so that 1/e of it is left after the given
// time. 100 ms at 44100 Hz is 4410 samples, giving 1 - e^(-1/4410), about 0.000227. computeDerived
// calls this only for times above zero, as zero would divide by zero.
float envelopeCoefficient (float milliseconds, float sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (milliseconds * sampleRate / 1000.0f));
}

} // namespace

MZone::MZone (bool samples16Bit, bool diskStreaming, int streamBufferFrames)
    : partial (diskStreaming)
    , sixteenBit (samples16Bit)
    , preloadLength (std::max (1, streamBufferFrames))
{
    // Clears the stored record alone, reserved bytes included; the other members keep their own
    // initial values.
    std::memset (&record(), 0, sizeof (MZoneRecord));
}

MZone::~MZone() = default;

bool MZone::createSource (const std::string& path, MSharedFileStream handle, int64_t position)
{
    if (! openSource (path, std::move (handle), position))
        return false;

    fillMemory();
    return true;
}

bool MZone::openSource (const std::string& path, MSharedFileStream handle, int64_t position)
{
    if (handle != nullptr)
    {
        source = std::make_unique<MEmbeddedSoundFile> (path);

        if (! source->open (path, std::move (handle), position))
            return false;
    }
    else if ((source = openSampleFile (path)) == nullptr)
    {
        return false;
    }

    return takeOpenedSource();
}

bool MZone::adoptSource (std::unique_ptr<MSoundFile> made)
{
    source = std::move (made);

    // A failed open drops the source, so the zone is left without one.
    if (source == nullptr || ! source->open (source->path(), nullptr, 0))
    {
        source.reset();
        return false;
    }

    return takeOpenedSource();
}

bool MZone::takeOpenedSource()
{
    // Overwrites end, mode, envelope and loop in the record, so settings kept elsewhere have to be
    // applied after opening.
    takeSourceDefaults (*source);
    mono = source->channelCount() == 1;
    sourceRate = source->sampleRate();
    loaded = true;
    return true;
}

void MZone::fillMemory()
{
    if (partial)
        preload();
    else
        loadWhole();
}

uint64_t MZone::memoryBytes() const noexcept
{
    const uint64_t length = sourceLength();
    // Works from the source's length, so it can be asked before memory is filled. A stereo 16-bit
    // zone streaming with a preload of 16384 frames takes 16384 * 2 * 2 = 65536 bytes, and a
    // crossfade adds 2 * 4000 * 4 = 32000.
    const uint64_t frames = partial ? std::min<uint64_t> (length, (uint64_t) preloadLength) : length;
    const uint64_t preLoopBytes = loopCrossfade != 0 ? 2u * crossfadeFrames * sizeof (float) : 0u;
    return frames * (uint64_t) channelCount() * (sixteenBit ? 2u : 4u) + preLoopBytes;
}

void MZone::takeSourceDefaults (const MSoundFile& opened) noexcept
{
    const uint64_t length = opened.lengthInFrames();
    // sampleEnd names the last frame: 1000 frames give 999. The test keeps an empty source from
    // wrapping around.
    sampleEnd = length > 0 ? length - 1 : 0;
    playbackMode = 0;
    attack = decay = sustain = 0.0f;
    release = 100.0f;

    if (opened.hasLoop())
    {
        // A "smpl" loop names its last frame; loopEnd is the frame the
        // voice jumps back from, one further.
        playbackMode = 2;
        loopStart = opened.sourceLoopStart();
        loopEnd = opened.sourceLoopEnd() + 1;
    }
    else
    {
        loopStart = 0;
        loopEnd = sampleEnd;
    }

    if (opened.hasSampleInfo())
        rootKey = opened.sourceRootKey();
}

void MZone::computeDerived (const MGroup* g, float sampleRate) noexcept
{
    MFieldRanges::bound (record());

    // Host automation stores group fields from its own thread.
    const float attackScale = g != nullptr ? loadRelaxed (g->attackScale) : 1.0f;
    const float decayScale = g != nullptr ? loadRelaxed (g->decayScale) : 1.0f;
    const float releaseScale = g != nullptr ? loadRelaxed (g->releaseScale) : 1.0f;
    // A sustain scale of 1 changes nothing and 0.5 lowers sustain by 15 dB; the cap at 0 dB below
    // stops larger scales from lifting it above full level.
    const float sustainOffset = g != nullptr ? (loadRelaxed (g->sustainScale) - 1.0f) * 30.0f : 0.0f;
    const float groupGain = g != nullptr ? loadRelaxed (g->gain) : 0.0f;
    const float groupPan = g != nullptr ? loadRelaxed (g->pan) : 0.0f;

    const float a = attackScale * attack;
    attackCoefficient = a > 0.0f ? envelopeCoefficient (a, sampleRate) : 1.0f;

    const float s = std::min (0.0f, sustainOffset + sustain);
    sustainGain = std::pow (10.0f, s / 20.0f);

    float d = decayScale * decay;
    // A coefficient of 0 would never move the level down to a sustain below 0 dB, so a missing
    // decay becomes 1 ms.
    if (s < 0.0f && d == 0.0f)
        d = 1.0f;
    decayCoefficient = d > 0.0f ? envelopeCoefficient (d, sampleRate) : 0.0f;

    float r = releaseScale * release;
    // Outside one-shot mode a zero release becomes 1 ms; a one-shot zone keeps the coefficient 0.
    if (r <= 0.0f && playbackMode != 1)
        r = 1.0f;
    releaseCoefficient = r > 0.0f ? envelopeCoefficient (r, sampleRate) : 0.0f;

    // A group gain of -30 dB or less means silence, whatever the zone's own gain; above that the
    // two add in dB.
    if (g == nullptr)
        zoneGain = std::pow (10.0f, gain / 20.0f);
    else
        zoneGain = groupGain <= -30.0f ? 0.0f : std::pow (10.0f, (groupGain + gain) / 20.0f);

    const auto law = MPanLaw::at (std::clamp (pan + groupPan, -1.0f, 1.0f));
    panLeft = law.left;
    panRight = law.right;
}

// The order matters: sampleEnd is settled first, then sampleStart and the loop are fitted to it.
// With 1000 frames, sampleEnd 5000 becomes 999, loopEnd 2000 becomes 1000 and loopStart 1500
// becomes 999. Raising a zero end to 1 keeps the unsigned "end - 1" from wrapping.
void MZone::clampPoints (uint64_t length) noexcept
{
    // Callers leave out samples shorter than two frames: L - 1 would be 0.
    const uint64_t last = length > 0 ? length - 1 : 0;

    if (sampleEnd >= length)
        sampleEnd = last;
    if (sampleStart >= length)
        sampleStart = last;
    if (sampleEnd == 0)
        sampleEnd = 1;
    if (sampleStart >= sampleEnd)
        sampleStart = sampleEnd - 1;
    // A loop may take in the last frame (sampleEnd itself): it then jumps
    // back from one past it, and the note never reaches its end.
    if (loopEnd > sampleEnd + 1)
        loopEnd = sampleEnd + 1;
    if (loopStart < sampleStart)
        loopStart = sampleStart;
    if (loopEnd == 0)
        loopEnd = 1;
    if (loopStart >= loopEnd)
        loopStart = loopEnd - 1;
}

void MZone::allocateMemory (uint64_t frames)
{
    // Both old buffers go before the new one is allocated, so the two are not held at once. Zero
    // frames leave both null, and readFrame then gives silence because framesHeld is 0.
    const size_t values = (size_t) frames * (size_t) channelCount();
    floatData.reset();
    shortData.reset();

    if (values > 0)
    {
        if (sixteenBit)
            shortData.reset (new int16_t[values]);
        else
            floatData.reset (new float[values]);
    }

    framesHeld = frames;
}

void MZone::readWhole()
{
    source->seek (0);
    allocateMemory (source->lengthInFrames());
    readInto (sixteenBit ? (void*) shortData.get() : (void*) floatData.get(), 0, framesHeld);

    wholeSample = true;
}

void MZone::loadWhole()
{
    if (source == nullptr)
        return;

    source->reopen();

    // If the file cannot be opened again, memory and framesHeld stay as they were.
    if (! source->isOpen())
        return;

    readWhole();
    source->close();
}

void MZone::preload()
{
    if (source == nullptr)
        return;

    source->reopen();

    if (! source->isOpen())
        return;

    // A preload longer than the sample would hold the same frames again (or
    // silence): a short sample is held whole and never streamed.
    if (source->lengthInFrames() <= (uint64_t) preloadLength)
    {
        readWhole();
    }
    else
    {
        // Here frame 0 of memory is frame sampleStart of the source, unlike a sample held whole,
        // where both count from 0.
        allocateMemory ((uint64_t) preloadLength);
        wholeSample = false;
        fillStreamBuffer (sampleStart, sixteenBit ? (void*) shortData.get() : (void*) floatData.get());
    }

    // fillStreamBuffer may have left the file open through keepOpen, so it is closed here.
    source->close();
    lastDiskRead = MClock::milliseconds();
}

// atFrame counts frames within destination, not in the source, which is read from its current
// position. The result is the number of frames delivered, without the padding.
uint64_t MZone::readInto (void* destination, uint64_t atFrame, uint64_t frames)
{
    const size_t offset = (size_t) atFrame * (size_t) channelCount();
    uint64_t got;

    if (sixteenBit)
        got = source->readInt16 (static_cast<int16_t*> (destination) + offset, frames);
    else
        got = source->readFloat (static_cast<float*> (destination) + offset, frames);

    // Frames the source could not deliver play as silence, never as what a
    // reused buffer held before.
    const size_t from = offset + (size_t) got * (size_t) channelCount();
    const size_t to = offset + (size_t) frames * (size_t) channelCount();

    if (sixteenBit)
        std::fill (static_cast<int16_t*> (destination) + from, static_cast<int16_t*> (destination) + to, int16_t (0));
    else
        std::fill (static_cast<float*> (destination) + from, static_cast<float*> (destination) + to, 0.0f);

    return got;
}

// Fades the last frames before endFrame into those that precede loopStart, so the jump back
// continues smoothly. With length 1000, m is 1000 and the fade uses pre-loop frames 3000 to 3999,
// the weight t rising from 0 to 0.999.
void MZone::crossfade (void* destination, uint64_t endFrame, uint64_t length)
{
    const int m = (int) std::min<uint64_t> (length, crossfadeFrames);
    const int channels = channelCount();

    for (int i = 0; i < m; ++i)
    {
        const float t = (float) i / (float) m;
        const size_t frame = (size_t) (endFrame - (uint64_t) m + (uint64_t) i);

        for (int c = 0; c < channels; ++c)
        {
            // Pre-loop frames are stored as pairs even for a mono zone, hence the fixed step of 2.
            const float p
                = preLoopFrames.empty() ? 0.0f : preLoopFrames[(size_t) (crossfadeFrames - m + i) * 2 + (size_t) c];
            const size_t index = frame * (size_t) channels + (size_t) c;

            if (sixteenBit)
            {
                auto& out = static_cast<int16_t*> (destination)[index];
                // Full scale 1.0 becomes 32768, one more than int16_t holds, so the mix is clamped
                // before the cast.
                out = (int16_t) std::clamp ((float) out * (1.0f - t) + p * 32768.0f * t, -32768.0f, 32767.0f);
            }
            else
            {
                auto& out = static_cast<float*> (destination)[index];
                out = out * (1.0f - t) + p * t;
            }
        }
    }
}

uint64_t MZone::fillStreamBuffer (uint64_t position, void* destination)
{
    if (source == nullptr || destination == nullptr)
        return position;

    const uint64_t n = (uint64_t) preloadLength;
    uint64_t next;

    source->reopen();
    source->seek (position);

    // When the loop ends exactly at the buffer's end, the plain read below serves; the next call
    // then starts at loopEnd, finds d = 0 and goes straight to loopStart.
    if (playbackMode == 2 && loopEnd > loopStart && loopEnd < position + n)
    {
        const uint64_t d = loopEnd > position ? loopEnd - position : 0;
        uint64_t written = 0;

        if (d > 0)
        {
            readInto (destination, 0, d);
            written = d;

            if (loopCrossfade != 0)
                crossfade (destination, written, d);
        }

        const uint64_t loopLength = loopEnd - loopStart;
        // d is below n by the test above, so n - d cannot wrap. With n 1000, loop 200 to 500 and
        // position 450, d is 50, then come 3 passes of 300 and a rest of 50, and the next position
        // is 250.
        const uint64_t passes = (n - d) / loopLength;
        const uint64_t rest = (n - d) % loopLength;

        for (uint64_t pass = 0; pass < passes; ++pass)
        {
            source->seek (loopStart);
            readInto (destination, written, loopLength);
            written += loopLength;

            if (loopCrossfade != 0)
                crossfade (destination, written, loopLength);
        }

        source->seek (loopStart);
        next = loopStart;

        // Advances by the frames delivered, so a short read does not move the position past the
        // data.
        if (rest > 0)
            next += readInto (destination, written, rest);
    }
    else
    {
        next = position + readInto (destination, 0, n);
    }

    if (! source->keepOpen())
        source->close();

    lastDiskRead = MClock::milliseconds();
    return next;
}

void MZone::readPreLoopFrames()
{
    // Zeros come first: if loopStart lies within the first 4000 frames or the file cannot be
    // opened, the fade runs to silence. Call this again when loopStart changes.
    preLoopFrames.assign (2 * crossfadeFrames, 0.0f);

    if (source == nullptr || loopStart < (uint64_t) crossfadeFrames)
        return;

    source->reopen();

    if (! source->isOpen())
        return;

    source->seek (loopStart - crossfadeFrames);

    if (mono)
    {
        std::array<float, crossfadeFrames> frames {};
        source->readFloat (frames.data(), crossfadeFrames);

        for (size_t i = 0; i < frames.size(); ++i)
            preLoopFrames[2 * i] = preLoopFrames[2 * i + 1] = frames[i];
    }
    else
    {
        source->readFloat (preLoopFrames.data(), crossfadeFrames);
    }

    source->close();
}

} // namespace orvel
