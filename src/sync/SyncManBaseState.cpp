// The manager's side of the sync state: binding stored records to loaded pairs;
// the file itself is read, written and restored by CSyncStateFile.

#include "calendar/EventObj.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "sync/SyncManBase.h"
#include "sync/SyncStateFile.h"
#include "sync/SyncStateRecord.h"

CBackupItem* CSyncManBase::FindBackupItem(const WString* keyText, WStringView googleId)
{
    if ((!keyText || keyText->empty()) && googleId.empty())
        return nullptr;
    if (keyText && !googleId.empty()) {
        // both criteria (an empty key must then match too): rare, so a walk
        for (const auto& item : backupItems_) {
            if (!IsSameTextNoCase(item->keyText, *keyText) || !IsSameTextNoCase(item->googleId, googleId))
                continue;
            return item.get();
        }
        return nullptr;
    }
    // A run looks up every loaded item: a walk of the list each time made the
    // run's cost grow with the square of the items.
    if (backupIndexed_ > backupItems_.size()) {
        backupByKey_.clear();
        backupByGoogleId_.clear();
        backupIndexed_ = 0;
    }
    const auto hashOf = [](WStringView folded) { return std::hash<WStringView>{}(folded); };
    // an empty text is never looked up here
    for (; backupIndexed_ < backupItems_.size(); ++backupIndexed_) {
        const CBackupItem& item = *backupItems_[backupIndexed_];
        if (!item.keyText.empty())
            backupByKey_.emplace(hashOf(FoldTextCase(item.keyText)), backupIndexed_);
        if (!item.googleId.empty())
            backupByGoogleId_.emplace(hashOf(FoldTextCase(item.googleId)), backupIndexed_);
    }
    const auto& index = keyText ? backupByKey_ : backupByGoogleId_;
    const WString folded = FoldTextCase(keyText ? WStringView(*keyText) : googleId);
    // the first record of that text
    size_t first = backupItems_.size();
    const auto [begin, end] = index.equal_range(hashOf(folded));
    for (auto it = begin; it != end; ++it) {
        const CBackupItem& item = *backupItems_[it->second];
        if (it->second < first && FoldTextCase(keyText ? item.keyText : item.googleId) == folded)
            first = it->second;
    }
    return first == backupItems_.size() ? nullptr : backupItems_[first].get();
}

std::vector<WString> CSyncManBase::StoredOccurrenceIds()
{
    // Google's own ids hold no '_': one that does names an occurrence.
    std::vector<WString> ids;
    for (const auto& item : backupItems_)
        if (item->googleId.find(u'_') != WString::npos)
            ids.push_back(item->googleId);
    return ids;
}

void CSyncManBase::ApplyBackupItem(CSyncObj& object, const CBackupItem& item)
{
    object.SetGoogleId(item.googleId);
    object.checksum = item.checksum;
    object.googleTime = item.googleTime;
    object.localTime = item.localTime;
    object.itemFlags = item.itemFlags;
    object.contentHash = item.contentHash;
    object.scheduleHash = item.scheduleHash;
    object.reminderHash = item.reminderHash;
    object.heldHash = item.heldHash;
    object.sequence = item.sequence;
    object.colorId = item.colorId;

    if (CBaseObj* base = object.GetItem(); base && base->GetKind() == kItemKindEvent) {
        auto& event = static_cast<CEventObj&>(*base);
        for (const BACKUP_ITEM_EXCEPTION& stored : item.exceptions) {
            CEventInstance* instance = event.FindInstance(stored.date);
            if (!instance) {
                CLogMan::LogMessage(GetThreadLog(), u"1", LOG_LEVEL_WARNING, __FILE__, __LINE__);
                continue;
            }
            if (!instance->GetSyncExtraInfo())
                instance->SetSyncExtraInfo(new CSyncExtraInfo);
            CSyncExtraInfo* info = instance->GetSyncExtraInfo();
            info->SetNumber(stored.sequence);
            info->SetByte(stored.colorId);
            info->AssignSyncFlags(stored.syncFlags);
            info->SetTimeStamp(stored.time);
        }
    }
    // its last save is still pending (a record without a Google id is an
    // insert a run recorded as it sent it: the rules decide by it once Google's copy is found)
    if (item.pendingMark && !item.googleId.empty()) {
        object.passFlags |= kSyncPassResendBoth;
        object.localState = kSyncStateModified;
    }
}

HRESULT CSyncManBase::ReadSyncState(int32_t kind) { return CSyncStateFile(*this).Read(kind); }

HRESULT CSyncManBase::WriteSyncState(int32_t kind) { return CSyncStateFile(*this).Write(kind); }

HRESULT CSyncManBase::ReadStateHeader(ISyncStateStream&) { return S_OK; }

HRESULT CSyncManBase::WriteStateHeader(ISyncStateStream&) { return S_OK; }

HRESULT CSyncManBase::ReadStateRecords(uint32_t version, int32_t, ISyncStateStream& stream, int32_t)
{
    std::unique_ptr<CBackupItem> read;
    const HRESULT hr = syncstate::ReadRecord(version, stream, read);
    if (hr == S_OK)
        backupItems_.push_back(std::move(read));
    return hr;
}

HRESULT CSyncManBase::RestoreMissingServerObjs(int32_t kind) { return CSyncStateFile(*this).RestoreMissing(kind); }
