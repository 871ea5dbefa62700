#pragma once

// The synchronization manager of one item kind (events or tasks) between the
// local data file (the "server" side in the operation names) and Google (the
// "client" side). It owns both stores and the pair records of one run and
// drives the run as a fixed chain of virtual stages with a stop test between
// them (Run, Synchronize). Everything that differs between Google and other
// back ends, or between events and tasks, is a virtual operation:
// CSyncManGoogle fills in the Google part, CSyncManGoogleEvents and
// CSyncManGoogleTasks the kinds.

#include "calendar/ItemTypeObj.h"
#include "framework/LogMan.h"
#include "framework/SupportTime.h"
#include "framework/SyncReport.h"
#include "platform/HostWindow.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/BackupItem.h"
#include "sync/RunClock.h"
#include "sync/StopRequest.h"
#include "sync/SyncObj.h"
#include "sync/SyncObjIndex.h"
#include "sync/SyncRun.h"
#include "sync/SyncStatistics.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class CBaseObj;
class CEventObj;
class CSyncStorageBase;
class CSyncStorageRemote;
class ISyncStateStream;

using BackupItemList = std::vector<std::unique_ptr<CBackupItem>>;

// Range modes of a kind's run.
inline constexpr int32_t kRangeNotLoaded = -1;
inline constexpr int32_t kRangeAll = 0;
inline constexpr int32_t kRangeFromPast = 1;  // tasks: incomplete only
inline constexpr int32_t kRangeWindow = 2;
inline constexpr int32_t kRangeDisabled = 3;

// Conflict modes ("Conflicts").
inline constexpr int32_t kConflictDataFileWins = 1;
inline constexpr int32_t kConflictGoogleWins = 2;
inline constexpr int32_t kConflictNewerWins = 3;

// Results of CheckItemFilter.
inline constexpr int kFilterInclude = 0;
inline constexpr int kFilterExcluded = 1;
inline constexpr int kFilterCompletedTask = 2;
inline constexpr int kFilterOutsideRange = 3;

// The "Log" bits that turn the per-item lines on (all of them), and the log word of Diagnostic Mode.
inline constexpr uint32_t kLogWordItemLines = 0x1204000;

inline constexpr int32_t kRunFlagVerifying = 0x1;

// Quiet results: 1 and E_BAD_ARGUMENTS..E_NO_DATA get the summary but no failure report.
bool IsQuietRunResult(HRESULT code);

class CSyncManBase : public ISyncRunError, public ISyncRun {
public:
    // Takes ownership of both stores.
    CSyncManBase(platform::HostWindow hostWindow, int32_t automatic, std::unique_ptr<CSyncStorageBase> localStore,
                 std::unique_ptr<CSyncStorageRemote> googleStore);
    CSyncManBase(const CSyncManBase&) = delete;
    CSyncManBase& operator=(const CSyncManBase&) = delete;
    ~CSyncManBase() override;

    // The only entry the worker uses.
    HRESULT Run();
    // The run chain.
    HRESULT Synchronize();

    // Remembers the run's error for the launcher's report; E_ALREADY_REPORTED
    // is only logged.
    void SetRunError(HRESULT code, WStringView text) override;
    HRESULT GetRunErrorCode() const override { return runError_; }
    WString GetRunErrorText() const override { return runErrorText_; }

    // Merges a second pair record into target (used by the kind managers).
    void MergeSyncObjState(CSyncObj& target, CSyncObj& source, BOOL takeItem);
    int IsInDateRange(const CBaseObj& item) const;

    // The pairing passes: the direction's handler for every local (Google)
    // pair present when the pass starts.
    HRESULT SyncServerObjects(int32_t kind);
    HRESULT SyncClientObjects(int32_t kind);
    // The direction's handler for one local pair.
    HRESULT SyncServerObjOfDirection(int32_t kind, CSyncObj& object);

    // Progress hooks; they do nothing.
    void SetStatusText(WStringView text) override;
    void SetStepText(WStringView text) override;

    // Store kind 1: the local store's time; any other kind: the Google store's.
    FILETIME GetStorageSyncTime(int32_t storeKind) const;
    void SetStorageSyncTime(int32_t storeKind, const FILETIME& time);

    // ---- the per-item log lines (see SyncLog.cpp)
    void LogSyncObjLine(int level, WStringView tag, const CSyncObj& object, uint8_t stateByte, const char* sourceFile,
                        int sourceLine) override;
    void LogSyncActionLine(int level, WStringView tag, const CSyncObj& object, uint8_t actionByte,
                           const char* sourceFile, int sourceLine) override;
    // Whether the per-item lines are written for a call with level 0.
    bool ItemLinesOn() const { return (logWord_ & kLogWordItemLines) == kLogWordItemLines; }

