/*
 * Shared helpers for a JSON-over-HTTP service. UTC millisecond timestamps are turned into RFC
 * 3339, date-only and HTTP-date text, and RFC 3339 and date-only text are parsed back, all through
 * FloorDiv and the day/civil conversions. Form bodies are percent-decoded, payloads are gzipped,
 * and gunzipping is capped at a caller-given size. JSON is parsed under a nesting bound. A
 * field-selector string becomes a tree of Selector nodes that WriteValue, WriteJson and
 * WriteListJson consult to drop unselected members; a list reply is built by rendering each item
 * with WriteListItemJson and splicing those texts into the rendered head. The stop-signal pair
 * expects BlockStopSignals before any thread starts and WaitForStopSignal afterwards.
 */
#include "StandinUtil.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <zlib.h>

#include <pthread.h>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <random>

namespace standin {

namespace {
// Parses exactly count decimal digits starting at pos into *out. It fails if the range runs past
// the end or holds any non-digit, and *out is written only on success; for "1970-01-01", Digits(t,
// 5, 2, &m) yields 1.
bool Digits(std::string_view text, size_t pos, size_t count, int* out)
{
    if (pos + count > text.size())
        return false;
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        value = value * 10 + (text[i] - '0');
    }
    *out = value;
    return true;
}
}  // namespace

// Rounds toward negative infinity, unlike C++ /, which truncates toward zero: 1 is subtracted only
// when there is a remainder and the operands' signs differ. FloorDiv(-1, 1000) gives 0 - 1 = -1,
// while -1 / 1000 is 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// m must be 1..12, since it indexes the table directly; the leap rule is divisible by 4 except
// centuries, unless divisible by 400.
unsigned DaysInMonth(int y, unsigned m)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Howard Hinnant's civil-date algorithms.
int64_t DaysFromCivil(int y, unsigned m, unsigned d)
{
    // Counts years from March, so February is the last month of the computed year and a leap day
    // falls at its end; January and February belong to the previous year.
    y -= m <= 2;
    // era is the 400-year block of 146097 days holding y, floored for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The subtraction makes the Unix epoch day 0: 1970-01-01 traces to y 1969, era 4, yoe 369, doy
    // 306, doe 135080, and 4 * 146097 + 135080 = 719468.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: it shifts the count back to the March-based origin, splits it into
// era, year of era and day of year, then maps the March-based month back to 1..12 and adds a year
// for January and February. z = 0 gives 1970, 1, 1.
void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}

namespace {
// A moment's calendar fields in UTC.
struct CivilTime {
    int64_t days;  // since 1970-01-01
    int year;
    unsigned month, day;
    int seconds;       // of the day
    int milliseconds;  // of the second
};

// Splits with FloorDiv so instants before the epoch land on the previous day with a non-negative
// remainder. For ms = -1, days is -1 and rest is one less than kMsPerDay, giving 1969-12-31 at its
// last second with milliseconds 999.
CivilTime CivilFromMs(int64_t ms)
{
    CivilTime t;
    t.days = FloorDiv(ms, kMsPerDay);
    const int64_t rest = ms - t.days * kMsPerDay;
    CivilFromDays(t.days, &t.year, &t.month, &t.day);
    t.seconds = static_cast<int>(rest / 1000);
    t.milliseconds = static_cast<int>(rest % 1000);
    return t;
}
}  // namespace

// Shifts the instant by the offset before splitting, so the printed fields are wall-clock time at
// that offset; milliseconds are dropped. offsetMinutes 330 adds 19,800,000 ms and appends +05:30,
// -90 appends -01:30, and 0 prints Z.
std::string FormatRfc3339Offset(int64_t ms, int offsetMinutes)
{
    const CivilTime t = CivilFromMs(ms + static_cast<int64_t>(offsetMinutes) * 60000);
    const int secs = t.seconds;
    char buf[64];
    if (offsetMinutes == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", t.year, t.month, t.day, secs / 3600,
                      secs / 60 % 60, secs % 60);
    } else {
        int off = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, secs / 3600,
                      secs / 60 % 60, secs % 60, offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    }
    return buf;
}

// The UTC form always has three fractional digits, e.g. ms = 0 gives 1970-01-01T00:00:00.000Z,
// which ParseRfc3339 reads back exactly.
std::string FormatRfc3339(int64_t ms)
{
    const CivilTime t = CivilFromMs(ms);
    const int secs = t.seconds;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, secs / 3600,
                  secs / 60 % 60, secs % 60, t.milliseconds);
    return buf;
}

