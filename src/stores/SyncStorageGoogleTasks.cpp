// The reading side of the Google Tasks store: the check of the task list, the
// change probe, the paged load (full or since the last run) and the check
// after sending.

#include "stores/SyncStorageGoogleTasks.h"

#include "calendar/TaskObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/TextConversions.h"
#include "google/ServiceBase.h"
#include "google/ServiceGCal.h"
#include "google/SupportGCal.h"
#include "platform/Format.h"
#include "sync/SyncObj.h"
#include "sync/SyncRun.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace {

// Only the members the load turns into a task, plus the page token, are asked for; ListUrl appends
// this selector only while fieldSelectorsOff_ is false.
constexpr const char* kLoadFields = "&fields=nextPageToken,items(id,updated,title,notes,status,due,completed,deleted)";
// The change check in LoadChangedSince compares only each task's id, "updated" and "deleted", so
// it asks for no more.
constexpr const char* kVerifyFields = "&fields=nextPageToken,items(id,updated,deleted)";

// Whole days (to the half second) since a local stamp.
int64_t WholeDaysSince(const FILETIME& stamp)
{
    // The span is in fractional days and is negative when the stamp lies after the current time.
    const double days = (GetCurrentDateTime() - FileTimeToDateTime(stamp)).GetTotalDays();
    // Adding the tolerance with the span's own sign, then truncating toward zero, counts a span
    // just short of a whole day as that day; 3.5 days gives 3, and -0.2 gives 0.
    return static_cast<int64_t>(days + std::copysign(kOleDateTolerance, days));
}

// "&updatedMin=" and the stamp itself as UTC text: the tasks of that instant come again.
std::string UpdatedMinAt(const FILETIME& stamp)
{
    WString text;
    // On a failed format the text is empty, so the URL gets no updatedMin and the list asks for
    // every task.
    if (FAILED(FormatFileTimeRfc3339(stamp, text)))
        return {};
    return "&updatedMin=" + std::string(WideToUtf8(text));
}

void KeepLater(FILETIME& reference, const FILETIME& stamp)
{
    // The reference only moves forward: an equal or earlier stamp leaves it as it was.
    if (FileTimeIsEarlier(reference, stamp))
        reference = stamp;
}

// The time up to which a list reply knows every change: its "Date" has whole
// seconds only, so it may lie before what the reply listed or before the time
// the request asked from; a millisecond after the newest "updated" listed and
// the time asked from are known too.
void TakeNewest(FILETIME& reference, const FILETIME& updated)
{
    FILETIME after = updated;
    // Example: a newest "updated" of 10:00:00.250 makes the reference at least 10:00:00.251.
    AddFileTimeMilliseconds(after, 1);
    KeepLater(reference, after);
}

}  // namespace

// The int32_t argument is unused; the store is built as the Google kind over the given account and
// service.
CSyncStorageGoogleTasks::CSyncStorageGoogleTasks(int32_t, const CGoogleAccountInfo& account, CServiceGCal* service)
    : CSyncStorageGoogle(kStoreKindGoogle, account, service)
{}

CSyncStorageGoogleTasks::~CSyncStorageGoogleTasks() = default;

HRESULT CSyncStorageGoogleTasks::Initialize()
{
    // No request is made here: the list id and name come from the account record, and the list is
    // first checked in OpenTaskList.
    SetList(account_.taskListId, account_.taskListName);
    return S_OK;
}

HRESULT CSyncStorageGoogleTasks::Connect() { return S_OK; }

