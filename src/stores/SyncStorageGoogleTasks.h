#pragma once

// The Google Tasks store: one task list of the account as the Google side of a
// tasks run. It checks the list (its name and Google's clock), probes it for
// changes, loads it whole or since the last run, maps between the item model's
// tasks and Google's task JSON, and sends one request per changed task.
//
// Changes are asked for from the last sync time itself, not a moment after it:
// Google's "Date" has whole seconds, so a later start would miss what changed
// in the rest of that second. What comes back again is known by its equal
// "updated" stamp.

#include "framework/ParserJSON.h"
#include "stores/SyncStorageGoogle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CTaskObj;

class CSyncStorageGoogleTasks : public CSyncStorageGoogle, public ISyncTasksStore {
public:
    // A clock further off Google's than this many minutes refuses the run.
    static constexpr int kMaxClockSkewMinutes = 10;
    // The probe asks Google only within so many days of the last run, the load
    // loads changes only within so many days.
    static constexpr int kProbeDays = 20;
    static constexpr int kLoadDays = 26;

    CSyncStorageGoogleTasks(int32_t itemKind, const CGoogleAccountInfo& account, CServiceGCal* service);
    ~CSyncStorageGoogleTasks() override;

    // The task list of the account record becomes the store's list; 0.
    HRESULT Initialize() override;
    // 0: the list is checked by OpenTaskList.
    HRESULT Connect() override;
    // The task list's name and Google's clock: 0, E_ALREADY_REPORTED (no
    // connection), E_INVALID_GOOGLE_LIST, E_SYSTEM_TIME_INVALID or the request's failure.
    HRESULT OpenTaskList() override;

    // changed = 0 only when Google proves that nothing changed since the last run.
    HRESULT HasChanges(int32_t kind, int32_t& changed) override;
    // The list's tasks as pairs handed to the run (nothing in direction 1
    // unless a full run or "LDC").
    HRESULT LoadItems(int32_t kind) override;
    // The pair's task as both sides hold it at the end of the run (SyncStateHeld.h).
    bool WriteHeldCopy(const CSyncObj& local, std::string_view before, CByteStream& out) const override;
    HRESULT LoadTasks();
    // The check after sending: changed = 1 when Google holds a change the pairs do not explain.
    HRESULT LoadChangedSince(int32_t kind, int32_t& changed) override;

    CString NotesGoogleHolds(WStringView notes) const override;

    // ---- task JSON
    // The request body of the pair's task: 0, 1 without a task. A patch (the
    // body of an update) names an absent due or completion date as null; given
    // Google's copy as the load would read it, it names only the members whose
    // value differs from that copy's (a completion: its day), and is S_FALSE
    // when it names none.
    HRESULT TaskToJson(CSyncObj& object, std::string& body, bool patch = false, const CSyncObj* google = nullptr);
    // The notes the store sends of a task's description: line breaks as LF, and
    // no more than Google keeps.
    static CString NotesToSend(WStringView description);
    // One entry of a list reply into the pair and its task: 0, E_MISSING_MEMBER
    // (no "id" or "updated") or E_INVALID_VALUE (an unreadable date).
    HRESULT JsonToTask(CSyncObj& object, JsonHandle item);

    // ---- the change requests; each writes the HTTP status of its last attempt to status
    // An insert is sent once: when its outcome is unknown (a server error or a
    // lost reply after it was sent), the task Google made of it, if any, is
    // found in the list and bound to the pair; else the next run finds it.
    // S_FALSE: a new local task the user deleted on Google after a run sent it
    // and ended before it recorded it (TakeDeletedCopy); the task goes locally.
    HRESULT InsertTask(CSyncObj& object, uint32_t* status = nullptr);
    // A patch of what the data file changed against Google's copy (the run's
    // own load, else one read): S_OK sent, S_FALSE when Google holds the task as
    // the data file has it and nothing was sent; E_UNUSABLE_DATA when Google's
    // copy cannot be read, and the change waits for the next run.
    HRESULT UpdateTask(CSyncObj& object, uint32_t* status = nullptr);
    // Google deletes a task's subtasks with it, which the data file holds as
    // tasks of their own: they move to the top level (tasks.move) first. A
    // move that fails leaves the task undeleted this run; one Google refuses
    // is named in the run's summary, and the other subtasks still move.
    HRESULT DeleteTask(CSyncObj& object, uint32_t* status = nullptr);