std::string FormatDate(int64_t ms)
{
    const CivilTime t = CivilFromMs(ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", t.year, t.month, t.day);
    return buf;
}

std::string FormatHttpDate(int64_t ms)
{
    // The table starts at Thu because day 0 fell on a Thursday.
    static const char* const wd[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const mn[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CivilTime t = CivilFromMs(ms);
    const int secs = t.seconds;
    char buf[64];
    // The double modulo keeps the index in 0..6 for negative days: day -1 gives (-1 + 7) % 7 = 6,
    // Wed.
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  wd[static_cast<size_t>(((t.days % 7) + 7) % 7)], t.day, mn[t.month - 1], t.year, secs / 3600,
                  secs / 60 % 60, secs % 60);
    return buf;
}

// Accepts only YYYY-MM-DD of exactly ten characters naming a real calendar day, so day 30 of month
// 02 or month 13 fail. The result is UTC midnight of that day in ms.
std::optional<int64_t> ParseDate(std::string_view t)
{
    int y, m, d;
    if (t.size() != 10 || !Digits(t, 0, 4, &y) || t[4] != '-' || !Digits(t, 5, 2, &m) || t[7] != '-' ||
        !Digits(t, 8, 2, &d))
        return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > DaysInMonth(y, static_cast<unsigned>(m)))
        return std::nullopt;
    return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * kMsPerDay;
}

std::optional<int64_t> ParseRfc3339(std::string_view t)
{
    // 20 is the length of the shortest accepted form, with Z and no fraction.
    if (t.size() < 20)
        return std::nullopt;
    auto date = ParseDate(t.substr(0, 10));
    int hh, mm, ss;
    // Seconds up to 60 are accepted so a leap second parses; it then counts as the first second of
    // the next minute.
    if (!date || (t[10] != 'T' && t[10] != 't') || !Digits(t, 11, 2, &hh) || t[13] != ':' || !Digits(t, 14, 2, &mm) ||
        t[16] != ':' || !Digits(t, 17, 2, &ss) || hh > 23 || mm > 59 || ss > 60)
        return std::nullopt;
    size_t pos = 19;
    int64_t ms = 0;
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        // Fraction digits are weighted 100, 10, 1, then 0, so digits after the third are read but
        // ignored: .5 gives 500 ms and .123456 gives 123. More than nine digits, or a dot with no
        // digits, is rejected.
        int scale = 100, n = 0;
        while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) {
            ms += (t[pos] - '0') * scale;
            scale /= 10;
            ++pos;
            if (++n > 9)
                return std::nullopt;
        }
        if (n == 0)
            return std::nullopt;
    }
    int64_t offset = 0;
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
        ++pos;
    } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        int oh, om;
        if (!Digits(t, pos + 1, 2, &oh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !Digits(t, pos + 4, 2, &om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // The offset is later subtracted to reach UTC: 1970-01-01T05:30:00+05:30 gives 19,800,000
        // - 19,800,000 = 0.
        offset = (oh * 60 + om) * 60000LL * (t[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Any character after the zone designator rejects the whole string.
    if (pos != t.size())
        return std::nullopt;
    return *date + (hh * 3600 + mm * 60 + ss) * 1000LL + ms - offset;
}

// Decodes %XX with hex digits in either case, and + as a blank when plusIsBlank. A % not followed
// by two hex digits is copied literally, so "%4" and "%zz" pass through unchanged.
std::string PercentDecode(std::string_view text, bool plusIsBlank)
{
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string ToLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Keeps empty pieces, so the result always has at least one element: "" gives {""}, "a,,b" gives
// {"a","","b"}, and a trailing separator adds a final empty piece.
std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Splits a form body on & and each piece at its first =. Names and values are decoded separately,
// so an encoded %3D stays inside its part. "a=1&b&&c=%20" gives (a,1), (b,""), (c," "). Empty
// pieces are skipped, and repeated names are all kept in order.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& piece : Split(text, '&')) {
        if (piece.empty())
            continue;
        size_t eq = piece.find('=');
        if (eq == std::string::npos)
            out.emplace_back(PercentDecode(piece, true), "");
        else
            out.emplace_back(PercentDecode(std::string_view(piece).substr(0, eq), true),
                             PercentDecode(std::string_view(piece).substr(eq + 1), true));
    }
    return out;
}

std::string Gzip(std::string_view data)
{
    z_stream zs{};
    // Level 2 is faster than level 1 on list pages (more matches, fewer symbols) and smaller.
    if (deflateInit2(&zs, 2, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    char chunk[1 << 16];
    int rc = Z_OK;
    // Z_FINISH is repeated with a fresh 64 KiB chunk while deflate reports Z_OK, meaning it filled
    // the chunk and has more to write. Z_STREAM_END marks completion, and any other code ends the
    // loop with an empty result.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = deflate(&zs, Z_FINISH);
        out.append(chunk, sizeof chunk - zs.avail_out);
    }
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}

bool Gunzip(std::string_view data, size_t limit, std::string* out)
{
    z_stream zs{};
    // 47 is 15 plus 32, zlib's automatic detection of a gzip or zlib header.
    if (inflateInit2(&zs, 47) != Z_OK)
        return false;  // gzip or zlib header
    out->clear();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out->append(buf, sizeof buf - zs.avail_out);
        // The limit is checked after each append, so out can exceed it by up to one buffer before
        // the call fails; out is left holding that partial data.
        if (out->size() > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
            break;  // truncated input
    }
    inflateEnd(&zs);
    // Only a complete stream counts as success; an overrun limit, corrupt data and truncation all
    // return false.
    return rc == Z_STREAM_END;
}

// why is optional; on a parse failure it receives rapidjson's message and the byte offset.
bool ParseJson(std::string_view text, rapidjson::Document* doc, std::string* why)
{
    // The nesting is measured before parsing, so that no input can drive the
    // parser or a later copy or write of the document deeper than the bound.
    int depth = 0;
    bool inString = false;
    // String contents are skipped, stepping over the character after each backslash, so an escaped
    // quote does not end a string and brackets inside strings do not count.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                if (why)
                    *why = "nested too deeply";
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // Encoding validation makes invalid UTF-8 a parse error.
    doc->Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    if (doc->HasParseError()) {
        if (why)
            *why = std::string(rapidjson::GetParseError_En(doc->GetParseError())) + " at " +
                   std::to_string(doc->GetErrorOffset());
        return false;
    }
    return true;
}

namespace {
// A list is comma-separated items. Each item is a slash path of names made of letters, digits, _
// and *, optionally followed by a parenthesized sub-list applied under the path's last name.
// "items(id,start/dateTime),nextPageToken" yields items → {id, start → {dateTime}} plus
// nextPageToken.
bool ParseSelectorList(std::string_view text, size_t* pos, Selector* out, std::string* bad, int depth);

// On failure *bad receives the offending path, or the item's text to the end when its closing
// parenthesis is missing.
bool ParseSelectorItem(std::string_view text, size_t* pos, Selector* out, std::string* bad, int depth)
{
    size_t start = *pos;
    while (*pos < text.size() && text[*pos] != ',' && text[*pos] != '(' && text[*pos] != ')')
        ++*pos;
    std::string path(text.substr(start, *pos - start));
    std::vector<std::string> names = Split(path, '/');
    for (const std::string& n : names) {
        // Empty names reject "a//b", a leading or trailing slash, and empty items such as in
        // "a,,b", "()" or an empty selector.
        if (n.empty()) {
            *bad = path;
            return false;
        }
        for (char c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '*') {
                *bad = path;
                return false;
            }
    }
    // Walks or builds nodes along the path. A null child means the whole member is selected, while
    // intermediate names and names followed by a sub-list get a node. Naming a member bare after
    // it had a node resets it to whole, so "a(b),a" selects all of a.
    Selector* node = out;
    for (size_t i = 0; i < names.size(); ++i) {
        auto& child = node->members[names[i]];
        bool last = i + 1 == names.size();
        bool hasSub = last && *pos < text.size() && text[*pos] == '(';
        if (!last || hasSub) {
            if (!child)
                child = std::make_unique<Selector>();
            node = child.get();
        } else {
            child.reset();  // the whole member
        }
    }
    if (*pos < text.size() && text[*pos] == '(') {
        ++*pos;
        if (!ParseSelectorList(text, pos, node, bad, depth + 1))
            return false;
        if (*pos >= text.size() || text[*pos] != ')') {
            *bad = std::string(text.substr(start));
            return false;
        }
        ++*pos;
    }
    return true;
}

bool ParseSelectorList(std::string_view text, size_t* pos, Selector* out, std::string* bad, int depth)
{
    // Nesting beyond 16 parentheses is rejected, bounding this mutual recursion.
    if (depth > 16) {
        *bad = std::string(text);
        return false;
    }
    while (true) {
        if (!ParseSelectorItem(text, pos, out, bad, depth))
            return false;
        if (*pos < text.size() && text[*pos] == ',') {
            ++*pos;
            continue;
        }
        return true;
    }
}

// A null sel keeps everything below. In an object, each member is looked up by exact name, then by
// "*", and skipped when neither exists. Arrays pass the same selector to each element, so a
// selector on an array of objects filters every element. Other values are written unchanged.
template <typename Writer>
void WriteValue(Writer& w, const rapidjson::Value& v, const Selector* sel)
{
    if (v.IsObject()) {
        w.StartObject();
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
            const Selector* child = nullptr;
            if (sel) {
                auto found = sel->members.find(std::string_view(it->name.GetString(), it->name.GetStringLength()));
                if (found == sel->members.end())
                    found = sel->members.find("*");
                if (found == sel->members.end())
                    continue;
                child = found->second.get();
            }
            w.Key(it->name.GetString(), it->name.GetStringLength());
            WriteValue(w, it->value, child);
        }
        w.EndObject();
    } else if (v.IsArray()) {
        w.StartArray();
        for (auto& e : v.GetArray())
            WriteValue(w, e, sel);
        w.EndArray();
    } else {
        v.Accept(w);
    }
}
}  // namespace

bool ParseSelector(std::string_view text, Selector* out, std::string* bad)
{
    size_t pos = 0;
    if (!ParseSelectorList(text, &pos, out, bad, 0))
        return false;
    // The whole text must be consumed. A stray ")" at top level ends the list, and the rest is
    // reported as bad, e.g. "a)b" reports ")b".
    if (pos != text.size()) {
        *bad = std::string(text.substr(pos));
        return false;
    }
    return true;
}

// Pretty output with a one-blank indent and a trailing newline; list replies rely on this exact
// layout.
std::string WriteJson(const rapidjson::Value& value, const Selector* selector)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 1);
    WriteValue(writer, value, selector);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// No selector means items are wanted and written whole (nullptr). With a selector, items are
// wanted only if it names "items", and the returned node, null meaning whole items, filters each
// item.
const Selector* ItemSelector(const Selector* selector, bool* wanted)
{
    *wanted = true;
    if (!selector)
        return nullptr;
    auto found = selector->members.find("items");
    *wanted = found != selector->members.end();
    return *wanted ? found->second.get() : nullptr;
}

std::string WriteListItemJson(const rapidjson::Value& item, const Selector* itemSelector)
{
    // Items stand two levels deep in a list reply: every line after the first is
    // indented by two more blanks (no string holds a raw line break).
    const std::string flat = WriteJson(item, itemSelector);
    std::string text;
    text.reserve(flat.size() + flat.size() / 16);
    // {"id": 1} renders as "{\n \"id\": 1\n}\n" and becomes "{\n   \"id\": 1\n  }", ready to sit
    // inside the items array.
    for (size_t i = 0; i + 1 < flat.size(); ++i) {  // the last byte is WriteJson's own line end
        text += flat[i];
        if (flat[i] == '\n')
            text += "  ";
    }
    return text;
}

// itemTexts must already be rendered by WriteListItemJson so their indentation fits. Unlike
// WriteValue, head members are matched by exact name only, with no "*" fallback.
std::string WriteListJson(const rapidjson::Value& head, const std::vector<std::string_view>& itemTexts,
                          const Selector* selector)
{
    // The head through the selector's exact names, as Google writes it.
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 1);
    writer.StartObject();
    bool anyHead = false;
    for (auto it = head.MemberBegin(); it != head.MemberEnd(); ++it) {
        const Selector* child = nullptr;
        if (selector) {
            auto found = selector->members.find(std::string_view(it->name.GetString(), it->name.GetStringLength()));
            if (found == selector->members.end())
                continue;
            child = found->second.get();
        }
        writer.Key(it->name.GetString(), it->name.GetStringLength());
        WriteValue(writer, it->value, child);
        anyHead = true;
    }
    writer.EndObject();
    std::string_view headText(buffer.GetString(), buffer.GetSize());
    bool wanted = true;
    ItemSelector(selector, &wanted);
    // When the selector leaves out items, the reply is the head alone and itemTexts are ignored.
    if (!wanted)
        return std::string(headText) + "\n";

    // The estimate allows 4 bytes per item for the ",\n  " separator, plus slack for the array's
    // brackets and key.
    size_t size = headText.size() + 32;
    for (std::string_view item : itemTexts)
        size += item.size() + 4;
    std::string out;
    out.reserve(size);
    // Without the head's closing brace ("\n}", or the "}" of "{}").
    out.append(headText.substr(0, headText.size() - (anyHead ? 2 : 1)));
    out += anyHead ? ",\n \"items\": [" : "\n \"items\": [";
    for (size_t i = 0; i < itemTexts.size(); ++i) {
        out += i ? ",\n  " : "\n  ";
        out += itemTexts[i];
    }
    // An empty list closes as "items": [] on one line.
    out += itemTexts.empty() ? "]\n}\n" : "\n ]\n}\n";
    return out;
}

std::string WriteListJson(const rapidjson::Value& head, const std::vector<const rapidjson::Value*>& items,
                          const Selector* selector)
{
    bool wanted = true;
    const Selector* itemSelector = ItemSelector(selector, &wanted);
    // texts own the rendered items, and the views passed on point into them, staying valid for the
    // call; when items are not wanted nothing is rendered.
    std::vector<std::string> texts;
    if (wanted) {
        texts.reserve(items.size());
        for (const rapidjson::Value* item : items)
            texts.push_back(WriteListItemJson(*item, itemSelector));
    }
    return WriteListJson(head, std::vector<std::string_view>(texts.begin(), texts.end()), selector);
}

// Maps an error reason to its error domain; unknown reasons, including empty ones, fall to
// "global".
std::string_view DomainOfReason(std::string_view reason)
{
    for (std::string_view r : {"rateLimitExceeded", "userRateLimitExceeded", "quotaExceeded", "dailyLimitExceeded"})
        if (reason == r)
            return "usageLimits";
    for (std::string_view r :
         {"timeRangeEmpty", "requiredAccessLevel", "forbiddenForNonOrganizer", "cannotModifyEvent"})
        if (reason == r)
            return "calendar";
    return "global";
}

// Builds {"error": {"errors": [{domain, reason, message, locationType, location}], "code": status,
// "message": message}} in that member order, leaving out locationType and location when empty.
// Strings are copied into the document's allocator, so the views need only outlive the call.
std::string GoogleErrorBody(int status, std::string_view domain, std::string_view reason, std::string_view message,
                            std::string_view locationType, std::string_view location)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    rapidjson::Value err(rapidjson::kObjectType), errors(rapidjson::kArrayType), first(rapidjson::kObjectType);
    first.AddMember("domain", rapidjson::Value(domain.data(), static_cast<unsigned>(domain.size()), a), a);
    first.AddMember("reason", rapidjson::Value(reason.data(), static_cast<unsigned>(reason.size()), a), a);
    first.AddMember("message", rapidjson::Value(message.data(), static_cast<unsigned>(message.size()), a), a);
    if (!locationType.empty())
        first.AddMember("locationType",
                        rapidjson::Value(locationType.data(), static_cast<unsigned>(locationType.size()), a), a);
    if (!location.empty())
        first.AddMember("location", rapidjson::Value(location.data(), static_cast<unsigned>(location.size()), a), a);
    errors.PushBack(first, a);
    err.AddMember("errors", errors, a);
    err.AddMember("code", status, a);
    err.AddMember("message", rapidjson::Value(message.data(), static_cast<unsigned>(message.size()), a), a);
    doc.AddMember("error", err, a);
    return WriteJson(doc);
}

// Each character is drawn uniformly from the 62 letters and digits; sizeof alphabet - 2 is the
// last index, skipping the terminating NUL. The generator is per thread and seeded once from
// random_device on first use in that thread. length 0 gives "".
std::string RandomToken(size_t length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 gen{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
    std::string out(length, 'a');
    for (char& c : out)
        c = alphabet[pick(gen)];
    return out;
}

namespace {

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

// Blocks SIGINT and SIGTERM for the calling thread. Threads created afterwards inherit the mask,
// so calling this before starting any thread keeps those signals pending for WaitForStopSignal
// instead of letting their default action end the process.
void BlockStopSignals()
{
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// sigwait needs the signals already blocked by BlockStopSignals. It waits until one is pending,
// consumes it, and retries on a nonzero return; which signal arrived is not reported.
void WaitForStopSignal()
{
    const sigset_t set = StopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {}
}

}  // namespace standin
