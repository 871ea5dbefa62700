// The decision rules of the events: for every pair of a local event and a
// Google event, what happens in the data file, on Google and to the pair's
// stored record, by direction. The rules only set the action bytes and the
// pass flags; the stores carry them out when they save.

#include "sync/SyncManGoogleEvents.h"

#include "calendar/EventObj.h"
#include "framework/ResultCodes.h"
#include "platform/Format.h"
#include "stores/SyncStorageGoogleEvents.h"
#include "sync/SyncLog.h"
#include "sync/SyncRulesCommon.h"
#include "sync/SyncStorageBase.h"

#include <vector>

namespace {

CEventObj* EventOf(const CSyncObj& object)
{
    CBaseObj* item = object.GetItem();
    return item && item->GetKind() == kItemKindEvent ? static_cast<CEventObj*>(item) : nullptr;
}

bool IsRecurringItem(const CSyncObj& object)
{
    return object.GetItem() && object.GetItem()->HasStateFlags(kStateRecurring);
}

bool IsGoogleDeleted(const CSyncObj& object) { return (object.itemFlags & kSyncItemGoogleDeleted) != 0; }

// Sending the series again replaces a send of the overrides only.
void SetResend(CSyncObj& object, uint32_t flags)
{
    object.passFlags = (object.passFlags & ~kSyncPassOverridesOnly) | flags;
}

}  // namespace

// ---- steps the rules share

bool CSyncManGoogleEvents::ExcludedToDelete(int filter) const
{
    return (filter == kFilterExcluded && filterDelete_) || (filter == kFilterOutsideRange && outsideDelete_);
}

void CSyncManGoogleEvents::FilterStep(CSyncObj& local, bool twoWay, bool hasPartner)
{
    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    if (filter == kFilterInclude) {
        if (!IsGoogleDeleted(local))
            return;
        // the event comes back on Google
        if (twoWay && local.googleAction == kSyncActionNone) {
            local.googleAction = kSyncActionUpdate;
            if (!hasPartner)
                local.recordAction = kSyncActionUpdate;
        }
        if (IsRecurringItem(local))
            SetResend(local, kSyncPassResendBoth);
        return;
    }
    if (IsGoogleDeleted(local))
        local.googleAction = kSyncActionNone;
    else if (ExcludedToDelete(filter))
        local.googleAction = kSyncActionDelete;
}

HRESULT CSyncManGoogleEvents::OccurrenceOnlyPartnerStep(CSyncObj& local, CSyncObj& google, bool& ended, bool& merged)
{
    ended = false;
    merged = false;
    if (google.googleState != kSyncStateModified || !google.IsOccurrenceOnly())
        return S_OK;
    CEventObj* localEvent = EventOf(local);
    CEventObj* googleEvent = EventOf(google);
    if (localEvent && googleEvent && MergeInstances(*localEvent, *googleEvent, 0, 0) > 0) {
        merged = true;
        return S_OK;
    }
    const HRESULT hr = LookUpSeries(google);
    if (hr == E_HTTP_NOT_FOUND) {
        local.localAction = kSyncActionNone;
        return S_OK;
    }
    if (hr != S_OK)
        return hr;
    if (google.googleState == kSyncStateDeleted) {
        // the whole series is gone from Google
        LOG_SYNC_OBJ(*this, LOG_LEVEL_INFO, u"READ", google, google.googleState);
        HandleBoth(local, google);
        local.localAction = kSyncActionDelete;
        local.googleAction = kSyncActionNone;
        ended = true;
    }
    return S_OK;
}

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
        return S_FALSE;
    }
    return failure;
}

CSyncManGoogleEvents::ChangedMerge CSyncManGoogleEvents::ChangedPairStep(CSyncObj& local, CSyncObj& google)
{
    ChangedMerge result;
    bool merged = false;
    const HRESULT hr = OccurrenceOnlyPartnerStep(local, google, result.ended, merged);
    if (hr != S_OK) {
        result.failure = hr;
        return result;
    }
    if (result.ended || merged)
        return result;
    result.merge = MergeStep(local, google, true);
    if (FAILED(result.merge)) {
        result.failure = result.merge;
        result.merge = S_OK;
    }
    return result;
}

