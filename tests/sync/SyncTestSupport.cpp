#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>

namespace qmtr::test {

ScopedStopEvent::ScopedStopEvent()
{
    // a namespace of this program's own, so parallel test programs never share the flag
    const std::string space = "test-" + std::to_string(getpid());
    setenv(platform::kStopNamespaceVariable, space.c_str(), 1);
    uint32_t error = 0;
    event_ = platform::StopEvent::Create("Global\\qmtrwstop", error);
    if (!event_)
        ADD_FAILURE() << "stop event not created: " << error;
    else
        event_->Reset();
    SetSyncStopEvent(event_.get());
}

ScopedStopEvent::~ScopedStopEvent()
{
    SetSyncStopEvent(nullptr);
    event_.reset();
    platform::StopEvent::Remove("Global\\qmtrwstop");
}

}  // namespace qmtr::test
