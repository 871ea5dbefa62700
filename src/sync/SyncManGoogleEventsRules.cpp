// The decision rules of the events: for every pair of a local event and a
// Google event, what happens in the data file, on Google and to the pair's
// stored record, by direction. The rules only set the action bytes and the
// pass flags; the stores carry them out when they save.

#include "sync/SyncManGoogleEvents.h"

#include "calendar/EventObj.h"
#include "framework/ResultCodes.h"
#include "platform/Format.h"
#include "sync/BackupItem.h"
#include "sync/SyncLog.h"
#include "sync/SyncRulesCommon.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <vector>

namespace {

using S = EventRuleStep;
using Row = RuleRow<EventRuleStep>;

// The one-letter aliases keep each row's outcome aligned as the columns local, Google, record; `_`
// is kKeep, and the other four name the action bytes the stores carry out when they save.
constexpr uint8_t _ = kKeep;
constexpr uint8_t N = kSyncActionNone;
constexpr uint8_t A = kSyncActionAdd;
constexpr uint8_t U = kSyncActionUpdate;
constexpr uint8_t D = kSyncActionDelete;

// Both marks at once: the data-file-to-Google rows set this on the record when Google lacks or has
// deleted the event, while their Google action decides whether it goes back.
constexpr uint8_t kGone = kMarkKnownGone | kMarkGoneFromGoogle;

// Outcomes the steps share.
constexpr Outcome kSend = {_, U, U};      // Google takes the local event
constexpr Outcome kTake = {U, _, U};      // the data file takes Google's event
constexpr Outcome kBothWays = {U, U, U};  // each side takes part of the other
// Used by the rows where Google deleted the event but the pair lives on, so the record keeps the
// known-gone mark together with the clear-pass mark.
constexpr uint8_t kGoneClear = kMarkKnownGone | kMarkClearPass;

// clang-format off

// Two-way. Without a Google entry a full run has sent the event again.
constexpr Row kTwoWayRows[] = {
    // need                                          unless      local google record marks          then
    {kGoogleMissing | kLocalDeleted | kFullRun,      0,          {_, _, D},                         S::kHandled},
    {kGoogleMissing | kLocalDeleted,                 kKnownGone, {_, D, _},                         S::kHandled},
    {kGoogleMissing | kLocalDeleted | kNoRecordId,   0,          {_, _, D},                         S::kHandled},
    {kGoogleMissing | kLocalDeleted,                 0,          {},                                S::kHandled},
    {kGoogleMissing | kDeletingOnGoogle | kFullRun,  0,          {_, _, D},                         S::kHandled},
    {kGoogleMissing | kDeletingOnGoogle,             0,          {},                                S::kFilterHandled},
    {kGoogleMissing | kLocalModified | kFullRun,     0,          {},                                S::kAddAgain},
    {kGoogleMissing | kLocalModified,                0,          {_, U, U},                         S::kAloneTail},
    {kGoogleMissing | kLocalUnchanged | kFullRun,    0,          {},                                S::kAddAgain},
    {kGoogleMissing | kLocalUnchanged,               0,          {},                                S::kAloneTail},
    {kGoogleMissing,                                 0,          {},                                S::kInvalid},
    {kLocalDeleted | kGoogleDeleted,                 0,          {N, N, U, kMarkKnownGone},         S::kHandled},
    {kLocalDeleted,                                  kKnownGone, {_, D, _},                         S::kHandled},
    {kLocalDeleted,                                  0,          {},                                S::kHandled},
    // deleted on Google: an excluded event stays, a local change brings it back
    {kGoogleDeleted | kKnownGone | kNoItem,          0,          {_, N, _},                         S::kReportKnownGone},
    {kGoogleDeleted | kKnownGone | kExcluded,        0,          {_, N, _},                         S::kReportKnownGone},
    {kGoogleDeleted | kExcluded,                     0,          {_, N, U, kGoneClear},             S::kHandled},
    // a deletion the record knew of is not the user's: what the filter takes goes back
    {kGoogleDeleted | kKnownGone,                    0,          {_, U, U, kGoneClear},             S::kReportKnownGone},
    // the single event leaves for its series, its change to the occurrence, which the check brings into the series
    {kGoogleDeleted | kJoinedSeries | kLocalModified, kNoItem,   {D, U, D},                         S::kHandled},
    {kGoogleDeleted | kLocalModified,                kNoItem,    {_, U, U, kGoneClear},             S::kHandled},
    {kGoogleDeleted,                                 0,          {D, N, D, kMarkClearPass},         S::kHandled},
    {0,                                              0,          {},                                S::kBothLive},
};

// Two-way, neither side deleted (after what a full run settles first).
constexpr Row kTwoWayChangeRows[] = {
    {kLocalModified | kGoogleModified,               0,          {},                                S::kResolveConflict},
    {kFullRun | kLocalUnchanged | kGoogleUnchanged,  0,          {},                                S::kResolveConflict},
    {kGoogleModified,                                0,          {},                                S::kTakeGoogleChange},
    {kLocalModified,                                 0,          {_, _, U},                         S::kSendLocalChange},
    {0,                                              0,          {},                                S::kTwoWayTail},
};

// Data file to Google: Google's changes never reach the data file, and a
// deletion on Google is undone by an update.
constexpr Row kToGoogleRows[] = {
    {kGoogleMissing | kLocalDeleted | kFullRun,      0,          {N, N, U, kGone},                  S::kHandled},
    {kGoogleMissing | kLocalModified | kFullRun,     0,          {_, U, U, kGone},                  S::kAloneFilter},
    {kGoogleMissing | kLocalUnchanged | kFullRun,    0,          {_, U, _, kGone},                  S::kAloneFilter},
    {kGoogleMissing | kFullRun,                      0,          {_, _, _, kMarkGoneFromGoogle},    S::kAloneFilter},
    {kGoogleMissing | kLocalDeleted,                 kKnownGone, {_, D, _},                         S::kHandled},
    {kGoogleMissing | kLocalDeleted | kNoRecordId,   0,          {_, _, D},                         S::kHandled},
    {kGoogleMissing | kLocalDeleted,                 0,          {},                                S::kHandled},
    {kGoogleMissing | kLocalModified,                0,          {_, U, U},                         S::kAloneFilter},
    {kGoogleMissing | kLocalUnchanged,               0,          {},                                S::kAloneFilter},
    {kGoogleMissing,                                 0,          {},                                S::kLeave},
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, U, kGone},                  S::kHandled},
    {kGoogleDeleted | kFullRun,                      0,          {_, _, U, kGone},                  S::kFullRunSend},
    {kGoogleDeleted | kLocalModified,                0,          {_, _, U, kGone},                  S::kSendLocal},
    {kGoogleDeleted,                                 0,          {_, _, U, kGone},                  S::kToGoogleTail},
    {kLocalDeleted,                                  kKnownGone, {_, D, _},                         S::kToGoogleTail},
    {kLocalDeleted,                                  0,          {},                                S::kToGoogleTail},
    {kFullRun,                                       0,          {},                                S::kFullRunSend},
    {kLocalModified,                                 0,          {},                                S::kSendLocal},
    {0,                                              0,          {},                                S::kToGoogleTail},
};

