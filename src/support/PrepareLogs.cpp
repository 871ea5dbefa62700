/*
 * Builds a support zip on the job thread. PrepareZipReal decides whether a log copy is wanted and
 * names and empties a working folder; CollectItems copies the crash dump, exports the settings and
 * copies the log into it, and also names the log folder in place; Pack writes them into a dated
 * zip and removes the copies once packed. The zip path, or empty when none was made, lands in
 * packagePath_, read through GetPackagePath after Run returns. Each logging step is flushed so
 * that the log copy taken last holds the earlier steps.
 */
#include "support/PrepareLogs.h"

#include "framework/FileEx.h"
#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/SupportRegistry.h"
#include "framework/SupportUtilities.h"
#include "framework/TextConversions.h"
#include "platform/File.h"
#include "platform/Registry.h"
#include "platform/SystemError.h"
#include "platform/SystemTime.h"
#include "support/SupportLog.h"
#include "support/SupportZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr const char16_t* kLogCopyName = u"baselog";
constexpr const char16_t* kDumpCopyName = u"bugreport.dmp";
constexpr const char16_t* kSettingsName = u"settings.txt";
constexpr const char16_t* kLogFolderEntry = u"Base";

// Every step that logs is flushed at once, so that the log copy taken later holds it.
void FlushLog()
{
    if (CLogMan* log = GetSupportLog())
        log->Flush();
}

void LogPath(const WString& path, int level = LOG_LEVEL_INFO)
{
    SUPPORT_MESSAGE(path, level);
    FlushLog();
}

// Opens an existing file only (no O_CREAT) and refuses a symbolic link; the HKEY_CURRENT_USER
// export is written first and the HKEY_LOCAL_MACHINE export after it. Returns false only when the
// open fails; what the exports write is not checked.
bool ExportSettings(const WString& file)
{
    const int fd = open(platform::ToUtf8Lenient(file).c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        SUPPORT_ERROR(platform::Win32ErrorFromErrno(errno), file);
        return false;
    }
    // The export itself leaves every secret value out.
    const std::string key = CStringToAnsi(GetSettingsKeyPath());
    lseek(fd, 0, SEEK_END);
    ExportRegistryKey(HKEY_CURRENT_USER, key.c_str(), fd);
    ExportRegistryKey(HKEY_LOCAL_MACHINE, key.c_str(), fd);
    close(fd);
    return true;
}

}  // namespace

// A null dumpPath is stored as an empty string.
void CPrepareLogsData::Init(int mode, int settings, int dump, const char16_t* dumpPath)
{
    mode_ = mode;
    settings_ = settings;
    dump_ = dump;
    dumpPath_ = dumpPath ? dumpPath : u"";
}

// context must point at the CPrepareLogsData being run; S_OK comes back whatever happened, so
// callers look at GetPackagePath.
HRESULT CPrepareLogsData::Run(void* context)
{
    SUPPORT_TRACE(10, LOG_LEVEL_INFO);
    static_cast<CPrepareLogsData*>(context)->PrepareZipReal();
    SUPPORT_TRACE(11, LOG_LEVEL_INFO);
    return S_OK;
}

void CPrepareLogsData::PrepareZipReal()
{
    WString copyName = kLogCopyName;
    // The log is copied for a dump or in current-log mode, and also whenever the live log file
    // ends in .tmp; then the copy is named baselog.tmp and written as baselog.tmp.txt.
    bool addLog = dump_ || mode_ == kPackageCurrentLog;
    if (CLogMan* log = GetSupportLog(); log && !log->GetFilePath().empty()) {
        WString before, extension;
        SplitFileExtension(log->GetFilePath(), before, extension);
        if (extension == u"tmp") {
            copyName += u".tmp";
            addLog = true;
        }
    }
    // The working folder is named after the product with " Dump Files" or " Log Files".
    const WString folderName = WString(GetProductString(PS_PRODUCT_NAME)) + (dump_ ? u" Dump Files" : u" Log Files");
    WString packagePath;
    // With no mode, settings or dump asked, nothing is collected and packagePath_ ends empty; a
    // .tmp log alone does not start a package.
    if (mode_ == kPackageCurrentLog || mode_ == kPackageLogFolder || settings_ || dump_) {
        // A folder of the user's alone: created 0700, refused when it is a link or someone else's.
        WString workFolder = GetTempFolder(folderName);
        if (workFolder.empty()) {
            SUPPORT_TRACE(0, LOG_LEVEL_ERROR);
        } else {
            LogPath(workFolder);
            // A trailing separator lets the names below be appended directly as paths inside the
            // folder.
            if (workFolder.back() != u'/')
                workFolder += u'/';
            // Leftovers of an earlier package in the same folder are removed before anything new
            // is copied in.
            DeleteFileOrFolder(workFolder + u"*.*", FALSE);
            packagePath = Pack(workFolder, CollectItems(workFolder, copyName, addLog));
        }
    }
    // Set even when empty, so a result from an earlier run of the same object is replaced.
    packagePath_ = packagePath;
    SUPPORT_MESSAGE(u"Done", LOG_LEVEL_INFO);
    FlushLog();
}

