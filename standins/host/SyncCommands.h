#pragma once

// The host stand-in's synchronization commands (sync, connect, stop) and the
// installer's and settings sheet's values they need (install, setting).

#include <string>

extern const char kSyncCommandsUsage[];

// The command's exit code, or -1 when the command is none of these.
int RunSyncCommand(const std::string& command, int argc, char** argv);
