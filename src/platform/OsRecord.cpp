/*
 * Gathers facts about the machine, the user and the process from uname, os-release, the user and
 * group databases, the locale environment and ICU, and lets tests install a record in their place.
 * GetOsRecord copies the record of the newest live ScopedOsRecord while holding g_lock. Only when
 * none is installed does it return a copy of the system record, which ReadSystemOsRecord builds
 * once per process. Every install and removal bumps a generation counter, so callers that cache
 * facts derived from the record know to read it again.
 */
#include "platform/OsRecord.h"

#include "platform/SystemError.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::mutex g_lock;
const OsRecord* g_installed = nullptr;
// Only ever incremented (wrapping at 2^32), so a changed value means the installed record may have
// changed.
std::atomic<uint32_t> g_generation{0};

std::string UserLocaleName()
{
    // The first non-empty one of these wins; the value may still carry a codeset or modifier,
    // which the caller strips.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "en_US";
}

bool InAdminGroup()
{
    // A size of 0 asks only for the count of supplementary groups; a failure or an implausible
    // count is taken as not an administrator.
    int count = getgroups(0, nullptr);
    if (count <= 0 || count > 65536)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = getgroups(count, groups.data());
    if (count < 0)
        return false;
    groups.resize(static_cast<size_t>(count));
    // POSIX leaves open whether getgroups lists the effective group, so it is added to be checked
    // too.
    groups.push_back(getegid());
    for (const char* name : {"sudo", "wheel", "admin"}) {
        struct group entry {};
        struct group* found = nullptr;
        char buffer[4096];
        if (getgrnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || !found)
            continue;
        for (gid_t g : groups)
            if (g == found->gr_gid)
                return true;
    }
    return false;
}

// PRETTY_NAME of the first os-release file there is; empty when it gives none.
std::string DistributionName()
{
    // Only the first file that opens is read: if it lacks PRETTY_NAME, the other file is not
    // consulted. A later PRETTY_NAME line replaces an earlier one.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        FILE* file = fopen(path, "re");
        if (!file)
            continue;
        std::string name;
        char line[512];
        while (fgets(line, sizeof line, file)) {
            std::string text = line;
            if (text.rfind("PRETTY_NAME=", 0) != 0)
                continue;
            name = text.substr(12);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            // One pair of matching quotes is removed, so PRETTY_NAME="Some OS 1" gives Some OS 1;
            // an unmatched quote is kept.
            if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
                name = name.substr(1, name.size() - 2);
        }
        fclose(file);
        return name;
    }
    return {};
}

}  // namespace

uint32_t ReadUserName(std::u16string& name)
{
    name.clear();
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0)
        return Win32ErrorFromErrno(error);
    // getpwuid_r returns 0 with found null when the user has no entry, so that case is reported
    // separately as ERROR_NONE_MAPPED, and so is an empty name.
    if (!found || !found->pw_name || !found->pw_name[0])
        return ERROR_NONE_MAPPED;
    name = ToUtf16Lenient(found->pw_name);
    return ERROR_SUCCESS;
}

uint32_t ReadComputerName(std::u16string& name)
{
    name.clear();
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return Win32ErrorFromErrno(errno);
    name = ToUtf16Lenient(host);
    return ERROR_SUCCESS;
}

void ParseReleaseNumbers(const std::u16string& release, uint32_t& major, uint32_t& minor, uint32_t& build)
{
    // All three outputs start at 0. Each number is a run of digits clamped to UINT32_MAX, and the
    // next is read only after a dot. "6.1.0-18-amd64" gives 6, 1, 0 (the '-' stops it), "5.15"
    // gives 5, 15, 0, and text not starting with a digit gives 0, 0, 0.
    uint32_t* numbers[] = {&major, &minor, &build};
    for (uint32_t* number : numbers)
        *number = 0;
    size_t at = 0;
    for (uint32_t* number : numbers) {
        if (at >= release.size() || release[at] < u'0' || release[at] > u'9')
            break;
        uint64_t value = 0;
        for (; at < release.size() && release[at] >= u'0' && release[at] <= u'9'; ++at)
            value = std::min<uint64_t>(value * 10 + (release[at] - u'0'), UINT32_MAX);
        *number = static_cast<uint32_t>(value);
        if (at >= release.size() || release[at] != u'.')
            break;
        ++at;
    }
}

OsRecord ReadSystemOsRecord()
{
    OsRecord record;
    struct utsname names {};
    if (uname(&names) == 0) {
        record.osName = ToUtf16Lenient(names.sysname);
        record.osRelease = ToUtf16Lenient(names.release);
        record.machine = ToUtf16Lenient(names.machine);
        const std::string machine = names.machine;
        // True for a 64-bit process, for a machine name containing "64" such as x86_64 or aarch64,
        // or for s390x.
        record.system64Bit = record.processBits == 64 || machine.find("64") != std::string::npos || machine == "s390x";
    }
    ParseReleaseNumbers(record.osRelease, record.systemMajor, record.systemMinor, record.systemBuild);
    record.distribution = ToUtf16Lenient(DistributionName());
    // Its error is ignored: on failure userName stays empty, because ReadUserName clears it first.
    ReadUserName(record.userName);
    record.elevated = geteuid() == 0;
    record.administrator = getuid() == 0 || record.elevated || InAdminGroup();

    std::string localeName = UserLocaleName();
    // "he_IL.UTF-8" becomes "he_IL" before ICU sees it; the C and POSIX locales name no language
    // and count as US English, as does an unset locale.
    const size_t cut = localeName.find_first_of(".@");
    if (cut != std::string::npos)
        localeName.resize(cut);
    if (localeName == "C" || localeName == "POSIX")
        localeName = "en_US";
    icu::Locale locale(localeName.c_str());
    icu::UnicodeString language;
    locale.getDisplayLanguage(icu::Locale::getEnglish(), language);
    record.userLanguage.assign(reinterpret_cast<const char16_t*>(language.getBuffer()),
                               static_cast<size_t>(language.length()));
    UErrorCode status = U_ZERO_ERROR;
    record.middleEastEnabled =
        uloc_getCharacterOrientation(localeName.c_str(), &status) == ULOC_LAYOUT_RTL && U_SUCCESS(status);
    record.remoteSession = std::getenv("SSH_CONNECTION") != nullptr;
    return record;
}

OsRecord GetOsRecord()
{
    {
        // The installed record is copied while the lock is held, because its ScopedOsRecord may be
        // destroyed on another thread once the lock is released.
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_installed)
            return *g_installed;
    }
    // Built on the first call that finds no test record; later changes to the environment or the
    // host are not seen.
    static const OsRecord system = ReadSystemOsRecord();
    return system;
}

ScopedOsRecord::ScopedOsRecord(const OsRecord& record) : record_(record)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        previous_ = g_installed;
        // g_installed points at this object's own copy, and the destructor restores the previous
        // pointer, so nested scopes must end in reverse order of creation.
        g_installed = &record_;
    }
    ++g_generation;
}

ScopedOsRecord::~ScopedOsRecord()
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_installed = previous_;
    }
    ++g_generation;
}

uint32_t GetOsRecordGeneration() { return g_generation.load(); }

}  // namespace platform
