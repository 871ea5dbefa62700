// The events run: its settings, the Google half of loading, the attributes
// only Google keeps and the check of the sync state against the data file.

#include "sync/SyncManGoogleEvents.h"

#include "calendar/EventObj.h"
#include "calendar/SeriesClock.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "platform/Format.h"
#include "sync/BackupItem.h"
#include "sync/SyncRulesCommon.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

namespace {

// Item flags of what only Google keeps: the organizer, the guest permissions and the event's type.
constexpr uint32_t kGooglePermissionFlags = 0x80 | 0x10 | 0x20 | 0x40 | kSyncItemTypeMask;

// Bits of "SAA": any value asks for a full run, bit 1 for a deep one.
constexpr int32_t kRequestDeep = 0x2;

}  // namespace

CSyncManGoogleEvents::CSyncManGoogleEvents(platform::HostWindow hostWindow, int32_t automatic,
                                           std::unique_ptr<CSyncStorageBase> localStore,
                                           std::unique_ptr<CSyncStorageRemote> googleStore)
    : CSyncManGoogleKind(hostWindow, automatic, kItemKindEvent, std::move(localStore), std::move(googleStore))
{}

CSyncManGoogleEvents::~CSyncManGoogleEvents() = default;

ISyncEventsStore* CSyncManGoogleEvents::EventsStore() const
{
    return dynamic_cast<ISyncEventsStore*>(googleStore_.get());
}

// ---- settings

void CSyncManGoogleEvents::CheckInstallStamp(WStringView accountKey)
{
    const WString installStamp = ReadSettingText(settings::InstallStamp);
    if (installStamp.empty()) {
        LOG_LINE(u"0", LOG_LEVEL_WARNING);
        return;
    }
    if (ReadSettingText(settings::Stamp, accountKey) == installStamp)
        return;
    WriteSetting(settings::SAA, 1, accountKey);
    WriteSettingText(settings::Stamp, installStamp, accountKey);
}

HRESULT CSyncManGoogleEvents::LoadRangeSettings(int32_t)
{
    using namespace settings;
    constexpr SettingsReader worker = SettingsReader::Worker;
    const WString accountKey = googleStore_->GetAccountKey();

    LOG_LINE(platform::FormatW(u"AS-%d-%d", ReadSetting(BA, worker), ReadSetting(Period, worker)), LOG_LEVEL_INFO);
    CheckInstallStamp(accountKey);

    rangeMode_ = ReadRangeMode(MC, accountKey);
    int32_t daysBack = 0;
    int32_t daysAhead = 0;
    rangeStart_.SetStatus(COleDateTime::null);
    rangeEnd_.SetStatus(COleDateTime::null);
    if (rangeMode_ == kRangeFromPast) {
        daysBack = ReadSetting(DPriorF, worker, accountKey);
        rangeStart_ = GetToday();
        AddDays(rangeStart_, -daysBack);
    } else if (rangeMode_ == kRangeWindow) {
        daysBack = ReadSetting(DPrior, worker, accountKey);
        daysAhead = ReadSetting(DAfter, worker, accountKey);
        SetDateWindow(daysBack, daysAhead);
    }
    LOG_LINE(platform::FormatW(u"LS1-%d-%d-%d-%d-%d", direction_, rangeMode_, daysBack, daysAhead, bindNewToEqual_),
             LOG_LEVEL_INFO);

    outsideDelete_ =
        rangeMode_ == kRangeFromPast || rangeMode_ == kRangeWindow ? ReadSetting(DOA, worker, accountKey) : 0;
    filterDelete_ = ReadSetting(DFA, worker, accountKey);
    if (direction_ == kDirectionFromGoogle) {
        outsideDelete_ = 0;
        filterDelete_ = 0;
    }

    const int32_t request = ReadFullSyncRequest(SAA, accountKey);
    if (request != 0) {
        resyncAllEvents_ = 1;
        deepFullSync_ = (request & kRequestDeep) ? 1 : 0;
    }
    LOG_LINE(platform::FormatW(u"LS2-%d%d%d%d", resyncAllEvents_ ? 1 : 0, deepFullSync_ ? 1 : 0, outsideDelete_ ? 1 : 0,
                               filterDelete_ ? 1 : 0),
             LOG_LEVEL_INFO);
    return S_OK;
}

bool CSyncManGoogleEvents::KeptWhenDeletedOnGoogle(const CSyncObj& local)
{
    const CBaseObj* item = local.GetItem();
    if (!item)
        return false;
    const int filter = CheckItemFilter(*item);
    // A deletion the pair's record knew of is no news of the user's: the run
    // took the event off Google itself ("DFA", "DOA"), or kept it here when
    // Google deleted it. Whatever the filter leaves out stays.
    if (IsGoogleDeleted(local))
        return filter != kFilterInclude;
    // The window says what the run sends, not what Google's deletions reach:
    // an unchanged event kept outside it would be restored on Google once it
    // came into the window.
    return filter == kFilterExcluded || (filter == kFilterOutsideRange && local.localState == kSyncStateModified);
}

