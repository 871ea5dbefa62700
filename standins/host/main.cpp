// qmtr-host: plays the host program over the data-file engine, so the system
// can be used and tested as a person would: create a data file, add events and
// tasks, list and delete them.

#include "standins/host/DataFileCommands.h"
#include "standins/host/HostLibraries.h"
#include "standins/host/InterfaceCommands.h"
#include "standins/host/SupportCommands.h"
#include "standins/host/SyncCommands.h"

#include <cstdio>

namespace {

constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv)
{
    UseLibrariesInstallation();
    UseTestClockOffset();
    UseTestClockShift();
    if (argc >= 2) {
        if (const int exitCode = RunSyncCommand({argv + 1, argv + argc}, stdout, stderr); exitCode >= 0)
            return exitCode;
        if (const int exitCode = RunInterfaceCommand(argv[1], argc, argv); exitCode >= 0)
            return exitCode;
        if (const int exitCode = RunSupportCommand(argv[1], argc, argv); exitCode >= 0)
            return exitCode;
    }
    if (argc < 3) {
        std::fputs(standin::host::kDataFileCommandsUsage, stderr);
        std::fputs(kSyncCommandsUsage, stderr);
        std::fputs(kInterfaceCommandsUsage, stderr);
        std::fputs(kSupportCommandsUsage, stderr);
        return kExitUsage;
    }
    return standin::host::RunDataFileCommand({argv + 1, argv + argc}, stdout, stderr);
}