bool CSyncManGoogleEvents::IsAllDaySeriesWithoutOverrides(const CEventObj& event) const
{
    return event.GetInstanceCount() == 0 && IsMidnight(event.GetStart()) &&
           IsMidnight(event.GetStart() + event.GetDuration()) &&
           event.GetDuration().GetTotalDays() >= 1.0 - kOleDateTolerance;
}

bool CSyncManGoogleEvents::SendSeriesAgain(CSyncObj& local)
{
    const CEventObj* event = EventOf(local);
    if (!deepFullSync_ || !event || !event->HasStateFlags(kStateRecurring) || IsAllDaySeriesWithoutOverrides(*event))
        return false;
    LOG_LINE(WString(event->GetSubject()), LOG_LEVEL_INFO);
    local.googleAction = kSyncActionUpdate;
    local.recordAction = kSyncActionUpdate;
    SetResend(local, kSyncPassSendSeries);
    return true;
}

bool CSyncManGoogleEvents::RepairPatternEnd(CSyncObj& local, const CSyncObj& google)
{
    CEventObj* le = EventOf(local);
    const CEventObj* ge = EventOf(google);
    if (!oldStateFlag_ || !le || !ge || !le->HasStateFlags(kStateRecurring) || !ge->HasStateFlags(kStateRecurring))
        return false;
    const uint32_t word = ge->GetRecurrenceWord();
    if (!(word & kRecurHasEnd) || ge->IsRecurrenceEndByCount() || (google.itemFlags & kSyncItemAllDay))
        return false;
    if (le->GetStart() != ge->GetStart() || SpanMinutes(le->GetDuration()) != SpanMinutes(ge->GetDuration()) ||
        (le->GetRecurrenceWord() & ~kRecurCountsAge) != (word & ~kRecurCountsAge) ||
        le->GetInterval() != ge->GetInterval() || le->GetPatternStart() != ge->GetPatternStart() ||
        !(le->GetPatternEnd() > ge->GetPatternEnd()))
        return false;

    // The end moves; the overrides stay as far as they are still occurrences.
    std::vector<std::unique_ptr<CEventInstance>> kept;
    for (int i = 0; i < le->GetInstanceCount(); ++i)
        kept.push_back(std::make_unique<CEventInstance>(*le->GetInstance(i)));
    le->SetRecurrence(le->GetRecurrenceWord(), le->GetWeekStart(), le->GetInterval(), le->GetDayOfMonth(),
                      le->GetOccurrenceCount(), le->GetPatternStart(), ge->GetPatternEnd());
    for (auto& instance : kept)
        le->AppendInstance(std::move(instance));
    const int removed = le->CheckInstances(nullptr);
    LOG_LINE(platform::FormatW(u"%d", removed), LOG_LEVEL_INFO);
    local.localAction = kSyncActionUpdate;
    local.recordAction = kSyncActionUpdate;
    return true;
}

void CSyncManGoogleEvents::AfterChangeRows(CSyncObj& local, CSyncObj& google)
{
    CEventObj* le = EventOf(local);
    CEventObj* ge = EventOf(google);
    if (!le || !ge || !le->HasStateFlags(kStateRecurring) || !ge->HasStateFlags(kStateRecurring))
        return;
    if (fullSync_ && googleStore_->MergeExceptionDates(*le, *ge)) {
        local.localAction = kSyncActionUpdate;
        local.googleAction = kSyncActionUpdate;
        local.recordAction = kSyncActionUpdate;
        if (!(local.passFlags & kSyncPassSendSeries))
            local.passFlags |= kSyncPassOverridesOnly;
    }
    if (deepFullSync_ && le->GetInstanceCount() != ge->GetInstanceCount()) {
        SetResend(local, kSyncPassSendSeries);
        local.googleAction = kSyncActionUpdate;
        local.recordAction = kSyncActionUpdate;
    }
}

