// Each test build of the two libraries exports these under the same names, so
// a test can show that the libraries keep separate thread registries. They
// only store and read pointers; nothing is dereferenced.

#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"

namespace {

CThreadLogScope* g_scope = nullptr;

}  // namespace

#define QMTR_TEST_HOOK extern "C" __attribute__((visibility("default")))

QMTR_TEST_HOOK void qmtr_testhook_clear_thread_log()
{
    delete g_scope;
    g_scope = nullptr;
}

// Registers log for the calling thread until the clear hook; returns the thread's log.
QMTR_TEST_HOOK void* qmtr_testhook_set_thread_log(void* log)
{
    qmtr_testhook_clear_thread_log();
    g_scope = new CThreadLogScope(CGlobalThreadMap::SetCurrentThreadLog(static_cast<CLogMan*>(log)));
    return GetThreadLog();
}

QMTR_TEST_HOOK void* qmtr_testhook_get_thread_log() { return GetThreadLog(); }
