// The decision rules of the tasks: for every pair of a local task and a Google
// task, what happens in the data file, on Google and to the pair's stored
// record, by direction. The rules only set the action bytes; the stores carry
// them out when they save.

#include "sync/SyncManGoogleTasks.h"

#include "calendar/TaskObj.h"
#include "framework/ResultCodes.h"
#include "sync/BackupItem.h"
#include "sync/SyncRulesCommon.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <iterator>

namespace {

using S = TaskRuleStep;
using Row = RuleRow<TaskRuleStep>;

// The one-letter names shorten the action bytes in the outcome columns of the rows below, which
// run local, google, record, then marks, as the column heading in kTwoWayRows reads.
constexpr uint8_t _ = kKeep;
constexpr uint8_t N = kSyncActionNone;
constexpr uint8_t A = kSyncActionAdd;
constexpr uint8_t U = kSyncActionUpdate;
constexpr uint8_t D = kSyncActionDelete;
// deleted on Google when the pair has a Google id
constexpr uint8_t DG = kDeleteOnGoogle;

// sent to Google again as a new task
constexpr uint8_t kNewTask = kMarkNewGoogleId;
// Both marks in one byte, for the rows of the check after sending that meet a task deleted on
// Google.
constexpr uint8_t kGoneClear = kMarkKnownGone | kMarkClearPass;

// clang-format off

// Two-way. A task deleted on Google leaves the data file unless a local edit
// sends it again as a new task; without a Google entry a full run deletes it
// locally.
constexpr Row kTwoWayRows[] = {
    // need                                          unless      local google record marks          then
    {kGoogleMissing | kFullRun | kLocalDeleted,      0,          {N, _, D, kMarkGoneFromGoogle},    S::kHandled},
    {kGoogleMissing | kFullRun,                      0,          {D, _, D, kMarkGoneFromGoogle},    S::kHandled},
    {kGoogleMissing | kLocalModified,                0,          {_, U, U},                         S::kAloneFilter},
    {kGoogleMissing | kLocalDeleted | kKnownGone,    0,          {_, _, D},                         S::kHandled},
    {kGoogleMissing | kLocalDeleted,                 0,          {_, DG, _},                        S::kHandled},
    {kGoogleMissing | kLocalUnchanged,               0,          {},                                S::kHandled},
    {kGoogleMissing,                                 0,          {},                                S::kHandledInvalid},
    {kLocalDeleted | kGoogleDeleted,                 0,          {N, N, D},                         S::kHandled},
    {kLocalDeleted,                                  0,          {_, DG, _},                        S::kHandled},
    // the local edit brings the task back, as a new task
    {kGoogleDeleted | kLocalModified,                kNoItem,    {_, A, U, kNewTask},               S::kHandled},
    {kGoogleDeleted,                                 0,          {D, N, D, kMarkKnownGone},         S::kHandled},
    {0,                                              0,          {},                                S::kBothLive},
};

// Two-way, neither side deleted (after what a full run settles first).
constexpr Row kTwoWayChangeRows[] = {
    {kLocalModified | kGoogleModified,               0,          {},                                S::kResolveConflict},
    {kFullRun | kLocalUnchanged | kGoogleUnchanged,  0,          {},                                S::kResolveConflict},
    {kGoogleModified,                                0,          {},                                S::kTakeGoogleChange},
    {kLocalModified,                                 0,          {},                                S::kSendLocalChange},
    {0,                                              0,          {},                                S::kTwoWayTail},
};

// Data file to Google: a task gone from Google is sent again as a new one.
constexpr Row kToGoogleRows[] = {
    {kGoogleMissing | kFullRun | kLocalDeleted,      0,          {N, N, D, kMarkGoneFromGoogle},    S::kAloneFilter},
    {kGoogleMissing | kFullRun | kLocalModified,     0,          {_, A, U, kMarkGoneFromGoogle | kNewTask}, S::kAloneFilter},
    {kGoogleMissing | kFullRun | kLocalUnchanged,    0,          {_, A, _, kMarkGoneFromGoogle | kNewTask}, S::kAloneFilter},
    {kGoogleMissing | kFullRun,                      0,          {_, _, _, kMarkGoneFromGoogle},    S::kInvalid},
    {kGoogleMissing | kLocalDeleted | kSeenDeleted,  0,          {N, N, D},                         S::kAloneFilter},
    {kGoogleMissing | kLocalDeleted,                 0,          {_, DG, D},                        S::kAloneFilter},
    {kGoogleMissing | kLocalModified,                0,          {_, U, U},                         S::kAloneFilter},
    {kGoogleMissing | kLocalUnchanged,               0,          {},                                S::kAloneFilter},
    {kGoogleMissing,                                 0,          {},                                S::kInvalid},
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, D},                         S::kHandled},
    {kGoogleDeleted | kLocalModified,                0,          {_, _, U},                         S::kSendLocal},
    {kGoogleDeleted | kFullRun,                      0,          {_, _, U},                         S::kSendLocal},
    {kGoogleDeleted,                                 0,          {_, _, U},                         S::kToGoogleTail},
    {kLocalDeleted,                                  0,          {_, DG, _},                        S::kToGoogleTail},
    {kLocalModified,                                 0,          {},                                S::kSendLocal},
    {kFullRun,                                       0,          {},                                S::kSendLocal},
    {0,                                              0,          {},                                S::kToGoogleTail},
};

