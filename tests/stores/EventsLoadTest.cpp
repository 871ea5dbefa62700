// The events store's reading side against the stand-in: the change probe, full
// and incremental loads over several pages, occurrences on any page, the
// verify reload and the reload of one series; each checked on the request log
// and on the pairs the manager received.

#include "StoreTestSupport.h"

#include "calendar/EventInstance.h"
#include "common/IcalTestSupport.h"
#include "common/TestEnv.h"
#include "framework/SettingsKeys.h"
#include "google/ServiceGCal.h"
#include "sync/SyncObj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace qmtr::test;
using namespace std::chrono_literals;

class EventsLoad : public StandinStoreTest {
protected:
    void SetUp() override
    {
        StandinStoreTest::SetUp();
        LoadLibical();
        ASSERT_TRUE(IsLibicalLoaded());
    }
    void TearDown() override
    {
        while (IsLibicalLoaded())
            UnloadLibical();
        StandinStoreTest::TearDown();
    }

    // A connected store whose calendar has no events yet.
    TestEventsStore& Connected()
    {
        TestEventsStore& store = MakeStore(Account());
        EXPECT_EQ(store.LoadOptions(), S_OK);
        EXPECT_EQ(store.Connect(), S_OK);
        standin_.ClearRequests();
        return store;
    }

    static std::string Timed(const std::string& summary, const std::string& day = "2026-12-14",
                             const std::string& extra = "")
    {
        return R"({"summary":")" + summary + R"(","start":{"dateTime":")" + day +
               R"(T09:00:00Z","timeZone":"America/New_York"},"end":{"dateTime":")" + day +
               R"(T10:00:00Z","timeZone":"America/New_York"})" + extra + "}";
    }

    // The user renames one occurrence of a series on Google.
    void ChangeOccurrence(const std::string& id, const std::string& day)
    {
        PutEvent(R"({"id":")" + id + R"(","summary":"Changed","start":{"dateTime":")" + day +
                 R"(T09:00:00Z"},"end":{"dateTime":")" + day + R"(T10:00:00Z"}})");
    }

    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const std::string& line : ApiRequests())
            paths.push_back(line.substr(0, line.find('?')));
        return paths;
    }

    // Only the series' own occurrences of a list request, for one query member.
    std::string QueryOf(size_t index, const char* name) const
    {
        std::vector<standin::LoggedRequest> api;
        for (const auto& request : standin_.Requests())
            if (request.path.rfind("/calendar/", 0) == 0)
                api.push_back(request);
        return index < api.size() ? api[index].Query(name) : "<none>";
    }

    ScopedTimeZone zone_{"America/New_York"};
};

TEST_F(EventsLoad, ProbeWithoutChangesIsOneRequest)
{
    PutEvent(Timed("Old"));
    TestEventsStore& store = Connected();
    const FILETIME last = StandinNow();
    store.SetSyncTime(last);
    int32_t changed = -1;
    ASSERT_EQ(store.HasChanges(kItemKindEvent, changed), S_OK);
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(ApiRequests().size(), 1u);
    EXPECT_EQ(Paths()[0], "GET /calendar/v3/calendars/team%40example.com/events");
    EXPECT_EQ(QueryOf(0, "maxResults"), "1");
    EXPECT_EQ(QueryOf(0, "showDeleted"), "true");
    EXPECT_EQ(QueryOf(0, "fields"), "nextPageToken,updated,items(id)");
    EXPECT_FALSE(QueryOf(0, "updatedMin").empty());
    // Nothing changed: the sync time becomes Google's time reference, the
    // calendar's last change (its "updated") while the reply's clock is close to it.
    EXPECT_FALSE(IsZeroFileTime(store.GetGoogleTime()));
    EXPECT_TRUE(FileTimeEquals(store.GetSyncTime(), store.GetGoogleTime()));
    EXPECT_TRUE(FileTimeIsEarlier(store.GetSyncTime(), last));
}

