// The data-file store's heap: blocks allocated from and freed into the free
// list, the heap check and compaction.

#include "calendar/StorageBase.h"

#include "calendar/DataFileConstants.h"
#include "calendar/RecordFrame.h"
#include "calendar/StorageBaseFreeList.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace datafile;

namespace {

// Manages the heap of 16-byte-aligned blocks that follows the header. Allocate and Free do their
// work through ChangeHeap, which holds the heap lock via InHeapLock, reloads the header's heap
// fields, and writes them back only when the change altered them. Free blocks form a doubly linked
// list on disk whose head sits in the header; freeList_ caches the part walked so far, and
// FirstFit extends it block by block, checking each one. Each block head records its own size and
// the size of the block physically before it, so FreeBlock can coalesce neighbours in both
// directions. CheckHeap verifies the whole layout, and Compact trims free blocks at the end and
// sorts the list by position; any corruption found sets stickyError_, after which ChangeHeap and
// Compact refuse to run.
constexpr size_t kZeroFillPiece = 8192;
// Blocks never pass this end: positions are 32-bit.
constexpr uint64_t kPositionLimit = 0xFFFFFFF0u;
// FreeBlock stops merging before a merged block would grow past this size.
constexpr uint32_t kMergeLimit = 0xFFFFFFF0u;
// A free block at most this many bytes larger than needed is handed out whole rather than split;
// e.g. with t 96, a free block of 208 (at most 224) is taken whole, while one of 256 is split into
// 96 and 160.
constexpr uint32_t kMergeSlack = 128;
// The longest free list that compaction puts in order.
constexpr size_t kCompactListLimit = 8192;

// The heap's fields of the header: end of data, free-list head, last block size.
constexpr size_t kHeapFieldsSize = 12;

}  // namespace

// Logs both the write refusal and the corruption at the caller's line and returns the corruption
// result; stickyError_ is set first, so every later ChangeHeap and Compact returns it without
// touching the file.
HRESULT CStorageBase::Corrupt(int line)
{
    stickyError_ = E_STORE_WRITE_REFUSED;
    CLogMan::LogError(GetThreadLog(), E_STORE_WRITE_REFUSED, u"", u"", LOG_LEVEL_ERROR, __FILE__, line);
    return CLogMan::LogError(GetThreadLog(), E_STORE_CORRUPT, u"", u"", LOG_LEVEL_ERROR, __FILE__, line);
}

// Rereads end of data, free-list head and last block size into the header_ image. The end must be
// 16-aligned and not before the header; if it lies past the cached file size, the size is fetched
// once more before the end is judged corrupt, since the file may have grown meanwhile.
HRESULT CStorageBase::ReadHeapFields()
{
    HRESULT hr = ReadAt(kOffsetEndOfData, header_ + kOffsetEndOfData, kHeapFieldsSize);
    if (FAILED(hr))
        return hr;
    // The data never ends beyond the file: every block is written when it is appended.
    uint32_t end = Field(kOffsetEndOfData);
    if (end < kHeaderSize || end % 16 != 0)
        return Corrupt(__LINE__);
    if (end > knownFileSize_) {
        hr = file_.GetSize(knownFileSize_);
        if (FAILED(hr))
            return LOG_ERROR(hr);
        if (end > knownFileSize_)
            return Corrupt(__LINE__);
    }
    return S_OK;
}

HRESULT CStorageBase::WriteHeapFields() { return WriteHeaderField(kOffsetEndOfData, kHeapFieldsSize); }

// Within a session the heap header read once stays true: nobody else may change it.
HRESULT CStorageBase::LoadHeapFields()
{
    if (sessionDepth_ > 0 && heapFresh_)
        return S_OK;
    HRESULT hr = ReadHeapFields();
    // heapFresh_ is set only by a successful read inside a session, so a failed read, or any call
    // outside a session, reads again next time.
    heapFresh_ = SUCCEEDED(hr) && sessionDepth_ > 0;
    return hr;
}

