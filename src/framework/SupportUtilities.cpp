/*
 * Implements Windows-style helpers on POSIX: loading shared libraries into a LibraryHolder,
 * name-derived and random ids, per-user, machine, log and temporary folders under XDG and temp
 * roots, path joining and splitting, deletion that never follows links, BOM detection, text
 * comparison, module versions and a wait that pumps messages. Folder helpers share
 * MakePrivateLevels, which creates one level at a time through platform::MakePrivateFolders, and
 * AppendToPath for joining. Failures are logged through the thread log and reported as Win32-style
 * codes, 0, false or empty strings.
 */
#include "framework/SupportUtilities.h"

#include "framework/FileVersionInfo.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/TextConversions.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Format.h"
#include "platform/Launcher.h"
#include "platform/OsRecord.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

const char16_t* MakerName() { return GetProductString(PS_MAKER_NAME); }
const char16_t* ProductName() { return GetProductString(PS_PRODUCT_NAME); }

// RemoveAt stops descending here: a folder at this depth gives ELOOP and is left in place.
constexpr int kMaxDeleteDepth = 64;

// Shared by all threads; fetch_add gives each fallback id its own number, starting at 100, so ids
// made in the same second still differ.
std::atomic<int32_t> g_uniqueCounter{100};

std::string Narrow(WStringView text) { return platform::ToUtf8Lenient(text); }
WString Wide(const std::string& text) { return platform::ToUtf16Lenient(text); }

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Splits on '/' only and drops empty pieces: "a//b/" gives {"a", "b"} and "" gives none;
// backslashes stay inside a level.
std::vector<std::string> SplitLevels(const std::string& relative)
{
    std::vector<std::string> levels;
    size_t pos = 0;
    while (pos <= relative.size()) {
        size_t next = relative.find('/', pos);
        if (next == std::string::npos)
            next = relative.size();
        if (next > pos)
            levels.push_back(relative.substr(pos, next - pos));
        pos = next + 1;
    }
    return levels;
}

// Each level is created under the previous result, so out always holds the deepest folder made so
// far; on failure it is that last good folder (base if the first level fails), which callers log.
uint32_t MakePrivateLevels(const std::string& base, const std::vector<std::string>& levels, std::string& out)
{
    out = base;
    for (const auto& level : levels) {
        std::string made;
        uint32_t error = platform::MakePrivateFolders(out, {level}, made);
        if (error != ERROR_SUCCESS)
            return error;
        out = made;
    }
    return ERROR_SUCCESS;
}

// Removes name in the folder dirFd: a link or file by itself, a folder with
// everything in it; links are never followed.
int RemoveAt(int dirFd, const char* name, int depth)
{
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a non-folder, so the link itself is
    // unlinked and its target is untouched.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dirFd, name, 0) == 0 ? 0 : errno;
    if (depth >= kMaxDeleteDepth)
        return ELOOP;
    // O_NOFOLLOW makes the open fail if the entry became a link after fstatat, instead of
    // descending into the link's target.
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // On success the DIR owns fd and closedir closes it; only when fdopendir fails is fd closed by
    // hand.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int error = errno;
        close(fd);
        return error;
    }
    // Names are gathered before any removal so the folder is not changed while readdir walks it.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string child = entry->d_name;
        if (child != "." && child != "..")
            names.push_back(child);
    }
    // The first error is kept but removal goes on, and the folder itself is removed only when
    // every child went.
    int result = 0;
    for (const auto& child : names) {
        // dirfd(dir) is the child folder's descriptor, so child names resolve inside it.
        int error = RemoveAt(dirfd(dir), child.c_str(), depth + 1);
        if (error != 0 && result == 0)
            result = error;
    }
    closedir(dir);
    if (result != 0)
        return result;
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool MatchesPattern(const std::string& pattern, const std::string& name)
{
    if (pattern == "*.*" || pattern == "*")
        return true;  // as on Windows, also names without a dot
    // FNM_PERIOD requires a leading dot to be matched literally, so "*.log" skips ".x.log", though
    // the "*" shortcut above removes it.
    return fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

}  // namespace

