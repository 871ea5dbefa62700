#pragma once

// Small questions the system asks about the machine and the process, answered
// from the OS record (platform/OsRecord.h).

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>

// The version record the system's code reads (RtlGetVersion's); 284 bytes.
struct RTL_OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284);

// Windows version codes.
inline constexpr int WINDOWS_VERSION_XP = 2;
inline constexpr int WINDOWS_VERSION_VISTA = 3;
inline constexpr int WINDOWS_VERSION_7 = 4;
inline constexpr int WINDOWS_VERSION_8 = 5;
inline constexpr int WINDOWS_VERSION_81 = 6;
inline constexpr int WINDOWS_VERSION_10 = 7;
inline constexpr int WINDOWS_VERSION_NEWER = 8;

// Display options of an application object.
class CGlobalOptionsData {
public:
    CGlobalOptionsData() = default;
    virtual ~CGlobalOptionsData() = default;
    // Right to left exactly when the system has Middle-East support and the user's language is Hebrew.
    void DetectRightToLeft();

    bool rightToLeft = false;
    uint8_t value1 = 9;
    uint8_t value2 = 3;
    int32_t value3 = 30;
    int32_t value4 = 15;
};

// The system's message for an error number or HRESULT, with its line break; empty when none.
CString GetSystemErrorText(DWORD code);
BOOL IsUserAdministrator();
// S_OK with *elevated 1 or 0 for a process (0 or this process's id: this process); E_FAIL when unreadable.
HRESULT GetTokenElevation(int processId, int* elevated);
int IsRemoteSession();
BOOL IsWow64();
BOOL GetRtlOsVersion(RTL_OSVERSIONINFOEXW* info);
BOOL GetKernelFileVersion(WORD words[4]);
// The same packed: major in the lowest byte, minor in the next, build in the upper half.
BOOL GetKernelFileVersion(DWORD& packed);

// The code of the running Windows version, computed once.
int GetWindowsVersionCode();
// The code for given version numbers.
int WindowsVersionCodeFor(DWORD major, DWORD minor, DWORD build);
bool IsWindowsVersionAtLeast(int code);
bool IsWindowsVersionEqual(int code);
bool IsWindowsVersionAtMost(int code);
