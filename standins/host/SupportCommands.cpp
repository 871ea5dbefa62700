// The host stand-in's support command: loads the interface library as the host
// does and runs its support sequence (pack the logs under the progress window,
// hand the package to the support mail), then prints the package's path.

#include "standins/host/SupportCommands.h"

#include "platform/DynamicLibrary.h"
#include "standins/host/HostLibraries.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxPath = 4096;

int SendLogs(int argc, char** argv)
{
    int mode = 1;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mode" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || value < 0 || value > 2) {
                std::fprintf(stderr, "qmtr-host: --mode must be 0, 1 or 2\n");
                return kExitUsage;
            }
            mode = static_cast<int>(value);
        } else {
            std::fprintf(stderr, "qmtr-host: send-logs takes only --mode N\n");
            return kExitUsage;
        }
    }
    // Kept loaded, as a host keeps its plug-ins: the mail thread may outlive the call.
    static auto* library = new platform::DynamicLibrary;
    const std::string path = InterfaceLibraryPath();
    if (library->Open(path) != 0) {
        std::fprintf(stderr, "qmtr-host: cannot load %s\n", path.c_str());
        return kExitFailure;
    }
    using SendLogsFn = int (*)(int mode, char* buffer, int size);
    auto send = reinterpret_cast<SendLogsFn>(library->Symbol("qmtr_testhook_send_logs"));
    if (!send) {
        std::fprintf(stderr, "qmtr-host: %s has no support sequence\n", path.c_str());
        return kExitFailure;
    }
    std::vector<char> package(kMaxPath);
    send(mode, package.data(), static_cast<int>(package.size()));
    if (package[0] == '\0') {
        std::fprintf(stderr, "qmtr-host: no package was made (see the log)\n");
        return kExitFailure;
    }
    std::printf("%s\n", package.data());
    return 0;
}

}  // namespace

const char kSupportCommandsUsage[] = "       qmtr-host send-logs [--mode N]\n";

int RunSupportCommand(const std::string& command, int argc, char** argv)
{
    if (command == "send-logs")
        return SendLogs(argc, argv);
    return -1;
}
