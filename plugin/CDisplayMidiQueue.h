#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

/** Host notes, controllers and pitch bend on their way from the audio
    thread to the window that shows them: a fixed ring of short messages,
    one writer (the audio thread) and one reader (the message thread).
    Neither side allocates, locks or waits; a full ring drops what comes. */
class CDisplayMidiQueue
{
public:
    static constexpr int capacity = 1024;

    struct Event
    {
        uint8_t status = 0, data1 = 0, data2 = 0;
    };

    /** Writer: false when the ring is full and the event was dropped. */
    bool push (uint8_t status, uint8_t data1, uint8_t data2) noexcept
    {
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            return false;

        ring[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = { status, data1, data2 };
        return true;
    }

    /** Reader: hands every waiting event to visit, oldest first. */
    template <typename Visitor> int drain (Visitor&& visit)
    {
        const auto scope = fifo.read (fifo.getNumReady());
        scope.forEach ([&] (int index) { visit (ring[(size_t) index]); });
        return scope.blockSize1 + scope.blockSize2;
    }

    /** Reader: forgets what is waiting (a window that just opened shows
        nothing old). */
    void discard() noexcept
    {
        drain ([] (const Event&) {});
    }

private:
    juce::AbstractFifo fifo { capacity };
    std::array<Event, (size_t) capacity> ring {};
};
