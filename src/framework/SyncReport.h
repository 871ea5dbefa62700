#pragma once

// The two blocks of log text that frame a synchronization run: the banner with
// the environment at its start, and the report of a failed part at its end.
// Both write only into the calling thread's log and do nothing without one.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// What the report reads of a synchronization manager: its stored run error.
// The synchronization manager implements it.
class ISyncRunError {
public:
    virtual ~ISyncRunError() = default;
    // 0 when none.
    virtual HRESULT GetRunErrorCode() const = 0;
    // Lines separated by LF or CRLF; empty when none.
    virtual WString GetRunErrorText() const = 0;
};

// code: the part's result; manager: the part's manager or null; reserved: not read.
void ReportSyncResult(HRESULT code, const ISyncRunError* manager, BOOL reserved);

// A library and its version in four parts ("-.-.-.-" when unknown).
struct LinkedLibraryVersion {
    const char16_t* name;
    WString version;
};

// kindText names the caller's task ("sync"), modulePath the library whose version
// is shown, hostVersion the host's version, one byte per part (0 unknown),
// components the libraries whose versions are listed, in order (the Google
// layer's GetComponentVersions gives them).
void WriteLogBanner(WStringView kindText, WStringView modulePath, DWORD hostVersion,
                    const std::vector<LinkedLibraryVersion>& components);

// The banner's line of the system: the distribution, then the kernel's name,
// release and machine from the OS record, cut at capacity characters.
WString GetOperatingSystemText(size_t capacity);

// The facts of a Windows system that its version line is made of.
struct WindowsVersionFacts {
    bool versionRead = true;           // RtlGetVersion answered
    bool kernelVersionRead = false;    // else: kernel32's file version was read
    DWORD kernelVersionMajorWord = 0;  // its upper 16 bits, shown as "%x"
    DWORD majorVersion = 0;
    DWORD minorVersion = 0;
    DWORD buildNumber = 0;
    DWORD platformId = 2;
    WString servicePack;
    WORD suiteMask = 0;
    BYTE productType = 1;            // 1 workstation
    WORD processorArchitecture = 9;  // 0 x86, 6 Itanium, 9 x64
    DWORD productInfoType = 0;       // GetProductInfo
    bool serverR2 = false;           // GetSystemMetrics(SM_SERVERR2)
    int versionCode = 0;             // the Windows version code (7 is Windows 10)
    DWORD updateBuildRevision = 0;   // "UBR"
    WString productName;             // "ProductName"
    WString displayVersion;          // "DisplayVersion"
    DWORD installDate = 0;           // "InstallDate", seconds since 1970 UTC
};

// The banner's version line of a Windows system, cut at capacity characters;
// previous is returned unchanged when neither version could be read.
WString FormatWindowsVersionText(const WindowsVersionFacts& facts, size_t capacity, WStringView previous = {});

// The libraries linked into this build, in the banner's order: libcurl, zlib,
// libgcrypt, SQLite.
std::vector<LinkedLibraryVersion> GetLinkedLibraryVersions();
// "a.b.c.d" from the leading numbers of a version text, missing parts 0;
// "-.-.-.-" when it starts with no number.
WString FourPartVersion(std::string_view text);
