// The save step of the Google Tasks store: two passes of one request per pair,
// counted by outcome, and between them the tasks to be made anew on Google
// deleted there first.

#include "stores/SyncStorageGoogleTasks.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/Format.h"
#include "sync/SyncManBase.h"
#include "sync/SyncObj.h"

namespace {

// Pass flags of a pair the first pass leaves to the second, and of one made anew.
constexpr uint32_t kPassRequeued = 0x1000000;
constexpr uint32_t kPassNewTask = 0x2000000;
constexpr uint32_t kPassRestrictedSave = 0x600000;

bool PassesRestriction(const SYNC_STATISTICS& stats, const CSyncObj& object)
{
    return !stats.restricted || (object.passFlags & kPassRestrictedSave);
}

bool IsRequeueTolerated(HRESULT code)
{
    return code == E_UNUSABLE_DATA || code == E_HTTP_FORBIDDEN || code == E_HTTP_NOT_FOUND ||
           code == E_HTTP_CANNOT_MODIFY_EVENT || code == E_HTTP_NOT_ORGANIZER || code == E_HTTP_INVALID_RESOURCE_ID;
}

}  // namespace

HRESULT CSyncStorageGoogleTasks::SaveStandard(SYNC_STATISTICS& stats)
{
    CSyncManBase* manager = GetManager();
    if (!manager)
        return LOG_ERROR(E_INVALID_STATE);
    if (!stats.restricted) {
        LOG_INFO(u"Updating Google Tasks...");
        manager->SetStatusText(u"Updating Google Tasks...");
    }
    LOG_INFO(u"standard");
    HRESULT hr = SaveTask(stats, 0);
    if (hr != S_OK)
        return LOG_ERROR(hr);

    SyncObjList& pairs = manager->GetLocalObjects();
    for (int32_t i = stats.firstIndex; i < stats.endIndex && i < static_cast<int32_t>(pairs.size()); ++i) {
        CSyncObj& object = *pairs[static_cast<size_t>(i)];
        if (!PassesRestriction(stats, object) || (object.resultFlags & kSyncResultFailed) ||
            (object.passFlags & (kPassRequeued | kPassNewTask)) != (kPassRequeued | kPassNewTask) ||
            object.googleAction != kSyncActionUpdate)
            continue;
        manager->SetStepText(SaveStepText(object));
        object.googleAction = kSyncActionDelete;
        uint32_t status = 0;
        hr = DeleteTask(object, &status);
        if (hr == S_OK) {
            LOG_SYNC_ACTION(*manager, LOG_LEVEL_INFO, u"DELETE", object, object.googleAction);
            object.resultFlags |= kSyncResultSaved;
        } else if (IsRequeueTolerated(hr) || hr == E_HTTP_GONE) {
            if (hr == E_HTTP_GONE)
                object.recordAction = kSyncActionDelete;
            object.resultFlags &= ~kSyncResultFailed;
            LogSkippedSave(stats, hr, status, object, u"DELETE");
        } else {
            LogFailedSave(stats, hr, status, object, u"DELETE");
            manager->SetStepText(u"");
            return LOG_ERROR(hr);
        }
        // Made anew: the second pass posts it as a new task.
        object.googleAction = kSyncActionAdd;
        object.ClearGoogleId();
        object.itemFlags = 0;
        object.extraFlags = 0;
        object.resultFlags = 0;
        object.googleState = kSyncStateNone;
        object.passFlags = kPassRequeued | kPassNewTask;
    }

    hr = SaveTask(stats, 1);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    if (!stats.restricted)
        LOG_INFO(
            platform::FormatW(u"%d entries processed", stats.added + stats.updated + stats.deleted + stats.restored));
    return LOG_ERROR(S_OK);
}

HRESULT CSyncStorageGoogleTasks::SaveTask(SYNC_STATISTICS& stats, int pass)
{
    return RunSavePass(stats, pass, kPassRestrictedSave, kPassRequeued,
                       [&](CSyncObj& object) { return SaveTaskPair(stats, object); });
}

HRESULT CSyncStorageGoogleTasks::SaveTaskPair(SYNC_STATISTICS& stats, CSyncObj& object)
{
    CSyncManBase* manager = GetManager();
    HRESULT result = S_OK;
    uint32_t status = 0;
    // Gone from Google: the record follows.
    auto goneFromGoogle = [&](const char16_t* tag) {
        object.resultFlags &= ~kSyncResultFailed;
        object.recordAction = kSyncActionDelete;
        LogSkippedSave(stats, result, status, object, tag);
        result = S_OK;
    };
    switch (object.googleAction) {
    case kSyncActionNone: break;
    case kSyncActionAdd:
        manager->SetStepText(SaveStepText(object));
        result = InsertTask(object, &status);
        if (result == S_OK) {
            LOG_SYNC_ACTION(*manager, LOG_LEVEL_INFO, u"ADD", object, object.googleAction);
            object.resultFlags |= kSyncResultSaved;
            object.recordAction = kSyncActionAdd;
            ++stats.added;
        } else {
            LogFailedSave(stats, result, status, object, u"ADD");
        }
        break;
    case kSyncActionUpdate:
        manager->SetStepText(SaveStepText(object));
        result = UpdateTask(object, &status);
        if (result == S_OK) {
            LOG_SYNC_ACTION(*manager, LOG_LEVEL_INFO, u"UPDATE", object, object.googleAction);
            object.resultFlags |= kSyncResultSaved;
            object.recordAction = kSyncActionUpdate;
            ++stats.updated;
        } else if (result == E_HTTP_NOT_FOUND) {
            goneFromGoogle(u"UPDATE");
        } else {
            LogFailedSave(stats, result, status, object, u"UPDATE");
        }
        break;
    case kSyncActionDelete:
        manager->SetStepText(SaveStepText(object));
        result = DeleteTask(object, &status);
        if (result == S_OK) {
            LOG_SYNC_ACTION(*manager, LOG_LEVEL_INFO, u"DELETE", object, object.googleAction);
            object.resultFlags |= kSyncResultSaved;
            object.recordAction = kSyncActionDelete;
            ++stats.deleted;
        } else if (result == E_HTTP_NOT_FOUND) {
            goneFromGoogle(u"DELETE");
        } else {
            LogFailedSave(stats, result, status, object, u"DELETE");
        }
        break;
    default:
        result = LOG_ERROR(E_INVALID_VALUE);
        object.resultFlags |= kSyncResultFailed;
        break;
    }
    return result;
}
