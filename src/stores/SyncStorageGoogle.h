#pragma once

// The Google side of a synchronization (store kind 2): what the events store
// and the tasks store share. It holds the account record of the data file, the
// run's service (every request goes through it), the paging and batching
// options and the Google time of the run; it counts the Google actions of a
// save and hands them to the kind store, maps request failures to result
// codes, and keeps a refreshed access token at the end of the run.
//
// A kind store overrides Initialize (list id and name from the account),
// HasChanges, Connect, LoadItems and SaveStandard.

#include "framework/ParserJSON.h"
#include "google/GoogleAccountInfo.h"
#include "google/HttpTransport.h"
#include "sync/SyncRun.h"
#include "sync/SyncStorageRemote.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class CServiceGCal;
class ISyncRun;

class CSyncStorageGoogle : public CSyncStorageRemote {
public:
    static constexpr int32_t kDefaultPageSize = 300;
    static constexpr int32_t kDefaultBatchSize = 100;
    // A list walk that reads more items or pages than this is given up: no
    // calendar or task list of a person holds that many.
    static constexpr size_t kMaxWalkItems = 100000;
    static constexpr size_t kMaxWalkPages = 10000;

    // service: the run's service, not owned.
    CSyncStorageGoogle(int32_t storeKind, const CGoogleAccountInfo& account, CServiceGCal* service);
    ~CSyncStorageGoogle() override;

    // [E_NOT_IMPLEMENTED]: the kinds override them.
    HRESULT Initialize() override;
    HRESULT HasChanges(int32_t kind, int32_t& changed) override;
    HRESULT Connect() override;
    HRESULT LoadItems(int32_t kind) override;
    // Counts the pairs with a Google action, lets SaveStandard carry them out
    // over the whole list, and takes the Google time as the sync time.
    HRESULT SaveChanges(SYNC_STATISTICS& stats) override;
    HRESULT PrepareStamp(int32_t kind) override;
    // Keeps a refreshed access token (SaveAccountRecord); 0.
    HRESULT EndSession() override;

    // "GSMR", "GSBB", "GSRC", "GSDC", "GSBP" (read, batching stays off), "HF"
    // and "GSAG" (logged; always on in Diagnostic Mode); 0.
    HRESULT LoadOptions() override;
    // The requests of the pairs stats names [E_NOT_IMPLEMENTED].
    virtual HRESULT SaveStandard(SYNC_STATISTICS& stats);
    virtual HRESULT SaveBatch(SYNC_STATISTICS& stats);

    // One request through the run's service: "Accept-Encoding: gzip" while gzip
    // is on; a body goes as JSON, gzipped while gzip is on. The reply is that of
    // the last attempt; the result is also in reply.result. A failure is not
    // reported here: the caller passes it to ReportRequestError. A request
    // that is not repeatable is not sent again after a server error.
    HRESULT SendGoogleRequest(const char* method, const std::string& url, const std::string* body, HttpReply& reply,
                              bool repeatable = true);

