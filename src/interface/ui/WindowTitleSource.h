#pragma once

// The window titles the authorization watcher reads: on Linux no program may
// read another program's windows, so these are the application's own visible
// top-level windows, the active one first.

#include "interface/HelperAuth.h"

class CAppWindowTitles : public IWindowTitleSource {
public:
    // From any thread: the titles are taken on the UI thread; false when it
    // does not answer within timeoutMs or there is no application.
    explicit CAppWindowTitles(uint32_t timeoutMs = 1000) : timeoutMs_(timeoutMs) {}
    bool ListWindowTitles(std::vector<WindowTitle>& windows) override;

private:
    uint32_t timeoutMs_;
};
