#pragma once

// The exports of the two libraries, as a host includes them.
// Natural pointer-width types; every export is extern "C".

#include <stdint.h>

#if defined(__GNUC__)
#define QMTR_EXPORT __attribute__((visibility("default")))
#else
#define QMTR_EXPORT
#endif

#ifdef __cplusplus
class CDbManager;
class CItemTypeMan;
typedef CDbManager QmtrDbManager;
typedef CItemTypeMan QmtrItemTypeMan;
extern "C" {
#else
typedef struct QmtrDbManager QmtrDbManager;
typedef struct QmtrItemTypeMan QmtrItemTypeMan;
#endif

// The host's notification window. The host fills it in and passes its address;
// the libraries call post where a window message would be posted, on the
// calling thread. A null window (or a null post) receives nothing.
typedef struct QmtrHostWindow QmtrHostWindow;
struct QmtrHostWindow {
    void (*post)(QmtrHostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void* context;
};

// Posted once per kind of item when a synchronization really starts (wParam 1, lParam 0).
#define QMTR_MESSAGE_SYNC_STARTED 0x467u

// The oldest host version the worker serves, and the one data-file format version.
#define QMTR_HOST_VERSION_MIN 0x0C000000u
#define QMTR_FORMAT_VERSION 0x000B0000u

// Bit of Synchronize50s's flags: an automatic (scheduled) run.
#define QMTR_SYNC_AUTOMATIC 0x1u

// One synchronization run of the host's data file: events, then tasks. The
// host keeps ownership of everything it passes; dbManager and itemTypeMan may
// be null. *changeCount is -1 until the run starts, then the number of records
// the run wrote into the data file for the kinds that succeeded. 0 is success;
// otherwise a result code (0x8004xxxx).
QMTR_EXPORT int32_t Synchronize50s(QmtrHostWindow* hostWindow, uint32_t hostVersion, uint32_t formatVersionA,
                                   uint32_t formatVersionB, QmtrDbManager* dbManager, QmtrItemTypeMan* itemTypeMan,
                                   int32_t eventsChanged, int32_t tasksChanged, uint32_t flags, int32_t* changeCount);
typedef int32_t (*QmtrSynchronize50sFn)(QmtrHostWindow*, uint32_t, uint32_t, uint32_t, QmtrDbManager*, QmtrItemTypeMan*,
                                        int32_t, int32_t, uint32_t, int32_t*);

#ifdef __cplusplus
}
#endif
