#pragma once

// The log file of both libraries and the macros every component reports through.
// A component never receives a log: it asks GetThreadLog() for the calling
// thread's log, which may be null; every operation here accepts a null log.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

inline constexpr int LOG_LEVEL_INFO = 0;
inline constexpr int LOG_LEVEL_DETAIL = 1;
inline constexpr int LOG_LEVEL_WARNING = 2;
inline constexpr int LOG_LEVEL_ERROR = 3;

class CLogMan {
public:
    CLogMan();
    virtual ~CLogMan();
    CLogMan(const CLogMan&) = delete;
    CLogMan& operator=(const CLogMan&) = delete;

    // 0 when open; 1 for an empty path; otherwise HRESULT_FROM_WIN32 of the failure.
    int Open(const WString& path, char mark, BOOL append, int keepCount, int maxBytes);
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

    void WriteText(const char* narrowText, BOOL newLine);
    void WriteTextW(WStringView text, BOOL newLine);
    void WriteRawText(const char* narrowText, BOOL newLine);
    void WriteRawTextW(WStringView text, BOOL newLine);

    const WString& GetFilePath() const { return path_; }
    int GetWriteFailure() const { return writeFailure_; }

    BOOL flushAfterWrite = TRUE;
    BOOL detailText = TRUE;
    BOOL withMilliseconds = FALSE;

private:
    WString path_;
    int fd_ = -1;
    int writeFailure_ = 0;
    mutable std::recursive_mutex lock_;
    std::map<uint32_t, char> threadMarks_;
};

// The calling thread's log in this library's thread registry, or null.
CLogMan* GetThreadLog();

// Report a failure at the failing line and pass the code up unchanged.
#define LOG_ERROR(code) CLogMan::LogError(GetThreadLog(), (code), u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__)
#define LOG_ERROR_TEXT(code, text) \
    CLogMan::LogError(GetThreadLog(), (code), (text), u"", LOG_LEVEL_ERROR, __FILE__, __LINE__)
#define LOG_WARNING_TEXT(code, text) \
    CLogMan::LogError(GetThreadLog(), (code), (text), u"", LOG_LEVEL_WARNING, __FILE__, __LINE__)
#define LOG_MESSAGE(text, level) CLogMan::LogMessage(GetThreadLog(), (text), (level), __FILE__, __LINE__)
#define LOG_INFO(text) LOG_MESSAGE((text), LOG_LEVEL_INFO)
