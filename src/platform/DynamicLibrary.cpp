/*
 * Loads shared libraries through dlopen and turns loader failures into Windows error numbers,
 * keeping the loader's text beside them. DynamicLibrary holds one handle: Open replaces it, Close
 * releases it, and Symbol and FilePath query it. SharedObjectName passes the loaded file's path to
 * ReadSharedObjectName. That function parses the file's ELF section table itself, bounding each
 * read by the file size and each count by a fixed cap.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// The loader reports failures only as text; these are the forms glibc writes.
uint32_t ErrorFromLoaderText(const std::string& text)
{
    // The tests run in order and the first match wins, so the broad "ELF" test catches only texts
    // no earlier test matched. Unrecognised text becomes ERROR_DLL_INIT_FAILED.
    auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
    if (has("No such file or directory") || has("Not a directory"))
        return ERROR_MOD_NOT_FOUND;
    if (has("Permission denied"))
        return ERROR_ACCESS_DENIED;
    if (has("undefined symbol"))
        return ERROR_PROC_NOT_FOUND;
    if (has("invalid ELF header") || has("file too short") || has("wrong ELF class") || has("ELF"))
        return ERROR_BAD_EXE_FORMAT;
    return ERROR_DLL_INIT_FAILED;
}

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size, uint64_t fileSize)
{
    // offset is checked first so fileSize - offset cannot wrap. With fileSize 100, offset 90 and
    // size 16, the read is refused because only 10 bytes remain. An early end of file also returns
    // false.
    if (offset > fileSize || size > fileSize - offset)
        return false;
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Closes the descriptor on each early return of ReadSharedObjectName.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Section counts of real libraries are in the tens; anything far beyond is damage.
// This machine's ELF class, matching the ElfW types.
constexpr unsigned char kOwnElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// Caps on counts taken from the file, so a damaged header cannot drive a huge allocation.
constexpr size_t kMaxSections = 65536;
constexpr size_t kMaxDynamicEntries = 65536;
constexpr size_t kMaxNameLength = 4096;

}  // namespace

DynamicLibrary::~DynamicLibrary() { Close(); }

uint32_t DynamicLibrary::Open(const std::string& nameOrPath)
{
    // Any library already held is released first, even when the new Open then fails.
    Close();
    errorText_.clear();
    if (nameOrPath.empty()) {
        errorText_ = "empty library name";
        return ERROR_INVALID_NAME;
    }
    if (nameOrPath.find('/') != std::string::npos) {
        // A path is checked with stat first, so a missing or unreadable file gets its code
        // straight from errno.
        struct stat st {};
        if (stat(nameOrPath.c_str(), &st) != 0) {
            errorText_ = nameOrPath + ": " + std::strerror(errno);
            return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
        }
    }
    // Clears any stale loader error, so the text read after a failure belongs to this dlopen.
    dlerror();
    handle_ = dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = dlerror();
        errorText_ = text ? text : "unknown loader failure";
        return ErrorFromLoaderText(errorText_);
    }
    return ERROR_SUCCESS;
}

void DynamicLibrary::Close()
{
    // handle_ is nulled, so a later Close or the destructor does nothing more.
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name) const
{
    if (!handle_ || !name)
        return nullptr;
    return dlsym(handle_, name);
}

std::string DynamicLibrary::FilePath() const
{
    if (!handle_)
        return {};
    struct link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return map->l_name;
}

std::string DynamicLibrary::SharedObjectName() const
{
    std::string path = FilePath();
    return path.empty() ? std::string() : ReadSharedObjectName(path);
}

std::string ReadSharedObjectName(const std::string& path)
{
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return {};
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || st.st_size <= 0)
        return {};
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

    ElfW(Ehdr) header{};
    if (!ReadAt(fd.get(), 0, &header, sizeof header, fileSize))
        return {};
    // Only an ELF file of this process's own class and section-header size is parsed, because the
    // ElfW structures must match the file's layout.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kOwnElfClass ||
        header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0 || header.e_shnum > kMaxSections)
        return {};

    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!ReadAt(fd.get(), header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)), fileSize))
        return {};

    for (const auto& section : sections) {
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size())
            continue;
        const auto& strings = sections[section.sh_link];
        size_t count = section.sh_size / sizeof(ElfW(Dyn));
        if (count > kMaxDynamicEntries)
            return {};
        std::vector<ElfW(Dyn)> entries(count);
        if (!ReadAt(fd.get(), section.sh_offset, entries.data(), count * sizeof(ElfW(Dyn)), fileSize))
            return {};
        for (const auto& entry : entries) {
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag != DT_SONAME)
                continue;
            // d_val is an offset into the string table, and up to 4096 bytes are read from there.
            // For example, a 200-byte table with offset 150 gives 50 bytes, and the name is cut at
            // its first NUL.
            uint64_t offset = entry.d_un.d_val;
            if (offset >= strings.sh_size)
                return {};
            size_t length = static_cast<size_t>(std::min<uint64_t>(strings.sh_size - offset, kMaxNameLength));
            std::string name(length, '\0');
            if (!ReadAt(fd.get(), strings.sh_offset + offset, name.data(), length, fileSize))
                return {};
            name.resize(std::strlen(name.c_str()));
            return name;
        }
        // Only the first dynamic section with a valid string-table link is examined. Without a
        // DT_SONAME before DT_NULL, the result is empty.
        return {};
    }
    return {};
}

}  // namespace platform
