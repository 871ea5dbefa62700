#pragma once

// The host's commands on a data file: create, add-event, add-task, list, edit,
// delete, check and compact. Whole-run tests run them through the same code in
// their own process, so that a change made as the user costs no host process.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace standin::host {

extern const char kDataFileCommandsUsage[];

// Runs the command arguments[0] with the arguments after it; what it shows goes
// to out, its complaints to err. The data file is open only while the command
// runs. Gives the exit code.
int RunDataFileCommand(const std::vector<std::string>& arguments, FILE* out, FILE* err);

struct CommandRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A command run in this process as the program would run it, with what it
// writes to its output and its complaints kept as text.
CommandRun RunCapturing(const std::function<int(FILE* out, FILE* err)>& command);
CommandRun RunDataFileCommandHere(const std::vector<std::string>& arguments);

}  // namespace standin::host
