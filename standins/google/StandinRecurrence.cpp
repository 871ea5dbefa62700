/*
 * Decides which start times a recurring event's "recurrence" lines produce. The RRULE, EXRULE,
 * RDATE and EXDATE lines are parsed into Rule and DateValue records. Rules are then expanded
 * period by period on the series' wall clock and converted to instants through ICU time zones.
 * WalkRule generates candidate starts, DayTest filters their days, and WalkStarts applies UNTIL
 * and COUNT on top. The public functions reparse the lines on every call and combine what makes a
 * start (the series start, RDATEs, rules) with what removes one (EXDATEs, EXRULEs).
 */
#include "StandinRecurrence.h"

#include "StandinUtil.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace standin {

namespace {
// No period starting after this year is walked, so a rule without COUNT or UNTIL still ends.
constexpr int kLastYear = 2200;
// Caps both the visited starts and the walked periods of one rule walk, and the doubling in
// Occurrences.
constexpr int kMaxCandidates = 100000;

// Returns a cached zone for the ID, created once and kept for the life of the process. An ID that
// ICU does not know becomes GMT, so callers always get a zone. The mutex guards the shared map
// across threads, and returned pointers stay valid because entries are never removed.
const icu::TimeZone* Zone(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::TimeZone>> zones;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = zones[name];
    if (!slot) {
        slot.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
        icu::UnicodeString id;
        slot->getID(id);
        if (id == icu::UnicodeString("Etc/Unknown"))
            slot.reset(icu::TimeZone::getGMT()->clone());
    }
    return slot.get();
}

// Days count from 1970-01-01, a Thursday, so day 0 gives (0+4)%7 = 4. The outer +7 keeps negative
// days in 0..6, e.g. day -1 gives 3, Wednesday.
int Weekday(int64_t days) { return static_cast<int>(((days + 4) % 7 + 7) % 7); }  // 0 = Sunday

enum class Freq { Secondly, Minutely, Hourly, Daily, Weekly, Monthly, Yearly };

// One parsed RRULE or EXRULE. An empty list means the part was absent, count -1 means no COUNT,
// and weekdays use 0 = Sunday as Weekday does.
struct Rule {
    Freq freq = Freq::Daily;
    int interval = 1;
    int count = -1;
    std::optional<int64_t> until;  // instant, or a date when untilIsDate
    bool untilIsDate = false;
    std::vector<std::pair<int, int>> byDay;  // ordinal (0 none), weekday
    std::vector<int> byMonthDay;
    std::vector<int> byMonth;
    std::vector<int> byYearDay;
    std::vector<int> byWeekNo;
    std::vector<int> byHour;
    std::vector<int> byMinute;
    std::vector<int> bySecond;
    std::vector<int> bySetPos;
    int wkst = 1;  // Monday
};

// A date-time value of EXDATE or RDATE: a date, an instant, or a floating wall-clock time.
struct DateValue {
    enum Kind { Date, Instant, Floating } kind = Instant;
    int64_t ms = 0;
};

// At most six characters are accepted, so the long result always fits an int; any character that
// strtol leaves unread rejects the text.
bool ParseInt(const std::string& text, int* out)
{
    if (text.empty() || text.size() > 6)
        return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *out = static_cast<int>(v);
    return true;
}

int WeekdayCode(const std::string& code)
{
    static const char* const names[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    for (int i = 0; i < 7; ++i)
        if (code == names[i])
            return i;
    return -1;
}

// 20261214, 20261214T090000 or 20261214T090000Z
bool ParseIcalStamp(const std::string& text, bool* isDate, bool* utc, int64_t* ms)
{
    // The first eight characters are rewritten as YYYY-MM-DD for ParseDate, whose value becomes
    // the day's milliseconds; a shorter text fails here.
    auto date = ParseDate(text.size() >= 8 ? text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2)
                                           : std::string());
    if (!date)
        return false;
    if (text.size() == 8) {
        *isDate = true;
        *utc = false;
        *ms = *date;
        return true;
    }
    // A date-time needs 'T' at index 8 and HHMMSS after it. Only 15 characters (floating) or 16
    // ending in 'Z' (UTC) pass, e.g. 20261214T090000Z gives the date plus 32400000 ms.
    if (text.size() < 15 || text[8] != 'T')
        return false;
    int h, m, s;
    if (!ParseInt(text.substr(9, 2), &h) || !ParseInt(text.substr(11, 2), &m) || !ParseInt(text.substr(13, 2), &s) ||
        h > 23 || m > 59 || s > 59)
        return false;
    *isDate = false;
    *utc = text.size() == 16 && text[15] == 'Z';
    if (text.size() != 15 && !*utc)
        return false;
    *ms = *date + (h * 3600 + m * 60 + s) * 1000LL;
    return true;
}

// The numeric rule parts and their ranges (RFC 5545, 3.3.10); where values
// count from the end too (-1 the last), 0 is none.
struct NumberPart {
    const char* name;
    std::vector<int> Rule::*list;
    int limit;
    bool fromEnd;
};
// Each entry names its Rule list by member pointer, so ParseRule checks every numeric part in one
// loop. BYMONTHDAY accepts -31..-1 and 1..31, BYHOUR 0..23, and BYSECOND allows 60.
constexpr NumberPart kNumberParts[] = {
    {"BYMONTHDAY", &Rule::byMonthDay, 31, true}, {"BYMONTH", &Rule::byMonth, 12, false},
    {"BYYEARDAY", &Rule::byYearDay, 366, true},  {"BYWEEKNO", &Rule::byWeekNo, 53, true},
    {"BYHOUR", &Rule::byHour, 23, false},        {"BYMINUTE", &Rule::byMinute, 59, false},
    {"BYSECOND", &Rule::bySecond, 60, false},    {"BYSETPOS", &Rule::bySetPos, 366, true},
};

// Fills rule from the semicolon-separated parts of an RRULE value, returning at once on a
// malformed part. The rule-wide checks after the loop only set *error, each overwriting the last.
// The result is whether *error is empty, so the caller must pass an empty string.
bool ParseRule(const std::string& value, Rule* rule, std::string* error)
{
    bool haveFreq = false;
    for (const std::string& part : Split(value, ';')) {
        size_t eq = part.find('=');
        if (eq == std::string::npos) {
            *error = "Invalid recurrence rule part: " + part;
            return false;
        }
        std::string key = part.substr(0, eq), val = part.substr(eq + 1);
        const NumberPart* number = nullptr;
        // A key matches at most one table entry; number stays null for every other key.
        for (const NumberPart& candidate : kNumberParts)
            if (key == candidate.name)
                number = &candidate;
        if (key == "FREQ") {
            static const std::pair<const char*, Freq> kFrequencies[] = {
                {"SECONDLY", Freq::Secondly}, {"MINUTELY", Freq::Minutely}, {"HOURLY", Freq::Hourly},
                {"DAILY", Freq::Daily},       {"WEEKLY", Freq::Weekly},     {"MONTHLY", Freq::Monthly},
                {"YEARLY", Freq::Yearly}};
            // A repeated FREQ resets the flag, so the last FREQ decides, and an unknown one fails
            // even after a valid one.
            haveFreq = false;
            for (const auto& [name, freq] : kFrequencies) {
                if (val == name) {
                    rule->freq = freq;
                    haveFreq = true;
                }
            }
            if (!haveFreq) {
                *error = "Unsupported frequency: " + val;
                return false;
            }
        } else if (key == "INTERVAL") {
            if (!ParseInt(val, &rule->interval) || rule->interval < 1) {
                *error = "Invalid interval: " + val;
                return false;
            }
        } else if (key == "COUNT") {
            if (!ParseInt(val, &rule->count) || rule->count < 1) {
                *error = "Invalid count: " + val;
                return false;
            }
        } else if (key == "UNTIL") {
            bool isDate, utc;
            int64_t ms;
            if (!ParseIcalStamp(val, &isDate, &utc, &ms)) {
                *error = "Invalid until: " + val;
                return false;
            }
            rule->until = ms;
            rule->untilIsDate = isDate;
        } else if (key == "BYDAY") {
            for (const std::string& d : Split(val, ',')) {
                if (d.size() < 2) {
                    *error = "Invalid BYDAY: " + val;
                    return false;
                }
                // The weekday is the last two characters and any prefix is the ordinal: "-1FR"
                // gives (-1, 5), and "MO" gives (0, 1).
                int wd = WeekdayCode(d.substr(d.size() - 2));
                int ord = 0;
                if (wd < 0 || (d.size() > 2 &&
                               (!ParseInt(d.substr(0, d.size() - 2), &ord) || ord == 0 || ord < -53 || ord > 53))) {
                    *error = "Invalid BYDAY: " + val;
                    return false;
                }
                rule->byDay.emplace_back(ord, wd);
            }
        } else if (number) {
            std::vector<int>& list = rule->*(number->list);
            for (const std::string& n : Split(val, ',')) {
                int v;
                // A value outside the entry's range fails; for parts that count from the end, zero
                // fails too, and BYMONTH also rejects 0.
                if (!ParseInt(n, &v) || v > number->limit || v < (number->fromEnd ? -number->limit : 0) ||
                    (number->fromEnd && v == 0) || (key == "BYMONTH" && v < 1)) {
                    *error = "Invalid " + key + ": " + val;
                    return false;
                }
                list.push_back(v);
            }
        } else if (key == "WKST") {
            rule->wkst = WeekdayCode(val);
            if (rule->wkst < 0) {
                *error = "Invalid WKST: " + val;
                return false;
            }
        } else {
            *error = "Unsupported recurrence rule part: " + key;
            return false;
        }
    }
    // These checks run after every part is read, so they see the whole rule whatever the order of
    // its parts.
    if (!haveFreq)
        *error = "Recurrence rule without FREQ";
    if (rule->count > 0 && rule->until)
        *error = "COUNT and UNTIL together";
    // what RFC 5545 (3.3.10) says a rule MUST NOT hold
    const bool positioned =
        std::any_of(rule->byDay.begin(), rule->byDay.end(), [](const auto& day) { return day.first != 0; });
    // positioned is true only when some BYDAY entry carries an ordinal; plain weekdays are allowed
    // at every frequency.
    if (!rule->byWeekNo.empty() && rule->freq != Freq::Yearly)
        *error = "BYWEEKNO in a rule that is not yearly";
    if (!rule->byYearDay.empty() &&
        (rule->freq == Freq::Daily || rule->freq == Freq::Weekly || rule->freq == Freq::Monthly))
        *error = "BYYEARDAY in a daily, weekly or monthly rule";
    if (!rule->byMonthDay.empty() && rule->freq == Freq::Weekly)
        *error = "BYMONTHDAY in a weekly rule";
    if (positioned && (rule->freq != Freq::Monthly && rule->freq != Freq::Yearly))
        *error = "BYDAY with a position in a rule that is neither monthly nor yearly";
    if (positioned && rule->freq == Freq::Yearly && !rule->byWeekNo.empty())
        *error = "BYDAY with a position beside BYWEEKNO";
    return error->empty();
}

// "EXDATE;TZID=Europe/Berlin:20261221T100000,20261228T100000"
bool ParseDateList(const std::string& line, size_t nameEnd, std::vector<DateValue>* out, std::string* error)
{
    // nameEnd is the index just past the property name, so the parameters lie between it and the
    // first colon; if TZID appears twice, the last one wins.
    size_t colon = line.find(':', nameEnd);
    if (colon == std::string::npos) {
        *error = "Invalid line: " + line;
        return false;
    }
    std::string params = line.substr(nameEnd, colon - nameEnd);
    std::string zone;
    for (const std::string& p : Split(params, ';')) {
        if (p.rfind("TZID=", 0) == 0)
            zone = p.substr(5);
    }
    if (!zone.empty() && !ValidZone(zone)) {
        *error = "Unknown time zone: " + zone;
        return false;
    }
    for (const std::string& v : Split(line.substr(colon + 1), ',')) {
        bool isDate, utc;
        DateValue value;
        if (!ParseIcalStamp(v, &isDate, &utc, &value.ms)) {
            *error = "Invalid date: " + v;
            return false;
        }
        // Dates stay dates, Z-times are instants, and TZID times become instants through
        // LocalToUtc. Times with neither stay floating, for the series' zone to resolve later.
        if (isDate) {
            value.kind = DateValue::Date;
        } else if (utc) {
            value.kind = DateValue::Instant;
        } else if (!zone.empty()) {
            value.kind = DateValue::Instant;
            value.ms = LocalToUtc(zone, value.ms);
        } else {
            value.kind = DateValue::Floating;
        }
        out->push_back(value);
    }
    return true;
}

// The lines of "recurrence": Google takes "RRULE, EXRULE, RDATE and EXDATE lines
// for a recurring event, as specified in RFC5545"
// (https://developers.google.com/calendar/api/v3/reference/events, "recurrence[]").
struct Parsed {
    std::vector<Rule> rules;
    std::vector<Rule> exrules;
    std::vector<DateValue> exdates;
    std::vector<DateValue> rdates;
};

bool ParseLines(const std::vector<std::string>& lines, Parsed* out, std::string* error)
{
    for (const std::string& line : lines) {
        if (line.rfind("RRULE:", 0) == 0 || line.rfind("EXRULE:", 0) == 0) {
            // EXRULE is told from RRULE by its first letter; the prefix lengths 7 and 6 strip
            // "EXRULE:" and "RRULE:".
            const bool exclusion = line[0] == 'E';
            Rule rule;
            if (!ParseRule(line.substr(exclusion ? 7 : 6), &rule, error))
                return false;
            (exclusion ? out->exrules : out->rules).push_back(rule);
        } else if (line.rfind("EXDATE", 0) == 0 && line.size() > 6 && (line[6] == ':' || line[6] == ';')) {
            // This branch is reached only when ':' or ';' follows the name, so a longer property
            // name that merely begins with EXDATE is rejected.
            if (!ParseDateList(line, 6, &out->exdates, error))
                return false;
        } else if (line.rfind("RDATE", 0) == 0 && line.size() > 5 && (line[5] == ':' || line[5] == ';')) {
            if (!ParseDateList(line, 5, &out->rdates, error))
                return false;
        } else {
            *error = "Unsupported recurrence line: " + line;
            return false;
        }
    }
    return true;
}

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr int64_t kMsPerHour = 60 * kMsPerMinute;

struct Civil {
    int year;
    unsigned month, day;
};

Civil CivilOf(int64_t day)
{
    Civil c{};
    CivilFromDays(day, &c.year, &c.month, &c.day);
    return c;
}

// The count of days between the first days of consecutive years: 366 in a leap year, 365
// otherwise.
int DaysInYear(int year) { return static_cast<int>(DaysFromCivil(year + 1, 1, 1) - DaysFromCivil(year, 1, 1)); }

// The first day of week 1 of the year, weeks beginning on wkst: the first week
// with at least four days of the year (RFC 5545, 3.3.10, BYWEEKNO).
int64_t FirstWeekStart(int year, int wkst)
{
    // For 2026 with a Monday week start, January 1st is a Thursday: back = (4-1+7)%7 = 3, so week
    // 1 starts on 2025-12-29. For 2027, January 1st is a Friday: back = 4, which moves week 1 to
    // 2027-01-04.
    const int64_t first = DaysFromCivil(year, 1, 1);
    const int64_t back = (Weekday(first) - wkst + 7) % 7;
    return first - back + (back >= 4 ? 7 : 0);
}

// A value of a list that counts from the end too (-1 the last) names n of count.
bool Names(int value, int n, int count) { return value > 0 ? value == n : count + value + 1 == n; }

// With count 31, value -1 names day 31 (31-1+1), and value 2 names day 2.
bool AnyNames(const std::vector<int>& values, int n, int count)
{
    return std::any_of(values.begin(), values.end(), [&](int v) { return Names(v, n, count); });
}

// The rule's day parts, with what the series' start gives where a rule leaves
// them out (RFC 5545, 3.3.10: "Information, not contained in the rule,
// necessary to determine the various recurrence instance start time and dates
// are derived from the Start Time ("DTSTART") component attribute").
class DayTest {
public:
    // Sets the parts implied by the start. A plain yearly rule repeats on the start's month and
    // day, a yearly rule with only BYMONTH keeps the start's day of month, and one with only
    // BYWEEKNO keeps the start's weekday. A monthly rule without day parts keeps the start's day
    // of month, and a weekly rule without BYDAY keeps the start's weekday. Zero, or -1 for the
    // weekday, means nothing is implied.
    DayTest(const Rule& rule, int64_t startDay) : rule_(rule)
    {
        const Civil start = CivilOf(startDay);
        const bool dayParts = !rule.byYearDay.empty() || !rule.byMonthDay.empty() || !rule.byDay.empty();
        switch (rule.freq) {
        case Freq::Yearly:
            if (rule.byMonth.empty() && rule.byWeekNo.empty() && !dayParts) {
                month_ = static_cast<int>(start.month);
                monthDay_ = static_cast<int>(start.day);
            } else if (rule.byWeekNo.empty() && !dayParts) {
                monthDay_ = static_cast<int>(start.day);
            } else if (!rule.byWeekNo.empty() && !dayParts) {
                weekday_ = Weekday(startDay);
            } else if (!rule.byMonthDay.empty() && rule.byMonth.empty() && rule.byWeekNo.empty() &&
                       rule.byYearDay.empty()) {
                // The month the rule leaves out is the start's: RFC 5545,
                // 3.3.10, "if the ... BYMONTH rule part were missing, the
                // appropriate ... month would have been retrieved from the
                // "DTSTART" property" (libical expands it so).
                month_ = static_cast<int>(start.month);
            }
            break;
        case Freq::Monthly:
            if (!dayParts)
                monthDay_ = static_cast<int>(start.day);
            break;
        case Freq::Weekly:
            if (rule.byDay.empty())
                weekday_ = Weekday(startDay);
            break;
        default: break;
        }
    }

