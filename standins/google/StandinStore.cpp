#include "StandinStore.h"

#include "StandinRecurrence.h"

#include <gcrypt.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace standin {

using rapidjson::Document;
using rapidjson::Value;

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kTokenLifetimeMs = 3599 * 1000LL;
constexpr int64_t kCodeLifetimeMs = 10 * 60 * 1000LL;
constexpr size_t kMaxIdLength = 1024;

const char* const kEventFields[] = {"anyoneCanAddSelf",
                                    "attachments",
                                    "attendees",
                                    "attendeesOmitted",
                                    "birthdayProperties",
                                    "colorId",
                                    "conferenceData",
                                    "created",
                                    "creator",
                                    "description",
                                    "end",
                                    "endTimeUnspecified",
                                    "etag",
                                    "eventType",
                                    "extendedProperties",
                                    "focusTimeProperties",
                                    "gadget",
                                    "guestsCanInviteOthers",
                                    "guestsCanModify",
                                    "guestsCanSeeOtherGuests",
                                    "hangoutLink",
                                    "htmlLink",
                                    "iCalUID",
                                    "id",
                                    "kind",
                                    "location",
                                    "locked",
                                    "organizer",
                                    "originalStartTime",
                                    "outOfOfficeProperties",
                                    "privateCopy",
                                    "recurrence",
                                    "recurringEventId",
                                    "reminders",
                                    "sequence",
                                    "source",
                                    "start",
                                    "status",
                                    "summary",
                                    "transparency",
                                    "updated",
                                    "visibility",
                                    "workingLocationProperties",
                                    nullptr};
const char* const kEventsFields[] = {
    "accessRole",    "defaultReminders", "description", "etag",     "items",   "kind",
    "nextPageToken", "nextSyncToken",    "summary",     "timeZone", "updated", nullptr};
const char* const kCalendarListEntryFields[] = {"accessRole",
                                                "autoAcceptInvitations",
                                                "backgroundColor",
                                                "colorId",
                                                "conferenceProperties",
                                                "dataOwner",
                                                "defaultReminders",
                                                "deleted",
                                                "description",
                                                "etag",
                                                "foregroundColor",
                                                "hidden",
                                                "id",
                                                "kind",
                                                "location",
                                                "notificationSettings",
                                                "primary",
                                                "selected",
                                                "summary",
                                                "summaryOverride",
                                                "timeZone",
                                                nullptr};
const char* const kCalendarListFields[] = {"etag", "items", "kind", "nextPageToken", "nextSyncToken", nullptr};
const char* const kCalendarFields[] = {"autoAcceptInvitations",
                                       "conferenceProperties",
                                       "dataOwner",
                                       "description",
                                       "etag",
                                       "id",
                                       "kind",
                                       "location",
                                       "summary",
                                       "timeZone",
                                       nullptr};
const char* const kSettingFields[] = {"etag", "id", "kind", "value", nullptr};
const char* const kTaskFields[] = {
    "assignmentInfo", "completed", "deleted",  "due",      "etag",   "hidden", "id",      "kind",        "links",
    "notes",          "parent",    "position", "selfLink", "status", "title",  "updated", "webViewLink", nullptr};
const char* const kTasksFields[] = {"etag", "items", "kind", "nextPageToken", nullptr};
const char* const kTaskListFields[] = {"etag", "id", "kind", "selfLink", "title", "updated", nullptr};

// The event members a client writes; everything else is the server's.
const char* const kEventWritable[] = {"summary",
                                      "description",
                                      "location",
                                      "colorId",
                                      "endTimeUnspecified",
                                      "transparency",
                                      "visibility",
                                      "attendees",
                                      "extendedProperties",
                                      "attachments",
                                      "conferenceData",
                                      "anyoneCanAddSelf",
                                      "gadget",
                                      "guestsCanInviteOthers",
                                      "guestsCanModify",
                                      "guestsCanSeeOtherGuests",
                                      "privateCopy",
                                      "locked",
                                      "reminders",
                                      "source",
                                      "eventType",
                                      "focusTimeProperties",
                                      "outOfOfficeProperties",
                                      "workingLocationProperties",
                                      nullptr};
// What an attendee who is not the organizer may not change.
const char* const kSharedProperties[] = {"summary",    "description", "location",   "start", "end",
                                         "recurrence", "attendees",   "visibility", nullptr};

bool InList(const char* const* list, const std::string& name)
{
    for (; *list; ++list)
        if (name == *list)
            return true;
    return false;
}

const Value* Member(const Value& v, const char* name)
{
    if (!v.IsObject())
        return nullptr;
    auto it = v.FindMember(name);
    return it == v.MemberEnd() ? nullptr : &it->value;
}

std::string Str(const Value& v, const char* name)
{
    const Value* m = Member(v, name);
    return m && m->IsString() ? std::string(m->GetString(), m->GetStringLength()) : std::string();
}

void Set(Document& doc, const char* name, const Value& value)
{
    Value copy(value, doc.GetAllocator());
    auto it = doc.FindMember(name);
    if (it != doc.MemberEnd())
        it->value = copy;
    else
        doc.AddMember(Value(name, doc.GetAllocator()), copy, doc.GetAllocator());
}

void SetStr(Document& doc, const char* name, const std::string& text)
{
    Set(doc, name, Value(text.c_str(), static_cast<unsigned>(text.size()), doc.GetAllocator()));
}

bool Truthy(const std::string& text) { return text == "true" || text == "True" || text == "1"; }

std::string Base64Url(const unsigned char* data, size_t size)
{
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        unsigned v = data[i] << 16;
        if (i + 1 < size)
            v |= data[i + 1] << 8;
        if (i + 2 < size)
            v |= data[i + 2];
        out.push_back(tbl[(v >> 18) & 63]);
        out.push_back(tbl[(v >> 12) & 63]);
        if (i + 1 < size)
            out.push_back(tbl[(v >> 6) & 63]);
        if (i + 2 < size)
            out.push_back(tbl[v & 63]);
    }
    return out;
}

std::string PkceS256(const std::string& verifier)
{
    unsigned char digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, verifier.data(), verifier.size());
    return Base64Url(digest, sizeof digest);
}

// An id of Google's event form: base32hex letters and digits.
std::string NewEventId()
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuv";
    std::string token = RandomToken(26);
    for (char& c : token)
        c = alphabet[static_cast<unsigned char>(c) % 32];
    return token;
}

bool ValidClientEventId(const std::string& id)
{
    if (id.size() < 5 || id.size() > kMaxIdLength)
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'v') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

std::string PadSerial(int64_t serial)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%020lld", static_cast<long long>(serial));
    return buf;
}

Reply JsonReply(std::string body, int status = 200)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply NoContent()
{
    Reply r;
    r.status = 204;
    r.contentType.clear();
    return r;
}

Reply NotFound() { return JsonError(404, "notFound", "Not Found"); }

Reply OAuthError(int status, const std::string& error, const std::string& description)
{
    Document doc(rapidjson::kObjectType);
    SetStr(doc, "error", error);
    SetStr(doc, "error_description", description);
    Reply r = JsonReply(WriteJson(doc), status);
    return r;
}

Reply HtmlPage(int status, const std::string& text)
{
    Reply r;
    r.status = status;
    r.contentType = "text/html; charset=UTF-8";
    r.body = "<!DOCTYPE html>\n<html lang=en><meta charset=utf-8><title>Error " + std::to_string(status) +
             "</title><p><b>" + std::to_string(status) + ".</b> <ins>That's an error.</ins><p>" + text + "</html>\n";
    return r;
}

// Checks a fields selector against the names of a resource and of its list items.
bool CheckSelector(const Selector& sel, const char* const* top, const char* const* items, std::string* bad)
{
    for (auto& [name, child] : sel.members) {
        if (name == "*")
            continue;
        if (!InList(top, name)) {
            *bad = name;
            return false;
        }
        if (name == "items" && child && items) {
            for (auto& [sub, subChild] : child->members) {
                if (sub != "*" && !InList(items, sub)) {
                    *bad = "items/" + sub;
                    return false;
                }
            }
        }
    }
    return true;
}

bool SelectorFor(const LoggedRequest& req, const char* const* top, const char* const* items, Selector* sel, bool* have,
                 Reply* refusal)
{
    *have = req.HasQuery("fields");
    if (!*have)
        return true;
    std::string bad;
    std::string text = req.Query("fields");
    if (!ParseSelector(text, sel, &bad) || !CheckSelector(*sel, top, items, &bad)) {
        *refusal = JsonReply(
            GoogleErrorBody(400, "global", "invalidParameter", "Invalid field selection " + bad, "parameter", "fields"),
            400);
        return false;
    }
    return true;
}

// maxResults: Google refuses values below 1 and silently caps large ones.
bool PageSize(const LoggedRequest& req, int defaultSize, int googleCap, int cap, int* size, Reply* refusal)
{
    *size = defaultSize;
    if (req.HasQuery("maxResults")) {
        std::string text = req.Query("maxResults");
        char* end = nullptr;
        long v = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || v < 1) {
            *refusal = JsonError(400, "invalid",
                                 "Invalid value '" + text + "'. Values must be within the range: [1, " +
                                     std::to_string(googleCap) + "]");
            return false;
        }
        *size = static_cast<int>(std::min<long>(v, googleCap));
    }
    *size = std::min(*size, googleCap);
    if (cap > 0)
        *size = std::min(*size, cap);
    return true;
}

bool TimeParam(const LoggedRequest& req, const char* name, std::optional<int64_t>* out, Reply* refusal)
{
    if (!req.HasQuery(name))
        return true;
    *out = ParseRfc3339(req.Query(name));
    if (!*out) {
        *refusal = JsonError(400, "badRequest", "Bad Request");
        return false;
    }
    return true;
}

// Parameters the stand-in does not serve answer 400, so that a client relying on them is noticed.
bool RefuseUnserved(const LoggedRequest& req, const char* const* names, Reply* refusal)
{
    for (; *names; ++names) {
        if (req.HasQuery(*names)) {
            *refusal = JsonError(400, "invalidParameter",
                                 std::string("The local stand-in does not serve the parameter ") + *names);
            return false;
        }
    }
    return true;
}

