#include "framework/LogMan.h"

#include "framework/ProductConstants.h"
#include "framework/SupportUtilities.h"
#include "framework/TextConversions.h"
#include "platform/Format.h"
#include "platform/SystemError.h"
#include "platform/SystemTime.h"
#include "platform/ThreadId.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

const char16_t* LevelMark(int level)
{
    switch (level) {
    case LOG_LEVEL_INFO: return u" - ";
    case LOG_LEVEL_DETAIL: return u" . ";
    case LOG_LEVEL_WARNING: return u" W ";
    case LOG_LEVEL_ERROR: return u" * ";
    default: return u"";
    }
}

std::string PathBytes(const WString& path) { return platform::ToUtf8(path); }

enum class PathKind { Missing, File, Folder };

PathKind KindOf(const std::string& path, int64_t* size = nullptr)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return PathKind::Missing;
    if (size)
        *size = st.st_size;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

// The part of a compile-time file name after its last '/' or '\'.
const char* BaseName(const char* sourceFile)
{
    if (!sourceFile)
        return "";
    const char* base = sourceFile;
    for (const char* p = sourceFile; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

WString TimeStamp(BOOL withMilliseconds)
{
    SYSTEMTIME now;
    platform::GetLocalTime(now);
    if (withMilliseconds)
        return platform::FormatW(u"%d-%#02d-%#02d %#02d:%#02d:%#02d.%#03d", now.wYear - 2000, now.wMonth, now.wDay,
                                 now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return platform::FormatW(u"%d-%#02d-%#02d %#02d:%#02d:%#02d", now.wYear - 2000, now.wMonth, now.wDay, now.wHour,
                             now.wMinute, now.wSecond);
}

// CRLF and lone CR become LF; then each pair of LFs becomes one, left to right.
WString NormaliseLineBreaks(WStringView text)
{
    WString lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            lf.push_back(u'\n');
        } else {
            lf.push_back(text[i]);
        }
    }
    WString out;
    out.reserve(lf.size());
    for (size_t i = 0; i < lf.size(); ++i) {
        out.push_back(lf[i]);
        if (lf[i] == u'\n' && i + 1 < lf.size() && lf[i + 1] == u'\n')
            ++i;
    }
    return out;
}

std::string CopyPath(const std::string& folder, const std::string& stem, const std::string& ext, int n)
{
    return folder + stem + std::to_string(n) + ext;
}

}  // namespace

int FileCauseFromErrno(int err)
{
    switch (err) {
    case 0: return kFileCauseNone;
    case ENOENT: return kFileCauseNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kFileCauseBadPath;
    case EMFILE:
    case ENFILE: return kFileCauseTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kFileCauseAccessDenied;
    case EBADF: return kFileCauseInvalidFile;
    case EIO: return kFileCauseHardIo;
    case EWOULDBLOCK: return kFileCauseSharingViolation;
    case ENOLCK: return kFileCauseLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kFileCauseDiskFull;
    default: return kFileCauseGeneric;
    }
}

CLogMan::CLogMan() = default;

CLogMan::~CLogMan()
{
    Flush();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    threadMarks_.clear();
    CloseFile();
}

bool CLogMan::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return fd_ >= 0;
}

void CLogMan::CloseFile()
{
    if (fd_ >= 0) {
        ::close(fd_);  // also drops the shared lock
        fd_ = -1;
    }
}