    // After a failed request: marks the pair (when given), logs the reply where
    // it helps, folds temporary server failures into E_SERVICE_UNAVAILABLE.
    HRESULT ReportRequestError(HRESULT code, CSyncObj* object, const std::string& replyText);
    // The reply of an insert or update into the pair: an insert's "id" (logged
    // in Diagnostic Mode) and the "updated" stamp as its Google time. root is
    // the parsed reply, for the kind's own members. 0, E_JSON_PARSE_FAILED or
    // E_UNUSABLE_DATA.
    HRESULT ReadChangeReply(CSyncObj& object, const std::string& reply, bool insert, CParserJSON& parser,
                            JsonHandle& root);
    // Writes the account record when the service refreshed its tokens in the run.
    void SaveAccountRecord();
    // After Google answered 404 for the calendar or task list: marks the stored
    // name (accountName is the account record's copy) as unusable once, sets the
    // run error "Invalid Google <what>: ..." and writes the account record;
    // E_INVALID_GOOGLE_LIST.
    HRESULT ReportInvalidList(uint32_t status, WString& accountName, WStringView what);
    // After a DELETE of the pair's item failed: not found is what the request
    // asked for when the pair was to be deleted or the run is full (the record
    // goes, S_OK); else the request's failure.
    HRESULT ReportDeleteFailure(HRESULT hr, CSyncObj& object, const std::string& replyText);
    // After a good DELETE: Google's time of it becomes the pair's, and its record
    // goes when the item is gone locally too; else it takes keptAction, unless new.
    void TakeDeleteReply(CSyncObj& object, const HttpReply& reply, uint8_t keptAction);
    // After the check of the calendar or task list failed (status as
    // GetWithServerDate gives it): without a connection the run error names
    // serviceName (E_ALREADY_REPORTED), 404 is an invalid list (accountName and
    // what as for ReportInvalidList), anything else the request's failure.
    HRESULT ReportOpenFailure(HRESULT hr, uint32_t status, const std::string& body, WStringView serviceName,
                              WString& accountName, WStringView what);
    // The calendar's or task list's name as Google gave it: a new one is taken
    // into the account record (accountName) with the line "<label> renamed: ..."
    // at level; an empty one is logged.
    void TakeListName(const WString& name, WString& accountName, WStringView label, int level);
    // The end of the list check: writes the account record, logs the list and both clocks.
    void EndListCheck(const COleDateTime& localTime, const COleDateTime& googleTime);
    // A change request's failure that concerns its pair only and is not
    // Google's refusal (data of ours it cannot send): counted as skipped, the
    // save goes on.
    static bool IsPairOnlyFailure(HRESULT code);
    // Google refused the request for its one item (status as the request gave
    // it: 400, 403, 404, 409, 410 or 412): counted as failed, the pair keeps its
    // record and the save goes on; the next run sends the change again. A
    // failure of the connection, the authorization, the quota (rate and usage
    // limits, missing scopes) or of a calendar that is read-only ends the save.
    static bool IsItemRefusal(HRESULT code, uint32_t status);
    // The warning or error line of a save request: code, status, record id, Google id.
    void LogSaveLine(int level, HRESULT code, uint32_t status, const CSyncObj& object) const;
    // A request that failed for this pair only: the warning lines (tag names
    // the action), counted as skipped.
    void LogSkippedSave(SYNC_STATISTICS& stats, HRESULT code, uint32_t status, const CSyncObj& object,
                        const char16_t* tag);
    // A request that failed: the error line; unless Google was out of reach,
    // counted as failed with its action line.
    void LogFailedSave(SYNC_STATISTICS& stats, HRESULT code, uint32_t status, const CSyncObj& object,
                       const char16_t* tag);

    const CGoogleAccountInfo& GetAccount() const { return account_; }
    CGoogleAccountInfo& GetAccount() { return account_; }
    // "GA-%08X": names the data file's settings section.
    const WString& GetAccountKey() const override { return account_.accountKey; }
    CServiceGCal* GetService() const { return service_; }
    // True in Diagnostic Mode (the service's trace flags are exactly the diagnostic ones).
    bool IsDiagnosticMode() const override;
    // The service's trace flags hold every one of these.
    bool HasTraceFlags(uint32_t flags) const;
    // The account record is written at the end of the run (the calendar's or
    // task list's name changed) as after a token refresh.
    void MarkAccountChanged();
    // The number of requests the service performed.
    uint32_t GetRequestCount() const override;

