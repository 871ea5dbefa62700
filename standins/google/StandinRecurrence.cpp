#include "StandinRecurrence.h"

#include "StandinUtil.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace standin {

namespace {
constexpr int kLastYear = 2200;
constexpr int kMaxCandidates = 100000;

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

int Weekday(int64_t days) { return static_cast<int>(((days + 4) % 7 + 7) % 7); }  // 0 = Sunday

enum class Freq { Daily, Weekly, Monthly, Yearly };

struct Rule {
    Freq freq = Freq::Daily;
    int interval = 1;
    int count = -1;
    std::optional<int64_t> until;  // instant, or a date when untilIsDate
    bool untilIsDate = false;
    std::vector<std::pair<int, int>> byDay;  // ordinal (0 none), weekday
    std::vector<int> byMonthDay;
    std::vector<int> byMonth;
    std::vector<int> bySetPos;
    int wkst = 1;  // Monday
};

// A date-time value of EXDATE or RDATE: a date, an instant, or a floating wall-clock time.
struct DateValue {
    enum Kind { Date, Instant, Floating } kind = Instant;
    int64_t ms = 0;
};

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
        if (key == "FREQ") {
            haveFreq = true;
            if (val == "DAILY")
                rule->freq = Freq::Daily;
            else if (val == "WEEKLY")
                rule->freq = Freq::Weekly;
            else if (val == "MONTHLY")
                rule->freq = Freq::Monthly;
            else if (val == "YEARLY")
                rule->freq = Freq::Yearly;
            else {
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
                int wd = WeekdayCode(d.substr(d.size() - 2));
                int ord = 0;
                if (wd < 0 || (d.size() > 2 &&
                               (!ParseInt(d.substr(0, d.size() - 2), &ord) || ord == 0 || ord < -53 || ord > 53))) {
                    *error = "Invalid BYDAY: " + val;
                    return false;
                }
                rule->byDay.emplace_back(ord, wd);
            }
        } else if (key == "BYMONTHDAY" || key == "BYMONTH" || key == "BYSETPOS") {
            std::vector<int>& list = key == "BYMONTHDAY" ? rule->byMonthDay
                                     : key == "BYMONTH"  ? rule->byMonth
                                                         : rule->bySetPos;
            for (const std::string& n : Split(val, ',')) {
                int v;
                int limit = key == "BYMONTH" ? 12 : key == "BYMONTHDAY" ? 31 : 366;
                if (!ParseInt(n, &v) || v == 0 || v > limit || v < -limit || (key == "BYMONTH" && v < 1)) {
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
    if (!haveFreq)
        *error = "Recurrence rule without FREQ";
    if (rule->count > 0 && rule->until)
        *error = "COUNT and UNTIL together";
    return error->empty();
}

// "EXDATE;TZID=Europe/Berlin:20261221T100000,20261228T100000"
bool ParseDateList(const std::string& line, size_t nameEnd, std::vector<DateValue>* out, std::string* error)
{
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

struct Parsed {
    std::vector<Rule> rules;
    std::vector<DateValue> exdates;
    std::vector<DateValue> rdates;
};

bool ParseLines(const std::vector<std::string>& lines, Parsed* out, std::string* error)
{
    for (const std::string& line : lines) {
        if (line.rfind("RRULE:", 0) == 0) {
            Rule rule;
            if (!ParseRule(line.substr(6), &rule, error))
                return false;
            out->rules.push_back(rule);
        } else if (line.rfind("EXDATE", 0) == 0 && line.size() > 6 && (line[6] == ':' || line[6] == ';')) {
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

void AddMonthDays(const Rule& rule, int y, unsigned m, std::vector<int64_t>* days, int startDay)
{
    const unsigned dim = DaysInMonth(y, m);
    const int64_t first = DaysFromCivil(y, m, 1);
    std::vector<int64_t> fromMonthDay, fromDay;
    for (int md : rule.byMonthDay) {
        int d = md > 0 ? md : static_cast<int>(dim) + md + 1;
        if (d >= 1 && d <= static_cast<int>(dim))
            fromMonthDay.push_back(first + d - 1);
    }
    for (auto [ord, wd] : rule.byDay) {
        std::vector<int64_t> matches;
        for (unsigned d = 0; d < dim; ++d)
            if (Weekday(first + d) == wd)
                matches.push_back(first + d);
        if (ord == 0) {
            fromDay.insert(fromDay.end(), matches.begin(), matches.end());
        } else {
            int idx = ord > 0 ? ord - 1 : static_cast<int>(matches.size()) + ord;
            if (idx >= 0 && idx < static_cast<int>(matches.size()))
                fromDay.push_back(matches[static_cast<size_t>(idx)]);
        }
    }
    if (!rule.byMonthDay.empty() && !rule.byDay.empty()) {
        for (int64_t d : fromMonthDay)
            if (std::find(fromDay.begin(), fromDay.end(), d) != fromDay.end())
                days->push_back(d);
    } else if (!rule.byMonthDay.empty()) {
        days->insert(days->end(), fromMonthDay.begin(), fromMonthDay.end());
    } else if (!rule.byDay.empty()) {
        days->insert(days->end(), fromDay.begin(), fromDay.end());
    } else if (startDay <= static_cast<int>(dim)) {
        days->push_back(first + startDay - 1);
    }
}

// Walks the occurrence dates (local days) of one rule in order; the visitor returns
// false to stop. The series start always counts as the first occurrence.
void WalkRule(const Rule& rule, int64_t startDay, const std::function<bool(int64_t)>& visit)
{
    int sy;
    unsigned sm, sd;
    CivilFromDays(startDay, &sy, &sm, &sd);
    int candidates = 0;
    bool startSeen = false;
    auto inMonth = [&](int64_t day) {
        if (rule.byMonth.empty())
            return true;
        int y;
        unsigned m, d;
        CivilFromDays(day, &y, &m, &d);
        return std::find(rule.byMonth.begin(), rule.byMonth.end(), static_cast<int>(m)) != rule.byMonth.end();
    };
    for (int64_t k = 0;; ++k) {
        std::vector<int64_t> days;
        int periodYear = sy;
        switch (rule.freq) {
        case Freq::Daily: {
            int64_t day = startDay + k * rule.interval;
            int y;
            unsigned m, d;
            CivilFromDays(day, &y, &m, &d);
            periodYear = y;
            bool ok = inMonth(day);
            if (!rule.byMonthDay.empty()) {
                bool any = false;
                for (int md : rule.byMonthDay) {
                    int want = md > 0 ? md : static_cast<int>(DaysInMonth(y, m)) + md + 1;
                    any = any || want == static_cast<int>(d);
                }
                ok = ok && any;
            }
            if (!rule.byDay.empty()) {
                bool any = false;
                for (auto [ord, wd] : rule.byDay)
                    any = any || wd == Weekday(day);
                ok = ok && any;
            }
            if (ok)
                days.push_back(day);
            break;
        }
        case Freq::Weekly: {
            int64_t weekStart = startDay - ((Weekday(startDay) - rule.wkst + 7) % 7) + 7 * k * rule.interval;
            int y;
            unsigned m, d;
            CivilFromDays(weekStart, &y, &m, &d);
            periodYear = y;
            for (int64_t day = weekStart; day < weekStart + 7; ++day) {
                bool match = false;
                if (rule.byDay.empty())
                    match = Weekday(day) == Weekday(startDay);
                for (auto [ord, wd] : rule.byDay)
                    match = match || wd == Weekday(day);
                if (match && inMonth(day))
                    days.push_back(day);
            }
            break;
        }
        case Freq::Monthly: {
            int64_t index = (static_cast<int64_t>(sy) * 12 + (sm - 1)) + k * rule.interval;
            int y = static_cast<int>(index / 12);
            unsigned m = static_cast<unsigned>(index % 12) + 1;
            periodYear = y;
            std::vector<int64_t> all;
            AddMonthDays(rule, y, m, &all, static_cast<int>(sd));
            for (int64_t day : all)
                if (inMonth(day))
                    days.push_back(day);
            break;
        }
        case Freq::Yearly: {
            int y = sy + static_cast<int>(k * rule.interval);
            periodYear = y;
            if (!rule.byMonth.empty()) {
                for (int m : rule.byMonth) {
                    if (rule.byDay.empty() && rule.byMonthDay.empty()) {
                        if (sd <= DaysInMonth(y, static_cast<unsigned>(m)))
                            days.push_back(DaysFromCivil(y, static_cast<unsigned>(m), sd));
                    } else {
                        AddMonthDays(rule, y, static_cast<unsigned>(m), &days, static_cast<int>(sd));
                    }
                }
            } else if (!rule.byDay.empty() && rule.byMonthDay.empty()) {
                // weekdays counted within the year
                int64_t first = DaysFromCivil(y, 1, 1), last = DaysFromCivil(y, 12, 31);
                for (auto [ord, wd] : rule.byDay) {
                    std::vector<int64_t> matches;
                    for (int64_t d = first; d <= last; ++d)
                        if (Weekday(d) == wd)
                            matches.push_back(d);
                    if (ord == 0) {
                        days.insert(days.end(), matches.begin(), matches.end());
                    } else {
                        int idx = ord > 0 ? ord - 1 : static_cast<int>(matches.size()) + ord;
                        if (idx >= 0 && idx < static_cast<int>(matches.size()))
                            days.push_back(matches[static_cast<size_t>(idx)]);
                    }
                }
            } else if (!rule.byMonthDay.empty()) {
                // The month the rule leaves out is the start's: RFC 5545,
                // 3.3.10, "if the ... BYMONTH rule part were missing, the
                // appropriate ... month would have been retrieved from the
                // "DTSTART" property" (libical expands it so). The events
                // resource takes "recurrence" "as specified in RFC5545":
                // https://developers.google.com/calendar/api/v3/reference/events
                AddMonthDays(rule, y, sm, &days, static_cast<int>(sd));
            } else if (sd <= DaysInMonth(y, sm)) {
                days.push_back(DaysFromCivil(y, sm, sd));
            }
            break;
        }
        }
        if (periodYear > kLastYear)
            return;
        std::sort(days.begin(), days.end());
        days.erase(std::unique(days.begin(), days.end()), days.end());
        if (!rule.bySetPos.empty()) {
            std::vector<int64_t> chosen;
            for (int pos : rule.bySetPos) {
                int idx = pos > 0 ? pos - 1 : static_cast<int>(days.size()) + pos;
                if (idx >= 0 && idx < static_cast<int>(days.size()))
                    chosen.push_back(days[static_cast<size_t>(idx)]);
            }
            std::sort(chosen.begin(), chosen.end());
            chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
            days.swap(chosen);
        }
        for (int64_t day : days) {
            if (day < startDay)
                continue;
            if (!startSeen && day > startDay) {
                startSeen = true;
                if (!visit(startDay))
                    return;
            }
            startSeen = true;
            if (!visit(day))
                return;
            if (++candidates > kMaxCandidates)
                return;
        }
        if (++candidates > kMaxCandidates)
            return;
    }
}

// Calls `visit` with the occurrence starts of one rule (dates or instants).
void WalkStarts(const Rule& rule, const SeriesStart& start, const std::function<bool(int64_t)>& visit)
{
    int64_t startDay =
        FloorDiv(start.allDay ? start.ms : start.ms + ZoneOffsetMinutes(start.zone, start.ms) * 60000LL, kMsPerDay);
    int64_t localStart = start.ms + (start.allDay ? 0 : ZoneOffsetMinutes(start.zone, start.ms) * 60000LL);
    int64_t timeOfDay = localStart - startDay * kMsPerDay;
    int emitted = 0;
    WalkRule(rule, startDay, [&](int64_t day) {
        int64_t value = start.allDay ? day * kMsPerDay : LocalToUtc(start.zone, day * kMsPerDay + timeOfDay);
        if (rule.until) {
            if (rule.untilIsDate) {
                if (day * kMsPerDay > *rule.until)
                    return false;
            } else if (start.allDay ? day * kMsPerDay > *rule.until : value > *rule.until) {
                return false;
            }
        }
        if (rule.count > 0 && emitted >= rule.count)
            return false;
        ++emitted;
        return visit(value);
    });
}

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
}  // namespace

bool ValidZone(const std::string& zone)
{
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString id;
    tz->getID(id);
    return id != icu::UnicodeString("Etc/Unknown");
}

int ZoneOffsetMinutes(const std::string& zone, int64_t utcMs)
{
    if (zone.empty() || zone == "UTC")
        return 0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    Zone(zone)->getOffset(static_cast<UDate>(utcMs), false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 60000 : 0;
}

int64_t LocalToUtc(const std::string& zone, int64_t localMs)
{
    if (zone.empty() || zone == "UTC")
        return localMs;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    Zone(zone)->getOffset(static_cast<UDate>(localMs), true, raw, dst, status);
    return U_SUCCESS(status) ? localMs - raw - dst : localMs;
}

bool CheckRecurrence(const std::vector<std::string>& lines, std::string* error)
{
    Parsed parsed;
    return ParseLines(lines, &parsed, error);
}

bool IsOccurrence(const std::vector<std::string>& lines, const SeriesStart& start, int64_t originalMs)
{
    Parsed parsed;
    std::string error;
    if (!ParseLines(lines, &parsed, &error))
        return false;
    for (const DateValue& ex : parsed.exdates)
        if (Matches(ex, start, originalMs))
            return false;
    if (originalMs == start.ms)
        return true;
    for (const DateValue& rd : parsed.rdates)
        if (RdateStart(rd, start) == originalMs)
            return true;
    for (const Rule& rule : parsed.rules) {
        bool found = false;
        WalkStarts(rule, start, [&](int64_t value) {
            if (value == originalMs)
                found = true;
            return value < originalMs;
        });
        if (found)
            return true;
    }
    return false;
}

std::vector<int64_t> Occurrences(const std::vector<std::string>& lines, const SeriesStart& start, size_t limit)
{
    Parsed parsed;
    std::string error;
    std::vector<int64_t> all;
    if (!ParseLines(lines, &parsed, &error))
        return all;
    all.push_back(start.ms);
    for (const Rule& rule : parsed.rules) {
        size_t n = 0;
        WalkStarts(rule, start, [&](int64_t value) {
            all.push_back(value);
            return ++n < limit + parsed.exdates.size();
        });
    }
    for (const DateValue& rd : parsed.rdates)
        all.push_back(RdateStart(rd, start));
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<int64_t> out;
    for (int64_t v : all) {
        bool excluded = false;
        for (const DateValue& ex : parsed.exdates)
            excluded = excluded || Matches(ex, start, v);
        if (!excluded)
            out.push_back(v);
        if (out.size() >= limit)
            break;
    }
    return out;
}

}  // namespace standin
