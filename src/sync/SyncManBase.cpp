#include "sync/SyncManBase.h"

#include "sync/PairIdentity.h"

#include "calendar/EventObj.h"
#include "calendar/EventZoneMove.h"
#include "calendar/ItemTypeMan.h"
#include "calendar/TaskObj.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "google/LibicalSupport.h"
#include "platform/Format.h"
#include "platform/TimeZone.h"
#include "sync/BackupItem.h"
#include "sync/StopRequest.h"
#include "sync/SyncStateFormat.h"
#include "sync/SyncStateHeld.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <new>
#include <optional>

namespace {

constexpr size_t kFrameWidth = 58;

#define RETURN_IF_FAILED(expression)      \
    do {                                  \
        const HRESULT hr_ = (expression); \
        if (hr_ != S_OK)                  \
            return LOG_ERROR(hr_);        \
    } while (0)

const WString& FrameRow()
{
    static const WString row(kFrameWidth, u'=');
    return row;
}

WString ItemTextOf(const CSyncObj& object)
{
    return object.GetItem() ? WString(object.GetItem()->GetSubject()) : WString();
}

}  // namespace

bool IsQuietRunResult(HRESULT code)
{
    const uint32_t u = static_cast<uint32_t>(code);
    return code == S_FALSE || (u >= 0x80040500u && u <= 0x80040509u);
}

CSyncManBase::CSyncManBase(platform::HostWindow hostWindow, int32_t automatic,
                           std::unique_ptr<CSyncStorageBase> localStore,
                           std::unique_ptr<CSyncStorageRemote> googleStore)
    : hostWindow_(hostWindow),
      automatic_(automatic),
      localStore_(std::move(localStore)),
      googleStore_(std::move(googleStore))
{
    rangeStart_.SetStatus(COleDateTime::null);
    rangeEnd_.SetStatus(COleDateTime::null);
}

CSyncManBase::~CSyncManBase() { ResetSyncObjects(); }

// ---- the run chain

HRESULT CSyncManBase::Run()
{
    if (!IsLibicalLoaded()) {
        LOG_LINE(FormatHexForLog(GetLibicalLoadError()), LOG_LEVEL_INFO);
        return LOG_ERROR(E_REINSTALL_REQUIRED);
    }
    HRESULT result = S_OK;
    try {
        result = Synchronize();
    } catch (const std::bad_alloc&) {
        result = LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    } catch (...) {
        result = LOG_ERROR(E_UNEXPECTED);
    }
    if (result == E_SYNC_NOT_NEEDED || result == E_SYNC_DISABLED || result == E_SYNC_DEFERRED)
        return result;
    if (result != S_OK) {
        LOG_ERROR(result);
        if (logDetail_)
            LOG_ERROR(result);
    }
    return result;
}

void CSyncManBase::LogFramedLines(WStringView text, bool leadingBlank)
{
    if (leadingBlank)
        LOG_LINE(u" ", LOG_LEVEL_INFO);
    LOG_LINE(FrameRow(), LOG_LEVEL_INFO);
    LOG_LINE(text, LOG_LEVEL_INFO);
    LOG_LINE(FrameRow(), LOG_LEVEL_INFO);
}

void CSyncManBase::LogClosingLines(WStringView what, WStringView separator)
{
    LogFramedLines(WString(GetServiceName(kind_)) + WString(separator) + u"synchronization " + WString(what) + u" " +
                       FormatDateTime(GetCurrentDateTime(), u"%c"),
                   false);
}

