#include "google/LibicalSupport.h"

#include "framework/LogMan.h"
#include "framework/RecurrenceDates.h"
#include "framework/SupportTime.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

constexpr int kRuleRead = 1;
constexpr int kNoRule = 0;
constexpr int kRuleFailed = -1;
constexpr int kRuleNotSupported = -2;

// Weekday masks the rules name as day kinds; the end bits of the pattern word.
constexpr DWORD kMondayToFriday = 0x7C;
constexpr DWORD kSaturdaySunday = 0x82;
constexpr DWORD kHasEnd = 0x2000000;
constexpr DWORD kEndByCount = 0x1000000;
// The fewest and the most days a month has, and those of each month.
constexpr int kShortestMonth = 28;
constexpr int kLongestMonth = 31;
int ShortestMonthLength(int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month >= 1 && month <= 12 ? kDays[month - 1] : kShortestMonth;
}
int LongestMonthLength(int month) { return month == 2 ? 29 : ShortestMonthLength(month); }
// A start moved on to the first month (year) that has the rule's day gives up
// after so many steps: no month of the rule has it.
constexpr int kMonthWithDaySteps = 8;
// libical iterates no further than this year.
constexpr int kLibicalLastYear = 2582;

// The pattern fields of the item are 16-bit.
constexpr int kMaxFieldValue = std::numeric_limits<int16_t>::max();

template <size_t N>
int CountValues(const short (&values)[N])
{
    int count = 0;
    while (count < static_cast<int>(N) && values[count] != ICAL_RECURRENCE_ARRAY_MAX)
        ++count;
    return count;
}

DWORD WeekdayBit(int weekday) { return weekday >= 1 && weekday <= 7 ? DWORD(1) << weekday : 0; }

bool IsMondayToFriday(const COleDateTime& date) { return (WeekdayBit(GetWeekdayNumber(date)) & kMondayToFriday) != 0; }

// Moves the date forward onto a weekday of the mask, at most six days.
bool AdjustToMask(COleDateTime& date, DWORD mask)
{
    for (int step = 0; step < 6 && !(WeekdayBit(GetWeekdayNumber(date)) & mask); ++step)
        AddDays(date, 1);
    return (WeekdayBit(GetWeekdayNumber(date)) & mask) != 0;
}

// A date as libical's floating wall time, so that the iteration runs in the
// event's own zone rather than in UTC.
icaltimetype WallTime(const COleDateTime& date, bool isDate)
{
    icaltimetype time{};
    time.year = date.GetYear();
    time.month = date.GetMonth();
    time.day = date.GetDay();
    if (!isDate) {
        time.hour = date.GetHour();
        time.minute = date.GetMinute();
        time.second = date.GetSecond();
    }
    time.is_date = isDate ? 1 : 0;
    return time;
}

class RuleReader {
public:
    RuleReader(const icalrecurrencetype& rule, const COleDateTime& dtStartLocal, bool dtStartIsDate,
               COleDateTime& start, DWORD& word, int16_t& dayOfMonth, WStringView wallZone)
        : rule_(rule),
          d_(dtStartLocal),
          dIsDate_(dtStartIsDate),
          start_(start),
          word_(word),
          dayOfMonth_(dayOfMonth),
          wallZone_(wallZone)
    {}

    int ReadTimeOfDay(int& hour, int& minute) const;
    int ReadFrequency();
    int ReadEnd(COleDateTime& patternEnd, int16_t& occurrenceCount, CountedEnd countedEnd);
    // The rule is read as the item model's nearest pattern (kRecurrenceRuleNearest).
    bool IsNearest() const { return nearest_; }

private:
    bool RepeatsPastCount() const;
    int ReadDaily();
    int ReadWeekly();
    int ReadMonthly();
    int ReadYearly();
    int MonthDayOfRule(int shortest, int longest) const;
    int ReadMonthDay(DWORD pattern, int shortest, int longest, int monthStep);
    // A day of the month past the shortest month of the rule: the start moves
    // on to the first month the rule reaches that has it.
    int StartOnMonthWithDay(int day, int shortest, int monthStep);
    int ReadWeekOfMonth(DWORD pattern, int monthStep);
    int ReadUntil(COleDateTime& patternEnd);
    void SetDayOfMonth() { dayOfMonth_ = static_cast<int16_t>(start_.GetDay()); }
    // A time of the rule on the clock the rule is read on.
    bool ToWall(const icaltimetype& time, COleDateTime& wall) const;

