/*
 * Finds places on disk: the module this code lives in, the user's home and XDG folders, the
 * temporary root and the machine-wide folder. It also makes folder trees one component at a time
 * through directory descriptors. Environment values count only when they are absolute paths, with
 * the user database or fixed defaults as fallbacks. OpenFolderTree walks and creates a path
 * through descriptors that an Fd owns. MakePrivateFolders continues from its final descriptor to
 * create and vet the owner-only levels.
 */
#include "platform/Paths.h"

#include "platform/SystemError.h"
#include "platform/WinTypes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// dladdr resolves the address of this function to the file of the module that contains it.
void OwnModuleAnchor() {}

std::string AbsoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    // A relative or empty value counts as unset, just like a missing variable.
    if (value && value[0] == '/')
        return value;
    return {};
}

std::string XdgOrDefault(const char* name, const char* relative)
{
    std::string value = AbsoluteEnv(name);
    if (!value.empty())
        return value;
    return GetHomeFolder() + "/" + relative;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes the descriptor held before taking the new one, so each step of a walk releases its
    // parent folder.
    void Reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string GetOwnModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModuleAnchor), &info) && info.dli_fname && info.dli_fname[0]) {
        char resolved[4096];
        if (realpath(info.dli_fname, resolved))
            return resolved;
        // realpath fails when the file can no longer be resolved; the loader's name is then used
        // as given.
        return info.dli_fname;
    }
    return {};
}

std::string FolderOfPath(std::string_view path)
{
    // "/usr/lib/x.so" gives "/usr/lib", "/x.so" gives "/", and a bare "x.so" or an empty path
    // gives "".
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string GetHomeFolder()
{
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty())
        return home;
    struct passwd pwd {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &pwd, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string GetXdgConfigHome() { return XdgOrDefault("XDG_CONFIG_HOME", ".config"); }
std::string GetXdgDataHome() { return XdgOrDefault("XDG_DATA_HOME", ".local/share"); }
std::string GetXdgCacheHome() { return XdgOrDefault("XDG_CACHE_HOME", ".cache"); }
std::string GetXdgStateHome() { return XdgOrDefault("XDG_STATE_HOME", ".local/state"); }

std::string GetTempRoot()
{
    std::string tmp = AbsoluteEnv("TMPDIR");
    // Trailing slashes are dropped but a lone "/" is kept, so "/var/tmp//" gives "/var/tmp".
    while (tmp.size() > 1 && tmp.back() == '/')
        tmp.pop_back();
    return tmp.empty() ? "/tmp" : tmp;
}

namespace {

std::mutex g_installationLock;
std::string g_installationModule;

}  // namespace

void SetInstallationModule(const std::string& path)
{
    // An empty path fails realpath and is stored as "", which makes GetMachineFolder fall back to
    // this library's own file.
    char resolved[PATH_MAX];
    std::lock_guard<std::mutex> lock(g_installationLock);
    // Resolved as the loader's own path is, so both name the same folder.
    g_installationModule = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string GetMachineFolder()
{
    // The order is fixed: the environment first, then a module named through
    // SetInstallationModule, then this library's own file.
    std::string machine = AbsoluteEnv("QMTR_MACHINE_DIR");
    if (!machine.empty())
        return machine;
    {
        std::lock_guard<std::mutex> lock(g_installationLock);
        if (!g_installationModule.empty())
            return FolderOfPath(g_installationModule);
    }
    return FolderOfPath(GetOwnModulePath());
}

namespace {

// Opens path as MakeFolderTree makes it; dir holds the deepest folder.
uint32_t OpenFolderTree(const std::string& path, mode_t mode, Fd& dir)
{
    if (path.empty())
        return ERROR_PATH_NOT_FOUND;
    // The walk starts at the root for an absolute path and at the working folder otherwise; every
    // later step opens relative to the last descriptor.
    dir.Reset(open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return Win32ErrorFromErrno(errno);
    bool made = false;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        // Repeated or trailing slashes and "." components are skipped, so "a//b/./c/" walks a, b,
        // c.
        if (name.empty() || name == ".")
            continue;
        // Below a folder made here nothing may be a link: it can only be planted.
        const int noFollow = made ? O_NOFOLLOW : 0;
        int next = openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is tolerated because another process may make the same folder between the
            // failed open and this call.
            if (mkdirat(dir.Get(), name.c_str(), mode) != 0 && errno != EEXIST)
                return Win32ErrorFromErrno(errno);
            made = true;
            next = openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // errno is saved because fstatat may overwrite it. A symbolic link at the name gives
            // ERROR_ACCESS_DENIED, whatever error the open reported.
            const int error = errno;
            struct stat st {};
            if (fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return ERROR_ACCESS_DENIED;
            return Win32ErrorFromErrno(error);
        }
        dir.Reset(next);
    }
    return ERROR_SUCCESS;
}

}  // namespace

uint32_t MakeFolderTree(const std::string& path, mode_t mode)
{
    Fd dir;
    return OpenFolderTree(path, mode, dir);
}

uint32_t MakePrivateFolders(const std::string& base, std::initializer_list<std::string_view> levels, std::string& out)
{
    out.clear();
    Fd dir;
    // Each folder of base that has to be made gets mode 0700.
    if (const uint32_t error = OpenFolderTree(base, 0700, dir))
        return error;
    std::string path = base;
    // Trailing slashes are trimmed so that joining gives one separator: "/home/u/.config/" with
    // level "qmtr" gives "/home/u/.config/qmtr".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (std::string_view level : levels) {
        std::string name(level);
        // Each level must be one plain component; a bad name later in the list leaves the levels
        // before it already made.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return ERROR_INVALID_NAME;
        if (mkdirat(dir.Get(), name.c_str(), 0700) != 0 && errno != EEXIST)
            return Win32ErrorFromErrno(errno);
        // O_NOFOLLOW: a planted link in place of our folder is refused, never entered.
        int next = openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
        dir.Reset(next);
        struct stat st {};
        // The checks run on the open descriptor, so they apply to the folder actually entered, not
        // to whatever the name points to afterwards.
        if (fstat(dir.Get(), &st) != 0)
            return Win32ErrorFromErrno(errno);
        if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            return ERROR_ACCESS_DENIED;
        if ((st.st_mode & 077) != 0 && fchmod(dir.Get(), 0700) != 0)
            return Win32ErrorFromErrno(errno);
        // Avoids a double slash when base is "/".
        path += (path == "/" ? "" : "/") + name;
    }
    // out is set only when every level succeeds; any failure leaves it empty.
    out = path;
    return ERROR_SUCCESS;
}

}  // namespace platform