HRESULT CSyncManBase::Synchronize()
{
    LogFramedLines(WString(GetServiceName(kind_)) + u" synchronization started", true);

    localStore_->SetRun(this);
    googleStore_->SetRun(this);

    RETURN_IF_FAILED(Prepare());
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();
    RETURN_IF_FAILED(PrepareStoreStamps(kind_));
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();
    RETURN_IF_FAILED(LoadRangeSettings(kind_));
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    const HRESULT needed = CheckSyncNeeded(kind_);
    if (needed == E_SYNC_DISABLED) {
        LogFramedLines(WString(GetServiceName(kind_)) + u" synchronization disabled", false);
        return E_SYNC_DISABLED;
    }
    if (needed == E_SYNC_NOT_NEEDED) {
        // the kind names the summary's lines
        SYNC_STATISTICS localStats;
        SYNC_STATISTICS googleStats;
        InitSyncStatistics(localStats, this, kind_);
        InitSyncStatistics(googleStats, this, kind_);
        LogRunSummary(localStats, googleStats);
        LogClosingLines(u"complete");
        return E_SYNC_NOT_NEEDED;
    }
    if (needed == E_SYNC_DEFERRED) {
        LogClosingLines(u"processed");
        return E_SYNC_DEFERRED;
    }
    RETURN_IF_FAILED(needed);

    // the host learns that a real run starts
    platform::PostHostMessage(hostWindow_, QMTR_MESSAGE_SYNC_STARTED, 1, 0);

    RETURN_IF_FAILED(ConnectRemoteStore());
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();
    RETURN_IF_FAILED(OnConnected());
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    SYNC_STATISTICS localStats;
    SYNC_STATISTICS googleStats;
    InitSyncStatistics(localStats, this, kind_);
    InitSyncStatistics(googleStats, this, kind_);
    HRESULT result = E_NOT_IMPLEMENTED;
    if (kind_ == kItemKindEvent)
        result = SynchronizeEvents(localStats, googleStats);
    else if (kind_ == kItemKindTask)
        result = SynchronizeTasks(localStats, googleStats);
    googleStats.unreadable = googleStore_->GetUnreadableCount();

    if (result == S_OK || IsQuietRunResult(result)) {
        LogRunSummary(localStats, googleStats);
        if (result != S_OK)
            return LOG_ERROR(result);
    } else if (result == E_SYNC_DEFERRED) {
        LogClosingLines(u"processed");
        return S_OK;
    } else {
        return LOG_ERROR(result);
    }

    // Google stopping the save for the whole calendar (read-only, rate or
    // usage limits) says more than that some changes were not taken. An entry
    // Google sends that the data file cannot take is named in the summary: no
    // later run could take it either, so it fails no run.
    const bool saveStopped = runError_ == E_HTTP_WRITER_ACCESS_REQUIRED || runError_ == E_HTTP_QUOTA_EXCEEDED ||
                             runError_ == E_HTTP_RATE_LIMIT;
    if (googleStats.failed != 0 && !saveStopped)
        runError_ = E_SEND_CHANGES_FAILED;
    // The kind run wrote the data file's own sync time before its sync state,
    // so that a run ended between the two leaves a pair the next run takes;
    // the time is written here only when it is not there yet.
    RETURN_IF_FAILED(SaveLastSyncTime(kind_));
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    if (runError_ != S_OK) {
        result = LOG_ERROR(runError_);
        if (!IsQuietRunResult(result))
            return result;
    }
    LogClosingLines(u"complete", logDetail_ ? u" - " : u" ");
    return result;
}

void CSyncManBase::SetRunError(HRESULT code, WStringView text)
{
    if (code == E_ALREADY_REPORTED) {
        LOG_LINE(FormatHexForLog(static_cast<uint32_t>(code)) + u" " + WString(text), LOG_LEVEL_INFO);
        return;
    }
    if (!runErrorText_.empty()) {
        LOG_LINE(FormatHexForLog(static_cast<uint32_t>(runError_)) + u" " + runErrorText_, LOG_LEVEL_ERROR);
        LOG_LINE(FormatHexForLog(static_cast<uint32_t>(code)) + u" " + WString(text), LOG_LEVEL_ERROR);
    }
    runError_ = code;
    runErrorText_.assign(text);
}

// ---- pairing

HRESULT CSyncManBase::SyncServerObjects(int32_t kind)
{
    if (IsSyncStopRequested())
        return LOG_ERROR(E_STOP_REQUESTED);
    const CSyncObjIdIndex::Scope localIndex(localById_);
    const CSyncObjIdIndex::Scope googleIndex(googleById_);
    // pairs that a handler appends are not visited by this pass
    const size_t count = localObjects_.size();
    for (size_t i = 0; i < count; ++i) {
        const HRESULT hr = SyncServerObjOfDirection(kind, *localObjects_[i]);
        if (hr != S_OK)
            return LOG_ERROR(hr);
    }
    return S_OK;
}

HRESULT CSyncManBase::SyncServerObjOfDirection(int32_t kind, CSyncObj& object)
{
    switch (direction_) {
    case kDirectionTwoWay: return SyncServerObjTwoWay(kind, object);
    case kDirectionToGoogle: return SyncServerObjServerToClient(kind, object);
    case kDirectionFromGoogle: return SyncServerObjClientToServer(kind, object);
    default: return E_INVALID_STATE;
    }
}

HRESULT CSyncManBase::SyncClientObjects(int32_t kind)
{
    const CSyncObjIdIndex::Scope localIndex(localById_);
    const CSyncObjIdIndex::Scope googleIndex(googleById_);
    const size_t count = googleObjects_.size();
    for (size_t i = 0; i < count; ++i) {
        CSyncObj& object = *googleObjects_[i];
        HRESULT hr;
        switch (direction_) {
        case kDirectionToGoogle: hr = SyncClientObjServerToClient(kind, object); break;
        case kDirectionFromGoogle: hr = SyncClientObjClientToServer(kind, object); break;
        default: hr = SyncClientObjTwoWay(kind, object); break;
        }
        if (hr != S_OK)
            return LOG_ERROR(hr);
    }
    return S_OK;
}

