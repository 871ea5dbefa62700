#pragma once

// The stand-in's state (accounts, calendars, events, task lists, tasks) and the
// handling of the Google routes over it. One lock guards everything. The routes
// are split by resource: OAuth (StandinOAuth.cpp), calendars and events
// (StandinEvents.cpp), task lists and tasks (StandinTasks.cpp); events and tasks
// are both kept in the one Collection type.

#include "GoogleStandin.h"
#include "StandinCollection.h"
#include "StandinUtil.h"

#include <rapidjson/document.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace standin {

struct Page;

// A request to the Calendar or the Tasks API, not to the stand-in's own controls.
bool IsApiPath(const std::string& path);

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=UTF-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

// Google's error reply; the domain follows the reason unless given.
Reply JsonError(int status, std::string_view reason, std::string_view message, std::string_view domain = {});

// A calendar's "defaultReminders" as JSON, and read from it into out (left as
// it is when value has none).
rapidjson::Value DefaultRemindersJson(const std::vector<DefaultReminder>& reminders,
                                      rapidjson::Document::AllocatorType& allocator);
void ReadDefaultReminders(const rapidjson::Value& value, std::vector<DefaultReminder>* out);

class Store {
public:
    Store();

    // Serves one request of the OAuth, Calendar or Tasks routes.
    Reply Handle(const LoggedRequest& request);
    // For an API route: true (with the refusal in reply) when its bearer token is
    // missing or not valid, so that nothing of the request is decoded first.
    bool RefusesAuthorization(const LoggedRequest& request, Reply* reply) const;

    // ---- clock
    int64_t NowMs() const;
    void SetClockSkew(int64_t ms);
    void SetClock(std::function<std::chrono::system_clock::time_point()> clock);

    // ---- settings
    void SetGzipReplies(bool on);
    bool GzipReplies() const;
    void SetPageCap(int cap);
    // Calendar's events.list refuses an updatedMin further back than this
    // many seconds (410 updatedMinTooLongAgo); 0 takes any.
    void SetUpdatedMinHorizon(int64_t seconds);
    // Each list page that would hold items is first answered empty, with a token
    // that goes on from where it stood.
    void SetEmptyPages(bool on);
    // A page answers with the page token it was asked with: the list never ends.
    void SetRepeatPageToken(bool on);
    // An event or task that changes moves to the end of its list's order, so
    // that a walk of the list under way lists it again on a later page.
    void SetRelistChanged(bool on);
    void SetUserTimeZone(const std::string& zone);
    void SetRequireAuth(bool on);
    void SetDenyAuthorization(bool on);
    void SetRefreshTokenOnExchange(bool on);
    // The scopes the user leaves ticked on the consent screen ("" every one asked for).
    void SetConsentScopes(const std::string& scopes);
    // The account is past Calendar's usage limits: its events take no changes.
    void SetUsageLimitsExceeded(bool on);
    // An event keeps at most so many UTF-16 units of its description (0: all).
    void SetDescriptionLimit(size_t units);

    // ---- accounts
    void SetClient(const std::string& id, const std::string& secret);
    void AddTokens(const std::string& access, const std::string& refresh);
    void ExpireAccessTokens();
    void RevokeRefreshToken(const std::string& refresh);
    std::vector<std::string> IssuedAccessTokens() const;

    // ---- calendars and events as the user
    void AddCalendar(const CalendarSpec& spec);
    bool SetAccessRole(const std::string& calendarId, const std::string& role);
    bool SetDefaultReminders(const std::string& calendarId, const std::vector<DefaultReminder>& reminders);
    bool RemoveCalendar(const std::string& calendarId);
    std::string PutEvent(const std::string& calendarId, const std::string& json, std::string* error);
    bool ChangeEvent(const std::string& calendarId, const std::string& eventId, const std::string& json,
                     std::string* error);
    bool DeleteEvent(const std::string& calendarId, const std::string& eventId);
    bool PurgeEvent(const std::string& calendarId, const std::string& eventId);
    std::string GetEvent(const std::string& calendarId, const std::string& eventId) const;
    std::vector<std::string> EventIds(const std::string& calendarId) const;
    // The first `limit` instances of a series as events.instances lists them:
    // each occurrence as its exception when there is one, cancelled ones left out.
    std::vector<std::string> EventInstances(const std::string& calendarId, const std::string& seriesId,
                                            size_t limit) const;

