// Every kind of reply walked against the schemas of Google's discovery documents.

#include "StandinClient.h"

#include "common/GoogleSchema.h"

using namespace standin;
using namespace standin::test;
using qmtr::test::LoadGoogleDiscovery;
using qmtr::test::WalkSchema;

namespace {

class Schemas : public StandinTest {
protected:
    void Check(const Response& r, const rapidjson::Document& discovery, const char* schema)
    {
        ASSERT_EQ(200, r.status) << r.Text();
        auto doc = r.Json();
        std::vector<std::string> problems;
        WalkSchema(doc, discovery["schemas"][schema], discovery["schemas"], schema, &problems);
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\n" << r.Text();
        ++checked_;
    }
    int checked_ = 0;
};

TEST_F(Schemas, EveryReplyKindFitsGoogleSchemas)
{
    auto calendar = LoadGoogleDiscovery("calendar-v3-discovery.json");
    auto tasks = LoadGoogleDiscovery("tasks-v1-discovery.json");
    CalendarSpec shared;
    shared.id = "team@group.calendar.google.com";
    shared.summary = "Team";
    shared.description = "Shared";
    shared.accessRole = "freeBusyReader";
    shared.timeZone = "Europe/Berlin";
    standin_.AddCalendar(shared);
    standin_.PutEvent(
        shared.id,
        R"({"summary":"busy","start":{"dateTime":"2026-12-14T09:00:00Z"},"end":{"dateTime":"2026-12-14T10:00:00Z"}})");

    Response timed =
        Send("POST", EventsUrl(),
             R"({"summary":"S","description":"D","location":"L","colorId":"5","transparency":"transparent",)"
             R"("visibility":"private","start":{"dateTime":"2026-12-14T09:00:00+01:00","timeZone":"Europe/Berlin"},)"
             R"("end":{"dateTime":"2026-12-14T10:00:00+01:00","timeZone":"Europe/Berlin"},)"
             R"("recurrence":["RRULE:FREQ=DAILY;COUNT=5"],"guestsCanModify":true,"guestsCanInviteOthers":false,)"
             R"("guestsCanSeeOtherGuests":false,"extendedProperties":{"private":{"k":"v"}},)"
             R"("attendees":[{"email":"a@example.com","responseStatus":"needsAction"}],)"
             R"("reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":15}]}})");
    Check(timed, calendar, "Event");
    std::string series = timed.Json()["id"].GetString();
    Check(Send("PUT", EventsUrl() + "/" + series + "_20261216T080000Z",
               R"({"status":"cancelled","recurringEventId":")" + series + R"("})"),
          calendar, "Event");
    Check(Get(EventsUrl() + "/" + series + "_20261217T080000Z"), calendar, "Event");
    Response allDay =
        Send("POST", EventsUrl(), R"({"summary":"A","start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"}})");
    Check(allDay, calendar, "Event");
    Send("DELETE", EventsUrl() + "/" + allDay.Json()["id"].GetString());

    Check(Get(EventsUrl() + "?showDeleted=true"), calendar, "Events");
    Check(Get(EventsUrl() + "?maxResults=1"), calendar, "Events");
    Check(Get(EventsUrl("team%40group.calendar.google.com")), calendar, "Events");
    Check(Get(Api("/calendar/v3/users/me/calendarList?showHidden=true")), calendar, "CalendarList");
    Check(Get(Api("/calendar/v3/calendars/team%40group.calendar.google.com")), calendar, "Calendar");
    Check(Get(Api("/calendar/v3/users/me/settings/timezone")), calendar, "Setting");

    Response task =
        Send("POST", TasksUrl(), R"({"title":"T","notes":"N","due":"2026-12-20T00:00:00.000Z","status":"completed"})");
    Check(task, tasks, "Task");
    std::string error;
    ASSERT_FALSE(standin_
                     .PutTask(GoogleStandin::kDefaultTaskListId,
                              R"({"title":"sub","parent":")" + std::string(task.Json()["id"].GetString()) + "\"}",
                              &error)
                     .empty())
        << error;
    Send("DELETE", TasksUrl() + "/" + task.Json()["id"].GetString());
    Check(Get(TasksUrl() + "?showDeleted=true&showHidden=true"), tasks, "Tasks");
    Check(Get(Api("/tasks/v1/users/@me/lists")), tasks, "TaskLists");
    Check(Get(Api("/tasks/v1/users/@me/lists/@default")), tasks, "TaskList");
    EXPECT_EQ(14, checked_);
}

TEST_F(Schemas, TheWalkFindsWhatDoesNotFit)
{
    auto calendar = LoadGoogleDiscovery("calendar-v3-discovery.json");
    rapidjson::Document bad;
    bad.Parse(R"({"kind":"calendar#event","sequence":"1","start":{"dateTime":"monday"},"bogus":1,"attendees":{}})");
    std::vector<std::string> problems;
    WalkSchema(bad, calendar["schemas"]["Event"], calendar["schemas"], "Event", &problems);
    EXPECT_EQ((std::vector<std::string>{"Event.sequence: not an integer", "Event.start.dateTime: not RFC 3339",
                                        "Event: unknown member bogus", "Event.attendees: not an array"}),
              problems);
}

}  // namespace
