// The decision rules of the tasks: for every pair of a local task and a Google
// task, what happens in the data file, on Google and to the pair's stored
// record, by direction. The rules only set the action bytes; the stores carry
// them out when they save.

#include "sync/SyncManGoogleTasks.h"

#include "calendar/TaskObj.h"
#include "framework/ResultCodes.h"
#include "stores/SyncStorageGoogle.h"
#include "sync/SyncRulesCommon.h"
#include "sync/SyncStorageBase.h"

namespace {

const CTaskObj* TaskOf(const CSyncObj& object)
{
    const CBaseObj* item = object.GetItem();
    return CBaseObj::GetKindOf(item) == kItemKindTask ? static_cast<const CTaskObj*>(item) : nullptr;
}

// A deletion on Google needs a Google id: without one there is nothing to delete.
void DeleteOnGoogle(CSyncObj& local, bool record)
{
    local.googleAction = local.HasNoGoogleId() ? kSyncActionNone : kSyncActionDelete;
    if (record)
        local.recordAction = kSyncActionDelete;
}

// Sent again as a new task: Google no longer has the one of this pair.
void AddAgain(CSyncObj& local)
{
    local.ClearGoogleId();
    local.googleAction = kSyncActionAdd;
}

// The check after sending found a deletion that this run sent itself.
bool DeletedByThisRun(const CSyncObj& local)
{
    return (local.resultFlags & kSyncResultSaved) && local.recordAction == kSyncActionDelete;
}

}  // namespace

// ---- steps the rules share

bool CSyncManGoogleTasks::FilteredToDelete(const CSyncObj& local)
{
    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    return (filter == kFilterExcluded && filterDelete_) || (filter == kFilterCompletedTask && completedDelete_) ||
           (filter == kFilterOutsideRange && outsideDelete_);
}

bool CSyncManGoogleTasks::RemoveWhenDone(CSyncObj& local, CSyncObj& google)
{
    const CBaseObj* item = local.GetItem();
    if (!item || !item->HasStateFlags(kTaskFlagRemoveWhenDone | kStateCompleted))
        return false;
    local.localAction = kSyncActionDelete;
    DeleteOnGoogle(local, true);
    HandleBoth(local, google);
    return true;
}

// ---- two-way

HRESULT CSyncManGoogleTasks::SyncServerObjTwoWay(int32_t, CSyncObj& local)
{
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    if (!partner.google) {
        local.SetHandled();
        if (fullSync_) {
            // the task left Google
            local.localAction = local.localState == kSyncStateDeleted ? kSyncActionNone : kSyncActionDelete;
            local.googleState = kSyncStateDeleted;
            local.recordAction = kSyncActionDelete;
            return S_OK;
        }
        switch (local.localState) {
        case kSyncStateModified:
            local.googleAction = kSyncActionUpdate;
            local.recordAction = kSyncActionUpdate;
            if (FilteredToDelete(local))
                DeleteOnGoogle(local, true);
            return S_OK;
        case kSyncStateDeleted:
            // Deleted locally because Google had deleted it: nothing to send.
            if (local.itemFlags & kSyncItemGoogleDeleted)
                local.recordAction = kSyncActionDelete;
            else
                DeleteOnGoogle(local, false);
            return S_OK;
        case kSyncStateUnchanged: return S_OK;
        default: return LOG_ERROR(E_INVALID_VALUE);
        }
    }

    CSyncObj& google = *partner.google;
    google.recordId = local.recordId;
    google.keyText = local.keyText;
    if (CBaseObj* item = google.GetItem()) {
        item->SetRecordId(static_cast<uint32_t>(local.recordId));
        item->SetSyncKey(local.keyText);
    }
    const FILETIME previous = local.googleTime;
    AttributeStep(local, google);
    if (google.googleState != kSyncStateDeleted) {
        googleStore_->ComputeObjectChecksum(google);
        google.googleState = FileTimeEquals(google.googleTime, previous) ? kSyncStateUnchanged : kSyncStateModified;
    }
    local.googleState = google.googleState;

    // ---- a side deleted
    const bool localDeleted = local.localState == kSyncStateDeleted;
    const bool googleDeleted = google.googleState == kSyncStateDeleted;
    if (localDeleted) {
        if (googleDeleted) {
            local.localAction = kSyncActionNone;
            local.googleAction = kSyncActionNone;
            local.recordAction = kSyncActionDelete;
        } else {
            DeleteOnGoogle(local, false);
        }
        HandleBoth(local, google);
        return S_OK;
    }
    if (googleDeleted) {
        if (local.localState == kSyncStateModified && local.GetItem()) {
            // the local edit brings the task back, as a new task
            AddAgain(local);
            local.recordAction = kSyncActionUpdate;
        } else {
            local.localAction = kSyncActionDelete;
            local.googleAction = kSyncActionNone;
            local.recordAction = kSyncActionDelete;
            local.itemFlags |= kSyncItemGoogleDeleted;
        }
        HandleBoth(local, google);
        return S_OK;
    }

    // ---- neither side deleted
    const uint8_t localState = local.localState;
    const uint8_t googleState = google.googleState;
    if (fullSync_ && CompareObjects(local, google, 1) == kCompareTasksSame) {
        TakeGoogleTime(local, google);
    } else if ((localState == kSyncStateModified && googleState == kSyncStateModified) ||
               (fullSync_ && localState == kSyncStateUnchanged && googleState == kSyncStateUnchanged)) {
        switch (ResolveConflict(local, google)) {
        case 0:
            local.googleAction = kSyncActionUpdate;
            google.googleState = kSyncStateNone;
            break;
        case 1:
            local.localAction = kSyncActionUpdate;
            local.recordAction = kSyncActionUpdate;
            break;
        case 2:
            local.localAction = kSyncActionUpdate;
            local.googleAction = kSyncActionUpdate;
            break;
        case 3: local.recordAction = kSyncActionUpdate; break;
        default: return LOG_ERROR(E_INVALID_VALUE);
        }
        if (RemoveWhenDone(local, google))
            return S_OK;
    } else if (googleState == kSyncStateModified) {
        MergeSyncObjState(local, google, TRUE);
        if (RemoveWhenDone(local, google))
            return S_OK;
        local.localAction = kSyncActionUpdate;
        local.recordAction = kSyncActionUpdate;
    } else if (localState == kSyncStateModified) {
        const int compared = CompareObjects(local, google, 1);
        if (compared < 1) {
            local.googleAction = kSyncActionUpdate;
        } else {
            MergeSyncObjState(local, google, FALSE);
            if (!(compared & 0x2))
                local.googleAction = kSyncActionUpdate;
        }
    }
    LocalAllowedStep(local, google);
    if (FilteredToDelete(local))
        DeleteOnGoogle(local, true);
    HandleBoth(local, google);
    return S_OK;
}