    // The calendar or task list: its id is the store's name.
    const WString& GetListId() const override { return listId_; }
    const WString& GetListName() const { return listName_; }
    void SetList(WStringView id, WStringView name);
    void SetListName(WStringView name) { listName_.assign(name); }
    // The Google time of this run (local FILETIME): becomes the sync time after a good save.
    const FILETIME& GetGoogleTime() const override { return googleTime_; }
    void SetGoogleTime(const FILETIME& time) { googleTime_ = time; }
    // Ids of the entries a load skipped as unreadable: the decision rules leave
    // their pairs alone rather than take the items for deleted on Google.
    void AddUnreadableId(WStringView id);
    bool IsUnreadableId(WStringView id) const override;
    std::vector<WString> UnreadableIds() const override { return unreadableIds_; }
    // An entry the load leaves on Google, as note says: the run's summary names
    // it, and one that cannot be read is counted. When the data file has a copy
    // of it (pairId: the Google id of its pair) the entry is held back (see
    // HoldBackBefore), so that later runs read it again; else the run goes past
    // it, and it is read again once it changes on Google.
    void LeaveOnGoogle(JsonHandle entry, const FILETIME* since, ItemNote note, WStringView pairId);
    // An entry the load had to leave unread: the Google time this run reaches
    // stays a second before its "updated", or, when that cannot be read, at
    // since, where the load started (zero for a whole list), so that the next
    // run reads the entry again.
    void HoldBackBefore(JsonHandle entry, const FILETIME* since);
    // The entries the last load could not read.
    int32_t GetUnreadableCount() const override { return unreadableCount_; }

