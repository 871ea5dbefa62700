#include "framework/FileLocations.h"

#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/SupportRegistry.h"
#include "framework/SupportUtilities.h"
#include "framework/WindowsHelpers.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace {

const char16_t* kHostExeName = GetProductString(PS_HOST_PROGRAM_FILE);
const char16_t* kLogFolderName = GetProductString(PS_LOG_FOLDER);
const char16_t* kLogFileNamePattern = GetProductString(PS_LOG_FILE_PATTERN);
const char16_t* kKeptLogsValue = GetProductString(PS_LOG_KEEP_VALUE);
const char16_t* kInstallKey = GetProductString(PS_INSTALL_KEY);
const char16_t* kPathValue = GetProductString(PS_PATH_VALUE);
const char16_t* kHostDataFolderValue = GetProductString(PS_DATA_FOLDER_VALUE);
const char16_t* kStampValue = GetProductString(PS_STAMP_VALUE);
const char16_t* kHostProgramName = GetProductString(PS_HOST_PROGRAM);
const char16_t* kCommonKey = GetProductString(PS_COMMON_KEY);
const char16_t* kSettingsKey = GetProductString(PS_SETTINGS_KEY);

constexpr const char16_t* kInterfaceLibraryName = u"libqmtri.so";
constexpr const char16_t* kWorkerLibraryName = u"libqmtrw.so";
constexpr const char16_t* kUtilityLibraryName = u"libcvutils.so";

constexpr int kLogMaxBytes = 102400;
constexpr DWORD kDefaultKeptLogs = 3;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

WString TrimFinalSeparators(WString value)
{
    while (value.size() > 1 && IsSeparator(value.back()))
        value.pop_back();
    return value;
}

WString TrimBlanks(WStringView value)
{
    size_t first = value.find_first_not_of(u" \t\r\n");
    if (first == WStringView::npos)
        return {};
    size_t last = value.find_last_not_of(u" \t\r\n");
    return WString(value.substr(first, last - first + 1));
}

WString JoinIfFolder(WString folder, WStringView name)
{
    if (folder.empty())
        return {};
    AppendToPath(folder, name);
    return folder;
}

}  // namespace

WString GetLogFilePath(int kind)
{
    const char16_t* suffix = kind == 0 ? u"full" : (kind == 1 ? u"http" : u"unk");
    return BuildLogFilePath(kLogFolderName, {}, kLogFileNamePattern, suffix);
}

int OpenWorkerLog(char mark, BOOL append, BOOL noRotate)
{
    CLogMan* log = GetThreadLog();
    if (!log)
        return 0;
    if (log->IsOpen()) {
        CLogMan::RegisterThread(log, mark);
        return 0;
    }
    int keep = 0;
    if (!noRotate) {
        auto kept = static_cast<int32_t>(
            RegReadDword(HKEY_CURRENT_USER, GetSettingsKeyPath(kCommonKey), kKeptLogsValue, kDefaultKeptLogs));
        keep = kept < 1 ? 1 : (kept > 9 ? 9 : kept);
    }
    return log->Open(GetLogFilePath(0), mark, append, keep, kLogMaxBytes);
}

WString GetInstallValue(WStringView name)
{
    WString value;
    RegReadString(value, HKEY_LOCAL_MACHINE, GetSettingsKeyPath(kInstallKey), name, {});
    return value;
}

WString GetInstallValueTrimmed(WStringView name) { return TrimFinalSeparators(GetInstallValue(name)); }

WString GetInstallFolder()
{
    WString folder = GetInstallValue(kPathValue);
    if (folder.empty())
        folder = platform::ToUtf16Lenient(platform::FolderOfPath(platform::GetOwnModulePath()));
    return folder;
}

