#include "StandinClient.h"

#include <set>

using namespace standin;
using namespace standin::test;

namespace {

class Exceptions : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        // Mondays and Wednesdays at 09:00 in Berlin (08:00Z in winter), the 16th left out.
        Response r = Send(
            "POST", EventsUrl(),
            R"({"summary":"Standup","start":{"dateTime":"2026-12-14T09:00:00+01:00","timeZone":"Europe/Berlin"},)"
            R"("end":{"dateTime":"2026-12-14T09:15:00+01:00","timeZone":"Europe/Berlin"},)"
            R"("recurrence":["RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10","EXDATE;TZID=Europe/Berlin:20261216T090000"]})");
        ASSERT_EQ(200, r.status) << r.Text();
        series_ = r.Json()["id"].GetString();
        uid_ = r.Json()["iCalUID"].GetString();
    }
    std::string series_, uid_;
};

TEST_F(Exceptions, PutToARealOccurrenceCreatesAnException)
{
    const std::string id = series_ + "_20261221T080000Z";
    Response r = Send(
        "PUT", EventsUrl() + "/" + id + "?fields=updated,sequence,colorId,start",
        R"({"recurringEventId":")" + series_ +
            R"(","originalStartTime":{"dateTime":"2026-12-21T09:00:00+01:00","timeZone":"Europe/Berlin"},)"
            R"("summary":"Standup late","start":{"dateTime":"2026-12-21T10:00:00+01:00","timeZone":"Europe/Berlin"},)"
            R"("end":{"dateTime":"2026-12-21T10:15:00+01:00","timeZone":"Europe/Berlin"}})");
    ASSERT_EQ(200, r.status) << r.Text();
    EXPECT_STREQ("2026-12-21T10:00:00+01:00", r.Json()["start"]["dateTime"].GetString());

    auto ex = Get(EventsUrl() + "/" + id).Json();
    EXPECT_EQ(series_, ex["recurringEventId"].GetString());
    EXPECT_STREQ("2026-12-21T09:00:00+01:00", ex["originalStartTime"]["dateTime"].GetString());
    EXPECT_STREQ("Europe/Berlin", ex["originalStartTime"]["timeZone"].GetString());
    EXPECT_EQ(uid_, ex["iCalUID"].GetString());
    EXPECT_FALSE(ex.HasMember("recurrence"));

    // the list shows the series and the exception as separate items; iCalUID finds both
    auto list = Get(EventsUrl() + "?iCalUID=" + uid_).Json();
    std::set<std::string> ids;
    for (auto& item : list["items"].GetArray())
        ids.insert(item["id"].GetString());
    EXPECT_EQ((std::set<std::string>{series_, id}), ids);
}

TEST_F(Exceptions, InstanceIdsThatNameNoOccurrence)
{
    const std::string body =
        R"({"start":{"dateTime":"2026-12-16T09:00:00+01:00"},"end":{"dateTime":"2026-12-16T10:00:00+01:00"}})";
    struct Case {
        std::string suffix;
        long status;
        const char* reason;
        long deleted;  // the status of a deletion: the occurrence EXDATE leaves out is deleted already
    } cases[] = {
        {"_20261216T080000Z", 404, "notFound", 410},  // left out by EXDATE
        {"_20261215T080000Z", 404, "notFound", 404},  // a Tuesday
        {"_20261221T090000Z", 404, "notFound", 404},  // wrong time of day
        {"_20270201T080000Z", 404, "notFound", 404},  // past COUNT
        {"_20261221", 404, "notFound", 404},          // date form for a timed series
        {"_2026122", 400, "invalid", 400},           {"_20261221T080000", 400, "invalid", 400},
    };
    for (const Case& c : cases) {
        Response put = Send("PUT", EventsUrl() + "/" + series_ + c.suffix, body);
        EXPECT_EQ(c.status, put.status) << c.suffix;
        EXPECT_EQ(c.reason, ErrorReason(put)) << c.suffix;
        EXPECT_EQ(c.status, Get(EventsUrl() + "/" + series_ + c.suffix).status) << c.suffix;
        EXPECT_EQ(c.deleted, Send("DELETE", EventsUrl() + "/" + series_ + c.suffix).status) << c.suffix;
    }
    EXPECT_EQ(404, Get(EventsUrl() + "/nosuchseries_20261221T080000Z").status);
}

