/*
 * Covers events, timers and waits over several objects; waits that keep a message pump
 * dispatching; loading a library from a folder; and launching programs. FakePump stands in for a
 * thread's message queue: WaitWithMessages dispatches through DispatchOne, sleeps in
 * WaitForMessages, and a quit message ends the wait and stays queued for the caller. One launch
 * test intercepts the launch with ScopedLaunchHook, and the other runs a real program.
 */
#include "common/TestEnv.h"
#include "framework/SupportUtilities.h"
#include "platform/Launcher.h"

#include <dlfcn.h>
#include <zlib.h>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

using namespace platform;

namespace {

TEST(Waits, EventsAndTimers)
{
    // The first argument picks manual reset and the second the initial state: the manual event
    // stays set after a wait, while the automatic one is cleared by it.
    Event manual(true, true);
    Event automatic(false, true);
    EXPECT_EQ(WaitForOne(manual, 0), 0u);
    EXPECT_EQ(WaitForOne(manual, 0), 0u);  // stays set
    EXPECT_EQ(WaitForOne(automatic, 0), 0u);
    EXPECT_EQ(WaitForOne(automatic, 0), kWaitTimeout);  // consumed
    EXPECT_FALSE(automatic.IsSet());

    Event other(false);
    WaitObject* both[] = {&automatic, &other};
    std::thread setter([&] { other.Set(); });
    // WaitForAny returns the index of the object that became set, here 1 once the other thread
    // sets other.
    EXPECT_EQ(WaitForAny(both, kWaitInfinite), 1u);
    setter.join();

    WaitableTimer timer;
    timer.SetRelative(10);
    EXPECT_EQ(WaitForOne(timer, kWaitInfinite), 0u);
    EXPECT_EQ(WaitForOne(timer, 0), kWaitTimeout);  // fires once
    timer.SetRelative(0);
    timer.Cancel();
    EXPECT_EQ(WaitForOne(timer, 0), kWaitTimeout);
    WaitObject* withNull[] = {&manual, nullptr};
    // A null entry fails the whole wait even though manual, ahead of it, is set.
    EXPECT_EQ(WaitForAny(withNull, 0), kWaitFailed);
}

TEST(Waits, WaitWithMessagesResults)
{
    Event set(true, true);
    Event unset(true, false);
    WaitObject* first[] = {&set};
    EXPECT_EQ(WaitWithMessages(1, first, 0, kWaitInfinite, 0x1CFF), 0u);
    WaitObject* second[] = {&unset, &set};
    EXPECT_EQ(WaitWithMessages(2, second, 0, 1000, 0x1CFF), 1u);  // index in the caller's array
    WaitObject* never[] = {&unset};
    EXPECT_EQ(WaitWithMessages(1, never, 0, 20, 0x1CFF), 0x102u);
    // With no objects, the call can only wait out its timeout.
    EXPECT_EQ(WaitWithMessages(0, nullptr, 0, 5, 0x1CFF), 0x102u);
    WaitObject* bad[] = {nullptr};
    EXPECT_EQ(WaitWithMessages(1, bad, 0, kWaitInfinite, 0x1CFF), 0xFFFFFFFFu);
}

// A message queue in place of a UI toolkit's.
class FakePump : public MessagePump {
public:
    enum Message { Work, Quit, Signal };
    Event* toSignal = nullptr;
    void Post(Message m)
    {
        std::lock_guard guard(lock_);
        queue_.push_back(m);
    }
    // Takes the front message and counts Work under the lock, then handles the message after
    // releasing it, so Signal sets the event outside the lock; returns false when the queue is
    // empty.
    bool DispatchOne(bool& quit) override
    {
        Message m;
        {
            std::lock_guard guard(lock_);
            if (queue_.empty())
                return false;
            m = queue_.front();
            queue_.pop_front();
            if (m == Work)
                ++dispatched_;
        }
        quit = m == Quit;
        if (m == Signal)
            toSignal->Set();  // handlers run outside the queue's lock
        return true;
    }
    // Sleeps until a message arrives, Interrupt is called or the deadline passes, then clears the
    // interrupt flag so the next wait sleeps again.
    void WaitForMessages(std::chrono::steady_clock::time_point until) override
    {
        std::unique_lock guard(lock_);
        wake_.wait_until(guard, until, [&] { return interrupted_ || !queue_.empty(); });
        interrupted_ = false;
    }
    void Interrupt() override
    {
        std::lock_guard guard(lock_);
        interrupted_ = true;
        wake_.notify_all();
    }
    // Puts the quit message back at the end of the queue.
    void RepostQuit() override { Post(Quit); }
    int Dispatched()
    {
        std::lock_guard guard(lock_);
        return dispatched_;
    }
    size_t Pending()
    {
        std::lock_guard guard(lock_);
        return queue_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    bool interrupted_ = false;
    int dispatched_ = 0;
};

TEST(Waits, MessagesFlowWhileWaiting)
{
    FakePump pump;
    SetThreadMessagePump(&pump);
    Event done(false);
    pump.toSignal = &done;
    pump.Post(FakePump::Work);
    pump.Post(FakePump::Work);
    pump.Post(FakePump::Signal);  // set by a message handler, as a dialog would
    WaitObject* list[] = {&done};
    EXPECT_EQ(WaitWithMessages(1, list, 0, kWaitInfinite, 0x1CFF), 0u);
    // Both Work messages were dispatched before the Signal message set done and ended the wait.
    EXPECT_EQ(pump.Dispatched(), 2);

    // Set from another thread while the pump sleeps.
    std::thread worker([&] { done.Set(); });
    EXPECT_EQ(WaitWithMessages(1, list, 0, kWaitInfinite, 0x1CFF), 0u);
    worker.join();

    // A quit request ends the wait and stays in the queue for the caller's loop.
    pump.Post(FakePump::Work);
    pump.Post(FakePump::Quit);
    Event never(true);
    WaitObject* other[] = {&never};
    EXPECT_EQ(WaitWithMessages(1, other, 0, kWaitInfinite, 0x1CFF), 0x1000000Fu);
    // The Work ahead of Quit was dispatched, and only the quit message remains in the queue.
    EXPECT_EQ(pump.Pending(), 1u);
    bool quit = false;
    EXPECT_TRUE(pump.DispatchOne(quit));
    EXPECT_TRUE(quit);

    // With the queue empty and never unset, the wait times out.
    EXPECT_EQ(WaitWithMessages(1, other, 0, 10, 0x1CFF), 0x102u);
    SetThreadMessagePump(nullptr);
}

TEST(Libraries, LoadFromFolderKeepsTheError)
{
    Dl_info info{};
    // dladdr finds the file that zlib was loaded from, giving a real library name and folder.
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info));
    std::filesystem::path zlib = info.dli_fname;
    LibraryHolder holder;
    LoadLibraryFromFolder(holder, ToUtf16(zlib.filename().string()), ToUtf16(zlib.parent_path().string()), 1);
    ASSERT_TRUE(holder.module);
    EXPECT_NE(holder.module->Symbol("zlibVersion"), nullptr);
    FreeLibraryHandle(holder);
    EXPECT_FALSE(holder.module);

