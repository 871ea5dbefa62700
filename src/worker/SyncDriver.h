#pragma once

// One synchronization run of a data file as the host asks for it: the checks
// of the export, the account binding, the events run and the tasks run, and
// the one-shot requests afterwards.

#include "platform/HostWindow.h"
#include "platform/WinTypes.h"

#include <cstdint>

class CDbManager;
class CGoogleAccountInfo;
class CItemTypeMan;
class CServiceGCal;

// What a kind's launcher reports beyond its result.
struct KindRunReport {
    // The kind's stored state was dropped for a "DBI" request.
    bool dbiConsumed = false;
    // The kind is not synchronized: it has no stored state to drop.
    bool disabled = false;
};

// What both kinds' runs of one call share of the clock (RunClock.h).
struct CallClock;

// The export's body (the export adds nothing but the border).
HRESULT SynchronizeEntry(platform::HostWindow hostWindow, DWORD hostVersion, DWORD formatVersionA, DWORD formatVersionB,
                         CDbManager* dbManager, CItemTypeMan* itemTypeMan, int32_t eventsChanged, int32_t tasksChanged,
                         DWORD flags, int32_t* changeCount);

HRESULT RunSynchronization(platform::HostWindow hostWindow, DWORD hostVersion, CDbManager* dbManager,
                           CItemTypeMan* itemTypeMan, int32_t reserved1, int32_t reserved2, int32_t eventsChanged,
                           int32_t tasksChanged, DWORD flags, int32_t* changeCount);

// count: this kind's change count, or -1.
HRESULT RunEventsSync(platform::HostWindow hostWindow, DWORD hostVersion, CDbManager* dbManager,
                      CItemTypeMan* itemTypeMan, int32_t reserved1, CGoogleAccountInfo& account, CServiceGCal& service,
                      int32_t reserved2, int32_t eventsChanged, int32_t tasksChanged, DWORD flags, int32_t* count,
                      KindRunReport* report = nullptr, CallClock* clock = nullptr);
HRESULT RunTasksSync(platform::HostWindow hostWindow, DWORD hostVersion, CDbManager* dbManager,
                     CItemTypeMan* itemTypeMan, int32_t reserved1, CGoogleAccountInfo& account, CServiceGCal& service,
                     int32_t reserved2, int32_t eventsChanged, int32_t tasksChanged, DWORD flags, int32_t* count,
                     KindRunReport* report = nullptr, CallClock* clock = nullptr);

// Binds the data file open in dbManager to its stored Google account: the
// record is read into account and its tokens go to the service.
HRESULT LoadGoogleAccount(CDbManager* dbManager, CGoogleAccountInfo& account, CServiceGCal& service);
