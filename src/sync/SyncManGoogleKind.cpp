#include "sync/SyncManGoogleKind.h"

#include "framework/SettingsKeys.h"
#include "platform/Format.h"
#include "sync/PairIdentity.h"
#include "sync/SyncRulesCommon.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

namespace {

const COleDateTimeSpan kEndOfDay(0, 23, 59, 0);

// Flags of the "Google record" item type that new Google items take on.
constexpr uint32_t kGoogleTypeFlagMarked = 0x4;
constexpr uint32_t kGoogleTypeFlagHidden = 0x1000;
constexpr uint32_t kItemFlagMarked = 0x40;

}  // namespace

CSyncManGoogleKind::CSyncManGoogleKind(platform::HostWindow hostWindow, int32_t automatic, int32_t kind,
                                       std::unique_ptr<CSyncStorageBase> localStore,
                                       std::unique_ptr<CSyncStorageRemote> googleStore)
    : CSyncManGoogle(hostWindow, automatic, std::move(localStore), std::move(googleStore))
{
    kind_ = kind;
}

CSyncManGoogleKind::~CSyncManGoogleKind() = default;

HRESULT CSyncManGoogleKind::CheckSyncNeeded(int32_t kind) { return CheckSyncNeededAfterState(kind); }

// ---- settings of the run

int32_t CSyncManGoogleKind::ReadRangeMode(const SettingKey& key, WStringView accountKey)
{
    int32_t mode = ReadSetting(key, SettingsReader::Worker, accountKey);
    if (direction_ == kDirectionFromGoogle && (mode == kRangeFromPast || mode == kRangeWindow)) {
        LOG_LINE(platform::FormatW(u"%d", mode), LOG_LEVEL_WARNING);
        mode = kRangeAll;
    }
    return mode;
}

void CSyncManGoogleKind::SetDateWindow(int32_t daysBack, int32_t daysAhead)
{
    rangeStart_ = GetToday();
    AddDays(rangeStart_, -daysBack);
    rangeEnd_ = GetToday();
    AddDays(rangeEnd_, daysAhead);
    rangeEnd_ += kEndOfDay;
}

int32_t CSyncManGoogleKind::ReadFullSyncRequest(const SettingKey& key, WStringView accountKey)
{
    int32_t request = ReadStoredSetting(key, 0);
    if (request != 0)
        LOG_LINE(u"2", LOG_LEVEL_WARNING);
    else
        request = ReadStoredSetting(key, 0, accountKey);
    if (request != 0)
        LOG_LINE(u"1", LOG_LEVEL_WARNING);
    return request;
}

// ---- loading

const CBackupItem* CSyncManGoogleKind::TakeStoredGoogleRecord(CSyncObj& pair)
{
    const CBackupItem* stored = pair.HasNoGoogleId() ? nullptr : FindBackupItem(nullptr, pair.GetGoogleId());
    if (stored)
        TakeStoredRecord(pair, *stored);
    return stored;
}

void CSyncManGoogleKind::TakeGoogleTypeFlags(CBaseObj& item, bool marked) const
{
    const uint32_t typeFlags = googleItemType_.GetFlags();
    if (marked)
        (typeFlags & kGoogleTypeFlagMarked) ? item.SetStateFlags(kItemFlagMarked)
                                            : item.ClearStateFlags(kItemFlagMarked);
    (typeFlags & kGoogleTypeFlagHidden) ? item.SetStateFlags(kStateHidden) : item.ClearStateFlags(kStateHidden);
}

// ---- steps the rules share

CSyncManGoogleKind::RulePartner CSyncManGoogleKind::FindRulePartner(CSyncObj& local)
{
    RulePartner partner;
    if (local.HasNoGoogleId()) {
        partner.leaveAlone = true;
        return partner;
    }
    partner.google = PartnerOf(local);
    if (!partner.google)
        partner.leaveAlone = LeaveUnreadable(local);
    return partner;
}

