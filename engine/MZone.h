#pragma once

#include "MFileStream.h"
#include "MSoundFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace orvel
{

class MGroup;

/** The stored part of a zone: 608 little-endian bytes. */
struct MZoneRecord
{
    int32_t rootKey;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;
    int32_t velocityLow;
    int32_t playbackMode; // 0 normal, 1 one-shot, 2 loop
    uint64_t sampleStart;
    uint64_t sampleEnd;
    uint64_t loopStart;
    uint64_t loopEnd;
    float gain;     // dB
    float pan;      // -1..1
    float attack;   // ms
    float decay;    // ms
    float sustain;  // dB
    float release;  // ms
    float fineTune; // cents
    int32_t fixedPitch;
    int32_t ignoreVelocity;
    int32_t exclusiveGroup;
    int32_t loopCrossfade;
    uint8_t reserved[508];
};

static_assert (std::is_trivially_copyable_v<MZoneRecord> && std::is_standard_layout_v<MZoneRecord>);
static_assert (sizeof (MZoneRecord) == 608);
static_assert (offsetof (MZoneRecord, playbackMode) == 0x14);
static_assert (offsetof (MZoneRecord, sampleStart) == 0x18);
static_assert (offsetof (MZoneRecord, loopEnd) == 0x30);
static_assert (offsetof (MZoneRecord, gain) == 0x38);
static_assert (offsetof (MZoneRecord, fineTune) == 0x50);
static_assert (offsetof (MZoneRecord, loopCrossfade) == 0x60);
static_assert (offsetof (MZoneRecord, reserved) == 0x64);

/** One sample mapped onto a key and velocity range, with its points,
    envelope, gain and pan, and the sample memory voices play from.

    Threads: built on the loading thread; read by voices on the audio thread
    (readFrame) and filled by the engine worker (fillStreamBuffer) while the
    instrument plays. */
class MZone : public MZoneRecord
{
public:
    static constexpr int crossfadeFrames = 4000;

    /** A zone with a zeroed record and the memory format of the instrument
        it is made for. */
    MZone (bool samples16Bit, bool diskStreaming, int streamBufferFrames);
    ~MZone();

    MZoneRecord& record() noexcept { return *this; }
    const MZoneRecord& record() const noexcept { return *this; }

    /** Opens the source (a sample file's path, read by openSampleFile, or
        the embedded block at position of a shared instrument file), takes
        its defaults and fills memory. */
    bool createSource (const std::string& path, MSharedFileStream handle, int64_t position);

    /** createSource without filling memory: a loader checks memoryBytes
        against its limit first, then calls fillMemory. */
    bool openSource (const std::string& path, MSharedFileStream handle, int64_t position);

    /** openSource for a source already made (a sample inside a bank):
        opened here, its defaults taken. */
    bool adoptSource (std::unique_ptr<MSoundFile> made);

    /** preload when the zone streams, else loadWhole. */
    void fillMemory();

    /** Bytes of the zone's memory: the whole sample, or for a streaming
        zone its preload, which is never longer than the sample; and the
        pre-loop frames when the zone crossfades. */
    uint64_t memoryBytes() const noexcept;

    /** True when memory holds every frame of the sample from frame 0, so
        voices play it from memory even when the instrument streams. */
    bool holdsWholeSample() const noexcept { return wholeSample; }

    /** What a newly opened source sets in the record: end, mode, envelope,
        loop and root key. */
    void takeSourceDefaults (const MSoundFile& opened) noexcept;

    /** Derived values from the record, the group (may be null) and the rate. */
    void computeDerived (const MGroup* group, float sampleRate) noexcept;

    /** Keeps start, end and loop points inside a source of length frames. */
    void clampPoints (uint64_t length) noexcept;

    void loadWhole();

    /** A streaming zone's memory: preloadLength frames from sampleStart, or
        the whole sample when it is no longer than that. */
    void preload();

    /** Fills preloadLength frames of destination (int16 when the zone is
        16-bit, else float; channelCount() values per frame) from frame
        position, following the loop; returns the next position to read. */
    uint64_t fillStreamBuffer (uint64_t position, void* destination);

    /** The 4000 frames before loopStart, for the loop crossfade. */
    void readPreLoopFrames();

    /** A frame of the zone's memory as floats, clamped to the frames held. */
    void readFrame (uint64_t frame, float& left, float& right) const noexcept
    {
        if (framesHeld == 0)
        {
            left = right = 0.0f;
            return;
        }

        const size_t index = (size_t) (frame < framesHeld ? frame : framesHeld - 1) * (mono ? 1u : 2u);

        if (sixteenBit)
        {
            left = (float) shortData[index] * (1.0f / 32768.0f);
            right = mono ? left : (float) shortData[index + 1] * (1.0f / 32768.0f);
        }
        else
        {
            left = floatData[index];
            right = mono ? left : floatData[index + 1];
        }
    }

    /** The zone's memory, interleaved by channel: int16 for 16-bit zones,
        float otherwise (the other is null). */
    const int16_t* shortFrames() const noexcept { return shortData.get(); }
    const float* floatFrames() const noexcept { return floatData.get(); }

    int channelCount() const noexcept { return mono ? 1 : 2; }
    uint64_t sourceLength() const noexcept { return source != nullptr ? source->lengthInFrames() : 0; }
    uint64_t framesInMemory() const noexcept { return framesHeld; }

    // Derived values (computeDerived).
    float attackCoefficient = 1.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustainGain = 1.0f;
    float panLeft = 1.0f;
    float panRight = 1.0f;
    float zoneGain = 1.0f;

    MGroup* group = nullptr;
    bool loaded = false;
    int32_t sourceRate = 44100; // the source's sample rate, kept for voices
    double lastDiskRead = 0.0;
    std::unique_ptr<MSoundFile> source;
    bool mono = false;
    const bool partial;
    const bool sixteenBit;
    const int preloadLength;

    // Not zeroed when allocated: every frame is read into before it plays.
    std::unique_ptr<float[]> floatData;
    std::unique_ptr<int16_t[]> shortData;
    // The 4000 stereo frames before loopStart, interleaved; allocated only
    // for a zone that crossfades (32 KB in every zone would make a file of
    // many small zones take fifty times its size).
    std::vector<float> preLoopFrames;

private:
    bool takeOpenedSource();
    void allocateMemory (uint64_t frames);
    uint64_t readInto (void* destination, uint64_t atFrame, uint64_t frames);
    void crossfade (void* destination, uint64_t endFrame, uint64_t length);

    void readWhole();

    uint64_t framesHeld = 0;
    bool wholeSample = false;
};

} // namespace orvel
