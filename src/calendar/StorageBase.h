#pragma once

// The block store under a calendar data file: a 2048-byte header, a heap of
// variable-sized blocks addressed by byte position, and a three-level object
// index that maps 24-bit object ids to block positions. Structures are guarded
// by single-byte locks of the file, because another process (the host) may
// have the same file open and change it at the same moment.

#include "calendar/SupportCrypto.h"
#include "framework/ResultCodes.h"
#include "platform/File.h"
#include "platform/FileLock.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// Layout of the file header.
namespace datafile {
inline constexpr uint32_t kHeaderSize = 2048;
inline constexpr uint32_t kOffsetMagic = 0;
inline constexpr uint32_t kOffsetVersion = 8;
inline constexpr uint32_t kOffsetVerifier = 12;
inline constexpr uint32_t kOffsetFlags = 28;
inline constexpr uint32_t kOffsetCreationTime = 48;
inline constexpr uint32_t kOffsetHeaderTime = 56;
inline constexpr uint32_t kOffsetRoot = 64;
inline constexpr uint32_t kOffsetEndOfData = 68;
inline constexpr uint32_t kOffsetFreeHead = 72;
inline constexpr uint32_t kOffsetLastBlockSize = 76;
inline constexpr uint32_t kLockByteHeap = 116;
inline constexpr uint32_t kLockByteIndex = 117;
// Taken by the record manager around each whole operation, so that a check and
// the write that follows it are atomic across processes. Outermost file lock.
inline constexpr uint32_t kLockByteManager = 118;
inline constexpr uint32_t kLockByte119 = 119;
inline constexpr uint32_t kFirstSlotLockByte = 120;
inline constexpr uint32_t kSlotLockBytes = 904;
inline constexpr uint32_t kOffsetManagerBlock = 1024;
inline constexpr uint32_t kManagerBlockSize = 32;
inline constexpr uint32_t kOffsetHeaderBlock2 = 1056;
inline constexpr uint32_t kHeaderBlock2Size = 88;
inline constexpr uint32_t kOffsetHeaderBlock3 = 1144;
inline constexpr uint32_t kHeaderBlock3Size = 776;
inline constexpr uint32_t kOffsetStoredName = 1920;
inline constexpr uint32_t kStoredNameUnits = 64;
inline constexpr uint32_t kBackupFlag = 0x80;
inline constexpr char kMagic[8] = {'!', 'Z', 'Q', 'D', 'A', 'T', 'A', '$'};
inline constexpr int32_t kStoreVersion = 1;

// Blocks, pages and the index.
inline constexpr uint32_t kBlockHeadSize = 9;
inline constexpr uint32_t kFreeBlockHeadSize = 17;
inline constexpr uint32_t kRootTag = 0xDF8780C7u;
inline constexpr uint32_t kRootPayload = 68;
inline constexpr uint32_t kDirectoryTag = 0xA8B8C5E4u;
inline constexpr uint32_t kDirectoryPayload = 1028;
inline constexpr uint32_t kIndexPageTag = 0xF563864Fu;
inline constexpr uint32_t kIndexPagePayload = 24580;
inline constexpr uint32_t kIndexEntrySize = 6;
inline constexpr uint32_t kObjectIdLimit = 0x1000000;

// The block size a request of n bytes takes.
constexpr uint32_t BlockSizeFor(uint32_t n) { return ((n < 8 ? 8 : n) + 24) & ~15u; }
}  // namespace datafile

// Codes of the store.
inline constexpr HRESULT E_STORE_BAD_OBJECT_ID = MakeHResult(0x80040529u);
inline constexpr HRESULT E_STORE_BAD_BLOCK = MakeHResult(0x8004052Au);
inline constexpr HRESULT E_STORE_CORRUPT = MakeHResult(0x8004052Bu);
inline constexpr HRESULT E_STORE_WRITE_REFUSED = MakeHResult(0x8004052Cu);
inline constexpr HRESULT E_STORE_FLUSH_FAILED = MakeHResult(0x8004052Du);
inline constexpr HRESULT E_STORE_NOT_DATA_FILE = MakeHResult(0x80040527u);
inline constexpr HRESULT E_STORE_SHORT_WRITE = MakeHResult(0x80070027u);

