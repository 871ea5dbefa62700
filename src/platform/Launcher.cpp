#include "platform/Launcher.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace platform {

namespace {
std::mutex g_hookLock;
LaunchHook g_hook;

// The executable file argv[0] names, searched in PATH when it holds no '/'.
std::string ResolveProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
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
}  // namespace

bool LaunchDetached(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return false;
    {
        std::lock_guard guard(g_hookLock);
        if (g_hook)
            return g_hook(argv);
    }
    std::string program = ResolveProgram(argv[0]);
    if (program.empty())
        return false;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // A middle process that exits at once leaves the program to init, so no
    // zombie is left behind and nobody waits for it. Between fork and exec only
    // async-signal-safe calls are made.
    pid_t middle = fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        setsid();
        pid_t pid = fork();
        if (pid == 0) {
            execve(program.c_str(), args.data(), environ);
            _exit(127);
        }
        _exit(pid > 0 ? 0 : 127);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ScopedLaunchHook::ScopedLaunchHook(LaunchHook hook)
{
    std::lock_guard guard(g_hookLock);
    previous_ = std::move(g_hook);
    g_hook = std::move(hook);
}

ScopedLaunchHook::~ScopedLaunchHook()
{
    std::lock_guard guard(g_hookLock);
    g_hook = std::move(previous_);
}

}  // namespace platform