void CSyncManGoogleEvents::AddAgain(CSyncObj& local)
{
    LOG_LINE(u"ADD AS NEW " + FormatHexForLog(static_cast<uint32_t>(local.recordId)) + u" " + local.keyText + u" " +
                 local.GetGoogleId(),
             LOG_LEVEL_INFO);
    local.ClearGoogleId();
    local.itemFlags = 0;
    local.sequence = 0;
    local.colorId = 0;
    local.googleState = kSyncStateDeleted;
    local.googleAction = kSyncActionAdd;
    local.recordAction = kSyncActionAdd;
    if (IsRecurringItem(local))
        SetResend(local, kSyncPassResendBoth);
}

// ---- two-way

HRESULT CSyncManGoogleEvents::NoPartnerTwoWay(CSyncObj& local)
{
    if (fullSync_) {
        LOG_LINE(u"NO GOOGLE RECORD " + local.keyText + u" " + local.GetGoogleId(), LOG_LEVEL_WARNING);
        local.itemFlags &= ~kSyncItemGoogleDeleted;
        local.googleState = kSyncStateDeleted;
    }

    if (local.localState == kSyncStateDeleted) {
        if (fullSync_)
            local.recordAction = kSyncActionDelete;
        else if (!IsGoogleDeleted(local))
            local.googleAction = kSyncActionDelete;
        else if (local.recordId == 0)
            local.recordAction = kSyncActionDelete;
        local.SetHandled();
        return S_OK;
    }
    if (local.googleAction == kSyncActionDelete) {
        if (fullSync_)
            local.recordAction = kSyncActionDelete;
        else
            FilterStep(local, true, false);
        local.SetHandled();
        return S_OK;
    }
    if (local.localState == kSyncStateModified) {
        if (fullSync_) {
            AddAgain(local);
        } else {
            local.googleAction = kSyncActionUpdate;
            local.recordAction = kSyncActionUpdate;
        }
    } else if (local.localState == kSyncStateUnchanged) {
        if (fullSync_)
            AddAgain(local);
    } else {
        return LOG_ERROR(E_INVALID_VALUE);
    }

    const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
    if (filter != kFilterInclude && local.googleAction == kSyncActionAdd) {
        // an excluded event is not added again
        local.googleAction = kSyncActionNone;
        local.recordAction = kSyncActionDelete;
        local.passFlags &= ~kSyncPassSendSeries;
    } else {
        FilterStep(local, true, false);
    }
    KeepPrivateFromGoogle(local);
    local.SetHandled();
    return S_OK;
}

