// Walking the recurrence pattern of an item: first occurrence at or after a
// date, next, previous and n-th occurrence, counting, the occurrence test and
// the shortest distance between occurrences.

#include "calendar/BaseObj.h"

#include "framework/LogMan.h"
#include "framework/RecurrenceDates.h"
#include "platform/Format.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaxSpanDays = 3615897.0;
constexpr double kNoWeekdayDays = 64000.0;
// Monday to Saturday, then Sunday: the weekday bits numbered 1 to 7 from Monday.
constexpr uint32_t kWeekdayBitsFromMonday[7] = {0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x02};

bool IsWorkday(const COleDateTime& date)
{
    const int weekday = GetWeekdayNumber(date);
    return weekday >= 2 && weekday <= 6;
}

COleDateTime AddDaysTo(const COleDateTime& date, int days)
{
    COleDateTime out = date;
    AddDays(out, days);
    return out;
}

// Whole days added to a date after 1899 keep its time of day to the second
// while that lies clear of the rounding edge at 23:59:59.5 (a sum's error is
// far below a millisecond): the weekdays of the days up to a week either side
// then follow from its own, as a weekly walk asks for them step by step.
bool WeekdaysFollowFrom(const COleDateTime& date)
{
    const double value = date.m_dt;
    return date.GetStatus() == COleDateTime::valid && value >= 8.0 && value < 2900000.0 &&
           value - std::floor(value) <= 86399.0 / 86400.0;
}

int WeekdayAfter(int weekday, int days) { return ((weekday - 1 + days) % 7 + 7) % 7 + 1; }

// The weekday a day on (direction 1) or back (-1).
int NextWeekday(int weekday, int direction)
{
    weekday += direction;
    return weekday > 7 ? 1 : (weekday < 1 ? 7 : weekday);
}

// The next (direction 1) or previous (-1) day of a weekly pattern: a day of the
// mask further on (back) in the date's week, else the week's first (last) one
// interval weeks on (back).
COleDateTime StepWeekly(const COleDateTime& date, uint32_t mask, int weekStart, int interval, int direction)
{
    const int weekday = WeekdaysFollowFrom(date) ? GetWeekdayNumber(date) : 0;
    const int offset = weekday > 0         ? GetWeekdayDistance(weekStart, weekday)
                       : IsValidDate(date) ? GetWeekdayOffset(date, weekStart)
                                           : (direction > 0 ? 6 : 0);
    const int daysInWeek = direction > 0 ? 6 - offset : offset;
    COleDateTime step;
    bool found = false;
    for (int k = 1, stepWeekday = weekday; k <= daysInWeek && !found; ++k) {
        if (weekday > 0) {
            stepWeekday = NextWeekday(stepWeekday, direction);
            found = mask & (1u << stepWeekday);
            if (found)
                step = AddDaysTo(date, direction * k);
            continue;
        }
        step = AddDaysTo(date, direction * k);
        stepWeekday = GetWeekdayNumber(step);
        found = stepWeekday > 0 && (mask & (1u << stepWeekday));
    }
    if (!found && weekday > 0) {
        // the week's first (last) day of the mask, by the same two sums as the moves below
        int i = direction > 0 ? 0 : 6;
        for (int dayOfWeek = WeekdayAfter(weekStart, i); i >= 0 && i < 7 && !(mask & (1u << dayOfWeek));
             dayOfWeek = NextWeekday(dayOfWeek, direction))
            i += direction;
        if (i < 0 || i == 7)
            i = 0;
        step = AddDaysTo(date, i - offset);
        AddDays(step, 7 * interval * direction);
    } else if (!found) {
        step = direction > 0 ? AddDaysTo(MoveToFirstMaskedWeekday(date, mask, weekStart, FALSE), 7 * interval)
                             : AddDaysTo(MoveToLastMaskedWeekday(date, mask, weekStart, FALSE), -7 * interval);
    }
    step.SetStatus(COleDateTime::valid);
    return step;
}

// -1 keeps the date's own day.
int StepMonths(COleDateTime& date, int day, int months)
{
    if (day == -1)
        day = date.GetDay();
    return AddMonths(date, day, months);
}

void LogUnknownSubKind(uint32_t subKind) { LOG_MESSAGE(platform::FormatW(u"%d", subKind), LOG_LEVEL_ERROR); }

bool IsBefore(const COleDateTime& a, const COleDateTime& b) { return a < b; }

// Not before and not the same; dates of differing status count as after.
bool IsAfterOrApart(const COleDateTime& date, const COleDateTime& limit)
{
    if (date.GetStatus() != limit.GetStatus())
        return true;
    return !IsBefore(date, limit) && !IsSameDateTime(date, limit);
}

}  // namespace

