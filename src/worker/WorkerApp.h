#pragma once

// The worker library's application object: the stop event other processes set
// to end a running synchronization, the display options, the installation
// stamp copy and the calendar-text library, set up once per library and
// released when the library goes.

#include "framework/WindowsHelpers.h"
#include "platform/StopEvent.h"

#include <memory>

class CWorkerSyncDllApp {
public:
    static constexpr const char* kStopEventName = "Global\\qmtrwstop";

    CWorkerSyncDllApp();
    ~CWorkerSyncDllApp();
    CWorkerSyncDllApp(const CWorkerSyncDllApp&) = delete;
    CWorkerSyncDllApp& operator=(const CWorkerSyncDllApp&) = delete;

    BOOL InitInstance();
    int ExitInstance();

    CGlobalOptionsData& GetOptions() { return options_; }
    // Null when it could not be created; the stop test then never answers true.
    platform::StopEvent* GetStopEvent() const { return stopEvent_.get(); }

private:
    CGlobalOptionsData options_;
    std::unique_ptr<platform::StopEvent> stopEvent_;
};

// The library's one application object, started on first use: its InitInstance
// runs once every static object of the library stands, so it may use them all.
CWorkerSyncDllApp& GetWorkerApp();
