#pragma once

// A shared library loaded at run time (LoadLibrary / GetProcAddress / FreeLibrary).
// Failures come back as the Windows error numbers the callers expect to keep
// and log: ERROR_MOD_NOT_FOUND for a missing file, ERROR_BAD_EXE_FORMAT for a
// file that is no loadable library, and so on.

#include "platform/WinTypes.h"

#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // A name without '/' is searched as the system loader does; a path is taken as it is.
    // All symbols are bound at once, so a library with unresolved references is refused.
    // Returns ERROR_SUCCESS or a Windows error number; the loader's own text is kept.
    uint32_t Open(const std::string& nameOrPath);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // Null when the library does not export the name.
    void* Symbol(const char* name) const;

    // The loader's text of the last failed Open.
    const std::string& LastErrorText() const { return errorText_; }

    // The file the loader took, and the name the library gives itself (its ELF SONAME,
    // empty when it names none or cannot be read). Both need an open library.
    std::string FilePath() const;
    std::string SharedObjectName() const;

private:
    void* handle_ = nullptr;
    std::string errorText_;
};

// The SONAME of an ELF shared object of this machine's class, read from the file;
// empty when the file cannot be read, is not such an object or names none.
std::string ReadSharedObjectName(const std::string& path);

}  // namespace platform
