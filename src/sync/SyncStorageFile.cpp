#include "sync/SyncStorageFile.h"

#include "calendar/ByteStream.h"
#include "calendar/EventObj.h"
#include "calendar/ItemTypeMan.h"
#include "calendar/PasswordPrompt.h"
#include "calendar/SeriesClock.h"
#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"
#include "framework/Crc32.h"
#include "framework/FileEx.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportUtilities.h"
#include "framework/TextConversions.h"
#include "platform/ArchiveException.h"
#include "platform/Format.h"
#include "platform/ImageList.h"
#include "sync/SyncObj.h"
#include "sync/SyncRun.h"
#include "sync/SyncStateFile.h"

#include <algorithm>
#include <new>

namespace {

constexpr const char16_t* kSyncStateSuffix = u"_qmtr.qsb";
// Slots the object-info list grows by while loading.
constexpr int64_t kInfoGrowth = 512;
// The list never reserves more than a data file's two tables can hold.
constexpr int64_t kMaxInfoRecords = 2 * 0x100000;
// The password prompt's answer after a correct password.
constexpr int kPromptAccepted = 1;
// The change flags that tell the next run the kind changed.
constexpr int kChangeFlagsType = 2;
// Side length of the plug-in's item-type icons.
constexpr int kPluginIconLarge = 32;
constexpr int kPluginIconSmall = 16;

// The plug-in's item-type icon: a filled rounded square in the product colour.
platform::IconImage MakePluginIcon(int size)
{
    platform::IconImage icon(size, size);
    const int corner = size / 8;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int dx = std::max({corner - x, x - (size - 1 - corner), 0});
            const int dy = std::max({corner - y, y - (size - 1 - corner), 0});
            if (dx * dx + dy * dy > corner * corner)
                continue;
            uint8_t* px = icon.At(x, y);
            px[0] = 0x1A, px[1] = 0x73, px[2] = 0xE8, px[3] = 0xFF;
        }
    }
    return icon;
}

// The stamp check stays on for the store's own record operations, so a record
// the host changed after the load is never overwritten or deleted silently,
// whatever the manager's owner left the switch at.
class StampCheckOn {
public:
    explicit StampCheckOn(CDbManager& db) : db_(db), previous_(db.GetStampCheck()) { db_.SetStampCheck(TRUE); }
    ~StampCheckOn() { db_.SetStampCheck(previous_); }
    StampCheckOn(const StampCheckOn&) = delete;
    StampCheckOn& operator=(const StampCheckOn&) = delete;

private:
    CDbManager& db_;
    BOOL previous_;
};

HRESULT LoadRecord(CDbManager& db, CEventObj& event) { return db.LoadEvent(event); }
HRESULT LoadRecord(CDbManager& db, CTaskObj& task) { return db.LoadTask(task); }

bool IsExpectedRecordFailure(HRESULT hr) { return hr == E_RECORD_MODIFIED || hr == E_RECORD_NOT_FOUND; }

WString ItemTextOf(const CSyncObj& object)
{
    return object.GetItem() ? WString(object.GetItem()->GetSubject()) : WString();
}

// Whether the save writes or deletes the pair's item for its local action.
bool SavesLocalAction(const CSyncObj& object)
{
    switch (object.localAction) {
    case kSyncActionAdd: return true;
    // A single event leaving for its series whose change Google did not take
    // stays, with the change, for the next run to send.
    case kSyncActionDelete:
        return !(object.googleAction == kSyncActionUpdate && (object.resultFlags & kSyncResultGoogleUnfinished));
    case kSyncActionUpdate: return !(object.resultFlags & kSyncResultSkipLocalUpdate);
    default: return false;
    }
}

// A series as the run sees it: without the overrides written for its clock.
CEventObj* SeriesOf(CBaseObj& item)
{
    return item.GetKind() == kItemKindEvent && item.HasStateFlags(kStateRecurring) ? static_cast<CEventObj*>(&item)
                                                                                   : nullptr;
}

