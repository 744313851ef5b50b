#pragma once

#include <cstdint>

namespace orvel
{

// Fixed capacities and bounds of the engine, in one place.

/** Output channels the engine renders at most: 16 stereo pairs. */
constexpr int maxOutputChannels = 32;

/** MIDI events one instrument takes between two blocks, from the host and
    from other threads each; more are dropped and counted. A host block
    rarely carries more than a few hundred. */
constexpr int eventQueueCapacity = 8192;

/** Window changes (all notes off, group switches) queued between two blocks;
    a click rate far above any hand's. */
constexpr int controlQueueCapacity = 256;

/** MIDI notes, controllers and velocities. */
constexpr int midiValueCount = 128;

/** Bounds of the voice pool settings in effect. An instrument file may ask
    for anything; the pool must stay playable and its memory sane. */
constexpr int32_t minVoiceCount = 1;
constexpr int32_t maxVoiceCount = 4096;
constexpr int32_t minStreamBufferFrames = 256;
constexpr int32_t maxStreamBufferFrames = 1 << 18;

/** Frames of stream buffer the whole pool may hold (voices x frames): 2^24
    frames is 128 MiB of 16-bit or 256 MiB of float stereo buffers. */
constexpr int64_t maxPoolStreamFrames = int64_t (1) << 24;

/** Text limits of the instrument file, terminator included. */
constexpr int32_t maxTextBytes = 1024;
constexpr int32_t maxLayoutBytes = 52428800;

/** Largest background picture an instrument file may carry. A larger one is
    stepped over unread: the file may be sparse, its size field a lie. */
constexpr int32_t maxImageBytes = 52428800;

/** Keyboard tunings (Scala scales and keyboard mappings): the text read,
    the notes of a scale and the keys of a mapping pattern. */
constexpr int maxTuningTextBytes = 65536;
constexpr int maxScaleNotes = 1024;
constexpr int maxKeyboardMapSize = 128;

/** The pitch a key may be tuned to, in semitones of MIDI note numbers: far
    past hearing both ways, yet every ratio from it stays finite. */
constexpr double lowestKeyPitch = -128.0;
constexpr double highestKeyPitch = 255.0;

} // namespace orvel
