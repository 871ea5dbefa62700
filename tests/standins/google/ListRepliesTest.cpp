// List replies: written from the items' kept texts in Google's layout, and
// answered again only while nothing they show has changed.

#include "StandinClient.h"

#include "StandinUtil.h"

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
