// Whole runs through `qmtr-host sync` of the ordinary cases around the data
// file's clock, as a table: the computer stays, goes east or goes west (the
// clocks a trip's length on, with or without a run there), the sync state is
// kept, lost, left behind by a rename, or the data file is a copy put back or
// bound to another calendar, and the user changes nothing, moves events on the
// desktop or edits on Google. In every cell nothing the user did not change
// moves, doubles or vanishes, every change the user made reaches both sides,
// and a further run changes nothing.

#include "worker/HostRunFixture.h"

#include "GoogleStandin.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using qmtr::test::RunSummary;
using qmtr::test::WallInstant;

// A namespace of its own: the test files of a program are compiled together in batches.
namespace hostclockneighbours {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kHome = "Europe/Berlin";
constexpr const char* kListId = standin::GoogleStandin::kDefaultTaskListId;
constexpr const char* kOtherCalendarId = "travel@group.calendar.google.com";

// The events of runs that take the tasks too: the further run's probe of the
// events told apart from the tasks' by its path.
constexpr qmtr::test::HostRunKind kEventsBesideTasks = {
    "Synchronize events", "Google Calendar", "Desktop Calendar", "events", "--events-changed", "/calendar/", "SAA"};

// A value of one of the table's dimensions, and its part of the cell's name.
template <class T>
struct Named {
    T value;
    const char* name;
};

template <class T>
void PrintTo(const Named<T>& named, std::ostream* out)
{
    *out << named.name;
}

// The computer's zone from a trip's length on, whichever way.
constexpr Named<const char*> kMoves[] = {{kHome, "Stays"}, {"Asia/Tokyo", "East"}, {"America/New_York", "West"}};

// Whether a run is made in the new zone before the state's case (the first
// run there moves the data file's times to its hours): faults show either
// way. Where the computer stays, such a run is the one before it again, and
// is left out.
constexpr Named<bool> kRunsThere[] = {{false, ""}, {true, "RunThere"}};

enum class State {
    kKept,
    kLost,
    kRenamedAndBoundAgain,
    kCopyPutBack,       // a copy of the data file made at home, with the state of now
    kCopyPutBackAlone,  // the same copy, its state deleted
    kAnotherCalendar,   // a calendar of Google's that holds an event of its own
};

constexpr Named<State> kStates[] = {
    {State::kKept, "StateKept"},
    {State::kLost, "StateLost"},
    {State::kRenamedAndBoundAgain, "RenamedAndBoundAgain"},
    {State::kCopyPutBack, "CopyPutBack"},
    {State::kCopyPutBackAlone, "CopyPutBackAlone"},
    {State::kAnotherCalendar, "AnotherCalendar"},
};

enum class Change { kNone, kDesktopMoves, kGoogleEdits };

constexpr Named<Change> kChanges[] = {
    {Change::kNone, "NoChange"},
    {Change::kDesktopMoves, "DesktopMoves"},
    {Change::kGoogleEdits, "GoogleEdits"},
};

using Cell = std::tuple<Named<const char*>, Named<bool>, Named<State>, Named<Change>>;

std::string CellName(const ::testing::TestParamInfo<Cell>& info)
{
    const auto& [move, runThere, state, change] = info.param;
    std::string name = move.name;
    if (runThere.value)
        name += std::string("_") + runThere.name;
    return name + "_" + state.name + "_" + change.name;
}

// "YYYY-MM-DDThh:mm" (of an instant, or a wall-clock time) so many hours later.
std::string HoursLater(const std::string& at, int hours)
{
    std::tm tm{};
    tm.tm_year = std::stoi(at.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(at.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(at.substr(8, 2));
    tm.tm_hour = std::stoi(at.substr(11, 2)) + hours;
    tm.tm_min = std::stoi(at.substr(14, 2));
    const std::time_t t = timegm(&tm);
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &tm);
    return text;
}

class ClockNeighbours : public qmtr::test::HostRunFixture, public ::testing::WithParamInterface<Cell> {
public:
    ClockNeighbours() : HostRunFixture(kEventsBesideTasks) {}

protected:
    std::vector<std::string> ConnectArguments() const override
    {
        return {"--calendar", calendarId_, "--tasklist", kListId};
    }
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(calendarId_); }
    Lines GoogleSide() const override { return GoogleInstants(calendarId_); }

    // A run of both kinds, as the host makes it after changes of both.
    void SyncBoth()
    {
        const auto run = Host({"sync", DataFilePath(), "--events-changed", "--tasks-changed"});
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    }
    void AddLocalTask(const std::string& subject, bool completed)
    {
        std::vector<std::string> arguments{"add-task", DataFilePath(), "--subject", subject, "--due", "2027-01-15"};
        if (completed)
            arguments.push_back("--completed");
        const auto run = Host(arguments);
        ASSERT_EQ(run.status, 0) << run.out;
    }
    std::string GoogleTaskId(const std::string& title) const
    {
        for (const auto& id : standin_.TaskIds(kListId)) {
            rapidjson::Document task;
            task.Parse(standin_.GetTask(kListId, id).c_str());
            if (!task.HasParseError() && title == task["title"].GetString())
                return id;
        }
        return "";
    }
    // Each side's tasks as "title" or "title (done)".
    Lines LocalTasks()
    {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        Lines tasks;
        for (const auto& task : doc["tasks"].GetArray()) {
            const bool done = task.HasMember("completed") && task["completed"].GetBool();
            tasks.push_back(std::string(task["subject"].GetString()) + (done ? " (done)" : ""));
        }
        std::sort(tasks.begin(), tasks.end());
        return tasks;
    }
    Lines GoogleTasks() const
    {
        Lines tasks;
        for (const auto& id : standin_.TaskIds(kListId)) {
            rapidjson::Document task;
            task.Parse(standin_.GetTask(kListId, id).c_str());
            if (task.HasParseError() || (task.HasMember("deleted") && task["deleted"].GetBool()))
                continue;
            const bool done = std::string(task["status"].GetString()) == "completed";
            tasks.push_back(std::string(task["title"].GetString()) + (done ? " (done)" : ""));
        }
        std::sort(tasks.begin(), tasks.end());
        return tasks;
    }

    // What the user expects on both sides: each event's instant (a date for
    // an all-day one) by its subject, and the tasks.
    std::map<std::string, std::string> events_;
    Lines tasks_;

    Lines ExpectedEvents() const
    {
        Lines lines;
        for (const auto& [subject, when] : events_)
            lines.push_back(subject + " " + when + " ");
        return lines;
    }
    void ExpectBothSides()
    {
        EXPECT_EQ(LocalInstants(), ExpectedEvents()) << "the data file's events";
        EXPECT_EQ(GoogleInstants(calendarId_), ExpectedEvents()) << "Google's events";
        EXPECT_EQ(LocalTasks(), tasks_) << "the data file's tasks";
        EXPECT_EQ(GoogleTasks(), tasks_) << "Google's tasks";
    }

    // The events "Dentist", "Yoga", "Standup" and "Review" (in summer) made
    // on the desktop, "Lunch" and "Concert" (in summer) on Google, "Holiday" all day
    // on the desktop, "Buy milk" completed on the desktop and "Post letter"
    // open on Google; a run. A copy of the data file is taken, and "Flight"
    // comes from Google in a run after it.
    void BindAtHome()
    {
        const qmtr::test::ScopedTimeZone home(kHome);
        ClocksAt("2027-01-10T12:00:00Z");
        const struct {
            const char* subject;
            const char* day;
            const char* wall;
        } desktop[] = {{"Dentist", "2027-01-13", "10:00"},
                       {"Yoga", "2027-01-13", "18:00"},
                       {"Standup", "2027-01-14", "08:30"},
                       {"Review", "2027-07-14", "09:00"}};
        for (const auto& e : desktop) {
            AddLocalEvent(e.subject, std::string(e.day) + "T" + e.wall,
                          HoursLater(std::string(e.day) + "T" + e.wall, 1));
            events_[e.subject] = WallInstant(kHome, e.day, e.wall);
        }
        AddLocalEvent("Holiday", "2027-01-20T00:00", "2027-01-21T00:00");
        events_["Holiday"] = "2027-01-20";
        for (const auto& [subject, day, wall] :
             {std::tuple{"Lunch", "2027-01-13", "12:00"}, std::tuple{"Concert", "2027-07-15", "20:00"}}) {
            events_[subject] = WallInstant(kHome, day, wall);
            AddGoogle(subject, events_[subject]);
        }
        AddLocalTask("Buy milk", true);
        std::string error;
        ASSERT_FALSE(standin_.PutTask(kListId, R"({"title":"Post letter"})", &error).empty()) << error;
        tasks_ = {"Buy milk (done)", "Post letter"};
        SyncBoth();
        ExpectBothSides();
        ASSERT_FALSE(HasFailure());

        copy_ = DataFilePath() + ".copy";
        std::filesystem::copy_file(DataFilePath(), copy_);
        NextSecond();
        events_["Flight"] = "2027-01-11T06:00Z";
        AddGoogle("Flight", events_["Flight"]);
        SyncBoth();
    }

    void BreakTheState(State state)
    {
        switch (state) {
        case State::kKept: break;
        case State::kLost: ASSERT_TRUE(std::filesystem::remove(StateFilePath())); break;
        case State::kRenamedAndBoundAgain: {
            RenameDataFile("calendar abroad.zq0");
            db_->Close();
            Bind();
            break;
        }
        case State::kCopyPutBack:
        case State::kCopyPutBackAlone:
            std::filesystem::copy_file(copy_, DataFilePath(), std::filesystem::copy_options::overwrite_existing);
            if (state == State::kCopyPutBackAlone) {
                ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
            }
            break;
        case State::kAnotherCalendar: {
            standin::CalendarSpec travel;
            travel.id = kOtherCalendarId;
            travel.summary = "Travel";
            standin_.AddCalendar(travel);
            calendarId_ = kOtherCalendarId;
            events_["Gym"] = "2027-01-14T07:00Z";
            AddGoogle("Gym", events_["Gym"], calendarId_);
            Bind();
            break;
        }
        }
    }

    void Bind()
    {
        std::vector<std::string> connect{"connect", DataFilePath()};
        for (const auto& argument : ConnectArguments())
            connect.push_back(argument);
        const auto run = Host(connect);
        ASSERT_EQ(run.status, 0) << run.out;
    }

    // Four of the seven timed events an hour later (the copy put back holds
    // six: two are left that nobody moved), typed in the host at the
    // hours it shows them: the computer's clock.
    void MoveOnTheDesktop(const char* zone)
    {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        for (const auto& event : doc["events"].GetArray()) {
            const std::string subject = event["subject"].GetString();
            if (subject != "Dentist" && subject != "Yoga" && subject != "Review" && subject != "Lunch")
                continue;
            const std::string start = HoursLater(event["start"].GetString(), 1);
            const auto run = Host({"edit", DataFilePath(), std::to_string(event["id"].GetInt()), "--start", start,
                                   "--end", HoursLater(event["end"].GetString(), 1)});
            ASSERT_EQ(run.status, 0) << run.out;
            events_[subject] = WallInstant(zone, start.substr(0, 10), start.substr(11, 5).c_str());
        }
    }

    // On the calendar bound now: "Lunch" renamed, "Concert" two hours later,
    // "Gym" renamed and an hour later, each where it is; "Call" made; "Post
    // letter" completed.
    void EditOnGoogle()
    {
        const struct {
            const char* subject;
            const char* renamed;
            int hours;
        } edits[] = {{"Lunch", "Team lunch", 0}, {"Concert", "Concert", 2}, {"Gym", "Gym class", 1}};
        for (const auto& edit : edits) {
            for (const auto& id : standin_.EventIds(calendarId_)) {
                rapidjson::Document event;
                event.Parse(standin_.GetEvent(calendarId_, id).c_str());
                if (event.HasParseError() || edit.subject != std::string(event["summary"].GetString()))
                    continue;
                const std::string start = HoursLater(events_[edit.subject], edit.hours);
                std::string error;
                ASSERT_TRUE(standin_.ChangeEvent(
                    calendarId_, id,
                    R"({"summary":")" + std::string(edit.renamed) + R"(","start":{"dateTime":")" + start +
                        R"(:00Z"},"end":{"dateTime":")" + HoursLater(start, 1) + R"(:00Z"}})",
                    &error))
                    << error;
                events_.erase(edit.subject);
                events_[edit.renamed] = start + "Z";
            }
        }
        events_["Call"] = "2027-01-14T09:00Z";
        AddGoogle("Call", events_["Call"], calendarId_);
        std::string error;
        ASSERT_TRUE(standin_.ChangeTask(kListId, GoogleTaskId("Post letter"), R"({"status":"completed"})", &error))
            << error;
        std::replace(tasks_.begin(), tasks_.end(), std::string("Post letter"), std::string("Post letter (done)"));
    }

    // What the runs since the log held so many lines decided the data file's clock was.
    std::string ZoneLinesSince(size_t logLines) const
    {
        const auto texts = LogTexts();
        std::string lines;
        for (size_t i = logLines; i < texts.size(); ++i)
            if (texts[i].find("TZ-F-") != std::string::npos)
                lines += texts[i] + "\n";
        return lines;
    }

    std::string calendarId_ = kCalendarId;
    std::string copy_;
};