// ---- data file to Google

HRESULT CSyncManGoogleTasks::SyncServerObjServerToClient(int32_t, CSyncObj& local)
{
    RETURN_IF_STOP_REQUESTED();
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    if (!partner.google) {
        if (fullSync_)
            local.googleState = kSyncStateDeleted;
        switch (local.localState) {
        case kSyncStateDeleted:
            if (local.googleState == kSyncStateDeleted) {
                local.localAction = kSyncActionNone;
                local.googleAction = kSyncActionNone;
                local.recordAction = kSyncActionDelete;
            } else {
                DeleteOnGoogle(local, true);
            }
            break;
        case kSyncStateModified:
            local.recordAction = kSyncActionUpdate;
            if (fullSync_)
                AddAgain(local);
            else
                local.googleAction = kSyncActionUpdate;
            break;
        case kSyncStateUnchanged:
            if (fullSync_)
                AddAgain(local);
            break;
        default: return LOG_ERROR(E_INVALID_VALUE);
        }
        if (FilteredToDelete(local))
            DeleteOnGoogle(local, true);
        local.SetHandled();
        return S_OK;
    }

    CSyncObj& google = *partner.google;
    AttributeStep(local, google);
    const bool googleDeleted = google.googleState == kSyncStateDeleted;
    if (googleDeleted) {
        local.recordAction = kSyncActionUpdate;
        if (local.localState == kSyncStateDeleted) {
            local.localAction = kSyncActionNone;
            local.googleAction = kSyncActionNone;
            local.recordAction = kSyncActionDelete;
            HandleBoth(local, google);
            return S_OK;
        }
    }
    if (local.localState == kSyncStateDeleted) {
        DeleteOnGoogle(local, false);
    } else if (local.localState == kSyncStateModified || fullSync_) {
        const int compared = CompareObjects(local, google, 1);
        if (compared != kCompareTasksSame) {
            UpdateRecord(local);
            if (googleDeleted)
                AddAgain(local);
            else
                local.googleAction = kSyncActionUpdate;
        } else if (fullSync_) {
            TakeGoogleTime(local, google);
            local.googleState = kSyncStateNone;
        }
    }
    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    if ((filter == kFilterExcluded && filterDelete_) || (filter == kFilterOutsideRange && outsideDelete_))
        DeleteOnGoogle(local, false);
    else if (filter == kFilterCompletedTask && completedDelete_)
        DeleteOnGoogle(local, true);
    HandleBoth(local, google);
    return S_OK;
}

// ---- Google to data file

HRESULT CSyncManGoogleTasks::SyncServerObjClientToServer(int32_t, CSyncObj& local)
{
    RETURN_IF_STOP_REQUESTED();
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    if (!partner.google) {
        if (fullSync_) {
            local.localAction = kSyncActionDelete;
            local.googleState = kSyncStateDeleted;
            local.recordAction = kSyncActionDelete;
        }
        local.SetHandled();
        return S_OK;
    }
    CSyncObj& google = *partner.google;
    if (google.googleState == kSyncStateDeleted) {
        local.localAction = local.localState == kSyncStateDeleted ? kSyncActionNone : kSyncActionDelete;
        local.googleAction = kSyncActionNone;
        local.recordAction = kSyncActionDelete;
    } else if ((google.googleState == kSyncStateModified ||
                (fullSync_ && local.localState == kSyncStateUnchanged && google.googleState == kSyncStateUnchanged)) &&
               CompareObjects(local, google, 1) != kCompareTasksSame) {
        MergeSyncObjState(local, google, TRUE);
        local.localAction = kSyncActionUpdate;
        local.recordAction = kSyncActionUpdate;
    }
    HandleBoth(local, google);
    return S_OK;
}

