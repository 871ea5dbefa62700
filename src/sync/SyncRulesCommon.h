#pragma once

// Pair helpers the decision rules of events and tasks share, and the form of
// their decision tables. Included by the kind managers' sources only.

#include "calendar/BaseObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "sync/StopRequest.h"
#include "sync/SyncObj.h"

#include <cstddef>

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

inline bool IsRecurringItem(const CSyncObj& object)
{
    return object.GetItem() && object.GetItem()->HasStateFlags(kStateRecurring);
}

inline bool IsGoogleDeleted(const CSyncObj& object) { return (object.itemFlags & kSyncItemGoogleDeleted) != 0; }

// Sending the series again replaces a send of the overrides only.
inline void SetResend(CSyncObj& object, uint32_t flags)
{
    object.passFlags = (object.passFlags & ~kSyncPassOverridesOnly) | flags;
}

// ---- decision tables
//
// A table is a list of rows read from the top: the first row whose facts
// hold decides. A row names the facts it needs and the facts it must not
// meet, writes its outcome into the local pair and hands the rest of the
// decision to a named step of the kind.

// What a row reads about a pair.
enum PairFact : uint32_t {
    kLocalNew = 0x1,
    kLocalModified = 0x2,
    kLocalDeleted = 0x4,
    kLocalUnchanged = 0x8,
    kGoogleMissing = 0x10,  // Google has no entry of the pair
    kGoogleModified = 0x20,
    kGoogleDeleted = 0x40,
    kGoogleUnchanged = 0x80,
    kFullRun = 0x100,
    kKnownGone = 0x200,          // the item flag: Google's copy is known to be deleted
    kNoItem = 0x400,             // the local pair holds no item
    kExcluded = 0x800,           // the filter leaves the local item out
    kNoRecordId = 0x1000,        // the local item was never saved in the data file
    kDeletingOnGoogle = 0x2000,  // the Google action is already a deletion
    kSeenDeleted = 0x4000,       // the local pair already holds Google's state as deleted
    kSavedDeletion = 0x8000,     // this run saved the pair's deletion
    kJoinedSeries = 0x10000,     // Google's deletion is of an occurrence that joined its series
};

inline uint32_t LocalStateFact(uint8_t state)
{
    switch (state) {
    case kSyncStateNew: return kLocalNew;
    case kSyncStateModified: return kLocalModified;
    case kSyncStateDeleted: return kLocalDeleted;
    case kSyncStateUnchanged: return kLocalUnchanged;
    default: return 0;
    }
}

inline uint32_t GoogleStateFact(const CSyncObj* google)
{
    if (!google)
        return kGoogleMissing;
    switch (google->googleState) {
    case kSyncStateModified: return kGoogleModified;
    case kSyncStateDeleted: return kGoogleDeleted;
    case kSyncStateUnchanged: return kGoogleUnchanged;
    default: return 0;
    }
}

// The facts every kind reads; google is null when Google has no entry.
inline uint32_t PairFacts(const CSyncObj& local, const CSyncObj* google, bool fullRun)
{
    uint32_t facts = LocalStateFact(local.localState) | GoogleStateFact(google);
    if (fullRun)
        facts |= kFullRun;
    if (IsGoogleDeleted(local))
        facts |= kKnownGone;
    if (!local.GetItem())
        facts |= kNoItem;
    if (local.recordId == 0)
        facts |= kNoRecordId;
    if (local.googleAction == kSyncActionDelete)
        facts |= kDeletingOnGoogle;
    if (local.googleState == kSyncStateDeleted)
        facts |= kSeenDeleted;
    if ((local.resultFlags & kSyncResultSaved) && local.recordAction == kSyncActionDelete)
        facts |= kSavedDeletion;
    if (google && google->HasExtraFlags(kSyncExtraJoinedSeries))
        facts |= kJoinedSeries;
    return facts;
}

// An action byte of an outcome that leaves the pair's byte as it is.
inline constexpr uint8_t kKeep = 0xFF;
// A Google action that deletes on Google when the pair has a Google id, and
// does nothing without one.
inline constexpr uint8_t kDeleteOnGoogle = 0xFE;

// What an outcome does besides the action bytes.
enum OutcomeMark : uint8_t {
    kMarkKnownGone = 0x1,        // set the item flag of a deleted Google copy
    kMarkClearPass = 0x2,        // clear the pass flags
    kMarkGoneFromGoogle = 0x4,   // the local pair's Google state becomes deleted
    kMarkResend = 0x8,           // a recurring item sends its whole series again
    kMarkPartnerSettled = 0x10,  // the Google pair's state is cleared
    kMarkNewGoogleId = 0x20,     // the Google id is dropped: the item goes to Google as new
};

// The local, Google and record actions a row writes (kKeep leaves one), and its marks.
struct Outcome {
    uint8_t local = kKeep;
    uint8_t google = kKeep;
    uint8_t record = kKeep;
    uint8_t marks = 0;
};

inline void ApplyOutcome(CSyncObj& local, CSyncObj* google, const Outcome& outcome)
{
    if (outcome.local != kKeep)
        local.localAction = outcome.local;
    if (outcome.google == kDeleteOnGoogle)
        local.googleAction = local.HasNoGoogleId() ? kSyncActionNone : kSyncActionDelete;
    else if (outcome.google != kKeep)
        local.googleAction = outcome.google;
    if (outcome.record != kKeep)
        local.recordAction = outcome.record;
    if (outcome.marks & kMarkKnownGone)
        local.itemFlags |= kSyncItemGoogleDeleted;
    if (outcome.marks & kMarkClearPass)
        local.passFlags = 0;
    if (outcome.marks & kMarkGoneFromGoogle)
        local.googleState = kSyncStateDeleted;
    if ((outcome.marks & kMarkResend) && IsRecurringItem(local))
        SetResend(local, kSyncPassResendBoth);
    if ((outcome.marks & kMarkPartnerSettled) && google)
        google->googleState = kSyncStateNone;
    if (outcome.marks & kMarkNewGoogleId)
        local.ClearGoogleId();
}

template <typename Step>
struct RuleRow {
    uint32_t need;    // facts that must all hold
    uint32_t unless;  // facts that must not hold
    Outcome outcome;
    Step then;
};

// A table ends in a row that always matches, and no row hides a later one.
template <typename Step, size_t N>
constexpr bool IsWellFormedTable(const RuleRow<Step> (&rows)[N])
{
    if (rows[N - 1].need != 0 || rows[N - 1].unless != 0)
        return false;
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j)
            if ((rows[i].need & ~rows[j].need) == 0 && (rows[i].unless & ~rows[j].unless) == 0)
                return false;
    return true;
}

template <typename Step, size_t N>
const RuleRow<Step>& MatchRow(const RuleRow<Step> (&rows)[N], uint32_t facts)
{
    for (const RuleRow<Step>& row : rows)
        if ((facts & row.need) == row.need && (facts & row.unless) == 0)
            return row;
    return rows[N - 1];
}

// Writes the first matching row's outcome and gives its step.
template <typename Step, size_t N>
Step DecideRow(const RuleRow<Step> (&rows)[N], uint32_t facts, CSyncObj& local, CSyncObj* google)
{
    const RuleRow<Step>& row = MatchRow(rows, facts);
    ApplyOutcome(local, google, row.outcome);
    return row.then;
}
