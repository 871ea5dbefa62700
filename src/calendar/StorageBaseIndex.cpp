// The data-file store's object index: the pages that map object numbers to
// blocks, and the object blocks read and written through it.

#include "calendar/StorageBase.h"

#include "calendar/DataFileConstants.h"
#include "calendar/RecordFrame.h"
#include "calendar/StorageBaseFreeList.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using namespace datafile;

namespace {

// Maps object numbers to block positions through a three-level index kept in heap blocks: a root
// block holds directory slots, each directory holds index-page slots, and each page holds one
// entry per object with a 4-byte position and an in-use byte, the byte after which serves as that
// entry's file-lock offset. ResolvePage finds or creates the page for an id and caches page and
// directory positions in pagePositions_; IndexOperation runs each object call under the exclusive
// index lock. Object blocks are read by ReadObjectBlock, which guesses a block's size from earlier
// reads so that one file read usually suffices.
constexpr size_t kPageFillPiece = 4096;
// A record read guesses its block's size from the last one, up to this.
constexpr uint32_t kReadHintLimit = 8192;

}  // namespace

// True when payload follows a 16-aligned block head past the header and at least size bytes remain
// before the end of data as last read; end - payload can't wrap because payload < end is tested
// first.
bool CStorageBase::IsPayloadInData(uint32_t payload, uint32_t size) const
{
    uint32_t end = Field(kOffsetEndOfData);
    return payload >= kHeaderSize + kBlockHeadSize && (payload - kBlockHeadSize) % 16 == 0 && payload < end &&
           end - payload >= size;
}

// Reads the position stored in slot and checks that it names an in-use block with room for size
// bytes whose payload starts with tag. An empty slot yields E_RECORD_NOT_FOUND, unlogged, unless
// creation is asked for and pageCreation_ allows it. In that case a block is allocated, zeroed
// with tag at its start, and only then stored in the slot, so the slot never points at an unfilled
// page; on failure the new block is freed.
HRESULT CStorageBase::GetOrCreatePage(uint32_t slot, uint32_t& page, bool create, uint32_t size, uint32_t tag)
{
    page = 0;
    uint8_t bytes[4];
    HRESULT hr = ReadAt(slot, bytes, 4);
    if (FAILED(hr))
        return hr;
    uint32_t position = GetLe32(bytes);
    if (position != 0) {
        // Another process may have grown the data since the heap fields were read.
        if (!IsPayloadInData(position, size)) {
            hr = RefreshHeapHeader();
            if (FAILED(hr))
                return hr;
            if (!IsPayloadInData(position, size))
                return LOG_ERROR(E_STORE_CORRUPT);
        }
        // A page is a block in use, large enough, that begins with its tag.
        uint8_t head[kBlockHeadSize + 4];
        hr = ReadAt(position - kBlockHeadSize, head, sizeof head);
        if (FAILED(hr))
            return hr;
        if (!(head[8] & 1) || GetLe32(head) < size + kBlockHeadSize || GetLe32(head + kBlockHeadSize) != tag)
            return LOG_ERROR(E_STORE_CORRUPT);
        page = position;
        return S_OK;
    }
    if (!create || !pageCreation_)
        return E_RECORD_NOT_FOUND;
    hr = Allocate(size, position);
    if (FAILED(hr))
        return hr;
    std::vector<uint8_t> fill(std::min<size_t>(size, kPageFillPiece), 0);
    PutLe32(fill.data(), tag);
    for (uint32_t done = 0; SUCCEEDED(hr) && done < size;) {
        uint32_t piece = std::min<uint32_t>(size - done, kPageFillPiece);
        hr = WriteAt(position + done, fill.data(), piece);
        // The tag belongs only at the start of the page, so later pieces from the reused buffer
        // are plain zeros.
        if (done == 0)
            PutLe32(fill.data(), 0);
        done += piece;
    }
    if (SUCCEEDED(hr)) {
        PutLe32(bytes, position);
        hr = WriteAt(slot, bytes, 4);
    }
    if (FAILED(hr)) {
        Free(position);
        return hr;
    }
    page = position;
    return S_OK;
}

