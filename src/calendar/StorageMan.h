#pragma once

// The record manager of one open data file: tables of events and tasks, single
// records, the enciphered manager header block and the numbered header blocks,
// every operation serialised by one re-entrant lock. The lock also holds a
// byte of the file, so a manager of another process (the host) waits too.

#include "calendar/StorageBase.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr HRESULT E_RECORD_ENCIPHER_FAILED = MakeHResult(0x80040510u);
inline constexpr HRESULT E_RECORD_DECIPHER_FAILED = MakeHResult(0x80040511u);
inline constexpr HRESULT E_DATA_FILE_FOREIGN = MakeHResult(0x80040522u);
inline constexpr HRESULT E_TABLE_FULL = MakeHResult(0x80040525u);

class CBaseObj;
class CEventObj;
class CLoadItemParams;
class CTaskObj;
class COleDateTime;

class CDbManager {
public:
    using EnumCallback = HRESULT (*)(uint32_t recordId, int kind, void* data);

    static constexpr uint32_t kEventTableId = 0;
    static constexpr uint32_t kItemTypesId = 1;
    static constexpr uint32_t kCategoriesId = 2;
    static constexpr uint32_t kTaskTableId = 0x100000;
    static constexpr uint32_t kFirstSlotOffset = 16;

    static constexpr uint32_t kSlotFree = 0;
    static constexpr uint32_t kSlotReserved = 15;
    static constexpr uint32_t kSlotLive = 0x00197100u;
    static constexpr uint32_t kSlotDeleted = 0xFF0000FFu;

    static constexpr int32_t kFormatVersion = 0x000B0000;
    static constexpr int32_t kNoLimit = -1;
    static constexpr int kPasswordUnknown = 0;
    static constexpr int kPasswordSet = 1;
    static constexpr int kPasswordNone = 2;
    // Bit of Open's flags: the file could only have been opened for reading.
    static constexpr DWORD kOpenReadOnlyOnly = 1;

    // Holds the manager's lock: its critical section, then a session of the
    // store (the heap, index and manager bytes of the file; shared for a
    // read-only store). Nestable.
    class ScopedLock {
    public:
        explicit ScopedLock(CDbManager& manager);
        ~ScopedLock();
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;
        HRESULT Result() const { return result_; }

    private:
        std::unique_lock<std::recursive_mutex> guard_;
        CStorageBase& store_;
        HRESULT result_ = S_OK;
        bool session_ = false;
    };

    // One change of the file: the lock and a transaction of the store. Finish
    // takes the change's result; the outermost one writes the change (and
    // flushes when the switch says so) or, on any failure, leaves the file as
    // it was.
    class WriteScope {
    public:
        explicit WriteScope(CDbManager& manager);
        ~WriteScope();
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;
        HRESULT Result() const { return lock_.Result(); }
        HRESULT Finish(HRESULT hr, bool flush = true);

    private:
        ScopedLock lock_;
        CDbManager& manager_;
        bool finished_ = false;
    };

    CDbManager();
    virtual ~CDbManager();
    CDbManager(const CDbManager&) = delete;
    CDbManager& operator=(const CDbManager&) = delete;

    // Lifecycle.
    HRESULT Open(const WString& path, BOOL readOnly, DWORD* openFlags = nullptr);
    // As Open, on a descriptor that stays the caller's; the change flags stay as they are.
    HRESULT OpenWithHandle(int fd, const WString& path, BOOL readOnly);
    HRESULT OpenTables();
    HRESULT ValidateHeader();
    // bytes: the password's UTF-16LE code units without terminator (ANSI bytes for
    // files older than 0x60000); with contextFlag, a cipher context to test.
    HRESULT CheckPassword(const void* bytes, size_t length, BOOL contextFlag = FALSE);
    HRESULT Close();
    BOOL IsOpen() const { return open_; }
    void SetOpen(BOOL open) { open_ = open; }
    bool IsStoreOpen() const { return store_.IsOpen(); }
    bool IsReadOnly() const { return store_.IsReadOnly(); }
    HRESULT Flush() { return store_.Flush(); }
    HRESULT CreateDataFile(const WString& path, WStringView storedName, WStringView password,
                           CDbManager* templateManager, BOOL copyCreationTime);
    HRESULT CopyToNewFile(const WString& path, CDbManager& source);

