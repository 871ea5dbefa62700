#pragma once

// One record of a kind's stream of the sync-state file: the stored state of
// one pair (its ids, the times and hashes of the last synchronization) and,
// for an event that recurs, the override records that follow it. The offsets
// are in SyncStateFormat.h. The codec moves the fields as they are stored:
// the times' zones are the reader's and the writer's concern.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/SyncStateStream.h"

#include <cstdint>
#include <memory>
#include <optional>

class CBackupItem;
struct BACKUP_ITEM_EXCEPTION;

namespace syncstate {

// A record's own fields as stored, its overrides aside.
struct StoredRecord {
    int32_t recordId = 0;
    FILETIME localTime{};
    FILETIME googleTime{};
    WStringView keyText;
    WStringView googleId;
    uint32_t itemFlags = 0;
    int32_t checksum = 0;
    // the field values 101, 102 and 103, and what both sides held
    uint32_t contentHash = 0;
    uint32_t scheduleHash = 0;
    uint32_t reminderHash = 0;
    uint32_t heldHash = 0;
    uint32_t overrideCount = 0;
    int32_t sequence = 0;
    uint8_t colorId = 0;
    uint8_t pendingMark = 0;
    // kRecordContentChecksum, kRecordPriorZone
    uint8_t flags = 0;
    // the item's contents once the data file's save to come has written it
    std::optional<int32_t> saveChecksum;
    // the zone of a timed series; "" none
    WStringView seriesZone;
};

// One record (and its overrides) of the layout; a damaged record is E_UNUSABLE_DATA.
HRESULT ReadRecord(uint32_t layout, ISyncStateStream& in, std::unique_ptr<CBackupItem>& read);
// A record's own fields; its overrideCount override records follow.
HRESULT WriteRecord(ISyncStateStream& out, const StoredRecord& record);
HRESULT WriteOverride(ISyncStateStream& out, const BACKUP_ITEM_EXCEPTION& exception);

}  // namespace syncstate
