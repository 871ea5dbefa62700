#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"
#include "framework/SupportTime.h"

#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using platform::ToUtf16;

namespace {

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int CountErrorLines(const std::string& text)
{
    int count = 0;
    for (size_t at = text.find(" * "); at != std::string::npos; at = text.find(" * ", at + 3))
        ++count;
    return count;
}

}  // namespace

TEST(ConversionLog, FailedConversionsWriteOneErrorLine)
{
    qmtr::test::TempDir dir;
    const auto path = dir / "log.txt";
    CLogMan log;
    ASSERT_EQ(log.Open(ToUtf16(path.string()), 'w', FALSE, 0, 0), 0);
    {
        CThreadLogScope scope = CGlobalThreadMap::SetCurrentThreadLog(&log);
        COleDateTime invalid;
        invalid.SetStatus(COleDateTime::invalid);
        EXPECT_EQ(LocalOleDateToUtc(invalid).GetStatus(), COleDateTime::invalid);
        // neither the zero stamp nor a good conversion writes anything
        EXPECT_TRUE(IsZeroFileTime(LocalFileTimeToUtc(FILETIME{})));
        EXPECT_EQ(LocalOleDateToUtc(COleDateTime(2020, 3, 1, 10, 0, 0)).GetStatus(), COleDateTime::valid);
    }
    log.Close();
    const std::string text = ReadAll(path);
    EXPECT_EQ(CountErrorLines(text), 1) << text;
    EXPECT_NE(text.find(" * 1 0 "), std::string::npos) << text;  // status and day number
    EXPECT_NE(text.find("[SupportTimeConversion.cpp:"), std::string::npos) << text;
}