// Google to data file: a change made only in the data file is neither sent nor undone.
constexpr Row kFromGoogleRows[] = {
    {kGoogleMissing | kFullRun,                      0,          {D, _, D, kMarkGoneFromGoogle},    S::kHandled},
    {kGoogleMissing,                                 0,          {},                                S::kHandled},
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, D},                         S::kHandled},
    {kGoogleDeleted,                                 0,          {D, N, D},                         S::kHandled},
    {kGoogleModified,                                0,          {},                                S::kTakeGoogle},
    {kFullRun | kLocalUnchanged | kGoogleUnchanged,  0,          {},                                S::kTakeGoogle},
    {0,                                              0,          {},                                S::kHandled},
};

// The check after sending, two-way. A deletion this run sent ("DCT", "DFT")
// keeps the local task; one made by someone else on Google removes it.
constexpr Row kCheckTwoWayRows[] = {
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, D, kGoneClear},             S::kHandled},
    {kGoogleDeleted | kSavedDeletion,                0,          {N, N, D, kGoneClear},             S::kHandled},
    {kGoogleDeleted,                                 0,          {D, N, D, kGoneClear},             S::kHandled},
    {kGoogleModified,                                0,          {},                                S::kCheckGoogleChange},
    {0,                                              0,          {},                                S::kHandled},
};

// The check after sending, data file to Google.
constexpr Row kCheckToGoogleRows[] = {
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, D},                         S::kHandled},
    {kGoogleDeleted,                                 0,          {_, _, D},                         S::kHandled},
    {0,                                              0,          {},                                S::kHandled},
};

// The check after sending, Google to data file.
constexpr Row kCheckFromGoogleRows[] = {
    {kGoogleDeleted | kLocalDeleted,                 0,          {N, N, D, kMarkClearPass},         S::kHandled},
    {kGoogleDeleted,                                 0,          {D, N, D, kMarkClearPass},         S::kHandled},
    {kGoogleModified,                                0,          {},                                S::kTakeChangeAllowed},
    {0,                                              0,          {},                                S::kAllowed},
};

// What a conflict's resolution leaves to do, by ResolveConflict's result.
constexpr Outcome kConflictOutcomes[] = {
    {_, U, _, kMarkPartnerSettled},  // the local task is sent
    {U, _, U},                       // it took Google's
    {U, U, _},                       // it took Google's and split off a completed occurrence
    {_, _, U},
};

// clang-format on

static_assert(IsWellFormedTable(kTwoWayRows) && IsWellFormedTable(kTwoWayChangeRows) &&
              IsWellFormedTable(kToGoogleRows) && IsWellFormedTable(kFromGoogleRows) &&
              IsWellFormedTable(kCheckTwoWayRows) && IsWellFormedTable(kCheckToGoogleRows) &&
              IsWellFormedTable(kCheckFromGoogleRows));

}  // namespace