// Google to data file: a change made only in the data file is neither sent nor undone.
constexpr Row kFromGoogleRows[] = {
    {kGoogleMissing | kFullRun,                      0,          {D, _, D, kGone},                  S::kHandled},
    {kGoogleMissing,                                 0,          {},                                S::kHandled},
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, U, kMarkKnownGone},         S::kHandled},
    {kGoogleDeleted,                                 0,          {D, _, D},                         S::kHandled},
    {kGoogleModified,                                0,          {},                                S::kTakeGoogle},
    {kFullRun | kLocalUnchanged | kGoogleUnchanged,  0,          {},                                S::kTakeGoogle},
    {kFullRun,                                       0,          {},                                S::kRepairPatternEnd},
    {0,                                              0,          {},                                S::kHandled},
};

// The check after sending, two-way, by Google's copy read again.
constexpr Row kCheckTwoWayRows[] = {
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, D},                         S::kAttributesHandled},
    {kGoogleDeleted,                                 kKnownGone, {D, N, D, kMarkClearPass},         S::kAttributesHandled},
    {kGoogleDeleted,                                 0,          {N, N, _},                         S::kAttributesHandled},
    {kGoogleModified,                                0,          {},                                S::kCheckGoogleChange},
    {0,                                              0,          {},                                S::kHandled},
};

// The check after sending, data file to Google.
constexpr Row kCheckToGoogleRows[] = {
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, D},                         S::kHandled},
    {kGoogleDeleted,                                 0,          {_, _, U, kMarkKnownGone},         S::kHandled},
    {0,                                              0,          {},                                S::kHandled},
};

// The check after sending, Google to data file.
constexpr Row kCheckFromGoogleRows[] = {
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, D},                         S::kHandled},
    {kGoogleDeleted,                                 0,          {D, N, D, kMarkClearPass},         S::kHandled},
    {kGoogleModified,                                0,          {},                                S::kTakeChangeAllowed},
    {0,                                              0,          {},                                S::kAllowed},
};

// What a conflict's resolution leaves to do.
struct ConflictRow {
    // A merge result code as ResolveConflict returns it; ConflictOutcome matches it by equality.
    int result;
    // Applied to the pair by ResolveConflictStep before the after-change rows and the two-way tail
    // run.
    Outcome outcome;
};
// Looked up by exact result, first match wins, so a duplicated result would hide its later row; a
// result not listed here makes ResolveConflictStep fail with E_INVALID_VALUE.
constexpr ConflictRow kConflictRows[] = {
    {kMergeLocalKept,                                            {_, U, U, kMarkResend | kMarkPartnerSettled}},
    {kMergeTookGoogle,                                           {U, _, U}},
    {kMergeLocalOverridesKept,                                   {U, U, U}},
    {kMergeAlreadyEqual,                                         {}},
    // the series was not found: the pair stays as it was
    {kMergeLookupFailed,                                         {N, _, _}},
};

// clang-format on

static_assert(IsWellFormedTable(kTwoWayRows) && IsWellFormedTable(kTwoWayChangeRows) &&
              IsWellFormedTable(kToGoogleRows) && IsWellFormedTable(kFromGoogleRows) &&
              IsWellFormedTable(kCheckTwoWayRows) && IsWellFormedTable(kCheckToGoogleRows) &&
              IsWellFormedTable(kCheckFromGoogleRows));

// Linear scan of kConflictRows; the returned pointer points into the static table and so stays
// valid, and nullptr means the result has no row.
const Outcome* ConflictOutcome(int result)
{
    for (const ConflictRow& row : kConflictRows)
        if (row.result == result)
            return &row.outcome;
    return nullptr;
}

}  // namespace

// ---- steps the rules share

bool CSyncManGoogleEvents::ExcludedToDelete(int filter) const
{
    // Exclusion alone never deletes on Google: an excluded event goes only when filterDelete_ is
    // set, one outside the range only when outsideDelete_ is set, and any other filter value gives
    // false.
    return (filter == kFilterExcluded && filterDelete_) || (filter == kFilterOutsideRange && outsideDelete_);
}

// Applies the filter to one local event after its rule has run; hasPartner tells it whether Google
// also has an entry, which decides how much of the event is sent back.
void CSyncManGoogleEvents::FilterStep(CSyncObj& local, bool twoWay, bool hasPartner)
{
    // An event without an item cannot be checked and counts as included.
    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    // An included event needs work here only when Google has deleted it; otherwise the rule's
    // actions stand untouched.
    if (filter == kFilterInclude) {
        if (!IsGoogleDeleted(local))
            return;
        // the event comes back on Google
        if (twoWay && local.googleAction == kSyncActionNone)
            ApplyOutcome(local, nullptr, hasPartner ? Outcome{_, U, _} : kSend);
        // A recurring event that returns to Google gets the resend-both pass flag, in one-way as
        // well as two-way runs.
        if (IsRecurringItem(local))
            SetResend(local, kSyncPassResendBoth);
        return;
    }
    // Any filter result other than include goes to the exclusion handling, whatever the Google
    // deletion state.
    ExcludedFromGoogle(local, filter);
}

// Settles the Google action of an excluded event: a deletion Google already has needs no further
// action, otherwise the event is deleted on Google only when ExcludedToDelete allows, and in every
// other case googleAction keeps what the rule set.
void CSyncManGoogleEvents::ExcludedFromGoogle(CSyncObj& local, int filter)
{
    if (IsGoogleDeleted(local))
        local.googleAction = kSyncActionNone;
    else if (ExcludedToDelete(filter))
        local.googleAction = kSyncActionDelete;
}

