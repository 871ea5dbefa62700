#pragma once

// The binding to libical, loaded at run time by name and called through a table
// of entry points filled at load time; never linked. Each library (worker and
// interface) loads it once at start and unloads it at its end; a run refuses to
// start while it is not loaded.
//
// libical's own types are used as its headers declare them. Its 3.x interface
// has no is_utc member: a time is UTC when its zone is libical's UTC zone.

#include "framework/SyncReport.h"
#include "platform/OleDateTime.h"
#include "platform/WinTypes.h"

#include <libical/ical.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Every entry point the system calls. All must be present for a library to be
// accepted, so a caller that finds the binding loaded may call any of them.
#define QMTR_LIBICAL_ENTRY_POINTS(X)       \
    X(icalparser_parse_string)             \
    X(icalcomponent_new)                   \
    X(icalcomponent_free)                  \
    X(icalcomponent_isa)                   \
    X(icalcomponent_count_errors)          \
    X(icalcomponent_as_ical_string)        \
    X(icalcomponent_as_ical_string_r)      \
    X(icalmemory_free_buffer)              \
    X(icalcomponent_add_property)          \
    X(icalcomponent_get_inner)             \
    X(icalcomponent_get_first_component)   \
    X(icalcomponent_get_next_component)    \
    X(icalcomponent_get_first_property)    \
    X(icalcomponent_get_next_property)     \
    X(icalcomponent_get_timezone)          \
    X(icalcomponent_get_parent)            \
    X(icalproperty_new_dtstart)            \
    X(icalproperty_new_dtend)              \
    X(icalproperty_new_rrule)              \
    X(icalproperty_get_rrule)              \
    X(icalproperty_get_exdate)             \
    X(icalproperty_get_first_parameter)    \
    X(icalproperty_get_parent)             \
    X(icalparameter_get_tzid)              \
    X(icalrecurrencetype_clear)            \
    X(icalrecur_iterator_new)              \
    X(icalrecur_iterator_next)             \
    X(icalrecur_iterator_free)             \
    X(icaltime_null_time)                  \
    X(icaltime_is_null_time)               \
    X(icaltime_convert_to_zone)            \
    X(icaltimezone_get_utc_timezone)       \
    X(icaltimezone_get_builtin_timezone)   \
    X(icalerror_set_errno)                 \
    X(icaltimezone_free_builtin_timezones) \
    X(icalmemory_free_ring)                \
    X(icalcomponent_add_component)         \
    X(icalcomponent_remove_property)       \
    X(icalproperty_free)                   \
    X(icalproperty_get_value)              \
    X(icalvalue_get_datetime)              \
    X(icalproperty_get_categories)         \
    X(icalproperty_get_class)              \
    X(icalproperty_get_completed)          \
    X(icalproperty_get_percentcomplete)    \
    X(icalproperty_get_priority)           \
    X(icalproperty_get_trigger)            \
    X(icalproperty_new_tzid)               \
    X(icalproperty_new_tzoffsetfrom)       \
    X(icalproperty_new_tzoffsetto)         \
    X(icalparameter_get_xlicerrortype)     \
    X(icalproperty_get_next_parameter)     \
    X(icalparameter_get_xname)             \
    X(icalparameter_get_xvalue)

struct LibicalEntryPoints {
#define QMTR_LIBICAL_MEMBER(name) decltype(&::name) name = nullptr;
    QMTR_LIBICAL_ENTRY_POINTS(QMTR_LIBICAL_MEMBER)
#undef QMTR_LIBICAL_MEMBER
};

// The library name the system loader looks up, and the version value an accepted
// library answers (the interface the system was written against).
inline constexpr const char* kLibicalLibraryName = "libical.so.3";
inline constexpr DWORD kLibicalExpectedVersion = 0x01000004;

// Loading. The outcome is in the loaded flag and the last load error.
void LoadLibical();
void UnloadLibical();
void ReadLibicalOption();