    // A day is kept only if it passes the implied parts and every BY day part the rule has; the
    // tests combine with AND.
    bool Keeps(int64_t day) const
    {
        const Civil c = CivilOf(day);
        const int dim = static_cast<int>(DaysInMonth(c.year, c.month));
        const int doy = static_cast<int>(day - DaysFromCivil(c.year, 1, 1)) + 1;
        const int diy = DaysInYear(c.year);
        if (month_ && static_cast<int>(c.month) != month_)
            return false;
        if (monthDay_ && static_cast<int>(c.day) != monthDay_)
            return false;
        if (weekday_ >= 0 && Weekday(day) != weekday_)
            return false;
        if (!rule_.byMonth.empty() &&
            std::find(rule_.byMonth.begin(), rule_.byMonth.end(), static_cast<int>(c.month)) == rule_.byMonth.end())
            return false;
        if (!rule_.byYearDay.empty() && !AnyNames(rule_.byYearDay, doy, diy))
            return false;
        if (!rule_.byMonthDay.empty() && !AnyNames(rule_.byMonthDay, static_cast<int>(c.day), dim))
            return false;
        if (!rule_.byDay.empty()) {
            // a position counts within the month, or within the year of a yearly rule without months
            const bool inYear = rule_.freq == Freq::Yearly && rule_.byMonth.empty();
            // n is this weekday's occurrence counted from the start of the month (or year), and
            // count is how many there are. Day 29 of a 31-day month gives n 5 and count 5 + 2/7 =
            // 5, so -1 (the last) names it.
            const int n = ((inYear ? doy : static_cast<int>(c.day)) - 1) / 7 + 1;
            const int count = n + ((inYear ? diy - doy : dim - static_cast<int>(c.day)) / 7);
            bool any = false;
            for (auto [ord, wd] : rule_.byDay)
                any = any || (wd == Weekday(day) && (ord == 0 || Names(ord, n, count)));
            if (!any)
                return false;
        }
        return true;
    }

private:
    // This refers to the caller's rule, which must outlive the DayTest; WalkRule keeps both in one
    // scope.
    const Rule& rule_;
    int month_ = 0;
    int monthDay_ = 0;
    int weekday_ = -1;
};

// Walks the occurrence starts of one rule as wall-clock times of the series'
// own clock (milliseconds since 1970 of that clock; an all-day series' days at
// 00:00), in order; the visitor returns false to stop. A recurrence rule has
// the series start as its first occurrence (RFC 5545, 3.8.5.3), an exclusion
// rule only what it makes itself.
void WalkRule(const Rule& rule, int64_t startLocal, bool allDay, bool startFirst,
              const std::function<bool(int64_t)>& visit)
{
    // Splits the start into its day and time of day; the time parts fill in the hours, minutes and
    // seconds that a rule leaves out.
    const int64_t startDay = FloorDiv(startLocal, kMsPerDay);
    const Civil start = CivilOf(startDay);
    const int64_t timeOfDay = startLocal - startDay * kMsPerDay;
    const int startHour = static_cast<int>(timeOfDay / kMsPerHour);
    const int startMinute = static_cast<int>(timeOfDay % kMsPerHour / kMsPerMinute);
    const int startSecond = static_cast<int>(timeOfDay % kMsPerMinute / kMsPerSecond);
    const DayTest dayTest(rule, startDay);
    // The week that holds the start day, measured from wkst, so weekly periods align to week
    // starts rather than to the start day.
    const int64_t firstWeek = startDay - (Weekday(startDay) - rule.wkst + 7) % 7;
    // the values of a time part: the period's own, the rule's, or the start's
    auto values = [](int fixed, const std::vector<int>& list, int fromStart) {
        // Sub-daily frequencies fix their own time parts (fixed >= 0), and the rule's list then
        // only filters. For example, FREQ=HOURLY;BYHOUR=9,17 at 10:00 gives no values, so that
        // period makes nothing.
        if (fixed >= 0)
            return list.empty() || std::find(list.begin(), list.end(), fixed) != list.end() ? std::vector<int>{fixed}
                                                                                            : std::vector<int>{};
        return list.empty() ? std::vector<int>{fromStart} : list;
    };
    int candidates = 0;
    bool startSeen = !startFirst;
    int64_t last = std::numeric_limits<int64_t>::min();
    for (int64_t k = 0;; ++k) {
        int64_t firstDay = 0, lastDay = 0;
        int weekYear = 0;  // a yearly rule's year, whose numbered weeks the period holds
        int hour = -1, minute = -1, second = -1;
        switch (rule.freq) {
        case Freq::Yearly: {
            const int year = start.year + static_cast<int>(k * rule.interval);
            if (year > kLastYear)
                return;
            // Without BYWEEKNO the period is the calendar year. With it, the period runs from week
            // 1 to the day before the next year's week 1, so it can start in December or end in
            // January.
            if (rule.byWeekNo.empty()) {
                firstDay = DaysFromCivil(year, 1, 1);
                lastDay = DaysFromCivil(year, 12, 31);
            } else {
                weekYear = year;
                firstDay = FirstWeekStart(year, rule.wkst);
                lastDay = FirstWeekStart(year + 1, rule.wkst) - 1;
            }
            break;
        }
        case Freq::Monthly: {
            // Counts months from year 0 so the step crosses years: 2026-11 plus 3 months gives
            // index 24325, which is year 2027 and month 24325%12+1 = 2.
            const int64_t index = static_cast<int64_t>(start.year) * 12 + (start.month - 1) + k * rule.interval;
            const int year = static_cast<int>(index / 12);
            const unsigned month = static_cast<unsigned>(index % 12) + 1;
            firstDay = DaysFromCivil(year, month, 1);
            lastDay = firstDay + DaysInMonth(year, month) - 1;
            break;
        }
        case Freq::Weekly:
            firstDay = firstWeek + 7 * k * rule.interval;
            lastDay = firstDay + 6;
            break;
        case Freq::Daily: firstDay = lastDay = startDay + k * rule.interval; break;
        case Freq::Hourly:
        case Freq::Minutely:
        case Freq::Secondly: {
            const int64_t step = rule.freq == Freq::Hourly     ? kMsPerHour
                                 : rule.freq == Freq::Minutely ? kMsPerMinute
                                                               : kMsPerSecond;
            // Steps from the start truncated to the unit, and fixes the period's own hour (and,
            // for finer units, minute and second) for values.
            const int64_t at = FloorDiv(startLocal, step) * step + k * rule.interval * step;
            firstDay = lastDay = FloorDiv(at, kMsPerDay);
            const int64_t time = at - firstDay * kMsPerDay;
            hour = static_cast<int>(time / kMsPerHour);
            if (rule.freq != Freq::Hourly)
                minute = static_cast<int>(time % kMsPerHour / kMsPerMinute);
            if (rule.freq == Freq::Secondly)
                second = static_cast<int>(time % kMsPerMinute / kMsPerSecond);
            break;
        }
        }
        // Ends the walk once a period starts after kLastYear, which also bounds monthly, weekly
        // and finer rules.
        if (CivilOf(firstDay).year > kLastYear)
            return;
        std::vector<int64_t> found;
        for (int64_t day = firstDay; day <= lastDay; ++day) {
            if (!dayTest.Keeps(day))
                continue;
            if (!rule.byWeekNo.empty()) {
                const int64_t week1 = FirstWeekStart(weekYear, rule.wkst);
                const int weeks = static_cast<int>((FirstWeekStart(weekYear + 1, rule.wkst) - week1) / 7);
                // Week numbers count from week 1 of weekYear; a negative BYWEEKNO counts back from
                // that year's last week.
                if (!AnyNames(rule.byWeekNo, static_cast<int>((day - week1) / 7) + 1, weeks))
                    continue;
            }
            // An all-day series makes one value per kept day, at 00:00, and its time parts are
            // ignored.
            if (allDay) {
                found.push_back(day * kMsPerDay);
                continue;
            }
            for (int h : values(hour, rule.byHour, startHour))
                for (int m : values(minute, rule.byMinute, startMinute))
                    for (int s : values(second, rule.bySecond, startSecond))
                        found.push_back(day * kMsPerDay + h * kMsPerHour + m * kMsPerMinute + s * kMsPerSecond);
        }
        // Sorting and removing duplicates lets the BYSETPOS positions index the period's set in
        // time order.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        if (!rule.bySetPos.empty()) {
            std::vector<int64_t> chosen;
            for (int pos : rule.bySetPos) {
                // Positive positions count from 1 and negative ones from the end: -1 in a set of 4
                // picks index 3. A position outside the set is dropped.
                int idx = pos > 0 ? pos - 1 : static_cast<int>(found.size()) + pos;
                if (idx >= 0 && idx < static_cast<int>(found.size()))
                    chosen.push_back(found[static_cast<size_t>(idx)]);
            }
            std::sort(chosen.begin(), chosen.end());
            chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
            found.swap(chosen);
        }
        // Values before the series start are skipped. With startFirst, the start itself is visited
        // before the first later value if no period made it. last drops repeats, so each value is
        // visited once and in increasing order.
        const int64_t first = allDay ? startDay * kMsPerDay : startLocal;
        for (int64_t value : found) {
            if (value < first)
                continue;
            if (!startSeen && value > first) {
                startSeen = true;
                last = first;
                if (!visit(first))
                    return;
            }
            startSeen = true;
            if (value <= last)
                continue;
            last = value;
            if (!visit(value))
                return;
            // Both visits and periods are counted, so a rule whose days never match still ends
            // after kMaxCandidates periods.
            if (++candidates > kMaxCandidates)
                return;
        }
        if (++candidates > kMaxCandidates)
            return;
    }
}

