// Updates as Google documents them: a PUT replaces the resource, a PATCH changes
// only what it names; an event's type never changes and limits what may change,
// and what an insert may make of a birthday; a change of reminders alone leaves
// "updated"; texts and reminders have limits.

#include "StandinClient.h"

#include <map>

using namespace standin;
using namespace standin::test;

namespace {

using Updates = StandinTest;

const std::string kTimes = R"("start":{"dateTime":"2026-12-14T09:00:00Z"},"end":{"dateTime":"2026-12-14T10:00:00Z"})";

TEST_F(Updates, EventPatchChangesWhatItNamesAndPutReplacesTheRest)
{
    const std::string id =
        standin_.PutEvent("standin.user@example.com",
                          R"({"summary":"Review","description":"Agenda","visibility":"private",)" + kTimes +
                              R"(,"attendees":[{"email":"a@example.com"},{"email":"b@example.com"}],)"
                              R"("extendedProperties":{"private":{"mine":"1","theirs":"2"}},)"
                              R"("reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":30}]}})");
    ASSERT_FALSE(id.empty());

    // null removes, objects merge member by member, arrays are replaced whole,
    // a timed start turned all-day keeps no date-time
    Response patched =
        Send("PATCH", EventsUrl() + "/" + id,
             R"({"summary":"Review 2","description":null,"attendees":[{"email":"c@example.com"}],)"
             R"("extendedProperties":{"private":{"mine":null,"new":"3"}},"reminders":{"overrides":[]},)"
             R"("start":{"date":"2026-12-14","dateTime":null},"end":{"date":"2026-12-15","dateTime":null}})");
    ASSERT_EQ(200, patched.status) << patched.Text();
    auto event = Get(EventsUrl() + "/" + id).Json();
    EXPECT_STREQ("Review 2", event["summary"].GetString());
    EXPECT_FALSE(event.HasMember("description"));
    EXPECT_STREQ("private", event["visibility"].GetString());
    ASSERT_EQ(1u, event["attendees"].Size());
    EXPECT_STREQ("c@example.com", event["attendees"][0]["email"].GetString());
    EXPECT_FALSE(event["extendedProperties"]["private"].HasMember("mine"));
    EXPECT_STREQ("2", event["extendedProperties"]["private"]["theirs"].GetString());
    EXPECT_STREQ("3", event["extendedProperties"]["private"]["new"].GetString());
    EXPECT_FALSE(event["reminders"]["useDefault"].GetBool());
    EXPECT_FALSE(event["reminders"].HasMember("overrides")) << "none is not set";
    EXPECT_STREQ("2026-12-14", event["start"]["date"].GetString());
    EXPECT_FALSE(event["start"].HasMember("dateTime"));

    Response put = Send("PUT", EventsUrl() + "/" + id, "{\"summary\":\"Bare\"," + kTimes + "}");
    ASSERT_EQ(200, put.status) << put.Text();
    event = Get(EventsUrl() + "/" + id).Json();
    for (const char* gone : {"visibility", "attendees", "extendedProperties"})
        EXPECT_FALSE(event.HasMember(gone)) << gone;
    EXPECT_EQ(404, Send("PATCH", EventsUrl() + "/nosuchevent", "{}").status);
}

// All-day bounds from 14 December 2026 up to the end date given.
std::string DateBounds(const std::string& end)
{
    return R"({"start":{"date":"2026-12-14","dateTime":null},"end":{"date":")" + end + R"(","dateTime":null}})";
}

TEST_F(Updates, AnEventsTypeNeverChangesAndLimitsWhatChanges)
{
    auto add = [&](const std::string& type, const std::string& more) {
        const std::string id =
            standin_.PutEvent("standin.user@example.com",
                              R"({"eventType":")" + type + R"(","summary":")" + type + "\"," + kTimes + more + "}");
        EXPECT_FALSE(id.empty()) << type;
        return EventsUrl() + "/" + id;
    };
    struct Case {
        const char* type;
        const char* method;
        std::string body;
        int status;
    } cases[] = {
        // a PUT without the type makes it a default event
        {"focusTime", "PUT", "{\"summary\":\"x\"," + kTimes + "}", 400},
        {"focusTime", "PATCH", R"({"summary":"x"})", 200},
        {"focusTime", "PATCH", R"({"eventType":"default"})", 400},
        {"fromGmail", "PATCH", R"({"summary":"x"})", 400},
        {"fromGmail", "PATCH", R"({"start":{"dateTime":"2026-12-14T08:00:00Z"}})", 400},
        {"fromGmail", "PATCH",
         R"({"colorId":"4","visibility":"private","status":"tentative","reminders":{"useDefault":false},)"
         R"("extendedProperties":{"private":{"a":"b"}}})",
         200},
        {"birthday", "PATCH", R"({"summary":"x","colorId":"4","reminders":{"useDefault":false}})", 200},
        {"birthday", "PATCH", R"({"description":"x"})", 400},
        // status events keep timed bounds, a working location but for one whole day
        {"outOfOffice", "PATCH", DateBounds("2026-12-15"), 400},
        {"focusTime", "PATCH", DateBounds("2026-12-15"), 400},
        {"workingLocation", "PATCH", DateBounds("2026-12-15"), 200},
        {"workingLocation", "PATCH", DateBounds("2026-12-16"), 400},
    };
    for (const Case& c : cases) {
        const std::string url = add(c.type, "");
        Response r = Send(c.method, url, c.body);
        EXPECT_EQ(c.status, r.status) << c.type << " " << c.body << " " << r.Text();
        EXPECT_STREQ(c.type, Get(url).Json()["eventType"].GetString());
    }
    EXPECT_EQ(400, Send("POST", EventsUrl(), R"({"eventType":"fromGmail",)" + kTimes + "}").status);
    // a type's own data stays through an update
    const std::string focus = add("focusTime", R"(,"focusTimeProperties":{"chatStatus":"doNotDisturb"})");
    ASSERT_EQ(200, Send("PATCH", focus, R"({"summary":"deep work"})").status);
    EXPECT_STREQ("doNotDisturb", Get(focus).Json()["focusTimeProperties"]["chatStatus"].GetString());
}