    // ---- the items the summary names (see SyncLog.cpp)
    void NoteItem(const ItemNote& note) override;
    bool HasStoredPair(WStringView googleId) override { return FindBackupItem(nullptr, googleId) != nullptr; }
    std::vector<WString> StoredOccurrenceIds() override;
    const std::vector<ItemNote>& GetItemNotes() const { return itemNotes_; }

    // ---- what the stores read and change
    int32_t GetKind() const override { return kind_; }
    int32_t GetDirection() const override { return direction_; }
    int32_t GetConflictMode() const { return conflictMode_; }
    int32_t GetRangeMode() const { return rangeMode_; }
    int32_t IsFullSync() const override { return fullSync_; }
    void SetFullSync(int32_t on) { fullSync_ = on; }
    int32_t GetLoadDataFileChanges() const override { return loadDataFileChanges_; }
    int32_t GetDbiRequest() const { return dbiRequest_; }
    // The sync state reports that it dropped this kind's stored state for a "DBI" request.
    void MarkDbiConsumed() { dbiConsumed_ = 1; }
    int32_t IsDbiConsumed() const { return dbiConsumed_; }
    // The sync state was written with older record semantics (the events rules repair what they left).
    void MarkOldState() { oldStateFlag_ = 1; }
    // The state was written before a save of the data file that went through:
    // the new local items its records name by key text alone are in the data file.
    void MarkSavedAfterState() { savedAfterState_ = true; }
    bool IsSavedAfterState() const { return savedAfterState_; }
    // The state was written before the data file went its own way (a copy put
    // back, runs with another calendar or task list): its pairs still hold.
    // stateStamp is the data file's sync time the state recorded, dataFileStamp
    // the one the data file holds.
    void MarkStateSetAside(const Instant& stateStamp, const FILETIME& dataFileStamp);
    // Whether the data file is a copy older than the set-aside state and the
    // item version the state recorded came after it.
    bool DataFilePredates(const CBackupItem& stored) const;
    // A wall-clock time of the data file (its sync time, an item's modified
    // time), and the item's modified time a stored record keeps, as instants.
    FILETIME DataFileInstantOf(const FILETIME& wall) const { return clock_.InstantOfDataFileTime({wall}).at; }
    FILETIME RecordedInstantOf(const CBackupItem& stored) const;
    FILETIME GetUnrecordedSince() const override { return unrecordedSince_; }
    void SetUnrecordedSince(const FILETIME& time) { unrecordedSince_ = time; }
    // Which zone each wall-clock time of the run is in (RunClock.h).
    CRunClock& Clock() { return clock_; }
    void JoinCallClock(CallClock& call) { clock_.JoinCall(call); }
    const CRunClock& Clock() const { return clock_; }
    const WString& ZoneOfRecord(const CBackupItem& stored) const
    {
        return stored.inPriorZone ? clock_.StoredPriorZone() : clock_.StoredZone();
    }
    // A kind's run starts with the data file's zone to be decided again, from
    // the stamp the data file holds now.
    HRESULT StartDataFileClock(int32_t kind);
    const FILETIME& DataFileStampAtStart() const { return dataFileStampAtStart_; }
    // Decides the zone of the data file's times, which the stamp it holds goes
    // with; told: the data file or the state told it.
    void DecideDataFileZone(WStringView zone, const char16_t* why, bool told = false);
    // Items that agree with Google in another zone than the computer's tell a move only this many together.
    static constexpr size_t kFewestSamplesOfAMove = 2;
    // The sync state read is the data file's own, which its records describe
    // item by item: not set aside for a data file that went its own way.
    void MarkStateOfDataFile() { stateOfDataFile_ = true; }
    // The zone came from the data file's state of another calendar or task
    // list: this one's Google copies do not tell what the user made since.
    void MarkListNewToDataFile() { listNewToDataFile_ = true; }
    int32_t GetIncludePrivate() const { return includePrivate_; }
    int32_t GetRunFlags() const { return runFlags_; }
    uint32_t GetLogWord() const { return logWord_; }
    int32_t IsAutomatic() const { return automatic_; }
    const CTypeObj& GetGoogleItemType() const override { return googleItemType_; }
    SyncObjList& GetLocalObjects() override { return localObjects_; }
    SyncObjList& GetGoogleObjects() override { return googleObjects_; }
    BackupItemList& GetBackupItems() { return backupItems_; }
    // The bytes of the copies of what both sides held that the records read point into.
    void TakeHeldCopies(std::vector<uint8_t>&& bytes) { heldCopies_ = std::move(bytes); }
    std::string_view HeldCopyOf(const CBackupItem& stored) const;
    std::string_view StoredHeldCopy(const CSyncObj& object) override;
    CSyncStorageBase* GetLocalStore() const override { return localStore_.get(); }
    CSyncStorageRemote* GetGoogleStore() const { return googleStore_.get(); }
    platform::HostWindow GetHostWindow() const { return hostWindow_; }

