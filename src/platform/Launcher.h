#pragma once

// Starts a program with an argument vector, never through a shell, and does not
// wait for it. Tests install a hook that records the launch instead.

#include <functional>
#include <string>
#include <vector>

namespace platform {

// argv[0] is searched in PATH. False when the program cannot be started.
bool LaunchDetached(const std::vector<std::string>& argv);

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

}  // namespace platform
