/*
 * Packs files into a zip archive through minizip. Open creates the archive, AddFolder walks a
 * folder tree in name order and hands each file to AddFile, and Close finishes the archive.
 * AddFile opens the source without following links, stamps the entry with the source's local
 * modification time, deflates it chunk by chunk and can remove the source afterwards. The calls
 * share the one open archive handle, so files can be added only between a successful Open and
 * Close. Failures go to the support log and leave the count of packed files short.
 */
#include "support/SupportZip.h"

#include "framework/FileEx.h"
#include "framework/SupportUtilities.h"
#include "framework/TextConversions.h"
#include "platform/Clock.h"
#include "platform/SystemError.h"
#include "platform/SystemTime.h"
#include "support/SupportLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Each file is read and deflated 16 KiB at a time, so memory use does not grow with the size of
// the file.
constexpr size_t kChunkBytes = 16384;
constexpr int kDeflateLevel = 9;

// The file's last write as local DOS date (high half) and time (low half); 0 when it cannot be converted.
uLong DosDateTimeOf(const CFileStatus& status)
{
    // m_mtime counts seconds from the Unix epoch; it is scaled to ticks and shifted by the epoch's
    // tick offset to give a UTC FILETIME.
    const FILETIME utc = platform::TicksToFileTime(static_cast<uint64_t>(status.m_mtime) * platform::kTicksPerSecond +
                                                   platform::kUnixEpochTicks);
    bool converted = false;
    const FILETIME local = UtcFileTimeToLocal(utc, &converted);
    WORD date = 0, time = 0;
    // A time that fails either conversion gives 0 rather than a half-built stamp.
    if (!converted || !platform::FileTimeToDosDateTime(local, date, time))
        return 0;
    // Example: a date of 0x5A21 and a time of 0x6000 pack to 0x5A216000.
    return (static_cast<uLong>(date) << 16) | time;
}

