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

WString StepText(const CSyncObj& object)
{
    return object.GetItem() ? WString(object.GetItem()->GetSubject()) : WString(u"<deleted>");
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
        manager->SetStepText(StepText(object));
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
            LogSaveLine(LOG_LEVEL_WARNING, hr, status, object);
            LOG_SYNC_ACTION(*manager, LOG_LEVEL_WARNING, u"DELETE", object, object.googleAction);
            ++stats.skipped;
        } else {
            LogSaveLine(LOG_LEVEL_ERROR, hr, status, object);
            if (hr != E_SERVICE_UNAVAILABLE) {
                ++stats.failed;
                LOG_SYNC_ACTION(*manager, LOG_LEVEL_ERROR, u"DELETE", object, object.googleAction);
            }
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
    CSyncManBase* manager = GetManager();
    if (!manager)
        return LOG_ERROR(E_INVALID_STATE);
    SyncObjList& pairs = manager->GetLocalObjects();
    HRESULT result = S_OK;
    for (int32_t i = stats.firstIndex; i < stats.endIndex && i < static_cast<int32_t>(pairs.size()); ++i) {
        if (result != S_OK && result != E_UNUSABLE_DATA) {
            LOG_ERROR(result);
            break;
        }
        CSyncObj& object = *pairs[static_cast<size_t>(i)];
        const bool requeued = (object.passFlags & kPassRequeued) != 0;
        if (!PassesRestriction(stats, object) || requeued != (pass == 1))
            continue;
        uint32_t status = 0;
        // The outcome of a request: its tag and how it is counted.
        auto failed = [&](const char16_t* tag) {
            LogSaveLine(LOG_LEVEL_ERROR, result, status, object);
            if (result != E_SERVICE_UNAVAILABLE) {
                ++stats.failed;
                LOG_SYNC_ACTION(*manager, LOG_LEVEL_ERROR, tag, object, object.googleAction);
            }
        };
        auto goneFromGoogle = [&](const char16_t* tag) {
            object.resultFlags &= ~kSyncResultFailed;
            object.recordAction = kSyncActionDelete;
            LogSaveLine(LOG_LEVEL_WARNING, result, status, object);
            LOG_SYNC_ACTION(*manager, LOG_LEVEL_WARNING, tag, object, object.googleAction);
            ++stats.skipped;
            result = S_OK;
        };
        switch (object.googleAction) {
        case kSyncActionNone: break;
        case kSyncActionAdd:
            manager->SetStepText(StepText(object));
            result = InsertTask(object, &status);
            if (result == S_OK) {
                LOG_SYNC_ACTION(*manager, LOG_LEVEL_INFO, u"ADD", object, object.googleAction);
                object.resultFlags |= kSyncResultSaved;
                object.recordAction = kSyncActionAdd;
                ++stats.added;
            } else {
                failed(u"ADD");
            }
            break;
        case kSyncActionUpdate:
            manager->SetStepText(StepText(object));
            result = UpdateTask(object, &status);
            if (result == S_OK) {
                LOG_SYNC_ACTION(*manager, LOG_LEVEL_INFO, u"UPDATE", object, object.googleAction);
                object.resultFlags |= kSyncResultSaved;
                object.recordAction = kSyncActionUpdate;
                ++stats.updated;
            } else if (result == E_HTTP_NOT_FOUND) {
                goneFromGoogle(u"UPDATE");
            } else {
                failed(u"UPDATE");
            }
            break;
        case kSyncActionDelete:
            manager->SetStepText(StepText(object));
            result = DeleteTask(object, &status);
            if (result == S_OK) {
                LOG_SYNC_ACTION(*manager, LOG_LEVEL_INFO, u"DELETE", object, object.googleAction);
                object.resultFlags |= kSyncResultSaved;
                object.recordAction = kSyncActionDelete;
                ++stats.deleted;
            } else if (result == E_HTTP_NOT_FOUND) {
                goneFromGoogle(u"DELETE");
            } else {
                failed(u"DELETE");
            }
            break;
        default:
            result = LOG_ERROR(E_INVALID_VALUE);
            object.resultFlags |= kSyncResultFailed;
            break;
        }
    }
    manager->SetStepText(u"");
    if (result == E_UNUSABLE_DATA)
        result = S_OK;
    return LOG_ERROR(result);
}
