#pragma once

#include <cstddef>
#include <string>

namespace orvel
{

/** Size of the buffer a delegate writes a replacement sample path into,
    terminating zero included. */
constexpr std::size_t missingSamplePathBytes = 512;

/** How the engine reports back to the plug-in shell. The slots keep their
    order; 1 and 5 are never called by the engine.

    Threads: each slot runs on the thread that caused the report (see each
    one). Slots 2 and 4 can run on the audio thread and must not block. */
class QRXDelegate
{
public:
    virtual ~QRXDelegate() = default;

    /** Slot 0, loading thread, before each zone is read. fraction is 0..1.
        Return false to abandon the load. */
    virtual bool loadProgress (float fraction, const std::string& groupName, const std::string& sampleName) = 0;

    /** Slot 1, unused by the engine. */
    virtual bool unusedSlot1() { return true; }

    /** Slot 2, any thread (the audio thread for automatic switching). */
    virtual void activeGroupsChanged() = 0;

    /** Slot 3, loading thread: path could not be opened. Write a replacement
        path (zero-terminated) into result, or leave it empty to skip the
        sample. result arrives zeroed. */
    virtual void locateMissingSample (const std::string& path, char (&result)[missingSamplePathBytes]) = 0;

    /** Slot 4, the thread that changed the settings (the audio thread for
        MIDI controllers). */
    virtual void settingsChanged() = 0;

    /** Slot 5, unused by the engine. */
    virtual void unusedSlot5() { }

    /** Loading thread: the sample at path stays missing after the search,
        and its zone is left out. */
    virtual void sampleLeftOut (const std::string& path) { (void) path; }
};

} // namespace orvel