// The series start on its own clock: a date for an all-day series.
int64_t LocalStart(const SeriesStart& start)
{
    // A timed start is shifted from UTC to the zone's wall clock at that instant; an all-day start
    // is truncated to its day.
    return start.allDay ? FloorDiv(start.ms, kMsPerDay) * kMsPerDay
                        : start.ms + ZoneOffsetMinutes(start.zone, start.ms) * 60000LL;
}

// Calls `visit` with the occurrence starts of one rule (dates or instants).
void WalkStarts(const Rule& rule, const SeriesStart& start, bool startFirst, const std::function<bool(int64_t)>& visit)
{
    // emitted counts every visited value, the series start included, so COUNT includes the first
    // occurrence.
    int emitted = 0;
    WalkRule(rule, LocalStart(start), start.allDay, startFirst, [&](int64_t local) {
        const int64_t day = FloorDiv(local, kMsPerDay);
        int64_t value = start.allDay ? local : LocalToUtc(start.zone, local);
        if (rule.until) {
            // A date UNTIL is compared with the day's midnight, so every time on the UNTIL day
            // still counts. A timed UNTIL is compared with the UTC instant, or with the local
            // value for an all-day series.
            if (rule.untilIsDate) {
                if (day * kMsPerDay > *rule.until)
                    return false;
            } else if (start.allDay ? local > *rule.until : value > *rule.until) {
                return false;
            }
        }
        if (rule.count > 0 && emitted >= rule.count)
            return false;
        ++emitted;
        return visit(value);
    });
}