struct EventTime {
    bool allDay = false;
    int64_t ms = 0;
    std::string zone;
};

// Reads "start" or "end"; a refusal names Google's message.
bool ReadEventTime(const Value* v, const char* which, const std::string& calendarZone, EventTime* out, Reply* refusal)
{
    std::string what = which;
    if (!v || !v->IsObject()) {
        *refusal = JsonError(400, "required", "Missing " + what + " time.");
        return false;
    }
    std::string date = Str(*v, "date"), dateTime = Str(*v, "dateTime"), zone = Str(*v, "timeZone");
    if (!zone.empty() && !ValidZone(zone)) {
        *refusal = JsonError(400, "invalid", "Invalid time zone definition for " + what + " time.");
        return false;
    }
    if (!date.empty() && !dateTime.empty()) {
        *refusal = JsonError(400, "invalid", "Invalid " + what + " time.");
        return false;
    }
    if (!date.empty()) {
        auto ms = ParseDate(date);
        if (!ms) {
            *refusal = JsonError(400, "invalid", "Invalid " + what + " time.");
            return false;
        }
        out->allDay = true;
        out->ms = *ms;
        out->zone = zone;
        return true;
    }
    if (dateTime.empty()) {
        *refusal = JsonError(400, "required", "Missing " + what + " time.");
        return false;
    }
    auto ms = ParseRfc3339(dateTime);
    if (!ms) {
        // a wall-clock time without offset needs a zone
        auto local = ParseRfc3339(dateTime + "Z");
        if (!local) {
            *refusal = JsonError(400, "invalid", "Invalid " + what + " time.");
            return false;
        }
        if (zone.empty()) {
            *refusal = JsonError(400, "required", "Missing time zone definition for " + what + " time.");
            return false;
        }
        ms = LocalToUtc(zone, *local);
    }
    out->allDay = false;
    out->ms = *ms;
    out->zone = zone.empty() ? std::string() : zone;
    (void)calendarZone;
    return true;
}

// The event time as Google gives it back: dates as sent, date-times in the offset of
// the event's zone, or of the calendar's zone when the event has none.
Value EventTimeValue(const EventTime& t, const std::string& calendarZone, Document::AllocatorType& a)
{
    Value v(rapidjson::kObjectType);
    if (t.allDay) {
        std::string d = FormatDate(t.ms);
        v.AddMember("date", Value(d.c_str(), a), a);
    } else {
        const std::string& zone = t.zone.empty() ? calendarZone : t.zone;
        std::string dt = FormatRfc3339Offset(t.ms, ZoneOffsetMinutes(zone, t.ms));
        v.AddMember("dateTime", Value(dt.c_str(), a), a);
    }
    if (!t.zone.empty())
        v.AddMember("timeZone", Value(t.zone.c_str(), a), a);
    return v;
}

std::vector<std::string> RecurrenceLines(const Value& event)
{
    std::vector<std::string> lines;
    const Value* r = Member(event, "recurrence");
    if (r && r->IsArray())
        for (auto& l : r->GetArray())
            if (l.IsString())
                lines.emplace_back(l.GetString(), l.GetStringLength());
    return lines;
}

// "<series>_<YYYYMMDD>" or "<series>_<YYYYMMDDThhmmssZ>"
bool SplitInstanceId(const std::string& id, std::string* series, bool* allDay, int64_t* originalMs)
{
    size_t us = id.find('_');
    if (us == std::string::npos || us == 0)
        return false;
    *series = id.substr(0, us);
    std::string s = id.substr(us + 1);
    auto date = s.size() >= 8 ? ParseDate(s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2))
                              : std::optional<int64_t>();
    if (!date)
        return false;
    if (s.size() == 8) {
        *allDay = true;
        *originalMs = *date;
        return true;
    }
    if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z')
        return false;
    auto t = ParseRfc3339(s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(9, 2) + ":" +
                          s.substr(11, 2) + ":" + s.substr(13, 2) + "Z");
    if (!t)
        return false;
    *allDay = false;
    *originalMs = *t;
    return true;
}

bool ParseJsonObject(const std::string& text, Document* doc, Reply* refusal)
{
    doc->Parse(text.c_str(), text.size());
    if (doc->HasParseError() || !doc->IsObject()) {
        *refusal = JsonError(400, "parseError", "Parse Error");
        return false;
    }
    return true;
}

bool Writer(const std::string& role) { return role == "owner" || role == "writer"; }

Reply NeedWriter() { return JsonError(403, "requiredAccessLevel", "You need to have writer access to this calendar."); }

}  // namespace

Reply JsonError(int status, std::string_view reason, std::string_view message, std::string_view domain)
{
    return JsonReply(GoogleErrorBody(status, domain.empty() ? DomainOfReason(reason) : domain, reason, message),
                     status);
}

Store::Store()
{
    clients_[GoogleStandin::kDefaultClientId] = GoogleStandin::kDefaultClientSecret;
    CalendarSpec primary;
    primary.id = GoogleStandin::kPrimaryCalendarId;
    primary.summary = GoogleStandin::kPrimaryCalendarId;
    primary.primary = true;
    AddCalendar(primary);
    AddTaskList("My Tasks", GoogleStandin::kDefaultTaskListId);
}

// ---------------------------------------------------------------- clock

int64_t Store::NowMs() const
{
    auto now = clock_ ? clock_() : std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() + skewMs_;
}

void Store::SetClockSkew(int64_t ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    skewMs_ = ms;
}

void Store::SetClock(std::function<std::chrono::system_clock::time_point()> clock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

int64_t Store::Stamp()
{
    lastStampMs_ = std::max(NowMs(), lastStampMs_ + 1);
    return lastStampMs_;
}

std::string Store::Etag() { return "\"" + std::to_string(3000000000000000LL + nextEtag_++ * 1000) + "\""; }

// ---------------------------------------------------------------- settings

void Store::SetGzipReplies(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    gzipReplies_ = on;
}
bool Store::GzipReplies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return gzipReplies_;
}
void Store::SetPageCap(int cap)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pageCap_ = cap;
}
void Store::SetUserTimeZone(const std::string& zone)
{
    std::lock_guard<std::mutex> lock(mutex_);
    userTimeZone_ = zone;
}
void Store::SetRequireAuth(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requireAuth_ = on;
}
void Store::SetDenyAuthorization(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    denyAuthorization_ = on;
}
void Store::SetChangeHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    changeHook_ = std::move(hook);
}
void Store::Changed()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = changeHook_;
    }
    if (hook)
        hook();
}

// ---------------------------------------------------------------- accounts

void Store::SetClient(const std::string& id, const std::string& secret)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_[id] = secret;
    }
    Changed();
}

void Store::AddTokens(const std::string& access, const std::string& refresh)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!access.empty())
            accessTokens_[access] = Token{refresh, NowMs() + kTokenLifetimeMs};
        if (!refresh.empty())
            refreshTokens_.insert(refresh);
    }
    Changed();
}

void Store::ExpireAccessTokens()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accessTokens_.clear();
    }
    Changed();
}

void Store::RevokeRefreshToken(const std::string& refresh)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refreshTokens_.erase(refresh);
        for (auto it = accessTokens_.begin(); it != accessTokens_.end();)
            it = it->second.refresh == refresh ? accessTokens_.erase(it) : std::next(it);
    }
    Changed();
}

std::vector<std::string> Store::IssuedAccessTokens() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return issuedAccess_;
}

