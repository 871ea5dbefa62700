#pragma once

// One record of a kind's stream of the sync-state file: the stored state of
// one pair (its ids, the times and hashes of the last synchronization) and,
// for an event that recurs, the override records that follow it. The offsets
// are in SyncStateFormat.h.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/SyncStateStream.h"

#include <cstdint>
#include <memory>
#include <optional>

class CBackupItem;
class CSyncObj;

namespace syncstate {

// What a pair's record holds beyond the pair itself, taken once by the writer.
struct PairRecordValues {
    // the pair's field values 101, 102 and 103, and what both sides hold of it
    uint32_t hashes[4] = {};
    // the item's checksum once the data file's save to come has written it
    std::optional<int32_t> saveChecksum;
    // the zone of a timed series; "" none
    WString seriesZone;
    // Google did not take all of the pair's change: the next run sends it again whole
    bool pending = false;
};

// One record (and its overrides) of the layout; a damaged record is E_UNUSABLE_DATA.
HRESULT ReadRecord(uint32_t layout, ISyncStateStream& in, std::unique_ptr<CBackupItem>& read);
// The record of a pair as the run leaves it.
HRESULT WritePairRecord(ISyncStateStream& out, const CSyncObj& object, const PairRecordValues& values);
// The record as the last run left it; saveChecksum as above.
HRESULT WriteStoredRecord(ISyncStateStream& out, const CBackupItem& stored, const std::optional<int32_t>& saveChecksum);

}  // namespace syncstate