// The overrides a write puts in for a series' clock, taken out again once it is written.
class ClockStartsWritten {
public:
    ClockStartsWritten(CEventObj* series, const ClockStarts* starts) : series_(starts ? series : nullptr)
    {
        if (series_)
            put_ = PutInClockStarts(*series_, *starts);
    }
    ~ClockStartsWritten()
    {
        if (series_)
            TakeOutClockStarts(*series_, nullptr);
    }
    ClockStartsWritten(const ClockStartsWritten&) = delete;
    ClockStartsWritten& operator=(const ClockStartsWritten&) = delete;
    bool Put() const { return put_; }

private:
    CEventObj* series_;
    bool put_ = true;
};

}  // namespace

CSyncStorageFile::CSyncStorageFile(int32_t storeKind, CDbManager* dbManager, CItemTypeMan* itemTypeMan,
                                   int32_t reserved, int32_t eventsChanged, int32_t tasksChanged)
    : CSyncStorageBase(storeKind),
      reserved_(reserved),
      dbManager_(dbManager),
      itemTypeMan_(itemTypeMan),
      eventsChanged_(eventsChanged),
      tasksChanged_(tasksChanged)
{}

CSyncStorageFile::~CSyncStorageFile() = default;

HRESULT CSyncStorageFile::Initialize()
{
    forceDelete_ = ReadSetting(settings::DDD, SettingsReader::Worker);
    LOG_INFO(platform::FormatW(u"DDD %d", forceDelete_));
    return S_OK;
}

HRESULT CSyncStorageFile::HasChanges(int32_t kind, int32_t& changed)
{
    changed = kind == kItemKindEvent ? eventsChanged_ : kind == kItemKindTask ? tasksChanged_ : 1;
    return S_OK;
}

HRESULT CSyncStorageFile::GetItemCount(int32_t kind, int32_t flags, int32_t counts[2])
{
    counts[0] = counts[1] = 0;
    if (!dbManager_)
        return LOG_ERROR(E_INVALID_STATE);
    const HRESULT hr = dbManager_->CountRecords(kind, flags, counts);
    return FAILED(hr) ? LOG_ERROR(hr) : hr;
}

// ---- loading

