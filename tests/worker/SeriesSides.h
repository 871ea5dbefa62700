#pragma once

// Both sides of a calendar as occurrences, for the whole runs of recurring
// events: the data file's series walked by the item model (as `qmtr-host list
// --json --occurrences` shows them), Google's as events.instances lists them.
// An occurrence is "YYYY-MM-DDThh:mmZ subject" (a date alone for an all-day
// one), a single event its subject.

#include "GoogleStandin.h"

#include <string>
#include <vector>

namespace qmtr::test {

using Lines = std::vector<std::string>;

// Every event of the host's list: a series as its occurrences, a single event
// as its subject; sorted.
Lines ListedOccurrences(const std::string& listJson);

// The same of the calendar's events on Google that are not cancelled, each
// series as its first count occurrences, an occurrence held without its
// series as a single event.
Lines GoogleOccurrences(const standin::GoogleStandin& google, const std::string& calendarId, int count);

}  // namespace qmtr::test
