#pragma once

// What the events and tasks managers share for Google: the run settings, the
// preparation of the stores and the data file, the decision whether a run is
// needed, the connection, the check of the items sent against a fresh reload,
// the sync times in the data file, and the Google part of the sync-state
// stream header. The kind managers fill in the kind-specific stages.

#include "calendar/BaseObj.h"
#include "sync/SyncManBase.h"
#include "sync/SyncStateFile.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class CSyncManGoogle : public CSyncManBase {
public:
    static constexpr int32_t kDefaultDeferMinutes = 10;
    // Texts of the sync-state header longer than this are damage.
    static constexpr uint32_t kMaxStateHeaderText = 2048;
    // Header block 2 of the data file and where the two last-sync times lie in
    // it; its other bytes are the host's.
    static constexpr int kSyncTimesBlock = 2;
    static constexpr size_t kSyncTimesBlockSize = 88;
    static constexpr size_t kEventsSyncTimeOffset = 8;
    static constexpr size_t kTasksSyncTimeOffset = 16;

    CSyncManGoogle(platform::HostWindow hostWindow, int32_t automatic, std::unique_ptr<CSyncStorageBase> localStore,
                   std::unique_ptr<CSyncStorageRemote> googleStore);
    ~CSyncManGoogle() override;

    HRESULT LoadSettings() override;
    HRESULT Prepare() override;
    HRESULT OnConnected() override;
    HRESULT ConnectRemoteStore() override;
    HRESULT VerifyUploadedChanges(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats) override;
    HRESULT SaveLastSyncTime(int32_t kind) override;
    HRESULT CheckSyncNeeded(int32_t kind) override;
    HRESULT ReadStateHeader(ISyncStateStream& stream) override;
    HRESULT WriteStateHeader(ISyncStateStream& stream) override;
    // 0 when the data file's own last-sync time of the kind is localTime, else S_FALSE.
    HRESULT CheckDataFileStamp(int32_t kind, const FILETIME& localTime, const FILETIME& googleTime) override;

    // The data file's last-sync time of a kind from header block 2 (zero when
    // the block holds none), a wall-clock time of the zone the data file's
    // times are written in; 0 or the read's failure.
    HRESULT ReadDataFileSyncTime(int32_t kind, FILETIME& time) override;
    // Puts the kind's last-sync time (the computer's wall-clock time) into
    // header block 2, on the clock of the data file's times (RunClock.h):
    // nothing is written when the block holds it already.
    HRESULT WriteDataFileSyncTime(int32_t kind, const FILETIME& time);
    // Header block 2 of the data file, whole.
    HRESULT ReadSyncTimesBlock(uint8_t (&block)[kSyncTimesBlockSize]);

    const WString& GetDataFilePath() const { return dataFilePath_; }
    int32_t GetDeferMinutes() const { return deferMinutes_; }
    // "events" or "tasks", as the run's texts name a kind.
    static const char16_t* KindName(int32_t kind);