// What the system says about the open file (in place of BY_HANDLE_FILE_INFORMATION).
struct StorageFileInformation {
    uint64_t size = 0;
    uint64_t volume = 0;
    uint64_t index = 0;
    uint32_t links = 0;
    FILETIME lastWrite{};
};

class CStorageBase {
public:
    // The limit of ReadObjectBlock that reads the whole payload.
    static constexpr int64_t kWholeBlock = -1;

    enum IndexOp : int {
        kOpCreate = 0,
        kOpDelete = 1,
        kOpGet = 2,
        kOpOpen = 3,
        kOpUnlock = 4,
        kOpSetPosition = 5,
    };

    CStorageBase();
    virtual ~CStorageBase();
    CStorageBase(const CStorageBase&) = delete;
    CStorageBase& operator=(const CStorageBase&) = delete;

    // Files. Paths are UTF-16 as everywhere in the system.
    HRESULT CreateNewFile(const WString& path);
    HRESULT OpenFile(const WString& path, bool createNew, bool deleteOnFailure, bool readOnly);
    HRESULT Open(const WString& path, bool readOnly) { return OpenFile(path, false, false, readOnly); }
    // Works on a descriptor that stays the caller's.
    HRESULT AttachHandle(int fd, const WString& path, bool readOnly);
    HRESULT CloseFile();
    HRESULT Close() { return CloseFile(); }
    bool IsOpen() const { return file_.IsOpen(); }
    bool IsReadOnly() const { return readOnly_ != 0; }
    HRESULT Flush();
    HRESULT ReadAt(uint32_t position, void* buffer, size_t n);
    HRESULT WriteAt(uint32_t position, const void* buffer, size_t n);
    HRESULT GetFileSize(uint64_t& size) const;
    HRESULT GetFileInformation(StorageFileInformation& information) const;
    HRESULT GetStickyError() const { return stickyError_; }

    // Heap.
    HRESULT Allocate(uint32_t size, uint32_t& payload);
    HRESULT Free(uint32_t payload);
    HRESULT ZeroFillRange(uint32_t size, uint32_t& payload);
    HRESULT ReadBlockHeader(uint32_t payload, uint32_t& capacity);
    HRESULT RefreshHeapHeader();
    // Re-reads the header bytes that another process may have written (0 to 115
    // but the heap fields, and 1024 to 2047) into the image; within a session
    // once, on first use. The heap fields have RefreshHeapHeader.
    HRESULT RefreshHeader();
    // Walks every block and the free list; E_FAIL at the first inconsistency.
    HRESULT CheckHeap();
    // Gives the free blocks at the end of the data back to the file system and
    // orders the free list by position. All or nothing: a failure changes nothing.
    HRESULT Compact();

    // Objects.
    HRESULT IndexOperation(uint32_t id, int operation, uint32_t& position);
    HRESULT CreateObject(uint32_t id);
    HRESULT DeleteObject(uint32_t id);
    HRESULT GetObjectPosition(uint32_t id, uint32_t& position);
    HRESULT OpenObject(uint32_t id, uint32_t& position);
    HRESULT UnlockObject(uint32_t id);
    HRESULT SetObjectPosition(uint32_t id, uint32_t position);
    // Whether index pages may be created where a pointer reads 0 (on by default;
    // the record manager turns it off for files it opens, where a missing page
    // is damage unless it shows that it holds no object).
    void SetPageCreation(bool allowed) { pageCreation_ = allowed; }
    bool GetPageCreation() const { return pageCreation_; }
    // Whether any object from first to last (one index page) is in use; a missing
    // page holds none.
    HRESULT AnyObjectInUse(uint32_t first, uint32_t last, bool& found);
    // The payload of an object's block, head and payload read together: at most
    // limit bytes (all of it for -1). A block without payload gives no bytes.
    HRESULT ReadObjectBlock(uint32_t payload, int64_t limit, std::unique_ptr<uint8_t[]>& bytes, uint32_t& count);

    // A block held in memory for the rest of a session, kept in step with every
    // write like the index pages; the bytes stay valid until the session ends,
    // a transaction is dropped or the block is let go.
    struct HeldBlock {
        const uint8_t* payload = nullptr;
        uint32_t capacity = 0;
        // The lowest payload offset written since the block was last held (0
        // when it was read afresh, UINT32_MAX when nothing was written).
        uint32_t changedFrom = 0;
        // A number the holder keeps with the block: 0 when it was read afresh.
        uint32_t* note = nullptr;
    };
    // Only within a session of a writable store.
    HRESULT HoldBlock(uint32_t payload, HeldBlock& held);
    void LetGoBlock(uint32_t payload);