TEST_F(Exceptions, DeletingAnOccurrenceCancelsIt)
{
    const std::string id = series_ + "_20261223T080000Z";
    // an occurrence not yet changed is readable as an instance of the series
    auto instance = Get(EventsUrl() + "/" + id).Json();
    EXPECT_STREQ("2026-12-23T09:00:00+01:00", instance["start"]["dateTime"].GetString());
    EXPECT_EQ(series_, instance["recurringEventId"].GetString());

    EXPECT_EQ(204, Send("DELETE", EventsUrl() + "/" + id).status);
    auto cancelled = Get(EventsUrl() + "/" + id).Json();
    EXPECT_STREQ("cancelled", cancelled["status"].GetString());
    Response again = Send("DELETE", EventsUrl() + "/" + id);
    EXPECT_EQ(410, again.status);
    EXPECT_EQ("deleted", ErrorReason(again));

    // cancelled exceptions show even without showDeleted
    auto list = Get(EventsUrl()).Json();
    std::set<std::string> ids;
    for (auto& item : list["items"].GetArray())
        ids.insert(item["id"].GetString());
    EXPECT_EQ((std::set<std::string>{series_, id}), ids);

    // a cancelled occurrence sent as the client does: status only, no times
    const std::string other = series_ + "_20261228T080000Z";
    Response put = Send(
        "PUT", EventsUrl() + "/" + other,
        R"({"recurringEventId":")" + series_ +
            R"(","originalStartTime":{"timeZone":"Europe/Berlin","dateTime":"2026-12-28T09:00:00+01:00"},"status":"cancelled"})");
    EXPECT_EQ(200, put.status) << put.Text();
    EXPECT_STREQ("cancelled", put.Json()["status"].GetString());

    // deleting the series cancels its exceptions too
    EXPECT_EQ(204, Send("DELETE", EventsUrl() + "/" + series_).status);
    auto after = Get(EventsUrl() + "?showDeleted=true").Json();
    for (auto& item : after["items"].GetArray())
        EXPECT_STREQ("cancelled", item["status"].GetString());
}

TEST_F(Exceptions, AllDaySeriesUseDateSuffixesAndSequencesAreChecked)
{
    Response r = Send("POST", EventsUrl(),
                      R"({"summary":"Bins","start":{"date":"2026-12-15"},"end":{"date":"2026-12-16"},)"
                      R"("recurrence":["RRULE:FREQ=WEEKLY"],"sequence":2})");
    ASSERT_EQ(200, r.status) << r.Text();
    std::string bins = r.Json()["id"].GetString();
    const std::string id = bins + "_20261222";
    auto instance = Get(EventsUrl() + "/" + id + "?fields=sequence,start,originalStartTime").Json();
    EXPECT_EQ(2, instance["sequence"].GetInt());
    EXPECT_STREQ("2026-12-22", instance["start"]["date"].GetString());
    EXPECT_STREQ("2026-12-22", instance["originalStartTime"]["date"].GetString());

    const std::string body =
        R"({"summary":"Bins moved","start":{"date":"2026-12-23"},"end":{"date":"2026-12-24"},"sequence":1})";
    Response low = Send("PUT", EventsUrl() + "/" + id, body);
    EXPECT_EQ(400, low.status);
    EXPECT_NE(std::string::npos, ErrorMessage(low).find("Invalid sequence value."));
    EXPECT_EQ(404, Get(EventsUrl() + "/" + bins + "_20261223").status);
}

