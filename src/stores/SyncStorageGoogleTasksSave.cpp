// The save step of the Google Tasks store: two passes of one request per pair,
// counted by outcome, and between them the tasks to be made anew on Google
// deleted there first.

#include "stores/SyncStorageGoogleTasks.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/Format.h"
#include "sync/SyncObj.h"
#include "sync/SyncOutcome.h"
#include "sync/SyncRun.h"

namespace {

// Pass flag of a task deleted on Google to be made anew.
constexpr uint32_t kPassNewTask = 0x2000000;

}  // namespace

HRESULT CSyncStorageGoogleTasks::SaveStandard(SYNC_STATISTICS& stats)
{
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    if (!stats.restricted) {
        LOG_INFO(u"Updating Google Tasks...");
        run->SetStatusText(u"Updating Google Tasks...");
    }
    LOG_INFO(u"standard");
    // Made anew: deleted on Google first, the second pass posts it as a new task.
    const auto requeueOne = [&](CSyncObj& object) -> HRESULT {
        if (!(object.passFlags & kPassNewTask))
            return S_OK;
        return DeleteToAddAnew(stats, object, 0, kSyncPassRequeued | kPassNewTask,
                               [&](uint32_t* status) { return DeleteTask(object, status); });
    };
    return RunSavePasses(
        stats, [&](CSyncObj& object) { return SaveTaskPair(stats, object); }, requeueOne);
}

HRESULT CSyncStorageGoogleTasks::SaveTaskPair(SYNC_STATISTICS& stats, CSyncObj& object)
{
    ISyncRun* run = GetRun();
    HRESULT result = S_OK;
    uint32_t status = 0;
    // Gone from Google: the record follows.
    auto goneFromGoogle = [&](const char16_t* tag) {
        object.resultFlags &= ~kSyncResultFailed;
        TakeSaveOutcome(object, SyncOutcome::Gone);
        LogSkippedSave(stats, result, status, object, tag);
        result = S_OK;
    };
    // Counted as failed; Google's refusal of this one task lets the pass go on.
    auto refused = [&](const char16_t* tag) {
        LogFailedSave(stats, result, status, object, tag);
        if (IsItemRefusal(result, status))
            result = S_OK;
    };
    switch (object.googleAction) {
    case kSyncActionNone: break;
    case kSyncActionAdd:
        run->SetStepText(SaveStepText(object));
        result = InsertTask(object, &status);
        if (result == S_FALSE) {
            // deleted on Google after a run that ended sent it
            LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"DELETED", object, object.googleAction);
            result = S_OK;
        } else if (result == S_OK) {
            LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"ADD", object, object.googleAction);
            object.resultFlags |= kSyncResultSaved;
            TakeSaveOutcome(object, SyncOutcome::Created);
            ++stats.added;
        } else {
            refused(u"ADD");
        }
        break;
    case kSyncActionUpdate:
        run->SetStepText(SaveStepText(object));
        result = UpdateTask(object, &status);
        if (result == S_OK || result == S_FALSE) {
            // Nothing sent (Google holds the task as the data file has it) counts as no change on Google.
            LOG_SYNC_ACTION(*run, result == S_OK ? LOG_LEVEL_INFO : LOG_LEVEL_DETAIL, u"UPDATE", object,
                            object.googleAction);
            object.resultFlags |= kSyncResultSaved;
            TakeSaveOutcome(object, SyncOutcome::Changed);
            if (result == S_OK)
                ++stats.updated;
            result = S_OK;
        } else if (result == E_HTTP_NOT_FOUND || result == E_HTTP_GONE) {
            // Google no longer has the task in this list (404 purged or moved
            // to another list, 410 deleted): as for a task it lists deleted,
            // the desktop's change brings it back as a new task.
            object.resultFlags &= ~kSyncResultFailed;
            RequeueAsAdd(object, kSyncPassRequeued, kSyncStateNone);
            LogSkippedSave(stats, result, status, object, u"UPDATE");
            result = S_OK;
        } else {
            refused(u"UPDATE");
        }
        break;
    case kSyncActionDelete:
        run->SetStepText(SaveStepText(object));
        result = DeleteTask(object, &status);
        if (result == S_OK) {
            LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"DELETE", object, object.googleAction);
            object.resultFlags |= kSyncResultSaved;
            TakeSaveOutcome(object, SyncOutcome::Gone);
            ++stats.deleted;
        } else if (result == E_HTTP_NOT_FOUND) {
            goneFromGoogle(u"DELETE");
        } else {
            refused(u"DELETE");
        }
        break;
    default:
        result = LOG_ERROR(E_INVALID_VALUE);
        object.resultFlags |= kSyncResultFailed;
        break;
    }
    return result;
}