int CLogMan::Open(const WString& path, char mark, BOOL append, int keepCount, int maxBytes)
{
    if (path.empty()) {
        CLogMan* threadLog = GetThreadLog();
        if (threadLog != this)
            LogMessage(threadLog, u"0", LOG_LEVEL_ERROR, __FILE__, __LINE__);
        return 1;
    }
    if (IsOpen())
        Close();

    const std::string bytes = PathBytes(path);
    if (bytes.empty())
        return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);

    bool rotated = false;
    int64_t size = 0;
    if (keepCount != 0 && KindOf(bytes, &size) == PathKind::File && size > static_cast<int64_t>(maxBytes)) {
        RotateLogFiles(path, keepCount);
        rotated = true;
    }

    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
    int fd = ::open(bytes.c_str(), flags, 0666);
    if (fd < 0 && platform::Win32ErrorFromErrno(errno) == ERROR_ACCESS_DENIED && keepCount != 0 && !rotated) {
        RotateLogFiles(path, keepCount);
        fd = ::open(bytes.c_str(), flags, 0666);
    }
    if (fd < 0) {
        // a missing folder is a missing path, as the system reports it
        uint32_t error = errno == ENOENT ? ERROR_PATH_NOT_FOUND : platform::Win32ErrorFromErrno(errno);
        return HRESULT_FROM_WIN32(error);
    }
    // Other logs on the same file (the other library's) hold the same shared lock;
    // rotation needs the exclusive one, so it waits until they are gone.
    flock(fd, LOCK_SH | LOCK_NB);

    std::lock_guard<std::recursive_mutex> guard(lock_);
    fd_ = fd;
    path_ = path;
    writeFailure_ = 0;
    if (append)
        WriteBytes("\r\n\r\n");
    threadMarks_.emplace(platform::GetCurrentThreadId(), mark);
    return 0;
}

BOOL CLogMan::CheckSizeAndReopen(const WString& path, char mark, int keepCount, int maxBytes)
{
    int64_t length = 0;
    bool closedForSize = false;
    if (IsOpen()) {
        Flush();
        struct stat st {};
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            if (fd_ >= 0 && fstat(fd_, &st) == 0)
                length = st.st_size;
        }
        if (length > static_cast<int64_t>(maxBytes)) {
            Flush();
            Close();
            closedForSize = true;
        }
    } else {
        LOG_MESSAGE(u"0", LOG_LEVEL_INFO);
    }
    if (!IsOpen()) {
        const int opened = Open(path, mark, TRUE, keepCount, maxBytes);
        if (opened != 0) {
            const WString spare =
                CreateTempFile(platform::FormatW(GetProductString(PS_LOG_FILE_PATTERN), WStringView(u"tmp")));
            if (!spare.empty() && Open(spare, mark, FALSE, 0, maxBytes) == 0) {
                LOG_ERROR(opened);
                LOG_MESSAGE(FormatHexForLog(static_cast<uint32_t>(opened)) + u" " + path, LOG_LEVEL_ERROR);
                LOG_INFO(spare);
            }
        }
    }
    if (closedForSize) {
        LOG_INFO(platform::FormatW(u"%lld %d %s [%d,%d]", static_cast<long long>(length), maxBytes, path,
                                   flushAfterWrite ? 1 : 0, detailText ? 1 : 0));
        Flush();
    }
    return closedForSize ? TRUE : FALSE;
}

void CLogMan::Attach(int fd, char mark)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CloseFile();
    fd_ = fd;
    writeFailure_ = 0;
    threadMarks_.emplace(platform::GetCurrentThreadId(), mark);
}

void CLogMan::Flush()
{
    // Nothing is held back to flush: each entry is written whole with write(2)
    // on the descriptor, without a buffer in the process, so once written it is
    // in the file for every reader and stays there when the process dies.
}

void CLogMan::Close()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    threadMarks_.erase(platform::GetCurrentThreadId());
    CloseFile();
}

