#pragma once

// Time zones and the expansion of "recurrence" lines (RRULE, EXRULE, RDATE, EXDATE,
// with every rule part of RFC 5545) as far as the stand-in needs it: to tell
// whether an instance id names a real occurrence.

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

bool ValidZone(const std::string& zone);
// Offset of the zone from UTC at that instant, in minutes (0 for an unknown zone).
int ZoneOffsetMinutes(const std::string& zone, int64_t utcMs);
// The instant at which the zone's wall clock shows `localMs` (milliseconds of a UTC-less
// wall-clock time since 1970); for a gap or overlap the earlier offset wins.
int64_t LocalToUtc(const std::string& zone, int64_t localMs);

// A series start: for all-day events a date (ms of 00:00 UTC of that date), else an instant.
// A timed series is expanded on the wall clock of its start's zone: "For recurring events
// this field is required and specifies the time zone in which the recurrence is expanded"
// (https://developers.google.com/calendar/api/v3/reference/events, start.timeZone); its
// instances are named by the instants that clock gives them ("<id>_<YYYYMMDDTHHMMSSZ>").
struct SeriesStart {
    bool allDay = false;
    int64_t ms = 0;
    std::string zone;  // the wall clock of a timed series
};

// Checks the lines; false with an explanation when a line cannot be served.
bool CheckRecurrence(const std::vector<std::string>& lines, std::string* error);

// Whether the series has an occurrence starting at `originalMs` (a date for an
// all-day series, else an instant). Bounded: occurrences past year 2200 or beyond the
// 100000th candidate are not found.
bool IsOccurrence(const std::vector<std::string>& lines, const SeriesStart& start, int64_t originalMs);

// Whether the rules (or the extra dates) make that start and the exception dates or
// exclusion rules leave it out.
bool IsLeftOut(const std::vector<std::string>& lines, const SeriesStart& start, int64_t originalMs);

// The first `limit` occurrence starts (for tests and the instance view).
std::vector<int64_t> Occurrences(const std::vector<std::string>& lines, const SeriesStart& start, size_t limit);

}  // namespace standin
