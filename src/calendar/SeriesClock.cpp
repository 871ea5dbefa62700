/*
 * Places a recurring series on the clock of its own zone and handles, as marked overrides, the
 * occurrences whose local start that clock moves. SeriesClock::Set records the zone, the first
 * occurrence's local start, that instant's wall time in the zone, and the offset between the two
 * clocks there. OccurrenceUtc, OccurrenceDate and LocalStart map days through that record, and
 * LocalStart reports a shift when the offset at an occurrence differs from the recorded one.
 * FindClockStarts walks a span of the series and collects shifted occurrences that have no
 * override of their own. TakeOutClockStarts removes untouched marked overrides, PutInClockStarts
 * writes them back, and SameClockStarts compares two lists in order.
 */
#include "calendar/SeriesClock.h"

#include "calendar/EventObj.h"
#include "framework/SupportTime.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// A walk never takes more steps than a daily series has in a span of this many years.
constexpr int kMaxWalkSteps = 366 * 12;

// Local time less the zone's wall time at instant utc, in days. For example, with local at UTC+1
// and the zone at UTC-5, apart is 6/24 = 0.25. Returns false when either conversion fails, and
// local is written only on success.
bool Apart(WStringView zone, const COleDateTime& utc, double& apart, COleDateTime* local = nullptr)
{
    bool converted = false;
    const COleDateTime here = UtcOleDateToLocal(utc, &converted);
    COleDateTime wall;
    if (!converted || !UtcToZoneWall(zone, utc, wall))
        return false;
    apart = here.m_dt - wall.m_dt;
    if (local)
        *local = here;
    return true;
}

// Any edit of the host stamps the override and sets what it overrides.
bool IsClockMadeUnstamped(const CEventInstance& instance)
{
    // Only an override as PutInClockStarts leaves it passes: marked, not deleted, mask 0 and stamp
    // exactly 0.0.
    return (instance.GetFlags() & kInstanceClockMade) && !instance.IsDeleted() && instance.GetMask() == 0 &&
           instance.GetChangeStamp().m_dt == 0.0;
}

bool SameLength(const COleDateTimeSpan& a, const COleDateTimeSpan& b)
{
    // Spans are floating-point days, so lengths within kOleDateTolerance count as equal.
    return std::fabs(a.GetTotalDays() - b.GetTotalDays()) < kOleDateTolerance;
}

// The length the clock wrote the series' overrides with: the series' own,
// unless none of them has it since the desktop changed the series' length,
// then the one most of them have. One of another length is the user's.
COleDateTimeSpan ClockMadeLength(const CEventObj& series)
{
    // Each distinct length among the untouched clock overrides, paired with how many of them have
    // it.
    std::vector<std::pair<COleDateTimeSpan, int>> lengths;
    for (int i = 0; i < series.GetInstanceCount(); ++i) {
        const CEventInstance& instance = *series.GetInstance(i);
        if (!IsClockMadeUnstamped(instance))
            continue;
        // A single override with the series' own length settles it, so counting stops there.
        if (SameLength(instance.GetDuration(), series.GetDuration()))
            return series.GetDuration();
        const auto found = std::find_if(lengths.begin(), lengths.end(), [&](const auto& length) {
            return SameLength(length.first, instance.GetDuration());
        });
        if (found == lengths.end())
            lengths.emplace_back(instance.GetDuration(), 1);
        else
            ++found->second;
    }
    // On a tie, max_element keeps the first length met in instance order; with counts {1h: 2, 2h:
    // 2}, 1h wins.
    const auto most = std::max_element(lengths.begin(), lengths.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // With no untouched clock overrides, the series' own length is used.
    return most == lengths.end() ? series.GetDuration() : most->first;
}

}  // namespace

bool SeriesClock::Set(WStringView zone, const COleDateTime& localStart)
{
    // Cleared first so that any failure below leaves IsSet false.
    zone_.clear();
    bool converted = false;
    const COleDateTime utc = LocalOleDateToUtc(localStart, &converted);
    // The zone is stored only after every conversion has succeeded.
    if (zone.empty() || !converted || !UtcToZoneWall(zone, utc, wallStart_) || !Apart(zone, utc, apart_))
        return false;
    zone_.assign(zone);
    localStart_ = localStart;
    return true;
}

bool SeriesClock::OccurrenceUtc(const COleDateTime& date, COleDateTime& utc) const
{
    if (!IsSet())
        return false;
    // The days here and the series' days there lie the same number of days apart.
    COleDateTime wall = wallStart_;
    // A first start of Mar 1 09:00 here that is Feb 28 23:00 there gives Mar 4 23:00 there for
    // date Mar 5, which is then converted to UTC.
    AddDays(wall, WholeDaysOfSpan(GetDatePart(date) - GetDatePart(localStart_)));
    return ZoneWallToUtc(zone_, wall, utc);
}

