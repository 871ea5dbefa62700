#pragma once

// The host stand-in's support command: the log package and the support mail
// as an error box's Yes starts them (send-logs).

#include <string>

extern const char kSupportCommandsUsage[];

// The command's exit code, or -1 when the command is none of these.
int RunSupportCommand(const std::string& command, int argc, char** argv);
