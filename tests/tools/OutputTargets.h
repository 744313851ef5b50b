#pragma once

// Paths that no tool may replace with its output, and what stands at a path,
// to tell afterwards that a refused output left it alone.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace orvel::test
{

/** What lstat sees at file: a regular file with its size and a hash of its
    bytes, a link with where it points, a folder with its entry count, a
    device with its numbers. */
inline std::string whatIsAt (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat info = {};

    if (::lstat (path.c_str(), &info) != 0)
        return "nothing";

    if (S_ISREG (info.st_mode))
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return "file of " + std::to_string (bytes.getSize()) + " bytes, hash "
            + std::to_string (
                std::hash<std::string> {}(std::string (static_cast<const char*> (bytes.getData()), bytes.getSize())));
    }

    if (S_ISLNK (info.st_mode))
    {
        char target[4096] = {};
        const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);
        return "link to " + std::string (target, (size_t) std::max<ssize_t> (0, length));
    }

    if (S_ISDIR (info.st_mode))
        return "folder of " + std::to_string (file.getNumberOfChildFiles (juce::File::findFilesAndDirectories))
            + " entries";

    if (S_ISFIFO (info.st_mode))
        return "FIFO";

    if (S_ISCHR (info.st_mode))
        return "character device " + std::to_string (major (info.st_rdev)) + ":"
            + std::to_string (minor (info.st_rdev));

    return "something else";
}

/** An output that names something other than a regular file. */
struct NonRegularTarget
{
    juce::File file;
    const char* reason; // what the refusal says it is
};

/** Made in folder: a FIFO, a link to a file there, an empty folder; and the
    system's /dev/null, which a tool run as root could replace. */
inline std::vector<NonRegularTarget> nonRegularTargets (const juce::File& folder)
{
    const auto fifo = folder.getChildFile ("fifo.out");
    ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600);

    const auto linked = folder.getChildFile ("linked.txt");
    linked.replaceWithText ("what the link points to\n");
    const auto link = folder.getChildFile ("link.out");
    ::symlink (linked.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8());

    const auto empty = folder.getChildFile ("folder.out");
    empty.createDirectory();

    return { { fifo, "it is a FIFO" }, { link, "it is a symbolic link" }, { empty, "it is a folder" },
        { juce::File ("/dev/null"), "it is a device" } };
}

} // namespace orvel::test
