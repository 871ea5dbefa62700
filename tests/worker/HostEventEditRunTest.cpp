// A desktop edit of an event changes on Google only what the user changed:
// whole runs through `qmtr-host sync` in which each of a table of events made
// on Google is edited once in the data file, and Google's copy then holds the
// edit and, of every other member, what it held before, in its own form.

#include "worker/HostRunFixture.h"

#include "StandinUtil.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

using qmtr::test::RunSummary;
using Lines = std::vector<std::string>;

namespace {

class HostEventEditRun : public qmtr::test::HostRunFixture {
public:
    HostEventEditRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    // A member of Google's copy as JSON text; "" when it has none.
    std::string GoogleMember(const std::string& id, const char* name) const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        if (doc.HasParseError() || !doc.HasMember(name))
            return "";
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc[name].Accept(writer);
        return buffer.GetString();
    }
    // The local event whose subject begins so.
    std::string LocalIdOf(const std::string& subject)
    {
        for (const auto& [id, text] : LocalList())
            if (text.rfind(subject, 0) == 0)
                return id;
        ADD_FAILURE() << "no local event " << subject;
        return "";
    }

protected:
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    Lines GoogleSide() const override { return GoogleEventSummaries(); }
};

// An event made on Google (its "summary", the case's name unless given, and
// its other members), the user's edit of it in the data file, and one member
// of Google's copy after the run: as JSON text, or "" when Google holds it as before.
struct EditCase {
    const char* name;
    std::string summary;
    std::string event;
    Lines edit;
    const char* member;
    std::string expected;
};

// Far ahead in January, so that New York is five hours behind UTC and no event has passed.
std::string Times(const char* start, const char* end, const char* zone = nullptr)
{
    const std::string zoneMember = zone ? R"(,"timeZone":")" + std::string(zone) + "\"" : "";
    return R"("start":{"dateTime":")" + std::string(start) + "\"" + zoneMember + R"(},"end":{"dateTime":")" + end +
           "\"" + zoneMember + "}";
}

const std::string kHour = Times("2030-01-14T14:00:00Z", "2030-01-14T15:00:00Z");
const std::string kEmailAndPopup =
    R"({"useDefault":false,"overrides":[{"method":"email","minutes":1440},{"method":"popup","minutes":30}]})";
// Longer than the data file holds (255 characters of a title, 250 of a
// place); the place has an emoji across the limit.
const std::string kLongTitle(300, 't');
const std::string kLongPlace = std::string(249, 'l') + "\xF0\x9F\x8E\x89" + std::string(50, 'l');
// An all-day out-of-office block, which Google holds timed.
const std::string kAway = R"("eventType":"outOfOffice","outOfOfficeProperties":{"autoDeclineMode":"declineNone"},)" +
                          Times("2030-01-14T00:00:00Z", "2030-01-15T00:00:00Z");

// clang-format off
const EditCase kEditCases[] = {
    // reminders
    {"Reminders", "", kHour + R"(,"reminders":)" + kEmailAndPopup, {"--location", "Room 2"}, "reminders", ""},
    {"Default reminders", "", kHour + R"(,"reminders":{"useDefault":true})", {"--subject", "Renamed"}, "reminders", ""},
    {"Reminders changed", "", kHour + R"(,"reminders":)" + kEmailAndPopup, {"--reminders", "30,60,1440"}, "reminders",
     R"({"useDefault":false,"overrides":[{"method":"popup","minutes":30},{"method":"popup","minutes":60},)"
     R"({"method":"email","minutes":1440}]})"},
    {"Reminders made the default", "", kHour + R"(,"reminders":)" + kEmailAndPopup, {"--reminders", "45"},
     "reminders", R"({"useDefault":true})"},
    // texts longer than the data file holds
    {"Long title", kLongTitle, kHour, {"--location", "Room 2"}, "summary", ""},
    {"Long location", "", kHour + R"(,"location":")" + kLongPlace + "\"", {"--subject", "Place renamed"}, "location", ""},
    // timed and all-day: Google's midnight to midnight stays timed, as an out-of-office block must
    {"Trade fair", "", Times("2030-01-14T00:00:00Z", "2030-01-16T00:00:00Z"), {"--location", "Hall 3"}, "start", ""},
    {"Trade fair moved", "", Times("2030-01-14T00:00:00Z", "2030-01-16T00:00:00Z"),
     {"--start", "2030-01-15T00:00", "--end", "2030-01-17T00:00"}, "start", R"({"dateTime":"2030-01-15T00:00:00Z"})"},
    {"Away", "", kAway, {"--subject", "Away all day"}, "start", ""},
    {"Away a day later", "", kAway, {"--start", "2030-01-15T00:00", "--end", "2030-01-16T00:00"}, "end",
     R"({"dateTime":"2030-01-16T00:00:00Z"})"},
    {"Holiday", "", R"("start":{"date":"2030-01-14"},"end":{"date":"2030-01-15"})", {"--location", "Home"}, "start",
     ""},
    // a single event's zone
    {"New York call", "", Times("2030-01-14T14:00:00Z", "2030-01-14T15:00:00Z", "America/New_York"),
     {"--subject", "Renamed call"}, "start", ""},
    {"New York call moved", "", Times("2030-01-14T14:00:00Z", "2030-01-14T15:00:00Z", "America/New_York"),
     {"--start", "2030-01-14T16:00", "--end", "2030-01-14T17:00"}, "end",
     R"({"dateTime":"2030-01-14T12:00:00-05:00","timeZone":"America/New_York"})"},
    // descriptions go as the user has them
    {"Notes", "", kHour + R"(,"description":"a\nb")", {"--location", "Room 2"}, "description", ""},
    {"Notes edited", "", kHour + R"(,"description":"a\nb")", {"--description", "a\nb\nc"}, "description",
     R"("a\nb\nc")"},
    {"Web notes edited", "", kHour + R"(,"description":"<b>a</b>")", {"--description", "<b>a</b><br>b"},
     "description", R"("<b>a</b><br>b")"},
};
// clang-format on