// An empty folder passes name to Open as is; otherwise folder and name are joined. The holder's
// module is replaced on success or reset on failure, lastError is 0 or the Open code, and owns
// decides what FreeLibraryHandle does later.
LibraryHolder& LoadLibraryFromFolder(LibraryHolder& holder, WStringView name, WStringView folder, int owns)
{
    holder.owns = owns;
    holder.lastError = 0;
    std::string file = Narrow(name);
    if (!folder.empty()) {
        WString path(folder);
        AppendToPath(path, name);
        file = Narrow(path);
    }
    auto module = std::make_unique<platform::DynamicLibrary>();
    uint32_t error = module->Open(file);
    if (error == ERROR_SUCCESS) {
        holder.module = std::move(module);
        return holder;
    }
    holder.module.reset();
    holder.lastError = error;
    CLogMan* log = GetThreadLog();
    // The error is logged only when the thread has an open log.
    if (log && log->IsOpen())
        LOG_LINE(FormatHexForLog(error) + u" " + WString(name), LOG_LEVEL_ERROR);
    return holder;
}

void FreeLibraryHandle(LibraryHolder& holder)
{
    if (!holder.module)
        return;
    if (holder.owns)
        holder.module.reset();
    else
        (void)holder.module.release();  // someone else's reference stays loaded
}

namespace {

WString FormatIdBytes(uint8_t (&bytes)[16], uint8_t version)
{
    // Sets the version nibble in byte 6 and the 10xx variant bits in byte 8 of the RFC 4122
    // layout: 0x40 marks version 4, 0x50 version 5.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | version);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string hex;
    HexEncode(bytes, sizeof bytes, hex);
    // Made whole at once: a data file keeps one for each item.
    WString id;
    id.reserve(hex.size() + 4);
    // Dashes before hex digits 8, 12, 16 and 20 give 8-4-4-4-12 groups, 36 units in all, hence the
    // reserve.
    for (size_t i = 0; i < hex.size(); ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            id += u'-';
        id += static_cast<char16_t>(hex[i]);
    }
    return id;
}

}  // namespace

WString MakeNamedId(std::string_view name)
{
    platform::Sha256Context hash;
    hash.Update(name.data(), name.size());
    uint8_t digest[32];
    hash.Finish(digest);
    // all zero when the library refused: one id for every name
    if (std::all_of(digest, digest + sizeof digest, [](uint8_t b) { return b == 0; }))
        return WString();
    // The id uses the first 16 of the 32 digest bytes, so one name always gives one id.
    uint8_t bytes[16];
    std::copy(digest, digest + sizeof bytes, bytes);
    return FormatIdBytes(bytes, 0x50);
}

WString MakeUniqueId()
{
    uint8_t bytes[16];
    size_t got = 0;
    // getrandom may fill fewer bytes than asked; EINTR is retried, and any other error stops with
    // the buffer part filled, which leads to the fallback below.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got == sizeof bytes)
        return FormatIdBytes(bytes, 0x40);
    // No randomness: the time, a counter and the computer's name.
    WString id = FormatDateTime(GetCurrentDateTimeSeconds(), u"%Y%m%dT%H%M%S");
    WString computer;
    platform::ReadComputerName(computer);
    // Keeps the first 15 units of the computer name, so the id reads stamp, '-', counter, '@',
    // short name.
    computer.resize(platform::CutToUnits(computer, 15).size());
    return id + platform::FormatW(u"-%d@%s", g_uniqueCounter.fetch_add(1), computer);
}

// The expression and function arguments are ignored; a null file logs an empty source name.
void OnInvalidParameter(const char16_t*, const char16_t*, const char16_t* file, unsigned line)
{
    CLogMan* log = GetThreadLog();
    if (!log || !log->IsOpen())
        return;
    std::string source = file ? Narrow(file) : std::string();
    CLogMan::LogMessage(log, u"Invalid parameter detected", LOG_LEVEL_ERROR, source.c_str(), static_cast<int>(line));
}

