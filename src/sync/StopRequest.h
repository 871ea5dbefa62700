#pragma once

// The stop test of the synchronization: the worker's application registers the
// stop event it opened; without one nothing ever asks for a stop.

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"

namespace platform {
class StopEvent;
}

// event: not owned; null removes it.
void SetSyncStopEvent(platform::StopEvent* event);
platform::StopEvent* GetSyncStopEvent();
// True when the event is signalled; tested without waiting.
bool IsSyncStopRequested();

// The stop test at the end of a stage of the run chain.
bool IsSyncStopRequestedAtStageEnd();
// Test seam: hook is called at the end of every stage of the run chain, before
// its stop test (null removes it), so that a test can end the process there.
void SetSyncStageEndHook(void (*hook)());

// Ends the caller with E_STOP_REQUESTED, logged, when a stop was asked for.
#define RETURN_IF_STOP_REQUESTED()              \
    do {                                        \
        if (IsSyncStopRequested())              \
            return LOG_ERROR(E_STOP_REQUESTED); \
    } while (0)

// The same at the end of a stage of the run chain.
#define RETURN_AT_STAGE_END_IF_STOP_REQUESTED() \
    do {                                        \
        if (IsSyncStopRequestedAtStageEnd())    \
            return LOG_ERROR(E_STOP_REQUESTED); \
    } while (0)