// The run that sends the edits: a run of changes, one from a sync state
// written before its copies of what both sides held, or a full run.
enum class EditRun { kOfChanges, kFromAnOlderState, kFull };

class EditedEvents : public HostEventEditRun, public ::testing::WithParamInterface<EditRun> {};

// One run sends every edit, one request each, comparing each event with
// Google's copy the run loaded (a full run) or, as Google did not list it, with
// what both sides held at the end of the last run; from an older state, with
// one read from Google first. A full run and a further run then change nothing.
TEST_P(EditedEvents, ChangeOnGoogleOnlyWhatTheUserChanged)
{
    const bool fullRun = GetParam() == EditRun::kFull;
    const bool olderState = GetParam() == EditRun::kFromAnOlderState;
    // the calendar's own default reminders, which the data file shows as its leads
    ASSERT_TRUE(standin_.SetDefaultReminders(kCalendarId, {{"email", 45}}));
    std::map<std::string, std::string> ids;
    for (const EditCase& c : kEditCases)
        ids[c.name] = PutGoogle(R"({"summary":")" + (c.summary.empty() ? c.name : c.summary) + "\"," + c.event + "}");
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    std::map<std::string, std::string> before;
    for (const EditCase& c : kEditCases)
        before[c.name] = GoogleMember(ids[c.name], c.member);

    NextSecond();
    for (const EditCase& c : kEditCases) {
        Lines edit{"edit", DataFilePath(), LocalIdOf((c.summary.empty() ? c.name : c.summary).substr(0, 50))};
        edit.insert(edit.end(), c.edit.begin(), c.edit.end());
        const auto edited = Host(edit);
        ASSERT_EQ(edited.status, 0) << c.name << ": " << edited.out;
    }
    if (fullRun)
        Setting("SAA", "1");
    if (olderState)
        DropStateStream("EVT.held");
    standin_.ClearRequests();
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    RunSummary sent;
    sent.google[0] = sent.google[2] = 0;
    sent.google[1] = static_cast<int>(std::size(kEditCases));
    sent.local[0] = sent.local[1] = sent.local[2] = 0;
    ExpectSummary(LastSummary(), sent);
    for (const EditCase& c : kEditCases)
        EXPECT_EQ(GoogleMember(ids[c.name], c.member), c.expected.empty() ? before[c.name] : c.expected) << c.name;
    // Google's copy is read before the update only where the state keeps no
    // copy, or for the reminders, whose change on Google no run is told of
    const size_t reminderEdits = std::count_if(std::begin(kEditCases), std::end(kEditCases), [](const EditCase& c) {
        return std::find(c.edit.begin(), c.edit.end(), "--reminders") != c.edit.end();
    });
    size_t reads = 0;
    size_t patches = 0;
    for (const auto& request : standin_.Requests()) {
        reads += request.method == "GET" && request.path.find("/events/") != std::string::npos;
        patches += request.method == "PATCH";
    }
    EXPECT_EQ(reads, olderState ? std::size(kEditCases) : fullRun ? 0u : reminderEdits);
    EXPECT_EQ(patches, std::size(kEditCases));

    // read back whole, Google's copies are the data file's events
    const Lines local = LocalSide();
    const Lines google = GoogleSide();
    Setting("SAA", "1");
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    const RunSummary unchanged{{0, 0, 0}, {0, 0, 0}};
    ExpectSummary(LastSummary(), unchanged);
    ExpectSettled(local, google, unchanged, "");
}

INSTANTIATE_TEST_SUITE_P(Events, EditedEvents,
                         ::testing::Values(EditRun::kOfChanges, EditRun::kFromAnOlderState, EditRun::kFull),
                         [](const ::testing::TestParamInfo<EditRun>& info) {
                             return info.param == EditRun::kFull               ? "InAFullRun"
                                    : info.param == EditRun::kFromAnOlderState ? "FromAnOlderState"
                                                                               : "InARunOfChanges";
                         });

