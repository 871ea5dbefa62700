#pragma once

// The layout of the sync-state file: a compound file beside the data file with
// one storage per Google calendar or task list ("%08X" of the CRC of its id)
// and in it one stream, "EVT" or "TSK", that keeps the stored state of every
// paired item between runs, with its check stream beside it
// (SyncStateCheck.h).
//
// Stream layout (little-endian): version 0x16020000; the two header texts of
// ReadStateHeader/WriteStateHeader; direction dword (low byte, 0x10000 when
// private items are included); the data file's creation time (OLE date); the
// last-sync times of the data-file side and of Google (FILETIMEs); the record
// semantics 2; 252 reserved bytes (below); the record count; the records
// (SyncStateRecord.h), each of an event that recurs followed by its override
// records. Older layouts keep the same header with OLE dates for times and
// shorter records.
//
// Times: a state whose flags carry kStateTimesUtc keeps every time as an
// instant (UTC), and names the computer's zone of the run that wrote it (and
// the prior zone of the records it kept as an earlier run left them); one
// without keeps them as the computer's wall-clock times. A wall-clock time of
// the data file's own (a sync time it holds, an item's modified time) goes
// to UTC with the zone it was written in and comes back in the same zone, so
// that it compares with the data file's as it was. Which zone the data file's
// times are in is the run's clock's to decide (RunClock.h).

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/SyncStateStream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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
// In the reserved bytes: the time a run without a Google time began to send
// (zero when none did, or when the state has a Google time)...
inline constexpr size_t kAtUnrecordedSince = 0;
// ...the state's flags...
inline constexpr size_t kAtStateFlags = 8;
inline constexpr uint32_t kStateTimesUtc = 0x1;
// ...the zone (IANA id, ASCII, zero-terminated; empty when the computer's
// had none) the data file's times were written in...
inline constexpr size_t kAtTimesZone = 12;
// ...and that of the records kept as an earlier run left them, when that
// was another (kRecordPriorZone).
inline constexpr size_t kAtPriorZone = 76;
inline constexpr size_t kZoneRoom = 64;
static_assert(kAtPriorZone + kZoneRoom <= kReservedBytes);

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
// The record's flags; zero in the older states.
inline constexpr size_t kAtRecordFlags = 567;
// The checksum holds the item's contents as the data file holds them, less
// what a save sets (ContentChecksumOf), and the schedule hash is kept for
// every event; otherwise the checksum is of the whole record, taken only for
// a version modified after the sync time.
inline constexpr uint8_t kRecordContentChecksum = 0x1;
// The record's times were written in the prior zone.
inline constexpr uint8_t kRecordPriorZone = 0x2;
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
inline bool HasOverrides(uint32_t layout) { return layout >= kLayoutOverridesFirst; }
inline bool HasFileTimes(uint32_t layout) { return layout >= kLayoutFileTimes; }
inline size_t RecordBytesOf(uint32_t layout) { return HasFileTimes(layout) ? kRecordBytes : kOldRecordBytes; }
inline size_t OverrideBytesOf(uint32_t layout) { return HasFileTimes(layout) ? kOverrideBytes : kOldOverrideBytes; }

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
    // kStateTimesUtc; zero in a state from before
    uint32_t flags = 0;
    WString timesZone;
    WString priorZone;
    int32_t count = 0;
};

// The bytes of a header after its texts: direction, creation time, both sync
// times, record semantics, reserved bytes and record count.
inline constexpr size_t kFixedHeaderBytes = 4 + 8 + 8 + 8 + 4 + kReservedBytes + 4;
// Those fields of a header of the layout into header.
void TakeFixedHeader(const uint8_t (&fixed)[kFixedHeaderBytes], StreamHeader& header);

// ---- the little-endian fields

inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

inline double GetDouble(const uint8_t* p)
{
    const uint64_t bits = Get64(p);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline FILETIME GetFileTime(const uint8_t* p)
{
    FILETIME stamp;
    stamp.dwLowDateTime = Get32(p);
    stamp.dwHighDateTime = Get32(p + 4);
    return stamp;
}

// An OLE date of the older layouts; a value that is no date gives the invalid stamp.
FILETIME GetOleDateAsFileTime(const uint8_t* p);

inline void Put32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void Put64(uint8_t* p, uint64_t value)
{
    Put32(p, static_cast<uint32_t>(value));
    Put32(p + 4, static_cast<uint32_t>(value >> 32));
}

inline void PutDouble(uint8_t* p, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Put64(p, bits);
}

inline void PutFileTime(uint8_t* p, const FILETIME& stamp)
{
    Put32(p, stamp.dwLowDateTime);
    Put32(p + 4, stamp.dwHighDateTime);
}

// ---- the small self-checked streams beside a kind's (its check, the note of
// the inserts being sent): dwords, and texts as a length and that many bytes
// of UTF-8

void Append32(std::vector<uint8_t>& out, uint32_t value);
void AppendText(std::vector<uint8_t>& out, WStringView text);
// The CRC-32 of the first size bytes.
uint32_t Crc32Of(const std::vector<uint8_t>& bytes, size_t size);

// Reads through bytes up to end; every read past the end fails, and so does a
// text longer than maxTextBytes or not in UTF-8.
class ByteReader {
public:
    ByteReader(const std::vector<uint8_t>& bytes, size_t end, uint32_t maxTextBytes)
        : bytes_(bytes), end_(end), maxTextBytes_(maxTextBytes)
    {}
    bool Get32(uint32_t& value);
    bool Get64(uint64_t& value);
    bool GetText(WString& text);
    bool Skip(size_t size);
    bool AtEnd() const { return at_ == end_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t end_;
    uint32_t maxTextBytes_;
    size_t at_ = 0;
};

// ---- a stream's reads and writes

// 0 when all bytes came, E_UNUSABLE_DATA when the stream ended first, or the read's failure.
HRESULT ReadExactly(ISyncStateStream& stream, void* buffer, uint32_t size);
HRESULT WriteExactly(ISyncStateStream& stream, const void* buffer, uint32_t size);
HRESULT WriteDword(ISyncStateStream& stream, uint32_t value);

// Results that mean the stored state cannot be used, rather than that reading failed.
bool IsDamage(HRESULT hr);
bool IsNotFound(HRESULT hr);

// A zone name (IANA id) in its room; none when the room holds no terminated
// ASCII text. One too long for its room leaves it zero.
WString GetZoneName(const uint8_t* p, size_t room);
void PutZoneName(uint8_t* p, size_t room, WStringView name);

// A time of the run (the computer's wall-clock time; with zone, that zone's)
// as a state of kStateTimesUtc keeps it, and back (CRunClock's conversions).
FILETIME StoredTimeOf(const FILETIME& wall, WStringView zone = {});
FILETIME WallTimeOf(const FILETIME& stored, WStringView zone = {});

// Both sync times as the log shows them.
WString TimesText(const FILETIME& local, const FILETIME& google);

}  // namespace syncstate
