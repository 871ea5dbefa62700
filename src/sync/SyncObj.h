#pragma once

// One item under synchronization: a local item of the data file or a Google
// item, and after pairing the pair of both, with the states the stores found
// and the actions the decision rules chose.

#include "framework/SupportTime.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>
#include <optional>

class CBaseObj;
class CEventObj;
class CTaskObj;

// States of a side (local or Google).
inline constexpr uint8_t kSyncStateNone = 0;
inline constexpr uint8_t kSyncStateNew = 1;
inline constexpr uint8_t kSyncStateModified = 2;
inline constexpr uint8_t kSyncStateDeleted = 3;
inline constexpr uint8_t kSyncStateUnchanged = 4;

// Actions on a side, and on the pair's stored-state record.
inline constexpr uint8_t kSyncActionNone = 0;
inline constexpr uint8_t kSyncActionAdd = 11;     // record: create a stored state for a new pair
inline constexpr uint8_t kSyncActionUpdate = 12;  // record: keep the pair and rewrite its stored state
inline constexpr uint8_t kSyncActionDelete = 13;  // record: remove the pair's stored state

// Item flags: the Google item is known to be deleted.
inline constexpr uint32_t kSyncItemGoogleDeleted = 0x10000000;

// Item flags of a Google event's pair record.
inline constexpr uint32_t kSyncItemAllDay = 0x1;
inline constexpr uint32_t kSyncItemGuestsCanModify = 0x10;
inline constexpr uint32_t kSyncItemGuestsCanInvite = 0x20;
inline constexpr uint32_t kSyncItemGuestsCanSeeGuests = 0x40;
inline constexpr uint32_t kSyncItemOrganizerSelf = 0x80;
inline constexpr uint32_t kSyncItemGuestFlags = 0x70;
// The event's type on Google takes the bits kSyncItemTypeMask (google/EventMembers.h).
// Change flags of an item whose type or tags came from Google.
inline constexpr uint32_t kChangeItemTypeFromGoogle = 0x2000;
inline constexpr uint32_t kChangeTagsFromGoogle = 0x4000;

// Extra flags.
inline constexpr uint32_t kSyncExtraOccurrenceOnly = 0x1;
inline constexpr uint32_t kSyncExtraHandled = 0x10;
inline constexpr uint32_t kSyncExtraPlainLogLines = 0x40;
inline constexpr uint32_t kSyncExtraGoogleAttributes = 0x100;
// The Google pair's item was let go once read: the check after sending needs only the pair record.
inline constexpr uint32_t kSyncExtraItemReleased = 0x200;
// The check after sending found Google's copy the same as the one sent when it read it.
inline constexpr uint32_t kSyncExtraSentCopySame = 0x400;
// The local pair met Google's copy of its item in this run (a load, or the check after sending).
inline constexpr uint32_t kSyncExtraListed = 0x800;
// Google's copy of an occurrence the data file held alone, gone from there
// as its series came in this run: the occurrence lives on as its exception.
inline constexpr uint32_t kSyncExtraJoinedSeries = 0x1000;

// Pass flags: marks for the events store's save passes.
inline constexpr uint32_t kSyncPassSendSeries = 0x20000;     // send the whole series again
inline constexpr uint32_t kSyncPassOverridesOnly = 0x40000;  // only the overrides changed
inline constexpr uint32_t kSyncPassResetRecurrence = 0x100000;
inline constexpr uint32_t kSyncPassSendSeriesAlso = 0x200000;  // goes with kSyncPassSendSeries
inline constexpr uint32_t kSyncPassResendBoth = kSyncPassSendSeries | kSyncPassSendSeriesAlso;
// Pass flags of every save.
inline constexpr uint32_t kSyncPassRestrictedSave = 0x600000;  // handled by a restricted save
inline constexpr uint32_t kSyncPassRequeued = 0x1000000;       // handled by the second save pass

// Result flags.
inline constexpr uint32_t kSyncResultFailed = 0x10;
inline constexpr uint32_t kSyncResultKeepLocalState = 0x80;
inline constexpr uint32_t kSyncResultSaved = 0x10000000;
inline constexpr uint32_t kSyncResultSkipLocalUpdate = 0x40000000;
// Set by the local save on a pair whose Google action had not been carried out
// when the local save began (the local save then sets kSyncResultSaved too).
inline constexpr uint32_t kSyncResultGoogleUnfinished = 0x01000000;
// The run brought the item's times to the computer's zone, and the data file
// still holds them as they were: the local save writes the item though no
// rule asks it to, and clears the flag.
inline constexpr uint32_t kSyncResultRewrite = 0x02000000;
// The computer's zone cannot hold the item's times (a series whose days it
// puts on dates the series' one rule cannot hold): the data file keeps them
// as they were, and so does the pair's record, in the zone it was written in,
// for the next run to try again.
inline constexpr uint32_t kSyncResultKeepZone = 0x04000000;

