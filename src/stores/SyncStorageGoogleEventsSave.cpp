// The save step of the Google events store: write access, events deleted on
// Google brought back, series reset, and two passes of one request per pair,
// counted by outcome.

#include "stores/SyncStorageGoogleEvents.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/Format.h"
#include "sync/StopRequest.h"
#include "sync/SyncObj.h"
#include "sync/SyncOutcome.h"
#include "sync/SyncRun.h"

namespace {

// A restored event that took Google's version of what Google takes no change
// of back (its Google action then none) writes it into the data file.
uint32_t RestoredResult(const CSyncObj& object)
{
    return object.googleAction == kSyncActionNone ? kSyncResultSaved : kSyncResultRestored;
}

bool IsOccurrenceTolerated(HRESULT code, bool badRequestToo)
{
    return CSyncStorageGoogle::IsPairOnlyFailure(code) || code == E_HTTP_INVALID_START_TIME ||
           (badRequestToo && code == E_HTTP_BAD_REQUEST);
}

// The calendar takes no changes from this account.
HRESULT NoWriteAccess()
{
    LOG_LINE(u"You don't have permission to modify this Google Calendar.", LOG_LEVEL_WARNING);
    return LOG_ERROR(E_HTTP_WRITER_ACCESS_REQUIRED);
}

}  // namespace

HRESULT CSyncStorageGoogleEvents::SaveBatch(SYNC_STATISTICS&)
{
    LOG_INFO(u"Updating Google Calendar...");
    LOG_INFO(u"batch");
    return LOG_ERROR(E_NOT_IMPLEMENTED);
}

HRESULT CSyncStorageGoogleEvents::SaveStandard(SYNC_STATISTICS& stats)
{
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    if (!stats.restricted) {
        LOG_INFO(u"Updating Google Calendar...");
        run->SetStatusText(u"Updating Google Calendar...");
    }
    SyncObjList& pairs = run->GetLocalObjects();
    const auto inRange = [&](int32_t i) { return i >= 0 && i < static_cast<int32_t>(pairs.size()); };
    // A calendar the account may only read fails a run only when it has
    // changes to take; a role the run did not read is left to Google.
    if (!accessRole_.empty() && accessRole_ != u"owner" && accessRole_ != u"writer") {
        bool sends = false;
        for (int32_t i = stats.firstIndex; i < stats.endIndex && inRange(i) && !sends; ++i)
            sends = PassesRestriction(stats, *pairs[static_cast<size_t>(i)]) &&
                    pairs[static_cast<size_t>(i)]->googleAction != kSyncActionNone;
        if (sends)
            return NoWriteAccess();
    }
    LOG_INFO(u"standard");

    // Events deleted on Google come back first; series to reset go without their rule.
    for (int32_t i = stats.firstIndex; i < stats.endIndex && inRange(i); ++i) {
        CSyncObj& object = *pairs[static_cast<size_t>(i)];
        if (!PassesRestriction(stats, object))
            continue;
        if ((object.itemFlags & kSyncItemGoogleDeleted) && object.googleAction == kSyncActionUpdate) {
            if (LeaveDeletedOnGoogle(object))
                continue;
            run->SetStepText(SaveStepText(object));
            uint32_t status = 0;
            const HRESULT hr = RestoreDeletedEvent(object, nullptr, &status);
            if (hr == S_OK) {
                object.itemFlags &= ~kSyncItemGoogleDeleted;
                LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"RESTORE", object, object.googleAction);
                object.resultFlags |= RestoredResult(object);
                // Google cancelled the occurrences with the series: they all go again
                object.passFlags |= kSyncPassSendSeries;
                ++stats.restored;
                continue;
            }
            TakeSaveOutcome(object, SyncOutcome::RestoreFailed);
            if (IsPairOnlyFailure(hr)) {
                LogSkippedSave(stats, hr, status, object, u"RESTORE");
                continue;
            }
            LogFailedSave(stats, hr, status, object, u"RESTORE");
            // Google failing the request, not refusing the item, stops the save
            if (!IsItemRefusal(hr, status)) {
                run->SetStepText(u"");
                return hr == E_HTTP_WRITER_ACCESS_REQUIRED ? NoWriteAccess() : LOG_ERROR(hr);
            }
        }
        // The reset goes only ahead of the update that sends the series with
        // its new rule: on its own it would leave Google a single event.
        if ((object.passFlags & kSyncPassResetRecurrence) && object.googleAction == kSyncActionUpdate) {
            CEventObj* event = CBaseObj::GetKindOf(object.GetItem()) == kItemKindEvent
                                   ? static_cast<CEventObj*>(object.GetItem())
                                   : nullptr;
            if (!event || !event->HasStateFlags(kStateRecurring)) {
                LOG_LINE(object.GetGoogleId(), LOG_LEVEL_ERROR);
                continue;
            }
            // A copy without its rule stands in for the series while the update goes out.
            auto single = std::make_unique<CEventObj>(*event);
            single->ClearRecurrence();
            std::unique_ptr<CBaseObj> series = object.TakeItem();
            object.SetItem(std::move(single));
            run->SetStepText(SaveStepText(object));
            uint32_t status = 0;
            const HRESULT hr = UpdateEvent(object, 0, &status);
            object.SetItem(std::move(series));
            if (hr == S_OK) {
                object.itemFlags &= ~kSyncItemGoogleDeleted;
                object.passFlags &= ~kSyncPassResetRecurrence;
            } else if (IsPairOnlyFailure(hr) || hr == E_HTTP_GONE) {
                LogSkippedSave(stats, hr, status, object, u"UPDATE");
            } else {
                LogFailedSave(stats, hr, status, object, u"UPDATE");
                if (!IsItemRefusal(hr, status)) {
                    run->SetStepText(u"");
                    return hr == E_HTTP_WRITER_ACCESS_REQUIRED ? NoWriteAccess() : LOG_ERROR(hr);
                }
            }
        }
    }

    // Between the passes, the pairs the first pass re-queued: series made anew,
    // events deleted on Google.
    const auto requeueOne = [&](CSyncObj& object) -> HRESULT {
        if (object.passFlags & kSyncPassNewSeries)
            return DeleteToAddAnew(stats, object, kSyncItemGoogleDeleted, kSyncPassRequeued | kSyncPassNewSeries,
                                   [&](uint32_t* status) { return DeleteEvent(object, status); });
        run->SetStepText(SaveStepText(object));
        if (!(object.itemFlags & kSyncItemGoogleDeleted) || LeaveDeletedOnGoogle(object))
            return S_OK;
        if (restoreDeleted_) {
            object.passFlags &= ~kSyncPassOverridesOnly;
            uint32_t status = 0;
            const HRESULT hr = RestoreDeletedEvent(object, nullptr, &status);
            if (hr == S_OK) {
                object.itemFlags &= ~kSyncItemGoogleDeleted;
                LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"RESTORE", object, object.googleAction);
                object.extraFlags = 0;
                object.passFlags = kSyncPassRequeued | kSyncPassSendSeries;
                object.resultFlags = RestoredResult(object);
                ++stats.restored;
                return S_OK;
            }
            // Google no longer has it: decided again, the second pass adds it anew
            if (object.HasNoGoogleId()) {
                LogSkippedSave(stats, hr, status, object, u"RESTORE");
                return S_OK;
            }
            object.passFlags &= ~kSyncPassRequeued;
            TakeSaveOutcome(object, SyncOutcome::Refused);
            if (IsPairOnlyFailure(hr)) {
                LogSkippedSave(stats, hr, status, object, u"RESTORE");
            } else {
                LogFailedSave(stats, hr, status, object, u"RESTORE");
                // Google failing the request, not refusing the item, stops the save
                if (!IsItemRefusal(hr, status))
                    return hr;
            }
        } else if (deleteLocally_) {
            TakeSaveOutcome(object, SyncOutcome::DeletedLocally);
            object.passFlags &= ~kSyncPassRequeued;
        } else {
            // Added again under a new id.
            object.itemFlags &= ~kSyncItemGoogleDeleted;
            RequeueAsAdd(object, kSyncPassRequeued, object.googleState);
            object.resultFlags = 0;
            object.extraFlags = 0;
        }
        return S_OK;
    };
    const HRESULT hr = RunSavePasses(
        stats, [&](CSyncObj& object) { return SaveEventPair(stats, object); }, requeueOne);
    return hr == E_HTTP_WRITER_ACCESS_REQUIRED ? NoWriteAccess() : hr;
}

