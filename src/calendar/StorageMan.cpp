/*
 * CDbManager runs a data file through its CStorageBase store: it opens, creates and copies files,
 * reads and sets header values, and keeps two slot tables (events and tasks) of 32-bit
 * little-endian slot states whose index gives each record its id. Every public call first takes a
 * ScopedLock, which holds the store's lock and, once the file is open, a session. Writing calls
 * use a WriteScope, which also begins a transaction and ends it through Finish. Public writers
 * pass their work to Do* helpers, so a compound step such as DoAddRecord runs as one transaction
 * that either commits whole or is aborted whole.
 */
#include "calendar/StorageMan.h"

#include "calendar/DataFileConstants.h"
#include "calendar/RecordFrame.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "platform/Format.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace datafile;

namespace {

constexpr uint32_t kSlotBatch = 1024;
// Size of the zero-filled pieces in which TakeSlot writes a grown table, so a large table needs no
// buffer of its full size.
constexpr uint32_t kCopyPiece = 8192;
// Slots added each time a full table is moved to a larger block.
constexpr uint32_t kTableGrowth = 128;
constexpr uint32_t kTableSlotLimit = 0x100000;
// The least a framed record may be: it must hold the length at offset 4 and the enciphered part's
// start at offset 8.
constexpr uint32_t kPlainHeadSize = 12;
// Objects that OpenTables requires in the index and that CreateFixedObjects makes in a new file.
constexpr uint32_t kFixedObjects[] = {0, 1, 2, 3, 4, 5, CDbManager::kTaskTableId};

// Task record ids are counted from kTaskTableId and event record ids from zero, so one id names
// both its table and its slot.
uint32_t TableBase(uint32_t tableId) { return tableId == CDbManager::kTaskTableId ? CDbManager::kTaskTableId : 0; }

// Slots a table may use: event ids must stay below the first task id.
uint32_t UsableSlots(uint32_t tableId)
{
    // For events, index i is below kTableSlotLimit - kFirstSlotOffset, so id kFirstSlotOffset + i
    // is at most kTableSlotLimit - 1 whatever the offset.
    return tableId == CDbManager::kEventTableId ? kTableSlotLimit - CDbManager::kFirstSlotOffset : kTableSlotLimit - 1;
}

BlockCipherPtr HeaderKeyCipher()
{
    // The key is the MD5 digest of kHeaderKeySeed; a null result tells callers that hashing or
    // cipher creation failed, and they report a cipher error.
    uint8_t key[16];
    if (!ComputeMd5(kHeaderKeySeed, sizeof kHeaderKeySeed, key))
        return nullptr;
    return CreateBlockCipher(key);
}

// A record's framing: total length L, enciphered part from H, whole 16-byte blocks.
HRESULT CheckFraming(const uint8_t* bytes, uint32_t count, uint32_t& head, uint32_t& length)
{
    if (count < kPlainHeadSize)
        return LOG_ERROR(E_INVALID_VALUE);
    length = GetLe32(bytes + 4);
    head = GetLe32(bytes + 8);
    // Example: count 44, length 44, head 12 leaves 32 enciphered bytes, two whole blocks, and
    // passes; length 40 leaves 28 and is refused. Bytes past length, up to count, are allowed and
    // never deciphered.
    if (head < kPlainHeadSize || length < head || length > count || (length - head) % 16 != 0)
        return LOG_ERROR(E_INVALID_VALUE);
    return S_OK;
}

struct Counts {
    // Points at the caller's two counters: index 0 for records that are not deleted, index 1 for
    // deleted ones.
    int32_t* pair;
};

HRESULT CountCallback(uint32_t, int kind, void* data)
{
    auto* counts = static_cast<Counts*>(data);
    // EnumerateTable passes kind 2 only for a deleted slot.
    ++counts->pair[kind == 2 ? 1 : 0];
    return S_OK;
}

}  // namespace

// ---- lock

CDbManager::ScopedLock::ScopedLock(CDbManager& manager) : guard_(manager.store_.GetLock()), store_(manager.store_)
{
    // A store that is not open yet gets the guard alone; no session begins, and Result stays
    // whatever result_ starts as.
    if (store_.IsOpen()) {
        result_ = store_.BeginSession();
        // session_ makes sure EndSession runs only after a BeginSession that succeeded; nested
        // sessions just count depth, and only the outermost one takes the byte-range lock and
        // drops the cached header and heap.
        session_ = SUCCEEDED(result_);
    }
}

CDbManager::ScopedLock::~ScopedLock()
{
    if (session_)
        store_.EndSession();
}

CDbManager::WriteScope::WriteScope(CDbManager& manager) : lock_(manager), manager_(manager)
{
    // The lock is a member built first, so the transaction always begins inside the lock's
    // session; if that session failed, callers pass scope.Result() to Finish.
    manager_.store_.BeginTransaction();
}

CDbManager::WriteScope::~WriteScope()
{
    // A scope left without Finish, as by an early return or an exception, aborts its transaction,
    // so no write stays pending.
    if (!finished_)
        manager_.store_.AbortTransaction();
}

