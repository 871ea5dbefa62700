#include "framework/WindowsHelpers.h"

#include "framework/FileVersionInfo.h"
#include "framework/LogMan.h"
#include "platform/OsRecord.h"
#include "platform/SystemError.h"

#include <unistd.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>

void CGlobalOptionsData::DetectRightToLeft()
{
    const platform::OsRecord os = platform::GetOsRecord();
    rightToLeft = os.middleEastEnabled && platform::AsciiLower(os.userLanguage) == u"hebrew";
}

CString GetSystemErrorText(DWORD code) { return platform::GetSystemMessage(code); }

BOOL IsUserAdministrator() { return platform::GetOsRecord().administrator ? 1 : 0; }

HRESULT GetTokenElevation(int processId, int* elevated)
{
    bool isElevated = false;
    if (processId == 0 || processId == getpid()) {
        isElevated = platform::GetOsRecord().elevated;
    } else {
        // another process: its effective user from its status
        std::ifstream status("/proc/" + std::to_string(processId) + "/status");
        std::string line;
        bool found = false;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream fields(line.substr(4));
                long real = -1, effective = -1;
                fields >> real >> effective;
                found = effective >= 0;
                isElevated = effective == 0;
                break;
            }
        }
        if (!found)
            return E_FAIL;
    }
    if (elevated)
        *elevated = isElevated ? 1 : 0;
    return S_OK;
}

int IsRemoteSession() { return platform::GetOsRecord().remoteSession ? 1 : 0; }

// A 32-bit process on a 64-bit system, as WOW64 is on Windows.
BOOL IsWow64()
{
    const platform::OsRecord os = platform::GetOsRecord();
    return os.processBits == 32 && os.system64Bit ? 1 : 0;
}

BOOL GetRtlOsVersion(RTL_OSVERSIONINFOEXW* info)
{
    if (!info)
        return 0;
    const platform::OsRecord os = platform::GetOsRecord();
    std::memset(info, 0, sizeof *info);
    info->dwOSVersionInfoSize = sizeof *info;
    info->dwMajorVersion = os.windowsMajor;
    info->dwMinorVersion = os.windowsMinor;
    info->dwBuildNumber = os.windowsBuild;
    info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
    info->wProductType = 1;  // VER_NT_WORKSTATION
    return 1;
}

BOOL GetKernelFileVersion(WORD words[4])
{
    if (!words)
        return 0;
    const platform::OsRecord os = platform::GetOsRecord();
    words[0] = static_cast<WORD>(os.windowsMajor);
    words[1] = static_cast<WORD>(os.windowsMinor);
    words[2] = static_cast<WORD>(os.windowsBuild);
    words[3] = 0;
    return 1;
}

BOOL GetKernelFileVersion(DWORD& packed)
{
    WORD words[4] = {};
    if (!GetKernelFileVersion(words))
        return 0;
    packed = (words[0] & 0xFFu) | ((words[1] & 0xFFu) << 8) | (static_cast<DWORD>(words[2]) << 16);
    return 1;
}

int WindowsVersionCodeFor(DWORD major, DWORD minor, DWORD build)
{
    if (major == 5 && minor >= 1)
        return WINDOWS_VERSION_XP;
    if (major == 6 && minor <= 3)
        return WINDOWS_VERSION_VISTA + static_cast<int>(minor);
    if (major == 10 && minor == 0 && build < 22000)
        return WINDOWS_VERSION_10;
    return WINDOWS_VERSION_NEWER;
}

namespace {
// The code and the OS record generation it was computed for; a test record
// installed later makes it be computed again.
std::atomic<int> g_versionCode{0};
std::atomic<uint32_t> g_versionCodeGeneration{0};
}  // namespace

int GetWindowsVersionCode()
{
    const uint32_t generation = platform::GetOsRecordGeneration();
    int code = g_versionCode.load();
    if (code != 0 && g_versionCodeGeneration.load() == generation)
        return code;
    RTL_OSVERSIONINFOEXW info{};
    if (!GetRtlOsVersion(&info))
        std::memset(&info, 0, sizeof info);
    code = WindowsVersionCodeFor(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    g_versionCodeGeneration.store(generation);
    g_versionCode.store(code);
    return code;
}

bool IsWindowsVersionAtLeast(int code) { return GetWindowsVersionCode() >= code; }
bool IsWindowsVersionEqual(int code) { return GetWindowsVersionCode() == code; }
bool IsWindowsVersionAtMost(int code) { return GetWindowsVersionCode() <= code; }
