// List replies: written from the items' kept texts in Google's layout, and
// answered again only while nothing they show has changed; pages that come
// empty, tokens that repeat, and the horizon of updatedMin.

#include "StandinClient.h"

#include "StandinUtil.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace standin;
using namespace standin::test;

namespace {

rapidjson::Document Parse(const std::string& json)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return doc;
}

TEST(ListReplies, PageFromItemTextsIsTheWholeDocumentWritten)
{
    const auto head = Parse(R"({"kind":"calendar#events","etag":"\"1\"","defaultReminders":[],"nextPageToken":"E1"})");
    const auto items = Parse(R"([{"id":"a","summary":"One","start":{"date":"2026-12-14"},"attendees":[{"email":"x"}]},)"
                             R"({"id":"b","summary":"Two\nlines","reminders":{"useDefault":true}},{}])");
    struct Case {
        const char* fields;  // "" for no selector
        size_t count;        // items on the page
    };
    const Case cases[] = {
        {"", 3},          {"", 0},      {"kind,items(id,start)", 2}, {"items(summary),nextPageToken", 3},
        {"kind,etag", 2},  // no items wanted
        {"items", 1},     {"items", 0},
    };
    for (const Case& c : cases) {
        Selector selector;
        std::string bad;
        const Selector* chosen = nullptr;
        if (*c.fields) {
            ASSERT_TRUE(ParseSelector(c.fields, &selector, &bad)) << c.fields;
            chosen = &selector;
        }
        bool wanted = true;
        const Selector* itemSelector = ItemSelector(chosen, &wanted);
        std::vector<std::string> texts;
        rapidjson::Document whole;
        whole.CopyFrom(head, whole.GetAllocator());
        rapidjson::Value array(rapidjson::kArrayType);
        for (size_t i = 0; i < c.count; ++i) {
            texts.push_back(WriteListItemJson(items[static_cast<rapidjson::SizeType>(i)], itemSelector));
            array.PushBack(rapidjson::Value(items[static_cast<rapidjson::SizeType>(i)], whole.GetAllocator()),
                           whole.GetAllocator());
        }
        whole.AddMember("items", array, whole.GetAllocator());
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        EXPECT_EQ(WriteListJson(head, views, chosen), WriteJson(whole, chosen)) << c.fields << " " << c.count;
    }
}

using CachedReplies = StandinTest;

TEST_F(CachedReplies, EveryChangeShowsInTheNextListing)
{
    const std::string id = InsertEvent("Before");
    const std::string list = EventsUrl() + "?maxResults=5";
    auto summary = [&] { return std::string(Get(list).Json()["items"][0]["summary"].GetString()); };
    EXPECT_EQ(summary(), "Before");
    EXPECT_EQ(summary(), "Before");

    ASSERT_TRUE(standin_.ChangeEvent(GoogleStandin::kPrimaryCalendarId, id, R"({"summary":"As the user"})"));
    EXPECT_EQ(summary(), "As the user");
    Response put = Send("PUT", EventsUrl() + "/" + id,
                        R"({"summary":"Through the API","start":{"dateTime":"2026-12-14T09:00:00Z"},)"
                        R"("end":{"dateTime":"2026-12-14T10:00:00Z"}})");
    ASSERT_EQ(200, put.status) << put.Text();
    EXPECT_EQ(summary(), "Through the API");

    InsertEvent("Second");
    EXPECT_EQ(Get(list).Json()["items"].Size(), 2u);
    standin_.SetPageCap(1);
    EXPECT_EQ(Get(list).Json()["items"].Size(), 1u);

    // A listing made before is no answer to a caller whose token has expired.
    standin_.ExpireAccessTokens();
    EXPECT_EQ(Get(list).status, 401);
}

}  // namespace