// The index page of an id, through the root and its directory; positions found
// once are kept, as pages never move. Called under the index lock.
HRESULT CStorageBase::ResolvePage(uint32_t id, bool create, uint32_t& page)
{
    // An id splits into directory d (bits 20 and up), page p (bits 12 to 19) and entry (low 12
    // bits); e.g. 0x00312345 gives d 3, p 0x12, entry 0x345 and page key 0x312. Directory
    // positions are cached in the same map under 0x10000 | d.
    page = 0;
    const int32_t d = static_cast<int32_t>(id >> 20);
    const int32_t p = static_cast<int32_t>((id >> 12) & 0xFF);
    const uint32_t pageKey = id >> 12;
    const uint32_t directoryKey = 0x10000u | static_cast<uint32_t>(d);
    if (auto it = pagePositions_.find(pageKey); it != pagePositions_.end()) {
        cachedDirectory_ = d;
        cachedPage_ = p;
        pagePosition_ = it->second;
        page = it->second;
        return S_OK;
    }
    HRESULT hr = S_OK;
    uint32_t directory = 0;
    if (auto it = pagePositions_.find(directoryKey); it != pagePositions_.end()) {
        directory = it->second;
    } else {
        const uint32_t root = Field(kOffsetRoot);
        // The root must lie in the data, after one reread of the heap fields in case another
        // process grew it, and must begin with kRootTag.
        if (!IsPayloadInData(root, kRootPayload)) {
            hr = RefreshHeapHeader();
            if (SUCCEEDED(hr) && !IsPayloadInData(root, kRootPayload))
                hr = LOG_ERROR(E_STORE_CORRUPT);
        }
        uint8_t tag[4];
        if (SUCCEEDED(hr))
            hr = ReadAt(root, tag, 4);
        if (SUCCEEDED(hr) && GetLe32(tag) != kRootTag)
            hr = LOG_ERROR(E_STORE_CORRUPT);
        if (SUCCEEDED(hr))
            hr = GetOrCreatePage(root + 4 + 4 * d, directory, create, kDirectoryPayload, kDirectoryTag);
        if (FAILED(hr))
            return hr;
        pagePositions_[directoryKey] = directory;
    }
    cachedDirectory_ = d;
    directoryPosition_ = directory;
    hr = GetOrCreatePage(directory + 4 + 4 * p, page, create, kIndexPagePayload, kIndexPageTag);
    if (FAILED(hr))
        return hr;
    pagePositions_[pageKey] = page;
    cachedPage_ = p;
    pagePosition_ = page;
    return S_OK;
}

