/*
 * Implements the OLE date and span classes on a double counting days, with the statuses valid,
 * invalid and null. An OLE DATE below zero keeps its time of day as a positive fraction. Dates are
 * therefore converted to a continuous day count for comparing and adding, and back again to be
 * stored. Spans and dates check their ranges when built. Operators combine statuses so that null
 * wins over invalid and invalid over valid, and calendar fields come from the platform's
 * SYSTEMTIME conversions.
 */
#include "platform/OleDateTime.h"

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
    // For -1.25, day -1 at 06:00, whole is -1 and the result is -0.75, six hours into the
    // continuous day that starts at -1.
    const double whole = std::ceil(value);
    return whole - (value - whole);
}

DATE ContinuousToOleDate(double days)
{
    if (days > -kOleDateTolerance)
        return days;
    // Inverse of the above: -0.75 floors to -1 and gives back -1.25.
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
    // Parts may be negative or exceed their unit: (1, 36, 0, 0) gives 2.5 days; only the total is
    // range-checked.
    m_span = days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    m_status = InSpanRange(m_span) ? valid : invalid;
}

namespace {
// Rounding to whole seconds hides floating error: a third of a day gives exactly 28800 seconds.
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
    // The constructor has already range-checked the result, so two valid spans can still give an
    // invalid one.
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
    // Two invalid spans are never equal; two null spans are.
    return m_status == valid ? m_span == other.m_span : m_status == null;
}

bool COleDateTimeSpan::operator<(const COleDateTimeSpan& other) const
{
    // False whenever either side is not valid.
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
    // Each part must fit a WORD before it goes into SYSTEMTIME, else it would wrap; whether the
    // date exists is left to SystemTimeToVariantTime. Returns 0 on success and 1 on failure.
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

// Goes through the DATE constructor, so the range check applies.
COleDateTime& COleDateTime::operator=(DATE value) { return *this = COleDateTime(value); }

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const
{
    // Invalid and null dates yield false, so the getters below return -1.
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
    // The recurrence walks ask for weekdays by the thousand: no calendar date needed.
    int weekday = 0;
    return m_status == valid && platform::VariantTimeToWeekday(m_dt, weekday) ? weekday + 1 : -1;
}

int COleDateTime::GetDayOfYear() const
{
    SYSTEMTIME st;
    if (!GetAsSystemTime(st))
        return -1;
    // Days since 1 January of the same year, plus one: 1 February gives 32.
    return static_cast<int>(platform::DaysFromCivil(st.wYear, st.wMonth, st.wDay) -
                            platform::DaysFromCivil(st.wYear, 1, 1)) +
           1;
}

bool COleDateTime::operator==(const COleDateTime& other) const
{
    if (m_status != other.m_status)
        return false;
    // Compared in continuous days within kOleDateTolerance, so nearly equal results of arithmetic
    // still match.
    if (m_status == valid)
        return std::fabs(OleDateToContinuous(m_dt) - OleDateToContinuous(other.m_dt)) < kOleDateTolerance;
    return m_status == null;
}

bool COleDateTime::operator<(const COleDateTime& other) const
{
    return m_status == valid && other.m_status == valid && OleDateToContinuous(m_dt) < OleDateToContinuous(other.m_dt);
}

namespace {
COleDateTime MoveDate(const COleDateTime& date, const COleDateTimeSpan& span, double days)
{
    COleDateTime result;
    // Adding in continuous days keeps negative dates right: -1.25 plus half a day gives continuous
    // -0.25, stored as -1.75, whereas adding to the DATE directly would give -0.75, a different
    // day.
    result.m_dt = ContinuousToOleDate(OleDateToContinuous(date.m_dt) + days);
    // The range is checked after moving; a null status of either operand wins over invalid.
    if (date.GetStatus() == COleDateTime::null || span.GetStatus() == COleDateTimeSpan::null)
        result.SetStatus(COleDateTime::null);
    else if (date.GetStatus() != COleDateTime::valid || span.GetStatus() != COleDateTimeSpan::valid ||
             !InDateRange(result.m_dt))
        result.SetStatus(COleDateTime::invalid);
    return result;
}
}  // namespace

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const { return MoveDate(*this, span, span.m_span); }

// Subtracting moves by the negated span.
COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const { return MoveDate(*this, span, -span.m_span); }

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const
{
    // The difference is taken in continuous days, so it stays correct across zero.
    COleDateTimeSpan result(OleDateToContinuous(m_dt) - OleDateToContinuous(other.m_dt));
    if (m_status == null || other.m_status == null)
        result.SetStatus(COleDateTimeSpan::null);
    else if (m_status != valid || other.m_status != valid)
        result.SetStatus(COleDateTimeSpan::invalid);
    return result;
}
