/*
 * Turns the answer to an attempt on Google or on the data file into a pair's pending work. Each
 * function writes a CSyncObj's record, Google and local action bytes and, where needed, its pass,
 * state and result flags. A null run counts as a two-way run that is not full. TakeGoneOnUpdate
 * hands its other-direction case to TakeDeletedOnUpdate, and re-adds go through RequeueAsAdd.
 */
#include "sync/SyncOutcome.h"

#include "calendar/BaseObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "google/EventMembers.h"
#include "sync/SyncRun.h"

void TakeSaveOutcome(CSyncObj& object, SyncOutcome outcome)
{
    switch (outcome) {
    case SyncOutcome::Created: object.recordAction = kSyncActionAdd; break;
    case SyncOutcome::Changed: object.recordAction = kSyncActionUpdate; break;
    case SyncOutcome::Gone: object.recordAction = kSyncActionDelete; break;
    case SyncOutcome::Refused: object.googleAction = kSyncActionNone; break;
    case SyncOutcome::RestoreFailed:
        // Only a pair already marked failed drops its Google action; otherwise this outcome
        // changes nothing.
        if (object.resultFlags & kSyncResultFailed)
            object.googleAction = kSyncActionNone;
        break;
    case SyncOutcome::DeletingToAddAnew: object.googleAction = kSyncActionDelete; break;
    case SyncOutcome::GoneAfterRestore:
        object.googleAction = kSyncActionAdd;
        object.recordAction = kSyncActionAdd;
        break;
    case SyncOutcome::DeletedLocally: object.localAction = kSyncActionDelete; break;
    // Google's version wins: nothing is sent, and the local copy is updated with its skip flag
    // cleared so the update is made. A pending record add is kept.
    case SyncOutcome::OrganizersVersion:
        object.googleAction = kSyncActionNone;
        object.localAction = kSyncActionUpdate;
        object.resultFlags &= ~kSyncResultSkipLocalUpdate;
        if (object.recordAction != kSyncActionAdd)
            object.recordAction = kSyncActionUpdate;
        break;
    }
}

// Dropping the Google id makes the next send create a new Google entry; the given pass flags and
// Google state replace the old ones whole.
void RequeueAsAdd(CSyncObj& object, uint32_t passFlags, uint8_t googleState)
{
    object.googleAction = kSyncActionAdd;
    object.ClearGoogleId();
    object.passFlags = passFlags;
    object.googleState = googleState;
}

void TakeDeleteOutcome(CSyncObj& object, const ISyncRun* run, uint8_t keptAction)
{
    const bool toGoogle = run && run->GetDirection() == kDirectionToGoogle;
    // The record is deleted only when it was never saved (recordId 0) and either its local state
    // is deleted, or it has no local state in a to-Google run. Otherwise keptAction applies,
    // unless a record add is pending.
    if (object.recordId == 0 &&
        (object.localState == kSyncStateDeleted || (object.localState == kSyncStateNone && toGoogle)))
        object.recordAction = kSyncActionDelete;
    else if (object.recordAction != kSyncActionAdd)
        object.recordAction = keptAction;
}

bool TakeDeleteFailure(CSyncObj& object, const ISyncRun* run, HRESULT hr)
{
    // Only a not-found answer counts, and only when the pair was being deleted on Google or the
    // run is full. Then the record is deleted; otherwise the pair is left as it is.
    if (hr != E_HTTP_NOT_FOUND || (object.googleAction != kSyncActionDelete && !(run && run->IsFullSync())))
        return false;
    object.recordAction = kSyncActionDelete;
    return true;
}

void TakeGoneOnUpdate(CSyncObj& object, const ISyncRun* run)
{
    // In a to-Google run the item goes again as a new entry, with its item, extra and result flags
    // wiped. Other directions keep only the item flags' type bits and mark Google's copy deleted.
    if (run && run->GetDirection() == kDirectionToGoogle) {
        RequeueAsAdd(object, kSyncPassRequeued, kSyncStateNone);
        object.itemFlags = 0;
        object.googleState = kSyncStateNone;
        object.extraFlags = 0;
        object.resultFlags = 0;
        return;
    }
    object.itemFlags &= kSyncItemTypeMask;
    TakeDeletedOnUpdate(object);
}

void TakeDeletedOnUpdate(CSyncObj& object)
{
    // The local edit is not thrown away.
    object.passFlags = kSyncPassRequeued;
    object.itemFlags |= kSyncItemGoogleDeleted;
    object.googleState = kSyncStateNone;
    object.extraFlags = 0;
    object.resultFlags = 0;
}

void TakeStaysDeleted(CSyncObj& object, const ISyncRun* run)
{
    object.googleAction = kSyncActionNone;
    object.passFlags = 0;
    // A to-Google run only stops sending; other directions also delete the local item and its
    // record.
    if (run && run->GetDirection() == kDirectionToGoogle)
        return;
    object.localAction = kSyncActionDelete;
    object.recordAction = kSyncActionDelete;
}

bool TakeGoneOnRestore(CSyncObj& object, const ISyncRun* run, HRESULT hr)
{
    if (hr != E_HTTP_GONE && hr != E_HTTP_NOT_FOUND)
        return false;
    const bool fullSync = run && run->IsFullSync();
    const int32_t direction = run ? run->GetDirection() : kDirectionTwoWay;
    // Google cannot bring it back under its id, so the pair is decided as a
    // desktop change against Google's deletion is: the change brings the event
    // back, as a new one; without a change the deletion reaches the data file.
    const bool changed = object.localState == kSyncStateNew || object.localState == kSyncStateModified;
    // For a two-way run with an unchanged local item, a 410 on a partial run deletes the local
    // copy, while a 404 on a full run re-adds it. A from-Google run always deletes locally.
    if (direction == kDirectionToGoogle ||
        (direction == kDirectionTwoWay && (changed || (fullSync && hr == E_HTTP_NOT_FOUND)))) {
        LOG_LINE(object.GetGoogleId(), LOG_LEVEL_WARNING);
        RequeueAsAdd(object, kSyncPassRequeued, kSyncStateDeleted);
    } else {
        object.localAction = kSyncActionDelete;
        object.googleAction = kSyncActionNone;
        object.ClearGoogleId();
        object.passFlags = 0;
        object.googleState = kSyncStateNone;
    }
    object.resultFlags = 0;
    object.extraFlags = 0;
    object.itemFlags = 0;
    return true;
}
