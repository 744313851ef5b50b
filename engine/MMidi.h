#pragma once

// The MIDI numbers the engine, the processor and the tests speak: message
// types, the masks that split a status byte, and the controller numbers the
// engine acts on or keeps through a reset.

namespace orvel
{

struct MMidi
{
    MMidi() = delete;

    // Message types: the high nibble of a status byte.
    static constexpr int noteOff = 0x80;
    static constexpr int noteOn = 0x90; // velocity 0 counts as a note-off
    static constexpr int polyPressure = 0xA0;
    static constexpr int controlChange = 0xB0;
    static constexpr int programChange = 0xC0;
    static constexpr int channelPressure = 0xD0;
    static constexpr int pitchBend = 0xE0;

    static constexpr int typeMask = 0xF0;
    static constexpr int channelMask = 0x0F; // 0-based channel in the low nibble
    static constexpr int dataMask = 0x7F;
    static constexpr int pitchBendCentre = 8192; // 14 bits, data2 * 128 + data1

    // Controller numbers.
    static constexpr int modulationWheel = 1;
    static constexpr int dataEntry = 6; // the pitch-bend range here
    static constexpr int channelVolume = 7;
    static constexpr int balance = 8;
    static constexpr int pan = 10;
    static constexpr int expression = 11;
    static constexpr int balanceFine = 40;    // low 7 bits of balance
    static constexpr int expressionFine = 43; // low 7 bits of expression
    static constexpr int sustainPedal = 64;
    static constexpr int releaseTime = 72;
    static constexpr int attackTime = 73;
    static constexpr int brightness = 74; // the master filter's cutoff here
    static constexpr int decayTime = 75;
    static constexpr int soundController7 = 76; // the sustain level here
    static constexpr int undefined89 = 89;      // no meaning in MIDI; a reset keeps it
    static constexpr int effectsDepth = 91;
    static constexpr int allSoundOff = 120;
    static constexpr int resetAllControllers = 121;
    static constexpr int allNotesOff = 123;

    static constexpr int pedalDownFrom = 64; // a pedal's values from here on mean down
};

} // namespace orvel