// ---- Google's own kinds of events

// Google takes a change of a birthday's title, colour and reminders only, and
// of an event from Gmail its reminders, colour, visibility, status and
// private properties only. A desktop edit sends what Google takes; for the
// rest Google's version comes back to the data file and the summary names the
// event, and only what reached Google is counted. A default event edited
// alike goes whole.
struct KindCase {
    const char* name;
    const char* event;  // Google's event, its summary "Anna" or "Flight"
    Lines edit;
    const char* summary;   // on both sides after the run
    const char* location;  // on both sides after the run
    const char* start;     // Google's start after the run
    bool noReminder;       // Google holds none after the run
    const char* note;      // what the summary says of the event after its title and date; "" none
    RunSummary counted;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

std::string Birthday()
{
    return R"({"eventType":"birthday","summary":"Anna","birthdayProperties":{"type":"birthday"},)"
           R"("transparency":"transparent","visibility":"private","recurrence":["RRULE:FREQ=YEARLY"],)"
           R"("start":{"date":")" +
           qmtr::test::DayFromToday(3) + R"("},"end":{"date":")" + qmtr::test::DayFromToday(4) +
           R"("},"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":10}]}})";
}

std::string FromGmail(const char* type)
{
    const std::string day = qmtr::test::DayFromToday(3);
    return std::string(R"({"eventType":")") + type + R"(","summary":"Flight","start":{"dateTime":")" + day +
           R"(T10:00:00Z"},"end":{"dateTime":")" + day +
           R"(T11:00:00Z"},"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":10}]}})";
}

const char* const kBirthdayNote =
    ": Google takes no change of the place or description of a birthday, so Google's "
    "version is back in Veltrane. Change a birthday in Google Contacts; keep other "
    "details in an event of your own.";
const char* const kGmailNote =
    ": Google takes no change of the time or title of an event from Gmail, so Google's "
    "version is back in Veltrane. Keep your own details in an event of your own.";

// clang-format off
const KindCase kKindCases[] = {
    {"BirthdayRenamed", "birthday", {"--subject", "Anna Berg"}, "Anna Berg", "", "", false, "", {{0, 1, 0}, {0, 0, 0}}},
    {"BirthdayGivenAPlaceAndANote", "birthday", {"--location", "Home", "--description", "cake"},
     "Anna", "", "", false, kBirthdayNote, {{0, 0, 0}, {0, 1, 0}}},
    {"BirthdayRenamedAndGivenAPlace", "birthday", {"--subject", "Anna Berg", "--location", "Home", "--description", "cake"},
     "Anna Berg", "", "", false, kBirthdayNote, {{0, 1, 0}, {0, 1, 0}}},
    {"FlightWithoutReminder", "fromGmail", {"--no-reminder"}, "Flight", "", "T10:00", true, "", {{0, 1, 0}, {0, 0, 0}}},
    {"FlightRenamedAndMoved", "fromGmail", {"--subject", "My flight", "--start", "<day>T12:00", "--end", "<day>T13:00"},
     "Flight", "", "T10:00", false, kGmailNote, {{0, 0, 0}, {0, 1, 0}}},
    {"FlightRenamedMovedWithoutReminder", "fromGmail",
     {"--subject", "My flight", "--start", "<day>T12:00", "--end", "<day>T13:00", "--no-reminder"},
     "Flight", "", "T10:00", true, kGmailNote, {{0, 1, 0}, {0, 1, 0}}},
    {"DefaultEventGoesWhole", "default",
     {"--subject", "My flight", "--location", "Gate 4", "--start", "<day>T12:00", "--end", "<day>T13:00", "--no-reminder"},
     "My flight", "Gate 4", "T12:00", true, "", {{0, 1, 0}, {0, 0, 0}}},
};
// clang-format on

class KindEdit : public HostEventEditRun, public ::testing::WithParamInterface<KindCase> {
protected:
    // A member of the local event's entry in `qmtr-host list --json`.
    std::string LocalMember(const std::string& id, const char* name)
    {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        for (const auto& event : doc["events"].GetArray())
            if (std::to_string(event["id"].GetInt()) == id && event.HasMember(name) && event[name].IsString())
                return event[name].GetString();
        return "";
    }
};

