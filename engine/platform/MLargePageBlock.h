#pragma once

#include <cstddef>

namespace orvel
{

/** A zeroed block of memory for many buffers that are each walked a little
    at a time (the stream buffers of a voice pool): on the system's large
    pages where it offers them, so that going from voice to voice does not
    miss the address cache every time. Every page is touched when the block
    is made, so using it never faults later (the audio thread reads it).

    Throws std::bad_alloc when the memory is not there, as a vector would. */
class MLargePageBlock
{
public:
    explicit MLargePageBlock (size_t bytes);
    ~MLargePageBlock();

    MLargePageBlock (const MLargePageBlock&) = delete;
    MLargePageBlock& operator= (const MLargePageBlock&) = delete;

    void* data() const noexcept { return memory; }
    size_t size() const noexcept { return length; }

private:
    void* memory = nullptr;
    size_t length = 0;
};

} // namespace orvel