std::vector<tagLogRecordInfo> CPrepareLogsData::CollectItems(const WString& workFolder, const WString& copyName,
                                                             bool addLog)
{
    std::vector<tagLogRecordInfo> items;
    // The log folder is not copied: it is packed in place under the entry Base, and a missing
    // folder is only traced.
    if (mode_ == kPackageLogFolder) {
        const WString logFolder = GetLogFolder(GetProductString(PS_LOG_FOLDER), u"");
        LogPath(logFolder);
        if (!logFolder.empty() && FolderExists(logFolder))
            items.push_back({kLogFolderEntry, logFolder});
        else
            SUPPORT_TRACE(0, LOG_LEVEL_INFO);
    }
    // The dump is copied under a fixed name; a missing dump is logged as a warning and left out.
    if (dump_) {
        LogPath(dumpPath_);
        if (FileExists(dumpPath_)) {
            const WString copy = workFolder + kDumpCopyName;
            if (const HRESULT hr =
                    platform::File::Copy(platform::ToUtf8Lenient(dumpPath_), platform::ToUtf8Lenient(copy));
                FAILED(hr))
                SUPPORT_ERROR(hr, dumpPath_);
            else
                items.push_back({u"", copy});
        } else {
            LogPath(dumpPath_, LOG_LEVEL_WARNING);
        }
    }
    // Settings go to a temp file first and are then renamed into the working folder as
    // settings.txt; a failed rename is logged and the settings are left out.
    if (settings_) {
        const WString temp = CreateTempFile();
        if (temp.empty()) {
            SUPPORT_TRACE(0, LOG_LEVEL_WARNING);
        } else {
            LogPath(temp);
            ExportSettings(temp);
            if (FileExists(temp)) {
                const WString target = workFolder + kSettingsName;
                if (std::rename(platform::ToUtf8Lenient(temp).c_str(), platform::ToUtf8Lenient(target).c_str()) != 0)
                    SUPPORT_ERROR(platform::Win32ErrorFromErrno(errno), temp);
                else
                    items.push_back({u"", target});
            } else {
                LogPath(temp, LOG_LEVEL_WARNING);
            }
        }
        FlushLog();
    }
    // The log comes last, after a flush, so that the copy holds the messages of the steps above.
    CLogMan* log = GetSupportLog();
    if (addLog && log) {
        SUPPORT_MESSAGE(u"Log", LOG_LEVEL_INFO);
        FlushLog();
        // When the log has no file path of its own, the default log path is used.
        const WString path = log->GetFilePath().empty() ? GetLogFilePath(0) : log->GetFilePath();
        LogPath(path);
        CFileStatus status;
        if (!FileExists(path)) {
            LogPath(path, LOG_LEVEL_WARNING);
        } else if (!CFileEx::GetStatus(path.c_str(), status)) {
            LogPath(path, LOG_LEVEL_ERROR);
        } else if (status.m_size == 0) {
            SUPPORT_TRACE(0, LOG_LEVEL_WARNING);
        } else {
            const WString copy = workFolder + copyName + u".txt";
            if (const HRESULT hr = platform::File::Copy(platform::ToUtf8Lenient(path), platform::ToUtf8Lenient(copy));
                FAILED(hr))
                SUPPORT_ERROR(hr, path);
            else
                items.push_back({u"", copy});
        }
        FlushLog();
    }
    return items;
}

WString CPrepareLogsData::Pack(const WString& workFolder, const std::vector<tagLogRecordInfo>& items)
{
    SYSTEMTIME now;
    platform::GetLocalTime(now);
    // The name has the form <product code>-logs or -bugreport, with -all added in log-folder mode,
    // then the local year, month, day, hour and minute, and .zip.
    WString prefix = WString(GetProductString(PS_PRODUCT_CODE)) + (dump_ ? u"-bugreport" : u"-logs");
    if (mode_ == kPackageLogFolder)
        prefix += u"-all";
    const WString path = workFolder + platform::FormatW(u"%s-%d-%#02d-%#02d-%#02d%#02d.zip", prefix, now.wYear,
                                                        now.wMonth, now.wDay, now.wHour, now.wMinute);
    LogPath(path);

    CZipHelper zip;
    if (!zip.Open(path)) {
        SUPPORT_ERROR(E_FAIL, path);
        return {};
    }
    int added = 0;
    // Items that cannot be stat'd are skipped silently; single files keep an empty entry name.
    for (const auto& item : items) {
        CFileStatus status;
        if (!CFileEx::GetStatus(item.sourcePath.c_str(), status))
            continue;
        WString entry;
        if (status.m_attribute & FILE_ATTRIBUTE_DIRECTORY) {
            entry = item.entryName;
            if (entry.empty()) {
                // The folder's own name; never a leading separator, which would make the entry absolute.
                const size_t slash = item.sourcePath.find_last_of(u"/\\");
                entry = slash == WString::npos ? platform::FormatW(u"Folder%d", added + 1)
                                               : item.sourcePath.substr(slash + 1);
            }
        }
        // Only the copies made here are removed once packed; the log folder stays.
        const int deleteAfter = item.sourcePath.compare(0, workFolder.size(), workFolder) == 0;
        if (zip.AddFolder(entry, item.sourcePath, 1, deleteAfter) > 0)
            ++added;
    }
    zip.Close();
    // A zip into which nothing was added is unlinked and no path is returned; a failed unlink is
    // logged with its cause and error code.
    if (added == 0) {
        SUPPORT_TRACE(0, LOG_LEVEL_ERROR);
        if (unlink(platform::ToUtf8Lenient(path).c_str()) != 0) {
            const int err = errno;
            SUPPORT_MESSAGE(
                platform::FormatW(u"%d %u %s", FileCauseFromErrno(err), platform::Win32ErrorFromErrno(err), path),
                LOG_LEVEL_ERROR);
        }
        return {};
    }
    return path;
}