// Handles a Google entry that carries only an occurrence and is marked modified. It first tries to
// merge the occurrence into the local event; failing that it looks up the series, and a deleted
// series ends the pair as a local deletion. Both out flags are reset first so callers can read
// them on every return path.
HRESULT CSyncManGoogleEvents::OccurrenceOnlyPartnerStep(CSyncObj& local, CSyncObj& google, bool& ended, bool& merged)
{
    ended = false;
    merged = false;
    // Any other Google entry leaves both flags false and returns S_OK, so the caller goes on to
    // the full merge.
    if (google.googleState != kSyncStateModified || !google.IsOccurrenceOnly())
        return S_OK;
    CEventObj* localEvent = EventOf(local);
    CEventObj* googleEvent = EventOf(google);
    // A positive count from MergeInstances means the occurrence went into the local series, so no
    // lookup is needed.
    if (localEvent && googleEvent && MergeInstances(*localEvent, *googleEvent, 0, 0) > 0) {
        merged = true;
        return S_OK;
    }
    // LookUpSeries can change google.googleState, which is why the state is read again after it
    // succeeds.
    const HRESULT hr = LookUpSeries(google);
    // A series Google does not find leaves the pair untouched: the local action is cleared and the
    // step still succeeds.
    if (hr == E_HTTP_NOT_FOUND) {
        local.localAction = kSyncActionNone;
        return S_OK;
    }
    if (hr != S_OK)
        return hr;
    // The lookup reports a vanished series through the entry's state: both sides are marked
    // handled, the local event is deleted, Google gets no action and the record column is kept.
    if (google.googleState == kSyncStateDeleted) {
        // the whole series is gone from Google
        LOG_SYNC_OBJ(*this, LOG_LEVEL_INFO, u"READ", google, google.googleState);
        HandleBoth(local, google);
        ApplyOutcome(local, &google, {D, N, _});
        ended = true;
    }
    return S_OK;
}

// Wraps MergeSyncObjState, which reports a failed series lookup only through lookupFailure_. The
// member is cleared before the call so an old value is not read, and cleared again after so later
// steps start clean.
HRESULT CSyncManGoogleEvents::MergeStep(CSyncObj& local, CSyncObj& google, bool merge)
{
    lookupFailure_ = S_OK;
    MergeSyncObjState(local, google, merge ? TRUE : FALSE);
    const HRESULT failure = lookupFailure_;
    lookupFailure_ = S_OK;
    if (failure == S_OK)
        return S_OK;
    // the pair stays as it was: a series that is not found changes nothing here
    if (failure == E_HTTP_NOT_FOUND) {
        local.localAction = kSyncActionNone;
        // S_FALSE tells callers the merge changed nothing; TakeGoogleChangeStep and TakeGoogleStep
        // read it to skip the local allowed step or the take outcome.
        return S_FALSE;
    }
    return failure;
}

// Runs the occurrence step and then, only if it neither ended the pair nor merged the occurrence,
// the full merge. A merge failure is moved into failure so merge itself holds only S_OK or
// S_FALSE, which callers read as changed or untouched.
CSyncManGoogleEvents::ChangedMerge CSyncManGoogleEvents::ChangedPairStep(CSyncObj& local, CSyncObj& google)
{
    ChangedMerge result;
    bool merged = false;
    const HRESULT hr = OccurrenceOnlyPartnerStep(local, google, result.ended, merged);
    if (hr != S_OK) {
        result.failure = hr;
        return result;
    }
    // When the series was deleted or the occurrence merged, the full merge must not run again over
    // the same pair.
    if (result.ended || merged)
        return result;
    result.merge = MergeStep(local, google, true);
    if (FAILED(result.merge)) {
        result.failure = result.merge;
        result.merge = S_OK;
    }
    return result;
}

// True for a series with no overrides that starts and ends on midnight and lasts at least a day.
// For example a start at 00:00 with a 24-hour duration qualifies, while a 23-hour duration ends at
// 23:00 and does not; the tolerance lets a duration a rounding hair short of whole days still
// count.
bool CSyncManGoogleEvents::IsAllDaySeriesWithoutOverrides(const CEventObj& event) const
{
    return event.GetInstanceCount() == 0 && IsMidnight(event.GetStart()) &&
           IsMidnight(event.GetStart() + event.GetDuration()) &&
           event.GetDuration().GetTotalDays() >= 1.0 - kOleDateTolerance;
}

// In a deep full run, a recurring local event other than a plain all-day series is sent to Google
// as a whole series; the return value tells FullRunSendStep whether that happened, while
// SettledInFullRun ignores it.
bool CSyncManGoogleEvents::SendSeriesAgain(CSyncObj& local)
{
    const CEventObj* event = EventOf(local);
    if (!deepFullSync_ || !event || !event->HasStateFlags(kStateRecurring) || IsAllDaySeriesWithoutOverrides(*event))
        return false;
    LOG_LINE(WString(event->GetSubject()), LOG_LEVEL_INFO);
    ApplyOutcome(local, nullptr, kSend);
    SetResend(local, kSyncPassSendSeries);
    return true;
}

// Shortens a local series whose pattern runs past Google's when everything else matches: both
// recurring, Google's pattern ending by date rather than count and not all-day, with equal start,
// duration in whole minutes, recurrence word apart from kRecurCountsAge, interval and pattern
// start. oldStateFlag_ must be set.
bool CSyncManGoogleEvents::RepairPatternEnd(CSyncObj& local, const CSyncObj& google)
{
    CEventObj* le = EventOf(local);
    const CEventObj* ge = EventOf(google);
    if (!oldStateFlag_ || !le || !ge || !le->HasStateFlags(kStateRecurring) || !ge->HasStateFlags(kStateRecurring))
        return false;
    const uint32_t word = ge->GetRecurrenceWord();
    if (!(word & kRecurHasEnd) || ge->IsRecurrenceEndByCount() || (google.itemFlags & kSyncItemAllDay))
        return false;
    // The local end must be strictly later than Google's; an equal or earlier end is left for the
    // other rules.
    if (le->GetStart() != ge->GetStart() || SpanMinutes(le->GetDuration()) != SpanMinutes(ge->GetDuration()) ||
        (le->GetRecurrenceWord() & ~kRecurCountsAge) != (word & ~kRecurCountsAge) ||
        le->GetInterval() != ge->GetInterval() || le->GetPatternStart() != ge->GetPatternStart() ||
        !(le->GetPatternEnd() > ge->GetPatternEnd()))
        return false;

    // The end moves; the overrides stay as far as they are still occurrences.
    std::vector<std::unique_ptr<CEventInstance>> kept;
    // Deep copies of every override are taken before the pattern is rewritten, so they can be
    // appended back afterwards.
    for (int i = 0; i < le->GetInstanceCount(); ++i)
        kept.push_back(std::make_unique<CEventInstance>(*le->GetInstance(i)));
    // Only the pattern end changes: every other recurrence value is passed back as the local event
    // already holds it.
    le->SetRecurrence(le->GetRecurrenceWord(), le->GetWeekStart(), le->GetInterval(), le->GetDayOfMonth(),
                      le->GetOccurrenceCount(), le->GetPatternStart(), ge->GetPatternEnd());
    for (auto& instance : kept)
        le->AppendInstance(std::move(instance));
    // CheckInstances drops the appended overrides that no longer fall on an occurrence of the
    // shortened pattern; the count removed is only logged.
    const int removed = le->CheckInstances(nullptr);
    LOG_LINE(platform::FormatW(u"%d", removed), LOG_LEVEL_INFO);
    // The repaired event is written to the data file and the record; Google already has this end,
    // so its action is kept.
    ApplyOutcome(local, nullptr, kTake);
    return true;
}