bool Store::Authorized(const LoggedRequest& req, Reply* reply) const
{
    if (!requireAuth_)
        return true;
    std::string header = req.Header("Authorization");
    const std::string prefix = "Bearer ";
    if (header.empty()) {
        *reply =
            JsonReply(GoogleErrorBody(401, "global", "required", "Login Required.", "header", "Authorization"), 401);
        reply->headers.emplace_back("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
        return false;
    }
    std::string token = header.compare(0, prefix.size(), prefix) == 0 ? header.substr(prefix.size()) : "";
    auto it = accessTokens_.find(token);
    if (it == accessTokens_.end() || it->second.expiresMs <= NowMs()) {
        *reply = JsonReply(
            GoogleErrorBody(401, "global", "authError", "Invalid Credentials", "header", "Authorization"), 401);
        reply->headers.emplace_back("WWW-Authenticate",
                                    "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
        return false;
    }
    return true;
}

Reply Store::TokenEndpoint(const LoggedRequest& req, bool* changed)
{
    if (req.method != "POST")
        return HtmlPage(405, "The request method is not allowed.");
    std::map<std::string, std::string> form;
    for (auto& [k, v] : ParseForm(req.body))
        form.emplace(k, v);
    auto client = clients_.find(form["client_id"]);
    if (form["client_id"].empty() || client == clients_.end())
        return OAuthError(401, "invalid_client", "The OAuth client was not found.");
    if (client->second != form["client_secret"])
        return OAuthError(401, "invalid_client", "Unauthorized");
    const std::string& grant = form["grant_type"];
    int64_t now = NowMs();
    Document doc(rapidjson::kObjectType);
    if (grant == "authorization_code") {
        auto code = codes_.find(form["code"]);
        if (code == codes_.end() || code->second.expiresMs <= now || code->second.clientId != client->first)
            return OAuthError(400, "invalid_grant", "Malformed auth code.");
        if (code->second.redirectUri != form["redirect_uri"]) {
            codes_.erase(code);
            *changed = true;
            return OAuthError(400, "redirect_uri_mismatch", "Bad Request");
        }
        if (!code->second.challenge.empty()) {
            const std::string& verifier = form["code_verifier"];
            if (verifier.empty())
                return OAuthError(400, "invalid_grant", "Missing code verifier.");
            std::string computed = code->second.challengeMethod == "S256" ? PkceS256(verifier) : verifier;
            if (computed != code->second.challenge) {
                codes_.erase(code);
                *changed = true;
                return OAuthError(400, "invalid_grant", "Invalid code verifier.");
            }
        }
        codes_.erase(code);  // a code is spent by its first use
        std::string access = "ya29.a0" + RandomToken(80);
        std::string refresh = "1//0" + RandomToken(60);
        accessTokens_[access] = Token{refresh, now + kTokenLifetimeMs};
        refreshTokens_.insert(refresh);
        issuedAccess_.push_back(access);
        SetStr(doc, "access_token", access);
        Set(doc, "expires_in", Value(3599));
        SetStr(doc, "refresh_token", refresh);
        SetStr(doc, "scope", "https://www.googleapis.com/auth/calendar https://www.googleapis.com/auth/tasks");
        SetStr(doc, "token_type", "Bearer");
        *changed = true;
        return JsonReply(WriteJson(doc));
    }
    if (grant == "refresh_token") {
        const std::string& refresh = form["refresh_token"];
        if (refresh.empty() || !refreshTokens_.count(refresh))
            return OAuthError(400, "invalid_grant", "Token has been expired or revoked.");
        std::string access = "ya29.a0" + RandomToken(80);
        accessTokens_[access] = Token{refresh, now + kTokenLifetimeMs};
        issuedAccess_.push_back(access);
        SetStr(doc, "access_token", access);
        Set(doc, "expires_in", Value(3599));
        SetStr(doc, "scope", "https://www.googleapis.com/auth/calendar https://www.googleapis.com/auth/tasks");
        SetStr(doc, "token_type", "Bearer");
        *changed = true;
        return JsonReply(WriteJson(doc));
    }
    if (grant.empty())
        return OAuthError(400, "unsupported_grant_type", "Invalid grant_type: ");
    return OAuthError(400, "unsupported_grant_type", "Invalid grant_type: " + grant);
}

Reply Store::AuthEndpoint(const LoggedRequest& req, bool* changed)
{
    if (req.method != "GET")
        return HtmlPage(405, "The request method is not allowed.");
    std::string clientId = req.Query("client_id"), redirect = req.Query("redirect_uri");
    if (clientId.empty() || !clients_.count(clientId))
        return HtmlPage(401, "Error 401: invalid_client. The OAuth client was not found.");
    if (redirect.empty())
        return HtmlPage(400, "Error 400: invalid_request. Missing required parameter: redirect_uri");
    if (req.Query("response_type") != "code")
        return HtmlPage(400, "Error 400: invalid_request. Unsupported response_type");
    if (req.Query("scope").empty())
        return HtmlPage(400, "Error 400: invalid_request. Missing required parameter: scope");
    std::string method = req.HasQuery("code_challenge_method") ? req.Query("code_challenge_method") : "plain";
    if (req.HasQuery("code_challenge") && method != "S256" && method != "plain")
        return HtmlPage(400, "Error 400: invalid_request. Invalid code_challenge_method");
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    auto escape = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out.push_back(static_cast<char>(c));
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
        return out;
    };
    if (denyAuthorization_) {
        location += "error=access_denied";
    } else {
        std::string code = "4/0A" + RandomToken(60);
        codes_[code] = Code{clientId, redirect, req.Query("code_challenge"), method, NowMs() + kCodeLifetimeMs};
        *changed = true;
        location += "code=" + escape(code) + "&scope=" + escape(req.Query("scope"));
    }
    if (req.HasQuery("state"))
        location += "&state=" + escape(req.Query("state"));
    Reply r = HtmlPage(302, "Moved");
    r.body = "<HTML><HEAD><TITLE>Moved Temporarily</TITLE></HEAD><BODY>Moved</BODY></HTML>\n";
    r.headers.emplace_back("Location", location);
    return r;
}

// ---------------------------------------------------------------- dispatch

Reply Store::Handle(const LoggedRequest& req)
{
    bool changed = false;
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = HandleLocked(req, &changed);
    }
    if (changed)
        Changed();
    return reply;
}

Reply Store::HandleLocked(const LoggedRequest& req, bool* changed)
{
    std::vector<std::string> seg;
    {
        std::vector<std::string> raw = Split(req.rawPath, '/');
        for (size_t i = 1; i < raw.size(); ++i)
            seg.push_back(PercentDecode(raw[i], false));
    }
    if (req.path == "/o/oauth2/token" || req.path == "/token")
        return TokenEndpoint(req, changed);
    if (req.path == "/o/oauth2/auth" || req.path == "/o/oauth2/v2/auth")
        return AuthEndpoint(req, changed);
    if (seg.size() >= 2 && seg[0] == "calendar" && seg[1] == "v3") {
        Reply refusal;
        if (!Authorized(req, &refusal))
            return refusal;
        return Calendars(req, std::vector<std::string>(seg.begin() + 2, seg.end()), changed);
    }
    if (seg.size() >= 2 && seg[0] == "tasks" && seg[1] == "v1") {
        Reply refusal;
        if (!Authorized(req, &refusal))
            return refusal;
        return Tasks(req, std::vector<std::string>(seg.begin() + 2, seg.end()), changed);
    }
    return HtmlPage(404, "The requested URL <code>" + req.path + "</code> was not found on this server.");
}

Store::Calendar* Store::FindCalendar(const std::string& id)
{
    if (id == "primary") {
        for (auto& [key, cal] : calendars_)
            if (cal->spec.primary)
                return cal.get();
        return nullptr;
    }
    auto it = calendars_.find(id);
    return it == calendars_.end() ? nullptr : it->second.get();
}

const Store::Calendar* Store::FindCalendar(const std::string& id) const
{
    return const_cast<Store*>(this)->FindCalendar(id);
}

Reply Store::Calendars(const LoggedRequest& req, const std::vector<std::string>& seg, bool* changed)
{
    const std::string& m = req.method;
    if (seg.size() == 3 && seg[0] == "users" && seg[1] == "me" && seg[2] == "calendarList" && m == "GET")
        return CalendarListList(req);
    if (seg.size() == 4 && seg[0] == "users" && seg[1] == "me" && seg[2] == "settings" && m == "GET") {
        if (seg[3] != "timezone")
            return NotFound();
        Document doc(rapidjson::kObjectType);
        SetStr(doc, "kind", "calendar#setting");
        SetStr(doc, "etag", "\"" + std::to_string(lastStampMs_) + "\"");
        SetStr(doc, "id", "timezone");
        SetStr(doc, "value", userTimeZone_);
        Selector sel;
        bool have;
        Reply refusal;
        if (!SelectorFor(req, kSettingFields, nullptr, &sel, &have, &refusal))
            return refusal;
        return JsonReply(WriteJson(doc, have ? &sel : nullptr));
    }
    if (seg.size() >= 2 && seg[0] == "calendars") {
        Calendar* cal = FindCalendar(seg[1]);
        if (!cal)
            return NotFound();
        if (seg.size() == 2 && m == "GET") {
            Document doc(rapidjson::kObjectType);
            SetStr(doc, "kind", "calendar#calendar");
            SetStr(doc, "etag", "\"" + std::to_string(cal->updatedMs) + "\"");
            SetStr(doc, "id", cal->spec.id);
            SetStr(doc, "summary", cal->spec.summary);
            if (!cal->spec.description.empty())
                SetStr(doc, "description", cal->spec.description);
            SetStr(doc, "timeZone", cal->spec.timeZone);
            Selector sel;
            bool have;
            Reply refusal;
            if (!SelectorFor(req, kCalendarFields, nullptr, &sel, &have, &refusal))
                return refusal;
            return JsonReply(WriteJson(doc, have ? &sel : nullptr));
        }
        if (seg.size() == 3 && seg[2] == "events") {
            if (m == "GET")
                return EventsList(req, *cal);
            if (m == "POST")
                return EventInsert(req, *cal, changed);
        }
        if (seg.size() == 4 && seg[2] == "events") {
            if (m == "GET")
                return EventGet(req, *cal, seg[3]);
            if (m == "PUT")
                return EventUpdate(req, *cal, seg[3], changed);
            if (m == "DELETE")
                return EventDelete(*cal, seg[3], changed);
        }
    }
    return NotFound();
}

// ---------------------------------------------------------------- calendar list

