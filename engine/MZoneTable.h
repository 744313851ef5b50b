#pragma once

#include <array>
#include <memory>
#include <vector>

namespace orvel
{

class MZone;

/** The zones of a group by key and velocity: cell (k, v) lists every zone
    whose key and velocity ranges contain k and v, in the group's zone order.

    Held per key with the velocity test made on lookup: a full 128 x 128
    table of lists would grow with zones x 16384 and let a small file claim
    gigabytes. Read by note handling on the audio thread; rebuilt only while
    the audio thread is held off. */
class MZoneTable
{
public:
    void rebuild (const std::vector<std::unique_ptr<MZone>>& zones);
    void clear();

    /** Lists a zone added after every zone already listed: the table is
        then what rebuild would make, for the cost of one zone, so a load
        of many zones does not rebuild it once per zone. */
    void append (MZone* zone);

    /** Number of zones in cell (key, velocity). */
    int count (int key, int velocity) const noexcept;

    /** The n-th zone (0-based) of cell (key, velocity), or null. */
    MZone* at (int key, int velocity, int n) const noexcept;

    /** The zones of a cell, in order, as a new list (tests and tools). */
    std::vector<MZone*> cell (int key, int velocity) const;

private:
    std::array<std::vector<MZone*>, 128> byKey;
};

} // namespace orvel