void CSyncManBase::MergeSyncObjState(CSyncObj& target, CSyncObj& source, BOOL takeItem)
{
    if (takeItem) {
        if (!target.GetItem()) {
            target.SetItem(source.TakeItem());
        } else {
            const int merged = ResolveConflict(target, source);
            // a negative answer leaves the pair as it was
            if (merged < 0)
                return;
            if (merged != 1 && merged != 3)
                target.googleAction = kSyncActionUpdate;
        }
        if (target.GetItem())
            target.GetItem()->ResolveItemType(localStore_->GetItemTypeMan());
    }

    bool changed = false;
    if (FileTimeIsLater(source.googleTime, target.googleTime)) {
        target.googleTime = source.googleTime;
        changed = true;
    }
    target.checksum = source.checksum;
    if (source.googleForm != 0)
        target.googleForm = source.googleForm;
    if (target.GetGoogleId() != source.GetGoogleId()) {
        target.SetGoogleId(source.GetGoogleId());
        changed = true;
    }
    if (target.itemFlags != source.itemFlags) {
        target.itemFlags = source.itemFlags;
        changed = true;
    }
    if (target.sequence != source.sequence) {
        target.sequence = source.sequence;
        changed = true;
    }
    if (target.colorId != source.colorId) {
        target.colorId = source.colorId;
        changed = true;
    }
    if (changed && target.recordAction != kSyncActionDelete)
        target.recordAction = kSyncActionUpdate;
}

int CSyncManBase::IsInDateRange(const CBaseObj& item) const
{
    if (item.GetKind() == kItemKindEvent) {
        if (rangeMode_ == kRangeDisabled)
            return 0;
        if (rangeMode_ != kRangeFromPast && rangeMode_ != kRangeWindow)
            return 1;
        const auto& event = static_cast<const CEventObj&>(item);
        if (event.HasStateFlags(kStateRecurring)) {
            if (rangeMode_ == kRangeWindow && rangeEnd_ < event.GetPatternStart())
                return 0;
            if (!(event.GetRecurrenceWord() & kRecurHasEnd))
                return 1;
            return event.GetPatternEnd() < rangeStart_ ? 0 : 1;
        }
        if (rangeMode_ == kRangeWindow && rangeEnd_ < event.GetStart())
            return 0;
        if (event.GetDuration().GetTotalDays() == 0.0)
            return event.GetStart() < rangeStart_ ? 0 : 1;
        return event.GetStart() + event.GetDuration() <= rangeStart_ ? 0 : 1;
    }
    if (item.GetKind() == kItemKindTask) {
        const auto& task = static_cast<const CTaskObj&>(item);
        switch (rangeMode_) {
        case kRangeAll: return 1;
        case kRangeDisabled: return 0;
        case kRangeFromPast: return task.IsCompleted() ? 0 : 1;
        case kRangeWindow:
            if (task.IsCompleted())
                return 0;
            if (!task.HasStateFlags(kStateDueDate))
                return 1;
            if (task.GetDueDate() < rangeStart_)
                return 0;
            if (task.GetDueDate() < rangeEnd_)
                return 1;
            if (task.HasStateFlags(kStateStartDate) && task.GetStartDate() >= rangeEnd_)
                return 0;
            return 1;
        default: return 1;
        }
    }
    return 0;
}

void CSyncManBase::SetStatusText(WStringView) {}

void CSyncManBase::SetStepText(WStringView) {}

FILETIME CSyncManBase::GetStorageSyncTime(int32_t storeKind) const
{
    return storeKind == kStoreKindFile ? localStore_->GetSyncTime() : googleStore_->GetSyncTime();
}

void CSyncManBase::SetStorageSyncTime(int32_t storeKind, const FILETIME& time)
{
    if (storeKind == kStoreKindFile)
        localStore_->SetSyncTime(time);
    else
        googleStore_->SetSyncTime(time);
}

// ---- base behaviour of the virtual operations

void CSyncManBase::ResetSyncObjects()
{
    localObjects_.clear();
    googleObjects_.clear();
    ResetBackupItems();
}

std::string_view CSyncManBase::HeldCopyOf(const CBackupItem& stored) const
{
    if (stored.heldLength == 0 || stored.heldAt > heldCopies_.size() ||
        stored.heldLength > heldCopies_.size() - stored.heldAt)
        return {};
    return {reinterpret_cast<const char*>(heldCopies_.data()) + stored.heldAt, stored.heldLength};
}

std::string_view CSyncManBase::StoredHeldCopy(const CSyncObj& object)
{
    if (object.HasNoGoogleId() || heldCopies_.empty())
        return {};
    const CBackupItem* stored = FindBackupItem(nullptr, object.GetGoogleId());
    if (!stored || stored->googleId != object.GetGoogleId())
        return {};
    return syncstate::HeldCopyFor(HeldCopyOf(*stored), object.GetGoogleId());
}

void CSyncManBase::ReleaseGoogleObjects() { SyncObjList().swap(googleObjects_); }

