#include "framework/FileLocations.h"

#include "framework/LogMan.h"
#include "framework/SupportRegistry.h"
#include "framework/SupportUtilities.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace {

// Until the product constants table is in: entries 23, 27, 28, 29, 38, 41, 42, 44, 47.
constexpr const char16_t* kHostExeName = u"zqde.exe";
constexpr const char16_t* kLogFolderName = u"qmtr_logs";
constexpr const char16_t* kLogFileNamePattern = u"qmtr_log_%s";
constexpr const char16_t* kKeptLogsValue = u"LRM";
constexpr const char16_t* kInstallKey = u"Install";
constexpr const char16_t* kPathValue = u"Path";
constexpr const char16_t* kHostDataFolderValue = u"DDIR";
constexpr const char16_t* kStampValue = u"Stamp";
constexpr const char16_t* kHostProgramName = u"Veltrane";
constexpr const char16_t* kCommonKey = u"Common";
constexpr const char16_t* kSettingsKey = u"Settings";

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
    WString value;
    RegReadString(value, HKEY_LOCAL_MACHINE, GetSettingsKeyPath({}, kHostProgramName, kInstallKey), name, {});
    if (platform::AsciiLower(name) != platform::AsciiLower(WStringView(kPathValue)))
        return value;
    return TrimFinalSeparators(TrimBlanks(value));
}

WString GetHostExePath() { return JoinIfFolder(GetHostInstallValue(kPathValue), kHostExeName); }
bool HostExeExists() { return FileExists(GetHostExePath()); }

WString GetHostDataFolder()
{
    WString folder;
    RegReadString(folder, HKEY_CURRENT_USER, GetSettingsKeyPath({}, kHostProgramName, kCommonKey),
                  kHostDataFolderValue, {});
    if (folder.size() > 1 && IsSeparator(folder.back()))
        folder.pop_back();
    if (folder.empty() || !FolderExists(folder))
        return GetLocalAppDataFolder();
    return folder;
}

WString GetCommonAppDataFolder() { return GetProductDataFolder(CSIDL_COMMON_APPDATA); }
WString GetLocalAppDataFolder() { return GetProductDataFolder(CSIDL_LOCAL_APPDATA); }
WString GetRoamingAppDataFolder() { return GetProductDataFolder(CSIDL_APPDATA); }