    // ---- the operations the Google side, the kinds and the sync state fill in,
    // in their slot order. Base behaviour in brackets; E is E_NOT_IMPLEMENTED.

    // Deletes every pair record, then ResetBackupItems.
    virtual void ResetSyncObjects();
    virtual void ResetBackupItems();
    virtual HRESULT LoadSettings();  // [E]
    virtual HRESULT Prepare();       // [E]
    virtual HRESULT OnConnected();   // [E]
    virtual HRESULT ConnectRemoteStore();
    virtual HRESULT BeforeLoadStores();
    virtual HRESULT BeforeSaveServerStore();
    virtual HRESULT SynchronizeEvents(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats);      // [E]
    virtual HRESULT SynchronizeTasks(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats);       // [E]
    virtual HRESULT VerifyUploadedChanges(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats);  // [0]
    // The decision for one pair per direction [E].
    virtual HRESULT SyncServerObjTwoWay(int32_t kind, CSyncObj& object);
    virtual HRESULT SyncServerObjServerToClient(int32_t kind, CSyncObj& object);
    virtual HRESULT SyncServerObjClientToServer(int32_t kind, CSyncObj& object);
    virtual HRESULT SyncClientObjTwoWay(int32_t kind, CSyncObj& object);
    virtual HRESULT SyncClientObjServerToClient(int32_t kind, CSyncObj& object);
    virtual HRESULT SyncClientObjClientToServer(int32_t kind, CSyncObj& object);
    // PrepareStamp of the Google store, then of the local store.
    virtual HRESULT PrepareStoreStamps(int32_t kind);
    virtual HRESULT SaveLastSyncTime(int32_t kind);   // [E]
    virtual HRESULT LoadRangeSettings(int32_t kind);  // [0]
    // 0 (run), E_SYNC_DISABLED, E_SYNC_NOT_NEEDED, E_SYNC_DEFERRED or a failure [E].
    virtual HRESULT CheckSyncNeeded(int32_t kind);
    virtual HRESULT LoadServerStore(int32_t kind);
    virtual HRESULT LoadClientStore(int32_t kind);
    virtual HRESULT SaveServerStore(SYNC_STATISTICS& stats);
    virtual HRESULT SaveClientStore(SYNC_STATISTICS& stats);
    // Takes a freshly loaded pair of store into the run. The manager takes the
    // object (moving it out of the pointer) unless it refuses it with
    // E_NO_STORED_RECORD, when it stays with the caller. [local pairs: bound to
    // their stored state, kept or dropped by SetServerState]
    HRESULT AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store) override;
    // 1 when local took anything from google [0].
    virtual int CopyGoogleAttributes(CSyncObj& local, CSyncObj& google);
    // 0 match, 1 the data file's own sync time differs, or a failure [1].
    virtual HRESULT CheckDataFileStamp(int32_t kind, const FILETIME& localTime, const FILETIME& googleTime);
    // The data file's own last-sync time of the kind (zero when it holds none) [zero].
    virtual HRESULT ReadDataFileSyncTime(int32_t kind, FILETIME& time);
    // Sets the local state of a loaded local pair from its stored record (or
    // none); 1 keep, 0 drop.
    virtual int SetServerState(CSyncObj& object, const CBackupItem* stored);
    // A loaded event whose times the user left as the run that recorded it
    // wrote them, in another zone than the computer's now, at this zone's
    // hours (kSyncResultRewrite). The stored record stays as it is: it
    // describes the data file until the data file is saved.
    void BringToComputerZone(CSyncObj& pair, const CBackupItem& stored);
    // Without a sync state of the data file's own, the event's times are taken
    // as written in the zone the data file records, and brought to this one.
    void BringDataFileTimesToComputerZone(CSyncObj& pair);
    // Whether the user gave the event its times since the data file's last
    // run, on the computer's clock: the data file's zone is not theirs.
    bool TimesTypedSinceTheLastRun(const CSyncObj& pair, const CEventObj& event) const;
    // Google's copy of a local item by the key the item carries, while the local items load; null when none.
    const CSyncObj* GoogleCopyByKey(const CSyncObj& local) const;
    void IndexGoogleKeys() const;
    // The pair's event, its times written in zone, at this zone's hours; false when it cannot be.
    bool MoveToComputerZone(CSyncObj& pair, CEventObj& event, const WString& zone);
    // The local pairs loaded while the data file's zone was still to be
    // decided: decided by the zone in which they agree with Google's copies,
    // then taken as loaded.
    HRESULT AdmitLoadsByAgreement();
    // The zone the data file's items agree with Google in: told by those
    // unchanged since the data file's last run (written) where they tell one,
    // else by all; false when none tells one.
    bool ZoneOfAgreement(std::vector<ZoneSample>& written, std::vector<ZoneSample>& typedSince, WString& zone);
    // The computer's zone where any sample agrees in it, else the zone in
    // which most agree, where two or more do.
    bool ZoneOfAgreement(std::vector<ZoneSample>& samples, WString& zone);
    // The times of a local item and its Google copy that tell the zone of the
    // data file's times [none].
    virtual void AddZoneSamples(const CSyncObj& local, const CSyncObj& google, std::vector<ZoneSample>& samples);
    // The same of local items no Google item carries the key of [none].
    virtual void AddUnkeyedZoneSamples(const std::vector<const CSyncObj*>& locals, std::vector<ZoneSample>& samples);
    // Zones Google's side names (the calendar's, its series') [none].
    virtual std::vector<WString> ZonesOfGoogle();
    // The data file's zone was decided once both sides were loaded [nothing].
    virtual void OnDataFileZoneDecided() {}
    // Whether the data file's item was modified before Google's copy of it, as instants.
    bool ModifiedBefore(const CBaseObj& local, const CBaseObj& google) const;
    // Whether the user changed the item since the data file's last run, in
    // another zone than the data file's: its modified time lies after that
    // run, which wrote what it wrote within it, on the data file's clock.
    bool TypedSinceTheLastRun(const CBaseObj& item) const;
    // The item changed after the data file's last run, read on the clock that
    // run wrote in, whichever zone it is: for before that zone is decided.
    bool ModifiedAfterTheLastRun(const CBaseObj& item) const;
    // The instant of the item's modified time, on the clock it was taken on.
    Instant ModifiedInstantOf(const CBaseObj& item) const;
    // Longer than any run: what a run writes lies within it after its stamp.
    static constexpr uint64_t kLongestRunTicks = 3600ull * 10000000;
    // Does the local store's checksum of the pair's item differ from the one recorded?
    bool ChecksumDiffers(CSyncObj& object);
    // The local store's checksum of the pair's item as it is now; the pair keeps the recorded one.
    int32_t ChecksumOf(CSyncObj& object);
    // The same apart from the times the data file's save sets (created,
    // modified and reminder times, record id, check value): the item's
    // contents, as a save of it keeps them.
    int32_t ContentChecksumOf(CSyncObj& object);
    virtual int IsObjectAllowed(const CBaseObj& item);
    virtual int CheckItemFilter(const CBaseObj& item);
    // Both empty: none. Otherwise the first pair matching every given criterion
    // (Google id equal, key text equal ignoring case).
    virtual CSyncObj* FindServerObj(WStringView keyText, WStringView googleId);
    virtual CSyncObj* FindClientObj(WStringView keyText, WStringView googleId);
    // ---- the sync state (SyncManBaseState.cpp)
    // keyText null skips the key test; both empty: none.
    virtual CBackupItem* FindBackupItem(const WString* keyText, WStringView googleId);
    virtual void ApplyBackupItem(CSyncObj& object, const CBackupItem& item);
    virtual HRESULT ReadSyncState(int32_t kind);
    virtual HRESULT WriteSyncState(int32_t kind);
    virtual HRESULT ReadStateHeader(ISyncStateStream& stream);   // [0]
    virtual HRESULT WriteStateHeader(ISyncStateStream& stream);  // [0]
    virtual HRESULT ReadStateRecords(uint32_t version, int32_t kind, ISyncStateStream& stream, int32_t index);
    virtual HRESULT RestoreMissingServerObjs(int32_t kind);
    // The zone the pair's series runs on at Google, as its record keeps it ("" none or not known).
    virtual WString SeriesZoneOf(const CSyncObj&) { return {}; }
    // ---- comparison and the rest pass
    virtual int CompareObjects(CSyncObj& local, CSyncObj& google, int mode);  // [0]
    // A hash of what the data file holds of the pair's item in the forms
    // CompareObjects counts as the same; 0 none. The sync state keeps it as
    // what both sides held at the end of a run [0].
    virtual uint32_t HeldHashOf(CSyncObj& object);
    virtual void OnObjectHandled(CSyncObj& object);
    virtual int ResolveConflict(CSyncObj& target, CSyncObj& source);  // [0]
    virtual HRESULT SyncRemainingObjects(int32_t kind);               // [E]
    // ---- the run's log (SyncLog.cpp)
    virtual void LogRunHeader(int32_t kind);
    virtual void LogRunSummary(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats);
    virtual void LogServerChangeCount();
    virtual void ScanClientTimes();

