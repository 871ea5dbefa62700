/*
 * Starts programs from argument vectors and asks the desktop for handlers and file types. Every
 * launch goes through LaunchDetached and every query through RunAndCapture. Both first check a
 * test hook under one mutex and, when none is set, resolve argv[0] with ResolveProgram. The hooks
 * are globals that the scoped hook classes swap in and restore, so hooks nest. Desktop-entry
 * lookups read files in the XDG data folders directly, the user's folder first.
 */
#include "platform/Launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

extern char** environ;

namespace platform {

namespace {
std::mutex g_hookLock;
LaunchHook g_hook;
CaptureHook g_captureHook;

constexpr size_t kMaxCapture = 64 * 1024;
constexpr size_t kMaxDesktopFileLine = 4096;

// The pointers point into the strings of argv, so argv must outlive the result; the trailing null
// ends the vector for execve and posix_spawn.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The XDG data folders, the user's first.
std::vector<std::string> DataFolders()
{
    std::vector<std::string> folders;
    std::string home = Env("XDG_DATA_HOME");
    if (home.empty() && !Env("HOME").empty())
        home = Env("HOME") + "/.local/share";
    if (!home.empty())
        folders.push_back(home);
    std::string dirs = Env("XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = "/usr/local/share:/usr/share";
    size_t start = 0;
    // Using <= lets a trailing field be read; empty fields are skipped, so
    // "/usr/share::/opt/share:" yields two folders.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        if (end > start)
            folders.push_back(dirs.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// The value of key in the given group of a desktop-entry style file.
std::string ReadKeyOfGroup(const std::string& file, const std::string& group, const std::string& key)
{
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (line.size() > kMaxDesktopFileLine)
            continue;
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[" + group + "]";
            continue;
        }
        // The key must start the line and be followed at once by '='; the first match in the group
        // wins, and a missing file yields empty.
        if (inGroup && line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

std::string TrimLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}
}  // namespace

std::string ResolveProgram(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    std::string dirs = Env("PATH");
    if (dirs.empty())
        dirs = "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // An empty PATH entry stands for the current folder: "/bin::/usr/bin:" tries /bin/x, ./x,
    // /usr/bin/x and then ./x again.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

bool LaunchDetached(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return false;
    {
        std::lock_guard guard(g_hookLock);
        // The hook replaces the whole launch, program lookup included, and runs with the lock
        // held.
        if (g_hook)
            return g_hook(argv);
    }
    std::string program = ResolveProgram(argv[0]);
    if (program.empty())
        return false;
    std::vector<char*> args = ArgvOf(argv);
    // A middle process that exits at once leaves the program to init, so no
    // zombie is left behind and nobody waits for it. Between fork and exec only
    // async-signal-safe calls are made.
    pid_t middle = fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        // The new session detaches the program from the caller's session and controlling terminal.
        setsid();
        pid_t pid = fork();
        if (pid == 0) {
            execve(program.c_str(), args.data(), environ);
            _exit(127);
        }
        // The middle process reports only whether the second fork worked, so true means the
        // program was forked, not that execve succeeded.
        _exit(pid > 0 ? 0 : 127);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunAndCapture(const std::vector<std::string>& argv, std::string& output, uint32_t timeoutMs)
{
    output.clear();
    if (argv.empty() || argv[0].empty())
        return false;
    {
        std::lock_guard guard(g_hookLock);
        if (g_captureHook)
            return g_captureHook(argv, output);
    }
    const std::string program = ResolveProgram(argv[0]);
    if (program.empty())
        return false;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the child; dup2 gives fd 1 a copy without that flag, so the
    // program keeps only its standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args = ArgvOf(argv);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read sees end of file once the program and anything it
    // started close their standard output.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return false;
    }
    // A timeout of 0 expires at once: the loop reports a timeout, the program is killed and the
    // call returns false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        // After a signal the wait restarts with the time then left.
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll error other than EINTR ends reading without killing, and the call still waits for
        // the program to end.
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Output past 64 KiB is still read and dropped so the program never blocks on a full pipe;
        // with 65,000 bytes held, a 4096-byte read adds only 536.
        if (output.size() < kMaxCapture)
            output.append(buffer, std::min(static_cast<size_t>(n), kMaxCapture - output.size()));
    }
    close(pipeFds[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> SplitCommandLine(const std::string& command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        // A backslash takes the next character literally, blank or quote alike; a backslash at the
        // very end is kept as itself.
        if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            inWord = true;
        } else if (c == '"') {
            // Quotes are dropped and only toggle grouping; "" gives an empty word because inWord
            // is set, and an unclosed quote runs to the end.
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

bool OpenWithDefaultHandler(const std::string& target) { return LaunchDetached({"xdg-open", target}); }

bool OpenInBrowser(const std::string& url)
{
    const std::string browsers = Env("BROWSER");
    size_t start = 0;
    // An empty $BROWSER skips the loop and goes straight to the default handler; empty entries
    // split to nothing and are passed over.
    while (start < browsers.size()) {
        size_t end = browsers.find(':', start);
        if (end == std::string::npos)
            end = browsers.size();
        std::vector<std::string> argv = SplitCommandLine(browsers.substr(start, end - start));
        start = end + 1;
        if (argv.empty())
            continue;
        bool placed = false;
        for (auto& arg : argv) {
            for (size_t at = arg.find("%s"); at != std::string::npos; at = arg.find("%s", at + url.size())) {
                arg.replace(at, 2, url);
                placed = true;
            }
        }
        if (!placed)
            argv.push_back(url);
        if (LaunchDetached(argv))
            return true;
    }
    return OpenWithDefaultHandler(url);
}

bool OpenInTextEditor(const std::string& path)
{
    std::string editor = Env("VISUAL");
    if (editor.empty())
        editor = Env("EDITOR");
    std::vector<std::string> argv = SplitCommandLine(editor);
    if (argv.empty())
        return false;
    argv.push_back(path);
    return LaunchDetached(argv);
}

bool QueryDefaultHandler(const std::string& mimeType, std::string& desktopId)
{
    std::string output;
    const bool ok = RunAndCapture({"xdg-mime", "query", "default", mimeType}, output);
    // Trailing newlines, carriage returns and spaces are cut; on failure the id is cleared.
    desktopId = ok ? TrimLine(output) : std::string();
    return ok;
}

bool QueryFileType(const std::string& path, std::string& mimeType)
{
    std::string output;
    const bool ok = RunAndCapture({"xdg-mime", "query", "filetype", path}, output);
    mimeType = ok ? TrimLine(output) : std::string();
    // Unlike QueryDefaultHandler, an empty answer also counts as failure.
    return ok && !mimeType.empty();
}

std::string FindRegisteredHandler(const std::string& mimeType)
{
    for (const auto& folder : DataFolders()) {
        const std::string list = ReadKeyOfGroup(folder + "/applications/mimeinfo.cache", "MIME Cache", mimeType);
        // The value is a ';'-separated list: "a.desktop;b.desktop;" gives "a.desktop"; a folder
        // without the cache or key gives empty and the next folder is tried.
        const std::string first = list.substr(0, list.find(';'));
        if (!first.empty())
            return first;
    }
    return {};
}

std::string FindDesktopEntryExec(const std::string& desktopId)
{
    // An id holding '/' is refused, so the lookup stays inside each folder's applications
    // directory.
    if (desktopId.empty() || desktopId.find('/') != std::string::npos)
        return {};
    for (const auto& folder : DataFolders()) {
        const std::string file = folder + "/applications/" + desktopId;
        if (access(file.c_str(), R_OK) != 0)
            continue;
        // The first readable file wins, even when it has no Exec line; later folders are then not
        // searched.
        return ReadKeyOfGroup(file, "Desktop Entry", "Exec");
    }
    return {};
}

ScopedLaunchHook::ScopedLaunchHook(LaunchHook hook)
{
    std::lock_guard guard(g_hookLock);
    // The previous hook is kept and put back in the destructor, so hook objects must end in
    // reverse order of creation to restore the right one.
    previous_ = std::move(g_hook);
    g_hook = std::move(hook);
}

ScopedLaunchHook::~ScopedLaunchHook()
{
    std::lock_guard guard(g_hookLock);
    g_hook = std::move(previous_);
}

ScopedCaptureHook::ScopedCaptureHook(CaptureHook hook)
{
    std::lock_guard guard(g_hookLock);
    previous_ = std::move(g_captureHook);
    g_captureHook = std::move(hook);
}

ScopedCaptureHook::~ScopedCaptureHook()
{
    std::lock_guard guard(g_hookLock);
    g_captureHook = std::move(previous_);
}

}  // namespace platform