Reply Store::CalendarListList(const LoggedRequest& req)
{
    static const char* const unserved[] = {"syncToken", nullptr};
    Reply refusal;
    int size;
    Selector sel;
    bool have;
    if (!RefuseUnserved(req, unserved, &refusal) || !PageSize(req, 100, 250, pageCap_, &size, &refusal) ||
        !SelectorFor(req, kCalendarListFields, kCalendarListEntryFields, &sel, &have, &refusal))
        return refusal;
    static const char* const roles[] = {"freeBusyReader", "reader", "writer", "owner"};
    auto rank = [](const std::string& role) {
        for (int i = 0; i < 4; ++i)
            if (role == roles[i])
                return i;
        return -1;
    };
    int minRank = req.HasQuery("minAccessRole") ? rank(req.Query("minAccessRole")) : 0;
    if (minRank < 0)
        return JsonError(400, "invalidParameter", "Invalid value for minAccessRole");
    bool showHidden = Truthy(req.Query("showHidden"));
    std::vector<const Calendar*> cals;
    for (auto& [id, cal] : calendars_)
        cals.push_back(cal.get());
    std::sort(cals.begin(), cals.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
    int64_t after = 0;
    if (req.HasQuery("pageToken")) {
        std::string token = req.Query("pageToken");
        if (token.size() < 2 || token[0] != 'c' || !std::all_of(token.begin() + 1, token.end(), ::isdigit))
            return JsonError(400, "invalid", "Invalid page token value.");
        after = std::stoll(token.substr(1));
    }
    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    SetStr(doc, "kind", "calendar#calendarList");
    SetStr(doc, "etag", "\"" + std::to_string(lastStampMs_) + "\"");
    Value items(rapidjson::kArrayType);
    std::string next;
    for (const Calendar* cal : cals) {
        if (cal->serial <= after)
            continue;
        if (rank(cal->spec.accessRole) < minRank || (cal->spec.hidden && !showHidden))
            continue;
        if (static_cast<int>(items.Size()) >= size) {
            next = "c" + std::to_string(items[items.Size() - 1]["_serial"].GetInt64());
            break;
        }
        Value e(rapidjson::kObjectType);
        e.AddMember("kind", "calendar#calendarListEntry", a);
        e.AddMember("etag", Value(("\"" + std::to_string(cal->updatedMs) + "\"").c_str(), a), a);
        e.AddMember("id", Value(cal->spec.id.c_str(), a), a);
        e.AddMember("summary", Value(cal->spec.summary.c_str(), a), a);
        if (!cal->spec.description.empty())
            e.AddMember("description", Value(cal->spec.description.c_str(), a), a);
        e.AddMember("timeZone", Value(cal->spec.timeZone.c_str(), a), a);
        e.AddMember("colorId", "14", a);
        e.AddMember("backgroundColor", "#9fe1e7", a);
        e.AddMember("foregroundColor", "#000000", a);
        if (cal->spec.hidden)
            e.AddMember("hidden", true, a);
        e.AddMember("selected", true, a);
        e.AddMember("accessRole", Value(cal->spec.accessRole.c_str(), a), a);
        Value reminders(rapidjson::kArrayType);
        if (Writer(cal->spec.accessRole)) {
            Value r(rapidjson::kObjectType);
            r.AddMember("method", "popup", a);
            r.AddMember("minutes", 10, a);
            reminders.PushBack(r, a);
        }
        e.AddMember("defaultReminders", reminders, a);
        if (cal->spec.primary)
            e.AddMember("primary", true, a);
        e.AddMember("_serial", cal->serial, a);
        items.PushBack(e, a);
    }
    for (auto& e : items.GetArray())
        e.RemoveMember("_serial");
    if (!next.empty())
        SetStr(doc, "nextPageToken", next);
    else
        SetStr(doc, "nextSyncToken", "CPjX" + std::to_string(lastStampMs_));
    doc.AddMember("items", items, a);
    return JsonReply(WriteJson(doc, have ? &sel : nullptr));
}

// ---------------------------------------------------------------- events

std::string Store::EventSortKey(int64_t serial) const { return PadSerial(serial); }

void Store::InsertItem(std::map<std::string, std::unique_ptr<Item>>& items, const std::string& id, Document doc,
                       const std::string& sortKey)
{
    auto item = std::make_unique<Item>();
    item->serial = nextSerial_++;
    item->sortKey = sortKey.empty() ? PadSerial(item->serial) : sortKey;
    item->updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(0);
    item->doc = std::move(doc);
    items[id] = std::move(item);
}

Reply Store::EventsList(const LoggedRequest& req, Calendar& cal)
{
    static const char* const unserved[] = {
        "singleEvents",           "orderBy",    "q",    "timeMin", "timeMax", "syncToken", "privateExtendedProperty",
        "sharedExtendedProperty", "eventTypes", nullptr};
    Reply refusal;
    int size;
    Selector sel;
    bool have;
    std::optional<int64_t> updatedMin;
    if (!RefuseUnserved(req, unserved, &refusal) || !PageSize(req, 250, 2500, pageCap_, &size, &refusal) ||
        !SelectorFor(req, kEventsFields, kEventFields, &sel, &have, &refusal) ||
        !TimeParam(req, "updatedMin", &updatedMin, &refusal))
        return refusal;
    bool showDeleted = Truthy(req.Query("showDeleted"));
    bool byUid = req.HasQuery("iCalUID");
    std::string uid = req.Query("iCalUID");
    std::string after;
    if (req.HasQuery("pageToken")) {
        after = req.Query("pageToken");
        if (after.size() != 21 || after[0] != 'E' || !std::all_of(after.begin() + 1, after.end(), ::isdigit))
            return JsonError(400, "invalid", "Invalid page token value.");
        after = after.substr(1);
    }
    std::vector<const Item*> order;
    order.reserve(cal.events.size());
    for (auto& [id, item] : cal.events)
        if (item->sortKey > after)
            order.push_back(item.get());
    std::sort(order.begin(), order.end(), [](auto* x, auto* y) { return x->sortKey < y->sortKey; });

    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    bool freeBusy = cal.spec.accessRole == "freeBusyReader";
    SetStr(doc, "kind", "calendar#events");
    SetStr(doc, "etag", "\"" + std::to_string(cal.updatedMs) + "\"");
    SetStr(doc, "summary", cal.spec.summary);
    if (!cal.spec.description.empty())
        SetStr(doc, "description", cal.spec.description);
    SetStr(doc, "updated", FormatRfc3339(cal.updatedMs));
    SetStr(doc, "timeZone", cal.spec.timeZone);
    SetStr(doc, "accessRole", cal.spec.accessRole);
    Value reminders(rapidjson::kArrayType);
    if (Writer(cal.spec.accessRole)) {
        Value r(rapidjson::kObjectType);
        r.AddMember("method", "popup", a);
        r.AddMember("minutes", 10, a);
        reminders.PushBack(r, a);
    }
    doc.AddMember("defaultReminders", reminders, a);
    std::vector<const Value*> items;
    Document projected(rapidjson::kArrayType);  // what a free/busy reader sees
    if (freeBusy)
        projected.Reserve(static_cast<rapidjson::SizeType>(std::min<size_t>(order.size(), size)), a);
    std::string last;
    bool more = false;
    for (const Item* item : order) {
        const Value& ev = item->doc;
        bool cancelled = Str(ev, "status") == "cancelled";
        bool exception = Member(ev, "recurringEventId") != nullptr;
        if (byUid && Str(ev, "iCalUID") != uid)
            continue;
        if (updatedMin && item->updatedMs < *updatedMin)
            continue;
        // Cancelled exceptions show without showDeleted; updatedMin shows every deletion.
        if (cancelled && !showDeleted && !updatedMin && !exception)
            continue;
        if (static_cast<int>(items.size()) >= size) {
            more = true;
            break;
        }
        if (freeBusy) {
            Value v(rapidjson::kObjectType);
            for (const char* name : {"kind", "etag", "id", "status", "updated", "start", "end"}) {
                const Value* mv = Member(ev, name);
                if (mv)
                    v.AddMember(Value(name, a), Value(*mv, a), a);
            }
            projected.PushBack(v, a);
            items.push_back(&projected[projected.Size() - 1]);
        } else {
            items.push_back(&ev);
        }
        last = item->sortKey;
    }
    if (more)
        SetStr(doc, "nextPageToken", "E" + last);
    else
        SetStr(doc, "nextSyncToken", "CPjX" + std::to_string(cal.updatedMs));
    return JsonReply(WriteListJson(doc, items, have ? &sel : nullptr));
}

bool Store::InstanceFromSeries(const Calendar& cal, const std::string& id, Document* out, Reply* refusal) const
{
    std::string seriesId;
    bool allDay;
    int64_t originalMs;
    if (!SplitInstanceId(id, &seriesId, &allDay, &originalMs)) {
        *refusal =
            id.find('_') != std::string::npos ? JsonError(400, "invalid", "Invalid resource id value.") : NotFound();
        return false;
    }
    auto it = cal.events.find(seriesId);
    if (it == cal.events.end()) {
        *refusal = NotFound();
        return false;
    }
    const Value& series = it->second->doc;
    std::vector<std::string> lines = RecurrenceLines(series);
    EventTime start, end;
    if (lines.empty() || !ReadEventTime(Member(series, "start"), "start", cal.spec.timeZone, &start, refusal) ||
        !ReadEventTime(Member(series, "end"), "end", cal.spec.timeZone, &end, refusal) || start.allDay != allDay) {
        *refusal = NotFound();
        return false;
    }
    SeriesStart ss{start.allDay, start.ms, start.zone.empty() ? cal.spec.timeZone : start.zone};
    if (!IsOccurrence(lines, ss, originalMs)) {
        *refusal = NotFound();
        return false;
    }
    out->SetObject();
    auto& a = out->GetAllocator();
    for (auto m = series.MemberBegin(); m != series.MemberEnd(); ++m) {
        std::string name = m->name.GetString();
        if (name == "recurrence")
            continue;
        if (name == "id") {
            out->AddMember("id", Value(id.c_str(), a), a);
            continue;
        }
        if (name == "start" || name == "end") {
            EventTime t = name == "start" ? start : end;
            t.ms = originalMs + (t.ms - start.ms);
            out->AddMember(Value(name.c_str(), a), EventTimeValue(t, cal.spec.timeZone, a), a);
            if (name == "end") {
                out->AddMember("recurringEventId", Value(seriesId.c_str(), a), a);
                EventTime o = start;
                o.ms = originalMs;
                out->AddMember("originalStartTime", EventTimeValue(o, cal.spec.timeZone, a), a);
            }
            continue;
        }
        out->AddMember(Value(m->name, a), Value(m->value, a), a);
    }
    return true;
}

bool Store::BuildEvent(Calendar& cal, const Value& body, const Item* previous, bool asUser, Document* out,
                       Reply* refusal)
{
    const Value* prev = previous ? &previous->doc : nullptr;
    std::string status = Str(body, "status");
    if (status.empty())
        status = "confirmed";
    if (status != "confirmed" && status != "tentative" && status != "cancelled") {
        *refusal = JsonError(400, "invalid", "Invalid value for: status");
        return false;
    }
    // A cancelling update may leave out the times; they stay as they were.
    const Value* startV = Member(body, "start");
    const Value* endV = Member(body, "end");
    if (status == "cancelled" && prev) {
        if (!startV)
            startV = Member(*prev, "start");
        if (!endV)
            endV = Member(*prev, "end");
    }
    EventTime start, end;
    if (!ReadEventTime(startV, "start", cal.spec.timeZone, &start, refusal) ||
        !ReadEventTime(endV, "end", cal.spec.timeZone, &end, refusal))
        return false;
    if (start.allDay != end.allDay) {
        *refusal = JsonError(400, "invalid", "Start and end times must either both be date or both be dateTime.");
        return false;
    }
    if (end.ms < start.ms || (start.allDay && end.ms == start.ms)) {
        *refusal = JsonError(400, "timeRangeEmpty", "The specified time range is empty.");
        return false;
    }
    bool exception = prev && Member(*prev, "recurringEventId");
    std::vector<std::string> lines;
    const Value* recurrence = Member(body, "recurrence");
    if (recurrence && !exception) {
        if (!recurrence->IsArray()) {
            *refusal = JsonError(400, "invalid", "Invalid recurrence rule.");
            return false;
        }
        for (auto& l : recurrence->GetArray()) {
            if (!l.IsString()) {
                *refusal = JsonError(400, "invalid", "Invalid recurrence rule.");
                return false;
            }
            lines.emplace_back(l.GetString(), l.GetStringLength());
        }
        std::string why;
        if (!CheckRecurrence(lines, &why)) {
            *refusal = JsonError(400, "invalid", "Invalid recurrence rule.");
            return false;
        }
        if (!lines.empty() && !start.allDay && start.zone.empty()) {
            *refusal = JsonError(400, "required", "Missing time zone definition for start time.");
            return false;
        }
    }
    int sequence = 0;
    const Value* seqV = Member(body, "sequence");
    if (seqV && !seqV->IsInt()) {
        *refusal = JsonError(400, "invalid", "Invalid value for: sequence");
        return false;
    }
    int prevSeq = prev && Member(*prev, "sequence") && (*prev)["sequence"].IsInt() ? (*prev)["sequence"].GetInt() : 0;
    if (prev) {
        if (seqV && seqV->GetInt() < prevSeq && !asUser) {
            *refusal = JsonError(400, "invalid",
                                 "Invalid sequence value. The specified sequence number is below the current "
                                 "sequence number of the resource.");
            return false;
        }
        sequence = seqV ? seqV->GetInt() : prevSeq;
    } else {
        sequence = seqV ? seqV->GetInt() : 0;
    }

    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    std::string id = prev ? Str(*prev, "id") : Str(body, "id");
    if (id.empty())
        id = NewEventId();
    int64_t now = Stamp();
    auto add = [&](const char* name, const Value& v) { doc.AddMember(Value(name, a), Value(v, a), a); };
    auto addStr = [&](const char* name, const std::string& s) {
        doc.AddMember(Value(name, a), Value(s.c_str(), static_cast<unsigned>(s.size()), a), a);
    };
    auto fromBody = [&](const char* name) {
        const Value* v = Member(body, name);
        if (v && !v->IsNull())
            add(name, *v);
    };
    addStr("kind", "calendar#event");
    addStr("etag", Etag());
    addStr("id", id);
    addStr("status", status);
    {
        std::string link = id + " " + cal.spec.id;
        addStr("htmlLink", "https://www.google.com/calendar/event?eid=" +
                               Base64Url(reinterpret_cast<const unsigned char*>(link.data()), link.size()));
    }
    std::string created = prev ? Str(*prev, "created") : "";
    if (asUser && !Str(body, "created").empty())
        created = Str(body, "created");
    addStr("created", created.empty() ? FormatRfc3339(now) : created);
    std::string updated = FormatRfc3339(now);
    if (asUser && !Str(body, "updated").empty())
        updated = Str(body, "updated");
    addStr("updated", updated);
    for (const char* name : {"summary", "description", "location", "colorId"})
        fromBody(name);
    auto person = [&](const char* name) {
        const Value* given = asUser ? Member(body, name) : nullptr;
        const Value* kept = prev ? Member(*prev, name) : nullptr;
        Value v(rapidjson::kObjectType);
        std::string email = given && given->IsObject() ? Str(*given, "email")
                            : kept                     ? Str(*kept, "email")
                                                       : cal.spec.id;
        std::string display = given && given->IsObject() ? Str(*given, "displayName")
                              : kept                     ? Str(*kept, "displayName")
                                                         : "";
        v.AddMember("email", Value(email.c_str(), a), a);
        if (!display.empty())
            v.AddMember("displayName", Value(display.c_str(), a), a);
        if (email == cal.spec.id)
            v.AddMember("self", true, a);
        doc.AddMember(Value(name, a), v, a);
    };
    person("creator");
    person("organizer");
    doc.AddMember("start", EventTimeValue(start, cal.spec.timeZone, a), a);
    doc.AddMember("end", EventTimeValue(end, cal.spec.timeZone, a), a);
    fromBody("endTimeUnspecified");
    if (exception) {
        add("recurringEventId", (*prev)["recurringEventId"]);
        add("originalStartTime", (*prev)["originalStartTime"]);
    } else if (!lines.empty()) {
        add("recurrence", *recurrence);
    }
    for (const char* name : {"transparency", "visibility"})
        fromBody(name);
    std::string uid = prev ? Str(*prev, "iCalUID") : Str(body, "iCalUID");
    addStr("iCalUID", uid.empty() ? id + "@google.com" : uid);
    // Moving an event is a significant change: Google raises the sequence itself.
    if (prev && sequence == prevSeq && !asUser) {
        const Value* ps = Member(*prev, "start");
        const Value* pe = Member(*prev, "end");
        bool moved = !ps || !pe || !(*ps == doc["start"]) || !(*pe == doc["end"]);
        const Value* pr = Member(*prev, "recurrence");
        const Value* nr = Member(doc, "recurrence");
        if ((pr == nullptr) != (nr == nullptr) || (pr && nr && !(*pr == *nr)))
            moved = true;
        if (moved)
            ++sequence;
    }
    doc.AddMember("sequence", sequence, a);
    for (const char* name : {"attendees", "extendedProperties", "attachments", "conferenceData", "anyoneCanAddSelf",
                             "gadget", "privateCopy", "locked", "source"})
        fromBody(name);
    // Google leaves out the guest permissions that have their default value.
    const Value* gm = Member(body, "guestsCanModify");
    if (gm && gm->IsBool() && gm->GetBool())
        doc.AddMember("guestsCanModify", true, a);
    const Value* gi = Member(body, "guestsCanInviteOthers");
    if (gi && gi->IsBool() && !gi->GetBool())
        doc.AddMember("guestsCanInviteOthers", false, a);
    const Value* gs = Member(body, "guestsCanSeeOtherGuests");
    if (gs && gs->IsBool() && !gs->GetBool())
        doc.AddMember("guestsCanSeeOtherGuests", false, a);
    const Value* rem = Member(body, "reminders");
    if (rem && rem->IsObject()) {
        add("reminders", *rem);
    } else {
        Value r(rapidjson::kObjectType);
        r.AddMember("useDefault", true, a);
        doc.AddMember("reminders", r, a);
    }
    std::string type = Str(body, "eventType");
    addStr("eventType", type.empty() ? "default" : type);
    *out = std::move(doc);
    return true;
}

Reply Store::EventGet(const LoggedRequest& req, Calendar& cal, const std::string& id)
{
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kEventFields, nullptr, &sel, &have, &refusal))
        return refusal;
    auto it = cal.events.find(id);
    if (it != cal.events.end())
        return JsonReply(WriteJson(it->second->doc, have ? &sel : nullptr));
    Document instance;
    if (!InstanceFromSeries(cal, id, &instance, &refusal))
        return refusal;
    return JsonReply(WriteJson(instance, have ? &sel : nullptr));
}