template <class Item>
HRESULT CSyncStorageFile::LoadItemCallback(uint32_t recordId, int slotKind, void* data)
{
    if (recordId == 0)
        return S_OK;
    auto& store = *static_cast<CSyncStorageFile*>(data);
    try {
        auto item = std::make_unique<Item>(recordId);
        const HRESULT hr = LoadRecord(*store.dbManager_, *item);
        if (hr != S_OK)
            return LOG_ERROR(hr);
        return store.TakeLoadedItem(std::move(item), recordId, slotKind);
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
}

HRESULT CSyncStorageFile::TakeLoadedItem(std::unique_ptr<CBaseObj> item, uint32_t recordId, int slotKind)
{
    // a slot of a record the host keeps as deleted
    if (slotKind == 2)
        item->SetStateFlags(kStateDeleted);
    CBaseObj& loaded = *item;
    const int32_t itemKind = loaded.GetKind();
    if (CEventObj* series = IsLocalStore() ? SeriesOf(loaded) : nullptr) {
        ClockStarts taken;
        TakeOutClockStarts(*series, &taken);
        if (!taken.empty())
            clockStarts_[static_cast<int32_t>(recordId)] = std::move(taken);
    }
    auto object =
        std::make_unique<CSyncObj>(itemKind, IsLocalStore() ? static_cast<int32_t>(recordId) : 0, u"", std::move(item));
    object->keyText = loaded.GetSyncKey();
    object->localTime = DateTimeToFileTime(loaded.GetModifiedTime());
    // The host can edit the record again within this second, and its modified
    // time will not tell before the run writes the item.
    if (IsLocalStore() && slotKind != 2 && !(loaded.GetModifiedTime() < GetCurrentDateTime())) {
        ComputeObjectChecksum(*object);
        object->loadChecksum = object->checksum;
        object->hasLoadChecksum = true;
        object->checksum = 0;
    }
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    const HRESULT hr = run->AddLoadedObject(object, *this);
    // a refused pair stays with us and goes
    return hr == E_NO_STORED_RECORD ? S_OK : hr;
}

HRESULT CSyncStorageFile::LoadItems(int32_t kind)
{
    // A file that is not open would read as empty, and every stored pair would
    // then look deleted here and be deleted on Google.
    if (!dbManager_ || !dbManager_->IsStoreOpen())
        return LOG_ERROR(E_INVALID_STATE);
    if (kind != kItemKindEvent && kind != kItemKindTask)
        return LOG_ERROR(E_FAIL);

    int32_t counts[2] = {};
    HRESULT hr = GetItemCount(kind, 2, counts);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    CLogMan* log = GetThreadLog();
    if (log && log->IsOpen() && log->detailText)
        LOG_MESSAGE(platform::FormatW(u"E %d-%d", counts[0], counts[1]), LOG_LEVEL_DETAIL);

    if (ISyncRun* run = GetRun())
        run->SetStepText({});
    GetObjectInfos().RemoveAll();
    const int64_t records =
        std::clamp<int64_t>(static_cast<int64_t>(std::max(counts[0], 0)) + std::max(counts[1], 0), 0, kMaxInfoRecords);
    GetObjectInfos().Grow(static_cast<int>((records / kInfoGrowth + 1) * kInfoGrowth));

    hr = kind == kItemKindEvent ? dbManager_->EnumerateEvents(&LoadItemCallback<CEventObj>, this, 2)
                                : dbManager_->EnumerateTasks(&LoadItemCallback<CTaskObj>, this, 2);
    return hr != S_OK ? LOG_ERROR(hr) : S_OK;
}

// ---- saving

HRESULT CSyncStorageFile::SaveChanges(SYNC_STATISTICS& stats)
{
    ISyncRun* run = GetRun();
    if (!run || !dbManager_)
        return LOG_ERROR(E_INVALID_STATE);
    const int32_t kind = run->GetKind();
    SyncObjList& objects = run->GetLocalObjects();

    // One session of the data file over the whole save: the free list, the
    // tables and the header stay in memory from record to record instead of
    // being read again for each.
    CDbManager::ScopedLock session(*dbManager_);
    // one flush at the end instead of one per record
    const BOOL flushAfterWrite = dbManager_->GetFlushAfterWrite();
    dbManager_->SetFlushAfterWrite(FALSE);

    // the state file keeps the old record of a pair whose Google change is
    // still to be made, though its local one may be done below
    for (const auto& object : objects)
        if (HasUnfinishedGoogleAction(*object))
            object->resultFlags |= kSyncResultGoogleUnfinished;

    HRESULT pending = S_OK;
    size_t failedAt = objects.size();
    for (size_t i = 0; i < objects.size() && pending == S_OK; ++i) {
        CSyncObj& object = *objects[i];
        HRESULT hr = S_OK;
        switch (object.localAction) {
        case kSyncActionNone: break;
        case kSyncActionAdd:
        case kSyncActionUpdate:
            if (!SavesLocalAction(object))
                break;
            run->SetStepText(ItemTextOf(object));
            hr = WriteItem(kind, object);
            if (hr == S_OK) {
                OnObjectSaved(TRUE, object);
                object.resultFlags |= kSyncResultSaved;
                ++(object.localAction == kSyncActionAdd ? stats.added : stats.updated);
            } else if (IsExpectedRecordFailure(hr)) {
                // The user changed or deleted the record since the run read
                // it: their version stays, the pair keeps what the last run
                // recorded, and the next run takes the edit against Google's.
                LOG_SYNC_ACTION(*run, LOG_LEVEL_WARNING,
                                hr == E_RECORD_MODIFIED ? u"UPDATE (IGNORED - MODIFIED RECORD)"
                                                        : u"UPDATE (IGNORED - DELETED RECORD)",
                                object, object.localAction);
                object.resultFlags |= kSyncResultFailed;
                ++stats.skipped;
            } else {
                LOG_ERROR(hr);
                pending = hr;
                failedAt = i;
            }
            break;
        case kSyncActionDelete:
            if (!SavesLocalAction(object)) {
                object.resultFlags |= kSyncResultFailed;
                ++stats.skipped;
                break;
            }
            run->SetStepText(object.GetItem() ? ItemTextOf(object) : WString(u"<deleted>"));
            hr = DeleteItem(kind, object);
            if (hr == S_OK) {
                OnObjectSaved(TRUE, object);
                object.resultFlags |= kSyncResultSaved;
                ++stats.deleted;
            } else if (IsExpectedRecordFailure(hr)) {
                LOG_WARNING_TEXT(hr, object.keyText);
            } else {
                LOG_ERROR(hr);
            }
            break;
        default:
            LOG_ERROR(E_INVALID_VALUE);
            object.resultFlags |= kSyncResultFailed;
            break;
        }
    }
    if (pending == S_OK && kind == kItemKindEvent && IsLocalStore())
        pending = RewriteUnchangedItems(kind, objects);
    // The pair that ended the loop and those it never reached did not reach the
    // data file: the sync state keeps what it knew of them.
    for (size_t i = failedAt; i < objects.size(); ++i) {
        CSyncObj& object = *objects[i];
        if (object.localAction == kSyncActionAdd || object.localAction == kSyncActionUpdate ||
            object.localAction == kSyncActionDelete)
            object.resultFlags |= kSyncResultFailed;
    }

    run->SetStepText({});
    dbManager_->SetFlushAfterWrite(flushAfterWrite);
    if (flushAfterWrite) {
        const HRESULT flushed = dbManager_->Flush();
        if (FAILED(flushed) && pending == S_OK)
            pending = flushed;
    }
    if (pending != S_OK)
        return LOG_ERROR(pending);
    FILETIME now = DateTimeToFileTime(GetCurrentDateTime());
    AddFileTimeMilliseconds(now, 1000);
    SetSyncTime(now);
    return S_OK;
}

void CSyncStorageFile::SetNextReminderTime(CBaseObj& item) const
{
    const COleDateTime now = GetCurrentDateTime();
    if (item.GetKind() == kItemKindTask) {
        if (item.GetRecordId() == 0)
            item.SetReminderTime(now);
        return;
    }
    const COleDateTime& current = item.GetReminderTime();
    if (item.GetRecordId() != 0 && current.GetStatus() == COleDateTime::valid && current.m_dt != 0.0)
        return;
    COleDateTime next = now;
    if (item.HasStateFlags(kStateRecurring)) {
        const auto& event = static_cast<const CEventObj&>(item);
        COleDateTime dayBefore = GetToday();
        AddDays(dayBefore, -1);
        // occurrences start on the pattern's dates at the event's time of day
        const COleDateTime timeOfDay = GetTimePart(event.GetStart());
        const COleDateTime date = event.GetOccurrenceOnOrAfter(dayBefore);
        const COleDateTimeSpan lead = event.GetFirstReminder();
        if (IsValidDate(date) && date != NoNextOccurrence() &&
            CombineDateAndTime(date, timeOfDay) - lead <= dayBefore) {
            const COleDateTime previous = event.GetPreviousOccurrence(date);
            if (IsValidDate(previous) && previous != NoPreviousOccurrence())
                next = CombineDateAndTime(previous, timeOfDay) - lead;
        }
    }
    item.SetReminderTime(next);
}

HRESULT CSyncStorageFile::MakeKeyUnique(CBaseObj& item)
{
    WString key = item.GetSyncKey();
    for (int tries = 0; key.empty() || FindObjectInfo(key); ++tries) {
        // a duplicate key would bind two records to one stored pair
        if (tries == kUniqueKeyTries)
            return LOG_ERROR_TEXT(E_FAIL, u"No unique key for " + key);
        key = NewKeyText();
    }
    item.SetSyncKey(key);
    return S_OK;
}

WString CSyncStorageFile::NewKeyText() const { return MakeUniqueId(); }

HRESULT CSyncStorageFile::PrepareNewItemKey(CBaseObj& item) { return MakeKeyUnique(item); }

HRESULT CSyncStorageFile::SaveRecord(int32_t kind, CBaseObj& item)
{
    return kind == kItemKindEvent ? dbManager_->SaveEvent(static_cast<CEventObj&>(item))
                                  : dbManager_->SaveTask(static_cast<CTaskObj&>(item));
}

const ClockStarts* CSyncStorageFile::ClockStartsToWrite(const CSyncObj& object) const
{
    if (ISyncRun* run = GetRun())
        if (const ClockStarts* now = run->ClockStartsOf(object))
            return now;
    const auto held = clockStarts_.find(object.recordId);
    return held == clockStarts_.end() ? nullptr : &held->second;
}

bool CSyncStorageFile::NeedsRewrite(const CSyncObj& object) const
{
    const CBaseObj* item = object.GetItem();
    if (object.localAction != kSyncActionNone || object.recordId == 0 || !item || item->IsDeleted())
        return false;
    if (object.resultFlags & kSyncResultRewrite)
        return true;
    if (item->GetKind() != kItemKindEvent || !item->HasStateFlags(kStateRecurring))
        return false;
    ISyncRun* run = GetRun();
    const ClockStarts* now = run ? run->ClockStartsOf(object) : nullptr;
    const auto held = clockStarts_.find(object.recordId);
    return now && (held == clockStarts_.end() ? !now->empty() : !SameClockStarts(held->second, *now));
}

bool CSyncStorageFile::HasChangesToSave() const
{
    ISyncRun* run = GetRun();
    if (!run)
        return true;
    const bool events = run->GetKind() == kItemKindEvent;
    const SyncObjList& objects = run->GetLocalObjects();
    return std::any_of(objects.begin(), objects.end(), [&](const auto& object) {
        return SavesLocalAction(*object) || (events && NeedsRewrite(*object));
    });
}

HRESULT CSyncStorageFile::RewriteUnchangedItems(int32_t kind, SyncObjList& objects)
{
    for (const auto& pointer : objects) {
        CSyncObj& object = *pointer;
        if (!NeedsRewrite(object))
            continue;
        const HRESULT hr = WriteItem(kind, object, false);
        if (IsExpectedRecordFailure(hr))
            LOG_WARNING_TEXT(hr, object.keyText);
        else if (hr != S_OK)
            return LOG_ERROR(hr);
    }
    return S_OK;
}

HRESULT CSyncStorageFile::WriteItem(int32_t kind, CSyncObj& object, bool counted)
{
    CBaseObj* item = object.GetItem();
    if (!item) {
        object.localState = kSyncStateUnchanged;
        return S_OK;
    }
    if (item->GetKind() != kind || (kind != kItemKindEvent && kind != kItemKindTask)) {
        object.localState = kSyncStateUnchanged;
        LOG_ERROR(E_INVALID_VALUE);
        return S_OK;
    }
    if (!dbManager_)
        return LOG_ERROR(E_INVALID_STATE);

    const int32_t recordIdBefore = IsLocalStore() ? object.recordId : 0;
    item->SetRecordId(static_cast<uint32_t>(recordIdBefore));
    item->ResolveItemType(itemTypeMan_);
    SetNextReminderTime(*item);

    CDbManager::ScopedLock lock(*dbManager_);
    StampCheckOn stampCheck(*dbManager_);
    CEventObj* series = IsLocalStore() ? SeriesOf(*item) : nullptr;
    const ClockStarts* starts = series ? ClockStartsToWrite(object) : nullptr;
    // copied: the record id the starts are kept under may change below
    ClockStarts written = starts ? *starts : ClockStarts{};
    const ClockStartsWritten clockStarts(series, starts);
    if (!clockStarts.Put())
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    HRESULT hr = S_OK;
    if (item->GetRecordId() == 0) {
        hr = MakeKeyUnique(*item);
        if (hr != S_OK)
            return hr;
    }
    hr = CheckUnchangedSinceLoad(kind, object);
    if (hr == S_OK)
        hr = SaveRecord(kind, *item);
    // The host changed or deleted the record after the load (only a record the
    // load found is checked): nothing is written, so that the user's edit or
    // deletion stands, and the next run sees the kind as changed.
    if (IsExpectedRecordFailure(hr)) {
        dbManager_->SetChangeFlags(kChangeFlagsType, kind, TRUE);
        return LOG_WARNING_TEXT(hr, item->GetSyncKey());
    }
    if (FAILED(hr))
        return LOG_ERROR(hr);

    if (counted)
        AddChange();
    if (IsLocalStore()) {
        const auto recordId = static_cast<int32_t>(item->GetRecordId());
        if (recordIdBefore != recordId)
            AddObjectInfo(kind, recordId, item->GetSyncKey());
        clockStarts_.erase(recordIdBefore);
        if (!written.empty())
            clockStarts_[recordId] = std::move(written);
        object.recordId = recordId;
        object.localTime = DateTimeToFileTime(item->GetModifiedTime());
        // the data file holds the item as it is now, its times as this zone shows them
        object.resultFlags &= ~kSyncResultRewrite;
        object.dataFileContents.reset();
        if (object.HasNoGoogleId())
            object.keyText = item->GetSyncKey();
    } else {
        object.checksum = 0;
        ComputeObjectChecksum(object);
        object.googleTime = DateTimeToFileTime(item->GetModifiedTime());
    }
    return S_OK;
}

HRESULT CSyncStorageFile::LoadCurrent(int32_t kind, int32_t recordId, std::unique_ptr<CBaseObj>& current)
{
    try {
        if (kind == kItemKindEvent) {
            auto event = std::make_unique<CEventObj>(static_cast<uint32_t>(recordId));
            const HRESULT hr = dbManager_->LoadEvent(*event);
            current = std::move(event);
            return hr;
        }
        auto task = std::make_unique<CTaskObj>(static_cast<uint32_t>(recordId));
        const HRESULT hr = dbManager_->LoadTask(*task);
        current = std::move(task);
        return hr;
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
}

HRESULT CSyncStorageFile::CheckUnchangedSinceLoad(int32_t kind, const CSyncObj& object)
{
    // The record manager's stamp check compares whole-second modified times,
    // so an edit within the second of the load needs the record's checksum.
    if (!object.hasLoadChecksum || object.recordId == 0)
        return S_OK;
    std::unique_ptr<CBaseObj> current;
    // the write's own checks answer for a record that is gone or another item's now
    if (LoadCurrent(kind, object.recordId, current) != S_OK || !current || !object.GetItem() ||
        current->GetSyncKey() != object.GetItem()->GetSyncKey())
        return S_OK;
    if (CEventObj* series = SeriesOf(*current))
        TakeOutClockStarts(*series, nullptr);
    CSyncObj now(kind, object.recordId, u"", std::move(current));
    ComputeObjectChecksum(now);
    return now.checksum == object.loadChecksum ? S_OK : E_RECORD_MODIFIED;
}

HRESULT CSyncStorageFile::DeleteItem(int32_t kind, CSyncObj& object)
{
    if (!IsLocalStore() || object.recordId == 0) {
        object.localState = kSyncStateUnchanged;
        return S_OK;
    }
    if (!dbManager_)
        return LOG_ERROR(E_INVALID_STATE);

    CDbManager::ScopedLock lock(*dbManager_);
    StampCheckOn stampCheck(*dbManager_);
    CBaseObj* item = object.GetItem();
    if (!item) {
        object.localState = kSyncStateUnchanged;
        return LOG_ERROR(E_RECORD_NOT_FOUND);
    }
    if (item->GetKind() != kind || (kind != kItemKindEvent && kind != kItemKindTask))
        return LOG_ERROR(E_INVALID_VALUE);

    item->SetRecordId(static_cast<uint32_t>(object.recordId));
    item->ClearChangeFlags(kChangeNoStampCheck);
    // A forced deletion takes the record as it is now, so that the deleted
    // record keeps what the host wrote meanwhile.
    std::unique_ptr<CBaseObj> current;
    HRESULT hr = forceDelete_ ? LoadCurrent(kind, object.recordId, current) : CheckUnchangedSinceLoad(kind, object);
    CBaseObj& target = current ? *current : *item;
    if (hr == S_OK) {
        // the record stays as a deleted one, as the host keeps its own deletions
        hr = kind == kItemKindEvent ? dbManager_->DeleteEvent(static_cast<CEventObj&>(target), nullptr, FALSE, FALSE, 0)
                                    : dbManager_->DeleteTask(static_cast<CTaskObj&>(target), nullptr, FALSE, FALSE, 0);
    }
    if (hr == S_OK) {
        object.localTime = DateTimeToFileTime(target.GetModifiedTime());
        object.localState = kSyncStateDeleted;
        // Every local deletion follows the item's going from Google, so the
        // pair is done with: a kept record would have the next run delete the
        // item on Google once more. A Google request of the pair that failed
        // keeps the last run's record through the state's own check.
        object.recordAction = kSyncActionDelete;
        AddChange();
        return S_OK;
    }
    if (hr == E_RECORD_MODIFIED) {
        object.localState = kSyncStateModified;
        object.recordAction = kSyncActionDelete;
        if (ISyncRun* run = GetRun())
            LOG_SYNC_ACTION(*run, LOG_LEVEL_WARNING, u"DELETE (IGNORED - MODIFIED RECORD)", object, object.localAction);
        dbManager_->SetChangeFlags(kChangeFlagsType, kind, TRUE);
        return LOG_WARNING_TEXT(hr, item->GetSyncKey());
    }
    if (hr == E_RECORD_NOT_FOUND) {
        RemoveObjectInfo(kind, object.recordId, item->GetSyncKey());
        object.recordId = 0;
        object.localState = kSyncStateDeleted;
        object.recordAction = kSyncActionDelete;
        return LOG_WARNING_TEXT(hr, item->GetSyncKey());
    }
    return LOG_ERROR(hr);
}

// ---- the data file

HRESULT CSyncStorageFile::Open(const WString& path, const WString& password, platform::HostWindow parent)
{
    if (path.empty())
        return LOG_ERROR(E_INVALID_VALUE);
    if (!dbManager_)
        return LOG_ERROR(E_INVALID_STATE);
    CFileStatus status;
    const int64_t size = CFileEx::GetStatus(path.c_str(), status) ? static_cast<int64_t>(status.m_size) : -1;
    LOG_INFO(platform::FormatW(u"%s %I64d", path, size));

    if (dbManager_->IsStoreOpen()) {
        openedHere_ = 0;
        if (!IsSameTextNoCase(dbManager_->GetPath(), path))
            return LOG_ERROR_TEXT(E_INVALID_VALUE, dbManager_->GetPath());
        if (dbManager_->IsReadOnly())
            return LOG_ERROR_TEXT(E_INVALID_VALUE, u"   -- READ-ONLY");
        return S_OK;
    }

    DWORD openFlags = 0;
    HRESULT hr = dbManager_->Open(path, FALSE, &openFlags);
    if (FAILED(hr)) {
        LOG_MESSAGE(FormatHexForLog(openFlags), LOG_LEVEL_ERROR);
        WString text = u"Cannot open data file";
        if (openFlags & CDbManager::kOpenReadOnlyOnly)
            text += u" (read-only)";
        if (ISyncRun* run = GetRun())
            run->SetRunError(hr, text);
        return LOG_ERROR_TEXT(hr, text);
    }
    if (dbManager_->IsBackupFile()) {
        dbManager_->Close();
        const WString text = u"Invalid data file format (backup file)";
        if (ISyncRun* run = GetRun())
            run->SetRunError(E_BACKUP_DATA_FILE, text);
        return LOG_ERROR_TEXT(E_BACKUP_DATA_FILE, text);
    }
    hr = dbManager_->ValidateHeader();
    if (FAILED(hr)) {
        if (hr == E_DATA_FILE_INCOMPATIBLE || hr == E_DATA_FILE_NEWER)
            LOG_MESSAGE(FormatHexForLog(static_cast<uint32_t>(dbManager_->GetVersion())), LOG_LEVEL_ERROR);
        dbManager_->Close();
        return LOG_ERROR(hr);
    }
    if (dbManager_->GetPasswordState() == CDbManager::kPasswordSet) {
        // files before 0x60000 keep their password in the ANSI code page
        bool accepted = false;
        if (!password.empty()) {
            if (dbManager_->GetVersion() < 0x60000) {
                const CStringA ansi = WideToAnsi(password);
                accepted = dbManager_->CheckPassword(ansi.data(), ansi.size()) == S_OK;
            } else {
                accepted = dbManager_->CheckPassword(password.data(), password.size() * sizeof(char16_t)) == S_OK;
            }
        }
        if (!accepted &&
            RunDataFilePasswordPrompt(parent, path, dbManager_->GetStoredFileName(), dbManager_) != kPromptAccepted) {
            dbManager_->Close();
            return LOG_ERROR(E_INVALID_PASSWORD);
        }
    }
    if (itemTypeMan_) {
        hr = itemTypeMan_->Load(dbManager_);
        if (FAILED(hr)) {
            dbManager_->Close();
            return LOG_ERROR(hr);
        }
    }
    dbManager_->SetOpen(TRUE);
    openedHere_ = 1;
    return S_OK;
}

HRESULT CSyncStorageFile::PrepareItemTypes(WStringView typeName)
{
    CTypeObj* type = FindItemType(typeName);
    if (!openedHere_) {
        // the host's item types are the host's to change
        if (!type || !(type->GetFlags() & kItemTypeSynchronized))
            LOG_WARNING_TEXT(S_FALSE, WString(typeName));
        return S_OK;
    }
    if (!itemTypeMan_ || !dbManager_)
        return S_OK;
    if (type) {
        if (type->GetFlags() & kItemTypeSynchronized)
            return S_OK;
        type->SetFlags(kItemTypeSynchronized);
        LOG_MESSAGE(WString(typeName), LOG_LEVEL_WARNING);
        const HRESULT hr = itemTypeMan_->Save(dbManager_);
        return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
    }
    CTypeObj added;
    added.SetId(-1);
    added.SetName(typeName);
    added.AssignFlags(kItemTypeSynchronized);
    const platform::IconImage large = MakePluginIcon(kPluginIconLarge);
    const platform::IconImage small = MakePluginIcon(kPluginIconSmall);
    if (!itemTypeMan_->AddType(added, &small, &large, true)) {
        LOG_MESSAGE(WString(typeName), LOG_LEVEL_WARNING);
        return S_OK;
    }
    const HRESULT hr = itemTypeMan_->Save(dbManager_);
    return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
}

CTypeObj* CSyncStorageFile::FindItemType(WStringView typeName)
{
    return itemTypeMan_ ? itemTypeMan_->FindByName(typeName) : nullptr;
}

WString CSyncStorageFile::GetSyncStateFileName() const
{
    if (!dbManager_)
        return WString();
    WString before;
    WString extension;
    SplitFileExtension(dbManager_->GetPath(), before, extension);
    return before + kSyncStateSuffix;
}

double CSyncStorageFile::GetCreationTime() const { return dbManager_ ? dbManager_->GetCreationTime() : 0.0; }

void CSyncStorageFile::ComputeObjectChecksum(CSyncObj& object)
{
    CBaseObj* item = object.GetItem();
    if (!item)
        return;
    if (item->GetKind() == kItemKindEvent && object.IsOccurrenceOnly()) {
        object.checksum = -1;
        return;
    }
    try {
        CByteStream bytes;
        if (item->GetKind() == kItemKindEvent)
            static_cast<CEventObj&>(*item).WriteRecord(bytes);
        else if (item->GetKind() == kItemKindTask)
            static_cast<CTaskObj&>(*item).WriteRecord(bytes);
        else
            return;
        object.checksum = static_cast<int32_t>(ComputeCrc32(bytes.GetData(), bytes.GetLength()));
    } catch (const std::bad_alloc&) {
        LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    } catch (const CArchiveException&) {
        LOG_ERROR(E_ARCHIVE_ERROR);
    }
}

HRESULT CSyncStorageFile::PrepareStamp(int32_t)
{
    stampText_.clear();
    try {
        WString text = platform::FormatW(u"%f", GetCreationTime());
        if (text.size() > kMaxStampText)
            text.resize(kMaxStampText);
        stampText_ = std::move(text);
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
    return S_OK;
}