// Reads as much as fits into the buffer: fewer bytes only at the end of the file, -1 on an error.
ssize_t ReadChunk(int fd, char* buffer, size_t size)
{
    size_t done = 0;
    // A single read may return fewer bytes than asked for, so the loop keeps reading until the
    // buffer is full or the file ends, and it retries after a signal interruption.
    while (done < size) {
        const ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Closes the descriptor on every return path of AddFile; it cannot be copied, so only one owner
// ever closes it.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool PassesPackageFilter(WStringView path)
{
    WString before, extension;
    SplitFileExtension(path, before, extension);
    // Example: "crash.DMP" and "log.txt" pass, "notes.log" does not.
    return CompareTextNoCase(extension, u"txt") == 0 || CompareTextNoCase(extension, u"dmp") == 0;
}

CZipHelper::~CZipHelper()
{
    // Closes an archive that was left open, ignoring the result; only Close reports an error.
    if (archive_)
        zipClose(archive_, nullptr);
}

int CZipHelper::Open(const WString& path)
{
    // A second Open while an archive is open logs both paths and keeps the first archive.
    if (archive_) {
        SUPPORT_MESSAGE(path_, LOG_LEVEL_ERROR);
        SUPPORT_MESSAGE(path, LOG_LEVEL_ERROR);
        return 0;
    }
    archive_ = zipOpen(platform::ToUtf8Lenient(path).c_str(), APPEND_STATUS_CREATE);
    path_ = path;
    return archive_ ? 1 : 0;
}

int CZipHelper::AddFolder(const WString& prefix, const WString& path, int filter, int deleteAfter)
{
    if (!archive_)
        return 0;
    const std::string narrow = platform::ToUtf8Lenient(path);
    struct stat info {};
    // lstat sees a link as a link rather than a folder, so a link goes to AddFile, whose open
    // refuses it. A path that does not exist goes there too and is logged as not found.
    if (lstat(narrow.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return AddFile(prefix, path, filter, deleteAfter);

    DIR* dir = opendir(narrow.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // and checked afterwards. The names read before an error are still packed.
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        SUPPORT_MESSAGE(FormatHexForLog(platform::Win32ErrorFromErrno(errno)), LOG_LEVEL_ERROR);
    closedir(dir);
    // In name order, so that a package lists its logs the same way each time.
    std::sort(names.begin(), names.end());

    int packed = 0;
    for (const std::string& name : names) {
        const WString wideName = platform::ToUtf16Lenient(name);
        WString child = path;
        AppendToPath(child, wideName);
        // The join leaves child unchanged when it refuses the name.
        if (child == path)
            continue;  // too long to name; refused and logged by the join
        struct stat childInfo {};
        // A subfolder adds its name to the prefix, while a file keeps the current one. Example:
        // with prefix "logs", the file sub/x.txt below the path becomes the entry
        // "logs/sub/x.txt".
        if (lstat(platform::ToUtf8Lenient(child).c_str(), &childInfo) == 0 && S_ISDIR(childInfo.st_mode)) {
            WString childPrefix = prefix;
            AppendToPath(childPrefix, wideName);
            packed += AddFolder(childPrefix, child, filter, deleteAfter);
        } else {
            packed += AddFolder(prefix, child, filter, deleteAfter);
        }
    }
    return packed;
}

int CZipHelper::AddFile(const WString& prefix, const WString& path, int filter, int deleteAfter)
{
    if (!archive_)
        return 0;
    // The filter is checked first, so a skipped file is not logged as an error.
    if (filter && !PassesPackageFilter(path))
        return 0;
    CFileStatus status;
    if (!CFileEx::GetStatus(path.c_str(), status)) {
        SUPPORT_ERROR(ERROR_FILE_NOT_FOUND, path);
        return 0;
    }
    // The source is opened before its entry, so a file that cannot be read
    // leaves no empty entry behind; a link is not followed.
    const std::string narrow = platform::ToUtf8Lenient(path);
    ScopedFd source(open(narrow.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // fstat checks the opened file itself, so a pipe, a device or a folder is refused and only a
    // regular file is packed.
    if (source.get() < 0 || fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // When open failed, errno is logged; when the file opened but is not a regular file,
        // file-not-found is logged.
        SUPPORT_ERROR(source.get() < 0 ? platform::Win32ErrorFromErrno(errno) : ERROR_FILE_NOT_FOUND, path);
        return 0;
    }

    WString folder, name;
    SplitFolderAndName(path, folder, name);
    WString entryName = prefix;
    // Only the file's own name follows the prefix; the folders in path are dropped.
    AppendToPath(entryName, name);

    zip_fileinfo fileInfo{};
    fileInfo.dosDate = DosDateTimeOf(status);
    if (const int opened = zipOpenNewFileInZip(archive_, CStringToAnsi(entryName).c_str(), &fileInfo, nullptr, 0,
                                               nullptr, 0, nullptr, Z_DEFLATED, kDeflateLevel);
        opened != ZIP_OK) {
        SUPPORT_ERROR(opened, entryName);
        return 0;
    }
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        const ssize_t n = ReadChunk(source.get(), buffer.data(), buffer.size());
        // A read error becomes -1 here, so it takes the same path as a write error. The loop ends
        // only on a read that returns 0 bytes.
        int error = n < 0 ? -1 : ZIP_OK;
        if (n > 0)
            error = zipWriteInFileInZip(archive_, buffer.data(), static_cast<unsigned>(n));
        if (error != ZIP_OK) {
            // The entry keeps what was written; minizip completes it with the next entry or the close.
            SUPPORT_ERROR(error, path);
            return 0;
        }
        if (n == 0)
            break;
    }
    // When the entry cannot be closed, the source is neither counted nor removed.
    if (zipCloseFileInZip(archive_) != ZIP_OK)
        return 0;
    // The source is removed only after its entry closed. A failed removal is logged, but the file
    // still counts as packed.
    if (deleteAfter && unlink(narrow.c_str()) != 0) {
        const int err = errno;
        CLogMan::LogMessage(
            GetSupportLog(),
            platform::FormatW(u"%d %u %s", FileCauseFromErrno(err), platform::Win32ErrorFromErrno(err), path),
            LOG_LEVEL_ERROR, __FILE__, __LINE__);
    }
    return 1;
}

int CZipHelper::Close()
{
    if (!archive_)
        return 1;
    // The handle is cleared even when closing failed, so the destructor never closes it a second
    // time and Open can start a new archive.
    const int closed = zipClose(archive_, nullptr);
    archive_ = nullptr;
    return closed == ZIP_OK ? 1 : 0;
}
