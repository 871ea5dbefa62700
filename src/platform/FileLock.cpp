#include "platform/FileLock.h"

#include "platform/File.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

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

void FileLock::Bind(int fd, bool readOnly)
{
    std::lock_guard guard(mutex_);
    fd_ = fd;
    readOnly_ = readOnly;
    counts_.clear();
}

void FileLock::Reset()
{
    std::lock_guard guard(mutex_);
    fd_ = -1;
    counts_.clear();
}

HRESULT FileLock::Lock(uint64_t offset, Kind kind, bool wait)
{
    std::lock_guard guard(mutex_);
    if (fd_ < 0)
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    int& count = counts_[offset];
    if (count == 0) {
        short type = (kind == Kind::Exclusive && !readOnly_) ? F_WRLCK : F_RDLCK;
        int error = SetLock(fd_, offset, type, wait);
        if (error != 0) {
            counts_.erase(offset);
            if (error == EAGAIN || error == EACCES)
                return HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION);
            return ErrnoResult(error);
        }
    }
    ++count;
    return S_OK;
}

void FileLock::Unlock(uint64_t offset)
{
    std::lock_guard guard(mutex_);
    auto it = counts_.find(offset);
    if (it == counts_.end())
        return;
    if (--it->second == 0) {
        counts_.erase(it);
        if (fd_ >= 0)
            SetLock(fd_, offset, F_UNLCK, false);  // a failed unlock is ignored, as on Windows
    }
}

HRESULT FileLock::LockRange(uint64_t offset, uint64_t length, Kind kind, bool wait)
{
    std::lock_guard guard(mutex_);
    if (fd_ < 0)
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    std::vector<uint64_t> missing;
    for (uint64_t b = offset; b < offset + length; ++b)
        if (counts_.count(b) == 0)
            missing.push_back(b);
    const short type = (kind == Kind::Exclusive && !readOnly_) ? F_WRLCK : F_RDLCK;
    auto result = [](int error) {
        return error == EAGAIN || error == EACCES ? HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION) : ErrnoResult(error);
    };
    if (!missing.empty() && missing.back() - missing.front() + 1 == missing.size()) {
        const int error = SetLock(fd_, missing.front(), type, wait, missing.size());
        if (error != 0)
            return result(error);
    } else {
        for (size_t i = 0; i < missing.size(); ++i) {
            const int error = SetLock(fd_, missing[i], type, wait);
            if (error != 0) {
                for (size_t u = 0; u < i; ++u)
                    SetLock(fd_, missing[u], F_UNLCK, false);
                return result(error);
            }
        }
    }
    for (uint64_t b = offset; b < offset + length; ++b)
        ++counts_[b];
    return S_OK;
}

void FileLock::UnlockRange(uint64_t offset, uint64_t length)
{
    std::lock_guard guard(mutex_);
    std::vector<uint64_t> released;
    for (uint64_t b = offset; b < offset + length; ++b) {
        auto it = counts_.find(b);
        if (it != counts_.end() && --it->second == 0) {
            counts_.erase(it);
            released.push_back(b);
        }
    }
    if (fd_ < 0 || released.empty())
        return;
    if (released.back() - released.front() + 1 == released.size()) {
        SetLock(fd_, released.front(), F_UNLCK, false, released.size());
        return;
    }
    for (uint64_t b : released)
        SetLock(fd_, b, F_UNLCK, false);
}

int FileLock::Count(uint64_t offset) const
{
    std::lock_guard guard(mutex_);
    auto it = counts_.find(offset);
    return it == counts_.end() ? 0 : it->second;
}

}  // namespace platform