// Holds the exclusive index lock for the whole lookup and entry update. Get and Open keep the
// entry's shared lock on success when it was taken, leaving UnlockObject to release it; every
// other operation drops it before returning.
HRESULT CStorageBase::IndexOperation(uint32_t id, int operation, uint32_t& position)
{
    if (id >= kObjectIdLimit)
        return LOG_ERROR(E_STORE_BAD_OBJECT_ID);
    if (!file_.IsOpen())
        return LOG_ERROR(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    // Releasing an entry whose page is known touches nothing of the index.
    if (operation == kOpUnlock) {
        // The lock byte lies 5 bytes into the entry, which starts at page + 4 (past the page tag)
        // plus kIndexEntrySize per preceding entry.
        if (auto it = pagePositions_.find(id >> 12); it != pagePositions_.end()) {
            fileLock_.Unlock(it->second + 4 + kIndexEntrySize * (id & 0xFFF) + 5);
            return S_OK;
        }
    }
    HRESULT hr = fileLock_.Lock(kLockByteIndex, platform::FileLock::Kind::Exclusive);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    // Open creates missing pages just as Create does, since it also creates a missing entry.
    const bool create = operation == kOpCreate || operation == kOpOpen;
    uint32_t page = 0;
    hr = ResolvePage(id, create, page);
    if (FAILED(hr)) {
        fileLock_.Unlock(kLockByteIndex);
        // A missing page is reported as a warning, not an error.
        if (hr == E_RECORD_NOT_FOUND)
            return LOG_WARNING_TEXT(hr, u"");
        return hr;
    }

    const uint32_t entry = page + 4 + kIndexEntrySize * (id & 0xFFF);
    const uint32_t lockByte = entry + 5;
    uint8_t bytes[5];
    bool keepEntryLock = false;
    bool entryLocked = false;
    // Within a session nobody else can reach an entry (that needs the index
    // lock), so entries are not locked one by one there.
    if (operation <= kOpOpen && sessionDepth_ == 0) {
        hr = fileLock_.Lock(lockByte, platform::FileLock::Kind::Shared);
        if (FAILED(hr))
            LOG_ERROR(hr);
        entryLocked = SUCCEEDED(hr);
    }
    // Unlock reads nothing; it only releases the lock byte in the switch below.
    if (SUCCEEDED(hr) && operation != kOpUnlock) {
        NotePageUse(page);
        hr = ReadAt(entry, bytes, 5);
    }
    if (SUCCEEDED(hr)) {
        uint32_t stored = GetLe32(bytes);
        bool inUse = bytes[4] != 0;
        switch (operation) {
        case kOpCreate:
            // Create on an entry already in use succeeds with S_FALSE and leaves the entry
            // unchanged.
            if (inUse) {
                hr = S_FALSE;
            } else {
                PutLe32(bytes, 0);
                bytes[4] = 1;
                hr = WriteAt(entry, bytes, 5);
            }
            break;
        case kOpDelete:
            if (inUse) {
                // The entry is cleared before its block is freed, so a failed free leaves a lost
                // block rather than an entry pointing at freed space.
                PutLe32(bytes, 0);
                bytes[4] = 0;
                hr = WriteAt(entry, bytes, 5);
                if (SUCCEEDED(hr) && stored != 0)
                    hr = Free(stored);
            }
            break;
        case kOpGet:
            if (inUse) {
                position = stored;
                keepEntryLock = true;
            } else {
                hr = E_RECORD_NOT_FOUND;
            }
            break;
        case kOpOpen:
            if (inUse) {
                position = stored;
            } else {
                // Open marks an unused entry in use with no block yet and returns position 0.
                PutLe32(bytes, 0);
                bytes[4] = 1;
                hr = WriteAt(entry, bytes, 5);
                position = 0;
            }
            keepEntryLock = SUCCEEDED(hr);
            break;
        case kOpUnlock: fileLock_.Unlock(lockByte); break;
        case kOpSetPosition:
            if (position != stored) {
                // The entry points at the new block before the old one is freed, so
                // a failure leaves a lost block rather than a dangling position.
                PutLe32(bytes, position);
                hr = WriteAt(entry, bytes, 5);
                if (SUCCEEDED(hr) && stored != 0)
                    hr = Free(stored);
            }
            break;
        default: break;
        }
    }
    if (entryLocked && !keepEntryLock)
        fileLock_.Unlock(lockByte);
    fileLock_.Unlock(kLockByteIndex);
    if (hr == E_RECORD_NOT_FOUND && operation == kOpGet)
        return LOG_WARNING_TEXT(hr, u"");
    return hr;
}

// Reports whether any id from first to last has its in-use byte set. The range must fall within
// one index page, e.g. 0x1000 to 0x1FFF, so one contiguous read covers it; a missing page means
// none is in use and gives S_OK with found false.
HRESULT CStorageBase::AnyObjectInUse(uint32_t first, uint32_t last, bool& found)
{
    found = false;
    if (last < first || last >= kObjectIdLimit || (first >> 12) != (last >> 12))
        return LOG_ERROR(E_INVALIDARG);
    HRESULT hr = fileLock_.Lock(kLockByteIndex, platform::FileLock::Kind::Exclusive);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    uint32_t page = 0;
    hr = ResolvePage(first, false, page);
    std::vector<uint8_t> entries;
    if (SUCCEEDED(hr)) {
        entries.resize(kIndexEntrySize * (last - first + 1));
        hr = ReadAt(page + 4 + kIndexEntrySize * (first & 0xFFF), entries.data(), entries.size());
    }
    fileLock_.Unlock(kLockByteIndex);
    if (hr == E_RECORD_NOT_FOUND)
        return S_OK;
    if (FAILED(hr))
        return hr;
    for (size_t e = 0; e < entries.size(); e += kIndexEntrySize)
        found = found || entries[e + 4] != 0;
    return S_OK;
}

// Reads at most limit payload bytes, or the whole payload when limit is negative, into a new
// buffer whose length goes to count; payload 0 gives an empty result. The first read takes head
// and payload together into scratch_, sized from limit or readHint_ and cut at the end of data.
HRESULT CStorageBase::ReadObjectBlock(uint32_t payload, int64_t limit, std::unique_ptr<uint8_t[]>& bytes,
                                      uint32_t& count)
{
    bytes.reset();
    count = 0;
    if (payload == 0)
        return S_OK;
    uint32_t block = 0;
    uint32_t end = 0;
    HRESULT hr = LocateBlock(payload, block, end);
    if (FAILED(hr))
        return hr;
    // A block needs at least kFreeBlockHeadSize bytes before the end of data.
    if (end - block < kFreeBlockHeadSize)
        return LOG_ERROR(E_STORE_BAD_BLOCK);
    // Head and payload in one read, guessed from the blocks read before; a larger
    // block takes a second read for the rest.
    const uint64_t wanted = kBlockHeadSize + static_cast<uint64_t>(limit >= 0 ? limit : readHint_);
    const size_t first = static_cast<size_t>(std::min<uint64_t>(wanted, end - block));
    if (scratch_.size() < first)
        scratch_.resize(first);
    size_t done = 0;
    hr = ReadRange(block, scratch_.data(), first, true, done);
    if (FAILED(hr))
        return hr;
    if (done < kBlockHeadSize)
        return LOG_ERROR(E_STORE_CORRUPT);
    const uint32_t size = GetLe32(scratch_.data());
    if (!BlockFitsInData(size, block, end))
        return LOG_ERROR(E_STORE_BAD_BLOCK);
    const uint32_t capacity = size - kBlockHeadSize;
    const uint32_t amount = limit >= 0 ? static_cast<uint32_t>(std::min<int64_t>(capacity, limit)) : capacity;
    // Whole-payload reads remember the block size rounded up to 256, capped at kReadHintLimit, as
    // the next guess; e.g. 1000 gives 1024 and 9000 gives 8192.
    if (limit < 0)
        readHint_ = std::min<uint32_t>((size + 255) & ~255u, kReadHintLimit);
    // At least one byte is allocated, so an empty payload still yields a buffer.
    bytes.reset(new (std::nothrow) uint8_t[amount ? amount : 1]);
    if (!bytes)
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    const size_t have = std::min<size_t>(done - kBlockHeadSize, amount);
    std::memcpy(bytes.get(), scratch_.data() + kBlockHeadSize, have);
    if (have < amount) {
        // If the first read already came back short, the file holds less than the block claims.
        if (done < first)
            return LOG_ERROR(E_STORE_CORRUPT);
        hr = ReadAt(static_cast<uint32_t>(payload + have), bytes.get() + have, amount - have);
        if (FAILED(hr)) {
            bytes.reset();
            return hr;
        }
    }
    count = amount;
    return S_OK;
}

// Succeeds with S_FALSE when the entry is already in use.
HRESULT CStorageBase::CreateObject(uint32_t id)
{
    uint32_t position = 0;
    return IndexOperation(id, kOpCreate, position);
}

// Clears the entry and frees its block; an unused entry is left alone.
HRESULT CStorageBase::DeleteObject(uint32_t id)
{
    uint32_t position = 0;
    return IndexOperation(id, kOpDelete, position);
}

// On success outside a session the entry lock stays held until UnlockObject.
HRESULT CStorageBase::GetObjectPosition(uint32_t id, uint32_t& position)
{
    position = 0;
    return IndexOperation(id, kOpGet, position);
}

// Creates the entry if needed; outside a session its entry lock stays held until UnlockObject.
HRESULT CStorageBase::OpenObject(uint32_t id, uint32_t& position)
{
    position = 0;
    return IndexOperation(id, kOpOpen, position);
}

// Releases an entry lock left by Get or Open, without taking the index lock when the page's
// position is cached.
HRESULT CStorageBase::UnlockObject(uint32_t id)
{
    uint32_t position = 0;
    return IndexOperation(id, kOpUnlock, position);
}

// Points the entry at position and frees the block it held before, if there was one.
HRESULT CStorageBase::SetObjectPosition(uint32_t id, uint32_t position)
{
    return IndexOperation(id, kOpSetPosition, position);
}
