#include "common/Dates.h"
#include "framework/SupportTimeZone.h"
#include "framework/TimeZoneInfoStorage.h"

#include "common/TestEnv.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/TimeZone.h"
#include "platform/ZoneFile.h"

#include <gtest/gtest.h>
#include <unicode/basictz.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

using platform::ToUtf16;
using platform::ToUtf8;
using qmtr::test::D;
using qmtr::test::Text;

namespace {

SYSTEMTIME RuleDate(int month, int weekday, int week, int hour)
{
    SYSTEMTIME st;
    st.wMonth = static_cast<WORD>(month);
    st.wDayOfWeek = static_cast<WORD>(weekday);
    st.wDay = static_cast<WORD>(week);
    st.wHour = static_cast<WORD>(hour);
    return st;
}

// Records written from the zones' published rules.
TIME_ZONE_INFORMATION Record(LONG bias, LONG daylightBias, SYSTEMTIME standardDate, SYSTEMTIME daylightDate)
{
    TIME_ZONE_INFORMATION zone;
    zone.Bias = bias;
    zone.DaylightBias = daylightBias;
    zone.StandardDate = standardDate;
    zone.DaylightDate = daylightDate;
    return zone;
}

const TIME_ZONE_INFORMATION kPacific = Record(480, -60, RuleDate(11, 0, 1, 2), RuleDate(3, 0, 2, 2));
const TIME_ZONE_INFORMATION kWEurope = Record(-60, -60, RuleDate(10, 0, 5, 3), RuleDate(3, 0, 5, 2));
const TIME_ZONE_INFORMATION kAusEastern = Record(-600, -60, RuleDate(4, 0, 1, 3), RuleDate(10, 0, 1, 2));
const TIME_ZONE_INFORMATION kTokyo = Record(-540, 0, SYSTEMTIME{}, SYSTEMTIME{});
const TIME_ZONE_INFORMATION kIndia = Record(-330, 0, SYSTEMTIME{}, SYSTEMTIME{});

constexpr int64_t kUnixEpochSeconds = 11644473600LL;

// 2024-06-01 00:00 UTC, so that "the rules in force now" are fixed.
class ZoneTest : public ::testing::Test {
protected:
    platform::ManualClock clock{(1717200000LL + kUnixEpochSeconds) * 10000000LL};
    platform::ScopedClock installed{clock};
};

TIME_ZONE_INFORMATION Load(const char16_t* keyName)
{
    TIME_ZONE_INFORMATION zone;
    WString display;
    EXPECT_TRUE(LoadTimeZoneByKeyName(zone, display, keyName)) << ToUtf8(keyName);
    return zone;
}

}  // namespace

TEST_F(ZoneTest, RecordsFromTheDatabaseMatchPublishedRules)
{
    struct Case {
        const char16_t* keyName;
        TIME_ZONE_INFORMATION expected;
        const char* display;
    };
    const Case cases[] = {
        {u"Pacific Standard Time", kPacific, "(UTC-08:00) Pacific Time (US & Canada)"},
        {u"W. Europe Standard Time", kWEurope, "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"},
        {u"AUS Eastern Standard Time", kAusEastern, "(UTC+10:00) Canberra, Melbourne, Sydney"},
        {u"Tokyo Standard Time", kTokyo, "(UTC+09:00) Osaka, Sapporo, Tokyo"},
        {u"india standard time", kIndia, "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi"},  // any case
    };
    for (const auto& c : cases) {
        TIME_ZONE_INFORMATION zone;
        WString display;
        ASSERT_TRUE(LoadTimeZoneByKeyName(zone, display, c.keyName)) << ToUtf8(c.keyName);
        EXPECT_TRUE(HaveSameZoneRules(zone, c.expected)) << ToUtf8(c.keyName) << " bias " << zone.Bias;
        EXPECT_EQ(ToUtf8(display), c.display);
    }
    const TIME_ZONE_INFORMATION pacific = Load(u"Pacific Standard Time");
    EXPECT_EQ(ToUtf8(platform::ZoneName(pacific.StandardName)), "Pacific Standard Time");
    EXPECT_EQ(ToUtf8(platform::ZoneName(pacific.DaylightName)), "Pacific Daylight Time");
    // a key in another case still gives the zone's own names
    const TIME_ZONE_INFORMATION anyCase = Load(u"pacific STANDARD time");
    EXPECT_EQ(ToUtf8(platform::ZoneName(anyCase.StandardName)), "Pacific Standard Time");

    TIME_ZONE_INFORMATION zone;
    WString display;
    EXPECT_FALSE(LoadTimeZoneByKeyName(zone, display, u"Nowhere Standard Time"));
    EXPECT_EQ(ToUtf8(GetTimeZonesRegistryPath()), "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones");
}

