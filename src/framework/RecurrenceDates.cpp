#include "framework/RecurrenceDates.h"

#include "framework/LogMan.h"

#include <algorithm>
#include <vector>

namespace {

int Mod7(int value) { return ((value % 7) + 7) % 7; }

bool InMask(DWORD mask, int weekday) { return weekday >= 1 && weekday <= 7 && (mask & (1u << weekday)) != 0; }

// The weekday of a mask holding exactly one, else 0.
int SingleWeekday(DWORD pattern)
{
    const DWORD mask = pattern & kRecurWeekdayMask;
    if (mask == 0 || (mask & (mask - 1)) != 0)
        return 0;
    for (int weekday = 1; weekday <= 7; ++weekday) {
        if (mask == (1u << weekday))
            return weekday;
    }
    return 0;
}

bool StaysInMonth(const COleDateTime& date, int days)
{
    COleDateTime moved = date;
    AddDays(moved, days);
    return moved.GetMonth() == date.GetMonth();
}

// Day `day` of a month at 00:00, stepped back while the month is too short.
bool SetDaySteppedBack(COleDateTime& date, int year, int month, int day)
{
    for (int d = std::min(day, 31); d >= 1; --d) {
        if (date.SetDateTime(year, month, d, 0, 0, 0) == 0)
            return true;
    }
    return false;
}

// The week-of-month rule of monthly and yearly patterns, from the first of a month.
bool ApplyWeekRule(COleDateTime& date, DWORD pattern)
{
    if (pattern & kRecurDayKindMask) {
        SetWeekOfMonthDay(date, pattern);
        return true;
    }
    return MoveToNextMaskedWeekday(date, pattern) != 0 && AdvanceToWeekOfMonth(date, pattern, 0) != 0;
}

bool IsBefore(const COleDateTime& candidate, const COleDateTime& start)
{
    return !IsSameDateTime(candidate, start) && candidate < start;
}

// The day picked from an ordered list of days of a month by the week bits.
int PickByWeek(const std::vector<int>& days, DWORD week)
{
    switch (week) {
    case kRecurWeekSecond: return days[1];
    case kRecurWeekThird: return days[2];
    case kRecurWeekFourth: return days[3];
    case kRecurWeekFifth: return days[4];
    case kRecurWeekLast: return days.back();
    case kRecurWeekNextToLast: return days[days.size() - 2];
    default: return days[0];
    }
}

}  // namespace

int MoveToNextMaskedWeekday(COleDateTime& date, DWORD pattern)
{
    const int target = SingleWeekday(pattern);
    const int weekday = date.GetDayOfWeek();
    if (target == 0 || weekday < 1)
        return 0;
    AddDays(date, Mod7(target - weekday));
    return 1;
}

int AdvanceToWeekOfMonth(COleDateTime& date, DWORD pattern, DWORD /*spare*/)
{
    switch (pattern & kRecurWeekMask) {
    case kRecurWeekFirst: return 1;
    case kRecurWeekSecond: AddDays(date, 7); return 1;
    case kRecurWeekThird: AddDays(date, 14); return 1;
    case kRecurWeekFourth: AddDays(date, 21); return 1;
    case kRecurWeekLast: AddDays(date, StaysInMonth(date, 28) ? 28 : 21); return 1;
    case kRecurWeekNextToLast: AddDays(date, StaysInMonth(date, 28) ? 21 : 14); return 1;
    case kRecurWeekFifth:
        if (!StaysInMonth(date, 28)) {
            LOG_ERROR(1);
            return 0;
        }
        AddDays(date, 28);
        return 1;
    default: return 0;
    }
}