bool GetSpecialFolderPath(WString& path, int folderId, bool create)
{
    path.clear();
    std::string folder;
    bool perUser = true;
    // CSIDL_FLAG_CREATE is masked off so flagged ids map like plain ones; any other id logs
    // E_INVALIDARG and returns false with path empty.
    switch (folderId & ~CSIDL_FLAG_CREATE) {
    case CSIDL_APPDATA: folder = platform::GetXdgConfigHome(); break;
    case CSIDL_LOCAL_APPDATA: folder = platform::GetXdgDataHome(); break;
    case CSIDL_COMMON_APPDATA: {
        folder = platform::GetMachineFolder();
        perUser = false;
        break;
    }
    default: LOG_ERROR(E_INVALIDARG); return false;
    }
    if (create || (folderId & CSIDL_FLAG_CREATE)) {
        // Creation is asked for by either the argument or the flag; per-user folders get mode
        // 0700, the machine folder 0755.
        uint32_t error = platform::MakeFolderTree(folder, perUser ? 0700 : 0755);
        if (error != ERROR_SUCCESS) {
            LOG_ERROR(HRESULT_FROM_WIN32(error));
            return false;
        }
    }
    path = Wide(folder);
    return true;
}

WString GetProductDataFolder(int folderId)
{
    WString base;
    // Always asks for the base folder to be created.
    if (!GetSpecialFolderPath(base, folderId, true)) {
        LOG_LINE(platform::FormatW(u"%d", folderId), LOG_LEVEL_ERROR);
        return {};
    }
    std::string out;
    uint32_t error;
    // The machine folder gets base/maker/product in one 0755 call; per-user bases get the two
    // levels through MakePrivateLevels.
    if ((folderId & ~CSIDL_FLAG_CREATE) == CSIDL_COMMON_APPDATA) {
        out = Narrow(base) + "/" + Narrow(MakerName()) + "/" + Narrow(ProductName());
        error = platform::MakeFolderTree(out, 0755);
    } else {
        error = MakePrivateLevels(Narrow(base), {Narrow(MakerName()), Narrow(ProductName())}, out);
    }
    if (error != ERROR_SUCCESS) {
        LOG_ERROR(static_cast<HRESULT>(error));
        return {};
    }
    return Wide(out);
}

// Levels are state home, maker, "Logs", then the '/' pieces of name and of subfolder: name
// "App/Sub" and an empty subfolder give {maker, "Logs", "App", "Sub"}.
WString GetLogFolder(WStringView name, WStringView subfolder)
{
    std::string base = platform::GetXdgStateHome();
    std::vector<std::string> levels = {Narrow(MakerName()), "Logs"};
    for (const auto& level : SplitLevels(Narrow(name)))
        levels.push_back(level);
    for (const auto& level : SplitLevels(Narrow(subfolder)))
        levels.push_back(level);
    std::string out;
    uint32_t error = MakePrivateLevels(base, levels, out);
    if (error != ERROR_SUCCESS) {
        // out here is the deepest folder that was made, not the wanted one.
        CLogMan::LogError(GetThreadLog(), static_cast<HRESULT>(error), Wide(out), u"", LOG_LEVEL_ERROR, __FILE__,
                          __LINE__);
        LOG_LINE(Wide(out), LOG_LEVEL_ERROR);
        return {};
    }
    return Wide(out);
}

WString BuildLogFilePath(WStringView folderName, WStringView subfolder, WStringView nameFormat, WStringView argument)
{
    WString folder = GetLogFolder(folderName, subfolder);
    if (folder.empty())
        return {};
    // nameFormat receives argument as its value and ".txt" is added to the result.
    AppendToPath(folder, platform::FormatW(nameFormat, argument) + u".txt");
    return folder;
}

