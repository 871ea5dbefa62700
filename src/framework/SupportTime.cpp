#include "framework/SupportTime.h"

#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/SystemTime.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <cmath>

namespace {
// The whole seconds since 1970 of a stamp's ticks, the fraction dropped as the time fields drop it.
int64_t WholeUnixSeconds(int64_t ticks)
{
    return platform::FloorDiv(ticks - platform::kUnixEpochTicks, platform::kTicksPerSecond);
}
}  // namespace

// ---- FILETIME stamps ----

void CopyFileTimeValue(FILETIME& target, const FILETIME& source) { target = source; }
void SetFileTimeValue(FILETIME& target, const FILETIME& source) { target = source; }
void AssignFileTime(FILETIME& target, const FILETIME& source) { target = source; }

void ClearFileTime(FILETIME& stamp)
{
    stamp.dwLowDateTime = 0;
    stamp.dwHighDateTime = 0;
}

bool IsZeroFileTime(const FILETIME& stamp) { return stamp.dwLowDateTime == 0 && stamp.dwHighDateTime == 0; }

bool IsValidFileTime(const FILETIME& stamp)
{
    return stamp.dwLowDateTime != 0xFFFFFFFFu && stamp.dwHighDateTime != 0xFFFFFFFFu;
}

FILETIME SystemTimeToFileTimeValue(const SYSTEMTIME& st)
{
    FILETIME stamp;
    return platform::SystemTimeToFileTime(st, stamp) ? stamp : kInvalidFileTime;
}

void SystemTimeToFileTimeValue(const SYSTEMTIME& st, FILETIME& stamp) { stamp = SystemTimeToFileTimeValue(st); }

FILETIME DateTimeToFileTime(const COleDateTime& date)
{
    SYSTEMTIME st;
    if (!date.GetAsSystemTime(st))
        return kInvalidFileTime;
    return SystemTimeToFileTimeValue(st);
}

FILETIME OleDateToFileTime(const COleDateTime& date) { return DateTimeToFileTime(date); }

COleDateTime FileTimeToDateTime(const FILETIME& stamp)
{
    // "No time" and the invalid stamp (the top bit set, as FileTimeToSystemTime
    // refuses it) must not turn into a real date. The whole seconds go to the
    // date as the fields did, without them: a load reads two stamps per event.
    COleDateTime date;
    const uint64_t ticks = platform::FileTimeToTicks(stamp);
    double value = 0;
    if (ticks == 0 || (ticks >> 63) != 0 ||
        !platform::UnixSecondsToVariantTime(WholeUnixSeconds(static_cast<int64_t>(ticks)), value)) {
        date.SetStatus(COleDateTime::invalid);
        return date;
    }
    return COleDateTime(value);
}

bool GetFileTimeAsSystemTime(const FILETIME& stamp, SYSTEMTIME& st)
{
    return platform::FileTimeToSystemTime(stamp, st);
}

bool FileTimeEquals(const FILETIME& a, const FILETIME& b) { return platform::CompareFileTime(a, b) == 0; }
bool FileTimeDiffers(const FILETIME& a, const FILETIME& b) { return platform::CompareFileTime(a, b) != 0; }
bool FileTimeIsEarlier(const FILETIME& a, const FILETIME& b) { return platform::CompareFileTime(a, b) == -1; }
bool FileTimeIsNotLater(const FILETIME& a, const FILETIME& b) { return platform::CompareFileTime(a, b) < 1; }
bool FileTimeIsLater(const FILETIME& a, const FILETIME& b) { return platform::CompareFileTime(a, b) == 1; }
bool FileTimeIsNotEarlier(const FILETIME& a, const FILETIME& b) { return platform::CompareFileTime(a, b) >= 0; }