TEST_F(ZoneTest, ConversionsByRecordAgreeWithZoneinfo)
{
    struct Case {
        TIME_ZONE_INFORMATION zone;
        const char* tz;
    };
    const Case cases[] = {
        {kPacific, "America/Los_Angeles"},
        {kWEurope, "Europe/Berlin"},
        {kAusEastern, "Australia/Sydney"},
        {kTokyo, "Asia/Tokyo"},
    };
    const int64_t start = 1704067200;  // 2024-01-01 00:00 UTC
    for (const auto& c : cases) {
        qmtr::test::ScopedTimeZone zone(c.tz);
        // hourly in the months of the changes, every 7 hours (each hour of the day in turn) elsewhere
        int64_t step = 3600;
        for (int64_t t = start; t < start + 366 * 86400; t += step) {
            const time_t instant = static_cast<time_t>(t);
            struct tm expected;
            ASSERT_TRUE(localtime_r(&instant, &expected));
            const int month = expected.tm_mon + 1;
            step = month == 3 || month == 4 || month == 10 || month == 11 ? 3600 : 7 * 3600;
            const COleDateTime utc = COleDateTime(25569.0 + static_cast<double>(t) / 86400.0);
            COleDateTime local = utc;
            ASSERT_EQ(UtcToZoneTime(&c.zone, &local), 1);
            ASSERT_EQ(Text(local), ToUtf8(platform::FormatW(u"%04d-%02d-%02d %02d:%02d:%02d", expected.tm_year + 1900,
                                                            expected.tm_mon + 1, expected.tm_mday, expected.tm_hour,
                                                            expected.tm_min, expected.tm_sec)))
                << c.tz << " " << Text(utc);
            // back to UTC, except for the hour repeated at the end of summer time
            COleDateTime back = local;
            ASSERT_EQ(ZoneTimeToUtc(&c.zone, &back), 1);
            COleDateTime later = utc - COleDateTimeSpan(0, 1, 0, 0);
            if (!IsSameDateTime(back, utc)) {
                EXPECT_TRUE(IsSameDateTime(back, later) && expected.tm_isdst == 0) << c.tz << " " << Text(utc);
            }
        }
    }
}

TEST_F(ZoneTest, GapsAndOverlapsOfARecord)
{
    struct Case {
        TIME_ZONE_INFORMATION zone;
        COleDateTime local;
        const char* utc;
    };
    const Case cases[] = {
        {kWEurope, D(2024, 3, 31, 2, 30, 0), "2024-03-31 01:30:00"},   // skipped: read as 03:30
        {kWEurope, D(2024, 10, 27, 2, 30, 0), "2024-10-27 00:30:00"},  // repeated: the summer-time one
        {kPacific, D(2024, 3, 10, 2, 30, 0), "2024-03-10 10:30:00"},
        {kPacific, D(2024, 11, 3, 1, 30, 0), "2024-11-03 08:30:00"},
        {kAusEastern, D(2024, 10, 6, 2, 30, 0), "2024-10-05 16:30:00"},
        {kAusEastern, D(2024, 4, 7, 2, 30, 0), "2024-04-06 15:30:00"},
    };
    for (const auto& c : cases) {
        COleDateTime date = c.local;
        ASSERT_EQ(ZoneTimeToUtc(&c.zone, &date), 1);
        EXPECT_EQ(Text(date), c.utc) << Text(c.local);
    }
}