WString GetTempFolder(WStringView subfolder)
{
    std::string root = platform::GetTempRoot();
    // The root plus a terminator must fit kMaxPath, or an empty string is returned.
    if (root.size() + 1 > kMaxPath) {
        LOG_LINE(platform::FormatW(u"%u %u", static_cast<unsigned>(root.size() + 1),
                                   static_cast<unsigned>(ERROR_INSUFFICIENT_BUFFER)),
                 LOG_LEVEL_ERROR);
        return {};
    }
    // A slash is added unless the root is "/", so an empty subfolder returns the root ending in
    // one slash.
    WString path = Wide(root == "/" ? root : root + "/");
    if (subfolder.empty())
        return path;
    // joined serves only the log message; the returned path comes from MakePrivateLevels.
    WString joined = path;
    AppendToPath(joined, subfolder);
    // The temporary root is shared with other users: our folder must be ours alone.
    std::string out;
    uint32_t error = MakePrivateLevels(root, SplitLevels(Narrow(subfolder)), out);
    if (error != ERROR_SUCCESS) {
        CLogMan::LogError(GetThreadLog(), static_cast<HRESULT>(error), joined, u"", LOG_LEVEL_ERROR, __FILE__,
                          __LINE__);
        return {};
    }
    return Wide(out);
}

WString CreateTempFile(WStringView subfolder)
{
    WString folder = GetTempFolder(subfolder);
    if (folder.empty())
        return {};
    std::string pattern = Narrow(folder);
    if (pattern.back() != '/')
        pattern += '/';
    pattern += Narrow(GetProductString(PS_PRODUCT_CODE)) + "XXXXXX.tmp";
    // mkstemps keeps the 4-unit ".tmp" suffix, replaces the six X with a unique part and creates
    // the file exclusively; the descriptor is closed at once, leaving an empty file the caller
    // opens by name.
    int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) {
        LOG_ERROR(HRESULT_FROM_WIN32(platform::Win32ErrorFromErrno(errno)));
        return {};
    }
    close(fd);
    return Wide(pattern);
}

void AppendToPath(WString& path, WStringView name)
{
    // When the sum exceeds kMaxAppendedPath, both parts are logged and path is left unchanged.
    if (name.size() + path.size() + 3 > kMaxAppendedPath) {
        LOG_LINE(path, LOG_LEVEL_ERROR);
        LOG_LINE(WString(name), LOG_LEVEL_ERROR);
        return;
    }
    size_t start = 0;
    // Leading separators are skipped so name cannot restart at the root: "/tmp" and "//a" give
    // "/tmp/a", and a name of only separators changes nothing.
    while (start < name.size() && IsSeparator(name[start]))
        ++start;
    WStringView rest = name.substr(start);
    if (rest.empty())
        return;
    // No separator is added to an empty path or one that already ends in one: "" and "a" give "a".
    if (!path.empty() && !IsSeparator(path.back()))
        path += u'/';
    path += rest;
}

uint32_t CreateFolderTree(WStringView path)
{
    uint32_t error = platform::MakeFolderTree(Narrow(path), 0777);
    if (error != ERROR_SUCCESS)
        CLogMan::LogError(GetThreadLog(), static_cast<HRESULT>(error), u"", path, LOG_LEVEL_ERROR, __FILE__, __LINE__);
    return error;
}

void SplitFileExtension(WStringView path, WString& before, WString& extension)
{
    // "dir.v2/file" has its dot before the separator, so all of it is before and the extension is
    // empty; "a/b.tar.gz" gives "a/b.tar" and "gz".
    size_t lastSeparator = path.find_last_of(u"/\\");
    size_t dot = path.rfind(u'.');
    // A dot in a folder name is no extension.
    if (dot == WStringView::npos || (lastSeparator != WStringView::npos && dot < lastSeparator)) {
        before.assign(path);
        extension.clear();
        return;
    }
    before.assign(path.substr(0, dot));
    extension.assign(path.substr(dot + 1));
}

