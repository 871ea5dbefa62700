// Test hooks of the interface library.
#include "framework/ThreadMapTestHook.h"

QMTR_EXPORT_THREAD_MAP_TEST_HOOKS()