void AdvanceToWeekdayOfMonth(COleDateTime& date, DWORD pattern, int months)
{
    AddMonths(date, 1, 0);
    const int target = SingleWeekday(pattern);
    const auto toTarget = [&] {
        if (target != 0)
            AddDays(date, Mod7(target - date.GetDayOfWeek()));
    };
    toTarget();
    switch (pattern & kRecurWeekMask) {
    case kRecurWeekSecond: AddDays(date, 7); break;
    case kRecurWeekThird: AddDays(date, 14); break;
    case kRecurWeekFourth: AddDays(date, 21); break;
    case kRecurWeekLast: AddDays(date, StaysInMonth(date, 28) ? 28 : 21); break;
    case kRecurWeekNextToLast: AddDays(date, StaysInMonth(date, 28) ? 21 : 14); break;
    case kRecurWeekFifth:
        for (int step = 0; step <= 255; ++step) {
            if (StaysInMonth(date, 28)) {
                AddDays(date, 28);
                return;
            }
            if (step == 255 || AddMonths(date, 1, months) == 0)
                return;  // left on the last first-W tried
            if (target != 0)
                toTarget();
            else if (step == 0)
                AddDays(date, 28);
        }
        break;
    default: break;
    }
}

void SetWeekOfMonthDay(COleDateTime& date, DWORD pattern)
{
    SYSTEMTIME st;
    if (!date.GetAsSystemTime(st) || date.SetDateTime(st.wYear, st.wMonth, 1, 0, 0, 0) != 0)
        return;
    const int length = platform::DaysInMonth(st.wYear, st.wMonth);
    const int firstWeekday = date.GetDayOfWeek();  // 1 Sunday .. 7 Saturday
    const DWORD week = pattern & kRecurWeekMask;
    std::vector<int> days;
    switch (pattern & kRecurDayKindMask) {
    case kRecurDayKindDay:
        for (int d = 1; d <= length; ++d)
            days.push_back(d);
        break;
    case kRecurDayKindWeekday:
    case kRecurDayKindWeekendDay: {
        const bool weekend = (pattern & kRecurDayKindMask) == kRecurDayKindWeekendDay;
        for (int d = 1; d <= length; ++d) {
            const int weekday = Mod7(firstWeekday - 1 + d - 1) + 1;
            if ((weekday == 1 || weekday == 7) == weekend)
                days.push_back(d);
        }
        break;
    }
    default: return;  // another day kind keeps the first of the month
    }
    date.SetDateTime(st.wYear, st.wMonth, PickByWeek(days, week), 0, 0, 0);
}

int GetFirstOccurrence(COleDateTime& first, const COleDateTime& start, DWORD pattern, DWORD /*spare*/, int interval,
                       int day, int month)
{
    const COleDateTime s = GetDatePart(start);
    first = s;
    SYSTEMTIME st;
    if (!s.GetAsSystemTime(st))
        return 0;
    const DWORD subKind = pattern & kRecurSubKindMask;
    const int step = std::max(interval, 1);
    switch (pattern & kRecurPatternMask) {
    case kRecurDaily:
        if (subKind == kRecurSubKind1 || subKind == kRecurSubKind4)
            return 1;
        if (subKind != kRecurSubKind2)
            return 0;
        for (int moves = 0; moves < 3; ++moves) {
            const int weekday = first.GetDayOfWeek();
            if (weekday >= 2 && weekday <= 6)
                break;
            AddDays(first, 1);
        }
        return 1;
    case kRecurWeekly: return subKind == kRecurSubKind1 || subKind == kRecurSubKind4 ? 1 : 0;
    case kRecurMonthly:
    case kRecurYearly: {
        const bool yearly = (pattern & kRecurPatternMask) == kRecurYearly;
        const int candidateMonth = yearly ? month : st.wMonth;
        const int months = yearly ? 12 * step : step;
        if (subKind == kRecurSubKind4)
            return 1;
        if (candidateMonth < 1 || candidateMonth > 12)
            return 0;
        if (subKind == kRecurSubKind1) {
            if (!SetDaySteppedBack(first, st.wYear, candidateMonth, day))
                return 0;
            // A candidate on or after the start is the first occurrence, whatever the interval.
            if (IsBefore(first, s))
                AddMonths(first, day, months);
            return 1;
        }
        if (subKind == kRecurSubKind2) {
            if (first.SetDateTime(st.wYear, candidateMonth, 1, 0, 0, 0) != 0 || !ApplyWeekRule(first, pattern))
                return 0;
            if (IsBefore(first, s)) {
                AddMonths(first, 1, months);
                if (!ApplyWeekRule(first, pattern))
                    return 0;
            }
            return 1;
        }
        return 0;
    }
    default: return 0;
    }
}

