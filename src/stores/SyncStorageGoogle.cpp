#include "stores/SyncStorageGoogle.h"

#include "calendar/EventObj.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportTime.h"
#include "framework/TextConversions.h"
#include "google/GoogleAccountStorage.h"
#include "google/MaskSecrets.h"
#include "google/ServiceBase.h"
#include "google/ServiceGCal.h"
#include "google/SupportCurl.h"
#include "google/SupportGCal.h"
#include "platform/Format.h"
#include "sync/StopRequest.h"
#include "sync/SyncObj.h"
#include "sync/SyncOutcome.h"
#include "sync/SyncRun.h"

#include <unordered_set>

namespace {

// Curl's codes for a host that does not resolve and a connection that fails.
constexpr uint32_t kTransportHostNotResolved = 6;
constexpr uint32_t kTransportNoConnection = 7;

}  // namespace

CSyncStorageGoogle::CSyncStorageGoogle(int32_t storeKind, const CGoogleAccountInfo& account, CServiceGCal* service)
    : CSyncStorageRemote(storeKind), account_(account), service_(service)
{}

CSyncStorageGoogle::~CSyncStorageGoogle() = default;

HRESULT CSyncStorageGoogle::Initialize() { return E_NOT_IMPLEMENTED; }

HRESULT CSyncStorageGoogle::HasChanges(int32_t, int32_t&) { return E_NOT_IMPLEMENTED; }

HRESULT CSyncStorageGoogle::Connect() { return E_NOT_IMPLEMENTED; }

HRESULT CSyncStorageGoogle::LoadItems(int32_t) { return E_NOT_IMPLEMENTED; }

HRESULT CSyncStorageGoogle::PrepareStamp(int32_t) { return S_OK; }

HRESULT CSyncStorageGoogle::LoadOptions()
{
    using namespace settings;
    constexpr SettingsReader worker = SettingsReader::Worker;
    pageSize_ = ReadSetting(GSMR, worker);
    batchSize_ = ReadSetting(GSBB, worker);
    restoreDeleted_ = ReadSetting(GSRC, worker);
    deleteLocally_ = ReadSetting(GSDC, worker);
    ReadSetting(GSBP, worker);
    // requests are sent one by one whatever "GSBP" says
    batching_ = 0;
    hiddenFlag_ = ReadSetting(HF, worker);
    if (HasTraceFlags(CServiceBase::kDiagnosticTraceFlags))
        fieldSelectorsOff_ = 1;
    else
        fieldSelectorsOff_ = ReadSetting(GSAG, worker);
    LOG_LINE(platform::FormatW(u"GSAG %d", fieldSelectorsOff_), LOG_LEVEL_INFO);
    return S_OK;
}

HRESULT CSyncStorageGoogle::SaveChanges(SYNC_STATISTICS& stats)
{
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    const SyncObjList& pairs = run->GetLocalObjects();
    int modified = 0;
    for (const auto& pair : pairs)
        if (pair->googleAction == kSyncActionAdd || pair->googleAction == kSyncActionUpdate ||
            pair->googleAction == kSyncActionDelete)
            ++modified;
    CLogMan::LogMessage(GetThreadLog(), platform::FormatW(u"%d entries modified", modified), LOG_LEVEL_INFO, __FILE__,
                        __LINE__);

    stats.firstIndex = 0;
    stats.endIndex = static_cast<int32_t>(pairs.size());
    const HRESULT hr = SaveStandard(stats);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    SetSyncTime(googleTime_);
    return S_OK;
}

HRESULT CSyncStorageGoogle::SaveStandard(SYNC_STATISTICS&) { return E_NOT_IMPLEMENTED; }

HRESULT CSyncStorageGoogle::SaveBatch(SYNC_STATISTICS&) { return E_NOT_IMPLEMENTED; }

HRESULT CSyncStorageGoogle::EndSession()
{
    SaveAccountRecord();
    return S_OK;
}

