#include "sync/SyncStateFile.h"

#include "calendar/EventObj.h"
#include "calendar/TaskObj.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/TextConversions.h"
#include "sync/BackupItem.h"
#include "sync/SyncManBase.h"
#include "sync/SyncObj.h"
#include "sync/SyncStorageBase.h"

#include <unordered_map>
#include <vector>

// ---- items gone from the data file

HRESULT CSyncStateFile::RestoreMissing(int32_t kind)
{
    const FILETIME googleSyncTime = manager_.GetStorageSyncTime(kStoreKindGoogle);
    // The first local pair of each key text ignoring case, as the manager's
    // look-up answers it; asking the manager for every record walked the pairs
    // once per record. Nothing below changes a pair's key.
    std::unordered_map<WString, CSyncObj*> localByKey;
    for (const auto& object : manager_.GetLocalObjects())
        localByKey.emplace(FoldTextCase(object->keyText), object.get());
    // Items of a data file put back from a copy older than the state, in the
    // version the copy holds; Google holds the later one.
    std::vector<CSyncObj*> olderCopies;
    for (const auto& stored : manager_.GetBackupItems()) {
        // A new local item recorded before its save has no record id; once the
        // save is known to have gone through, its key text not found means the
        // user deleted it.
        const bool saved = stored->recordId != 0 || (manager_.IsSavedAfterState() && !stored->keyText.empty());
        if (!saved || stored->googleId.empty())
            continue;
        const WString key = FoldTextCase(stored->keyText);
        const auto found = stored->keyText.empty() ? localByKey.end() : localByKey.find(key);
        CSyncObj* local = found == localByKey.end() ? nullptr : found->second;
        // A copy older than the item does not hold it: the item is not deleted
        // there, and Google's copy comes back.
        const bool newerThanCopy = manager_.DataFilePredates(*stored);
        if (!local && newerThanCopy) {
            LOG_LINE(u"NEWER THAN THE DATA FILE " + stored->keyText + u" " + stored->googleId, LOG_LEVEL_INFO);
            continue;
        }
        if (!local) {
            // the item left the data file: a placeholder carries the deletion to Google
            std::unique_ptr<CBaseObj> item;
            if (kind == kItemKindEvent)
                item = std::make_unique<CEventObj>();
            else if (kind == kItemKindTask)
                item = std::make_unique<CTaskObj>();
            else
                return LOG_ERROR(E_FAIL);
            item->SetSyncKey(stored->keyText);
            auto object = std::make_unique<CSyncObj>(kind, 0, stored->googleId, std::move(item));
            object->keyText = stored->keyText;
            object->itemFlags = stored->itemFlags;
            object->contentHash = stored->contentHash;
            object->scheduleHash = stored->scheduleHash;
            object->reminderHash = stored->reminderHash;
            object->sequence = stored->sequence;
            object->colorId = stored->colorId;
            object->googleTime = stored->googleTime;
            object->localState = kSyncStateDeleted;
            localByKey.emplace(key, object.get());
            manager_.GetLocalObjects().push_back(std::move(object));
            continue;
        }
        CBaseObj* item = local->GetItem();
        if (newerThanCopy && item && local->localState != kSyncStateDeleted &&
            FileTimeIsLater(manager_.RecordedInstantOf(*stored), manager_.ModifiedInstantOf(*item).at))
            olderCopies.push_back(local);
        if (local->itemKind != kItemKindEvent || local->localState != kSyncStateModified || !item ||
            item->GetKind() != kItemKindEvent || !item->HasStateFlags(kStateRecurring))
            continue;
        if (!stored->pendingMark) {
            // the record's hashes as this zone shows them (CSyncManBase::BringToComputerZone)
            const bool contentSame = static_cast<uint32_t>(local->contentHash) == local->GetFieldValue(101);
            const bool scheduleSame = static_cast<uint32_t>(local->scheduleHash) == local->GetFieldValue(102);
            const bool reminderSame = static_cast<uint32_t>(local->reminderHash) == local->GetFieldValue(103);
            if (stored->contentHash == 0)
                local->passFlags |= kSyncPassResendBoth;
            else if (contentSame)
                local->passFlags |= reminderSame ? kSyncPassOverridesOnly : kSyncPassResendBoth;
            else if (!scheduleSame)
                local->passFlags |= kSyncPassResendBoth | kSyncPassResetRecurrence;
        }
        if (local->passFlags & kSyncPassResetRecurrence)
            continue;
        auto& event = static_cast<CEventObj&>(*item);
        for (const BACKUP_ITEM_EXCEPTION& exception : stored->exceptions) {
            // named by its day before the run brought the series to this zone
            COleDateTime date = exception.date;
            AddDays(date, local->zoneDays);
            CEventInstance* instance = event.FindInstance(date);
            if (!instance) {
                instance = event.FindOrAddInstance(date, 1);
                if (!instance)
                    continue;
                FILETIME changed = googleSyncTime;
                AddFileTimeMilliseconds(changed, 1000);
                instance->SetChangeStamp(FileTimeToDateTime(changed));
                local->localAction = kSyncActionUpdate;
            }
            if (!instance->GetSyncExtraInfo())
                instance->SetSyncExtraInfo(new CSyncExtraInfo);
            CSyncExtraInfo& info = *instance->GetSyncExtraInfo();
            info.SetNumber(exception.sequence);
            info.SetByte(exception.colorId);
            info.AssignSyncFlags(exception.syncFlags);
            info.SetTimeStamp(exception.time);
        }
    }
    TakeGoogleVersions(olderCopies);
    manager_.ScanClientTimes();
    manager_.LogServerChangeCount();
    return S_OK;
}

void CSyncStateFile::TakeGoogleVersions(const std::vector<CSyncObj*>& olderCopies)
{
    if (olderCopies.empty())
        return;
    std::unordered_map<WString, CSyncObj*> googleById;
    for (const auto& object : manager_.GetGoogleObjects())
        googleById.emplace(object->GetGoogleId(), object.get());
    for (CSyncObj* local : olderCopies) {
        // the version the copy holds is no change of the user's: Google's later one is
        const auto found = googleById.find(local->GetGoogleId());
        local->localState = kSyncStateUnchanged;
        if (found != googleById.end() && found->second->googleState == kSyncStateUnchanged)
            found->second->googleState = kSyncStateModified;
    }
}