TEST_F(Exceptions, UserOnGoogleCanMakeExceptions)
{
    const std::string id = series_ + "_20261221T080000Z";
    std::string error;
    ASSERT_EQ(
        id,
        standin_.PutEvent(
            GoogleStandin::kPrimaryCalendarId,
            R"({"id":")" + id +
                R"(","summary":"moved by the user","sequence":5,)"
                R"("start":{"dateTime":"2026-12-21T11:00:00+01:00"},"end":{"dateTime":"2026-12-21T12:00:00+01:00"}})",
            &error))
        << error;
    auto ex = Get(EventsUrl() + "/" + id).Json();
    EXPECT_EQ(5, ex["sequence"].GetInt());
    EXPECT_EQ(series_, ex["recurringEventId"].GetString());
    EXPECT_TRUE(standin_.ChangeEvent(GoogleStandin::kPrimaryCalendarId, id, R"({"sequence":7,"colorId":"3"})"));
    EXPECT_EQ(7, Get(EventsUrl() + "/" + id).Json()["sequence"].GetInt());
    EXPECT_EQ(
        "", standin_.PutEvent(GoogleStandin::kPrimaryCalendarId,
                              R"({"id":")" + series_ +
                                  R"(_20261222T080000Z","start":{"date":"2026-12-22"},"end":{"date":"2026-12-23"}})"));
}

// An occurrence of a series the calendar does not hold, as a guest invited
// to that one occurrence has it: it names its series and original start, is
// read, listed, patched and deleted by its own id, and stays an occurrence.
TEST_F(Exceptions, UserOnGoogleCanHoldAnOccurrenceWithoutItsSeries)
{
    const std::string id = "otherseries_20261221T080000Z";
    const std::string original = R"("originalStartTime":{"dateTime":"2026-12-21T08:00:00Z","timeZone":"UTC"},)";
    const std::string times =
        R"("start":{"dateTime":"2026-12-21T10:00:00Z"},"end":{"dateTime":"2026-12-21T11:00:00Z"})";
    std::string error;
    // the id and "originalStartTime" must name one instant, and the series must not be there
    EXPECT_EQ("", standin_.PutEvent(GoogleStandin::kPrimaryCalendarId,
                                    R"({"id":"otherseries_20261221T090000Z","recurringEventId":"otherseries",)" +
                                        original + times + "}"));
    EXPECT_EQ("", standin_.PutEvent(GoogleStandin::kPrimaryCalendarId,
                                    R"({"id":")" + id + R"(","recurringEventId":"another",)" + original + times + "}"));
    EXPECT_EQ("", standin_.PutEvent(GoogleStandin::kPrimaryCalendarId,
                                    R"({"id":")" + series_ + R"(_20261222T080000Z","recurringEventId":")" + series_ +
                                        R"(","originalStartTime":{"dateTime":"2026-12-22T08:00:00Z"},)" + times + "}"));
    ASSERT_EQ(id, standin_.PutEvent(GoogleStandin::kPrimaryCalendarId,
                                    R"({"id":")" + id + R"(","recurringEventId":"otherseries","summary":"Invited",)" +
                                        R"("organizer":{"email":"boss@example.com"},"guestsCanModify":true,)" +
                                        original + times + "}",
                                    &error))
        << error;
    auto ex = Get(EventsUrl() + "/" + id).Json();
    EXPECT_STREQ("otherseries", ex["recurringEventId"].GetString());
    EXPECT_STREQ("2026-12-21T08:00:00Z", ex["originalStartTime"]["dateTime"].GetString());
    EXPECT_STREQ("otherseries@google.com", ex["iCalUID"].GetString());
    EXPECT_FALSE(ex["organizer"].HasMember("self"));
    EXPECT_EQ(404, Get(EventsUrl() + "/otherseries").status);
    auto list = Get(EventsUrl()).Json();
    std::set<std::string> ids;
    for (auto& item : list["items"].GetArray())
        ids.insert(item["id"].GetString());
    EXPECT_EQ(1u, ids.count(id));

    Response patched = Send("PATCH", EventsUrl() + "/" + id, R"({"summary":"Renamed"})");
    ASSERT_EQ(200, patched.status) << patched.Text();
    auto renamed = Get(EventsUrl() + "/" + id).Json();
    EXPECT_STREQ("Renamed", renamed["summary"].GetString());
    EXPECT_STREQ("otherseries", renamed["recurringEventId"].GetString());
    EXPECT_EQ(204, Send("DELETE", EventsUrl() + "/" + id).status);
    EXPECT_STREQ("cancelled", Get(EventsUrl() + "/" + id).Json()["status"].GetString());
}

}  // namespace
