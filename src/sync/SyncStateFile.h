#pragma once

// The sync-state file: a compound file beside the data file with one storage
// per Google calendar or task list ("%08X" of the CRC of its id) and in it one
// stream, "EVT" or "TSK", that keeps the stored state of every paired item
// between runs. CSyncStateFile reads, writes and restores it for a manager; the
// manager's sync-state operations hand their work to it.
//
// Stream layout (little-endian): version 0x16020000; the two header texts of
// ReadStateHeader/WriteStateHeader; direction dword (low byte, 0x10000 when
// private items are included); the data file's creation time (OLE date); the
// last-sync times of the data-file side and of Google (FILETIMEs); the record
// semantics 2; 252 reserved bytes, zero but for the first 8 of a state without
// a Google time, which hold the time a run without one began to send
// (FILETIME, zero when none did); the record count; the records, each of an
// event that recurs followed by its override records. Older layouts keep the
// same header with OLE dates for times and shorter records. Beside the stream
// lies its check stream (SyncStateCheck.h): a state that fails it is none.
//
// A run writes the state twice when it changes anything: once Google holds
// what the run sent and before the data file changes, and once both sides are
// saved; so the pairs a run made survive its end at any stage.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/SyncStateCheck.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CBackupItem;
class CSyncManBase;
class CSyncObj;
class ISyncStateStream;
class StructuredStorage;

namespace syncstate {

// The version dword: the format bit and the layout.
inline constexpr uint32_t kFormatBit = 0x10000000;
inline constexpr uint32_t kLayoutCurrent = 0x06020000;
inline constexpr uint32_t kVersionCurrent = kFormatBit | kLayoutCurrent;
// Older layouts still read: 584-byte records with OLE dates and no overrides...
inline constexpr uint32_t kLayoutOldest = 0x00010000;
inline constexpr uint32_t kLayoutPlain = 0x02000002;
// ...the same with override records of which only the date counts...
inline constexpr uint32_t kLayoutOverridesFirst = 0x03000001;
inline constexpr uint32_t kLayoutOverridesLast = 0x03000003;
// ...and the current records with FILETIMEs, whose hashes are not trusted.
inline constexpr uint32_t kLayoutFileTimes = 0x05000001;
inline constexpr uint32_t kLayoutPrevious = 0x05000002;

inline constexpr uint32_t kRecordTag = 0x07050307;
inline constexpr uint32_t kRecordSemantics = 2;
inline constexpr uint32_t kDirectionMask = 0xFF;
inline constexpr uint32_t kPrivateBit = 0x10000;
inline constexpr size_t kReservedBytes = 252;
// In the reserved bytes: the time a run without a Google time began to send.
inline constexpr size_t kAtUnrecordedSince = 0;

inline constexpr size_t kRecordBytes = 608;
inline constexpr size_t kOldRecordBytes = 584;
inline constexpr size_t kOverrideBytes = 48;
inline constexpr size_t kOldOverrideBytes = 32;
// Room of the key text and of the Google id, terminator included.
inline constexpr size_t kTextRoom = 256;

// Offsets in a record.
inline constexpr size_t kAtTag = 0;
inline constexpr size_t kAtRecordId = 4;
inline constexpr size_t kAtLocalTime = 8;
inline constexpr size_t kAtGoogleTime = 16;
inline constexpr size_t kAtKeyText = 24;
inline constexpr size_t kAtGoogleId = 280;
inline constexpr size_t kAtItemFlags = 536;
inline constexpr size_t kAtChecksum = 540;
inline constexpr size_t kAtContentHash = 544;
inline constexpr size_t kAtScheduleHash = 548;
inline constexpr size_t kAtReminderHash = 552;
inline constexpr size_t kAtOverrideCount = 556;
inline constexpr size_t kAtSequence = 560;
inline constexpr size_t kAtColorId = 564;
inline constexpr size_t kAtPendingMark = 565;
// 1 when the save checksum that follows is set (the record was written before
// the data file's save of its item); zero in the older states.
inline constexpr size_t kAtHasSaveChecksum = 566;
inline constexpr size_t kAtSaveChecksum = 568;
// What both sides held of the item (CSyncManBase::HeldHashOf); zero in the older states.
inline constexpr size_t kAtHeldHash = 572;
// The zone of a timed series (SeriesZoneOf), ASCII and zero-terminated, to the
// record's end; zero in the older states, and for a name too long to fit (the
// longest IANA name has 30 characters).
inline constexpr size_t kAtSeriesZone = 576;
inline constexpr size_t kSeriesZoneRoom = 32;
static_assert(kAtHeldHash + 4 <= kAtSeriesZone && kAtSeriesZone + kSeriesZoneRoom == kRecordBytes);

// Offsets in an override record.
inline constexpr size_t kAtOverrideDate = 0;
inline constexpr size_t kAtOverrideSequence = 8;
inline constexpr size_t kAtOverrideColorId = 12;
inline constexpr size_t kAtOverrideFlags = 13;
inline constexpr size_t kAtOverrideTime = 16;

// A state whose Google time lies more than this many whole days back (from
// now plus the slack) makes the run full.
inline constexpr int kFullSyncAfterDays = 26;
inline constexpr int kClockSlackMinutes = 10;

// Room a check of the state's file asks beyond the stream: the file's
// sectors, its allocation tables, the check stream and the header's texts.
inline constexpr uint64_t kCommitSlackBytes = 64u << 10;

// The stream of a kind: "EVT", "TSK", or null.
const char16_t* StreamNameOf(int32_t kind);
// Whether the layout is one the reader knows.
bool IsKnownLayout(uint32_t layout);

// A kind's stream's header as read, up to the record count.
struct StreamHeader {
    enum class Verdict {
        // read whole: the fields below hold it
        Read,
        // no format bit or a layout the reader does not know: only the version was read
        UnknownLayout,
        // the header texts name another calendar or task list, or do not read
        OtherList,
    };
    Verdict verdict = Verdict::Read;
    uint32_t version = 0;
    uint32_t layout = 0;
    uint32_t direction = 0;
    double created = 0.0;
    FILETIME localTime{};
    FILETIME googleTime{};
    uint32_t semantics = 0;
    FILETIME unrecordedSince{};
    int32_t count = 0;
};

// How a write records the run.
struct StateWrite {
    // The data file's save is still to come: a pair with a local action keeps
    // the record the last run left, and a new local item from Google is
    // recorded under the key it will be saved with, without a record id.
    bool beforeLocalSave = false;
    // The sync times the state records.
    FILETIME localTime{};
    FILETIME googleTime{};
    // No pair is recorded: only that the run is about to send.
    bool noPairs = false;
    // The data file's own last-sync times, besides localTime, that the state
    // goes with: the time the data file holds while the state is written, and
    // the one the run leaves there before it writes the state again.
    DataFileTimes dataFileTimes{};
};

}  // namespace syncstate