HRESULT CSyncStorageGoogleTasks::OpenTaskList()
{
    ISyncRun* run = GetRun();
    if (run)
        run->SetStatusText(u"Connecting to Google Tasks...");
    if (!service_)
        return LOG_ERROR(E_INVALID_STATE);
    COleDateTime googleTime(0.0);
    std::string body;
    uint32_t status = 0;
    const HRESULT hr =
        service_->GetWithServerDate(service_->GetTaskListUrl(listId_) + "?fields=title", &googleTime, &body, &status);
    if (FAILED(hr)) {
        // The account record is saved before the failure is reported, whatever the failure was.
        SaveAccountRecord();
        LOG_INFO(platform::FormatW(u"Unable to connect to Google Tasks [%#010x]", static_cast<uint32_t>(hr)));
        return ReportOpenFailure(hr, status, body, u"Google Tasks", account_.taskListName, u"task list");
    }

    const COleDateTime localTime = GetCurrentDateTime();
    CParserJSON parser;
    JsonHandle root = nullptr;
    // A reply that does not parse is logged but does not fail the open; the clock check still
    // runs.
    if (!parser.Parse(body.c_str(), &root)) {
        LOG_INFO(platform::ToUtf16Lenient(parser.GetParseError()) +
                 platform::FormatW(u" : %d", parser.GetErrorOffset()));
        LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(body));
    } else {
        TakeListName(CParserJSON::GetStringW(root, "title"), account_.taskListName, u"Task list", LOG_LEVEL_INFO);
    }
    EndListCheck(localTime, googleTime);
    // A reply without a server date leaves googleTime at zero, and the skew check is skipped.
    if (googleTime.m_dt == 0.0)
        return S_OK;
    const double days = std::abs((localTime - googleTime).GetTotalDays());
    // The skew is in whole minutes: 0.0035 days of difference is about 5.04 minutes, which
    // truncates to 5.
    const auto skew = static_cast<int64_t>((days + kOleDateTolerance) * 1440.0);
    if (skew == 0)
        return S_OK;
    LOG_INFO(platform::FormatW(u"%d", skew));
    // Only a skew above kMaxClockSkewMinutes fails the open; a smaller nonzero skew is only
    // logged.
    if (skew > kMaxClockSkewMinutes)
        return LOG_ERROR(E_SYSTEM_TIME_INVALID);
    return S_OK;
}

std::string CSyncStorageGoogleTasks::ListUrl(const FILETIME* updatedMin, const char* itemFields) const
{
    // pageSize_ sets how many tasks one page may hold.
    std::string url = service_->GetTasksUrl(listId_) + "?maxResults=" + std::to_string(pageSize_);
    if (updatedMin)
        url += UpdatedMinAt(*updatedMin);
    // Deleted and hidden tasks are listed too, so a deletion or a hidden completed task reaches
    // the load.
    url += "&showDeleted=true&showHidden=true";
    if (!fieldSelectorsOff_)
        url += itemFields;
    return url;
}

std::string CSyncStorageGoogleTasks::TaskUrl(const CSyncObj& object) const
{
    // The Google id is sent as percent-encoded UTF-8 in the path.
    return service_->GetTasksUrl(listId_) + "/" + PercentEncode(std::string(WideToUtf8(object.GetGoogleId())));
}

HRESULT CSyncStorageGoogleTasks::HasChanges(int32_t, int32_t& changed)
{
    // changed starts at 1, so every early or failed return below reports that a change is
    // possible.
    changed = 1;
    if (!service_ || !service_->InitCurl())
        return LOG_ERROR(E_INVALID_STATE);
    const FILETIME last = GetSyncTime();
    // With no previous sync time, or one older than kProbeDays, the probe sends no request and
    // reports a change.
    if (IsZeroFileTime(last) || WholeDaysSince(last) > kProbeDays) {
        LOG_INFO(u"0");
        return S_OK;
    }
    ISyncRun* run = GetRun();
    if (run)
        run->SetStatusText(u"Connecting to Google Tasks...");
    // The next page's token too: a page may come empty while more follow.
    const std::string url = service_->GetTasksUrl(listId_) + "?maxResults=1" + UpdatedMinAt(last) +
                            "&showDeleted=true&showHidden=true&fields=nextPageToken,items(id)";
    HttpReply reply;
    const HRESULT hr = SendGoogleRequest("GET", url, nullptr, reply);
    // The account record is saved whether or not the request succeeded.
    SaveAccountRecord();
    if (FAILED(hr)) {
        LOG_INFO(platform::FormatW(u"Unable to connect to Google Tasks [%#010x]", reply.status));
        return ReportProbeFailure(hr, reply, u"Google Tasks", account_.taskListName, u"task list");
    }
    COleDateTime serverTime;
    // A reply without a readable server time cannot move the sync time, so the probe fails.
    if (!ReadServerTime(reply, serverTime))
        return LOG_ERROR(E_INVALID_VALUE);
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(reply.body.c_str(), &root))
        return LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply.body));
    const uint32_t count = CParserJSON::GetArraySize(CParserJSON::GetSubObject(root, "items"));
    // Only a reply with no task and no next page proves no change; the sync time then moves to the
    // server's time, but never back before the last one.
    if (count == 0 && !HasNextPage(root)) {
        googleTime_ = DateTimeToFileTime(serverTime);
        KeepLater(googleTime_, last);
        SetSyncTime(googleTime_);
        changed = 0;
    }
    LOG_INFO(platform::FormatW(u"%d", count));
    return S_OK;
}