HRESULT CSyncManGoogleEvents::SyncServerObjTwoWay(int32_t, CSyncObj& local)
{
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    if (!partner.google)
        return NoPartnerTwoWay(local);
    CSyncObj& google = *partner.google;
    AttributeStep(local, google);
    local.googleState = google.googleState;

    // ---- a side deleted
    const bool localDeleted = local.localState == kSyncStateDeleted;
    const bool googleDeleted = google.googleState == kSyncStateDeleted;
    if (localDeleted && googleDeleted) {
        local.itemFlags |= kSyncItemGoogleDeleted;
        local.localAction = kSyncActionNone;
        local.googleAction = kSyncActionNone;
        local.recordAction = kSyncActionUpdate;
        HandleBoth(local, google);
        return S_OK;
    }
    if (localDeleted) {
        if (!IsGoogleDeleted(local))
            local.googleAction = kSyncActionDelete;
        HandleBoth(local, google);
        return S_OK;
    }
    if (googleDeleted) {
        const CBaseObj* item = local.GetItem();
        const int filter = item ? CheckItemFilter(*item) : kFilterInclude;
        bool decided = false;
        if (IsGoogleDeleted(local)) {
            LOG_ERROR_TEXT(S_FALSE, local.GetGoogleId());
            if (!item || filter != kFilterInclude) {
                local.googleAction = kSyncActionNone;
                decided = true;
            }
        } else if (item && filter != kFilterInclude) {
            // an excluded event stays in the data file
            local.itemFlags |= kSyncItemGoogleDeleted;
            local.googleAction = kSyncActionNone;
            local.recordAction = kSyncActionUpdate;
            local.passFlags = 0;
            decided = true;
        }
        if (!decided) {
            local.passFlags = 0;
            if (item && local.localState == kSyncStateModified) {
                // the local change brings the event back
                local.itemFlags |= kSyncItemGoogleDeleted;
                local.googleAction = kSyncActionUpdate;
                local.recordAction = kSyncActionUpdate;
            } else {
                local.localAction = kSyncActionDelete;
                local.googleAction = kSyncActionNone;
                local.recordAction = kSyncActionDelete;
            }
        }
        HandleBoth(local, google);
        return S_OK;
    }

    // ---- neither side deleted
    bool useTable = true;
    bool untouched = false;
    if (fullSync_) {
        SendSeriesAgain(local);
        if (RepairPatternEnd(local, google)) {
            useTable = false;
        } else if (CompareObjects(local, google, 1) == kCompareSame) {
            TakeGoogleTime(local, google);
            local.googleState = kSyncStateNone;
            useTable = false;
        }
    }
    if (useTable) {
        const uint8_t localState = local.localState;
        const uint8_t googleState = google.googleState;
        bool changeRow = false;
        if ((localState == kSyncStateModified && googleState == kSyncStateModified) ||
            (fullSync_ && localState == kSyncStateUnchanged && googleState == kSyncStateUnchanged)) {
            changeRow = true;
            switch (ResolveConflict(local, google)) {
            case kMergeLocalKept:
                local.googleAction = kSyncActionUpdate;
                local.recordAction = kSyncActionUpdate;
                if (IsRecurringItem(local))
                    SetResend(local, kSyncPassResendBoth);
                google.googleState = kSyncStateNone;
                break;
            case kMergeTookGoogle:
                local.localAction = kSyncActionUpdate;
                local.recordAction = kSyncActionUpdate;
                break;
            case kMergeLocalOverridesKept:
                local.googleAction = kSyncActionUpdate;
                local.recordAction = kSyncActionUpdate;
                local.localAction = kSyncActionUpdate;
                break;
            case kMergeAlreadyEqual: break;
            case kMergeLookupFailed:
                if (lookupFailure_ != E_HTTP_NOT_FOUND)
                    return LOG_ERROR(lookupFailure_);
                local.localAction = kSyncActionNone;
                break;
            default: return LOG_ERROR(E_INVALID_VALUE);
            }
        } else if (googleState == kSyncStateModified) {
            const ChangedMerge merge = ChangedPairStep(local, google);
            if (merge.failure != S_OK)
                return LOG_ERROR(merge.failure);
            if (merge.ended)
                return S_OK;
            untouched = merge.merge == S_FALSE;
        } else if (localState == kSyncStateModified) {
            changeRow = true;
            local.recordAction = kSyncActionUpdate;
            const int compared = CompareObjects(local, google, 1);
            if (compared == 0) {
                local.googleAction = kSyncActionUpdate;
                if (deepFullSync_ && IsRecurringItem(local))
                    SetResend(local, kSyncPassSendSeries);
            } else {
                MergeStep(local, google, false);
                local.googleAction = (compared & kCompareRemindersEqual) ? kSyncActionNone : kSyncActionUpdate;
                if (!(compared & kCompareOverridesEqual)) {
                    local.googleAction = kSyncActionUpdate;
                    CEventObj* le = EventOf(local);
                    CEventObj* ge = EventOf(google);
                    if (le && ge && le->HasStateFlags(kStateRecurring) && ge->HasStateFlags(kStateRecurring) &&
                        MergeInstances(*le, *ge, 1, 0) > 0)
                        local.localAction = kSyncActionUpdate;
                }
            }
        }
        if (changeRow)
            AfterChangeRows(local, google);
    }
    if (!untouched)
        LocalAllowedStep(local, google);
    FilterStep(local, true, true);
    HandleBoth(local, google);
    return S_OK;
}