// Runs after a change rule for two recurring events only: in a full run merged exception dates
// update all three sides, and in a deep full run a different override count sends the whole series
// to Google.
void CSyncManGoogleEvents::AfterChangeRows(CSyncObj& local, CSyncObj& google)
{
    CEventObj* le = EventOf(local);
    CEventObj* ge = EventOf(google);
    if (!le || !ge || !le->HasStateFlags(kStateRecurring) || !ge->HasStateFlags(kStateRecurring))
        return;
    if (fullSync_ && googleStore_->MergeExceptionDates(*le, *ge)) {
        ApplyOutcome(local, &google, kBothWays);
        // When the whole series is already marked to be sent, the overrides-only flag is not added
        // on top of it.
        if (!(local.passFlags & kSyncPassSendSeries))
            local.passFlags |= kSyncPassOverridesOnly;
    }
    // This test runs after the exception merge, so it compares the override counts as that merge
    // left them; it may also add the series pass flag after overrides-only was set.
    if (deepFullSync_ && le->GetInstanceCount() != ge->GetInstanceCount()) {
        SetResend(local, kSyncPassSendSeries);
        ApplyOutcome(local, &google, kSend);
    }
}

// Makes a local event that Google no longer has into a new one: the item flags, sequence and
// colour id are cleared, and both Google and the record get an add, marked to take a new Google id
// and to be resent.
void CSyncManGoogleEvents::AddAgain(CSyncObj& local)
{
    LOG_LINE(u"ADD AS NEW " + FormatHexForLog(static_cast<uint32_t>(local.recordId)) + u" " + local.keyText + u" " +
                 local.GetGoogleId(),
             LOG_LEVEL_INFO);
    local.itemFlags = 0;
    local.sequence = 0;
    local.colorId = 0;
    ApplyOutcome(local, nullptr, {_, A, A, kMarkNewGoogleId | kMarkGoneFromGoogle | kMarkResend});
}

// Decides the pair again by the two-way table with Google's absence read as a deletion, so the
// rows for a deletion on Google apply with no Google entry present.
HRESULT CSyncManGoogleEvents::GoneAsDeletedStep(CSyncObj& local)
{
    LOG_LINE(u"GONE FROM GOOGLE " + local.keyText + u" " + local.GetGoogleId(), LOG_LEVEL_INFO);
    return RunRuleStep(DecideRow(kTwoWayRows, EventFacts(local, nullptr, true), local, nullptr), local, nullptr);
}

// Carries out a step a table named. The first switch holds the steps that need only the local
// event; every step after it needs Google's entry.
HRESULT CSyncManGoogleEvents::RunRuleStep(EventRuleStep step, CSyncObj& local, CSyncObj* google)
{
    switch (step) {
    case S::kHandled:
        local.SetHandled();
        if (google)
            google->SetHandled();
        return S_OK;
    case S::kLeave: return S_OK;
    // A missing Google entry that matched none of the row patterns before it comes here and fails
    // the pair.
    case S::kInvalid: return LOG_ERROR(E_INVALID_VALUE);
    // The known deletion is logged as an error text with S_FALSE, then the pair is handled like
    // any other.
    case S::kReportKnownGone:
        LOG_ERROR_TEXT(S_FALSE, local.GetGoogleId());
        return RunRuleStep(S::kHandled, local, google);
    // Applies the two-way filter as if the event had no Google partner and marks only the local
    // side handled.
    case S::kFilterHandled:
        FilterStep(local, true, false);
        local.SetHandled();
        return S_OK;
    case S::kAddAgain:
        // Google makes no new event from Gmail: one Google no longer has leaves the data file too
        if ((local.itemFlags & kSyncItemTypeMask) == kSyncItemTypeFromGmail) {
            LOG_LINE(u"GONE FROM GOOGLE " + local.keyText + u" " + local.GetGoogleId(), LOG_LEVEL_INFO);
            ApplyOutcome(local, nullptr, {D, N, D, kMarkClearPass});
            return RunRuleStep(S::kHandled, local, google);
        }
        // Nor a contact's birthday, and Google takes no change of a birthday's
        // status either (the save's LeaveDeletedOnGoogle): one Google no longer
        // lists at all goes as one it lists as deleted
        if (!(PatchedEventMembers(local.itemFlags, false) & kBodyStatus))
            return GoneAsDeletedStep(local);
        // Only an event whose type lets Google take a status change is added again, and then the
        // alone tail applies the filter to that add.
        AddAgain(local);
        return AloneTailStep(local);
    case S::kAloneTail: return AloneTailStep(local);
    case S::kAloneFilter: return AloneFilterStep(local);
    default: break;
    }
    // Every step below works on both entries; with no Google entry the pair fails with
    // E_INVALID_VALUE.
    if (!google)
        return LOG_ERROR(E_INVALID_VALUE);
    switch (step) {
    case S::kAttributesHandled: AttributeStep(local, *google); return RunRuleStep(S::kHandled, local, google);
    case S::kAllowed: LocalAllowedStep(local, *google); return RunRuleStep(S::kHandled, local, google);
    case S::kBothLive: return BothLiveStep(local, *google);
    case S::kResolveConflict: return ResolveConflictStep(local, *google);
    case S::kTakeGoogleChange: return TakeGoogleChangeStep(local, *google);
    case S::kSendLocalChange: return SendLocalChangeStep(local, *google);
    case S::kTwoWayTail: return TwoWayTailStep(local, *google, true);
    case S::kFullRunSend: return FullRunSendStep(local, *google);
    case S::kSendLocal: return SendLocalStep(local, *google);
    case S::kToGoogleTail: return ToGoogleTailStep(local, *google);
    case S::kTakeGoogle: return TakeGoogleStep(local, *google);
    case S::kRepairPatternEnd: RepairPatternEnd(local, *google); return RunRuleStep(S::kHandled, local, google);
    case S::kCheckGoogleChange: return CheckGoogleChangeStep(local, *google);
    case S::kTakeChangeAllowed: return TakeChangeAllowedStep(local, *google);
    default: return LOG_ERROR(E_INVALID_VALUE);
    }
}

