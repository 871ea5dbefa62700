#pragma once

// The host stand-in's synchronization commands (sync, connect, stop) and the
// installer's and settings sheet's values they need (install, setting).

#include <cstdio>
#include <string>
#include <vector>

extern const char kSyncCommandsUsage[];

// Runs the command arguments[0] with the arguments after it; what it shows goes
// to out, its complaints to err. Gives the exit code, or -1 when the command is
// none of these.
int RunSyncCommand(const std::vector<std::string>& arguments, FILE* out, FILE* err);