protected:
    // Frees the Google pairs once the pairing and the Google save are over:
    // from there on a run works on the local pairs alone.
    virtual void ReleaseGoogleObjects();
    // The lines " ", a row of 58 '=', text, the row.
    void LogFramedLines(WStringView text, bool leadingBlank);
    // "<service>" + separator + "synchronization <what> " + the local time as "%c", framed.
    void LogClosingLines(WStringView what, WStringView separator = u" ");

    int32_t kind_ = 0;
    platform::HostWindow hostWindow_;
    int32_t automatic_;
    int32_t rangeMode_ = kRangeNotLoaded;
    int32_t direction_ = kDirectionTwoWay;
    int32_t conflictMode_ = kConflictNewerWins;
    int32_t bindNewToEqual_ = 1;
    // While non-zero a failing run's code is logged twice and the closing line reads " - ".
    int32_t logDetail_ = 0x1000;
    COleDateTime rangeStart_;
    COleDateTime rangeEnd_;
    std::unique_ptr<CSyncStorageBase> localStore_;
    std::unique_ptr<CSyncStorageRemote> googleStore_;
    // "Google record" as Prepare found or named it.
    CTypeObj googleItemType_;
    uint32_t logWord_ = 0;
    SyncObjList localObjects_;
    SyncObjList googleObjects_;
    // The pairs of each list by Google id, while a pass looks up partners.
    CSyncObjIdIndex localById_{localObjects_};
    CSyncObjIdIndex googleById_{googleObjects_};
    BackupItemList backupItems_;
    std::vector<uint8_t> heldCopies_;
    HRESULT runError_ = 0;
    WString runErrorText_;
    std::vector<ItemNote> itemNotes_;
    // The stored-state records by the hash of their folded key text and of
    // their folded Google id, as positions in backupItems_, for the first
    // backupIndexed_ records: the list only grows between resets, so a look-up
    // indexes the new tail. Hashes alone, not copies of every record's texts:
    // a look-up compares the records it finds.
    std::unordered_multimap<size_t, size_t> backupByKey_;
    std::unordered_multimap<size_t, size_t> backupByGoogleId_;
    size_t backupIndexed_ = 0;
    int32_t loadDataFileChanges_ = 1;
    int32_t dbiRequest_ = 0;
    int32_t dbiConsumed_ = 0;
    int32_t includePrivate_ = 1;
    int32_t includeHidden_ = 1;
    int32_t fullSync_ = 0;
    int32_t resyncAllEvents_ = 0;
    int32_t resyncAllTasks_ = 0;
    // Further values of the kind managers.
    int32_t deepFullSync_ = 0;
    int32_t outsideDelete_ = 0;
    int32_t filterDelete_ = 0;
    int32_t completedDelete_ = 0;
    int32_t oldStateFlag_ = 0;
    bool savedAfterState_ = false;
    // A set-aside state: the data file's sync time it recorded, and the one the data file holds.
    bool stateSetAside_ = false;
    Instant stateStampOfCopy_;
    FILETIME dataFileStampOfCopy_{};
    FILETIME unrecordedSince_{};
    CRunClock clock_;
    FILETIME dataFileStampAtStart_{};
    std::vector<std::pair<std::unique_ptr<CSyncObj>, CSyncStorageBase*>> undecidedLoads_;
    mutable std::optional<std::unordered_map<WString, const CSyncObj*>> googleByKey_;
    bool stateOfDataFile_ = false;
    bool listNewToDataFile_ = false;
    // The data file's sync time the state recorded, which a full run clears
    // for its own loads: the state took a checksum of each version after it.
    FILETIME recordedLocalSyncTime_{};
    int32_t runFlags_ = 0;
};