// Builds the fact bits the tables match: PairFacts for the pair and the run kind, then with
// missingAsDeleted set an absent Google entry is turned into a deletion on Google.
uint32_t CSyncManGoogleEvents::EventFacts(const CSyncObj& local, const CSyncObj* google, bool missingAsDeleted)
{
    uint32_t facts = PairFacts(local, google, fullSync_ != 0);
    if (missingAsDeleted && (facts & kGoogleMissing))
        facts = (facts & ~kGoogleMissing) | kGoogleDeleted;
    // only the rows for a deletion on Google read the filter
    if ((facts & kGoogleDeleted) && KeptWhenDeletedOnGoogle(local))
        facts |= kExcluded;
    return facts;
}

// ---- the handlers: the direction's table, then its step

HRESULT CSyncManGoogleEvents::SyncServerObjTwoWay(int32_t, CSyncObj& local)
{
    // A partner marked leaveAlone ends the pair before any rule runs.
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    CSyncObj* google = partner.google;
    // Without a Google entry the pair is matched as missing; in a full run MissingInFullRun first
    // marks its Google state deleted.
    if (!google) {
        MissingInFullRun(local);
    } else {
        // Attributes are taken before the state is copied, so the facts see Google's current
        // state.
        AttributeStep(local, *google);
        local.googleState = google->googleState;
    }
    // KeepPrivateItem returning true ends the pair before any table row is matched.
    if (KeepPrivateItem(local, google, true))
        return S_OK;
    return RunRuleStep(DecideRow(kTwoWayRows, EventFacts(local, google), local, google), local, google);
}

// Decides a pair by the data-file-to-Google table, after the attribute step when Google has an
// entry.
HRESULT CSyncManGoogleEvents::SyncServerObjServerToClient(int32_t, CSyncObj& local)
{
    RETURN_IF_STOP_REQUESTED();
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    CSyncObj* google = partner.google;
    if (google)
        AttributeStep(local, *google);
    if (KeepPrivateItem(local, google, true))
        return S_OK;
    return RunRuleStep(DecideRow(kToGoogleRows, EventFacts(local, google), local, google), local, google);
}

// Decides a pair by the Google-to-data-file table; no attribute step runs here.
HRESULT CSyncManGoogleEvents::SyncServerObjClientToServer(int32_t, CSyncObj& local)
{
    RETURN_IF_STOP_REQUESTED();
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    CSyncObj* google = partner.google;
    if (KeepPrivateItem(local, google, true))
        return S_OK;
    return RunRuleStep(DecideRow(kFromGoogleRows, EventFacts(local, google), local, google), local, google);
}

// The check after sending, two-way: a Google entry read again without a local partner needs
// nothing, and one whose sent copy is unchanged is already handled by SentCopyUnchanged.
HRESULT CSyncManGoogleEvents::SyncClientObjTwoWay(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    if (KeepPrivateItem(local, &google, true) || SentCopyUnchanged(local, google))
        return S_OK;
    // The re-read state drives the check table's facts.
    local.googleState = google.googleState;
    return RunRuleStep(DecideRow(kCheckTwoWayRows, EventFacts(local, &google), local, &google), local, &google);
}

// The check after sending, data file to Google; attributes are taken before the private-item test.
HRESULT CSyncManGoogleEvents::SyncClientObjServerToClient(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    AttributeStep(local, google);
    if (KeepPrivateItem(local, &google, true))
        return S_OK;
    return RunRuleStep(DecideRow(kCheckToGoogleRows, EventFacts(local, &google), local, &google), local, &google);
}

// The check after sending, Google to data file. When ReloadedAttributeStep reports the same time,
// a recurring series entry that compares the same as the local one is handled on Google's side
// alone and no row runs.
HRESULT CSyncManGoogleEvents::SyncClientObjClientToServer(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    if (KeepPrivateItem(local, &google, true))
        return S_OK;
    const bool sameTime = ReloadedAttributeStep(local, google);
    if (sameTime && !google.IsOccurrenceOnly() && local.GetItem() && IsRecurringItem(google) &&
        CompareEvents(local, google, 1) == kCompareSame) {
        google.SetHandled();
        return S_OK;
    }
    // A changed time makes the Google entry take the local record before the row is chosen.
    if (!sameTime)
        TakeLocalRecord(google, local);
    local.googleState = google.googleState;
    return RunRuleStep(DecideRow(kCheckFromGoogleRows, EventFacts(local, &google), local, &google), local, &google);
}

// ---- the steps the tables name

void CSyncManGoogleEvents::MissingInFullRun(CSyncObj& local)
{
    // Only a full run treats a missing Google entry as a deletion; otherwise this step changes
    // nothing.
    if (!fullSync_)
        return;
    LOG_LINE(u"NO GOOGLE RECORD " + local.keyText + u" " + local.GetGoogleId(), LOG_LEVEL_WARNING);
    // The Google-deleted item flag is cleared while the state is set to deleted.
    local.itemFlags &= ~kSyncItemGoogleDeleted;
    local.googleState = kSyncStateDeleted;
}

// Ends a local event without a Google partner. An excluded event that a rule was about to add is
// not added: Google gets no action, the record is deleted and the series pass flag is dropped. Any
// other event goes through the two-way filter.
HRESULT CSyncManGoogleEvents::AloneTailStep(CSyncObj& local)
{
    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    if (filter != kFilterInclude && local.googleAction == kSyncActionAdd) {
        // an excluded event is not added again
        ApplyOutcome(local, nullptr, {_, N, D});
        local.passFlags &= ~kSyncPassSendSeries;
    } else {
        FilterStep(local, true, false);
    }
    local.SetHandled();
    return S_OK;
}

// Ends a local event without a Google partner in the data-file-to-Google direction; only an
// excluded event changes, through the exclusion handling.
HRESULT CSyncManGoogleEvents::AloneFilterStep(CSyncObj& local)
{
    // what the filter says of an event Google does not have
    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    if (filter != kFilterInclude)
        ExcludedFromGoogle(local, filter);
    local.SetHandled();
    return S_OK;
}

// Settles a pair a full run can decide without the change rows: a repaired pattern end, or objects
// that compare the same, whose Google stamp is then taken. A false return leaves the pair to the
// change table.
bool CSyncManGoogleEvents::SettledInFullRun(CSyncObj& local, CSyncObj& google)
{
    if (!fullSync_)
        return false;
    // The series may be marked for resending even when the pair is not settled here; the change
    // rows then run on top of that outcome.
    SendSeriesAgain(local);
    if (RepairPatternEnd(local, google))
        return true;
    if (CompareObjects(local, google, 1) != kCompareSame)
        return false;
    TakeGoogleStamp(local, google);
    return true;
}

// Both events live: a full run may settle the pair first, otherwise kTwoWayChangeRows picks the
// step.
HRESULT CSyncManGoogleEvents::BothLiveStep(CSyncObj& local, CSyncObj& google)
{
    if (SettledInFullRun(local, google))
        return TwoWayTailStep(local, google, true);
    const EventRuleStep step = DecideRow(kTwoWayChangeRows, EventFacts(local, &google), local, &google);
    return RunRuleStep(step, local, &google);
}

