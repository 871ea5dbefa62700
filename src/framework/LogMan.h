#pragma once

// The log file of both libraries and the macros every component reports through.
// A component never receives a log: it asks GetThreadLog() for the calling
// thread's log, which may be null; every operation here accepts a null log.
//
// Entry layout (UTF-8, CRLF line ends):
//   "[m] YY-MM-DD hh:mm:ss - first line<spaces to column 152>[File.cpp:123]"
//   then each further line indented under the level mark.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr int LOG_LEVEL_INFO = 0;
inline constexpr int LOG_LEVEL_DETAIL = 1;
inline constexpr int LOG_LEVEL_WARNING = 2;
inline constexpr int LOG_LEVEL_ERROR = 3;

// Column (from 0) where the location tag starts after a short first line.
inline constexpr int kLogLocationColumn = 152;

// Causes of file exceptions, as the framework's file class numbers them.
inline constexpr int kFileCauseNone = 0;
inline constexpr int kFileCauseGeneric = 1;
inline constexpr int kFileCauseNotFound = 2;
inline constexpr int kFileCauseBadPath = 3;
inline constexpr int kFileCauseTooManyOpen = 4;
inline constexpr int kFileCauseAccessDenied = 5;
inline constexpr int kFileCauseInvalidFile = 6;
inline constexpr int kFileCauseHardIo = 10;
inline constexpr int kFileCauseSharingViolation = 11;
inline constexpr int kFileCauseLockViolation = 12;
inline constexpr int kFileCauseDiskFull = 13;

// The file-exception cause an errno stands for.
int FileCauseFromErrno(int err);

class CLogMan {
public:
    CLogMan();
    virtual ~CLogMan();
    CLogMan(const CLogMan&) = delete;
    CLogMan& operator=(const CLogMan&) = delete;

    // 0 when open; 1 for an empty path; otherwise HRESULT_FROM_WIN32 of the failure.
    // keepCount 0 means no rotation; the file rotates when larger than maxBytes.
    int Open(const WString& path, char mark, BOOL append, int keepCount, int maxBytes);
    // Closes the open log once it is larger than maxBytes, and (re)opens a closed one
    // at path for appending; when that fails, a fresh file in the temporary folder
    // takes the entries. TRUE when the size closed the file.
    BOOL CheckSizeAndReopen(const WString& path, char mark, int keepCount, int maxBytes);
    // Takes over an open file descriptor and registers mark for the calling thread.
    void Attach(int fd, char mark);
    virtual void Flush();
    virtual void Close();
    bool IsOpen() const;

    // Static so that a null log is a valid receiver, as the callers rely on.
    static void LogMessage(CLogMan* log, WStringView text, int level, const char* sourceFile, int line,
                           BOOL showLocation = TRUE, BOOL endLine = TRUE);
    static HRESULT LogError(CLogMan* log, HRESULT code, WStringView text, WStringView detail, int level,
                            const char* sourceFile, int line, BOOL showLocation = TRUE, BOOL endLine = TRUE);
    static char RegisterThread(CLogMan* log, char mark);
    static void UnregisterThread(CLogMan* log, char mark = 0);
    static WString GetVerboseText(const CLogMan* log, WStringView text);

    // Writes at the end of the file without the entry lock.
    void WriteText(const char* narrowText, BOOL newLine);
    void WriteTextW(WStringView text, BOOL newLine);
    // The same under the entry lock, then Flush.
    void WriteRawText(const char* narrowText, BOOL newLine);
    void WriteRawTextW(WStringView text, BOOL newLine);

    const WString& GetFilePath() const { return path_; }
    int GetWriteFailure() const { return writeFailure_; }
    std::recursive_mutex& GetLock() { return lock_; }

    BOOL flushAfterWrite = TRUE;
    BOOL detailText = TRUE;
    BOOL withMilliseconds = FALSE;

private:
    void WriteBytes(const std::string& bytes);
    char MarkOfCallingThread() const;
    void CloseFile();

    WString path_;
    int fd_ = -1;
    int writeFailure_ = 0;
    mutable std::recursive_mutex lock_;
    std::map<uint32_t, char> threadMarks_;
};

// Shifts the numbered copies of a log file: path -> name.1.ext -> ... -> name.keepCount.ext.
// Does nothing while another log has the file open.
void RotateLogFiles(const WString& path, int keepCount);

// "%#010Ix" of value when wide is set, else "%#06x"; zero gives "0x00000000" / "0x0000".
WString FormatHexForLog(uint32_t value, BOOL wide = TRUE);
// "0x" and 16 lower-case hexadecimal digits.
WString FormatHex64ForLog(uint64_t value);
// One level-0 entry of "%02x" per byte into the calling thread's log; a count of
// kMaxHexDumpBytes or more is refused with E_INVALIDARG in the log instead.
inline constexpr size_t kMaxHexDumpBytes = size_t{1} << 29;
void LogHexDump(const void* bytes, size_t count);
// text as one level-3 entry into the calling thread's log.
void LogErrorText(WStringView text);

// The calling thread's log in this library's thread registry, or null.
CLogMan* GetThreadLog();

// One entry with the location into log, of wide or UTF-8 text (the Google layer builds UTF-8).
void LogLine(CLogMan* log, WStringView text, int level, const char* sourceFile, int line);
void LogLine(CLogMan* log, std::string_view utf8, int level, const char* sourceFile, int line);
// A code with wide or UTF-8 text at a level; returns the code.
HRESULT LogCode(HRESULT code, int level, WStringView text, const char* sourceFile, int line);
HRESULT LogCode(HRESULT code, int level, std::string_view utf8, const char* sourceFile, int line);
// FormatHexForLog as UTF-8, for lines built from UTF-8 pieces.
std::string FormatHexForLogUtf8(uint32_t value);

// Report a failure at the failing line and pass the code up unchanged.
#define LOG_ERROR(code) CLogMan::LogError(GetThreadLog(), (code), u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__)
#define LOG_CODE(code, level, text) LogCode((code), (level), (text), __FILE__, __LINE__)
#define LOG_ERROR_TEXT(code, text) LOG_CODE((code), LOG_LEVEL_ERROR, (text))
#define LOG_WARNING_TEXT(code, text) LOG_CODE((code), LOG_LEVEL_WARNING, (text))
// The text is built only for a thread that has a log: most lines are made of
// dates and numbers, and a run without a log would format them for nothing.
#define LOG_LINE(text, level)                                       \
    do {                                                            \
        if (CLogMan* const lineLog_ = GetThreadLog())               \
            LogLine(lineLog_, (text), (level), __FILE__, __LINE__); \
    } while (0)
#define LOG_MESSAGE(text, level) LOG_LINE((text), (level))
#define LOG_INFO(text) LOG_MESSAGE((text), LOG_LEVEL_INFO)
