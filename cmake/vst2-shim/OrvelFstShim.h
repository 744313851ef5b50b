// The VST 2 interface as JUCE expects it, on top of Debian's fst-dev.
//
// fst declares two structures shorter than the layout hosts and JUCE use:
// VstSpeakerArrangement ends in an open array (JUCE allocates and copies it
// as if it held 8 speakers) and VstPinProperties lacks its 48 trailing
// reserved bytes. Left as they are, a host writes past the allocation when it
// asks our multi-bus plug-in for its arrangement, and the wrapper writes past
// a pin-properties block. fst's short declarations are renamed out of the way
// and replaced by full-size ones with the same field order.
//
// fst also leaves the pin flags at 0 ("not yet discovered"). Hosts then see
// 32 inactive mono pins instead of 16 stereo outputs, so the flags get the
// values every VST 2 host uses.
//
// JUCE includes this inside its namespace Vst2; everything below lands there.
#pragma once

#ifndef FST2VST
# define FST2VST 1
#endif

#define VstSpeakerArrangement OrvelFstShortSpeakerArrangement
#define VstPinProperties OrvelFstShortPinProperties
#define kVstPinIsActive orvelFstUnknownPinIsActive
#define kVstPinUseSpeaker orvelFstUnknownPinUseSpeaker
#define kVstPinIsStereo orvelFstUnknownPinIsStereo
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement
#undef VstPinProperties
#undef kVstPinIsActive
#undef kVstPinUseSpeaker
#undef kVstPinIsStereo

enum
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2
};

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

struct VstPinProperties
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char future[48];
};

static_assert (sizeof (VstSpeakerProperties) == 112, "speaker properties layout");
static_assert (sizeof (VstSpeakerArrangement) == 8 + 8 * 112, "speaker arrangement layout");
static_assert (sizeof (VstPinProperties) == 128, "pin properties layout");
