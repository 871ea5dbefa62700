#pragma once

// The one launcher of the system: starts programs with an argument vector,
// never through a shell, and does not wait for them; asks the desktop (the
// xdg-utils) for default handlers; opens addresses in the user's browser
// ($BROWSER, else the desktop's handler), files with their default handler
// (xdg-open) and text files in the user's editor ($VISUAL, $EDITOR). Tests
// install hooks that record launches and answer queries instead.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// argv[0] is searched in PATH. False when the program cannot be started.
bool LaunchDetached(const std::vector<std::string>& argv);

// Runs a program to its end (killed after timeoutMs) and gives its standard
// output, at most 64 KiB; standard input and error are /dev/null. False when
// it cannot be started, is killed or ends with a status other than 0.
bool RunAndCapture(const std::vector<std::string>& argv, std::string& output, uint32_t timeoutMs = 5000);

// The executable file a program name stands for: a name with '/' as it is, else
// searched in PATH; empty when there is no such executable file.
std::string ResolveProgram(const std::string& name);

// Splits a command line into words the way desktop entries and $BROWSER quote
// them: blanks separate, double quotes group, a backslash takes the next
// character. Nothing is expanded.
std::vector<std::string> SplitCommandLine(const std::string& command);

// Opens a file, folder or address with the desktop's default handler.
bool OpenWithDefaultHandler(const std::string& target);
// Opens a web address: each command of $BROWSER (':'-separated; "%s" stands for
// the address, else it is appended) in turn, then the default handler.
bool OpenInBrowser(const std::string& url);
// Opens a file in the editor $VISUAL or $EDITOR names; false when neither is
// set or it cannot be started.
bool OpenInTextEditor(const std::string& path);

// The desktop's answers; false when they cannot be asked (no xdg-utils).
// The desktop entry id of the default handler of a MIME type or URL scheme
// ("text/plain", "x-scheme-handler/mailto"); empty when there is none.
bool QueryDefaultHandler(const std::string& mimeType, std::string& desktopId);
// The MIME type of a file.
bool QueryFileType(const std::string& path, std::string& mimeType);
// The first desktop entry the installed applications register for a MIME type
// (their cache in the XDG data folders); empty when none does.
std::string FindRegisteredHandler(const std::string& mimeType);
// The Exec line of a desktop entry found in the XDG data folders; empty when not found.
std::string FindDesktopEntryExec(const std::string& desktopId);

using LaunchHook = std::function<bool(const std::vector<std::string>& argv)>;
// Replaces the real launch for the life of the object.
class ScopedLaunchHook {
public:
    explicit ScopedLaunchHook(LaunchHook hook);
    ~ScopedLaunchHook();
    ScopedLaunchHook(const ScopedLaunchHook&) = delete;
    ScopedLaunchHook& operator=(const ScopedLaunchHook&) = delete;

private:
    LaunchHook previous_;
};

using CaptureHook = std::function<bool(const std::vector<std::string>& argv, std::string& output)>;
// Replaces RunAndCapture for the life of the object.
class ScopedCaptureHook {
public:
    explicit ScopedCaptureHook(CaptureHook hook);
    ~ScopedCaptureHook();
    ScopedCaptureHook(const ScopedCaptureHook&) = delete;
    ScopedCaptureHook& operator=(const ScopedCaptureHook&) = delete;

private:
    CaptureHook previous_;
};

}  // namespace platform