// Runs op under the heap lock with structural_ raised and the heap fields loaded. inHeapChange_
// marks nesting: only the outermost call resets the free-list cache to the header's head (unless a
// session kept a valid one), and only it invalidates the cache afterwards when the list isn't kept
// or op failed, so a nested call works on the cache its caller set up.
template <class Op>
HRESULT CStorageBase::InHeapLock(Op op)
{
    HRESULT hr = LockHeap();
    if (FAILED(hr))
        return hr;
    structural_ = 1;
    hr = LoadHeapFields();
    // The free list read in this session stays true while it holds the heap;
    // elsewhere (and where writes are skipped) every change walks it afresh.
    const bool keepList = sessionDepth_ > 0 && !readOnly_;
    const bool outermost = !inHeapChange_;
    if (SUCCEEDED(hr)) {
        if (outermost && (!keepList || !freeList_->Valid()))
            freeList_->Reset(Field(kOffsetFreeHead));
        inHeapChange_ = true;
        hr = op();
        inHeapChange_ = !outermost;
    }
    if (outermost && (!keepList || FAILED(hr)))
        freeList_->Invalidate();
    structural_ = 0;
    UnlockHeap();
    return hr;
}

// Refuses at once while a sticky error is set. The header's heap bytes are snapshotted before op
// and written back only if op succeeded and changed them; on failure nothing is written from the
// image.
template <class Op>
HRESULT CStorageBase::ChangeHeap(Op op)
{
    if (stickyError_)
        return stickyError_;
    return InHeapLock([&] {
        uint8_t before[kHeapFieldsSize];
        std::memcpy(before, header_ + kOffsetEndOfData, sizeof before);
        HRESULT hr = op();
        if (FAILED(hr))
            return hr;
        // Fields the change left as they were stand in the file already.
        return std::memcmp(before, header_ + kOffsetEndOfData, sizeof before) == 0 ? S_OK : WriteHeapFields();
    });
}

// Takes and releases the heap lock only to reload the heap fields (outside a session, or when not
// yet fresh) and bring the free-list cache in line with the header.
HRESULT CStorageBase::RefreshHeapHeader()
{
    return InHeapLock([] { return S_OK; });
}

HRESULT CStorageBase::Allocate(uint32_t size, uint32_t& payload)
{
    // Cleared first so that a refusal by the sticky error also leaves payload 0.
    payload = 0;
    return ChangeHeap([&] { return AllocateBlock(size, payload); });
}

HRESULT CStorageBase::Free(uint32_t payload)
{
    return ChangeHeap([&] { return FreeBlock(payload); });
}

// Zeroes the block's whole capacity, which can exceed size because a block up to kMergeSlack
// larger may be handed out whole; e.g. a capacity of 20000 is written as 8192, 8192 and 3616
// bytes. On a read-only store the block is allocated but not written. If reading the head or any
// write fails, the block is freed and payload reset to 0.
HRESULT CStorageBase::ZeroFillRange(uint32_t size, uint32_t& payload)
{
    HRESULT hr = Allocate(size, payload);
    if (FAILED(hr))
        return hr;
    if (readOnly_)
        return S_OK;
    uint32_t capacity = 0;
    hr = ReadBlockHeader(payload, capacity);
    static const uint8_t zeros[kZeroFillPiece] = {};
    for (uint32_t done = 0; SUCCEEDED(hr) && done < capacity;) {
        uint32_t piece = std::min<uint32_t>(capacity - done, kZeroFillPiece);
        hr = WriteAt(payload + done, zeros, piece);
        done += piece;
    }
    if (FAILED(hr)) {
        Free(payload);
        payload = 0;
    }
    return hr;
}

// A payload of 0 means no block and yields capacity 0. Otherwise capacity is the block's recorded
// size minus its head, once BlockFitsInData accepts that size against the block's position and the
// end of data.
HRESULT CStorageBase::ReadBlockHeader(uint32_t payload, uint32_t& capacity)
{
    capacity = 0;
    if (payload == 0)
        return S_OK;
    uint32_t block = 0;
    uint32_t end = 0;
    HRESULT hr = LocateBlock(payload, block, end);
    if (FAILED(hr))
        return hr;
    uint8_t head[kBlockHeadSize];
    hr = ReadAt(block, head, sizeof head);
    if (FAILED(hr))
        return hr;
    uint32_t size = GetLe32(head);
    if (!BlockFitsInData(size, block, end))
        return LOG_ERROR(E_STORE_BAD_BLOCK);
    capacity = size - kBlockHeadSize;
    return S_OK;
}

