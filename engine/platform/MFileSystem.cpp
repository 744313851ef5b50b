#include "MFileSystem.h"

#include <sys/resource.h>
#include <sys/stat.h>

namespace orvel
{

bool MFileSystem::isDirectory (const std::string& path)
{
    struct stat info {};
    return ! path.empty() && stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

long MFileSystem::raiseOpenFileLimit (long minimum)
{
    rlimit limit {};

    if (getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return -1;

    if (limit.rlim_cur != RLIM_INFINITY && (long) limit.rlim_cur < minimum)
    {
        rlim_t wanted = (rlim_t) minimum;

        if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
            wanted = limit.rlim_max;

        rlimit raised = limit;
        raised.rlim_cur = wanted;

        if (setrlimit (RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }

    return limit.rlim_cur == RLIM_INFINITY ? minimum : (long) limit.rlim_cur;
}

} // namespace orvel
