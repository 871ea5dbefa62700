/*
 * Checks that a failed local-to-UTC date conversion writes exactly one error line to the log,
 * while the zero file time and a valid date write nothing.
 */
#include "framework/SupportTime.h"

#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConversionLog, FailedConversionsWriteOneErrorLine)
{
    qmtr::test::CapturedLog log;
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(LocalOleDateToUtc(invalid).GetStatus(), COleDateTime::invalid);
    // neither the zero stamp nor a good conversion writes anything
    EXPECT_TRUE(IsZeroFileTime(LocalFileTimeToUtc(FILETIME{})));
    EXPECT_EQ(LocalOleDateToUtc(COleDateTime(2020, 3, 1, 10, 0, 0)).GetStatus(), COleDateTime::valid);

    // Only the invalid date logged, so exactly one entry is expected, at level '*', and it also
    // names the source file that wrote it.
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u) << log.Text();
    EXPECT_EQ(entries[0].level, '*');
    EXPECT_EQ(entries[0].text, "1 0");  // status and day number
    EXPECT_NE(log.Text().find("[SupportTimeConversion.cpp:"), std::string::npos) << log.Text();
}

}  // namespace