// Whether the rule makes that start; startFirst as for WalkRule.
bool MakesStart(const Rule& rule, const SeriesStart& start, bool startFirst, int64_t occurrence)
{
    bool found = false;
    // The walk stops at the first value that is not below the occurrence, so it never runs past
    // the start it looks for.
    WalkStarts(rule, start, startFirst, [&](int64_t value) {
        found = found || value == occurrence;
        return value < occurrence;
    });
    return found;
}

// Compares one EXDATE value with an occurrence in the series' own terms. A date matches a timed
// occurrence on that local day, an instant or floating value matches an all-day occurrence by its
// day, and a floating value takes the series' zone.
bool Matches(const DateValue& v, const SeriesStart& start, int64_t occurrence)
{
    switch (v.kind) {
    case DateValue::Date:
        if (start.allDay)
            return v.ms == occurrence;
        return FloorDiv(occurrence + ZoneOffsetMinutes(start.zone, occurrence) * 60000LL, kMsPerDay) * kMsPerDay ==
               v.ms;
    case DateValue::Instant:
        return start.allDay ? FloorDiv(v.ms, kMsPerDay) * kMsPerDay == occurrence : v.ms == occurrence;
    case DateValue::Floating:
        return start.allDay ? FloorDiv(v.ms, kMsPerDay) * kMsPerDay == occurrence
                            : LocalToUtc(start.zone, v.ms) == occurrence;
    }
    return false;
}