TEST_P(KindEdit, SendsWhatGoogleTakesAndTakesTheRestBack)
{
    const KindCase& c = GetParam();
    const std::string day = qmtr::test::DayFromToday(3);
    const std::string type = c.event;
    const std::string id = PutGoogle(type == "birthday" ? Birthday() : FromGmail(c.event));
    SyncOk();
    const std::string local = LocalIdOf(type == "birthday" ? "Anna" : "Flight");

    NextSecond();
    Lines edit{"edit", DataFilePath(), local};
    for (std::string arg : c.edit) {
        if (arg.rfind("<day>", 0) == 0)
            arg = day + arg.substr(5);
        edit.push_back(arg);
    }
    const auto edited = Host(edit);
    ASSERT_EQ(edited.status, 0) << edited.out;
    SyncOk();

    EXPECT_EQ(GoogleMember(id, "summary"), "\"" + std::string(c.summary) + "\"");
    EXPECT_EQ(LocalMember(local, "subject"), c.summary);
    EXPECT_EQ(GoogleMember(id, "location"), *c.location ? "\"" + std::string(c.location) + "\"" : "");
    EXPECT_EQ(LocalMember(local, "location"), c.location);
    EXPECT_EQ(LocalMember(local, "description"), "");
    if (*c.start) {
        EXPECT_NE(GoogleMember(id, "start").find(day + c.start), std::string::npos) << GoogleMember(id, "start");
        EXPECT_EQ(LocalMember(local, "start"), day + c.start + ":00");
    } else {
        // a birthday stays a yearly whole day
        EXPECT_EQ(GoogleMember(id, "start"), R"({"date":")" + day + R"("})");
        EXPECT_EQ(GoogleMember(id, "recurrence"), R"(["RRULE:FREQ=YEARLY"])");
        EXPECT_EQ(LocalMember(local, "start"), day + "T00:00:00");
    }
    EXPECT_EQ(GoogleMember(id, "reminders"),
              c.noReminder ? R"({"useDefault":false})"
                           : R"({"useDefault":false,"overrides":[{"method":"popup","minutes":10}]})");
    const Lines notes = NoteLines();
    if (*c.note) {
        ASSERT_EQ(notes.size(), 1u);
        const std::string quoted = "\"" + std::string(type == "birthday" ? "Anna" : "Flight");
        EXPECT_NE(notes[0].find(quoted), std::string::npos) << notes[0];
        EXPECT_EQ(notes[0].substr(notes[0].find(')') + 1), c.note);
    } else {
        EXPECT_EQ(notes, Lines{});
    }
    ExpectSummary(LastSummary(), c.counted);
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
    EXPECT_EQ(NoteLines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Events, KindEdit, ::testing::ValuesIn(kKindCases), qmtr::test::ScenarioName());

// Google makes no new event from Gmail: one deleted on Google after the user
// changed its desktop copy comes back (its status alone changes), with
// Google's version of what Google takes no change of, also when the sync
// state is lost; nothing is inserted.
class GmailEventGone : public HostEventEditRun, public ::testing::WithParamInterface<bool> {};

TEST_P(GmailEventGone, ComesBackWithGooglesVersion)
{
    const bool stateLost = GetParam();
    const std::string id = PutGoogle(FromGmail("fromGmail"));
    SyncOk();
    const std::string local = LocalIdOf("Flight");
    NextSecond();
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id));
    NextSecond();
    ASSERT_EQ(Host({"edit", DataFilePath(), local, "--subject", "My flight", "--location", "Gate 4"}).status, 0);
    if (stateLost) {
        ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    }
    standin_.ClearRequests();
    SyncOk();

    Lines written;
    for (const auto& request : standin_.Requests())
        if (request.method != "GET")
            written.push_back(request.method + " " + request.body);
    EXPECT_EQ(written, Lines{R"(PATCH {"status":"confirmed"})"});
    EXPECT_EQ(standin_.EventIds(kCalendarId), Lines{id});
    EXPECT_EQ(GoogleMember(id, "status"), R"("confirmed")");
    EXPECT_EQ(LocalSide(), Lines{"Flight"});
    EXPECT_EQ(GoogleSide(), Lines{"Flight"});
    const Lines notes = NoteLines();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].substr(notes[0].find(')') + 1),
              ": Google takes no change of the title or place of an event from Gmail, so Google's version is back "
              "in Veltrane. Keep your own details in an event of your own.");
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 1, 0}});
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// Nor when Google has it no more at all: a full run takes the desktop copy
// away instead of inserting it as a new event.
TEST_F(HostEventEditRun, GmailEventGoneFromGoogleLeavesTheDataFile)
{
    const std::string id = PutGoogle(FromGmail("fromGmail"));
    SyncOk();
    ASSERT_TRUE(standin_.PurgeEvent(kCalendarId, id));
    Setting("SAA", "1");
    standin_.ClearRequests();
    SyncOk();
    for (const auto& request : standin_.Requests())
        EXPECT_EQ(request.method, "GET") << request.path << " " << request.body;
    EXPECT_EQ(standin_.EventIds(kCalendarId), Lines{});
    EXPECT_EQ(LocalSide(), Lines{});
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 1}});
    Setting("SAA", "1");
    ExpectSettled(Lines{}, Lines{}, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Events, GmailEventGone, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "StateLost" : "StateKept";
});

