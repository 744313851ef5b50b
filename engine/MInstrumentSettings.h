#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert (
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored records are little-endian images of these structures");

namespace orvel
{

/** The instrument-wide settings: a 592-byte little-endian record stored byte
    for byte in instrument files and in the plug-in's saved state. Booleans
    are int32, set when nonzero. The first four settings come twice: the
    value in effect, then the stored value. */
struct MInstrumentSettings
{
    int32_t streamBufferFrames;
    int32_t storedStreamBufferFrames;
    int32_t samples16Bit;
    int32_t storedSamples16Bit;
    int32_t diskStreaming;
    int32_t storedDiskStreaming;
    int32_t voiceCount;
    int32_t storedVoiceCount;
    int32_t interpolation; // 0 Low, 1 Mid, 2 High
    int32_t velocityCurve; // 0 Normal, 1 Weak, 2 Strong
    int32_t playMode;      // 0 Poly, 1 Mono, 2 Legato
    float glideTime;
    float gain;             // dB
    float pan;              // -1..1
    int32_t lfoShape;       // 0 Triangle, 1 Sin, 2 Saw, 3 Square, 4 Exponent
    int32_t lfoTarget;      // 0 None, 1 Pitch, 2 Expression, 3 Pan
    int32_t lfoDepthSource; // 0 None, 1 Mod Wheel, 2 After Touch, 3 Velocity
    float lfoRate;          // Hz
    float lfoDepth;         // 0..1
    float controller91Level;
    int32_t velocityFloorDb;
    int32_t velocityRangeDb;
    uint8_t reserved58[4];
    int32_t filterType;    // 0 none, 1 low pass, 2 high pass
    float filterCutoff;    // 0..1 -> 20 + 19980 x Hz
    uint32_t accentColour; // 0xAARRGGBB
    int32_t clipOutput;
    int32_t distortionEnable;
    float distortionDrive;
    float distortionGain;
    float distortionMix;
    int32_t fixedVelocity;
    int32_t convolutionEnable;
    int32_t delaySyncRight; // 0 delayTime, 1..13 tempo-synced note value
    int32_t delayEnable;
    float delayTime; // seconds
    int32_t delaySyncLeft;
    float delayFeedback;
    float delayMix;
    int32_t chorusEnable;
    float chorusFrequency; // Hz
    float chorusMod;
    float chorusMix;
    int32_t reverbEnable;
    float reverbSize;
    float reverbDamping;
    float reverbWidth;
    float reverbMix;
    uint8_t reservedC0[400];

    /** A record with every default value and zeroed reserved bytes. */
    static MInstrumentSettings defaults() noexcept;

    /** Copies the stored copies of the first four settings over the values
        in effect, as a load does. */
    void applyStoredCopies() noexcept;

    /** Keeps the voice pool settings in effect inside the engine's bounds
        (voice count 1..4096, stream buffers 256..262144 frames, and at most
        2^24 stream frames over the whole pool). The stored copies keep what
        the file said. */
    void boundPoolSettings() noexcept;
};

static_assert (std::is_trivially_copyable_v<MInstrumentSettings> && std::is_standard_layout_v<MInstrumentSettings>);
static_assert (sizeof (MInstrumentSettings) == 592);
static_assert (offsetof (MInstrumentSettings, storedVoiceCount) == 0x1c);
static_assert (offsetof (MInstrumentSettings, interpolation) == 0x20);
static_assert (offsetof (MInstrumentSettings, glideTime) == 0x2c);
static_assert (offsetof (MInstrumentSettings, lfoShape) == 0x38);
static_assert (offsetof (MInstrumentSettings, controller91Level) == 0x4c);
static_assert (offsetof (MInstrumentSettings, velocityRangeDb) == 0x54);
static_assert (offsetof (MInstrumentSettings, filterType) == 0x5c);
static_assert (offsetof (MInstrumentSettings, accentColour) == 0x64);
static_assert (offsetof (MInstrumentSettings, distortionMix) == 0x78);
static_assert (offsetof (MInstrumentSettings, convolutionEnable) == 0x80);
static_assert (offsetof (MInstrumentSettings, delayTime) == 0x8c);
static_assert (offsetof (MInstrumentSettings, delayMix) == 0x98);
static_assert (offsetof (MInstrumentSettings, chorusMix) == 0xa8);
static_assert (offsetof (MInstrumentSettings, reverbMix) == 0xbc);
static_assert (offsetof (MInstrumentSettings, reservedC0) == 0xc0);

} // namespace orvel
