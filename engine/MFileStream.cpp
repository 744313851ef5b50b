#include "MFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

namespace
{
/** Opens path with flags (O_NONBLOCK among them: the open itself never
    waits) and keeps it only when it is a regular file, emptied if asked;
    null otherwise. */
std::FILE* openRegularFile (const std::string& path, int flags, const char* mode, bool empty, int64_t& size)
{
    const int descriptor = ::open (path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);

    if (descriptor < 0)
        return nullptr;

    struct stat info
    {
    };

    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode) || (empty && ::ftruncate (descriptor, 0) != 0))
    {
        ::close (descriptor);
        return nullptr;
    }

    ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen (descriptor, mode);

    if (file == nullptr)
    {
        ::close (descriptor);
        return nullptr;
    }

    size = empty ? 0 : (int64_t) info.st_size;
    return file;
}
} // namespace

bool MFileStream::openForReading (const std::string& path)
{
    close();

    // Opening a FIFO for reading waits for a writer, and a device may never
    // end: only regular files are read.
    file = openRegularFile (path, O_RDONLY, "rb", false, fileSize);
    return file != nullptr;
}

bool MFileStream::openForWriting (const std::string& path)
{
    close();

    // Only a regular file is written: a link, FIFO or device at the path is
    // left alone (a FIFO would block, a link would write elsewhere).
    file = openRegularFile (path, O_WRONLY | O_CREAT | O_NOFOLLOW, "wb", true, fileSize);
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
