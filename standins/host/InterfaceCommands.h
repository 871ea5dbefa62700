#pragma once

// The host stand-in's commands of the interface library (about,
// check-updates, report-error, log-file), each a call of the library's export
// as the host program makes it. With --screenshot DIR the windows are shown
// offscreen, a PNG of each is saved into DIR, boxes are answered as --answer
// says (then with their default button), and what the library would start is
// printed instead.

#include <string>

extern const char kInterfaceCommandsUsage[];

// The command's exit code, or -1 when the command is none of these.
int RunInterfaceCommand(const std::string& command, int argc, char** argv);