void CSyncManBase::ResetBackupItems()
{
    backupItems_.clear();
    std::vector<uint8_t>().swap(heldCopies_);
    backupByKey_.clear();
    backupByGoogleId_.clear();
    backupIndexed_ = 0;
    savedAfterState_ = false;
    stateSetAside_ = false;
    stateStampOfCopy_ = {};
    dataFileStampOfCopy_ = FILETIME{};
    unrecordedSince_ = FILETIME{};
}

void CSyncManBase::MarkStateSetAside(const Instant& stateStamp, const FILETIME& dataFileStamp)
{
    stateSetAside_ = true;
    stateStampOfCopy_ = stateStamp;
    dataFileStampOfCopy_ = dataFileStamp;
}

bool CSyncManBase::DataFilePredates(const CBackupItem& stored) const
{
    if (!stateSetAside_)
        return false;
    // compared as instants once the data file's zone is known
    const FILETIME copy = DataFileInstantOf(dataFileStampOfCopy_);
    const bool older = IsZeroFileTime(dataFileStampOfCopy_) || FileTimeIsLater(stateStampOfCopy_.at, copy);
    return older && FileTimeIsLater(RecordedInstantOf(stored), copy);
}

FILETIME CSyncManBase::RecordedInstantOf(const CBackupItem& stored) const
{
    return CRunClock::InstantOf({stored.localTime}, ZoneOfRecord(stored)).at;
}

