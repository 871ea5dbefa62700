#include "calendar/StorageBase.h"

#include "calendar/DataFileConstants.h"
#include "calendar/RecordFrame.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "platform/Clock.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

using namespace datafile;

namespace {

constexpr size_t kZeroFillPiece = 8192;
constexpr size_t kPageFillPiece = 4096;
// Blocks never pass this end: positions are 32-bit.
constexpr uint64_t kPositionLimit = 0xFFFFFFF0u;
constexpr uint32_t kMergeLimit = 0xFFFFFFF0u;
constexpr uint32_t kMergeSlack = 128;
// The longest free list that compaction puts in order.
constexpr size_t kCompactListLimit = 8192;
// A record read guesses its block's size from the last one, up to this.
constexpr uint32_t kReadHintLimit = 8192;

// A block's size must keep it within the data, so that reading its payload stays in the file.
bool BlockFitsInData(uint32_t size, uint32_t block, uint32_t end)
{
    return size >= kFreeBlockHeadSize && size <= end - block;
}

// Values in a growing array with the first (or last) index whose value
// reaches a bound found in logarithmic time: a max tree over the slots.
class MaxTree {
public:
    static constexpr size_t kNone = SIZE_MAX;

    void Clear()
    {
        leaves_ = 0;
        tree_.clear();
    }

    void Set(size_t i, uint32_t value)
    {
        if (i >= leaves_)
            Grow(i + 1);
        size_t node = leaves_ + i;
        tree_[node] = value;
        for (node /= 2; node > 0; node /= 2)
            tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
    }

    // The lowest (or, with last, the highest) index whose value is at least bound.
    size_t Find(uint32_t bound, bool last) const
    {
        if (leaves_ == 0 || tree_[1] < bound)
            return kNone;
        size_t node = 1;
        while (node < leaves_) {
            const size_t first = last ? 2 * node + 1 : 2 * node;
            node = tree_[first] >= bound ? first : (first ^ 1);
        }
        return node - leaves_;
    }

private:
    void Grow(size_t n)
    {
        size_t leaves = std::max<size_t>(leaves_, 64);
        while (leaves < n)
            leaves *= 2;
        std::vector<uint32_t> tree(2 * leaves, 0);
        for (size_t i = 0; i < leaves_; ++i)
            tree[leaves + i] = tree_[leaves_ + i];
        for (size_t node = leaves - 1; node > 0; --node)
            tree[node] = std::max(tree[2 * node], tree[2 * node + 1]);
        tree_ = std::move(tree);
        leaves_ = leaves;
    }

    size_t leaves_ = 0;
    std::vector<uint32_t> tree_;
};

}  // namespace

// The free list from its head as far as the walks have read it: the blocks
// freed in this session at its front, in the order they were pushed, then the
// blocks read from the file in list order. Every write of the store is
// mirrored into the heads held here, so they are the file's bytes (with a
// transaction's pending ones); the allocation and freeing steps move blocks in
// and out of the order as they relink them in the file. First fit is then the
// first block in this order of the size asked for, and only when there is none
// does the walk read on in the file, where the last walk stopped.
class CStorageBase::FreeList {
public:
    struct Node {
        FreeHead head;
        bool front = false;
        size_t slot = 0;
    };

    bool Valid() const { return valid_; }

    void Reset(uint32_t head)
    {
        Invalidate();
        valid_ = true;
        unread_ = head;
    }

    void Invalidate()
    {
        valid_ = false;
        nodes_.clear();
        front_.Clear();
        back_.Clear();
        frontBlocks_.clear();
        backBlocks_.clear();
        unread_ = 0;
        sizes_ = 0;
    }

    // The first block of the list not read yet, 0 when the list was read to its end.
    uint32_t Unread() const { return unread_; }
    void SetUnread(uint32_t block) { unread_ = block; }
    // The sizes of the blocks held, together: the part of the data they cover.
    uint64_t Sizes() const { return sizes_; }

    const Node* Find(uint32_t block) const
    {
        auto it = nodes_.find(block);
        return it == nodes_.end() ? nullptr : &it->second;
    }

    void PushFront(uint32_t block, const FreeHead& head) { Insert(block, head, true); }

    // A block read from the file behind the last one held.
    void PushBack(uint32_t block, const FreeHead& head)
    {
        Insert(block, head, false);
        unread_ = head.next;
    }

    void Remove(uint32_t block)
    {
        auto it = nodes_.find(block);
        if (it == nodes_.end())
            return;
        SetSize(it->second, 0);
        Blocks(it->second)[it->second.slot] = 0;
        nodes_.erase(it);
    }

    // A split block's remainder takes its place in the list.
    void Replace(uint32_t block, uint32_t by, const FreeHead& head)
    {
        auto it = nodes_.find(block);
        if (it == nodes_.end())
            return;
        Node node = it->second;
        nodes_.erase(it);
        Blocks(node)[node.slot] = by;
        SetSize(node, head.size);
        node.head = head;
        nodes_.emplace(by, node);
    }

    // The first block held of at least size bytes, 0 for none.
    uint32_t FirstFit(uint32_t size) const
    {
        // Pushed blocks come first, the last pushed the first of all.
        size_t i = front_.Find(size, true);
        if (i != MaxTree::kNone)
            return frontBlocks_[i];
        i = back_.Find(size, false);
        return i != MaxTree::kNone ? backBlocks_[i] : 0;
    }

    // The last block held in list order, 0 for none.
    uint32_t Last() const
    {
        size_t i = back_.Find(1, true);
        if (i != MaxTree::kNone)
            return backBlocks_[i];
        i = front_.Find(1, false);
        return i != MaxTree::kNone ? frontBlocks_[i] : 0;
    }