// ---- the handlers: the direction's table, then its step

HRESULT CSyncManGoogleTasks::SyncServerObjTwoWay(int32_t, CSyncObj& local)
{
    // A pair the partner search says to leave alone returns S_OK with nothing set, not even
    // handled.
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    CSyncObj* google = partner.google;
    // Runs before the private check and the table, so PairFacts reads the Google task with the
    // local record's id and key and with a state drawn from its Google time.
    if (google)
        PairWithLocal(local, *google);
    if (KeepPrivateItem(local, google, false))
        return S_OK;
    // fullSync_ becomes the full-run fact. Every table ends in a row whose need is 0, which covers
    // any facts the rows above it do not name.
    return RunRuleStep(DecideRow(kTwoWayRows, PairFacts(local, google, fullSync_ != 0), local, google), local, google);
}

// Despite the name, this handler decides with kToGoogleRows, the data-file-to-Google table. It
// only runs AttributeStep, not PairWithLocal, so the Google task's state is not reckoned here from
// its time.
HRESULT CSyncManGoogleTasks::SyncServerObjServerToClient(int32_t, CSyncObj& local)
{
    // A requested stop ends the pass before this pair is touched; the two-way handler has no such
    // check.
    RETURN_IF_STOP_REQUESTED();
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    CSyncObj* google = partner.google;
    if (google)
        AttributeStep(local, *google);
    if (KeepPrivateItem(local, google, false))
        return S_OK;
    return RunRuleStep(DecideRow(kToGoogleRows, PairFacts(local, google, fullSync_ != 0), local, google), local,
                       google);
}

// Decides with kFromGoogleRows, the Google-to-data-file table. No attribute step runs before the
// private check.
HRESULT CSyncManGoogleTasks::SyncServerObjClientToServer(int32_t, CSyncObj& local)
{
    RETURN_IF_STOP_REQUESTED();
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    CSyncObj* google = partner.google;
    if (KeepPrivateItem(local, google, false))
        return S_OK;
    return RunRuleStep(DecideRow(kFromGoogleRows, PairFacts(local, google, fullSync_ != 0), local, google), local,
                       google);
}

// The client handlers start from a Google task and use the tables of the check after sending.
HRESULT CSyncManGoogleTasks::SyncClientObjTwoWay(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    // A Google task with no local partner is left as it is here and is not marked handled.
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    if (KeepPrivateItem(local, &google, false))
        return S_OK;
    // When the reloaded task keeps its time and still equals the local one, only the Google task
    // is marked handled; the local pair keeps whatever state it already has.
    if (ReloadedAttributeStep(local, google) && CompareTasks(local, google) == kCompareTasksSame) {
        google.SetHandled();
        return S_OK;
    }
    // The local side takes the reloaded Google state before the table decides, so the facts drawn
    // from it match Google's copy.
    local.googleState = google.googleState;
    return RunRuleStep(DecideRow(kCheckTwoWayRows, PairFacts(local, &google, fullSync_ != 0), local, &google), local,
                       &google);
}

HRESULT CSyncManGoogleTasks::SyncClientObjServerToClient(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    AttributeStep(local, google);
    if (KeepPrivateItem(local, &google, false))
        return S_OK;
    return RunRuleStep(DecideRow(kCheckToGoogleRows, PairFacts(local, &google, fullSync_ != 0), local, &google), local,
                       &google);
}

HRESULT CSyncManGoogleTasks::SyncClientObjClientToServer(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    if (KeepPrivateItem(local, &google, false))
        return S_OK;
    // The shortcut below needs all three: the same Google time, a local item flagged recurring,
    // and CompareTasks giving kCompareTasksSame. A task that is not recurring goes to the table
    // even when it is equal.
    const bool sameTime = ReloadedAttributeStep(local, google);
    if (sameTime && local.GetItem() && local.GetItem()->HasStateFlags(kStateRecurring) &&
        CompareTasks(local, google) == kCompareTasksSame) {
        google.SetHandled();
        return S_OK;
    }
    // Only a Google task whose time moved takes the local record before the table decides.
    if (!sameTime)
        TakeLocalRecord(google, local);
    local.googleState = google.googleState;
    return RunRuleStep(DecideRow(kCheckFromGoogleRows, PairFacts(local, &google, fullSync_ != 0), local, &google),
                       local, &google);
}

