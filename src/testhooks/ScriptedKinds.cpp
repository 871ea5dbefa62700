#include "testhooks/ScriptedKinds.h"

#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "framework/SettingsKeys.h"
#include "google/LibicalSupport.h"
#include "google/ServiceGCal.h"
#include "platform/StopEvent.h"
#include "stores/SyncStorageGoogle.h"
#include "sync/SyncManGoogle.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageFile.h"
#include "worker/SyncKinds.h"

#include <mutex>

namespace {

class ScriptedGoogleStore : public CSyncStorageGoogle {
public:
    ScriptedGoogleStore(int32_t kind, const CGoogleAccountInfo& account, CServiceGCal* service,
                        const QmtrScriptedKind& script)
        : CSyncStorageGoogle(kStoreKindGoogle, account, service), kind_(kind), script_(script)
    {}
    HRESULT Initialize() override
    {
        if (kind_ == kItemKindEvent)
            SetList(account_.calendarId, account_.calendarName);
        else
            SetList(account_.taskListId, account_.taskListName);
        return S_OK;
    }
    HRESULT HasChanges(int32_t, int32_t& changed) override
    {
        changed = script_.googleChanged;
        return S_OK;
    }
    HRESULT Connect() override
    {
        if (!script_.connect)
            return S_OK;
        const bool events = kind_ == kItemKindEvent;
        const std::string url = events ? service_->GetCalendarUrl(GetListId()) + "?fields=summary"
                                       : service_->GetTaskListUrl(GetListId()) + "?fields=title";
        std::string body;
        uint32_t status = 0;
        COleDateTime serverDate;
        const HRESULT hr = service_->GetWithServerDate(url, &serverDate, &body, &status);
        if (hr != S_OK) {
            SaveAccountRecord();
            return ReportRequestError(hr, nullptr, body);
        }
        return S_OK;
    }
    HRESULT LoadItems(int32_t) override { return S_OK; }
    HRESULT SaveStandard(SYNC_STATISTICS&) override { return S_OK; }

private:
    int32_t kind_;
    QmtrScriptedKind script_;
};

class ScriptedManager : public CSyncManGoogle {
public:
    ScriptedManager(int32_t kind, platform::HostWindow window, int32_t automatic,
                    std::unique_ptr<CSyncStorageBase> local, std::unique_ptr<CSyncStorageGoogle> google,
                    const QmtrScriptedKind& script)
        : CSyncManGoogle(window, automatic, std::move(local), std::move(google)), script_(script)
    {
        kind_ = kind;
    }

    HRESULT Prepare() override
    {
        const HRESULT hr = CSyncManGoogle::Prepare();
        if (hr == S_OK && script_.syncMinutesAgo > 0) {
            const FILETIME time =
                DateTimeToFileTime(GetCurrentDateTime() - COleDateTimeSpan(0, 0, script_.syncMinutesAgo, 0));
            SetStorageSyncTime(kStoreKindFile, time);
            SetStorageSyncTime(kStoreKindGoogle, time);
        }
        return hr;
    }
    HRESULT LoadRangeSettings(int32_t kind) override
    {
        rangeMode_ = script_.rangeMode;
        // the one-shot requests, the global value first, as the kinds read them
        const SettingKey& key = kind == kItemKindEvent ? settings::SAA : settings::SAT;
        int32_t request = ReadStoredSetting(key, 0);
        if (request == 0)
            request = ReadStoredSetting(key, 0, googleStore_->GetAccountKey());
        (kind == kItemKindEvent ? resyncAllEvents_ : resyncAllTasks_) = request != 0 ? 1 : 0;
        return S_OK;
    }
    HRESULT SynchronizeEvents(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats) override
    {
        return Stage(localStats, googleStats);
    }
    HRESULT SynchronizeTasks(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats) override
    {
        return Stage(localStats, googleStats);
    }

private:
    HRESULT Stage(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats)
    {
        ResetSyncObjects();
        LogRunHeader(kind_);
        HRESULT hr = ReadSyncState(kind_);
        if (hr != S_OK)
            return hr;
        localStore_->SetChangeCount(script_.localChanges);
        localStats.added = script_.localChanges;
        googleStats.failed = script_.googleFailed;
        if (script_.runError)
            SetRunError(script_.runError, u"Scripted failure of the kind's stage");
        if (script_.stopDuringRun)
            if (platform::StopEvent* stop = GetSyncStopEvent())
                stop->Set();
        return script_.runResult;
    }

    QmtrScriptedKind script_;
};

class ScriptedKinds : public SyncKindMaker {
public:
    std::unique_ptr<CSyncStorageBase> MakeLocalStore(int32_t, CDbManager* db, CItemTypeMan* types,
                                                     int32_t eventsChanged, int32_t tasksChanged) override
    {
        return std::make_unique<CSyncStorageFile>(kStoreKindFile, db, types, 0, eventsChanged, tasksChanged);
    }
    std::unique_ptr<CSyncStorageGoogle> MakeGoogleStore(int32_t kind, const CGoogleAccountInfo& account,
                                                        CServiceGCal* service) override
    {
        return std::make_unique<ScriptedGoogleStore>(kind, account, service, ScriptOf(kind));
    }
    std::unique_ptr<CSyncManBase> MakeManager(int32_t kind, platform::HostWindow window, int32_t automatic,
                                              std::unique_ptr<CSyncStorageBase> local,
                                              std::unique_ptr<CSyncStorageGoogle> google) override
    {
        return std::make_unique<ScriptedManager>(kind, window, automatic, std::move(local), std::move(google),
                                                 ScriptOf(kind));
    }

    QmtrScriptedKind events{};
    QmtrScriptedKind tasks{};

private:
    const QmtrScriptedKind& ScriptOf(int32_t kind) const { return kind == kItemKindEvent ? events : tasks; }
};

ScriptedKinds g_scripted;

}  // namespace

extern "C" __attribute__((visibility("default"))) void qmtr_testhook_reload_libical(const char* path)
{
    UnloadLibical();
    SetLibicalPathForTest(path ? path : "");
    LoadLibical();
}

extern "C" __attribute__((visibility("default"))) void qmtr_testhook_script_sync(const QmtrScriptedKind* events,
                                                                                 const QmtrScriptedKind* tasks)
{
    // the next run reads Google's addresses afresh, as a new process would
    ResetGoogleEndpoints();
    if (!events && !tasks) {
        SetSyncKindMaker(nullptr);
        return;
    }
    g_scripted.events = events ? *events : QmtrScriptedKind{};
    g_scripted.tasks = tasks ? *tasks : QmtrScriptedKind{};
    SetSyncKindMaker(&g_scripted);
}