    icalrecurrencetype rule_;
    const COleDateTime d_;
    const bool dIsDate_;
    COleDateTime& start_;
    DWORD& word_;
    int16_t& dayOfMonth_;
    const WStringView wallZone_;
    bool nearest_ = false;
};

bool RuleReader::ToWall(const icaltimetype& time, COleDateTime& wall) const
{
    return IcalTimeToZoneWall(time, wallZone_, wall);
}

int RuleReader::ReadTimeOfDay(int& hour, int& minute) const
{
    hour = d_.GetHour();
    minute = d_.GetMinute();
    const int hours = CountValues(rule_.by_hour);
    if (hours > 1)
        return LOG_ERROR(kRuleNotSupported);
    if (hours == 1) {
        if (rule_.by_hour[0] < 0 || rule_.by_hour[0] > 24)
            return LOG_ERROR(kRuleFailed);
        hour = rule_.by_hour[0];
    }
    const int minutes = CountValues(rule_.by_minute);
    if (minutes > 1)
        return LOG_ERROR(kRuleNotSupported);
    if (minutes == 1) {
        if (rule_.by_minute[0] < 0 || rule_.by_minute[0] > 59)
            return LOG_ERROR(kRuleFailed);
        minute = rule_.by_minute[0];
    }
    return kRuleRead;
}

int RuleReader::ReadFrequency()
{
    switch (rule_.freq) {
    case ICAL_DAILY_RECURRENCE: return ReadDaily();
    case ICAL_WEEKLY_RECURRENCE: return ReadWeekly();
    case ICAL_MONTHLY_RECURRENCE: return ReadMonthly();
    case ICAL_YEARLY_RECURRENCE: return ReadYearly();
    default: return LOG_ERROR(kRuleNotSupported);
    }
}

int RuleReader::ReadDaily()
{
    if (CountValues(rule_.by_month_day) || CountValues(rule_.by_month) || CountValues(rule_.by_set_pos))
        return LOG_ERROR(kRuleNotSupported);
    const int days = CountValues(rule_.by_day);
    if (days == 0) {
        word_ |= kRecurSubKind1 | kRecurDaily;
        SetDayOfMonth();
        return kRuleRead;
    }
    DWORD mask = 0;
    for (int i = 0; i < days; ++i) {
        if (rule_.by_day[i] < 1 || rule_.by_day[i] > 7)
            return LOG_ERROR(kRuleNotSupported);
        mask |= WeekdayBit(rule_.by_day[i]);
    }
    if (mask == kMondayToFriday) {
        for (int step = 0; step < 3 && !IsMondayToFriday(start_); ++step)
            AddDays(start_, 1);
        word_ |= kRecurSubKind2 | kRecurDaily;
        SetDayOfMonth();
        return kRuleRead;
    }
    // Some weekdays every n days: the item model holds it as weekly on those days.
    word_ |= mask;
    if (!AdjustToMask(start_, mask))
        return LOG_ERROR(kRuleFailed);
    word_ |= kRecurSubKind1 | kRecurWeekly;
    SetDayOfMonth();
    return kRuleRead;
}

int RuleReader::ReadWeekly()
{
    if (CountValues(rule_.by_month_day) || CountValues(rule_.by_month) || CountValues(rule_.by_set_pos))
        return LOG_ERROR(kRuleNotSupported);
    DWORD mask = 0;
    const int days = CountValues(rule_.by_day);
    for (int i = 0; i < days; ++i) {
        if (rule_.by_day[i] < 1 || rule_.by_day[i] > 7)
            return LOG_ERROR(kRuleNotSupported);
        mask |= WeekdayBit(rule_.by_day[i]);
    }
    if (days == 0)
        mask = WeekdayBit(GetWeekdayNumber(start_));
    word_ |= mask;
    const COleDateTime requested = start_;
    if (!AdjustToMask(start_, mask))
        return LOG_ERROR(kRuleFailed);
    // The weeks count from the start's own week: when no day of the mask is
    // left in it, the series begins in the next active week, not the next week.
    const int weekStart = rule_.week_start;
    if (weekStart >= 1 && weekStart <= 7 && rule_.interval > 1 &&
        GetWeekdayOffset(start_, weekStart) < GetWeekdayOffset(requested, weekStart))
        AddDays(start_, 7 * (rule_.interval - 1));
    SetDayOfMonth();
    word_ |= kRecurSubKind1 | kRecurWeekly;
    return kRuleRead;
}