HRESULT CSyncManBase::LoadSettings() { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::Prepare() { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::OnConnected() { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::ConnectRemoteStore() { return S_OK; }
HRESULT CSyncManBase::BeforeLoadStores() { return S_OK; }
HRESULT CSyncManBase::BeforeSaveServerStore() { return S_OK; }
HRESULT CSyncManBase::SynchronizeEvents(SYNC_STATISTICS&, SYNC_STATISTICS&) { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::SynchronizeTasks(SYNC_STATISTICS&, SYNC_STATISTICS&) { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::VerifyUploadedChanges(SYNC_STATISTICS&, SYNC_STATISTICS&) { return S_OK; }
HRESULT CSyncManBase::SyncServerObjTwoWay(int32_t, CSyncObj&) { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::SyncServerObjServerToClient(int32_t, CSyncObj&) { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::SyncServerObjClientToServer(int32_t, CSyncObj&) { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::SyncClientObjTwoWay(int32_t, CSyncObj&) { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::SyncClientObjServerToClient(int32_t, CSyncObj&) { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::SyncClientObjClientToServer(int32_t, CSyncObj&) { return E_NOT_IMPLEMENTED; }

HRESULT CSyncManBase::PrepareStoreStamps(int32_t kind)
{
    HRESULT hr = googleStore_->PrepareStamp(kind);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    hr = localStore_->PrepareStamp(kind);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    return S_OK;
}

HRESULT CSyncManBase::SaveLastSyncTime(int32_t) { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::LoadRangeSettings(int32_t) { return S_OK; }
HRESULT CSyncManBase::CheckSyncNeeded(int32_t) { return E_NOT_IMPLEMENTED; }
HRESULT CSyncManBase::LoadServerStore(int32_t kind)
{
    googleByKey_.reset();
    HRESULT hr = localStore_->LoadItems(kind);
    if (hr == S_OK && !clock_.DataFileZoneDecided())
        hr = AdmitLoadsByAgreement();
    undecidedLoads_.clear();
    googleByKey_.reset();
    return hr;
}

void CSyncManBase::IndexGoogleKeys() const
{
    // The keys the data file's items carry: their own, or the one made from
    // Google's id for an item taken from Google.
    googleByKey_.emplace();
    for (const auto& google : googleObjects_) {
        if (!google->GetItem() || google->googleState == kSyncStateDeleted)
            continue;
        if (!google->keyText.empty())
            googleByKey_->emplace(FoldTextCase(google->keyText), google.get());
        if (!google->HasNoGoogleId())
            googleByKey_->emplace(FoldTextCase(KeyOfGoogleItem(googleStore_->GetListId(), google->GetGoogleId())),
                                  google.get());
    }
}

const CSyncObj* CSyncManBase::GoogleCopyByKey(const CSyncObj& local) const
{
    if (local.keyText.empty())
        return nullptr;
    // made once a load needs it: a run with the data file's own state does not
    if (!googleByKey_)
        IndexGoogleKeys();
    const auto found = googleByKey_->find(FoldTextCase(local.keyText));
    return found == googleByKey_->end() ? nullptr : found->second;
}

HRESULT CSyncManBase::AdmitLoadsByAgreement()
{
    // What the user changed in the host since the data file's last run may
    // be a move on the computer's clock; the rest holds the times the runs
    // wrote, in the data file's zone.
    std::vector<ZoneSample> written;
    std::vector<ZoneSample> typedSince;
    std::vector<const CSyncObj*> unkeyed;
    std::vector<const CSyncObj*> unkeyedTypedSince;
    for (const auto& [local, store] : undecidedLoads_) {
        const CBaseObj* item = local->GetItem();
        if (!item || item->IsDeleted())
            continue;
        const bool since = ModifiedAfterTheLastRun(*item);
        if (const CSyncObj* google = GoogleCopyByKey(*local))
            AddZoneSamples(*local, *google, since ? typedSince : written);
        else
            (since ? unkeyedTypedSince : unkeyed).push_back(local.get());
    }
    AddUnkeyedZoneSamples(unkeyed, written);
    AddUnkeyedZoneSamples(unkeyedTypedSince, typedSince);
    WString zone;
    if (ZoneOfAgreement(written, typedSince, zone))
        DecideDataFileZone(zone, u"agreement", true);
    else if (clock_.ToldByOtherKind(zone))
        DecideDataFileZone(zone, u"other kind");
    else
        DecideDataFileZone(clock_.ComputerZone(), u"computer");
    OnDataFileZoneDecided();
    std::vector<std::pair<std::unique_ptr<CSyncObj>, CSyncStorageBase*>> loads;
    loads.swap(undecidedLoads_);
    for (auto& [local, store] : loads) {
        const HRESULT hr = AddLoadedObject(local, *store);
        if (hr != S_OK && hr != E_NO_STORED_RECORD)
            return LOG_ERROR(hr);
    }
    return S_OK;
}

bool CSyncManBase::ZoneOfAgreement(std::vector<ZoneSample>& written, std::vector<ZoneSample>& typedSince, WString& zone)
{
    // The items nobody changed since the data file's last run tell where they
    // agree; the user's edits since only where they do not.
    if (ZoneOfAgreement(written, zone))
        return true;
    written.insert(written.end(), typedSince.begin(), typedSince.end());
    return ZoneOfAgreement(written, zone);
}

bool CSyncManBase::ZoneOfAgreement(std::vector<ZoneSample>& samples, WString& zone)
{
    // enough to tell a zone, few enough that every zone may be tried
    constexpr size_t kMostSamples = 64;
    if (samples.size() > kMostSamples)
        samples.resize(kMostSamples);
    if (samples.empty())
        return false;
    // Where any item agrees with Google on the computer's clock, the data file
    // is on it: the others there are the user's moves, however many agree
    // elsewhere.
    size_t agreeing = 0;
    if (CRunClock::ZoneOfAgreement(samples, {clock_.ComputerZone()}, zone, agreeing))
        return true;
    // Then a zone the run knows of that most items agree in; only where none
    // does, the main zone of every region too, for a data file that has come
    // from elsewhere (listing them costs more than the rest of the decision).
    // The zones the run knows of come first, and so win a tie. A single item
    // that agrees in another zone than the computer's may be one the user
    // moved by as many hours (within the hour after the last run, it is not
    // told from the run's own writes): it tells nothing alone.
    std::vector<WString> more = ZonesOfGoogle();
    if (CRunClock::ZoneOfAgreement(samples, clock_.KnownZones(more), zone, agreeing) && agreeing * 2 > samples.size())
        return agreeing >= kFewestSamplesOfAMove;
    const std::vector<WString> regions = platform::GetMainZoneIds();
    more.insert(more.end(), regions.begin(), regions.end());
    return CRunClock::ZoneOfAgreement(samples, clock_.KnownZones(std::move(more)), zone, agreeing) &&
           agreeing >= kFewestSamplesOfAMove;
}

void CSyncManBase::DecideDataFileZone(WStringView zone, const char16_t* why, bool told)
{
    clock_.DecideDataFileZone(zone, why, told);
    clock_.NoteStamp(dataFileStampAtStart_, clock_.DataFileZone());
}

bool CSyncManBase::TypedSinceTheLastRun(const CBaseObj& item) const
{
    if (clock_.DataFileZoneApart().empty() || IsZeroFileTime(dataFileStampAtStart_))
        return false;
    // The items the last run wrote carry its clock, the data file's, and a
    // time within its run after the stamp; what the user typed since carries
    // the computer's clock.
    const Instant asDataFile = clock_.InstantOfDataFileTime({DateTimeToFileTime(item.GetModifiedTime())});
    const uint64_t lastRunEnd =
        platform::FileTimeToTicks(clock_.InstantOfDataFileTime({dataFileStampAtStart_}).at) + kLongestRunTicks;
    return platform::FileTimeToTicks(asDataFile.at) > lastRunEnd;
}

bool CSyncManBase::ModifiedAfterTheLastRun(const CBaseObj& item) const
{
    if (IsZeroFileTime(dataFileStampAtStart_))
        return false;
    // Before the data file's zone is known: the last run wrote its stamp and
    // its items' modified times on one clock, whichever it was.
    const uint64_t lastRunEnd = platform::FileTimeToTicks(dataFileStampAtStart_) + kLongestRunTicks;
    return platform::FileTimeToTicks(DateTimeToFileTime(item.GetModifiedTime())) > lastRunEnd;
}

Instant CSyncManBase::ModifiedInstantOf(const CBaseObj& item) const
{
    const WallTime modified{DateTimeToFileTime(item.GetModifiedTime())};
    return TypedSinceTheLastRun(item) ? CRunClock::InstantOf(modified) : clock_.InstantOfDataFileTime(modified);
}

bool CSyncManBase::ModifiedBefore(const CBaseObj& local, const CBaseObj& google) const
{
    const Instant here = ModifiedInstantOf(local);
    const Instant there = CRunClock::InstantOf({DateTimeToFileTime(google.GetModifiedTime())});
    return FileTimeIsLater(there.at, here.at);
}

void CSyncManBase::AddZoneSamples(const CSyncObj&, const CSyncObj&, std::vector<ZoneSample>&) {}

void CSyncManBase::AddUnkeyedZoneSamples(const std::vector<const CSyncObj*>&, std::vector<ZoneSample>&) {}

std::vector<WString> CSyncManBase::ZonesOfGoogle() { return {}; }
HRESULT CSyncManBase::LoadClientStore(int32_t kind) { return googleStore_->LoadItems(kind); }
HRESULT CSyncManBase::SaveServerStore(SYNC_STATISTICS& stats) { return localStore_->SaveChanges(stats); }
HRESULT CSyncManBase::SaveClientStore(SYNC_STATISTICS& stats) { return googleStore_->SaveChanges(stats); }

HRESULT CSyncManBase::AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store)
{
    // The data file's times are taken once their zone is known: where nothing
    // told it before, the items themselves do, once all are loaded.
    if (!clock_.DataFileZoneDecided()) {
        undecidedLoads_.emplace_back(std::move(object), &store);
        return S_OK;
    }
    CSyncObj& pair = *object;
    const CBaseObj* item = pair.GetItem();
    const WString keyText = item ? WString(item->GetSyncKey()) : pair.keyText;
    CBackupItem* stored = FindBackupItem(&keyText, {});
    if (stored) {
        if (stored->recordId != pair.recordId) {
            LOG_LINE(platform::FormatW(u"%d %d %s", stored->recordId, pair.recordId, keyText), LOG_LEVEL_WARNING);
            stored->recordId = pair.recordId;
        }
        ApplyBackupItem(pair, *stored);
    } else {
        // no recorded time to compare with
        ClearFileTime(pair.localTime);
    }
    store.AddObjectInfo(item ? item->GetKind() : pair.itemKind, pair.recordId, keyText);
    if (!stateOfDataFile_)
        BringDataFileTimesToComputerZone(pair);
    // what the sync state records of the pair unless the run writes the item
    if (item && !item->IsDeleted() && !pair.HasNoGoogleId())
        pair.dataFileContents = ContentChecksumOf(pair);

    if (!SetServerState(pair, stored)) {
        object.reset();
        return S_OK;
    }
    if (stored && stateOfDataFile_)
        BringToComputerZone(pair, *stored);
    if (item)
        pair.localTime = DateTimeToFileTime(item->GetModifiedTime());
    if (FileTimeIsLater(pair.localTime, localStore_->GetSyncTime()))
        SetStepText(ItemTextOf(pair));
    localObjects_.push_back(std::move(object));
    return S_OK;
}

void CSyncManBase::BringToComputerZone(CSyncObj& pair, const CBackupItem& stored)
{
    // The times the user did not touch since the run that recorded them are
    // still of that run's zone; those the user set here are of this one.
    const WString& zone = ZoneOfRecord(stored);
    CEventObj* event = EventOf(pair);
    if (zone.empty() || !event || event->IsDeleted() || !stored.hasContentChecksum ||
        event->GetContentHash(kHashSchedule) != static_cast<uint32_t>(stored.scheduleHash))
        return;
    const uint32_t contentBefore = pair.GetFieldValue(kHashContent);
    if (!MoveToComputerZone(pair, *event, zone)) {
        // the series' days here fall on dates its one rule cannot hold
        if (!pair.HasNoGoogleId() && event->HasStateFlags(kStateRecurring)) {
            pair.resultFlags |= kSyncResultKeepZone;
            ItemNote note;
            note.reason = ItemNoteReason::ZoneNotHeld;
            note.googleId = pair.GetGoogleId();
            note.title = event->GetSubject();
            note.first = event->GetStart();
            note.heldLocally = true;
            NoteItem(note);
        }
        return;
    }
    // What the record holds, as this zone shows it: what the user changed
    // besides stays a change.
    pair.scheduleHash = static_cast<int32_t>(event->GetContentHash(kHashSchedule));
    if (static_cast<uint32_t>(stored.contentHash) == contentBefore)
        pair.contentHash = static_cast<int32_t>(pair.GetFieldValue(kHashContent));
}

void CSyncManBase::BringDataFileTimesToComputerZone(CSyncObj& pair)
{
    const WString& zone = clock_.DataFileZoneApart();
    CEventObj* event = EventOf(pair);
    if (zone.empty() || !event || event->IsDeleted() || TimesTypedSinceTheLastRun(pair, *event))
        return;
    MoveToComputerZone(pair, *event, zone);
}

bool CSyncManBase::TimesTypedSinceTheLastRun(const CSyncObj& pair, const CEventObj& event) const
{
    // An event whose Google copy has its start in the data file's zone holds
    // the times the runs wrote, whatever else the user changed; one that
    // differs, or that Google has no copy of (new since), was given its times
    // since, on the computer's clock. A calendar new to the data file has no
    // copy of any: there the modified time tells.
    const CSyncObj* google = GoogleCopyByKey(pair);
    const CEventObj* copy = google ? EventOf(*google) : nullptr;
    if (!copy)
        return !listNewToDataFile_ || TypedSinceTheLastRun(event);
    const Instant here = clock_.InstantOfDataFileTime({DateTimeToFileTime(event.GetStart())});
    const Instant there = CRunClock::InstantOf({DateTimeToFileTime(copy->GetStart())});
    return !CRunClock::SameInstant(here, there);
}

bool CSyncManBase::MoveToComputerZone(CSyncObj& pair, CEventObj& event, const WString& zone)
{
    const COleDateTime dayBefore = GetDatePart(event.GetStart());
    if (!MoveEventToComputerZone(event, zone)) {
        LOG_WARNING_TEXT(E_UNUSABLE_DATA, zone + u" " + ItemTextOf(pair));
        return false;
    }
    pair.resultFlags |= kSyncResultRewrite;
    pair.zoneDays = static_cast<int8_t>(WholeDaysOfSpan(GetDatePart(event.GetStart()) - dayBefore));
    return true;
}

HRESULT CSyncManBase::StartDataFileClock(int32_t kind)
{
    stateOfDataFile_ = false;
    listNewToDataFile_ = false;
    undecidedLoads_.clear();
    clock_.ForgetDataFileZone();
    clock_.TakeStampZones({});
    clock_.SetStoredZones({}, {});
    const HRESULT hr = ReadDataFileSyncTime(kind, dataFileStampAtStart_);
    return hr == S_OK ? S_OK : LOG_ERROR(hr);
}

int CSyncManBase::CopyGoogleAttributes(CSyncObj&, CSyncObj&) { return 0; }

HRESULT CSyncManBase::CheckDataFileStamp(int32_t, const FILETIME&, const FILETIME&) { return S_FALSE; }

HRESULT CSyncManBase::ReadDataFileSyncTime(int32_t, FILETIME& time)
{
    time = FILETIME{};
    return S_OK;
}

int CSyncManBase::SetServerState(CSyncObj& object, const CBackupItem* stored)
{
    const CBaseObj* item = object.GetItem();
    if (!item)
        return 0;
    if (item->IsDeleted()) {
        object.localState = kSyncStateDeleted;
        // a deleted item that never reached Google needs no pair
        return object.HasNoGoogleId() ? 0 : 1;
    }
    // a private item kept off Google counts as one the filter leaves out
    bool excluded = (!includeHidden_ && item->HasStateFlags(kStateHidden)) || !IsObjectAllowed(*item);
    if (!excluded) {
        const CTypeObj* type = localStore_->FindItemType(item->GetItemTypeName());
        excluded = type && !(type->GetFlags() & kItemTypeSynchronized);
    }
    if (excluded && object.HasNoGoogleId())
        return 0;
    if (!excluded && object.HasNoGoogleId()) {
        object.localState = kSyncStateNew;
        return 1;
    }
    // A record that keeps the item's contents tells a change by them, whatever
    // the item's modified time says: a clock set wrong or a zone left behind
    // stamps an edit before the last run, and a save that changed nothing
    // stamps one after it.
    auto contentsNow = [&] {
        if (!object.dataFileContents)
            object.dataFileContents = ContentChecksumOf(object);
        return *object.dataFileContents;
    };
    bool changed = false;
    if (stored && stored->hasContentChecksum) {
        changed = contentsNow() != stored->checksum;
    } else {
        // Otherwise the pair's local time is the item's modified time the sync
        // state recorded. A full run (no sync time) compares with it, so an
        // item the user left alone is not taken as changed; an incremental run
        // does not count the run's own writes, which lie after the run's sync
        // time, as the user's changes. Modified times count whole seconds: an
        // edit in the same second as the version the last run recorded shows
        // only in the record's checksum, which that run took for such versions.
        const FILETIME modified = DateTimeToFileTime(item->GetModifiedTime());
        const FILETIME& syncTime = localStore_->GetSyncTime();
        if (IsZeroFileTime(syncTime))
            // a full run: within the second of the recorded version, its checksum tells where the state took one
            changed = IsZeroFileTime(object.localTime) || FileTimeIsLater(modified, object.localTime) ||
                      (FileTimeEquals(modified, object.localTime) && !IsZeroFileTime(recordedLocalSyncTime_) &&
                       FileTimeIsLater(object.localTime, recordedLocalSyncTime_) && ChecksumDiffers(object));
        else if (FileTimeIsLater(modified, syncTime))
            changed = !FileTimeEquals(modified, object.localTime) || ChecksumDiffers(object);
        else if (FileTimeIsLater(modified, EarliestLocalTimeOfStretch(syncTime)))
            // A run in an hour the clocks then repeat: an edit in the second pass
            // has an earlier stamp than the run, and differs from the recorded one.
            changed = !FileTimeEquals(modified, object.localTime);
    }
    if (changed)
        object.localState = kSyncStateModified;
    else if (object.localState == kSyncStateNone)
        object.localState = kSyncStateUnchanged;
    // A run that ended between its save of the data file and the state that
    // records it wrote the item so: that write is no change of the user's.
    if (stored && stored->hasSaveChecksum && object.localState == kSyncStateModified &&
        contentsNow() == stored->saveChecksum)
        object.localState = kSyncStateUnchanged;
    return 1;
}

bool CSyncManBase::ChecksumDiffers(CSyncObj& object) { return ChecksumOf(object) != object.checksum; }

int32_t CSyncManBase::ContentChecksumOf(CSyncObj& object)
{
    CBaseObj* item = object.GetItem();
    if (!item)
        return 0;
    // what a save sets from the time it runs at, and the record id and check value of a new item
    const COleDateTime created = item->GetCreatedTime();
    const COleDateTime modified = item->GetModifiedTime();
    const COleDateTime reminder = item->GetReminderTime();
    const uint32_t recordId = item->GetRecordId();
    const uint32_t checkValue = item->GetCheckValue();
    item->SetCreatedTime(COleDateTime(0.0));
    item->SetModifiedTime(COleDateTime(0.0));
    item->SetReminderTime(COleDateTime(0.0));
    item->SetRecordId(0);
    item->SetCheckValue(0);
    const int32_t checksum = ChecksumOf(object);
    item->SetCreatedTime(created);
    item->SetModifiedTime(modified);
    item->SetReminderTime(reminder);
    item->SetRecordId(recordId);
    item->SetCheckValue(checkValue);
    return checksum;
}

int32_t CSyncManBase::ChecksumOf(CSyncObj& object)
{
    const int32_t recorded = object.checksum;
    localStore_->ComputeObjectChecksum(object);
    const int32_t current = object.checksum;
    object.checksum = recorded;
    return current;
}

int CSyncManBase::IsObjectAllowed(const CBaseObj& item)
{
    return includePrivate_ || item.GetThirdByte() != kPrivacyPrivate ? 1 : 0;
}

int CSyncManBase::CheckItemFilter(const CBaseObj& item)
{
    if (direction_ == kDirectionFromGoogle)
        return kFilterInclude;
    if ((!includeHidden_ && item.HasStateFlags(kStateHidden)) || !IsObjectAllowed(item))
        return kFilterExcluded;
    const CTypeObj* type = localStore_->FindItemType(item.GetItemTypeName());
    if (type && !(type->GetFlags() & kItemTypeSynchronized))
        return kFilterExcluded;
    if (rangeMode_ == kRangeFromPast && item.GetKind() == kItemKindTask &&
        static_cast<const CTaskObj&>(item).IsCompleted())
        return kFilterCompletedTask;
    return IsInDateRange(item) ? kFilterInclude : kFilterOutsideRange;
}

namespace {

CSyncObj* FindInList(const SyncObjList& list, WStringView keyText, WStringView googleId, bool keyOfItem)
{
    if (keyText.empty() && googleId.empty())
        return nullptr;
    for (const auto& object : list) {
        if (!googleId.empty() && object->GetGoogleId() != googleId)
            continue;
        if (!keyText.empty()) {
            if (keyOfItem) {
                if (!object->GetItem() || !IsSameTextNoCase(object->GetItem()->GetSyncKey(), keyText))
                    continue;
            } else if (!IsSameTextNoCase(object->keyText, keyText)) {
                continue;
            }
        }
        return object.get();
    }
    return nullptr;
}

}  // namespace

CSyncObj* CSyncManBase::FindServerObj(WStringView keyText, WStringView googleId)
{
    return keyText.empty() ? localById_.Find(googleId) : FindInList(localObjects_, keyText, googleId, false);
}

CSyncObj* CSyncManBase::FindClientObj(WStringView keyText, WStringView googleId)
{
    return keyText.empty() ? googleById_.Find(googleId) : FindInList(googleObjects_, keyText, googleId, true);
}

int CSyncManBase::CompareObjects(CSyncObj&, CSyncObj&, int) { return 0; }
uint32_t CSyncManBase::HeldHashOf(CSyncObj&) { return 0; }
void CSyncManBase::OnObjectHandled(CSyncObj&) {}
int CSyncManBase::ResolveConflict(CSyncObj&, CSyncObj&) { return 0; }
HRESULT CSyncManBase::SyncRemainingObjects(int32_t) { return E_NOT_IMPLEMENTED; }