TEST_F(EventsLoad, ProbeFindsAChangeOrAsksNothing)
{
    TestEventsStore& store = Connected();
    store.SetSyncTime(StandinNow());
    std::this_thread::sleep_for(5ms);
    PutEvent(Timed("New"));
    int32_t changed = 0;
    ASSERT_EQ(store.HasChanges(kItemKindEvent, changed), S_OK);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(ApiRequests().size(), 1u);

    // No last run, or one more than twenty days ago: a change without asking.
    for (FILETIME last : {FILETIME{0, 0}, DateTimeToFileTime(GetCurrentDateTime() - COleDateTimeSpan(20, 0, 0, 1))}) {
        standin_.ClearRequests();
        store.SetSyncTime(last);
        changed = 0;
        ASSERT_EQ(store.HasChanges(kItemKindEvent, changed), S_OK);
        EXPECT_EQ(changed, 1);
        EXPECT_TRUE(ApiRequests().empty());
    }
    // Twenty days to the second still asks.
    store.SetSyncTime(DateTimeToFileTime(GetCurrentDateTime() - COleDateTimeSpan(20, 0, 0, 0)));
    ASSERT_EQ(store.HasChanges(kItemKindEvent, changed), S_OK);
    EXPECT_EQ(ApiRequests().size(), 1u);
}

TEST_F(EventsLoad, ProbeFailures)
{
    TestEventsStore& store = Connected();
    store.SetSyncTime(StandinNow());
    int32_t changed = 0;
    standin_.AddFault({"GET", "/calendar/v3/calendars/*", 2, 401, "authError", "", standin::FaultKind::Json});
    EXPECT_EQ(store.HasChanges(kItemKindEvent, changed), S_OK);
    EXPECT_EQ(changed, 1);
    standin_.ClearFaults();
    standin_.AddFault({"GET", "/calendar/v3/calendars/*", 1, 404, "notFound", "", standin::FaultKind::Json});
    EXPECT_EQ(store.HasChanges(kItemKindEvent, changed), E_INVALID_GOOGLE_LIST);
    EXPECT_EQ(store.GetListName(), u"\nTeam");
    standin_.AddFault({"GET", "/calendar/v3/calendars/*", 1, 403, "forbidden", "", standin::FaultKind::Json});
    EXPECT_EQ(store.HasChanges(kItemKindEvent, changed), E_HTTP_FORBIDDEN);
}