void CBaseObj::PlaceByWeekOfMonth(COleDateTime& date, int monthStep) const
{
    if (recurrenceWord_ & kRecurDayKindMask) {
        // The placement lands on 00:00; an occurrence keeps the series' time of day.
        const COleDateTime time = date;
        SetWeekOfMonthDay(date, recurrenceWord_);
        if (date.GetStatus() == COleDateTime::valid && time.GetStatus() == COleDateTime::valid)
            date = CombineDateAndTime(date, time);
    } else
        AdvanceToWeekdayOfMonth(date, recurrenceWord_, monthStep);
}

COleDateTime CBaseObj::GetOccurrenceOnOrAfter(const COleDateTime& date) const
{
    const COleDateTime& start = patternStart_;
    if (!IsValidDate(date) || !IsValidDate(start) || IsBefore(date, start))
        return start;
    const uint32_t subKind = GetSubKind();
    const int interval = interval_;
    COleDateTime result = start;
    if (subKind == kRecurSubKind4) {
        result = date;
    } else {
        switch (GetPattern()) {
        case kRecurDaily:
            if (subKind == kRecurSubKind1) {
                if (interval == 0)
                    break;
                const int days = WholeDaysOfSpan(date - start);
                const int rest = days % interval;
                result = (rest == 0 || interval == 1) ? date : AddDaysTo(date, interval - rest);
            } else if (subKind == kRecurSubKind2) {
                for (int k = 0; k < 3; ++k) {
                    const COleDateTime day = AddDaysTo(date, k);
                    if (IsWorkday(day)) {
                        result = day;
                        break;
                    }
                }
            } else {
                LogUnknownSubKind(subKind);
            }
            break;
        case kRecurWeekly: {
            if (interval == 0)
                break;
            const uint32_t mask = recurrenceWord_ & kRecurWeekdayMask;
            COleDateTime weekStart = AddDaysTo(start, -GetWeekdayOffset(start, weekStart_));
            if (IsBefore(date, weekStart))
                AddDays(weekStart, -7 * interval);
            const int days = WholeDaysOfSpan(GetDatePart(date) - GetDatePart(weekStart));
            const int rest = days % (7 * interval);
            COleDateTime day = CombineDateAndTime(AddDaysTo(GetDatePart(date), -rest), start);
            bool found = false;
            for (int week = 0; week < 2 && !found; ++week) {
                for (int i = 0; i < 7; ++i) {
                    // the true weekday, so that a week start of 0 cannot mislabel a day
                    const int weekday = GetWeekdayNumber(day);
                    if (weekday > 0 && (mask & (1u << weekday)) && day >= date) {
                        result = day;
                        found = true;
                        break;
                    }
                    AddDays(day, 1);
                }
                AddDays(day, 7 * (interval - 1));
            }
            break;
        }
        case kRecurMonthly:
        case kRecurYearly: {
            if (interval == 0)
                break;
            const bool yearly = GetPattern() == kRecurYearly;
            if (subKind != kRecurSubKind1 && subKind != kRecurSubKind2) {
                LogUnknownSubKind(subKind);
                break;
            }
            int steps = yearly ? date.GetYear() - start.GetYear()
                               : (date.GetYear() - start.GetYear()) * 12 - start.GetMonth() + date.GetMonth();
            if (steps % interval != 0)
                steps -= ((steps % interval) + interval) % interval;
            const int months = yearly ? 12 * steps : steps;
            const int stepMonths = yearly ? 12 * interval : interval;
            const int day = (subKind == kRecurSubKind1 && !yearly) ? dayOfMonth_ : start.GetDay();
            COleDateTime candidate = start;
            if (!AddMonths(candidate, day, months))
                break;
            if (subKind == kRecurSubKind2)
                PlaceByWeekOfMonth(candidate, stepMonths);
            if (IsBefore(candidate, date)) {
                if (!AddMonths(candidate, day, stepMonths))
                    break;
                if (subKind == kRecurSubKind2)
                    PlaceByWeekOfMonth(candidate, stepMonths);
            }
            result = candidate;
            break;
        }
        default: break;
        }
    }
    // Never a date before the one asked for: that is no occurrence at all.
    if (IsBefore(result, date))
        return NoNextOccurrence();
    return result;
}

COleDateTime CBaseObj::GetNextOccurrence(const COleDateTime& date) const { return StepOccurrence(date, 1); }

COleDateTime CBaseObj::GetPreviousOccurrence(const COleDateTime& date) const { return StepOccurrence(date, -1); }

