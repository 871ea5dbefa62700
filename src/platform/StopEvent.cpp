/*
 * Backs the named stop flag with a POSIX shared-memory object. SystemName turns the caller's name
 * into a per-user object name. Create opens the object or creates it, refuses it unless it is a
 * regular file owned by the effective user, narrows its mode, grows it to one 32-bit word and maps
 * that word shared. The mapping is the only state: Set, Reset and IsSet read and write the word
 * atomically, so every process mapping the same name sees one flag. Remove unlinks the name, and
 * mappings already made stay usable.
 */
#include "platform/StopEvent.h"

#include "platform/SystemError.h"
#include "platform/WinTypes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr size_t kMaxNamePart = 64;
constexpr size_t kMappedBytes = sizeof(uint32_t);

// Only letters, digits, '-' and '_' reach the object's name.
std::string CleanPart(std::string_view text)
{
    std::string out;
    // Text beyond 64 characters is dropped before cleaning, and every other character becomes '_',
    // so "a.b/c" gives "a_b_c" and the result stays one slash-free path component.
    for (char c : text.substr(0, kMaxNamePart)) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out.push_back(plain ? c : '_');
    }
    return out;
}

std::atomic_ref<uint32_t> FlagOf(uint32_t* flag) { return std::atomic_ref<uint32_t>(*flag); }

}  // namespace

std::string StopEvent::SystemName(std::string_view name)
{
    // "Global\" only says the name is seen by every session of the user.
    const std::string_view global = "Global\\";
    if (name.substr(0, global.size()) == global)
        name.remove_prefix(global.size());
    // The effective uid keeps users apart: for uid 1000, no namespace and "Global\qmtrwstop", the
    // name is "/qmtr-1000-qmtrwstop".
    std::string systemName = "/qmtr-" + std::to_string(geteuid());
    const char* space = std::getenv(kStopNamespaceVariable);
    if (space && *space)
        systemName += "-" + CleanPart(space);
    return systemName + "-" + CleanPart(name);
}

std::unique_ptr<StopEvent> StopEvent::Create(std::string_view name, uint32_t& error)
{
    const std::string systemName = SystemName(name);
    bool existed = true;
    // The first open has no O_CREAT, so its ENOENT is what tells an existing object from a new
    // one.
    int fd = shm_open(systemName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ENOENT) {
        existed = false;
        fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) {
        error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        // someone else's object under our name: never share a flag with it
        close(fd);
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // Clears group and other bits on an object the user already owns.
    if ((st.st_mode & 077) != 0)
        fchmod(fd, 0600);
    // A new object has size 0, and touching a mapping past the end faults, so it is grown to four
    // bytes. Those bytes read as zero, so a new event starts unsignalled.
    if (st.st_size < static_cast<off_t>(kMappedBytes) && ftruncate(fd, kMappedBytes) != 0) {
        error = Win32ErrorFromErrno(errno);
        close(fd);
        return nullptr;
    }
    void* mapped = mmap(nullptr, kMappedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // errno is saved first because close may overwrite it.
    const int mapError = errno;
    close(fd);
    if (mapped == MAP_FAILED) {
        error = Win32ErrorFromErrno(mapError);
        return nullptr;
    }
    error = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return std::unique_ptr<StopEvent>(new StopEvent(static_cast<uint32_t*>(mapped)));
}

bool StopEvent::Remove(std::string_view name) { return shm_unlink(SystemName(name).c_str()) == 0; }

StopEvent::~StopEvent() { munmap(flag_, kMappedBytes); }

// Release here pairs with acquire in IsSet, so writes made before Set are visible to a thread that
// sees the flag set.
void StopEvent::Set() { FlagOf(flag_).store(1, std::memory_order_release); }

void StopEvent::Reset() { FlagOf(flag_).store(0, std::memory_order_release); }

bool StopEvent::IsSet() const { return FlagOf(flag_).load(std::memory_order_acquire) != 0; }

}  // namespace platform
