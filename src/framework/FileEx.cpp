#include "framework/FileEx.h"

#include "framework/LogMan.h"
#include "platform/Format.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

BOOL CFileEx::GetStatus(const char16_t* path, CFileStatus& status)
{
    if (!path)
        return 0;
    const WStringView wide(path);
    CLogMan* log = GetThreadLog();
    if (wide.size() >= 260) {
        if (log && log->IsOpen())
            CLogMan::LogMessage(log, platform::FormatW(u"%d", static_cast<int>(wide.size())), LOG_LEVEL_ERROR, __FILE__,
                                __LINE__);
        return 0;
    }
    const std::string bytes = platform::ToUtf8(wide);
    std::error_code ec;
    std::filesystem::path full = bytes.empty() ? std::filesystem::path() : std::filesystem::absolute(bytes, ec);
    if (bytes.empty() || ec) {
        CLogMan::LogMessage(log, wide, LOG_LEVEL_ERROR, __FILE__, __LINE__);
        status.m_szFullName.clear();
        return 0;
    }
    status.m_szFullName = platform::ToUtf16Lenient(full.lexically_normal().string());

    struct statx sx {};
    if (statx(AT_FDCWD, bytes.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        LOG_ERROR(platform::HResultFromErrno(errno));
        return 0;
    }
    BYTE attributes = 0;
    if (S_ISDIR(sx.stx_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (!(sx.stx_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    const std::string name = full.filename().string();
    if (!name.empty() && name[0] == '.')
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    status.m_attribute = attributes;
    status.m_size = sx.stx_size;
    // A size of 4 GiB or more is written down in its two halves.
    const uint32_t high = static_cast<uint32_t>(sx.stx_size >> 32);
    if (high != 0) {
        CLogMan::LogMessage(log, platform::FormatW(u"%u", high), LOG_LEVEL_ERROR, __FILE__, __LINE__);
        CLogMan::LogMessage(log, platform::FormatW(u"%u", static_cast<uint32_t>(sx.stx_size)), LOG_LEVEL_ERROR,
                            __FILE__, __LINE__);
    }
    status.m_mtime = sx.stx_mtime.tv_sec;
    status.m_atime = sx.stx_atime.tv_sec;
    status.m_ctime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : 0;
    if (status.m_ctime == 0)
        status.m_ctime = status.m_mtime;
    if (status.m_atime == 0)
        status.m_atime = status.m_mtime;
    return 1;
}