    // Header values.
    BOOL IsBackupFile() const { return (store_.GetFlagWord() & datafile::kBackupFlag) != 0; }
    double GetCreationTime() const { return store_.GetCreationTime(); }
    WString GetStoredFileName();
    HRESULT SetStoredFileName(WStringView name);
    HRESULT SetBackupFlag(BOOL on);
    HRESULT SetHeaderTime(double date);
    double GetHeaderTime() const { return store_.GetHeaderTime(); }
    HRESULT ReadHeaderBlock(int block, void* buffer, size_t n);
    HRESULT WriteHeaderBlock(int block, const void* buffer, size_t n);
    BlockCipherPtr CloneCipher() const { return store_.CloneCipher(); }
    // Product string 40, the creation time's 8 bytes as "%x%x" (low half first) and the name.
    WString GetDataFileKeyPath(WStringView name) const;

    // Tables and records. Record ids of a table are its base + 16 + slot index.
    HRESULT CountRecords(int itemType, int mode, int32_t counts[2]);
    HRESULT EnumerateEvents(EnumCallback callback, void* data, int mode);
    HRESULT EnumerateTasks(EnumCallback callback, void* data, int mode);
    HRESULT EnumerateByType(int itemType, int mode, EnumCallback callback, void* data);
    HRESULT EnumerateTable(EnumCallback callback, void* data, uint32_t tableId, int mode);
    HRESULT AllocateSlot(uint32_t& recordId, uint32_t tableId);
    HRESULT AllocateEventSlot(uint32_t& recordId) { return AllocateSlot(recordId, kEventTableId); }
    HRESULT AllocateTaskSlot(uint32_t& recordId) { return AllocateSlot(recordId, kTaskTableId); }
    HRESULT SetSlot(uint32_t recordId, uint32_t value, uint32_t tableId);
    HRESULT SetEventSlot(uint32_t recordId, uint32_t value) { return SetSlot(recordId, value, kEventTableId); }
    HRESULT SetTaskSlot(uint32_t recordId, uint32_t value) { return SetSlot(recordId, value, kTaskTableId); }
    HRESULT GetSlot(uint32_t recordId, uint32_t tableId, uint32_t& value);
    HRESULT DeleteRecordSlot(uint32_t recordId, uint32_t tableId);
    // buffer: new[] block that belongs to the caller (hand it to CByteStream::Attach).
    HRESULT ReadRecord(uint32_t recordId, uint8_t*& buffer, uint32_t& count, int32_t limit);
    // Enciphers the record's body in the caller's buffer.
    HRESULT WriteRecord(uint32_t recordId, uint8_t* bytes, uint32_t count);
    // Reserves a slot, writes the record and marks the slot live; a failure
    // leaves neither a reserved slot nor an orphan record behind.
    HRESULT AddRecord(uint32_t tableId, uint8_t* bytes, uint32_t count, uint32_t& recordId);
    HRESULT ReadItemTypesRecord(uint8_t*& buffer, uint32_t& count) { return ReadSingle(1, buffer, count); }
    HRESULT ReadCategoriesRecord(uint8_t*& buffer, uint32_t& count) { return ReadSingle(2, buffer, count); }
    HRESULT ReadRecord3(uint8_t*& buffer, uint32_t& count) { return ReadSingle(3, buffer, count); }
    HRESULT ReadRecord4(uint8_t*& buffer, uint32_t& count) { return ReadSingle(4, buffer, count); }
    HRESULT ReadRecord5(uint8_t*& buffer, uint32_t& count) { return ReadSingle(5, buffer, count); }
    HRESULT WriteItemTypesRecord(uint8_t* bytes, uint32_t count) { return WriteSingle(1, bytes, count); }
    HRESULT WriteCategoriesRecord(uint8_t* bytes, uint32_t count) { return WriteSingle(2, bytes, count); }
    HRESULT WriteRecord3(uint8_t* bytes, uint32_t count) { return WriteSingle(3, bytes, count); }
    HRESULT WriteRecord4(uint8_t* bytes, uint32_t count) { return WriteSingle(4, bytes, count); }
    HRESULT WriteRecord5(uint8_t* bytes, uint32_t count) { return WriteSingle(5, bytes, count); }
    HRESULT PurgeIndexSlots(BOOL clearDeleted, BOOL clearReserved);

