#pragma once

// A local stand-in for Google's OAuth 2.0 endpoints, Calendar API v3 and Tasks API v1,
// served over HTTP or HTTPS on 127.0.0.1. Tests start it in-process on an ephemeral
// port; the program google-standin serves it from a state file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

// One request as it arrived, for assertions.
struct LoggedRequest {
    std::string method;
    std::string rawPath;                                       // as sent, escapes kept
    std::string rawQuery;                                      // after the "?", "" when none
    std::string path;                                          // percent-decoded path
    std::vector<std::pair<std::string, std::string>> headers;  // arrival order
    // Bytes as received, and inflated when the request declared "Content-Encoding: gzip";
    // the log keeps the first 16 KiB of each.
    std::string rawBody;
    std::string body;
    std::chrono::system_clock::time_point arrival;
    int status = 0;      // status answered; 0 when the connection was dropped
    int connection = 0;  // the connection that carried it, numbered from 1 as they open

    // First header of that name (letter case ignored), "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // Decoded value of a query parameter ("+" is a blank), "" when absent.
    std::string Query(std::string_view name) const;
    bool HasQuery(std::string_view name) const;
};

enum class FaultKind {
    Json,              // Google's JSON error body with the status, reason and message
    OAuthJson,         // the OAuth form {"error": reason, "error_description": message}
    Html,              // a text/html page with the status
    Malformed,         // Content-Type JSON, body cut off in the middle
    Empty,             // Content-Type JSON, empty body
    Drop,              // the connection is closed without an answer
    StallBeforeReply,  // no answer until ReleaseStalls() or Stop()
    StallMidBody,      // status and headers and part of the body, then a stall; the body is then cut off
    Applied,           // the request takes effect, then Google's JSON error body answers
    // The request takes no effect, and 200 answers with the resource as it
    // stands, as Google may answer a guest's change it does not take.
    Unchanged,
};

// The next `count` requests matching `method` ("" any) and `path` answer this instead.
// `path` is the decoded path; a trailing "*" makes it a prefix ("" matches every path).
struct Fault {
    std::string method;
    std::string path;
    int count = 1;
    int status = 500;
    std::string reason;   // Google's reason, e.g. "backendError", "rateLimitExceeded"
    std::string message;  // "" gives a default text for the status
    FaultKind kind = FaultKind::Json;
    int skip = 0;  // matching requests answered as usual before the fault starts
    // A "Retry-After" header (seconds or an HTTP date), as Google may send with
    // 429 and 503; "" sends none.
    std::string retryAfter = {};
};

struct Options {
    bool https = false;
    std::filesystem::path certFile;   // PEM server certificate (with https)
    std::filesystem::path keyFile;    // PEM private key (with https)
    std::filesystem::path stateFile;  // read at start when present, rewritten shortly after changes and at stop
    uint16_t port = 0;                // 0: an ephemeral port
    // A connection that sends nothing for this long is closed.
    unsigned connectionTimeoutSeconds = 30;
    // Connections one client address may hold at once; every local client shares 127.0.0.1.
    unsigned connectionsPerClient = 64;
};

// One of a calendar's default reminders.
struct DefaultReminder {
    std::string method;  // "popup" or "email"
    int minutes = 0;
};

// A calendar of the user's calendar list.
struct CalendarSpec {
    std::string id;
    std::string summary;
    std::string timeZone = "UTC";
    std::string accessRole = "owner";  // owner, writer, reader, freeBusyReader
    bool primary = false;
    bool hidden = false;
    std::string description;
    // The notifications the user has for the calendar, which an event with
    // "reminders.useDefault" has (CalendarList resource: defaultReminders).
    std::vector<DefaultReminder> defaultReminders = {{"popup", 10}};
};

// Files made by MakeTestPki.
struct TestPki {
    std::filesystem::path caFile;       // the CA certificate a client trusts
    std::filesystem::path certFile;     // server certificate for 127.0.0.1 and localhost
    std::filesystem::path keyFile;      // its key
    std::filesystem::path otherCaFile;  // a CA that did not sign the server certificate
};

// Creates a CA and a server certificate signed by it in `folder` with the openssl
// command. Returns false and an explanation when it could not.
bool MakeTestPki(const std::filesystem::path& folder, TestPki* out, std::string* error = nullptr);

class Server;

class GoogleStandin {
public:
    // The OAuth client known from the start (its forms follow Google's).
    static constexpr const char* kDefaultClientId =
        "123456789012-0a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p.apps.googleusercontent.com";
    static constexpr const char* kDefaultClientSecret = "GOCSPX-St4ndInS3cr3t_001";
    // The user's primary calendar, present from the start.
    static constexpr const char* kPrimaryCalendarId = "standin.user@example.com";
    // The user's first task list, present from the start (also reachable as "@default").
    static constexpr const char* kDefaultTaskListId = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTA6MDow";

    GoogleStandin();
    ~GoogleStandin();
    GoogleStandin(const GoogleStandin&) = delete;
    GoogleStandin& operator=(const GoogleStandin&) = delete;

    bool Start(const Options& options = {}, std::string* error = nullptr);
    void Stop();
    bool Running() const;

    uint16_t Port() const;
    std::string BaseUrl() const;   // "http://127.0.0.1:<port>" or "https://..."
    std::string HostPort() const;  // "127.0.0.1:<port>"