int RuleReader::ReadMonthly()
{
    if (CountValues(rule_.by_month))
        return LOG_ERROR(kRuleNotSupported);
    if (CountValues(rule_.by_month_day))
        return ReadMonthDay(kRecurMonthly, kShortestMonth, kLongestMonth, rule_.interval);
    if (CountValues(rule_.by_day))
        return ReadWeekOfMonth(kRecurMonthly, rule_.interval);
    if (CountValues(rule_.by_set_pos))
        return LOG_ERROR(kRuleNotSupported);
    const int placed = StartOnMonthWithDay(start_.GetDay(), kShortestMonth, rule_.interval);
    if (placed != kRuleRead)
        return placed;
    SetDayOfMonth();
    word_ |= kRecurSubKind1 | kRecurMonthly;
    return kRuleRead;
}

int RuleReader::ReadYearly()
{
    const int months = CountValues(rule_.by_month);
    if (months > 1)
        return LOG_ERROR(kRuleNotSupported);
    if (months == 1) {
        const int month = rule_.by_month[0];
        if (month < 1 || month > 12)
            return LOG_ERROR(kRuleNotSupported);
        if (start_.GetMonth() != month) {
            if (start_.SetDateTime(start_.GetYear(), month, 1, start_.GetHour(), start_.GetMinute(),
                                   start_.GetSecond()) != 0 ||
                !AddMonths(start_, d_.GetDay(), 0))
                return LOG_ERROR(kRuleFailed);
        }
    }
    const int shortest = ShortestMonthLength(start_.GetMonth());
    const int longest = LongestMonthLength(start_.GetMonth());
    if (CountValues(rule_.by_month_day))
        return ReadMonthDay(kRecurYearly, shortest, longest, 12 * rule_.interval);
    if (CountValues(rule_.by_day)) {
        // Positions without a month count through the whole year, which the
        // item model's week of a month cannot hold.
        if (months == 0)
            return LOG_ERROR(kRuleNotSupported);
        return ReadWeekOfMonth(kRecurYearly, 12 * rule_.interval);
    }
    if (CountValues(rule_.by_set_pos))
        return LOG_ERROR(kRuleNotSupported);
    // The day of the month the rule's month takes from the start.
    const int day = months == 1 ? d_.GetDay() : start_.GetDay();
    if (day > longest)
        return LOG_ERROR(kRuleNotSupported);
    const int placed = StartOnMonthWithDay(day, shortest, 12 * rule_.interval);
    if (placed != kRuleRead)
        return placed;
    SetDayOfMonth();
    word_ |= kRecurSubKind1 | kRecurYearly;
    return kRuleRead;
}

int RuleReader::StartOnMonthWithDay(int day, int shortest, int monthStep)
{
    if (day <= shortest)
        return kRuleRead;
    nearest_ = true;
    // The item model walks on from the start's own day.
    for (int step = 0; start_.GetDay() != day; ++step) {
        if (step == kMonthWithDaySteps)
            return LOG_ERROR(kRuleNotSupported);
        if (!AddMonths(start_, day, step == 0 ? 0 : monthStep))
            return LOG_ERROR(kRuleFailed);
    }
    return kRuleRead;
}