    // Events and tasks. With stamp parameters and the stamp-check switch on, a
    // load fails when the record belongs to another item (0x80040560) or was
    // modified after the stamp (0x80040551); saves and deletes refuse such a
    // record and leave the file unchanged.
    HRESULT LoadEvent(CEventObj& event, const CLoadItemParams* params = nullptr);
    HRESULT LoadTask(CTaskObj& task, const CLoadItemParams* params = nullptr);
    HRESULT LoadEventHead(CEventObj& event);
    HRESULT LoadTaskHead(CTaskObj& task);
    HRESULT SaveEvent(CEventObj& event, BOOL rewriteSlot = FALSE);
    HRESULT SaveTask(CTaskObj& task, BOOL rewriteSlot = FALSE);
    HRESULT SaveItem(CBaseObj& item);
    // Mode 0 keeps a deleted record, any other mode removes it. With a date, the
    // series flag ends the series before it and the occurrence flag deletes
    // that occurrence only.
    HRESULT DeleteEvent(CEventObj& event, const COleDateTime* date, BOOL occurrence, BOOL series, int mode);
    HRESULT DeleteTask(CTaskObj& task, const COleDateTime* date, BOOL occurrence, BOOL series, int mode);
    HRESULT DeleteEventRecord(uint32_t recordId, const WString* idText = nullptr,
                              const COleDateTime* modified = nullptr);
    HRESULT DeleteTaskRecord(uint32_t recordId, const WString* idText = nullptr,
                             const COleDateTime* modified = nullptr);
    HRESULT UndeleteEvent(CEventObj& event);
    HRESULT UndeleteTask(CTaskObj& task);
    HRESULT AddEvent(CEventObj& event);
    HRESULT AddTask(CTaskObj& task);

    // Flags, type times and switches.
    void SetChangeFlags(int type, int kind, BOOL on);
    BOOL IsChangeFlagSet(int type, int kind);
    uint16_t GetChangeWord(int index) const { return changeFlags_[index & 1]; }
    void SetTypeTime(int type, FILETIME time);
    FILETIME GetTypeTime(int type);
    BOOL GetStampCheck() const { return stampCheck_; }
    void SetStampCheck(BOOL on) { stampCheck_ = on; }
    BOOL GetFlushAfterWrite() const { return flushAfterWrite_; }
    void SetFlushAfterWrite(BOOL on) { flushAfterWrite_ = on; }

    int32_t GetVersion() const { return version_; }
    int GetPasswordState() const { return passwordState_; }
    const WString& GetPath() const { return path_; }
    CStorageBase& GetStore() { return store_; }

private:
    template <class Item>
    friend struct ItemRecords;

    HRESULT ReadSingle(uint32_t id, uint8_t*& buffer, uint32_t& count);
    HRESULT WriteSingle(uint32_t id, uint8_t* bytes, uint32_t count);
    HRESULT CreateFixedObjects(CStorageBase& store);
    HRESULT OpenStoreTables();
    // The table's slots, read whole; none for a table without a block, which
    // must then have no records in the index either.
    HRESULT ReadTable(uint32_t tableId, uint32_t& block, std::unique_ptr<uint8_t[]>& bytes, uint32_t& capacity);
    // Runs op(block, slots, capacity) on the table read whole while it is open;
    // the table is let go after, and op's failure goes before the release's.
    template <class Op>
    HRESULT WithTable(uint32_t tableId, Op op);
    // Whether a missing index page may be made for a new record: no other
    // record of its table may have its id in that page.
    HRESULT MayCreatePageFor(uint32_t recordId);
    HRESULT DoAllocateSlot(uint32_t& recordId, uint32_t tableId);
    // Reserves the first free slot of the table, growing it when none is free.
    HRESULT TakeSlot(uint32_t tableId, uint32_t table, const CStorageBase::HeldBlock& held, uint32_t& recordId);
    HRESULT DoSetSlot(uint32_t recordId, uint32_t value, uint32_t tableId);
    HRESULT DoDeleteRecordSlot(uint32_t recordId, uint32_t tableId);
    HRESULT DoWriteRecord(uint32_t recordId, uint8_t* bytes, uint32_t count);
    HRESULT DoAddRecord(uint32_t tableId, uint8_t* bytes, uint32_t count, uint32_t& recordId);
    HRESULT DoPurgeIndexSlots(BOOL clearDeleted, BOOL clearReserved);
    HRESULT SlotIndex(uint32_t recordId, uint32_t tableId, uint32_t& index) const;
    // Changes to the tables need a writable store within a session.
    HRESULT CheckTableWritable() const;
    // Runs op on the file position of the slot at index with the table open
    // (0 when the table ends before it); the table is let go after.
    template <class Op>
    HRESULT AtSlot(uint32_t tableId, uint32_t index, Op op);

    int32_t version_ = 0;
    BOOL open_ = 0;
    BOOL flushAfterWrite_ = 1;
    // Left as the host leaves it on its own managers: off in ours.
    BOOL stampCheck_ = 0;
    int32_t unused_ = 0;
    int passwordState_ = kPasswordUnknown;
    WString path_;
    CStorageBase store_;
    uint16_t changeFlags_[2] = {};
    FILETIME typeTimes_[5] = {};
};
