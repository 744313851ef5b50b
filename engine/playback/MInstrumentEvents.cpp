// MIDI intake and note handling of MInstrument: the event queue, group
// switching, zone choice, voice allocation and the controllers.

#include "../MEngine.h"
#include "../MEngineProbe.h"
#include "../MInstrument.h"
#include "../MMidi.h"
#include "../MRelaxed.h"
#include "../platform/MClock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

namespace orvel
{

namespace
{
// How a group's switchMode decides, at each dispatched event, whether updateSwitching keeps the
// group in the active list. A stored value that matches none of the switching modes is treated
// like manual.
enum SwitchMode
{
    always,
    byChannel,
    byNote,
    byController,
    byProgram,
    manual
};

// How pickZone chooses among the zones that match a key and velocity. Stack hands out all of them,
// one per call; the other modes hand out one per note, and an unknown value draws like
// totalRandom.
enum ZoneChoice
{
    stack,
    roundRobin,
    randomRobin,
    totalRandom
};

// What a controller reset leaves as it was: volume, balance, pan and
// expression (with the fine halves of two of them), the pitch-bend range,
// the sound controllers, the effects depth, 89, and the reset itself.
constexpr int controllersKeptByReset[]
    = { MMidi::dataEntry, MMidi::channelVolume, MMidi::balance, MMidi::pan, MMidi::expression, MMidi::balanceFine,
          MMidi::expressionFine, MMidi::releaseTime, MMidi::attackTime, MMidi::brightness, MMidi::decayTime,
          MMidi::soundController7, MMidi::undefined89, MMidi::effectsDepth, MMidi::resetAllControllers };
} // namespace

namespace
{
/** Note-offs, pedal releases and the all-off controllers: what must reach
    every voice that still sounds after a replacement. */
bool isRelease (int type, int data1, int data2) noexcept
{
    // A note-on with velocity 0 is a note-off in MIDI, so it has to pass as a release too.
    if (type == MMidi::noteOff || (type == MMidi::noteOn && data2 == 0))
        return true;

    if (type != MMidi::controlChange)
        return false;

    // Only lifting the pedal counts. Pressing it during a replacement is dropped like a new note.
    return (data1 == MMidi::sustainPedal && data2 < MMidi::pedalDownFrom) || data1 == MMidi::allSoundOff
        || data1 == MMidi::allNotesOff;
}
} // namespace

// Masks each part to its MIDI range and sends the event one of two ways. An offset of -1 means
// "now" and goes through postedEvents with an offset taken from the clock; any other offset is the
// host's and goes to hostEvents. takeEvents joins the two at the start of a block.
void MInstrument::addMidiEvent (int type, int channel, int data1, int data2, int sampleOffset)
{
    // New notes are what a suspended plug-in would never have heard: they
    // would start late on content they were not played for. Releases are
    // kept, or a voice that outlives the replacement would hang.
    if (contentLock.isReplacing()
        && ! isRelease (type & MMidi::typeMask, data1 & MMidi::dataMask, data2 & MMidi::dataMask))
        return;

    MEvent event;
    event.status = (uint8_t) ((type & MMidi::typeMask) | (channel & MMidi::channelMask));
    event.data1 = (uint8_t) (data1 & MMidi::dataMask);
    event.data2 = (uint8_t) (data2 & MMidi::dataMask);
    event.sampleOffset = sampleOffset;

    if (sampleOffset != -1)
    {
        queueHostEvent (event);
        return;
    }

    // Time since the block began, in samples: 5 ms at 48 kHz gives 240.
    const double offset = (MClock::milliseconds() - blockStartTime.load (std::memory_order_relaxed))
        * (double) sampleRate.load (std::memory_order_relaxed) / 1000.0;
    // Tested as a double, because casting a value outside the int32_t range is undefined. A
    // negative or huge offset becomes INT32_MAX, which takeEvents finds past the block and, the
    // event being live, moves to sample 0.
    event.sampleOffset = offset >= 0.0 && offset < (double) INT32_MAX ? (int32_t) offset : INT32_MAX;
    event.live = true;
    postedEvents.push (event);
}

void MInstrument::queueHostEvent (const MEvent& event) noexcept
{
    // Fixed room, reserved up front: in real time never a reallocation on
    // this thread. A bounce, which has time and must play every event of a
    // file, makes room (failing that, it drops too).
    if (hostEvents.size() < hostEvents.capacity())
    {
        hostEvents.push_back (event);
        return;
    }

    if (isNonRealtime())
    {
        // The function is noexcept, so a failed allocation that escaped would end the program;
        // caught here, it falls through to the drop count.
        try
        {
            hostEvents.push_back (event);
            return;
        }
        catch (const std::bad_alloc&)
        {
        }
    }

    droppedHostEvents.fetch_add (1, std::memory_order_relaxed);
}

// Queues the value 0 for each controller outside the kept list, through whichever queue the caller
// hands in. The sustain pedal and the all-off controllers are among them, so a reset also lifts
// the pedal and cuts the sounding voices.
template <typename Queue> void MInstrument::queueControllerReset (Queue&& queue)
{
    for (int controller = 0; controller < midiValueCount; ++controller)
    {
        if (std::find (std::begin (controllersKeptByReset), std::end (controllersKeptByReset), controller)
            != std::end (controllersKeptByReset))
            continue;

        MEvent event;
        event.status = MMidi::controlChange;
        event.data1 = (uint8_t) controller;
        event.data2 = 0;
        event.sampleOffset = 0;
        event.live = true; // due at the start of the next block
        queue (event);
    }
}

void MInstrument::resetControllers()
{
    // Queued past the drop of addMidiEvent: a load asks for it.
    queueControllerReset ([this] (const MEvent& event) { postedEvents.push (event); });
}

void MInstrument::takeEvents (int numSamples)
{
    // Live events posted from here on measure their offset from this moment and are normally taken
    // one block later at that same offset, which keeps their spacing at the cost of a block's
    // delay.
    blockStartTime.store (MClock::milliseconds(), std::memory_order_relaxed);

    // Other threads' events first: queued before this block's host events.
    // Within reserved room: no allocation on this thread.
    workingEvents.clear();
    workingIndex = 0;
    postedEvents.drain ([this] (const MEvent& event) { workingEvents.push_back (event); });
    workingEvents.insert (workingEvents.end(), hostEvents.begin(), hostEvents.end());

    // What a bounce's crowded block grew gives way to the fixed room again.
    if (hostEvents.capacity() > (size_t) eventQueueCapacity)
    {
        // clear() would keep the grown capacity, so a new vector is swapped in and the large one
        // is freed with fixedRoom. Capacity grows only in a bounce, where allocating is allowed.
        std::vector<MEvent> fixedRoom;
        fixedRoom.reserve (eventQueueCapacity);
        hostEvents.swap (fixedRoom);
    }

    hostEvents.clear();

    // Every offset into the block. A live event whose clock offset lies past
    // it was queued while no block ran (a load): it is overdue and due at
    // once. A host event late, early or beyond the block plays at its end.
    const int last = numSamples - 1;

    // In a block of 512, a live event at 600 moves to 0, while host events at 600 or -3 move to
    // 511.
    for (auto& event : workingEvents)
        if (event.sampleOffset < 0 || event.sampleOffset > last)
            event.sampleOffset = event.live ? 0 : last;

    // In time order, events of one sample in queue order, so that no event
    // waits for one queued before it but due later. Insertion sort: stable,
    // without allocating, and linear for the usual queue already in order.
    for (size_t i = 1; i < workingEvents.size(); ++i)
    {
        const MEvent event = workingEvents[i];
        size_t j = i;

        // The strict comparison keeps events of equal offset in queue order: 0, 40, 40, 10 becomes
        // 0, 10, 40, 40 with the two at 40 unswapped.
        for (; j > 0 && workingEvents[j - 1].sampleOffset > event.sampleOffset; --j)
            workingEvents[j] = workingEvents[j - 1];

        workingEvents[j] = event;
    }
}

// Dispatches what is due up to sampleIndex. The render loop calls it with rising indices from 0,
// and index 0 is what fetches the new events. On the last sample everything left is dispatched, so
// no event carries over into the next block.
void MInstrument::processEvents (int sampleIndex, bool lastSample)
{
    if (sampleIndex == 0)
        takeEvents (blockLength);

    while (workingIndex < workingEvents.size()
        && ((uint32_t) workingEvents[workingIndex].sampleOffset <= (uint32_t) sampleIndex || lastSample))
    {
        dispatchEvent (workingEvents[workingIndex], sampleIndex);
        ++workingIndex;
    }

    if (workingIndex > 0 && workingIndex == workingEvents.size())
    {
        workingEvents.clear();
        workingIndex = 0;
    }
}

// Tells the render loop where its run must stop. With an event at 240, a run starting at 100 in a
// block of 512 ends at 240. The result is at least after + 1, so the loop always advances, and at
// most numSamples, which means no event is left.
int MInstrument::nextEventSample (int after, int numSamples) const noexcept
{
    if (workingIndex >= workingEvents.size())
        return numSamples;

    const auto offset = (uint32_t) workingEvents[workingIndex].sampleOffset;
    const auto due = offset >= (uint32_t) (numSamples - 1) ? numSamples - 1 : (int) offset;
    return std::max (due, after + 1);
}

// Milliseconds for note timing. A bounce does not run at the speed of real time, so there the
// rendered position counts: 1000 ms rendered plus sample 480 at 48 kHz gives 1010 ms, the same on
// each run.
double MInstrument::noteClock (int sampleIndex) const noexcept
{
    if (! isNonRealtime())
        return MClock::milliseconds();

    return renderedMs + (double) sampleIndex * 1000.0 / (double) sampleRate.load (std::memory_order_relaxed);
}

// The order matters. eventTime comes first because note handling below reads it, and
// updateSwitching precedes the note so that a key switch already decides which groups answer that
// same event.
void MInstrument::dispatchEvent (const MEvent& event, int sampleIndex)
{
    eventTime = noteClock (sampleIndex);

    if (probe != nullptr)
        probe->eventDispatched (event, sampleIndex);

    updateSwitching (event);

    const int type = event.type();
    const int note = event.data1;

    if (type == MMidi::noteOn && event.data2 > 0)
    {
        // Key switches above saw the key as played; zones see it transposed.
        const int key = soundingKey (note);
        // Kept per played key, so a transposition changed while the key is down does not stop its
        // note-off from finding the voices. It is -1 for a key that cannot sound, and the note-off
        // then does nothing either.
        heldKey[(size_t) note] = (int16_t) key;

        for (size_t g = 0; g < activeGroups.size() && key >= 0; ++g)
        {
            MGroup* group = activeGroups[g];

            // Groups with a release trigger stay silent here and start at the note-off.
            if (group->releaseTrigger == 0)
                startNoteInGroup (group, event, key);
        }

        // The note-off branch derives the velocity of release-triggered notes from these two.
        noteVelocity[(size_t) note] = event.data2;
        noteOnTime[(size_t) note] = eventTime;
    }
    else if (type == MMidi::noteOff || type == MMidi::noteOn)
    {
        // The key its note-on sounded as, whatever changed since.
        const int key = heldKey[(size_t) note];

        for (size_t g = 0; g < activeGroups.size() && ! sustainDown && key >= 0; ++g)
        {
            MGroup* group = activeGroups[g];

            if (group->releaseTrigger == 0)
                continue;

            int velocity = noteVelocity[(size_t) note] != 0 ? noteVelocity[(size_t) note] : 127;

            if (group->releaseTriggerDecay > 0.0f)
            {
                // Never negative: a key pressed before a switch to offline.
                const double held = std::max (0.0, eventTime - noteOnTime[(size_t) note]);

                // The velocity falls in a straight line with the time held: a note played at 100
                // with a decay of 2000 ms and held for 500 ms is released at 75. From 2000 ms on
                // it is 0.
                if (group->releaseTriggerDecay > held)
                    velocity = (int) ((1.0 - held / group->releaseTriggerDecay) * velocity);
                else
                    velocity = 0;
            }

            // startNoteInGroup reads the velocity from data2, so the copy carries the computed one
            // in place of the note-off's own.
            MEvent released = event;
            released.data2 = (uint8_t) std::clamp (velocity, 0, 127);
            startNoteInGroup (group, released, key);
        }

        // One voice per call, until none is left. The loop ends because findVoiceToRelease passes
        // over voices that are already releasing. With the pedal down it marks the voices and
        // returns null at once. Voices count channels from 1, hence the + 1.
        while (key >= 0)
        {
            auto* voice = findVoiceToRelease (key, event.channel() + 1);

            if (voice == nullptr)
                break;

            voice->release();
        }
    }
    else if (type == MMidi::pitchBend)
    {
        // data2 holds the upper seven of 14 bits. With the centre at 8192, a value of 12288 gives
        // a bend of 0.5, which is one semitone when the range is 2. Only the target is set;
        // smoothPitchBend glides towards it.
        const int value = event.data2 * 128 + event.data1;
        const float bend
            = value == MMidi::pitchBendCentre ? 0.0f : (float) value / (float) MMidi::pitchBendCentre - 1.0f;
        bendAmount = bend;
        storeRelaxed (pitchBendTarget, semitonesToRatio (bend * (float) loadRelaxed (pitchBendRange)));
    }
    else if (type == MMidi::polyPressure)
    {
        // lfoDepthSource names the one input that may set the depth: 1 the modulation wheel, 2
        // this pressure, 3 the note velocity in startNoteInGroup.
        if (loadRelaxed (settings.lfoDepthSource) == 2)
            storeRelaxed (settings.lfoDepth, (float) event.data2 / 127.0f);
    }
    else if (type == MMidi::programChange)
    {
        program = event.data1;
    }
    else if (type == MMidi::controlChange)
    {
        handleController (event.data1, event.data2);
    }
}

void MInstrument::handleController (int controller, int value)
{
    // Stored for every controller, including those without a case below, because groups switched
    // by controller read it in updateSwitching.
    controllerValue[(size_t) controller] = (uint8_t) value;

    // Record fields are stored whole: a host saving its project copies them
    // from another thread.
    auto scaleEveryGroup = [this] (float MGroupRecord::*field, float scaled)
    {
        for (auto& group : groups)
        {
            storeRelaxed (group.get()->*field, scaled);
            refreshGroup (group.get());
        }

        applySettings();
    };

    switch (controller)
    {
        case MMidi::modulationWheel:
            if (loadRelaxed (settings.lfoDepthSource) == 1)
                storeRelaxed (settings.lfoDepth, (float) value / 127.0f);
            break;

        case MMidi::dataEntry:
            // The range is in semitones. A 0 is ignored, since it would flatten every bend.
            if (value != 0)
                storeRelaxed (pitchBendRange, value);
            break;

        case MMidi::channelVolume:
            // Runs in a straight line from -60 at value 0 to 0 at 127; 64 gives about -29.8.
            storeRelaxed (settings.gain, (float) (127 - value) / 127.0f * -60.0f);
            applySettings();
            break;

        case MMidi::balance:
        case MMidi::pan:
            // The factor is 1/64: 0 gives -1, 64 the centre and 127 about 0.98.
            storeRelaxed (settings.pan, (float) (value - 64) * 0.015625f);
            applySettings();
            break;

        case MMidi::expression:
            // Up to 30 dB of attenuation turned into a linear factor: 127 gives 1, 0 about 0.032.
            // smoothMasterGain moves the gain there in steps.
            masterGainTarget = std::pow (10.0f, ((float) (127 - value) / 127.0f * -30.0f) / 20.0f);
            break;

        case MMidi::sustainPedal:
            if (value >= MMidi::pedalDownFrom)
            {
                sustainDown = true;
            }
            else
            {
                sustainDown = false;

                // Only voices marked by a note-off that came while the pedal was down are
                // released; those whose keys are still held have no mark and play on.
                if (! isSilenced())
                    for (auto& voice : voices)
                        if (voice->isActive() && voice->isSustained())
                            voice->release();
            }
            break;

        case MMidi::releaseTime:
            // Maps 0 to 127 onto a factor from 0 to 2, close to 1 at 64. The attack, decay and
            // sustain scales below span the same range.
            scaleEveryGroup (&MGroupRecord::releaseScale, (float) value / 63.5f);
            break;
        case MMidi::attackTime:
            scaleEveryGroup (&MGroupRecord::attackScale, (float) value / 63.5f);
            break;
        case MMidi::decayTime:
            scaleEveryGroup (&MGroupRecord::decayScale, (float) value / 63.5f);
            break;
        case MMidi::soundController7:
            scaleEveryGroup (&MGroupRecord::sustainScale, (float) value / 127.0f * 2.0f);
            break;

        case MMidi::brightness:
            // Equals the fifth power of value / 127, so 64 gives about 0.033. The 0 is handled
            // apart to keep it out of the logarithm.
            storeRelaxed (
                settings.filterCutoff, value == 0 ? 0.0f : std::exp (std::log ((float) value / 127.0f) / 0.2f));
            applySettings();
            break;

        case MMidi::allSoundOff:
        case MMidi::allNotesOff:
            // Both controllers kill the voices outright, whatever the pedal says and without a
            // release.
            if (! isSilenced())
                for (auto& voice : voices)
                    if (voice->isActive())
                        voice->kill();
            break;

        case MMidi::effectsDepth:
            storeRelaxed (settings.controller91Level, (float) value / 127.0f);
            applySettings();
            break;

        case MMidi::resetAllControllers:
            // Goes to hostEvents, not to the workingEvents being walked right now, so the zeros
            // take effect at the start of the next block.
            queueControllerReset ([this] (const MEvent& event) { queueHostEvent (event); });
            break;

        default:
            break;
    }
}

// Brings the list of active groups up to date before an event is handled. It looks at every group
// on every event, so a group disabled in the meantime leaves the list at the next event of
// whatever type.
void MInstrument::updateSwitching (const MEvent& event)
{
    bool keySwitched = false;
    bool unlisted = false;

    // Groups leaving the list leave gaps that are closed once, after the pass.
    auto deactivate = [this, &unlisted] (MGroup* group) { unlisted = unlistGroup (group) || unlisted; };

    for (auto& owned : groups)
    {
        MGroup* group = owned.get();

        if (group->groupDisabled != 0)
        {
            deactivate (group);
            continue;
        }

        switch (group->switchMode)
        {
            case always:
                activateGroup (group);
                break;

            case byChannel:
                if (event.channel() == group->switchChannel)
                    activateGroup (group);
                else
                    deactivate (group);
                break;

            case byNote:
                if (event.type() == MMidi::noteOn && event.data1 == group->switchKey)
                {
                    // The list is emptied at the first match only. Several groups may share a
                    // switch key, and emptying it again would throw out those just activated.
                    if (! keySwitched)
                    {
                        keySwitched = true;
                        deactivateAllGroups();
                    }

                    activateGroup (group);
                }
                break;

            case byController:
            {
                // A controller number out of range reads as 0, so such a group is active exactly
                // when its limits include 0.
                const int c = group->switchController >= 0 && group->switchController < midiValueCount
                    ? controllerValue[(size_t) group->switchController]
                    : 0;

                if (group->switchControllerLow <= c && c <= group->switchControllerHigh)
                    activateGroup (group);
                else
                    deactivate (group);
                break;
            }

            case byProgram:
                if (program == group->switchProgram)
                    activateGroup (group);
                else
                    deactivate (group);
                break;

            // Manual groups stay listed or unlisted as they were.
            default:
                break;
        }
    }

    if (unlisted)
        dropUnlistedGroups();
}

// Returns the next zone for a note, or null. In stack mode it must be called until it returns
// null: three matching zones come out as 0, 1 and 2, and the fourth call resets stackIndex. A
// caller stopping earlier would begin the next note in the middle of the stack.
MZone* MInstrument::pickZone (MGroup& group, int note, int velocity) noexcept
{
    const bool inRange = group.keyLow <= note && note <= group.keyHigh && group.velocityLow <= velocity
        && velocity <= group.velocityHigh;
    const int n = inRange ? group.zoneTable.count (note, velocity) : 0;

    if (group.zoneChoice == stack)
    {
        if (group.stackIndex >= n)
        {
            group.stackIndex = 0;
            return nullptr;
        }

        return group.zoneTable.at (note, velocity, group.stackIndex++);
    }

    if (n == 0)
        return nullptr;

    int i;

    switch (group.zoneChoice)
    {
        case roundRobin:
            // The index is the last one used. The modulo is needed because the number of matching
            // zones differs by key and velocity: after 2, a note with three zones gets 0.
            i = (group.roundRobinIndex + 1) % n;
            break;

        case randomRobin:
            i = zoneRandom.next() % n;

            // Avoids playing the same index twice in a row: with four zones, drawing 3 after 3
            // gives 0. A single zone has no alternative and repeats.
            if (n > 1 && i == group.roundRobinIndex)
                i = (i + 1) % n;
            break;

        default:
            i = zoneRandom.next() % n;
            break;
    }

    // One index serves the whole group, so a note on one key also moves the sequence on for the
    // others.
    group.roundRobinIndex = i;
    return group.zoneTable.at (note, velocity, i);
}

// The played key plus the transposition, or -1 when that leaves the key range or the key is not
// mapped. Callers take -1 as "no sound".
int MInstrument::soundingKey (int played) const noexcept
{
    const int key = played + loadRelaxed (transpose);

    if (key < 0 || key >= midiValueCount || keyTables.current().mapped[(size_t) key] == 0)
        return -1;

    return key;
}

// The tuned pitch of a key; outside the table the key number itself serves as the pitch.
double MInstrument::keyPitch (int key) const noexcept
{
    return key >= 0 && key < midiValueCount ? keyTables.current().pitch[(size_t) key] : (double) key;
}

// Starts a voice for each zone the group picks. It serves note-ons and, with a replaced velocity,
// the release groups at a note-off. The key must already be transposed and not -1.
void MInstrument::startNoteInGroup (MGroup* group, const MEvent& event, int key)
{
    const int note = key;
    const int velocity = event.data2;
    // 0 lets a note-off on any channel release the voice. Only groups switched by channel tie
    // their voices to one, counted from 1.
    const int voiceChannel = group->switchMode == byChannel ? group->switchChannel + 1 : 0;
    const int fixedVelocity = loadRelaxed (settings.fixedVelocity);
    // The fixed velocity changes how the voice plays, not which zones are picked: pickZone and the
    // LFO depth still use the incoming one. A setting outside 1 to 127 turns it off.
    const int voiceVelocity = fixedVelocity >= 1 && fixedVelocity <= 127 ? fixedVelocity : velocity;
    const float lfoPitch = currentLfoPitch();

    auto startZone = [&] (MZone* zone)
    {
        // Must come before the start: afterwards the new voice would belong to the exclusive group
        // as well and be killed with it.
        chokeExclusiveGroup (zone->exclusiveGroup);
        MVoice* voice = allocateVoice();
        voice->setStartTime (eventTime);
        voice->start (zone, note, voiceVelocity, voiceChannel, pitchBendRatio, lfoPitch);
        lastNote = note;
        lastPitch = keyPitch (note);
    };

    if (group->zoneChoice != stack)
    {
        if (MZone* zone = pickZone (*group, note, velocity))
            startZone (zone);
    }
    else
    {
        while (MZone* zone = pickZone (*group, note, velocity))
            startZone (zone);
    }

    if (loadRelaxed (settings.lfoDepthSource) == 3)
        storeRelaxed (settings.lfoDepth, MVoice::velocityCurve (settings.velocityCurve, velocity));
}

void MInstrument::chokeExclusiveGroup (int id) noexcept
{
    // 0 means no exclusive group; without this return such a zone would cut off every other
    // ungrouped one.
    if (id == 0)
        return;

    for (auto& voice : voices)
        if (voice->isActive() && voice->getZone() != nullptr && voice->getZone()->exclusiveGroup == id)
            voice->kill();
}

// Always yields a voice, provided voices is not empty. Play mode 1 first kills what sounds, and
// mode 2 takes over the first active voice. Otherwise, or when mode 2 finds none active, the first
// idle voice is used, and if all are busy the one that started earliest is stolen.
MVoice* MInstrument::allocateVoice()
{
    const float lfoPitch = currentLfoPitch();

    auto steal = [&] (MVoice* voice)
    {
        voice->steal (pitchBendRatio, lfoPitch);
        return voice;
    };

    if (loadRelaxed (settings.playMode) == 1 && ! isSilenced())
    {
        for (auto& voice : voices)
            if (voice->isActive())
                voice->kill();
    }
    else if (loadRelaxed (settings.playMode) == 2)
    {
        for (auto& voice : voices)
        {
            if (voice->isActive())
            {
                if (voice->isReleasing())
                    steal (voice.get());

                return voice.get();
            }
        }
    }

    for (auto& voice : voices)
        if (! voice->isActive())
            return voice.get();

    MVoice* oldest = voices.front().get();
    double earliest = 1e37;

    for (auto& voice : voices)
    {
        // Start times in milliseconds lie far below 1e37, so a real one replaces it. Of equal
        // times the first wins: with 120, 80 and 80 the second voice is stolen.
        if (voice->getStartTime() < earliest)
        {
            earliest = voice->getStartTime();
            oldest = voice.get();
        }
    }

    return steal (oldest);
}

// Returns the first voice that a note-off should release, or null. With the pedal down it marks
// all matching voices as sustained in a single pass and returns null, leaving the release to the
// pedal handling.
MVoice* MInstrument::findVoiceToRelease (int note, int channel1) noexcept
{
    for (auto& owned : voices)
    {
        MVoice* voice = owned.get();

        if (voice->isActive() && ! voice->isReleasing())
        {
            const MZone* zone = voice->getZone();

            // Voices of playbackMode 1 ignore note-offs. Voices of release-trigger groups must be
            // skipped as well, because the same note-off has just started them and would end them
            // at once. Channel 0 matches any channel.
            if (zone->playbackMode == 1 || voice->getNote() != note
                || (voice->getChannel() != 0 && voice->getChannel() != channel1)
                || (zone->group != nullptr && zone->group->releaseTrigger != 0))
                continue;

            if (! sustainDown)
                return voice;

            voice->setSustained (true);
        }
        else if (voice->matchesPending (note, channel1))
        {
            voice->cancelPending();
        }
    }

    return nullptr;
}

} // namespace orvel
