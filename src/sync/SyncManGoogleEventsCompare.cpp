// Whether a local event and a Google event are the same, and how a Google event
// is merged into the local one when both sides changed.

#include "sync/SyncManGoogleEvents.h"

#include "calendar/ByteStream.h"
#include "calendar/EventObj.h"
#include "calendar/SeriesClock.h"
#include "calendar/TaskObj.h"
#include "framework/Crc32.h"
#include "framework/ProductConstants.h"
#include "framework/RecurrenceDates.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "platform/Format.h"
#include "sync/SyncLog.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

bool IsRecurring(const CBaseObj& item) { return item.HasStateFlags(kStateRecurring); }

bool SameMinutes(const COleDateTimeSpan& a, const COleDateTimeSpan& b) { return SpanMinutes(a) == SpanMinutes(b); }

// Both skipped, or both at one time: what a version of an occurrence is
// besides its texts, which follow the series' own where it holds none.
bool SameOccurrenceTimes(const CEventInstance& a, const CEventInstance& b)
{
    if (a.IsDeleted() || b.IsDeleted())
        return a.IsDeleted() == b.IsDeleted();
    return a.GetStart() == b.GetStart() && SameMinutes(a.GetDuration(), b.GetDuration());
}

// b is the timed series a at another time of the same days; an all-day series
// has no time of day to move.
bool IsMovedInItsDays(const CEventObj& a, const CEventObj& b)
{
    return IsRecurring(a) && !IsAllDay(a.GetStart(), a.GetDuration()) && !IsAllDay(b.GetStart(), b.GetDuration()) &&
           GetDatePart(a.GetStart()) == GetDatePart(b.GetStart()) && SameRecurrencePattern(a, b);
}

COleDateTime SyncDate(const FILETIME& time)
{
    return IsZeroFileTime(time) ? COleDateTime(0.0) : FileTimeToDateTime(time);
}

// The override is as Google last had it. The data file's last-sync time lies a
// second before its run, so Google's stamp of the override tells a change made
// just before that run from one made since.
bool GoogleHadIt(const CEventInstance& ours, const COleDateTime& localSyncTime)
{
    if (!(ours.GetChangeStamp() > localSyncTime))
        return true;
    const CSyncExtraInfo* info = ours.GetSyncExtraInfo();
    return info && !IsZeroFileTime(info->GetTimeStamp()) &&
           !FileTimeIsEarlier(info->GetTimeStamp(), DateTimeToFileTime(ours.GetChangeStamp()));
}

}  // namespace

// ---- comparing

EventMemberTerms CSyncManGoogleEvents::MemberTerms() const
{
    // An event that carries no type of its own on Google reads back with the
    // "Google record" type, which a merge never copies into the data file: a
    // local event without a type is the same, or every full run would send it.
    return EventMemberTerms{googleItemType_.GetNameCrc(), CarriesHiddenFlag()};
}

int CSyncManGoogleEvents::CompareObjects(CSyncObj& local, CSyncObj& google, int mode)
{
    if (!EventOf(local) || !EventOf(google) || google.IsOccurrenceOnly())
        return 0;
    return CompareEvents(local, google, mode);
}

int CSyncManGoogleEvents::CompareEvents(CSyncObj& local, CSyncObj& google, int mode)
{
    const CEventObj* a = EventOf(local);
    const CEventObj* b = EventOf(google);
    if (!a || !b || a->IsDeleted() != b->IsDeleted())
        return 0;
    const EventMemberTerms terms = MemberTerms();
    const EventSide ours = EventSide::Of(*a);
    const EventSide theirs = EventSide::Of(*b);
    if (!SameEventMembers(terms, ours, theirs, mode == 1 ? kCompared | kComparedInMode1 : kCompared))
        return 0;
    const int plain = SameEventMembers(terms, ours, theirs, kComparedApart) ? kCompareMainEqual | kCompareRemindersEqual
                                                                            : kCompareMainEqual;
    if (!IsRecurring(*a))
        return plain | kCompareOverridesEqual;

    if (fullSync_) {
        SeriesClock clock;
        const SeriesClock* own = b->GetInstanceCount() > 0 ? ClockOfSeries(local, clock) : nullptr;
        if (a->GetInstanceCount() != CountHeldOverrides(*a, *b, mode, own))
            return plain;
    }
    for (int i = 0; i < a->GetInstanceCount(); ++i) {
        const CEventInstance& override = *a->GetInstance(i);
        const CEventInstance* partner = b->FindInstance(override.GetDate());
        const bool same = partner ? CompareInstances(*a, *b, &override, *partner, mode, nullptr) != 0
                                  : !IsCheckableOccurrence(*a, override.GetDate());
        if (!same)
            return plain;
    }
    return plain | kCompareOverridesEqual;
}