// Google takes no change of a birthday's status, so one deleted on Google
// cannot come back there: after a desktop rename nothing is sent or counted
// on Google's side, the desktop copy follows the deletion (in a run of
// changes, a full one or one after a lost sync state) or, where the run only
// sends, stays alone, and the summary names it. A yearly all-day event of the
// calendar's own deleted alike comes back renamed by its status.
enum class RenamedGoneRun { kOfChanges, kFull, kStateLost };

struct RenamedGoneCase {
    const char* name;
    bool birthday;  // else the same yearly all-day event of the calendar's own
    const char* direction;
    RenamedGoneRun run;
    Lines local;   // after the run
    Lines google;  // the events Google has not cancelled after the run
    RunSummary counted;
    const char* note;  // what the summary says of the event after its title and date; "" none
};

void PrintTo(const RenamedGoneCase& c, std::ostream* out) { *out << c.name; }

const char* const kFollowsNote =
    ": Google cannot bring back a birthday deleted there, so Veltrane's copy is deleted too, with the change made "
    "in it. Add the birthday again on Google to have it back.";
const char* const kStaysNote =
    ": Google cannot bring back a birthday deleted there, so it stays in Veltrane alone. Add the birthday again "
    "on Google, or delete it in Veltrane.";

// clang-format off
const RenamedGoneCase kRenamedGoneCases[] = {
    {"BirthdayInARunOfChanges", true, "", RenamedGoneRun::kOfChanges, {}, {}, {{0, 0, 0}, {0, 0, 1}}, kFollowsNote},
    {"BirthdayInAFullRun", true, "", RenamedGoneRun::kFull, {}, {}, {{0, 0, 0}, {0, 0, 1}}, kFollowsNote},
    {"BirthdayAfterALostState", true, "", RenamedGoneRun::kStateLost, {}, {}, {{0, 0, 0}, {0, 0, 1}}, kFollowsNote},
    {"BirthdayToGoogleOnly", true, "1", RenamedGoneRun::kOfChanges, {"Anna Berg"}, {}, {{0, 0, 0}, {-1, -1, -1}}, kStaysNote},
    {"YearlyEventOfItsOwnComesBack", false, "", RenamedGoneRun::kOfChanges, {"Anna Berg"}, {"Anna Berg"},
     {{0, 1, 0}, {0, 0, 0}}, ""},
};
// clang-format on

class DeletedOnGoogleAfterRename : public HostEventEditRun, public ::testing::WithParamInterface<RenamedGoneCase> {};

TEST_P(DeletedOnGoogleAfterRename, ComesBackOnlyWhereGoogleTakesItsStatus)
{
    const RenamedGoneCase& c = GetParam();
    std::string event = Birthday();
    if (!c.birthday) {
        for (const std::string kind : {R"("eventType":"birthday",)", R"("birthdayProperties":{"type":"birthday"},)"})
            event.erase(event.find(kind), kind.size());
    }
    const std::string id = PutGoogle(event);
    SyncOk();
    const std::string local = LocalIdOf("Anna");
    // the birthday reached the data file before the run sent only what the data file changed
    if (*c.direction)
        Setting("SDIR", c.direction);
    NextSecond();
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id));
    NextSecond();
    ASSERT_EQ(Host({"edit", DataFilePath(), local, "--subject", "Anna Berg"}).status, 0);
    if (c.run == RenamedGoneRun::kFull)
        Setting("SAA", "1");
    if (c.run == RenamedGoneRun::kStateLost) {
        ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    }
    standin_.ClearRequests();
    SyncOk();

    Lines written;
    for (const auto& request : standin_.Requests())
        if (request.method != "GET")
            written.push_back(request.method);
    EXPECT_EQ(written, c.birthday ? Lines{} : Lines{"PATCH"});
    EXPECT_EQ(standin_.EventIds(kCalendarId), Lines{id});
    EXPECT_EQ(GoogleMember(id, "status"), c.birthday ? R"("cancelled")" : R"("confirmed")");
    EXPECT_EQ(LocalSide(), c.local);
    EXPECT_EQ(GoogleSide(), c.google);
    const Lines notes = NoteLines();
    if (*c.note) {
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].rfind("Google Calendar:   \"Anna Berg\" (", 0), 0u) << notes[0];
        EXPECT_EQ(notes[0].substr(notes[0].find(')') + 1), c.note);
    } else {
        EXPECT_EQ(notes, Lines{});
    }
    ExpectSummary(LastSummary(), c.counted);
    ExpectSettled(c.local, c.google, Unchanged(c.counted), c.direction);
}

INSTANTIATE_TEST_SUITE_P(Events, DeletedOnGoogleAfterRename, ::testing::ValuesIn(kRenamedGoneCases),
                         qmtr::test::ScenarioName());

