#pragma once

// The stop test of the synchronization: the worker's application registers the
// stop event it opened; without one nothing ever asks for a stop.

namespace platform {
class StopEvent;
}

// event: not owned; null removes it.
void SetSyncStopEvent(platform::StopEvent* event);
platform::StopEvent* GetSyncStopEvent();
// True when the event is signalled; tested without waiting.
bool IsSyncStopRequested();
