#pragma once

// The per-thread log registry of one library: thread id to the log that code on
// that thread writes into. Each shared library has its own copy (hidden symbols),
// as each Windows DLL had its own.

#include "platform/WinTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class CLogMan;
class CGlobalThreadMap;

// Undoes one registration when the registering call ends, so the map never keeps
// a pointer to a log object that is gone: the thread's previous log comes back,
// or the entry goes when there was none.
class [[nodiscard]] CThreadLogScope {
public:
    CThreadLogScope() = default;
    CThreadLogScope(CThreadLogScope&& other) noexcept;
    CThreadLogScope& operator=(CThreadLogScope&& other) noexcept;
    CThreadLogScope(const CThreadLogScope&) = delete;
    CThreadLogScope& operator=(const CThreadLogScope&) = delete;
    ~CThreadLogScope();

    // Restores now instead of at the end of the scope.
    void Release();

private:
    friend class CGlobalThreadMap;
    CThreadLogScope(CGlobalThreadMap* map, uint32_t threadId, CLogMan* log, bool hadEntry, CLogMan* previous)
        : map_(map), threadId_(threadId), log_(log), hadEntry_(hadEntry), previous_(previous)
    {}

    CGlobalThreadMap* map_ = nullptr;
    uint32_t threadId_ = 0;
    CLogMan* log_ = nullptr;
    bool hadEntry_ = false;
    CLogMan* previous_ = nullptr;
};

class CGlobalThreadMap {
public:
    // A registration whose scope ended while a later one was still on top.
    struct Released {
        CLogMan* log;
        bool hadEntry;
        CLogMan* previous;
    };
    struct Entry {
        CLogMan* log = nullptr;  // not owned
        DWORD threadValue = 0;
        std::vector<Released> released;
    };

    CGlobalThreadMap();
    virtual ~CGlobalThreadMap();
    CGlobalThreadMap(const CGlobalThreadMap&) = delete;
    CGlobalThreadMap& operator=(const CGlobalThreadMap&) = delete;

    // This library's registry, the one GetThreadLog reads.
    static CGlobalThreadMap& Instance();

    // Registers log for the calling thread in this library's registry (an existing
    // entry keeps its threadValue) until the returned scope ends.
    [[nodiscard]] static CThreadLogScope SetCurrentThreadLog(CLogMan* log);
    // The same on this map.
    [[nodiscard]] CThreadLogScope SetThreadLog(CLogMan* log);

    CLogMan* GetLog() const;
    DWORD GetThreadValue() const;
    void SetThreadValue(DWORD value);
    void ResetThreadValue(DWORD value);
    size_t GetEntryCount() const;

private:
    friend class CThreadLogScope;
    void Restore(uint32_t threadId, CLogMan* log, bool hadEntry, CLogMan* previous);

    mutable std::mutex lock_;
    std::map<uint32_t, Entry> entries_;
};
