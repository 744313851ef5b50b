#pragma once

#include <map>
#include <string>

namespace orvel
{

/** What an import from another format did not carry over: by opcode or
    generator name, the number of regions or zones that had it. */
struct MImportReport
{
    std::map<std::string, int> ignored;      // left out
    std::map<std::string, int> approximated; // mapped as closely as the model allows

    bool empty() const noexcept { return ignored.empty() && approximated.empty(); }
};

} // namespace orvel