// A date RDATE in a timed series takes the start's local time of day: with a start at 09:30 in its
// zone, RDATE 20261224 gives 2026-12-24 09:30 in that zone, converted to UTC.
int64_t RdateStart(const DateValue& v, const SeriesStart& start)
{
    if (start.allDay)
        return FloorDiv(v.ms, kMsPerDay) * kMsPerDay;
    if (v.kind == DateValue::Instant)
        return v.ms;
    if (v.kind == DateValue::Floating)
        return LocalToUtc(start.zone, v.ms);
    int64_t local = start.ms + ZoneOffsetMinutes(start.zone, start.ms) * 60000LL;
    return LocalToUtc(start.zone, v.ms + (local - FloorDiv(local, kMsPerDay) * kMsPerDay));
}

// Whether the exception dates or exclusion rules leave the start out.
bool Excluded(const Parsed& parsed, const SeriesStart& start, int64_t occurrence)
{
    // EXRULEs walk with startFirst false, so each one excludes only starts it makes itself, never
    // the series start merely as the series start.
    for (const DateValue& ex : parsed.exdates)
        if (Matches(ex, start, occurrence))
            return true;
    for (const Rule& rule : parsed.exrules)
        if (MakesStart(rule, start, false, occurrence))
            return true;
    return false;
}

