// The data-file store's sessions and transactions: the pages and blocks a
// session holds, and the writes a transaction keeps pending until it commits.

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