HRESULT CDbManager::WriteScope::Finish(HRESULT hr, bool flush)
{
    finished_ = true;
    CStorageBase& store = manager_.store_;
    if (FAILED(hr)) {
        // Inside an outer transaction this dooms the outer one with hr, so the outer commit fails
        // with this same reason.
        store.AbortTransaction(hr);
        return hr;
    }
    // Read before committing, because a nested commit only lowers the depth and writes nothing;
    // only the outermost commit may be followed by a flush.
    const bool outermost = store.TransactionDepth() == 1;
    HRESULT committed = store.CommitTransaction();
    if (FAILED(committed))
        return committed;
    if (outermost && flush && manager_.flushAfterWrite_)
        return store.Flush();
    return hr;
}

// ---- lifecycle

CDbManager::CDbManager() = default;

CDbManager::~CDbManager() { store_.CloseFile(); }

HRESULT CDbManager::Open(const WString& path, BOOL readOnly, DWORD* openFlags)
{
    // The store is not open yet, so this lock takes no session; OpenStoreTables takes one once the
    // file is open.
    ScopedLock lock(*this);
    if (openFlags)
        *openFlags = 0;
    version_ = 0;
    unused_ = 0;
    passwordState_ = kPasswordUnknown;
    changeFlags_[0] = changeFlags_[1] = 0xFFFF;
    HRESULT hr = store_.Open(path, readOnly != 0);
    if (FAILED(hr)) {
        if (!readOnly && openFlags &&
            (hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) || hr == HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT))) {
            // A file that cannot be opened for writing but can be read is reported through
            // openFlags, so the caller may try again read-only.
            if (::access(platform::ToUtf8(path).c_str(), R_OK) == 0)
                *openFlags |= kOpenReadOnlyOnly;
        }
        return hr;
    }
    hr = OpenStoreTables();
    if (SUCCEEDED(hr))
        path_ = path;
    return hr;
}

HRESULT CDbManager::OpenWithHandle(int fd, const WString& path, BOOL readOnly)
{
    ScopedLock lock(*this);
    version_ = 0;
    unused_ = 0;
    passwordState_ = kPasswordUnknown;
    HRESULT hr = store_.AttachHandle(fd, path, readOnly != 0);
    if (FAILED(hr))
        return hr;
    hr = OpenStoreTables();
    if (SUCCEEDED(hr))
        path_ = path;
    return hr;
}

HRESULT CDbManager::OpenStoreTables()
{
    // A file that exists has every structure it needs: a missing page is damage
    // from now on, unless a new record shows that nothing was lost with it.
    store_.SetPageCreation(false);
    HRESULT hr = S_OK;
    {
        ScopedLock fileLock(*this);  // now that the file is open, hold its bytes too
        hr = fileLock.Result();
        if (SUCCEEDED(hr))
            hr = OpenTables();
    }
    if (FAILED(hr))
        store_.CloseFile();
    return hr;
}

// Opening an existing file creates nothing: every fixed object must be in the
// index, and a table's block must be a block of the data.
HRESULT CDbManager::OpenTables()
{
    for (uint32_t id : kFixedObjects) {
        uint32_t position = 0;
        HRESULT hr = store_.GetObjectPosition(id, position);
        if (hr == E_RECORD_NOT_FOUND)
            return LOG_ERROR(E_STORE_CORRUPT);
        if (FAILED(hr))
            return hr;
        uint32_t capacity = 0;
        if (id == kEventTableId || id == kTaskTableId)
            hr = store_.ReadBlockHeader(position, capacity);
        // The object is released before any error returns, so each lookup that succeeded is always
        // paired with UnlockObject.
        HRESULT released = store_.UnlockObject(id);
        if (hr == E_STORE_BAD_BLOCK)
            return LOG_ERROR(E_STORE_CORRUPT);
        if (FAILED(hr))
            return hr;
        if (FAILED(released))
            return released;
    }
    return S_OK;
}

HRESULT CDbManager::ValidateHeader()
{
    ScopedLock lock(*this);
    HRESULT hr = store_.RefreshHeader();
    if (FAILED(hr))
        return hr;
    uint8_t block[kManagerBlockSize];
    // The manager block is deciphered in a local copy, leaving the store's header bytes as the
    // file has them.
    std::memcpy(block, store_.GetManagerBlock(), sizeof block);
    {
        BlockCipherPtr cipher = HeaderKeyCipher();
        if (!cipher || !BlockCipherDecrypt(cipher.get(), block, sizeof block))
            return LOG_ERROR(E_RECORD_DECIPHER_FAILED);
    }
    if (GetLe32(block + 4) != kManagerCheckValue)
        return LOG_ERROR(E_DATA_FILE_FOREIGN);
    // Checking with no password tells the two states apart: E_INVALID_PASSWORD means the file has
    // a password. passwordState_ is set before the version check, so it is known even for a file
    // refused as too old or too new.
    hr = store_.CheckPassword(nullptr, 0, FALSE);
    if (hr == E_INVALID_PASSWORD)
        passwordState_ = kPasswordSet;
    else if (FAILED(hr))
        return hr;
    else
        passwordState_ = kPasswordNone;
    // version_ stays 0 until this line, which also decides how GetStoredFileName reads the name.
    version_ = static_cast<int32_t>(GetLe32(block));
    if (version_ < kFormatVersion)
        return LOG_ERROR(E_DATA_FILE_INCOMPATIBLE);
    if (version_ > kFormatVersion)
        return LOG_ERROR(E_DATA_FILE_NEWER);
    return S_OK;
}

