#pragma once

#include "MLimits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel
{

/** A keyboard tuning: the pitch each MIDI key plays, from a Scala scale
    (.scl text) and keyboard mapping (.kbm text), or 12-tone equal
    temperament with key 69 at 440 Hz. Pitches are MIDI note numbers in
    12-tone terms, 69 + 12 log2 (f / 440), worked out once for all 128 keys.

    Threads: a plain value, made and read on any thread. MInstrument takes
    one on the message thread and hands its key table to the audio thread
    (MKeyTableMailbox). */
class MTuning
{
public:
    /** 12-tone equal temperament, key 69 at 440 Hz, every key mapped. */
    MTuning();

    /** A tuning from a scale and a keyboard mapping (empty: degree 0 on key
        60, key 69 at 440 Hz, one key per degree). nullopt on text that is
        not one, with error saying which file, the line and why. */
    static std::optional<MTuning> fromScala (std::string_view scl, std::string_view kbm, std::string& error);

    /** The pitch key note plays; for keys outside 0..127 or unmapped, the
        key itself. */
    double pitchOf (int note) const noexcept;

    /** False for keys the mapping leaves out ('x' or outside its first and
        last note) and keys outside 0..127: such a key plays nothing. */
    bool isMapped (int note) const noexcept;

    /** Every key mapped and at its 12-tone equal pitch (within 1e-9
        semitones, then exactly). */
    bool isEqualTemperament() const noexcept { return equal; }

    const std::string& description() const noexcept { return text; }
    int scaleSize() const noexcept { return notes; }

private:
    std::array<double, midiValueCount> pitches {};
    std::array<bool, midiValueCount> mapped {};
    std::string text;
    int notes = 12;
    bool equal = true;
};

/** What the audio thread reads of a tuning: the pitch and whether it is
    mapped, for each key. */
struct MKeyTable
{
    MKeyTable() noexcept;
    void copyFrom (const MTuning& tuning) noexcept;

    std::array<double, midiValueCount> pitch {};
    std::array<uint8_t, midiValueCount> mapped {};
};

/** The latest key table, from one writing thread to the audio thread: three
    tables that writer and reader swap through one atomic index, so neither
    waits nor allocates, and the table taken is always the last posted. */
class MKeyTableMailbox
{
public:
    /** The writing thread (one at a time). */
    void post (const MTuning& tuning) noexcept;

    /** The reading thread: true when a newer table became current. */
    bool take() noexcept;

    /** The reading thread's table (equal temperament until a take). */
    const MKeyTable& current() const noexcept { return tables[front]; }

private:
    static constexpr uint8_t fresh = 4; // set in middle by a post, cleared by a take
    std::array<MKeyTable, 3> tables;
    std::atomic<uint8_t> middle { 1 };
    uint8_t back = 2;  // writer's
    uint8_t front = 0; // reader's
};

} // namespace orvel