// ---- data file to Google

HRESULT CSyncManGoogleEvents::SyncServerObjServerToClient(int32_t, CSyncObj& local)
{
    RETURN_IF_STOP_REQUESTED();
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    if (!partner.google) {
        if (fullSync_) {
            local.googleState = kSyncStateDeleted;
            if (local.localState == kSyncStateDeleted) {
                local.itemFlags |= kSyncItemGoogleDeleted;
                local.localAction = kSyncActionNone;
                local.googleAction = kSyncActionNone;
                local.recordAction = kSyncActionUpdate;
                local.SetHandled();
                return S_OK;
            }
            if (local.localState == kSyncStateModified || local.localState == kSyncStateUnchanged) {
                local.itemFlags |= kSyncItemGoogleDeleted;
                local.googleAction = kSyncActionUpdate;
                if (local.localState == kSyncStateModified)
                    local.recordAction = kSyncActionUpdate;
            }
        } else if (local.localState == kSyncStateDeleted) {
            if (!IsGoogleDeleted(local))
                local.googleAction = kSyncActionDelete;
            else if (local.recordId == 0)
                local.recordAction = kSyncActionDelete;
            local.SetHandled();
            return S_OK;
        } else if (local.localState == kSyncStateModified) {
            local.googleAction = kSyncActionUpdate;
            local.recordAction = kSyncActionUpdate;
        } else if (local.localState != kSyncStateUnchanged) {
            return S_OK;
        }
        // what the filter says of an event Google does not have
        const int filter = local.GetItem() ? CheckItemFilter(*local.GetItem()) : kFilterInclude;
        if (filter != kFilterInclude) {
            if (IsGoogleDeleted(local))
                local.googleAction = kSyncActionNone;
            else if (ExcludedToDelete(filter))
                local.googleAction = kSyncActionDelete;
        }
        KeepPrivateFromGoogle(local);
        local.SetHandled();
        return S_OK;
    }

    CSyncObj& google = *partner.google;
    AttributeStep(local, google);
    if (google.googleState == kSyncStateDeleted) {
        local.googleState = kSyncStateDeleted;
        local.itemFlags |= kSyncItemGoogleDeleted;
        local.recordAction = kSyncActionUpdate;
        if (local.localState == kSyncStateDeleted) {
            local.localAction = kSyncActionNone;
            local.googleAction = kSyncActionNone;
            HandleBoth(local, google);
            return S_OK;
        }
    }
    if (local.localState == kSyncStateDeleted) {
        if (!IsGoogleDeleted(local))
            local.googleAction = kSyncActionDelete;
    } else {
        bool decided = false;
        if (fullSync_) {
            if (SendSeriesAgain(local)) {
                decided = true;
            } else if (CompareObjects(local, google, 1) == kCompareSame) {
                TakeGoogleTime(local, google);
                local.googleState = kSyncStateNone;
                decided = true;
            }
        }
        if (!decided && (local.localState == kSyncStateModified || fullSync_)) {
            if (google.IsOccurrenceOnly()) {
                local.googleAction = kSyncActionUpdate;
                local.recordAction = kSyncActionUpdate;
            } else if (CompareObjects(local, google, 1) != kCompareSame) {
                local.googleAction = kSyncActionUpdate;
                local.recordAction = kSyncActionUpdate;
                const CEventObj* le = EventOf(local);
                const CEventObj* ge = EventOf(google);
                if (IsRecurringItem(local) && (fullSync_ || !le || !ge || !IsSameRecurrence(*le, *ge)))
                    SetResend(local, kSyncPassResendBoth);
            }
        }
    }
    KeepPrivateFromGoogle(local);
    FilterStep(local, false, true);
    HandleBoth(local, google);
    return S_OK;
}

