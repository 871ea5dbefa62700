/*
 * Tests CGlobalThreadMap, which keeps one entry per thread holding a log pointer and a value.
 * SetThreadLog returns a CThreadLogScope that restores the earlier log when it ends, so scopes can
 * nest, be moved or end out of order. GetEntryCount shows that an entry with neither a log nor a
 * value is removed. The last test loads two shared libraries with local binding and uses their
 * exported hooks to check that each library, and the test program, sees its own map.
 */
#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"

#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {
// Gives distinct non-null pointer values that the tests only compare; n of 0 would give null, so
// callers start at 1.
CLogMan* FakeLog(uintptr_t n) { return reinterpret_cast<CLogMan*>(n * 16); }
}  // namespace

TEST(GlobalThreadMap, RegistrationLastsForItsScope)
{
    CGlobalThreadMap map;
    EXPECT_EQ(map.GetLog(), nullptr);
    {
        auto outer = map.SetThreadLog(FakeLog(1));
        EXPECT_EQ(map.GetLog(), FakeLog(1));
        {
            auto inner = map.SetThreadLog(FakeLog(2));
            EXPECT_EQ(map.GetLog(), FakeLog(2));
            // A fresh thread has no entry of its own, so it reads null even while this thread has
            // two logs registered.
            std::thread([&] { EXPECT_EQ(map.GetLog(), nullptr); }).join();  // per thread
        }
        EXPECT_EQ(map.GetLog(), FakeLog(1));
        // Moving hands the registration over: the moved-from scope ending at block exit must not
        // end it, so the log stays 1 until moved ends.
        CThreadLogScope moved = std::move(outer);
        EXPECT_EQ(map.GetLog(), FakeLog(1));
    }
    EXPECT_EQ(map.GetLog(), nullptr);
    EXPECT_EQ(map.GetEntryCount(), 0u);
}

// Two application objects whose lives overlap end in the order they began.
TEST(GlobalThreadMap, RegistrationsEndingOutOfOrderLeaveNoStaleLog)
{
    CGlobalThreadMap map;
    auto base = map.SetThreadLog(FakeLog(1));
    auto first = std::make_unique<CThreadLogScope>(map.SetThreadLog(FakeLog(2)));
    auto second = std::make_unique<CThreadLogScope>(map.SetThreadLog(FakeLog(3)));
    // Ending the middle registration while a newer one is active leaves the newest log current;
    // when the newer one ends, the log goes back to 1, not to the already ended 2.
    first.reset();
    EXPECT_EQ(map.GetLog(), FakeLog(3));
    second.reset();
    EXPECT_EQ(map.GetLog(), FakeLog(1));
    // Release ends the registration without destroying the scope object.
    base.Release();
    EXPECT_EQ(map.GetLog(), nullptr);
    EXPECT_EQ(map.GetEntryCount(), 0u);

    // Without an earlier log the entry goes.
    first = std::make_unique<CThreadLogScope>(map.SetThreadLog(FakeLog(2)));
    second = std::make_unique<CThreadLogScope>(map.SetThreadLog(FakeLog(3)));
    // With no log before 2, ending both in this order must still leave no entry behind.
    first.reset();
    second.reset();
    EXPECT_EQ(map.GetLog(), nullptr);
    EXPECT_EQ(map.GetEntryCount(), 0u);
}

TEST(GlobalThreadMap, ThreadValues)
{
    CGlobalThreadMap map;
    EXPECT_EQ(map.GetThreadValue(), 0u);
    // A value alone is enough to keep an entry alive.
    map.SetThreadValue(7);  // creates an entry with no log
    EXPECT_EQ(map.GetEntryCount(), 1u);
    EXPECT_EQ(map.GetLog(), nullptr);
    // Resetting with a value other than the stored 7 changes nothing; only resetting the stored
    // value clears it.
    map.ResetThreadValue(5);
    EXPECT_EQ(map.GetThreadValue(), 7u);
    {
        auto scope = map.SetThreadLog(FakeLog(3));  // the value stays
        EXPECT_EQ(map.GetThreadValue(), 7u);
    }
    // Ending the scope drops the log but keeps the entry and its value.
    EXPECT_EQ(map.GetThreadValue(), 7u);
    EXPECT_EQ(map.GetLog(), nullptr);
    map.ResetThreadValue(7);
    EXPECT_EQ(map.GetThreadValue(), 0u);
}

TEST(GlobalThreadMap, LogCallsOfAThreadWithoutLogDoNothing)
{
    EXPECT_EQ(GetThreadLog(), nullptr);
    // Without a registered log the macro still returns the code it was given.
    EXPECT_EQ(LOG_ERROR(E_FAIL), E_FAIL);
    LOG_INFO(u"nowhere");
    CLogMan log;
    {
        auto scope = CGlobalThreadMap::SetCurrentThreadLog(&log);
        EXPECT_EQ(GetThreadLog(), &log);
    }
    EXPECT_EQ(GetThreadLog(), nullptr);
}

TEST(GlobalThreadMap, EachLibraryKeepsItsOwnMap)
{
    QMTR_NEEDS_WORKER_LIBRARY();
    const char* binary = std::getenv("QMTR_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    using SetFn = void* (*)(void*);
    using GetFn = void* (*)();
    using ClearFn = void (*)();
    struct Library {
        void* handle;
        SetFn set;
        GetFn get;
        ClearFn clear;
    };
    auto load = [&](const char* name) {
        std::string path = std::string(binary) + "/" + name;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        Library lib{handle, nullptr, nullptr, nullptr};
        if (handle) {
            lib.set = reinterpret_cast<SetFn>(dlsym(handle, "qmtr_testhook_set_thread_log"));
            lib.get = reinterpret_cast<GetFn>(dlsym(handle, "qmtr_testhook_get_thread_log"));
            lib.clear = reinterpret_cast<ClearFn>(dlsym(handle, "qmtr_testhook_clear_thread_log"));
        }
        return lib;
    };
    Library worker = load("libqmtrw_test.so");
    Library ui = load("libqmtri_test.so");
    ASSERT_TRUE(worker.set && worker.get && worker.clear && ui.set && ui.get && ui.clear);
    // Distinct addresses show that the two libraries did not bind to one shared copy of the hooks.
    ASSERT_NE(reinterpret_cast<void*>(worker.get), reinterpret_cast<void*>(ui.get));

    // set returns the pointer it stored, and neither the other library nor the program sees it.
    EXPECT_EQ(worker.set(FakeLog(1)), FakeLog(1));
    EXPECT_EQ(ui.get(), nullptr);
    EXPECT_EQ(GetThreadLog(), nullptr);  // the test program's own copy
    EXPECT_EQ(ui.set(FakeLog(2)), FakeLog(2));
    EXPECT_EQ(worker.get(), FakeLog(1));
    // Clearing one library's log leaves the other's in place.
    worker.clear();
    EXPECT_EQ(worker.get(), nullptr);
    EXPECT_EQ(ui.get(), FakeLog(2));
    ui.clear();
    EXPECT_EQ(ui.get(), nullptr);
}