    // Mirrors a write into the heads it covers. A write that is no step of
    // the heap's own changes has no business in a free block: the list is
    // dropped, and read again from the file.
    void Patch(uint32_t position, const uint8_t* bytes, size_t n, bool heapChange)
    {
        if (!valid_ || nodes_.empty())
            return;
        const uint64_t end = uint64_t(position) + n;
        auto it = nodes_.lower_bound(position >= kFreeBlockHeadSize ? position - (kFreeBlockHeadSize - 1) : 0);
        for (; it != nodes_.end() && it->first < end; ++it) {
            const uint64_t from = std::max<uint64_t>(position, it->first);
            const uint64_t to = std::min<uint64_t>(end, uint64_t(it->first) + kFreeBlockHeadSize);
            if (from >= to)
                continue;
            if (!heapChange) {
                Invalidate();
                return;
            }
            Node& node = it->second;
            uint8_t raw[kFreeBlockHeadSize];
            PutLe32(raw, node.head.size);
            PutLe32(raw + 4, node.head.previousSize);
            raw[8] = node.head.flags;
            PutLe32(raw + 9, node.head.next);
            PutLe32(raw + 13, node.head.previous);
            std::memcpy(raw + (from - it->first), bytes + (from - position), size_t(to - from));
            node.head.previousSize = GetLe32(raw + 4);
            node.head.flags = raw[8];
            node.head.next = GetLe32(raw + 9);
            node.head.previous = GetLe32(raw + 13);
            // The heap marks a block in use only once it left the list.
            if (node.head.flags & 1) {
                Invalidate();
                return;
            }
            SetSize(node, GetLe32(raw));
        }
    }

private:
    std::vector<uint32_t>& Blocks(const Node& node) { return node.front ? frontBlocks_ : backBlocks_; }

    void Insert(uint32_t block, const FreeHead& head, bool front)
    {
        Node node;
        node.front = front;
        node.slot = Blocks(node).size();
        Blocks(node).push_back(block);
        SetSize(node, head.size);
        node.head = head;
        nodes_[block] = node;
    }

    void SetSize(Node& node, uint32_t size)
    {
        sizes_ = sizes_ - node.head.size + size;
        node.head.size = size;
        (node.front ? front_ : back_).Set(node.slot, size);
    }

    bool valid_ = false;
    std::map<uint32_t, Node> nodes_;
    MaxTree front_;
    MaxTree back_;
    std::vector<uint32_t> frontBlocks_;
    std::vector<uint32_t> backBlocks_;
    uint32_t unread_ = 0;
    uint64_t sizes_ = 0;
};

CStorageBase::CStorageBase() : freeList_(std::make_unique<FreeList>()) {}

CStorageBase::~CStorageBase() { CloseFile(); }

uint32_t CStorageBase::Field(uint32_t offset) const { return GetLe32(header_ + offset); }

void CStorageBase::SetField(uint32_t offset, uint32_t value) { PutLe32(header_ + offset, value); }

HRESULT CStorageBase::WriteHeaderField(uint32_t offset, size_t n) { return WriteAt(offset, header_ + offset, n); }

// ---- files

HRESULT CStorageBase::CreateNewFile(const WString& path) { return OpenFile(path, true, true, false); }

