/*
 * Keeps the one registered reporter in an atomic pointer and derives the support log and whether
 * its file is open from it, giving null or false while none is registered.
 */
#include "support/SupportReporter.h"

#include <atomic>

namespace {

std::atomic<ISupportReporter*> g_reporter{nullptr};

}  // namespace

void SetSupportReporter(ISupportReporter* reporter) { g_reporter.store(reporter); }

ISupportReporter* GetSupportReporter() { return g_reporter.load(); }

CLogMan* GetSupportLog()
{
    ISupportReporter* reporter = GetSupportReporter();
    return reporter ? reporter->GetLog() : nullptr;
}

bool IsSupportLogOpen()
{
    CLogMan* log = GetSupportLog();
    return log && log->IsOpen();
}