    qmtr::test::TempDir dir;
    LoadLibraryFromFolder(holder, u"libmissing.so", ToUtf16(dir.Path().string()), 1);
    EXPECT_FALSE(holder.module);
    // A library not in the folder leaves module empty and records ERROR_MOD_NOT_FOUND in
    // lastError.
    EXPECT_EQ(holder.lastError, ERROR_MOD_NOT_FOUND);
}

TEST(Libraries, OpenFolderAndSelectLaunchesTheFileManager)
{
    std::vector<std::vector<std::string>> launches;
    // The hook records each argv and reports success instead of starting anything.
    ScopedLaunchHook hook([&](const std::vector<std::string>& argv) {
        launches.push_back(argv);
        return true;
    });
    qmtr::test::TempDir dir;
    std::ofstream(dir / "log.txt") << "x";
    OpenFolderAndSelect(ToUtf16((dir / "log.txt").string()));
    OpenFolderAndSelect(ToUtf16((dir / "none.txt").string()));
    // Only the existing file causes a launch, and xdg-open receives its folder, not the file.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], (std::vector<std::string>{"xdg-open", dir.Path().string()}));
}

TEST(Libraries, LaunchRunsWithoutAShell)
{
    qmtr::test::TempDir dir;
    const auto marker = dir / "ran; echo injected";
    // The argument reaches the program as one word, so nothing in it is run.
    ASSERT_TRUE(LaunchDetached({"touch", marker.string()}));
    // The program runs detached, so the test polls for the file for up to about a second.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(std::filesystem::exists(marker));
    // A program that cannot be found makes LaunchDetached return false.
    EXPECT_FALSE(LaunchDetached({"qmtr-no-such-program"}));
}

}  // namespace