HRESULT CSyncStorageGoogle::ReportRequestError(HRESULT code, CSyncObj* object, const std::string& replyText)
{
    if (object)
        object->resultFlags |= kSyncResultFailed;
    if ((!replyText.empty() && IsDiagnosticMode()) || code == E_SERVICE_ERROR || code == E_HTTP_BAD_REQUEST)
        CLogMan::LogMessage(GetThreadLog(), platform::ToUtf16Lenient(MaskSecrets(replyText)), LOG_LEVEL_ERROR, __FILE__,
                            __LINE__);
    if (code == E_HTTP_BACKEND_UNAVAILABLE || code == E_HTTP_INTERNAL_FAILURE || code == E_HTTP_BACKEND_ERROR)
        code = E_SERVICE_UNAVAILABLE;
    return LOG_ERROR(code);
}

HRESULT CSyncStorageGoogle::ReadChangeReply(CSyncObj& object, const std::string& reply, bool insert,
                                            CParserJSON& parser, JsonHandle& root)
{
    root = nullptr;
    if (!parser.Parse(reply.c_str(), &root))
        return LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply));
    if (insert) {
        const WString id = CParserJSON::GetStringW(root, "id");
        if (id.empty())
            return LOG_ERROR(E_UNUSABLE_DATA);
        object.SetGoogleId(id);
        if (IsDiagnosticMode())
            LOG_INFO(id);
    }
    const WString updatedText = CParserJSON::GetStringW(root, "updated");
    FILETIME updated;
    if (updatedText.empty() || !ParseRfc3339DateTime(updatedText, updated))
        return LOG_ERROR_TEXT(E_UNUSABLE_DATA, updatedText);
    object.googleTime = updated;
    return S_OK;
}

void CSyncStorageGoogle::SaveAccountRecord()
{
    if (!service_ || !service_->GetTokenChanged())
        return;
    WString accessToken;
    WString refreshToken;
    service_->GetTokens(accessToken, refreshToken);
    account_.accessToken = accessToken;
    account_.grantedScopes = AnsiToCString(service_->GetGrantedScopes());
    if (WriteAccountRecord(account_))
        service_->SetTokenChanged(0);
    else
        LOG_ERROR(S_FALSE);
}

HRESULT CSyncStorageGoogle::ReportInvalidList(uint32_t status, WString& accountName, WStringView what)
{
    LOG_LINE(platform::FormatW(u"%d ", status) + listId_, LOG_LEVEL_ERROR);
    WString shown;
    if (!listName_.empty() && listName_.front() == u'\n') {
        shown = listName_.substr(1);
    } else {
        shown = listName_;
        // The leading line feed marks the stored choice as unusable, once.
        listName_ = u"\n" + shown;
        accountName = listName_;
        MarkAccountChanged();
    }
    if (ISyncRun* run = GetRun())
        run->SetRunError(E_INVALID_GOOGLE_LIST,
                         u"Invalid Google " + WString(what) + u": " + (shown.empty() ? WString(u"<default>") : shown) +
                             u"\nUse Brightfen for Google Settings to select a Google " + WString(what) + u".");
    SaveAccountRecord();
    return LOG_ERROR(E_INVALID_GOOGLE_LIST);
}

HRESULT CSyncStorageGoogle::ReportDeleteFailure(HRESULT hr, CSyncObj& object, const std::string& replyText)
{
    const HRESULT reported = ReportRequestError(hr, &object, replyText);
    // Gone already is what the request asked for.
    return TakeDeleteFailure(object, GetRun(), hr) ? S_OK : reported;
}

void CSyncStorageGoogle::TakeDeleteReply(CSyncObj& object, const HttpReply& reply, uint8_t keptAction)
{
    COleDateTime serverTime;
    if (ReadServerTime(reply, serverTime))
        object.googleTime = DateTimeToFileTime(serverTime);
    TakeDeleteOutcome(object, GetRun(), keptAction);
}