Reply Store::EventInsert(const LoggedRequest& req, Calendar& cal, bool* changed)
{
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kEventFields, nullptr, &sel, &have, &refusal))
        return refusal;
    if (!Writer(cal.spec.accessRole))
        return NeedWriter();
    Document body;
    if (!ParseJsonObject(req.body, &body, &refusal))
        return refusal;
    std::string id = Str(body, "id");
    if (!id.empty()) {
        if (!ValidClientEventId(id))
            return JsonError(400, "invalid", "Invalid resource id value.");
        if (cal.events.count(id))
            return JsonError(409, "duplicate", "The requested identifier already exists.");
    }
    Document doc;
    if (!BuildEvent(cal, body, nullptr, false, &doc, &refusal))
        return refusal;
    id = Str(doc, "id");
    std::string text = WriteJson(doc, have ? &sel : nullptr);
    cal.updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(cal.updatedMs);
    InsertItem(cal.events, id, std::move(doc), "");
    *changed = true;
    return JsonReply(text);
}

Reply Store::EventUpdate(const LoggedRequest& req, Calendar& cal, const std::string& id, bool* changed)
{
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kEventFields, nullptr, &sel, &have, &refusal))
        return refusal;
    auto it = cal.events.find(id);
    Item virtualItem;
    const Item* previous = nullptr;
    if (it != cal.events.end()) {
        previous = it->second.get();
    } else {
        if (!InstanceFromSeries(cal, id, &virtualItem.doc, &refusal))
            return refusal;
        previous = &virtualItem;
    }
    if (!Writer(cal.spec.accessRole))
        return NeedWriter();
    Document body;
    if (!ParseJsonObject(req.body, &body, &refusal))
        return refusal;
    Document doc;
    if (!BuildEvent(cal, body, previous, false, &doc, &refusal))
        return refusal;
    const Value* org = Member(previous->doc, "organizer");
    bool organizer = org && Member(*org, "self") && (*org)["self"].IsBool() && (*org)["self"].GetBool();
    bool guestsModify = Member(previous->doc, "guestsCanModify") && previous->doc["guestsCanModify"].IsTrue();
    if (!organizer && !guestsModify) {
        for (const char* const* name = kSharedProperties; *name; ++name) {
            const Value* before = Member(previous->doc, *name);
            const Value* after = Member(doc, *name);
            if ((before == nullptr) != (after == nullptr) || (before && after && !(*before == *after)))
                return JsonError(403, "forbiddenForNonOrganizer",
                                 "Shared properties can only be changed by the organizer of the event.");
        }
    }
    std::string text = WriteJson(doc, have ? &sel : nullptr);
    cal.updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(cal.updatedMs);
    if (it != cal.events.end()) {
        it->second->doc = std::move(doc);
        it->second->updatedMs = cal.updatedMs;
    } else {
        InsertItem(cal.events, id, std::move(doc), "");
    }
    *changed = true;
    return JsonReply(text);
}