    // Header.
    double GetCreationTime() const;
    double GetHeaderTime() const;
    HRESULT SetHeaderTime(double date);
    HRESULT SetBackupFlag(bool on);
    uint16_t GetFlagWord() const;
    // The 128 raw bytes of the stored name field.
    const uint8_t* GetStoredFileName() const { return header_ + datafile::kOffsetStoredName; }
    HRESULT SetStoredFileName(WStringView name);
    HRESULT ReadHeaderBlock(int block, void* buffer, size_t n);
    HRESULT WriteHeaderBlock(int block, const void* buffer, size_t n);
    HRESULT CopyHeaderFrom(CStorageBase& other, bool copyCreationTime);
    const uint8_t* GetManagerBlock() const { return header_ + datafile::kOffsetManagerBlock; }
    HRESULT WriteManagerBlock(const uint8_t block[datafile::kManagerBlockSize]);
    const uint8_t* HeaderImage() const { return header_; }

    // Password and cipher.
    HRESULT SetPassword(WStringView password);
    // With contextFlag set, bytes is a BlockCipherContext to test (a clone is taken).
    HRESULT CheckPassword(const void* bytes, size_t length, BOOL contextFlag);
    BlockCipherPtr CloneCipher() const;
    bool HasCipher() const { return cipher_ != nullptr; }
    bool EncipherBytes(void* buffer, size_t n) const;
    bool DecipherBytes(void* buffer, size_t n) const;

    // The store's critical section; the record manager's lock.
    std::recursive_mutex& GetLock() { return lock_; }
    // The cross-process lock of the record manager (byte 118), nestable.
    HRESULT LockManagerByte();
    void UnlockManagerByte();
    // Exclusive locks of byte 119 and of byte 120 + n (n below 904), refused at
    // once when another open file holds them.
    HRESULT LockByte119();
    void UnlockByte119();
    HRESULT LockSlotByte(uint32_t n);
    void UnlockSlotByte(uint32_t n);

    // A session holds the heap, index and manager bytes (116 to 118) in one
    // request, exclusive for a writable store and shared for a read-only one,
    // from the first Begin to the last End. Nobody following the locking rules
    // can change the heap or the index meanwhile, so within a session the heap
    // header and the header blocks are read once, on first use, index pages are
    // read whole and kept, entries are not locked one by one, and a writable
    // store keeps the free list as far as it walked it, the blocks it holds
    // (HoldBlock) and the file's size and end of data after its first commit,
    // all kept in step with its own writes. Between
    // sessions another process may have changed any of them: nothing read in
    // one session is trusted in the next, but the positions of index pages,
    // which never move. Nestable.
    HRESULT BeginSession();
    void EndSession();
    bool InSession() const { return sessionDepth_ > 0; }
    // A transaction keeps every write in memory until the outermost Commit,
    // which writes the new bytes at the end of the data first and the bytes
    // within it afterwards; Abort drops them, so a failed change leaves the
    // file as it was. Reads see the pending bytes. Nestable.
    void BeginTransaction();
    // A nested Commit only counts down; the outermost one writes, unless a
    // nested Abort marked the transaction failed, when it drops everything and
    // returns that failure.
    HRESULT CommitTransaction();
    void AbortTransaction(HRESULT reason = E_FAIL);
    bool InTransaction() const { return txDepth_ > 0; }
    int TransactionDepth() const { return txDepth_; }

    // Tests only: consulted before every write; a failure is returned as the write's.
    std::function<HRESULT(uint32_t position, size_t n)> writeFaultHook;

private:
    struct FreeHead {
        uint32_t size = 0;
        uint32_t previousSize = 0;
        uint8_t flags = 0;
        uint32_t next = 0;
        uint32_t previous = 0;
    };

    struct PageCopy {
        uint32_t position = 0;
        int uses = 0;
        std::vector<uint8_t> bytes;
        uint32_t note = 0;
        uint32_t changedFrom = 0;
    };

    // The file's size and its end of data as the last commit left them,
    // known within a session after its first commit.
    struct Committed {
        bool known = false;
        uint64_t size = 0;
        uint32_t end = 0;
    };

