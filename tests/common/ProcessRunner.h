#pragma once

// Runs a program as a person would, through the shell, and keeps its output.

#include <string>
#include <vector>

namespace qmtr::test {

struct ProcessRun {
    int status = -1;  // the exit code, -1 when it did not exit normally
    std::string out;  // standard output and error together
};

// Each argument is quoted for the shell.
ProcessRun RunProgram(const std::string& program, const std::vector<std::string>& arguments);
// A whole shell command line, as it stands (quote its words with ShellQuote).
ProcessRun RunShell(const std::string& command);
std::string ShellQuote(const std::string& s);

}  // namespace qmtr::test