TEST_F(EventsLoad, FullLoadOverPagesWithOccurrencesOnAnyPage)
{
    // One exception comes before its series in the list order (the series was
    // put there again after it), one after it; another series has a deleted
    // occurrence; an occurrence whose series is gone stands alone.
    const std::string seriesJson = Timed("Series", "2026-12-14", R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5"])");
    const std::string series = PutEvent(seriesJson);
    PutEvent(R"({"id":")" + series + R"(_20261215T090000Z","summary":"Moved",)" +
             R"("start":{"dateTime":"2026-12-15T11:00:00Z"},"end":{"dateTime":"2026-12-15T12:00:00Z"}})");
    ASSERT_TRUE(standin_.PurgeEvent(kCalendarId, series));
    for (int i = 0; i < 5; ++i)
        PutEvent(Timed("Single " + std::to_string(i)));
    PutEvent(R"({"id":")" + series + R"(",)" + seriesJson.substr(1));
    ChangeOccurrence(series + "_20261217T090000Z", "2026-12-17");
    const std::string other = PutEvent(Timed("Weekly", "2026-12-16", R"(,"recurrence":["RRULE:FREQ=WEEKLY"])"));
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, other + "_20261223T090000Z"));
    const std::string gone = PutEvent(Timed("Gone", "2026-12-14", R"(,"recurrence":["RRULE:FREQ=DAILY"])"));
    PutEvent(R"({"id":")" + gone + R"(_20261215T090000Z","summary":"Orphan",)" +
             R"("start":{"dateTime":"2026-12-15T09:00:00Z"},"end":{"dateTime":"2026-12-15T10:00:00Z"}})");
    ASSERT_TRUE(standin_.PurgeEvent(kCalendarId, gone));
    PutEvent(Timed("Cancelled"));
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, standin_.EventIds(kCalendarId).back()));

    standin_.SetPageCap(3);
    TestEventsStore& store = Connected();
    manager_->SetFullSync(1);
    ASSERT_EQ(store.LoadItems(kItemKindEvent), S_OK);

    const size_t pages = ApiRequests().size();
    EXPECT_GE(pages, 4u);
    EXPECT_EQ(QueryOf(0, "maxResults"), "25000");
    EXPECT_FALSE(standin_.Requests().front().HasQuery("updatedMin"));
    EXPECT_FALSE(QueryOf(1, "pageToken").empty());
    EXPECT_NE(QueryOf(0, "fields").find("items(colorId,created"), std::string::npos);

    // Every event a pair, the occurrence without its series a single event of its own.
    CSyncObj* seriesPair = manager_->GooglePair(platform::ToUtf16(series));
    ASSERT_NE(seriesPair, nullptr);
    const auto& e = static_cast<const CEventObj&>(*seriesPair->GetItem());
    ASSERT_EQ(e.GetInstanceCount(), 2);
    EXPECT_EQ(e.GetSubject(e.GetInstance(0)), u"Moved");
    EXPECT_EQ(e.GetSubject(e.GetInstance(1)), u"Changed");
    const auto& weekly = static_cast<const CEventObj&>(*manager_->GooglePair(platform::ToUtf16(other))->GetItem());
    ASSERT_EQ(weekly.GetInstanceCount(), 1);
    EXPECT_TRUE(weekly.GetInstance(0)->IsDeleted());
    EXPECT_EQ(manager_->GooglePair(platform::ToUtf16(gone)), nullptr);
    const CSyncObj* alone = manager_->GooglePair(platform::ToUtf16(gone + "_20261215T090000Z"));
    ASSERT_NE(alone, nullptr);
    EXPECT_FALSE(alone->IsOccurrenceOnly());
    EXPECT_FALSE(alone->GetItem()->HasStateFlags(kStateRecurring));
    EXPECT_EQ(alone->GetItem()->GetSubject(), u"Orphan");
    EXPECT_TRUE(store.GetOrphanIds().empty());
    // The deleted single is read as a deletion.
    size_t deleted = 0;
    for (const auto& pair : manager_->GetGoogleObjects())
        deleted += pair->googleState == kSyncStateDeleted;
    EXPECT_EQ(deleted, 1u);
    EXPECT_EQ(manager_->GetGoogleObjects().size(), 9u);
    EXPECT_EQ(store.GetAccessRole(), u"owner");
    EXPECT_EQ(store.GetCalendarZone(), u"America/New_York");
    EXPECT_EQ(store.GetChosenZone(), u"America/New_York");
    EXPECT_EQ(store.GetDefaultReminders().size(), 1u);
    EXPECT_FALSE(IsZeroFileTime(store.GetGoogleTime()));
}

// Each gzipped page is decoded into the memory of the page before: every
// page's events and its next page's token arrive whole.
TEST_F(EventsLoad, GzippedPagesReadOneIntoAnother)
{
    std::vector<WString> subjects;
    for (int i = 0; i < 7; ++i) {
        PutEvent(Timed("Single " + std::to_string(i)));
        subjects.push_back(u"Single " + platform::ToUtf16(std::to_string(i)));
    }
    standin_.SetPageCap(2);
    TestEventsStore& store = MakeStore(Account());
    service_->SetGzip(1);
    ASSERT_EQ(store.LoadOptions(), S_OK);
    ASSERT_EQ(store.Connect(), S_OK);
    standin_.ClearRequests();
    manager_->SetFullSync(1);
    ASSERT_EQ(store.LoadItems(kItemKindEvent), S_OK);

    EXPECT_EQ(ApiRequests().size(), 4u);
    for (const auto& request : standin_.Requests())
        EXPECT_EQ(request.Header("Accept-Encoding"), "gzip");
    std::vector<WString> read;
    for (const auto& pair : manager_->GetGoogleObjects())
        read.push_back(static_cast<const CEventObj&>(*pair->GetItem()).GetSubject());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, subjects);
}