// ---- the steps the tables name

HRESULT CSyncManGoogleTasks::RunRuleStep(TaskRuleStep step, CSyncObj& local, CSyncObj* google)
{
    // This first switch holds the steps that need no Google task. Every later step needs one, and
    // a null google there fails.
    switch (step) {
    case S::kHandled:
        local.SetHandled();
        if (google)
            google->SetHandled();
        return S_OK;
    case S::kInvalid: return LOG_ERROR(E_INVALID_VALUE);
    // Unlike kInvalid, the local pair is marked handled before the error is returned, so it is not
    // met again as unexplained.
    case S::kHandledInvalid: local.SetHandled(); return LOG_ERROR(E_INVALID_VALUE);
    case S::kAloneFilter:
        // A local task the filters delete goes from Google when the pair has a Google id, and its
        // record is deleted too; it is handled either way.
        if (FilteredToDelete(local))
            ApplyOutcome(local, google, {_, DG, D});
        local.SetHandled();
        return S_OK;
    default: break;
    }
    if (!google)
        return LOG_ERROR(E_INVALID_VALUE);
    switch (step) {
    case S::kBothLive: return BothLiveStep(local, *google);
    case S::kResolveConflict: return ResolveConflictStep(local, *google);
    case S::kTakeGoogleChange:
        // Google's side wins here. RemoveWhenDone gets the first say, since a completed task
        // marked to go once done leaves both sides instead of being updated.
        MergeSyncObjState(local, *google, TRUE);
        if (RemoveWhenDone(local, *google))
            return S_OK;
        ApplyOutcome(local, google, {U, _, U});
        return TwoWayTailStep(local, *google);
    case S::kSendLocalChange: return SendLocalChangeStep(local, *google);
    case S::kTwoWayTail: return TwoWayTailStep(local, *google);
    case S::kSendLocal: return SendLocalStep(local, *google);
    case S::kToGoogleTail: return ToGoogleTailStep(local, *google);
    case S::kTakeGoogle:
        // CompareObjects ignores the mode for tasks, and kCompareTasksSame is 7. An equal pair
        // only takes Google's stamp; otherwise the local task and its record are updated.
        if (CompareObjects(local, *google, 1) != kCompareTasksSame) {
            MergeSyncObjState(local, *google, TRUE);
            ApplyOutcome(local, google, {U, _, U});
        } else {
            TakeGoogleStamp(local, *google);
        }
        return RunRuleStep(S::kHandled, local, google);
    case S::kCheckGoogleChange: return CheckGoogleChangeStep(local, *google);
    // Google's change is merged into the local task, then the case falls through to the
    // local-allowed step and handling that kAllowed does alone.
    case S::kTakeChangeAllowed: MergeSyncObjState(local, *google, TRUE); [[fallthrough]];
    case S::kAllowed: LocalAllowedStep(local, *google); return RunRuleStep(S::kHandled, local, google);
    default: return LOG_ERROR(E_INVALID_VALUE);
    }
}

bool CSyncManGoogleTasks::FilteredToDelete(const CSyncObj& local)
{
    // An item that is missing counts as included, so it is never filtered to deletion.
    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    // Each filter kind deletes only while its own setting is on: excluded tasks with
    // filterDelete_, completed ones with completedDelete_, and tasks outside the window with
    // outsideDelete_.
    return (filter == kFilterExcluded && filterDelete_) || (filter == kFilterCompletedTask && completedDelete_) ||
           (filter == kFilterOutsideRange && outsideDelete_);
}