TEST_F(ZoneTest, BetweenTheActiveZoneAndARecord)
{
    qmtr::test::ScopedTimeZone zone("Europe/Berlin");
    const TIME_ZONE_INFORMATION tokyo = Load(u"Tokyo Standard Time");
    COleDateTime date = D(2024, 7, 1, 12, 0, 0);
    ASSERT_EQ(LocalToZoneTime(&tokyo, &date), 1);
    EXPECT_EQ(Text(date), "2024-07-01 19:00:00");
    ASSERT_EQ(ZoneToLocalTime(&tokyo, &date), 1);
    EXPECT_EQ(Text(date), "2024-07-01 12:00:00");

    // US summer time starts on 10 March, Europe's on 31 March
    const TIME_ZONE_INFORMATION pacific = Load(u"Pacific Standard Time");
    const TIME_ZONE_INFORMATION europe = Load(u"W. Europe Standard Time");
    date = D(2024, 3, 15, 9, 0, 0);
    ASSERT_EQ(ConvertZoneTime(&pacific, &europe, &date), 1);
    EXPECT_EQ(Text(date), "2024-03-15 17:00:00");

    // the active zone's own record: left as it is
    date = D(2024, 3, 31, 2, 30, 0);
    ASSERT_EQ(LocalToZoneTime(&europe, &date), 1);
    EXPECT_EQ(Text(date), "2024-03-31 02:30:00");

    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(ZoneTimeToUtc(&tokyo, &invalid), 0);
    EXPECT_EQ(ZoneTimeToUtc(nullptr, &date), 0);
    EXPECT_EQ(UtcToZoneTime(&tokyo, nullptr), 0);
    EXPECT_EQ(ConvertZoneTime(&tokyo, nullptr, &date), 0);
    date = D(9999, 12, 31, 20, 0, 0);
    EXPECT_EQ(UtcToZoneTime(&tokyo, &date), 0);  // no date after 9999
    EXPECT_EQ(Text(date), "9999-12-31 20:00:00");
}