// ---- series on another clock

void CSyncManGoogleEvents::ClockSpan(COleDateTime& from, COleDateTime& to) const
{
    auto firstOfMonth = [](const COleDateTime& date) {
        COleDateTime first;
        first.SetDateTime(date.GetYear(), date.GetMonth(), 1, 0, 0, 0);
        return first;
    };
    const COleDateTime thisMonth = firstOfMonth(GetToday());
    from = thisMonth;
    AddMonths(from, 1, -1);
    to = thisMonth;
    AddMonths(to, 1, 13);
    if (IsValidDate(rangeStart_) && rangeStart_ < from)
        from = firstOfMonth(rangeStart_);
    if (IsValidDate(rangeEnd_) && !(rangeEnd_ < to)) {
        to = firstOfMonth(rangeEnd_);
        AddMonths(to, 1, 1);
    }
    AddDays(to, -1);
}

HRESULT CSyncManGoogleEvents::BeforeSaveServerStore()
{
    clockStarts_.clear();
    ISyncEventsStore* store = EventsStore();
    COleDateTime from;
    COleDateTime to;
    ClockSpan(from, to);
    for (const auto& object : localObjects_) {
        CSyncObj& local = *object;
        const CEventObj* series = EventOf(local);
        if (!series || !series->HasStateFlags(kStateRecurring) || series->IsDeleted() || local.HasNoGoogleId() ||
            local.localAction == kSyncActionDelete || (local.itemFlags & kSyncItemAllDay))
            continue;
        WString zone;
        bool known = KnownSeriesZone(local, zone);
        // once for a series recorded before its clock was; an all-day one has none
        if (!known && store && !IsAllDay(series->GetStart(), series->GetDuration()))
            known = store->SeriesZone(local, true, zone);
        if (!known)
            continue;
        seriesZones_[local.GetGoogleId()] = zone;
        SeriesClock clock;
        ClockStarts starts;
        // a zone the computer cannot place leaves the data file as it is
        if (!zone.empty() &&
            (!clock.Set(zone, series->GetStart()) || !FindClockStarts(*series, clock, from, to, starts)))
            continue;
        clockStarts_[&local] = std::move(starts);
    }
    return S_OK;
}

bool CSyncManGoogleEvents::KnownSeriesZone(CSyncObj& pair, WString& zone)
{
    if (pair.HasNoGoogleId())
        return false;
    ISyncEventsStore* store = EventsStore();
    if (store && store->SeriesZone(pair, false, zone))
        return true;
    const CBackupItem* stored = FindBackupItem(nullptr, pair.GetGoogleId());
    if (!stored || stored->seriesZone.empty())
        return false;
    zone = stored->seriesZone;
    return true;
}

const SeriesClock* CSyncManGoogleEvents::ClockOfSeries(CSyncObj& pair, SeriesClock& clock)
{
    const CEventObj* series = EventOf(pair);
    WString zone;
    if (!series || !series->HasStateFlags(kStateRecurring) || IsAllDay(series->GetStart(), series->GetDuration()) ||
        !KnownSeriesZone(pair, zone) || !clock.Set(zone, series->GetStart()))
        return nullptr;
    return &clock;
}

const ClockStarts* CSyncManGoogleEvents::ClockStartsOf(const CSyncObj& local)
{
    const auto found = clockStarts_.find(&local);
    return found == clockStarts_.end() ? nullptr : &found->second;
}

WString CSyncManGoogleEvents::SeriesZoneOf(const CSyncObj& object)
{
    if (object.HasNoGoogleId())
        return {};
    if (const auto known = seriesZones_.find(object.GetGoogleId()); known != seriesZones_.end())
        return known->second;
    const CBackupItem* stored = FindBackupItem(nullptr, object.GetGoogleId());
    return stored ? stored->seriesZone : WString();
}

// ---- the run

HRESULT CSyncManGoogleEvents::SynchronizeEvents(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats)
{
    return RunKindChain(localStats, googleStats);
}

// ---- loading

void CSyncManGoogleEvents::AddZoneSamples(const CSyncObj& local, const CSyncObj& google,
                                          std::vector<ZoneSample>& samples)
{
    const CEventObj* here = dynamic_cast<const CEventObj*>(local.GetItem());
    const CEventObj* there = dynamic_cast<const CEventObj*>(google.GetItem());
    // a whole day is a date in every zone
    if (!here || !there || IsAllDay(here->GetStart(), here->GetDuration()) ||
        IsAllDay(there->GetStart(), there->GetDuration()))
        return;
    // Google's times come on the computer's clock
    samples.push_back(
        {{DateTimeToFileTime(here->GetStart())}, CRunClock::InstantOf({DateTimeToFileTime(there->GetStart())})});
}