    int32_t GetPageSize() const { return pageSize_; }
    int32_t GetBatchSize() const { return batchSize_; }
    int32_t GetBatching() const { return batching_; }
    int32_t GetRestoreDeleted() const { return restoreDeleted_; }
    int32_t GetDeleteLocally() const { return deleteLocally_; }
    int32_t GetHiddenFlag() const { return hiddenFlag_; }
    int32_t GetFieldSelectorsOff() const { return fieldSelectorsOff_; }

protected:
    // The two save passes over the pairs stats names, each pair's Google action
    // carried out by saveOne, which gives the request's result. The first pass
    // takes the pairs not re-queued; then each pair of the range it re-queued for
    // an update, and that did not fail, goes to requeueOne, which readies it for
    // the second pass; the second pass takes the re-queued pairs. An unrestricted
    // save ends with the count line. A pass stops at the first result other than
    // S_OK and E_UNUSABLE_DATA, requeueOne's step at the first other than S_OK,
    // and the save gives it back; the run's step text shows each pair's
    // subject while its request runs.
    HRESULT RunSavePasses(SYNC_STATISTICS& stats, const std::function<HRESULT(CSyncObj&)>& saveOne,
                          const std::function<HRESULT(CSyncObj&)>& requeueOne);
    // Deletes a re-queued pair's item on Google (deleteOne) so that the second
    // pass adds it anew, and readies the pair as a new add (pass flags as given).
    // Gone already or failed for this pair only: skipped, S_OK. Any other failure
    // is counted and given back. goneItemFlags: the item flags that mark the pair
    // deleted on Google, set before its DELETE line.
    HRESULT DeleteToAddAnew(SYNC_STATISTICS& stats, CSyncObj& object, uint32_t goneItemFlags, uint32_t passFlags,
                            const std::function<HRESULT(uint32_t*)>& deleteOne);
    // A list read page by page: base, then base with each reply's
    // "nextPageToken". readPage asks for the page at url and reads it, leaving
    // the reply's root in page (parser and page are fresh for each page); S_OK
    // reads on, any other result ends the walk and is given back. A set stop
    // event ends it before a page (E_STOP_REQUESTED); a token met again, or
    // more than kMaxWalkItems items or kMaxWalkPages pages, give it up
    // (E_GOOGLE_LIST_ENDLESS).
    HRESULT WalkPages(
        const std::string& base,
        const std::function<HRESULT(const std::string& url, CParserJSON& parser, JsonHandle& page)>& readPage);
    // One page of a list asked for, the status line showing loadingText while
    // it is asked for and processingText once it came; serverTime: its "Date".
    // S_OK, the request's failure (reported) or E_INVALID_VALUE.
    HRESULT FetchListPage(const std::string& url, const char16_t* loadingText, const char16_t* processingText,
                          HttpReply& reply, COleDateTime& serverTime);
    // E_MISSING_MEMBER, logged with the member as the reply wrote it (a missing or malformed member).
    static HRESULT MissingMember(const char* name, JsonHandle object);
    // The list page's reply names a next page: more may follow, however few items it held.
    static bool HasNextPage(JsonHandle page);
    // Google's "Date" of a reply; a text that does not read is logged.
    static bool ReadServerTime(const HttpReply& reply, COleDateTime& serverTime);
    // A load that asks for changes since stamp asks for the whole list instead
    // when stamp lies too far back (logged): stamp, or nullptr.
    static const FILETIME* SinceUnlessTooOld(const FILETIME& stamp, bool tooOld);
    // load(since, pages) reads a list from since (nullptr: whole), counting the
    // pages it read. When Google refuses since as further back than it keeps
    // changes (E_HTTP_FULL_SYNC_REQUIRED) before a page was read, the list is
    // read whole instead, as after a long pause.
    static HRESULT LoadWholeIfRefused(const FILETIME* since,
                                      const std::function<HRESULT(const FILETIME* since, int& pages)>& load);
    // Google's refusal of a time it no longer keeps changes since: logged.
    static bool IsRefusedSince(HRESULT hr);
    // A load starts: nothing of it is unread yet.
    void StartLoadCount();
    // The time a load reached, held back before the entries it left unread.
    FILETIME HeldBack(const FILETIME& reached) const;
    // The Google list is read unless only the data file's changes go to Google.
    static bool NeedsGoogleLoad(const ISyncRun& run);
    // An item the load took comes again: Google lists one that changes while
    // the list is read once more, on a later page. earlier: the "updated" of
    // the copy taken. False when this copy is no newer, and it is left out;
    // else the run's pair of the earlier copy, if any, leaves the run (leaving
    // is told of it first) and true.
    bool TakesLaterCopy(JsonHandle item, const WString& id, const FILETIME& earlier,
                        const std::function<void(CSyncObj&)>& leaving = {});
    // The local pairs with a Google id by that id: the first of an id, as the
    // pairing finds it. The keys are the pairs' own ids: no pair's id changes
    // while the map is in use.
    static std::unordered_map<WStringView, CSyncObj*> LocalPairsById(ISyncRun& run);
    // After the change probe failed: a refused authorization, and a last run
    // further back than Google keeps changes, let the run go on (S_OK); anything
    // else as ReportOpenFailure reports it, so that Google out of reach reads
    // the same on every run.
    HRESULT ReportProbeFailure(HRESULT hr, const HttpReply& reply, WStringView serviceName, WString& accountName,
                               WStringView what);
    // The pair takes part in this save: every pair unless the save is restricted.
    static bool PassesRestriction(const SYNC_STATISTICS& stats, const CSyncObj& object);
    // The step text of a pair's request: its item's subject.
    static WString SaveStepText(const CSyncObj& object);

    CGoogleAccountInfo account_;
    CServiceGCal* service_;
    int32_t pageSize_ = kDefaultPageSize;
    int32_t batchSize_ = kDefaultBatchSize;
    int32_t fieldSelectorsOff_ = 0;
    int32_t batching_ = 1;
    int32_t restoreDeleted_ = 1;
    int32_t deleteLocally_ = 0;
    int32_t hiddenFlag_ = 0;
    FILETIME googleTime_;
    WString listId_;
    WString listName_;
    WString extraText_;
    std::vector<WString> unreadableIds_;
    int32_t unreadableCount_ = 0;
    bool holdingBack_ = false;
    FILETIME heldBackTo_{};

private:
    // One pass of RunSavePasses: pass 0 the pairs not re-queued, pass 1 the re-queued ones.
    HRESULT RunSavePass(SYNC_STATISTICS& stats, int pass, const std::function<HRESULT(CSyncObj&)>& saveOne);
};