// The day of the month a rule names as the item model holds it: one day that
// every month (of the rule's month) has, or the days from the shortest such
// month's last day to day n with BYSETPOS=-1 (day n, or the month's last day
// when it is shorter). A plain day past the shortest month, which RFC 5545
// skips in the months too short for it, is the nearest pattern. 0 when none.
int RuleReader::MonthDayOfRule(int shortest, int longest) const
{
    const int days = CountValues(rule_.by_month_day);
    const int positions = CountValues(rule_.by_set_pos);
    if (positions == 0 && days == 1) {
        const int day = rule_.by_month_day[0];
        // a day no month of the rule has never comes
        return day > longest && day <= kLongestMonth ? 0 : day;
    }
    if (positions != 1 || rule_.by_set_pos[0] != -1 || days < 1)
        return 0;
    int first = 32;
    int last = 0;
    for (int i = 0; i < days; ++i) {
        first = std::min<int>(first, rule_.by_month_day[i]);
        last = std::max<int>(last, rule_.by_month_day[i]);
    }
    const bool whole = days == 1 ? last <= shortest : first == shortest && last - first + 1 == days;
    return whole && first >= 1 && last <= 31 ? last : 0;
}

int RuleReader::ReadMonthDay(DWORD pattern, int shortest, int longest, int monthStep)
{
    // A day of the month that must also be a given weekday (Friday the 13th)
    // is no pattern of the item model.
    if (CountValues(rule_.by_day))
        return LOG_ERROR(kRuleNotSupported);
    const int day = MonthDayOfRule(shortest, longest);
    if (day == 0)
        return LOG_ERROR(kRuleNotSupported);
    if (day >= 1 && day <= kLongestMonth) {
        dayOfMonth_ = static_cast<int16_t>(day);
        if (CountValues(rule_.by_set_pos) == 0) {
            const int placed = StartOnMonthWithDay(day, shortest, monthStep);
            if (placed != kRuleRead)
                return placed;
        }
        if (start_.GetDay() != day && !AddMonths(start_, day, 0))
            return LOG_ERROR(kRuleFailed);
        word_ |= kRecurSubKind1 | pattern;
        return kRuleRead;
    }
    if ((day == -1 || day == -2) && CountValues(rule_.by_set_pos) == 0) {
        word_ |= (day == -1 ? kRecurWeekLast : kRecurWeekNextToLast) | kRecurDayKindDay | kRecurSubKind2;
        SetWeekOfMonthDay(start_, word_);
        SetDayOfMonth();
        word_ |= pattern;
        return kRuleRead;
    }
    return LOG_ERROR(kRuleNotSupported);
}

int RuleReader::ReadWeekOfMonth(DWORD pattern, int monthStep)
{
    int position = 0;
    DWORD mask = 0;
    const int days = CountValues(rule_.by_day);
    for (int i = 0; i < days; ++i) {
        const int value = rule_.by_day[i];
        if (value == 0)
            return LOG_ERROR(kRuleNotSupported);
        const int valuePosition = value / 8;
        const int weekday = std::abs(value) % 8;
        if (weekday < 1)
            return LOG_ERROR(kRuleNotSupported);
        if (i == 0)
            position = valuePosition;
        else if (valuePosition != 0 && valuePosition != position)
            return LOG_ERROR(kRuleNotSupported);
        mask |= WeekdayBit(weekday);
    }
    if (position == 0) {
        const int positions = CountValues(rule_.by_set_pos);
        if (positions == 0)
            return LOG_ERROR(kRuleFailed);
        if (positions > 1)
            return LOG_ERROR(kRuleNotSupported);
        position = rule_.by_set_pos[0];
    }
    word_ |= mask;
    if (mask == kMondayToFriday)
        word_ |= kRecurDayKindWeekday;
    else if (mask == kSaturdaySunday)
        word_ |= kRecurDayKindWeekendDay;
    else if (mask & (mask - 1))
        return LOG_ERROR(kRuleNotSupported);

    if (!AdjustToMask(start_, mask))
        return LOG_ERROR(kRuleFailed);

    switch (position) {
    case 1: word_ |= kRecurWeekFirst; break;
    case 2: word_ |= kRecurWeekSecond; break;
    case 3: word_ |= kRecurWeekThird; break;
    case 4: word_ |= kRecurWeekFourth; break;
    case 5: word_ |= kRecurWeekFifth; break;
    case -1: word_ |= kRecurWeekLast; break;
    case -2: word_ |= kRecurWeekNextToLast; break;
    default: return LOG_ERROR(kRuleNotSupported);
    }

    const bool dayKind = (word_ & kRecurDayKindMask) != 0;
    if (dayKind)
        word_ &= ~kRecurWeekdayMask;
    auto place = [&](COleDateTime& date) {
        if (dayKind)
            SetWeekOfMonthDay(date, word_);
        else
            AdvanceToWeekdayOfMonth(date, word_, monthStep);
    };
    COleDateTime candidate = start_;
    place(candidate);
    // Dates only: the placement may drop the time of day, and the start's own
    // day is an occurrence whatever its time.
    if (GetDatePart(candidate) < GetDatePart(start_)) {
        if (!AddMonths(candidate, start_.GetDay(), monthStep))
            return LOG_ERROR(kRuleFailed);
        place(candidate);
    }
    start_ = candidate;
    SetDayOfMonth();
    word_ |= kRecurSubKind2 | pattern;
    return kRuleRead;
}

