#pragma once

#include <string>

namespace orvel
{

/** Where the code that is running was loaded from. */
class MModulePath
{
public:
    /** Full path of the shared object or executable that holds the given
        address (by default this library's own code): the plug-in .so inside a
        host, the executable for the standalone player and tools. Empty when
        the system cannot tell. */
    static std::string moduleFile (const void* addressInModule = nullptr);
};

} // namespace orvel