void Store::CancelEvent(Calendar& cal, Item& item)
{
    int64_t now = Stamp();
    SetStr(item.doc, "status", "cancelled");
    SetStr(item.doc, "updated", FormatRfc3339(now));
    SetStr(item.doc, "etag", Etag());
    item.updatedMs = now;
    cal.updatedMs = now;
}

Reply Store::EventDelete(Calendar& cal, const std::string& id, bool* changed)
{
    auto it = cal.events.find(id);
    if (it == cal.events.end()) {
        Document instance;
        Reply refusal;
        if (!InstanceFromSeries(cal, id, &instance, &refusal))
            return refusal;
        if (!Writer(cal.spec.accessRole))
            return NeedWriter();
        InsertItem(cal.events, id, std::move(instance), "");
        CancelEvent(cal, *cal.events[id]);
        *changed = true;
        return NoContent();
    }
    if (!Writer(cal.spec.accessRole))
        return NeedWriter();
    if (Str(it->second->doc, "status") == "cancelled")
        return JsonError(410, "deleted", "Resource has been deleted");
    CancelEvent(cal, *it->second);
    if (RecurrenceLines(it->second->doc).size() > 0) {
        for (auto& [otherId, other] : cal.events)
            if (Str(other->doc, "recurringEventId") == id && Str(other->doc, "status") != "cancelled")
                CancelEvent(cal, *other);
    }
    *changed = true;
    return NoContent();
}

// ---------------------------------------------------------------- calendars as the user

void Store::AddCalendar(const CalendarSpec& spec)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = calendars_[spec.id];
        if (!slot) {
            slot = std::make_unique<Calendar>();
            slot->serial = nextSerial_++;
        }
        slot->spec = spec;
        slot->updatedMs = Stamp();
    }
    Changed();
}

bool Store::SetAccessRole(const std::string& calendarId, const std::string& role)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        if (!cal)
            return false;
        cal->spec.accessRole = role;
    }
    Changed();
    return true;
}

bool Store::RemoveCalendar(const std::string& calendarId)
{
    bool removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed = calendars_.erase(calendarId) > 0;
    }
    if (removed)
        Changed();
    return removed;
}

std::string Store::PutEvent(const std::string& calendarId, const std::string& json, std::string* error)
{
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        if (!cal) {
            if (error)
                *error = "no calendar " + calendarId;
            return "";
        }
        Document body;
        Reply refusal;
        if (!ParseJsonObject(json, &body, &refusal)) {
            if (error)
                *error = "not a JSON object";
            return "";
        }
        id = Str(body, "id");
        Item virtualItem;
        const Item* previous = nullptr;
        if (!id.empty() && id.find('_') != std::string::npos) {
            if (!InstanceFromSeries(*cal, id, &virtualItem.doc, &refusal)) {
                if (error)
                    *error = "not an occurrence: " + id;
                return "";
            }
            previous = &virtualItem;
        }
        if (!id.empty() && cal->events.count(id)) {
            if (error)
                *error = "duplicate id " + id;
            return "";
        }
        Document doc;
        if (!BuildEvent(*cal, body, previous, true, &doc, &refusal)) {
            if (error)
                *error = refusal.body;
            return "";
        }
        id = Str(doc, "id");
        cal->updatedMs = std::max(cal->updatedMs, ParseRfc3339(Str(doc, "updated")).value_or(0));
        InsertItem(cal->events, id, std::move(doc), "");
    }
    Changed();
    return id;
}

bool Store::ChangeEvent(const std::string& calendarId, const std::string& eventId, const std::string& json,
                        std::string* error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        auto it = cal ? cal->events.find(eventId) : decltype(cal->events.end())();
        if (!cal || it == cal->events.end()) {
            if (error)
                *error = "no event " + eventId;
            return false;
        }
        Document members;
        Reply refusal;
        if (!ParseJsonObject(json, &members, &refusal)) {
            if (error)
                *error = "not a JSON object";
            return false;
        }
        Document& doc = it->second->doc;
        for (auto m = members.MemberBegin(); m != members.MemberEnd(); ++m) {
            std::string name = m->name.GetString();
            if (m->value.IsNull())
                doc.RemoveMember(name.c_str());
            else
                Set(doc, name.c_str(), m->value);
        }
        if (!Member(members, "updated"))
            SetStr(doc, "updated", FormatRfc3339(Stamp()));
        SetStr(doc, "etag", Etag());
        it->second->updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(it->second->updatedMs);
        cal->updatedMs = std::max(cal->updatedMs, it->second->updatedMs);
    }
    Changed();
    return true;
}

bool Store::DeleteEvent(const std::string& calendarId, const std::string& eventId)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        if (!cal)
            return false;
        Reply r = EventDelete(*cal, eventId, &changed);
        if (r.status != 204)
            return false;
    }
    Changed();
    return true;
}

bool Store::PurgeEvent(const std::string& calendarId, const std::string& eventId)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        if (!cal || cal->events.erase(eventId) == 0)
            return false;
    }
    Changed();
    return true;
}

std::string Store::GetEvent(const std::string& calendarId, const std::string& eventId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Calendar* cal = FindCalendar(calendarId);
    if (!cal)
        return "";
    auto it = cal->events.find(eventId);
    if (it != cal->events.end())
        return WriteJson(it->second->doc);
    Document instance;
    Reply refusal;
    return InstanceFromSeries(*cal, eventId, &instance, &refusal) ? WriteJson(instance) : "";
}

std::vector<std::string> Store::EventIds(const std::string& calendarId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ids;
    const Calendar* cal = FindCalendar(calendarId);
    if (!cal)
        return ids;
    std::vector<const Item*> items;
    for (auto& [id, item] : cal->events)
        items.push_back(item.get());
    std::sort(items.begin(), items.end(), [](auto* x, auto* y) { return x->serial < y->serial; });
    for (const Item* item : items)
        ids.push_back(Str(item->doc, "id"));
    return ids;
}

// ---------------------------------------------------------------- tasks

Store::TaskList* Store::FindTaskList(const std::string& id)
{
    if (id == "@default") {
        TaskList* first = nullptr;
        for (auto& [key, list] : taskLists_)
            if (!first || list->serial < first->serial)
                first = list.get();
        return first;
    }
    auto it = taskLists_.find(id);
    return it == taskLists_.end() ? nullptr : it->second.get();
}

const Store::TaskList* Store::FindTaskList(const std::string& id) const
{
    return const_cast<Store*>(this)->FindTaskList(id);
}

namespace {
Value TaskListValue(const Store::TaskList& list, Document::AllocatorType& a)
{
    Value v(rapidjson::kObjectType);
    v.AddMember("kind", "tasks#taskList", a);
    v.AddMember("id", Value(list.id.c_str(), a), a);
    v.AddMember("etag", Value(("\"" + std::to_string(list.updatedMs) + "\"").c_str(), a), a);
    v.AddMember("title", Value(list.title.c_str(), a), a);
    v.AddMember("updated", Value(FormatRfc3339(list.updatedMs).c_str(), a), a);
    v.AddMember("selfLink", Value(("https://www.googleapis.com/tasks/v1/users/@me/lists/" + list.id).c_str(), a), a);
    return v;
}
}  // namespace

Reply Store::Tasks(const LoggedRequest& req, const std::vector<std::string>& seg, bool* changed)
{
    const std::string& m = req.method;
    if (seg.size() >= 3 && seg[0] == "users" && seg[1] == "@me" && seg[2] == "lists") {
        if (seg.size() == 3 && m == "GET")
            return TaskListsList(req);
        if (seg.size() == 4 && m == "GET") {
            TaskList* list = FindTaskList(seg[3]);
            if (!list)
                return NotFound();
            Selector sel;
            bool have;
            Reply refusal;
            if (!SelectorFor(req, kTaskListFields, nullptr, &sel, &have, &refusal))
                return refusal;
            Document doc;
            doc.CopyFrom(TaskListValue(*list, doc.GetAllocator()), doc.GetAllocator());
            return JsonReply(WriteJson(doc, have ? &sel : nullptr));
        }
        return NotFound();
    }
    if (seg.size() >= 3 && seg[0] == "lists" && seg[2] == "tasks") {
        TaskList* list = FindTaskList(seg[1]);
        if (!list)
            return NotFound();
        if (seg.size() == 3 && m == "GET")
            return TasksList(req, *list);
        if (seg.size() == 3 && m == "POST")
            return TaskInsert(req, *list, changed);
        if (seg.size() == 4) {
            auto it = list->tasks.find(seg[3]);
            if (m == "GET") {
                if (it == list->tasks.end())
                    return NotFound();
                Selector sel;
                bool have;
                Reply refusal;
                if (!SelectorFor(req, kTaskFields, nullptr, &sel, &have, &refusal))
                    return refusal;
                return JsonReply(WriteJson(it->second->doc, have ? &sel : nullptr));
            }
            if (m == "PUT")
                return TaskUpdate(req, *list, seg[3], changed);
            if (m == "DELETE") {
                if (it == list->tasks.end())
                    return NotFound();
                int64_t now = Stamp();
                Set(it->second->doc, "deleted", Value(true));
                SetStr(it->second->doc, "updated", FormatRfc3339(now));
                SetStr(it->second->doc, "etag", Etag());
                it->second->updatedMs = now;
                list->updatedMs = now;
                *changed = true;
                return NoContent();
            }
        }
    }
    return NotFound();
}