HRESULT CStorageBase::OpenFile(const WString& path, bool createNew, bool deleteOnFailure, bool readOnly)
{
    StorageLock guard(lock_);
    CloseFile();
    std::string narrow = platform::ToUtf8(path);
    if (narrow.empty())
        return LOG_ERROR(HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
    HRESULT hr = file_.Open(
        narrow, createNew ? platform::File::Disposition::CreateNew : platform::File::Disposition::OpenExisting,
        readOnly && !createNew);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    hr = InitHeader(path, createNew, readOnly && !createNew);
    if (FAILED(hr)) {
        CloseFile();
        if (deleteOnFailure)
            platform::File::Delete(narrow);
        return hr;
    }
    return S_OK;
}

HRESULT CStorageBase::AttachHandle(int fd, const WString& path, bool readOnly)
{
    StorageLock guard(lock_);
    CloseFile();
    file_.AttachDescriptor(fd);
    attached_ = 1;
    HRESULT hr = InitHeader(path, false, readOnly);
    if (FAILED(hr)) {
        CloseFile();
        return hr;
    }
    return S_OK;
}

HRESULT CStorageBase::CloseFile()
{
    HRESULT hr = S_OK;
    if (txDepth_ > 0) {
        txDepth_ = 1;
        AbortTransaction();
    }
    // The descriptor's locks go with it: a session ends here.
    sessionDepth_ = 0;
    pageCopies_.clear();
    freeList_->Invalidate();
    committed_ = Committed{};
    heapFresh_ = false;
    headerFresh_ = false;
    fileLock_.Reset();
    if (file_.IsOpen()) {
        hr = file_.Close();
        if (FAILED(hr))
            LOG_ERROR(hr);
    }
    cipher_.reset();
    readOnly_ = 0;
    attached_ = 0;
    unused_ = -1;
    std::memset(header_, 0, sizeof header_);
    ForgetPositions();
    knownFileSize_ = 0;
    return hr;
}

HRESULT CStorageBase::Flush()
{
    if (readOnly_ || !file_.IsOpen())
        return S_OK;
    HRESULT hr = file_.Flush();
    if (FAILED(hr)) {
        LOG_ERROR(hr);
        return LOG_ERROR(E_STORE_FLUSH_FAILED);
    }
    return S_OK;
}

HRESULT CStorageBase::ReadAt(uint32_t position, void* buffer, size_t n)
{
    size_t done = 0;
    return ReadRange(position, buffer, n, false, done);
}

HRESULT CStorageBase::ReadRange(uint32_t position, void* buffer, size_t n, bool allowShort, size_t& done)
{
    done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t end = static_cast<uint64_t>(position) + n;
    for (const PageCopy& copy : pageCopies_) {
        if (position >= copy.position && end <= copy.position + copy.bytes.size()) {
            std::memcpy(out, copy.bytes.data() + (position - copy.position), n);
            done = n;
            return S_OK;
        }
    }
    HRESULT hr = file_.ReadAt(position, out, n, done);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    if (!pending_.empty()) {
        // Pending bytes stand over the file's, and may lie beyond its end.
        uint64_t covered = position + done;
        auto it = pending_.upper_bound(position);
        if (it != pending_.begin())
            --it;
        for (; it != pending_.end() && it->first < end; ++it) {
            const uint64_t from = std::max<uint64_t>(it->first, position);
            const uint64_t to = std::min<uint64_t>(it->first + it->second.size(), end);
            if (from >= to)
                continue;
            std::memcpy(out + (from - position), it->second.data() + (from - it->first), to - from);
            if (from <= covered && to > covered)
                covered = to;
        }
        done = static_cast<size_t>(covered - position);
    }
    if (done != n && !allowShort)
        return LOG_ERROR(E_STORE_CORRUPT);
    return S_OK;
}

HRESULT CStorageBase::WriteAt(uint32_t position, const void* buffer, size_t n)
{
    if (stickyError_)
        return stickyError_;
    if (readOnly_)
        return S_OK;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (txDepth_ > 0) {
        AddPending(position, bytes, n);
        PatchPageCopies(position, bytes, n);
        freeList_->Patch(position, bytes, n, inHeapChange_);
        return S_OK;
    }
    HRESULT hr = WriteFile(position, bytes, n);
    if (FAILED(hr)) {
        LOG_ERROR(hr);
        if (structural_)
            stickyError_ = LOG_ERROR(E_STORE_WRITE_REFUSED);
        freeList_->Invalidate();
        return hr;
    }
    PatchPageCopies(position, bytes, n);
    freeList_->Patch(position, bytes, n, inHeapChange_);
    return S_OK;
}

HRESULT CStorageBase::WriteFile(uint64_t position, const void* buffer, size_t n)
{
    HRESULT hr = writeFaultHook ? writeFaultHook(static_cast<uint32_t>(position), n) : S_OK;
    size_t done = 0;
    if (SUCCEEDED(hr)) {
        hr = file_.WriteAt(position, buffer, n, done);
        if (SUCCEEDED(hr) && done != n)
            hr = E_STORE_SHORT_WRITE;
    }
    if (SUCCEEDED(hr)) {
        knownFileSize_ = std::max<uint64_t>(knownFileSize_, position + n);
        committed_.size = std::max<uint64_t>(committed_.size, position + n);
        // The end of data as the file has it now.
        if (position <= kOffsetEndOfData && position + n >= kOffsetEndOfData + 4)
            committed_.end = GetLe32(static_cast<const uint8_t*>(buffer) + (kOffsetEndOfData - position));
        else if (position < kOffsetEndOfData + 4 && position + n > kOffsetEndOfData)
            committed_.known = false;
    } else {
        committed_.known = false;
    }
    return hr;
}

HRESULT CStorageBase::GetFileSize(uint64_t& size) const { return file_.GetSize(size); }

HRESULT CStorageBase::GetFileInformation(StorageFileInformation& information) const
{
    information = StorageFileInformation{};
    struct stat st {};
    if (!file_.IsOpen() || ::fstat(file_.Descriptor(), &st) != 0)
        return LOG_ERROR(platform::ErrnoResult(file_.IsOpen() ? errno : EBADF));
    information.size = static_cast<uint64_t>(st.st_size);
    information.volume = static_cast<uint64_t>(st.st_dev);
    information.index = static_cast<uint64_t>(st.st_ino);
    information.links = static_cast<uint32_t>(st.st_nlink);
    const uint64_t ticks = static_cast<uint64_t>(platform::kUnixEpochTicks) +
                           static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000u +
                           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100u;
    information.lastWrite.dwLowDateTime = static_cast<uint32_t>(ticks);
    information.lastWrite.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return S_OK;
}

// ---- sessions and transactions

HRESULT CStorageBase::BeginSession()
{
    if (sessionDepth_ > 0) {
        ++sessionDepth_;
        return S_OK;
    }
    HRESULT hr = fileLock_.LockRange(kLockByteHeap, 3, platform::FileLock::Kind::Exclusive);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    sessionDepth_ = 1;
    heapFresh_ = false;
    headerFresh_ = false;
    return S_OK;
}

void CStorageBase::EndSession()
{
    if (sessionDepth_ == 0 || --sessionDepth_ > 0)
        return;
    if (txDepth_ > 0) {
        txDepth_ = 1;
        AbortTransaction();
    }
    pageCopies_.clear();
    freeList_->Invalidate();
    committed_ = Committed{};
    heapFresh_ = false;
    headerFresh_ = false;
    fileLock_.UnlockRange(kLockByteHeap, 3);
}

void CStorageBase::NotePageUse(uint32_t page)
{
    if (sessionDepth_ == 0)
        return;
    for (const PageCopy& copy : pageCopies_)
        if (copy.position == page && !copy.bytes.empty())
            return;
    PageCopy* copy = nullptr;
    for (PageCopy& c : pageCopies_)
        if (c.position == page)
            copy = &c;
    if (copy == nullptr) {
        pageCopies_.push_back(PageCopy{page, 0, {}});
        copy = &pageCopies_.back();
    }
    // A single lookup reads its entry alone; from the second on the page is read whole.
    if (++copy->uses < 2)
        return;
    std::vector<uint8_t> bytes(kIndexPagePayload);
    size_t done = 0;
    if (SUCCEEDED(ReadRange(page, bytes.data(), bytes.size(), false, done)))
        copy->bytes = std::move(bytes);
}

void CStorageBase::PatchPageCopies(uint32_t position, const uint8_t* bytes, size_t n)
{
    const uint64_t end = static_cast<uint64_t>(position) + n;
    for (PageCopy& copy : pageCopies_) {
        if (copy.bytes.empty())
            continue;
        const uint64_t from = std::max<uint64_t>(position, copy.position);
        const uint64_t to = std::min<uint64_t>(end, copy.position + copy.bytes.size());
        if (from < to) {
            std::memcpy(copy.bytes.data() + (from - copy.position), bytes + (from - position), to - from);
            // A held block's head changes with its neighbours; only its payload counts.
            const uint64_t payload = uint64_t(copy.position) + kBlockHeadSize;
            if (to > payload)
                copy.changedFrom = std::min(copy.changedFrom, uint32_t(std::max(from, payload) - payload));
        }
    }
}

HRESULT CStorageBase::HoldBlock(uint32_t payload, HeldBlock& held)
{
    held = HeldBlock{};
    if (sessionDepth_ == 0 || readOnly_)
        return LOG_ERROR(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    const uint32_t block = payload - kBlockHeadSize;
    PageCopy* copy = nullptr;
    for (PageCopy& c : pageCopies_)
        if (c.position == block && c.bytes.size() > kBlockHeadSize)
            copy = &c;
    // A block whose size was written over since is read again.
    if (copy != nullptr && GetLe32(copy->bytes.data()) != copy->bytes.size()) {
        LetGoBlock(payload);
        copy = nullptr;
    }
    if (copy == nullptr) {
        uint32_t end = 0;
        uint32_t located = 0;
        HRESULT hr = LocateBlock(payload, located, end);
        uint8_t head[kBlockHeadSize];
        if (SUCCEEDED(hr))
            hr = ReadAt(block, head, sizeof head);
        if (FAILED(hr))
            return hr;
        const uint32_t size = GetLe32(head);
        if (!BlockFitsInData(size, block, end))
            return LOG_ERROR(E_STORE_BAD_BLOCK);
        std::vector<uint8_t> bytes(size);
        hr = ReadAt(block, bytes.data(), bytes.size());
        if (FAILED(hr))
            return hr;
        pageCopies_.push_back(PageCopy{block, 0, std::move(bytes), 0, 0});
        copy = &pageCopies_.back();
    }
    held.payload = copy->bytes.data() + kBlockHeadSize;
    held.capacity = uint32_t(copy->bytes.size() - kBlockHeadSize);
    held.changedFrom = copy->changedFrom;
    held.note = &copy->note;
    copy->changedFrom = UINT32_MAX;
    return S_OK;
}

void CStorageBase::LetGoBlock(uint32_t payload)
{
    const uint32_t block = payload - kBlockHeadSize;
    pageCopies_.remove_if([&](const PageCopy& c) { return c.position == block; });
}

void CStorageBase::BeginTransaction()
{
    if (txDepth_++ > 0)
        return;
    txDoomed_ = S_OK;
    pending_.clear();
    pendingTruncate_ = false;
    txHeader_.assign(header_, header_ + kHeaderSize);
}

void CStorageBase::AddPending(uint32_t position, const uint8_t* bytes, size_t n)
{
    if (n == 0)
        return;
    uint64_t from = position;
    uint64_t to = from + n;
    // Merge with every range that overlaps or touches this one.
    auto it = pending_.upper_bound(position);
    if (it != pending_.begin()) {
        auto before = std::prev(it);
        const uint64_t beforeEnd = static_cast<uint64_t>(before->first) + before->second.size();
        // Within or at the end of one range and short of the next: that range
        // grows in place, so a block written piece by piece is not copied again
        // for every piece.
        if (beforeEnd >= from && (it == pending_.end() || it->first > to)) {
            auto& range = before->second;
            if (to > beforeEnd)
                range.resize(static_cast<size_t>(to - before->first));
            std::memcpy(range.data() + (from - before->first), bytes, n);
            return;
        }
        if (beforeEnd >= from)
            it = before;
    }
    std::vector<uint8_t> merged;
    uint64_t mergedFrom = from;
    uint64_t mergedTo = to;
    auto first = it;
    for (auto scan = it; scan != pending_.end() && scan->first <= to; ++scan) {
        mergedFrom = std::min<uint64_t>(mergedFrom, scan->first);
        mergedTo = std::max<uint64_t>(mergedTo, scan->first + scan->second.size());
    }
    merged.assign(static_cast<size_t>(mergedTo - mergedFrom), 0);
    auto last = first;
    for (; last != pending_.end() && last->first <= to; ++last)
        std::memcpy(merged.data() + (last->first - mergedFrom), last->second.data(), last->second.size());
    std::memcpy(merged.data() + (from - mergedFrom), bytes, n);
    pending_.erase(first, last);
    pending_.emplace(static_cast<uint32_t>(mergedFrom), std::move(merged));
}

HRESULT CStorageBase::CommitTransaction()
{
    if (txDepth_ == 0)
        return S_OK;
    if (txDepth_ > 1) {
        --txDepth_;
        return S_OK;
    }
    if (FAILED(txDoomed_)) {
        const HRESULT reason = txDoomed_;
        AbortTransaction();
        return reason;
    }
    if (pending_.empty() && !pendingTruncate_) {
        txDepth_ = 0;
        txHeader_.clear();
        return S_OK;
    }
    if (stickyError_) {
        const HRESULT refused = stickyError_;
        AbortTransaction();
        return refused;
    }
    // New bytes are those at or beyond the end of the data as the file has it
    // before this change: past it lies nothing, or what a writer that died before
    // its in-place writes left, which nothing references. Within a session
    // nobody else changes either, so after its first commit both are known.
    if (!committed_.known) {
        HRESULT hr = file_.GetSize(committed_.size);
        if (FAILED(hr)) {
            AbortTransaction();
            return LOG_ERROR(hr);
        }
        uint8_t endBytes[4];
        size_t got = 0;
        const bool read =
            SUCCEEDED(file_.ReadAt(kOffsetEndOfData, endBytes, sizeof endBytes, got)) && got == sizeof endBytes;
        committed_.end = read ? GetLe32(endBytes) : 0;
        committed_.known = sessionDepth_ > 0 && read;
    }
    const uint64_t size = committed_.size;
    uint64_t boundary = size;
    if (committed_.end >= kHeaderSize && committed_.end < boundary)
        boundary = committed_.end;
    HRESULT hr = S_OK;
    // They go first, as one write with zeros in the gaps: the file system may
    // refuse them (disk full), and cutting the file back then leaves it as it was.
    auto appended = boundary > UINT32_MAX ? pending_.end() : pending_.lower_bound(static_cast<uint32_t>(boundary));
    if (appended != pending_.begin()) {
        const auto before = std::prev(appended);
        if (before->first + before->second.size() > boundary)
            appended = before;  // a range that runs across the end: its new part goes with the new bytes
    }
    if (appended != pending_.end()) {
        const uint64_t from = std::max<uint64_t>(appended->first, boundary);
        const auto& lastRange = *pending_.rbegin();
        std::vector<uint8_t> tail(static_cast<size_t>(lastRange.first + lastRange.second.size() - from), 0);
        for (auto it = appended; it != pending_.end(); ++it) {
            const uint64_t skip = from > it->first ? from - it->first : 0;
            std::memcpy(tail.data() + (it->first + skip - from), it->second.data() + skip, it->second.size() - skip);
        }
        hr = WriteFile(from, tail.data(), tail.size());
        if (FAILED(hr)) {
            LOG_ERROR(hr);
            committed_.known = false;
            if (FAILED(file_.Truncate(size)))
                stickyError_ = LOG_ERROR(E_STORE_WRITE_REFUSED);
            AbortTransaction();
            return hr;
        }
    }
    // Then the bytes within the data. A failure here leaves part of the change
    // in place: the store refuses further writes, as after any failed structural write.
    const auto inPlaceEnd = (appended != pending_.end() && appended->first < boundary) ? std::next(appended) : appended;
    for (auto it = pending_.begin(); SUCCEEDED(hr) && it != inPlaceEnd; ++it) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(it->second.size(), boundary - it->first));
        hr = WriteFile(it->first, it->second.data(), n);
    }
    if (SUCCEEDED(hr) && pendingTruncate_) {
        hr = file_.Truncate(pendingSize_);
        if (SUCCEEDED(hr)) {
            knownFileSize_ = pendingSize_;
            committed_.size = pendingSize_;
        }
    }
    if (FAILED(hr)) {
        LOG_ERROR(hr);
        stickyError_ = LOG_ERROR(E_STORE_WRITE_REFUSED);
        AbortTransaction();
        return hr;
    }
    txDepth_ = 0;
    pending_.clear();
    pendingTruncate_ = false;
    txHeader_.clear();
    return S_OK;
}