// ---- Google to data file

HRESULT CSyncManGoogleEvents::SyncServerObjClientToServer(int32_t, CSyncObj& local)
{
    RETURN_IF_STOP_REQUESTED();
    const RulePartner partner = FindRulePartner(local);
    if (partner.leaveAlone)
        return S_OK;
    if (!partner.google) {
        if (fullSync_) {
            // the event left Google, so it leaves the data file
            local.itemFlags |= kSyncItemGoogleDeleted;
            local.localAction = kSyncActionDelete;
            local.googleState = kSyncStateDeleted;
            local.recordAction = kSyncActionDelete;
        }
        local.SetHandled();
        return S_OK;
    }

    CSyncObj& google = *partner.google;
    if (google.googleState == kSyncStateDeleted) {
        if (local.localState == kSyncStateDeleted) {
            local.itemFlags |= kSyncItemGoogleDeleted;
            local.localAction = kSyncActionNone;
            local.googleAction = kSyncActionNone;
            local.recordAction = kSyncActionUpdate;
        } else {
            local.localAction = kSyncActionDelete;
            local.recordAction = kSyncActionDelete;
        }
    } else if (fullSync_ && RepairPatternEnd(local, google)) {
        // the repaired series is written; Google's copy is the reference
    } else if (google.googleState == kSyncStateModified ||
               (fullSync_ && local.localState == kSyncStateUnchanged && google.googleState == kSyncStateUnchanged)) {
        bool changed = true;
        if (!google.IsOccurrenceOnly()) {
            if (CompareObjects(local, google, 1) == kCompareSame)
                changed = false;
            else if (const HRESULT hr = MergeStep(local, google, true); FAILED(hr))
                return LOG_ERROR(hr);
            else if (hr == S_FALSE)
                changed = false;
        } else {
            const ChangedMerge merge = ChangedPairStep(local, google);
            if (merge.failure != S_OK)
                return LOG_ERROR(merge.failure);
            if (merge.ended)
                return S_OK;
            changed = merge.merge == S_OK;
        }
        if (changed) {
            local.localAction = kSyncActionUpdate;
            local.recordAction = kSyncActionUpdate;
        }
    }
    HandleBoth(local, google);
    return S_OK;
}

// ---- the check of what was sent, against Google's copy read again

HRESULT CSyncManGoogleEvents::SyncClientObjTwoWay(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    const FILETIME sentTime = local.googleTime;
    if (!google.IsOccurrenceOnly()) {
        if (FileTimeDiffers(google.googleTime, sentTime)) {
            if (google.googleState != kSyncStateDeleted)
                google.googleState = kSyncStateModified;
        } else if (local.GetItem() && google.GetItem()) {
            const int compared = CompareEvents(local, google, 1);
            LOG_LINE(platform::FormatW(u"%d", compared), LOG_LEVEL_INFO);
            if (compared == kCompareSame) {
                google.SetHandled();
                AttributeStep(local, google);
                return S_OK;
            }
        } else {
            LOG_LINE(u"0", LOG_LEVEL_WARNING);
        }
    } else {
        TakeLocalRecord(google, local);
        if (CBaseObj* item = google.GetItem()) {
            item->SetRecordId(static_cast<uint32_t>(local.recordId));
            item->SetSyncKey(google.keyText);
        }
    }
    local.googleState = google.googleState;

    if (google.googleState == kSyncStateDeleted) {
        AttributeStep(local, google);
        local.googleAction = kSyncActionNone;
        if (local.localState == kSyncStateDeleted) {
            local.localAction = kSyncActionNone;
            local.recordAction = kSyncActionDelete;
        } else if (!IsGoogleDeleted(local)) {
            local.localAction = kSyncActionDelete;
            local.passFlags = 0;
            local.recordAction = kSyncActionDelete;
        } else {
            local.localAction = kSyncActionNone;
        }
    } else if (google.googleState == kSyncStateModified) {
        const CEventObj* le = EventOf(local);
        const CEventObj* ge = EventOf(google);
        const bool differ =
            !le || !ge || (google.IsOccurrenceOnly() ? CompareExceptionLists(*le, *ge) : EventsDiffer(*le, *ge)) != 0;
        if (!differ) {
            if (!google.IsOccurrenceOnly())
                TakeGoogleTime(local, google);
        } else {
            const ChangedMerge merge = ChangedPairStep(local, google);
            if (merge.failure != S_OK)
                return LOG_ERROR(merge.failure);
            if (merge.ended)
                return S_OK;
            LocalAllowedStep(local, google);
        }
    }
    HandleBoth(local, google);
    return S_OK;
}