// Google drops a contact's birthday from its list, cancelled copy and all,
// and no client makes one again. A full run takes a birthday Google no longer
// lists as one it lists as deleted: nothing goes to Google, the desktop copy
// follows and the summary names the one renamed there, or, where the run only
// sends, both stay alone and are named. A yearly all-day event of the
// calendar's own and an anniversary made on the desktop, gone alike, go to
// Google again as new events.
class BirthdaysGoneFromGoogle : public HostEventEditRun, public ::testing::WithParamInterface<bool> {};

TEST_P(BirthdaysGoneFromGoogle, AreNotMadeAgainAsEventsOfTheCalendarsOwn)
{
    const bool toGoogleOnly = GetParam();
    const std::string day = qmtr::test::DayFromToday(5);
    const std::string next = qmtr::test::DayFromToday(6);
    auto yearly = [&](const std::string& summary, const std::string& more) {
        return PutGoogle(R"({"summary":")" + summary + "\"," + more +
                         R"("recurrence":["RRULE:FREQ=YEARLY"],)"
                         R"("start":{"date":")" +
                         day + R"("},"end":{"date":")" + next + R"("}})");
    };
    auto birthday = [&](const std::string& name, const std::string& contact) {
        return yearly(name, R"("eventType":"birthday","birthdayProperties":{"type":"birthday","contact":")" + contact +
                                R"("},"transparency":"transparent","visibility":"private",)");
    };
    const Lines birthdays{birthday("Anna", "people/c1"), birthday("Ben", "people/c2")};
    yearly("Founding day", "");
    const auto added = Host({"add-event", DataFilePath(), "--subject", "Wedding anniversary", "--start", day + "T00:00",
                             "--end", next + "T00:00", "--all-day", "--repeat", "yearly"});
    ASSERT_EQ(added.status, 0) << added.out;
    SyncOk();
    const Lines ids = standin_.EventIds(kCalendarId);
    ASSERT_EQ(ids.size(), 4u);
    // the birthdays reached the data file before the runs sent only what the data file changed
    if (toGoogleOnly)
        Setting("SDIR", "1");
    NextSecond();
    ASSERT_EQ(Host({"edit", DataFilePath(), LocalIdOf("Anna"), "--subject", "Anna Berg"}).status, 0);
    for (const std::string& id : ids)
        ASSERT_TRUE(standin_.PurgeEvent(kCalendarId, id));
    Setting("SAA", "1");
    standin_.ClearRequests();
    SyncOk();

    const Lines ordinary{"Founding day", "Wedding anniversary"};
    EXPECT_EQ(GoogleSide(), ordinary);
    // the two made anew (where the run only sends, each after its restore
    // found it gone), and no request names a birthday
    Lines written;
    for (const auto& request : standin_.Requests()) {
        if (request.method != "GET")
            written.push_back(request.method);
        for (const std::string& id : birthdays)
            EXPECT_EQ(request.path.find(id), std::string::npos) << request.method << " " << request.path;
    }
    const Lines sent = toGoogleOnly ? Lines{"PATCH", "PATCH", "POST", "POST"} : Lines{"POST", "POST"};
    EXPECT_EQ(written, sent);
    const Lines local = toGoogleOnly ? Lines{"Anna Berg", "Ben", "Founding day", "Wedding anniversary"} : ordinary;
    EXPECT_EQ(LocalSide(), local);
    Lines notes = NoteLines();
    for (std::string& note : notes)
        note = note.substr(note.find('"'), note.find('(') - note.find('"')) + note.substr(note.find(')') + 1);
    std::sort(notes.begin(), notes.end());
    const Lines named = toGoogleOnly
                            ? Lines{std::string("\"Anna Berg\" ") + kStaysNote, std::string("\"Ben\" ") + kStaysNote}
                            : Lines{std::string("\"Anna Berg\" ") + kFollowsNote};
    EXPECT_EQ(notes, named);
    const RunSummary counted = toGoogleOnly ? RunSummary{{2, 0, 0}, {-1, -1, -1}} : RunSummary{{2, 0, 0}, {0, 0, 2}};
    ExpectSummary(LastSummary(), counted);
    Setting("SAA", "1");
    ExpectSettled(local, ordinary, Unchanged(counted), toGoogleOnly ? "1" : "");
}

INSTANTIATE_TEST_SUITE_P(Events, BirthdaysGoneFromGoogle, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ToGoogleOnly" : "BothWays";
                         });

}  // namespace

// ---- what both sides held, kept by the sync state

namespace {

size_t RequestsOf(const standin::GoogleStandin& standin, const char* method, const char* pathPart)
{
    size_t count = 0;
    for (const auto& request : standin.Requests())
        count += request.method == method && request.path.find(pathPart) != std::string::npos;
    return count;
}

}  // namespace

