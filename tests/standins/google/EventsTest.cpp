/*
 * Sends HTTP requests through StandinTest's Send and Get and checks each reply against Google
 * Calendar's behaviour. The areas covered are: default members left out, cancelled events kept
 * readable, error statuses and reasons, client ids, paging, updatedMin and showDeleted, strictly
 * increasing updated stamps, sequence rules, access roles and organizers, usage limits, calendar
 * routes, default reminders and cut descriptions. The standin_ object changes server state
 * directly, such as the clock, page cap, roles, limits and events made by others, while the
 * requests act as a client would.
 */
#include "StandinClient.h"

#include "StandinUtil.h"

#include <set>

using namespace standin;
using namespace standin::test;

namespace {

using Events = StandinTest;

// Returns the item ids of a list reply in order; the callers check them for repeats or compare
// them as sets.
std::vector<std::string> Ids(const rapidjson::Document& page)
{
    std::vector<std::string> ids;
    for (auto& item : page["items"].GetArray())
        ids.push_back(item["id"].GetString());
    return ids;
}

// What Google returns leaves out the members at their documented default,
// however they were set.
TEST_F(Events, MembersAtTheirDefaultAreLeftOut)
{
    // Each member here carries its default value, so an insert with them and a later patch back to
    // them must both leave them out of the reply.
    const std::string defaults =
        R"("transparency":"opaque","visibility":"default","endTimeUnspecified":false,"privateCopy":false,)"
        R"("guestsCanSeeOtherGuests":true,"reminders":{"useDefault":false,"overrides":[]})";
    Response inserted =
        Send("POST", EventsUrl(), R"({"start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"},)" + defaults + "}");
    ASSERT_EQ(200, inserted.status) << inserted.Text();
    const std::string url = EventsUrl() + "/" + inserted.Json()["id"].GetString();
    Response patched = Send("PATCH", url, R"({"transparency":"transparent","visibility":"private"})");
    ASSERT_EQ(200, patched.status) << patched.Text();
    EXPECT_STREQ("transparent", patched.Json()["transparency"].GetString());
    EXPECT_STREQ("private", patched.Json()["visibility"].GetString());
    ASSERT_EQ(200, Send("PATCH", url, "{" + defaults + "}").status);
    const std::string id = inserted.Json()["id"].GetString();
    // ChangeEvent edits the event on the server side without HTTP, and this round trip ends back
    // at the default opaque.
    ASSERT_TRUE(standin_.ChangeEvent(GoogleStandin::kPrimaryCalendarId, id, R"({"transparency":"transparent"})"));
    ASSERT_TRUE(standin_.ChangeEvent(GoogleStandin::kPrimaryCalendarId, id, R"({"transparency":"opaque"})"));

    auto expectDefaultsLeftOut = [](const rapidjson::Value& event, const char* reply) {
        for (const char* name :
             {"transparency", "visibility", "endTimeUnspecified", "privateCopy", "guestsCanSeeOtherGuests"})
            EXPECT_FALSE(event.HasMember(name)) << reply << " " << name;
        // useDefault false is still reported, while the empty overrides array is left out.
        EXPECT_FALSE(event["reminders"]["useDefault"].GetBool()) << reply;
        EXPECT_FALSE(event["reminders"].HasMember("overrides")) << reply;
    };
    expectDefaultsLeftOut(inserted.Json(), "insert");
    expectDefaultsLeftOut(Get(url).Json(), "get");
    const auto list = Get(EventsUrl()).Json();
    ASSERT_EQ(1u, list["items"].Size());
    expectDefaultsLeftOut(list["items"][0], "list");
}

TEST_F(Events, InsertGetUpdateDeleteKeepGoogleSemantics)
{
    Response ins =
        Send("POST", EventsUrl(),
             R"({"summary":"Dentist","location":"Main St","start":{"dateTime":"2026-12-14T09:00:00Z"},)"
             R"("end":{"dateTime":"2026-12-14T10:00:00Z"},"guestsCanInviteOthers":true,"guestsCanModify":false})");
    ASSERT_EQ(200, ins.status) << ins.Text();
    auto ev = ins.Json();
    std::string id = ev["id"].GetString();
    EXPECT_STREQ("calendar#event", ev["kind"].GetString());
    EXPECT_STREQ("confirmed", ev["status"].GetString());
    EXPECT_EQ(0, ev["sequence"].GetInt());
    EXPECT_TRUE(ev["organizer"]["self"].GetBool());
    EXPECT_EQ(id + "@google.com", ev["iCalUID"].GetString());
    // Google leaves out guest permissions that have their default value
    EXPECT_FALSE(ev.HasMember("guestsCanInviteOthers"));
    EXPECT_FALSE(ev.HasMember("guestsCanModify"));

    Response got = Get(EventsUrl() + "/" + id);
    ASSERT_EQ(200, got.status);
    EXPECT_STREQ("Dentist", got.Json()["summary"].GetString());
    EXPECT_STREQ(ev["updated"].GetString(), got.Json()["updated"].GetString()) << "a read changes nothing";

    // PUT replaces the whole event: the location is gone
    Response upd = Send("PUT", EventsUrl() + "/" + id,
                        R"({"summary":"Dentist 2","start":{"dateTime":"2026-12-14T09:00:00Z"},)"
                        R"("end":{"dateTime":"2026-12-14T10:00:00Z"},"sequence":0})");
    ASSERT_EQ(200, upd.status) << upd.Text();
    auto updated = upd.Json();
    EXPECT_FALSE(updated.HasMember("location"));
    EXPECT_STREQ(ev["created"].GetString(), updated["created"].GetString());
    // The stamps compare as strings, which orders them in time because they share one fixed-width
    // format with milliseconds.
    EXPECT_GT(std::string(updated["updated"].GetString()), std::string(ev["updated"].GetString()));

    Response del = Send("DELETE", EventsUrl() + "/" + id);
    EXPECT_EQ(204, del.status);
    EXPECT_TRUE(del.body.empty());
    // a cancelled event stays readable, with a new "updated"
    auto cancelled = Get(EventsUrl() + "/" + id).Json();
    EXPECT_STREQ("cancelled", cancelled["status"].GetString());
    EXPECT_GT(std::string(cancelled["updated"].GetString()), std::string(updated["updated"].GetString()));

    // A second DELETE of a cancelled event answers 410 with reason deleted instead of 204.
    Response again = Send("DELETE", EventsUrl() + "/" + id);
    EXPECT_EQ(410, again.status);
    EXPECT_EQ("deleted", ErrorReason(again));

    // a restore is a PUT to the cancelled event
    Response restored = Send("PUT", EventsUrl() + "/" + id + "?showdeleted=true",
                             R"({"summary":"back","start":{"dateTime":"2026-12-14T09:00:00Z"},)"
                             R"("end":{"dateTime":"2026-12-14T10:00:00Z"}})");
    EXPECT_EQ(200, restored.status);
    EXPECT_STREQ("confirmed", restored.Json()["status"].GetString());
}

// Each case pairs a request with Google's status and reason. Examples: a missing end gives
// required, an end before the start gives timeRangeEmpty, and a dateTime without offset or
// timeZone gives required. An id with upper case or an underscore gives invalid, an unknown field
// in fields gives invalidParameter, maxResults 0 gives invalid, and a non-time updatedMin gives
// badRequest.
TEST_F(Events, MissingThingsAnswer404AndBadBodies400)
{
    struct Case {
        std::string method, url, body;
        long status;
        const char* reason;
    } cases[] = {
        {"GET", EventsUrl() + "/nosuchevent1", "", 404, "notFound"},
        {"PUT", EventsUrl() + "/nosuchevent1", "{}", 404, "notFound"},
        {"DELETE", EventsUrl() + "/nosuchevent1", "", 404, "notFound"},
        {"GET", EventsUrl("nobody%40example.com"), "", 404, "notFound"},
        {"POST", EventsUrl(), "{not json", 400, "parseError"},
        {"POST", EventsUrl(), R"({"start":{"dateTime":"2026-12-14T09:00:00Z"}})", 400, "required"},
        {"POST", EventsUrl(),
         R"({"start":{"dateTime":"2026-12-14T10:00:00Z"},"end":{"dateTime":"2026-12-14T09:00:00Z"}})", 400,
         "timeRangeEmpty"},
        {"POST", EventsUrl(),
         R"({"start":{"dateTime":"2026-12-14T10:00:00"},"end":{"dateTime":"2026-12-14T11:00:00"}})", 400, "required"},
        {"POST", EventsUrl(), R"({"id":"UPPER_case","start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"}})", 400,
         "invalid"},
        {"GET", EventsUrl() + "?fields=items(id,nosuchfield)", "", 400, "invalidParameter"},
        {"GET", EventsUrl() + "?maxResults=0", "", 400, "invalid"},
        {"GET", EventsUrl() + "?updatedMin=yesterday", "", 400, "badRequest"},
        {"GET", EventsUrl() + "?singleEvents=true", "", 400, "invalidParameter"},
    };
    for (const Case& c : cases) {
        Response r = Send(c.method, c.url, c.body);
        EXPECT_EQ(c.status, r.status) << c.method << " " << c.url << " " << c.body;
        EXPECT_EQ(c.reason, ErrorReason(r)) << c.url << " " << r.Text();
        EXPECT_EQ("application/json; charset=UTF-8", r.Header("Content-Type"));
    }
    // An unknown path answers 404 too; only its status is checked.
    Response html = Get(Api("/calendar/v4/nothing"));
    EXPECT_EQ(404, html.status);
}

// A client-chosen id is kept as the event id, and a second insert with it answers 409 with reason
// duplicate.
TEST_F(Events, ClientIdsAreKeptAndDuplicatesRefused)
{
    const std::string body = R"({"id":"abcdef0123","start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"}})";
    Response first = Send("POST", EventsUrl(), body);
    ASSERT_EQ(200, first.status) << first.Text();
    EXPECT_STREQ("abcdef0123", first.Json()["id"].GetString());
    Response second = Send("POST", EventsUrl(), body);
    EXPECT_EQ(409, second.status);
    EXPECT_EQ("duplicate", ErrorReason(second));
    // A deleted event keeps its id: the insert is refused, and the event can be read.
    ASSERT_EQ(204, Send("DELETE", EventsUrl() + "/abcdef0123").status);
    Response third = Send("POST", EventsUrl(), body);
    EXPECT_EQ(409, third.status);
    EXPECT_STREQ("cancelled", Get(EventsUrl() + "/abcdef0123").Json()["status"].GetString());
    // Base32hex characters only, from 5 to 1024 of them.
    const std::pair<std::string, int> ids[] = {{"abcd", 400},
                                               {"abcde", 200},
                                               {"abcdw0", 400},
                                               {"abc-de", 400},
                                               {std::string(1024, 'v'), 200},
                                               {std::string(1025, 'v'), 400}};
    for (const auto& [id, status] : ids) {
        Response r = Send("POST", EventsUrl(),
                          R"({"id":")" + id + R"(","start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"}})");
        EXPECT_EQ(status, r.status) << id.size() << " " << r.Text();
        if (status == 200) {
            EXPECT_EQ(id, r.Json()["id"].GetString());
        }
    }
}

// Seven events at maxResults 3 come in pages of 3, 3 and 1. Each page but the last carries
// nextPageToken and no nextSyncToken, the last carries nextSyncToken, and no id may appear twice.
TEST_F(Events, PagingWalksEveryEventOnceWithThePageCap)
{
    for (int i = 0; i < 7; ++i)
        InsertEvent("e" + std::to_string(i));
    std::set<std::string> seen;
    std::string url = EventsUrl() + "?maxResults=3&showDeleted=true";
    std::string next = url;
    int pages = 0;
    while (!next.empty()) {
        auto page = Get(next).Json();
        ++pages;
        for (auto& id : Ids(page))
            EXPECT_TRUE(seen.insert(id).second) << "twice: " << id;
        EXPECT_LE(page["items"].Size(), 3u);
        if (page.HasMember("nextPageToken")) {
            EXPECT_FALSE(page.HasMember("nextSyncToken"));
            // The token is appended to the first URL, so every page repeats the same maxResults
            // and showDeleted.
            next = url + "&pageToken=" + page["nextPageToken"].GetString();
        } else {
            EXPECT_TRUE(page.HasMember("nextSyncToken"));
            next.clear();
        }
    }
    EXPECT_EQ(3, pages);
    EXPECT_EQ(7u, seen.size());

    // The client asks for 25000; Google gives 2500 at most, and a cap lowers it further.
    standin_.SetPageCap(4);
    auto capped = Get(EventsUrl() + "?maxResults=25000").Json();
    EXPECT_EQ(4u, capped["items"].Size());
    EXPECT_TRUE(capped.HasMember("nextPageToken"));

    Response badToken = Get(EventsUrl() + "?pageToken=garbage");
    EXPECT_EQ(400, badToken.status);
}

// cutoff is the stamp gone got when it was deleted; late comes after it and early before. Without
// filters only live events are listed. An updatedMin equal to gone's own stamp still lists gone,
// and a bound far ahead lists nothing even with showDeleted.
TEST_F(Events, UpdatedMinAndShowDeletedChooseWhatIsListed)
{
    std::string early = InsertEvent("early");
    std::string gone = InsertEvent("gone");
    Send("DELETE", EventsUrl() + "/" + gone);
    auto stamp = Get(EventsUrl() + "/" + gone).Json();
    std::string late = InsertEvent("late");
    std::string cutoff = stamp["updated"].GetString();  // inclusive lower bound

    struct Case {
        std::string query;
        std::set<std::string> expected;
    } cases[] = {
        {"", {early, late}},
        {"?showDeleted=true", {early, gone, late}},
        {"?updatedMin=" + cutoff, {gone, late}},  // deletions since then show without showDeleted
        {"?updatedMin=" + cutoff + "&showDeleted=true", {gone, late}},
        {"?updatedMin=2100-01-01T00:00:00.000Z&showDeleted=true", {}},
    };
    for (const Case& c : cases) {
        auto page = Get(EventsUrl() + c.query).Json();
        auto ids = Ids(page);
        EXPECT_EQ(c.expected, std::set<std::string>(ids.begin(), ids.end())) << c.query;
    }
}

TEST_F(Events, UpdatedStampsIncreaseWithEachWriteAndTheListCarriesTheLast)
{
    // a frozen clock (ahead of every stamp so far): stamps must still increase strictly
    auto frozen = std::chrono::system_clock::time_point(std::chrono::seconds(1894006800));
    standin_.SetClock([frozen] { return frozen; });
    standin_.AddTokens(accessToken_, refreshToken_);  // the old ones ran out on the new clock
    // Both inserts fall on the same frozen instant, so the second stamp is pushed 1 ms past the
    // first, and the list's updated carries the later one. fields=updated,items(id) leaves exactly
    // those two members. The Date header follows the clock in whole seconds.
    std::string a = InsertEvent("a"), b = InsertEvent("b");
    auto ea = Get(EventsUrl() + "/" + a).Json(), eb = Get(EventsUrl() + "/" + b).Json();
    EXPECT_STREQ("2030-01-07T09:00:00.000Z", ea["updated"].GetString());
    EXPECT_STREQ("2030-01-07T09:00:00.001Z", eb["updated"].GetString());
    auto list = Get(EventsUrl() + "?fields=updated,items(id)").Json();
    EXPECT_STREQ("2030-01-07T09:00:00.001Z", list["updated"].GetString());
    EXPECT_EQ(2u, list.MemberCount());
    Response r = Get(EventsUrl());
    EXPECT_EQ("Mon, 07 Jan 2030 09:00:00 GMT", r.Header("Date"));
    // A skew of -31 minutes moves the Date header back by 31 minutes, while the next stamp still
    // moves on by 1 ms.
    standin_.SetClockSkew(std::chrono::minutes(-31));
    EXPECT_STREQ("2030-01-07T09:00:00.002Z", Get(EventsUrl() + "/" + InsertEvent("c")).Json()["updated"].GetString())
        << "a clock set back never makes a stamp go back";
    EXPECT_EQ("Mon, 07 Jan 2030 08:29:00 GMT", Get(EventsUrl()).Header("Date"));
}

// PUT with sequence 3 sets it. Sequence 2 then answers 400 invalid with Google's message, and 3
// again is kept. Moving the times with 3 raises it to 4, and a fields=sequence read shows 4 is
// stored.
TEST_F(Events, LowerSequenceIsRefusedAndMovingRaisesIt)
{
    std::string id = InsertEvent("s");
    const std::string times =
        R"("start":{"dateTime":"2026-12-14T09:00:00Z"},"end":{"dateTime":"2026-12-14T10:00:00Z"})";
    ASSERT_EQ(200, Send("PUT", EventsUrl() + "/" + id, "{" + times + ",\"sequence\":3}").status);
    Response low = Send("PUT", EventsUrl() + "/" + id, "{" + times + ",\"sequence\":2}");
    EXPECT_EQ(400, low.status);
    EXPECT_EQ("invalid", ErrorReason(low));
    EXPECT_NE(std::string::npos, ErrorMessage(low).find("Invalid sequence value."));
    auto same = Send("PUT", EventsUrl() + "/" + id, "{" + times + ",\"sequence\":3}").Json();
    EXPECT_EQ(3, same["sequence"].GetInt());
    auto moved =
        Send("PUT", EventsUrl() + "/" + id,
             R"({"start":{"dateTime":"2026-12-15T09:00:00Z"},"end":{"dateTime":"2026-12-15T10:00:00Z"},"sequence":3})")
            .Json();
    EXPECT_EQ(4, moved["sequence"].GetInt());
    EXPECT_EQ(4, Send("GET", EventsUrl() + "/" + id + "?fields=sequence").Json()["sequence"].GetInt());
}

// A move is a new revision; the same instant written in another zone is none,
// but a series in another zone repeats at other instants.
TEST_F(Events, OnlyOtherInstantsRaiseTheSequence)
{
    const std::string single = EventsUrl() + "/" + InsertEvent("s");
    const std::string series =
        EventsUrl() + "/" +
        Send("POST", EventsUrl(),
             R"({"start":{"dateTime":"2026-12-14T09:00:00Z","timeZone":"UTC"},)"
             R"("end":{"dateTime":"2026-12-14T10:00:00Z","timeZone":"UTC"},"recurrence":["RRULE:FREQ=DAILY"]})")
            .Json()["id"]
            .GetString();
    const std::string berlin = R"({"start":{"dateTime":"2026-12-14T10:00:00+01:00","timeZone":"Europe/Berlin"},)"
                               R"("end":{"dateTime":"2026-12-14T11:00:00+01:00","timeZone":"Europe/Berlin"}})";
    // Cases run in order on the same two events, so each expected sequence counts the moves so
    // far. For single, 10:00+01:00 is the same instant as 09:00Z, and a start written with .000Z
    // is the same again, so both leave 0; moving the end to 10:30Z makes 1. For series, restating
    // the UTC times leaves 0, the Berlin times make 1, and a new recurrence makes 2.
    struct Case {
        // url refers to single or series, which outlive the array.
        const std::string& url;
        std::string patch;
        int sequence;
    } cases[] = {
        {single, berlin, 0},
        {single, R"({"summary":"renamed","start":{"dateTime":"2026-12-14T09:00:00.000Z"}})", 0},
        {single, R"({"end":{"dateTime":"2026-12-14T10:30:00Z"}})", 1},
        {series, R"({"start":{"dateTime":"2026-12-14T09:00:00Z"},"end":{"dateTime":"2026-12-14T10:00:00Z"}})", 0},
        {series, berlin, 1},
        {series, R"({"recurrence":["RRULE:FREQ=DAILY;COUNT=3"]})", 2},
    };
    for (const Case& c : cases) {
        Response r = Send("PATCH", c.url, c.patch);
        ASSERT_EQ(200, r.status) << r.Text();
        EXPECT_EQ(c.sequence, r.Json()["sequence"].GetInt()) << c.patch;
    }
}

TEST_F(Events, AccessRolesAndOrganizersLimitWrites)
{
    std::string id = InsertEvent("mine");
    // Under reader, POST, PUT and DELETE each answer 403 requiredAccessLevel, and the list reports
    // the role and no default reminders.
    standin_.SetAccessRole(GoogleStandin::kPrimaryCalendarId, "reader");
    const std::string body = R"({"start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"}})";
    for (auto [method, url] : {std::pair<std::string, std::string>{"POST", EventsUrl()},
                               {"PUT", EventsUrl() + "/" + id},
                               {"DELETE", EventsUrl() + "/" + id}}) {
        Response r = Send(method, url, method == "DELETE" ? "" : body);
        EXPECT_EQ(403, r.status) << method;
        EXPECT_EQ("requiredAccessLevel", ErrorReason(r)) << method;
    }
    auto list = Get(EventsUrl()).Json();
    EXPECT_STREQ("reader", list["accessRole"].GetString());
    EXPECT_EQ(0u, list["defaultReminders"].Size());

    standin_.SetAccessRole(GoogleStandin::kPrimaryCalendarId, "owner");
    // PutEvent adds, on the server side, an event organised by someone else, so its organizer has
    // no self member and the user is only an attendee.
    std::string invited =
        standin_.PutEvent(GoogleStandin::kPrimaryCalendarId,
                          R"({"summary":"their meeting","organizer":{"email":"boss@example.com"},)"
                          R"("start":{"dateTime":"2026-12-14T09:00:00Z"},"end":{"dateTime":"2026-12-14T10:00:00Z"}})");
    ASSERT_FALSE(invited.empty());
    auto ev = Get(EventsUrl() + "/" + invited).Json();
    EXPECT_FALSE(ev["organizer"].HasMember("self"));
    Response change = Send(
        "PUT", EventsUrl() + "/" + invited,
        R"({"summary":"renamed","start":{"dateTime":"2026-12-14T09:00:00Z"},"end":{"dateTime":"2026-12-14T10:00:00Z"}})");
    EXPECT_EQ(403, change.status);
    EXPECT_EQ("forbiddenForNonOrganizer", ErrorReason(change));
    // an attendee may change what is only theirs
    Response own = Send(
        "PUT", EventsUrl() + "/" + invited,
        R"({"summary":"their meeting","colorId":"5","start":{"dateTime":"2026-12-14T09:00:00Z"},"end":{"dateTime":"2026-12-14T10:00:00Z"}})");
    EXPECT_EQ(200, own.status) << own.Text();

    // a meeting the attendee removed comes back only by its organizer; what is
    // the attendee's own still changes, and the meeting stays removed
    ASSERT_TRUE(standin_.DeleteEvent(GoogleStandin::kPrimaryCalendarId, invited));
    // Setting status back to confirmed belongs to the organizer, so the whole patch is refused
    // even though it also carries colorId.
    Response restore = Send("PATCH", EventsUrl() + "/" + invited, R"({"status":"confirmed","colorId":"7"})");
    EXPECT_EQ(403, restore.status);
    EXPECT_EQ("forbiddenForNonOrganizer", ErrorReason(restore));
    Response kept = Send("PATCH", EventsUrl() + "/" + invited, R"({"colorId":"7"})");
    ASSERT_EQ(200, kept.status) << kept.Text();
    EXPECT_STREQ("cancelled", kept.Json()["status"].GetString());
}

// Past Calendar's usage limits every change is refused as Google refuses it,
// and the events can still be read.
TEST_F(Events, UsageLimitsRefuseEveryChangeButNoRead)
{
    // With usage limits exceeded, POST, PATCH and DELETE each answer 403 with domain usageLimits,
    // reason quotaExceeded and Google's message. A GET still answers 200.
    std::string id = InsertEvent("mine");
    standin_.SetUsageLimitsExceeded(true);
    const std::string body = R"({"start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"}})";
    for (auto [method, url] : {std::pair<std::string, std::string>{"POST", EventsUrl()},
                               {"PATCH", EventsUrl() + "/" + id},
                               {"DELETE", EventsUrl() + "/" + id}}) {
        Response r = Send(method, url, method == "DELETE" ? "" : body);
        EXPECT_EQ(403, r.status) << method;
        auto error = r.Json();
        EXPECT_STREQ("usageLimits", error["error"]["errors"][0]["domain"].GetString()) << method;
        EXPECT_EQ("quotaExceeded", ErrorReason(r)) << method;
        EXPECT_STREQ("Calendar usage limits exceeded.", error["error"]["message"].GetString()) << method;
    }
    EXPECT_EQ(200, Get(EventsUrl() + "/" + id).status);
    standin_.SetUsageLimitsExceeded(false);
    // Clearing the limit lets the same DELETE through with 204.
    EXPECT_EQ(204, Send("DELETE", EventsUrl() + "/" + id, "").status);
}

TEST_F(Events, CalendarIdsWithEscapesAndTheCalendarRoutes)
{
    CalendarSpec holidays;
    holidays.id = "en.usa#holiday@group.v.calendar.google.com";
    holidays.summary = "Holidays in United States";
    holidays.accessRole = "reader";
    holidays.timeZone = "America/New_York";
    standin_.AddCalendar(holidays);
    // The calendar id travels escaped, %23 for # and %40 for @. The fields=summary reply is
    // checked byte for byte, including its one-space indent and final newline.
    Response cal = Get(Api("/calendar/v3/calendars/en.usa%23holiday%40group.v.calendar.google.com?fields=summary"));
    ASSERT_EQ(200, cal.status);
    EXPECT_EQ("{\n \"summary\": \"Holidays in United States\"\n}\n", cal.Text());

    // The user time zone set on the server comes back as a calendar#setting under
    // users/me/settings/timezone.
    standin_.SetUserTimeZone("Europe/Berlin");
    auto tz = Get(Api("/calendar/v3/users/me/settings/timezone")).Json();
    EXPECT_STREQ("calendar#setting", tz["kind"].GetString());
    EXPECT_STREQ("Europe/Berlin", tz["value"].GetString());
}

TEST_F(Events, CalendarListPagesAndReportsRoles)
{
    // Four calendars join the primary one: even i are writers, odd i are readers, and cal3 is
    // hidden. Paging by 2 returns the primary first and four ids in all, without cal3. With
    // minAccessRole=writer and showHidden, only the owner primary, cal0 and cal2 remain.
    for (int i = 0; i < 4; ++i) {
        CalendarSpec c;
        c.id = "cal" + std::to_string(i) + "@group.calendar.google.com";
        c.summary = "Calendar " + std::to_string(i);
        c.accessRole = i % 2 ? "reader" : "writer";
        c.hidden = i == 3;
        standin_.AddCalendar(c);
    }
    std::vector<std::string> ids;
    std::string url = Api("/calendar/v3/users/me/calendarList?maxResults=2");
    for (std::string next = url; !next.empty();) {
        auto page = Get(next).Json();
        for (auto& item : page["items"].GetArray())
            ids.push_back(item["id"].GetString());
        // The next page token is appended to the first URL, keeping maxResults=2.
        next = page.HasMember("nextPageToken") ? url + "&pageToken=" + page["nextPageToken"].GetString() : "";
    }
    ASSERT_EQ(4u, ids.size());  // the hidden one is left out
    EXPECT_EQ(GoogleStandin::kPrimaryCalendarId, ids[0]);

    auto writers = Get(Api("/calendar/v3/users/me/calendarList?minAccessRole=writer&showHidden=true")).Json();
    std::vector<std::string> roles;
    for (auto& item : writers["items"].GetArray())
        roles.push_back(item["accessRole"].GetString());
    EXPECT_EQ((std::vector<std::string>{"owner", "writer", "writer"}), roles);
    EXPECT_TRUE(writers["items"][0]["primary"].GetBool());
}

// A calendar's default reminders are its own, in its list entry and in each
// events list, and the stand-in's state keeps them.
TEST_F(Events, ACalendarKeepsItsDefaultReminders)
{
    // The team calendar gets two default reminders while the primary's are cleared. So each check
    // expects 2 for team and 0 for every other calendar, in each events list, in calendarList and
    // in StateJson.
    CalendarSpec team;
    team.id = "team@group.calendar.google.com";
    team.defaultReminders = {{"email", 60}, {"popup", 5}};
    standin_.AddCalendar(team);
    ASSERT_TRUE(standin_.SetDefaultReminders(GoogleStandin::kPrimaryCalendarId, {}));
    // Renders a calendar's defaultReminders as "method minutes;" pairs, giving email 60;popup 5;
    // for team.
    auto defaults = [&](const std::string& calendar) {
        auto page = Get(Api("/calendar/v3/calendars/" + calendar + "/events")).Json();
        std::string text;
        for (const auto& r : page["defaultReminders"].GetArray())
            text += std::string(r["method"].GetString()) + " " + std::to_string(r["minutes"].GetInt()) + ";";
        return text;
    };
    EXPECT_EQ(defaults("team@group.calendar.google.com"), "email 60;popup 5;");
    EXPECT_EQ(defaults(GoogleStandin::kPrimaryCalendarId), "");
    auto list = Get(Api("/calendar/v3/users/me/calendarList")).Json();
    for (const auto& entry : list["items"].GetArray())
        EXPECT_EQ(entry["defaultReminders"].Size(), entry["id"] == team.id.c_str() ? 2u : 0u);
    rapidjson::Document state;
    state.Parse(standin_.StateJson().c_str());
    ASSERT_TRUE(state.IsObject());
    for (const auto& calendar : state["calendars"].GetArray())
        EXPECT_EQ(calendar["defaultReminders"].Size(), calendar["id"] == team.id.c_str() ? 2u : 0u);
}

}  // namespace

namespace {

// Google keeps a description only up to a length it does not publish: with one
// set, a longer description is kept cut there in whole characters, without an error.
TEST_F(Events, DescriptionsPastTheSetLimitAreKeptCut)
{
    // Under a limit of 8, the seven digits fit but the emoji after them, a surrogate pair, does
    // not fit whole. So the emoji and everything after it are dropped rather than split.
    standin_.SetDescriptionLimit(8);
    const std::string body =
        R"({"summary":"Fair","description":"1234567\ud83d\ude00 more","start":{"dateTime":"2026-12-20T10:00:00Z"},)"
        R"("end":{"dateTime":"2026-12-20T11:00:00Z"}})";
    const Response inserted = Send("POST", EventsUrl(), body);
    ASSERT_EQ(200, inserted.status) << inserted.Text();
    EXPECT_STREQ(inserted.Json()["description"].GetString(), "1234567");
}

}  // namespace