TEST_F(ZoneTest, ActiveZoneRecord)
{
    struct Case {
        const char* tz;
        DWORD id;
        const char* name;
        const char* keyName;
        LONG bias;
    };
    const Case cases[] = {
        {"Europe/Berlin", TIME_ZONE_ID_DAYLIGHT, "W. Europe Standard Time", "W. Europe Standard Time", -60},
        {":/usr/share/zoneinfo/Australia/Sydney", TIME_ZONE_ID_STANDARD, "AUS Eastern Standard Time",
         "AUS Eastern Standard Time", -600},
        {"UTC", TIME_ZONE_ID_UNKNOWN, "Coordinated Universal Time", "UTC", 0},
        {"XST-3", TIME_ZONE_ID_UNKNOWN, "XST", "", -180},  // a POSIX rule without a Windows zone
    };
    for (const auto& c : cases) {
        qmtr::test::ScopedTimeZone zone(c.tz);
        TIME_ZONE_INFORMATION active;
        EXPECT_EQ(platform::GetTimeZoneInformation(active), c.id) << c.tz;
        EXPECT_EQ(ToUtf8(platform::ZoneName(active.StandardName)), c.name);
        EXPECT_EQ(ToUtf8(platform::GetActiveZoneKeyName()), c.keyName);
        EXPECT_EQ(active.Bias, c.bias) << c.tz;
    }
    qmtr::test::ScopedTimeZone zone("America/Los_Angeles");
    TIME_ZONE_INFORMATION active;
    platform::GetTimeZoneInformation(active);
    EXPECT_TRUE(HaveSameZoneRules(active, kPacific));
    std::unique_ptr<icu::TimeZone> icuDefault(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    std::string idText;
    icuDefault->getID(id).toUTF8String(idText);
    EXPECT_EQ(idText, "America/Los_Angeles");
}

TEST_F(ZoneTest, StorageListAndLookups)
{
    qmtr::test::ScopedTimeZone zone("Europe/Berlin");
    CTimeZoneInfoStorage storage;
    EXPECT_EQ(storage.IsLoaded(), 0);
    storage.Load();
    ASSERT_EQ(storage.IsLoaded(), 1);
    EXPECT_EQ(storage.GetTimeZoneId(), static_cast<int>(TIME_ZONE_ID_DAYLIGHT));
    ASSERT_GT(storage.GetCount(), 100);

    EXPECT_EQ(storage.GetAt(0)->tzi.Bias, 720);  // UTC-12:00 first
    for (int i = 1; i < storage.GetCount(); ++i) {
        const auto* a = storage.GetAt(i - 1);
        const auto* b = storage.GetAt(i);
        ASSERT_GE(a->tzi.Bias, b->tzi.Bias) << i;
        if (a->tzi.Bias == b->tzi.Bias) {
            EXPECT_LT(a->display, b->display) << ToUtf8(a->display) << " / " << ToUtf8(b->display);
        }
    }
    EXPECT_EQ(storage.GetAt(storage.GetCount()), nullptr);

    // "UTC" differs from its standard name, so it is found by either
    const auto* utc = storage.FindByName(u"Coordinated Universal Time");
    ASSERT_NE(utc, nullptr);
    EXPECT_EQ(storage.FindByName(u"UTC"), utc);
    EXPECT_EQ(ToUtf8(utc->keyName), "UTC");
    const auto* tokyo = storage.FindByName(u"Tokyo Standard Time");
    ASSERT_NE(tokyo, nullptr);
    EXPECT_TRUE(tokyo->keyName.empty());
    EXPECT_EQ(tokyo->tzi.DaylightName[0], 0);
    EXPECT_EQ(storage.FindByName(u"tokyo standard time"), nullptr);
    EXPECT_EQ(storage.FindByDisplayName(u"(UTC+09:00) Osaka, Sapporo, Tokyo"), tokyo);
    const auto* byRules = storage.FindByRules(kPacific);
    ASSERT_NE(byRules, nullptr);
    EXPECT_EQ(ToUtf8(byRules->display).substr(0, 11), "(UTC-08:00)");
    EXPECT_EQ(ToUtf8(storage.GetDisplayName(kWEurope)), "(UTC+01:00) ");  // a record without a name

    TIME_ZONE_INFORMATION active;
    platform::GetTimeZoneInformation(active);
    EXPECT_EQ(ToUtf8(storage.GetDisplayName(active)), "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna");

    EXPECT_EQ(storage.HasSystemZoneChanged(), 0);
    {
        qmtr::test::ScopedTimeZone tokyoZone("Asia/Tokyo");
        EXPECT_EQ(storage.HasSystemZoneChanged(), 1);
        EXPECT_EQ(storage.HasSystemZoneChanged(), 0);
        EXPECT_EQ(storage.GetTimeZoneId(), static_cast<int>(TIME_ZONE_ID_UNKNOWN));
    }
    storage.Clear();
    EXPECT_EQ(storage.GetCount(), 0);
    EXPECT_EQ(storage.IsLoaded(), 0);
}

TEST(ZoneDisplay, MadeTextForZonesUnknownToTheList)
{
    CTimeZoneInfoStorage empty;
    struct Case {
        LONG bias;
        const char16_t* name;
        const char* expected;
    };
    const Case cases[] = {
        {480, u"Pacific Standard Time", "(UTC-08:00) Pacific Time"},
        {0, u"Greenwich Standard Time", "(UTC+00:00) Greenwich Time"},
        {-330, u"India Standard Time", "(UTC+05:30) India Time"},
        {-60, u"Standard Time Standard Time", "(UTC+01:00) Time Time"},
    };
    for (const auto& c : cases) {
        TIME_ZONE_INFORMATION zone;
        zone.Bias = c.bias;
        const WString name = c.name;
        std::copy(name.begin(), name.end(), zone.StandardName);
        EXPECT_EQ(ToUtf8(empty.GetDisplayName(zone)), c.expected);
    }
}

TEST(ZoneRecords, SameTimeZoneComparesRulesAndNames)
{
    TIME_ZONE_INFORMATION a = kWEurope, b = kWEurope;
    EXPECT_EQ(IsSameTimeZone(a, b), 1);
    b.StandardName[0] = u'X';
    EXPECT_EQ(IsSameTimeZone(a, b), 0);
    EXPECT_TRUE(HaveSameZoneRules(a, b));
    b = kWEurope;
    b.DaylightDate.wHour = 3;
    EXPECT_EQ(IsSameTimeZone(a, b), 0);
}

TEST(ZoneRecords, SharedRecordReference)
{
    TimeZoneInfoRef first(new _TIME_ZONE_INFO_EX);
    first->display.assign(1, u'x');
    {
        TimeZoneInfoRef second = first;
        EXPECT_EQ(first.UseCount(), 2);
        EXPECT_EQ(second->display, u"x");
    }
    EXPECT_EQ(first.UseCount(), 1);
    std::unique_ptr<_TIME_ZONE_INFO_EX> taken(first.Detach());
    EXPECT_EQ(taken->display, u"x");
    EXPECT_EQ(first.Get(), nullptr);
    first.Assign(new _TIME_ZONE_INFO_EX);  // the empty block goes, a new record is owned
    EXPECT_NE(first.Get(), nullptr);
}

namespace {

int64_t CLibraryOffset(int64_t utc)
{
    const time_t t = static_cast<time_t>(utc);
    struct tm fields {};
    return localtime_r(&t, &fields) ? fields.tm_gmtoff : INT64_MIN;
}

}  // namespace

// The offsets a zone file's changes give are the C library's, on both sides of
// every change and between them, in every zone of the system's database.
TEST(ZoneFile, OffsetsAreTheLibrarysInEveryZone)
{
    const qmtr::test::ScopedTimeZone restore("UTC");
    std::mt19937_64 random(20261215);
    int zones = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/zoneinfo")) {
        platform::ZoneChanges changes;
        if (!entry.is_regular_file() || !changes.Read(entry.path().string()) || changes.Empty())
            continue;
        ++zones;
        setenv("TZ", entry.path().c_str(), 1);
        tzset();
        const auto check = [&](int64_t utc) {
            int64_t offset = 0;
            if (changes.OffsetAt(utc, offset)) {
                EXPECT_EQ(offset, CLibraryOffset(utc)) << entry.path() << " " << utc;
            }
        };
        const std::vector<int64_t>& times = changes.Times();
        for (const int64_t time : times) {
            check(time - 1);
            check(time);
            check(time + 1);
        }
        std::uniform_int_distribution<int64_t> within(times.front(), times.back());
        for (int i = 0; i < 50; ++i)
            check(within(random));
    }
    EXPECT_GT(zones, 300);
}

