#pragma once

// File status query of the log and the file helpers.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>

inline constexpr BYTE FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr BYTE FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr BYTE FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr BYTE FILE_ATTRIBUTE_ARCHIVE = 0x20;

struct CFileStatus {
    int64_t m_ctime = 0;  // seconds since 1970 (UTC), as the time class holds them
    int64_t m_mtime = 0;
    int64_t m_atime = 0;
    uint64_t m_size = 0;
    BYTE m_attribute = 0;
    CString m_szFullName;
};

class CFileEx {
public:
    // Non-zero when path exists; a zero creation or access time becomes the write time.
    // Paths of 260 characters or more are refused, logged, without touching the disk.
    static BOOL GetStatus(const char16_t* path, CFileStatus& status);
};