HRESULT CStorageBase::LocateBlock(uint32_t payload, uint32_t& block, uint32_t& end)
{
    block = payload - kBlockHeadSize;
    // A payload below kBlockHeadSize makes block wrap around; the first condition rejects it
    // before anything else is trusted.
    if (payload < kBlockHeadSize || block % 16 != 0 || block < kHeaderSize)
        return LOG_ERROR(E_STORE_BAD_BLOCK);
    // Another process may have appended since the heap fields were last read.
    if (block >= Field(kOffsetEndOfData)) {
        HRESULT hr = RefreshHeapHeader();
        if (FAILED(hr))
            return hr;
    }
    end = Field(kOffsetEndOfData);
    if (block >= end)
        return LOG_ERROR(E_STORE_BAD_BLOCK);
    return S_OK;
}

// Serves a cached list node when there is one; otherwise decodes the on-disk head: size at 0, size
// of the preceding block at 4, flags at 8 (bit 0 set while in use), next at 9 and previous at 13,
// all little-endian.
HRESULT CStorageBase::ReadFreeHead(uint32_t block, FreeHead& head)
{
    if (const FreeList::Node* node = freeList_->Find(block)) {
        head = node->head;
        return S_OK;
    }
    uint8_t bytes[kFreeBlockHeadSize];
    HRESULT hr = ReadAt(block, bytes, sizeof bytes);
    if (FAILED(hr))
        return hr;
    head.size = GetLe32(bytes);
    head.previousSize = GetLe32(bytes + 4);
    head.flags = bytes[8];
    head.next = GetLe32(bytes + 9);
    head.previous = GetLe32(bytes + 13);
    return S_OK;
}

// Writes the same layout ReadFreeHead decodes; the free-list cache is not touched.
HRESULT CStorageBase::WriteFreeHead(uint32_t block, const FreeHead& head)
{
    uint8_t bytes[kFreeBlockHeadSize];
    PutLe32(bytes, head.size);
    PutLe32(bytes + 4, head.previousSize);
    bytes[8] = head.flags;
    PutLe32(bytes + 9, head.next);
    PutLe32(bytes + 13, head.previous);
    return WriteAt(block, bytes, sizeof bytes);
}

// Overwrites one 4-byte head field in place; callers use offset 0 for size, 4 for the preceding
// size, 9 for next and 13 for previous.
HRESULT CStorageBase::SetLink(uint32_t block, uint32_t fieldOffset, uint32_t value)
{
    uint8_t bytes[4];
    PutLe32(bytes, value);
    return WriteAt(block + fieldOffset, bytes, 4);
}

// Takes a free block out of the list: its neighbours (or the list head) are
// pointed past it. Links are checked before they are followed.
HRESULT CStorageBase::Unlink(const FreeHead& head)
{
    uint32_t end = Field(kOffsetEndOfData);
    // A link is valid when 0 (end of list) or a 16-aligned position inside the data; both links
    // are checked before either neighbour is written.
    auto valid = [&](uint32_t link) { return link == 0 || (link % 16 == 0 && link >= kHeaderSize && link < end); };
    if (!valid(head.next) || !valid(head.previous))
        return Corrupt(__LINE__);
    HRESULT hr = S_OK;
    // With no previous block this one is the list head, so the header field takes its successor;
    // the header itself is written later by whoever called this. The freeList_ cache isn't updated
    // here, so callers remove or replace the node themselves.
    if (head.previous)
        hr = SetLink(head.previous, 9, head.next);
    else
        SetField(kOffsetFreeHead, head.next);
    if (SUCCEEDED(hr) && head.next)
        hr = SetLink(head.next, 13, head.previous);
    return hr;
}

