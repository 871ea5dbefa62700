// The interface library's exports. Each runs on the host's UI thread and lets
// no exception out. (The C runtime here raises no invalid-parameter faults, so
// there is no handler for an export to install first.)

#include "qmtr/qmtr.h"

#include "calendar/PasswordPrompt.h"
#include "calendar/StorageMan.h"
#include "framework/FileLocations.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportUtilities.h"
#include "framework/SyncReport.h"
#include "framework/UserMessages.h"
#include "google/LibicalSupport.h"
#include "interface/App.h"
#include "interface/InterfaceUi.h"
#include "interface/Messages.h"
#include "interface/VersionGate.h"
#include "platform/Format.h"
#include "platform/ui/MessageBox.h"
#include "support/ShellHelpers.h"
#include "support/SupportCheckUpdates.h"

#include <algorithm>
#include <new>

namespace {

constexpr DWORD kInterfaceVersion = QMTR_FORMAT_VERSION;
constexpr DWORD kMinimumHostVersion = QMTR_HOST_VERSION_MIN;

HWND Window(void* handle) { return static_cast<HWND>(handle); }

bool StartApp() noexcept
{
    try {
        TheApp();
        return true;
    } catch (...) {
        return false;
    }
}

HRESULT LogGateError(HRESULT code)
{
    return CLogMan::LogError(GetAppLogMan(), code, u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
}

// Version B decides first; with B right, version A decides.
HRESULT CheckInterfaceVersions(DWORD versionA, DWORD versionB)
{
    if (versionB != kInterfaceVersion)
        return LogGateError(versionB < kInterfaceVersion ? E_HOST_VERSION_INCOMPATIBLE : E_MODULE_VERSION_MISMATCH);
    if (versionA != kInterfaceVersion)
        return LogGateError(versionA < kInterfaceVersion ? E_HOST_VERSION_INCOMPATIBLE : E_MODULE_VERSION_MISMATCH);
    return S_OK;
}

int32_t ValidateVersions(uint32_t mode, uint32_t versionA, uint32_t versionB)
{
    if (mode != 0)
        return S_OK;
    if (versionB != kInterfaceVersion || versionA != kInterfaceVersion)
        return LogGateError(E_HOST_VERSION_INCOMPATIBLE);
    return S_OK;
}

int32_t OldHost(void* owner, uint32_t hostVersion)
{
    try {
        TheApp();
        return ShowIncompatibleHostVersion(Window(owner), static_cast<DWORD>(hostVersion));
    } catch (...) {
        return E_HOST_VERSION_INCOMPATIBLE;
    }
}

}  // namespace

extern "C" {

int32_t DisplaySettings50s(void* owner, uint32_t hostVersion, uint32_t interfaceVersionA, uint32_t interfaceVersionB,
                           QmtrDbManager* dbManager, QmtrItemTypeMan* itemTypeMan)
{
    HRESULT result = S_OK;
    try {
        TheApp();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    CLogMan* threadLog = LookupThreadLog();
    try {
        const int opened = OpenWorkerLog('O', TRUE, FALSE);
        if (opened != 0) {
            CString reason;
            GetErrorMessageText(static_cast<HRESULT>(opened), reason, TRUE);
            ShowErrorText(platform::FormatW(u"Unable to open log file:\n\n%s\n\n%s", GetLogFilePath(0), reason),
                          Window(owner), FALSE);
        }
        if (hostVersion < kMinimumHostVersion)
            result = LogGateError(E_HOST_VERSION_INCOMPATIBLE);
        else
            result =
                CheckInterfaceVersions(static_cast<DWORD>(interfaceVersionA), static_cast<DWORD>(interfaceVersionB));
        if (result == S_OK) {
            try {
                CApp* app = GetApp();
                result =
                    app ? app->ShowSettingsSheet(Window(owner), static_cast<DWORD>(hostVersion), dbManager, itemTypeMan)
                        : E_UNEXPECTED;
            } catch (const std::bad_alloc&) {
                result = LOG_ERROR(E_OUTOFMEMORY);
            }
            const uint32_t u = static_cast<uint32_t>(result);
            if (result != S_OK && result != E_BAD_ARGUMENTS && u != 0xFFFFFFFFu &&
                result != E_HOST_VERSION_INCOMPATIBLE && result != E_MODULE_VERSION_MISMATCH)
                ReportSyncError(result, Window(owner), FALSE, FALSE);
        }
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    } catch (...) {
        result = E_UNEXPECTED;
    }
    if (threadLog) {
        CLogMan::UnregisterThread(threadLog, 'O');
        threadLog->Flush();
    }
    return result;
}

int32_t ValidateVersion(void*, uint32_t mode, uint32_t versionA, uint32_t versionB)
{
    StartApp();
    return ValidateVersions(mode, versionA, versionB);
}

int32_t ValidateVersionEx(void*, uint32_t mode, uint32_t, uint32_t versionA, uint32_t versionB)
{
    StartApp();
    return ValidateVersions(mode, versionA, versionB);
}

int32_t DisplayAbout6s(void* owner)
{
    try {
        TheApp();
        if (OpenWorkerLog('A', TRUE, FALSE) == 0)
            WriteLogBanner(u"about", GetInterfaceDllPath(), 0, GetComponentVersions());
        RunAboutDialog(Window(owner));
    } catch (...) {}
    return 0;
}

int32_t DisplayAbout(void* owner) { return DisplayAbout6s(owner); }

int32_t CheckForUpdates(void* owner, uint32_t)
{
    try {
        TheApp();
        CheckForUpdatesReal(Window(owner));
    } catch (...) {}
    return 0;
}

int32_t GetLogFileName(char16_t* buffer, uint32_t size)
{
    try {
        TheApp();
        if (!buffer || size == 0)
            return 0;
        const WString path = GetLogFilePath(0);
        // As lstrcpyn: at most size - 1 characters and the terminator.
        const size_t count = std::min<size_t>(path.size(), static_cast<size_t>(size) - 1);
        std::copy_n(path.data(), count, buffer);
        buffer[count] = u'\0';
        return static_cast<int32_t>(count);
    } catch (...) {
        return 0;
    }
}

int32_t ProcessSyncError(void* owner, uint32_t, uint32_t code)
{
    try {
        TheApp();
        const HRESULT result = static_cast<HRESULT>(code);
        if (result == 0) {
            const WString path = GetLogFilePath(0);
            if (FileExists(path))
                OpenTextFileInEditor(path);
            else
                ShowStopErrorText(u"Cannot open log file: " + path, Window(owner), FALSE);
        } else {
            ReportSyncError(result, Window(owner), TRUE, FALSE);
        }
    } catch (...) {}
    return 0;
}

int32_t DisplaySettings4s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return OldHost(owner, hostVersion);
}

int32_t DisplaySettings5s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return OldHost(owner, hostVersion);
}

int32_t DisplaySettings6s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return OldHost(owner, hostVersion);
}

int32_t Synchronize4s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return OldHost(owner, hostVersion);
}

int32_t Synchronize5s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                      uintptr_t, uintptr_t)
{
    return OldHost(owner, hostVersion);
}

int32_t Synchronize6s(void* owner, uint32_t hostVersion, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                      uintptr_t, uintptr_t, uintptr_t)
{
    return OldHost(owner, hostVersion);
}

int32_t PromptDataFilePassword(void* parent, const char16_t* path, const char16_t* storedName, QmtrDbManager* dbManager)
{
    try {
        TheApp();
        return RunDataFilePasswordPrompt(Window(parent), path ? path : u"", storedName ? storedName : u"", dbManager);
    } catch (...) {
        return IDCANCEL;
    }
}

}  // extern "C"