void SplitFolderAndName(WStringView path, WString& folder, WString& name)
{
    folder.clear();
    name.clear();
    // Spaces, tabs, CR and LF are trimmed at both ends; an all-blank path leaves both outputs
    // empty.
    size_t first = path.find_first_not_of(u" \t\r\n");
    if (first == WStringView::npos)
        return;
    size_t last = path.find_last_not_of(u" \t\r\n");
    WStringView trimmed = path.substr(first, last - first + 1);
    size_t separator = trimmed.find_last_of(u"/\\");
    if (separator == WStringView::npos) {
        name.assign(trimmed);
        return;
    }
    // The folder keeps its trailing separator: "/a/b.txt" gives "/a/" and "b.txt".
    folder.assign(trimmed.substr(0, separator + 1));
    name.assign(trimmed.substr(separator + 1));
}

bool FileExists(WStringView path)
{
    if (path.empty())
        return false;
    struct stat st {};
    // stat follows links, and anything that is not a folder counts as a file.
    return stat(Narrow(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

DWORD FolderExists(WStringView path)
{
    if (path.empty() || path.size() > kMaxAppendedPath)
        return 0;
    // A trailing separator is dropped except on a one-unit path, so "/" is still tested as itself.
    if (path.size() > 1 && IsSeparator(path.back()))
        path.remove_suffix(1);
    struct stat st {};
    return stat(Narrow(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0x10 : 0;
}

// The second argument is ignored. A path longer than kMaxPath returns -1, logged only when the
// thread log is open.
int DeleteFileOrFolder(WStringView path, BOOL)
{
    // Temporary and working folders have no recycle bin here: deletion is always permanent.
    if (path.size() > kMaxPath) {
        CLogMan* log = GetThreadLog();
        if (log && log->IsOpen())
            LOG_LINE(WString(path), LOG_LEVEL_ERROR);
        return -1;
    }
    std::string full = Narrow(path);
    // Trailing slashes are stripped but "/" stays, and its empty last part is then rejected.
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    if (full.empty())
        return static_cast<int>(LOG_ERROR(static_cast<HRESULT>(ERROR_INVALID_NAME)));
    size_t slash = full.rfind('/');
    // "a" gives folder "." and last "a"; "/x" gives "/" and "x"; "/tmp/a/" gives "/tmp" and "a".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    std::string last = slash == std::string::npos ? full : full.substr(slash + 1);
    // Rejecting "." and ".." keeps deletion from reaching the folder itself or its parent.
    if (last.empty() || last == "." || last == "..")
        return static_cast<int>(LOG_ERROR(static_cast<HRESULT>(ERROR_INVALID_NAME)));

    // Only the last part may hold wildcards; the folder part is taken literally.
    bool wildcard = last.find_first_of("*?") != std::string::npos;
    // Emptying a folder goes through that folder itself, never through a link to it.
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (wildcard ? O_NOFOLLOW : 0));
    if (dirFd < 0) {
        int error = static_cast<int>(platform::Win32ErrorFromErrno(errno));
        return static_cast<int>(LOG_ERROR(static_cast<HRESULT>(error)));
    }
    int result = 0;
    if (!wildcard) {
        result = RemoveAt(dirFd, last.c_str(), 0);
    } else if (DIR* dir = fdopendir(dup(dirFd))) {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && MatchesPattern(last, name))
                names.push_back(name);
        }
        closedir(dir);
        // Every match is tried; the first error is kept for the result.
        for (const auto& name : names) {
            int error = RemoveAt(dirFd, name.c_str(), 0);
            if (error != 0 && result == 0)
                result = error;
        }
    } else {
        result = errno;
    }
    close(dirFd);
    if (result != 0) {
        int error = static_cast<int>(platform::Win32ErrorFromErrno(result));
        return static_cast<int>(LOG_ERROR(static_cast<HRESULT>(error)));
    }
    return 0;
}

namespace {
// Returns 1 for the UTF-8 mark EF BB BF, 2 for FE FF (UTF-16 big-endian), 3 for FF FE (UTF-16
// little-endian) and 0 otherwise; logWrongThird is set when EF BB lacks BF, including when only
// two bytes exist.
int BomOf(const uint8_t* b, size_t n, bool& logWrongThird)
{
    logWrongThird = false;
    if (n < 2)
        return 0;
    if (b[0] == 0xFF && b[1] == 0xFE)
        return 3;
    if (b[0] == 0xFE && b[1] == 0xFF)
        return 2;
    if (b[0] == 0xEF && b[1] == 0xBB) {
        if (n >= 3 && b[2] == 0xBF)
            return 1;
        logWrongThird = true;
    }
    return 0;
}
}  // namespace

int DetectTextFileBom(FILE* file)
{
    if (!file)
        return 0;
    // The caller's position is saved and restored, so reading goes on where it was; if the restore
    // fails, 0 is returned even after a mark was found.
    long saved = ftell(file);
    if (saved < 0 || fseek(file, 0, SEEK_SET) != 0) {
        LOG_ERROR(E_FAIL);
        return 0;
    }
    uint8_t bytes[3] = {};
    size_t n = fread(bytes, 1, 3, file);
    bool wrongThird = false;
    int result = BomOf(bytes, n, wrongThird);
    if (wrongThird)
        LOG_WARNING_TEXT(E_UNEXPECTED, u"EF BB");
    if (fseek(file, saved, SEEK_SET) != 0) {
        LOG_ERROR(E_FAIL);
        return 0;
    }
    return result;
}

int DetectFileBom(int fd)
{
    // An fd that cannot seek to 0 returns 0 at once.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0)
        return 0;
    uint8_t bytes[3] = {};
    ssize_t n = pread(fd, bytes, 3, 0);
    bool wrongThird = false;
    int result = BomOf(bytes, n > 0 ? static_cast<size_t>(n) : 0, wrongThird);
    if (wrongThird)
        LOG_WARNING_TEXT(E_UNEXPECTED, u"EF BB");
    // pread leaves the offset alone, so the fd is moved past the mark here: 3 after UTF-8, 2 after
    // UTF-16, 0 without one.
    lseek(fd, result == 1 ? 3 : (result ? 2 : 0), SEEK_SET);
    return result;
}

// Tab becomes a space, other units 1 to 31 and the listed signs are dropped, then the result is
// cut to 32 units: "a:b\tc.txt" gives "ab ctxt".
WString MakeSafeName(WStringView text)
{
    static constexpr WStringView kRemoved = u"\"&*=\\|[],<>/?.:";
    WString out;
    for (char16_t c : text) {
        if (c == u'\t')
            c = u' ';
        if ((c >= 0x01 && c <= 0x1F) || kRemoved.find(c) != WStringView::npos)
            continue;
        out += c;
    }
    out.resize(platform::CutToUnits(out, 32).size());
    return out;
}

// "%%" prints a literal percent sign: 5 gives "5%".
WString FormatPercent(int n) { return platform::FormatW(u"%d%%", n); }

int ClearText(WString& text)
{
    text.clear();
    return 0;
}

// Each unit goes through AsciiLower before comparing; when one text is a prefix of the other, the
// shorter sorts first: "ab" against "ABC" gives -1.
int CompareTextNoCase(WStringView a, WStringView b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = platform::AsciiLower(a[i]);
        char16_t y = platform::AsciiLower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareText(WStringView a, WStringView b)
{
    // Compares by code unit value and clamps the result to -1, 0 or 1.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void OpenFolderAndSelect(WStringView path)
{
    std::string file = Narrow(path);
    struct stat st {};
    if (path.empty() || stat(file.c_str(), &st) != 0) {
        LOG_ERROR(1);
        return;
    }
    // For a file its containing folder is used; only the folder is handed to xdg-open, in a
    // detached process.
    std::string folder = S_ISDIR(st.st_mode) ? file : platform::FolderOfPath(file);
    if (folder.empty())
        folder = ".";
    if (!platform::LaunchDetached({"xdg-open", folder}))
        LOG_ERROR(E_FAIL);
}

COleDateTime GetCurrentDateTimeSeconds()
{
    int64_t ticks = platform::GetClock().NowUtcTicks();
    // Ticks count 100 ns, so removing the remainder of 10,000,000 drops the fraction of a second:
    // 12,345,678 becomes 10,000,000.
    ticks -= ticks % 10000000;
    FILETIME utc;
    utc.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    bool converted = false;
    FILETIME local = UtcFileTimeToLocal(utc, &converted);
    COleDateTime result = FileTimeToDateTime(local);
    // The value is kept but marked invalid when the local conversion failed.
    if (!converted)
        result.SetStatus(COleDateTime::invalid);
    return result;
}

// The third and fifth arguments are ignored, and a null handles array adds null entries.
DWORD WaitWithMessages(DWORD count, platform::WaitObject* const* handles, int, DWORD timeoutMs, DWORD)
{
    std::vector<platform::WaitObject*> list;
    platform::WaitableTimer timer;
    const bool withTimer = timeoutMs != platform::kWaitInfinite;
    // The timeout becomes a timer at index 0 and the pump waits forever, so the timer firing means
    // a timeout.
    if (withTimer) {
        timer.SetRelative(timeoutMs);
        list.push_back(&timer);
    }
    for (DWORD i = 0; i < count; ++i)
        list.push_back(handles ? handles[i] : nullptr);

    DWORD result = platform::WaitWithPump(list, platform::kWaitInfinite);
    if (result == platform::kWaitQuit) {
        LOG_ERROR(18);
    } else if (result == platform::kWaitFailed) {
        LOG_LINE(platform::FormatW(u"%u", static_cast<unsigned>(ERROR_INVALID_HANDLE)), LOG_LEVEL_INFO);
    } else if (withTimer) {
        // Indices shift down to match the caller's array: with a timer, a result of 2 means
        // handles[1].
        result = result == 0 ? platform::kWaitTimeout : result - 1;
    }
    if (withTimer)
        timer.Cancel();
    return result;
}

namespace {
WString OwnModuleFile() { return Wide(platform::GetOwnModulePath()); }
}  // namespace

// A null path reads this module's own file; beta is 1 only when SpecialBuild reads "beta" after
// AsciiLower.
DWORD GetModuleVersion(const char16_t* path, int* beta)
{
    if (beta)
        *beta = 0;
    WString file = path ? WString(path) : OwnModuleFile();
    if (file.empty()) {
        LOG_ERROR(static_cast<HRESULT>(ERROR_MOD_NOT_FOUND));
        return 0;
    }
    CFileVersionInfo info(file);
    WORD words[4] = {};
    if (!info.Read() || !info.GetFileVersion(words)) {
        LOG_ERROR(static_cast<HRESULT>(ERROR_RESOURCE_TYPE_NOT_FOUND));
        return 0;
    }
    if (beta) {
        CString special;
        *beta = info.QueryString(u"SpecialBuild", special) && platform::AsciiLower(special) == u"beta" ? 1 : 0;
    }
    return (static_cast<DWORD>(words[0] & 0xFF) << 24) | (static_cast<DWORD>(words[1] & 0xFF) << 16) |
           (static_cast<DWORD>(words[2] & 0xFF) << 8) | static_cast<DWORD>(words[3] & 0xFF);
}

WString GetModuleVersionText(const char16_t* path)
{
    WString file = path ? WString(path) : OwnModuleFile();
    // Errors print as a zero-padded hex code in brackets; without a file name nothing else is
    // added.
    if (file.empty())
        return platform::FormatW(u"(%#010x)", ERROR_MOD_NOT_FOUND);
    CFileVersionInfo info(file);
    WORD words[4] = {};
    WString text;
    if (info.Read() && info.GetFileVersion(words)) {
        CString special;
        info.QueryString(u"SpecialBuild", special);
        text = platform::FormatW(u"%d.%d.%d.%d %s", words[0], words[1], words[2], words[3], special);
    } else {
        text = platform::FormatW(u"(%#010x)", ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    return text + u" " + file;
}