    // ---- task lists and tasks as the user
    std::string AddTaskList(const std::string& title, const std::string& id);
    bool RemoveTaskList(const std::string& id);
    std::string PutTask(const std::string& listId, const std::string& json, std::string* error);
    bool ChangeTask(const std::string& listId, const std::string& taskId, const std::string& json, std::string* error);
    // As tasks.move within the list: after previous ("" first) under parent ("" top level).
    bool MoveTask(const std::string& listId, const std::string& taskId, const std::string& previous,
                  const std::string& parent, std::string* error);
    // Into another list, as tasks.move with destinationTasklist.
    bool MoveTaskToList(const std::string& listId, const std::string& taskId, const std::string& destinationId);
    bool DeleteTask(const std::string& listId, const std::string& taskId);
    bool PurgeTask(const std::string& listId, const std::string& taskId);
    std::string GetTask(const std::string& listId, const std::string& taskId) const;
    std::vector<std::string> TaskIds(const std::string& listId) const;

    // ---- persistence
    std::string StateJson() const;
    bool LoadStateJson(const std::string& json, std::string* error);
    // Called (outside the lock) after every change, for the state file.
    void SetChangeHook(std::function<void()> hook);
    // Grows with every change of state or settings: a reply made at one version
    // is the reply to the same request until the version moves.
    uint64_t Version() const { return version_; }

    struct Calendar {
        CalendarSpec spec;
        int64_t serial = 0;
        int64_t updatedMs = 0;
        Collection events;  // list order: creation
    };
    struct TaskList {
        std::string id;
        std::string title;
        int64_t serial = 0;
        int64_t updatedMs = 0;
        Collection tasks;  // list order: position, then id
    };

private:
    // Every scope of the APIs the stand-in serves: what a token made "as if the user had authorized" holds.
    static constexpr const char* kAllScopes =
        "https://www.googleapis.com/auth/calendar https://www.googleapis.com/auth/tasks";
    struct Token {
        std::string refresh;
        int64_t expiresMs = 0;
        std::string scope = kAllScopes;  // the granted scopes, blank-separated
    };
    struct Code {
        std::string clientId;
        std::string redirectUri;
        std::string challenge;
        std::string challengeMethod;
        int64_t expiresMs = 0;
        bool refreshToken = false;  // the user saw the consent screen for it
        std::string scope;          // what the user granted of the scopes asked for
    };
    // Turns a member given "as the user" into the stored one (tasks keep only
    // the date of "due", events lose the members set to their default).
    using MemberFixup =
        std::function<void(const std::string& name, const rapidjson::Value& value, rapidjson::Document& doc)>;

    int64_t Stamp();  // a new "updated" time, strictly after the previous one
    std::string Etag();
    void Changed();

    Reply HandleLocked(const LoggedRequest& request, bool* changed);
    Reply TokenEndpoint(const LoggedRequest& request, bool* changed);
    Reply AuthEndpoint(const LoggedRequest& request, bool* changed);
    bool Authorized(const LoggedRequest& request, Reply* reply) const;
    Reply Calendars(const LoggedRequest& request, const std::vector<std::string>& seg, bool* changed);
    Reply Tasks(const LoggedRequest& request, const std::vector<std::string>& seg, bool* changed);

    Reply CalendarListList(const LoggedRequest& request);
    Reply EventsList(const LoggedRequest& request, Calendar& cal);
    Reply EventGet(const LoggedRequest& request, Calendar& cal, const std::string& id);
    Reply EventInsert(const LoggedRequest& request, Calendar& cal, bool* changed);
    // A PUT (the body replaces the event) or a PATCH (the body's members change it).
    Reply EventUpdate(const LoggedRequest& request, Calendar& cal, const std::string& id, bool patch, bool* changed);
    Reply EventDelete(Calendar& cal, const std::string& id, bool* changed);

    // The paging settings applied to a list's page: the token to answer with
    // ("" none) for the page asked for with asked, the page emptied when the
    // setting wants an empty page first. resumed: asked was such a page's token.
    std::string PageTokenFor(const std::string& asked, bool resumed, const std::string& next, Page* page) const;

    Reply TaskListsList(const LoggedRequest& request);
    Reply TasksList(const LoggedRequest& request, TaskList& list);
    Reply TaskInsert(const LoggedRequest& request, TaskList& list, bool* changed);
    Reply TaskUpdate(const LoggedRequest& request, TaskList& list, const std::string& id, bool patch, bool* changed);
    Reply TaskMove(const LoggedRequest& request, TaskList& list, const std::string& id, bool* changed);
    bool MoveTaskIn(TaskList& list, Item& item, const std::string& previous, const std::string& parent,
                    std::string* error);