// Resolves a pair both sides changed. When Google changed nothing the data file holds, only
// Google's stamp is taken and the local change is sent. Otherwise the conflict's result picks an
// outcome from kConflictRows.
HRESULT CSyncManGoogleEvents::ResolveConflictStep(CSyncObj& local, CSyncObj& google)
{
    if (GoogleChangedNothingHeld(local, google)) {
        TakeGoogleStamp(local, google);
        return SendLocalChangeStep(local, google);
    }
    const int result = ResolveConflict(local, google);
    // A lookup that failed other than with not-found fails the pair; not-found falls through to
    // the kMergeLookupFailed row, which clears only the local action.
    if (result == kMergeLookupFailed && lookupFailure_ != E_HTTP_NOT_FOUND)
        return LOG_ERROR(lookupFailure_);
    const Outcome* outcome = ConflictOutcome(result);
    if (!outcome)
        return LOG_ERROR(E_INVALID_VALUE);
    ApplyOutcome(local, &google, *outcome);
    AfterChangeRows(local, google);
    return TwoWayTailStep(local, google, true);
}

HRESULT CSyncManGoogleEvents::TakeGoogleChangeStep(CSyncObj& local, CSyncObj& google)
{
    // Google stamps an event anew for what the data file does not keep (a
    // member not synchronized, a guest's answer, a save with the values it
    // had): that alone is no change. Equal both ways: overrides only Google
    // has count too. An occurrence's own stamp is its override's, which the
    // attribute step took.
    const CEventObj* le = EventOf(local);
    // When Google's occurrence has the same override list as the local series, the local state is
    // set to none so the tail sees no Google change.
    const CEventObj* ge = EventOf(google);
    SeriesClock clock;
    if (le && ge && google.IsOccurrenceOnly() && !CompareExceptionLists(*le, *ge, ClockOfSeries(local, clock))) {
        local.googleState = kSyncStateNone;
        return TwoWayTailStep(local, google, true);
    }
    // A whole event that compares the same and whose contents do not differ takes only Google's
    // stamp.
    if (!google.IsOccurrenceOnly() && le && ge && CompareObjects(local, google, 1) == kCompareSame &&
        !EventsDiffer(*le, *ge, ClockOfSeries(local, clock))) {
        TakeGoogleStamp(local, google);
        return TwoWayTailStep(local, google, true);
    }
    // Anything else is a real change and goes through the merge; an ended pair was already handled
    // by the occurrence step.
    const ChangedMerge merge = ChangedPairStep(local, google);
    if (merge.failure != S_OK)
        return LOG_ERROR(merge.failure);
    if (merge.ended)
        return S_OK;
    // a series that is not found leaves the pair untouched
    return TwoWayTailStep(local, google, merge.merge != S_FALSE);
}

// A compare result of 0 sends the whole local event, in a deep full run as a whole recurring
// series. Any other result first merges without the merge flag; then equal reminders leave Google
// without action and others update it.
HRESULT CSyncManGoogleEvents::SendLocalChangeStep(CSyncObj& local, CSyncObj& google)
{
    const int compared = CompareObjects(local, google, 1);
    if (compared == 0) {
        local.googleAction = kSyncActionUpdate;
        if (deepFullSync_ && IsRecurringItem(local))
            SetResend(local, kSyncPassSendSeries);
    } else {
        MergeStep(local, google, false);
        local.googleAction = (compared & kCompareRemindersEqual) ? kSyncActionNone : kSyncActionUpdate;
        // Unequal overrides always update Google, overriding the reminders choice above; if
        // overrides merged into the local series, the data file is updated as well.
        if (!(compared & kCompareOverridesEqual)) {
            local.googleAction = kSyncActionUpdate;
            CEventObj* le = EventOf(local);
            CEventObj* ge = EventOf(google);
            if (le && ge && le->HasStateFlags(kStateRecurring) && ge->HasStateFlags(kStateRecurring) &&
                MergeInstances(*le, *ge, 1, 0) > 0)
                local.localAction = kSyncActionUpdate;
        }
    }
    AfterChangeRows(local, google);
    return TwoWayTailStep(local, google, true);
}

// The common end of the two-way steps; allowedStep is false only when a series was not found, so
// that the local allowed step does not run over an untouched pair.
HRESULT CSyncManGoogleEvents::TwoWayTailStep(CSyncObj& local, CSyncObj& google, bool allowedStep)
{
    if (allowedStep)
        LocalAllowedStep(local, google);
    // The filter runs with hasPartner true, so an event returning to Google gets only a Google
    // update and keeps its record action.
    FilterStep(local, true, true);
    HandleBoth(local, google);
    return S_OK;
}

// In a full run the series may be resent whole; failing that, equal objects take Google's stamp,
// and otherwise the local event is sent.
HRESULT CSyncManGoogleEvents::FullRunSendStep(CSyncObj& local, CSyncObj& google)
{
    if (SendSeriesAgain(local))
        return ToGoogleTailStep(local, google);
    if (CompareObjects(local, google, 1) == kCompareSame) {
        TakeGoogleStamp(local, google);
        return ToGoogleTailStep(local, google);
    }
    return SendLocalStep(local, google);
}

HRESULT CSyncManGoogleEvents::SendLocalStep(CSyncObj& local, CSyncObj& google)
{
    // An occurrence-only Google entry is always overwritten with the local event, without
    // comparing.
    if (google.IsOccurrenceOnly()) {
        ApplyOutcome(local, &google, kSend);
    } else if (CompareObjects(local, google, 1) != kCompareSame) {
        ApplyOutcome(local, &google, kSend);
        const CEventObj* le = EventOf(local);
        const CEventObj* ge = EventOf(google);
        // A recurring event is resent in both passes in a full run, when either event is absent,
        // or when the recurrences differ.
        if (IsRecurringItem(local) && (fullSync_ || !le || !ge || !IsSameRecurrence(*le, *ge)))
            SetResend(local, kSyncPassResendBoth);
    }
    return ToGoogleTailStep(local, google);
}

// One-way tail: the filter runs in one-way mode, so a deletion on Google is not turned into an
// update here.
HRESULT CSyncManGoogleEvents::ToGoogleTailStep(CSyncObj& local, CSyncObj& google)
{
    FilterStep(local, false, true);
    HandleBoth(local, google);
    return S_OK;
}