Reply Store::TaskListsList(const LoggedRequest& req)
{
    Reply refusal;
    int size;
    Selector sel;
    bool have;
    if (!PageSize(req, 1000, 1000, pageCap_, &size, &refusal) ||
        !SelectorFor(req, kTasksFields, kTaskListFields, &sel, &have, &refusal))
        return refusal;
    int64_t after = 0;
    if (req.HasQuery("pageToken")) {
        std::string token = req.Query("pageToken");
        if (token.size() < 2 || token[0] != 'L' || !std::all_of(token.begin() + 1, token.end(), ::isdigit))
            return JsonError(400, "invalid", "Invalid page token value.");
        after = std::stoll(token.substr(1));
    }
    std::vector<const TaskList*> lists;
    for (auto& [id, list] : taskLists_)
        if (list->serial > after)
            lists.push_back(list.get());
    std::sort(lists.begin(), lists.end(), [](auto* x, auto* y) { return x->serial < y->serial; });
    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    SetStr(doc, "kind", "tasks#taskLists");
    SetStr(doc, "etag", "\"" + std::to_string(lastStampMs_) + "\"");
    Value items(rapidjson::kArrayType);
    for (size_t i = 0; i < lists.size(); ++i) {
        if (static_cast<int>(i) >= size) {
            SetStr(doc, "nextPageToken", "L" + std::to_string(lists[i - 1]->serial));
            break;
        }
        items.PushBack(TaskListValue(*lists[i], a), a);
    }
    doc.AddMember("items", items, a);
    return JsonReply(WriteJson(doc, have ? &sel : nullptr));
}

bool Store::BuildTask(const TaskList& list, const Value& body, const Item* previous, bool asUser, Document* out,
                      std::string* error)
{
    const Value* prev = previous ? &previous->doc : nullptr;
    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    auto addStr = [&](const char* name, const std::string& s) {
        doc.AddMember(Value(name, a), Value(s.c_str(), static_cast<unsigned>(s.size()), a), a);
    };
    std::string id = prev ? Str(*prev, "id") : (asUser ? Str(body, "id") : "");
    if (id.empty())
        id = RandomToken(22);
    std::string status = Str(body, "status");
    if (status.empty())
        status = "needsAction";
    if (status != "needsAction" && status != "completed") {
        *error = "Invalid value for: status";
        return false;
    }
    std::string due;
    if (!Str(body, "due").empty()) {
        auto ms = ParseRfc3339(Str(body, "due"));
        if (!ms) {
            *error = "Invalid value for: due";
            return false;
        }
        // Google keeps only the date of "due".
        due = FormatDate(*ms) + "T00:00:00.000Z";
    }
    int64_t now = Stamp();
    std::string completed;
    if (status == "completed") {
        completed = Str(body, "completed");
        if (!completed.empty()) {
            auto ms = ParseRfc3339(completed);
            if (!ms) {
                *error = "Invalid value for: completed";
                return false;
            }
            completed = FormatRfc3339(*ms);
        } else if (prev && !Str(*prev, "completed").empty()) {
            completed = Str(*prev, "completed");
        } else {
            completed = FormatRfc3339(now);
        }
    }
    addStr("kind", "tasks#task");
    addStr("id", id);
    addStr("etag", Etag());
    addStr("title", Str(body, "title"));
    std::string updated = FormatRfc3339(now);
    if (asUser && !Str(body, "updated").empty())
        updated = Str(body, "updated");
    addStr("updated", updated);
    addStr("selfLink", "https://www.googleapis.com/tasks/v1/lists/" + list.id + "/tasks/" + id);
    std::string parent = prev ? Str(*prev, "parent") : Str(body, "parent");
    if (!parent.empty())
        addStr("parent", parent);
    std::string position = prev ? Str(*prev, "position") : "";
    if (position.empty())
        position = PadSerial(99999999999999999LL - nextSerial_);
    addStr("position", position);
    if (!Str(body, "notes").empty())
        addStr("notes", Str(body, "notes"));
    addStr("status", status);
    if (!due.empty())
        addStr("due", due);
    if (!completed.empty())
        addStr("completed", completed);
    const Value* deleted = Member(body, "deleted");
    if (deleted && deleted->IsTrue())
        doc.AddMember("deleted", true, a);
    const Value* hidden = Member(body, "hidden");
    if (hidden && hidden->IsTrue())
        doc.AddMember("hidden", true, a);
    doc.AddMember("links", Value(rapidjson::kArrayType), a);
    addStr("webViewLink", "https://tasks.google.com/task/" + id);
    *out = std::move(doc);
    return true;
}

Reply Store::TasksList(const LoggedRequest& req, TaskList& list)
{
    static const char* const unserved[] = {"completedMin", "completedMax", "dueMin", "dueMax", "showAssigned", nullptr};
    Reply refusal;
    int size;
    Selector sel;
    bool have;
    std::optional<int64_t> updatedMin;
    if (!RefuseUnserved(req, unserved, &refusal) || !PageSize(req, 20, 100, pageCap_, &size, &refusal) ||
        !SelectorFor(req, kTasksFields, kTaskFields, &sel, &have, &refusal) ||
        !TimeParam(req, "updatedMin", &updatedMin, &refusal))
        return refusal;
    bool showDeleted = Truthy(req.Query("showDeleted"));
    bool showHidden = Truthy(req.Query("showHidden"));
    bool showCompleted = !req.HasQuery("showCompleted") || Truthy(req.Query("showCompleted"));
    std::string after;
    if (req.HasQuery("pageToken")) {
        after = req.Query("pageToken");
        if (after.size() < 2 || after[0] != 'T')
            return JsonError(400, "invalid", "Invalid page token value.");
        after = after.substr(1);
    }
    std::vector<const Item*> order;
    for (auto& [id, item] : list.tasks)
        if (item->sortKey > after)
            order.push_back(item.get());
    std::sort(order.begin(), order.end(), [](auto* x, auto* y) { return x->sortKey < y->sortKey; });
    Document doc(rapidjson::kObjectType);
    SetStr(doc, "kind", "tasks#tasks");
    SetStr(doc, "etag", "\"" + std::to_string(list.updatedMs) + "\"");
    std::vector<const Value*> items;
    std::string last;
    bool more = false;
    for (const Item* item : order) {
        const Value& t = item->doc;
        if (Member(t, "deleted") && t["deleted"].IsTrue() && !showDeleted)
            continue;
        if (Member(t, "hidden") && t["hidden"].IsTrue() && !showHidden)
            continue;
        if (Str(t, "status") == "completed" && !showCompleted)
            continue;
        if (updatedMin && item->updatedMs < *updatedMin)
            continue;
        if (static_cast<int>(items.size()) >= size) {
            more = true;
            break;
        }
        items.push_back(&t);
        last = item->sortKey;
    }
    if (more)
        SetStr(doc, "nextPageToken", "T" + last);
    return JsonReply(WriteListJson(doc, items, have ? &sel : nullptr));
}

Reply Store::TaskInsert(const LoggedRequest& req, TaskList& list, bool* changed)
{
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kTaskFields, nullptr, &sel, &have, &refusal))
        return refusal;
    Document body;
    if (!ParseJsonObject(req.body, &body, &refusal))
        return refusal;
    if (req.HasQuery("parent")) {
        std::string parent = req.Query("parent");
        if (!list.tasks.count(parent))
            return JsonError(400, "invalid", "Invalid parent task ID");
        Set(body, "parent", Value(parent.c_str(), body.GetAllocator()));
    } else if (Member(body, "parent")) {
        body.RemoveMember("parent");
    }
    Document doc;
    std::string error;
    if (!BuildTask(list, body, nullptr, false, &doc, &error))
        return JsonError(400, "invalid", error);
    std::string id = Str(doc, "id");
    std::string text = WriteJson(doc, have ? &sel : nullptr);
    list.updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(list.updatedMs);
    std::string key = Str(doc, "position") + id;
    InsertItem(list.tasks, id, std::move(doc), key);
    *changed = true;
    return JsonReply(text);
}

Reply Store::TaskUpdate(const LoggedRequest& req, TaskList& list, const std::string& id, bool* changed)
{
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kTaskFields, nullptr, &sel, &have, &refusal))
        return refusal;
    auto it = list.tasks.find(id);
    if (it == list.tasks.end())
        return NotFound();
    Document body;
    if (!ParseJsonObject(req.body, &body, &refusal))
        return refusal;
    Document doc;
    std::string error;
    if (!BuildTask(list, body, it->second.get(), false, &doc, &error))
        return JsonError(400, "invalid", error);
    std::string text = WriteJson(doc, have ? &sel : nullptr);
    it->second->updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(0);
    list.updatedMs = it->second->updatedMs;
    it->second->doc = std::move(doc);
    *changed = true;
    return JsonReply(text);
}

// ---------------------------------------------------------------- task lists as the user

std::string Store::AddTaskList(const std::string& title, const std::string& id)
{
    std::string listId = id.empty() ? RandomToken(32) : id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = taskLists_[listId];
        if (!slot) {
            slot = std::make_unique<TaskList>();
            slot->serial = nextSerial_++;
        }
        slot->id = listId;
        slot->title = title;
        slot->updatedMs = Stamp();
    }
    Changed();
    return listId;
}

bool Store::RemoveTaskList(const std::string& id)
{
    bool removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed = taskLists_.erase(id) > 0;
    }
    if (removed)
        Changed();
    return removed;
}

std::string Store::PutTask(const std::string& listId, const std::string& json, std::string* error)
{
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TaskList* list = FindTaskList(listId);
        Document body;
        Reply refusal;
        if (!list || !ParseJsonObject(json, &body, &refusal)) {
            if (error)
                *error = list ? "not a JSON object" : "no task list " + listId;
            return "";
        }
        if (!Str(body, "id").empty() && list->tasks.count(Str(body, "id"))) {
            if (error)
                *error = "duplicate id";
            return "";
        }
        Document doc;
        std::string why;
        if (!BuildTask(*list, body, nullptr, true, &doc, &why)) {
            if (error)
                *error = why;
            return "";
        }
        id = Str(doc, "id");
        std::string key = Str(doc, "position") + id;
        list->updatedMs = std::max(list->updatedMs, ParseRfc3339(Str(doc, "updated")).value_or(0));
        InsertItem(list->tasks, id, std::move(doc), key);
    }
    Changed();
    return id;
}