uint32_t CSyncManGoogleEvents::HeldHashOf(CSyncObj& object)
{
    // What the comparisons above count, in the forms they count as the same.
    const CEventObj* e = EventOf(object);
    if (!e || e->IsDeleted() || object.IsOccurrenceOnly())
        return 0;
    const EventMemberTerms terms = MemberTerms();
    SeriesClock clock;
    const SeriesClock* own = e->GetInstanceCount() > 0 ? ClockOfSeries(object, clock) : nullptr;
    try {
        CByteStream s;
        HashHeldEventMembers(terms, EventSide::Of(*e), false, s);
        for (int i = 0; IsRecurring(*e) && i < e->GetInstanceCount(); ++i) {
            const CEventInstance* o = e->GetInstance(i);
            // an exception that shows the series' own occurrence holds nothing
            if (CompareInstances(*e, *e, nullptr, *o, 1, own))
                continue;
            s.WriteFileTime(DateTimeToFileTime(o->GetDate())).WriteByte(o->IsDeleted() ? 1 : 0);
            if (!o->IsDeleted())
                HashHeldEventMembers(terms, EventSide::Of(*e, *o), true, s);
        }
        return ComputeCrc32(s.GetData(), s.GetLength());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool CSyncManGoogleEvents::HeldHashTakesAllOf(const CSyncObj& local, const CSyncObj& google) const
{
    const CEventObj* le = EventOf(local);
    const CEventObj* ge = EventOf(google);
    return le && ge && HashTakesAllOfDescription(*le, *ge);
}

bool CSyncManGoogleEvents::CarriesHiddenFlag() const
{
    const ISyncEventsStore* store = EventsStore();
    return store && store->CarriesHiddenFlag();
}

int CSyncManGoogleEvents::CompareInstances(const CEventObj& localEvent, const CEventObj& googleEvent,
                                           const CEventInstance* a, const CEventInstance& b, int mode,
                                           const SeriesClock* clock) const
{
    // Without a local override, b is compared with the occurrence of its date
    // as the local series has it, where its clock puts it: Google keeps an
    // exception for what the data file does not hold (a guest's answer) that
    // shows nothing else.
    const bool deleted = a && a->IsDeleted();
    if (!a && !localEvent.IsOccurrenceDate(b.GetDate()))
        return 0;
    if (deleted != b.IsDeleted())
        return 0;
    if (deleted)
        return 1;
    const EventSide ours = a ? EventSide::Of(localEvent, *a)
                             : EventSide{&localEvent, nullptr, OwnOccurrenceStart(localEvent, clock, b.GetDate()),
                                         localEvent.GetDuration()};
    const uint16_t use = mode == 1 ? kOccurrenceCompared | kOccurrenceComparedInMode1 : kOccurrenceCompared;
    return SameEventMembers(MemberTerms(), ours, EventSide::Of(googleEvent, b), use) ? 1 : 0;
}

int CSyncManGoogleEvents::CountHeldOverrides(const CEventObj& a, const CEventObj& b, int mode,
                                             const SeriesClock* clock) const
{
    int count = 0;
    for (int i = 0; i < b.GetInstanceCount(); ++i) {
        const CEventInstance& theirs = *b.GetInstance(i);
        count += a.FindInstance(theirs.GetDate()) || !CompareInstances(a, b, nullptr, theirs, mode, clock) ? 1 : 0;
    }
    return count;
}

int CSyncManGoogleEvents::IsCheckableOccurrence(const CEventObj& event, const COleDateTime& date)
{
    if (!IsRecurring(event))
        return 0;
    const uint32_t word = event.GetRecurrenceWord();
    switch (word & kRecurPatternMask) {
    case kRecurDaily:
    case kRecurWeekly: return 1;
    case kRecurMonthly:
    case kRecurYearly:
        switch (word & kRecurSubKindMask) {
        case kRecurSubKind1: return IsValidDate(date) && date.GetDay() == event.GetDayOfMonth() ? 1 : 0;
        case kRecurSubKind2: return 1;
        default: return 0;
        }
    default: return 0;
    }
}

int CSyncManGoogleEvents::IsSameRecurrence(const CEventObj& a, const CEventObj& b)
{
    return SameEventSchedule(a, b) ? 1 : 0;
}

int CSyncManGoogleEvents::EventsDiffer(const CEventObj& a, const CEventObj& b, const SeriesClock* clock)
{
    if (a.IsDeleted() != b.IsDeleted() ||
        !SameEventMembers(MemberTerms(), EventSide::Of(a), EventSide::Of(b), kChecked))
        return 1;
    return IsRecurring(a) ? CompareExceptionLists(a, b, clock) : 0;
}

int CSyncManGoogleEvents::CompareExceptionLists(const CEventObj& a, const CEventObj& b, const SeriesClock* clock)
{
    for (int i = 0; i < b.GetInstanceCount(); ++i) {
        const CEventInstance& theirs = *b.GetInstance(i);
        if (!CompareInstances(a, b, a.FindInstance(theirs.GetDate()), theirs, 1, clock))
            return 1;
    }
    return 0;
}

// ---- merging

HRESULT CSyncManGoogleEvents::LookUpSeries(CSyncObj& google)
{
    uint32_t status = 0;
    const HRESULT hr = googleStore_->FindByUid(google, 1, status);
    if (hr != S_OK)
        LOG_LINE(platform::FormatW(u"%s %s %s %s", FormatHexForLog(static_cast<uint32_t>(hr)), FormatHexForLog(status),
                                   google.keyText, google.GetGoogleId()),
                 LOG_LEVEL_ERROR);
    return hr;
}

int CSyncManGoogleEvents::ResolveConflict(CSyncObj& local, CSyncObj& google)
{
    lookupFailure_ = S_OK;
    CEventObj* localEvent = EventOf(local);
    CEventObj* googleEvent = EventOf(google);
    if (!localEvent || !googleEvent)
        return kMergeLocalKept;
    const FILETIME googleTimeBefore = local.googleTime;
    local.googleTime = google.googleTime;
    auto lookUpFailed = [&](HRESULT hr) {
        // the pair stays as it was; the caller decides what the failure means
        local.googleTime = googleTimeBefore;
        lookupFailure_ = hr;
        return kMergeLookupFailed;
    };

    const bool localRecurs = IsRecurring(*localEvent);
    const bool occurrenceOnly = google.IsOccurrenceOnly();
    const bool changedLocally =
        local.localState == kSyncStateModified || (localRecurs && local.localState == kSyncStateNew);
    // A full run knows the local state from the stored record, so an event
    // only Google changed is not overwritten by the unchanged local copy.
    const bool onlyGoogleChanged = local.localState == kSyncStateUnchanged && google.googleState == kSyncStateModified;
    bool change;
    if (!localRecurs || !(local.passFlags & kSyncPassOverridesOnly))
        change = changedLocally || (fullSync_ && !onlyGoogleChanged);
    else
        change = !(IsRecurring(*googleEvent) && occurrenceOnly);

    bool wholeEvent = true;
    if (occurrenceOnly && localRecurs) {
        wholeEvent = false;
        for (int i = 0; i < googleEvent->GetInstanceCount(); ++i)
            if (!localEvent->IsOccurrenceDate(googleEvent->GetInstance(i)->GetDate()))
                wholeEvent = true;
    }
    auto schedulesAgree = [&] {
        return IsRecurring(*googleEvent) &&
               static_cast<uint32_t>(local.scheduleHash) == google.GetFieldValue(kHashSchedule);
    };
    auto keepSeries = [&] { return localRecurs && schedulesAgree() ? 1 : 0; };
    auto overridesMergeable = [&] {
        return localRecurs && !(local.passFlags & kSyncPassSendSeries) && (occurrenceOnly || schedulesAgree());
    };
    // An occurrence-only Google pair is merged as its whole series.
    auto mergeWholeEvent = [&](bool mayKeepSeries) {
        if (occurrenceOnly) {
            const HRESULT hr = LookUpSeries(google);
            if (hr != S_OK)
                return lookUpFailed(hr);
            googleEvent = EventOf(google);
            if (!googleEvent)
                return lookUpFailed(E_UNUSABLE_DATA);
        }
        return MergeGoogleEvent(*localEvent, *googleEvent, mayKeepSeries ? keepSeries() : 0);
    };

    if (!change && wholeEvent)
        return mergeWholeEvent(true);
    if (!change && !wholeEvent)
        return overridesMergeable() ? MergeInstances(*localEvent, *googleEvent, 1, 0) : kMergeLocalKept;
    if (change && !wholeEvent) {
        if (!overridesMergeable())
            return kMergeLocalKept;
        MergeInstances(*localEvent, *googleEvent, 1, 0);
        return kMergeLocalOverridesKept;
    }

    // The series is the same on both sides, as where a run that ended after it
    // sent the series stamped Google's copy anew: its occurrences are each
    // decided by their own stamps, so that neither Google's change of one nor
    // one the data file has still to send is taken for the series' version.
    const int compared = CompareEvents(local, google, 1);
    SeriesClock clock;
    if (compared == kCompareSame &&
        !(localRecurs && CompareExceptionLists(*localEvent, *googleEvent, ClockOfSeries(local, clock))))
        return kMergeAlreadyEqual;
    if ((compared & (kCompareMainEqual | kCompareRemindersEqual)) == (kCompareMainEqual | kCompareRemindersEqual) &&
        localRecurs && !occurrenceOnly && !(local.passFlags & kSyncPassSendSeries) &&
        IsSameRecurrence(*localEvent, *googleEvent))
        return MergeInstances(*localEvent, *googleEvent, 1, 0) == kMergeTookGoogle ? kMergeTookGoogle
                                                                                   : kMergeLocalOverridesKept;
    auto same = [&](EventMemberId member) {
        return SameEventMember(member, MemberTerms(), EventSide::Of(*localEvent), EventSide::Of(*googleEvent));
    };
    // The data file changed only occurrences of the series and Google the
    // series' own members, its time of day among them: no member changed on
    // both sides, so each side takes the other's change.
    if (direction_ == kDirectionTwoWay && (local.passFlags & kSyncPassOverridesOnly) && localRecurs &&
        !occurrenceOnly && !(local.passFlags & kSyncPassSendSeries) &&
        (IsSameRecurrence(*localEvent, *googleEvent) || IsMovedInItsDays(*localEvent, *googleEvent)) &&
        same(kMemberShowTimeAs) && same(kMemberItemType) && same(kMemberTags)) {
        SeriesClock before;
        SeriesClock after;
        TakeSeriesTime(*localEvent, *googleEvent, ClockOfSeries(local, before), ClockOfSeries(google, after));
        TakeSeriesMembers(*localEvent, *googleEvent);
        return MergeInstances(*localEvent, *googleEvent, 1, 0) == kMergeTookGoogle ? kMergeTookGoogle
                                                                                   : kMergeLocalOverridesKept;
    }
    int mode = conflictMode_;
    if (mode == kConflictNewerWins)
        mode = ModifiedBefore(*localEvent, *googleEvent) ? kConflictGoogleWins : kConflictDataFileWins;
    if (mode == kConflictDataFileWins) {
        if (overridesMergeable() || (localRecurs && deepFullSync_)) {
            MergeInstances(*localEvent, *googleEvent, 1, 0);
            return kMergeLocalOverridesKept;
        }
        return kMergeLocalKept;
    }
    if (mode == kConflictGoogleWins)
        return mergeWholeEvent(local.localState != kSyncStateDeleted);
    return kMergeLocalKept;
}

bool CSyncManGoogleEvents::ClearsRemindersOnMerge() const
{
    // unless reminders are both read from and written to Google, Google's
    // having none says nothing
    const ISyncEventsStore* store = EventsStore();
    return store && store->GetReminderMethodsRead() != 0 && store->GetReminderMethodsWritten() != 0;
}

int CSyncManGoogleEvents::MergeGoogleEvent(CEventObj& local, const CEventObj& google, int keepSeries)
{
    local.SetStart(google.GetStart());
    local.SetDuration(google.GetDuration());
    // first, so that each override is told against the series' new values
    TakeSeriesMembers(local, google);

    int result = kMergeTookGoogle;
    if (IsRecurring(google)) {
        int kept = 0;
        if (keepSeries)
            kept = MergeInstances(local, google, 1, 1);
        if (kept != 0) {
            result = kept;
        } else {
            uint32_t word = google.GetRecurrenceWord();
            if ((word & kRecurPatternMask) == kRecurYearly &&
                (local.GetRecurrenceWord() & kRecurPatternMask) == kRecurYearly)
                word |= local.GetRecurrenceWord() & kRecurCountsAge;
            local.SetRecurrence(word, google.GetWeekStart(), google.GetInterval(), google.GetDayOfMonth(),
                                google.GetOccurrenceCount(), google.GetPatternStart(), google.GetPatternEnd());
            for (int i = 0; i < google.GetInstanceCount(); ++i) {
                const CEventInstance& from = *google.GetInstance(i);
                CEventInstance blank;
                const int index = local.InsertInstance(from.GetDate(), blank);
                if (index < 0) {
                    LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
                    throw std::bad_alloc();
                }
                CopyInstance(local, google, *local.GetInstance(index), from);
            }
        }
    } else if (IsRecurring(local)) {
        local.ClearRecurrence();
    }
    return result;
}

void CSyncManGoogleEvents::TakeSeriesTime(CEventObj& local, const CEventObj& google, const SeriesClock* before,
                                          const SeriesClock* after)
{
    const COleDateTime oldStart = local.GetStart();
    const COleDateTimeSpan oldDuration = local.GetDuration();
    if (oldStart == google.GetStart() && SameMinutes(oldDuration, google.GetDuration()))
        return;
    // Google's exceptions of the old time name no occurrence now: an override
    // Google already had goes with them. One the data file changed since stays,
    // and follows the series unless it has a time of its own (other than where
    // the series' clock put it).
    const COleDateTime localSyncTime = SyncDate(GetStorageSyncTime(kStoreKindFile));
    std::vector<COleDateTime> unchanged;
    for (int i = 0; i < local.GetInstanceCount(); ++i) {
        CEventInstance& ours = *local.GetInstance(i);
        if (GoogleHadIt(ours, localSyncTime)) {
            unchanged.push_back(ours.GetDate());
        } else if (!ours.IsDeleted() && ours.GetStart() == OwnOccurrenceStart(local, before, ours.GetDate()) &&
                   SameMinutes(ours.GetDuration(), oldDuration)) {
            ours.SetStart(OwnOccurrenceStart(google, after, ours.GetDate()));
            ours.SetDuration(google.GetDuration());
        }
    }
    for (const COleDateTime& date : unchanged)
        local.RemoveInstance(date);
    local.SetStart(google.GetStart());
    local.SetDuration(google.GetDuration());
}

void CSyncManGoogleEvents::TakeSeriesMembers(CEventObj& local, const CEventObj& google)
{
    // What the comparisons count as the same is kept as the data file has it:
    // a merge changes only what differs.
    auto follow = [&](uint32_t flag) {
        google.HasStateFlags(flag) ? local.SetStateFlags(flag) : local.ClearStateFlags(flag);
    };
    if (CarriesHiddenFlag())
        follow(kStateHidden);
    follow(kStateLocked);
    const EventMemberTerms terms = MemberTerms();
    auto same = [&](EventMemberId member) {
        return SameEventMember(member, terms, EventSide::Of(local), EventSide::Of(google));
    };
    if (!same(kMemberShowTimeAs))
        local.SetShowTimeAs(google.GetShowTimeAs());

    if (google.HasStateFlags(kStateReminder)) {
        CEventObj::ReminderList leads;
        for (const COleDateTimeSpan& lead : google.GetReminders()) {
            if (SpanMinutes(lead) != kMaxGoogleReminderMinutes) {
                leads.push_back(lead);
                continue;
            }
            // Google caps longer lead times at four weeks: the local ones stay
            size_t longer = 0;
            for (const COleDateTimeSpan& own : local.GetReminders())
                if (SpanMinutes(own) >= kMaxGoogleReminderMinutes) {
                    leads.push_back(own);
                    ++longer;
                }
            if (longer == 0)
                leads.push_back(lead);
        }
        local.SetReminder(leads.empty() ? 0 : 1, &leads);
    } else if (ClearsRemindersOnMerge() && !IsOverOnGoogle(google)) {
        local.ClearReminder();
    }

    if (!same(kMemberSummary))
        local.SetSubject(google.GetSubject());
    if (!same(kMemberLocation))
        local.SetLocation(google.GetLocation());
    if (!same(kMemberDescription))
        local.SetDescription(google.GetDescription(), false);
    if ((google.GetChangeFlags() & kChangeItemTypeFromGoogle) &&
        !IsSameTextNoCase(google.GetItemTypeName(), googleItemType_.GetName()))
        local.CopyItemType(google);
    if (google.GetChangeFlags() & kChangeTagsFromGoogle)
        local.SetTags(google.GetTags());
}

int CSyncManGoogleEvents::MergeInstances(CEventObj& local, const CEventObj& google, int compare, int remove)
{
    if (!IsRecurring(local)) {
        LOG_LINE(platform::FormatW(u"%s %s", FormatHexForLog(local.GetRecordId()), local.GetSyncKey()),
                 LOG_LEVEL_ERROR);
        return 0;
    }
    if (!IsRecurring(google)) {
        LOG_LINE(WString(google.GetSyncKey()), LOG_LEVEL_ERROR);
        return 0;
    }
    const COleDateTime localSyncTime = SyncDate(GetStorageSyncTime(kStoreKindFile));
    const COleDateTime googleSyncTime = SyncDate(GetStorageSyncTime(kStoreKindGoogle));

    int result = kMergeTookGoogle;
    for (int i = 0; i < google.GetInstanceCount(); ++i) {
        const CEventInstance& theirs = *google.GetInstance(i);
        if (!local.IsOccurrenceDate(theirs.GetDate())) {
            LOG_LINE(FormatDateTimeForLog(theirs.GetDate()), LOG_LEVEL_ERROR);
            return 0;
        }
        CEventInstance* ours = local.FindOrAddInstance(theirs.GetDate(), 1);
        if (!ours) {
            LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
            return 0;
        }
        if (!compare) {
            CopyInstance(local, google, *ours, theirs);
            continue;
        }
        const COleDateTime& ourStamp = ours->GetChangeStamp();
        const COleDateTime& theirStamp = theirs.GetChangeStamp();
        // Stamps count whole seconds: two sides that skipped or moved the
        // occurrence apart within one second hold two versions of it.
        if (ourStamp == theirStamp && SameOccurrenceTimes(*ours, theirs)) {
            // The same version of the occurrence; the series' texts may have
            // changed on Google under it, and what the occurrence shows there stays its own.
            CopyInstanceTexts(local, &google, *ours, theirs);
            continue;
        }
        const bool oursChanged = ourStamp > localSyncTime;
        const bool theirsChanged = theirStamp > googleSyncTime;
        if (!oursChanged || !theirsChanged) {
            if (ourStamp < theirStamp)
                CopyInstance(local, google, *ours, theirs);
            else
                result = kMergeLocalOverridesKept;
            continue;
        }
        switch (conflictMode_) {
        case kConflictDataFileWins: result = kMergeLocalOverridesKept; break;
        case kConflictGoogleWins: CopyInstance(local, google, *ours, theirs); break;
        case kConflictNewerWins:
            if (ourStamp < theirStamp)
                CopyInstance(local, google, *ours, theirs);
            else
                result = kMergeLocalOverridesKept;
            break;
        default: break;
        }
    }

    if (compare && result != kMergeLocalOverridesKept) {
        for (int i = 0; i < local.GetInstanceCount(); ++i) {
            const CEventInstance& ours = *local.GetInstance(i);
            if (!(ours.GetChangeStamp() > localSyncTime))
                continue;
            const CEventInstance* theirs = google.FindInstance(ours.GetDate());
            if (!theirs || theirs->GetChangeStamp() != ours.GetChangeStamp()) {
                result = kMergeLocalOverridesKept;
                break;
            }
        }
    }
    if (remove) {
        for (int i = local.GetInstanceCount(); i-- > 0;) {
            const COleDateTime date = local.GetInstance(i)->GetDate();
            if (!google.FindInstance(date))
                local.RemoveInstance(date);
        }
    }
    return result;
}

void CSyncManGoogleEvents::CopyInstance(CEventObj& local, const CEventObj& google, CEventInstance& a,
                                        const CEventInstance& b)
{
    a.SetDeleted(b.IsDeleted());
    a.SetStart(b.GetStart());
    a.SetDuration(b.GetDuration());
    a.SetChangeStamp(b.GetChangeStamp());
    // the override is now as Google holds it
    if (const CSyncExtraInfo* theirs = b.GetSyncExtraInfo(); theirs && !IsZeroFileTime(theirs->GetTimeStamp()))
        a.SetSyncExtraInfo(new CSyncExtraInfo(*theirs));
    CopyInstanceTexts(local, nullptr, a, b);

    const uint8_t showTimeAs = google.GetShowTimeAs(&b);
    a.SetShowTimeAs(b.HasMask(kMaskShowTimeAs) && showTimeAs != local.GetShowTimeAs() ? 1 : 0, showTimeAs);

    if ((local.GetChangeFlags() & kChangeItemTypeFromGoogle) &&
        google.GetItemTypeCrc(&b) != googleItemType_.GetNameCrc()) {
        const bool own = b.HasMask(kMaskItemType) && !IsSameTextNoCase(b.GetItemTypeName(), local.GetItemTypeName());
        if (own)
            a.SetItemTypeFrom(1, &b);
        else
            a.SetItemTypeFrom(0, nullptr);
    }
}

void CSyncManGoogleEvents::CopyInstanceTexts(const CEventObj& local, const CEventObj* google, CEventInstance& a,
                                             const CEventInstance& b) const
{
    // an override that says what the series says is no override
    auto text = [&](uint32_t bit, const CString& theirs, const CString& seriesValue, const CString* googleSeries,
                    auto set) {
        if (googleSeries && *googleSeries != seriesValue)
            return;
        const bool overrides = b.HasMask(bit);
        if (overrides && theirs == seriesValue)
            set(0, WString());
        else
            set(overrides ? 1 : 0, theirs);
    };
    text(kMaskSubject, b.GetSubject(), local.GetSubject(), google ? &google->GetSubject() : nullptr,
         [&](int on, WStringView t) { a.SetSubject(on, t); });
    text(kMaskLocation, b.GetLocation(), local.GetLocation(), google ? &google->GetLocation() : nullptr,
         [&](int on, WStringView t) { a.SetLocation(on, t); });
    text(kMaskDescription, b.GetDescription(), local.GetDescription(), google ? &google->GetDescription() : nullptr,
         [&](int on, WStringView t) { a.SetDescription(on, t, 0); });
}