void CLogMan::WriteBytes(const std::string& bytes)
{
    if (fd_ < 0 || writeFailure_ || bytes.empty())
        return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int cause = FileCauseFromErrno(n < 0 ? errno : ENOSPC);
            writeFailure_ = cause ? cause : kFileCauseGeneric;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

char CLogMan::MarkOfCallingThread() const
{
    auto it = threadMarks_.find(platform::GetCurrentThreadId());
    return it == threadMarks_.end() ? '*' : it->second;
}

void CLogMan::LogMessage(CLogMan* log, WStringView text, int level, const char* sourceFile, int line, BOOL showLocation,
                         BOOL endLine)
{
    if (!log)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(log->lock_);
        if (log->fd_ < 0 || log->writeFailure_)
            return;

        const WString normal = NormaliseLineBreaks(text);
        WStringView first = normal;
        WStringView continuation;
        const size_t firstBreak = normal.find(u'\n');
        if (firstBreak != WString::npos) {
            size_t end = normal.size();
            while (end > 0 && normal[end - 1] == u'\n')
                --end;
            first = WStringView(normal).substr(0, firstBreak);
            if (end > firstBreak)
                continuation = WStringView(normal).substr(firstBreak, end - firstBreak);
        }

        const char markByte = log->MarkOfCallingThread();
        const WString markText = AnsiToCString(std::string_view(&markByte, 1));
        const char16_t mark = markText.empty() ? u'\0' : markText[0];
        const WString prefix = platform::FormatW(u"[%c] ", mark) + TimeStamp(log->withMilliseconds) + LevelMark(level);

        WString entry = prefix;
        entry += first;
        if (showLocation) {
            const int64_t pad =
                kLogLocationColumn - static_cast<int64_t>(prefix.size()) - static_cast<int64_t>(first.size());
            if (pad > 0)
                entry.append(static_cast<size_t>(pad), u' ');
            else
                entry += u" - ";
            entry += platform::FormatW(u"[%s:%d]", BaseName(sourceFile), line);
        }
        if (!continuation.empty()) {
            WString indent(prefix.size() >= 3 ? prefix.size() - 3 : 0, u' ');
            indent += LevelMark(level);
            for (char16_t c : continuation) {
                if (c == u'\n') {
                    entry += u"\r\n";
                    entry += indent;
                } else {
                    entry.push_back(c);
                }
            }
        }
        if (endLine)
            entry += u"\r\n";
        log->WriteBytes(WideToUtf8(entry));
    }
    if (log->flushAfterWrite)
        log->Flush();
}

HRESULT CLogMan::LogError(CLogMan* log, HRESULT code, WStringView text, WStringView detail, int level,
                          const char* sourceFile, int line, BOOL showLocation, BOOL endLine)
{
    if (code == 0 && text.empty() && detail.empty())
        return code;
    if (!log)
        return code;
    WString entry = platform::FormatW(u"%#010x %s", code, text);
    if (!detail.empty()) {
        entry += u"\r\n";
        entry += detail;
    }
    LogMessage(log, entry, level, sourceFile, line, showLocation, endLine);
    return code;
}

char CLogMan::RegisterThread(CLogMan* log, char mark)
{
    if (log) {
        std::lock_guard<std::recursive_mutex> guard(log->lock_);
        log->threadMarks_.emplace(platform::GetCurrentThreadId(), mark);
    }
    return mark;
}

void CLogMan::UnregisterThread(CLogMan* log, char)
{
    if (log) {
        std::lock_guard<std::recursive_mutex> guard(log->lock_);
        log->threadMarks_.erase(platform::GetCurrentThreadId());
    }
}

WString CLogMan::GetVerboseText(const CLogMan* log, WStringView text)
{
    if (log && log->flushAfterWrite && log->detailText)
        return WString(text);
    return WString();
}

void CLogMan::WriteText(const char* narrowText, BOOL newLine)
{
    std::string bytes = narrowText ? narrowText : "";
    if (newLine)
        bytes += "\r\n";
    WriteBytes(bytes);
}

void CLogMan::WriteTextW(WStringView text, BOOL newLine)
{
    std::string bytes = WideToUtf8(text);
    if (newLine)
        bytes += "\r\n";
    WriteBytes(bytes);
}

void CLogMan::WriteRawText(const char* narrowText, BOOL newLine)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        WriteText(narrowText, newLine);
    }
    Flush();
}

void CLogMan::WriteRawTextW(WStringView text, BOOL newLine)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        WriteTextW(text, newLine);
    }
    Flush();
}

