#include "common/ProcessRunner.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace qmtr::test {

std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ProcessRun RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string command = ShellQuote(program);
    for (const auto& argument : arguments)
        command += " " + ShellQuote(argument);
    return RunShell(command);
}

ProcessRun RunShell(const std::string& command)
{
    ProcessRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace qmtr::test
