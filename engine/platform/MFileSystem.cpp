/*
 * Answers questions about paths with stat, walks a folder tree, reads and raises the process's
 * open-file limit, and finds paths whose case differs. The methods keep no state between calls and
 * report failure through the result: false, an empty value, -1 or 0. An answer describes the
 * moment of the call, so a file found here can still be gone when it is opened.
 */
#include "MFileSystem.h"

#include <dirent.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace orvel
{

bool MFileSystem::isDirectory (const std::string& path)
{
    struct stat info
    {
    };
    return ! path.empty() && stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool MFileSystem::isRegularFile (const std::string& path)
{
    struct stat info
    {
    };
    return ! path.empty() && stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

std::vector<std::string> MFileSystem::regularFilesBelow (const std::string& root, size_t maxEntries)
{
    std::vector<std::string> files;
    // Device and inode together identify a folder whatever path led to it; inode numbers alone
    // repeat across file systems.
    std::set<std::pair<dev_t, ino_t>> walked;
    std::vector<std::string> pending;
    struct stat info
    {
    };

    if (stat (root.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return files;

    walked.insert ({ info.st_dev, info.st_ino });
    // One trailing slash is dropped because the join below adds its own; "/" has to stay, so its
    // entries come out as "//name".
    pending.push_back (root.size() > 1 && root.back() == '/' ? root.substr (0, root.size() - 1) : root);

    // The folders that hold root count as walked: a link to one of them
    // would walk the library again and everything beside it.
    if (char* real = realpath (root.c_str(), nullptr))
    {
        std::string above = real;
        free (real);

        while (above.size() > 1)
        {
            const auto slash = above.find_last_of ('/');
            // For /a/b this visits /a and then /. Keeping one character for the root leaves a
            // valid path and ends the loop.
            above.resize (slash == 0 ? 1 : slash);

            if (stat (above.c_str(), &info) == 0)
                walked.insert ({ info.st_dev, info.st_ino });
        }
    }

    size_t entries = 0;

    while (! pending.empty())
    {
        const std::string folder = std::move (pending.back());
        pending.pop_back();

        DIR* listing = opendir (folder.c_str());

        if (listing == nullptr)
            continue;

        while (const dirent* entry = readdir (listing))
        {
            const std::string name = entry->d_name;

            if (name == "." || name == "..")
                continue;

            // Counts files, folders and unreadable entries alike. Emptying pending ends the outer
            // loop too, and the files found so far are still returned.
            if (++entries > maxEntries)
            {
                pending.clear();
                break;
            }

            const std::string path = folder + "/" + name;

            // stat never opens the file: a FIFO costs nothing here.
            if (stat (path.c_str(), &info) != 0)
                continue;

            if (S_ISREG (info.st_mode))
                files.push_back (path);
            else if (S_ISDIR (info.st_mode) && walked.insert ({ info.st_dev, info.st_ino }).second)
                pending.push_back (path);
        }

        closedir (listing);
    }

    return files;
}

long MFileSystem::raiseOpenFileLimit (long minimum)
{
    rlimit limit {};

    if (getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return -1;

    if (limit.rlim_cur != RLIM_INFINITY && (long) limit.rlim_cur < minimum)
    {
        rlim_t wanted = (rlim_t) minimum;

        // With a soft limit of 256, a hard limit of 1024 and a minimum of 4096, the soft limit
        // becomes 1024.
        if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
            wanted = limit.rlim_max;

        rlimit raised = limit;
        raised.rlim_cur = wanted;

        // When the system refuses, limit keeps the old values, so the result still tells what is
        // in force.
        if (setrlimit (RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }

    return limit.rlim_cur == RLIM_INFINITY ? minimum : (long) limit.rlim_cur;
}

long MFileSystem::openFileLimit()
{
    rlimit limit {};

    if (getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return 0;

    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (rlim_t) LONG_MAX ? LONG_MAX : (long) limit.rlim_cur;
}

std::string MFileSystem::findFileIgnoringCase (const std::string& path)
{
    struct stat info
    {
    };

    if (path.empty())
        return {};

    if (stat (path.c_str(), &info) == 0)
        return path;

    std::vector<std::string> parts;
    size_t start = 0;

    while (start <= path.size())
    {
        const auto end = path.find ('/', start);
        const auto part = path.substr (start, end == std::string::npos ? std::string::npos : end - start);

        // Empty and "." parts are dropped, so "a//./b" becomes a and b.
        if (! part.empty() && part != ".")
            parts.push_back (part);

        if (end == std::string::npos)
            break;

        start = end + 1;
    }

    // An absolute path starts empty so that the first join gives "/name".
    std::string found = path[0] == '/' ? "" : ".";

    for (const auto& part : parts)
    {
        const auto exact = found + "/" + part;

        // An exact match wins over one that differs in case, and ".." is never searched for.
        if (part == ".." || stat (exact.c_str(), &info) == 0)
        {
            found = exact;
            continue;
        }

        DIR* folder = opendir (found.empty() ? "/" : found.c_str());

        if (folder == nullptr)
            return {};

        std::string match;

        while (const dirent* entry = readdir (folder))
        {
            // Among names that differ only in case, the first one listed is taken, and later parts
            // do not reopen that choice.
            if (strcasecmp (entry->d_name, part.c_str()) == 0)
            {
                match = entry->d_name;
                break;
            }
        }

        closedir (folder);

        if (match.empty())
            return {};

        found += "/" + match;
    }

    // Removes the "." put in front for the search, so a relative path comes back relative.
    if (path[0] != '/' && found.rfind ("./", 0) == 0)
        found = found.substr (2);

    return stat (found.c_str(), &info) == 0 ? found : std::string();
}

} // namespace orvel