// Google's entry wins in this direction: equal objects take its stamp, different ones are merged
// into the data file, and occurrences go through the occurrence merge.
HRESULT CSyncManGoogleEvents::TakeGoogleStep(CSyncObj& local, CSyncObj& google)
{
    // the repaired series is written; Google's copy is the reference
    if (fullSync_ && RepairPatternEnd(local, google)) {
        HandleBoth(local, google);
        return S_OK;
    }
    // changed stays true unless a branch finds nothing to write; only then is the take outcome
    // skipped.
    bool changed = true;
    SeriesClock clock;
    if (!google.IsOccurrenceOnly()) {
        if (CompareObjects(local, google, 1) == kCompareSame) {
            TakeGoogleStamp(local, google);
            changed = false;
        } else if (const HRESULT hr = MergeStep(local, google, true); FAILED(hr))
            return LOG_ERROR(hr);
        else if (hr == S_FALSE)
            changed = false;
    } else if (const CEventObj* le = EventOf(local), *ge = EventOf(google);
               le && ge && !CompareExceptionLists(*le, *ge, ClockOfSeries(local, clock))) {
        // an occurrence Google only stamped anew
        changed = false;
    } else {
        // An ended pair was handled by the occurrence step; S_FALSE from the merge means the
        // series was not found and the pair stays as it was.
        const ChangedMerge merge = ChangedPairStep(local, google);
        if (merge.failure != S_OK)
            return LOG_ERROR(merge.failure);
        if (merge.ended)
            return S_OK;
        changed = merge.merge == S_OK;
    }
    if (changed)
        ApplyOutcome(local, &google, kTake);
    HandleBoth(local, google);
    return S_OK;
}

// Tells whether the Google entry read after sending still holds what was sent. An occurrence-only
// entry just takes the local record, its item gets the record id and key, and the check goes on. A
// Google time other than the sent one marks the entry modified unless it is deleted.
bool CSyncManGoogleEvents::SentCopyUnchanged(CSyncObj& local, CSyncObj& google)
{
    const FILETIME sentTime = local.googleTime;
    if (google.IsOccurrenceOnly()) {
        TakeLocalRecord(google, local);
        if (CBaseObj* item = google.GetItem()) {
            item->SetRecordId(static_cast<uint32_t>(local.recordId));
            item->SetSyncKey(google.keyText);
        }
        return false;
    }
    if (FileTimeDiffers(google.googleTime, sentTime)) {
        if (google.googleState != kSyncStateDeleted)
            google.googleState = kSyncStateModified;
        return false;
    }
    // The comparison is skipped when the entry's extra flags already say the sent copy is the
    // same.
    int compared = kCompareSame;
    if (!google.HasExtraFlags(kSyncExtraSentCopySame)) {
        if (!local.GetItem() || !google.GetItem()) {
            // Without both items no comparison is possible, so the entry is treated as changed.
            LOG_LINE(u"0", LOG_LEVEL_WARNING);
            return false;
        }
        compared = CompareEvents(local, google, 1);
    }
    LOG_LINE(platform::FormatW(u"%d", compared), LOG_LEVEL_INFO);
    if (compared != kCompareSame)
        return false;
    // An unchanged copy is handled here and only its attributes are taken into the local pair.
    google.SetHandled();
    AttributeStep(local, google);
    return true;
}

// A Google change found by the check: an absent event on either side or any difference takes the
// change; otherwise a whole event takes Google's stamp, an occurrence nothing, and both are
// handled.
HRESULT CSyncManGoogleEvents::CheckGoogleChangeStep(CSyncObj& local, CSyncObj& google)
{
    const CEventObj* le = EventOf(local);
    const CEventObj* ge = EventOf(google);
    SeriesClock clock;
    const SeriesClock* own = le && ge ? ClockOfSeries(local, clock) : nullptr;
    const bool differ =
        !le || !ge ||
        (google.IsOccurrenceOnly() ? CompareExceptionLists(*le, *ge, own) : EventsDiffer(*le, *ge, own)) != 0;
    if (differ)
        return TakeChangeAllowedStep(local, google);
    if (!google.IsOccurrenceOnly())
        TakeGoogleStamp(local, google);
    HandleBoth(local, google);
    return S_OK;
}

// Merges Google's change and then runs the local allowed step before handling both; an ended pair
// is already handled.
HRESULT CSyncManGoogleEvents::TakeChangeAllowedStep(CSyncObj& local, CSyncObj& google)
{
    const ChangedMerge merge = ChangedPairStep(local, google);
    if (merge.failure != S_OK)
        return LOG_ERROR(merge.failure);
    if (merge.ended)
        return S_OK;
    LocalAllowedStep(local, google);
    HandleBoth(local, google);
    return S_OK;
}

// ---- what no pair explained

HRESULT CSyncManGoogleEvents::BindNewGoogleItem(CSyncObj& google, bool& bound)
{
    // Binds a Google entry without a pair to a local event that compares positive with equal
    // overrides; bound reports whether one was found.
    bound = false;
    int compared = 0;
    // Each call of the predicate writes compared, and the code below reads it as the comparison
    // for the returned match.
    CSyncObj* match = FindBindCandidate([&](CSyncObj& local) {
        compared = CompareObjects(local, google, 0);
        return compared > 0 && (compared & kCompareOverridesEqual);
    });
    if (!match)
        return S_OK;
    CSyncObj& local = *match;
    AttributeStep(local, google);
    MergeStep(local, google, false);
    local.SetGoogleId(google.GetGoogleId());
    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    if (filter == kFilterInclude) {
        // The record is added for the new binding; Google is updated only when the reminders
        // differ and the run does not go from Google.
        local.recordAction = kSyncActionAdd;
        const bool remindersDiffer = !(compared & kCompareRemindersEqual);
        local.googleAction =
            remindersDiffer && direction_ != kDirectionFromGoogle ? kSyncActionUpdate : kSyncActionNone;
    } else if (ExcludedToDelete(filter)) {
        local.googleAction = kSyncActionDelete;
    }
    HandleBoth(local, google);
    bound = true;
    return S_OK;
}

// Clears settled, then binds the entry only if it is an insert a local event sent without a
// record.
HRESULT CSyncManGoogleEvents::SettleNewGoogleItem(CSyncObj& google, bool verifying, bool& settled)
{
    settled = false;
    return BindUnrecordedInsert(google, verifying, settled);
}