    // ---- saving
    HRESULT SaveStandard(SYNC_STATISTICS& stats) override;
    // The pair's Google action in either save pass: its request, counted by outcome.
    HRESULT SaveTaskPair(SYNC_STATISTICS& stats, CSyncObj& object);

protected:
    // The tasks URL with the query of a list: page size, changes since a time, deletions, selectors.
    std::string ListUrl(const FILETIME* updatedMin, const char* itemFields) const;
    std::string TaskUrl(const CSyncObj& object) const;
    // Reads a list from base page by page, the status line showing loadingText
    // while a page is asked for and processingText while it is read. Each page's
    // items go to onPage, which gives S_OK to read on, S_FALSE to stop, or a
    // failure; the read gives back the first result other than S_OK. reference
    // keeps the latest of each page's "Date" and since (when given).
    HRESULT ReadListPages(const std::string& base, const FILETIME* since, const char16_t* loadingText,
                          const char16_t* processingText, FILETIME& reference,
                          const std::function<HRESULT(JsonHandle items, uint32_t count)>& onPage);
    // The tasks of one page of the load since since (nullptr: whole), each
    // handed to the run as a pair; reference keeps the newest "updated" read,
    // taken the tasks the load took (of a task listed twice the newer copy holds).
    HRESULT TakeLoadedTasks(JsonHandle items, uint32_t count, const FILETIME* since, FILETIME& reference,
                            std::unordered_map<WString, FILETIME>& taken);
    // A request failed after it may have reached Google: a server error, or a
    // transfer that broke off once it was under way.
    static bool IsOutcomeUnknown(HRESULT code, uint32_t status);
    // A time before any "updated" Google gives a task inserted from now on,
    // whatever the two clocks' difference a run allows.
    static FILETIME SentSince();
    // Every task of a list read from base page by page, each handed to onTask;
    // a failed request is reported for object (when given).
    HRESULT WalkTasks(const std::string& base, CSyncObj* object, uint32_t* status,
                      const std::function<void(JsonHandle item)>& onTask);
    // The task an insert of body made, if Google made one: the newest task
    // changed since since, not deleted, bound to no pair of the run, whose
    // title, notes, status and due date are the body's. Found: its id and
    // "updated" go to the pair, S_OK. S_FALSE when there is none, or the
    // failure of the list request.
    HRESULT FindSentTask(CSyncObj& object, const std::string& body, const FILETIME& since);
    // The default item type's task for a new pair.
    std::unique_ptr<CTaskObj> NewTaskItem() const;

    // What tells a task sent apart on Google: its title, notes, status and due
    // day (Google keeps a due date's day only, and leaves empty notes out).
    struct SentTexts {
        std::string title;
        std::string notes;
        std::string status;
        std::string dueDay;
        bool operator==(const SentTexts&) const = default;
    };
    static SentTexts SentTextsOf(JsonHandle item);
    // Whether the new local task object, whose insert sends body, is one that a
    // run sent and ended before it recorded (the run's WasSentUnfinished), and
    // that the user deleted on Google since: a deleted task no stored pair
    // knows, deleted after the run's GetUnfinishedSendSince, with the same
    // texts. The copy is taken, so that it answers for one task.
    bool TakeDeletedCopy(const CSyncObj& object, const std::string& body);

    // The load's deleted tasks that no stored pair knows, deleted since the run's GetUnfinishedSendSince.
    std::vector<SentTexts> deletedUnrecorded_;

    // The task's subtasks on Google move to the top level, after it when it is
    // at the top level itself: S_OK, or the failure of the list read or a move.
    // A move Google refuses for its subtask alone is noted for the run's
    // summary, the others go on, and the refusal is given back at the end.
    HRESULT MoveSubtasksOut(CSyncObj& object, uint32_t* status);
    // The sync state's copy of what both sides held of the pair's task at the
    // end of the last run (SyncStateHeld.h) into copy: 0, S_FALSE for none,
    // or E_UNUSABLE_DATA when it does not read.
    HRESULT ReadHeldCopy(const CSyncObj& object, std::string_view held, std::unique_ptr<CSyncObj>& copy);
    // Google's copy of the pair's task as the load reads it: the run's own
    // load when it holds one, else the sync state's copy when Google did not
    // list the task, else one read into copy. S_OK (google set, its
    // "updated" in updated), S_FALSE when Google's copy is deleted or not
    // found, or the failure.
    HRESULT ReadGoogleCopy(CSyncObj& object, std::unique_ptr<CSyncObj>& copy, const CSyncObj*& google,
                           FILETIME& updated, uint32_t* status);

private:
    // Which task of the list is whose subtask, and what decides where each can
    // move: read once, at the run's first deletion.
    struct ListedTask {
        WString title;
        bool nested = false;
        bool hidden = false;
        bool completed = false;
    };
    struct SubtaskIndex {
        std::unordered_map<WString, ListedTask> tasks;
        // by parent, in their order ("position") among each other
        std::unordered_map<WString, std::vector<std::pair<std::string, WString>>> children;
    };
    std::unique_ptr<SubtaskIndex> subtasks_;
};
