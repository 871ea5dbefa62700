#pragma once

// One side of a synchronization: the local data file (CSyncStorageFile, store
// kind 1) or Google (CSyncStorageRemote, which the Google stores implement, store
// kind 2). The manager talks to both sides only through this interface; a
// store overrides what its side does and inherits the rest, and sees the run
// only through ISyncRun.
//
// Calling order within one run: Initialize (Google, then local) -> Open and
// PrepareItemTypes when the data file is not open yet -> PrepareStamp (Google,
// then local) -> HasChanges (local, then Google when needed) -> Connect
// (Google) -> LoadItems (Google, then local) -> SaveChanges (Google, then
// local) -> LoadChangedSince (Google, in the verify pass) -> EndSession (Google).

#include "calendar/BaseObj.h"
#include "framework/SupportTime.h"
#include "platform/HostWindow.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/SyncStatistics.h"

#include <cstdint>

class CDbManager;
class CEventObj;
class CItemTypeMan;
class CSyncObj;
class ISyncRun;
class CTypeObj;

inline constexpr int32_t kStoreKindFile = 1;
inline constexpr int32_t kStoreKindGoogle = 2;

class CSyncStorageBase {
public:
    explicit CSyncStorageBase(int32_t storeKind);
    CSyncStorageBase(const CSyncStorageBase&) = delete;
    CSyncStorageBase& operator=(const CSyncStorageBase&) = delete;
    virtual ~CSyncStorageBase();

    // ---- operations a side overrides (base behaviour in brackets)
    // Reads the store's options at the start of a run [0].
    virtual HRESULT Initialize();
    // Whether the side changed since the last run; changed is set [E_NOT_IMPLEMENTED].
    virtual HRESULT HasChanges(int32_t kind, int32_t& changed);
    // [0]
    virtual HRESULT Connect();
    // Two record counts of a kind [both 0, result 0].
    virtual HRESULT GetItemCount(int32_t kind, int32_t flags, int32_t counts[2]);
    // Loads the side's items as pair records handed to the run's AddLoadedObject [0].
    virtual HRESULT LoadItems(int32_t kind);
    // Carries out the side's actions of the run's pairs [0].
    virtual HRESULT SaveChanges(SYNC_STATISTICS& stats);
    // Whether SaveChanges would write anything for the run's pairs as they stand [true].
    virtual bool HasChangesToSave() const;
    // The verify reload: changed set to 1 when the side holds a change the pairs
    // do not explain; the caller initialises it [0].
    virtual HRESULT LoadChangedSince(int32_t kind, int32_t& changed);
    // Opens the data file when the host has none open [0].
    virtual HRESULT Open(const WString& path, const WString& password, platform::HostWindow parent);
    // Makes sure the item type of that name is synchronized [0].
    virtual HRESULT PrepareItemTypes(WStringView typeName);
    // [none]
    virtual CTypeObj* FindItemType(WStringView typeName);
    // Called after the side carried out a pair's action [nothing].
    virtual void OnObjectSaved(BOOL isLocalSide, CSyncObj& object);
    virtual CBaseObjInfo* FindObjectInfo(WStringView idText);
    virtual void AddObjectInfo(int32_t kind, int32_t recordId, WStringView idText);
    virtual void RemoveObjectInfo(int32_t kind, int32_t recordId, WStringView idText);
    // The sync-state file beside the data file [empty].
    virtual WString GetSyncStateFileName() const;
    // The data file's creation time [0.0].
    virtual double GetCreationTime() const;
    // Sets the pair's checksum from its item [nothing].
    virtual void ComputeObjectChecksum(CSyncObj& object);
    // Gives a new item the key it will be saved with, unless it has one of its own [0, nothing].
    virtual HRESULT PrepareNewItemKey(CBaseObj& item);
    // Reloads a pair's item and, for a series, its occurrences; the HTTP status
    // goes to status [E_NOT_IMPLEMENTED].
    virtual HRESULT FindByUid(CSyncObj& object, int32_t includeDeleted, uint32_t& status);
    // 1 when exception dates of b were added to a [0].
    virtual int MergeExceptionDates(CEventObj& a, const CEventObj& b);
    virtual WString GetName() const;
    // [none]
    virtual CDbManager* GetDbManager() const;
    virtual CItemTypeMan* GetItemTypeMan() const;
    // [0]
    virtual HRESULT PrepareStamp(int32_t kind);
    // [0]
    virtual HRESULT EndSession();

    // ---- state every side keeps
    int32_t GetStoreKind() const { return storeKind_; }
    bool IsLocalStore() const { return storeKind_ == kStoreKindFile; }
    // The run this store takes part in (not owned); null outside a run.
    ISyncRun* GetRun() const { return run_; }
    void SetRun(ISyncRun* run) { run_ = run; }
    CBaseObjInfoMan& GetObjectInfos() { return objectInfos_; }
    void SetName(WStringView name) { name_.assign(name); }
    // The last synchronization time (local FILETIME; zero when unknown).
    const FILETIME& GetSyncTime() const { return syncTime_; }
    void SetSyncTime(const FILETIME& time) { syncTime_ = time; }
    // Items this store changed in the run.
    int32_t GetChangeCount() const { return changeCount_; }
    void SetChangeCount(int32_t count) { changeCount_ = count; }
    void AddChange() { ++changeCount_; }

private:
    ISyncRun* run_ = nullptr;
    CBaseObjInfoMan objectInfos_;
    WString name_;
    FILETIME syncTime_;
    int32_t changeCount_ = 0;
    int32_t storeKind_;
};
