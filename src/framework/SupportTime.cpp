#include "framework/SupportTime.h"

#include "platform/Format.h"

#include <algorithm>
#include <cmath>

namespace {

// The span limits and the range of dates the OLE conversions accept
// (0100-01-01 to 9999-12-31 23:59:59).
constexpr double kMaxSpanDays = 3615897.0;
constexpr double kMinOleDate = -657434.0;
constexpr double kMaxOleDate = 2958465.999994213;

bool InDateRange(double value) { return value >= kMinOleDate && value <= kMaxOleDate; }

bool InSpanRange(double days) { return days >= -kMaxSpanDays && days <= kMaxSpanDays; }

}  // namespace

double OleDateToContinuous(DATE value)
{
    if (value > -kOleDateTolerance)
        return value;
    const double whole = std::ceil(value);
    return whole - (value - whole);
}

DATE ContinuousToOleDate(double days)
{
    if (days > -kOleDateTolerance)
        return days;
    const double whole = std::floor(days);
    return whole + (whole - days);
}

// ---- COleDateTimeSpan ----

COleDateTimeSpan::COleDateTimeSpan(double days) : m_span(days), m_status(InSpanRange(days) ? valid : invalid) {}

COleDateTimeSpan::COleDateTimeSpan(LONG days, int hours, int minutes, int seconds)
{
    SetDateTimeSpan(days, hours, minutes, seconds);
}

void COleDateTimeSpan::SetDateTimeSpan(LONG days, int hours, int minutes, int seconds)
{
    m_span = days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    m_status = InSpanRange(m_span) ? valid : invalid;
}

namespace {
int64_t SpanSeconds(double days) { return std::llround(days * 86400.0); }
}  // namespace

LONG COleDateTimeSpan::GetDays() const { return static_cast<LONG>(SpanSeconds(m_span) / 86400); }
int COleDateTimeSpan::GetHours() const { return static_cast<int>(SpanSeconds(m_span) % 86400 / 3600); }
int COleDateTimeSpan::GetMinutes() const { return static_cast<int>(SpanSeconds(m_span) % 3600 / 60); }
int COleDateTimeSpan::GetSeconds() const { return static_cast<int>(SpanSeconds(m_span) % 60); }

namespace {
COleDateTimeSpan CombineSpans(const COleDateTimeSpan& a, const COleDateTimeSpan& b, double days)
{
    COleDateTimeSpan result(days);
    if (a.GetStatus() == COleDateTimeSpan::null || b.GetStatus() == COleDateTimeSpan::null)
        result.SetStatus(COleDateTimeSpan::null);
    else if (a.GetStatus() != COleDateTimeSpan::valid || b.GetStatus() != COleDateTimeSpan::valid)
        result.SetStatus(COleDateTimeSpan::invalid);
    return result;
}
}  // namespace

COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const
{
    return CombineSpans(*this, other, m_span + other.m_span);
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const
{
    return CombineSpans(*this, other, m_span - other.m_span);
}

COleDateTimeSpan COleDateTimeSpan::operator-() const
{
    COleDateTimeSpan result(-m_span);
    result.m_status = m_status;
    return result;
}

bool COleDateTimeSpan::operator==(const COleDateTimeSpan& other) const
{
    if (m_status != other.m_status)
        return false;
    return m_status == valid ? m_span == other.m_span : m_status == null;
}

bool COleDateTimeSpan::operator<(const COleDateTimeSpan& other) const
{
    return m_status == valid && other.m_status == valid && m_span < other.m_span;
}

// ---- COleDateTime ----

COleDateTime::COleDateTime(DATE value) : m_dt(value), m_status(InDateRange(value) ? valid : invalid) {}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second)
{
    SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime::COleDateTime(const SYSTEMTIME& st) { *this = st; }

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    const auto inWord = [](int v) { return v >= 0 && v <= 0xFFFF; };
    SYSTEMTIME st;
    if (inWord(year) && inWord(month) && inWord(day) && inWord(hour) && inWord(minute) && inWord(second)) {
        st.wYear = static_cast<WORD>(year);
        st.wMonth = static_cast<WORD>(month);
        st.wDay = static_cast<WORD>(day);
        st.wHour = static_cast<WORD>(hour);
        st.wMinute = static_cast<WORD>(minute);
        st.wSecond = static_cast<WORD>(second);
        if (platform::SystemTimeToVariantTime(st, m_dt)) {
            m_status = valid;
            return 0;
        }
    }
    m_status = invalid;
    return 1;
}

COleDateTime& COleDateTime::operator=(const SYSTEMTIME& st)
{
    m_status = platform::SystemTimeToVariantTime(st, m_dt) ? valid : invalid;
    return *this;
}

COleDateTime& COleDateTime::operator=(DATE value) { return *this = COleDateTime(value); }

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const
{
    return m_status == valid && platform::VariantTimeToSystemTime(m_dt, st);
}

int COleDateTime::GetYear() const
{
    SYSTEMTIME st;
    return GetAsSystemTime(st) ? st.wYear : -1;
}