TEST_F(EventsLoad, IncrementalLoadKeepsOccurrencesWithoutTheirSeries)
{
    const std::string series = PutEvent(Timed("Series", "2026-12-14", R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5"])"));
    PutEvent(Timed("Unchanged"));
    TestEventsStore& store = Connected();
    const FILETIME last = StandinNow();
    store.SetSyncTime(last);
    std::this_thread::sleep_for(5ms);
    ChangeOccurrence(series + "_20261216T090000Z", "2026-12-16");
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, series + "_20261217T090000Z"));
    const std::string added = PutEvent(Timed("Added"));

    ASSERT_EQ(store.LoadItems(kItemKindEvent), S_OK);
    // the list of changes, and the series once, whose clock places its occurrences
    ASSERT_EQ(ApiRequests().size(), 2u);
    EXPECT_FALSE(QueryOf(0, "updatedMin").empty());
    ASSERT_NE(manager_->GooglePair(platform::ToUtf16(added)), nullptr);
    // Both occurrences join one occurrence-only record of their series.
    CSyncObj* only = manager_->GooglePair(platform::ToUtf16(series));
    ASSERT_NE(only, nullptr);
    EXPECT_TRUE(only->IsOccurrenceOnly());
    const auto& e = static_cast<const CEventObj&>(*only->GetItem());
    EXPECT_TRUE(e.HasStateFlags(kStateRecurring));
    ASSERT_EQ(e.GetInstanceCount(), 2);
    EXPECT_EQ(e.GetSubject(e.GetInstance(0)), u"Changed");
    EXPECT_TRUE(e.GetInstance(1)->IsDeleted());
    EXPECT_EQ(manager_->GetGoogleObjects().size(), 2u);
}

TEST_F(EventsLoad, TimeReferenceFollowsGooglesClockWhenUpdatedIsOld)
{
    const auto base = std::chrono::system_clock::now();
    // The stand-in's threads read the clock, also after this body: it owns what it reads.
    auto offsetSeconds = std::make_shared<std::atomic<int64_t>>(0);
    standin_.SetClock([base, offsetSeconds] { return base + std::chrono::seconds(offsetSeconds->load()); });
    PutEvent(Timed("Any"));
    TestEventsStore& store = Connected();
    manager_->SetFullSync(1);
    // Just under thirty minutes keeps "updated" (the reply's clock has whole seconds only).
    for (std::chrono::seconds minutes : {std::chrono::seconds(30min - 1s), std::chrono::seconds(31min)}) {
        offsetSeconds->store(minutes.count());
        ASSERT_EQ(store.LoadItems(kItemKindEvent), S_OK);
        const COleDateTime updated = FileTimeToDateTime(store.GetGoogleTime());
        // The reply's clock, whole seconds, less ten minutes; or the calendar's "updated".
        const double expectedMinutes = minutes == 31min ? 21.0 : 0.0;
        const COleDateTime created = UtcOleDateToLocal(COleDateTime(
            25569.0 +
            std::chrono::duration_cast<std::chrono::milliseconds>(base.time_since_epoch()).count() / 86400000.0));
        // Both stamps to the second.
        EXPECT_NEAR((updated - created).GetTotalMinutes(), expectedMinutes, 2.0 / 60) << minutes.count();
    }
}

TEST_F(EventsLoad, UnreadableEventsAreSkippedOthersLoad)
{
    PutEvent(Timed("Good"));
    // A rule the stand-in keeps but the item model cannot read, and one that ends before it starts.
    const std::string friday =
        PutEvent(Timed("Friday 13th", "2026-11-13", R"(,"recurrence":["RRULE:FREQ=MONTHLY;BYMONTHDAY=13;BYDAY=FR"])"));
    const std::string backwards =
        PutEvent(Timed("Backwards", "2026-12-14", R"(,"recurrence":["RRULE:FREQ=DAILY;UNTIL=20261201T000000Z"])"));
    TestEventsStore& store = Connected();
    manager_->SetFullSync(1);
    ASSERT_EQ(store.LoadItems(kItemKindEvent), S_OK);
    ASSERT_EQ(manager_->GetGoogleObjects().size(), 1u);
    EXPECT_EQ(manager_->GetGoogleObjects()[0]->GetItem()->GetSubject(), u"Good");
    // The run must not take them for deleted on Google.
    EXPECT_TRUE(store.IsUnreadableId(platform::ToUtf16(friday)));
    EXPECT_TRUE(store.IsUnreadableId(platform::ToUtf16(backwards)));
}

