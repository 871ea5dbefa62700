#include "common/DataFileFixture.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

using namespace qmtr::test;

namespace {

double CreationTimeOf(const std::filesystem::path& path)
{
    double value = 0;
    const auto bytes = ReadFileBytes(path);
    if (bytes.size() >= 56)
        std::memcpy(&value, bytes.data() + 48, 8);
    return value;
}

// The creation time is local time of the zone in force when the file is made,
// also when the zone changed under the running process (as when the user sets
// another zone while the host runs) and nobody told the C library.
TEST(DataFileCreationTime, FollowsAZoneChangedWhileRunning)
{
    TempDir dir;
    platform::ManualClock clock(platform::kUnixEpochTicks + 1767323045LL * 10000000);  // 2026-01-02 03:04:05 UTC
    platform::ScopedClock useClock(clock);
    {
        CDbManager manager;
        ASSERT_EQ(manager.CreateDataFile(W(dir / "utc.zq0"), u"", u"", nullptr, FALSE), S_OK);
    }
    {
        ScopedEnv tokyo("TZ", "Asia/Tokyo");
        CDbManager manager;
        ASSERT_EQ(manager.CreateDataFile(W(dir / "tokyo.zq0"), u"", u"", nullptr, FALSE), S_OK);
    }
    tzset();
    EXPECT_DOUBLE_EQ(CreationTimeOf(dir / "utc.zq0"), 46024.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0);
    EXPECT_DOUBLE_EQ(CreationTimeOf(dir / "tokyo.zq0"), 46024.0 + (12 * 3600 + 4 * 60 + 5) / 86400.0);
}

}  // namespace
