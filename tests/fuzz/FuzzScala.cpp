// libFuzzer target: Scala scales and keyboard mappings.
//
// An input is a scale, then optionally a zero byte and a keyboard mapping.
// When the pair reads as a tuning, every key's pitch must be finite and in
// range, and its table must reach a reader unchanged.

#include <MTuning.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    const auto split = input.find ('\0');
    const auto scl = input.substr (0, split);
    const auto kbm = split == std::string_view::npos ? std::string_view() : input.substr (split + 1);

    std::string error;
    const auto tuning = MTuning::fromScala (scl, kbm, error);

    if (! tuning)
    {
        if (error.empty())
            std::abort();

        return 0;
    }

    MKeyTableMailbox mailbox;
    mailbox.post (*tuning);
    mailbox.take();

    for (int key = 0; key < midiValueCount; ++key)
    {
        const double pitch = tuning->pitchOf (key);

        if (! std::isfinite (pitch) || pitch < lowestKeyPitch || pitch > highestKeyPitch)
            std::abort();

        if (std::memcmp (&mailbox.current().pitch[(size_t) key], &pitch, sizeof (pitch)) != 0
            || (mailbox.current().mapped[(size_t) key] != 0) != tuning->isMapped (key))
            std::abort();
    }

    return 0;
}
