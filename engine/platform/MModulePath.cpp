#include "MModulePath.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace orvel
{

std::string MModulePath::moduleFile (const void* addressInModule)
{
    if (addressInModule == nullptr)
        addressInModule = reinterpret_cast<const void*> (&MModulePath::moduleFile);

    Dl_info info {};

    if (dladdr (addressInModule, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == 0)
        return {};

    char resolved[PATH_MAX];

    if (realpath (info.dli_fname, resolved) != nullptr)
        return resolved;

    // The main program may be reported by a name relative to a working
    // folder that has changed since; the kernel knows its real path.
    const auto length = readlink ("/proc/self/exe", resolved, sizeof (resolved) - 1);

    if (length > 0)
        return std::string (resolved, (size_t) length);

    return info.dli_fname;
}

} // namespace orvel