// Reuses the first free block in list order that holds t bytes, splitting off the rest when it is
// more than kMergeSlack larger; failing that, it appends a new block at the end of data. Header
// field changes stay in the header_ image for ChangeHeap to write.
HRESULT CStorageBase::AllocateBlock(uint32_t size, uint32_t& payload)
{
    payload = 0;
    if (size > kPositionLimit - 32)
        return LOG_ERROR(E_STORE_SHORT_WRITE);
    const uint32_t t = BlockSizeFor(size);
    const uint32_t end = Field(kOffsetEndOfData);
    if (end < kHeaderSize || end % 16 != 0)
        return Corrupt(__LINE__);

    uint32_t b = 0;
    HRESULT hr = FirstFit(t, end, b);
    if (FAILED(hr))
        return hr;
    if (b != 0) {
        // FirstFit returns only blocks it has cached, so Find can't miss here.
        FreeHead head = freeList_->Find(b)->head;
        if (head.size <= t + kMergeSlack) {
            hr = Unlink(head);
            if (FAILED(hr))
                return hr;
            freeList_->Remove(b);
            // Only the in-use bit changes; the size stays, so the whole block, slack included,
            // becomes the payload's capacity.
            uint8_t flags = head.flags | 1;
            hr = WriteAt(b + 8, &flags, 1);
            if (FAILED(hr))
                return hr;
            payload = b + kBlockHeadSize;
            return S_OK;
        }
        // Split: the remainder stays free in the block's place in the list.
        uint32_t rest = b + t;
        // The remainder follows the t bytes handed out: e.g. a 256-byte block at 0x1000 with t 96
        // leaves a 160-byte free block at 0x1060, with preceding size 96, that keeps the old
        // block's list links.
        FreeHead remainder{head.size - t, t, 0, head.next, head.previous};
        hr = WriteFreeHead(rest, remainder);
        if (FAILED(hr)) {
            stickyError_ = LOG_ERROR(E_STORE_WRITE_REFUSED);
            return hr;
        }
        freeList_->Replace(b, rest, remainder);
        if (head.previous)
            SetLink(head.previous, 9, rest);
        else
            SetField(kOffsetFreeHead, rest);
        if (head.next)
            SetLink(head.next, 13, rest);
        // If the split block was the last one, the remainder is now last.
        if (b + head.size == end)
            SetField(kOffsetLastBlockSize, remainder.size);
        uint8_t used[kBlockHeadSize];
        PutLe32(used, t);
        PutLe32(used + 4, head.previousSize);
        used[8] = head.flags | 1;
        WriteAt(b, used, sizeof used);
        // The block physically after the old one must now record the remainder as its predecessor.
        SetLink(b + head.size, 4, remainder.size);
        // Only stickyError_ decides the outcome of the writes made since the remainder's head.
        if (stickyError_)
            return stickyError_;
        payload = b + kBlockHeadSize;
        return S_OK;
    }

    // Append at the end of the data.
    if (static_cast<uint64_t>(end) + t > kPositionLimit)
        return LOG_ERROR(E_STORE_SHORT_WRITE);
    static const uint8_t zero = 0;
    // Writing the new block's last byte first grows the file to cover it, which keeps the rule
    // ReadHeapFields relies on; e.g. end 0x1000 and t 0x40 write a zero at 0x103F, then the head
    // at 0x1000, and end becomes 0x1040.
    hr = WriteAt(end + t - 1, &zero, 1);
    if (FAILED(hr))
        return hr;
    uint8_t head[kBlockHeadSize];
    PutLe32(head, t);
    // The new block's predecessor is the old last block, whose size the header keeps.
    PutLe32(head + 4, Field(kOffsetLastBlockSize));
    head[8] = 1;
    hr = WriteAt(end, head, sizeof head);
    if (FAILED(hr)) {
        stickyError_ = LOG_ERROR(E_STORE_WRITE_REFUSED);
        return hr;
    }
    SetField(kOffsetEndOfData, end + t);
    SetField(kOffsetLastBlockSize, t);
    payload = end + kBlockHeadSize;
    return S_OK;
}

