// Test hooks of the worker library.
#include "framework/ThreadMapTestHook.h"

QMTR_EXPORT_THREAD_MAP_TEST_HOOKS()
