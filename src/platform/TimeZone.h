#pragma once

// Time zones in the Windows form. The active zone is the process's (TZ or the
// system's), read afresh at every call, so a change of zone is seen at once.
// Conversions with the active zone follow its full history (zoneinfo);
// conversions with an explicit record follow the record's yearly rules, as
// Windows does.
//
// Wall times that a change of offset skips or repeats are settled one way for
// every conversion: a time in a gap moves forward by the gap (02:30 on a
// spring-forward night of one hour is 03:30), and a repeated time takes the
// offset in force before the change (the earlier of the two instants).

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

struct TIME_ZONE_INFORMATION {
    LONG Bias = 0;  // minutes, UTC = local + bias
    char16_t StandardName[32] = {};
    SYSTEMTIME StandardDate;
    LONG StandardBias = 0;
    char16_t DaylightName[32] = {};
    SYSTEMTIME DaylightDate;
    LONG DaylightBias = 0;
};

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

namespace platform {

// Local wall time <-> UTC. A null zone is the active zone. False when a time
// is out of the SYSTEMTIME range (years 1601..30827) or malformed.
bool TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& local, SYSTEMTIME& utc);
bool SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& utc, SYSTEMTIME& local);

// The same on seconds since 1970-01-01 (wall time read as if it were UTC).
bool LocalSecondsToUtc(const TIME_ZONE_INFORMATION* zone, int64_t local, int64_t& utc);
bool UtcSecondsToLocal(const TIME_ZONE_INFORMATION* zone, int64_t utc, int64_t& local);

// The standard name of the active zone (its Windows key name when known).
WString GetActiveZoneName();

}  // namespace platform