// Looks for the first block of at least t bytes, first in the cached part of the list and then by
// reading on from the first position not yet cached. Every block that passes the checks is
// appended to the cache even when too small, so later searches need not read it again; block stays
// 0 when the list ends without a fit.
HRESULT CStorageBase::FirstFit(uint32_t t, uint32_t end, uint32_t& block)
{
    block = freeList_->FirstFit(t);
    // Each block read is checked as the walk reaches it: in the data, aligned,
    // free, within what the blocks before it leave of the data, and linked
    // back to the block before it.
    while (block == 0 && freeList_->Unread() != 0) {
        const uint32_t b = freeList_->Unread();
        // A position already in the cache means the list loops back on itself.
        if (b % 16 != 0 || b < kHeaderSize || b > end - kFreeBlockHeadSize || freeList_->Find(b))
            return Corrupt(__LINE__);
        FreeHead head;
        HRESULT hr = ReadFreeHead(b, head);
        if (FAILED(hr))
            return hr;
        // All free blocks together can't exceed the data, so the sizes cached so far bound the
        // next one; e.g. end 0x10000 with 0xF000 cached leaves a budget of 0x1000, and a head
        // claiming 0x2000 is corrupt.
        const uint64_t budget = end > freeList_->Sizes() ? end - freeList_->Sizes() : 0;
        const uint32_t walkedBefore = freeList_->Last();
        // The last clause rejects a list predecessor below this block that starts inside the block
        // physically before it.
        bool corrupt = head.size > budget || (head.flags & 1) || head.size < kFreeBlockHeadSize ||
                       head.size % 16 != 0 || head.size > end - b || head.next == b || head.previous == b ||
                       (head.next > b && head.next < b + head.size) || head.previous != walkedBefore ||
                       (head.previous != 0 && head.previous < b &&
                        (head.previousSize > b || head.previous > b - head.previousSize));
        if (corrupt)
            return Corrupt(__LINE__);
        freeList_->PushBack(b, head);
        if (head.size >= t)
            block = b;
    }
    return S_OK;
}

// Marks an in-use block free, pushes it on the front of the list, then coalesces it with free
// neighbours. A block already free is refused as a bad block, so freeing twice fails.
HRESULT CStorageBase::FreeBlock(uint32_t payload)
{
    const uint32_t end = Field(kOffsetEndOfData);
    uint32_t b = payload - kBlockHeadSize;
    if (payload < kBlockHeadSize || b % 16 != 0 || b < kHeaderSize || b >= end || end - b < kFreeBlockHeadSize)
        return LOG_ERROR(E_STORE_BAD_BLOCK);
    FreeHead head;
    HRESULT hr = ReadFreeHead(b, head);
    if (FAILED(hr))
        return hr;
    if (!(head.flags & 1) || head.size < kFreeBlockHeadSize || head.size % 16 != 0 || head.size > end - b)
        return LOG_ERROR(E_STORE_BAD_BLOCK);

    head.flags &= ~1;
    head.previous = 0;
    uint32_t oldHead = Field(kOffsetFreeHead);
    head.next = oldHead;
    hr = WriteFreeHead(b, head);
    if (FAILED(hr))
        return hr;
    freeList_->PushFront(b, head);
    SetField(kOffsetFreeHead, b);
    // An empty list before this push means no other block is free, so there is nothing to merge.
    if (oldHead == 0)
        return S_OK;
    if (oldHead % 16 != 0 || oldHead < kHeaderSize || oldHead >= end)
        return Corrupt(__LINE__);
    hr = SetLink(oldHead, 13, b);
    if (FAILED(hr))
        return hr;

    // Back to the first block of the run of free blocks that ends with this one.
    uint32_t current = b;
    FreeHead cur = head;
    while (cur.previousSize != 0) {
        // The preceding size must be aligned and fit between the header and this block, which also
        // keeps before from wrapping below zero.
        if (cur.previousSize % 16 != 0 || cur.previousSize > current - kHeaderSize)
            return Corrupt(__LINE__);
        uint32_t before = current - cur.previousSize;
        FreeHead prior;
        hr = ReadFreeHead(before, prior);
        if (FAILED(hr)) {
            stickyError_ = LOG_ERROR(E_STORE_WRITE_REFUSED);
            return hr;
        }
        // An in-use predecessor ends the run; a free one must agree with the size recorded here.
        if (prior.flags & 1)
            break;
        if (prior.size != cur.previousSize)
            return Corrupt(__LINE__);
        current = before;
        cur = prior;
    }

    // Merge forwards while the following blocks are free.
    while (current + cur.size < end) {
        uint32_t following = current + cur.size;
        if (end - following < kFreeBlockHeadSize)
            return Corrupt(__LINE__);
        FreeHead next;
        hr = ReadFreeHead(following, next);
        if (FAILED(hr))
            return hr;
        if (next.flags & 1)
            break;
        if (next.size < kFreeBlockHeadSize || next.size % 16 != 0 || next.size > end - following)
            return Corrupt(__LINE__);
        // A merge that would exceed kMergeLimit ends coalescing and leaves two adjacent free
        // blocks.
        if (static_cast<uint64_t>(cur.size) + next.size > kMergeLimit)
            break;
        // Only the list head may lack a previous link; unlinking another would lose the list.
        if (next.previous == 0 && following != Field(kOffsetFreeHead))
            return Corrupt(__LINE__);
        hr = Unlink(next);
        if (FAILED(hr))
            return hr;
        // If FirstFit's walk would next read the absorbed block, its cursor moves on to that
        // block's successor, so the walk never reaches a block that no longer exists.
        if (freeList_->Unread() == following)
            freeList_->SetUnread(next.next);
        freeList_->Remove(following);
        cur.size += next.size;
        // The merged size goes into the first block's head and, as the preceding size, into the
        // head of the block after it. Example: free 64 at A, the freed 32 at A+64 and free 48 at
        // A+96 become one 144-byte block at A; the backward walk starts merging at A and absorbs
        // the freed block itself.
        hr = SetLink(current, 0, cur.size);
        if (SUCCEEDED(hr))
            hr = SetLink(current + cur.size, 4, cur.size);
        if (FAILED(hr))
            return hr;
        // Reaching the end of data makes the merged block the last one.
        if (current + cur.size == end) {
            SetField(kOffsetLastBlockSize, cur.size);
            break;
        }
    }
    return S_OK;
}

