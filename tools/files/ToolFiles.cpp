#include "ToolFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::tools
{

namespace
{
std::string kindOf (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";

    if (S_ISLNK (mode))
        return "a symbolic link";

    if (S_ISFIFO (mode))
        return "a FIFO";

    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";

    if (S_ISSOCK (mode))
        return "a socket";

    return "no regular file";
}

std::string notRegular (mode_t mode)
{
    return "is " + kindOf (mode) + ", not a regular file";
}

std::string errorText (int error)
{
    return error == ENOENT ? "no such file" : std::strerror (error);
}

class Descriptor
{
public:
    explicit Descriptor (int d)
        : descriptor (d)
    {
    }

    ~Descriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int get() const noexcept { return descriptor; }

private:
    int descriptor;
};

/** Reads until the end of the file or until more than limit bytes came. */
bool readUpTo (int descriptor, size_t limit, std::string& bytes, std::string& why)
{
    char buffer[65536];

    while (bytes.size() <= limit)
    {
        const auto got = ::read (descriptor, buffer, sizeof (buffer));

        if (got == 0)
            return true;

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            why = errorText (errno);
            return false;
        }

        bytes.append (buffer, (size_t) got);
    }

    return true;
}

/** A path as the kernel resolves it: links in it followed, as far as it
    exists; the rest appended. */
std::string resolved (const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const auto absolute = fs::absolute (path, error);
    const auto canonical = fs::weakly_canonical (absolute, error);
    return error ? absolute.lexically_normal().string() : canonical.string();
}

/** What names one file: the device and inode of an existing one, and the
    resolved path whether it exists or not. */
class Identities
{
public:
    /** The index of the file added before that path (with info when it
        exists) names too, or -1; then path is added with index. */
    int findOrAdd (const std::string& path, const struct stat* info, int index)
    {
        const auto [byPath, isNewPath] = paths.emplace (resolved (path), index);

        if (! isNewPath)
            return byPath->second;

        if (info == nullptr)
            return -1;

        const auto [byInode, isNewInode] = inodes.emplace (std::pair (info->st_dev, info->st_ino), index);
        return isNewInode ? -1 : byInode->second;
    }

private:
    std::map<std::string, int> paths;
    std::map<std::pair<dev_t, ino_t>, int> inodes;
};
} // namespace

int openRegularFile (const std::string& path, int64_t& size, std::string& why)
{
    // Looked at before the open, so that no device is opened at all.
    struct stat info = {};

    if (::stat (path.c_str(), &info) != 0)
    {
        why = errorText (errno);
        return -1;
    }

    if (! S_ISREG (info.st_mode))
    {
        why = notRegular (info.st_mode);
        return -1;
    }

    // Non-blocking: should a FIFO have taken its place since, the open
    // must not wait for a writer.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
    {
        why = errorText (errno);
        return -1;
    }

    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        why = notRegular (info.st_mode);
        ::close (descriptor);
        return -1;
    }

    size = (int64_t) info.st_size;
    return descriptor;
}

bool readRegularFile (const std::string& path, int64_t limit, std::string& bytes, std::string& why)
{
    int64_t size = 0;
    const Descriptor file (openRegularFile (path, size, why));
    const auto tooLarge = "is larger than " + std::to_string (limit) + " bytes";

    if (file.get() < 0)
        return false;

    if (size > limit)
    {
        why = tooLarge;
        return false;
    }

    bytes.clear();
    bytes.reserve ((size_t) size);

    // The size was the size at the open: a file still growing is cut short.
    if (! readUpTo (file.get(), (size_t) limit, bytes, why))
        return false;

    if ((int64_t) bytes.size() > limit)
    {
        why = tooLarge;
        return false;
    }

    return true;
}

bool readFileHead (const std::string& path, size_t count, std::string& bytes, std::string& why)
{
    int64_t size = 0;
    const Descriptor file (openRegularFile (path, size, why));

    if (file.get() < 0)
        return false;

    bytes.clear();

    if (count > 0 && ! readUpTo (file.get(), count - 1, bytes, why))
        return false;

    bytes.resize (std::min (bytes.size(), count));
    return true;
}

void OutputGuard::addInput (const std::string& path, const std::string& what)
{
    if (! path.empty())
        inputs.push_back ({ path, what });
}

void OutputGuard::addOutput (const std::string& path, const std::string& what)
{
    outputs.push_back ({ path, what });
}

OutputGuard::Refusal OutputGuard::check() const
{
    // Inputs and outputs in one table: an index below inputs.size() is an
    // input. Two inputs may well be one file; only outputs are checked.
    Identities seen;
    const int outputBase = (int) inputs.size();

    for (int i = 0; i < outputBase; ++i)
    {
        struct stat info = {};
        const auto& path = inputs[(size_t) i].path;
        seen.findOrAdd (path, ::stat (path.c_str(), &info) == 0 ? &info : nullptr, i);
    }

    for (size_t o = 0; o < outputs.size(); ++o)
    {
        const auto& path = outputs[o].path;

        // The name itself: a rename replaces a link, not what it points to.
        struct stat info = {};
        const bool exists = ::lstat (path.c_str(), &info) == 0;

        if (exists && ! S_ISREG (info.st_mode))
            return { path, "it is " + kindOf (info.st_mode) };

        const int same = seen.findOrAdd (path, exists ? &info : nullptr, outputBase + (int) o);

        if (same >= outputBase)
            return { path, "it is also " + outputs[(size_t) (same - outputBase)].what };

        if (same >= 0)
            return { path, "it is " + inputs[(size_t) same].what };
    }

    return {};
}

} // namespace orvel::tools