std::vector<WString> CSyncManGoogleEvents::ZonesOfGoogle()
{
    std::vector<WString> zones;
    ISyncEventsStore* store = EventsStore();
    if (!store)
        return zones;
    zones.push_back(store->CalendarZone());
    for (const auto& google : googleObjects_) {
        WString zone;
        const CBaseObj* item = google->GetItem();
        if (item && item->HasStateFlags(kStateRecurring) && store->SeriesZone(*google, false, zone) && !zone.empty() &&
            std::find(zones.begin(), zones.end(), zone) == zones.end())
            zones.push_back(zone);
    }
    return zones;
}

HRESULT CSyncManGoogleEvents::AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store)
{
    if (store.IsLocalStore())
        return CSyncManBase::AddLoadedObject(object, store);

    CSyncObj& pair = *object;
    CBaseObj* item = pair.GetItem();
    const CBackupItem* stored = TakeStoredGoogleRecord(pair);
    // The check after sending finds an exception of a series this run brought
    // into the data file at that series, which has no record yet.
    const bool seriesNew = !stored && pair.IsOccurrenceOnly() && (runFlags_ & kRunFlagVerifying) &&
                           pair.googleState != kSyncStateDeleted && LocalPartnerOf(pair);
    if (!stored && !seriesNew) {
        // nothing to delete or to attach to
        if (pair.IsOccurrenceOnly() || pair.googleState == kSyncStateDeleted) {
            if (pair.googleState == kSyncStateDeleted)
                NoteGoneGoogleItem(pair);
            return E_NO_STORED_RECORD;
        }
        if (item && !googleItemType_.GetName().empty() && item->GetItemTypeName() == googleItemType_.GetName())
            TakeGoogleTypeFlags(*item, true);
    }
    if (pair.IsOccurrenceOnly())
        pair.googleState = kSyncStateModified;

    if (pair.googleState != kSyncStateDeleted) {
        store.ComputeObjectChecksum(pair);
        if (!stored && !seriesNew) {
            pair.googleState = kSyncStateNew;
        } else if (pair.IsOccurrenceOnly()) {
            pair.googleState = kSyncStateModified;
        } else if (FileTimeEquals(pair.googleTime, stored->googleTime)) {
            const bool remindersChanged =
                stored->reminderHash != 0 && static_cast<uint32_t>(stored->reminderHash) != pair.GetFieldValue(103);
            pair.googleState = remindersChanged ? kSyncStateModified : kSyncStateUnchanged;
        } else if (direction_ != kDirectionToGoogle) {
            pair.googleState = kSyncStateModified;
        }
    }

    // Google may list a cancelled copy of an event beside the live one.
    CSyncObj* other = FindLoadedGoogleObject(pair.GetGoogleId());
    auto isCancelled = [](const CSyncObj& o) {
        return o.googleState == kSyncStateDeleted && o.GetItem() &&
               IsSameTextNoCase(o.GetItem()->GetSubject(), u"CANCELLED");
    };
    if (!other) {
        // A record made before the save of its new local item names it by its key text alone.
        if (pair.googleState == kSyncStateDeleted && pair.recordId == 0 && (!stored || stored->keyText.empty()))
            pair.SetHandled();
    } else if (!other->IsHandled()) {
        if (isCancelled(*other))
            other->SetHandled();
        else if (isCancelled(pair))
            pair.SetHandled();
    }
    // The look-up above has told whether the id is new: the first pair of an id keeps its place.
    if (indexedCount_ == googleObjects_.size()) {
        if (!other)
            googleIndex_.AddNew(pair.GetGoogleId(), googleObjects_.size());
        ++indexedCount_;
    }
    googleObjects_.push_back(std::move(object));
    return S_OK;
}

void CSyncManGoogleEvents::ReleaseGoogleObjects()
{
    CSyncManGoogle::ReleaseGoogleObjects();
    googleIndex_ = CSyncObjIdPositions();
    indexedCount_ = 0;
}