TEST_F(EventsLoad, FreeBusyCalendarRefusesTheLoad)
{
    ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "freeBusyReader"));
    TestEventsStore& store = Connected();
    manager_->SetFullSync(1);
    EXPECT_EQ(store.LoadItems(kItemKindEvent), E_CALENDAR_FREE_BUSY_ONLY);
    ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "reader"));
    EXPECT_EQ(store.LoadItems(kItemKindEvent), S_OK);
    EXPECT_EQ(store.GetAccessRole(), u"reader");
}

TEST_F(EventsLoad, EndedSeriesCountsAsDeleted)
{
    const std::string ended = PutEvent(Timed("Ended", "2026-12-14",
                                             R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=2","EXDATE:20261214T090000Z",)"
                                             R"("EXDATE:20261215T090000Z"])"));
    TestEventsStore& store = Connected();
    manager_->SetFullSync(1);
    ASSERT_EQ(store.LoadItems(kItemKindEvent), S_OK);
    ASSERT_NE(manager_->GooglePair(platform::ToUtf16(ended)), nullptr);
    EXPECT_EQ(manager_->GooglePair(platform::ToUtf16(ended))->googleState, kSyncStateDeleted);
}

// With "GSDU" an occurrence whose series is gone is an orphan for the run to
// delete on Google, and no pair of its own.
TEST_F(EventsLoad, WithGsduAnOccurrenceWithoutItsSeriesIsAnOrphan)
{
    const std::string gone = PutEvent(Timed("Gone", "2026-12-14", R"(,"recurrence":["RRULE:FREQ=DAILY"])"));
    PutEvent(R"({"id":")" + gone + R"(_20261215T090000Z","summary":"Orphan",)" +
             R"("start":{"dateTime":"2026-12-15T09:00:00Z"},"end":{"dateTime":"2026-12-15T10:00:00Z"}})");
    ASSERT_TRUE(standin_.PurgeEvent(kCalendarId, gone));
    WriteSetting(settings::GSDU, 1);
    TestEventsStore& store = Connected();
    manager_->SetFullSync(1);
    ASSERT_EQ(store.LoadItems(kItemKindEvent), S_OK);
    EXPECT_TRUE(manager_->GetGoogleObjects().empty());
    EXPECT_EQ(store.GetOrphanIds(), std::vector<WString>{platform::ToUtf16(gone + "_20261215T090000Z")});
}

TEST_F(EventsLoad, DataFileToGoogleLoadsNothingWithoutFullRun)
{
    PutEvent(Timed("Any"));
    WriteSetting(settings::LDC, 0);
    TestEventsStore& store = Connected();
    manager_->SetDirection(kDirectionToGoogle);
    manager_->SetLoadDataFileChanges(0);
    ASSERT_EQ(store.LoadItems(kItemKindEvent), S_OK);
    EXPECT_TRUE(ApiRequests().empty());
}