    Calendar* FindCalendar(const std::string& id);
    const Calendar* FindCalendar(const std::string& id) const;
    // Changes the calendar's spec "as the user"; false when there is no such calendar.
    bool EditCalendarSpec(const std::string& calendarId, const std::function<void(CalendarSpec&)>& edit);
    TaskList* FindTaskList(const std::string& id);
    const TaskList* FindTaskList(const std::string& id) const;

    // Builds a stored event from client JSON; Reply.status != 0 on refusal.
    bool BuildEvent(Calendar& cal, const rapidjson::Value& body, const rapidjson::Value* previous, bool asUser,
                    rapidjson::Document* out, Reply* refusal);
    // The exception "<series>_<suffix>" of a recurring event, made virtual from its series; leftOut
    // tells of a refused id that names an occurrence its series' recurrence leaves out (EXDATE, EXRULE).
    bool InstanceFromSeries(const Calendar& cal, const std::string& id, rapidjson::Document* out, Reply* refusal,
                            bool* leftOut = nullptr) const;
    // The exception "<series>_<suffix>" the user's body gives alone, its series
    // not in the calendar (an attendee invited to that one occurrence): false
    // unless the body names that series and its original start.
    bool InstanceAlone(const Calendar& cal, const std::string& id, const rapidjson::Value& body,
                       rapidjson::Document* out) const;
    void CancelEvent(Calendar& cal, Item& item);
    // After a change of an event or task: its new place in list order, when changed items move.
    void Relist(Calendar& cal, Item& item);
    void Relist(TaskList& list, Item& item);
    bool BuildTask(const TaskList& list, const rapidjson::Value& body, const rapidjson::Value* previous, bool asUser,
                   rapidjson::Document* out, std::string* error);
    // Marks the task deleted, and its subtasks with it.
    void DeleteTaskIn(TaskList& list, Item& item);
    // The task as the user sees it in Google's apps: its due date with the time of day set there.
    static void TaskAsUserSees(const Item& item, rapidjson::Value& doc, rapidjson::Document::AllocatorType& allocator);
    // A "due" the user gave in Google's apps ("" none): the API's date, and the time of day kept aside.
    static void TakeUsersDue(Item& item, const std::string& due);

    // ---- what events and tasks share
    // Adds an item with a new serial; an empty sort key sorts by that serial.
    Item& AddItem(Collection& items, const std::string& id, rapidjson::Document doc, const std::string& sortKey);
    // Replaces the members given "as the user" (null removes one); a new etag,
    // and a new "updated" unless given. Returns the item's new updated time.
    bool ChangeItem(Collection& items, const std::string& id, const std::string& json, const MemberFixup& fixup,
                    int64_t* updatedMs, std::string* error);
    static std::vector<std::string> ItemIds(const Collection& items);
    // Each item's document, through view when given (what the user sees of it).
    static rapidjson::Value ItemsJson(
        const Collection& items, rapidjson::Document::AllocatorType& allocator,
        const std::function<void(const Item&, rapidjson::Value&, rapidjson::Document::AllocatorType&)>& view = {});
    void LoadItems(const rapidjson::Value* array, Collection& items,
                   const std::function<std::string(const rapidjson::Value&)>& sortKeyOf);

    mutable std::mutex mutex_;
    std::function<std::chrono::system_clock::time_point()> clock_;
    int64_t skewMs_ = 0;
    int64_t lastStampMs_ = 0;
    int64_t nextSerial_ = 1;
    int64_t nextEtag_ = 1;
    bool gzipReplies_ = true;
    int pageCap_ = 0;
    // Google does not say how far back updatedMin may go; the stand-in keeps four weeks.
    int64_t updatedMinHorizonMs_ = 28LL * 86400000;
    bool emptyPages_ = false;
    bool repeatPageToken_ = false;
    bool relistChanged_ = false;
    bool requireAuth_ = true;
    bool denyAuthorization_ = false;
    bool refreshTokenOnExchange_ = true;
    std::string consentScopes_;
    bool usageLimitsExceeded_ = false;
    size_t descriptionLimit_ = 0;
    std::string userTimeZone_ = "UTC";
    std::map<std::string, std::string> clients_;  // id -> secret
    std::map<std::string, Token> accessTokens_;
    std::map<std::string, std::string> refreshTokens_;  // token -> its granted scopes
    std::map<std::string, Code> codes_;
    std::set<std::string> consentedClients_;  // the user has granted these clients before
    std::vector<std::string> issuedAccess_;
    std::map<std::string, std::unique_ptr<Calendar>> calendars_;
    std::map<std::string, std::unique_ptr<TaskList>> taskLists_;
    std::function<void()> changeHook_;
    std::atomic<uint64_t> version_{0};
};

}  // namespace standin