HRESULT CSyncStorageGoogle::ReportOpenFailure(HRESULT hr, uint32_t status, const std::string& body,
                                              WStringView serviceName, WString& accountName, WStringView what)
{
    const uint32_t transport = status >> 24;
    if (transport != 0) {
        if (ISyncRun* run = GetRun())
            run->SetRunError(E_CANNOT_CONNECT,
                             transport == kTransportHostNotResolved || transport == kTransportNoConnection
                                 ? WString(u"Please connect to the internet to use Brightfen for Google.")
                                 : u"Unable to connect to " + WString(serviceName) + u".");
        return LOG_ERROR(E_ALREADY_REPORTED);
    }
    if ((status & 0xFFFF) == 404)
        return ReportInvalidList(status, accountName, what);
    return ReportRequestError(hr, nullptr, body);
}

void CSyncStorageGoogle::TakeListName(const WString& name, WString& accountName, WStringView label, int level)
{
    if (name.empty()) {
        LOG_ERROR(E_UNUSABLE_DATA);
        return;
    }
    if (name == listName_)
        return;
    LOG_LINE(WString(label) + u" renamed: " + listName_ + u" -> " + name, level);
    listName_ = name;
    accountName = name;
    MarkAccountChanged();
}

void CSyncStorageGoogle::EndListCheck(const COleDateTime& localTime, const COleDateTime& googleTime)
{
    SaveAccountRecord();
    LOG_INFO((listName_.empty() ? WString(u"<default>") : listName_) + u" " + listId_);
    LOG_INFO(u"L:" + FormatDateTime(localTime, u"%c") + u" G:" + FormatDateTime(googleTime, u"%c"));
}

void CSyncStorageGoogle::LogSaveLine(int level, HRESULT code, uint32_t status, const CSyncObj& object) const
{
    WString line = FormatHexForLog(static_cast<uint32_t>(code)) + u" " + FormatHexForLog(status) + u" " +
                   FormatHexForLog(static_cast<uint32_t>(object.recordId));
    if (code != E_SERVICE_UNAVAILABLE)
        line += u" " + object.GetGoogleId();
    LOG_LINE(line, level);
}

void CSyncStorageGoogle::LogSkippedSave(SYNC_STATISTICS& stats, HRESULT code, uint32_t status, const CSyncObj& object,
                                        const char16_t* tag)
{
    LogSaveLine(LOG_LEVEL_WARNING, code, status, object);
    if (ISyncRun* run = GetRun())
        LOG_SYNC_ACTION(*run, LOG_LEVEL_WARNING, tag, object, object.googleAction);
    ++stats.skipped;
}

void CSyncStorageGoogle::LogFailedSave(SYNC_STATISTICS& stats, HRESULT code, uint32_t status, const CSyncObj& object,
                                       const char16_t* tag)
{
    LogSaveLine(LOG_LEVEL_ERROR, code, status, object);
    if (code == E_SERVICE_UNAVAILABLE)
        return;
    ++stats.failed;
    ISyncRun* run = GetRun();
    if (!run)
        return;
    LOG_SYNC_ACTION(*run, LOG_LEVEL_ERROR, tag, object, object.googleAction);
    // The summary names what it counts as not taken, but for a deletion
    // whose item left no title to name.
    const CBaseObj* item = object.GetItem();
    if (!item || (object.googleAction == kSyncActionDelete && item->GetSubject().empty()))
        return;
    ItemNote note;
    note.reason = ItemNoteReason::NotTaken;
    note.googleId = object.GetGoogleId();
    note.title = item->GetSubject();
    if (const CEventObj* event = EventOf(object))
        note.first = event->GetStart();
    note.httpStatus = status & 0xFFFF;
    run->NoteItem(note);
}

WString CSyncStorageGoogle::SaveStepText(const CSyncObj& object)
{
    return object.GetItem() ? WString(object.GetItem()->GetSubject()) : WString(u"<deleted>");
}

