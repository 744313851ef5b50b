#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace orvel
{

/** A buffered binary file stream with 64-bit positions.

    Not thread-safe: one thread positions and reads it at a time. */
class MFileStream
{
public:
    MFileStream() = default;
    ~MFileStream();

    MFileStream (const MFileStream&) = delete;
    MFileStream& operator= (const MFileStream&) = delete;

    /** Opens a regular file; anything else (a FIFO, a device, a folder)
        is refused at once, without blocking. */
    bool openForReading (const std::string& path);

    /** Creates or empties a regular file; a link, FIFO, device or folder at
        the path is refused at once and left as it is. */
    bool openForWriting (const std::string& path);
    void close();
    bool isOpen() const noexcept { return file != nullptr; }

    /** Bytes every stream of the process has read so far (tests check what
        a load reads). */
    static uint64_t bytesReadInProcess() noexcept { return bytesRead.load (std::memory_order_relaxed); }

    /** Reads up to bytes bytes; returns how many arrived. */
    size_t read (void* destination, size_t bytes) noexcept;

    /** Reads up to bytes bytes from byte position without moving the
        stream's position (one system call, no buffering in between);
        returns how many arrived. */
    size_t readAt (int64_t position, void* destination, size_t bytes) noexcept;

    /** Reads exactly bytes bytes or nothing: false leaves destination alone. */
    bool readExactly (void* destination, size_t bytes) noexcept;

    /** Little-endian int32; 0 past the end (as a count read past the end). */
    int32_t readInt32() noexcept;

    /** One byte, or -1 at the end. */
    int readByte() noexcept;

    bool write (const void* source, size_t bytes) noexcept;
    bool writeInt32 (int32_t value) noexcept;

    bool seek (int64_t position) noexcept;
    int64_t tell() const noexcept;

    /** Total size in bytes, measured when the file was opened. */
    int64_t size() const noexcept { return fileSize; }

    /** Bytes from the current position to the end. */
    int64_t remaining() const noexcept;

private:
    std::FILE* file = nullptr;
    int64_t fileSize = 0;
    static std::atomic<uint64_t> bytesRead;
};

using MSharedFileStream = std::shared_ptr<MFileStream>;

} // namespace orvel