HRESULT CSyncStorageGoogleTasks::LoadItems(int32_t)
{
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    // A run that needs no load from Google leaves the store unread.
    if (!NeedsGoogleLoad(*run))
        return S_OK;
    return LoadTasks();
}

std::unique_ptr<CTaskObj> CSyncStorageGoogleTasks::NewTaskItem() const
{
    auto task = std::make_unique<CTaskObj>();
    // The item type is set only while a run is present.
    if (const ISyncRun* run = GetRun())
        task->SetItemType(&run->GetGoogleItemType());
    return task;
}

HRESULT CSyncStorageGoogleTasks::LoadTasks()
{
    ISyncRun* run = GetRun();
    if (!run || !service_)
        return LOG_ERROR(E_INVALID_STATE);
    const FILETIME last = GetSyncTime();
    const FILETIME* since =
        run->IsFullSync() || IsZeroFileTime(last) ? nullptr : SinceUnlessTooOld(last, WholeDaysSince(last) > kLoadDays);
    FILETIME reference{};
    try {
        const HRESULT hr = LoadWholeIfRefused(since, [&](const FILETIME* from, int& pages) -> HRESULT {
            // Each call of the loader starts its count, the unrecorded deletions and the taken map
            // afresh, so a repeated call keeps nothing of an earlier attempt.
            StartLoadCount();
            deletedUnrecorded_.clear();
            std::unordered_map<WString, FILETIME> taken;
            return ReadListPages(ListUrl(from, kLoadFields), from, u"Loading data from Google Tasks...",
                                 u"Processing data from Google Tasks...", reference,
                                 [&](JsonHandle items, uint32_t count) -> HRESULT {
                                     ++pages;
                                     return TakeLoadedTasks(items, count, from, reference, taken);
                                 });
        });
        if (hr != S_OK)
            return hr;
    } catch (const std::bad_alloc&) {
        // Running out of memory anywhere in the load ends it with its own result code.
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
    // googleTime_ is set from the reference only after every page was read.
    googleTime_ = HeldBack(reference);
    return S_OK;
}

HRESULT CSyncStorageGoogleTasks::TakeLoadedTasks(JsonHandle items, uint32_t count, const FILETIME* since,
                                                 FILETIME& reference, std::unordered_map<WString, FILETIME>& taken)
{
    ISyncRun* run = GetRun();
    for (uint32_t i = 0; i < count; ++i) {
        JsonHandle item = CParserJSON::GetArrayObject(items, i);
        // An entry that is not an object fails the whole load, after the page is logged.
        if (!CParserJSON::IsObject(item)) {
            LOG_LINE(CParserJSON::WriteDocument(items), LOG_LEVEL_ERROR);
            return LOG_ERROR(E_MISSING_MEMBER);
        }
        // taken maps each id read to its "updated" time; a task listed again is read once more
        // only when TakesLaterCopy chooses the later copy.
        if (const auto earlier = taken.find(CParserJSON::GetStringW(item, "id"));
            earlier != taken.end() && !TakesLaterCopy(item, earlier->first, earlier->second))
            continue;
        // The pair starts with an empty Google id; JsonToTask fills it in from the entry.
        auto pair = std::make_unique<CSyncObj>(kItemKindTask, 0, u"", NewTaskItem());
        HRESULT result = JsonToTask(*pair, item);
        if (result != S_OK) {
            if (result == E_MISSING_MEMBER) {
                LOG_LINE(CParserJSON::WriteDocument(item), LOG_LEVEL_ERROR);
                result = E_UNUSABLE_DATA;
            }
            // Only unusable or invalid data is skipped; any other error ends the load.
            if (result != E_UNUSABLE_DATA && result != E_INVALID_VALUE)
                return LOG_ERROR(result);
            // One unreadable task is skipped; the load goes on. Not on
            // Google is not what this means: the rules leave its pair alone.
            LOG_ERROR_TEXT(E_UNUSABLE_DATA, pair->GetGoogleId());
            AddUnreadableId(pair->GetGoogleId());
            ItemNote note;
            note.googleId = pair->GetGoogleId();
            note.title = CParserJSON::GetStringW(item, "title");
            // the due day as Google writes it
            BOOL dateOnly = FALSE;
            const WString due = CParserJSON::GetStringW(item, "due");
            // The first 10 characters of "due" are its date; a shorter or unparsable text leaves
            // the note without a date.
            if (due.size() < 10 || !ParseIsoDateTime(due.substr(0, 10), note.first, dateOnly, FALSE))
                note.first = COleDateTime();
            LeaveOnGoogle(item, since, note, note.googleId);
            continue;
        }
        // Only tasks that were read move the reference forward; skipped ones do not.
        TakeNewest(reference, pair->googleTime);
        taken[pair->GetGoogleId()] = pair->googleTime;
        CSyncObj* added = pair.get();
        result = run->AddLoadedObject(pair, *this);
        // E_NO_STORED_RECORD is not an error: the task is logged and passed over.
        if (result == E_NO_STORED_RECORD) {
            LOG_SYNC_OBJ(*run, LOG_LEVEL_DETAIL, u"DR ", *pair, pair->googleState);
            const FILETIME unfinished = run->GetUnfinishedSendSince();
            // A deleted task with no stored record, updated after an unfinished send began, keeps
            // its texts so that TakeDeletedCopy can match it to that send.
            if (pair->googleState == kSyncStateDeleted && !IsZeroFileTime(unfinished) &&
                FileTimeIsLater(pair->googleTime, unfinished))
                deletedUnrecorded_.push_back(SentTextsOf(item));
            continue;
        }
        if (result != S_OK)
            return LOG_ERROR(result);
        LOG_SYNC_OBJ(*run, LOG_LEVEL_INFO, u"READ", *added, added->googleState);
    }
    return S_OK;
}

bool CSyncStorageGoogleTasks::IsOutcomeUnknown(HRESULT code, uint32_t status)
{
    // When the status has bits above the low 24, only a transport failure leaves the outcome
    // unknown.
    if ((status >> 24) != 0)
        return code == E_TRANSPORT_FAILED;
    // Otherwise a status of 500 or more is unknown: 503 is, and 404 is not.
    return (status & 0xFFFF) >= 500;
}

FILETIME CSyncStorageGoogleTasks::SentSince()
{
    // The window reaches kMaxClockSkewMinutes plus one minute back, so a task stamped by a clock
    // that is off by up to the allowed skew is still listed.
    return DateTimeToFileTime(GetCurrentDateTime() - COleDateTimeSpan(0, 0, kMaxClockSkewMinutes + 1, 0));
}

HRESULT CSyncStorageGoogleTasks::WalkTasks(const std::string& base, CSyncObj* object, uint32_t* status,
                                           const std::function<void(JsonHandle item)>& onTask)
{
    // Every entry of every page goes to onTask, deleted ones included; status holds the last
    // request's status.
    return WalkPages(base, [&](const std::string& url, CParserJSON& parser, JsonHandle& page) -> HRESULT {
        HttpReply reply;
        const HRESULT got = SendGoogleRequest("GET", url, nullptr, reply);
        if (status)
            *status = reply.status;
        if (FAILED(got))
            return ReportRequestError(got, object, reply.body);
        if (!parser.Parse(reply.body.c_str(), &page))
            return LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply.body));
        JsonHandle items = CParserJSON::GetSubObject(page, "items");
        const uint32_t count = CParserJSON::GetArraySize(items);
        for (uint32_t i = 0; i < count; ++i)
            onTask(CParserJSON::GetArrayObject(items, i));
        return S_OK;
    });
}

