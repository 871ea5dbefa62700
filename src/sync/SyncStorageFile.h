#pragma once

// The local side of a synchronization: the host's data file, reached through
// its record manager and item-type manager (neither owned). Loading turns each
// event or task record into a pair record for the manager; saving carries out
// the local actions the decision rules chose, never overwriting or deleting a
// record the host changed since it was loaded.

#include "calendar/SeriesClock.h"
#include "sync/SyncObjIndex.h"
#include "sync/SyncStorageBase.h"

#include <cstdint>
#include <unordered_map>

class CDbManager;
class CItemTypeMan;

class CSyncStorageFile : public CSyncStorageBase {
public:
    // The text kept by PrepareStamp has at most this many characters.
    static constexpr size_t kMaxStampText = 32;
    // Tries for a key text that no loaded record uses.
    static constexpr int kUniqueKeyTries = 1000;

    CSyncStorageFile(int32_t storeKind, CDbManager* dbManager, CItemTypeMan* itemTypeMan, int32_t reserved,
                     int32_t eventsChanged, int32_t tasksChanged);
    ~CSyncStorageFile() override;

    HRESULT Initialize() override;
    HRESULT HasChanges(int32_t kind, int32_t& changed) override;
    HRESULT GetItemCount(int32_t kind, int32_t flags, int32_t counts[2]) override;
    HRESULT LoadItems(int32_t kind) override;
    HRESULT SaveChanges(SYNC_STATISTICS& stats) override;
    bool HasChangesToSave() const override;
    HRESULT Open(const WString& path, const WString& password, platform::HostWindow parent) override;
    HRESULT PrepareItemTypes(WStringView typeName) override;
    CTypeObj* FindItemType(WStringView typeName) override;
    // The data file's path without its extension, followed by "_qmtr.qsb".
    WString GetSyncStateFileName() const override;
    double GetCreationTime() const override;
    void ComputeObjectChecksum(CSyncObj& object) override;
    HRESULT PrepareNewItemKey(CBaseObj& item) override;
    CDbManager* GetDbManager() const override { return dbManager_; }
    CItemTypeMan* GetItemTypeMan() const override { return itemTypeMan_; }
    HRESULT PrepareStamp(int32_t kind) override;

    const WString& GetStampText() const { return stampText_; }

    // The two record operations of SaveChanges. A series is written with the
    // occurrences its clock puts at other times (SeriesClock.h); counted says
    // whether the write counts among the run's changes.
    HRESULT WriteItem(int32_t kind, CSyncObj& object, bool counted = true);
    HRESULT DeleteItem(int32_t kind, CSyncObj& object);

    bool IsOpenedHere() const { return openedHere_ != 0; }
    int32_t GetForceDelete() const { return forceDelete_; }

protected:
    // A new key text for an item (a test seam: the keys are random).
    virtual WString NewKeyText() const;

private:
    template <class Item>
    static HRESULT LoadItemCallback(uint32_t recordId, int slotKind, void* data);
    HRESULT TakeLoadedItem(std::unique_ptr<CBaseObj> item, uint32_t recordId, int slotKind);
    HRESULT MakeKeyUnique(CBaseObj& item);
    void SetNextReminderTime(CBaseObj& item) const;
    HRESULT SaveRecord(int32_t kind, CBaseObj& item);
    // The record as the file holds it now.
    HRESULT LoadCurrent(int32_t kind, int32_t recordId, std::unique_ptr<CBaseObj>& current);
    // E_RECORD_MODIFIED when the record no longer has the checksum it was loaded with.
    HRESULT CheckUnchangedSinceLoad(int32_t kind, const CSyncObj& object);
    // The starts a series is written with: those its clock gives now, else
    // those the data file held; null when there are none.
    const ClockStarts* ClockStartsToWrite(const CSyncObj& object) const;
    // Items no rule changed that the run brought to the data file's form
    // again are written, uncounted: events whose times it brought to the
    // computer's zone (kSyncResultRewrite), and series whose data-file starts
    // their clock now puts elsewhere (the span moved on, the series or the
    // computer's zone changed).
    HRESULT RewriteUnchangedItems(int32_t kind, SyncObjList& objects);
    // Whether the item of a pair no rule changed is written again so (see above).
    bool NeedsRewrite(const CSyncObj& object) const;

    int32_t reserved_;
    CDbManager* dbManager_;
    CItemTypeMan* itemTypeMan_;
    uint8_t openedHere_ = 0;
    int32_t forceDelete_ = 0;
    WString stampText_;
    int32_t eventsChanged_;
    int32_t tasksChanged_;
    // The starts of the series' clocks the data file held, by record id, as the load took them out.
    std::unordered_map<int32_t, ClockStarts> clockStarts_;
};
