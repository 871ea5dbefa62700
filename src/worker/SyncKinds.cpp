#include "worker/SyncKinds.h"

#include "stores/SyncStorageGoogle.h"
#include "stores/SyncStorageGoogleEvents.h"
#include "stores/SyncStorageGoogleTasks.h"
#include "sync/SyncManBase.h"
#include "sync/SyncManGoogleEvents.h"
#include "sync/SyncManGoogleTasks.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageFile.h"

#include <atomic>

namespace {

// The stores and kind managers join here as they are built; until then a kind
// answers that it cannot be synchronized.
class RealKinds : public SyncKindMaker {
public:
    std::unique_ptr<CSyncStorageBase> MakeLocalStore(int32_t, CDbManager* dbManager, CItemTypeMan* itemTypeMan,
                                                     int32_t eventsChanged, int32_t tasksChanged) override
    {
        return std::make_unique<CSyncStorageFile>(kStoreKindFile, dbManager, itemTypeMan, 0, eventsChanged,
                                                  tasksChanged);
    }
    std::unique_ptr<CSyncStorageGoogle> MakeGoogleStore(int32_t kind, const CGoogleAccountInfo& account,
                                                        CServiceGCal* service) override
    {
        if (kind == kItemKindEvent)
            return std::make_unique<CSyncStorageGoogleEvents>(kStoreKindGoogle, account, service);
        if (kind == kItemKindTask)
            return std::make_unique<CSyncStorageGoogleTasks>(kStoreKindGoogle, account, service);
        return nullptr;
    }
    std::unique_ptr<CSyncManBase> MakeManager(int32_t kind, platform::HostWindow hostWindow, int32_t automatic,
                                              std::unique_ptr<CSyncStorageBase> local,
                                              std::unique_ptr<CSyncStorageGoogle> google) override
    {
        if (kind == kItemKindEvent)
            return std::make_unique<CSyncManGoogleEvents>(hostWindow, automatic, std::move(local), std::move(google));
        if (kind == kItemKindTask)
            return std::make_unique<CSyncManGoogleTasks>(hostWindow, automatic, std::move(local), std::move(google));
        return nullptr;
    }
};

RealKinds g_realKinds;
std::atomic<SyncKindMaker*> g_installed{nullptr};

}  // namespace

SyncKindMaker& GetSyncKindMaker()
{
    SyncKindMaker* maker = g_installed.load(std::memory_order_acquire);
    return maker ? *maker : g_realKinds;
}

void SetSyncKindMaker(SyncKindMaker* maker) { g_installed.store(maker, std::memory_order_release); }
