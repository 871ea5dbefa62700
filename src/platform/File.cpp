/*
 * Wraps a POSIX file descriptor in a File whose operations return HRESULTs, mapping errno through
 * ErrnoResult. Open and AttachDescriptor each close any previous descriptor first, and File never
 * closes an attached descriptor. Reads and writes are positional, so they share no file offset.
 * Copy builds both ends as File objects, so their descriptors close on any return.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

HRESULT ErrnoResult(int error)
{
    switch (error) {
    // An errno of 0 still maps to a failure, so a failed call that set no error never reads as
    // success. Unlisted values also give E_FAIL.
    case 0: return E_FAIL;
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EMFILE:
    case ENFILE: return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    case EACCES:
    case EPERM: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case EROFS: return HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT);
    case EBADF: return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    case ENOMEM: return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    case EEXIST: return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    case ENOSPC:
    case EFBIG: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case EAGAIN: return HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION);
    case EINVAL: return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case EIO: return HRESULT_FROM_WIN32(1117);  // ERROR_IO_DEVICE
    default: return E_FAIL;
    }
}

File::~File() { Close(); }

HRESULT File::Open(const std::string& path, Disposition disposition, bool readOnly)
{
    Close();
    int flags = O_CLOEXEC | (readOnly ? O_RDONLY : O_RDWR);
    // Only CreateNew adds O_CREAT | O_EXCL, so it fails with ERROR_FILE_EXISTS on an existing
    // file. Other dispositions open existing files only, and mode 0600 matters only on creation.
    if (disposition == Disposition::CreateNew)
        flags |= O_CREAT | O_EXCL;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return ErrnoResult(errno);
    fd_ = fd;
    attached_ = false;
    return S_OK;
}

void File::AttachDescriptor(int fd)
{
    Close();
    fd_ = fd;
    attached_ = true;
}

HRESULT File::Close()
{
    if (fd_ < 0)
        return S_OK;
    int fd = fd_;
    bool attached = attached_;
    // State is cleared before closing, so the object counts as closed even when close reports an
    // error. An EINTR from close is reported as success.
    fd_ = -1;
    attached_ = false;
    if (attached)
        return S_OK;
    // The descriptor is gone after close even when it reports an error; never retry.
    if (::close(fd) != 0 && errno != EINTR)
        return ErrnoResult(errno);
    return S_OK;
}

HRESULT File::ReadAt(uint64_t position, void* buffer, size_t n, size_t& done) const
{
    done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    // Loops until n bytes are read or the file ends. done holds the count, so S_OK with done below
    // n means end of file.
    while (done < n) {
        ssize_t got = ::pread(fd_, p + done, n - done, static_cast<off_t>(position + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoResult(errno);
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return S_OK;
}

HRESULT File::WriteAt(uint64_t position, const void* buffer, size_t n, size_t& done) const
{
    done = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (done < n) {
        ssize_t put = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(position + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoResult(errno);
        }
        // A write that stores nothing ends the loop with S_OK and done below n.
        if (put == 0)
            break;
        done += static_cast<size_t>(put);
    }
    return S_OK;
}

HRESULT File::Flush() const
{
    if (::fsync(fd_) != 0)
        return ErrnoResult(errno);
    return S_OK;
}

HRESULT File::GetSize(uint64_t& size) const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return ErrnoResult(errno);
    size = static_cast<uint64_t>(st.st_size);
    return S_OK;
}

HRESULT File::Truncate(uint64_t size) const
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return ErrnoResult(errno);
    return S_OK;
}

HRESULT File::Delete(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        return ErrnoResult(errno);
    return S_OK;
}

HRESULT File::Copy(const std::string& source, const std::string& target)
{
    File from, to;
    from.fd_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from.fd_ < 0)
        return ErrnoResult(errno);
    // The target is created or truncated with mode 0600, and O_NOFOLLOW refuses a symbolic link at
    // its name.
    to.fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to.fd_ < 0)
        return ErrnoResult(errno);
    char buffer[65536];
    uint64_t position = 0;
    // Copies in 64 KiB pieces at the same position in both files until a read returns nothing.
    for (;;) {
        size_t read = 0, written = 0;
        if (const HRESULT hr = from.ReadAt(position, buffer, sizeof buffer, read); FAILED(hr))
            return hr;
        if (read == 0)
            break;
        if (const HRESULT hr = to.WriteAt(position, buffer, read, written); FAILED(hr))
            return hr;
        position += read;
    }
    // The target is closed explicitly, so its close error is returned rather than lost in the
    // destructor.
    return to.Close();
}

}  // namespace platform
