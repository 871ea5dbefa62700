// Hooks of the interface library's test build.

#include "google/ServiceGCal.h"
#include "support/SupportCheckUpdates.h"

#define QMTR_TEST_HOOK extern "C" __attribute__((visibility("default")))

// The addresses are read again from the installation values at their next use.
QMTR_TEST_HOOK void qmtr_testhook_reset_endpoints() { ResetGoogleEndpoints(); }

// The update check trusts this CA file (empty: the system's).
QMTR_TEST_HOOK void qmtr_testhook_set_ca_file(const char* path) { SetUpdateCheckCaFileForTest(path ? path : ""); }