// After a move the data file shows the same instants at the new zone's
// hours; a time typed in the host is on the computer's clock, whatever hours
// the data file held; Google's edits come into the data file.
TEST_P(ClockNeighbours, NothingMovesButWhatTheUserChanged)
{
    const auto& [move, runThere, state, change] = GetParam();
    BindAtHome();
    ASSERT_FALSE(HasFailure());

    const char* zone = move.value;
    const qmtr::test::ScopedTimeZone computer(zone);
    ClocksAt("2027-01-11T00:00:00Z");
    if (runThere.value)
        SyncBoth();
    BreakTheState(state.value);
    NextSecond();
    switch (change.value) {
    case Change::kNone: break;
    case Change::kDesktopMoves: MoveOnTheDesktop(zone); break;
    case Change::kGoogleEdits: EditOnGoogle(); break;
    }
    ASSERT_FALSE(HasFatalFailure());

    const size_t logLines = LogTexts().size();
    SyncBoth();
    const std::string decided = ZoneLinesSince(logLines);
    ExpectBothSides();
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
    ExpectSummary(LastSummary(qmtr::test::kTasksRun), RunSummary{{0, 0, 0}, {0, 0, 0}});
    ExpectBothSides();
    if (HasFailure())
        ADD_FAILURE() << "the run after the changes took the data file's clock as:\n" << decided;
}

std::vector<Cell> Cells()
{
    std::vector<Cell> cells;
    for (const auto& move : kMoves)
        for (const auto& runThere : kRunsThere)
            for (const auto& state : kStates)
                for (const auto& change : kChanges)
                    if (!runThere.value || std::string(move.value) != kHome)
                        cells.emplace_back(move, runThere, state, change);
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Cells, ClockNeighbours, ::testing::ValuesIn(Cells()), CellName);

}  // namespace
}  // namespace hostclockneighbours