HRESULT CSyncStorageGoogle::RunSavePass(SYNC_STATISTICS& stats, int pass,
                                        const std::function<HRESULT(CSyncObj&)>& saveOne)
{
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    SyncObjList& pairs = run->GetLocalObjects();
    HRESULT result = S_OK;
    for (int32_t i = stats.firstIndex; i < stats.endIndex && i < static_cast<int32_t>(pairs.size()); ++i) {
        if (result != S_OK && result != E_UNUSABLE_DATA) {
            LOG_ERROR(result);
            break;
        }
        CSyncObj& object = *pairs[static_cast<size_t>(i)];
        const bool requeued = (object.passFlags & kSyncPassRequeued) != 0;
        if (!PassesRestriction(stats, object) || requeued != (pass == 1))
            continue;
        result = saveOne(object);
    }
    run->SetStepText(u"");
    if (result == E_UNUSABLE_DATA)
        result = S_OK;
    return LOG_ERROR(result);
}

HRESULT CSyncStorageGoogle::RunSavePasses(SYNC_STATISTICS& stats, const std::function<HRESULT(CSyncObj&)>& saveOne,
                                          const std::function<HRESULT(CSyncObj&)>& requeueOne)
{
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    HRESULT hr = RunSavePass(stats, 0, saveOne);
    if (hr != S_OK)
        return LOG_ERROR(hr);

    SyncObjList& pairs = run->GetLocalObjects();
    for (int32_t i = stats.firstIndex; i < stats.endIndex && i >= 0 && i < static_cast<int32_t>(pairs.size()); ++i) {
        CSyncObj& object = *pairs[static_cast<size_t>(i)];
        if (!PassesRestriction(stats, object) || (object.resultFlags & kSyncResultFailed) ||
            !(object.passFlags & kSyncPassRequeued) || object.googleAction != kSyncActionUpdate)
            continue;
        hr = requeueOne(object);
        if (hr != S_OK)
            return hr;
    }

    hr = RunSavePass(stats, 1, saveOne);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    if (!stats.restricted)
        LOG_INFO(
            platform::FormatW(u"%d entries processed", stats.added + stats.updated + stats.deleted + stats.restored));
    return LOG_ERROR(S_OK);
}

HRESULT CSyncStorageGoogle::DeleteToAddAnew(SYNC_STATISTICS& stats, CSyncObj& object, uint32_t goneItemFlags,
                                            uint32_t passFlags, const std::function<HRESULT(uint32_t*)>& deleteOne)
{
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    run->SetStepText(SaveStepText(object));
    TakeSaveOutcome(object, SyncOutcome::DeletingToAddAnew);
    uint32_t status = 0;
    const HRESULT hr = deleteOne(&status);
    if (hr == S_OK) {
        object.itemFlags |= goneItemFlags;
        LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"DELETE", object, object.googleAction);
        object.resultFlags |= kSyncResultSaved;
    } else if (IsPairOnlyFailure(hr) || hr == E_HTTP_GONE) {
        if (hr == E_HTTP_GONE) {
            object.itemFlags |= goneItemFlags;
            TakeSaveOutcome(object, SyncOutcome::Gone);
        }
        object.resultFlags &= ~kSyncResultFailed;
        LogSkippedSave(stats, hr, status, object, u"DELETE");
    } else {
        LogFailedSave(stats, hr, status, object, u"DELETE");
        if (IsItemRefusal(hr, status)) {
            // Not made anew: the item stays on Google as it is, and the pair keeps its record.
            TakeSaveOutcome(object, SyncOutcome::Refused);
            object.passFlags &= ~kSyncPassRequeued;
            return S_OK;
        }
        run->SetStepText(u"");
        return LOG_ERROR(hr);
    }
    RequeueAsAdd(object, passFlags, kSyncStateNone);
    object.itemFlags = 0;
    object.extraFlags = 0;
    object.resultFlags = 0;
    return S_OK;
}

