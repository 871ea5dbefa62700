// Whole runs through `qmtr-host sync` held at a known request to Google while
// the user edits the data file in the host, or starts a second run of it. The
// user's edit or deletion stands and goes with the next run; a second run of
// the file changes nothing and says why; a further run has nothing to do.

#include "framework/ResultCodes.h"
#include "worker/HostRunFixture.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>

using qmtr::test::DayFromToday;
using qmtr::test::ResultLine;
using qmtr::test::RunSummary;

namespace {

using Texts = std::vector<std::string>;

constexpr const char* kHeldListId = standin::GoogleStandin::kDefaultTaskListId;

// One kind's items bound on both sides; only that kind's list is asked for.
class HostHeldRun : public qmtr::test::HostRunFixture {
public:
    explicit HostHeldRun(bool tasks)
        : HostRunFixture(tasks ? qmtr::test::kTasksRun : qmtr::test::kEventsRun), tasks_(tasks)
    {}

    // An item added in the host; its record id.
    std::string AddLocal(const std::string& subject)
    {
        const std::string day = DayFromToday(3);
        const auto run = tasks_ ? Host({"add-task", DataFilePath(), "--subject", subject, "--due", day})
                                : Host({"add-event", DataFilePath(), "--subject", subject, "--start", day + "T10:00",
                                        "--end", day + "T11:00"});
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string added = tasks_ ? "added task " : "added event ";
        const auto at = run.out.find(added);
        return at == std::string::npos ? ""
                                       : run.out.substr(at + added.size(), run.out.find('\n', at) - at - added.size());
    }
    // Google's item of that title as JSON ("" when there is none).
    std::string GoogleItem(const std::string& title) const
    {
        for (const auto& id : GoogleIds()) {
            const std::string json = tasks_ ? standin_.GetTask(kHeldListId, id) : standin_.GetEvent(kCalendarId, id);
            rapidjson::Document doc;
            doc.Parse(json.c_str());
            const char* member = tasks_ ? "title" : "summary";
            if (!doc.HasParseError() && doc.HasMember(member) && title == doc[member].GetString())
                return json;
        }
        return "";
    }
    std::string GoogleMember(const std::string& title, const char* member) const
    {
        rapidjson::Document doc;
        doc.Parse(GoogleItem(title).c_str());
        return !doc.HasParseError() && doc.IsObject() && doc.HasMember(member) ? doc[member].GetString() : "";
    }
    void RenameOnGoogle(const std::string& id, const std::string& title)
    {
        std::string error;
        EXPECT_TRUE(tasks_ ? standin_.ChangeTask(kHeldListId, id, R"({"title":")" + title + "\"}", &error)
                           : standin_.ChangeEvent(kCalendarId, id, R"({"summary":")" + title + "\"}", &error))
            << error;
    }
    // The kind's changes of single items on Google.
    standin::Fault ChangeRequest(const char* method) const
    {
        standin::Fault fault;
        fault.method = method;
        fault.path = tasks_ ? std::string("/tasks/v1/lists/") + kHeldListId + "/tasks/*"
                            : std::string("/calendar/v3/calendars/") + kCalendarId + "/events/*";
        return fault;
    }

protected:
    std::vector<std::string> ConnectArguments() const override
    {
        if (tasks_)
            return {"--calendar", kCalendarId, "--tasklist", kHeldListId};
        return {"--calendar", kCalendarId};
    }
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override
    {
        return tasks_ ? standin_.TaskIds(kHeldListId) : standin_.EventIds(kCalendarId);
    }
    Texts GoogleSide() const override
    {
        if (!tasks_)
            return GoogleEventSummaries();
        Texts titles;
        for (const auto& id : standin_.TaskIds(kHeldListId)) {
            rapidjson::Document doc;
            doc.Parse(standin_.GetTask(kHeldListId, id).c_str());
            if (!doc.HasParseError() && !(doc.HasMember("deleted") && doc["deleted"].GetBool()))
                titles.emplace_back(doc["title"].GetString());
        }
        std::sort(titles.begin(), titles.end());
        return titles;
    }

    bool tasks_;
};

// The user's change in the host while the run is held.
struct HeldEdit {
    const char* name;
    bool tasks;
    bool deletes;     // else the user gives the item a place (a note for a task)
    bool googleWins;  // the conflict rule, else "newer wins"
};

class HostEditDuringRun : public HostHeldRun, public ::testing::WithParamInterface<HeldEdit> {
public:
    HostEditDuringRun() : HostHeldRun(GetParam().tasks) {}
};

}  // namespace

