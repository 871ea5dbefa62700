#include "sync/StopRequest.h"

#include "platform/StopEvent.h"

#include <atomic>

namespace {

std::atomic<platform::StopEvent*> g_stopEvent{nullptr};
std::atomic<void (*)()> g_stageEndHook{nullptr};

}  // namespace

void SetSyncStopEvent(platform::StopEvent* event) { g_stopEvent.store(event, std::memory_order_release); }

platform::StopEvent* GetSyncStopEvent() { return g_stopEvent.load(std::memory_order_acquire); }

bool IsSyncStopRequested()
{
    platform::StopEvent* event = GetSyncStopEvent();
    return event != nullptr && event->IsSet();
}

bool IsSyncStopRequestedAtStageEnd()
{
    if (void (*hook)() = g_stageEndHook.load(std::memory_order_acquire))
        hook();
    return IsSyncStopRequested();
}

void SetSyncStageEndHook(void (*hook)()) { g_stageEndHook.store(hook, std::memory_order_release); }
