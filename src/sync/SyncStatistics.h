#pragma once

// The counts of one side's save in one kind's run: built by the run chain,
// filled by the stores' saves and the kind managers, read by the summary.

#include <cstdint>

class CSyncManBase;

struct SYNC_STATISTICS {
    CSyncManBase* manager = nullptr;
    int32_t itemKind = 0;
    // 1 when this side's changes were saved without error.
    int32_t complete = 0;
    // When set, the Google saves handle only the pairs marked for a restricted save.
    int32_t restricted = 0;
    // The pairs a save works on: firstIndex up to endIndex (exclusive).
    int32_t firstIndex = 0;
    int32_t endIndex = 0;
    int32_t reservedFailures = 0;
    int32_t added = 0;
    int32_t updated = 0;
    int32_t deleted = 0;
    // Items brought back on Google; counted as updated in the summary.
    int32_t restored = 0;
    // Requests that failed with a tolerated code, and those that failed otherwise.
    int32_t skipped = 0;
    int32_t failed = 0;
    int32_t reserved = 0;
    // Google's side: the entries its load could not read (named in the summary).
    int32_t unreadable = 0;
};

// Sets the manager and the kind, clears the rest.
void InitSyncStatistics(SYNC_STATISTICS& stats, CSyncManBase* manager, int32_t itemKind);
