/*
 * Keeps a lock count for each byte of one descriptor and turns the first lock and the last unlock
 * of a byte into fcntl open-file-description locks. Bind sets the descriptor and clears every
 * count; after Reset, Lock and LockRange fail with ERROR_INVALID_HANDLE. Each public method holds
 * mutex_, so the counts and the system locks change together. Offsets below kDirect count in
 * direct_, the rest in counts_, and Find, At and Erase hide that split.
 */
#include "platform/FileLock.h"

#include "platform/File.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <vector>

namespace platform {

namespace {

// Returns 0 or the errno of the failed request. A blocking request cut short by a signal is
// retried, so EINTR never reaches the caller.
int SetLock(int fd, uint64_t offset, short type, bool wait, uint64_t length = 1)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;  // required for open-file-description locks
    int rc;
    do {
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

}  // namespace

// A direct_ slot of 0 means not held, so it reports null just as a missing map entry does.
int* FileLock::Find(uint64_t offset)
{
    if (offset < kDirect)
        return direct_[offset] != 0 ? &direct_[offset] : nullptr;
    auto it = counts_.find(offset);
    return it == counts_.end() ? nullptr : &it->second;
}

int& FileLock::At(uint64_t offset) { return offset < kDirect ? direct_[offset] : counts_[offset]; }

void FileLock::Erase(uint64_t offset)
{
    if (offset < kDirect)
        direct_[offset] = 0;
    else
        counts_.erase(offset);
}

void FileLock::Bind(int fd, bool readOnly)
{
    std::lock_guard guard(mutex_);
    fd_ = fd;
    readOnly_ = readOnly;
    direct_.fill(0);
    counts_.clear();
}

void FileLock::Reset()
{
    std::lock_guard guard(mutex_);
    fd_ = -1;
    direct_.fill(0);
    counts_.clear();
}

HRESULT FileLock::Lock(uint64_t offset, Kind kind, bool wait)
{
    std::lock_guard guard(mutex_);
    if (fd_ < 0)
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    // Only the first hold of a byte reaches the system. A nested Lock only raises the count, so
    // the kind asked for later is not applied.
    if (Find(offset) == nullptr) {
        short type = (kind == Kind::Exclusive && !readOnly_) ? F_WRLCK : F_RDLCK;
        int error = SetLock(fd_, offset, type, wait);
        if (error != 0) {
            // A non-blocking conflict reports EAGAIN or EACCES depending on the system, and both
            // map to the Windows lock-violation code.
            if (error == EAGAIN || error == EACCES)
                return HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION);
            return ErrnoResult(error);
        }
    }
    ++At(offset);
    return S_OK;
}

void FileLock::Unlock(uint64_t offset)
{
    std::lock_guard guard(mutex_);
    int* count = Find(offset);
    if (count == nullptr)
        return;
    // Two Locks and then one Unlock leave the byte locked; the system lock goes only at zero.
    if (--*count == 0) {
        Erase(offset);
        if (fd_ >= 0)
            SetLock(fd_, offset, F_UNLCK, false);  // a failed unlock is ignored, as on Windows
    }
}

namespace {

// The bytes of a range, few as a rule: kept on the stack up to a handful.
class Offsets {
public:
    void Add(uint64_t offset)
    {
        if (count_ < small_.size())
            small_[count_] = offset;
        else
            big_.push_back(offset);
        ++count_;
    }
    size_t Size() const { return count_; }
    uint64_t operator[](size_t i) const { return i < small_.size() ? small_[i] : big_[i - small_.size()]; }
    // Offsets 5, 6, 7 give 7 - 5 + 1 = 3, the count, so they are contiguous. An empty list never
    // is.
    bool Contiguous() const { return count_ > 0 && (*this)[count_ - 1] - (*this)[0] + 1 == count_; }

private:
    std::array<uint64_t, 8> small_{};
    std::vector<uint64_t> big_;
    size_t count_ = 0;
};

}  // namespace

HRESULT FileLock::LockRange(uint64_t offset, uint64_t length, Kind kind, bool wait)
{
    std::lock_guard guard(mutex_);
    if (fd_ < 0)
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    Offsets missing;
    for (uint64_t b = offset; b < offset + length; ++b)
        if (Find(b) == nullptr)
            missing.Add(b);
    const short type = (kind == Kind::Exclusive && !readOnly_) ? F_WRLCK : F_RDLCK;
    auto result = [](int error) {
        return error == EAGAIN || error == EACCES ? HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION) : ErrnoResult(error);
    };
    // Gapless missing bytes go in one request, for example 10 to 13 as start 10, length 4. An
    // empty list takes the loop below, which does nothing.
    if (missing.Contiguous()) {
        const int error = SetLock(fd_, missing[0], type, wait, missing.Size());
        if (error != 0)
            return result(error);
    } else {
        for (size_t i = 0; i < missing.Size(); ++i) {
            const int error = SetLock(fd_, missing[i], type, wait);
            if (error != 0) {
                // Releases the bytes taken earlier in this call, so a failure leaves no system
                // lock that the counts do not record.
                for (size_t u = 0; u < i; ++u)
                    SetLock(fd_, missing[u], F_UNLCK, false);
                return result(error);
            }
        }
    }
    for (uint64_t b = offset; b < offset + length; ++b)
        ++At(b);
    return S_OK;
}

void FileLock::UnlockRange(uint64_t offset, uint64_t length)
{
    std::lock_guard guard(mutex_);
    Offsets released;
    for (uint64_t b = offset; b < offset + length; ++b) {
        int* count = Find(b);
        if (count != nullptr && --*count == 0) {
            Erase(b);
            released.Add(b);
        }
    }
    // The counts are lowered even without a descriptor; only the system unlock is skipped.
    if (fd_ < 0 || released.Size() == 0)
        return;
    if (released.Contiguous()) {
        SetLock(fd_, released[0], F_UNLCK, false, released.Size());
        return;
    }
    for (size_t i = 0; i < released.Size(); ++i)
        SetLock(fd_, released[i], F_UNLCK, false);
}

int FileLock::Count(uint64_t offset) const
{
    std::lock_guard guard(mutex_);
    if (offset < kDirect)
        return direct_[offset];
    auto it = counts_.find(offset);
    return it == counts_.end() ? 0 : it->second;
}

}  // namespace platform