// Every block in order from the start of the data, then the free list.
HRESULT CStorageBase::CheckHeap()
{
    HRESULT hr = LockHeap();
    if (FAILED(hr))
        return hr;
    // The image is compared with the file as this lock found it, not as this
    // store last saw it: another process may have changed the heap since.
    hr = LoadHeapFields();
    if (FAILED(hr)) {
        UnlockHeap();
        return hr;
    }
    uint8_t fields[kHeapFieldsSize];
    hr = ReadAt(kOffsetEndOfData, fields, sizeof fields);
    // The in-memory image must match the file's bytes exactly.
    if (SUCCEEDED(hr) && std::memcmp(fields, header_ + kOffsetEndOfData, sizeof fields) != 0)
        hr = E_FAIL;
    const uint32_t end = Field(kOffsetEndOfData);
    std::vector<uint32_t> freeBlocks;
    uint32_t previousSize = 0;
    uint32_t b = kHeaderSize;
    // Walking by sizes visits blocks in ascending order, so freeBlocks comes out sorted for the
    // binary_search below. Each head's preceding size must equal the size of the block just
    // passed, or 0 for the first.
    while (SUCCEEDED(hr) && b < end) {
        FreeHead head;
        if (end - b < kBlockHeadSize) {
            hr = E_FAIL;
            break;
        }
        hr = ReadFreeHead(b, head);
        if (FAILED(hr))
            break;
        if (head.size < 32 || head.size % 16 != 0 || head.size > end - b || head.previousSize != previousSize) {
            hr = E_FAIL;
            break;
        }
        if (!(head.flags & 1))
            freeBlocks.push_back(b);
        previousSize = head.size;
        b += head.size;
    }
    // The walk must land exactly on the end, and the last block's size must match the header
    // field.
    if (SUCCEEDED(hr) && (b != end || (end > kHeaderSize && previousSize != Field(kOffsetLastBlockSize))))
        hr = E_FAIL;
    // The free list: linked both ways, every free block on it exactly once.
    uint32_t walked = 0;
    uint32_t before = 0;
    // The budget ends a list that loops: the size of every listed block is at least 32 from the
    // walk above, so revisiting blocks soon sums past end.
    uint64_t budget = end;
    for (uint32_t f = Field(kOffsetFreeHead); SUCCEEDED(hr) && f != 0;) {
        if (!std::binary_search(freeBlocks.begin(), freeBlocks.end(), f)) {
            hr = E_FAIL;
            break;
        }
        FreeHead head;
        hr = ReadFreeHead(f, head);
        if (FAILED(hr))
            break;
        if (head.previous != before || head.size > budget) {
            hr = E_FAIL;
            break;
        }
        budget -= head.size;
        ++walked;
        before = f;
        f = head.next;
    }
    // The count catches free blocks that the list leaves out.
    if (SUCCEEDED(hr) && walked != freeBlocks.size())
        hr = E_FAIL;
    UnlockHeap();
    return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
}