HRESULT CSyncManGoogleEvents::SyncClientObjServerToClient(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    AttributeStep(local, google);
    if (google.googleState == kSyncStateDeleted) {
        if (local.localState == kSyncStateDeleted) {
            local.localAction = kSyncActionNone;
            local.googleAction = kSyncActionNone;
            local.recordAction = kSyncActionDelete;
        } else {
            local.itemFlags |= kSyncItemGoogleDeleted;
            local.recordAction = kSyncActionUpdate;
        }
    }
    HandleBoth(local, google);
    return S_OK;
}

HRESULT CSyncManGoogleEvents::SyncClientObjClientToServer(int32_t, CSyncObj& google)
{
    CSyncObj* partner = LocalPartnerOf(google);
    if (!partner)
        return S_OK;
    CSyncObj& local = *partner;
    const bool sameTime = ReloadedAttributeStep(local, google);
    if (sameTime && !google.IsOccurrenceOnly() && local.GetItem() && IsRecurringItem(google) &&
        CompareEvents(local, google, 1) == kCompareSame) {
        google.SetHandled();
        return S_OK;
    }
    if (!sameTime)
        TakeLocalRecord(google, local);
    local.googleState = google.googleState;
    if (google.googleState == kSyncStateDeleted) {
        local.googleAction = kSyncActionNone;
        local.recordAction = kSyncActionDelete;
        if (local.localState == kSyncStateDeleted) {
            local.localAction = kSyncActionNone;
        } else {
            local.localAction = kSyncActionDelete;
            local.passFlags = 0;
        }
    } else {
        if (google.googleState == kSyncStateModified) {
            const ChangedMerge merge = ChangedPairStep(local, google);
            if (merge.failure != S_OK)
                return LOG_ERROR(merge.failure);
            if (merge.ended)
                return S_OK;
        }
        LocalAllowedStep(local, google);
    }
    HandleBoth(local, google);
    return S_OK;
}

// ---- what no pair explained

HRESULT CSyncManGoogleEvents::BindNewGoogleItem(CSyncObj& google, bool& bound)
{
    bound = false;
    int compared = 0;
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
        local.recordAction = kSyncActionAdd;
        const bool remindersDiffer = !(compared & kCompareRemindersEqual);
        local.googleAction =
            remindersDiffer && direction_ != kDirectionFromGoogle ? kSyncActionUpdate : kSyncActionNone;
    } else if (ExcludedToDelete(filter)) {
        local.googleAction = kSyncActionDelete;
    }
    KeepPrivateFromGoogle(local);
    HandleBoth(local, google);
    bound = true;
    return S_OK;
}

HRESULT CSyncManGoogleEvents::SettleNewGoogleItem(CSyncObj& google, bool verifying, bool& settled)
{
    settled = false;
    return verifying ? S_OK : BindUnrecordedInsert(google, settled);
}