// Whether the pair has a Google action that the Google save has not carried
// out (a deletion Google answered with "gone" counts as done).
bool HasUnfinishedGoogleAction(const CSyncObj& object);

class SummingStateIn;

class CSyncStateFile {
public:
    explicit CSyncStateFile(CSyncManBase& manager);
    ~CSyncStateFile();
    CSyncStateFile(const CSyncStateFile&) = delete;
    CSyncStateFile& operator=(const CSyncStateFile&) = delete;

    // ReadHeader then ReadRecords.
    HRESULT Read(int32_t kind);
    // The stored state's header: the sync times and whether the run is full.
    // The file stays open for ReadRecords, which reads the same snapshot of it.
    HRESULT ReadHeader(int32_t kind);
    // The records after the header into the manager's list; damaged records
    // are dropped and make the run full. Nothing when the header left none to read.
    HRESULT ReadRecords();
    // The state at the end of a run: the pairs as they are, the manager's sync times.
    HRESULT Write(int32_t kind);
    HRESULT Write(int32_t kind, const syncstate::StateWrite& how);
    // Whether the state this run will write can be written (the file, its
    // folder and room for it), before the run changes either side.
    HRESULT CheckWritable(int32_t kind);
    // One record (and its overrides) of the layout; a damaged record is E_UNUSABLE_DATA.
    static HRESULT ReadRecord(uint32_t layout, ISyncStateStream& stream, std::unique_ptr<CBackupItem>& read);
    HRESULT RestoreMissing(int32_t kind);

private:
    HRESULT ReadFileHeader(int32_t kind);
    // The header as the stream holds it; touches nothing of the manager.
    HRESULT ReadStreamHeader(ISyncStateStream& stream, syncstate::StreamHeader& header);
    // What the header tells the run: its sync times, whether it is full, and
    // whether the records are to be read.
    HRESULT TakeHeader(int32_t kind, const syncstate::StreamHeader& header);
    HRESULT ReadRecordsOf(SummingStateIn& stream);
    // The records take the whole texts the check stream kept for them.
    HRESULT TakeWholeTexts();
    void CloseReader();
    // The stored state is not used: the run becomes full and nothing fails.
    HRESULT RunWithout();
    // Drops what was read: the run becomes full and nothing fails.
    HRESULT Discard(HRESULT why);
    // A kind's stream that failed its check: nothing of it is used, the run is
    // a first run, and the file is set aside as it was while the kind's
    // streams leave it, so that no later run reads them; one log line.
    HRESULT DropDamaged(int32_t kind);
    void LogFileStatus(const WString& path) const;
    // hashes: the pair's field values 101, 102 and 103, and what both sides hold of it.
    // saveChecksum: the item's checksum once the data file's save to come has written it, or null.
    HRESULT WriteRecord(ISyncStateStream& stream, const CSyncObj& object, const uint32_t* hashes,
                        const int32_t* saveChecksum) const;
    HRESULT WriteStoredRecord(ISyncStateStream& stream, const CBackupItem& item, const int32_t* saveChecksum) const;
    // The stored record of a pair, by its key text, else by its Google id.
    CBackupItem* StoredRecordOf(const CSyncObj& object) const;
    // Whether a request for the pair failed, or its Google action was never carried out.
    static bool IsUnfinished(const CSyncObj& object);

    CSyncManBase& manager_;
    // The reader between ReadHeader and ReadRecords.
    std::unique_ptr<StructuredStorage> storage_;
    std::unique_ptr<SummingStateIn> in_;
    // The stream's check, when it has one.
    syncstate::CSyncStateCheck check_;
    // Whether the stream is compared with its check as it is read.
    bool checkedAsRead_ = false;
    // What the check stream kept of the records being read.
    std::vector<syncstate::WholeRecordTexts> wholeTexts_;
    bool recordsFollow_ = false;
    int32_t kind_ = 0;
    uint32_t layout_ = 0;
    int32_t count_ = 0;
    FILETIME localTime_{};
    FILETIME googleTime_{};
};