// Runs CompactInTransaction inside a transaction under the heap lock, committing on success and
// aborting with the failure otherwise; structural_ is lowered before either.
HRESULT CStorageBase::Compact()
{
    if (stickyError_)
        return stickyError_;
    HRESULT hr = LockHeap();
    if (FAILED(hr))
        return hr;
    structural_ = 1;
    hr = LoadHeapFields();
    // It relinks the whole list: what was kept of it goes.
    freeList_->Invalidate();
    BeginTransaction();
    if (SUCCEEDED(hr))
        hr = CompactInTransaction();
    structural_ = 0;
    if (SUCCEEDED(hr)) {
        hr = CommitTransaction();
    } else {
        AbortTransaction(hr);
    }
    UnlockHeap();
    return hr;
}

// First drops free blocks at the end of data, following the last block size backwards; e.g. end
// 0x2000 with a free last block of 0x100 moves end to 0x1F00, and that block's preceding size
// becomes the new last size. The new end is written and, unless read-only, recorded in
// pendingSize_ for a pending truncation. Then up to kCompactListLimit free blocks are relinked in
// ascending position order.
HRESULT CStorageBase::CompactInTransaction()
{
    uint32_t end = Field(kOffsetEndOfData);
    uint32_t last = Field(kOffsetLastBlockSize);
    // Free blocks at the end of the data go back to the file system.
    while (end > kHeaderSize) {
        if (last == 0 || last % 16 != 0 || last > end - kHeaderSize)
            return Corrupt(__LINE__);
        const uint32_t b = end - last;
        FreeHead head;
        HRESULT hr = ReadFreeHead(b, head);
        if (FAILED(hr))
            return hr;
        if (head.flags & 1)
            break;
        if (head.size != last)
            return Corrupt(__LINE__);
        hr = Unlink(head);
        if (FAILED(hr))
            return hr;
        end = b;
        last = head.previousSize;
    }
    // With every block gone there is no last block, so its size is 0.
    if (end == kHeaderSize)
        last = 0;
    SetField(kOffsetEndOfData, end);
    SetField(kOffsetLastBlockSize, last);
    HRESULT hr = WriteHeapFields();
    if (FAILED(hr))
        return hr;
    if (!readOnly_) {
        pendingTruncate_ = true;
        pendingSize_ = end;
    }

    // The free list in the order of the positions.
    std::vector<uint32_t> blocks;
    uint64_t budget = end;
    for (uint32_t f = Field(kOffsetFreeHead); f != 0;) {
        // A longer list keeps its current order; the trimming above has already been written.
        if (blocks.size() == kCompactListLimit)
            return S_OK;
        if (f % 16 != 0 || f < kHeaderSize || f > end - kFreeBlockHeadSize)
            return Corrupt(__LINE__);
        FreeHead head;
        hr = ReadFreeHead(f, head);
        if (FAILED(hr))
            return hr;
        if ((head.flags & 1) || head.size < kFreeBlockHeadSize || head.size > budget)
            return Corrupt(__LINE__);
        budget -= head.size;
        blocks.push_back(f);
        f = head.next;
    }
    std::sort(blocks.begin(), blocks.end());
    // After sorting, a repeated position shows the list visits some block twice.
    if (std::adjacent_find(blocks.begin(), blocks.end()) != blocks.end())
        return Corrupt(__LINE__);
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint8_t links[8];
        // Each block gets its sorted successor at offset 9 and its predecessor at offset 13, 0 at
        // either end, written as one 8-byte run.
        PutLe32(links, i + 1 < blocks.size() ? blocks[i + 1] : 0);
        PutLe32(links + 4, i > 0 ? blocks[i - 1] : 0);
        hr = WriteAt(blocks[i] + 9, links, sizeof links);
        if (FAILED(hr))
            return hr;
    }
    SetField(kOffsetFreeHead, blocks.empty() ? 0 : blocks.front());
    return WriteHeapFields();
}
