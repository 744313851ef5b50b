/*
 * Finds the zones that answer a key and velocity. append files each zone under the keys it covers,
 * and lookups filter that key's list by velocity, keeping zone order. The table holds plain
 * pointers and does not own the zones, so it must be rebuilt before they go away or when key
 * ranges change.
 */
#include "MZoneTable.h"

#include "MZone.h"

#include <algorithm>

namespace orvel
{

namespace
{
bool contains (const MZone& zone, int velocity) noexcept
{
    return zone.velocityLow <= velocity && velocity <= zone.velocityHigh;
}

bool valid (int key, int velocity) noexcept
{
    return key >= 0 && key < 128 && velocity >= 0 && velocity < 128;
}
} // namespace

void MZoneTable::clear()
{
    for (auto& list : byKey)
        list.clear();
}

void MZoneTable::rebuild (const std::vector<std::unique_ptr<MZone>>& zones)
{
    clear();

    for (const auto& zone : zones)
        append (zone.get());
}

void MZoneTable::append (MZone* zone)
{
    // Skips zones that no velocity from 0 to 127 could match.
    if (zone == nullptr || zone->velocityLow > zone->velocityHigh || zone->velocityHigh < 0 || zone->velocityLow > 127)
        return;

    // Clipping to 0..127 keeps the index inside byKey; keyLow above keyHigh lists nothing.
    for (int key = std::max (0, zone->keyLow); key <= std::min (127, zone->keyHigh); ++key)
        byKey[(size_t) key].push_back (zone);
}

int MZoneTable::count (int key, int velocity) const noexcept
{
    if (! valid (key, velocity))
        return 0;

    const auto& list = byKey[(size_t) key];
    return (int) std::count_if (
        list.begin(), list.end(), [velocity] (const MZone* z) { return contains (*z, velocity); });
}

MZone* MZoneTable::at (int key, int velocity, int n) const noexcept
{
    if (! valid (key, velocity) || n < 0)
        return nullptr;

    // n drops only on a match, so it counts zones of this cell, not list entries.
    for (auto* zone : byKey[(size_t) key])
        if (contains (*zone, velocity) && n-- == 0)
            return zone;

    return nullptr;
}

std::vector<MZone*> MZoneTable::cell (int key, int velocity) const
{
    std::vector<MZone*> result;

    // The first null marks the end, since at numbers matches without gaps.
    for (int n = 0;; ++n)
    {
        auto* zone = at (key, velocity, n);

        if (zone == nullptr)
            break;

        result.push_back (zone);
    }

    return result;
}

} // namespace orvel