    // ---- accounts
    void SetClient(const std::string& clientId, const std::string& clientSecret);
    // Makes a token pair valid, as if the user had authorized the client.
    void AddTokens(const std::string& accessToken, const std::string& refreshToken);
    // Every access token answers 401 from now on; refresh tokens stay valid.
    void ExpireAccessTokens();
    void RevokeRefreshToken(const std::string& refreshToken);
    // Without it (the default) every API request needs a valid bearer token.
    void SetRequireAuth(bool on);
    // The authorization endpoint answers error=access_denied while set.
    void SetDenyAuthorization(bool on);
    // Off: every code exchange answers without "refresh_token". On (the default),
    // a code gives one only when the user saw the consent screen for it: the
    // first authorization of a client, or a link that asks prompt=consent; a
    // returning user's code gives none, as with Google.
    void SetRefreshTokenOnExchange(bool on);
    // The scopes (blank-separated) the user leaves ticked on Google's consent
    // screen; "" (the default) ticks every scope asked for. A grant holds the
    // scopes asked for that stay ticked, none ticked is a denial, and an API
    // answers a token without its scope 403 insufficientPermissions.
    void SetConsentScopes(const std::string& scopes);
    // Access tokens issued by the token endpoint; the last one is the newest.
    std::vector<std::string> IssuedAccessTokens() const;

    // ---- behaviour
    void SetClockSkew(std::chrono::milliseconds skew);  // added to the server's clock
    // Replaces the server's base clock (nullptr: the system clock). The skew still applies.
    void SetClock(std::function<std::chrono::system_clock::time_point()> clock);
    std::chrono::system_clock::time_point Now() const;  // the server's time
    void SetGzipReplies(bool on);                       // replies are gzipped when asked (default on)
    void SetPageCap(int cap);                           // largest page of any list; 0: Google's own caps
    // events.list answers an updatedMin further back than this 410 updatedMinTooLongAgo
    // (default 28 days; 0 takes any).
    void SetUpdatedMinHorizon(std::chrono::seconds horizon);
    // Every list page that would hold items is first answered empty, with a token (off by default).
    void SetEmptyPages(bool on);
    // A list page answers with the page token it was asked with, so the list never ends (off by default).
    void SetRepeatPageToken(bool on);
    // An event that changes moves to the end of the list order, so that a walk of
    // the list under way lists it again on a later page (off by default).
    void SetRelistChanged(bool on);
    void SetUserTimeZone(const std::string& zone);
    // Past Calendar's usage limits (off by default): every change to an event
    // is answered 403 quotaExceeded "Calendar usage limits exceeded.", reads go on.
    void SetUsageLimitsExceeded(bool on);
    // An event keeps only the first so many UTF-16 units of its description,
    // the rest dropped without a word (0, the default: all of it).
    void SetDescriptionLimit(size_t units);

    // ---- faults
    void AddFault(const Fault& fault);
    void ClearFaults();
    int PendingFaults() const;
    void ReleaseStalls();
    int StalledRequests() const;

    // ---- request log
    std::vector<LoggedRequest> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();

    // ---- calendars and events, changed "as the user on Google"
    void AddCalendar(const CalendarSpec& calendar);
    bool SetAccessRole(const std::string& calendarId, const std::string& role);
    bool SetDefaultReminders(const std::string& calendarId, const std::vector<DefaultReminder>& reminders);
    bool RemoveCalendar(const std::string& calendarId);
    // Creates an event from Event JSON. Server fields are filled in; "id", "sequence",
    // "organizer", "created" and "updated" are taken when given. An id of the form
    // "<series>_<suffix>" makes an exception of that series; with no such series in
    // the calendar, and "recurringEventId" and "originalStartTime" given as the id
    // names them, the one occurrence alone, as an attendee invited to it holds it.
    // Returns the id, "" on failure.
    std::string PutEvent(const std::string& calendarId, const std::string& eventJson, std::string* error = nullptr);
    // Replaces the members given in the JSON; a new "updated" unless the JSON gives one.
    bool ChangeEvent(const std::string& calendarId, const std::string& eventId, const std::string& membersJson,
                     std::string* error = nullptr);
    bool DeleteEvent(const std::string& calendarId, const std::string& eventId);  // cancels
    bool PurgeEvent(const std::string& calendarId, const std::string& eventId);   // forgets
    std::string GetEvent(const std::string& calendarId, const std::string& eventId) const;
    std::vector<std::string> EventIds(const std::string& calendarId) const;  // creation order
    // The first `limit` instances of a series as Google's events.instances gives them (cancelled left out).
    std::vector<std::string> EventInstances(const std::string& calendarId, const std::string& seriesId,
                                            size_t limit) const;

    // ---- task lists and tasks, changed "as the user on Google": a "due" with a
    // time of day keeps it, as Google's own apps do, while the API shows the date only
    std::string AddTaskList(const std::string& title, const std::string& id = "");
    bool RemoveTaskList(const std::string& taskListId);
    std::string PutTask(const std::string& taskListId, const std::string& taskJson, std::string* error = nullptr);
    bool ChangeTask(const std::string& taskListId, const std::string& taskId, const std::string& membersJson,
                    std::string* error = nullptr);
    // The user drags the task after previous ("" to the top) under parent ("" top level).
    bool MoveTask(const std::string& taskListId, const std::string& taskId, const std::string& previous = "",
                  const std::string& parent = "", std::string* error = nullptr);
    // The user moves the task into another list: this one no longer has it.
    bool MoveTaskToList(const std::string& taskListId, const std::string& taskId, const std::string& destinationId);
    bool DeleteTask(const std::string& taskListId, const std::string& taskId);  // marks it and its subtasks deleted
    bool PurgeTask(const std::string& taskListId, const std::string& taskId);
    // As the user sees it: "due" with the time of day set in Google's apps.
    std::string GetTask(const std::string& taskListId, const std::string& taskId) const;
    std::vector<std::string> TaskIds(const std::string& taskListId) const;

    // ---- the whole state as JSON (what the state file holds)
    std::string StateJson() const;
    bool LoadStateJson(const std::string& json, std::string* error = nullptr);

private:
    std::unique_ptr<Server> server_;
};

}  // namespace standin