bool CSyncStorageGoogle::PassesRestriction(const SYNC_STATISTICS& stats, const CSyncObj& object)
{
    return !stats.restricted || (object.passFlags & kSyncPassRestrictedSave);
}

bool CSyncStorageGoogle::IsPairOnlyFailure(HRESULT code)
{
    // Google's own refusals are not among them: a change Google did not take
    // counts for the run and is sent again by the next one (IsItemRefusal).
    return code == E_UNUSABLE_DATA;
}

bool CSyncStorageGoogle::IsItemRefusal(HRESULT code, uint32_t status)
{
    // A failed transfer carries curl's code in the top byte.
    if ((status >> 24) != 0)
        return false;
    switch (code) {
    case E_HTTP_UNAUTHORIZED:
    case E_HTTP_INVALID_GRANT:
    case E_AUTHORIZATION_FAILED:
    case E_HTTP_RATE_LIMIT:
    case E_HTTP_QUOTA_EXCEEDED:
    case E_HTTP_INSUFFICIENT_PERMISSIONS:
    case E_HTTP_WRITER_ACCESS_REQUIRED:
    case E_STOP_REQUESTED: return false;
    default: break;
    }
    switch (status & 0xFFFF) {
    case 400:
    case 403:
    case 404:
    case 409:
    case 410:
    case 412: return true;
    default: return false;
    }
}

bool CSyncStorageGoogle::IsDiagnosticMode() const
{
    return service_ && service_->GetTraceFlags() == CServiceBase::kDiagnosticTraceFlags;
}

uint32_t CSyncStorageGoogle::GetRequestCount() const { return service_ ? service_->GetRequestCount() : 0; }

void CSyncStorageGoogle::SetList(WStringView id, WStringView name)
{
    listId_.assign(id);
    listName_.assign(name);
    SetName(id);
}

bool CSyncStorageGoogle::HasTraceFlags(uint32_t flags) const
{
    return service_ && (service_->GetTraceFlags() & flags) == flags;
}

void CSyncStorageGoogle::MarkAccountChanged()
{
    if (service_)
        service_->SetTokenChanged(1);
}

void CSyncStorageGoogle::AddUnreadableId(WStringView id)
{
    if (!id.empty() && !IsUnreadableId(id))
        unreadableIds_.emplace_back(id);
}

void CSyncStorageGoogle::LeaveOnGoogle(JsonHandle entry, const FILETIME* since, ItemNote note, WStringView pairId)
{
    if (note.reason == ItemNoteReason::Unreadable)
        ++unreadableCount_;
    ISyncRun* run = GetRun();
    note.heldLocally = run && !pairId.empty() && run->HasStoredPair(pairId);
    if (note.heldLocally)
        HoldBackBefore(entry, since);
    if (run)
        run->NoteItem(note);
}

void CSyncStorageGoogle::HoldBackBefore(JsonHandle entry, const FILETIME* since)
{
    FILETIME before{};
    const WString updatedText = CParserJSON::GetStringW(entry, "updated");
    if (!updatedText.empty() && ParseRfc3339DateTime(updatedText, before))
        AddFileTimeMilliseconds(before, -1000);
    else if (since)
        before = *since;
    if (!holdingBack_ || FileTimeIsLater(heldBackTo_, before))
        heldBackTo_ = before;
    holdingBack_ = true;
    LOG_LINE(u"Read again from " + FileTimeToIsoText(heldBackTo_), LOG_LEVEL_WARNING);
}

void CSyncStorageGoogle::StartLoadCount()
{
    unreadableCount_ = 0;
    holdingBack_ = false;
}

FILETIME CSyncStorageGoogle::HeldBack(const FILETIME& reached) const
{
    return holdingBack_ && FileTimeIsLater(reached, heldBackTo_) ? heldBackTo_ : reached;
}

bool CSyncStorageGoogle::IsUnreadableId(WStringView id) const
{
    for (const WString& known : unreadableIds_)
        if (known == id)
            return true;
    return false;
}

