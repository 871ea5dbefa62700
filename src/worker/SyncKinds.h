#pragma once

// How the launcher builds one kind's run: the local store, the Google store and
// the manager. The real classes are built here; tests replace the maker.

#include "google/GoogleAccountInfo.h"
#include "platform/HostWindow.h"
#include "platform/WinTypes.h"

#include <memory>

class CDbManager;
class CItemTypeMan;
class CServiceGCal;
class CSyncManBase;
class CSyncStorageBase;
class CSyncStorageGoogle;

class SyncKindMaker {
public:
    virtual ~SyncKindMaker() = default;
    // Null when this build cannot synchronize the kind.
    virtual std::unique_ptr<CSyncStorageBase> MakeLocalStore(int32_t kind, CDbManager* dbManager,
                                                             CItemTypeMan* itemTypeMan, int32_t eventsChanged,
                                                             int32_t tasksChanged) = 0;
    virtual std::unique_ptr<CSyncStorageGoogle> MakeGoogleStore(int32_t kind, const CGoogleAccountInfo& account,
                                                                CServiceGCal* service) = 0;
    virtual std::unique_ptr<CSyncManBase> MakeManager(int32_t kind, platform::HostWindow hostWindow, int32_t automatic,
                                                      std::unique_ptr<CSyncStorageBase> local,
                                                      std::unique_ptr<CSyncStorageGoogle> google) = 0;
};

// The maker in use: the installed one, else the real classes.
SyncKindMaker& GetSyncKindMaker();
// Test seam: maker (not owned) replaces the real classes; null restores them.
void SetSyncKindMaker(SyncKindMaker* maker);
