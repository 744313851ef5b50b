#pragma once

#include <string>

namespace orvel
{

/** The player layout an instrument has until a file brings its own: name
    and group captions, a keyboard, six knobs (attack, decay, sustain and
    release scale of the current group, gain, pan), an all-notes-off button
    and the first output pair's meters. */
class MDefaultLayout
{
public:
    static const std::string& document();
};

} // namespace orvel
