#pragma once

// A file reached through a descriptor, with positioned reads and writes, in
// place of the Windows file handle. Failures are HRESULTs of the system error;
// a failure without an error number is E_FAIL, never success.

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class File {
public:
    enum class Disposition { OpenExisting, CreateNew };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // path is UTF-8. A new file is created with mode 0600 (the data file is private).
    HRESULT Open(const std::string& path, Disposition disposition, bool readOnly);
    // Uses a descriptor that stays the caller's: Close leaves it open.
    void AttachDescriptor(int fd);
    HRESULT Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

    // Loop over pread/pwrite until n bytes or the end; done says how many moved.
    HRESULT ReadAt(uint64_t position, void* buffer, size_t n, size_t& done) const;
    HRESULT WriteAt(uint64_t position, const void* buffer, size_t n, size_t& done) const;
    HRESULT Flush() const;
    HRESULT GetSize(uint64_t& size) const;
    HRESULT Truncate(uint64_t size) const;

    static HRESULT Delete(const std::string& path);
    // Copies a file's bytes to target, which is replaced (mode 0600 when new)
    // and never reached through a link.
    static HRESULT Copy(const std::string& source, const std::string& target);

private:
    int fd_ = -1;
    bool attached_ = false;
};

// The HRESULT of an errno value; 0 (no error number) becomes E_FAIL.
HRESULT ErrnoResult(int error);

}  // namespace platform