// A birthday moves to another whole day unless a contact or the account holds
// its date, and takes no change of its status: one deleted stays deleted.
TEST_F(Updates, ABirthdayTakesItsDayButNotItsStatus)
{
    auto birthday = [&](const std::string& properties) {
        const std::string id = standin_.PutEvent(
            "standin.user@example.com",
            R"({"eventType":"birthday","summary":"Anna","birthdayProperties":)" + properties +
                R"(,"transparency":"transparent","visibility":"private","recurrence":["RRULE:FREQ=YEARLY"],)"
                R"("start":{"date":"2026-12-10"},"end":{"date":"2026-12-11"}})");
        EXPECT_FALSE(id.empty()) << properties;
        return EventsUrl() + "/" + id;
    };
    const std::string own = birthday(R"({"type":"birthday"})");
    EXPECT_EQ(400, Send("PATCH", own, DateBounds("2026-12-16")).status) << "two days";
    EXPECT_EQ(200, Send("PATCH", own, DateBounds("2026-12-15")).status);
    EXPECT_STREQ("2026-12-14", Get(own).Json()["start"]["date"].GetString());
    EXPECT_EQ(
        400,
        Send("PATCH", birthday(R"({"type":"birthday","contact":"people/c12345"})"), DateBounds("2026-12-15")).status);
    EXPECT_EQ(400, Send("PATCH", birthday(R"({"type":"self"})"), DateBounds("2026-12-15")).status);

    ASSERT_EQ(204, Send("DELETE", own, "").status);
    EXPECT_EQ(400, Send("PATCH", own + "?showdeleted=true", R"({"status":"confirmed"})").status);
    EXPECT_STREQ("cancelled", Get(own).Json()["status"].GetString());
}

// An insert makes a birthday only as Google takes one: a yearly, private and
// free whole day of a birthday linked to no contact, with a title, colour and
// reminders besides.
TEST_F(Updates, ABirthdayIsMadeOnlyAsGoogleTakesOne)
{
    // the members of a birthday Google takes, each changed, added or (null) left out as a case says
    auto insert = [&](const std::map<std::string, const char*>& changed) {
        std::map<std::string, const char*> members = {
            {"eventType", R"("birthday")"},
            {"summary", R"("Anna")"},
            {"birthdayProperties", R"({"type":"birthday"})"},
            {"transparency", R"("transparent")"},
            {"visibility", R"("private")"},
            {"recurrence", R"(["RRULE:FREQ=YEARLY"])"},
            {"start", R"({"date":"2026-12-10"})"},
            {"end", R"({"date":"2026-12-11"})"},
        };
        for (const auto& [name, value] : changed)
            members[name] = value;
        std::string body;
        for (const auto& [name, value] : members)
            if (value)
                body += (body.empty() ? "{\"" : ",\"") + name + "\":" + value;
        return Send("POST", EventsUrl(), body + "}");
    };
    Response made = insert({{"colorId", R"("4")"}, {"reminders", R"({"useDefault":false})"}});
    ASSERT_EQ(200, made.status) << made.Text();
    auto event = Get(EventsUrl() + "/" + std::string(made.Json()["id"].GetString())).Json();
    EXPECT_STREQ("birthday", event["eventType"].GetString());
    EXPECT_STREQ("birthday", event["birthdayProperties"]["type"].GetString());
    EXPECT_EQ(200, insert({{"birthdayProperties", nullptr}}).status);
    EXPECT_EQ(200, insert({{"start", R"({"date":"2028-02-29"})"},
                           {"end", R"({"date":"2028-03-01"})"},
                           {"recurrence", R"(["RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1"])"}})
                       .status);

    const std::map<std::string, const char*> refused[] = {
        {{"birthdayProperties", R"({"type":"birthday","contact":"people/c1"})"}},
        {{"birthdayProperties", R"({"type":"anniversary"})"}},
        {{"description", R"("cake")"}},
        {{"recurrence", R"(["RRULE:FREQ=MONTHLY"])"}},
        {{"recurrence", nullptr}},
        {{"transparency", R"("opaque")"}},
        {{"visibility", nullptr}},
        {{"end", R"({"date":"2026-12-12"})"}},
        {{"start", R"({"dateTime":"2026-12-10T00:00:00Z"})"}, {"end", R"({"dateTime":"2026-12-11T00:00:00Z"})"}},
    };
    for (const auto& changed : refused) {
        Response r = insert(changed);
        EXPECT_EQ(400, r.status) << changed.begin()->first << " " << r.Text();
    }
}

