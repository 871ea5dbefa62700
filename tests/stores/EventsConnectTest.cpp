// The events store's connection against the stand-in: the calendar's name,
// Google's clock, the account's zone, refreshed tokens, a missing calendar and
// no connection at all; and the zone that timed events are sent with.

#include "StoreTestSupport.h"

#include "common/TestEnv.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "google/GoogleAccountStorage.h"
#include "google/ServiceGCal.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace qmtr::test;
using namespace std::chrono_literals;

class EventsConnect : public StandinStoreTest {
protected:
    ScopedTimeZone zone_{"Asia/Tokyo"};
};

TEST_F(EventsConnect, ReadsNameClockAndAccountZone)
{
    standin_.SetUserTimeZone("Asia/Tokyo");
    TestEventsStore& store = MakeStore(Account(kCalendarId, u"Old name"));
    ASSERT_EQ(store.Connect(), S_OK);
    EXPECT_EQ(ApiRequests(), (std::vector<std::string>{"GET /calendar/v3/calendars/team%40example.com?fields=summary",
                                                       "GET /calendar/v3/users/me/settings/timezone"}));
    EXPECT_EQ(store.GetTziPath(), u"" QMTR_TZI_FOLDER "/tzi.ini");
    EXPECT_EQ(store.GetLocalZone(), u"Tokyo Standard Time");
    EXPECT_EQ(store.GetUserZone(), u"Asia/Tokyo");
    // Until a page's zone is read, the computer's offset: nine hours east.
    EXPECT_EQ(store.GetChosenZone(), u"Etc/GMT-9");

    // The calendar was renamed on Google: the account record learns it.
    EXPECT_EQ(store.GetListName(), u"Team");
    CGoogleAccountInfo stored;
    ASSERT_TRUE(ReadAccountRecord(u"GA-0000BEEF", stored));
    EXPECT_EQ(stored.calendarName, u"Team");
    EXPECT_EQ(stored.accessToken, platform::ToUtf16(kAccess));
}

TEST_F(EventsConnect, ChoosesTheZoneThatMatchesTheComputer)
{
    struct Case {
        const char* name;
        const char* user;
        const char16_t* calendar;
        int gstzd;
        const char16_t* chosen;
    };
    const Case cases[] = {
        {"the account's zone", "Asia/Tokyo", u"America/New_York", 1, u"Asia/Tokyo"},
        {"the calendar's zone, under an alias", "America/New_York", u"Japan", 1, u"Japan"},
        {"the default of the computer's zone", "America/New_York", u"Europe/London", 1, u"Asia/Tokyo"},
        {"no default asked for", "America/New_York", u"Europe/London", 0, u"Etc/GMT-9"},
        {"an account zone unknown to tzi.ini", "Mars/Olympus", u"", 1, u"Asia/Tokyo"},
    };
    for (const auto& c : cases) {
        standin_.SetUserTimeZone(c.user);
        WriteSetting(settings::GSTZD, c.gstzd);
        TestEventsStore& store = MakeStore(Account());
        ASSERT_EQ(store.Connect(), S_OK) << c.name;
        store.SetCalendarZone(c.calendar);
        store.ChooseTimeZone();
        EXPECT_EQ(store.GetChosenZone(), c.chosen) << c.name;
    }
}

TEST_F(EventsConnect, FixedOffsetsAndZonesWithoutWindowsName)
{
    struct Case {
        LONG bias;
        const char16_t* name;
    };
    const Case cases[] = {{300, u"Etc/GMT+5"}, {-540, u"Etc/GMT-9"}, {0, u"Etc/GMT"}, {-330, u"UTC"}};
    for (const auto& c : cases)
        EXPECT_EQ(FixedOffsetZoneName(c.bias), c.name) << c.bias;

    // Five hours west of UTC by a rule of the TZ variable, which no Windows zone names.
    ScopedTimeZone west("XST5");
    standin_.SetUserTimeZone("America/Bogota");
    TestEventsStore& store = MakeStore(Account());
    ASSERT_EQ(store.Connect(), S_OK);
    EXPECT_EQ(store.GetChosenZone(), u"Etc/GMT+5");
    store.ChooseTimeZone();
    EXPECT_EQ(store.GetChosenZone(), u"Etc/GMT+5");
}

