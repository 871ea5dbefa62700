#include "worker/SyncDriver.h"

#include "sync/RunClock.h"

#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "framework/FileLocations.h"
#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportUtilities.h"
#include "framework/SyncReport.h"
#include "framework/TextConversions.h"
#include "framework/UserMessages.h"
#include "google/GoogleAccountInfo.h"
#include "google/GoogleAccountStorage.h"
#include "google/LibicalSupport.h"
#include "google/NetworkSettings.h"
#include "google/ServiceGCal.h"
#include "platform/Format.h"
#include "platform/TimeZone.h"
#include "stores/SyncStorageGoogle.h"
#include "sync/SyncManBase.h"
#include "sync/SyncStorageBase.h"
#include "worker/DataFileRunLock.h"
#include "worker/SyncKinds.h"

#include <new>

namespace {

constexpr DWORD kMinHostVersion = QMTR_HOST_VERSION_MIN;
constexpr DWORD kFormatVersion = QMTR_FORMAT_VERSION;
constexpr char kLogMark = 's';
constexpr size_t kFrameWidth = 58;

#define DRIVER_LOG(text, level) CLogMan::LogMessage(GetThreadLog(), (text), (level), __FILE__, __LINE__)

// Logs the two numbers as error lines, as the log writes codes.
void LogVersionPair(DWORD given, DWORD expected)
{
    LOG_ERROR(static_cast<HRESULT>(given));
    LOG_ERROR(static_cast<HRESULT>(expected));
}

// 0 when the version is the one format version; else the code for older or newer.
HRESULT CheckFormatVersion(DWORD version)
{
    if (version == kFormatVersion)
        return S_OK;
    LogVersionPair(version, kFormatVersion);
    return version < kFormatVersion ? E_HOST_VERSION_INCOMPATIBLE : E_MODULE_VERSION_MISMATCH;
}

HRESULT Reported(HRESULT code)
{
    ReportSyncResult(code, nullptr, FALSE);
    return code;
}

void LogSkippedKind(const char16_t* text)
{
    const WString row(kFrameWidth, u'=');
    DRIVER_LOG(u" ", LOG_LEVEL_INFO);
    DRIVER_LOG(row, LOG_LEVEL_INFO);
    DRIVER_LOG(text, LOG_LEVEL_INFO);
    DRIVER_LOG(row, LOG_LEVEL_INFO);
}

// Google's refusal for a missing scope names the kind whose permission the grant left out.
HRESULT NamedRefusal(int32_t kind, HRESULT result)
{
    if (result != E_HTTP_INSUFFICIENT_PERMISSIONS)
        return result;
    return LOG_ERROR(kind == kItemKindTask ? E_TASKS_NOT_GRANTED : E_CALENDAR_NOT_GRANTED);
}

// A failure of the connection, the authorization or the account, which the
// other kind would meet as well, or one that ends the whole call. Any other
// failure concerns single items, or this calendar or task list, only.
bool StopsBothKinds(HRESULT code)
{
    switch (code) {
    case E_CONNECT_FAILED:
    case E_TRANSPORT_FAILED:
    case E_CANNOT_CONNECT:
    case E_TASKS_CANNOT_CONNECT:
    case E_PROXY_SETTINGS_INVALID:
    case E_SERVICE_UNAVAILABLE:
    case E_HTTP_UNAUTHORIZED:
    case E_HTTP_INVALID_GRANT:
    case E_AUTHORIZATION_FAILED:
    case E_HTTP_INSUFFICIENT_PERMISSIONS:
    case E_SYSTEM_TIME_INVALID:
    case E_REINSTALL_REQUIRED:
    case E_STOP_REQUESTED:
    case E_PLAIN_OUT_OF_MEMORY: return true;
    default: return false;
    }
}

// A tasks run's result in the form whose text names Google Tasks.
HRESULT TasksFormOf(HRESULT code)
{
    switch (code) {
    case E_CANNOT_CONNECT: return E_TASKS_CANNOT_CONNECT;
    case E_SEND_CHANGES_INCOMPLETE: return E_TASKS_SEND_CHANGES_INCOMPLETE;
    case E_SEND_CHANGES_FAILED: return E_TASKS_SEND_CHANGES_FAILED;
    case E_HTTP_QUOTA_EXCEEDED: return E_TASKS_QUOTA_EXCEEDED;
    case E_HTTP_RATE_LIMIT: return E_TASKS_RATE_LIMIT;
    case E_HTTP_FORBIDDEN: return E_TASKS_FORBIDDEN;
    case E_SERVICE_UNAVAILABLE: return E_TASKS_SERVICE_UNAVAILABLE;
    case E_INVALID_GOOGLE_LIST: return E_TASKS_INVALID_LIST;
    default: return code;
    }
}

// The launcher of both kinds.
HRESULT RunKindSync(int32_t kind, platform::HostWindow hostWindow, CDbManager* dbManager, CItemTypeMan* itemTypeMan,
                    CGoogleAccountInfo& account, CServiceGCal& service, int32_t eventsChanged, int32_t tasksChanged,
                    DWORD flags, int32_t* count, KindRunReport* report, CallClock* clock)
{
    *count = 0;
    HRESULT result = S_OK;
    try {
        SyncKindMaker& maker = GetSyncKindMaker();
        auto local = maker.MakeLocalStore(kind, dbManager, itemTypeMan, eventsChanged, tasksChanged);
        auto google = maker.MakeGoogleStore(kind, account, &service);
        if (!local || !google)
            return LOG_ERROR(E_NOT_IMPLEMENTED);
        CSyncStorageBase* localStore = local.get();
        // from here the manager owns both stores
        auto manager = maker.MakeManager(kind, hostWindow, (flags & QMTR_SYNC_AUTOMATIC) ? 1 : 0, std::move(local),
                                         std::move(google));
        if (!manager)
            return LOG_ERROR(E_NOT_IMPLEMENTED);
        if (clock)
            manager->JoinCallClock(*clock);

        result = manager->Run();
        if (report) {
            report->dbiConsumed = manager->IsDbiConsumed() != 0;
            report->disabled = result == E_SYNC_DISABLED;
        }
        const bool quiet = result == E_SYNC_DISABLED || result == E_SYNC_NOT_NEEDED ||
                           (kind == kItemKindTask && result == E_SYNC_DEFERRED);
        if (quiet) {
            *count = -1;
            result = S_OK;
        } else {
            *count = localStore->GetChangeCount();
            // the code the host shows names the kind's own service
            const auto kindForm = [kind](HRESULT code) {
                // a connection lost during the run is the cause of one that cannot be made
                if (code == E_CONNECT_FAILED || code == E_TRANSPORT_FAILED)
                    code = E_CANNOT_CONNECT;
                code = NamedRefusal(kind, code);
                return kind == kItemKindTask ? TasksFormOf(code) : code;
            };
            result = kindForm(result);
            if (result != S_OK && !IsQuietRunResult(result)) {
                ReportSyncResult(result, manager.get(), TRUE);
                if (result == E_ALREADY_REPORTED && manager->GetRunErrorCode() != S_OK)
                    result = kindForm(manager->GetRunErrorCode());
            }
        }
    } catch (const std::bad_alloc&) {
        result = E_PLAIN_OUT_OF_MEMORY;
    }
    return CLogMan::LogError(GetThreadLog(), result, u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
}

}  // namespace

HRESULT LoadGoogleAccount(CDbManager* dbManager, CGoogleAccountInfo& account, CServiceGCal& service)
{
    if (!dbManager || !dbManager->IsOpen())
        return LOG_ERROR(E_INVALID_VALUE);
    const WString accountText = account.accountText;
    account = CGoogleAccountInfo();
    account.accountText = accountText;

    CGoogleAccountInfo stored;
    if (!ReadAccountRecord(MakeAccountKey(dbManager->GetPath()), stored))
        return LOG_ERROR(E_AUTHORIZATION_FAILED);
    // Google refused the refresh token before: nothing goes out until access is granted again.
    if (stored.IsRefreshTokenRefused())
        return LOG_ERROR_TEXT(E_AUTHORIZATION_FAILED, u"refresh token refused");
    account = stored;
    service.SetTokens(account.accessToken, account.refreshToken);
    service.SetGrantedScopes(WideToAnsi(account.grantedScopes));
    return S_OK;
}

HRESULT RunEventsSync(platform::HostWindow hostWindow, DWORD, CDbManager* dbManager, CItemTypeMan* itemTypeMan, int32_t,
                      CGoogleAccountInfo& account, CServiceGCal& service, int32_t, int32_t eventsChanged,
                      int32_t tasksChanged, DWORD flags, int32_t* count, KindRunReport* report, CallClock* clock)
{
    return RunKindSync(kItemKindEvent, hostWindow, dbManager, itemTypeMan, account, service, eventsChanged,
                       tasksChanged, flags, count, report, clock);
}

HRESULT RunTasksSync(platform::HostWindow hostWindow, DWORD, CDbManager* dbManager, CItemTypeMan* itemTypeMan, int32_t,
                     CGoogleAccountInfo& account, CServiceGCal& service, int32_t, int32_t eventsChanged,
                     int32_t tasksChanged, DWORD flags, int32_t* count, KindRunReport* report, CallClock* clock)
{
    return RunKindSync(kItemKindTask, hostWindow, dbManager, itemTypeMan, account, service, eventsChanged, tasksChanged,
                       flags, count, report, clock);
}

HRESULT RunSynchronization(platform::HostWindow hostWindow, DWORD hostVersion, CDbManager* dbManager,
                           CItemTypeMan* itemTypeMan, int32_t reserved1, int32_t reserved2, int32_t eventsChanged,
                           int32_t tasksChanged, DWORD flags, int32_t* changeCount)
{
    HRESULT result = S_OK;
    try {
        *changeCount = 0;
        // One run of a data file at a time: another one going, this one changes nothing.
        DataFileRunLock runLock;
        if (dbManager && dbManager->IsOpen() && runLock.Take(dbManager->GetPath()) != S_OK) {
            if (flags & QMTR_SYNC_AUTOMATIC) {
                DRIVER_LOG(GetUserMessageForCode(E_SYNC_ALREADY_RUNNING_QUIET, FALSE), LOG_LEVEL_WARNING);
                return E_SYNC_ALREADY_RUNNING_QUIET;
            }
            ReportSyncResult(E_SYNC_ALREADY_RUNNING, nullptr, FALSE);
            return LOG_ERROR(E_SYNC_ALREADY_RUNNING);
        }
        CGoogleAccountInfo account;
        CServiceGCal service;
        service.SetUserAgent(service.GetUserAgent() + WideToAnsi(GetProductString(PS_VERSION_FULL)));

        HRESULT hr = LoadGoogleAccount(dbManager, account, service);
        if (hr == E_AUTHORIZATION_FAILED)
            ReportSyncResult(hr, nullptr, FALSE);
        if (hr != S_OK)
            return LOG_ERROR(hr);
        hr = LoadNetworkSettings(service);
        if (hr != S_OK)
            result = LOG_ERROR(hr);
        service.InitCurl();
        service.UpdateStandardHeaders();

        // A kind ran when its launcher was called; its request is kept when it failed.
        struct Outcome {
            bool ran = false;
            bool failed = false;
            HRESULT code = S_OK;
            KindRunReport report;
        };
        Outcome events;
        Outcome tasks;
        // the computer's zone as the call found it, for both kinds
        CallClock clock;
        auto runKind = [&](bool tasksKind, Outcome& outcome) {
            int32_t count = -1;
            outcome.ran = true;
            const HRESULT kindResult =
                tasksKind
                    ? RunTasksSync(hostWindow, hostVersion, dbManager, itemTypeMan, reserved1, account, service,
                                   reserved2, eventsChanged, tasksChanged, flags, &count, &outcome.report, &clock)
                    : RunEventsSync(hostWindow, hostVersion, dbManager, itemTypeMan, reserved1, account, service,
                                    reserved2, eventsChanged, tasksChanged, flags, &count, &outcome.report, &clock);
            result = outcome.code = kindResult;
            if (kindResult == S_OK) {
                if (count != -1)
                    *changeCount += count;
            } else if (!IsQuietRunResult(kindResult)) {
                LOG_ERROR(kindResult);
                outcome.failed = true;
            }
        };

        if (!account.calendarId.empty())
            runKind(false, events);
        else
            LogSkippedKind(u"Google Calendar synchronization skipped. Select a Google calendar.");
        // An events failure of single items or of the calendar leaves the tasks to run.
        if (!events.failed || !StopsBothKinds(events.code)) {
            if (!account.taskListId.empty())
                runKind(true, tasks);
            else
                LogSkippedKind(u"Google Tasks synchronization skipped. Select a Google task list.");
        }
        // the tasks' success does not hide the events' failure
        if (events.failed && !tasks.failed)
            result = events.code;
        // Google refused the refresh token: later runs do not send it again.
        if (service.IsRefreshTokenRefused() && MarkRefreshTokenRefused(account.accountKey, account.refreshToken))
            DRIVER_LOG(u"refresh token refused: access is to be granted again", LOG_LEVEL_WARNING);

        // a request stays for a kind that did not run or failed, so it is asked again
        if (events.ran && !events.failed)
            ResetOneShotSetting(settings::SAA);
        if (tasks.ran && !tasks.failed)
            ResetOneShotSetting(settings::SAT);
        // "DBI" goes once every kind that ran dropped its stored state for it
        const bool eventsDone = !events.ran || events.report.disabled || events.report.dbiConsumed;
        const bool tasksDone = !tasks.ran || tasks.report.disabled || tasks.report.dbiConsumed;
        if ((events.report.dbiConsumed || tasks.report.dbiConsumed) && eventsDone && tasksDone)
            ResetOneShotSetting(settings::DBI);
    } catch (const std::bad_alloc&) {
        result = E_PLAIN_OUT_OF_MEMORY;
    }
    return CLogMan::LogError(GetThreadLog(), result, u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
}

HRESULT SynchronizeEntry(platform::HostWindow hostWindow, DWORD hostVersion, DWORD formatVersionA, DWORD formatVersionB,
                         CDbManager* dbManager, CItemTypeMan* itemTypeMan, int32_t eventsChanged, int32_t tasksChanged,
                         DWORD flags, int32_t* changeCount)
{
    // A run reads the computer's zone once, as it starts: a zone that changes
    // while it goes (a laptop landing) is the next run's, so that the data
    // file's times, its header and the sync state all stay in one zone.
    const platform::ActiveZoneHold oneZone;
    int32_t ignoredCount = 0;
    if (!changeCount)
        changeCount = &ignoredCount;
    *changeCount = -1;

    CLogMan log;
    // The entry goes back to what it was when the call ends, before the log object goes.
    CThreadLogScope registration = CGlobalThreadMap::SetCurrentThreadLog(&log);
    if (OpenWorkerLog(kLogMark, TRUE, FALSE) != 0)
        return LOG_ERROR(E_LOG_NOT_OPENED);

    HRESULT result = S_OK;
    WriteLogBanner(u"sync", GetWorkerDllPath(), hostVersion, GetComponentVersions());
    if (log.IsOpen())
        DRIVER_LOG(WString((flags & QMTR_SYNC_AUTOMATIC) ? u"auto " : u"manual ") + FormatHexForLog(flags),
                   LOG_LEVEL_INFO);

    if (hostVersion < kMinHostVersion) {
        LogVersionPair(hostVersion, kMinHostVersion);
        result = Reported(E_HOST_VERSION_INCOMPATIBLE);
    } else if (HRESULT hr = CheckFormatVersion(formatVersionB); hr != S_OK) {
        result = Reported(hr);
    } else if (HRESULT hrA = CheckFormatVersion(formatVersionA); hrA != S_OK) {
        result = Reported(hrA);
    } else if (!IsLibicalLoaded()) {
        result = LOG_ERROR(E_REINSTALL_REQUIRED);
    } else if (dbManager && itemTypeMan) {
        if (static_cast<DWORD>(dbManager->GetVersion()) != kFormatVersion) {
            LogVersionPair(static_cast<DWORD>(dbManager->GetVersion()), kFormatVersion);
            result = Reported(E_DATA_FILE_OTHER_VERSION);
        } else {
            result = RunSynchronization(hostWindow, hostVersion, dbManager, itemTypeMan, 0, 1, eventsChanged,
                                        tasksChanged, flags, changeCount);
        }
    } else {
        // without the host's managers: empty ones of our own, which the account binding refuses
        DRIVER_LOG(u"0", LOG_LEVEL_ERROR);
        CDbManager ownManager;
        CItemTypeMan ownTypes;
        result = RunSynchronization(hostWindow, hostVersion, &ownManager, &ownTypes, 0, 1, eventsChanged, tasksChanged,
                                    flags, changeCount);
    }

    CLogMan::UnregisterThread(&log, kLogMark);
    log.Flush();
    registration.Release();
    return result;
}