// Google renamed "Lunch", and the run that is to write the rename into the data
// file is held at the desktop change it sends, after it read both sides, while
// the user changes "Lunch" in the host. The run goes on and succeeds, the
// user's version stays; the next run meets both changes and decides by the
// conflict rule: the user's, the later, goes to Google under "newer wins".
TEST_P(HostEditDuringRun, TheUsersChangeStandsAndTheNextRunWeighsIt)
{
    const HeldEdit& c = GetParam();
    if (c.googleWins)
        Setting("Conflicts", "2");
    localId = AddLocal("Lunch");
    const std::string meeting = AddLocal("Meeting");
    SyncOk();
    ASSERT_EQ(GoogleSide(), (Texts{"Lunch", "Meeting"}));
    rapidjson::Document lunch;
    lunch.Parse(GoogleItem("Lunch").c_str());
    ASSERT_FALSE(lunch.HasParseError());
    googleId = lunch["id"].GetString();
    NextSecond();
    RenameOnGoogle(googleId, "Team lunch");
    ASSERT_EQ(Host({"edit", DataFilePath(), meeting, "--subject", "Meeting moved"}).status, 0);

    const auto held = SyncHeldWhile(ChangeRequest("PATCH"), [&] {
        if (c.deletes) {
            DeleteLocal();
        } else {
            const auto edit = Host({"edit", DataFilePath(), localId, c.tasks ? "--description" : "--location", "Cafe"});
            EXPECT_EQ(edit.status, 0) << edit.out;
        }
    });
    EXPECT_EQ(held.status, 0) << held.out;
    EXPECT_NE(held.out.find("result 0x00000000 success"), std::string::npos) << held.out;
    const Texts users = c.deletes ? Texts{"Meeting moved"} : Texts{"Lunch", "Meeting moved"};
    EXPECT_EQ(LocalSide(), users);
    EXPECT_EQ(GoogleSide(), (Texts{"Meeting moved", "Team lunch"}));
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});

    SyncOk();
    const Texts both = c.googleWins ? Texts{"Meeting moved", "Team lunch"} : users;
    EXPECT_EQ(LocalSide(), both);
    EXPECT_EQ(GoogleSide(), both);
    if (!c.deletes && !c.googleWins) {
        // a task's notes end in the line break the data file gives them
        EXPECT_EQ(GoogleMember("Lunch", c.tasks ? "notes" : "location"), c.tasks ? "Cafe\n" : "Cafe");
    }
    const RunSummary taken = c.googleWins ? RunSummary{{0, 0, 0}, {0, 1, 0}}
                                          : RunSummary{{0, c.deletes ? 0 : 1, c.deletes ? 1 : 0}, {0, 0, 0}};
    ExpectSummary(LastSummary(), taken);
    ExpectSettled(both, both, Unchanged(taken), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostEditDuringRun,
    ::testing::Values(HeldEdit{"EventEdited", false, false, false}, HeldEdit{"EventDeleted", false, true, false},
                      HeldEdit{"EventEditedGoogleWins", false, false, true}, HeldEdit{"TaskEdited", true, false, false},
                      HeldEdit{"TaskDeleted", true, true, false}, HeldEdit{"TaskEditedGoogleWins", true, false, true}),
    qmtr::test::ScenarioName());

namespace {

class HostTwoRuns : public HostHeldRun {
public:
    HostTwoRuns() : HostHeldRun(false) {}
};

}  // namespace

// A click and the timer's run while a run of the same data file goes (two
// host windows, or a timer and a click): each ends at once and changes
// nothing, the click saying that a synchronization is running, the timer's run
// quietly. The 150 new Google events reach the data file once, and stay once
// on Google.
TEST_F(HostTwoRuns, ASecondRunOfTheFileChangesNothingAndSaysWhy)
{
    localId = AddLocal("Meeting");
    SyncOk();
    NextSecond();
    Texts all{"Meeting moved"};
    for (int i = 0; i < 150; ++i) {
        char title[16];
        std::snprintf(title, sizeof title, "Event %03d", i);
        const std::string day = DayFromToday(1 + i % 60);
        PutGoogle(std::string(R"({"summary":")") + title + R"(","start":{"dateTime":")" + day +
                  R"(T09:00:00Z"},"end":{"dateTime":")" + day + R"(T10:00:00Z"}})");
        all.emplace_back(title);
    }
    std::sort(all.begin(), all.end());
    EditLocal("Meeting moved");

    const auto first = SyncHeldWhile(ChangeRequest("PATCH"), [&] {
        const auto click = Sync();
        EXPECT_NE(click.status, 0) << click.out;
        EXPECT_NE(click.out.find(ResultLine(E_SYNC_ALREADY_RUNNING)), std::string::npos) << click.out;
        const auto timer = Host({"sync", DataFilePath(), "--auto", "--events-changed"});
        EXPECT_NE(timer.out.find(ResultLine(E_SYNC_ALREADY_RUNNING_QUIET)), std::string::npos) << timer.out;
        EXPECT_EQ(LocalSide(), Texts{"Meeting moved"}) << "the data file as the held run left it";
    });
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("result 0x00000000 success"), std::string::npos) << first.out;
    EXPECT_EQ(LocalSide(), all);
    EXPECT_EQ(GoogleSide(), all);
    ExpectSettled(all, all, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}
