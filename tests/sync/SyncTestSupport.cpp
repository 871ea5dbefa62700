#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

namespace qmtr::test {

ScopedStopEvent::ScopedStopEvent()
{
    // the test environment gives each program a namespace of its own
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