void AddFileTimeMilliseconds(FILETIME& stamp, int milliseconds)
{
    SYSTEMTIME st;
    if (!platform::FileTimeToSystemTime(stamp, st))
        return;
    // Any count is carried exactly, not only the single second a caller adding 1 needs.
    static const uint64_t kEnd = [] {
        SYSTEMTIME last;
        last.wYear = 30827;
        last.wMonth = 12;
        last.wDay = 31;
        last.wHour = 23;
        last.wMinute = 59;
        last.wSecond = 59;
        last.wMilliseconds = 999;
        return platform::FileTimeToTicks(SystemTimeToFileTimeValue(last));
    }();
    const int64_t ticks = static_cast<int64_t>(platform::FileTimeToTicks(stamp));
    const int64_t moved = ticks - ticks % platform::kTicksPerMillisecond +
                          static_cast<int64_t>(milliseconds) * platform::kTicksPerMillisecond;
    stamp = moved < 0 || static_cast<uint64_t>(moved) > kEnd ? kInvalidFileTime
                                                             : platform::TicksToFileTime(static_cast<uint64_t>(moved));
}

WString FileTimeToIsoText(const FILETIME& stamp)
{
    SYSTEMTIME st;
    if (!platform::FileTimeToSystemTime(stamp, st))
        return u"inv 0000-00-00T00:00:00.000Z";
    if (IsZeroFileTime(stamp))
        return u"zero 1601-01-01T00:00:00.000Z";
    const COleDateTime utc = LocalOleDateToUtc(COleDateTime(st));
    if (utc.GetStatus() != COleDateTime::valid)
        return u"<unk>";
    return FormatDateTime(utc, u"%Y-%m-%dT%H:%M:%S.") + platform::FormatW(u"%03dZ", st.wMilliseconds);
}

// ---- dates ----

bool IsSameDateTime(const COleDateTime& a, const COleDateTime& b) { return a == b; }

bool IsSameDay(const COleDateTime& a, const COleDateTime& b)
{
    SYSTEMTIME x, y;
    return a.GetAsSystemTime(x) && b.GetAsSystemTime(y) && x.wYear == y.wYear && x.wMonth == y.wMonth &&
           x.wDay == y.wDay;
}

bool IsNullDate(const COleDateTime& date) { return date.GetStatus() == COleDateTime::null; }

bool IsValidDate(const COleDateTime& date) { return date.GetStatus() == COleDateTime::valid; }

bool IsMidnight(const COleDateTime& date)
{
    SYSTEMTIME st;
    return date.GetAsSystemTime(st) && st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
}

bool IsAllDay(const COleDateTime& start, const COleDateTimeSpan& duration)
{
    if (!IsValidDate(start) || start.GetHour() != 0 || start.GetMinute() != 0)
        return false;
    const COleDateTime end = start + duration;
    if (!IsValidDate(end) || end.GetHour() != 0 || end.GetMinute() != 0)
        return false;
    return duration.GetTotalDays() >= 1.0 - kOleDateTolerance;
}

bool IsWholeDaysSpan(const COleDateTimeSpan& span)
{
    if (span.GetStatus() != COleDateTimeSpan::valid)
        return false;
    const double days = span.m_span;
    const double minutes = std::trunc((days >= 0 ? days + kOleDateTolerance : days - kOleDateTolerance) * 1440.0);
    return minutes >= 1440.0 && std::fmod(minutes, 1440.0) == 0.0;
}

int SpanMinutes(const COleDateTimeSpan& span)
{
    const double days = span.GetTotalDays();
    const double halfSecond = kOleDateTolerance;
    return static_cast<int>((days + (days < 0 ? -halfSecond : halfSecond)) * 1440.0);
}

void AddDays(COleDateTime& date, int days) { date.m_dt = ContinuousToOleDate(OleDateToContinuous(date.m_dt) + days); }

int AddMonths(COleDateTime& date, int day, int months)
{
    SYSTEMTIME st;
    if (!date.GetAsSystemTime(st))
        return 0;
    int year = st.wYear + months / 12;
    int month = st.wMonth + months % 12;
    if (month >= 13) {
        ++year;
        month -= 12;
    } else if (month <= 0) {
        --year;
        month += 12;
    }
    if (day == 0)
        return 0;
    // No month is longer than 31 days: a larger day ends there the same way.
    for (int d = std::min(day, 31); d >= 1; --d) {
        if (date.SetDateTime(year, month, d, st.wHour, st.wMinute, st.wSecond) == 0)
            return 1;
    }
    return 0;
}

