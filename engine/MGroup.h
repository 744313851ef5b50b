#pragma once

#include "MZoneTable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace orvel
{

class MZone;

/** The stored part of a group: 580 little-endian bytes, kept verbatim in
    instrument files and saved states. */
struct MGroupRecord
{
    int32_t switchMode; // 0 Always, 1 Channel, 2 Note, 3 Controller, 4 Program, 5 Manual
    int32_t switchChannel;
    int32_t switchKey;
    int32_t switchController;
    int32_t switchControllerLow;
    int32_t switchControllerHigh;
    int32_t switchProgram;
    int32_t zoneChoice; // 0 Stack, 1 Round Robin, 2 Random Robin, 3 Total Random
    float attackScale;
    float decayScale;
    float sustainScale;
    float releaseScale;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;
    int32_t velocityLow;
    int32_t releaseTrigger;
    float releaseTriggerDecay; // ms
    float gain;                // dB; at or below -30 the group is silent
    int32_t groupDisabled;
    int32_t outputPair; // stereo pair 0..15
    float pan;
    int32_t active;
    float tune; // semitones
    uint8_t reserved[484];

    static MGroupRecord defaults() noexcept;
};

static_assert (std::is_trivially_copyable_v<MGroupRecord> && std::is_standard_layout_v<MGroupRecord>);
static_assert (sizeof (MGroupRecord) == 580);
static_assert (offsetof (MGroupRecord, attackScale) == 0x20);
static_assert (offsetof (MGroupRecord, keyLow) == 0x30);
static_assert (offsetof (MGroupRecord, velocityHigh) == 0x38);
static_assert (offsetof (MGroupRecord, releaseTrigger) == 0x40);
static_assert (offsetof (MGroupRecord, gain) == 0x48);
static_assert (offsetof (MGroupRecord, outputPair) == 0x50);
static_assert (offsetof (MGroupRecord, active) == 0x58);
static_assert (offsetof (MGroupRecord, tune) == 0x5c);
static_assert (offsetof (MGroupRecord, reserved) == 0x60);

/** A group of zones that is switched, chosen from and routed as one. */
class MGroup : public MGroupRecord
{
public:
    explicit MGroup (std::string groupName);
    ~MGroup();

    MGroupRecord& record() noexcept { return *this; }
    const MGroupRecord& record() const noexcept { return *this; }

    std::string name;
    std::vector<std::unique_ptr<MZone>> zones;
    MZone* lastAddedZone = nullptr;
    int32_t roundRobinIndex = 0;
    int32_t stackIndex = 0;
    MZoneTable zoneTable;

    /** Set by a thread that changed a field; the audio thread recomputes
        the zones at its next block. */
    std::atomic<bool> refreshPending { false };

    /** In the instrument's active list. The stored active field mirrors it,
        but a record laid over the group (a saved state) may say anything. */
    bool listed = false;
};

} // namespace orvel