// Local times of the active zone read through its file agree with the C
// library's: a half-hour change, odd historic offsets, times past 2037 and
// before 1901, zones that never change, and a TZ of rules alone, which has no file.
TEST(ZoneFile, ActiveZoneConversionsAreTheLibrarys)
{
    const char* zones[] = {"Australia/Lord_Howe",
                           "Asia/Kathmandu",
                           "Europe/Amsterdam",
                           "Africa/Monrovia",
                           "America/St_Johns",
                           "Pacific/Chatham",
                           "Europe/Berlin",
                           "America/Sao_Paulo",
                           "UTC",
                           "Etc/GMT-3",
                           ":Europe/Dublin",
                           "",
                           "CET-1CEST,M3.5.0,M10.5.0/3",
                           "Mars/Olympus",
                           "Asia/Pyongyang"};
    const int64_t instants[] = {-2208988800LL,  // 1900-01-01
                                -1640995200LL,  // 1918
                                -883612800LL,   // 1942
                                0,
                                1711846800LL,  // 2024-03-31 01:00 UTC
                                1730595600LL,  // 2024-11-03
                                2145916800LL,  // 2038-01-01
                                4102444800LL,  // 2100-01-01
                                1743868800LL};
    for (const char* zone : zones) {
        const qmtr::test::ScopedTimeZone scoped(zone);
        for (const int64_t base : instants) {
            for (int64_t step = -86400 * 200; step <= 86400 * 200; step += 86400 * 7 + 1799) {
                const int64_t utc = base + step;
                int64_t local = 0;
                ASSERT_TRUE(platform::UtcSecondsToLocal(nullptr, utc, local)) << zone << " " << utc;
                EXPECT_EQ(local - utc, CLibraryOffset(utc)) << zone << " " << utc;
            }
        }
    }
}

