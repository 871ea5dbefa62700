#pragma once

// Small helpers of the stand-in: times, escapes, gzip, JSON output and field selectors.
// Written for the stand-in alone, so that it shares no blind spot with the client.

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// ---- times: milliseconds since 1970-01-01 UTC
inline constexpr int64_t kMsPerDay = 86400000;
int64_t FloorDiv(int64_t a, int64_t b);  // rounded toward minus infinity
unsigned DaysInMonth(int y, unsigned m);
int64_t DaysFromCivil(int y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int* y, unsigned* m, unsigned* d);
std::string FormatRfc3339(int64_t ms);                           // 2026-12-14T09:00:00.000Z
std::string FormatRfc3339Offset(int64_t ms, int offsetMinutes);  // 2026-12-14T10:00:00+01:00
std::string FormatHttpDate(int64_t ms);                          // Mon, 14 Dec 2026 09:00:00 GMT
std::optional<int64_t> ParseRfc3339(std::string_view text);
std::optional<int64_t> ParseDate(std::string_view text);  // YYYY-MM-DD at 00:00 UTC
std::string FormatDate(int64_t ms);                       // YYYY-MM-DD

// ---- text
std::string PercentDecode(std::string_view text, bool plusIsBlank);
std::string ToLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::vector<std::string> Split(std::string_view text, char separator);
// key=value pairs of a query or form body, decoded, in order; empty pieces skipped.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text);

// ---- gzip
std::string Gzip(std::string_view data);
// Inflates gzip or zlib data; false when it is not valid or would exceed `limit` bytes.
bool Gunzip(std::string_view data, size_t limit, std::string* out);

// ---- JSON input
// The deepest nesting of arrays and objects any JSON the stand-in reads may have.
inline constexpr int kMaxJsonDepth = 64;
// Parses JSON text that is valid UTF-8 and nested no deeper than kMaxJsonDepth,
// without recursion deeper than that; false with Google's kind of reason.
bool ParseJson(std::string_view text, rapidjson::Document* doc, std::string* why = nullptr);

// ---- field selectors ("items(id,updated),nextPageToken")
struct Selector {
    std::map<std::string, std::unique_ptr<Selector>, std::less<>> members;  // null child: whole member
};
// Parses a selector; false with the offending piece in *bad.
bool ParseSelector(std::string_view text, Selector* out, std::string* bad);

// ---- JSON output in Google's layout (one blank per level)
std::string WriteJson(const rapidjson::Value& value, const Selector* selector = nullptr);

// A list reply: the members of `head`, then "items" holding `items` (each through the
// selector's "items" part). Writes the stored items in place, without copying them.
std::string WriteListJson(const rapidjson::Value& head, const std::vector<const rapidjson::Value*>& items,
                          const Selector* selector);
// The same from the items' texts as WriteListItemJson gives them, written once into the reply.
std::string WriteListJson(const rapidjson::Value& head, const std::vector<std::string_view>& itemTexts,
                          const Selector* selector);
// One item as it stands in a list reply, through the item selector (null: whole).
std::string WriteListItemJson(const rapidjson::Value& item, const Selector* itemSelector);
// The selector's "items" part; `wanted` is false when the selector leaves the items out.
const Selector* ItemSelector(const Selector* selector, bool* wanted);

// Google's error body: {"error":{"errors":[{domain,reason,message}],"code","message"}}.
// `location` and `locationType` are added when not empty.
std::string GoogleErrorBody(int status, std::string_view domain, std::string_view reason, std::string_view message,
                            std::string_view locationType = {}, std::string_view location = {});
// The domain Google gives with a reason ("usageLimits" for the rate limits, and so on).
std::string_view DomainOfReason(std::string_view reason);

std::string RandomToken(size_t length);  // letters and digits

// ---- the stand-in programs' lifetime
// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// later, so that they stay pending until WaitForStopSignal takes one: a handler
// may run on any thread, or just before the main thread waits, and be missed.
void BlockStopSignals();
void WaitForStopSignal();

}  // namespace standin
