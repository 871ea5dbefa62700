#include "platform/Waits.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {

using SteadyClock = std::chrono::steady_clock;

class WaitKit {
public:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::condition_variable& Condition()
    {
        static std::condition_variable condition;
        return condition;
    }
    // Pumps of threads that are waiting now; interrupted on every signal.
    static std::vector<MessagePump*>& Pumps()
    {
        static std::vector<MessagePump*> pumps;
        return pumps;
    }
    static bool TryAcquire(WaitObject& object, SteadyClock::time_point now) { return object.TryAcquire(now); }
    static bool NextDue(const WaitObject& object, SteadyClock::time_point& due) { return object.NextDue(due); }

    // Under the lock: the first signalled object, or none; the earliest time an object signals by itself.
    static bool Poll(std::span<WaitObject* const> objects, uint32_t& index, SteadyClock::time_point& wake)
    {
        auto now = SteadyClock::now();
        for (size_t i = 0; i < objects.size(); ++i) {
            if (TryAcquire(*objects[i], now)) {
                index = static_cast<uint32_t>(i);
                return true;
            }
        }
        for (WaitObject* object : objects) {
            SteadyClock::time_point due;
            if (NextDue(*object, due))
                wake = std::min(wake, due);
        }
        return false;
    }
};

namespace {

thread_local MessagePump* t_pump = nullptr;

SteadyClock::time_point DeadlineOf(uint32_t timeoutMs)
{
    if (timeoutMs == kWaitInfinite)
        return SteadyClock::time_point::max();
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

bool AnyNull(std::span<WaitObject* const> objects)
{
    return std::any_of(objects.begin(), objects.end(), [](WaitObject* o) { return o == nullptr; });
}

}  // namespace

void WaitObject::NotifyAll()
{
    WaitKit::Condition().notify_all();
    for (MessagePump* pump : WaitKit::Pumps())
        pump->Interrupt();
}

Event::Event(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}
Event::~Event() = default;

void Event::Set()
{
    std::lock_guard guard(WaitKit::Lock());
    signalled_ = true;
    NotifyAll();
}

void Event::Reset()
{
    std::lock_guard guard(WaitKit::Lock());
    signalled_ = false;
}

bool Event::IsSet() const
{
    std::lock_guard guard(WaitKit::Lock());
    return signalled_;
}

bool Event::TryAcquire(SteadyClock::time_point)
{
    if (!signalled_)
        return false;
    if (!manualReset_)
        signalled_ = false;
    return true;
}

WaitableTimer::WaitableTimer() = default;
WaitableTimer::~WaitableTimer() = default;

void WaitableTimer::SetRelative(uint32_t milliseconds)
{
    std::lock_guard guard(WaitKit::Lock());
    armed_ = true;
    due_ = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    NotifyAll();  // waiters recompute their wake-up time
}

void WaitableTimer::Cancel()
{
    std::lock_guard guard(WaitKit::Lock());
    armed_ = false;
}

bool WaitableTimer::TryAcquire(SteadyClock::time_point now)
{
    if (!armed_ || now < due_)
        return false;
    armed_ = false;
    return true;
}

bool WaitableTimer::NextDue(SteadyClock::time_point& due) const
{
    if (!armed_)
        return false;
    due = due_;
    return true;
}

uint32_t WaitForAny(std::span<WaitObject* const> objects, uint32_t timeoutMs)
{
    if (AnyNull(objects))
        return kWaitFailed;
    const auto deadline = DeadlineOf(timeoutMs);
    std::unique_lock lock(WaitKit::Lock());
    for (;;) {
        uint32_t index = 0;
        auto wake = deadline;
        if (WaitKit::Poll(objects, index, wake))
            return index;
        if (SteadyClock::now() >= deadline)
            return kWaitTimeout;
        if (wake == SteadyClock::time_point::max())
            WaitKit::Condition().wait(lock);
        else
            WaitKit::Condition().wait_until(lock, wake);
    }
}

uint32_t WaitForOne(WaitObject& object, uint32_t timeoutMs)
{
    WaitObject* list[] = {&object};
    return WaitForAny(list, timeoutMs);
}

void SetThreadMessagePump(MessagePump* pump) { t_pump = pump; }
MessagePump* GetThreadMessagePump() { return t_pump; }

uint32_t WaitWithPump(std::span<WaitObject* const> objects, uint32_t timeoutMs)
{
    MessagePump* pump = t_pump;
    if (!pump)
        return WaitForAny(objects, timeoutMs);
    if (AnyNull(objects))
        return kWaitFailed;
    const auto deadline = DeadlineOf(timeoutMs);
    auto& pumps = WaitKit::Pumps();
    for (;;) {
        auto wake = deadline;
        {
            std::lock_guard guard(WaitKit::Lock());
            uint32_t index = 0;
            if (WaitKit::Poll(objects, index, wake))
                return index;
            if (SteadyClock::now() >= deadline)
                return kWaitTimeout;
            pumps.push_back(pump);
        }
        bool quit = false;
        bool dispatched = pump->DispatchOne(quit);
        if (!dispatched && !quit)
            pump->WaitForMessages(wake);
        {
            std::lock_guard guard(WaitKit::Lock());
            pumps.erase(std::find(pumps.begin(), pumps.end(), pump));
        }
        if (quit) {
            pump->RepostQuit();
            return kWaitQuit;
        }
    }
}

}  // namespace platform
