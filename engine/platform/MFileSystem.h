#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvel
{

/** File-system facilities the engine and the shell need beyond the standard
    library's streams. */
class MFileSystem
{
public:
    /** True when path names an existing directory (links followed). */
    static bool isDirectory (const std::string& path);

    /** True when path names a regular file (links followed): the only kind
        of file the player reads. */
    static bool isRegularFile (const std::string& path);

    /** The full paths of the regular files below root, in all its subfolders
        (hidden ones included), following links. Each folder is walked once,
        however many links lead to it, so a link loop ends the walk instead
        of repeating it for ever; a link to a folder that holds root (such
        as "/") is not followed, and the walk stops after maxEntries
        directory entries. Unsorted. */
    static std::vector<std::string> regularFilesBelow (const std::string& root, size_t maxEntries = maxScanEntries);

    /** Entries a library walk looks at, at most: far beyond any collection
        of instruments, short of a whole system's files. */
    static constexpr size_t maxScanEntries = 200000;

    /** Raises the process's soft limit of open files to at least minimum,
        as far as the hard limit allows; never lowers it. Disk streaming keeps
        many sample files open at once. Returns the soft limit in force
        afterwards. */
    static long raiseOpenFileLimit (long minimum);

    /** The process's soft limit of open files (a large number when there
        is none). */
    static long openFileLimit();

    /** The path of an existing file: path itself when it exists, else the
        path whose components match path's without regard to ASCII case
        (libraries made on Windows differ in case). Empty when there is none. */
    static std::string findFileIgnoringCase (const std::string& path);
};

} // namespace orvel
