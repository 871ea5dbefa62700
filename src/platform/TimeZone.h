#pragma once

// Time zones in the Windows form. The active zone is the process's (TZ or the
// system's), read again when TZ changes and otherwise at most once a second,
// unless an ActiveZoneHold keeps it.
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
#include <string>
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

// A name field of a zone record, which need not hold a terminating zero.
inline WStringView ZoneName(const char16_t (&name)[32])
{
    size_t length = 0;
    while (length < 32 && name[length] != 0)
        ++length;
    return WStringView(name, length);
}

// Local wall time <-> UTC. A null zone is the active zone. False when a time
// is out of the SYSTEMTIME range (years 1601..30827) or malformed.
bool TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& local, SYSTEMTIME& utc);
bool SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& utc, SYSTEMTIME& local);

// The same on seconds since 1970-01-01 (wall time read as if it were UTC).
bool LocalSecondsToUtc(const TIME_ZONE_INFORMATION* zone, int64_t local, int64_t& utc);
bool UtcSecondsToLocal(const TIME_ZONE_INFORMATION* zone, int64_t utc, int64_t& local);
// A UTC OLE Automation date to the active zone's wall time, to the second, as
// the conversion through SYSTEMTIME gives it but without its round trips; a
// load converts every date it reads. False, leaving the conversion to the
// SYSTEMTIME path, for a date within a day of the ends of the years
// 1601..9999 or when the zone cannot tell its offset.
bool UtcVariantTimeToLocal(double utc, double& local);
// The same from seconds since 1970, into the wall time's day number (from
// 1970-01-01) and second of that day: the day and second of the date the
// conversion above gives, for a reader that has the seconds already.
bool UtcSecondsToActiveWall(int64_t utc, int64_t& wallDay, int64_t& wallSecond);
// Reads the active zone as a conversion would, and tells how often it has been
// read: a result worked out with the active zone holds while this stays the same.
// name, when given, receives the zone as that reading named it: the zone
// database's id from TZ or the system's zone ("Europe/Berlin"), or TZ's rule.
uint64_t ActiveZoneGeneration(std::string* name = nullptr);

// While any hold lasts, the active zone is the one read as the outermost hold
// began, for every conversion and every answer about it (record, names, id),
// whatever TZ or the system's zone say meanwhile: a run reads the computer's
// zone once, and a change of zone is the next run's. The zone is read afresh
// once the last hold ends. Process-wide; holds nest and may be taken on any thread.
class ActiveZoneHold {
public:
    ActiveZoneHold();
    ~ActiveZoneHold();
    ActiveZoneHold(const ActiveZoneHold&) = delete;
    ActiveZoneHold& operator=(const ActiveZoneHold&) = delete;
};

// Whether the wall time comes twice (the clocks were set back over it); when
// it does, start is the first wall time of the stretch that comes twice.
bool IsRepeatedLocalTime(const TIME_ZONE_INFORMATION* zone, int64_t local, int64_t& start);

// A zone of the IANA database by its id ("Europe/Berlin"), with its full
// history of rules: the offset east of UTC, in seconds, at a UTC instant
// (seconds since 1970), and a wall time in it to UTC, settled as above. False
// for a zone that is not known.
bool NamedZoneOffset(WStringView zoneId, int64_t utc, int64_t& offset);
bool NamedZoneLocalTimeToSystemTime(WStringView zoneId, const SYSTEMTIME& local, SYSTEMTIME& utc);

// The active zone as a Windows record: TIME_ZONE_ID_UNKNOWN for a zone without
// daylight saving, else whether daylight saving is in force now. A zone that
// has no Windows counterpart (a POSIX rule in TZ, say) is described by its
// current offset and abbreviation, without rules.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION& zone);
// The standard name of the active zone.
WString GetActiveZoneName();
// The IANA id of the active zone as ICU spells it ("Europe/Berlin"); empty
// when the zone has none (a POSIX rule in TZ, say).
WString GetActiveZoneId();
// The Windows key name of the active zone; empty when it has none.
WString GetActiveZoneKeyName();

// One zone of the Windows zone database, built from ICU's Windows-zone mapping
// (key names) and ICU's rules for the zone's main location in force now.
struct WindowsZone {
    WString keyName;
    WString standardName;
    WString daylightName;
    WString display;  // "(UTC+01:00) Amsterdam, Berlin, ..."
    TIME_ZONE_INFORMATION rules;
};

std::vector<WindowsZone> GetWindowsZones();
// The main location (IANA id) of every Windows zone, one zone of each region
// of rules, each once.
std::vector<WString> GetMainZoneIds();
// By key name, without regard to case (as registry keys are found).
bool FindWindowsZone(WStringView keyName, WindowsZone& zone);
// The display text a zone without a known one gets: "(UTC-08:00) Pacific Time"
// from a bias of 480 and the standard name "Pacific Standard Time".
WString MakeZoneDisplayText(LONG bias, WStringView standardName);

}  // namespace platform