HRESULT CSyncStorageGoogleTasks::FindSentTask(CSyncObj& object, const std::string& body, const FILETIME& since)
{
    ISyncRun* run = GetRun();
    if (!run || !service_)
        return LOG_ERROR(E_INVALID_STATE);
    CParserJSON sentParser;
    JsonHandle sent = nullptr;
    if (!sentParser.Parse(body.c_str(), &sent))
        return LOG_ERROR(E_JSON_PARSE_FAILED);
    // A task is taken as the one sent when its title, notes, status and due day match those of the
    // sent body.
    const SentTexts sentTexts = SentTextsOf(sent);
    const auto sameAsSent = [&](JsonHandle item) { return SentTextsOf(item) == sentTexts; };
    std::unordered_set<WString> bound;
    // Ids already paired in either list are excluded, so a task that is already known is never
    // taken for the lost one.
    for (const SyncObjList* pairs : {&run->GetLocalObjects(), &run->GetGoogleObjects()})
        for (const auto& pair : *pairs)
            if (!pair->HasNoGoogleId())
                bound.insert(pair->GetGoogleId());

    WString foundId;
    FILETIME foundTime{};
    const HRESULT hr = WalkTasks(ListUrl(&since, kLoadFields), nullptr, nullptr, [&](JsonHandle item) {
        const WString id = CParserJSON::GetStringW(item, "id");
        FILETIME updated;
        if (id.empty() || bound.count(id) || CParserJSON::GetBool(item, "deleted", 0) || !sameAsSent(item) ||
            !ParseRfc3339DateTime(CParserJSON::GetStringW(item, "updated"), updated))
            return;
        // Among several matching tasks, the one with the latest "updated" wins.
        if (foundId.empty() || FileTimeIsLater(updated, foundTime)) {
            foundId = id;
            foundTime = updated;
        }
    });
    if (hr != S_OK)
        return LOG_ERROR(hr);
    if (foundId.empty()) {
        LOG_LINE(u"The task is not on Google: the next run sends it.", LOG_LEVEL_WARNING);
        // S_FALSE tells the caller that nothing was found, as distinct from a failure.
        return S_FALSE;
    }
    LOG_LINE(u"Google made the task though its answer was lost: " + foundId, LOG_LEVEL_WARNING);
    object.SetGoogleId(foundId);
    object.googleTime = foundTime;
    return S_OK;
}