bool CSyncManGoogleTasks::RemoveWhenDone(CSyncObj& local, CSyncObj& google)
{
    // With no item there is nothing to test, and false leaves the caller to go on.
    const CBaseObj* item = local.GetItem();
    if (!item || !item->HasStateFlags(kTaskFlagRemoveWhenDone | kStateCompleted))
        return false;
    // Deleted locally, on Google and in the record, then both sides are handled, so the caller
    // must stop at once when this gives true.
    ApplyOutcome(local, &google, {D, DG, D});
    HandleBoth(local, google);
    return true;
}

void CSyncManGoogleTasks::PairWithLocal(CSyncObj& local, CSyncObj& google)
{
    // The Google task takes the local pair's record id and key, on the pair and on its item alike.
    // The record id is narrowed to 32 bits for the item.
    google.recordId = local.recordId;
    google.keyText = local.keyText;
    if (CBaseObj* item = google.GetItem()) {
        item->SetRecordId(static_cast<uint32_t>(local.recordId));
        item->SetSyncKey(local.keyText);
    }
    // Read before AttributeStep runs, so the state compares Google's time with the time the local
    // pair held beforehand.
    const FILETIME previous = local.googleTime;
    AttributeStep(local, google);
    // A Google deletion keeps its state. Otherwise equal times mean unchanged and any other time
    // means modified.
    if (google.googleState != kSyncStateDeleted) {
        googleStore_->ComputeObjectChecksum(google);
        google.googleState = FileTimeEquals(google.googleTime, previous) ? kSyncStateUnchanged : kSyncStateModified;
    }
    // The local pair mirrors the result, which PairFacts reads through it.
    local.googleState = google.googleState;
}

HRESULT CSyncManGoogleTasks::BothLiveStep(CSyncObj& local, CSyncObj& google)
{
    // Google stamps a task anew for what the data file does not keep (a move in
    // the list, a save with the values it had): that alone is no change, but a
    // task that goes once done goes as the merge would let it.
    const bool googleStampOnly = google.googleState == kSyncStateModified && local.localState != kSyncStateModified;
    // Compared only on a full run or a Google-only stamp, where an equal pair needs nothing sent
    // either way. Anything else goes to kTwoWayChangeRows.
    if ((fullSync_ || googleStampOnly) && CompareObjects(local, google, 1) == kCompareTasksSame) {
        // equal on both sides: neither is changed
        TakeGoogleStamp(local, google);
        // Only a stamp-only change lets RemoveWhenDone act here. On a full run with no change the
        // tail runs as usual.
        if (googleStampOnly && RemoveWhenDone(local, google))
            return S_OK;
        return TwoWayTailStep(local, google);
    }
    // Reached when the pair differs, or when neither a full run nor a stamp-only change applies.
    const TaskRuleStep step = DecideRow(kTwoWayChangeRows, PairFacts(local, &google, fullSync_ != 0), local, &google);
    return RunRuleStep(step, local, &google);
}

HRESULT CSyncManGoogleTasks::ResolveConflictStep(CSyncObj& local, CSyncObj& google)
{
    // A Google change that touches nothing the data file keeps is treated as a local change alone:
    // Google's stamp is taken, then the local task is sent.
    if (GoogleChangedNothingHeld(local, google)) {
        TakeGoogleStamp(local, google);
        return SendLocalChangeStep(local, google);
    }
    const int result = ResolveConflict(local, google);
    // The result indexes kConflictOutcomes, whose four rows cover 0 to 3. For example, 2 gives {U,
    // U, _}: the local task is updated and Google gets the series too, after a completed
    // occurrence was split off. Anything outside that range is an error.
    if (result < 0 || result >= static_cast<int>(std::size(kConflictOutcomes)))
        return LOG_ERROR(E_INVALID_VALUE);
    ApplyOutcome(local, &google, kConflictOutcomes[result]);
    if (RemoveWhenDone(local, google))
        return S_OK;
    return TwoWayTailStep(local, google);
}

HRESULT CSyncManGoogleTasks::SendLocalChangeStep(CSyncObj& local, CSyncObj& google)
{
    // CompareTasks gives 7 or 0 for tasks. At 0 the local task is sent. At 7, 7 & 0x2 is 2, so the
    // merge runs but nothing is sent.
    const int compared = CompareObjects(local, google, 1);
    if (compared < 1) {
        local.googleAction = kSyncActionUpdate;
    } else {
        // FALSE here, where the Google-change steps pass TRUE.
        MergeSyncObjState(local, google, FALSE);
        if (!(compared & 0x2))
            local.googleAction = kSyncActionUpdate;
    }
    return TwoWayTailStep(local, google);
}