int RuleReader::ReadUntil(COleDateTime& patternEnd)
{
    if (IsNullIcalTime(rule_.until))
        return kNoRule;
    if (!ToWall(rule_.until, patternEnd))
        return LOG_ERROR(kRuleFailed);
    word_ |= kHasEnd;
    return kRuleRead;
}

// Whether libical's iteration surely reaches the COUNT-th occurrence, so that
// walking there only to learn it can be left out: a rule with no end date whose
// every period holds an occurrence, with the last one well before the year
// where libical stops iterating.
bool RuleReader::RepeatsPastCount() const
{
    if (!IsNullIcalTime(rule_.until) || CountValues(rule_.by_second) || CountValues(rule_.by_minute) ||
        CountValues(rule_.by_hour))
        return false;
    // Positions every month has; a fifth weekday is missing from some.
    auto everyMonth = [&] {
        if (CountValues(rule_.by_month_day)) {
            const int day = rule_.by_month_day[0];
            return (day >= 1 && day <= 28) || day == -1 || day == -2;
        }
        if (CountValues(rule_.by_day)) {
            int position = rule_.by_day[0] / 8;
            if (position == 0 && CountValues(rule_.by_set_pos))
                position = rule_.by_set_pos[0];
            return (position >= 1 && position <= 4) || position == -1 || position == -2;
        }
        return d_.GetDay() <= 28;
    };
    double periodDays = 0;
    switch (rule_.freq) {
    case ICAL_DAILY_RECURRENCE:
        if (CountValues(rule_.by_day) && rule_.interval != 1)
            return false;
        periodDays = CountValues(rule_.by_day) ? 7.0 : rule_.interval;
        break;
    case ICAL_WEEKLY_RECURRENCE: periodDays = 7.0 * rule_.interval; break;
    case ICAL_MONTHLY_RECURRENCE:
        if (!everyMonth())
            return false;
        periodDays = 31.0 * rule_.interval;
        break;
    case ICAL_YEARLY_RECURRENCE:
        if (!everyMonth())
            return false;
        periodDays = 366.0 * rule_.interval;
        break;
    default: return false;
    }
    const COleDateTime lastYear(kLibicalLastYear - 1, 1, 1, 0, 0, 0);
    return d_.m_dt + (rule_.count + 1.0) * periodDays < lastYear.m_dt;
}

int RuleReader::ReadEnd(COleDateTime& patternEnd, int16_t& occurrenceCount, CountedEnd countedEnd)
{
    if (rule_.count <= 0)
        return ReadUntil(patternEnd) == kRuleFailed ? kRuleFailed : kRuleRead;
    if (countedEnd == CountedEnd::ByCaller && !nearest_ && RepeatsPastCount()) {
        occurrenceCount = static_cast<int16_t>(rule_.count);
        word_ |= kHasEnd | kEndByCount;
        return kRuleRead;
    }

    const LibicalEntryPoints& ical = Libical();
    icalrecurrencetype wallRule = rule_;
    if (!IsNullIcalTime(rule_.until) && !rule_.until.is_date) {
        COleDateTime until;
        if (ToWall(rule_.until, until))
            wallRule.until = WallTime(until, false);
    }
    icalrecur_iterator* iterator = ical.icalrecur_iterator_new(wallRule, WallTime(d_, dIsDate_));
    if (!iterator)
        return LOG_ERROR(kRuleFailed);
    icaltimetype last{};
    for (int i = 0; i < rule_.count; ++i) {
        last = ical.icalrecur_iterator_next(iterator);
        if (ical.icaltime_is_null_time(last))
            break;
    }
    ical.icalrecur_iterator_free(iterator);

    if (!ical.icaltime_is_null_time(last) && ToWall(last, patternEnd)) {
        // The item model's count would take the months the rule skips.
        if (nearest_) {
            word_ |= kHasEnd;
            return kRuleRead;
        }
        occurrenceCount = static_cast<int16_t>(rule_.count);
        word_ |= kHasEnd | kEndByCount;
        return kRuleRead;
    }
    // Fewer occurrences than counted: an end date of the rule may still stand.
    const int until = ReadUntil(patternEnd);
    if (until == kNoRule)
        return LOG_ERROR(kRuleFailed);
    return until;
}

}  // namespace