    // The free list as far as first fit has walked it (StorageBaseFreeList.h).
    class FreeList;

    HRESULT InitHeader(const WString& path, bool create, bool readOnly);
    void ForgetPositions();
    // Reads n bytes, or as many as there are when allowShort: page copies, the
    // file, then the bytes pending in a transaction.
    HRESULT ReadRange(uint32_t position, void* buffer, size_t n, bool allowShort, size_t& done);
    HRESULT WriteFile(uint64_t position, const void* buffer, size_t n);
    void AddPending(uint32_t position, const uint8_t* bytes, size_t n);
    void PatchPageCopies(uint32_t position, const uint8_t* bytes, size_t n);
    void NotePageUse(uint32_t page);
    HRESULT ResolvePage(uint32_t id, bool create, uint32_t& page);
    HRESULT CompactInTransaction();
    HRESULT AllocateBlock(uint32_t size, uint32_t& payload);
    // The first block of the free list of at least size bytes (0 for none),
    // walking on from where the walks of this session stopped.
    HRESULT FirstFit(uint32_t size, uint32_t end, uint32_t& block);
    HRESULT FreeBlock(uint32_t payload);
    // Reads a block's head, from the free list when it holds the block.
    HRESULT ReadFreeHead(uint32_t block, FreeHead& head);
    HRESULT WriteFreeHead(uint32_t block, const FreeHead& head);
    HRESULT Unlink(const FreeHead& head);
    HRESULT SetLink(uint32_t block, uint32_t fieldOffset, uint32_t value);
    HRESULT Corrupt(int line);
    HRESULT LockHeap();
    void UnlockHeap();
    HRESULT ReadHeapFields();
    HRESULT LoadHeapFields();
    HRESULT WriteHeapFields();
    // Under the heap lock, with the heap fields loaded and the store in a
    // structural change: op, when the fields loaded.
    template <class Op>
    HRESULT InHeapLock(Op op);
    // As InHeapLock, and the heap fields written back after op succeeded.
    template <class Op>
    HRESULT ChangeHeap(Op op);
    HRESULT GetOrCreatePage(uint32_t slot, uint32_t& page, bool create, uint32_t size, uint32_t tag);
    bool IsPayloadInData(uint32_t payload, uint32_t size) const;
    // The block of a payload, checked to start within the data (heap fields
    // read again when it starts past their end), and the end of the data.
    HRESULT LocateBlock(uint32_t payload, uint32_t& block, uint32_t& end);
    HRESULT WriteHeaderField(uint32_t offset, size_t n);
    uint32_t Field(uint32_t offset) const;
    void SetField(uint32_t offset, uint32_t value);

    platform::File file_;
    int32_t readOnly_ = 0;
    int32_t lockStyle_ = 1;
    int32_t unused_ = -1;
    uint8_t header_[datafile::kHeaderSize] = {};
    int32_t cachedDirectory_ = -1;
    uint32_t directoryPosition_ = 0;
    int32_t cachedPage_ = -1;
    uint32_t pagePosition_ = 0;
    int32_t structural_ = 0;
    HRESULT stickyError_ = 0;
    BlockCipherPtr cipher_;
    int32_t attached_ = 0;
    uint64_t knownFileSize_ = 0;
    std::recursive_mutex lock_;
    platform::FileLock fileLock_;

    // Pages never move, so their positions are kept while the file is open.
    bool pageCreation_ = true;
    std::unordered_map<uint32_t, uint32_t> pagePositions_;
    int sessionDepth_ = 0;
    bool heapFresh_ = false;
    bool headerFresh_ = false;
    // A list, so that what a holder keeps of one stays put while others come and go.
    std::list<PageCopy> pageCopies_;
    // Kept while a writable session holds the heap, else walked afresh by each
    // allocation; every write is mirrored into it.
    std::unique_ptr<FreeList> freeList_;
    bool inHeapChange_ = false;
    Committed committed_;
    uint32_t readHint_ = 1024;
    std::vector<uint8_t> scratch_;
    int txDepth_ = 0;
    HRESULT txDoomed_ = S_OK;
    std::map<uint32_t, std::vector<uint8_t>> pending_;
    uint64_t pendingSize_ = 0;
    bool pendingTruncate_ = false;
    std::vector<uint8_t> txHeader_;
};

// A scope that holds the store's critical section.
using StorageLock = std::lock_guard<std::recursive_mutex>;
