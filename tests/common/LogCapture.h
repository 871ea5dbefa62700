#pragma once

#include "common/TestEnv.h"
#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qmtr::test {

// A log file of its own in a fresh folder, registered as the calling thread's
// log for the life of the object.
class CapturedLog {
public:
    struct Entry {
        char level;        // '-', '.', 'W', '*'
        std::string text;  // lines joined by '\n', location tag removed
    };

    explicit CapturedLog(char mark = 'w');
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    CLogMan& Log() { return log_; }
    const std::filesystem::path& Path() const { return path_; }
    // The bytes written so far.
    std::string Text() const;
    // The entries written so far: the text after the 24-character prefix.
    std::vector<Entry> Entries() const;
    std::vector<std::string> Texts() const;

private:
    TempDir dir_;
    std::filesystem::path path_;
    CLogMan log_;
    CThreadLogScope scope_;
};

}  // namespace qmtr::test