TEST_F(EventsLoad, VerifyReloadFindsWhatThePairsDoNotExplain)
{
    const std::string id = PutEvent(Timed("Known"));
    TestEventsStore& store = Connected();
    manager_->SetFullSync(1);
    ASSERT_EQ(store.LoadItems(kItemKindEvent), S_OK);
    // The loaded pair stands for the local one the run kept.
    CSyncObj* loaded = manager_->GooglePair(platform::ToUtf16(id));
    ASSERT_NE(loaded, nullptr);
    CSyncObj& local =
        manager_->AddLocal(MakeEvent(COleDateTime(2026, 12, 14, 4, 0, 0)), kSyncActionNone, platform::ToUtf16(id));
    local.googleTime = loaded->googleTime;
    const FILETIME reference = store.GetGoogleTime();

    // Nothing since: both times move to the reply's reference.
    std::this_thread::sleep_for(5ms);
    standin_.ClearRequests();
    int32_t changed = 0;
    ASSERT_EQ(store.LoadChangedSince(kItemKindEvent, changed), S_OK);
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(QueryOf(0, "updatedMin").empty());
    EXPECT_NE(QueryOf(0, "fields").find("items(id,recurringEventId"), std::string::npos);
    EXPECT_TRUE(FileTimeEquals(store.GetSyncTime(), store.GetGoogleTime()));

    // The known event changed on Google after it was sent: a change.
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"summary":"Edited"})"));
    changed = 0;
    ASSERT_EQ(store.LoadChangedSince(kItemKindEvent, changed), S_OK);
    EXPECT_EQ(changed, 1);
    (void)reference;

    // Deleted on Google: its stamp never matches the Date header's whole second
    // that a deletion's reply tells, so only a pair that holds it deleted explains it.
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id));
    const FILETIME beforeDeletion = store.GetGoogleTime();
    const struct {
        uint8_t localState;
        uint32_t itemFlags;
        int32_t changed;
    } kDeletions[] = {
        {kSyncStateDeleted, 0, 0},
        {kSyncStateUnchanged, kSyncItemGoogleDeleted, 0},
        {kSyncStateUnchanged, 0, 1},
    };
    for (const auto& c : kDeletions) {
        store.SetGoogleTime(beforeDeletion);  // a check that finds nothing moves it on
        local.localState = c.localState;
        local.itemFlags = c.itemFlags;
        changed = 0;
        ASSERT_EQ(store.LoadChangedSince(kItemKindEvent, changed), S_OK);
        EXPECT_EQ(changed, c.changed) << int(c.localState) << " " << c.itemFlags;
    }
    // Live on Google again: a change whatever the pair holds.
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"status":"confirmed"})"));
    local.localState = kSyncStateDeleted;
    local.itemFlags = kSyncItemGoogleDeleted;
    store.SetGoogleTime(beforeDeletion);
    changed = 0;
    ASSERT_EQ(store.LoadChangedSince(kItemKindEvent, changed), S_OK);
    EXPECT_EQ(changed, 1);
}

TEST_F(EventsLoad, FindByUidReloadsTheSeriesWithItsOccurrences)
{
    const std::string series = PutEvent(Timed("Series", "2026-12-14", R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5"])"));
    ChangeOccurrence(series + "_20261216T090000Z", "2026-12-16");
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, series + "_20261217T090000Z"));
    TestEventsStore& store = Connected();
    CSyncObj pair(kItemKindEvent, 7, platform::ToUtf16(series), std::make_unique<CEventObj>());
    uint32_t status = 1;
    ASSERT_EQ(store.FindByUid(pair, 1, status), S_OK);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(ApiRequests().size(), 2u);
    EXPECT_EQ(Paths()[0], "GET /calendar/v3/calendars/team%40example.com/events/" + series);
    EXPECT_EQ(QueryOf(1, "iCalUID"), series + "@google.com");
    // The uid goes percent-encoded into the query.
    EXPECT_NE(ApiRequests()[1].find("iCalUID=" + series + "%40google"), std::string::npos);
    EXPECT_EQ(QueryOf(1, "showDeleted"), "true");
    const auto& e = static_cast<const CEventObj&>(*pair.GetItem());
    EXPECT_EQ(e.GetInstanceCount(), 2);

    CSyncObj missing(kItemKindEvent, 8, u"nosuchevent", std::make_unique<CEventObj>());
    EXPECT_EQ(store.FindByUid(missing, 0, status), E_HTTP_NOT_FOUND);
    EXPECT_EQ(status & 0xFFFF, 404u);
}

}  // namespace
