#include "common/LogCapture.h"

#include "common/LogLines.h"

namespace qmtr::test {

CapturedLog::CapturedLog(char mark) : path_(dir_ / "log.txt")
{
    if (log_.Open(platform::ToUtf16(path_.string()), mark, FALSE, 0, 0) != 0)
        throw std::runtime_error("cannot open a test log in " + dir_.Path().string());
    scope_ = CGlobalThreadMap::SetCurrentThreadLog(&log_);
}

std::string CapturedLog::Text() const { return ReadWholeFile(path_); }

std::vector<CapturedLog::Entry> CapturedLog::Entries() const
{
    std::vector<Entry> entries;
    for (const LogEntry& line : ParseLogLines(Text())) {
        // a further line of an entry: its text after the indent under the level mark
        if (line.level == ' ' && !entries.empty())
            entries.back().text += "\n" + (line.text.size() > 24 ? line.text.substr(24) : std::string());
        else
            entries.push_back({line.level, line.text});
    }
    return entries;
}

std::vector<std::string> CapturedLog::Texts() const
{
    std::vector<std::string> texts;
    for (const auto& entry : Entries())
        texts.push_back(entry.text);
    return texts;
}

}  // namespace qmtr::test
