#include "platform/SystemTime.h"

#include "platform/Clock.h"
#include "platform/TimeZone.h"

#include <cmath>

namespace platform {

namespace {

// Day number (from 1970-01-01) of the FILETIME epoch.
constexpr int64_t kDays1601 = -134774;
// Largest stamp Windows converts: the top bit must be clear.
constexpr uint64_t kMaxFileTimeTicks = 0x7FFFFFFFFFFFFFFFull;

bool TimeFieldsValid(const SYSTEMTIME& st)
{
    return st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 && st.wDay <= DaysInMonth(st.wYear, st.wMonth) &&
           st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60;
}

void FillFromDays(int64_t days, int64_t secondOfDay, SYSTEMTIME& st)
{
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wDayOfWeek = static_cast<WORD>(WeekdayFromDays(days));
    st.wHour = static_cast<WORD>(secondOfDay / 3600);
    st.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    st.wSecond = static_cast<WORD>(secondOfDay % 60);
}

}  // namespace

// Howard Hinnant's civil-date algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day)
{
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int WeekdayFromDays(int64_t days) { return static_cast<int>(((days % 7) + 7 + 4) % 7); }

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st)
{
    const uint64_t ticks = FileTimeToTicks(ft);
    if (ticks > kMaxFileTimeTicks)
        return false;
    const int64_t seconds = static_cast<int64_t>(ticks / kTicksPerSecond);
    FillFromDays(kDays1601 + seconds / kSecondsPerDay, seconds % kSecondsPerDay, st);
    st.wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / kTicksPerMillisecond);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft)
{
    if (st.wYear < 1601 || st.wYear > 30827 || !TimeFieldsValid(st) || st.wMilliseconds >= 1000)
        return false;
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDays1601;
    const int64_t seconds = days * kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    ft = TicksToFileTime(static_cast<uint64_t>(seconds) * kTicksPerSecond +
                         static_cast<uint64_t>(st.wMilliseconds) * kTicksPerMillisecond);
    return true;
}

bool FileTimeToDosDateTime(const FILETIME& ft, WORD& dosDate, WORD& dosTime)
{
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(ft, st) || st.wYear < 1980 || st.wYear > 2107)
        return false;
    dosDate = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    dosTime = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    return true;
}

int CompareFileTime(const FILETIME& a, const FILETIME& b)
{
    const uint64_t x = FileTimeToTicks(a), y = FileTimeToTicks(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// Day numbers (from 1970-01-01) of the first and last day of the years 100 to 9999.
constexpr int64_t kFirstVariantDay = -683003;
constexpr int64_t kLastVariantDay = 2932896;

}  // namespace

int64_t RoundHalfAway(double value)
{
    // The whole part is exact in an int64_t and back in a double below 2^53,
    // so the fraction is exact too: as std::llround gives it, without a call.
    const auto whole = static_cast<int64_t>(value);
    const double fraction = value - static_cast<double>(whole);
    return fraction >= 0.5 ? whole + 1 : fraction <= -0.5 ? whole - 1 : whole;
}

bool VariantTimeToDaySecond(double date, int64_t& day, int64_t& second)
{
    // Outside this the year leaves 100..9999 anyway; the bound keeps the
    // integer conversion below defined for any double.
    if (!(date > -700000.0 && date < 3000000.0))
        return false;
    // Make the scale continuous (the fraction runs forward below zero too),
    // then round to the nearest second.
    double continuous = date;
    if (date < 0.0) {
        const double whole = std::ceil(date);
        continuous = whole - (date - whole);
    }
    const int64_t seconds = RoundHalfAway(continuous * kSecondsPerDay);
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    day = kDays1899 + days;
    second = seconds - days * kSecondsPerDay;
    return day >= kFirstVariantDay && day <= kLastVariantDay;
}

bool VariantTimeToSystemTime(double date, SYSTEMTIME& st)
{
    int64_t day = 0, second = 0;
    if (!VariantTimeToDaySecond(date, day, second))
        return false;
    FillFromDays(day, second, st);
    return true;
}

double DaySecondToVariantTime(int64_t day, int64_t second)
{
    const double days = static_cast<double>(day - kDays1899);
    const double time = static_cast<double>(second) / static_cast<double>(kSecondsPerDay);
    return days >= 0 ? days + time : days - time;
}

bool VariantTimeToUnixSeconds(double date, int64_t& seconds)
{
    int64_t day = 0, second = 0;
    if (!VariantTimeToDaySecond(date, day, second) || day < kDays1601)
        return false;
    seconds = day * kSecondsPerDay + second;
    return true;
}

bool UnixSecondsToVariantTime(int64_t seconds, double& date)
{
    const int64_t day = FloorDiv(seconds, kSecondsPerDay);
    if (day < kDays1601 || day > kLastVariantDay)
        return false;
    date = DaySecondToVariantTime(day, seconds - day * kSecondsPerDay);
    return true;
}

bool VariantTimeToFileTime(double date, WORD milliseconds, FILETIME& ft)
{
    int64_t day = 0, second = 0;
    return VariantTimeToDaySecond(date, day, second) && DaySecondToFileTime(day, second, milliseconds, ft);
}

bool DaySecondToFileTime(int64_t day, int64_t second, WORD milliseconds, FILETIME& ft)
{
    if (day < kDays1601 || milliseconds >= 1000)
        return false;
    ft = TicksToFileTime(static_cast<uint64_t>((day - kDays1601) * kSecondsPerDay + second) * kTicksPerSecond +
                         static_cast<uint64_t>(milliseconds) * kTicksPerMillisecond);
    return true;
}

bool VariantTimeToWeekday(double date, int& weekday)
{
    int64_t day = 0, second = 0;
    if (!VariantTimeToDaySecond(date, day, second))
        return false;
    weekday = WeekdayFromDays(day);
    return true;
}

bool SystemTimeToVariantTime(const SYSTEMTIME& st, double& date)
{
    if (st.wYear < 100 || st.wYear > 9999 || !TimeFieldsValid(st))
        return false;
    const double days = static_cast<double>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDays1899);
    const double time = (st.wHour * 3600 + st.wMinute * 60 + st.wSecond) / static_cast<double>(kSecondsPerDay);
    date = days >= 0 ? days + time : days - time;
    return true;
}

void GetSystemTime(SYSTEMTIME& st)
{
    FileTimeToSystemTime(TicksToFileTime(static_cast<uint64_t>(GetClock().NowUtcTicks())), st);
}

void GetLocalTime(SYSTEMTIME& st)
{
    SYSTEMTIME utc;
    GetSystemTime(utc);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, utc, st))
        st = utc;
}

}  // namespace platform