void CStorageBase::AbortTransaction(HRESULT reason)
{
    if (txDepth_ == 0)
        return;
    if (txDepth_ > 1) {
        --txDepth_;
        if (SUCCEEDED(txDoomed_))
            txDoomed_ = FAILED(reason) ? reason : E_FAIL;
        return;
    }
    txDepth_ = 0;
    txDoomed_ = S_OK;
    pending_.clear();
    pendingTruncate_ = false;
    // What was read or changed in memory meanwhile may not be in the file.
    if (txHeader_.size() == kHeaderSize)
        std::memcpy(header_, txHeader_.data(), kHeaderSize);
    txHeader_.clear();
    pageCopies_.clear();
    freeList_->Invalidate();
    committed_ = Committed{};
    heapFresh_ = false;
    headerFresh_ = false;
    ForgetPositions();
}

void CStorageBase::ForgetPositions()
{
    cachedDirectory_ = -1;
    directoryPosition_ = 0;
    cachedPage_ = -1;
    pagePosition_ = 0;
    pagePositions_.clear();
}

// ---- header

HRESULT CStorageBase::InitHeader(const WString&, bool create, bool readOnly)
{
    std::memset(header_, 0, sizeof header_);
    ForgetPositions();
    pageCopies_.clear();
    freeList_->Invalidate();
    committed_ = Committed{};
    heapFresh_ = false;
    headerFresh_ = false;
    pageCreation_ = true;
    structural_ = 0;
    stickyError_ = 0;
    unused_ = -1;
    readOnly_ = readOnly ? 1 : 0;
    knownFileSize_ = 0;
    fileLock_.Bind(file_.Descriptor(), readOnly);

    if (create) {
        structural_ = 1;
        std::memcpy(header_ + kOffsetMagic, kMagic, sizeof kMagic);
        SetField(kOffsetVersion, kStoreVersion);
        SetField(kOffsetEndOfData, kHeaderSize);
        double now = GetCurrentDateTime().m_dt;
        std::memcpy(header_ + kOffsetCreationTime, &now, 8);
        HRESULT hr = WriteAt(0, header_, kHeaderSize);
        uint32_t root = 0;
        if (SUCCEEDED(hr))
            hr = Allocate(kRootPayload, root);
        if (SUCCEEDED(hr)) {
            uint8_t record[kRootPayload] = {};
            PutLe32(record, kRootTag);
            hr = WriteAt(root, record, sizeof record);
        }
        if (SUCCEEDED(hr)) {
            SetField(kOffsetRoot, root);
            hr = WriteHeaderField(kOffsetRoot, 4);
        }
        structural_ = 0;
        return hr;
    }

    HRESULT hr = ReadAt(0, header_, kLockByteHeap);
    if (FAILED(hr))
        return hr == E_STORE_CORRUPT ? LOG_ERROR(E_STORE_NOT_DATA_FILE) : hr;
    if (std::memcmp(header_ + kOffsetMagic, kMagic, sizeof kMagic) != 0 ||
        static_cast<int32_t>(Field(kOffsetVersion)) != kStoreVersion)
        return LOG_ERROR(E_STORE_NOT_DATA_FILE);
    hr = ReadAt(kOffsetManagerBlock, header_ + kOffsetManagerBlock, kHeaderSize - kOffsetManagerBlock);
    if (FAILED(hr))
        return hr == E_STORE_CORRUPT ? LOG_ERROR(E_STORE_NOT_DATA_FILE) : hr;
    if (GetCreationTime() == 0.0) {
        double now = GetCurrentDateTime().m_dt;
        std::memcpy(header_ + kOffsetCreationTime, &now, 8);
        hr = WriteHeaderField(kOffsetCreationTime, 8);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

double CStorageBase::GetCreationTime() const
{
    double v;
    std::memcpy(&v, header_ + kOffsetCreationTime, 8);
    return v;
}

double CStorageBase::GetHeaderTime() const
{
    double v;
    std::memcpy(&v, header_ + kOffsetHeaderTime, 8);
    return v;
}

HRESULT CStorageBase::SetHeaderTime(double date)
{
    StorageLock guard(lock_);
    std::memcpy(header_ + kOffsetHeaderTime, &date, 8);
    return WriteHeaderField(kOffsetHeaderTime, 8);
}

uint16_t CStorageBase::GetFlagWord() const
{
    uint16_t v;
    std::memcpy(&v, header_ + kOffsetFlags, 2);
    return v;
}

HRESULT CStorageBase::RefreshHeader()
{
    if (!file_.IsOpen() || (sessionDepth_ > 0 && headerFresh_))
        return S_OK;
    uint8_t low[kLockByteHeap];
    uint8_t high[kHeaderSize - kOffsetManagerBlock];
    HRESULT hr = ReadAt(0, low, sizeof low);
    if (SUCCEEDED(hr))
        hr = ReadAt(kOffsetManagerBlock, high, sizeof high);
    if (FAILED(hr))
        return hr;
    if (std::memcmp(low + kOffsetMagic, kMagic, sizeof kMagic) != 0 ||
        static_cast<int32_t>(GetLe32(low + kOffsetVersion)) != kStoreVersion)
        return LOG_ERROR(E_STORE_NOT_DATA_FILE);
    std::memcpy(header_, low, kOffsetEndOfData);
    std::memcpy(header_ + kOffsetLastBlockSize + 4, low + kOffsetLastBlockSize + 4,
                kLockByteHeap - kOffsetLastBlockSize - 4);
    std::memcpy(header_ + kOffsetManagerBlock, high, sizeof high);
    headerFresh_ = sessionDepth_ > 0;
    return S_OK;
}

HRESULT CStorageBase::SetBackupFlag(bool on)
{
    StorageLock guard(lock_);
    // The other bits of the word are kept as the file has them now.
    HRESULT hr = RefreshHeader();
    if (FAILED(hr))
        return hr;
    uint16_t flags = GetFlagWord();
    flags = on ? (flags | kBackupFlag) : (flags & ~kBackupFlag);
    std::memcpy(header_ + kOffsetFlags, &flags, 2);
    return WriteHeaderField(kOffsetFlags, 2);
}

HRESULT CStorageBase::SetStoredFileName(WStringView name)
{
    size_t n =
        std::min<size_t>(name.find(u'\0') == WStringView::npos ? name.size() : name.find(u'\0'), kStoredNameUnits - 1);
    uint8_t* field = header_ + kOffsetStoredName;
    std::memset(field, 0, kStoredNameUnits * 2);
    std::memcpy(field, name.data(), n * 2);
    return WriteHeaderField(kOffsetStoredName, kStoredNameUnits * 2);
}

HRESULT CStorageBase::ReadHeaderBlock(int block, void* buffer, size_t n)
{
    uint32_t offset = block == 2 ? kOffsetHeaderBlock2 : block == 3 ? kOffsetHeaderBlock3 : 0;
    uint32_t room = block == 2 ? kHeaderBlock2Size : kHeaderBlock3Size;
    if (offset == 0)
        return LOG_ERROR(E_NOT_IMPLEMENTED);
    if (n > room)
        return LOG_ERROR(E_INVALIDARG);
    HRESULT hr = RefreshHeader();
    if (FAILED(hr))
        return hr;
    std::memcpy(buffer, header_ + offset, n);
    return S_OK;
}

HRESULT CStorageBase::WriteHeaderBlock(int block, const void* buffer, size_t n)
{
    uint32_t offset = block == 2 ? kOffsetHeaderBlock2 : block == 3 ? kOffsetHeaderBlock3 : 0;
    uint32_t room = block == 2 ? kHeaderBlock2Size : kHeaderBlock3Size;
    if (offset == 0)
        return LOG_ERROR(E_NOT_IMPLEMENTED);
    if (n > room)
        return LOG_ERROR(E_INVALIDARG);
    std::memcpy(header_ + offset, buffer, n);
    return WriteHeaderField(offset, n);
}

HRESULT CStorageBase::WriteManagerBlock(const uint8_t block[kManagerBlockSize])
{
    std::memcpy(header_ + kOffsetManagerBlock, block, kManagerBlockSize);
    return WriteHeaderField(kOffsetManagerBlock, kManagerBlockSize);
}

HRESULT CStorageBase::CopyHeaderFrom(CStorageBase& other, bool copyCreationTime)
{
    std::memcpy(header_ + kOffsetVerifier, other.header_ + kOffsetVerifier, 16);
    HRESULT hr = WriteHeaderField(kOffsetVerifier, 16);
    if (FAILED(hr))
        return hr;
    if (other.cipher_) {
        BlockCipherPtr clone = CloneBlockCipher(other.cipher_.get());
        if (!clone)
            return LOG_ERROR(E_CRYPT_FAILED);
        cipher_ = std::move(clone);
    }
    if (copyCreationTime)
        std::memcpy(header_ + kOffsetCreationTime, other.header_ + kOffsetCreationTime, 8);
    hr = WriteHeaderField(kOffsetCreationTime, 8);
    if (FAILED(hr))
        return hr;
    std::vector<uint8_t> tail(kHeaderSize - kOffsetManagerBlock);
    {
        StorageLock otherGuard(other.lock_);
        hr = other.ReadAt(kOffsetManagerBlock, tail.data(), tail.size());
    }
    if (FAILED(hr))
        return hr;
    std::memcpy(header_ + kOffsetManagerBlock, tail.data(), tail.size());
    return WriteAt(kOffsetManagerBlock, tail.data(), tail.size());
}

// ---- password and cipher

namespace {

BlockCipherPtr VerifierFor(const void* bytes, size_t length, uint8_t verifier[16])
{
    uint8_t key[16];
    if (!ComputeMd5(bytes, length, key))
        return nullptr;
    BlockCipherPtr context = CreateBlockCipher(key);
    std::memset(key, 0, sizeof key);
    if (!context)
        return nullptr;
    std::memcpy(verifier, kVerifierCheckConstant, 16);
    if (!BlockCipherEncrypt(context.get(), verifier, 16))
        return nullptr;
    return context;
}

}  // namespace

HRESULT CStorageBase::SetPassword(WStringView password)
{
    uint8_t verifier[16];
    // UTF-16LE code units without the terminator; the host is little-endian too.
    BlockCipherPtr context = VerifierFor(password.data(), password.size() * 2, verifier);
    if (!context)
        return LOG_ERROR(E_CRYPT_FAILED);
    std::memcpy(header_ + kOffsetVerifier, verifier, 16);
    HRESULT hr = WriteHeaderField(kOffsetVerifier, 16);
    if (FAILED(hr))
        return hr;
    cipher_ = std::move(context);
    return S_OK;
}

HRESULT CStorageBase::CheckPassword(const void* bytes, size_t length, BOOL contextFlag)
{
    uint8_t verifier[16];
    BlockCipherPtr context;
    if (contextFlag) {
        context = CloneBlockCipher(static_cast<const BlockCipherContext*>(bytes));
        std::memcpy(verifier, kVerifierCheckConstant, 16);
        if (!context || !BlockCipherEncrypt(context.get(), verifier, 16))
            return LOG_ERROR(E_CRYPT_FAILED);
    } else {
        context = VerifierFor(bytes, length, verifier);
        if (!context)
            return LOG_ERROR(E_CRYPT_FAILED);
    }
    if (std::memcmp(verifier, header_ + kOffsetVerifier, 16) != 0) {
        if (length == 0)
            return LOG_WARNING_TEXT(E_INVALID_PASSWORD, u"");
        return LOG_ERROR(E_INVALID_PASSWORD);
    }
    cipher_ = std::move(context);
    return S_OK;
}

BlockCipherPtr CStorageBase::CloneCipher() const { return CloneBlockCipher(cipher_.get()); }

bool CStorageBase::EncipherBytes(void* buffer, size_t n) const { return BlockCipherEncrypt(cipher_.get(), buffer, n); }

bool CStorageBase::DecipherBytes(void* buffer, size_t n) const { return BlockCipherDecrypt(cipher_.get(), buffer, n); }

// ---- locks

HRESULT CStorageBase::LockManagerByte()
{
    HRESULT hr = fileLock_.Lock(kLockByteManager, platform::FileLock::Kind::Exclusive);
    return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
}

void CStorageBase::UnlockManagerByte() { fileLock_.Unlock(kLockByteManager); }

HRESULT CStorageBase::LockByte119()
{
    HRESULT hr = fileLock_.Lock(kLockByte119, platform::FileLock::Kind::Exclusive, false);
    return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
}

void CStorageBase::UnlockByte119() { fileLock_.Unlock(kLockByte119); }

HRESULT CStorageBase::LockSlotByte(uint32_t n)
{
    if (n >= kSlotLockBytes)
        return LOG_ERROR(E_INVALIDARG);
    HRESULT hr = fileLock_.Lock(kFirstSlotLockByte + n, platform::FileLock::Kind::Exclusive, false);
    return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
}

void CStorageBase::UnlockSlotByte(uint32_t n)
{
    if (n < kSlotLockBytes)
        fileLock_.Unlock(kFirstSlotLockByte + n);
}

HRESULT CStorageBase::LockHeap()
{
    HRESULT hr = fileLock_.Lock(kLockByteHeap, platform::FileLock::Kind::Exclusive);
    return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
}

void CStorageBase::UnlockHeap() { fileLock_.Unlock(kLockByteHeap); }

// ---- heap

HRESULT CStorageBase::Corrupt(int line)
{
    stickyError_ = E_STORE_WRITE_REFUSED;
    CLogMan::LogError(GetThreadLog(), E_STORE_WRITE_REFUSED, u"", u"", LOG_LEVEL_ERROR, __FILE__, line);
    return CLogMan::LogError(GetThreadLog(), E_STORE_CORRUPT, u"", u"", LOG_LEVEL_ERROR, __FILE__, line);
}

HRESULT CStorageBase::ReadHeapFields()
{
    HRESULT hr = ReadAt(kOffsetEndOfData, header_ + kOffsetEndOfData, 12);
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

HRESULT CStorageBase::WriteHeapFields() { return WriteHeaderField(kOffsetEndOfData, 12); }

// Within a session the heap header read once stays true: nobody else may change it.
HRESULT CStorageBase::LoadHeapFields()
{
    if (sessionDepth_ > 0 && heapFresh_)
        return S_OK;
    HRESULT hr = ReadHeapFields();
    heapFresh_ = SUCCEEDED(hr) && sessionDepth_ > 0;
    return hr;
}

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

template <class Op>
HRESULT CStorageBase::ChangeHeap(Op op)
{
    if (stickyError_)
        return stickyError_;
    return InHeapLock([&] {
        HRESULT hr = op();
        return SUCCEEDED(hr) ? WriteHeapFields() : hr;
    });
}

HRESULT CStorageBase::RefreshHeapHeader()
{
    return InHeapLock([] { return S_OK; });
}

HRESULT CStorageBase::Allocate(uint32_t size, uint32_t& payload)
{
    payload = 0;
    return ChangeHeap([&] { return AllocateBlock(size, payload); });
}

HRESULT CStorageBase::Free(uint32_t payload)
{
    return ChangeHeap([&] { return FreeBlock(payload); });
}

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
    auto valid = [&](uint32_t link) { return link == 0 || (link % 16 == 0 && link >= kHeaderSize && link < end); };
    if (!valid(head.next) || !valid(head.previous))
        return Corrupt(__LINE__);
    HRESULT hr = S_OK;
    if (head.previous)
        hr = SetLink(head.previous, 9, head.next);
    else
        SetField(kOffsetFreeHead, head.next);
    if (SUCCEEDED(hr) && head.next)
        hr = SetLink(head.next, 13, head.previous);
    return hr;
}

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
        FreeHead head = freeList_->Find(b)->head;
        if (head.size <= t + kMergeSlack) {
            hr = Unlink(head);
            if (FAILED(hr))
                return hr;
            freeList_->Remove(b);
            uint8_t flags = head.flags | 1;
            hr = WriteAt(b + 8, &flags, 1);
            if (FAILED(hr))
                return hr;
            payload = b + kBlockHeadSize;
            return S_OK;
        }
        // Split: the remainder stays free in the block's place in the list.
        uint32_t rest = b + t;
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
        if (b + head.size == end)
            SetField(kOffsetLastBlockSize, remainder.size);
        uint8_t used[kBlockHeadSize];
        PutLe32(used, t);
        PutLe32(used + 4, head.previousSize);
        used[8] = head.flags | 1;
        WriteAt(b, used, sizeof used);
        SetLink(b + head.size, 4, remainder.size);
        if (stickyError_)
            return stickyError_;
        payload = b + kBlockHeadSize;
        return S_OK;
    }

    // Append at the end of the data.
    if (static_cast<uint64_t>(end) + t > kPositionLimit)
        return LOG_ERROR(E_STORE_SHORT_WRITE);
    static const uint8_t zero = 0;
    hr = WriteAt(end + t - 1, &zero, 1);
    if (FAILED(hr))
        return hr;
    uint8_t head[kBlockHeadSize];
    PutLe32(head, t);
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

HRESULT CStorageBase::FirstFit(uint32_t t, uint32_t end, uint32_t& block)
{
    block = freeList_->FirstFit(t);
    // Each block read is checked as the walk reaches it: in the data, aligned,
    // free, within what the blocks before it leave of the data, and linked
    // back to the block before it.
    while (block == 0 && freeList_->Unread() != 0) {
        const uint32_t b = freeList_->Unread();
        if (b % 16 != 0 || b < kHeaderSize || b > end - kFreeBlockHeadSize || freeList_->Find(b))
            return Corrupt(__LINE__);
        FreeHead head;
        HRESULT hr = ReadFreeHead(b, head);
        if (FAILED(hr))
            return hr;
        const uint64_t budget = end > freeList_->Sizes() ? end - freeList_->Sizes() : 0;
        const uint32_t walkedBefore = freeList_->Last();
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
        if (cur.previousSize % 16 != 0 || cur.previousSize > current - kHeaderSize)
            return Corrupt(__LINE__);
        uint32_t before = current - cur.previousSize;
        FreeHead prior;
        hr = ReadFreeHead(before, prior);
        if (FAILED(hr)) {
            stickyError_ = LOG_ERROR(E_STORE_WRITE_REFUSED);
            return hr;
        }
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
        if (static_cast<uint64_t>(cur.size) + next.size > kMergeLimit)
            break;
        // Only the list head may lack a previous link; unlinking another would lose the list.
        if (next.previous == 0 && following != Field(kOffsetFreeHead))
            return Corrupt(__LINE__);
        hr = Unlink(next);
        if (FAILED(hr))
            return hr;
        if (freeList_->Unread() == following)
            freeList_->SetUnread(next.next);
        freeList_->Remove(following);
        cur.size += next.size;
        hr = SetLink(current, 0, cur.size);
        if (SUCCEEDED(hr))
            hr = SetLink(current + cur.size, 4, cur.size);
        if (FAILED(hr))
            return hr;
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
    uint8_t fields[12];
    hr = ReadAt(kOffsetEndOfData, fields, sizeof fields);
    if (SUCCEEDED(hr) && std::memcmp(fields, header_ + kOffsetEndOfData, sizeof fields) != 0)
        hr = E_FAIL;
    const uint32_t end = Field(kOffsetEndOfData);
    std::vector<uint32_t> freeBlocks;
    uint32_t previousSize = 0;
    uint32_t b = kHeaderSize;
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
    if (SUCCEEDED(hr) && (b != end || (end > kHeaderSize && previousSize != Field(kOffsetLastBlockSize))))
        hr = E_FAIL;
    // The free list: linked both ways, every free block on it exactly once.
    uint32_t walked = 0;
    uint32_t before = 0;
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
    if (SUCCEEDED(hr) && walked != freeBlocks.size())
        hr = E_FAIL;
    UnlockHeap();
    return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
}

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
    if (std::adjacent_find(blocks.begin(), blocks.end()) != blocks.end())
        return Corrupt(__LINE__);
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint8_t links[8];
        PutLe32(links, i + 1 < blocks.size() ? blocks[i + 1] : 0);
        PutLe32(links + 4, i > 0 ? blocks[i - 1] : 0);
        hr = WriteAt(blocks[i] + 9, links, sizeof links);
        if (FAILED(hr))
            return hr;
    }
    SetField(kOffsetFreeHead, blocks.empty() ? 0 : blocks.front());
    return WriteHeapFields();
}

