/*
 * Starts a new group from a default record that spans keys and velocities 0 to 127.
 */
#include "MGroup.h"

#include "MMidi.h"
#include "MZone.h"

#include <cstring>

namespace orvel
{

MGroupRecord MGroupRecord::defaults() noexcept
{
    MGroupRecord r;
    // Clears the reserved bytes too, since the record is stored verbatim.
    std::memset (&r, 0, sizeof (r));
    r.switchController = MMidi::modulationWheel;
    r.attackScale = r.decayScale = r.sustainScale = r.releaseScale = 1.0f;
    r.keyHigh = 127;
    r.velocityHigh = 127;
    return r;
}

MGroup::MGroup (std::string groupName)
    : MGroupRecord (MGroupRecord::defaults())
    , name (std::move (groupName))
{
}

// Defined here because destroying the owned zones needs the complete MZone type.
MGroup::~MGroup() = default;

} // namespace orvel
