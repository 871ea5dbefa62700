#pragma once

// A timed series on the clock of its own zone, as Google expands it: each
// occurrence at the series' time of day there. The data file holds one time
// of day per series, that of its first occurrence here; where the zone and
// the computer's are apart by another offset than at that occurrence (one
// keeps summer time and the other not, or changes on other days), the
// occurrence starts at another time here. Within a span, each such
// occurrence is written as an override of its own start, marked
// kInstanceClockMade and with a change stamp of 0.0, which no edit of the
// host leaves; the run reads the data file without such overrides as long
// as nobody touched them, so they are never sent to Google as exceptions,
// never compared and never counted, and they follow the series when its
// time, length or rule changes.

#include "platform/OleDateTime.h"
#include "platform/Text.h"

#include <vector>

class CEventObj;

class SeriesClock {
public:
    // The clock of zone for a series whose first occurrence starts at
    // localStart here; false when the zone cannot place that instant.
    bool Set(WStringView zone, const COleDateTime& localStart);
    bool IsSet() const { return !zone_.empty(); }
    const WString& GetZone() const { return zone_; }
    const COleDateTime& GetLocalStart() const { return localStart_; }

    // The instant (UTC) of the occurrence whose day here is date: its day on
    // the series' clock (the same number of days from the first occurrence's
    // day there), at the series' time of day there.
    bool OccurrenceUtc(const COleDateTime& date, COleDateTime& utc) const;
    // The day here of the occurrence Google names by the instant utc.
    bool OccurrenceDate(const COleDateTime& utc, COleDateTime& date) const;
    // The local start of the occurrence of that day, and whether the clock
    // puts it at another time here than the series' own.
    bool LocalStart(const COleDateTime& date, COleDateTime& start, bool& shifted) const;

private:
    WString zone_;
    COleDateTime localStart_;
    COleDateTime wallStart_;
    // The local time less the zone's wall time at the first occurrence.
    double apart_ = 0.0;
};

// An occurrence at another local time than its series': its day, its start
// and its length.
struct ClockStart {
    COleDateTime date;
    COleDateTime start;
    COleDateTimeSpan duration;
};
using ClockStarts = std::vector<ClockStart>;

// The start here of the series' own occurrence of that day, as it shows
// without an override of the user's: where the series' clock (when it has
// one) puts it at another time than the series', there.
COleDateTime OwnOccurrenceStart(const CEventObj& series, const SeriesClock* clock, const COleDateTime& date);

// The occurrences of the timed series from from to to (days) that its clock
// puts at another local time, those with an override of their own left out;
// false when the clock cannot place them.
bool FindClockStarts(const CEventObj& series, const SeriesClock& clock, const COleDateTime& from,
                     const COleDateTime& to, ClockStarts& starts);
// Takes the overrides written for the clock that nobody touched out of the
// series, each one's day, start and length into taken (when given); a marked
// one that was touched stays as an override of the user's, without its mark.
// The length the series had when they were written is no touch: they follow
// a series lengthened on the desktop.
void TakeOutClockStarts(CEventObj& series, ClockStarts* taken);
// An override written for the clock for each start whose day has none, as
// long as the series; false when memory runs out.
bool PutInClockStarts(CEventObj& series, const ClockStarts& starts);
// The same days at the same starts and lengths.
bool SameClockStarts(const ClockStarts& a, const ClockStarts& b);
