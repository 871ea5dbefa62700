#pragma once

// RFC 5545's worked examples of recurrence rules (3.8.5.3), each with the
// occurrences the RFC lists for it, written out by hand: every example starts
// in New York ("DTSTART;TZID=America/New_York:..."), an hour long.

#include <string>
#include <vector>

namespace qmtr::test {

struct RecurrenceExample {
    const char* title;                     // the RFC's, shortened
    const char* start;                     // New York wall time, "YYYY-MM-DDThh:mm"
    std::vector<std::string> recurrence;   // the lines of Google's "recurrence"
    std::vector<std::string> occurrences;  // the first ones the RFC lists, New York wall times
    bool held;                             // the data file has a pattern for it
};

inline constexpr const char* kExamplesZone = "America/New_York";

const std::vector<RecurrenceExample>& RfcRecurrenceExamples();

}  // namespace qmtr::test
