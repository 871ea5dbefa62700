#pragma once

// The stored state of one paired item, as the sync-state file keeps it between
// runs: the ids, the times and hashes of the last synchronization, and the
// synchronization records of the event's overridden occurrences.

#include "framework/SupportTime.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

struct BACKUP_ITEM_EXCEPTION {
    // The date of the overridden occurrence.
    COleDateTime date;
    int32_t sequence = 0;
    uint8_t colorId = 0;
    uint8_t syncFlags = 0;
    FILETIME time;
};

class CBackupItem {
public:
    CBackupItem() = default;
    virtual ~CBackupItem() = default;

    int32_t recordId = 0;
    // With hasContentChecksum, the item's contents as the data file held them
    // at the end of the last run (CSyncManBase::ContentChecksumOf); otherwise
    // the checksum of the whole record, taken only for a version modified
    // after the sync time.
    int32_t checksum = 0;
    bool hasContentChecksum = false;
    // The local item's modified time, as the data file holds it (in the zone
    // the record's times were written in), and the Google time at the last
    // synchronization, as the run's wall-clock time.
    FILETIME localTime;
    FILETIME googleTime;
    // The record's times were written in the state's prior zone rather than its own.
    bool inPriorZone = false;
    // The field values 101, 102 and 103; with hasContentChecksum the schedule
    // hash is of every event, a single one too.
    int32_t contentHash = 0;
    int32_t scheduleHash = 0;
    int32_t reminderHash = 0;
    // What both sides held of the item at the end of the run; 0 unknown.
    uint32_t heldHash = 0;
    uint32_t itemFlags = 0;
    int32_t sequence = 0;
    uint8_t colorId = 0;
    // The local state stored for a pair whose last save is still pending; 0 normally.
    uint8_t pendingMark = 0;
    // Written before the data file's save of the item: the checksum the item
    // has once saved, by which the next run knows the run's own write.
    bool hasSaveChecksum = false;
    int32_t saveChecksum = 0;
    WString keyText;
    WString googleId;
    // The zone Google expands a timed series on, as the last run knew it; "" none or not known.
    WString seriesZone;
    std::vector<BACKUP_ITEM_EXCEPTION> exceptions;
    // Its copy of what both sides held, in the manager's bytes of them; length 0 none.
    uint32_t heldAt = 0;
    uint32_t heldLength = 0;
};