TEST_F(EventsConnect, ClockTenMinutesOffPassesElevenFails)
{
    for (auto skew : {10min, -10min}) {
        standin_.SetClockSkew(skew);
        EXPECT_EQ(MakeStore(Account()).Connect(), S_OK);
    }
    for (auto skew : {11min, -11min}) {
        standin_.SetClockSkew(skew);
        EXPECT_EQ(MakeStore(Account()).Connect(), E_SYSTEM_TIME_INVALID);
    }
}

TEST_F(EventsConnect, RefreshedTokenReachesTheAccountRecord)
{
    standin_.ExpireAccessTokens();
    TestEventsStore& store = MakeStore(Account());
    ASSERT_EQ(store.Connect(), S_OK);
    ASSERT_FALSE(standin_.IssuedAccessTokens().empty());
    CGoogleAccountInfo stored;
    ASSERT_TRUE(ReadAccountRecord(u"GA-0000BEEF", stored));
    EXPECT_EQ(stored.accessToken, platform::ToUtf16(standin_.IssuedAccessTokens().back()));
    EXPECT_EQ(stored.refreshToken, platform::ToUtf16(kRefresh));
}

TEST_F(EventsConnect, MissingCalendarIsMarkedOnce)
{
    for (int run = 0; run < 2; ++run) {
        TestEventsStore& store = MakeStore(run == 0 ? Account("gone@example.com", u"Gone") : [] {
            CGoogleAccountInfo stored;
            ReadAccountRecord(u"GA-0000BEEF", stored);
            return stored;
        }());
        EXPECT_EQ(store.Connect(), E_INVALID_GOOGLE_LIST) << run;
        EXPECT_EQ(manager_->GetRunErrorCode(), E_INVALID_GOOGLE_LIST);
        EXPECT_EQ(manager_->GetRunErrorText(),
                  u"Invalid Google calendar: Gone\nUse Brightfen for Google Settings to select a Google calendar.");
        CGoogleAccountInfo stored;
        ASSERT_TRUE(ReadAccountRecord(u"GA-0000BEEF", stored));
        EXPECT_EQ(stored.calendarName, u"\nGone") << run;
    }
}

TEST_F(EventsConnect, NoConnection)
{
    platform::ManualClock clock(platform::kUnixEpochTicks);
    platform::ScopedClock scoped(clock);
    TestEventsStore& store = MakeStore(Account());
    standin_.Stop();
    EXPECT_EQ(store.Connect(), E_ALREADY_REPORTED);
    EXPECT_EQ(manager_->GetRunErrorCode(), E_CANNOT_CONNECT);
    EXPECT_EQ(manager_->GetRunErrorText(), u"Please connect to the internet to use Brightfen for Google.");
}

TEST_F(EventsConnect, DroppedConnection)
{
    platform::ManualClock clock(platform::kUnixEpochTicks);
    platform::ScopedClock scoped(clock);
    standin_.AddFault({"GET", "/calendar/v3/calendars/*", 20, 0, "", "", standin::FaultKind::Drop});
    TestEventsStore& store = MakeStore(Account());
    EXPECT_EQ(store.Connect(), E_ALREADY_REPORTED);
    EXPECT_EQ(manager_->GetRunErrorCode(), E_CANNOT_CONNECT);
    EXPECT_EQ(manager_->GetRunErrorText(), u"Unable to connect to Google Calendar.");
}

TEST_F(EventsConnect, WithoutTheTimeZoneMap)
{
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"Path", dir_.Path().u16string()), 0u);
    EXPECT_EQ(MakeStore(Account()).Connect(), 2);
    EXPECT_TRUE(ApiRequests().empty());
}

}  // namespace