// ---- objects

bool CStorageBase::IsPayloadInData(uint32_t payload, uint32_t size) const
{
    uint32_t end = Field(kOffsetEndOfData);
    return payload >= kHeaderSize + kBlockHeadSize && (payload - kBlockHeadSize) % 16 == 0 && payload < end &&
           end - payload >= size;
}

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

HRESULT CStorageBase::IndexOperation(uint32_t id, int operation, uint32_t& position)
{
    if (id >= kObjectIdLimit)
        return LOG_ERROR(E_STORE_BAD_OBJECT_ID);
    if (!file_.IsOpen())
        return LOG_ERROR(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    // Releasing an entry whose page is known touches nothing of the index.
    if (operation == kOpUnlock) {
        if (auto it = pagePositions_.find(id >> 12); it != pagePositions_.end()) {
            fileLock_.Unlock(it->second + 4 + kIndexEntrySize * (id & 0xFFF) + 5);
            return S_OK;
        }
    }
    HRESULT hr = fileLock_.Lock(kLockByteIndex, platform::FileLock::Kind::Exclusive);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    const bool create = operation == kOpCreate || operation == kOpOpen;
    uint32_t page = 0;
    hr = ResolvePage(id, create, page);
    if (FAILED(hr)) {
        fileLock_.Unlock(kLockByteIndex);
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
    if (SUCCEEDED(hr) && operation != kOpUnlock) {
        NotePageUse(page);
        hr = ReadAt(entry, bytes, 5);
    }
    if (SUCCEEDED(hr)) {
        uint32_t stored = GetLe32(bytes);
        bool inUse = bytes[4] != 0;
        switch (operation) {
        case kOpCreate:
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
    if (limit < 0)
        readHint_ = std::min<uint32_t>((size + 255) & ~255u, kReadHintLimit);
    bytes.reset(new (std::nothrow) uint8_t[amount ? amount : 1]);
    if (!bytes)
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    const size_t have = std::min<size_t>(done - kBlockHeadSize, amount);
    std::memcpy(bytes.get(), scratch_.data() + kBlockHeadSize, have);
    if (have < amount) {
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

HRESULT CStorageBase::CreateObject(uint32_t id)
{
    uint32_t position = 0;
    return IndexOperation(id, kOpCreate, position);
}

HRESULT CStorageBase::DeleteObject(uint32_t id)
{
    uint32_t position = 0;
    return IndexOperation(id, kOpDelete, position);
}

HRESULT CStorageBase::GetObjectPosition(uint32_t id, uint32_t& position)
{
    position = 0;
    return IndexOperation(id, kOpGet, position);
}

HRESULT CStorageBase::OpenObject(uint32_t id, uint32_t& position)
{
    position = 0;
    return IndexOperation(id, kOpOpen, position);
}

HRESULT CStorageBase::UnlockObject(uint32_t id)
{
    uint32_t position = 0;
    return IndexOperation(id, kOpUnlock, position);
}

HRESULT CStorageBase::SetObjectPosition(uint32_t id, uint32_t position)
{
    return IndexOperation(id, kOpSetPosition, position);
}
