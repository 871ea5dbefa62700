#include "framework/GlobalThreadMap.h"

#include "framework/LogMan.h"
#include "platform/ThreadId.h"

#include <atomic>
#include <utility>

namespace {

// Set when the library's registry is destroyed at unload, so that code running
// in later destructors finds no log instead of a destroyed map.
std::atomic<bool> g_registryDestroyed{false};

}  // namespace

CThreadLogScope::CThreadLogScope(CThreadLogScope&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      threadId_(other.threadId_),
      log_(other.log_),
      hadEntry_(other.hadEntry_),
      previous_(other.previous_)
{}

CThreadLogScope& CThreadLogScope::operator=(CThreadLogScope&& other) noexcept
{
    if (this != &other) {
        Release();
        map_ = std::exchange(other.map_, nullptr);
        threadId_ = other.threadId_;
        log_ = other.log_;
        hadEntry_ = other.hadEntry_;
        previous_ = other.previous_;
    }
    return *this;
}

CThreadLogScope::~CThreadLogScope() { Release(); }

void CThreadLogScope::Release()
{
    if (auto* map = std::exchange(map_, nullptr))
        map->Restore(threadId_, log_, hadEntry_, previous_);
}

CGlobalThreadMap::CGlobalThreadMap() = default;
CGlobalThreadMap::~CGlobalThreadMap() = default;

namespace {

struct Registry {
    CGlobalThreadMap map;
    ~Registry() { g_registryDestroyed = true; }
};

}  // namespace

// Built on first use, so that application objects may register while the
// library's statics are still being constructed.
CGlobalThreadMap& CGlobalThreadMap::Instance()
{
    static Registry registry;
    return registry.map;
}

CThreadLogScope CGlobalThreadMap::SetCurrentThreadLog(CLogMan* log) { return Instance().SetThreadLog(log); }

CThreadLogScope CGlobalThreadMap::SetThreadLog(CLogMan* log)
{
    const uint32_t id = platform::GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(id);
    if (it != entries_.end()) {
        CLogMan* previous = std::exchange(it->second.log, log);
        return CThreadLogScope(this, id, log, true, previous);
    }
    entries_.emplace(id, Entry{log, 0, {}});
    return CThreadLogScope(this, id, log, false, nullptr);
}

void CGlobalThreadMap::Restore(uint32_t threadId, CLogMan* log, bool hadEntry, CLogMan* previous)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(threadId);
    if (it == entries_.end())
        return;
    auto& released = it->second.released;
    if (it->second.log != log) {
        // A later registration is on top and would restore ours, which is gone by then.
        released.push_back({log, hadEntry, previous});
        return;
    }
    for (auto r = released.begin(); r != released.end();) {
        if (r->log != previous) {
            ++r;
            continue;
        }
        hadEntry = r->hadEntry;
        previous = r->previous;
        released.erase(r);
        r = released.begin();
    }
    if (hadEntry || it->second.threadValue != 0)
        it->second.log = previous;
    else
        entries_.erase(it);
}

CLogMan* CGlobalThreadMap::GetLog() const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(platform::GetCurrentThreadId());
    return it == entries_.end() ? nullptr : it->second.log;
}

DWORD CGlobalThreadMap::GetThreadValue() const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(platform::GetCurrentThreadId());
    return it == entries_.end() ? 0 : it->second.threadValue;
}

void CGlobalThreadMap::SetThreadValue(DWORD value)
{
    std::lock_guard<std::mutex> guard(lock_);
    entries_[platform::GetCurrentThreadId()].threadValue = value;
}

void CGlobalThreadMap::ResetThreadValue(DWORD value)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(platform::GetCurrentThreadId());
    if (it != entries_.end() && it->second.threadValue == value)
        it->second.threadValue = 0;
}

size_t CGlobalThreadMap::GetEntryCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

CLogMan* GetThreadLog()
{
    if (g_registryDestroyed.load(std::memory_order_acquire))
        return nullptr;
    return CGlobalThreadMap::Instance().GetLog();
}
