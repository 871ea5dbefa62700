#pragma once

// The entries of a log file as tests read them: level mark, text, and whether
// the entry carries its source location.

#include "common/TestEnv.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qmtr::test {

struct LogEntry {
    char level;        // '-', '.', 'W', '*'; ' ' for a continuation line
    std::string text;  // without the trailing blanks before the location
    bool located;      // carries "[File:line]"
};

std::vector<LogEntry> ParseLogLines(const std::string& fileText);

}  // namespace qmtr::test
