// Pairs found again without the stored record that names them, after a lost
// sync state, or for an item the state no longer knows: a local item is the
// Google item whose identity it holds (PairIdentity.h). Equal contents stay
// the way to pair items that never met.

#include "sync/SyncManGoogle.h"

#include "framework/ProductConstants.h"
#include "google/EventMembers.h"
#include "sync/BackupItem.h"
#include "sync/PairIdentity.h"
#include "sync/SyncRulesCommon.h"
#include "sync/SyncStateFormat.h"
#include "sync/SyncStorageRemote.h"

#include <algorithm>

namespace {

// A local item the rest pass may still pair with a Google item.
bool MayBeFoundAgain(const CSyncObj& local)
{
    return local.HasNoGoogleId() && local.recordId != 0 && local.GetItem() && !local.IsHandled() &&
           local.localAction != kSyncActionDelete && local.localState != kSyncStateDeleted;
}

FILETIME ModifiedTimeOf(const CSyncObj& local)
{
    return local.GetItem() ? DateTimeToFileTime(local.GetItem()->GetModifiedTime()) : FILETIME{};
}

}  // namespace

void CSyncManGoogle::NoteGoneGoogleItem(const CSyncObj& google)
{
    if (!google.HasNoGoogleId() && !google.IsOccurrenceOnly())
        goneItems_.push_back(
            {google.GetGoogleId(), google.keyText, google.googleTime, google.itemFlags & kSyncItemTypeMask});
}

void CSyncManGoogle::ReleaseGoogleObjects()
{
    CSyncManBase::ReleaseGoogleObjects();
    std::vector<GoneItem>().swap(goneItems_);
}

void CSyncManGoogle::IndexLocalKeys()
{
    localByKey_.emplace();
    for (const auto& object : localObjects_)
        if (MayBeFoundAgain(*object) && !object->keyText.empty())
            localByKey_->emplace(FoldTextCase(object->keyText), KeyHolder{object.get()});
    // Google may give an event's private properties to the new series of a
    // change of "this and following" and to a copy of the event: a key two
    // events carry, live or deleted, names neither.
    auto carries = [&](WStringView key, WStringView googleId) {
        if (key.empty() || googleId.empty())
            return;
        const auto found = localByKey_->find(FoldTextCase(key));
        if (found == localByKey_->end())
            return;
        KeyHolder& holder = found->second;
        // Google may list a cancelled copy of an event beside the live one
        const size_t carrier = std::hash<WStringView>{}(googleId);
        holder.shared = holder.shared || (holder.carried && holder.carrier != carrier);
        holder.carried = true;
        holder.carrier = carrier;
    };
    for (const auto& object : googleObjects_)
        carries(object->keyText, object->GetGoogleId());
    for (const GoneItem& gone : goneItems_)
        carries(gone.key, gone.googleId);
}

CSyncObj* CSyncManGoogle::FindByIdentity(WStringView googleId, WStringView carriedKey, bool sentAs)
{
    if (!localByKey_)
        IndexLocalKeys();
    auto byKey = [&](WStringView key, bool carried) -> CSyncObj* {
        if (key.empty())
            return nullptr;
        const auto found = localByKey_->find(FoldTextCase(key));
        if (found == localByKey_->end() || (carried && found->second.shared))
            return nullptr;
        return MayBeFoundAgain(*found->second.local) ? found->second.local : nullptr;
    };
    if (CSyncObj* local = byKey(carriedKey, true))
        return local;
    if (CSyncObj* local = byKey(KeyOfGoogleItem(googleStore_->GetListId(), googleId), false))
        return local;
    CSyncObj* local = sentAs ? LocalSentAs(googleId) : nullptr;
    return local && MayBeFoundAgain(*local) ? local : nullptr;
}

bool CSyncManGoogle::KnownUnderAnotherKey(const CSyncObj& local) const
{
    const CBaseObj* item = local.GetItem();
    if (local.recordId == 0 || !item)
        return false;
    const FILETIME modified = ModifiedTimeOf(local);
    return std::any_of(backupItems_.begin(), backupItems_.end(), [&](const auto& stored) {
        return stored->recordId == local.recordId && !IsSameTextNoCase(stored->keyText, item->GetSyncKey()) &&
               FileTimeEquals(stored->localTime, modified);
    });
}

bool CSyncManGoogle::ChangedLocallyAfter(const CSyncObj& local, const FILETIME& time)
{
    if (!local.GetItem())
        return false;
    // as instants: what the user typed since carries the computer's clock
    const FILETIME modified = ModifiedInstantOf(*local.GetItem()).at;
    const FILETIME& synced = DataFileStampAtStart();
    return (IsZeroFileTime(synced) || FileTimeIsLater(modified, Clock().InstantOfDataFileTime({synced}).at)) &&
           FileTimeIsLater(modified, syncstate::StoredTimeOf(time));
}

