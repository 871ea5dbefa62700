// The active zone held for a run: a TZ that changes during a hold is not seen
// by any conversion or answer about the zone until the last hold ends.

#include "common/TestEnv.h"
#include "platform/Format.h"
#include "platform/SystemTime.h"
#include "platform/TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Answers = std::vector<std::string>;

// Every answer of the active zone, each as "what=value": offsets in winter
// and summer, at an instant beyond the zone file's last change and before its
// first (where the C library answers), a wall time to UTC both ways, and the
// zone's id, names and record.
Answers ActiveZoneAnswers()
{
    Answers answers;
    for (const int64_t utc : {1800000000LL, 1815000000LL, 4102444800LL /* 2100 */, -5000000000LL /* 1811 */}) {
        int64_t local = 0;
        const bool converted = platform::UtcSecondsToLocal(nullptr, utc, local);
        answers.push_back(platform::Format("offset at %lld=%d %lld", static_cast<long long>(utc), converted,
                                           static_cast<long long>(local - utc)));
    }
    int64_t utc = 0;
    const bool toUtc = platform::LocalSecondsToUtc(nullptr, 1800000000LL, utc);
    answers.push_back(platform::Format("local to utc=%d %lld", toUtc, static_cast<long long>(utc)));
    int64_t day = 0, second = 0;
    const bool toWall = platform::UtcSecondsToActiveWall(1800000000LL, day, second);
    answers.push_back(
        platform::Format("wall=%d %lld %lld", toWall, static_cast<long long>(day), static_cast<long long>(second)));
    SYSTEMTIME utcTime{}, localTime{};
    utcTime.wYear = 2027;
    utcTime.wMonth = 1;
    utcTime.wDay = 13;
    utcTime.wHour = 9;
    const bool toLocal = platform::SystemTimeToTzSpecificLocalTime(nullptr, utcTime, localTime);
    answers.push_back(platform::Format("system time=%d %d:%02d", toLocal, localTime.wHour, localTime.wMinute));
    answers.push_back("id=" + platform::ToUtf8(platform::GetActiveZoneId()));
    answers.push_back("key=" + platform::ToUtf8(platform::GetActiveZoneKeyName()));
    answers.push_back("name=" + platform::ToUtf8(platform::GetActiveZoneName()));
    TIME_ZONE_INFORMATION record;
    const DWORD kind = platform::GetTimeZoneInformation(record);
    answers.push_back(platform::Format("record=%u %ld %ld", kind, static_cast<long>(record.Bias),
                                       static_cast<long>(record.DaylightBias)));
    return answers;
}

// What the zone answers with no hold.
Answers AnswersOf(const char* tz)
{
    const qmtr::test::ScopedEnv zone("TZ", tz);
    return ActiveZoneAnswers();
}

struct HoldCase {
    const char* name;
    const char* from;  // TZ as the hold begins (null: the system's zone)
    const char* to;    // and as set during it
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class ActiveZoneHeld : public ::testing::TestWithParam<HoldCase> {};

// TZ changes (setenv alone, as a laptop landing) while a hold lasts: every
// answer is the zone's as the hold began, and the new zone's once it ends.
TEST_P(ActiveZoneHeld, AnswersTheZoneAsTheHoldBegan)
{
    const HoldCase& c = GetParam();
    const Answers before = AnswersOf(c.from);
    const Answers after = AnswersOf(c.to);
    if (!c.from && before == after)
        GTEST_SKIP() << "the system's zone is " << c.to;
    ASSERT_NE(before, after) << "the two zones must differ";

    const qmtr::test::ScopedEnv zone("TZ", c.from);
    std::optional<platform::ActiveZoneHold> hold(std::in_place);
    const uint64_t generation = platform::ActiveZoneGeneration();
    ::setenv("TZ", c.to, 1);
    EXPECT_EQ(ActiveZoneAnswers(), before);
    EXPECT_EQ(platform::ActiveZoneGeneration(), generation);
    hold.reset();
    EXPECT_EQ(ActiveZoneAnswers(), after);
    EXPECT_NE(platform::ActiveZoneGeneration(), generation);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Zones, ActiveZoneHeld, ::testing::Values(
    HoldCase{"BerlinToNewYork", "Europe/Berlin", "America/New_York"},
    HoldCase{"NewYorkToTokyo", ":/usr/share/zoneinfo/America/New_York", "Asia/Tokyo"},
    // a POSIX rule has no zone file: the C library answers every conversion
    HoldCase{"APosixRuleToBerlin", "XST5XDT,M3.2.0,M11.1.0", "Europe/Berlin"},
    HoldCase{"BerlinToAPosixRule", "Europe/Berlin", "YST-3"},
    // no TZ: /etc/localtime, which is one of the two at most
    HoldCase{"TheSystemsZoneToTokyo", nullptr, "Asia/Tokyo"},
    HoldCase{"TheSystemsZoneToSydney", nullptr, "Australia/Sydney"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Holds nest: one begun after the change still answers the first's zone, and
// the zone is read again only when the outermost ends.
TEST(ActiveZoneHold, NestedHoldsKeepTheOutermostsZone)
{
    const Answers berlin = AnswersOf("Europe/Berlin");
    const qmtr::test::ScopedEnv zone("TZ", "Europe/Berlin");
    {
        const platform::ActiveZoneHold outer;
        ::setenv("TZ", "Asia/Tokyo", 1);
        {
            const platform::ActiveZoneHold inner;
            EXPECT_EQ(ActiveZoneAnswers(), berlin);
        }
        EXPECT_EQ(ActiveZoneAnswers(), berlin);
    }
    EXPECT_EQ(ActiveZoneAnswers(), AnswersOf("Asia/Tokyo"));
}

// The hold is the process's: another thread converts with the held zone too.
TEST(ActiveZoneHold, OtherThreadsSeeTheHeldZone)
{
    const Answers berlin = AnswersOf("Europe/Berlin");
    const qmtr::test::ScopedEnv zone("TZ", "Europe/Berlin");
    const platform::ActiveZoneHold hold;
    ::setenv("TZ", "America/New_York", 1);
    Answers there;
    std::thread other([&] { there = ActiveZoneAnswers(); });
    other.join();
    EXPECT_EQ(there, berlin);
}

// The ordinary case: with no hold a change of TZ is seen at once, by the
// conversions and the zone's id alike.
TEST(ActiveZoneHold, WithoutAHoldAChangeIsSeenAtOnce)
{
    const qmtr::test::ScopedEnv zone("TZ", "Europe/Berlin");
    EXPECT_EQ(platform::ToUtf8(platform::GetActiveZoneId()), "Europe/Berlin");
    ::setenv("TZ", "Asia/Tokyo", 1);
    EXPECT_EQ(ActiveZoneAnswers(), AnswersOf("Asia/Tokyo"));
    EXPECT_EQ(platform::ToUtf8(platform::GetActiveZoneId()), "Asia/Tokyo");
}

}  // namespace
