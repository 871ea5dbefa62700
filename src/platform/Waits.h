#pragma once

// Events, waitable timers and waits on several of them, in place of the
// Windows kernel objects; and the hook through which a waiting UI thread keeps
// its messages flowing.
//
// All objects share one process-wide lock and condition, which keeps waits on
// any mix of them simple and exact; the system has few objects and few waiters.

#include "platform/WinTypes.h"

#include <chrono>
#include <cstdint>
#include <span>

namespace platform {

inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 0x102;       // WAIT_TIMEOUT
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;  // WAIT_FAILED
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

class WaitObject {
public:
    virtual ~WaitObject() = default;

protected:
    friend class WaitKit;
    // Under the kit's lock: true when signalled; an auto-reset object that
    // reports true has been consumed.
    virtual bool TryAcquire(std::chrono::steady_clock::time_point now) = 0;
    // Under the kit's lock: when this object will signal by itself (timers).
    virtual bool NextDue(std::chrono::steady_clock::time_point&) const { return false; }
    // Wakes every waiter (and an installed pump) after a state change.
    static void NotifyAll();
};

// A manual-reset or auto-reset event.
class Event : public WaitObject {
public:
    explicit Event(bool manualReset, bool initialState = false);
    ~Event() override;
    void Set();
    void Reset();
    bool IsSet() const;

protected:
    bool TryAcquire(std::chrono::steady_clock::time_point now) override;

private:
    const bool manualReset_;
    bool signalled_;
};

// A one-shot timer that signals once when its due time has come; auto-reset.
class WaitableTimer : public WaitObject {
public:
    WaitableTimer();
    ~WaitableTimer() override;
    void SetRelative(uint32_t milliseconds);
    void Cancel();

protected:
    bool TryAcquire(std::chrono::steady_clock::time_point now) override;
    bool NextDue(std::chrono::steady_clock::time_point& due) const override;

private:
    bool armed_ = false;
    std::chrono::steady_clock::time_point due_{};
};

// Waits until one of objects is signalled: its index, kWaitTimeout, or
// kWaitFailed for a null object. The lowest signalled index wins.
uint32_t WaitForAny(std::span<WaitObject* const> objects, uint32_t timeoutMs);
uint32_t WaitForOne(WaitObject& object, uint32_t timeoutMs);

// A thread's message loop, installed by the library that has one (the
// interface library runs Qt's). Without one, waits dispatch nothing.
class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Dispatches one pending message; quit is set when it was a request to
    // leave the loop (which is taken out of the queue).
    virtual bool DispatchOne(bool& quit) = 0;
    // Blocks until a message may be pending, Interrupt is called, or the time
    // has passed.
    virtual void WaitForMessages(std::chrono::steady_clock::time_point until) = 0;
    // From any thread: ends a WaitForMessages early; an interrupt that comes
    // before the wait starts makes the next wait return at once.
    virtual void Interrupt() = 0;
    // Puts the quit request back so that the caller's own loop ends too.
    virtual void RepostQuit() = 0;
};

// The pump of the calling thread (per thread; null for none).
void SetThreadMessagePump(MessagePump* pump);
MessagePump* GetThreadMessagePump();

// Waits on objects while the thread's pump dispatches messages: the index of
// the signalled object, kWaitTimeout, kWaitQuit when a quit request was taken
// (and put back), or kWaitFailed.
inline constexpr uint32_t kWaitQuit = 0x1000000Fu;
uint32_t WaitWithPump(std::span<WaitObject* const> objects, uint32_t timeoutMs);

}  // namespace platform