bool CSyncManGoogleKind::KeepPrivateItem(CSyncObj& local, CSyncObj* google, bool keepRecordOfGone)
{
    const CBaseObj* item = local.GetItem();
    if (!item || item->IsDeleted() || local.localState == kSyncStateDeleted || IsObjectAllowed(*item))
        return false;
    const bool verifying = (runFlags_ & kRunFlagVerifying) != 0;
    // An occurrence's change on Google tells nothing of the series' copy; without
    // a Google copy, only a full run knows it gone.
    const bool occurrence = google && google->IsOccurrenceOnly();
    const bool gone = google ? !occurrence && google->googleState == kSyncStateDeleted : fullSync_ != 0;
    if (google && !gone && !occurrence)
        TakeGoogleStamp(local, *google);
    local.googleAction = kSyncActionNone;
    local.passFlags = 0;
    if (gone) {
        local.googleState = kSyncStateDeleted;
        if (keepRecordOfGone) {
            local.itemFlags |= kSyncItemGoogleDeleted;
            UpdateRecord(local);
        } else {
            local.recordAction = kSyncActionDelete;
        }
    } else if (filterDelete_ && !verifying && !IsGoogleDeleted(local) && !local.HasNoGoogleId()) {
        local.googleAction = kSyncActionDelete;
    }
    local.SetHandled();
    if (google)
        google->SetHandled();
    return true;
}

void CSyncManGoogleKind::TakeGoogleStamp(CSyncObj& local, CSyncObj& google)
{
    TakeGoogleTime(local, google);
    // the flags of Google's copy as it is now: one known deleted is back
    if (local.itemFlags != google.itemFlags) {
        local.itemFlags = google.itemFlags;
        UpdateRecord(local);
    }
    local.googleState = kSyncStateNone;
}

bool CSyncManGoogleKind::GoogleChangedNothingHeld(CSyncObj& local, CSyncObj& google)
{
    return local.localState == kSyncStateModified && google.googleState == kSyncStateModified && local.heldHash != 0 &&
           !google.IsOccurrenceOnly() && HeldHashOf(google) == local.heldHash && HeldHashTakesAllOf(local, google);
}

void CSyncManGoogleKind::AttributeStep(CSyncObj& local, CSyncObj& google)
{
    if (!google.IsOccurrenceOnly() && google.googleState != kSyncStateDeleted)
        local.extraFlags |= kSyncExtraListed;
    if (local.GetItem() && CopyGoogleAttributes(local, google))
        UpdateRecord(local);
}

bool CSyncManGoogleKind::ReloadedAttributeStep(CSyncObj& local, CSyncObj& google)
{
    // the step moves the local pair's Google time
    const FILETIME sentTime = local.googleTime;
    AttributeStep(local, google);
    return FileTimeEquals(google.googleTime, sentTime);
}

void CSyncManGoogleKind::LocalAllowedStep(CSyncObj& local, const CSyncObj& google)
{
    // a private item stays in the data file: KeepPrivateItem decided it before
    // one this run adds to the data file stays an addition, with the change
    if (local.googleState == kSyncStateModified && google.googleState == kSyncStateModified) {
        if (local.localAction != kSyncActionAdd)
            local.localAction = kSyncActionUpdate;
        if (local.recordAction != kSyncActionAdd)
            local.recordAction = kSyncActionUpdate;
    }
}

bool CSyncManGoogleKind::IsBindCandidate(const CSyncObj& local)
{
    return local.HasNoGoogleId() && local.recordId != 0 && local.localAction != kSyncActionDelete &&
           local.localState != kSyncStateDeleted;
}

std::vector<CSyncObj*>& CSyncManGoogleKind::BindCandidates()
{
    if (!bindCandidates_) {
        bindCandidates_.emplace();
        for (const auto& local : localObjects_)
            if (local->recordId != 0)
                bindCandidates_->push_back(local.get());
    }
    return *bindCandidates_;
}

CSyncObj& CSyncManGoogleKind::AppendLocalPair(CSyncObj& google)
{
    auto added = std::make_unique<CSyncObj>(kind_, 0, google.GetGoogleId(), google.TakeItem());
    CSyncObj& local = *added;
    // The key names the pair should the sync state be lost: the one Google's
    // event carries, else one made from Google's id. A key an item of the data
    // file holds came with a copy of its event (a save keeps a key no other
    // item has).
    const bool ownKey = !google.keyText.empty() && !localStore_->FindObjectInfo(google.keyText);
    local.keyText = ownKey ? google.keyText : KeyOfGoogleItem(googleStore_->GetListId(), google.GetGoogleId());
    if (CBaseObj* item = local.GetItem())
        item->SetSyncKey(local.keyText);
    local.googleState = google.googleState;
    MergeSyncObjState(local, google, FALSE);
    local.localAction = kSyncActionAdd;
    local.recordAction = kSyncActionAdd;
    local.extraFlags |= kSyncExtraListed;
    localObjects_.push_back(std::move(added));
    return local;
}