// Conversions one after another on each side of a change, and back, agree with
// the C library: the stretch a look-up found last answers only within itself.
TEST(ZoneFile, ActiveZoneOffsetsOnEachSideOfEveryChange)
{
    for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns"}) {
        const qmtr::test::ScopedTimeZone scoped(zone);
        platform::ZoneChanges changes;
        ASSERT_TRUE(changes.Read(std::string("/usr/share/zoneinfo/") + zone)) << zone;
        const std::vector<int64_t>& times = changes.Times();
        for (size_t i = 1; i + 1 < times.size(); ++i) {
            for (const int64_t utc : {times[i] - 1, times[i], times[i] + 1, times[i] - 1, times[i + 1] - 1}) {
                int64_t local = 0;
                ASSERT_TRUE(platform::UtcSecondsToLocal(nullptr, utc, local)) << zone << " " << utc;
                EXPECT_EQ(local - utc, CLibraryOffset(utc)) << zone << " " << utc;
            }
        }
    }
}

// A named zone's offsets are ICU's on both sides of each of its transitions,
// and at instants asked in no order, while the stretches between transitions
// are kept: ICU's own answer is the reference.
TEST(NamedZone, OffsetsAreIcusAroundEveryTransition)
{
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration());
    ASSERT_TRUE(ids);
    std::mt19937_64 random(20261216);
    std::uniform_int_distribution<int64_t> anywhen(-5'000'000'000LL, 6'000'000'000LL);
    UErrorCode status = U_ZERO_ERROR;
    int zones = 0;
    while (const icu::UnicodeString* id = ids->snext(status)) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(*id));
        const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
        if (!basic)
            continue;
        ++zones;
        const WString name(reinterpret_cast<const char16_t*>(id->getBuffer()), static_cast<size_t>(id->length()));
        const auto check = [&](int64_t utc) {
            int32_t raw = 0, daylight = 0;
            UErrorCode error = U_ZERO_ERROR;
            zone->getOffset(static_cast<UDate>(utc) * 1000.0, FALSE, raw, daylight, error);
            int64_t offset = 0;
            ASSERT_TRUE(platform::NamedZoneOffset(name, utc, offset)) << ToUtf8(name);
            EXPECT_EQ(offset, (static_cast<int64_t>(raw) + daylight) / 1000) << ToUtf8(name) << " " << utc;
        };
        std::vector<int64_t> times;
        icu::TimeZoneTransition transition;
        UDate at = -5'000'000'000'000.0;
        while (times.size() < 400 && basic->getNextTransition(at, FALSE, transition) &&
               transition.getTime() < 6'000'000'000'000.0) {
            at = transition.getTime();
            times.push_back(static_cast<int64_t>(std::floor(at / 1000.0)));
        }
        std::vector<int64_t> asked;
        for (const int64_t time : times)
            asked.insert(asked.end(), {time - 1, time, time + 1});
        for (int i = 0; i < 20; ++i)
            asked.push_back(anywhen(random));
        std::shuffle(asked.begin(), asked.end(), random);
        for (const int64_t utc : asked)
            check(utc);
        for (const int64_t utc : asked)
            check(utc);
    }
    EXPECT_GT(zones, 300);
}