COleDateTime CBaseObj::StepOccurrence(const COleDateTime& date, int direction) const
{
    const uint32_t subKind = GetSubKind();
    const int interval = interval_;
    auto none = [direction] { return direction > 0 ? NoNextOccurrence() : NoPreviousOccurrence(); };
    switch (GetPattern()) {
    case kRecurDaily:
        if (subKind == kRecurSubKind1) {
            COleDateTime step = AddDaysTo(date, direction * interval);
            step.SetStatus(COleDateTime::valid);
            return step;
        }
        if (subKind == kRecurSubKind2) {
            for (int k = 1; k <= 3; ++k)
                if (IsWorkday(AddDaysTo(date, direction * k)))
                    return AddDaysTo(date, direction * k);
            return none();
        }
        LogUnknownSubKind(subKind);
        return none();
    case kRecurWeekly:
        if (interval == 0)
            return date;
        return StepWeekly(date, recurrenceWord_ & kRecurWeekdayMask, weekStart_, interval, direction);
    case kRecurMonthly:
    case kRecurYearly: {
        const bool yearly = GetPattern() == kRecurYearly;
        // Deliberately one-sided: only a monthly step back drops the time of day.
        COleDateTime step = (direction > 0 || yearly) ? date : GetDatePart(date);
        if (subKind != kRecurSubKind1 && subKind != kRecurSubKind2) {
            LogUnknownSubKind(subKind);
            return step;
        }
        if (interval == 0)
            return step;
        const int months = direction * (yearly ? 12 * interval : interval);
        // The start's day only where it is the one kept: a weekly walk steps thousands of times.
        const int startDay = IsValidDate(patternStart_) ? patternStart_.GetDay() : -1;
        StepMonths(step, (subKind == kRecurSubKind1 && !yearly) ? dayOfMonth_ : startDay, months);
        if (subKind == kRecurSubKind2)
            PlaceByWeekOfMonth(step, months);
        return step;
    }
    default: return patternStart_;
    }
}

void CBaseObj::GetNthOccurrence(COleDateTime& out, const COleDateTime& from, int n) const
{
    COleDateTime occurrence = GetOccurrenceOnOrAfter(from);
    for (int i = 1; i < n; ++i)
        occurrence = GetNextOccurrence(occurrence);
    out = occurrence;
}

int CBaseObj::GetNextOccurrenceInRange(const COleDateTime& date, COleDateTime& out) const
{
    if (!(stateFlags_ & kStateRecurring))
        return 0;
    const COleDateTime next = GetNextOccurrence(date);
    if ((recurrenceWord_ & kRecurHasEnd) && IsBefore(patternEnd_, next))
        return 0;
    out = next;
    return 1;
}

int CBaseObj::FindPreviousOccurrence(const COleDateTime& date, COleDateTime& out) const
{
    if (!(stateFlags_ & kStateRecurring) || IsSameDateTime(date, patternStart_))
        return 0;
    const COleDateTime previous = GetPreviousOccurrence(date);
    // Days only: a monthly step back drops the time of day, yet the start's day is an occurrence.
    if (IsBefore(GetDatePart(previous), GetDatePart(patternStart_)))
        return 0;
    out = previous;
    return 1;
}

int CBaseObj::CountOccurrences(int limit, const COleDateTime& from, const COleDateTime& to) const
{
    COleDateTime occurrence = GetOccurrenceOnOrAfter(from);
    int count = 0;
    while (true) {
        if (IsAfterOrApart(occurrence, to))
            return count;
        if (limit != -1 && limit < count)
            return count;
        const COleDateTime next = GetNextOccurrence(occurrence);
        ++count;
        // A step that does not move forward would count the same date for ever.
        if (!IsBefore(occurrence, next))
            return count;
        occurrence = next;
    }
}

int CBaseObj::IsOccurrenceDate(const COleDateTime& date) const
{
    if (kind_ != kItemKindEvent && GetSubKind() == kRecurSubKind4)
        return 1;
    if (IsValidDate(date) && IsValidDate(patternStart_) && IsBefore(date, patternStart_))
        return 0;
    if ((recurrenceWord_ & kRecurHasEnd) && IsBefore(patternEnd_, date))
        return 0;
    return IsSameDateTime(GetOccurrenceOnOrAfter(date), date) ? 1 : 0;
}

COleDateTimeSpan CBaseObj::GetMinimumInterval() const { return GetPatternMinimumInterval(recurrenceWord_, interval_); }

COleDateTimeSpan GetPatternMinimumInterval(uint32_t word, int interval)
{
    double days = 0.0;
    switch (word & kRecurPatternMask) {
    case kRecurDaily: days = interval; break;
    case kRecurWeekly: {
        int selected[7];
        int count = 0;
        for (int i = 0; i < 7; ++i)
            if (word & kWeekdayBitsFromMonday[i])
                selected[count++] = i + 1;
        if (count == 0) {
            days = kNoWeekdayDays;
        } else if (count == 1) {
            days = 7.0 * interval;
        } else {
            int shortest = selected[0] + 7 - selected[count - 1];
            for (int i = 1; i < count; ++i)
                shortest = std::min(shortest, selected[i] - selected[i - 1]);
            days = shortest;
        }
        break;
    }
    case kRecurMonthly: days = 28.0 * interval; break;
    case kRecurYearly: days = 336.0 * interval + 1.0 / 86400.0; break;
    default: break;
    }
    COleDateTimeSpan span;
    span.m_span = days;
    span.SetStatus(days > kMaxSpanDays || days < -kMaxSpanDays ? COleDateTimeSpan::invalid : COleDateTimeSpan::valid);
    return span;
}