int COleDateTime::GetMonth() const
{
    SYSTEMTIME st;
    return GetAsSystemTime(st) ? st.wMonth : -1;
}

int COleDateTime::GetDay() const
{
    SYSTEMTIME st;
    return GetAsSystemTime(st) ? st.wDay : -1;
}

int COleDateTime::GetHour() const
{
    SYSTEMTIME st;
    return GetAsSystemTime(st) ? st.wHour : -1;
}

int COleDateTime::GetMinute() const
{
    SYSTEMTIME st;
    return GetAsSystemTime(st) ? st.wMinute : -1;
}

int COleDateTime::GetSecond() const
{
    SYSTEMTIME st;
    return GetAsSystemTime(st) ? st.wSecond : -1;
}

int COleDateTime::GetDayOfWeek() const
{
    SYSTEMTIME st;
    return GetAsSystemTime(st) ? st.wDayOfWeek + 1 : -1;
}

int COleDateTime::GetDayOfYear() const
{
    SYSTEMTIME st;
    if (!GetAsSystemTime(st))
        return -1;
    return static_cast<int>(platform::DaysFromCivil(st.wYear, st.wMonth, st.wDay) -
                            platform::DaysFromCivil(st.wYear, 1, 1)) +
           1;
}

bool COleDateTime::operator==(const COleDateTime& other) const { return IsSameDateTime(*this, other); }

bool COleDateTime::operator<(const COleDateTime& other) const
{
    return m_status == valid && other.m_status == valid && OleDateToContinuous(m_dt) < OleDateToContinuous(other.m_dt);
}

namespace {
COleDateTime MoveDate(const COleDateTime& date, const COleDateTimeSpan& span, double days)
{
    COleDateTime result;
    result.m_dt = ContinuousToOleDate(OleDateToContinuous(date.m_dt) + days);
    if (date.GetStatus() == COleDateTime::null || span.GetStatus() == COleDateTimeSpan::null)
        result.SetStatus(COleDateTime::null);
    else if (date.GetStatus() != COleDateTime::valid || span.GetStatus() != COleDateTimeSpan::valid ||
             !InDateRange(result.m_dt))
        result.SetStatus(COleDateTime::invalid);
    return result;
}
}  // namespace

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const { return MoveDate(*this, span, span.m_span); }

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const { return MoveDate(*this, span, -span.m_span); }

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const
{
    COleDateTimeSpan result(OleDateToContinuous(m_dt) - OleDateToContinuous(other.m_dt));
    if (m_status == null || other.m_status == null)
        result.SetStatus(COleDateTimeSpan::null);
    else if (m_status != valid || other.m_status != valid)
        result.SetStatus(COleDateTimeSpan::invalid);
    return result;
}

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
    COleDateTime date;
    SYSTEMTIME st;
    // "No time" and the invalid stamp must not turn into a real date.
    if (IsZeroFileTime(stamp) || !platform::FileTimeToSystemTime(stamp, st)) {
        date.SetStatus(COleDateTime::invalid);
        return date;
    }
    date = st;
    return date;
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

bool IsSameDateTime(const COleDateTime& a, const COleDateTime& b)
{
    if (a.GetStatus() != b.GetStatus())
        return false;
    if (a.GetStatus() == COleDateTime::valid)
        return std::fabs(OleDateToContinuous(a.m_dt) - OleDateToContinuous(b.m_dt)) < kOleDateTolerance;
    return a.GetStatus() == COleDateTime::null;
}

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

bool IsWholeDaysSpan(const COleDateTimeSpan& span)
{
    if (span.GetStatus() != COleDateTimeSpan::valid)
        return false;
    const double days = span.m_span;
    const double minutes = std::trunc((days >= 0 ? days + kOleDateTolerance : days - kOleDateTolerance) * 1440.0);
    return minutes >= 1440.0 && std::fmod(minutes, 1440.0) == 0.0;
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

COleDateTime GetDatePart(const COleDateTime& date)
{
    SYSTEMTIME st;
    if (!date.GetAsSystemTime(st))
        return date;
    return COleDateTime(st.wYear, st.wMonth, st.wDay, 0, 0, 0);
}

COleDateTime GetTimePart(const COleDateTime& date)
{
    SYSTEMTIME st;
    if (!date.GetAsSystemTime(st))
        return date;
    return COleDateTime(1899, 12, 30, st.wHour, st.wMinute, 0);
}

COleDateTime CombineDateAndTime(const COleDateTime& date, const COleDateTime& time)
{
    SYSTEMTIME d, t;
    if (!date.GetAsSystemTime(d) || !time.GetAsSystemTime(t))
        return date;
    return COleDateTime(d.wYear, d.wMonth, d.wDay, t.wHour, t.wMinute, t.wSecond);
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
    SYSTEMTIME st;
    platform::GetLocalTime(st);
    return COleDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

int GetWeekdayNumber(const COleDateTime& date) { return date.GetDayOfWeek(); }

int GetDateYear(const COleDateTime& date) { return date.GetYear(); }