HRESULT CSyncStorageGoogle::SendGoogleRequest(const char* method, const std::string& url, const std::string* body,
                                              HttpReply& reply, bool repeatable)
{
    reply = HttpReply();
    if (!service_ || !service_->InitCurl())
        return reply.result = LOG_ERROR(E_INVALID_STATE);
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.repeatable = repeatable;
    const bool gzip = service_->GetGzip() != 0;
    if (gzip)
        request.headers.push_back("Accept-Encoding: gzip");
    if (body) {
        request.headers.push_back("Content-Type: application/json");
        std::string sent = *body;
        // The caller keeps the plain body for its log lines and a repaired retry.
        if (gzip && GzipRequestBody(sent))
            request.headers.push_back("Content-Encoding: gzip");
        request.body = std::move(sent);
    }
    return reply.result = service_->SendRequestWithRetry(request, reply);
}

HRESULT CSyncStorageGoogle::WalkPages(
    const std::string& base,
    const std::function<HRESULT(const std::string& url, CParserJSON& parser, JsonHandle& page)>& readPage)
{
    // A page may hold fewer items than asked for, or none, while more follow;
    // only "nextPageToken" tells, so a walk ends on its own only when a page
    // has none. A token met again, or more than any list holds, would keep the
    // walk going for ever: it is given up, and the caller ends its step.
    std::string url = base;
    std::unordered_set<std::string> tokens;
    size_t pages = 0;
    size_t items = 0;
    // Each reply is decoded into the memory of the last page's text, which the
    // items read from the pages would take otherwise, leaving every page fresh
    // memory to fault in.
    std::string spent;
    for (;;) {
        if (IsSyncStopRequested())
            return LOG_ERROR(E_STOP_REQUESTED);
        if (service_)
            service_->KeepReplyRoom(std::move(spent));
        CParserJSON parser;
        JsonHandle page = nullptr;
        const HRESULT hr = readPage(url, parser, page);
        if (hr != S_OK)
            return hr;
        ++pages;
        items += CParserJSON::GetArraySize(CParserJSON::GetSubObject(page, "items"));
        if (!HasNextPage(page))
            return S_OK;
        const char* token = CParserJSON::GetStringA(page, "nextPageToken");
        const char* why = nullptr;
        if (!tokens.insert(token).second)
            why = "a page token came again";
        else if (items > kMaxWalkItems || pages >= kMaxWalkPages)
            why = "more pages than any list has";
        if (why) {
            LOG_LINE(platform::FormatW(u"The Google list does not end (%s): %d pages, %d items read; nothing of it "
                                       u"is taken as deleted.",
                                       why, static_cast<int>(pages), static_cast<int>(items)),
                     LOG_LEVEL_ERROR);
            return LOG_ERROR(E_GOOGLE_LIST_ENDLESS);
        }
        url = base + "&pageToken=" + PercentEncode(token);
        spent = parser.ReleaseText();
    }
}

HRESULT CSyncStorageGoogle::FetchListPage(const std::string& url, const char16_t* loadingText,
                                          const char16_t* processingText, HttpReply& reply, COleDateTime& serverTime)
{
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    run->SetStatusText(loadingText);
    const HRESULT hr = SendGoogleRequest("GET", url, nullptr, reply);
    if (FAILED(hr))
        return ReportRequestError(hr, nullptr, reply.body);
    if (!ReadServerTime(reply, serverTime))
        return LOG_ERROR(E_INVALID_VALUE);
    run->SetStatusText(processingText);
    return S_OK;
}

bool CSyncStorageGoogle::HasNextPage(JsonHandle page)
{
    const char* token = CParserJSON::GetStringA(page, "nextPageToken");
    return token && *token;
}

bool CSyncStorageGoogle::ReadServerTime(const HttpReply& reply, COleDateTime& serverTime)
{
    if (ParseHttpDate(reply.date.c_str(), serverTime))
        return true;
    LOG_LINE(platform::ToUtf16Lenient(reply.date), LOG_LEVEL_ERROR);
    return false;
}

