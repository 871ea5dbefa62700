#include "calendar/SeriesClock.h"

#include "calendar/EventObj.h"
#include "framework/SupportTime.h"

#include <algorithm>
#include <cmath>

namespace {

// A walk never takes more steps than a daily series has in a span of this many years.
constexpr int kMaxWalkSteps = 366 * 12;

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

bool IsClockMadeUntouched(const CEventInstance& instance, const CEventObj& series)
{
    // Any edit of the host stamps the override and sets what it overrides.
    return (instance.GetFlags() & kInstanceClockMade) && !instance.IsDeleted() && instance.GetMask() == 0 &&
           instance.GetChangeStamp().m_dt == 0.0 &&
           std::fabs(instance.GetDuration().GetTotalDays() - series.GetDuration().GetTotalDays()) < kOleDateTolerance;
}

}  // namespace

bool SeriesClock::Set(WStringView zone, const COleDateTime& localStart)
{
    zone_.clear();
    bool converted = false;
    const COleDateTime utc = LocalOleDateToUtc(localStart, &converted);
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
    AddDays(wall, WholeDaysOfSpan(GetDatePart(date) - GetDatePart(localStart_)));
    return ZoneWallToUtc(zone_, wall, utc);
}

bool SeriesClock::OccurrenceDate(const COleDateTime& utc, COleDateTime& date) const
{
    COleDateTime wall;
    if (!IsSet() || !UtcToZoneWall(zone_, utc, wall))
        return false;
    date = GetDatePart(localStart_);
    AddDays(date, WholeDaysOfSpan(GetDatePart(wall) - GetDatePart(wallStart_)));
    return true;
}

bool SeriesClock::LocalStart(const COleDateTime& date, COleDateTime& start, bool& shifted) const
{
    COleDateTime utc;
    double apart = 0.0;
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
    if (clock && clock->LocalStart(date, start, shifted) && shifted)
        return start;
    return CombineDateAndTime(date, series.GetStart());
}

bool FindClockStarts(const CEventObj& series, const SeriesClock& clock, const COleDateTime& from,
                     const COleDateTime& to, ClockStarts& starts)
{
    starts.clear();
    if (!clock.IsSet() || !series.HasStateFlags(kStateRecurring))
        return clock.IsSet();
    const bool ends = (series.GetRecurrenceWord() & kRecurHasEnd) != 0;
    COleDateTime date = GetDatePart(series.GetOccurrenceOnOrAfter(GetDatePart(from)));
    for (int step = 0; step < kMaxWalkSteps && IsValidDate(date) && !(to < date); ++step) {
        if (ends && GetDatePart(series.GetPatternEnd()) < date)
            break;
        if (!series.HasInstance(date)) {
            COleDateTime start;
            bool shifted = false;
            if (!clock.LocalStart(date, start, shifted))
                return false;
            if (shifted)
                starts.push_back({date, start});
        }
        COleDateTime next;
        if (!series.GetNextOccurrenceInRange(date, next) || !(date < GetDatePart(next)))
            break;
        date = GetDatePart(next);
    }
    return true;
}

void TakeOutClockStarts(CEventObj& series, ClockStarts* taken)
{
    for (int i = series.GetInstanceCount() - 1; i >= 0; --i) {
        CEventInstance& instance = *series.GetInstance(i);
        if (!(instance.GetFlags() & kInstanceClockMade))
            continue;
        if (!IsClockMadeUntouched(instance, series)) {
            instance.ClearFlagBits(kInstanceClockMade);
            continue;
        }
        if (taken)
            taken->push_back({instance.GetDate(), instance.GetStart()});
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
        CEventInstance* instance = series.FindOrAddInstance(made.date, 1);
        if (!instance)
            return false;
        instance->ChangeMaskAndFlags(0, 0, 1, kInstanceClockMade);
        instance->SetDate(made.date);
        instance->SetStart(made.start);
        instance->SetChangeStamp(COleDateTime(0.0));
    }
    return true;
}

bool SameClockStarts(const ClockStarts& a, const ClockStarts& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!IsSameDateTime(a[i].date, b[i].date) || !IsSameDateTime(a[i].start, b[i].start))
            return false;
    return true;
}