int ReadRecurrenceRule(icalcomponent* component, const icaltimetype& dtStart, COleDateTime& patternStart,
                       COleDateTime& patternEnd, DWORD& patternWord, int16_t& weekStart, int16_t& interval,
                       int16_t& dayOfMonth, int16_t& occurrenceCount, CountedEnd countedEnd, WStringView wallZone)
{
    patternEnd = COleDateTime();
    patternWord = 0;
    weekStart = 0;
    interval = 0;
    dayOfMonth = 0;
    occurrenceCount = 0;
    if (!IsLibicalLoaded())
        return LOG_ERROR(kRuleFailed);
    const LibicalEntryPoints& ical = Libical();

    if (!component) {
        ical.icalerror_set_errno(ICAL_BADARG_ERROR);
        return LOG_ERROR(kRuleFailed);
    }
    icalcomponent* inner = ical.icalcomponent_get_inner(component);
    if (!inner) {
        ical.icalerror_set_errno(ICAL_MALFORMEDDATA_ERROR);
        return LOG_ERROR(kRuleFailed);
    }
    icalproperty* property = ical.icalcomponent_get_first_property(inner, ICAL_RRULE_PROPERTY);
    if (!property) {
        // libical puts an error property in place of a rule it could not parse.
        if (ical.icalcomponent_get_first_property(inner, ICAL_XLICERROR_PROPERTY))
            return LOG_ERROR(kRuleFailed);
        return kNoRule;
    }
    if (!IsValidDate(patternStart))
        return LOG_ERROR(kRuleNotSupported);

    const icalrecurrencetype rule = ical.icalproperty_get_rrule(property);
    COleDateTime d;
    if (ical.icaltime_is_null_time(dtStart) || !IcalTimeToDate(dtStart, d))
        return LOG_ERROR(kRuleFailed);
    if (CountValues(rule.by_year_day) || CountValues(rule.by_week_no))
        return LOG_ERROR(kRuleNotSupported);

    weekStart = static_cast<int16_t>(rule.week_start);
    if (rule.interval <= 0 || rule.interval > kMaxFieldValue)
        return LOG_ERROR(kRuleNotSupported);
    interval = static_cast<int16_t>(rule.interval);
    if (rule.count < 0 || rule.count > kMaxFieldValue)
        return LOG_ERROR(kRuleNotSupported);

    RuleReader reader(rule, d, dtStart.is_date == 1, patternStart, patternWord, dayOfMonth, wallZone);
    int hour = 0;
    int minute = 0;
    int result = reader.ReadTimeOfDay(hour, minute);
    if (result != kRuleRead)
        return result;
    result = reader.ReadFrequency();
    if (result != kRuleRead)
        return result;
    // The occurrences are counted last, once the rule is known to be one the
    // item model holds, so that no refused rule costs an iteration.
    result = reader.ReadEnd(patternEnd, occurrenceCount, countedEnd);
    if (result != kRuleRead)
        return result;

    COleDateTime placed = patternStart;
    if (patternStart.SetDateTime(placed.GetYear(), placed.GetMonth(), placed.GetDay(), hour, minute, 0) != 0)
        return LOG_ERROR(kRuleFailed);
    return reader.IsNearest() ? kRecurrenceRuleNearest : kRuleRead;
}