const FILETIME* CSyncStorageGoogle::SinceUnlessTooOld(const FILETIME& stamp, bool tooOld)
{
    if (!tooOld)
        return &stamp;
    LOG_LINE(FileTimeToIsoText(stamp), LOG_LEVEL_WARNING);
    return nullptr;
}

bool CSyncStorageGoogle::IsRefusedSince(HRESULT hr)
{
    if (hr != E_HTTP_FULL_SYNC_REQUIRED)
        return false;
    LOG_LINE(u"Google no longer keeps the changes since the last run: the whole list is read.", LOG_LEVEL_WARNING);
    return true;
}

HRESULT CSyncStorageGoogle::LoadWholeIfRefused(const FILETIME* since,
                                               const std::function<HRESULT(const FILETIME* since, int& pages)>& load)
{
    int pages = 0;
    const HRESULT hr = load(since, pages);
    if (!since || pages != 0 || !IsRefusedSince(hr))
        return hr;
    pages = 0;
    return load(nullptr, pages);
}

bool CSyncStorageGoogle::TakesLaterCopy(JsonHandle item, const WString& id, const FILETIME& earlier,
                                        const std::function<void(CSyncObj&)>& leaving)
{
    const WString updatedText = CParserJSON::GetStringW(item, "updated");
    FILETIME updated;
    if (!ParseRfc3339DateTime(updatedText, updated) || !FileTimeIsLater(updated, earlier)) {
        LOG_LINE(u"AGAIN " + id + u" " + updatedText, LOG_LEVEL_WARNING);
        return false;
    }
    LOG_LINE(u"AGAIN+ " + id + u" " + updatedText, LOG_LEVEL_WARNING);
    SyncObjList& pairs = GetRun()->GetGoogleObjects();
    for (size_t i = pairs.size(); i-- > 0;) {
        CSyncObj& copy = *pairs[i];
        if (copy.GetGoogleId() != id || copy.IsOccurrenceOnly())
            continue;
        if (leaving)
            leaving(copy);
        pairs.erase(pairs.begin() + static_cast<ptrdiff_t>(i));
        break;
    }
    return true;
}

bool CSyncStorageGoogle::NeedsGoogleLoad(const ISyncRun& run)
{
    return run.GetDirection() != kDirectionToGoogle || run.IsFullSync() || run.GetLoadDataFileChanges();
}

std::unordered_map<WStringView, CSyncObj*> CSyncStorageGoogle::LocalPairsById(ISyncRun& run)
{
    std::unordered_map<WStringView, CSyncObj*> byId;
    byId.reserve(run.GetLocalObjects().size());
    for (const auto& pair : run.GetLocalObjects())
        if (!pair->GetGoogleId().empty())
            byId.emplace(pair->GetGoogleId(), pair.get());
    return byId;
}

HRESULT CSyncStorageGoogle::ReportProbeFailure(HRESULT hr, const HttpReply& reply, WStringView serviceName,
                                               WString& accountName, WStringView what)
{
    // Too far back for Google: the run goes ahead and reads the list whole.
    if (IsRefusedSince(hr))
        return S_OK;
    if ((reply.status & 0xFFFF) == 401) {
        LOG_ERROR_TEXT(hr, platform::ToUtf16Lenient(reply.body));
        return S_OK;
    }
    return ReportOpenFailure(hr, reply.status, reply.body, serviceName, accountName, what);
}

HRESULT CSyncStorageGoogle::MissingMember(const char* name, JsonHandle object)
{
    JsonHandle value = CParserJSON::GetSubObject(object, name);
    return LOG_ERROR_TEXT(E_MISSING_MEMBER,
                          platform::ToUtf16Lenient(name) + u" " + (value ? CParserJSON::WriteDocument(value) : u"-"));
}
