#include "common/LogCapture.h"

#include <sstream>

namespace qmtr::test {

CapturedLog::CapturedLog(char mark) : path_(dir_ / "log.txt")
{
    if (log_.Open(platform::ToUtf16(path_.string()), mark, FALSE, 0, 0) != 0)
        throw std::runtime_error("cannot open a test log in " + dir_.Path().string());
    scope_ = CGlobalThreadMap::SetCurrentThreadLog(&log_);
}

std::string CapturedLog::Text() const { return ReadFileText(path_); }

std::vector<CapturedLog::Entry> CapturedLog::Entries() const
{
    std::vector<Entry> entries;
    std::istringstream lines(Text());
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const bool continuation = line.rfind("[", 0) != 0;
        std::string text = line.size() > 24 ? line.substr(24) : "";
        const size_t tag = text.rfind(" [");
        if (!text.empty() && text.back() == ']' && tag != std::string::npos && text.find(':', tag) != std::string::npos)
            text.erase(text.find_last_not_of(' ', tag) + 1);
        else if (!text.empty() && text.back() == ']' && text.front() == '[')
            text.clear();  // an empty entry: only the tag
        if (continuation && !entries.empty())
            entries.back().text += "\n" + text;
        else
            entries.push_back({line.size() > 22 ? line[22] : ' ', text});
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
