#pragma once

// Test hooks: each shared library exports these under its own names so a test
// can show that the two libraries keep separate thread registries. They only
// store and read pointers; nothing is dereferenced.

// Registers log for the calling thread until ThreadMapTestHookClear; returns GetThreadLog().
void* ThreadMapTestHookSet(void* log);
void* ThreadMapTestHookGet();
void ThreadMapTestHookClear();

#define QMTR_EXPORT_THREAD_MAP_TEST_HOOKS()                                                         \
    extern "C" __attribute__((visibility("default"))) void* qmtr_testhook_set_thread_log(void* log) \
    {                                                                                               \
        return ThreadMapTestHookSet(log);                                                           \
    }                                                                                               \
    extern "C" __attribute__((visibility("default"))) void* qmtr_testhook_get_thread_log()          \
    {                                                                                               \
        return ThreadMapTestHookGet();                                                              \
    }                                                                                               \
    extern "C" __attribute__((visibility("default"))) void qmtr_testhook_clear_thread_log()         \
    {                                                                                               \
        ThreadMapTestHookClear();                                                                   \
    }