void CSyncManGoogleEvents::GoogleItemRead(CSyncObj& google)
{
    // Of a single event's Google copy the check after sending reads only the
    // pair record (states, times and what Google alone keeps) in the data
    // file -> Google direction, and in two-way only whether it is the copy
    // that was sent, which is settled here while both are at hand. A series
    // keeps its event for its occurrences and the end of its range. So
    // Google's copy of a large calendar does not sit beside the local one
    // while the check reads it.
    if (!(runFlags_ & kRunFlagVerifying) || direction_ == kDirectionFromGoogle || google.IsOccurrenceOnly() ||
        google.googleState == kSyncStateDeleted)
        return;
    const CBaseObj* item = google.GetItem();
    if (!item || item->HasStateFlags(kStateRecurring))
        return;
    if (direction_ != kDirectionToGoogle) {
        // the pass compares each pair in list order: only the first copy of an id is settled early
        CSyncObj* local = LocalPartnerOf(google);
        if (!local || !local->GetItem() || FindLoadedGoogleObject(google.GetGoogleId()) != &google ||
            FileTimeDiffers(google.googleTime, local->googleTime) || CompareEvents(*local, google, 1) != kCompareSame)
            return;
        google.extraFlags |= kSyncExtraSentCopySame;
    }
    google.SetItem(nullptr);
    google.extraFlags |= kSyncExtraItemReleased;
}

CSyncObj* CSyncManGoogleEvents::FindLoadedGoogleObject(const WString& googleId)
{
    // The list stays the truth: an index it no longer matches is built again.
    using Lookup = CSyncObjIdPositions::Lookup;
    size_t position = 0;
    if (indexedCount_ == googleObjects_.size()) {
        const Lookup found = googleIndex_.Find(googleObjects_, googleId, position);
        if (found == Lookup::kFound)
            return googleObjects_[position].get();
        if (found == Lookup::kMissing)
            return nullptr;
    }
    googleIndex_.Clear();
    for (size_t i = 0; i < googleObjects_.size(); ++i)
        googleIndex_.AddFirst(googleObjects_, googleObjects_[i]->GetGoogleId(), i);
    indexedCount_ = googleObjects_.size();
    return googleIndex_.Find(googleObjects_, googleId, position) == Lookup::kFound ? googleObjects_[position].get()
                                                                                   : nullptr;
}

// ---- attributes only Google keeps

int CSyncManGoogleEvents::CopyGoogleAttributes(CSyncObj& local, CSyncObj& google)
{
    CEventObj* localEvent = EventOf(local);
    CEventObj* googleEvent = EventOf(google);
    if (!localEvent || (!googleEvent && !google.HasExtraFlags(kSyncExtraItemReleased)))
        return 0;

    bool changed = false;
    auto assign = [&changed](auto& target, const auto& value) {
        if (target != value) {
            target = value;
            changed = true;
        }
    };
    if (!google.IsOccurrenceOnly()) {
        // Google's form of it as the load read it, for the sync state's copy
        if (google.googleForm != 0)
            local.googleForm = google.googleForm;
        assign(local.sequence, google.sequence < 0 ? 0 : google.sequence);
        if (!IsZeroFileTime(google.googleTime)) {
            assign(local.colorId, google.colorId);
            if (FileTimeDiffers(local.googleTime, google.googleTime)) {
                local.googleTime = google.googleTime;
                changed = true;
            }
        }
        // a deletion says nothing of them: Google sends some with no more than the id
        if (google.googleState != kSyncStateDeleted)
            assign(local.itemFlags,
                   (local.itemFlags & ~kGooglePermissionFlags) | (google.itemFlags & kGooglePermissionFlags));
    }

    if (googleEvent && localEvent->HasStateFlags(kStateRecurring) && googleEvent->HasStateFlags(kStateRecurring)) {
        for (int i = 0; i < googleEvent->GetInstanceCount(); ++i) {
            const CEventInstance& from = *googleEvent->GetInstance(i);
            if (!localEvent->IsOccurrenceDate(from.GetDate())) {
                LOG_LINE(FormatDateTimeForLog(from.GetDate()), LOG_LEVEL_WARNING);
                continue;
            }
            // An override the user removed stays removed: only existing ones
            // take Google's synchronization record.
            CEventInstance* to = localEvent->FindInstance(from.GetDate());
            const CSyncExtraInfo* source = from.GetSyncExtraInfo();
            if (!to || !source)
                continue;
            if (!to->GetSyncExtraInfo())
                to->SetSyncExtraInfo(new CSyncExtraInfo);
            CSyncExtraInfo& target = *to->GetSyncExtraInfo();
            const int32_t sequence = source->GetNumber() < 0 ? 0 : source->GetNumber();
            if (target.GetNumber() != sequence) {
                target.SetNumber(sequence);
                changed = true;
            }
            if (!IsZeroFileTime(source->GetTimeStamp())) {
                if (target.GetByte() != source->GetByte() || target.GetSyncFlags() != source->GetSyncFlags() ||
                    FileTimeDiffers(target.GetTimeStamp(), source->GetTimeStamp()))
                    changed = true;
                target.SetByte(source->GetByte());
                target.AssignSyncFlags(source->GetSyncFlags());
                target.SetTimeStamp(source->GetTimeStamp());
            }
        }
    }
    if (changed)
        local.extraFlags |= kSyncExtraGoogleAttributes;
    return changed ? 1 : 0;
}