class CSyncObj {
public:
    CSyncObj() = default;
    // Takes ownership of item.
    CSyncObj(int32_t itemKind, int32_t recordId, WStringView googleId, std::unique_ptr<CBaseObj> item);
    CSyncObj(const CSyncObj&) = delete;
    CSyncObj& operator=(const CSyncObj&) = delete;
    virtual ~CSyncObj();

    // The item's value for field code 101, 102 or 103; 101 and 102 only of a
    // recurring item; 0 without an item.
    uint32_t GetFieldValue(int code) const;
    // The four state and action bytes and the record action to 0.
    void ClearStates();
    void ClearGoogleId() { SetGoogleId({}); }
    const WString& GetGoogleId() const { return googleId_; }
    bool HasNoGoogleId() const { return googleId_.empty(); }
    void SetGoogleId(WStringView id);
    // The change count of the index that finds the pair by its Google id: it
    // moves on whenever the id changes, so the index knows it is stale.
    void WatchGoogleId(uint64_t* changes) { idChanges_ = changes; }

    CBaseObj* GetItem() const { return item_.get(); }
    void SetItem(std::unique_ptr<CBaseObj> item) { item_ = std::move(item); }
    std::unique_ptr<CBaseObj> TakeItem() { return std::move(item_); }

    bool HasExtraFlags(uint32_t mask) const { return (extraFlags & mask) == mask; }
    bool IsHandled() const { return HasExtraFlags(kSyncExtraHandled); }
    void SetHandled() { extraFlags |= kSyncExtraHandled; }
    bool IsOccurrenceOnly() const { return HasExtraFlags(kSyncExtraOccurrenceOnly); }

    int32_t recordId = 0;
    // The field values 101, 102 and 103 as the sync state last recorded them.
    int32_t contentHash = 0;
    int32_t scheduleHash = 0;
    int32_t reminderHash = 0;
    // What both sides held of the item when the sync state last recorded the
    // pair (CSyncManBase::HeldHashOf); 0 unknown.
    uint32_t heldHash = 0;
    uint32_t itemFlags = 0;
    int32_t sequence = -1;
    // The Google store's note of Google's form of the item as its load read
    // it (an index of the store's own, in the room before keyText), which a
    // local pair takes from its Google pair; 0 none.
    uint32_t googleForm = 0;
    WString keyText;
    // CRC-32 of the item's record; -1 when not computed.
    int32_t checksum = 0;
    // The local store's checksum of the record as loaded, taken only when the
    // record was modified within the second of its loading.
    int32_t loadChecksum = 0;
    // The item's contents as the data file holds them (CSyncManBase::
    // ContentChecksumOf), taken when a local pair is loaded; none once the
    // local save writes the item.
    std::optional<int32_t> dataFileContents;
    FILETIME localTime;
    FILETIME googleTime;
    // Google's completion of a task, an instant (UTC); zero for none. The
    // task's completion day is taken from it in the data file's zone.
    FILETIME googleCompleted{};
    uint32_t extraFlags = 0;
    uint32_t passFlags = 0;
    uint32_t resultFlags = 0;
    int32_t itemKind = 0;
    uint8_t localState = kSyncStateNone;
    uint8_t localAction = kSyncActionNone;
    uint8_t googleState = kSyncStateNone;
    uint8_t googleAction = kSyncActionNone;
    uint8_t recordAction = kSyncActionNone;
    // The small fields together, so that they leave no holes.
    uint8_t colorId = 0;
    bool hasLoadChecksum = false;
    // The days the run moved the event's occurrences by when it brought its
    // times to the computer's zone: the stored record names its overrides by
    // the days before.
    int8_t zoneDays = 0;

private:
    WString googleId_;
    std::unique_ptr<CBaseObj> item_;
    uint64_t* idChanges_ = nullptr;
};

// The event or the task a pair holds; null when it holds none or the other kind.
CEventObj* EventOf(const CSyncObj& object);
CTaskObj* TaskOf(const CSyncObj& object);

// Both tasks open, or done the same day: Google keeps a completion sent from
// the desktop as the start of its day in whichever zone sent it, and
// googleCompleted is Google's instant of it (zero when unknown).
bool SameTaskCompletion(const CTaskObj& local, const CTaskObj& google, const FILETIME& googleCompleted);

// Does a series still have an occurrence between 1753-01-01 and 4001-01-01?
// 1 yes, 0 when every occurrence is deleted or out of range (a single item: 1
// unless it is deleted).
int CheckRecurrenceRangeEnd(const CBaseObj& item);