bool IsLibicalLoaded();
// The Windows error of a failed load (ERROR_MOD_NOT_FOUND for a missing file), or
// E_LIBICAL_ENTRY_MISSING / E_LIBICAL_VERSION_MISMATCH for a refused library; 0 after success.
DWORD GetLibicalLoadError();
DWORD GetLibicalOption();
// The table; its entries are null while the library is not loaded.
const LibicalEntryPoints& Libical();

// The loaded library's version in four parts, from the name of its file
// (libical.so.3.0.16 gives 3.0.16.0); "-.-.-.-" while none is loaded.
WString GetLibicalVersionText();
// What the run banner lists: the libraries linked into this build, then libical
// while it is loaded.
std::vector<LinkedLibraryVersion> GetComponentVersions();

// The version value of an open library: kLibicalExpectedVersion for libical 3.x,
// else the major number its shared-object name carries (0 when it carries none).
DWORD GetLibicalVersionOf(const std::string& sharedObjectName);

// Test seam: load from this path instead of the system's library; empty restores it.
void SetLibicalPathForTest(const std::string& path);

// libical's null time (all date and time fields zero), tested without the library.
inline bool IsNullIcalTime(const icaltimetype& time)
{
    return time.year == 0 && time.month == 0 && time.day == 0 && time.hour == 0 && time.minute == 0 && time.second == 0;
}

// Conversions between the system's dates (local time) and libical time values.
bool DateToIcalTime(const COleDateTime& date, icaltimetype& time, BOOL toUtc);
bool IcalTimeToDate(const icaltimetype& time, COleDateTime& date);
// The same on the wall clock of a zone named by its IANA name: a UTC time
// becomes its wall time there (a date or a floating time stays as it is).
// Without a zone, as IcalTimeToDate.
bool IcalTimeToZoneWall(const icaltimetype& time, WStringView zone, COleDateTime& wall);
// Through the zone of the time, else the zone its property's TZID names: a
// VTIMEZONE of the component or its parent, else the IANA zone of that name
// (Google's recurrence lines name IANA zones without a VTIMEZONE).
bool ConvertIcalTimeToUtc(icalproperty* property, icaltimetype& time);

// Names of the custom iCalendar properties and of the extended properties of Google events.
std::string GetCustomPropertyName(int kind);

// ---- helpers for iCalendar text that the synchronization does not use yet

// A span as a libical duration: whole days, hours and minutes (seconds 0) of its
// size with the half-second tolerance, negative as the flag says.
icaldurationtype SpanToIcalDuration(const COleDateTimeSpan& span, bool negative);
// (days + 7 weeks) + hours/24 + minutes/1440 + seconds/86400, negative when the
// duration is and ignoreSign is false; false beyond 3615897 days either way.
bool IcalDurationToSpan(const icaldurationtype& duration, bool ignoreSign, COleDateTimeSpan& span);
// Parts of a span with the half-second tolerance, each with the span's sign.
LONG GetSpanWholeDays(const COleDateTimeSpan& span);
LONG GetSpanWholeHours(const COleDateTimeSpan& span);
int GetSpanHourPart(const COleDateTimeSpan& span);
int GetSpanMinutePart(const COleDateTimeSpan& span);

// "BEGIN:VCALENDAR", "PRODID:-//Corvane Software//<product> <version>//EN",
// "VERSION:2.0" and "METHOD:PUBLISH", each ended by CR LF; and "END:VCALENDAR" CR LF.
std::string GetCalendarHeader();
std::string GetCalendarTrailer();
// The length in bytes of the text in the ANSI code page.
size_t GetAnsiByteLength(WStringView text);

// The kind (0..12) whose GetCustomPropertyName is the name in upper case, or -1.
int GetCustomPropertyKind(std::string_view name);