TEST_F(Updates, RemindersAloneLeaveUpdatedAsItWas)
{
    const std::string id = InsertEvent("r");
    const std::string url = EventsUrl() + "/" + id;
    const std::string before = Get(url).Json()["updated"].GetString();
    const std::string later = Get(EventsUrl() + "/" + InsertEvent("later")).Json()["updated"].GetString();
    auto reminded =
        Send("PATCH", url, R"({"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":5}]}})").Json();
    EXPECT_STREQ(before.c_str(), reminded["updated"].GetString());
    EXPECT_EQ(1u, Get(EventsUrl() + "?updatedMin=" + later).Json()["items"].Size()) << "an incremental load misses it";
    ASSERT_TRUE(standin_.ChangeEvent("standin.user@example.com", id, R"({"reminders":{"useDefault":true}})"));
    EXPECT_STREQ(before.c_str(), Get(url).Json()["updated"].GetString()) << "as the user too";

    auto renamed = Send("PATCH", url, R"({"summary":"r2","reminders":{"useDefault":false}})").Json();
    EXPECT_GT(std::string(renamed["updated"].GetString()), before);
}

TEST_F(Updates, RemindersAndTaskTextsWithinGooglesLimits)
{
    const std::string url = EventsUrl() + "/" + InsertEvent("limits");
    auto overrides = [](int count, int minutes) {
        std::string list;
        for (int i = 0; i < count; ++i)
            list += (i ? "," : "") + std::string(R"({"method":"popup","minutes":)") + std::to_string(minutes + i) + "}";
        return R"({"reminders":{"useDefault":false,"overrides":[)" + list + "]}}";
    };
    EXPECT_EQ(200, Send("PATCH", url, overrides(5, 40316)).status);
    EXPECT_EQ(400, Send("PATCH", url, overrides(6, 0)).status);
    EXPECT_EQ(400, Send("PATCH", url, overrides(1, 40321)).status);
    EXPECT_EQ(400, Send("PATCH", url, overrides(1, -1)).status);

    // characters as UTF-16 counts them: one emoji is two
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        std::string title;
        std::string notes;
        int status;
    } cases[] = {
        {std::string(1024, 't'), std::string(8192, 'n'), 200},
        {std::string(1025, 't'), "", 400},
        {std::string(1023, 't') + emoji, "", 400},
        {"t", std::string(8193, 'n'), 400},
    };
    for (const Case& c : cases) {
        const std::string body = R"({"title":")" + c.title + R"(","notes":")" + c.notes + "\"}";
        EXPECT_EQ(c.status, Send("POST", TasksUrl(), body).status) << c.title.size() << " " << c.notes.size();
    }
}

TEST_F(Updates, TaskPatchChangesWhatItNamesAndUpdatesKeepGooglesOwnMembers)
{
    const std::string list = GoogleStandin::kDefaultTaskListId;
    const std::string parent = standin_.PutTask(list, R"({"title":"parent"})");
    const std::string id = standin_.PutTask(
        list, R"({"title":"child","notes":"n","due":"2026-12-20T00:00:00.000Z","status":"completed","parent":")" +
                  parent + R"(","links":[{"type":"email","link":"https://mail.google.com/x"}]})");
    ASSERT_FALSE(id.empty());
    const std::string url = TasksUrl() + "/" + id;
    const std::string position = Get(url).Json()["position"].GetString();

    ASSERT_EQ(200,
              Send("PATCH", url, R"({"title":"child 2","due":null,"status":"needsAction","completed":null})").status);
    auto task = Get(url).Json();
    EXPECT_STREQ("child 2", task["title"].GetString());
    EXPECT_STREQ("n", task["notes"].GetString());
    EXPECT_FALSE(task.HasMember("due"));
    EXPECT_FALSE(task.HasMember("completed"));

    // read-only members stay through a PUT too
    ASSERT_EQ(200, Send("PUT", url, R"({"title":"child 3"})").status);
    task = Get(url).Json();
    EXPECT_FALSE(task.HasMember("notes"));
    EXPECT_STREQ(parent.c_str(), task["parent"].GetString());
    EXPECT_STREQ(position.c_str(), task["position"].GetString());
    ASSERT_EQ(1u, task["links"].Size());
    EXPECT_EQ(400, Send("PATCH", url, R"({"title":")" + std::string(1025, 't') + "\"}").status);
}

}  // namespace
