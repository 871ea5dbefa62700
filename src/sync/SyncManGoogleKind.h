#pragma once

// What the events and tasks managers share below CSyncManGoogle: the start of
// a rule for a local pair and the steps of the decision rules that do not
// depend on the kind. The kind managers derive from it.

#include "sync/SyncManGoogle.h"

#include <cstdint>

struct SettingKey;

class CSyncManGoogleKind : public CSyncManGoogle {
public:
    CSyncManGoogleKind(platform::HostWindow hostWindow, int32_t automatic, int32_t kind,
                       std::unique_ptr<CSyncStorageBase> localStore, std::unique_ptr<CSyncStorageRemote> googleStore);
    ~CSyncManGoogleKind() override;

    // Reads the sync state first, so that the Google probe starts from the
    // stored Google time.
    HRESULT CheckSyncNeeded(int32_t kind) override;

protected:
    // ---- settings of the run
    // The kind's range mode; a run that only takes Google's changes takes all of them.
    int32_t ReadRangeMode(const SettingKey& key, WStringView accountKey);
    // From daysBack days before today to the end of the day daysAhead days after it.
    void SetDateWindow(int32_t daysBack, int32_t daysAhead);
    // The kind's one-shot full-synchronization request, the global value before the account's.
    int32_t ReadFullSyncRequest(const SettingKey& key, WStringView accountKey);

    // ---- loading
    // The stored record of a loaded Google pair, taken into the pair; null when none.
    const CBackupItem* TakeStoredGoogleRecord(CSyncObj& pair);
    // A new Google item takes the "Google record" item type's hidden mark and,
    // with marked, its marked one.
    void TakeGoogleTypeFlags(CBaseObj& item, bool marked) const;

    // ---- steps the rules share
    // What a rule for a local pair decides on. A pair without a Google id, or
    // one whose Google entry a full run could not read, is left alone; google
    // is null when Google has no entry of the pair.
    struct RulePartner {
        bool leaveAlone = false;
        CSyncObj* google = nullptr;
    };
    RulePartner FindRulePartner(CSyncObj& local);

    // A private item kept off Google ("Private" 0) is decided before the
    // direction's rules, as an item the filter leaves out: its Google copy
    // leaves Google with the filter-delete setting and is otherwise left
    // alone, and neither that copy nor its deletion changes the item. A copy
    // deleted on Google leaves the pair's record marked so (events) or drops
    // it (tasks, which have no way back but as new). The user's own deletion
    // of the item goes by the direction's rules. True when decided.
    bool KeepPrivateItem(CSyncObj& local, CSyncObj* google, bool keepRecordOfGone);

    // Google's copy holds what the local item holds, in all a merge would take:
    // the pair takes what the merge takes of Google's pair record beyond the
    // attribute step (its time and flags), and neither item changes.
    void TakeGoogleStamp(CSyncObj& local, CSyncObj& google);
    // Both sides changed the pair, but Google's copy, read as the data file
    // holds it, is what both held when the pair was last recorded: Google
    // changed only what the data file does not hold (a guest, a colour, a
    // task's place in its list), so the data file's change is no conflict.
    bool GoogleChangedNothingHeld(CSyncObj& local, CSyncObj& google);
    // Google's copy holds nothing beyond what its held hash takes that the
    // local item lacks; a kind whose hash takes every member held says so.
    virtual bool HeldHashTakesAllOf(const CSyncObj& /*local*/, const CSyncObj& /*google*/) const { return true; }

    void AttributeStep(CSyncObj& local, CSyncObj& google);
    // AttributeStep for a Google pair read again after sending; true when
    // Google's copy still has the time the local pair was sent with.
    bool ReloadedAttributeStep(CSyncObj& local, CSyncObj& google);
    void LocalAllowedStep(CSyncObj& local, const CSyncObj& google);
    // A local item without a Google id that a new Google item may be bound to.
    static bool IsBindCandidate(const CSyncObj& local);
    // A new local item whose insert this run was answered with an error:
    // Google may have made it all the same.
    static bool IsFailedInsert(const CSyncObj& local)
    {
        return local.HasNoGoogleId() && (local.resultFlags & kSyncResultFailed) != 0;
    }
    // The first bind candidate in list order that equal accepts; null when none.
    template <class Equal>
    CSyncObj* FindBindCandidate(Equal equal);
    // A new Google item gives its item to a new local pair, appended to the
    // local pairs to be added to the data file.
    CSyncObj& AppendLocalPair(CSyncObj& google);

private:
    std::vector<CSyncObj*>& BindCandidates();
};

template <class Equal>
CSyncObj* CSyncManGoogleKind::FindBindCandidate(Equal equal)
{
    std::vector<CSyncObj*>& candidates = BindCandidates();
    size_t kept = 0;
    CSyncObj* found = nullptr;
    size_t i = 0;
    for (; i < candidates.size() && !found; ++i) {
        CSyncObj* local = candidates[i];
        if (!IsBindCandidate(*local))
            continue;
        candidates[kept++] = local;
        if (equal(*local))
            found = local;
    }
    // the rest keep their places
    for (; i < candidates.size(); ++i)
        candidates[kept++] = candidates[i];
    candidates.resize(kept);
    return found;
}
