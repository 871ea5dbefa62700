// The worker library's export: one synchronization run per call.

#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportUtilities.h"
#include "platform/InvalidParameter.h"
#include "qmtr/qmtr.h"
#include "worker/SyncDriver.h"
#include "worker/WorkerApp.h"

#include <new>

extern "C" QMTR_EXPORT int32_t Synchronize50s(QmtrHostWindow* hostWindow, uint32_t hostVersion, uint32_t formatVersionA,
                                              uint32_t formatVersionB, QmtrDbManager* dbManager,
                                              QmtrItemTypeMan* itemTypeMan, int32_t eventsChanged, int32_t tasksChanged,
                                              uint32_t flags, int32_t* changeCount)
{
    // no exception leaves the library
    try {
        platform::SetInvalidParameterHandler(OnInvalidParameter);
        GetWorkerApp();
        return SynchronizeEntry(hostWindow, hostVersion, formatVersionA, formatVersionB, dbManager, itemTypeMan,
                                eventsChanged, tasksChanged, flags, changeCount);
    } catch (const std::bad_alloc&) {
        return E_PLAIN_OUT_OF_MEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