WString GetInstallFolderTrimmed() { return TrimFinalSeparators(GetInstallFolder()); }
WString GetInterfaceDllName() { return kInterfaceLibraryName; }
WString GetWorkerDllName() { return kWorkerLibraryName; }
WString GetInterfaceDllPath() { return JoinIfFolder(GetInstallFolder(), kInterfaceLibraryName); }
WString GetWorkerDllPath() { return JoinIfFolder(GetInstallFolder(), kWorkerLibraryName); }
WString GetInterfaceDllPathTrimmed() { return JoinIfFolder(GetInstallFolderTrimmed(), kInterfaceLibraryName); }
WString GetWorkerDllPathTrimmed() { return JoinIfFolder(GetInstallFolderTrimmed(), kWorkerLibraryName); }
bool InterfaceDllExists() { return FileExists(GetInterfaceDllPath()); }
bool InterfaceDllInstalled() { return FileExists(GetInterfaceDllPathTrimmed()); }
bool WorkerDllInstalled() { return FileExists(GetWorkerDllPathTrimmed()); }

WString GetUtilityDllPath()
{
    WString path = GetInstallFolderTrimmed();
    AppendToPath(path, kUtilityLibraryName);
    return path;
}

WString GetInstallStampShort()
{
    WString stamp = GetInstallValueTrimmed(kStampValue);
    if (stamp.empty())
        return u"no";
    if (stamp.size() != 12)
        return stamp;
    int groups[6];
    for (int i = 0; i < 6; ++i) {
        char16_t hi = stamp[static_cast<size_t>(2 * i)];
        char16_t lo = stamp[static_cast<size_t>(2 * i + 1)];
        if (hi < u'0' || hi > u'9' || lo < u'0' || lo > u'9')
            return stamp;
        groups[i] = (hi - u'0') * 10 + (lo - u'0');
    }
    return platform::FormatW(u"%02d%02d%02d", groups[1], groups[3], groups[4]);
}

void GetFileKeyPaths(WStringView fileKey, WString& workerPath, WString& dataFilePath)
{
    workerPath = GetWorkerDllPathTrimmed();
    WString key = GetSettingsKeyPath(kSettingsKey);
    key += u'\\';
    key += fileKey;
    WString path;
    RegReadString(path, HKEY_CURRENT_USER, key, kPathValue, {});
    dataFilePath = TrimBlanks(path);
}

WString GetHostInstallValue(WStringView name)
{
    const WString key = GetSettingsKeyPath({}, kHostProgramName, kInstallKey);
    WString value;
    RegReadString(value, HKEY_LOCAL_MACHINE, key, name, {});
    if (!IsSameTextNoCase(name, kPathValue))
        return value;
    if (value.empty() && GetWindowsVersionCode() < WINDOWS_VERSION_VISTA)
        RegReadString(value, HKEY_CURRENT_USER, key, name, {});
    return TrimFinalSeparators(TrimBlanks(value));
}

WString GetHostExePath() { return JoinIfFolder(GetHostInstallValue(kPathValue), kHostExeName); }
bool HostExeExists() { return FileExists(GetHostExePath()); }

WString GetHostDataFolder()
{
    WString folder;
    RegReadString(folder, HKEY_CURRENT_USER, GetSettingsKeyPath({}, kHostProgramName, kCommonKey), kHostDataFolderValue,
                  {});
    if (folder.size() > 1 && IsSeparator(folder.back()))
        folder.pop_back();
    if (folder.empty() || !FolderExists(folder))
        return GetLocalAppDataFolder();
    return folder;
}

WString GetCommonAppDataFolder() { return GetProductDataFolder(CSIDL_COMMON_APPDATA); }
WString GetLocalAppDataFolder() { return GetProductDataFolder(CSIDL_LOCAL_APPDATA); }
WString GetRoamingAppDataFolder() { return GetProductDataFolder(CSIDL_APPDATA); }

bool CheckDllVersionsMatch()
{
    const WString interfacePath = GetInterfaceDllPathTrimmed();
    const WString workerPath = GetWorkerDllPathTrimmed();
    if (interfacePath.empty() || workerPath.empty() || !FileExists(interfacePath) || !FileExists(workerPath))
        return false;
    DWORD interfaceVersion = GetModuleVersion(interfacePath.c_str());
    LOG_INFO(FormatHexForLog(interfaceVersion, TRUE) + u" " + interfacePath);
    DWORD workerVersion = GetModuleVersion(workerPath.c_str());
    LOG_INFO(FormatHexForLog(workerVersion, TRUE) + u" " + workerPath);
    return (interfaceVersion >> 16) == (workerVersion >> 16);
}
