#pragma once

// Plays what a fuzz target loaded: notes on, blocks rendered, notes off
// halfway; any output sample that is not finite aborts, so the fuzzer keeps
// the input.

#include <MInstrument.h>
#include <MMidi.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace orvel::test
{

inline void playAndCheck (MInstrument& target, std::initializer_list<int> notes, int blocks)
{
    std::vector<float> left (256), right (256);
    float* channels[] = { left.data(), right.data() };

    for (int note : notes)
        target.addMidiEvent (MMidi::noteOn, 0, note, 100, 0);

    for (int block = 0; block < blocks; ++block)
    {
        if (block == blocks / 2)
            for (int note : notes)
                target.addMidiEvent (MMidi::noteOff, 0, note, 0, 0);

        target.render (channels, 2, 256);

        for (size_t i = 0; i < left.size(); ++i)
            if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                std::abort();
    }
}

} // namespace orvel::test