protected:
    // ---- the run of one kind (SyncManGoogleRun.cpp)
    // Reads the sync state first, so that the Google probe starts from the
    // stored Google time, then CheckSyncNeeded of this class.
    HRESULT CheckSyncNeededAfterState(int32_t kind);
    // From the sync state to the sync-state file: load both sides, decide,
    // send to Google, check what was sent, save the data file, keep the state.
    HRESULT RunKindChain(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats);
    // The kind's step after the stores are prepared and before anything is loaded [0].
    virtual HRESULT BeforeKindLoad() { return S_OK; }
    // The one-shot full-synchronization request of the kind.
    int32_t FullSyncRequest() const { return kind_ == kItemKindTask ? resyncAllTasks_ : resyncAllEvents_; }
    // Records what reached Google when the run ends early after its Google save.
    HRESULT EndAfterGoogleSave(HRESULT code, const FILETIME& localSyncTime, const FILETIME& googleSyncTime,
                               bool localSaveRan);
    // The run's error when the sync state cannot be written, with what to do.
    HRESULT StateNotWritten(HRESULT code);
    // Before it sends anything new to Google, the run records the state as the
    // last run left it with each new item as it is sent, and, when no Google
    // time is recorded, the Google time it began at: a run that ends before it
    // records Google's answers leaves the next one able to tell those items
    // from the user's (GetUnrecordedSince) and what changed on either side since.
    HRESULT NoteSending();
    // The kind's step once the sync state can be written and before anything
    // is sent to Google [0]; a failure is the state's.
    virtual HRESULT BeforeSendingToGoogle() { return S_OK; }
    // Records what reached Google before the data file is saved, with the sync
    // times of before the run; newLocalSyncTime is the data file's time the
    // run will write once the data file is saved.
    HRESULT WriteStateBeforeLocalSave(const FILETIME& localSyncTime, const FILETIME& googleSyncTime,
                                      const FILETIME& newLocalSyncTime);
    // A Google pair with a stored record takes what the record kept of it.
    static void TakeStoredRecord(CSyncObj& pair, const CBackupItem& stored);
    // A pair whose Google entry the load skipped as unreadable is left alone,
    // its local change kept for a later run; true when it was.
    bool LeaveUnreadable(CSyncObj& local);
    // A local item without its record whose key was made from the id of a
    // Google entry the load skipped as unreadable is that entry's copy: it
    // takes its pair again and is left alone, not sent as new; true when it was.
    bool LeaveCopyOfUnreadable(CSyncObj& local);

    // ---- what the decision rules of both kinds share (SyncManGoogleRules.cpp)
    // The partner of a pair on the other side; null when it has no Google id or none was loaded.
    CSyncObj* PartnerOf(const CSyncObj& local);
    CSyncObj* LocalPartnerOf(const CSyncObj& google);
    // The rest pass of a kind: new Google items are bound to an equal local
    // item or added locally, and new local items are sent to Google.
    HRESULT SyncRemainingPairs();
    // A new Google item the kind settles before any binding; settled when the
    // rest pass is done with it.
    virtual HRESULT SettleNewGoogleItem(CSyncObj& /*google*/, bool /*verifying*/, bool& settled)
    {
        settled = false;
        return S_OK;
    }
    // Binds a new Google item to an equal local item without a Google id.
    virtual HRESULT BindNewGoogleItem(CSyncObj& google, bool& bound);
    // Adds a new Google item to the data file as a new local pair.
    virtual HRESULT AddGoogleItemLocally(CSyncObj& google);
    // What the kind asks of a new local item besides the filter before it is sent.
    virtual bool MaySendNewLocalItem(const CSyncObj& /*local*/) const { return true; }
    // A new local item was just marked to be added on Google.
    virtual void NewLocalItemSent(CSyncObj& /*local*/) {}
    // The last step of the rest pass outside the verification.
    virtual void EndRemainingPairs() {}
    // Whatever a rule chose to add, restore, reset or update on Google, a
    // private item stays off Google while "Private" is 0; it is kept in the
    // data file.
    void KeepPrivateItemsFromGoogle();
    // ---- pairs found again without their stored record (SyncManGoogleIdentity.cpp)
    // A Google item Google reports deleted that no stored record names: what
    // identifies it is kept for the rest pass (SettleGoneItems).
    void NoteGoneGoogleItem(const CSyncObj& google);
    // A new Google item that a local item without a Google id is identified
    // with, by the key its event carries (one no other Google item carries)
    // or the key a local item made from it was given: the pair is decided as
    // one whose stored record is lost; bound when it was.
    HRESULT BindFoundAgain(CSyncObj& google, bool& bound);
    // A local item without a Google id whose Google copy Google reports
    // deleted is deleted from the data file, unless the user changed it after
    // the deletion: then it goes to Google as new.
    void SettleGoneItems();
    // Which side of a pair without its record counts as changed.
    enum class RebindAs { BothChanged, LocalNewer, GoogleNewer, NeitherChanged };
    // Binds the pair and decides it by the direction's rule as one whose
    // record is lost, its sides changed as said.
    HRESULT RebindPair(CSyncObj& local, CSyncObj& google, RebindAs as);
    // Whether the local item may have changed since the data file was last
    // synchronized (the data file's own sync time of the kind), and after time.
    bool ChangedLocallyAfter(const CSyncObj& local, const FILETIME& time);
    // Whether the sync state knew the local item's record, unchanged since,
    // under another key (the record of a damaged copy of the data file).
    bool KnownUnderAnotherKey(const CSyncObj& local) const;
    // The record a run made of a new local item as it sent it, should that
    // run have ended before it recorded Google's answer; null when none.
    const CBackupItem* SentRecordOf(const CSyncObj& local);
    // The local item without a Google id an insert of which sends that id [none].
    virtual CSyncObj* LocalSentAs(WStringView /*googleId*/) { return nullptr; }
    void ReleaseGoogleObjects() override;

    // The local pairs a new Google item of the rest pass may be bound to, in
    // list order: built at the first binding from the pairs with a record id
    // (pairs the pass appends have none); a pair leaves it once it can no
    // longer be bound, which within the pass it then never can again.
    std::optional<std::vector<CSyncObj*>> bindCandidates_;

    bool stateReadAhead_ = false;
    int32_t stateFullSync_ = 0;
    // The sync state whose header was read ahead, until the run reads its records.
    std::unique_ptr<CSyncStateFile> stateReader_;
    // The settings diagnostics of LoadSettings.
    void LogSettingsFacts();

    WString dataFilePath_;
    int32_t deferMinutes_ = kDefaultDeferMinutes;

private:
    // The local item without a Google id that the identity names; with
    // sentAs also one an insert of which sent googleId. Null when none.
    CSyncObj* FindByIdentity(WStringView googleId, WStringView carriedKey, bool sentAs);

    struct GoneItem {
        WString googleId;
        // the key the deleted event still carries, if any
        WString key;
        FILETIME deleted;
        // its type, where Google's deletion still names it (kSyncItemTypeMask)
        uint32_t type;
    };
    std::vector<GoneItem> goneItems_;
    // A local pair without a Google id, and whether Google items carry its key.
    struct KeyHolder {
        CSyncObj* local = nullptr;
        bool carried = false;
        // carried by two or more
        bool shared = false;
        // the hash of the Google id of a carrier
        size_t carrier = 0;
    };
    // The local pairs without a Google id by their folded key texts, for one rest pass.
    std::optional<std::unordered_map<WString, KeyHolder>> localByKey_;
    // Builds localByKey_ with what the loaded and deleted Google items carry.
    void IndexLocalKeys();
};
