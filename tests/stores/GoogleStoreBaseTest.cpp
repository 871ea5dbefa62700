// What the events and tasks stores share: the options, the save's dispatch,
// the mapping of request failures and the account record at the end of a run.

#include "StoreTestSupport.h"

#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "google/GoogleAccountStorage.h"
#include "google/ServiceGCal.h"
#include "sync/SyncObj.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qmtr::test;

class GoogleStoreBase : public RegistryFixture {};

// Each case goes through LoadOptions on a fresh store. The unstored case has to come first,
// because settings written by later cases stay in place for the rest of the loop.
TEST_F(GoogleStoreBase, OptionsAreClampedAndBatchingStaysOff)
{
    struct Case {
        int32_t gsmr;  // -1: not stored
        int32_t gsbb;
        int32_t pageSize;
        int32_t batchSize;
    };
    // Out-of-range values are clamped. For example, {10, 5} reads back as a page size of 25 and a
    // batch size of 10, and {300, 5000} keeps 300 but cuts the batch to 1000. Row 4 shows that 24
    // is still raised to 25.
    const Case cases[] = {{-1, -1, 25000, 100}, {10, 5, 25, 10}, {300, 5000, 300, 1000}, {24, 10, 25, 10}};
    for (const auto& c : cases) {
        if (c.gsmr >= 0) {
            WriteSetting(settings::GSMR, c.gsmr);
            WriteSetting(settings::GSBB, c.gsbb);
        }
        // Batching is switched on in the settings for every case, yet LoadOptions is expected to
        // leave GetBatching at 0.
        WriteSetting(settings::GSBP, 1);
        TestEventsStore store(CGoogleAccountInfo(), nullptr);
        ASSERT_EQ(store.LoadOptions(), S_OK);
        EXPECT_EQ(store.GetPageSize(), c.pageSize) << c.gsmr;
        EXPECT_EQ(store.GetBatchSize(), c.batchSize) << c.gsbb;
        EXPECT_EQ(store.GetBatching(), 0);
    }
}

TEST_F(GoogleStoreBase, EventOptionsAndDiagnosticMode)
{
    TestEventsStore defaults(CGoogleAccountInfo(), nullptr);
    ASSERT_EQ(defaults.LoadOptions(), S_OK);
    EXPECT_EQ(defaults.GetRestoreDeleted(), 1);
    EXPECT_EQ(defaults.GetDeleteLocally(), 0);
    EXPECT_EQ(defaults.GetFieldSelectorsOff(), 0);
    EXPECT_EQ(defaults.GetReminderMethodsRead(), 0x111);
    EXPECT_EQ(defaults.GetReminderMethodsWritten(), 0x1);
    EXPECT_EQ(defaults.GetMarkOccurrenceOnlyRecurring(), 1);

    // These values differ from the defaults checked above, so each getter below shows that its
    // setting was read. The service's diagnostic trace flags add the field-selector override.
    WriteSetting(settings::GSRS, 0x10110);
    WriteSetting(settings::GSCC, 1);
    WriteSetting(settings::GSDU, 1);
    WriteSetting(settings::GSIE400, 1);
    CServiceGCal service;
    service.SetTraceFlags(CServiceBase::kDiagnosticTraceFlags);
    TestEventsStore diagnostic(CGoogleAccountInfo(), &service);
    ASSERT_EQ(diagnostic.LoadOptions(), S_OK);
    // Diagnostic Mode drops the field selectors whatever "GSAG" says.
    EXPECT_EQ(diagnostic.GetFieldSelectorsOff(), 1);
    EXPECT_EQ(diagnostic.GetReminderMethodsWritten(), 0x0110);
    EXPECT_EQ(diagnostic.GetSendColors(), 1);
    EXPECT_EQ(diagnostic.GetDeleteOrphans(), 1);
    EXPECT_EQ(diagnostic.GetTolerateBadOccurrenceRequest(), 1);
}