const CBackupItem* CSyncManGoogle::SentRecordOf(const CSyncObj& local)
{
    const WString key = local.GetItem() ? WString(local.GetItem()->GetSyncKey()) : local.keyText;
    const CBackupItem* stored = FindBackupItem(&key, {});
    return stored && stored->googleId.empty() && stored->pendingMark && stored->hasContentChecksum ? stored : nullptr;
}

HRESULT CSyncManGoogle::RebindPair(CSyncObj& local, CSyncObj& google, RebindAs as)
{
    local.SetGoogleId(google.GetGoogleId());
    const bool localChanged = as == RebindAs::BothChanged || as == RebindAs::LocalNewer;
    const bool googleChanged = as == RebindAs::BothChanged || as == RebindAs::GoogleNewer;
    local.localState = localChanged ? kSyncStateModified : kSyncStateUnchanged;
    if (google.googleState != kSyncStateDeleted) {
        google.googleState = googleChanged ? kSyncStateModified : kSyncStateUnchanged;
        // the time a rule tells an unchanged Google copy by
        if (!googleChanged)
            local.googleTime = google.googleTime;
    }
    const HRESULT hr = SyncServerObjOfDirection(kind_, local);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    // the pair has no record yet
    if (local.recordAction != kSyncActionDelete)
        local.recordAction = kSyncActionAdd;
    HandleBoth(local, google);
    return S_OK;
}

bool CSyncManGoogle::LeaveCopyOfUnreadable(CSyncObj& local)
{
    if (local.keyText.empty() || !MayBeFoundAgain(local))
        return false;
    for (const WString& id : googleStore_->UnreadableIds()) {
        if (!IsSameTextNoCase(local.keyText, KeyOfGoogleItem(googleStore_->GetListId(), id)))
            continue;
        local.SetGoogleId(id);
        // recorded again, so that a run that does not read the entry knows the pair
        local.localState = kSyncStateUnchanged;
        local.recordAction = kSyncActionAdd;
        // the load named it before the pair was known
        for (ItemNote& note : itemNotes_)
            note.heldLocally = note.heldLocally || note.googleId == id;
        return LeaveUnreadable(local);
    }
    return false;
}

HRESULT CSyncManGoogle::BindFoundAgain(CSyncObj& google, bool& bound)
{
    bound = false;
    CSyncObj* local = FindByIdentity(google.GetGoogleId(), google.keyText, false);
    // one a run recorded as it sent it is told by that record (the new Google item's own rule)
    if (!local || SentRecordOf(*local))
        return S_OK;
    LOG_LINE(u"BIND KEY " + local->keyText + u" " + google.GetGoogleId(), LOG_LEVEL_INFO);
    // Without the record, a local item untouched since the data file's last
    // run is known unchanged. One written since may be the run's own copy of
    // Google's item, which Google may have changed after it: the newer side's
    // version is taken, whatever "Conflicts" says of a change on both sides.
    const bool localNewer = ChangedLocallyAfter(*local, google.googleTime);
    const HRESULT hr = RebindPair(*local, google, localNewer ? RebindAs::LocalNewer : RebindAs::GoogleNewer);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    bound = true;
    return S_OK;
}

void CSyncManGoogle::SettleGoneItems()
{
    // Google's deletions never reach the data file in this direction.
    if (direction_ != kDirectionToGoogle) {
        for (const GoneItem& gone : goneItems_) {
            CSyncObj* local = FindByIdentity(gone.googleId, gone.key, true);
            if (!local)
                continue;
            // A record the sync state knew at its record id under another key,
            // unchanged since (its modified time the same), is that record with
            // its key as it was before a damaged copy of the data file gave it
            // another: Google's deletion, made as that copy lacked it, is no
            // deletion of the user's, and the record put back is kept.
            const bool keptRecord = KnownUnderAnotherKey(*local);
            if (keptRecord || ChangedLocallyAfter(*local, gone.deleted)) {
                // the user's change is newer than the deletion
                LOG_LINE(
                    (keptRecord ? u"KEPT RECORD " : u"CHANGED AFTER DELETION ") + local->keyText + u" " + gone.googleId,
                    LOG_LEVEL_INFO);
                // Google makes no new event from Gmail nor a birthday of the run's
                // own: the deleted one stays the pair's, as with its record, and
                // comes back or, a birthday, stays deleted; so does a record kept
                if (keptRecord || gone.type == kSyncItemTypeFromGmail || gone.type == kSyncItemTypeBirthday) {
                    local->SetGoogleId(gone.googleId);
                    local->itemFlags = gone.type | kSyncItemGoogleDeleted;
                    local->localState = kSyncStateModified;
                    local->googleAction = kSyncActionUpdate;
                    local->recordAction = kSyncActionAdd;
                    local->SetHandled();
                }
                continue;
            }
            LOG_LINE(u"DELETED ON GOOGLE " + local->keyText + u" " + gone.googleId, LOG_LEVEL_INFO);
            local->localAction = kSyncActionDelete;
            local->recordAction = kSyncActionDelete;
            local->SetHandled();
        }
    }
    std::vector<GoneItem>().swap(goneItems_);
}