// Finds the local event whose client id equals a Google id. The map is built once, on first use,
// from local pairs without a Google id, with a nonzero record id and not deleted locally. Each of
// the store's candidate ids that is not empty maps to its pair; when two pairs give the same id,
// emplace keeps the first.
CSyncObj* CSyncManGoogleEvents::LocalSentAs(WStringView googleId)
{
    const ISyncEventsStore* store = EventsStore();
    if (!store)
        return nullptr;
    if (!insertIds_) {
        insertIds_.emplace();
        for (const auto& object : localObjects_) {
            CSyncObj& local = *object;
            if (!local.HasNoGoogleId() || local.recordId == 0 || local.localState == kSyncStateDeleted)
                continue;
            for (int candidate = 0; candidate < ISyncEventsStore::kClientIdCandidates; ++candidate) {
                const std::string id = store->ClientEventId(local, candidate);
                if (!id.empty())
                    insertIds_->emplace(platform::ToUtf16Lenient(id), &local);
            }
        }
    }
    const auto found = insertIds_->find(WString(googleId));
    if (found == insertIds_->end())
        return nullptr;
    CSyncObj* local = found->second;
    // The matched id is erased so it binds only once; the pair's other candidate ids stay in the
    // map.
    insertIds_->erase(found);
    return local;
}

// Binds a Google entry to the local event that sent it as an insert without a record. During the
// check after sending only a failed insert qualifies, otherwise only an unhandled one; a pair that
// already has a Google id or is being deleted locally is skipped.
HRESULT CSyncManGoogleEvents::BindUnrecordedInsert(CSyncObj& google, bool verifying, bool& bound)
{
    bound = false;
    CSyncObj* local = LocalSentAs(google.GetGoogleId());
    // every local pair is handled by the time of the check after sending,
    // which finds the inserts Google made though it answered with an error
    if (!local || !local->HasNoGoogleId() || (verifying ? !IsFailedInsert(*local) : local->IsHandled()) ||
        local->localAction == kSyncActionDelete)
        return S_OK;
    LOG_LINE(u"BIND SENT " + local->keyText + u" " + google.GetGoogleId(), LOG_LEVEL_INFO);
    // Google holds what an earlier run sent, and either side may have changed
    // since. The run that sent it recorded the item as sent: the local item
    // changed since when its contents differ. Google's copy of an item as
    // sent changed when it holds what the item does not (what it lacks that
    // run may not have finished sending), else when Google stamped it anew
    // after it made it. With no such record both count as changed, so the
    // times and "Conflicts" decide. A copy neither side changed goes again.
    const CBackupItem* sent = verifying ? nullptr : SentRecordOf(*local);
    // The local event counts as unchanged since sending when its content checksum equals the one
    // in the sent record.
    const bool asSent = sent && ContentChecksumOf(*local) == sent->checksum;
    const CEventObj* ours = EventOf(*local);
    const CEventObj* copy = EventOf(google);
    SeriesClock clock;
    // For example, with a sent record and equal checksums, events that do not differ give false
    // and the pair is rebound as local newer; with differing checksums, a Google modified time
    // later than its created time gives true and the pair is rebound as both changed.
    const bool googleChanged = !sent || !ours || !copy ||
                               (asSent ? EventsDiffer(*ours, *copy, ClockOfSeries(*local, clock)) != 0
                                       : copy->GetModifiedTime() > copy->GetCreatedTime());
    const HRESULT hr = RebindPair(*local, google,
                                  !googleChanged ? RebindAs::LocalNewer
                                  : asSent       ? RebindAs::GoogleNewer
                                                 : RebindAs::BothChanged);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    bound = true;
    return S_OK;
}

// Adds a Google entry without a local pair to the data file; an entry without an item or one the
// data file does not allow is only marked handled.
HRESULT CSyncManGoogleEvents::AddGoogleItemLocally(CSyncObj& google)
{
    if (!google.GetItem() || !IsObjectAllowed(*google.GetItem())) {
        google.SetHandled();
        return S_OK;
    }
    if (google.IsOccurrenceOnly()) {
        // An occurrence needs its series: a series deleted or unusable keeps the entry on Google
        // only, other failures than not-found fail, and a lookup that leaves no item ends the
        // entry as handled.
        const HRESULT hr = LookUpSeries(google);
        // a series the data file cannot take (named in the summary) stays on
        // Google with its occurrences, as does one that is gone
        if ((hr == S_OK && google.googleState == kSyncStateDeleted) || hr == E_UNUSABLE_DATA) {
            LOG_SYNC_OBJ(*this, LOG_LEVEL_INFO, u"READ", google, google.googleState);
            google.SetHandled();
            return S_OK;
        }
        if (hr != S_OK && hr != E_HTTP_NOT_FOUND)
            return LOG_ERROR(hr);
        if (!google.GetItem()) {
            google.SetHandled();
            return S_OK;
        }
    }
    // The new local pair is then filtered: only an exclusion that deletes changes its Google
    // action.
    CSyncObj& local = AppendLocalPair(google);
    if (ExcludedToDelete(CheckItemFilter(*local.GetItem())))
        local.googleAction = kSyncActionDelete;
    HandleBoth(local, google);
    return S_OK;
}

// Works through the store's orphan ids when the store is set to delete orphans. The non-empty ids
// are counted for the warning log, and the step ends when there are none.
void CSyncManGoogleEvents::DeleteOrphans()
{
    ISyncEventsStore* store = EventsStore();
    if (!store || !store->GetDeleteOrphans())
        return;
    std::vector<WString>& ids = store->GetOrphanIds();
    int count = 0;
    for (const WString& id : ids)
        if (!id.empty())
            ++count;
    if (count == 0)
        return;
    LOG_LINE(platform::FormatW(u"%d", count), LOG_LEVEL_WARNING);
    // occurrences whose series Google no longer lists are deleted on Google
    for (WString& id : ids) {
        if (id.empty())
            continue;
        // An id with no Google entry in this run gets a placeholder local pair, deleted locally,
        // deleted on Google and already handled, so only the save acts on it.
        if (!FindServerObj({}, id)) {
            auto orphan = std::make_unique<CSyncObj>(kItemKindEvent, 0, id, nullptr);
            orphan->localState = kSyncStateDeleted;
            orphan->googleAction = kSyncActionDelete;
            orphan->SetHandled();
            localObjects_.push_back(std::move(orphan));
        }
        // Every id is cleared whether or not a placeholder was made, so the store's list does not
        // yield it again.
        id.clear();
    }
}

// A newly sent recurring local event is marked to send its series as a whole.
void CSyncManGoogleEvents::NewLocalItemSent(CSyncObj& local)
{
    if (IsRecurringItem(local))
        SetResend(local, kSyncPassSendSeries);
}

void CSyncManGoogleEvents::EndRemainingPairs() { DeleteOrphans(); }

// The insert-id map is cleared before the pass so the first lookup builds it from this run's
// pairs, and again afterwards so none of its pointers remain once the pass ends.
HRESULT CSyncManGoogleEvents::SyncRemainingObjects(int32_t)
{
    // the insert ids point into this run's local list
    insertIds_.reset();
    const HRESULT hr = SyncRemainingPairs();
    insertIds_.reset();
    return hr;
}