// Records the range a save was asked for.
class RecordingStore : public TestEventsStore {
public:
    RecordingStore() : TestEventsStore(CGoogleAccountInfo(), nullptr) {}
    // Counts the calls and keeps the index range that SaveChanges passed in. It returns whatever
    // result the test sets, so both success and failure can be tried.
    HRESULT SaveStandard(SYNC_STATISTICS& stats) override
    {
        ++saves;
        first = stats.firstIndex;
        end = stats.endIndex;
        return result;
    }
    int saves = 0;
    int32_t first = -1;
    int32_t end = -1;
    HRESULT result = S_OK;
};

class RecordingManager : public CSyncManBase {
public:
    RecordingManager()
        : CSyncManBase(nullptr, 0, std::make_unique<TypesOnlyStore>(), std::make_unique<RecordingStore>())
    {
        // Links the store back to this manager, so the store's SaveChanges can reach the manager's
        // local object list.
        GetGoogleStore()->SetRun(this);
    }
    // The cast holds because the constructor passes a RecordingStore as the second store.
    RecordingStore& Store() { return static_cast<RecordingStore&>(*GetGoogleStore()); }
};

TEST_F(GoogleStoreBase, SaveChangesHandsTheWholeListToTheKindStore)
{
    RecordingManager manager;
    for (int i = 0; i < 3; ++i)
        manager.GetLocalObjects().push_back(std::make_unique<CSyncObj>(kItemKindEvent, i + 1, u"", nullptr));
    FILETIME googleTime{0x12345678, 0x01D00000};
    manager.Store().SetGoogleTime(googleTime);
    SYNC_STATISTICS stats;
    InitSyncStatistics(stats, &manager, kItemKindEvent);
    // Set to 7 on purpose. The recorded range below is expected to be 0 to 3, the full three-item
    // list, whatever firstIndex held before.
    stats.firstIndex = 7;
    ASSERT_EQ(manager.Store().SaveChanges(stats), S_OK);
    EXPECT_EQ(manager.Store().saves, 1);
    EXPECT_EQ(manager.Store().first, 0);
    EXPECT_EQ(manager.Store().end, 3);
    // On success the Google time set before the save becomes the store's sync time.
    EXPECT_TRUE(FileTimeEquals(manager.Store().GetSyncTime(), googleTime));

    // A failed save keeps the old sync time.
    manager.Store().result = E_HTTP_FORBIDDEN;
    manager.Store().SetGoogleTime(FILETIME{1, 2});
    EXPECT_EQ(manager.Store().SaveChanges(stats), E_HTTP_FORBIDDEN);
    EXPECT_TRUE(FileTimeEquals(manager.Store().GetSyncTime(), googleTime));
}

