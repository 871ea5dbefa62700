#pragma once

// Pair helpers the decision rules of events and tasks share. Included by the
// kind managers' sources only.

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "sync/StopRequest.h"
#include "sync/SyncObj.h"

inline void HandleBoth(CSyncObj& local, CSyncObj& google)
{
    local.SetHandled();
    google.SetHandled();
}

// A record about to be deleted stays deleted.
inline void UpdateRecord(CSyncObj& object)
{
    if (object.recordAction != kSyncActionDelete)
        object.recordAction = kSyncActionUpdate;
}

inline void TakeGoogleTime(CSyncObj& local, const CSyncObj& google)
{
    if (FileTimeDiffers(local.googleTime, google.googleTime)) {
        local.googleTime = google.googleTime;
        UpdateRecord(local);
    }
}

// A Google pair read again after sending takes the record of its local pair.
inline void TakeLocalRecord(CSyncObj& google, const CSyncObj& local)
{
    google.recordId = local.recordId;
    if (google.keyText.empty())
        google.keyText = local.keyText;
}
