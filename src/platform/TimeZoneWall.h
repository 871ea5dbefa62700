#pragma once

// The one rule by which every zone of the platform turns a wall time into an
// instant: a time in a gap moves forward by the gap, a repeated time takes the
// earlier instant. Internal to the platform's zone code.

#include "platform/SystemTime.h"

#include <cstdint>

namespace platform {

// The instant of a wall time, given the zone's offset at any instant.
template <class Offset>
bool WallToUtc(const Offset& offsetAt, int64_t local, int64_t& utc)
{
    // The offsets a day either side bracket every change near this wall time.
    int64_t before = 0, after = 0, check = 0;
    if (!offsetAt(local - kSecondsPerDay, before) || !offsetAt(local + kSecondsPerDay, after))
        return false;
    const int64_t first = local - before, second = local - after;
    if (!offsetAt(first, check))
        return false;
    const bool firstFits = check == before;
    if (before == after && firstFits) {
        utc = first;
        return true;
    }
    if (!offsetAt(second, check))
        return false;
    const bool secondFits = check == after;
    if (firstFits && secondFits)
        utc = first < second ? first : second;  // repeated: the earlier instant
    else if (firstFits)
        utc = first;
    else if (secondFits)
        utc = second;
    else
        utc = first > second ? first : second;  // skipped: moved forward by the gap
    return true;
}

}  // namespace platform
