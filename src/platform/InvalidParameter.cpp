/*
 * One process-wide atomic pointer holds the handler: setting swaps in the new one and returns the
 * old, and reporting calls whichever is installed, doing nothing when it is null.
 */
#include "platform/InvalidParameter.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<InvalidParameterHandler> g_handler{nullptr};

}  // namespace

InvalidParameterHandler SetInvalidParameterHandler(InvalidParameterHandler handler)
{
    return g_handler.exchange(handler, std::memory_order_acq_rel);
}

void ReportInvalidParameter(const char16_t* expression, const char16_t* function, const char16_t* file, unsigned line)
{
    if (InvalidParameterHandler handler = g_handler.load(std::memory_order_acquire))
        handler(expression, function, file, line);
}

}  // namespace platform