// A list walk reads on while a page names a next one, however few items it
// holds, and gives up on a token met again or past its bound.
TEST_F(GoogleStoreBase, ListWalkEndsOnlyWhereThePagesDo)
{
    // Builds a JSON page with the given number of empty items. It adds a nextPageToken field only
    // when the token is not empty.
    const auto page = [](size_t items, const std::string& token) {
        std::string text = R"({"items":[)";
        for (size_t i = 0; i < items; ++i)
            text += i ? ",{}" : "{}";
        return text + "]" + (token.empty() ? "" : R"(,"nextPageToken":")" + token + "\"") + "}";
    };
    const size_t bigPage = 2500;
    struct Case {
        const char* name;
        std::function<std::string(size_t index)> reply;
        HRESULT result;
        size_t pages;
        const char* firstToken;
    };
    // The first case traced: pages 0 to 4 carry tokens t0 to t4 and hold 0 or 1 items in turn, and
    // page 5 has no token, so six pages are read and the walk succeeds. In the second case, page 0
    // gives "a", page 1 gives "b" and page 2 repeats "a", so the walk stops after three pages.
    const Case cases[] = {
        {"short and empty pages", [&](size_t i) { return page(i % 2, i < 5 ? "t" + std::to_string(i) : ""); }, S_OK, 6,
         "t0"},
        {"a token again", [&](size_t i) { return page(1, i == 1 ? "b" : "a"); }, E_GOOGLE_LIST_ENDLESS, 3, "a"},
        {"empty pages without end", [&](size_t i) { return page(0, "t" + std::to_string(i)); }, E_GOOGLE_LIST_ENDLESS,
         CSyncStorageGoogle::kMaxWalkPages, "t0"},
        {"more items than a list holds", [&](size_t i) { return page(bigPage, "t" + std::to_string(i)); },
         E_GOOGLE_LIST_ENDLESS, CSyncStorageGoogle::kMaxWalkItems / bigPage + 1, "t0"},
    };
    TestEventsStore store(CGoogleAccountInfo(), nullptr);
    for (const auto& c : cases) {
        std::vector<std::string> urls;
        const HRESULT hr =
            store.WalkPages("base?x=1", [&](const std::string& url, CParserJSON& parser, JsonHandle& root) {
                // urls.size() is read before the push, so it works as the zero-based number of the
                // page being requested.
                const std::string text = c.reply(urls.size());
                urls.push_back(url);
                return parser.Parse(text.c_str(), &root) ? S_OK : E_JSON_PARSE_FAILED;
            });
        EXPECT_EQ(hr, c.result) << c.name;
        EXPECT_EQ(urls.size(), c.pages) << c.name;
        ASSERT_GE(urls.size(), 2u) << c.name;
        EXPECT_EQ(urls[0], "base?x=1") << c.name;
        // The base URL already has a query, so the token is added with "&". The second request
        // must carry the first page's token.
        EXPECT_EQ(urls[1], std::string("base?x=1&pageToken=") + c.firstToken) << c.name;
    }
}

TEST_F(GoogleStoreBase, RequestFailuresAndTheAccountRecord)
{
    TestEventsStore store(CGoogleAccountInfo(), nullptr);
    CSyncObj pair(kItemKindEvent, 1, u"id", nullptr);
    // All three HTTP failures are expected to come back as E_SERVICE_UNAVAILABLE, and the pair
    // passed in is flagged as failed.
    const HRESULT folded[] = {E_HTTP_BACKEND_UNAVAILABLE, E_HTTP_INTERNAL_FAILURE, E_HTTP_BACKEND_ERROR};
    for (HRESULT code : folded)
        EXPECT_EQ(store.ReportRequestError(code, &pair, "{}"), E_SERVICE_UNAVAILABLE);
    EXPECT_EQ(pair.resultFlags & kSyncResultFailed, kSyncResultFailed);
    // With no pair, a not-found error is expected back unchanged.
    EXPECT_EQ(store.ReportRequestError(E_HTTP_NOT_FOUND, nullptr, ""), E_HTTP_NOT_FOUND);

    // Without a refreshed token the end of a run writes nothing.
    CGoogleAccountInfo account;
    account.accountKey = u"GA-00000042";
    account.accessToken = u"a";
    account.refreshToken = u"r";
    CServiceGCal service;
    // The service holds a different access token from the account.
    service.SetTokens(u"b", u"r");
    TestEventsStore quiet(account, &service);
    // Even with a different access token on the service, EndSession writes no account key until
    // MarkAccountChanged is called.
    EXPECT_EQ(quiet.EndSession(), S_OK);
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, GetAccountKeyPath(u"GA-00000042")));
    quiet.MarkAccountChanged();
    EXPECT_EQ(quiet.EndSession(), S_OK);
    CGoogleAccountInfo stored;
    ASSERT_TRUE(ReadAccountRecord(u"GA-00000042", stored));
    // The stored record takes the service's access token, not the account's original one.
    EXPECT_EQ(stored.accessToken, u"b");
    // Written once: the mark is gone.
    ASSERT_TRUE(RegDeleteSettingsValue(HKEY_CURRENT_USER, GetAccountKeyPath(u"GA-00000042"), u"Data7"));
    // After one value of the written record is deleted, a further EndSession is expected not to
    // write the record again, so reading it back fails.
    EXPECT_EQ(quiet.EndSession(), S_OK);
    EXPECT_FALSE(ReadAccountRecord(u"GA-00000042", stored));
}

}  // namespace