HRESULT CDbManager::CheckPassword(const void* bytes, size_t length, BOOL contextFlag)
{
    ScopedLock lock(*this);
    // The header is read again first, so the password is checked against the file's current header
    // and not an older copy.
    HRESULT hr = store_.RefreshHeader();
    if (FAILED(hr))
        return hr;
    return store_.CheckPassword(bytes, length, contextFlag);
}

HRESULT CDbManager::Close()
{
    ScopedLock lock(*this);
    version_ = 0;
    unused_ = 0;
    passwordState_ = kPasswordUnknown;
    path_.clear();
    return store_.CloseFile();
}

HRESULT CDbManager::CreateFixedObjects(CStorageBase& store)
{
    for (uint32_t id : kFixedObjects) {
        uint32_t position = 0;
        // In a new file, opening each fixed object makes its index entry; each is released again
        // at once.
        HRESULT hr = store.OpenObject(id, position);
        if (SUCCEEDED(hr))
            hr = store.UnlockObject(id);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CDbManager::CreateDataFile(const WString& path, WStringView storedName, WStringView password,
                                   CDbManager* templateManager, BOOL copyCreationTime)
{
    // A store of its own, apart from this manager's store; it holds only the lock, with no
    // session, while the file is built.
    CStorageBase store;
    StorageLock guard(store.GetLock());
    HRESULT hr = store.CreateNewFile(path);
    if (FAILED(hr))
        return hr;
    hr = CreateFixedObjects(store);
    if (SUCCEEDED(hr) && templateManager)
        hr = store.CopyHeaderFrom(templateManager->store_, copyCreationTime != 0);
    if (SUCCEEDED(hr))
        hr = store.SetStoredFileName(storedName);
    if (SUCCEEDED(hr))
        hr = store.SetPassword(password);
    if (SUCCEEDED(hr) && !templateManager) {
        // The same layout ValidateHeader checks: version at 0, check value at 4, fill from 8, all
        // enciphered with the header key.
        uint8_t block[kManagerBlockSize] = {};
        PutLe32(block, static_cast<uint32_t>(kFormatVersion));
        PutLe32(block + 4, kManagerCheckValue);
        std::memcpy(block + 8, kManagerBlockFill, sizeof kManagerBlockFill);
        BlockCipherPtr cipher = HeaderKeyCipher();
        if (!cipher || !BlockCipherEncrypt(cipher.get(), block, sizeof block))
            hr = LOG_ERROR(E_RECORD_ENCIPHER_FAILED);
        else
            hr = store.WriteManagerBlock(block);
    }
    if (SUCCEEDED(hr))
        hr = store.Flush();
    HRESULT closed = store.CloseFile();
    if (SUCCEEDED(hr))
        hr = closed;
    // A file that was not made whole is not left behind as if it were a data file.
    if (FAILED(hr))
        platform::File::Delete(platform::ToUtf8(path));
    return hr;
}

HRESULT CDbManager::CopyToNewFile(const WString& path, CDbManager& source)
{
    ScopedLock lock(*this);
    try {
        HRESULT hr = store_.CreateNewFile(path);
        if (FAILED(hr))
            return hr;
        hr = CreateFixedObjects(store_);
        if (SUCCEEDED(hr))
            hr = store_.CopyHeaderFrom(source.store_, true);
        if (FAILED(hr)) {
            store_.CloseFile();
            platform::File::Delete(platform::ToUtf8(path));
            return hr;
        }
        version_ = source.version_;
        path_ = path;
        // Page creation is on only while the fixed objects are made, as for any newly created
        // file, and it is off afterwards.
        store_.SetPageCreation(false);
        return S_OK;
    } catch (const std::bad_alloc&) {
        store_.CloseFile();
        platform::File::Delete(platform::ToUtf8(path));
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
}

// ---- header values

WString CDbManager::GetStoredFileName()
{
    ScopedLock lock(*this);
    // Its result is not checked: the name is read from whatever the store's header holds.
    store_.RefreshHeader();
    const uint8_t* field = store_.GetStoredFileName();
    WString name;
    // version_ is 0 until ValidateHeader has run, so before that the field is always read as ANSI
    // text of up to 2 * kStoredNameUnits bytes.
    if (version_ > 0x50000) {
        // Read within the field's 64 units, whether or not a terminator is there.
        for (uint32_t i = 0; i < kStoredNameUnits; ++i) {
            char16_t unit;
            std::memcpy(&unit, field + 2 * i, 2);
            if (unit == 0)
                break;
            name.push_back(unit);
        }
    } else {
        size_t n = 0;
        while (n < kStoredNameUnits * 2 && field[n] != 0)
            ++n;
        name = AnsiToWideString(std::string(reinterpret_cast<const char*>(field), n));
    }
    return name;
}

HRESULT CDbManager::SetStoredFileName(WStringView name)
{
    WriteScope scope(*this);
    // If the lock's session failed, its error goes to Finish, which aborts the transaction without
    // writing.
    return scope.Finish(FAILED(scope.Result()) ? scope.Result() : store_.SetStoredFileName(name), false);
}

HRESULT CDbManager::SetBackupFlag(BOOL on)
{
    WriteScope scope(*this);
    return scope.Finish(FAILED(scope.Result()) ? scope.Result() : store_.SetBackupFlag(on != 0), false);
}

HRESULT CDbManager::SetHeaderTime(double date)
{
    WriteScope scope(*this);
    return scope.Finish(FAILED(scope.Result()) ? scope.Result() : store_.SetHeaderTime(date), false);
}

HRESULT CDbManager::ReadHeaderBlock(int block, void* buffer, size_t n)
{
    ScopedLock lock(*this);
    return store_.ReadHeaderBlock(block, buffer, n);
}

HRESULT CDbManager::WriteHeaderBlock(int block, const void* buffer, size_t n)
{
    WriteScope scope(*this);
    return scope.Finish(FAILED(scope.Result()) ? scope.Result() : store_.WriteHeaderBlock(block, buffer, n), false);
}

WString CDbManager::GetDataFileKeyPath(WStringView name) const
{
    const double created = store_.GetCreationTime();
    uint32_t halves[2];
    // The creation time's eight bytes as two 32-bit halves, printed in hex without padding: halves
    // 0x1 and 0xab give the directory name "1ab".
    std::memcpy(halves, &created, sizeof halves);
    WString path = GetProductString(PS_DATABASE_VALUE);
    path += u"\\";
    path += platform::ToUtf16(platform::Format("%x%x", halves[0], halves[1]));
    path += u"\\";
    path += name;
    return path;
}

// ---- tables

HRESULT CDbManager::CountRecords(int itemType, int mode, int32_t counts[2])
{
    // The counters are zeroed before the argument check, so a refused call still leaves them at
    // zero.
    counts[0] = counts[1] = 0;
    if (itemType != 1 && itemType != 2)
        return LOG_ERROR(E_BAD_ARGUMENTS);
    Counts data{counts};
    return EnumerateTable(CountCallback, &data, itemType == 1 ? kEventTableId : kTaskTableId, mode);
}

HRESULT CDbManager::EnumerateEvents(EnumCallback callback, void* data, int mode)
{
    return EnumerateTable(callback, data, kEventTableId, mode);
}

HRESULT CDbManager::EnumerateTasks(EnumCallback callback, void* data, int mode)
{
    return EnumerateTable(callback, data, kTaskTableId, mode);
}

HRESULT CDbManager::EnumerateByType(int itemType, int mode, EnumCallback callback, void* data)
{
    if (itemType != 1 && itemType != 2)
        return LOG_ERROR(E_BAD_ARGUMENTS);
    return EnumerateTable(callback, data, itemType == 1 ? kEventTableId : kTaskTableId, mode);
}

HRESULT CDbManager::ReadTable(uint32_t tableId, uint32_t& block, std::unique_ptr<uint8_t[]>& bytes, uint32_t& capacity)
{
    bytes.reset();
    capacity = 0;
    HRESULT hr = store_.ReadObjectBlock(block, CStorageBase::kWholeBlock, bytes, capacity);
    // A nonzero block means the table has its block; block 0 means the object has none, and
    // capacity stays 0.
    if (FAILED(hr) || block != 0)
        return hr;
    // A table without a block holds no record; records of it in the index mean
    // that the table's entry was damaged, and reading on would lose them.
    const uint32_t base = TableBase(tableId);
    bool found = false;
    // The range runs from the table's first record id up to base + 0xFFF, the ids of its first
    // index page.
    hr = store_.AnyObjectInUse(base + kFirstSlotOffset, base + 0xFFF, found);
    if (FAILED(hr))
        return hr;
    return found ? LOG_ERROR(E_STORE_CORRUPT) : S_OK;
}

template <class Op>
HRESULT CDbManager::WithTable(uint32_t tableId, Op op)
{
    uint32_t table = 0;
    HRESULT hr = store_.OpenObject(tableId, table);
    if (FAILED(hr))
        return hr;
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t capacity = 0;
    hr = ReadTable(tableId, table, bytes, capacity);
    if (SUCCEEDED(hr))
        hr = op(table, static_cast<const uint8_t*>(bytes.get()), capacity);
    HRESULT released = store_.UnlockObject(tableId);
    return FAILED(hr) ? hr : released;
}

HRESULT CDbManager::EnumerateTable(EnumCallback callback, void* data, uint32_t tableId, int mode)
{
    ScopedLock lock(*this);
    // A closed store enumerates nothing and reports success.
    if (!store_.IsOpen())
        return S_OK;
    HRESULT hr = lock.Result();
    if (FAILED(hr))
        return hr;
    const bool readOnly = store_.IsReadOnly();
    if (readOnly) {
        // A read-only store rereads the heap header before each walk instead of using what it read
        // before.
        hr = store_.RefreshHeapHeader();
        if (FAILED(hr))
            return hr;
    }
    HRESULT pending = S_OK;
    hr = WithTable(tableId, [&](uint32_t, const uint8_t* bytes, uint32_t capacity) {
        const uint32_t base = TableBase(tableId);
        // Slots past UsableSlots are never offered, even when the table's block has room for more.
        const uint32_t slots = std::min(capacity / 4, UsableSlots(tableId));
        for (uint32_t i = 0; i < slots; ++i) {
            const uint32_t value = GetLe32(bytes + 4 * i);
            // Mode 0 selects live slots, mode 1 deleted ones, and any other mode every value above
            // kSlotReserved.
            const bool selected = mode == 0   ? value == kSlotLive
                                  : mode == 1 ? value == kSlotDeleted
                                              : value > kSlotReserved;
            if (!selected)
                continue;
            const HRESULT result = callback(base + kFirstSlotOffset + i, value == kSlotDeleted ? 2 : 1, data);
            if (result == S_OK)
                continue;
            // A read-only store keeps walking past records it cannot use.
            if (readOnly && (result == S_FALSE || (result >= MakeHResult(0x80040500u) && result <= E_NO_DATA))) {
                // Only the last tolerated result is kept; E_NO_DATA, which ReadRecord returns for
                // a record that is missing or empty on a read-only store, counts as success.
                pending = result == E_NO_DATA ? S_OK : result;
                continue;
            }
            pending = result;
            // On a writable store any result other than S_OK, S_FALSE included, ends the walk and
            // is returned.
            break;
        }
        return S_OK;
    });
    // A callback's result goes before the release's.
    return pending != S_OK ? pending : hr;
}

HRESULT CDbManager::SlotIndex(uint32_t recordId, uint32_t tableId, uint32_t& index) const
{
    const uint32_t first = TableBase(tableId) + kFirstSlotOffset;
    if ((tableId != kEventTableId && tableId != kTaskTableId) || recordId < first ||
        recordId - first >= UsableSlots(tableId))
        return LOG_ERROR(E_BAD_ARGUMENTS);
    // Example: event record id kFirstSlotOffset + 5 has index 5; ids of any other table are
    // refused.
    index = recordId - first;
    return S_OK;
}

HRESULT CDbManager::AllocateSlot(uint32_t& recordId, uint32_t tableId)
{
    WriteScope scope(*this);
    return scope.Finish(DoAllocateSlot(recordId, tableId), false);
}

HRESULT CDbManager::DoAllocateSlot(uint32_t& recordId, uint32_t tableId)
{
    recordId = 0;
    if (tableId != kEventTableId && tableId != kTaskTableId)
        return LOG_ERROR(E_BAD_ARGUMENTS);
    const HRESULT writable = CheckTableWritable();
    if (FAILED(writable))
        return writable;
    uint32_t table = 0;
    HRESULT hr = store_.OpenObject(tableId, table);
    if (FAILED(hr))
        return hr;
    // The table stays in memory for the session, with the first slot that may
    // be free as its note: the scan for a free slot starts there, or where the
    // table was written since, instead of at its start.
    std::unique_ptr<uint8_t[]> read;
    CStorageBase::HeldBlock held;
    uint32_t fresh = 0;
    // A local note for a table that has no block: its scan starts at slot 0 and the note is
    // dropped afterwards.
    held.note = &fresh;
    if (table == 0) {
        // With no block, ReadTable gives capacity 0 and checks the index for stray records, so
        // TakeSlot goes straight to growing.
        hr = ReadTable(tableId, table, read, held.capacity);
        held.payload = read.get();
    } else {
        // A held block stays in the store's page copies for the whole session, together with its
        // note, so the next allocation reuses both.
        hr = store_.HoldBlock(table, held);
    }
    // recordId is set only once the slot is taken, so a failure leaves it 0.
    if (SUCCEEDED(hr))
        hr = TakeSlot(tableId, table, held, recordId);
    HRESULT released = store_.UnlockObject(tableId);
    return FAILED(hr) ? hr : released;
}

HRESULT CDbManager::TakeSlot(uint32_t tableId, uint32_t table, const CStorageBase::HeldBlock& held, uint32_t& recordId)
{
    const uint32_t base = TableBase(tableId);
    const uint32_t capacity = held.capacity;
    const uint8_t* bytes = held.payload;
    const uint32_t n = capacity / 4;
    const uint32_t usable = std::min(n, UsableSlots(tableId));
    const uint32_t reserved = kSlotReserved;
    uint32_t& firstMaybeFree = *held.note;
    // changedFrom is the earliest payload byte written since the last hold, or UINT32_MAX if none;
    // 40 lowers the start to slot 10.
    firstMaybeFree = std::min(firstMaybeFree, held.changedFrom / 4);
    for (uint32_t i = firstMaybeFree; i < usable; ++i) {
        if (GetLe32(bytes + 4 * i) != kSlotFree)
            continue;
        // The note stays on the taken slot, not past it; the write through WriteAt changes the
        // held copy, and the next hold reports that change through changedFrom.
        firstMaybeFree = i;
        HRESULT hr = store_.WriteAt(table + 4 * i, &reserved, 4);
        if (SUCCEEDED(hr))
            recordId = base + kFirstSlotOffset + i;
        return hr;
    }
    firstMaybeFree = usable;
    const uint32_t grown = n + kTableGrowth;
    // Example: n = 128 gives 256 slots requested as 1024 bytes; the block may be larger, and
    // newCapacity covers every byte of it.
    if (grown > UsableSlots(tableId) || n >= UsableSlots(tableId))
        return LOG_ERROR(E_TABLE_FULL);
    // The new table holds the old slots, zeros, and the reserved one.
    uint32_t block = 0;
    uint32_t newCapacity = 0;
    HRESULT hr = store_.Allocate(4 * grown, block);
    if (SUCCEEDED(hr))
        hr = store_.ReadBlockHeader(block, newCapacity);
    std::vector<uint8_t> piece(kCopyPiece);
    for (uint32_t done = 0; SUCCEEDED(hr) && done < newCapacity;) {
        const uint32_t size = std::min(kCopyPiece, newCapacity - done);
        std::fill(piece.begin(), piece.end(), 0);
        if (done < capacity)
            std::memcpy(piece.data(), bytes + done, std::min(size, capacity - done));
        // The reserved value goes at slot n, the first new slot, in whichever piece holds byte 4 *
        // n; for a table with no block, n is 0.
        if (done <= 4 * n && 4 * n < done + size)
            PutLe32(piece.data() + (4 * n - done), reserved);
        hr = store_.WriteAt(block + done, piece.data(), size);
        done += size;
    }
    // The old block is freed by the move: it is held no longer.
    if (SUCCEEDED(hr) && table != 0)
        store_.LetGoBlock(table);
    if (SUCCEEDED(hr))
        hr = store_.SetObjectPosition(tableId, block);
    // The new table is held on with what the scan found: no slot before the
    // reserved one is free.
    CStorageBase::HeldBlock grownHeld;
    // If holding the new block fails, the slot is still taken; the next allocation only reads the
    // table again.
    if (SUCCEEDED(hr) && SUCCEEDED(store_.HoldBlock(block, grownHeld)))
        *grownHeld.note = n + 1;
    // The new record is the slot just past the old table's end.
    if (SUCCEEDED(hr))
        recordId = base + kFirstSlotOffset + n;
    return hr;
}

HRESULT CDbManager::SetSlot(uint32_t recordId, uint32_t value, uint32_t tableId)
{
    WriteScope scope(*this);
    return scope.Finish(DoSetSlot(recordId, value, tableId));
}

HRESULT CDbManager::CheckTableWritable() const
{
    if (store_.IsReadOnly())
        return LOG_ERROR(E_BAD_ARGUMENTS);
    if (!store_.InSession())
        return LOG_ERROR(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    return S_OK;
}

template <class Op>
HRESULT CDbManager::AtSlot(uint32_t tableId, uint32_t index, Op op)
{
    uint32_t table = 0;
    HRESULT hr = store_.OpenObject(tableId, table);
    if (FAILED(hr))
        return hr;
    uint32_t capacity = 0;
    hr = store_.ReadBlockHeader(table, capacity);
    // Only the block header is read; an index past the table's end gives position 0, and the op
    // decides what that means.
    if (SUCCEEDED(hr))
        hr = op(index < capacity / 4 ? table + 4 * index : 0);
    HRESULT released = store_.UnlockObject(tableId);
    return FAILED(hr) ? hr : released;
}

HRESULT CDbManager::DoSetSlot(uint32_t recordId, uint32_t value, uint32_t tableId)
{
    uint32_t index = 0;
    HRESULT hr = SlotIndex(recordId, tableId, index);
    if (SUCCEEDED(hr))
        hr = CheckTableWritable();
    if (FAILED(hr))
        return hr;
    return AtSlot(tableId, index, [&](uint32_t position) {
        // A slot past the table's end cannot be set; tables grow only through TakeSlot.
        return position ? store_.WriteAt(position, &value, 4) : LOG_ERROR(E_BAD_ARGUMENTS);
    });
}

HRESULT CDbManager::GetSlot(uint32_t recordId, uint32_t tableId, uint32_t& value)
{
    ScopedLock lock(*this);
    value = 0;
    uint32_t index = 0;
    HRESULT hr = SlotIndex(recordId, tableId, index);
    if (SUCCEEDED(hr))
        hr = lock.Result();
    if (FAILED(hr))
        return hr;
    // A slot past the table's end reads as free.
    return AtSlot(tableId, index,
                  [&](uint32_t position) { return position ? store_.ReadAt(position, &value, 4) : S_OK; });
}

HRESULT CDbManager::DeleteRecordSlot(uint32_t recordId, uint32_t tableId)
{
    WriteScope scope(*this);
    // The slot is freed and the object deleted in one transaction, so a failed delete also undoes
    // the freed slot.
    return scope.Finish(DoDeleteRecordSlot(recordId, tableId));
}

HRESULT CDbManager::DoDeleteRecordSlot(uint32_t recordId, uint32_t tableId)
{
    HRESULT hr = DoSetSlot(recordId, kSlotFree, tableId);
    if (SUCCEEDED(hr))
        hr = store_.DeleteObject(recordId);
    return hr;
}

// ---- records

HRESULT CDbManager::ReadRecord(uint32_t recordId, uint8_t*& buffer, uint32_t& count, int32_t limit)
{
    ScopedLock lock(*this);
    buffer = nullptr;
    count = 0;
    const bool readOnly = store_.IsReadOnly();
    HRESULT hr = lock.Result();
    if (FAILED(hr))
        return hr;
    uint32_t position = 0;
    hr = store_.GetObjectPosition(recordId, position);
    if (FAILED(hr))
        return (readOnly && hr == E_RECORD_NOT_FOUND) ? E_NO_DATA : hr;
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t amount = 0;
    // Any negative limit reads the whole block, but only kNoLimit checks the framing and
    // deciphers; other limits return the raw bytes.
    hr = store_.ReadObjectBlock(position, limit == kNoLimit || limit < 0 ? CStorageBase::kWholeBlock : limit, bytes,
                                amount);
    if (SUCCEEDED(hr) && amount == 0) {
        store_.UnlockObject(recordId);
        // An empty block gives a null buffer and count 0; a writable store reports that as
        // success.
        return readOnly ? E_NO_DATA : S_OK;
    }
    if (SUCCEEDED(hr) && limit == kNoLimit) {
        uint32_t head = 0;
        uint32_t length = 0;
        hr = CheckFraming(bytes.get(), amount, head, length);
        if (SUCCEEDED(hr) && !store_.DecipherBytes(bytes.get() + head, length - head))
            hr = LOG_ERROR(E_RECORD_DECIPHER_FAILED);
    }
    HRESULT released = store_.UnlockObject(recordId);
    if (SUCCEEDED(hr))
        hr = released;
    if (FAILED(hr))
        return hr;
    // The caller owns the buffer, allocated as an array, and must free it with delete[].
    buffer = bytes.release();
    count = amount;
    return S_OK;
}

HRESULT CDbManager::WriteRecord(uint32_t recordId, uint8_t* bytes, uint32_t count)
{
    WriteScope scope(*this);
    return scope.Finish(DoWriteRecord(recordId, bytes, count), false);
}

HRESULT CDbManager::MayCreatePageFor(uint32_t recordId)
{
    // Ids from kTaskTableId up belong to the task table; a lower id goes to the event table.
    const uint32_t tableId = recordId >= kTaskTableId ? kTaskTableId : kEventTableId;
    uint32_t index = 0;
    HRESULT hr = SlotIndex(recordId, tableId, index);
    if (FAILED(hr))
        return LOG_ERROR(E_STORE_CORRUPT);
    uint32_t table = 0;
    hr = store_.OpenObject(tableId, table);
    if (FAILED(hr))
        return hr;
    std::unique_ptr<uint8_t[]> slots;
    uint32_t capacity = 0;
    hr = store_.ReadObjectBlock(table, CStorageBase::kWholeBlock, slots, capacity);
    store_.UnlockObject(tableId);
    if (FAILED(hr))
        return hr;
    const uint32_t base = TableBase(tableId) + kFirstSlotOffset;
    const uint32_t first = std::max(recordId & ~0xFFFu, base) - base;
    // A page covers the ids that share every bit above the low 12: id 0x2003 spans 0x2000 through
    // 0x2FFF, less the table base and capped at the table's last slot. With capacity 0 this
    // subtraction wraps, but the i < capacity / 4 test keeps the loop empty.
    const uint32_t last = std::min((recordId | 0xFFFu) - base, capacity / 4 - 1);
    for (uint32_t i = first; i <= last && i < capacity / 4; ++i) {
        const uint32_t value = GetLe32(slots.get() + 4 * i);
        // Any slot on that page other than the new record's that is not free means the page held
        // records and its loss is damage.
        if (i != index && value != kSlotFree)
            return LOG_ERROR(E_STORE_CORRUPT);
    }
    return S_OK;
}

HRESULT CDbManager::DoWriteRecord(uint32_t recordId, uint8_t* bytes, uint32_t count)
{
    if (store_.IsReadOnly())
        return LOG_ERROR(E_BAD_ARGUMENTS);
    uint32_t head = 0;
    uint32_t length = 0;
    HRESULT hr = CheckFraming(bytes, count, head, length);
    if (FAILED(hr))
        return hr;
    if (!store_.InSession())
        return LOG_ERROR(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    uint32_t position = 0;
    hr = store_.OpenObject(recordId, position);
    if (hr == E_RECORD_NOT_FOUND && !store_.GetPageCreation()) {
        // The first record of a new index page.
        hr = MayCreatePageFor(recordId);
        if (SUCCEEDED(hr)) {
            // Page creation is on just for this one open and is switched off again right after.
            store_.SetPageCreation(true);
            hr = store_.OpenObject(recordId, position);
            store_.SetPageCreation(false);
        }
    }
    if (FAILED(hr))
        return hr;
    uint32_t capacity = 0;
    hr = store_.ReadBlockHeader(position, capacity);
    uint32_t target = position;
    uint32_t fresh = 0;
    // A record with no block yet, or one that outgrew its block, gets a fresh block sized for
    // count.
    if (SUCCEEDED(hr) && (position == 0 || capacity < count)) {
        hr = store_.Allocate(count, fresh);
        target = fresh;
    }
    // The caller's buffer is enciphered in place: after this call its bytes from head to length
    // are no longer plain text.
    if (SUCCEEDED(hr) && !store_.EncipherBytes(bytes + head, length - head))
        hr = LOG_ERROR(E_RECORD_ENCIPHER_FAILED);
    if (SUCCEEDED(hr))
        hr = store_.WriteAt(target, bytes, count);
    // A fresh block's slack goes out as zeros with the record, so that the
    // record and the free head a split leaves right after it are one write.
    if (SUCCEEDED(hr) && fresh != 0 && store_.InTransaction()) {
        // Sized for the most any block can leave over, so every slack fits within it.
        static constexpr uint8_t kZeros[BlockSizeFor(0) - kBlockHeadSize] = {};  // the most a block leaves over
        const uint32_t slack = BlockSizeFor(count) - kBlockHeadSize - count;
        if (slack > 0)
            hr = store_.WriteAt(target + count, kZeros, slack);
    }
    if (SUCCEEDED(hr) && fresh != 0)
        hr = store_.SetObjectPosition(recordId, fresh);
    HRESULT released = store_.UnlockObject(recordId);
    return FAILED(hr) ? hr : released;
}

HRESULT CDbManager::AddRecord(uint32_t tableId, uint8_t* bytes, uint32_t count, uint32_t& recordId)
{
    WriteScope scope(*this);
    HRESULT hr = scope.Finish(DoAddRecord(tableId, bytes, count, recordId));
    if (FAILED(hr))
        recordId = 0;
    return hr;
}

HRESULT CDbManager::DoAddRecord(uint32_t tableId, uint8_t* bytes, uint32_t count, uint32_t& recordId)
{
    HRESULT hr = DoAllocateSlot(recordId, tableId);
    if (SUCCEEDED(hr))
        hr = DoWriteRecord(recordId, bytes, count);
    if (SUCCEEDED(hr))
        hr = DoSetSlot(recordId, kSlotLive, tableId);
    return hr;
}

HRESULT CDbManager::ReadSingle(uint32_t id, uint8_t*& buffer, uint32_t& count)
{
    try {
        return ReadRecord(id, buffer, count, kNoLimit);
    } catch (const std::bad_alloc&) {
        // Running out of memory while reading becomes a result code instead of an exception.
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
}

HRESULT CDbManager::WriteSingle(uint32_t id, uint8_t* bytes, uint32_t count)
{
    WriteScope scope(*this);
    if (store_.IsReadOnly())
        return scope.Finish(LOG_WARNING_TEXT(S_OK, u"0"));
    return scope.Finish(FAILED(scope.Result()) ? scope.Result() : DoWriteRecord(id, bytes, count));
}

HRESULT CDbManager::PurgeIndexSlots(BOOL clearDeleted, BOOL clearReserved)
{
    WriteScope scope(*this);
    return scope.Finish(DoPurgeIndexSlots(clearDeleted, clearReserved));
}

HRESULT CDbManager::DoPurgeIndexSlots(BOOL clearDeleted, BOOL clearReserved)
{
    // A closed or read-only store has nothing to purge and reports success.
    if (!store_.IsOpen() || store_.IsReadOnly())
        return S_OK;
    if (!store_.InSession())
        return LOG_ERROR(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    for (uint32_t tableId : {kEventTableId, kTaskTableId}) {
        HRESULT hr = WithTable(tableId, [&](uint32_t table, const uint8_t* bytes, uint32_t capacity) {
            HRESULT written = S_OK;
            // Every slot of the block is scanned, including any past UsableSlots; the scan stops
            // at the first failed write.
            for (uint32_t i = 0; SUCCEEDED(written) && i < capacity / 4; ++i) {
                const uint32_t value = GetLe32(bytes + 4 * i);
                if ((clearDeleted && value == kSlotDeleted) || (clearReserved && value == kSlotReserved)) {
                    const uint32_t zero = 0;
                    // Slots are cleared to zero, and a table without a block gives capacity 0 and
                    // is skipped.
                    written = store_.WriteAt(table + 4 * i, &zero, 4);
                }
            }
            return written;
        });
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// ---- flags and times

void CDbManager::SetChangeFlags(int type, int kind, BOOL on)
{
    ScopedLock lock(*this);
    uint16_t mask = 0;
    if (type == 2 || type == 3) {
        uint16_t eventBit = type == 2 ? 0x0001 : 0x0002;
        uint16_t taskBit = type == 2 ? 0x0100 : 0x0200;
        // Type 2 uses bits 0 and 8 and type 3 bits 1 and 9: kind 1 picks the low bit, kind 2 the
        // high one, kind 0 both; type 3 kind 2 gives 0x0200.
        mask = kind == 1 ? eventBit : kind == 2 ? taskBit : kind == 0 ? (eventBit | taskBit) : 0;
    } else if (type == 1) {
        if (kind == 0) {
            // Type 1 with kind 0 is the only case that sets or clears both words; every other case
            // touches only changeFlags_[0].
            changeFlags_[0] = changeFlags_[1] = on ? 0xFFFF : 0;
            return;
        }
        mask = kind == 1 ? 0x00FF : kind == 2 ? 0xFF00 : 0;
    }
    // Any other type or kind gives mask 0 and changes nothing.
    changeFlags_[0] = on ? (changeFlags_[0] | mask) : (changeFlags_[0] & ~mask);
}

BOOL CDbManager::IsChangeFlagSet(int type, int kind)
{
    ScopedLock lock(*this);
    if ((type != 2 && type != 3) || (kind != 1 && kind != 2))
        return FALSE;
    // Type 3 kind 2 gives 2 << 8 = 0x0200, the bit SetChangeFlags sets for that pair.
    uint16_t bit = static_cast<uint16_t>((type == 2 ? 1 : 2) << (kind == 2 ? 8 : 0));
    return (changeFlags_[0] & bit) != 0;
}

void CDbManager::SetTypeTime(int type, FILETIME time)
{
    ScopedLock lock(*this);
    // Only types 2 and 3 have a stored time; any other type is ignored.
    if (type == 2 || type == 3)
        typeTimes_[type - 2] = time;
}

FILETIME CDbManager::GetTypeTime(int type)
{
    ScopedLock lock(*this);
    if (type == 2 || type == 3)
        return typeTimes_[type - 2];
    // A type without a stored time reads as a zero FILETIME.
    return FILETIME{};
}
