#pragma once

// Test seam: a kind's run whose Google side and kind stage follow a script,
// over the real driver, run chain, Google manager base and local store and
// the host's data file. Only the test build of the worker library holds it; a
// test turns it on through that library's hook.

#include <stdint.h>

extern "C" {

struct QmtrScriptedKind {
    int32_t rangeMode;       // 3: the kind is not synchronized
    int32_t googleChanged;   // the Google probe's answer
    int32_t runResult;       // what the kind's stage returns
    int32_t localChanges;    // records the kind's stage wrote into the data file
    int32_t googleFailed;    // Google requests of the kind's stage that failed
    int32_t stopDuringRun;   // the kind's stage sets the stop event
    int32_t syncMinutesAgo;  // > 0: both stores last synchronized that many minutes ago
    int32_t connect;         // the Google store reads the list's name from Google when it connects
    int32_t runError;        // the kind's stage stores this error for the report (0: none)
};

// Null for both restores the real classes.
typedef void (*QmtrScriptSyncFn)(const struct QmtrScriptedKind* events, const struct QmtrScriptedKind* tasks);
// Loads the calendar-text library again from path (null or empty: the system's).
typedef void (*QmtrReloadLibicalFn)(const char* path);
}
