#pragma once

#include <string>

namespace orvel
{

/** A group of zones that is switched and routed as one. */
class MGroup
{
public:
    explicit MGroup (std::string groupName) : name (std::move (groupName)) {}

    std::string name;
    bool active = false;
};

} // namespace orvel
