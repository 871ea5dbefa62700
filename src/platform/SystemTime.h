#pragma once

// The Windows time functions the system is written against: FILETIME and
// SYSTEMTIME conversions, OLE Automation dates ("variant time") and the
// current time. Calendar arithmetic is proleptic Gregorian throughout.

#include "platform/WinTypes.h"

#include <cstdint>

namespace platform {

inline constexpr int64_t kTicksPerMillisecond = 10000;
inline constexpr int64_t kTicksPerSecond = 10000000;
inline constexpr int64_t kSecondsPerDay = 86400;
// The day number (from 1970-01-01) of 1899-12-30, day 0 of OLE Automation dates.
inline constexpr int64_t kDays1899 = -25569;

// a / b rounded toward negative infinity.
constexpr int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from 1970-01-01 to the given civil date (any year), and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);
bool IsLeapYear(int64_t year);
int DaysInMonth(int64_t year, int month);  // 0 for a month outside 1..12
// 0 Sunday .. 6 Saturday of a day counted from 1970-01-01 (a Thursday).
int WeekdayFromDays(int64_t days);

// FILETIME as one 64-bit count of 100-ns units, and back.
inline uint64_t FileTimeToTicks(const FILETIME& ft)
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME TicksToFileTime(uint64_t ticks)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// As Windows: fails for a stamp with the top bit set (the all-ones stamp too).
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st);
// As Windows: fails unless every field is in range (years 1601..30827);
// wDayOfWeek is ignored.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);
// The MS-DOS date (year - 1980, month, day) and time (hours, minutes, seconds
// halved) of a stamp, as Windows: fails outside the years 1980..2107.
bool FileTimeToDosDateTime(const FILETIME& ft, WORD& dosDate, WORD& dosTime);
// -1, 0 or 1.
int CompareFileTime(const FILETIME& a, const FILETIME& b);

// OLE Automation dates: days since 1899-12-30, the fraction the time of day
// running forward also below zero. Whole seconds (rounded to the nearest),
// years 100..9999; the conversion from SYSTEMTIME ignores milliseconds and
// fails for a field out of range (such as 30 February).
bool VariantTimeToSystemTime(double date, SYSTEMTIME& st);
// The weekday (0 Sunday) of what VariantTimeToSystemTime gives, without the date.
bool VariantTimeToWeekday(double date, int& weekday);
bool SystemTimeToVariantTime(const SYSTEMTIME& st, double& date);
// The same on a day number (from 1970-01-01) and second of that day, without
// the fields: what VariantTimeToSystemTime rounds a date to, and the date
// SystemTimeToVariantTime gives for that day and second.
bool VariantTimeToDaySecond(double date, int64_t& day, int64_t& second);
// A date's fields, as VariantTimeToSystemTime gives them, with these
// milliseconds as SystemTimeToFileTime takes them, without the fields.
bool VariantTimeToFileTime(double date, WORD milliseconds, FILETIME& ft);
// The same from the day and second VariantTimeToDaySecond gives.
bool DaySecondToFileTime(int64_t day, int64_t second, WORD milliseconds, FILETIME& ft);
// A finite value of at most 2^53 in size to the nearest whole number, halves away from zero.
int64_t RoundHalfAway(double value);
double DaySecondToVariantTime(int64_t day, int64_t second);
// A date's whole seconds from 1970, where its fields make a FILETIME (from
// 1601 on), as VariantTimeToSystemTime and SystemTimeToFileTime give them.
bool VariantTimeToUnixSeconds(double date, int64_t& seconds);
// Back, where the seconds make a FILETIME whose year a date holds (1601 to
// 9999), as FileTimeToSystemTime and SystemTimeToVariantTime give it.
bool UnixSecondsToVariantTime(int64_t seconds, double& date);

// Now, from the injectable clock: UTC, and local time of the process's zone.
void GetSystemTime(SYSTEMTIME& st);
void GetLocalTime(SYSTEMTIME& st);

}  // namespace platform
