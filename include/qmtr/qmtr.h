#pragma once

// The exports of the two libraries, as a host includes them.
// Natural pointer-width types; every export is extern "C".

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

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

/* ---- the interface library, libqmtri.so
 * owner and window are the host's window handles (null for none); the versions
 * are those QMTR_HOST_VERSION_MIN and QMTR_FORMAT_VERSION name; results are
 * 32-bit result codes unless said otherwise. */

QMTR_EXPORT int32_t DisplaySettings50s(void* owner, uint32_t hostVersion, uint32_t interfaceVersionA,
                                       uint32_t interfaceVersionB, QmtrDbManager* dbManager,
                                       QmtrItemTypeMan* itemTypeMan);
QMTR_EXPORT int32_t ValidateVersion(void* window, uint32_t mode, uint32_t versionA, uint32_t versionB);
QMTR_EXPORT int32_t ValidateVersionEx(void* window, uint32_t mode, uint32_t ignored, uint32_t versionA,
                                      uint32_t versionB);
QMTR_EXPORT int32_t DisplayAbout6s(void* owner);
QMTR_EXPORT int32_t DisplayAbout(void* owner);
QMTR_EXPORT int32_t CheckForUpdates(void* owner, uint32_t ignored);
/* Copies the log file's path (UTF-16, cut to size - 1 units and terminated);
 * the number of units copied, 0 when nothing could be. */
QMTR_EXPORT int32_t GetLogFileName(char16_t* buffer, uint32_t size);
/* Code 0 opens the log; any other code shows the synchronization error box. Returns 0. */
QMTR_EXPORT int32_t ProcessSyncError(void* owner, uint32_t flag, uint32_t code);

/* Entries of older hosts: each tells the user the host is too old and returns
 * 0x80040678. Word 1 is the owner window, word 2 the host version. */
QMTR_EXPORT int32_t DisplaySettings4s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
QMTR_EXPORT int32_t DisplaySettings5s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
QMTR_EXPORT int32_t DisplaySettings6s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
QMTR_EXPORT int32_t Synchronize4s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                  uintptr_t);
QMTR_EXPORT int32_t Synchronize5s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                  uintptr_t, uintptr_t, uintptr_t);
QMTR_EXPORT int32_t Synchronize6s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                  uintptr_t, uintptr_t, uintptr_t, uintptr_t);

/* The data-file password prompt: asks for the password of the data file the
 * record manager has open and checks it there, so that a correct entry leaves
 * the manager able to read the file. 1 (OK) after a correct password, 2
 * (Cancel) otherwise. The interface library offers it; a host hands it to
 * whoever needs to ask, since the worker library shows no window itself. */
typedef int32_t (*QmtrPasswordPrompt)(void* parent, const char16_t* path, const char16_t* storedName,
                                      QmtrDbManager* dbManager);
QMTR_EXPORT int32_t PromptDataFilePassword(void* parent, const char16_t* path, const char16_t* storedName,
                                           QmtrDbManager* dbManager);
/* The worker library (libqmtrw.so) asks through the prompt a host installs
 * here, when a run opens a data file whose password the host did not give;
 * null removes it, and without one such a file fails with 0x8004050F. */
QMTR_EXPORT void SetPasswordPrompt(QmtrPasswordPrompt prompt);

#ifdef __cplusplus
}
#endif