// Readers of a component (an event or a to-do); absent properties give the defaults.
// The CATEGORIES values of every CATEGORIES property, joined with ",".
std::string GetComponentCategories(icalcomponent* component);
// COMPLETED as a local date; false when absent or not convertible.
bool GetComponentCompleted(icalcomponent* component, COleDateTime& date);
// PERCENT-COMPLETE limited to 0..100, 0 when absent.
int GetComponentPercentComplete(icalcomponent* component);
// PRIORITY, 0 when absent or negative.
int GetComponentPriority(icalcomponent* component);
// Whether CLASS is PRIVATE.
bool IsComponentPrivate(icalcomponent* component);
// The lead times before the start of every VALARM's TRIGGER given as a duration
// (a trigger 15 minutes before the start is a lead time of 15 minutes).
std::vector<COleDateTimeSpan> GetAlarmLeadTimes(icalcomponent* component);
// The TRIGGER time of the first VALARM as a local date; false when it has none.
bool GetFirstAlarmTime(icalcomponent* component, COleDateTime& date);
// The time of the first property of the kind in UTC: a floating time through its
// TZID, looked up in the component, its parent and the calendar above them.
bool GetPropertyTimeUtc(icalcomponent* component, icalproperty_kind kind, icaltimetype& time);

// A VTIMEZONE of the zone active now: TZID its Windows key name (else its
// standard name), a STANDARD and, when it keeps daylight saving, a DAYLIGHT part
// with DTSTART, a yearly RRULE on the change's month and weekday position and
// both offsets. The caller frees it; null when libical is not loaded.
icalcomponent* MakeCurrentZoneComponent();

// Removes, from the component and everything in it, the X-LIC-ERROR properties
// without an error type or of a property, value or iTIP error.
void RemoveIgnorableParseErrors(icalcomponent* component);
// The kind of the component, or for a VCALENDAR the number of its errors.
int GetComponentKindOrErrors(icalcomponent* component);
// ASCII letters in upper case.
std::string UpperCaseText(std::string_view text);
// A line generator for libical's parser over a FILE*: fgets.
char* ReadIcalLine(char* buffer, size_t size, void* file);

// Component texts parsed once each, for texts a load meets again and again
// (series share their rules). A component stays valid until the next Parse.
class IcalParsedTexts {
public:
    IcalParsedTexts() = default;
    ~IcalParsedTexts() { Clear(); }
    IcalParsedTexts(const IcalParsedTexts&) = delete;
    IcalParsedTexts& operator=(const IcalParsedTexts&) = delete;
    // The text parsed, owned here; nullptr when libical cannot parse it.
    icalcomponent* Parse(const std::string& text);

private:
    void Clear();
    std::unordered_map<std::string, icalcomponent*> parsed_;
};

// Who works out the date of a rule's last occurrence when COUNT ends it:
// libical's walk, or the caller (the walk is then left out wherever libical
// surely reaches COUNT, and the pattern end stays empty).
enum class CountedEnd { Walk, ByCaller };

// A rule read as the item model's nearest pattern: a day of the month past
// the shortest month the rule reaches (day 29 to 31 of every month, 29
// February), which RFC 5545 skips in the months (years) without it and the
// item model's pattern places on their last day. An end by COUNT comes back
// as the date libical's walk reaches, with no occurrence count.
inline constexpr int kRecurrenceRuleNearest = 2;

// An RRULE of a VEVENT into the item model's recurrence fields.
// 1 accepted, kRecurrenceRuleNearest, 0 no RRULE, -1 failure, -2 rule the item
// model cannot hold.
// With a wall zone (an IANA name) the rule is read on that zone's clock: a
// floating DTSTART is its wall time, and a UTC UNTIL becomes its wall time
// there; without one, UTC values become the computer's local time.
int ReadRecurrenceRule(icalcomponent* component, const icaltimetype& dtStart, COleDateTime& patternStart,
                       COleDateTime& patternEnd, DWORD& patternWord, int16_t& weekStart, int16_t& interval,
                       int16_t& dayOfMonth, int16_t& occurrenceCount, CountedEnd countedEnd = CountedEnd::Walk,
                       WStringView wallZone = {});