HRESULT CSyncManGoogleTasks::TwoWayTailStep(CSyncObj& local, CSyncObj& google)
{
    // Every two-way path that reaches the tail ends here: the local-allowed step, a filter
    // deletion on both the Google side and the record, then both sides handled.
    LocalAllowedStep(local, google);
    if (FilteredToDelete(local))
        ApplyOutcome(local, &google, {_, DG, D});
    HandleBoth(local, google);
    return S_OK;
}

HRESULT CSyncManGoogleTasks::SendLocalStep(CSyncObj& local, CSyncObj& google)
{
    // A differing task updates its record. If Google has deleted it, it is added again as a new
    // task; otherwise Google's copy is updated.
    if (CompareObjects(local, google, 1) != kCompareTasksSame) {
        UpdateRecord(local);
        if (google.googleState == kSyncStateDeleted)
            ApplyOutcome(local, &google, {_, A, _, kNewTask});
        else
            local.googleAction = kSyncActionUpdate;
    } else if (fullSync_) {
        TakeGoogleStamp(local, google);
    }
    return ToGoogleTailStep(local, google);
}

HRESULT CSyncManGoogleTasks::ToGoogleTailStep(CSyncObj& local, CSyncObj& google)
{
    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    // In this direction an excluded task, or one outside the window, is only deleted on Google,
    // and its record stays. A completed task with completedDelete_ on loses its record as well,
    // which differs from FilteredToDelete, where every case deletes the record.
    if ((filter == kFilterExcluded && filterDelete_) || (filter == kFilterOutsideRange && outsideDelete_))
        ApplyOutcome(local, &google, {_, DG, _});
    else if (filter == kFilterCompletedTask && completedDelete_)
        ApplyOutcome(local, &google, {_, DG, D});
    HandleBoth(local, google);
    return S_OK;
}

HRESULT CSyncManGoogleTasks::CheckGoogleChangeStep(CSyncObj& local, CSyncObj& google)
{
    // If either side has no task object, the pair takes the merge path, as it does when the two
    // tasks differ.
    const CTaskObj* a = TaskOf(local);
    const CTaskObj* b = TaskOf(google);
    // Google's completion instant goes along, so a completion that Google alone records still
    // counts as a difference.
    if (a && b && !TasksDiffer(*a, *b, {google.googleCompleted})) {
        TakeGoogleStamp(local, google);
    } else {
        MergeSyncObjState(local, google, TRUE);
        // A real change merges Google's task and applies the local-allowed step; a stamp-only one
        // just takes the stamp.
        LocalAllowedStep(local, google);
    }
    HandleBoth(local, google);
    return S_OK;
}

// ---- what no pair explained

template <class Accept>
HRESULT CSyncManGoogleTasks::BindEqual(CSyncObj& google, Accept accept, bool& bound)
{
    // The first local pair that accept takes and that compares equal is bound. With none, bound
    // stays false.
    bound = false;
    CSyncObj* match = FindBindCandidate(
        [&](CSyncObj& local) { return accept(local) && CompareObjects(local, google, 0) == kCompareTasksSame; });
    if (!match)
        return S_OK;
    CSyncObj& local = *match;
    AttributeStep(local, google);
    MergeSyncObjState(local, google, FALSE);
    // The local pair takes the Google id and is recorded as new. Nothing is sent, since Google
    // already holds the same task, unless the filters mark it for deletion on Google.
    local.SetGoogleId(google.GetGoogleId());
    local.recordAction = kSyncActionAdd;
    local.googleAction = kSyncActionNone;
    if (FilteredToDelete(local))
        local.googleAction = kSyncActionDelete;
    HandleBoth(local, google);
    bound = true;
    return S_OK;
}