int GetWholeYearsBetween(const COleDateTime& from, const COleDateTime& to)
{
    SYSTEMTIME f, t;
    if (!from.GetAsSystemTime(f) || !to.GetAsSystemTime(t) || to < from)
        return 0;
    int fromDay = f.wDay;
    // Born on 29 February: the anniversary falls on 28 February of other years.
    if (f.wMonth == 2 && f.wDay == 29 && t.wMonth == 2 && t.wDay == 28 && !platform::IsLeapYear(t.wYear))
        fromDay = 28;
    int years = t.wYear - f.wYear;
    if (t.wMonth < f.wMonth || (t.wMonth == f.wMonth && t.wDay < fromDay))
        --years;
    return std::max(years, 0);
}

// The parts are taken from the day number and second that the calendar
// fields would be made of, without the fields: the recurrence walks and the
// load call these by the hundred thousand.
namespace {
// Valid as the fields' date is, also on the first day's times, which lie before its midnight on the scale.
COleDateTime FromDaySecond(int64_t day, int64_t second)
{
    COleDateTime date;
    date.m_dt = platform::DaySecondToVariantTime(day, second);
    date.SetStatus(COleDateTime::valid);
    return date;
}
}  // namespace

COleDateTime GetDatePart(const COleDateTime& date)
{
    int64_t day = 0, second = 0;
    if (date.GetStatus() != COleDateTime::valid || !platform::VariantTimeToDaySecond(date.m_dt, day, second))
        return date;
    return FromDaySecond(day, 0);
}

COleDateTime GetTimePart(const COleDateTime& date)
{
    int64_t day = 0, second = 0;
    if (date.GetStatus() != COleDateTime::valid || !platform::VariantTimeToDaySecond(date.m_dt, day, second))
        return date;
    return FromDaySecond(platform::kDays1899, second - second % 60);  // on the day of time values
}

bool CombineDateAndTime(const COleDateTime& date, const COleDateTime& time, COleDateTime& combined)
{
    int64_t day = 0, daySecond = 0, timeDay = 0, second = 0;
    if (date.GetStatus() != COleDateTime::valid || time.GetStatus() != COleDateTime::valid ||
        !platform::VariantTimeToDaySecond(date.m_dt, day, daySecond) ||
        !platform::VariantTimeToDaySecond(time.m_dt, timeDay, second))
        return false;
    combined = FromDaySecond(day, second);
    return true;
}

COleDateTime CombineDateAndTime(const COleDateTime& date, const COleDateTime& time)
{
    COleDateTime combined = date;
    CombineDateAndTime(date, time, combined);
    return combined;
}

void SetTimeOfDay(COleDateTime& date, const COleDateTime& time)
{
    if (IsValidDate(date) && IsValidDate(time))
        date = CombineDateAndTime(date, time);
}

int SetTimeValue(COleDateTime& date, int hour, int minute, int second)
{
    return date.SetDateTime(1899, 12, 30, hour, minute, second);
}

COleDateTime GetToday()
{
    SYSTEMTIME st;
    platform::GetLocalTime(st);
    return COleDateTime(st.wYear, st.wMonth, st.wDay, 0, 0, 0);
}

COleDateTime GetCurrentDateTime()
{
    // The clock's second (the fraction dropped, as the time fields drop it) in
    // local time without the round trips through the fields: a load stamps
    // every event it reads.
    const int64_t ticks = platform::GetClock().NowUtcTicks();
    int64_t wallDay = 0, wallSecond = 0;
    if (ticks >= 0 && platform::UtcSecondsToActiveWall(WholeUnixSeconds(ticks), wallDay, wallSecond))
        return COleDateTime(platform::DaySecondToVariantTime(wallDay, wallSecond));
    SYSTEMTIME st;
    platform::GetLocalTime(st);
    return COleDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

int GetWeekdayNumber(const COleDateTime& date) { return date.GetDayOfWeek(); }

int GetDateYear(const COleDateTime& date) { return date.GetYear(); }