HRESULT CSyncManGoogleEvents::BindUnrecordedInsert(CSyncObj& google, bool& bound)
{
    bound = false;
    const CSyncStorageGoogleEvents* store = EventsStore();
    if (!store)
        return S_OK;
    if (!insertIds_) {
        insertIds_.emplace();
        for (const auto& object : localObjects_) {
            CSyncObj& local = *object;
            if (!local.HasNoGoogleId() || local.recordId == 0 || local.localState == kSyncStateDeleted)
                continue;
            for (int candidate = 0; candidate < CSyncStorageGoogleEvents::kClientIdCandidates; ++candidate) {
                const std::string id = store->ClientEventId(local, candidate);
                if (!id.empty())
                    insertIds_->emplace(platform::ToUtf16Lenient(id), &local);
            }
        }
    }
    const auto found = insertIds_->find(google.GetGoogleId());
    if (found == insertIds_->end())
        return S_OK;
    CSyncObj& local = *found->second;
    insertIds_->erase(found);
    if (!local.HasNoGoogleId() || local.IsHandled() || local.localAction == kSyncActionDelete)
        return S_OK;
    LOG_LINE(u"BIND SENT " + local.keyText + u" " + google.GetGoogleId(), LOG_LEVEL_INFO);
    // Google holds what an earlier run sent, and either side may have changed
    // since: with no record to tell which, both count as changed, so the times
    // and "Conflicts" decide, as for any pair whose sides both changed.
    local.SetGoogleId(google.GetGoogleId());
    local.localState = kSyncStateModified;
    google.googleState = kSyncStateModified;
    HRESULT hr = S_OK;
    switch (direction_) {
    case kDirectionToGoogle: hr = SyncServerObjServerToClient(kItemKindEvent, local); break;
    case kDirectionFromGoogle: hr = SyncServerObjClientToServer(kItemKindEvent, local); break;
    default: hr = SyncServerObjTwoWay(kItemKindEvent, local); break;
    }
    if (hr != S_OK)
        return LOG_ERROR(hr);
    // the pair has no record yet
    if (local.recordAction != kSyncActionDelete)
        local.recordAction = kSyncActionAdd;
    HandleBoth(local, google);
    bound = true;
    return S_OK;
}

HRESULT CSyncManGoogleEvents::AddGoogleItemLocally(CSyncObj& google)
{
    if (!google.GetItem() || !IsObjectAllowed(*google.GetItem())) {
        google.SetHandled();
        return S_OK;
    }
    if (google.IsOccurrenceOnly()) {
        const HRESULT hr = LookUpSeries(google);
        if (hr == S_OK && google.googleState == kSyncStateDeleted) {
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
    CSyncObj& local = AppendLocalPair(google);
    if (ExcludedToDelete(CheckItemFilter(*local.GetItem())))
        local.googleAction = kSyncActionDelete;
    HandleBoth(local, google);
    return S_OK;
}

void CSyncManGoogleEvents::DeleteOrphans()
{
    CSyncStorageGoogleEvents* store = EventsStore();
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
        if (!FindServerObj({}, id)) {
            auto orphan = std::make_unique<CSyncObj>(kItemKindEvent, 0, id, nullptr);
            orphan->localState = kSyncStateDeleted;
            orphan->googleAction = kSyncActionDelete;
            orphan->SetHandled();
            localObjects_.push_back(std::move(orphan));
        }
        id.clear();
    }
}

void CSyncManGoogleEvents::NewLocalItemSent(CSyncObj& local)
{
    if (IsRecurringItem(local))
        SetResend(local, kSyncPassSendSeries);
}

void CSyncManGoogleEvents::EndRemainingPairs() { DeleteOrphans(); }

HRESULT CSyncManGoogleEvents::SyncRemainingObjects(int32_t)
{
    // the insert ids point into this run's local list
    insertIds_.reset();
    const HRESULT hr = SyncRemainingPairs();
    insertIds_.reset();
    return hr;
}
