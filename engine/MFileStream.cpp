#include "MFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel
{

MFileStream::~MFileStream()
{
    close();
}

bool MFileStream::openForReading (const std::string& path)
{
    close();

    // Opening a FIFO for reading waits for a writer, and a device may never
    // end: only regular files are read, and the open itself never waits.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    struct stat info
    {
    };

    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (descriptor);
        return false;
    }

    ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);
    file = ::fdopen (descriptor, "rb");

    if (file == nullptr)
    {
        ::close (descriptor);
        return false;
    }

    fileSize = (int64_t) info.st_size;
    return true;
}

bool MFileStream::openForWriting (const std::string& path)
{
    close();

    // Only a regular file is written: a link, FIFO or device at the path is
    // left alone (a FIFO would block, a link would write elsewhere).
    const int descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);

    if (descriptor < 0)
        return false;

    struct stat info
    {
    };

    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode) || ::ftruncate (descriptor, 0) != 0)
    {
        ::close (descriptor);
        return false;
    }

    ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);
    file = ::fdopen (descriptor, "wb");

    if (file == nullptr)
        ::close (descriptor);

    fileSize = 0;
    return file != nullptr;
}

void MFileStream::close()
{
    if (file != nullptr)
        std::fclose (file);

    file = nullptr;
    fileSize = 0;
}

std::atomic<uint64_t> MFileStream::bytesRead { 0 };

size_t MFileStream::read (void* destination, size_t bytes) noexcept
{
    const size_t got = file != nullptr && bytes > 0 ? std::fread (destination, 1, bytes, file) : 0;
    bytesRead.fetch_add (got, std::memory_order_relaxed);
    return got;
}

size_t MFileStream::readAt (int64_t position, void* destination, size_t bytes) noexcept
{
    if (file == nullptr || position < 0)
        return 0;

    const int descriptor = ::fileno (file);
    size_t got = 0;

    while (got < bytes)
    {
        const ssize_t now
            = ::pread (descriptor, static_cast<char*> (destination) + got, bytes - got, (off_t) position + (off_t) got);

        if (now < 0 && errno == EINTR)
            continue;

        if (now <= 0)
            break;

        got += (size_t) now;
    }

    bytesRead.fetch_add (got, std::memory_order_relaxed);
    return got;
}

bool MFileStream::readExactly (void* destination, size_t bytes) noexcept
{
    if (file == nullptr || remaining() < (int64_t) bytes)
        return false;

    return read (destination, bytes) == bytes;
}

int32_t MFileStream::readInt32() noexcept
{
    int32_t value = 0;
    return readExactly (&value, sizeof (value)) ? value : 0;
}

int MFileStream::readByte() noexcept
{
    return file != nullptr ? std::fgetc (file) : -1;
}

bool MFileStream::write (const void* source, size_t bytes) noexcept
{
    return file != nullptr && std::fwrite (source, 1, bytes, file) == bytes;
}

bool MFileStream::writeInt32 (int32_t value) noexcept
{
    return write (&value, sizeof (value));
}

bool MFileStream::seek (int64_t position) noexcept
{
    return file != nullptr && position >= 0 && fseeko (file, (off_t) position, SEEK_SET) == 0;
}

int64_t MFileStream::tell() const noexcept
{
    return file != nullptr ? (int64_t) ftello (file) : 0;
}

int64_t MFileStream::remaining() const noexcept
{
    return std::max<int64_t> (0, fileSize - tell());
}

} // namespace orvel