CSyncStorageGoogleTasks::SentTexts CSyncStorageGoogleTasks::SentTextsOf(JsonHandle item)
{
    const auto text = [item](const char* name, size_t length = std::string::npos) {
        const char* value = CParserJSON::GetStringA(item, name);
        // A missing member reads as empty; a length cut keeps only the first characters, so "due"
        // compares by its date alone.
        return std::string(value ? value : "").substr(0, length);
    };
    return {text("title"), text("notes"), text("status"), text("due", 10)};
}

bool CSyncStorageGoogleTasks::TakeDeletedCopy(const CSyncObj& object, const std::string& body)
{
    // Only a run that takes Google's deletions takes this one.
    const ISyncRun* run = GetRun();
    // A recorded deletion is matched only in a two-way run and only for a pair whose send was left
    // unfinished.
    if (deletedUnrecorded_.empty() || !run || run->GetDirection() != kDirectionTwoWay ||
        !run->WasSentUnfinished(object.keyText))
        return false;
    CParserJSON parser;
    JsonHandle sent = nullptr;
    if (!parser.Parse(body.c_str(), &sent))
        return false;
    const auto found = std::find(deletedUnrecorded_.begin(), deletedUnrecorded_.end(), SentTextsOf(sent));
    if (found == deletedUnrecorded_.end())
        return false;
    // The match is removed, so each recorded deletion answers for one send at most.
    deletedUnrecorded_.erase(found);
    return true;
}

