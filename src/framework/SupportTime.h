#pragma once

// Dates and times of the system over the OLE Automation date COleDateTime and
// its span: FILETIME stamps (local time; zero is "no time", all ones the invalid
// stamp every failed conversion gives) and the operations between them.

#include "platform/OleDateTime.h"
#include "platform/SystemTime.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>

// ---- FILETIME stamps (none of these logs) ----

inline constexpr FILETIME kInvalidFileTime = {0xFFFFFFFFu, 0xFFFFFFFFu};

void CopyFileTimeValue(FILETIME& target, const FILETIME& source);
void SetFileTimeValue(FILETIME& target, const FILETIME& source);
void AssignFileTime(FILETIME& target, const FILETIME& source);
void ClearFileTime(FILETIME& stamp);
bool IsZeroFileTime(const FILETIME& stamp);
// Neither half is 0xFFFFFFFF.
bool IsValidFileTime(const FILETIME& stamp);

// The stamp of a SYSTEMTIME; all ones when it is out of range.
FILETIME SystemTimeToFileTimeValue(const SYSTEMTIME& st);
void SystemTimeToFileTimeValue(const SYSTEMTIME& st, FILETIME& stamp);
// The stamp of the same wall-clock time; all ones for a date that is not valid
// or cannot be converted.
FILETIME DateTimeToFileTime(const COleDateTime& date);
FILETIME OleDateToFileTime(const COleDateTime& date);
// The date of the same wall-clock time (whole seconds). Zero ("no time") and a
// stamp that cannot be converted (the all-ones stamp) give an invalid date.
COleDateTime FileTimeToDateTime(const FILETIME& stamp);
bool GetFileTimeAsSystemTime(const FILETIME& stamp, SYSTEMTIME& st);

bool FileTimeEquals(const FILETIME& a, const FILETIME& b);
bool FileTimeDiffers(const FILETIME& a, const FILETIME& b);
bool FileTimeIsEarlier(const FILETIME& a, const FILETIME& b);
bool FileTimeIsNotLater(const FILETIME& a, const FILETIME& b);
bool FileTimeIsLater(const FILETIME& a, const FILETIME& b);
bool FileTimeIsNotEarlier(const FILETIME& a, const FILETIME& b);

// Adds milliseconds to a stamp cut to whole milliseconds. A stamp that cannot
// be converted stays as it is; a result out of range is the all-ones stamp.
void AddFileTimeMilliseconds(FILETIME& stamp, int milliseconds);

// A local stamp as UTC text "YYYY-MM-DDThh:mm:ss.mmmZ"; the fixed texts
// "zero 1601-01-01T00:00:00.000Z" and "inv 0000-00-00T00:00:00.000Z" for the
// zero stamp and one that cannot be converted, "<unk>" when the local time
// has no UTC form.
WString FileTimeToIsoText(const FILETIME& stamp);

// ---- dates ----

bool IsSameDateTime(const COleDateTime& a, const COleDateTime& b);
bool IsSameDay(const COleDateTime& a, const COleDateTime& b);
bool IsNullDate(const COleDateTime& date);
bool IsValidDate(const COleDateTime& date);
bool IsMidnight(const COleDateTime& date);
// Midnight to midnight and at least a day, at minute precision: an all-day event or occurrence.
bool IsAllDay(const COleDateTime& start, const COleDateTimeSpan& duration);
// At least one day and a whole number of days, at minute precision.
bool IsWholeDaysSpan(const COleDateTimeSpan& span);
// Whole minutes of a span after adding half a second with its sign.
int SpanMinutes(const COleDateTimeSpan& span);

// Moves by whole days (negative too) with the half-second rule; the status is kept.
void AddDays(COleDateTime& date, int days);
// Moves by months onto the given day, stepped back while the month is too
// short; keeps the time. 1 when a date results; 0 for a date that is not
// valid or day 0 (both leave the date) and for a month out of range (the date
// is then invalid).
int AddMonths(COleDateTime& date, int day, int months);
int GetWholeYearsBetween(const COleDateTime& from, const COleDateTime& to);

COleDateTime GetDatePart(const COleDateTime& date);
COleDateTime GetTimePart(const COleDateTime& date);
// The date's day at the time's time of day; the date itself when either has none.
COleDateTime CombineDateAndTime(const COleDateTime& date, const COleDateTime& time);
// The same, false with combined untouched when either has none.
bool CombineDateAndTime(const COleDateTime& date, const COleDateTime& time, COleDateTime& combined);
void SetTimeOfDay(COleDateTime& date, const COleDateTime& time);
// 30 December 1899 at that time: 0, or 1 with status invalid for a bad time.
int SetTimeValue(COleDateTime& date, int hour, int minute, int second);

COleDateTime GetToday();
COleDateTime GetCurrentDateTime();
int GetWeekdayNumber(const COleDateTime& date);
int GetDateYear(const COleDateTime& date);

// strftime conversions of the Windows C runtime in the C locale ("%c" is
// "MM/DD/YY hh:mm:ss", "%x" "MM/DD/YY"); "<unk>" for a date that is not valid.
WString FormatDateTime(const COleDateTime& date, WStringView format);
WString FormatDateTimeLocale(const COleDateTime& date);
WString FormatDateForLog(const COleDateTime& date);
WString FormatDateTimeForLog(const COleDateTime& date);
WString FormatFileTimeForLog(const FILETIME& stamp);

// ---- local time and UTC, with the zone active at the moment of the call ----
//
// A conversion that fails says so: the date comes back with status invalid
// (its value unchanged) and the stamp as the all-ones stamp, and the optional
// flag is set false. The zero stamp converts to itself.

COleDateTime LocalOleDateToUtc(const COleDateTime& local, bool* converted = nullptr);
COleDateTime UtcOleDateToLocal(const COleDateTime& utc, bool* converted = nullptr);
FILETIME LocalFileTimeToUtc(const FILETIME& local, bool* converted = nullptr);
FILETIME UtcFileTimeToLocal(const FILETIME& utc, bool* converted = nullptr);
// ---- the wall time of a zone named by its IANA name (a Google event's "timeZone")
//
// False when the zone is unknown or the time cannot be converted; a wall time
// skipped or repeated in the zone is settled as in the computer's zone.

bool UtcToZoneWall(WStringView zone, const COleDateTime& utc, COleDateTime& wall);
bool ZoneWallToUtc(WStringView zone, const COleDateTime& wall, COleDateTime& utc);
// The same of stamps, to the tick; an empty zone is the computer's. The zero
// stamp converts to itself; one that cannot be converted gives the all-ones
// stamp and clears the optional flag.
FILETIME UtcFileTimeToZoneWall(WStringView zone, const FILETIME& utc, bool* converted = nullptr);
FILETIME ZoneWallFileTimeToUtc(WStringView zone, const FILETIME& wall, bool* converted = nullptr);

// A local stamp in a stretch of wall time that comes twice (the clocks set
// back) stands for either pass: the stretch's first wall time, before which
// every stamp is surely earlier. Any other stamp as it is.
FILETIME EarliestLocalTimeOfStretch(const FILETIME& local);