// An edit Google did not take is not what both sides held: the next run sends
// it, still without reading Google's copy first.
TEST_F(HostEventEditRun, AnEditWhosePatchFailedGoesWithTheNextRun)
{
    const std::string id = PutGoogle(R"({"summary":"Standup",)" + kHour + "}");
    ASSERT_EQ(Sync().status, 0);
    NextSecond();
    const auto edited = Host({"edit", DataFilePath(), LocalIdOf("Standup"), "--subject", "Standup at ten"});
    ASSERT_EQ(edited.status, 0) << edited.out;
    standin_.AddFault({"PATCH", "/calendar/v3/calendars/*", 1, 400, "badRequest", "", standin::FaultKind::Json});
    auto run = Sync();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_EQ(GoogleMember(id, "summary"), R"("Standup")");
    // the summary names what Google did not take
    const Lines notes = NoteLines();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("Google Calendar:   \"Standup at ten\" (", 0), 0u) << notes[0];
    EXPECT_EQ(notes[0].substr(notes[0].find(')') + 1),
              ": Google refused the change sent from Veltrane (HTTP 400), and the next run sends it again. Should "
              "Google refuse it once more, send the log to support.");

    standin_.ClearFaults();
    standin_.ClearRequests();
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleMember(id, "summary"), R"("Standup at ten")");
    EXPECT_EQ(RequestsOf(standin_, "PATCH", "/events/"), 1u);
    EXPECT_EQ(RequestsOf(standin_, "GET", "/events/"), 0u);
    EXPECT_EQ(NoteLines(), Lines{});
    const Lines both{"Standup at ten"};
    EXPECT_EQ(LocalSide(), both);
    ExpectSettled(both, both, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// The user's change of reminders on Google leaves its "updated" as it was,
// so no run lists it: a rename on the desktop leaves Google's reminders as
// they are, and a desktop change of the reminders reads Google's first, so
// that each lead keeps the method Google holds now.
TEST_F(HostEventEditRun, RemindersChangedOnGoogleStayAndKeepTheirMethods)
{
    const std::string id =
        PutGoogle(R"({"summary":"Review",)" + kHour +
                  R"(,"reminders":{"useDefault":false,"overrides":[{"method":"email","minutes":30}]}})");
    ASSERT_EQ(Sync().status, 0);
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(
        kCalendarId, id, R"({"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":30}]}})"));
    const std::string popup30 = R"({"useDefault":false,"overrides":[{"method":"popup","minutes":30}]})";
    NextSecond();
    auto edited = Host({"edit", DataFilePath(), LocalIdOf("Review"), "--subject", "Review at two"});
    ASSERT_EQ(edited.status, 0) << edited.out;
    standin_.ClearRequests();
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleMember(id, "summary"), R"("Review at two")");
    EXPECT_EQ(GoogleMember(id, "reminders"), popup30);
    EXPECT_EQ(RequestsOf(standin_, "GET", "/events/"), 0u);

    NextSecond();
    edited = Host({"edit", DataFilePath(), LocalIdOf("Review"), "--reminders", "30,60"});
    ASSERT_EQ(edited.status, 0) << edited.out;
    standin_.ClearRequests();
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleMember(id, "reminders"),
              R"({"useDefault":false,"overrides":[{"method":"popup","minutes":30},{"method":"popup","minutes":60}]})");
    EXPECT_EQ(RequestsOf(standin_, "GET", "/events/"), 1u);
    const Lines both{"Review at two"};
    ExpectSettled(both, both, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// ---- an event's kind of bounds: whole days or timed

namespace {

// An event as the user first makes it, on the desktop (`add-event`
// arguments) and as Google would hold it made there.
struct FirstBounds {
    Lines add;
    std::string google;
};

// Two whole days in January; an hour of that Monday; two whole days on the
// weekend summer time begins in Berlin (Sunday 31 March 2030), and an hour of
// its Saturday.
const FirstBounds kTwoDays{{"--start", "2030-01-14T00:00", "--end", "2030-01-15T00:00", "--all-day"},
                           R"("start":{"date":"2030-01-14"},"end":{"date":"2030-01-16"})"};
const FirstBounds kAnHour{{"--start", "2030-01-14T10:00", "--end", "2030-01-14T11:00"},
                          R"("start":{"dateTime":"2030-01-14T09:00:00Z","timeZone":"Europe/Berlin"},)"
                          R"("end":{"dateTime":"2030-01-14T10:00:00Z","timeZone":"Europe/Berlin"})"};
const FirstBounds kTwoDaysAtTheChange{{"--start", "2030-03-30T00:00", "--end", "2030-03-31T00:00", "--all-day"},
                                      R"("start":{"date":"2030-03-30"},"end":{"date":"2030-04-01"})"};
const FirstBounds kAnHourBeforeTheChange{{"--start", "2030-03-30T10:00", "--end", "2030-03-30T11:00"},
                                         R"("start":{"dateTime":"2030-03-30T09:00:00Z","timeZone":"Europe/Berlin"},)"
                                         R"("end":{"dateTime":"2030-03-30T10:00:00Z","timeZone":"Europe/Berlin"})"};

// The user's change of the event's times on the desktop (in Berlin), and
// Google's "start" and "end" after the run.
struct BoundsCase {
    const char* name;
    const FirstBounds* first;
    Lines edit;
    const char* start;
    const char* end;
};

void PrintTo(const BoundsCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const BoundsCase kBoundsCases[] = {
    {"Moved", &kTwoDays, {"--start", "2030-01-15T00:00", "--end", "2030-01-17T00:00"},
     R"({"date":"2030-01-15"})", R"({"date":"2030-01-17"})"},
    {"Lengthened", &kTwoDays, {"--start", "2030-01-14T00:00", "--end", "2030-01-17T00:00"},
     R"({"date":"2030-01-14"})", R"({"date":"2030-01-17"})"},
    {"MadeTimed", &kTwoDays, {"--start", "2030-01-14T10:00", "--end", "2030-01-14T11:30"},
     R"({"dateTime":"2030-01-14T10:00:00+01:00","timeZone":"Europe/Berlin"})",
     R"({"dateTime":"2030-01-14T11:30:00+01:00","timeZone":"Europe/Berlin"})"},
    {"MadeAllDay", &kAnHour, {"--start", "2030-01-14T00:00", "--end", "2030-01-16T00:00"},
     R"({"date":"2030-01-14"})", R"({"date":"2030-01-16"})"},
    {"MovedIntoSummerTime", &kTwoDaysAtTheChange, {"--start", "2030-03-31T00:00", "--end", "2030-04-02T00:00"},
     R"({"date":"2030-03-31"})", R"({"date":"2030-04-02"})"},
    {"MadeTimedInSummerTime", &kTwoDaysAtTheChange, {"--start", "2030-04-01T10:00", "--end", "2030-04-01T11:00"},
     R"({"dateTime":"2030-04-01T10:00:00+02:00","timeZone":"Europe/Berlin"})",
     R"({"dateTime":"2030-04-01T11:00:00+02:00","timeZone":"Europe/Berlin"})"},
    {"MadeAllDayAcrossTheChange", &kAnHourBeforeTheChange, {"--start", "2030-03-30T00:00", "--end", "2030-04-01T00:00"},
     R"({"date":"2030-03-30"})", R"({"date":"2030-04-01"})"},
};
// clang-format on

class BoundsEdit : public HostEventEditRun, public ::testing::WithParamInterface<std::tuple<BoundsCase, bool>> {};

// An event made on either side, bound by a run, then moved, lengthened, made
// timed or made all-day on the desktop: the next run sends its bounds as
// Google must hold them, whole days as dates and times with their zone, and
// clears what the other kind left, as a patch merges "start" and "end" into
// what Google holds. A further run, and a full one, change nothing.
TEST_P(BoundsEdit, SendsTheBoundsGoogleMustHold)
{
    const auto& [c, onGoogle] = GetParam();
    const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    if (onGoogle) {
        PutGoogle(R"({"summary":"Fair",)" + c.first->google + "}");
    } else {
        Lines add{"add-event", DataFilePath(), "--subject", "Fair"};
        add.insert(add.end(), c.first->add.begin(), c.first->add.end());
        ASSERT_EQ(Host(add).status, 0);
    }
    SyncOk();
    const Lines ids = standin_.EventIds(kCalendarId);
    ASSERT_EQ(ids.size(), 1u);
    const std::string& id = ids[0];

    NextSecond();
    Lines edit{"edit", DataFilePath(), LocalIdOf("Fair")};
    edit.insert(edit.end(), c.edit.begin(), c.edit.end());
    const auto edited = Host(edit);
    ASSERT_EQ(edited.status, 0) << edited.out;
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(GoogleMember(id, "start"), c.start);
    EXPECT_EQ(GoogleMember(id, "end"), c.end);

    const RunSummary unchanged{{0, 0, 0}, {0, 0, 0}};
    Setting("SAA", "1");
    ASSERT_EQ(Sync().status, 0);
    ExpectSummary(LastSummary(), unchanged);
    const Lines both{"Fair"};
    ExpectSettled(both, both, unchanged, "");
    // read back whole, Google's bounds are the user's
    rapidjson::Document local;
    local.Parse(LocalJson().c_str());
    ASSERT_TRUE(local.IsObject() && local["events"].IsArray() && local["events"].Size() == 1u);
    const auto& event = local["events"][0];
    EXPECT_EQ(event["start"].GetString(), c.edit[1] + ":00");
    EXPECT_EQ(event["end"].GetString(), c.edit[3] + ":00");
}

INSTANTIATE_TEST_SUITE_P(Events, BoundsEdit, ::testing::Combine(::testing::ValuesIn(kBoundsCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<BoundsCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "MadeOnGoogle" : "MadeOnTheDesktop");
                         });

}  // namespace