HRESULT CSyncStorageGoogleTasks::ReadListPages(const std::string& base, const FILETIME* since,
                                               const char16_t* loadingText, const char16_t* processingText,
                                               FILETIME& reference,
                                               const std::function<HRESULT(JsonHandle, uint32_t)>& onPage)
{
    return WalkPages(base, [&](const std::string& url, CParserJSON& parser, JsonHandle& page) -> HRESULT {
        HttpReply reply;
        COleDateTime serverTime;
        const HRESULT hr = FetchListPage(url, loadingText, processingText, reply, serverTime);
        if (hr != S_OK)
            return hr;
        // The reference is kept at least at each page's server time and at the time asked from.
        KeepLater(reference, DateTimeToFileTime(serverTime));
        if (since)
            KeepLater(reference, *since);
        if (!parser.Parse(reply.body.c_str(), &page))
            return LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply.body));
        JsonHandle items = CParserJSON::GetSubObject(page, "items");
        const uint32_t count = CParserJSON::GetArraySize(items);
        LOG_INFO(platform::FormatW(u"%d entries read", count));
        return onPage(items, count);
    });
}

HRESULT CSyncStorageGoogleTasks::LoadChangedSince(int32_t, int32_t& changed)
{
    changed = 0;
    ISyncRun* run = GetRun();
    if (!run || !service_)
        return LOG_ERROR(E_INVALID_STATE);
    if (IsZeroFileTime(googleTime_))
        return S_OK;
    // A googleTime_ older than kProbeDays is handed to SinceUnlessTooOld with that flag, as
    // LoadTasks does with kLoadDays.
    const FILETIME* since = SinceUnlessTooOld(googleTime_, WholeDaysSince(googleTime_) > kProbeDays);
    const std::string base = ListUrl(since, kVerifyFields);
    const auto byId = LocalPairsById(*run);

    FILETIME reference{};
    const HRESULT hr = ReadListPages(
        base, since, u"Loading updated data from Google Tasks...", u"Processing updated data from Google Tasks...",
        reference, [&](JsonHandle items, uint32_t count) -> HRESULT {
            for (uint32_t i = 0; i < count; ++i) {
                JsonHandle item = CParserJSON::GetArrayObject(items, i);
                const WString id = CParserJSON::GetStringW(item, "id");
                if (id.empty())
                    return LOG_ERROR(E_MISSING_MEMBER);
                const WString updatedText = CParserJSON::GetStringW(item, "updated");
                FILETIME updated;
                if (updatedText.empty() || !ParseRfc3339DateTime(updatedText, updated))
                    return LOG_ERROR_TEXT(E_MISSING_MEMBER, id + u" " + updatedText);
                const auto found = byId.find(id);
                const bool deleted = CParserJSON::GetBool(item, "deleted", 0) != 0;
                // A task not among the local pairs, or one whose "updated" differs from the
                // pair's, counts as a change, unless the pair is deleted locally and Google lists
                // it as deleted.
                if (found == byId.end() || (FileTimeDiffers(found->second->googleTime, updated) &&
                                            !(found->second->localState == kSyncStateDeleted && deleted))) {
                    LOG_INFO(u"V " + id);
                    changed = 1;
                    // Reading on would tell nothing more.
                    return S_FALSE;
                }
                TakeNewest(reference, updated);
            }
            return S_OK;
        });
    // Stopping on a change leaves googleTime_ and the sync time as they were.
    if (hr == S_FALSE)
        return S_OK;
    // Google cannot tell the changes since then: a change is not ruled out.
    if (IsRefusedSince(hr)) {
        changed = 1;
        return S_OK;
    }
    if (hr != S_OK)
        return hr;
    // The reference moves the sync time forward only when every page was read without finding a
    // change.
    googleTime_ = HeldBack(reference);
    SetSyncTime(googleTime_);
    return S_OK;
}