HRESULT CSyncManGoogleTasks::BindNewGoogleItem(CSyncObj& google, bool& bound)
{
    // Every local candidate is accepted, so equality alone decides the binding.
    return BindEqual(
        google, [](const CSyncObj&) { return true; }, bound);
}

HRESULT CSyncManGoogleTasks::AddGoogleItemLocally(CSyncObj& google)
{
    // A Google task with no item, or one the data file may not hold, is handled and never gets a
    // local pair.
    if (!google.GetItem() || !IsObjectAllowed(*google.GetItem())) {
        google.SetHandled();
        return S_OK;
    }
    // The new local pair is still checked against the filters, so a task that is filtered right
    // away is deleted on Google with its record.
    CSyncObj& local = AppendLocalPair(google);
    if (FilteredToDelete(local))
        ApplyOutcome(local, &google, {_, DG, D});
    HandleBoth(local, google);
    return S_OK;
}

HRESULT CSyncManGoogleTasks::SettleNewGoogleItem(CSyncObj& google, bool verifying, bool& settled)
{
    const CTaskObj* task = TaskOf(google);
    // Blank means not completed, no due date, and an empty title and notes. Any one of these
    // present makes it a real task.
    settled = task && !task->IsCompleted() && !task->HasStateFlags(kStateDueDate) && task->GetSubject().empty() &&
              task->GetDescription().empty();
    if (settled) {
        LOG_LINE(u"EMPTY TASK " + google.GetGoogleId(), LOG_LEVEL_INFO);
        google.SetHandled();
        return S_OK;
    }
    // The check after sending: a task Google made though it answered the
    // insert with an error is the one sent (Google gives it no id of ours).
    return verifying ? BindEqual(google, IsFailedInsert, settled) : BindSentTask(google, settled);
}

HRESULT CSyncManGoogleTasks::BindSentTask(CSyncObj& google, bool& bound)
{
    bound = false;
    const CTaskObj* theirs = TaskOf(google);
    // A deleted Google task, or one without a task object, is never bound.
    if (!theirs || google.googleState == kSyncStateDeleted)
        return S_OK;
    const uint32_t held = HeldHashOf(google);
    // Empty text never counts as a match, so two tasks with no title do not bind by title.
    const auto sameText = [](const CString& a, const CString& b) { return !a.empty() && a == b; };
    CSyncObj* match = FindBindCandidate([&](CSyncObj& local) {
        const CTaskObj* ours = TaskOf(local);
        const CBackupItem* sent = ours ? SentRecordOf(local) : nullptr;
        if (!sent)
            return false;
        // An equal held hash binds at once. A held hash of 0 is never used to match.
        if (sent->heldHash != 0 && held == sent->heldHash)
            return true;
        // Otherwise the local task must be unchanged since it was sent, and its title or its notes
        // must equal Google's.
        return ContentChecksumOf(local) == sent->checksum &&
               (sameText(ours->GetSubject(), theirs->GetSubject()) ||
                sameText(ours->GetDescription(), theirs->GetDescription()));
    });
    if (!match)
        return S_OK;
    const CBackupItem& sent = *SentRecordOf(*match);
    // For example, a local checksum equal to the sent one and a held hash that differs give
    // GoogleNewer; both differing give BothChanged.
    const bool localChanged = ContentChecksumOf(*match) != sent.checksum;
    const bool googleChanged = held != sent.heldHash;
    LOG_LINE(u"BIND SENT " + match->keyText + u" " + google.GetGoogleId(), LOG_LEVEL_INFO);
    bound = true;
    return RebindPair(*match, google,
                      localChanged && googleChanged ? RebindAs::BothChanged
                      : localChanged                ? RebindAs::LocalNewer
                      : googleChanged               ? RebindAs::GoogleNewer
                                                    : RebindAs::NeitherChanged);
}

bool CSyncManGoogleTasks::MaySendNewLocalItem(const CSyncObj& local) const
{
    // Any local state other than deleted lets a new local task be sent.
    return local.localState != kSyncStateDeleted;
}

// The tasks add nothing to the common rest pass.
HRESULT CSyncManGoogleTasks::SyncRemainingObjects(int32_t) { return SyncRemainingPairs(); }