namespace {

using Paging = standin::test::StandinTest;

// The items of every page of a list walk and the pages it took.
struct Walk {
    std::vector<std::string> ids;
    int pages = 0;
};

Walk WalkList(const std::function<Response(const std::string&)>& get, const std::string& url)
{
    Walk walk;
    std::string token;
    do {
        auto page = get(url + (token.empty() ? "" : "&pageToken=" + token)).Json();
        ++walk.pages;
        if (page.HasMember("items"))
            for (const auto& item : page["items"].GetArray())
                walk.ids.push_back(item["id"].GetString());
        token = page.HasMember("nextPageToken") ? page["nextPageToken"].GetString() : "";
    } while (!token.empty() && walk.pages < 50);
    return walk;
}

TEST_F(Paging, EmptyPagesComeFirstAndTheWalkLosesNothing)
{
    for (int i = 0; i < 3; ++i)
        InsertEvent("e" + std::to_string(i));
    const auto get = [&](const std::string& url) { return Get(url); };
    const Walk plain = WalkList(get, EventsUrl() + "?maxResults=2");
    ASSERT_EQ(plain.ids.size(), 3u);
    EXPECT_EQ(plain.pages, 2);

    standin_.SetEmptyPages(true);
    // The first page holds nothing but says that more follow.
    auto first = Get(EventsUrl() + "?maxResults=2&fields=nextPageToken,items(id)").Json();
    EXPECT_EQ(first["items"].Size(), 0u);
    EXPECT_TRUE(first.HasMember("nextPageToken"));
    const Walk empty = WalkList(get, EventsUrl() + "?maxResults=2");
    EXPECT_EQ(empty.ids, plain.ids);
    EXPECT_EQ(empty.pages, 4);
}

TEST_F(Paging, ARepeatedTokenNeverEnds)
{
    for (int i = 0; i < 3; ++i)
        InsertEvent("e" + std::to_string(i));
    standin_.SetRepeatPageToken(true);
    auto first = Get(EventsUrl() + "?maxResults=1").Json();
    const std::string token = first["nextPageToken"].GetString();
    auto second = Get(EventsUrl() + "?maxResults=1&pageToken=" + token).Json();
    EXPECT_EQ(std::string(second["nextPageToken"].GetString()), token);
}

// Google refuses an updatedMin further back than it keeps changes
// (410 updatedMinTooLongAgo); the stand-in keeps four weeks by default.
TEST_F(Paging, UpdatedMinPastTheHorizonIsGone)
{
    const auto since = [&](int64_t secondsAgo) {
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(standin_.Now().time_since_epoch()).count();
        return EventsUrl() + "?updatedMin=" + standin::FormatRfc3339(ms - secondsAgo * 1000);
    };
    EXPECT_EQ(Get(since(27 * 86400)).status, 200);
    Response gone = Get(since(29 * 86400));
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(ErrorReason(gone), "updatedMinTooLongAgo");
    EXPECT_STREQ(gone.Json()["error"]["errors"][0]["location"].GetString(), "updatedMin");
    standin_.SetUpdatedMinHorizon(std::chrono::seconds(60));
    EXPECT_EQ(Get(since(61)).status, 410);
    EXPECT_EQ(Get(since(59)).status, 200);
    standin_.SetUpdatedMinHorizon(std::chrono::seconds(0));
    EXPECT_EQ(Get(since(400 * 86400)).status, 200);
    // Tasks lists do not document the refusal.
    standin_.SetUpdatedMinHorizon(std::chrono::seconds(60));
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(standin_.Now().time_since_epoch()).count();
    EXPECT_EQ(Get(TasksUrl() + "?updatedMin=" + standin::FormatRfc3339(ms - 3600000)).status, 200);
}

TEST_F(Paging, AFaultCanAskForAWait)
{
    standin::Fault fault;
    fault.status = 429;
    fault.reason = "rateLimitExceeded";
    fault.retryAfter = "7";
    standin_.AddFault(fault);
    Response limited = Get(EventsUrl());
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.Header("Retry-After"), "7");
    EXPECT_EQ(ErrorReason(limited), "rateLimitExceeded");
}

}  // namespace