// ---- the check of what was sent, against Google's copy read again

HRESULT CSyncManGoogleTasks::SyncClientObjTwoWay(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    if (ReloadedAttributeStep(local, google) && CompareTasks(local, google) == kCompareTasksSame) {
        google.SetHandled();
        return S_OK;
    }
    local.googleState = google.googleState;
    if (google.googleState == kSyncStateDeleted) {
        // A deletion this run sent ("DCT", "DFT") keeps the local task; one
        // made by someone else on Google removes it.
        const bool keep = local.localState == kSyncStateDeleted || DeletedByThisRun(local);
        local.googleAction = kSyncActionNone;
        local.recordAction = kSyncActionDelete;
        local.localAction = keep ? kSyncActionNone : kSyncActionDelete;
        local.passFlags = 0;
        local.itemFlags |= kSyncItemGoogleDeleted;
    } else if (google.googleState == kSyncStateModified) {
        const CTaskObj* a = TaskOf(local);
        const CTaskObj* b = TaskOf(google);
        if (a && b && !TasksDiffer(*a, *b)) {
            TakeGoogleTime(local, google);
        } else {
            MergeSyncObjState(local, google, TRUE);
            LocalAllowedStep(local, google);
        }
    }
    HandleBoth(local, google);
    return S_OK;
}

HRESULT CSyncManGoogleTasks::SyncClientObjServerToClient(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    AttributeStep(local, google);
    if (google.googleState == kSyncStateDeleted) {
        if (local.localState == kSyncStateDeleted) {
            local.localAction = kSyncActionNone;
            local.googleAction = kSyncActionNone;
        }
        local.recordAction = kSyncActionDelete;
    }
    HandleBoth(local, google);
    return S_OK;
}

HRESULT CSyncManGoogleTasks::SyncClientObjClientToServer(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    const bool sameTime = ReloadedAttributeStep(local, google);
    if (sameTime && local.GetItem() && local.GetItem()->HasStateFlags(kStateRecurring) &&
        CompareTasks(local, google) == kCompareTasksSame) {
        google.SetHandled();
        return S_OK;
    }
    if (!sameTime)
        TakeLocalRecord(google, local);
    local.googleState = google.googleState;
    if (google.googleState == kSyncStateDeleted) {
        local.googleAction = kSyncActionNone;
        local.recordAction = kSyncActionDelete;
        local.localAction = local.localState == kSyncStateDeleted ? kSyncActionNone : kSyncActionDelete;
        local.passFlags = 0;
    } else {
        if (google.googleState == kSyncStateModified)
            MergeSyncObjState(local, google, TRUE);
        LocalAllowedStep(local, google);
    }
    HandleBoth(local, google);
    return S_OK;
}

// ---- what no pair explained

HRESULT CSyncManGoogleTasks::BindNewGoogleItem(CSyncObj& google, bool& bound)
{
    bound = false;
    CSyncObj* match =
        FindBindCandidate([&](CSyncObj& local) { return CompareObjects(local, google, 0) == kCompareTasksSame; });
    if (!match)
        return S_OK;
    CSyncObj& local = *match;
    AttributeStep(local, google);
    MergeSyncObjState(local, google, FALSE);
    local.SetGoogleId(google.GetGoogleId());
    local.recordAction = kSyncActionAdd;
    local.googleAction = kSyncActionNone;
    if (FilteredToDelete(local))
        local.googleAction = kSyncActionDelete;
    HandleBoth(local, google);
    bound = true;
    return S_OK;
}

HRESULT CSyncManGoogleTasks::AddGoogleItemLocally(CSyncObj& google)
{
    if (!google.GetItem() || !IsObjectAllowed(*google.GetItem())) {
        google.SetHandled();
        return S_OK;
    }
    CSyncObj& local = AppendLocalPair(google);
    if (CheckItemFilter(*local.GetItem()) == kFilterCompletedTask && completedDelete_)
        DeleteOnGoogle(local, true);
    HandleBoth(local, google);
    return S_OK;
}

HRESULT CSyncManGoogleTasks::SettleNewGoogleItem(CSyncObj& google, bool, bool& settled)
{
    const CTaskObj* task = TaskOf(google);
    settled = task && !task->IsCompleted() && !task->HasStateFlags(kStateDueDate) && task->GetSubject().empty() &&
              task->GetDescription().empty();
    if (settled) {
        LOG_LINE(u"EMPTY TASK " + google.GetGoogleId(), LOG_LEVEL_INFO);
        google.SetHandled();
    }
    return S_OK;
}

bool CSyncManGoogleTasks::MaySendNewLocalItem(const CSyncObj& local) const
{
    return local.localState != kSyncStateDeleted;
}

HRESULT CSyncManGoogleTasks::SyncRemainingObjects(int32_t) { return SyncRemainingPairs(); }