bool SeriesClock::OccurrenceDate(const COleDateTime& utc, COleDateTime& date) const
{
    COleDateTime wall;
    if (!IsSet() || !UtcToZoneWall(zone_, utc, wall))
        return false;
    date = GetDatePart(localStart_);
    // This inverts OccurrenceUtc: the day count between wall dates is added to the first local
    // date, so Mar 4 23:00 there maps back to Mar 5.
    AddDays(date, WholeDaysOfSpan(GetDatePart(wall) - GetDatePart(wallStart_)));
    return true;
}

bool SeriesClock::LocalStart(const COleDateTime& date, COleDateTime& start, bool& shifted) const
{
    COleDateTime utc;
    double apart = 0.0;
    // Apart also fills start with the local time of that instant.
    if (!OccurrenceUtc(date, utc) || !Apart(zone_, utc, apart, &start))
        return false;
    // A wall time the zone skips is skipped here too when both change alike:
    // only a change of the offset between the two clocks moves an occurrence.
    shifted = std::fabs(apart - apart_) >= kOleDateTolerance;
    return true;
}

COleDateTime OwnOccurrenceStart(const CEventObj& series, const SeriesClock* clock, const COleDateTime& date)
{
    COleDateTime start;
    bool shifted = false;
    // The clock's start is used only when a clock exists, places the day, and moves it.
    if (clock && clock->LocalStart(date, start, shifted) && shifted)
        return start;
    return CombineDateAndTime(date, series.GetStart());
}

bool FindClockStarts(const CEventObj& series, const SeriesClock& clock, const COleDateTime& from,
                     const COleDateTime& to, ClockStarts& starts)
{
    starts.clear();
    // Without a clock the result is false; a clock on a non-recurring series gives true with no
    // starts.
    if (!clock.IsSet() || !series.HasStateFlags(kStateRecurring))
        return clock.IsSet();
    const bool ends = (series.GetRecurrenceWord() & kRecurHasEnd) != 0;
    COleDateTime date = GetDatePart(series.GetOccurrenceOnOrAfter(GetDatePart(from)));
    // The walk is bounded by the step limit, a valid date, and the last day to.
    for (int step = 0; step < kMaxWalkSteps && IsValidDate(date) && !(to < date); ++step) {
        if (ends && GetDatePart(series.GetPatternEnd()) < date)
            break;
        // Days that already carry an instance keep it and are not reported.
        if (!series.HasInstance(date)) {
            COleDateTime start;
            bool shifted = false;
            // A failure stops the walk, and starts keeps only what was found before it.
            if (!clock.LocalStart(date, start, shifted))
                return false;
            if (shifted)
                starts.push_back({date, start, series.GetDuration()});
        }
        COleDateTime next;
        // The walk stops when there is no next occurrence or the next one does not advance the
        // day, so it cannot loop on one date.
        if (!series.GetNextOccurrenceInRange(date, next) || !(date < GetDatePart(next)))
            break;
        date = GetDatePart(next);
    }
    return true;
}

void TakeOutClockStarts(CEventObj& series, ClockStarts* taken)
{
    // The length is taken from all overrides before any is removed.
    const COleDateTimeSpan length = ClockMadeLength(series);
    // Walking backwards keeps the indices still to visit valid after RemoveInstanceAt.
    for (int i = series.GetInstanceCount() - 1; i >= 0; --i) {
        CEventInstance& instance = *series.GetInstance(i);
        if (!(instance.GetFlags() & kInstanceClockMade))
            continue;
        // A touched override, or one with another length, stays as the user's and loses only its
        // mark.
        if (!IsClockMadeUnstamped(instance) || !SameLength(instance.GetDuration(), length)) {
            instance.ClearFlagBits(kInstanceClockMade);
            continue;
        }
        if (taken)
            taken->push_back({instance.GetDate(), instance.GetStart(), instance.GetDuration()});
        series.RemoveInstanceAt(i);
    }
    if (taken)
        std::reverse(taken->begin(), taken->end());
}

bool PutInClockStarts(CEventObj& series, const ClockStarts& starts)
{
    for (const ClockStart& made : starts) {
        if (series.HasInstance(made.date))
            continue;
        // A null result returns false, and overrides added earlier in the loop stay.
        CEventInstance* instance = series.FindOrAddInstance(made.date, 1);
        if (!instance)
            return false;
        instance->ChangeMaskAndFlags(0, 0, 1, kInstanceClockMade);
        instance->SetDate(made.date);
        instance->SetStart(made.start);
        // A stamp of 0.0 is what IsClockMadeUnstamped checks for to recognise an untouched
        // override.
        instance->SetChangeStamp(COleDateTime(0.0));
    }
    return true;
}

bool SameClockStarts(const ClockStarts& a, const ClockStarts& b)
{
    // Order matters: the same entries in another order compare unequal.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!IsSameDateTime(a[i].date, b[i].date) || !IsSameDateTime(a[i].start, b[i].start) ||
            !SameLength(a[i].duration, b[i].duration))
            return false;
    return true;
}