COleDateTime MoveToFirstMaskedWeekday(const COleDateTime& date, DWORD mask, int firstWeekday, BOOL keep)
{
    if (keep)
        return date;
    int i = 0;
    while (i < 7 && !InMask(mask, Mod7(firstWeekday + i - 1) + 1))
        ++i;
    if (i == 7)
        i = 0;
    COleDateTime moved = date;
    AddDays(moved, i - GetWeekdayOffset(date, firstWeekday));
    return moved;
}

COleDateTime MoveToLastMaskedWeekday(const COleDateTime& date, DWORD mask, int firstWeekday, BOOL keep)
{
    if (keep)
        return date;
    int i = 6;
    while (i >= 0 && !InMask(mask, Mod7(firstWeekday + i - 1) + 1))
        --i;
    if (i < 0)
        i = 0;
    COleDateTime moved = date;
    AddDays(moved, i - GetWeekdayOffset(date, firstWeekday));
    return moved;
}

int GetWeekdayOffset(const COleDateTime& date, int firstWeekday)
{
    const int weekday = IsValidDate(date) ? date.GetDayOfWeek() : -1;
    return Mod7(weekday - firstWeekday);
}

int GetWeekdayDistance(int a, int b) { return Mod7(b - a); }

namespace {

// Weekday bits (0x02 Sunday .. 0x80 Saturday) moved by so many days.
DWORD ShiftWeekdays(DWORD mask, int days)
{
    DWORD shifted = 0;
    for (int weekday = 1; weekday <= 7; ++weekday)
        if (mask & (DWORD(1) << weekday))
            shifted |= DWORD(1) << (Mod7(weekday - 1 + days) + 1);
    return shifted;
}

}  // namespace

bool ShiftPatternDays(DWORD& word, int16_t& weekStart, int16_t& dayOfMonth, int days)
{
    const DWORD subKind = word & kRecurSubKindMask;
    switch (word & kRecurPatternMask) {
    case kRecurDaily:
        if (subKind == kRecurSubKind1)
            return true;
        if (subKind != kRecurSubKind2)
            return false;
        // every workday there: the same five weekdays, shifted, here
        word = (word & ~(kRecurPatternMask | kRecurSubKindMask | kRecurWeekdayMask)) | kRecurWeekly | kRecurSubKind1 |
               ShiftWeekdays(0x7C, days);
        return true;
    case kRecurWeekly:
        word = (word & ~kRecurWeekdayMask) | ShiftWeekdays(word & kRecurWeekdayMask, days);
        if (weekStart >= 1 && weekStart <= 7)
            weekStart = static_cast<int16_t>(Mod7(weekStart - 1 + days) + 1);
        return true;
    case kRecurMonthly:
    case kRecurYearly:
        if (subKind == kRecurSubKind1) {
            const int day = dayOfMonth + days;
            if (dayOfMonth > 28 || day < 1 || day > 28)
                return false;
            dayOfMonth = static_cast<int16_t>(day);
            return true;
        }
        if (subKind == kRecurSubKind2 && (word & kRecurPatternMask) == kRecurMonthly &&
            (word & kRecurDayKindMask) == kRecurDayKindDay) {
            const DWORD week = word & kRecurWeekMask;
            if (week == kRecurWeekLast && days == -1) {
                word = (word & ~kRecurWeekMask) | kRecurWeekNextToLast;
                return true;
            }
            if (week == kRecurWeekNextToLast && days == 1) {
                word = (word & ~kRecurWeekMask) | kRecurWeekLast;
                return true;
            }
        }
        return false;
    default: return false;
    }
}