bool Store::ChangeTask(const std::string& listId, const std::string& taskId, const std::string& json,
                       std::string* error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TaskList* list = FindTaskList(listId);
        auto it = list ? list->tasks.find(taskId) : decltype(list->tasks.end())();
        if (!list || it == list->tasks.end()) {
            if (error)
                *error = "no task " + taskId;
            return false;
        }
        Document members;
        Reply refusal;
        if (!ParseJsonObject(json, &members, &refusal)) {
            if (error)
                *error = "not a JSON object";
            return false;
        }
        Document& doc = it->second->doc;
        for (auto m = members.MemberBegin(); m != members.MemberEnd(); ++m) {
            std::string name = m->name.GetString();
            if (m->value.IsNull())
                doc.RemoveMember(name.c_str());
            else if (name == "due" && m->value.IsString() && ParseRfc3339(m->value.GetString()))
                SetStr(doc, "due", FormatDate(*ParseRfc3339(m->value.GetString())) + "T00:00:00.000Z");
            else
                Set(doc, name.c_str(), m->value);
        }
        if (!Member(members, "updated"))
            SetStr(doc, "updated", FormatRfc3339(Stamp()));
        SetStr(doc, "etag", Etag());
        it->second->updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(it->second->updatedMs);
        list->updatedMs = std::max(list->updatedMs, it->second->updatedMs);
    }
    Changed();
    return true;
}

bool Store::DeleteTask(const std::string& listId, const std::string& taskId)
{
    return ChangeTask(listId, taskId, "{\"deleted\":true}", nullptr);
}

bool Store::PurgeTask(const std::string& listId, const std::string& taskId)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TaskList* list = FindTaskList(listId);
        if (!list || list->tasks.erase(taskId) == 0)
            return false;
    }
    Changed();
    return true;
}

std::string Store::GetTask(const std::string& listId, const std::string& taskId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const TaskList* list = FindTaskList(listId);
    if (!list)
        return "";
    auto it = list->tasks.find(taskId);
    return it == list->tasks.end() ? "" : WriteJson(it->second->doc);
}

std::vector<std::string> Store::TaskIds(const std::string& listId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ids;
    const TaskList* list = FindTaskList(listId);
    if (!list)
        return ids;
    std::vector<const Item*> items;
    for (auto& [id, item] : list->tasks)
        items.push_back(item.get());
    std::sort(items.begin(), items.end(), [](auto* x, auto* y) { return x->serial < y->serial; });
    for (const Item* item : items)
        ids.push_back(Str(item->doc, "id"));
    return ids;
}

// ---------------------------------------------------------------- persistence

std::string Store::StateJson() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    doc.AddMember("lastStamp", lastStampMs_, a);
    doc.AddMember("userTimeZone", Value(userTimeZone_.c_str(), a), a);
    Value clients(rapidjson::kArrayType);
    for (auto& [id, secret] : clients_) {
        Value c(rapidjson::kObjectType);
        c.AddMember("client_id", Value(id.c_str(), a), a);
        c.AddMember("client_secret", Value(secret.c_str(), a), a);
        clients.PushBack(c, a);
    }
    doc.AddMember("clients", clients, a);
    Value refresh(rapidjson::kArrayType);
    for (const std::string& r : refreshTokens_)
        refresh.PushBack(Value(r.c_str(), a), a);
    doc.AddMember("refreshTokens", refresh, a);
    Value access(rapidjson::kArrayType);
    for (auto& [token, t] : accessTokens_) {
        Value v(rapidjson::kObjectType);
        v.AddMember("access_token", Value(token.c_str(), a), a);
        v.AddMember("refresh_token", Value(t.refresh.c_str(), a), a);
        v.AddMember("expires", t.expiresMs, a);
        access.PushBack(v, a);
    }
    doc.AddMember("accessTokens", access, a);
    auto byserial = [](auto& map) {
        std::vector<decltype(map.begin()->second.get())> v;
        for (auto& [k, p] : map)
            v.push_back(p.get());
        std::sort(v.begin(), v.end(), [](auto* x, auto* y) { return x->serial < y->serial; });
        return v;
    };
    Value cals(rapidjson::kArrayType);
    for (const Calendar* cal : byserial(calendars_)) {
        Value c(rapidjson::kObjectType);
        c.AddMember("id", Value(cal->spec.id.c_str(), a), a);
        c.AddMember("summary", Value(cal->spec.summary.c_str(), a), a);
        c.AddMember("description", Value(cal->spec.description.c_str(), a), a);
        c.AddMember("timeZone", Value(cal->spec.timeZone.c_str(), a), a);
        c.AddMember("accessRole", Value(cal->spec.accessRole.c_str(), a), a);
        c.AddMember("primary", cal->spec.primary, a);
        c.AddMember("hidden", cal->spec.hidden, a);
        c.AddMember("updated", cal->updatedMs, a);
        Value events(rapidjson::kArrayType);
        for (const Item* item : byserial(cal->events))
            events.PushBack(Value(item->doc, a), a);
        c.AddMember("events", events, a);
        cals.PushBack(c, a);
    }
    doc.AddMember("calendars", cals, a);
    Value lists(rapidjson::kArrayType);
    for (const TaskList* list : byserial(taskLists_)) {
        Value l(rapidjson::kObjectType);
        l.AddMember("id", Value(list->id.c_str(), a), a);
        l.AddMember("title", Value(list->title.c_str(), a), a);
        l.AddMember("updated", list->updatedMs, a);
        Value tasks(rapidjson::kArrayType);
        for (const Item* item : byserial(list->tasks))
            tasks.PushBack(Value(item->doc, a), a);
        l.AddMember("tasks", tasks, a);
        lists.PushBack(l, a);
    }
    doc.AddMember("taskLists", lists, a);
    return WriteJson(doc);
}

bool Store::LoadStateJson(const std::string& json, std::string* error)
{
    Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        if (error)
            *error = std::string("state is not JSON: ") + rapidjson::GetParseError_En(doc.GetParseError()) + " at " +
                     std::to_string(doc.GetErrorOffset());
        return false;
    }
    auto arr = [&](const Value& v, const char* name) -> const Value* {
        const Value* m = Member(v, name);
        return m && m->IsArray() ? m : nullptr;
    };
    auto i64 = [](const Value& v, const char* name) -> int64_t {
        const Value* m = Member(v, name);
        return m && m->IsInt64() ? m->GetInt64() : 0;
    };
    auto boolean = [](const Value& v, const char* name) {
        const Value* m = Member(v, name);
        return m && m->IsTrue();
    };
    std::lock_guard<std::mutex> lock(mutex_);
    lastStampMs_ = std::max(lastStampMs_, i64(doc, "lastStamp"));
    if (!Str(doc, "userTimeZone").empty())
        userTimeZone_ = Str(doc, "userTimeZone");
    if (auto* c = arr(doc, "clients"))
        for (auto& v : c->GetArray())
            if (!Str(v, "client_id").empty())
                clients_[Str(v, "client_id")] = Str(v, "client_secret");
    if (auto* r = arr(doc, "refreshTokens"))
        for (auto& v : r->GetArray())
            if (v.IsString())
                refreshTokens_.insert(v.GetString());
    if (auto* t = arr(doc, "accessTokens"))
        for (auto& v : t->GetArray())
            if (!Str(v, "access_token").empty())
                accessTokens_[Str(v, "access_token")] = Token{Str(v, "refresh_token"), i64(v, "expires")};
    if (auto* cals = arr(doc, "calendars")) {
        // A state file with calendars of its own replaces the empty starting calendar.
        auto start = calendars_.find(GoogleStandin::kPrimaryCalendarId);
        if (!cals->Empty() && start != calendars_.end() && start->second->events.empty())
            calendars_.erase(start);
        for (auto& c : cals->GetArray()) {
            CalendarSpec spec;
            spec.id = Str(c, "id");
            if (spec.id.empty())
                continue;
            spec.summary = Str(c, "summary");
            spec.description = Str(c, "description");
            if (!Str(c, "timeZone").empty())
                spec.timeZone = Str(c, "timeZone");
            if (!Str(c, "accessRole").empty())
                spec.accessRole = Str(c, "accessRole");
            spec.primary = boolean(c, "primary");
            spec.hidden = boolean(c, "hidden");
            auto& slot = calendars_[spec.id];
            if (!slot) {
                slot = std::make_unique<Calendar>();
                slot->serial = nextSerial_++;
            }
            slot->spec = spec;
            slot->updatedMs = i64(c, "updated");
            slot->events.clear();
            if (auto* events = arr(c, "events")) {
                for (auto& e : events->GetArray()) {
                    if (Str(e, "id").empty())
                        continue;
                    Document d;
                    d.CopyFrom(e, d.GetAllocator());
                    InsertItem(slot->events, Str(e, "id"), std::move(d), "");
                }
            }
        }
    }
    if (auto* lists = arr(doc, "taskLists")) {
        auto start = taskLists_.find(GoogleStandin::kDefaultTaskListId);
        if (!lists->Empty() && start != taskLists_.end() && start->second->tasks.empty())
            taskLists_.erase(start);
        for (auto& l : lists->GetArray()) {
            std::string id = Str(l, "id");
            if (id.empty())
                continue;
            auto& slot = taskLists_[id];
            if (!slot) {
                slot = std::make_unique<TaskList>();
                slot->serial = nextSerial_++;
            }
            slot->id = id;
            slot->title = Str(l, "title");
            slot->updatedMs = i64(l, "updated");
            slot->tasks.clear();
            if (auto* tasks = arr(l, "tasks")) {
                for (auto& t : tasks->GetArray()) {
                    if (Str(t, "id").empty())
                        continue;
                    Document d;
                    d.CopyFrom(t, d.GetAllocator());
                    InsertItem(slot->tasks, Str(t, "id"), std::move(d), Str(t, "position") + Str(t, "id"));
                }
            }
        }
    }
    return true;
}

}  // namespace standin