void RotateLogFiles(const WString& path, int keepCount)
{
    const std::string bytes = PathBytes(path);
    if (bytes.empty() || keepCount <= 0)
        return;

    // Held exclusively through the renames, so no other log opens it meanwhile.
    int exclusive = -1;
    const PathKind kind = KindOf(bytes);
    if (kind == PathKind::Folder) {
        CLogMan::LogMessage(GetThreadLog(), path, LOG_LEVEL_ERROR, __FILE__, __LINE__);
    } else if (kind == PathKind::File) {
        exclusive = ::open(bytes.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (exclusive >= 0 && flock(exclusive, LOCK_EX | LOCK_NB) != 0) {
            ::close(exclusive);
            CLogMan::LogError(GetThreadLog(), kFileCauseSharingViolation, path, u"", LOG_LEVEL_ERROR, __FILE__,
                              __LINE__);
            return;
        }
    }

    size_t slash = bytes.rfind('\\');
    if (slash == std::string::npos)
        slash = bytes.rfind('/');
    if (slash == std::string::npos) {
        if (exclusive >= 0)
            ::close(exclusive);
        return;
    }
    const std::string folder = bytes.substr(0, slash + 1);
    const std::string name = bytes.substr(slash + 1);
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot + 1);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);

    // a failure other than "not there" ends the rotation
    auto ignorable = [](int err) { return err == 0 || err == ENOENT; };
    bool go = true;
    const std::string last = CopyPath(folder, stem, ext, keepCount);
    if (KindOf(last) == PathKind::File && ::unlink(last.c_str()) != 0 && !ignorable(errno))
        go = false;
    for (int i = keepCount; go && i >= 2; --i) {
        const std::string from = CopyPath(folder, stem, ext, i - 1);
        if (KindOf(from) == PathKind::File && ::rename(from.c_str(), CopyPath(folder, stem, ext, i).c_str()) != 0 &&
            !ignorable(errno))
            go = false;
    }
    if (go && KindOf(bytes) == PathKind::File)
        ::rename(bytes.c_str(), CopyPath(folder, stem, ext, 1).c_str());
    if (exclusive >= 0)
        ::close(exclusive);
}

WString FormatHexForLog(uint32_t value, BOOL wide)
{
    if (value == 0)
        return wide ? u"0x00000000" : u"0x0000";
    return wide ? platform::FormatW(u"%#010Ix", value) : platform::FormatW(u"%#06x", value);
}

std::string FormatHexForLogUtf8(uint32_t value) { return platform::ToUtf8Lenient(FormatHexForLog(value)); }

WString FormatHex64ForLog(uint64_t value) { return platform::FormatW(u"0x%016llx", value); }

void LogHexDump(const void* bytes, size_t count)
{
    CLogMan* log = GetThreadLog();
    if (!log || !log->IsOpen() || !bytes)
        return;
    // Twice the count in characters must stay far from what a text may hold.
    if (count >= kMaxHexDumpBytes) {
        LOG_ERROR_TEXT(E_INVALIDARG, platform::FormatW(u"%llu", static_cast<unsigned long long>(count)));
        return;
    }
    std::string hex;
    HexEncode(bytes, count, hex);
    CLogMan::LogMessage(log, platform::AsciiLower(platform::ToUtf16(hex)), LOG_LEVEL_INFO, __FILE__, __LINE__);
}

void LogErrorText(WStringView text)
{
    CLogMan* log = GetThreadLog();
    if (log && log->IsOpen())
        CLogMan::LogMessage(log, text, LOG_LEVEL_ERROR, __FILE__, __LINE__);
}

void LogLine(CLogMan* log, WStringView text, int level, const char* sourceFile, int line)
{
    CLogMan::LogMessage(log, text, level, sourceFile, line);
}

void LogLine(CLogMan* log, std::string_view utf8, int level, const char* sourceFile, int line)
{
    if (log)
        CLogMan::LogMessage(log, platform::ToUtf16Lenient(utf8), level, sourceFile, line);
}

HRESULT LogCode(HRESULT code, int level, WStringView text, const char* sourceFile, int line)
{
    return CLogMan::LogError(GetThreadLog(), code, text, u"", level, sourceFile, line);
}

HRESULT LogCode(HRESULT code, int level, std::string_view utf8, const char* sourceFile, int line)
{
    CLogMan* log = GetThreadLog();
    if (!log)
        return code;
    return CLogMan::LogError(log, code, platform::ToUtf16Lenient(utf8), u"", level, sourceFile, line);
}