// Whether the rules, the extra dates or the start itself make that start.
bool Made(const Parsed& parsed, const SeriesStart& start, int64_t originalMs)
{
    // The series start always counts as made, even when no rule or RDATE yields it.
    if (originalMs == start.ms)
        return true;
    for (const DateValue& rd : parsed.rdates)
        if (RdateStart(rd, start) == originalMs)
            return true;
    return std::any_of(parsed.rules.begin(), parsed.rules.end(),
                       [&](const Rule& rule) { return MakesStart(rule, start, true, originalMs); });
}
}  // namespace

// ICU gives the ID "Etc/Unknown" to a zone it cannot resolve, so any other ID counts as valid;
// unlike Zone, this does not cache the zone.
bool ValidZone(const std::string& zone)
{
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString id;
    tz->getID(id);
    return id != icu::UnicodeString("Etc/Unknown");
}

// With local set to false, getOffset reads utcMs as UTC. The raw and daylight offsets are in
// milliseconds, so 3600000 plus 0 gives 60 minutes. An ICU error gives 0.
int ZoneOffsetMinutes(const std::string& zone, int64_t utcMs)
{
    if (zone.empty() || zone == "UTC")
        return 0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    Zone(zone)->getOffset(static_cast<UDate>(utcMs), false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 60000 : 0;
}

// With local set to true, ICU reads the time as wall-clock time, and subtracting both offsets
// gives UTC; on an ICU error the value is returned unchanged.
int64_t LocalToUtc(const std::string& zone, int64_t localMs)
{
    if (zone.empty() || zone == "UTC")
        return localMs;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    Zone(zone)->getOffset(static_cast<UDate>(localMs), true, raw, dst, status);
    return U_SUCCESS(status) ? localMs - raw - dst : localMs;
}

// Only parses the lines, so it checks syntax and the rule restrictions in ParseRule and computes
// no occurrence.
bool CheckRecurrence(const std::vector<std::string>& lines, std::string* error)
{
    Parsed parsed;
    return ParseLines(lines, &parsed, error);
}

// Lines that fail to parse make every start a non-occurrence. originalMs uses the series' terms: a
// UTC instant, or a day's midnight for an all-day series.
bool IsOccurrence(const std::vector<std::string>& lines, const SeriesStart& start, int64_t originalMs)
{
    Parsed parsed;
    std::string error;
    return ParseLines(lines, &parsed, &error) && Made(parsed, start, originalMs) &&
           !Excluded(parsed, start, originalMs);
}

// True only for a start the series makes and an EXDATE or EXRULE removes.
bool IsLeftOut(const std::vector<std::string>& lines, const SeriesStart& start, int64_t originalMs)
{
    Parsed parsed;
    std::string error;
    return ParseLines(lines, &parsed, &error) && Made(parsed, start, originalMs) && Excluded(parsed, start, originalMs);
}

// Returns up to limit starts in increasing order, the series start included, with exclusions
// removed; it returns an empty list for lines that fail to parse or for a zero limit.
std::vector<int64_t> Occurrences(const std::vector<std::string>& lines, const SeriesStart& start, size_t limit)
{
    Parsed parsed;
    std::string error;
    std::vector<int64_t> out;
    if (!ParseLines(lines, &parsed, &error) || limit == 0)
        return out;
    // Each rule gives as many as may be wanted; when the exclusions leave too
    // few, the rules give more.
    for (size_t each = limit + parsed.exdates.size();; each *= 2) {
        // Each rule gives limit plus the EXDATE count, and that number doubles until no rule is
        // cut short or it reaches kMaxCandidates: limit 10 with 2 EXDATEs asks 12, then 24, 48.
        // start.ms is added directly, so a series without rules still yields its start and RDATEs.
        std::vector<int64_t> all{start.ms};
        bool more = false;
        for (const Rule& rule : parsed.rules) {
            size_t n = 0;
            WalkStarts(rule, start, true, [&](int64_t value) {
                all.push_back(value);
                return ++n < each;
            });
            // more marks a rule that reached each and so may have further starts to give.
            more = more || n >= each;
        }
        for (const DateValue& rd : parsed.rdates)
            all.push_back(RdateStart(rd, start));
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        out.clear();
        for (int64_t v : all) {
            if (!Excluded(parsed, start, v))
                out.push_back(v);
            if (out.size() >= limit)
                return out;
        }
        if (!more || each >= static_cast<size_t>(kMaxCandidates))
            return out;
    }
}

}  // namespace standin