bool CSyncStorageGoogleEvents::LeaveDeletedOnGoogle(CSyncObj& object)
{
    // A birthday takes a change of its colour, title, reminders and date
    // only, not of its status
    // (https://developers.google.com/calendar/api/guides/event-types#birthday).
    if (PatchedEventMembers(object.itemFlags, false) & kBodyStatus)
        return false;
    FollowDeletionOnGoogle(object, ItemNoteReason::StaysDeleted);
    return true;
}

void CSyncStorageGoogleEvents::FollowDeletionOnGoogle(CSyncObj& object, ItemNoteReason reason)
{
    ISyncRun* run = GetRun();
    if (run)
        LOG_SYNC_ACTION(*run, LOG_LEVEL_WARNING, u"RESTORE (NOT TAKEN)", object, object.googleAction);
    TakeStaysDeleted(object, run);
    const CEventObj* event = EventOf(object);
    if (run && event) {
        ItemNote note;
        note.reason = reason;
        note.heldLocally = object.localAction != kSyncActionDelete;
        note.itemType = object.itemFlags & kSyncItemTypeMask;
        note.googleId = object.GetGoogleId();
        note.title = event->GetSubject();
        note.first = event->GetStart();
        run->NoteItem(note);
    }
}

HRESULT CSyncStorageGoogleEvents::SaveEventPair(SYNC_STATISTICS& stats, CSyncObj& object)
{
    ISyncRun* run = GetRun();
    HRESULT result = S_OK;
    uint32_t status = 0;
    switch (object.googleAction) {
    case kSyncActionNone: break;
    case kSyncActionAdd: {
        run->SetStepText(SaveStepText(object));
        const bool hadId = !object.HasNoGoogleId();
        result = InsertEvent(object, &status);
        if (result == S_FALSE) {
            // deleted on Google after a run that ended sent it
            LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"DELETED", object, object.googleAction);
            result = S_OK;
            break;
        }
        if (result == S_OK) {
            object.itemFlags &= ~kSyncItemGoogleDeleted;
            LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"ADD", object, object.googleAction);
            object.resultFlags |= kSyncResultSaved;
            if (!hadId)
                ++stats.added;
            break;
        }
        // Created though a later step failed: it is on Google all the same.
        if (!hadId && !object.HasNoGoogleId())
            ++stats.added;
        if (IsPairOnlyFailure(result)) {
            LogSkippedSave(stats, result, status, object, u"ADD");
            result = S_OK;
        } else {
            LogFailedSave(stats, result, status, object, u"ADD");
            if (IsItemRefusal(result, status))
                result = S_OK;
        }
        break;
    }
    case kSyncActionUpdate: {
        const bool restoring = (object.itemFlags & kSyncItemGoogleDeleted) != 0;
        const char16_t* tag = restoring ? u"RESTORE" : u"UPDATE";
        if (!(object.resultFlags & kSyncResultSkipLocalUpdate) && !(object.passFlags & kSyncPassOverridesOnly)) {
            run->SetStepText(SaveStepText(object));
            bool sent = false;
            result = UpdateEvent(object, restoring ? 1 : 0, &status, &sent);
            // Google kept its version of what it takes no change of, which the
            // data file takes back: counted only when the rest reached Google
            if (result == S_OK && object.googleAction == kSyncActionNone) {
                if (sent) {
                    object.itemFlags &= ~kSyncItemGoogleDeleted;
                    ++stats.updated;
                }
                return S_OK;
            }
            if (result == S_OK) {
                object.itemFlags &= ~kSyncItemGoogleDeleted;
                LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"UPDATE", object, object.googleAction);
                object.resultFlags |= kSyncResultSaved;
                ++stats.updated;
            } else if (result == E_HTTP_GONE) {
                // Gone again after it was brought back, or not on Google at all
                // any more: the second pass adds it anew.
                object.ClearGoogleId();
                object.passFlags |= kSyncPassRequeued;
                object.resultFlags &= ~kSyncResultFailed;
                object.sequence = 0;
                object.colorId = 0;
                object.googleState = kSyncStateDeleted;
                TakeSaveOutcome(object, SyncOutcome::GoneAfterRestore);
                LogSkippedSave(stats, result, status, object, tag);
                return S_OK;
            } else if (IsPairOnlyFailure(result)) {
                LogSkippedSave(stats, result, status, object, tag);
                return S_OK;
            } else {
                LogFailedSave(stats, result, status, object, tag);
                return IsItemRefusal(result, status) ? S_OK : result;
            }
        }
        result = SendInstanceChanges(&stats, object, &status);
        if (result == S_OK) {
            // sent whole, also when the series itself needed no request
            object.resultFlags |= kSyncResultSaved;
        } else if (result == E_HTTP_GONE && !(object.passFlags & kSyncPassRequeued)) {
            // The series went from Google: decided again as an update that found it gone.
            TakeGoneOnUpdate(object, run);
            LogSkippedSave(stats, result, status, object, tag);
            result = S_OK;
        } else if (result == E_SERVICE_UNAVAILABLE) {
            LogSaveLine(LOG_LEVEL_ERROR, result, status, object);
        } else if (IsOccurrenceTolerated(result, gsie400_ != 0)) {
            ++stats.skipped;
            LogSaveLine(LOG_LEVEL_WARNING, result, status, object);
            TakeSaveOutcome(object, SyncOutcome::Refused);
            result = S_OK;
        } else {
            ++stats.failed;
            LogSaveLine(LOG_LEVEL_ERROR, result, status, object);
            if (IsItemRefusal(result, status))
                result = S_OK;
        }
        break;
    }
    case kSyncActionDelete:
        run->SetStepText(SaveStepText(object));
        result = DeleteEvent(object, &status);
        if (result == S_OK) {
            object.itemFlags |= kSyncItemGoogleDeleted;
            LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"DELETE", object, object.googleAction);
            object.resultFlags |= kSyncResultSaved;
            ++stats.deleted;
        } else if (IsPairOnlyFailure(result) || result == E_HTTP_GONE) {
            if (result == E_HTTP_GONE) {
                object.itemFlags |= kSyncItemGoogleDeleted;
                TakeSaveOutcome(object, SyncOutcome::Gone);
            }
            object.resultFlags &= ~kSyncResultFailed;
            LogSkippedSave(stats, result, status, object, u"DELETE");
            result = S_OK;
        } else {
            LogFailedSave(stats, result, status, object, u"DELETE");
            if (IsItemRefusal(result, status))
                result = S_OK;
        }
        break;
    default:
        LOG_ERROR(E_INVALID_VALUE);
        object.resultFlags |= kSyncResultFailed;
        break;
    }
    return result;
}
