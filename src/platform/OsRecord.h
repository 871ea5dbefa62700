#pragma once

// Facts about the machine, the user and the process that the system asks
// Windows for, behind one injectable service so tests can state them.

#include <cstdint>
#include <string>

namespace platform {

struct OsRecord {
    std::u16string osName;     // uname: system name, e.g. "Linux"
    std::u16string osRelease;  // uname: release, e.g. "6.1.0-18-amd64"
    std::u16string machine;    // uname: machine, e.g. "x86_64"
    // os-release: PRETTY_NAME, e.g. "Debian GNU/Linux 12 (bookworm)"; empty when none
    std::u16string distribution;
    // The system's own version: the leading numbers of the release ("6.1.0-18-amd64" gives 6, 1, 0).
    uint32_t systemMajor = 0;
    uint32_t systemMinor = 0;
    uint32_t systemBuild = 0;
    // Width of this process in bits, and whether the machine runs 64-bit programs.
    uint32_t processBits = sizeof(void*) * 8;
    bool system64Bit = sizeof(void*) == 8;
    // The Windows version the system's code is written against: Windows 10 unless a test says otherwise.
    uint32_t windowsMajor = 10;
    uint32_t windowsMinor = 0;
    uint32_t windowsBuild = 19045;
    std::u16string userName;
    bool administrator = false;      // may become root (root, or a member of sudo, wheel or admin)
    bool elevated = false;           // runs as root now
    std::u16string userLanguage;     // English name of the user's language, e.g. "Hebrew"
    bool middleEastEnabled = false;  // the user's language is written right to left
    bool remoteSession = false;
    uint32_t dpi = 96;
};

// The record of this process: the installed test record, or the system's.
OsRecord GetOsRecord();
// The system's record, read from uname, os-release, the user database and the locale.
OsRecord ReadSystemOsRecord();

// The leading numbers of a release text, up to three ("6.1" gives 6, 1, 0).
void ParseReleaseNumbers(const std::u16string& release, uint32_t& major, uint32_t& minor, uint32_t& build);

// The effective user's login name, from the user database: 0, or a Windows
// error (ERROR_NONE_MAPPED when the user has no entry).
uint32_t ReadUserName(std::u16string& name);
// The machine's host name: 0, or a Windows error.
uint32_t ReadComputerName(std::u16string& name);

// Installs a record for the life of the object (tests).
class ScopedOsRecord {
public:
    explicit ScopedOsRecord(const OsRecord& record);
    ~ScopedOsRecord();
    ScopedOsRecord(const ScopedOsRecord&) = delete;
    ScopedOsRecord& operator=(const ScopedOsRecord&) = delete;

private:
    const OsRecord* previous_;
    OsRecord record_;
};

// Changes whenever a test record comes or goes, so that cached facts are read again.
uint32_t GetOsRecordGeneration();

}  // namespace platform
