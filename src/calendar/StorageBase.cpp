// The data-file store: the file itself (open, close, reads and writes, with
// the free list kept in step) and its byte-range locks.

#include "calendar/StorageBase.h"

#include "calendar/DataFileConstants.h"
#include "calendar/RecordFrame.h"
#include "calendar/StorageBaseFreeList.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/Clock.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

using namespace datafile;

// The free list is created once and kept for the object's whole life, across opens and closes.
CStorageBase::CStorageBase() : freeList_(std::make_unique<FreeList>()) {}

CStorageBase::~CStorageBase() { CloseFile(); }

// Header fields are little-endian 32-bit values read from the cached header copy at a byte offset.
uint32_t CStorageBase::Field(uint32_t offset) const { return GetLe32(header_ + offset); }

void CStorageBase::SetField(uint32_t offset, uint32_t value) { PutLe32(header_ + offset, value); }

// Goes through WriteAt, so a header write joins any open transaction and updates the free list.
HRESULT CStorageBase::WriteHeaderField(uint32_t offset, size_t n) { return WriteAt(offset, header_ + offset, n); }

// ---- files

HRESULT CStorageBase::CreateNewFile(const WString& path) { return OpenFile(path, true, true, false); }

// The read-only flag applies only to an existing file, since a new file is always opened writable.
// When deleteOnFailure is set, the file at path is deleted on an InitHeader failure whether it was
// created or opened.
HRESULT CStorageBase::OpenFile(const WString& path, bool createNew, bool deleteOnFailure, bool readOnly)
{
    StorageLock guard(lock_);
    // Any file already open is closed first, which abandons its transaction.
    CloseFile();
    std::string narrow = platform::ToUtf8(path);
    // A path that converts to an empty UTF-8 string is rejected as an invalid name.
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
    // Takes the given descriptor in place of opening a path; attached_ is set before InitHeader
    // runs.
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
        // Nesting is collapsed to one level before the abort.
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
    // Resets the byte-range lock state together with the rest of the per-file state below.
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
    // A read-only or closed store has nothing to flush and reports success.
    if (readOnly_ || !file_.IsOpen())
        return S_OK;
    HRESULT hr = file_.Flush();
    if (FAILED(hr)) {
        LOG_ERROR(hr);
        // The platform error is logged, and the caller gets the store's own flush code.
        return LOG_ERROR(E_STORE_FLUSH_FAILED);
    }
    return S_OK;
}

HRESULT CStorageBase::ReadAt(uint32_t position, void* buffer, size_t n)
{
    size_t done = 0;
    // Unlike ReadRange, a short read fails here.
    return ReadRange(position, buffer, n, false, done);
}

HRESULT CStorageBase::ReadRange(uint32_t position, void* buffer, size_t n, bool allowShort, size_t& done)
{
    done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t end = static_cast<uint64_t>(position) + n;
    for (const PageCopy& copy : pageCopies_) {
        // Only a page copy that holds the whole range is used; a partial overlap falls through to
        // the file.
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
        // upper_bound finds the first entry past position; stepping back one includes an earlier
        // entry that may run into the range.
        auto it = pending_.upper_bound(position);
        if (it != pending_.begin())
            --it;
        for (; it != pending_.end() && it->first < end; ++it) {
            const uint64_t from = std::max<uint64_t>(it->first, position);
            const uint64_t to = std::min<uint64_t>(it->first + it->second.size(), end);
            if (from >= to)
                continue;
            std::memcpy(out + (from - position), it->second.data() + (from - it->first), to - from);
            // done grows only across contiguous bytes. Reading 0..100 with 60 bytes from the file
            // and pending 50..80 gives 80, and a later pending 90..100 does not count past the
            // gap.
            if (from <= covered && to > covered)
                covered = to;
        }
        done = static_cast<size_t>(covered - position);
    }
    // Fewer bytes than asked means a corrupt store unless the caller allows short reads.
    if (done != n && !allowShort)
        return LOG_ERROR(E_STORE_CORRUPT);
    return S_OK;
}

HRESULT CStorageBase::WriteAt(uint32_t position, const void* buffer, size_t n)
{
    // Once set, the sticky error is returned by every later write.
    if (stickyError_)
        return stickyError_;
    // Writes to a read-only store are dropped but still report success.
    if (readOnly_)
        return S_OK;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Inside a transaction bytes go only to pending_ and the caches, not to the file.
    if (txDepth_ > 0) {
        AddPending(position, bytes, n);
        PatchPageCopies(position, bytes, n);
        freeList_->Patch(position, bytes, n, inHeapChange_);
        return S_OK;
    }
    HRESULT hr = WriteFile(position, bytes, n);
    if (FAILED(hr)) {
        LOG_ERROR(hr);
        // A failed write during a structural change makes the error sticky; the free list is
        // invalidated in every failure case.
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
    // The hook can fail a write before it reaches the file.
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
    // Gives errno when fstat fails and EBADF when no file is open.
    if (!file_.IsOpen() || ::fstat(file_.Descriptor(), &st) != 0)
        return LOG_ERROR(platform::ErrnoResult(file_.IsOpen() ? errno : EBADF));
    information.size = static_cast<uint64_t>(st.st_size);
    information.volume = static_cast<uint64_t>(st.st_dev);
    information.index = static_cast<uint64_t>(st.st_ino);
    information.links = static_cast<uint32_t>(st.st_nlink);
    // Modification time in 100 ns ticks from kUnixEpochTicks, so 1.5 s adds 15,000,000, split into
    // low and high 32-bit halves.
    const uint64_t ticks = static_cast<uint64_t>(platform::kUnixEpochTicks) +
                           static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000u +
                           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100u;
    information.lastWrite.dwLowDateTime = static_cast<uint32_t>(ticks);
    information.lastWrite.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return S_OK;
}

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
    // Slot n maps to byte kFirstSlotLockByte + n and must be below kSlotLockBytes.
    if (n >= kSlotLockBytes)
        return LOG_ERROR(E_INVALIDARG);
    HRESULT hr = fileLock_.Lock(kFirstSlotLockByte + n, platform::FileLock::Kind::Exclusive, false);
    return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
}

void CStorageBase::UnlockSlotByte(uint32_t n)
{
    // An out-of-range slot is ignored, with no error.
    if (n < kSlotLockBytes)
        fileLock_.Unlock(kFirstSlotLockByte + n);
}

HRESULT CStorageBase::LockHeap()
{
    HRESULT hr = fileLock_.Lock(kLockByteHeap, platform::FileLock::Kind::Exclusive);
    return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
}

void CStorageBase::UnlockHeap() { fileLock_.Unlock(kLockByteHeap); }
