#include "common/LogLines.h"

#include <regex>
#include <sstream>

namespace qmtr::test {

std::vector<LogEntry> ParseLogLines(const std::string& fileText)
{
    // "[s] YY-MM-DD hh:mm:ss - text<padding>[File.cpp:123]", or a text too long
    // for the padding and " - [File.cpp:123]"
    static const std::regex entry(
        R"(^\[.\] \d+-\d\d-\d\d \d\d:\d\d:\d\d (.) (.*?)((?:\s+-)?\s+\[[A-Za-z0-9_.]+:\d+\])?\s*$)");
    std::vector<LogEntry> lines;
    std::istringstream text(fileText);
    std::string line;
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch match;
        if (std::regex_match(line, match, entry))
            lines.push_back({match[1].str()[0], match[2].str(), match[3].matched});
        else if (!line.empty())
            lines.push_back({' ', line, false});
    }
    return lines;
}

}  // namespace qmtr::test
