// Whole runs of recurring events through `qmtr-host sync` against the Google
// stand-in: after each run both sides must hold the same occurrences (the data
// file's series walked by the item model, Google's as events.instances lists
// them), and a further run must change nothing.

#include "worker/HostRunFixture.h"
#include "worker/SeriesSides.h"

#include "StandinRecurrence.h"
#include "StandinUtil.h"
#include "calendar/StorageMan.h"
#include "common/RecurrenceExamples.h"
#include "common/TestEnv.h"
#include "standins/host/DataFileList.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

using qmtr::test::Lines;
using qmtr::test::ProcessRun;
using qmtr::test::RunSummary;

namespace {

constexpr int kOccurrences = 14;

// A day from today in UTC: "YYYY-MM-DD", or "YYYYMMDD" as an instance id has it.
std::string Day(int days, bool compact = false)
{
    const std::time_t t = std::time(nullptr) + days * 86400;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, compact ? "%Y%m%d" : "%Y-%m-%d", &tm);
    return text;
}

// The same day of a later month, "YYYYMMDD" (days 1 to 28 only).
std::string MonthsLater(const std::string& day, int months)
{
    int year = std::stoi(day.substr(0, 4));
    int month = std::stoi(day.substr(5, 2)) + months;
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%s", year, month, day.substr(8, 2).c_str());
    return text;
}

std::string JsonText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

class HostSeriesRun : public qmtr::test::HostRunFixture {
public:
    HostSeriesRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    // A local event; its record id.
    std::string AddLocal(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{"add-event", DataFilePath()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto run = Host(command);
        EXPECT_EQ(run.status, 0) << run.out;
        const auto at = run.out.find("added event ");
        return at == std::string::npos ? "" : run.out.substr(at + 12, run.out.find('\n', at) - at - 12);
    }
    // The record id of the local event with that subject.
    std::string LocalId(const std::string& subject)
    {
        for (const auto& [id, text] : LocalList())
            if (text == subject)
                return id;
        ADD_FAILURE() << "no local event " << subject;
        return "";
    }
    void Edit(const std::string& recordId, const std::string& subject)
    {
        const auto run = Host({"edit", DataFilePath(), recordId, "--subject", subject});
        EXPECT_EQ(run.status, 0) << run.out;
    }
    void Delete(const std::string& recordId)
    {
        const auto run = Host({"delete", DataFilePath(), recordId});
        EXPECT_EQ(run.status, 0) << run.out;
    }

    // Every event of the data file: a series as its first occurrences, a single
    // event as its subject; sorted.
    Lines LocalOccurrences() { return qmtr::test::ListedOccurrences(LocalJson(kOccurrences)); }
    // The same of Google's events that are not cancelled.
    Lines GoogleOccurrences() const { return qmtr::test::GoogleOccurrences(standin_, kCalendarId, kOccurrences); }

    // Both sides hold the same occurrences, as given; a further run changes
    // nothing, and one the host reports as without changes writes nothing.
    void ExpectBothSides(const Lines& expected)
    {
        EXPECT_EQ(LocalOccurrences(), expected);
        EXPECT_EQ(GoogleOccurrences(), expected);
        RunSummary unchanged;
        for (int i = 0; i < 3; ++i)
            unchanged.google[i] = unchanged.local[i] = 0;
        ExpectSettled(LocalSide(), GoogleSide(), unchanged, "");
        EXPECT_EQ(LocalOccurrences(), expected);
        EXPECT_EQ(GoogleOccurrences(), expected);
    }

    // A member of the event's own copy on Google, as JSON text.
    std::string GoogleMember(const std::string& id, const char* name) const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        return doc.HasMember(name) ? JsonText(doc[name]) : "";
    }

    // The host's, the worker's and Google's clocks at that UTC time, running on from there.
    void ClocksAt(const char* utc)
    {
        const auto target = standin::ParseRfc3339(utc);
        ASSERT_TRUE(target);
        const int64_t shift = *target / 1000 - static_cast<int64_t>(std::time(nullptr));
        clockShift_.reset();
        clockShift_.emplace("QMTR_TEST_CLOCK_SHIFT", std::to_string(shift));
        standin_.SetClockSkew(std::chrono::seconds(shift));
    }

protected:
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    std::vector<std::string> GoogleSide() const override { return GoogleOccurrences(); }

private:
    std::optional<qmtr::test::ScopedEnv> clockShift_;
};

// ---- a series that comes back from Google without its exceptions

struct SeriesCase {
    const char* name;
    bool onGoogle;
    bool allDay;
};

void PrintTo(const SeriesCase& c, std::ostream* out) { *out << c.name; }

class SeriesRenamedOnGoogle : public HostSeriesRun, public ::testing::WithParamInterface<SeriesCase> {};

// Five daily occurrences from three days on, the second skipped, the third with a subject of its own.
TEST_P(SeriesRenamedOnGoogle, KeepsTheSkippedAndChangedOccurrences)
{
    const SeriesCase& c = GetParam();
    const std::string first = Day(3);
    const std::string timed = c.allDay ? "" : "T08:00";
    std::string seriesId;
    if (c.onGoogle) {
        auto time = [&](int day, const char* hour) {
            return c.allDay ? R"({"date":")" + Day(3 + day) + R"("})"
                            : R"({"dateTime":")" + Day(3 + day) + "T" + hour + R"(:00Z","timeZone":"UTC"})";
        };
        seriesId = PutGoogle(R"({"id":"series1","summary":"Standup","start":)" + time(0, "08:00") + R"(,"end":)" +
                             time(c.allDay ? 1 : 0, "08:30") + R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5"]})");
        const std::string suffix = c.allDay ? "" : "T080000Z";
        PutGoogle(R"({"id":"series1_)" + Day(4, true) + suffix + R"(","status":"cancelled"})");
        PutGoogle(R"({"id":"series1_)" + Day(5, true) + suffix + R"(","summary":"Standup moved","start":)" +
                  time(2, "09:00") + R"(,"end":)" + time(c.allDay ? 3 : 2, "09:30") + "}");
    } else {
        std::vector<std::string> arguments{"--subject", "Standup",
                                           "--start",   first + (c.allDay ? "T00:00" : timed),
                                           "--end",     first + (c.allDay ? "T00:00" : "T08:30"),
                                           "--repeat",  "daily",
                                           "--count",   "5",
                                           "--skip",    Day(4),
                                           "--change",  Day(5) + "=Standup moved"};
        if (c.allDay)
            arguments.push_back("--all-day");
        AddLocal(arguments);
    }
    SyncOk();
    if (!c.onGoogle)
        for (const auto& id : standin_.EventIds(kCalendarId))
            if (id.find('_') == std::string::npos)
                seriesId = id;
    const Lines before = LocalOccurrences();
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(GoogleOccurrences(), before);

    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, seriesId, R"({"summary":"Daily"})"));
    SyncOk();
    Lines expected;
    for (auto line : before) {
        if (line.find("Standup moved") == std::string::npos)
            line.replace(line.rfind("Standup"), 7, "Daily");
        expected.push_back(line);
    }
    std::sort(expected.begin(), expected.end());
    ExpectBothSides(expected);
}

INSTANTIATE_TEST_SUITE_P(Series, SeriesRenamedOnGoogle,
                         ::testing::Values(SeriesCase{"TimedFromGoogle", true, false},
                                           SeriesCase{"AllDayFromGoogle", true, true},
                                           SeriesCase{"TimedFromTheDataFile", false, false},
                                           SeriesCase{"AllDayFromTheDataFile", false, true}),
                         qmtr::test::ScenarioName());

// The run that sends a local rename and a deletion meets a rename made on
// Google while it sends, so Google is read again after the sends; the series
// read back keeps its cancelled occurrence. Its end is no occurrence: Google is
// sent the last one instead.
TEST_F(HostSeriesRun, AllDayMonthlySeriesReadAgainAfterTheSendsKeepsItsCancelledOccurrence)
{
    const std::string first = Day(3);
    PutGoogle(R"({"id":"rent","summary":"Rent","start":{"date":")" + first + R"("},"end":{"date":")" + Day(4) +
              R"("},"recurrence":["RRULE:FREQ=MONTHLY;UNTIL=)" + Day(163, true) + R"("]})");
    PutGoogle(R"({"id":"rent_)" + MonthsLater(first, 1) + R"(","status":"cancelled"})");
    PutGoogle(R"({"summary":"Other","start":{"dateTime":")" + Day(2) + R"(T08:00:00Z"},"end":{"dateTime":")" + Day(2) +
              R"(T09:00:00Z"}})");
    const std::string call = PutGoogle(R"({"summary":"Call","start":{"dateTime":")" + Day(1) +
                                       R"(T08:00:00Z"},"end":{"dateTime":")" + Day(1) + R"(T09:00:00Z"}})");
    SyncOk();
    const Lines before = LocalOccurrences();
    ASSERT_EQ(before.size(), 7u);  // five occurrences and the two other events
    ASSERT_EQ(GoogleOccurrences(), before);

    NextSecond();
    Edit(LocalId("Rent"), "Rent paid");
    Delete(LocalId("Other"));
    standin::Fault stall;
    stall.method = "DELETE";
    stall.path = "*";
    stall.kind = standin::FaultKind::StallBeforeReply;
    standin_.AddFault(stall);
    std::thread run([&] { SyncOk(); });
    for (int waited = 0; standin_.StalledRequests() == 0 && waited < 3000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(standin_.ChangeEvent(kCalendarId, call, R"({"summary":"Call moved"})"));
    standin_.ClearFaults();
    standin_.ReleaseStalls();
    run.join();
    RunSummary sent;
    sent.google[0] = sent.local[0] = sent.local[2] = 0;
    sent.google[1] = sent.google[2] = sent.local[1] = 1;
    ExpectSummary(LastSummary(), sent);
    Lines expected;
    for (const auto& line : before)
        if (line != "Other")
            expected.push_back(line == "Call" ? "Call moved" : line.substr(0, 11) + "Rent paid");
    std::sort(expected.begin(), expected.end());
    ExpectBothSides(expected);
}

// Google stamps a deletion as "updated" has it, to the millisecond, while its
// reply tells only the Date header's whole second: the check after sending
// takes the run's own deletions of an event and of an occurrence as its own,
// and Google is not read whole again.
TEST_F(HostSeriesRun, TheRunsOwnDeletionsAreNoChangeToTheCheckAfterSending)
{
    const std::string series = AddLocal({"--subject", "Standup", "--start", Day(3) + "T08:00", "--end",
                                         Day(3) + "T08:30", "--repeat", "daily", "--count", "4"});
    AddLocal({"--subject", "Other", "--start", Day(2) + "T10:00", "--end", Day(2) + "T11:00"});
    SyncOk();
    NextSecond();
    const auto skipped = Host({"edit", DataFilePath(), series, "--skip", Day(4)});
    ASSERT_EQ(skipped.status, 0) << skipped.out;
    Delete(LocalId("Other"));
    const Lines expected = LocalOccurrences();
    ASSERT_EQ(expected.size(), 3u);
    NextSecond();  // as outside a test: an edit in the second of its deletion's stamp is sent again
    standin_.ClearRequests();
    SyncOk();
    int deletes = 0;
    int listsAfter = 0;
    for (const auto& request : standin_.Requests()) {
        deletes += request.method == "DELETE";
        listsAfter += deletes > 0 && request.method == "GET" && request.path.size() >= 7 &&
                      request.path.compare(request.path.size() - 7, 7, "/events") == 0;
    }
    EXPECT_EQ(deletes, 2);
    EXPECT_EQ(listsAfter, 1);
    ExpectBothSides(expected);
}

// The check after sending reads back a series the run made with the exceptions
// the list of changes brings: each of them came after the series, so Google is
// not asked for the series whole, nor is anything lost.
TEST_F(HostSeriesRun, ASeriesSentInTheRunComesBackWithItsExceptionsFromTheListOfChanges)
{
    AddLocal({"--subject", "Standup", "--start", Day(3) + "T08:00", "--end", Day(3) + "T08:30", "--repeat", "daily",
              "--count", "5", "--skip", Day(4), "--change", Day(5) + "=Standup moved"});
    AddLocal({"--subject", "Review", "--start", Day(2) + "T10:00", "--end", Day(2) + "T11:00", "--repeat", "weekly",
              "--count", "3", "--skip", Day(9)});
    const Lines local = LocalOccurrences();
    ASSERT_EQ(local.size(), 6u);
    standin_.ClearRequests();
    SyncOk();
    int listsOfChanges = 0;
    for (const auto& request : standin_.Requests()) {
        EXPECT_FALSE(request.HasQuery("iCalUID")) << request.rawPath << "?" << request.rawQuery;
        listsOfChanges += request.method == "GET" && request.HasQuery("updatedMin");
    }
    EXPECT_GE(listsOfChanges, 1);
    ExpectBothSides(local);
}

// A series whose rule the item model cannot hold is left alone: with "GSDU" on,
// its changed occurrences are no orphans to delete. (A run that meets an entry
// it cannot read says the run is incomplete.)
TEST_F(HostSeriesRun, AnUnreadableSeriesKeepsItsOccurrencesOnGoogle)
{
    GlobalSetting("GSDU", "1");
    const std::string first = Day(3);
    PutGoogle(R"({"id":"twice","summary":"Twice a month","start":{"dateTime":")" + first +
              R"(T08:00:00Z","timeZone":"UTC"},"end":{"dateTime":")" + first +
              R"(T09:00:00Z","timeZone":"UTC"},"recurrence":["RRULE:FREQ=MONTHLY;BYMONTHDAY=4,18"]})");
    const std::string occurrence = standin_.EventInstances(kCalendarId, "twice", 2)[1];
    rapidjson::Document doc;
    doc.Parse(occurrence.c_str());
    const std::string id = doc["id"].GetString();
    PutGoogle(R"({"id":")" + id + R"(","summary":"Moved","start":)" + JsonText(doc["start"]) + R"(,"end":)" +
              JsonText(doc["end"]) + "}");
    const Lines google = GoogleOccurrences();

    SyncOk();
    EXPECT_EQ(LocalOccurrences(), Lines{});
    EXPECT_EQ(GoogleOccurrences(), google);
    rapidjson::Document kept;
    kept.Parse(standin_.GetEvent(kCalendarId, id).c_str());
    EXPECT_STREQ(kept["status"].GetString(), "confirmed");

    // nor a full run, nor a run that reads the occurrence changed without its series
    Setting("SAA", "1");
    SyncOk();
    EXPECT_EQ(GoogleOccurrences(), google);
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"summary":"Moved again"})"));
    const Lines changed = GoogleOccurrences();
    SyncOk();
    EXPECT_EQ(LocalOccurrences(), Lines{});
    EXPECT_EQ(GoogleOccurrences(), changed);
    kept.Parse(standin_.GetEvent(kCalendarId, id).c_str());
    EXPECT_STREQ(kept["status"].GetString(), "confirmed");
}

// ---- a series moved on Google

struct MovedCase {
    const char* name;
    bool onGoogle;
    const char* computer;  // TZ of the host
    const char* zone;      // the series' zone on Google, when made there
    const char* hour;      // the new time of the series, UTC
};

void PrintTo(const MovedCase& c, std::ostream* out) { *out << c.name; }

class SeriesMovedOnGoogle : public HostSeriesRun, public ::testing::WithParamInterface<MovedCase> {};

// A weekly series at 10:00 UTC with its second occurrence skipped and its third
// renamed moves to another time on Google. Google names an exception by the
// instant of its occurrence, and no occurrence has the old instants now: Google
// shows every occurrence at the new time as the series has it, and so must the
// data file. A later edit of the series in the data file cancels none of them.
TEST_P(SeriesMovedOnGoogle, TakesGooglesOccurrencesAtTheNewTime)
{
    const MovedCase& c = GetParam();
    qmtr::test::ScopedTimeZone computer(c.computer);
    auto at = [&](int day, const std::string& hour, int minutes = 0) {
        const auto ms = standin::ParseRfc3339(Day(day) + "T" + hour + ":00Z");
        return R"({"dateTime":")" + standin::FormatRfc3339(*ms + minutes * 60000) + R"(","timeZone":")" + c.zone +
               R"("})";
    };
    std::string seriesId;
    if (c.onGoogle) {
        seriesId = PutGoogle(R"({"id":"weekly","summary":"Standup","start":)" + at(3, "10:00") + R"(,"end":)" +
                             at(3, "10:00", 30) + R"(,"recurrence":["RRULE:FREQ=WEEKLY;COUNT=4"]})");
        PutGoogle(R"({"id":"weekly_)" + Day(10, true) + R"(T100000Z","status":"cancelled"})");
        PutGoogle(R"({"id":"weekly_)" + Day(17, true) + R"(T100000Z","summary":"Standup moved","start":)" +
                  at(17, "10:00") + R"(,"end":)" + at(17, "10:00", 30) + "}");
    } else {
        AddLocal({"--subject", "Standup", "--start", Day(3) + "T10:00", "--end", Day(3) + "T10:30", "--repeat",
                  "weekly", "--count", "4", "--skip", Day(10), "--change", Day(17) + "=Standup moved"});
    }
    SyncOk();
    for (const auto& id : standin_.EventIds(kCalendarId))
        if (id.find('_') == std::string::npos)
            seriesId = id;
    Lines before{Day(3) + "T10:00Z Standup", Day(17) + "T10:00Z Standup moved", Day(24) + "T10:00Z Standup"};
    std::sort(before.begin(), before.end());
    ASSERT_EQ(LocalOccurrences(), before);
    ASSERT_EQ(GoogleOccurrences(), before);

    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, seriesId,
                                     R"({"start":)" + at(3, c.hour) + R"(,"end":)" + at(3, c.hour, 30) + "}"));
    Lines moved;
    for (const int day : {3, 10, 17, 24})
        moved.push_back(Day(day) + "T" + c.hour + "Z Standup");
    std::sort(moved.begin(), moved.end());
    ASSERT_EQ(GoogleOccurrences(), moved);
    SyncOk();
    ExpectBothSides(moved);

    NextSecond();
    Edit(LocalId("Standup"), "Team call");
    SyncOk();
    Lines renamed;
    for (const auto& line : moved)
        renamed.push_back(line.substr(0, 18) + "Team call");
    ExpectBothSides(renamed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, SeriesMovedOnGoogle, ::testing::Values(
    MovedCase{"FromGoogle", true, "UTC", "UTC", "14:00"},
    MovedCase{"FromTheDataFile", false, "UTC", "UTC", "14:00"},
    // 19:00 in Tokyo on a series of Kolkata's clock, moved to 01:00 of the next day there
    MovedCase{"FromGoogleInTokyoPastMidnight", true, "Asia/Tokyo", "Asia/Kolkata", "16:00"}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- Google read whole in a run that is not a full one

// Google no longer keeps the changes since the last run (410
// updatedMinTooLongAgo) and the run reads the calendar whole: an occurrence
// skipped and one moved on Google since the last run still reach the data file.
TEST_F(HostSeriesRun, AWholeLoadAfterGoogleRefusesTheChangesTakesOccurrenceChanges)
{
    AddLocal({"--subject", "Standup", "--start", Day(3) + "T08:00", "--end", Day(3) + "T08:30", "--repeat", "daily",
              "--count", "4"});
    PutGoogle(R"({"summary":"Other","start":{"dateTime":")" + Day(2) + R"(T10:00:00Z"},"end":{"dateTime":")" + Day(2) +
              R"(T11:00:00Z"}})");
    SyncOk();
    std::string seriesId;
    for (const auto& id : standin_.EventIds(kCalendarId))
        if (standin_.GetEvent(kCalendarId, id).find("\"recurrence\"") != std::string::npos)
            seriesId = id;
    ASSERT_FALSE(seriesId.empty());

    NextSecond();
    PutGoogle(R"({"id":")" + seriesId + "_" + Day(4, true) + R"(T080000Z","status":"cancelled"})");
    PutGoogle(R"({"id":")" + seriesId + "_" + Day(5, true) +
              R"(T080000Z","summary":"Standup later","start":{"dateTime":")" + Day(5) +
              R"(T09:00:00Z","timeZone":"UTC"},"end":{"dateTime":")" + Day(5) + R"(T09:30:00Z","timeZone":"UTC"}})");
    const Lines google = GoogleOccurrences();
    ASSERT_EQ(google, (Lines{Day(3) + "T08:00Z Standup", Day(5) + "T09:00Z Standup later", Day(6) + "T08:00Z Standup",
                             "Other"}));
    standin_.SetUpdatedMinHorizon(std::chrono::seconds(1));
    NextSecond();
    NextSecond();
    standin_.ClearRequests();
    SyncOk();
    int refused = 0;
    for (const auto& request : standin_.Requests())
        refused += request.status == 410;
    EXPECT_GE(refused, 1);
    standin_.SetUpdatedMinHorizon(std::chrono::hours(24 * 28));
    ExpectBothSides(google);
}

// ---- an event listed twice in one load

// Google lists an event that changes while the list is read page by page once
// more on a later page: the data file takes it once, as its newer copy.
TEST_F(HostSeriesRun, AnEventListedTwiceInOneLoadIsOneEvent)
{
    for (const char* subject : {"First", "Second", "Third"})
        PutGoogle(R"({"summary":")" + std::string(subject) + R"(","start":{"dateTime":")" + Day(2) +
                  R"(T10:00:00Z"},"end":{"dateTime":")" + Day(2) + R"(T11:00:00Z"}})");
    const std::string first = standin_.EventIds(kCalendarId).front();
    standin_.SetPageCap(1);
    standin_.SetRelistChanged(true);
    // the load's second page waits while the first event changes on Google
    standin::Fault stall;
    stall.method = "GET";
    stall.path = "/calendar/v3/calendars/" + std::string(kCalendarId) + "/events";
    stall.skip = 1;
    stall.kind = standin::FaultKind::StallBeforeReply;
    standin_.AddFault(stall);
    std::thread run([&] { SyncOk(); });
    for (int waited = 0; standin_.StalledRequests() == 0 && waited < 3000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(standin_.StalledRequests(), 1);
    EXPECT_TRUE(standin_.ChangeEvent(kCalendarId, first, R"({"summary":"First changed"})"));
    standin_.ClearFaults();
    standin_.ReleaseStalls();
    run.join();
    ExpectBothSides({"First changed", "Second", "Third"});
}

// ---- one series changed on both sides

// A daily series of five at 08:00 UTC (or all day) from three days on, made in
// the data file and sent by a first run.
class SeriesOnBothSides : public HostSeriesRun {
public:
    std::string MakeSeries(bool allDay, const Lines& more = {})
    {
        allDay_ = allDay;
        Lines arguments{"--subject", "Standup",
                        "--start",   Day(3) + (allDay ? "T00:00" : "T08:00"),
                        "--end",     Day(3) + (allDay ? "T00:00" : "T08:30"),
                        "--repeat",  "daily",
                        "--count",   "5"};
        if (allDay)
            arguments.push_back("--all-day");
        arguments.insert(arguments.end(), more.begin(), more.end());
        const std::string recordId = AddLocal(arguments);
        SyncOk();
        for (const auto& id : standin_.EventIds(kCalendarId))
            if (id.find('_') == std::string::npos)
                seriesId = id;
        EXPECT_FALSE(seriesId.empty());
        return recordId;
    }
    // The same series made on Google.
    void MakeGoogleSeries(bool allDay)
    {
        allDay_ = allDay;
        auto time = [&](int day, const char* hour) {
            return allDay ? R"({"date":")" + Day(day) + R"("})"
                          : R"({"dateTime":")" + Day(day) + "T" + hour + R"(:00Z","timeZone":"UTC"})";
        };
        seriesId = PutGoogle(R"({"summary":"Standup","start":)" + time(3, "08:00") + R"(,"end":)" +
                             time(allDay ? 4 : 3, "08:30") + R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5"]})");
        SyncOk();
    }
    // Google's id of the series' occurrence that many days from today.
    std::string OccurrenceId(int day) const { return seriesId + "_" + Day(day, true) + (allDay_ ? "" : "T080000Z"); }
    // The occurrence's line as both sides list it.
    std::string OccurrenceLine(int day, const std::string& subject) const
    {
        return Day(day) + (allDay_ ? " " : "T08:00Z ") + subject;
    }
    std::string GoogleMember(const std::string& id, const char* name) const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        return !doc.HasParseError() && doc.IsObject() && doc.HasMember(name) && doc[name].IsString()
                   ? doc[name].GetString()
                   : "";
    }
    // A member of the data file's only event.
    std::string LocalMember(const char* name)
    {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        if (doc.HasParseError() || !doc.IsObject() || doc["events"].Size() != 1)
            return "?";
        const auto& event = doc["events"][0];
        return event.HasMember(name) && event[name].IsString() ? event[name].GetString() : "";
    }
    // A member of the data file's changed occurrence that many days from today.
    std::string LocalOccurrenceMember(int day, const char* name)
    {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        if (doc.HasParseError() || !doc.IsObject() || doc["events"].Size() != 1)
            return "?";
        for (const auto& changed : doc["events"][0]["changed"].GetArray())
            if (Day(day) == changed["date"].GetString())
                return changed.HasMember(name) ? changed[name].GetString() : "";
        return "?";
    }
    // The clocks a few milliseconds into a second: a run takes well under one.
    void AtTheStartOfASecond()
    {
        const int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() +
            AdvanceClocks(0);
        standin_.SetClockSkew(std::chrono::milliseconds(AdvanceClocks(1000 - now % 1000 + 10)));
    }
    // The user moves the data file's event by so many minutes in the host.
    void MoveLocal(const std::string& recordId, int minutes)
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt);
        CEventObj event(static_cast<uint32_t>(std::stoul(recordId)));
        ASSERT_EQ(db.LoadEvent(event), S_OK);
        event.SetStart(event.GetStart() + COleDateTimeSpan(0, 0, minutes, 0));
        ASSERT_EQ(db.SaveEvent(event, FALSE), S_OK);
    }
    // A guest answers the occurrence that many days from today, which has no
    // exception yet: Google makes one that shows the occurrence as it was.
    void AnswerAsGuest(int day)
    {
        for (const auto& instance : standin_.EventInstances(kCalendarId, seriesId, kOccurrences)) {
            rapidjson::Document doc;
            doc.Parse(instance.c_str());
            if (doc["id"].GetString() != OccurrenceId(day))
                continue;
            rapidjson::Value attendee(rapidjson::kObjectType);
            attendee.AddMember("email", "ann@example.com", doc.GetAllocator());
            attendee.AddMember("responseStatus", "accepted", doc.GetAllocator());
            rapidjson::Value attendees(rapidjson::kArrayType);
            attendees.PushBack(attendee, doc.GetAllocator());
            doc.AddMember("attendees", attendees, doc.GetAllocator());
            doc.RemoveMember("updated");
            PutGoogle(JsonText(doc));
            return;
        }
        ADD_FAILURE() << "no occurrence " << OccurrenceId(day);
    }
    // When the data file's only event was last written.
    std::string LocalStamp()
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt, true);
        const auto events = standin::host::LoadEvents(db);
        return events.size() == 1 ? standin::host::Iso(events[0]->GetModifiedTime()) : "?";
    }
    // The requests of a run that change something on Google.
    Lines Changes() const
    {
        Lines changes;
        for (const auto& request : standin_.Requests())
            if (request.method != "GET")
                changes.push_back(request.method + " " + request.path);
        return changes;
    }

    std::string seriesId;

private:
    bool allDay_ = false;
};

struct SkipCase {
    const char* name;
    bool fromGoogle;  // the series was made on Google (with no other exception), else in the data file
    bool allDay;
    bool renamed;       // the series is renamed, else it gets a location
    bool skipOnGoogle;  // Google skips and the data file changes the series, else the other way round
    bool skippedBoth;   // both sides skip the same occurrence
    const char* other;  // another exception the series has: "change" a subject of its own, "skip" skipped
};

void PrintTo(const SkipCase& c, std::ostream* out) { *out << c.name; }

class OccurrenceSkippedWhileTheSeriesChanges : public SeriesOnBothSides,
                                               public ::testing::WithParamInterface<SkipCase> {};

// The skip touches one occurrence, the other side's change the series' own
// members: no conflict, each lands on the other side.
TEST_P(OccurrenceSkippedWhileTheSeriesChanges, BothChangesLandOnBothSides)
{
    const SkipCase& c = GetParam();
    const std::string other = c.other;
    std::string series;
    if (c.fromGoogle) {
        MakeGoogleSeries(c.allDay);
        series = LocalId("Standup");
    } else {
        series = MakeSeries(c.allDay, other == "change" ? Lines{"--change", Day(6) + "=Standup moved"}
                                      : other == "skip" ? Lines{"--skip", Day(6)}
                                                        : Lines{});
    }
    const Lines before = LocalOccurrences();
    ASSERT_EQ(before.size(), other == "skip" ? 4u : 5u);

    NextSecond();
    Lines edit{"edit", DataFilePath(), series};
    if (!c.skipOnGoogle || c.skippedBoth)
        edit.insert(edit.end(), {"--skip", Day(4)});
    if (c.skipOnGoogle)
        edit.insert(edit.end(), {c.renamed ? "--subject" : "--location", c.renamed ? "Daily" : "Room 2"});
    const auto edited = Host(edit);
    ASSERT_EQ(edited.status, 0) << edited.out;
    if (c.skipOnGoogle || c.skippedBoth) {
        ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, OccurrenceId(4)));
    }
    if (!c.skipOnGoogle) {
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, seriesId,
                                         c.renamed ? R"({"summary":"Daily"})" : R"({"location":"Room 2"})"));
    }
    NextSecond();
    SyncOk();

    Lines expected;
    for (auto line : before) {
        if (line == OccurrenceLine(4, "Standup"))
            continue;
        if (c.renamed && line.find("Standup moved") == std::string::npos)
            line.replace(line.rfind("Standup"), 7, "Daily");
        expected.push_back(line);
    }
    ExpectBothSides(expected);
    EXPECT_EQ(GoogleMember(OccurrenceId(4), "status"), "cancelled");
    const std::string location = c.renamed ? "" : "Room 2";
    EXPECT_EQ(GoogleMember(seriesId, "location"), location);
    EXPECT_EQ(LocalMember("location"), location);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, OccurrenceSkippedWhileTheSeriesChanges, ::testing::Values(
    //       name                                            Google all-day renamed onGoogle both   other
    SkipCase{"TimedRenamedOnGoogle",                          false, false, true,  false, false, ""},
    SkipCase{"AllDayRenamedOnGoogle",                         false, true,  true,  false, false, ""},
    SkipCase{"TimedRelocatedOnGoogle",                        false, false, false, false, false, ""},
    SkipCase{"TimedRenamedOnGoogleWithAChange",               false, false, true,  false, false, "change"},
    SkipCase{"AllDayRelocatedOnGoogleWithAChange",            false, true,  false, false, false, "change"},
    SkipCase{"AllDayRenamedOnGoogleWithASkip",                false, true,  true,  false, false, "skip"},
    SkipCase{"TimedRenamedAndSkippedOnGoogle",                false, false, true,  false, true,  ""},
    SkipCase{"AllDayRenamedAndSkippedOnGoogle",               false, true,  true,  false, true,  ""},
    SkipCase{"TimedRelocatedAndSkippedOnGoogleWithAChange",   false, false, false, false, true,  "change"},
    SkipCase{"AllDayRenamedAndSkippedOnGoogleWithAChange",    false, true,  true,  false, true,  "change"},
    SkipCase{"TimedRenamedAndSkippedOnGoogleWithASkip",       false, false, true,  false, true,  "skip"},
    SkipCase{"GooglesTimedRenamedOnGoogle",                   true,  false, true,  false, false, ""},
    SkipCase{"GooglesAllDayRelocatedAndSkippedOnGoogle",      true,  true,  false, false, true,  ""},
    SkipCase{"TimedSkippedOnGoogleRenamedHere",               false, false, true,  true,  false, ""},
    SkipCase{"AllDaySkippedOnGoogleRelocatedHereWithAChange", false, true,  false, true,  false, "change"}),
    qmtr::test::ScenarioName());
// clang-format on

struct MoveCase {
    const char* name;
    bool fromGoogle;    // the series was made on Google, else in the data file
    bool renamed;       // the data file gives an occurrence a subject of its own, else skips it
    bool googleNewer;   // Google moves the series after the data file's edit, else before
    const char* patch;  // Google's change of the series besides its new time
    const char* early;  // an exception sent by an earlier run: "change" or "skip" of the next
                        // occurrence, "own time" the changed occurrence an hour later on Google
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class OccurrenceChangedWhileGoogleMovesTheSeries : public SeriesOnBothSides,
                                                   public ::testing::WithParamInterface<MoveCase> {};

// The data file changes one occurrence, Google moves the whole series to 14:00
// on the same days: no member changed on both sides, so the series takes the new
// time on both, and the occurrence keeps its change there, at the new time
// unless it has a time of its own, whichever side changed last. An exception
// of the old time that neither side changed since goes, as Google shows it.
TEST_P(OccurrenceChangedWhileGoogleMovesTheSeries, BothChangesLandOnBothSides)
{
    const MoveCase& c = GetParam();
    const std::string early = c.early;
    std::string series;
    if (c.fromGoogle) {
        MakeGoogleSeries(false);
        series = LocalId("Standup");
    } else {
        series = MakeSeries(false);
    }
    if (early == "change" || early == "skip") {
        // in the second of the run that sends it, which the next run still counts as a change
        AtTheStartOfASecond();
        const auto edited = early == "change" ? Host({"edit", DataFilePath(), series, "--change", Day(6) + "=Earlier"})
                                              : Host({"edit", DataFilePath(), series, "--skip", Day(6)});
        ASSERT_EQ(edited.status, 0) << edited.out;
        SyncOk();
        ASSERT_EQ(GoogleOccurrences().size(), early == "skip" ? 4u : 5u);
    } else if (early == "own time") {
        NextSecond();
        rapidjson::Document doc;
        doc.Parse(standin_.EventInstances(kCalendarId, seriesId, 3)[2].c_str());
        ASSERT_EQ(doc["id"].GetString(), OccurrenceId(5));
        doc.RemoveMember("updated");
        for (const char* end : {"start", "end"}) {
            const auto ms = standin::ParseRfc3339(doc[end]["dateTime"].GetString());
            ASSERT_TRUE(ms);
            doc[end]["dateTime"].SetString(standin::FormatRfc3339(*ms + 3600 * 1000).c_str(), doc.GetAllocator());
        }
        PutGoogle(JsonText(doc));
        SyncOk();
        ASSERT_EQ(LocalOccurrences(), GoogleOccurrences());
    }
    auto editHere = [&] {
        const auto edited = c.renamed ? Host({"edit", DataFilePath(), series, "--change", Day(5) + "=Standup moved"})
                                      : Host({"edit", DataFilePath(), series, "--skip", Day(5)});
        ASSERT_EQ(edited.status, 0) << edited.out;
    };
    auto time = [](int day, const char* hour) {
        return R"({"dateTime":")" + Day(day) + "T" + hour + R"(:00Z","timeZone":"UTC"})";
    };
    auto moveOnGoogle = [&] {
        const std::string patch = R"({"start":)" + time(3, "14:00") + R"(,"end":)" + time(3, "14:30") + c.patch + "}";
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, seriesId, patch));
    };
    NextSecond();
    if (c.googleNewer) {
        editHere();
        NextSecond();
        moveOnGoogle();
    } else {
        moveOnGoogle();
        NextSecond();
        editHere();
    }
    NextSecond();
    SyncOk();

    const std::string subject = std::string(c.patch).empty() ? "Standup" : "Daily";
    Lines expected;
    for (int day = 3; day < 8; ++day) {
        if (day == 5 && !c.renamed)
            continue;
        if (day == 5)
            expected.push_back(Day(day) + (early == "own time" ? "T09:00Z" : "T14:00Z") + " Standup moved");
        else
            expected.push_back(Day(day) + "T14:00Z " + subject);
    }
    ExpectBothSides(expected);
    const std::string moved = seriesId + "_" + Day(5, true) + "T140000Z";
    EXPECT_EQ(GoogleMember(moved, "status"), c.renamed ? "confirmed" : "cancelled");
    if (c.renamed) {
        EXPECT_EQ(LocalOccurrenceMember(5, "subject"), "Standup moved");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, OccurrenceChangedWhileGoogleMovesTheSeries, ::testing::Values(
    //       name                                 Google renamed GoogleNewer also on Google         earlier
    MoveCase{"SkippedBeforeTheMove",               false, false, true,  "",                        ""},
    MoveCase{"SkippedAfterTheMove",                false, false, false, "",                        ""},
    MoveCase{"RenamedBeforeTheMove",               false, true,  true,  "",                        ""},
    MoveCase{"RenamedAfterTheMove",                false, true,  false, "",                        ""},
    MoveCase{"SkippedBeforeAMoveAndARename",       false, false, true,  R"(,"summary":"Daily")",   ""},
    MoveCase{"SkippedAfterAMoveWithAChange",       false, false, false, "",                        "change"},
    MoveCase{"RenamedBeforeAMoveWithASkip",        false, true,  true,  "",                        "skip"},
    MoveCase{"RenamedAtItsOwnTimeAfterTheMove",    false, true,  false, "",                        "own time"},
    MoveCase{"GooglesSkippedBeforeTheMove",        true,  false, true,  "",                        ""},
    MoveCase{"GooglesSkippedAfterTheMove",         true,  false, false, "",                        ""},
    MoveCase{"GooglesRenamedBeforeTheMove",        true,  true,  true,  "",                        ""},
    MoveCase{"GooglesRenamedAfterAMoveAndARename", true,  true,  false, R"(,"summary":"Daily")",   ""},
    MoveCase{"GooglesRenamedAtItsOwnTimeBeforeTheMove", true, true, true, "",                      "own time"}),
    qmtr::test::ScenarioName());
// clang-format on

struct DeletedOnGoogleCase {
    const char* name;
    bool allDay;
    bool renamed;  // the data file renames the series besides skipping an occurrence
};

void PrintTo(const DeletedOnGoogleCase& c, std::ostream* out) { *out << c.name; }

class SeriesEditedWhileGoogleDeletesIt : public SeriesOnBothSides,
                                         public ::testing::WithParamInterface<DeletedOnGoogleCase> {};

// The edit wins and brings the series back: its changed occurrence comes back
// with it, and the occurrence skipped in the data file stays skipped.
TEST_P(SeriesEditedWhileGoogleDeletesIt, ComesBackWithItsOccurrences)
{
    const DeletedOnGoogleCase& c = GetParam();
    const std::string series = MakeSeries(c.allDay, {"--change", Day(5) + "=Standup moved"});
    NextSecond();
    Lines edit{"edit", DataFilePath(), series, "--skip", Day(6)};
    if (c.renamed)
        edit.insert(edit.end(), {"--subject", "Daily"});
    const auto edited = Host(edit);
    ASSERT_EQ(edited.status, 0) << edited.out;
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, seriesId));
    const Lines expected = LocalOccurrences();
    ASSERT_EQ(expected.size(), 4u);
    NextSecond();
    SyncOk();
    EXPECT_EQ(GoogleMember(seriesId, "status"), "confirmed");
    EXPECT_EQ(GoogleMember(OccurrenceId(5), "status"), "confirmed");
    EXPECT_EQ(GoogleMember(OccurrenceId(6), "status"), "cancelled");
    ExpectBothSides(expected);
}

INSTANTIATE_TEST_SUITE_P(Series, SeriesEditedWhileGoogleDeletesIt,
                         ::testing::Values(DeletedOnGoogleCase{"TimedRenamed", false, true},
                                           DeletedOnGoogleCase{"AllDayRenamed", true, true},
                                           DeletedOnGoogleCase{"TimedSkippedOnly", false, false}),
                         qmtr::test::ScenarioName());

// How the data file lost its sync state before Google deleted its series.
enum class StateLoss { kRenamed, kDeleted, kBoundAgain };

struct DeletedAfterStateLossCase {
    const char* name;
    StateLoss loss;
    bool skipped;  // the data file skipped one of its occurrences
};

void PrintTo(const DeletedAfterStateLossCase& c, std::ostream* out) { *out << c.name; }

class SeriesDeletedOnGoogleAfterTheStateWentAway : public HostSeriesRun,
                                                   public ::testing::WithParamInterface<DeletedAfterStateLossCase> {};

// A series made on the desktop, its sync state gone, is paired again by its
// key; Google deletes it, and its cancelled occurrence goes with it: the
// deletion reaches the data file and nothing comes back on Google.
TEST_P(SeriesDeletedOnGoogleAfterTheStateWentAway, StaysDeleted)
{
    const DeletedAfterStateLossCase& c = GetParam();
    Lines add{"--subject",        "Monthly review", "--start", "2030-01-15T08:00", "--end",
              "2030-01-15T09:00", "--repeat",       "monthly", "--count",          "6"};
    if (c.skipped)
        add.insert(add.end(), {"--skip", "2030-03-15"});
    AddLocal(add);
    SyncOk();
    ASSERT_EQ(LocalOccurrences().size(), c.skipped ? 5u : 6u);
    ASSERT_EQ(GoogleOccurrences(), LocalOccurrences());
    std::string seriesId;
    for (const auto& id : standin_.EventIds(kCalendarId))
        if (id.find('_') == std::string::npos)
            seriesId = id;
    ASSERT_FALSE(seriesId.empty());

    NextSecond();
    if (c.loss == StateLoss::kRenamed) {
        RenameDataFile("renamed.zq0");
        db_->Close();
    } else if (c.loss == StateLoss::kDeleted) {
        ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    }
    if (c.loss != StateLoss::kDeleted) {
        const auto bound = Host({"connect", DataFilePath(), "--calendar", kCalendarId});
        ASSERT_EQ(bound.status, 0) << bound.out;
    }
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, seriesId));
    NextSecond();
    standin_.ClearRequests();
    SyncOk();
    EXPECT_EQ(GoogleMember(seriesId, "status"), R"("cancelled")");
    EXPECT_EQ(LocalSide(), Lines{});
    EXPECT_EQ(GoogleOccurrences(), Lines{});
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 1}});
    ExpectBothSides({});
}

INSTANTIATE_TEST_SUITE_P(Series, SeriesDeletedOnGoogleAfterTheStateWentAway,
                         ::testing::Values(DeletedAfterStateLossCase{"Renamed", StateLoss::kRenamed, true},
                                           DeletedAfterStateLossCase{"StateDeleted", StateLoss::kDeleted, true},
                                           DeletedAfterStateLossCase{"BoundAgain", StateLoss::kBoundAgain, true},
                                           DeletedAfterStateLossCase{"RenamedWithoutASkip", StateLoss::kRenamed,
                                                                     false}),
                         qmtr::test::ScenarioName());

struct OwnMembersCase {
    const char* name;
    bool fromGoogle;  // the series was made on Google, else in the data file
    bool allDay;
    bool moved;              // Google moves the occurrence by an hour
    const char* occurrence;  // and changes these of its members
    const char* series;      // then the series' members changed on Google
    const char* member;      // the member to compare
};

void PrintTo(const OwnMembersCase& c, std::ostream* out) { *out << c.name; }

class ChangedOccurrenceOfASeriesChangedOnGoogle : public SeriesOnBothSides,
                                                  public ::testing::WithParamInterface<OwnMembersCase> {};

// Google's occurrence keeps what it was given when its series changes; so does the data file's.
TEST_P(ChangedOccurrenceOfASeriesChangedOnGoogle, KeepsItsOwnMembers)
{
    const OwnMembersCase& c = GetParam();
    if (c.fromGoogle)
        MakeGoogleSeries(c.allDay);
    else
        MakeSeries(c.allDay);
    NextSecond();
    const std::string occurrence = standin_.EventInstances(kCalendarId, seriesId, 3)[2];
    rapidjson::Document doc;
    doc.Parse(occurrence.c_str());
    const std::string id = doc["id"].GetString();
    ASSERT_EQ(id, OccurrenceId(5));
    doc.RemoveMember("updated");
    rapidjson::Document change;
    change.Parse(c.occurrence);
    for (auto& member : change.GetObject())
        doc.RemoveMember(member.name.GetString());
    for (auto& member : change.GetObject())
        doc.AddMember(rapidjson::Value(member.name, doc.GetAllocator()),
                      rapidjson::Value(member.value, doc.GetAllocator()), doc.GetAllocator());
    if (c.moved) {
        for (const char* end : {"start", "end"}) {
            const auto ms = standin::ParseRfc3339(doc[end]["dateTime"].GetString());
            ASSERT_TRUE(ms);
            doc[end]["dateTime"].SetString(standin::FormatRfc3339(*ms + 3600 * 1000).c_str(), doc.GetAllocator());
        }
    }
    PutGoogle(JsonText(doc));
    SyncOk();
    const Lines changed = GoogleOccurrences();
    EXPECT_EQ(LocalOccurrences(), changed);

    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, seriesId, c.series));
    const std::string own = GoogleMember(id, c.member);
    SyncOk();
    EXPECT_EQ(GoogleMember(id, c.member), own);
    EXPECT_EQ(LocalOccurrenceMember(5, c.member == std::string("summary") ? "subject" : c.member), own);
    EXPECT_EQ(LocalOccurrences(), GoogleOccurrences());
    ExpectBothSides(GoogleOccurrences());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, ChangedOccurrenceOfASeriesChangedOnGoogle, ::testing::Values(
    //             name                                fromGoogle allDay moved occurrence's members
    OwnMembersCase{"TimedMovedThenRenamed",              false, false, true,  "{}",
        R"({"summary":"Daily"})", "summary"},
    OwnMembersCase{"AllDayDescribedThenRenamed",         false, true,  false, R"({"description":"Bring notes"})",
        R"({"summary":"Daily"})", "summary"},
    OwnMembersCase{"TimedRenamedThenRelocated",          false, false, false, R"({"summary":"Standup long"})",
        R"({"location":"Room 2"})", "location"},
    OwnMembersCase{"TimedMovedThenRelocated",            false, false, true,  "{}",
        R"({"location":"Room 2"})", "location"},
    OwnMembersCase{"FromGoogleTimedMovedThenRenamed",    true,  false, true,  "{}",
        R"({"summary":"Daily"})", "summary"},
    OwnMembersCase{"FromGoogleAllDayDescribedThenRenamed", true, true, false, R"({"description":"Bring notes"})",
        R"({"summary":"Daily"})", "summary"},
    OwnMembersCase{"FromGoogleTimedRenamedThenRelocated", true,  false, false, R"({"summary":"Standup long"})",
        R"({"location":"Room 2"})", "location"}),
    qmtr::test::ScenarioName());
// clang-format on

struct JustAfterCase {
    const char* name;
    bool skip;  // skip the changed occurrence, or rename the series
};

void PrintTo(const JustAfterCase& c, std::ostream* out) { *out << c.name; }

class ChangeJustAfterARun : public SeriesOnBothSides, public ::testing::WithParamInterface<JustAfterCase> {};

// A change made in the second the run ended, or the next, is newer than the run.
TEST_P(ChangeJustAfterARun, IsSent)
{
    const JustAfterCase& c = GetParam();
    AtTheStartOfASecond();
    const std::string series = MakeSeries(false, {"--change", Day(5) + "=Standup moved"});
    // in the second of Google's stamp of the occurrence the run sent: the change's stamp counts whole seconds
    const auto edited = c.skip ? Host({"edit", DataFilePath(), series, "--skip", Day(5)})
                               : Host({"edit", DataFilePath(), series, "--subject", "Daily"});
    ASSERT_EQ(edited.status, 0) << edited.out;
    const Lines expected = LocalOccurrences();
    SyncOk();
    if (c.skip) {
        EXPECT_EQ(GoogleMember(OccurrenceId(5), "status"), "cancelled");
    }
    ExpectBothSides(expected);
}

INSTANTIATE_TEST_SUITE_P(Series, ChangeJustAfterARun,
                         ::testing::Values(JustAfterCase{"SkipOfAChangedOccurrence", true},
                                           JustAfterCase{"Rename", false}),
                         qmtr::test::ScenarioName());

// The run after the one that sent a skip and took Google's change of another
// occurrence has nothing to send.
TEST_F(SeriesOnBothSides, TheRunAfterTheOneThatSentSendsNothing)
{
    const std::string series = MakeSeries(false);
    NextSecond();
    const auto skipped = Host({"edit", DataFilePath(), series, "--skip", Day(4)});
    ASSERT_EQ(skipped.status, 0) << skipped.out;
    const std::string occurrence = standin_.EventInstances(kCalendarId, seriesId, 4)[3];
    rapidjson::Document doc;
    doc.Parse(occurrence.c_str());
    doc["summary"].SetString("Standup changed");
    doc.RemoveMember("updated");
    PutGoogle(JsonText(doc));
    NextSecond();
    standin_.ClearRequests();
    SyncOk();
    // the skip; the occurrence the data file took from Google is not sent back
    const Lines sent = Changes();
    EXPECT_EQ(sent, Lines{"DELETE /calendar/v3/calendars/" + std::string(kCalendarId) + "/events/" + OccurrenceId(4)});
    NextSecond();
    standin_.ClearRequests();
    SyncOk();
    EXPECT_EQ(Changes(), Lines{}) << "first run sent:\n" << ::testing::PrintToString(sent);
    ExpectBothSides(GoogleOccurrences());
    EXPECT_EQ(LocalOccurrences().size(), 4u);
}

// ---- what Google changes beside the data file's change

// A guest's answer makes Google stamp an occurrence anew with nothing the data
// file holds changed: an exception of an occurrence the data file changed, or
// a new one of an occurrence it holds as the series has it. The data file
// keeps its event as it was.
struct StampCase {
    const char* name;
    bool changedLocally;  // the data file holds an override of the occurrence
    bool allDay;
    bool fullRun;
};

void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }

class OccurrenceStampedAnew : public SeriesOnBothSides, public ::testing::WithParamInterface<StampCase> {};

TEST_P(OccurrenceStampedAnew, ChangesNothing)
{
    const StampCase& c = GetParam();
    MakeSeries(c.allDay, c.changedLocally ? Lines{"--change", Day(5) + "=Standup moved"} : Lines{});
    const Lines both = LocalOccurrences();
    ASSERT_EQ(GoogleOccurrences(), both);
    NextSecond();
    const std::string stamp = LocalStamp();
    if (c.changedLocally) {
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, OccurrenceId(5),
                                         R"({"attendees":[{"email":"ann@example.com","responseStatus":"accepted"}]})"));
    } else {
        AnswerAsGuest(5);
    }
    if (c.fullRun)
        Setting("SAA", "1");
    SyncOk();
    ExpectSummary(LastSummary(), {{0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(LocalStamp(), stamp);
    ExpectBothSides(both);
}

INSTANTIATE_TEST_SUITE_P(Series, OccurrenceStampedAnew,
                         ::testing::Values(StampCase{"ChangedOccurrence", true, false, false},
                                           StampCase{"PlainOccurrence", false, false, false},
                                           StampCase{"PlainOccurrenceOfAnAllDaySeries", false, true, false},
                                           StampCase{"PlainOccurrenceInAFullRun", false, false, true}),
                         qmtr::test::ScenarioName());

// The data file renames the series and Google only colours it: Google's copy
// holds what both held at the last run, so the rename goes to Google, also
// when Google's change is the newer one, and the colour stays.
TEST_F(SeriesOnBothSides, RenamedWhileGoogleColoursItIsNoConflict)
{
    Setting("Conflicts", "3");
    const std::string series = MakeSeries(false, {"--change", Day(5) + "=Standup moved"});
    NextSecond();
    Edit(series, "Standup renamed");
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, seriesId, R"({"colorId":"5"})"));
    SyncOk();
    ExpectSummary(LastSummary(), {{0, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(GoogleMember(seriesId, "summary"), "Standup renamed");
    EXPECT_EQ(GoogleMember(seriesId, "colorId"), "5");
    Lines expected;
    for (int day = 3; day < 8; ++day)
        expected.push_back(OccurrenceLine(day, day == 5 ? "Standup moved" : "Standup renamed"));
    std::sort(expected.begin(), expected.end());
    ExpectBothSides(expected);
}

// The data file changes the series' location and Google only colours it,
// one of whose occurrences a guest answered before the last run: the exception
// Google made for the answer shows the series' own occurrence and holds
// nothing, so Google's copy holds what both held and the change goes to
// Google, also when Google's change is the newer one.
TEST_F(SeriesOnBothSides, ChangedWhileGoogleColoursASeriesAGuestAnsweredIsNoConflict)
{
    Setting("Conflicts", "3");
    const std::string series = MakeSeries(false);
    NextSecond();
    AnswerAsGuest(5);
    SyncOk();
    NextSecond();
    const auto edited = Host({"edit", DataFilePath(), series, "--location", "Room 4"});
    ASSERT_EQ(edited.status, 0) << edited.out;
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, seriesId, R"({"colorId":"5"})"));
    SyncOk();
    ExpectSummary(LastSummary(), {{0, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(GoogleMember(seriesId, "location"), "Room 4");
    EXPECT_EQ(GoogleMember(seriesId, "colorId"), "5");
    Lines expected;
    for (int day = 3; day < 8; ++day)
        expected.push_back(OccurrenceLine(day, "Standup"));
    ExpectBothSides(expected);
}

// A series made private while private items stay off Google ("Private" 0),
// renamed and moved an hour: nothing of it reaches Google on any path of the
// save, the series' reset among them. Its copy leaves Google with "DFA" and
// otherwise stays as it was.
struct PrivateMoveCase {
    const char* name;
    const char* direction;
    const char* dfa;
    bool moveLater;  // moved a run after it was made private
};

void PrintTo(const PrivateMoveCase& c, std::ostream* out) { *out << c.name; }

class PrivateSeriesMoved : public SeriesOnBothSides, public ::testing::WithParamInterface<PrivateMoveCase> {};

TEST_P(PrivateSeriesMoved, SendsNothingOfItToGoogle)
{
    const PrivateMoveCase& c = GetParam();
    if (*c.direction)
        Setting("SDIR", c.direction);
    Setting("DFA", c.dfa);
    localId = MakeSeries(false);
    const Lines before = GoogleOccurrences();
    NextSecond();
    standin_.ClearRequests();
    EditLocalPrivately("Secret standup");
    if (c.moveLater) {
        SyncOk();
        NextSecond();
    }
    MoveLocal(localId, 60);
    SyncOk();
    for (const auto& request : standin_.Requests())
        EXPECT_EQ(request.body.find("Secret"), std::string::npos) << request.method << " " << request.path;
    const bool left = std::string(c.dfa) == "0";
    EXPECT_EQ(GoogleOccurrences(), left ? before : Lines{});
    if (left) {
        EXPECT_NE(HostSeriesRun::GoogleMember(seriesId, "recurrence"), "");
    }
    const bool toGoogle = std::string(c.direction) == "1";
    RunSummary summary{{0, 0, !left && !c.moveLater ? 1 : 0}, {0, 0, 0}};
    if (toGoogle)
        summary.local[0] = summary.local[1] = summary.local[2] = -1;
    ExpectSummary(LastSummary(), summary);
    Lines local;
    for (int day = 3; day < 8; ++day)
        local.push_back(Day(day) + "T09:00Z Secret standup");
    EXPECT_EQ(LocalOccurrences(), local);
    ExpectSettled(LocalSide(), GoogleSide(), Unchanged(summary), c.direction);
    EXPECT_EQ(GoogleOccurrences(), left ? before : Lines{});
}

INSTANTIATE_TEST_SUITE_P(Series, PrivateSeriesMoved,
                         ::testing::Values(PrivateMoveCase{"LeavesGoogle", "", "1", false},
                                           PrivateMoveCase{"StaysOnGoogleWithoutDFA", "", "0", false},
                                           PrivateMoveCase{"MovedARunLater", "", "0", true},
                                           PrivateMoveCase{"ToGoogle", "1", "0", false},
                                           PrivateMoveCase{"ToGoogleMovedARunLater", "1", "0", true}),
                         qmtr::test::ScenarioName());

// ---- the hour the clocks repeat

// New York sets its clocks back from 02:00 to 01:00 on 1 November 2026: an
// edit at 01:10 of the second pass, after a run at 01:30 of the first, is new.
TEST_F(HostSeriesRun, AnEditInTheHourTheClocksRepeatIsSent)
{
    qmtr::test::ScopedTimeZone zone("America/New_York");
    ClocksAt("2026-11-01T05:30:00Z");
    const std::string id =
        AddLocal({"--subject", "Meeting", "--start", "2026-11-03T10:00", "--end", "2026-11-03T11:00"});
    SyncOk();
    ASSERT_EQ(GoogleOccurrences(), Lines{"Meeting"});

    ClocksAt("2026-11-01T06:10:00Z");
    Edit(id, "Local edit");
    SyncOk();
    RunSummary sent;
    sent.google[0] = sent.google[2] = 0;
    sent.google[1] = 1;
    sent.local[0] = sent.local[1] = sent.local[2] = 0;
    ExpectSummary(LastSummary(), sent);
    ExpectBothSides({"Local edit"});
}

// ---- monthly days 29 to 31 and the last day

struct MonthEndCase {
    const char* name;
    const char* repeat;  // made in the data file with --repeat, or
    const char* rule;    // made on Google with this rule
    const char* start;
    Lines expected;  // both sides after the first run
};

void PrintTo(const MonthEndCase& c, std::ostream* out) { *out << c.name; }

class MonthEnds : public HostSeriesRun, public ::testing::WithParamInterface<MonthEndCase> {};

TEST_P(MonthEnds, BothSidesHoldTheSameOccurrences)
{
    const MonthEndCase& c = GetParam();
    const std::string start = c.start;
    if (*c.repeat) {
        AddLocal({"--subject", "Close", "--start", start + "T09:00", "--end", start + "T10:00", "--repeat", c.repeat,
                  "--count", "6"});
    } else {
        PutGoogle(R"({"summary":"Close","start":{"dateTime":")" + start +
                  R"(T09:00:00Z","timeZone":"UTC"},"end":{"dateTime":")" + start +
                  R"(T10:00:00Z","timeZone":"UTC"},"recurrence":["RRULE:)" + c.rule + R"("]})");
    }
    SyncOk();
    ExpectBothSides(c.expected);
    // read back from Google in a full run, the series is the same pattern
    Setting("SAA", "1");
    SyncOk();
    ExpectBothSides(c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, MonthEnds, ::testing::Values(
    MonthEndCase{"Day31FromTheDataFile", "monthly", "", "2027-01-31",
        {"2027-01-31T09:00Z Close", "2027-02-28T09:00Z Close", "2027-03-31T09:00Z Close", "2027-04-30T09:00Z Close",
         "2027-05-31T09:00Z Close", "2027-06-30T09:00Z Close"}},
    MonthEndCase{"Day30FromTheDataFile", "monthly", "", "2027-01-30",
        {"2027-01-30T09:00Z Close", "2027-02-28T09:00Z Close", "2027-03-30T09:00Z Close", "2027-04-30T09:00Z Close",
         "2027-05-30T09:00Z Close", "2027-06-30T09:00Z Close"}},
    MonthEndCase{"LastDayFromTheDataFile", "monthly-last", "", "2027-01-31",
        {"2027-01-31T09:00Z Close", "2027-02-28T09:00Z Close", "2027-03-31T09:00Z Close", "2027-04-30T09:00Z Close",
         "2027-05-31T09:00Z Close", "2027-06-30T09:00Z Close"}},
    MonthEndCase{"TwentyNinthOfFebruaryFromTheDataFile", "yearly", "", "2028-02-29",
        {"2028-02-29T09:00Z Close", "2029-02-28T09:00Z Close", "2030-02-28T09:00Z Close", "2031-02-28T09:00Z Close",
         "2032-02-29T09:00Z Close", "2033-02-28T09:00Z Close"}},
    MonthEndCase{"Day31FromGoogle", "", "FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1;COUNT=4", "2027-01-31",
        {"2027-01-31T09:00Z Close", "2027-02-28T09:00Z Close", "2027-03-31T09:00Z Close", "2027-04-30T09:00Z Close"}},
    MonthEndCase{"LastDayFromGoogle", "", "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=3", "2027-01-31",
        {"2027-01-31T09:00Z Close", "2027-02-28T09:00Z Close", "2027-03-31T09:00Z Close"}}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- series on a day some months or years lack

// Google skips the months (years) without the series' day, where the data
// file's pattern falls on their last day: the series is read as that pattern
// with those occurrences skipped, and a change that leaves its times alone
// goes back with Google's own rule.
struct SkippingCase {
    const char* name;
    const char* rule;
    const char* start;
    Lines expected;  // both sides
};

void PrintTo(const SkippingCase& c, std::ostream* out) { *out << c.name; }

class SkippingSeries : public HostSeriesRun, public ::testing::WithParamInterface<SkippingCase> {};

TEST_P(SkippingSeries, IsShownWithTheOccurrencesGoogleSkipsSkipped)
{
    const SkippingCase& c = GetParam();
    const std::string start = c.start;
    const std::string id = PutGoogle(R"({"summary":"Close","start":{"dateTime":")" + start +
                                     R"(T09:00:00Z","timeZone":"UTC"},"end":{"dateTime":")" + start +
                                     R"(T10:00:00Z","timeZone":"UTC"},"recurrence":["RRULE:)" + c.rule + R"("]})");
    ASSERT_EQ(GoogleOccurrences(), c.expected);
    const std::string rules = GoogleMember(id, "recurrence");
    SyncOk();
    EXPECT_EQ(NoteLines(), Lines{});
    ExpectBothSides(c.expected);
    // read again from Google in a full run, the series is the same
    Setting("SAA", "1");
    SyncOk();
    ExpectBothSides(c.expected);

    NextSecond();
    Edit(LocalId("Close"), "Closing");
    SyncOk();
    EXPECT_EQ(GoogleMember(id, "recurrence"), rules);
    Lines renamed;
    for (const auto& line : c.expected)
        renamed.push_back(line.substr(0, 18) + "Closing");
    ExpectBothSides(renamed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, SkippingSeries, ::testing::Values(
    SkippingCase{"Day31", "FREQ=MONTHLY;COUNT=5", "2027-01-31",
        {"2027-01-31T09:00Z Close", "2027-03-31T09:00Z Close", "2027-05-31T09:00Z Close", "2027-07-31T09:00Z Close",
         "2027-08-31T09:00Z Close"}},
    SkippingCase{"Day31WithoutEnd", "FREQ=MONTHLY;BYMONTHDAY=31", "2027-01-31",
        {"2027-01-31T09:00Z Close", "2027-03-31T09:00Z Close", "2027-05-31T09:00Z Close", "2027-07-31T09:00Z Close",
         "2027-08-31T09:00Z Close", "2027-10-31T09:00Z Close", "2027-12-31T09:00Z Close", "2028-01-31T09:00Z Close",
         "2028-03-31T09:00Z Close", "2028-05-31T09:00Z Close", "2028-07-31T09:00Z Close", "2028-08-31T09:00Z Close",
         "2028-10-31T09:00Z Close", "2028-12-31T09:00Z Close"}},
    SkippingCase{"Day30UntilADate", "FREQ=MONTHLY;BYMONTHDAY=30;UNTIL=20270601T000000Z", "2027-01-30",
        {"2027-01-30T09:00Z Close", "2027-03-30T09:00Z Close", "2027-04-30T09:00Z Close", "2027-05-30T09:00Z Close"}},
    SkippingCase{"Day29EveryOtherMonth", "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=29;COUNT=4", "2026-12-29",
        {"2026-12-29T09:00Z Close", "2027-04-29T09:00Z Close", "2027-06-29T09:00Z Close", "2027-08-29T09:00Z Close"}},
    SkippingCase{"TwentyNinthOfFebruary", "FREQ=YEARLY;COUNT=3", "2028-02-29",
        {"2028-02-29T09:00Z Close", "2032-02-29T09:00Z Close", "2036-02-29T09:00Z Close"}},
    SkippingCase{"TwentyNinthOfFebruaryByMonth", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;UNTIL=20370101T000000Z",
        "2028-02-29", {"2028-02-29T09:00Z Close", "2032-02-29T09:00Z Close", "2036-02-29T09:00Z Close"}},
    // a day of the month without BYMONTH: of the start's month, as RFC 5545 takes it
    SkippingCase{"YearlyOnADayOfTheStartsMonth", "FREQ=YEARLY;WKST=SU;INTERVAL=1;BYMONTHDAY=15;COUNT=3", "2027-01-15",
        {"2027-01-15T09:00Z Close", "2028-01-15T09:00Z Close", "2029-01-15T09:00Z Close"}},
    SkippingCase{"TwentyNinthOfFebruaryWithoutMonth", "FREQ=YEARLY;BYMONTHDAY=29;COUNT=3", "2028-02-29",
        {"2028-02-29T09:00Z Close", "2032-02-29T09:00Z Close", "2036-02-29T09:00Z Close"}}),
    qmtr::test::ScenarioName());
// clang-format on

// A series the data file has no pattern for is no failure of the run: it
// stays on Google alone, and the run's summary names it and says so.
TEST_F(HostSeriesRun, ASeriesTheDataFileCannotHoldIsNamedAndStaysOnGoogle)
{
    // the second and fourth Tuesday
    PutGoogle(
        R"({"summary":"Review","start":{"dateTime":"2027-01-12T09:00:00Z","timeZone":"UTC"},"end":)"
        R"({"dateTime":"2027-01-12T10:00:00Z","timeZone":"UTC"},"recurrence":["RRULE:FREQ=MONTHLY;BYDAY=2TU,4TU"]})");
    PutGoogle(
        R"({"summary":"Lunch","start":{"dateTime":"2027-01-13T12:00:00Z"},"end":{"dateTime":"2027-01-13T13:00:00Z"}})");
    const Lines google = GoogleOccurrences();
    const Lines named{
        "Google Calendar:   \"Review\" (01/12/27) repeats in a way Veltrane cannot show, so it stays on "
        "Google alone. Give it a simpler repeat on Google to have it in Veltrane too."};
    SyncOk();
    EXPECT_EQ(LocalOccurrences(), Lines{"Lunch"});
    EXPECT_EQ(NoteLines(), named);
    RunSummary unchanged{{0, 0, 0}, {0, 0, 0}};
    ExpectSettled(LocalSide(), google, unchanged, "");
    // each run that reads it names it again
    Setting("SAA", "1");
    SyncOk();
    EXPECT_EQ(NoteLines(), named);
    EXPECT_EQ(LocalOccurrences(), Lines{"Lunch"});
    EXPECT_EQ(GoogleOccurrences(), google);
}

// ---- exception dates written by another client

// An exception date names the occurrence at its instant (RFC 5545, as Google
// expands it): once the series moves to another time on Google, one of the
// old time excludes nothing there, and the data file shows that day again.
struct ExceptionDateCase {
    const char* name;
    const char* zone;
    const char* exceptionDate;
};

void PrintTo(const ExceptionDateCase& c, std::ostream* out) { *out << c.name; }

class ExceptionDate : public HostSeriesRun, public ::testing::WithParamInterface<ExceptionDateCase> {};

TEST_P(ExceptionDate, OfTheOldTimeExcludesNothingOnceTheSeriesMoved)
{
    const ExceptionDateCase& c = GetParam();
    auto at = [&](const char* when) {
        return R"({"dateTime":"2027-01-13T)" + std::string(when) + R"(:00Z","timeZone":")" + c.zone + R"("})";
    };
    const std::string id = PutGoogle(R"({"summary":"Standup","start":)" + at("09:00") + R"(,"end":)" + at("09:30") +
                                     R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=4",")" + c.exceptionDate + R"("]})");
    SyncOk();
    ExpectBothSides({"2027-01-13T09:00Z Standup", "2027-01-15T09:00Z Standup", "2027-01-16T09:00Z Standup"});

    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"start":)" + at("10:00") + R"(,"end":)" + at("10:30") + "}"));
    SyncOk();
    ExpectBothSides({"2027-01-13T10:00Z Standup", "2027-01-14T10:00Z Standup", "2027-01-15T10:00Z Standup",
                     "2027-01-16T10:00Z Standup"});
}

INSTANTIATE_TEST_SUITE_P(Series, ExceptionDate,
                         ::testing::Values(ExceptionDateCase{"InUtc", "UTC", "EXDATE:20270114T090000Z"},
                                           ExceptionDateCase{"InTheSeriesZone", "Europe/Berlin",
                                                             "EXDATE;TZID=Europe/Berlin:20270114T100000"}),
                         qmtr::test::ScenarioName());

// ---- occurrences Google's recurrence already leaves out

// A series imported into Google holds its skipped occurrences as exception
// dates of its recurrence, Google's own apps as cancelled exceptions: either
// way the data file shows them skipped, and a change of the series on the
// desktop deletes none of them again (Google answers 410 for one its
// recurrence leaves out), while the desktop's own skip still goes. Moved, the
// series goes with the data file's rule alone, which holds no exception dates:
// its skips go again at the new time. A deletion answered 404 has done what
// it asked as well.
struct GoogleSkipCase {
    const char* name;
    bool exceptionDate;  // an EXDATE line skips the occurrence, else a cancelled exception
    bool moved;          // the series is moved an hour on the desktop, else renamed
    bool notFound;       // Google answers the deletion of the desktop's skip 404 (having cancelled it)
};

void PrintTo(const GoogleSkipCase& c, std::ostream* out) { *out << c.name; }

class SkippedOnGoogle : public SeriesOnBothSides, public ::testing::WithParamInterface<GoogleSkipCase> {};

TEST_P(SkippedOnGoogle, IsNotDeletedAgainWhenTheSeriesChangesOnTheDesktop)
{
    const GoogleSkipCase& c = GetParam();
    auto at = [](int day, const char* hour) {
        return R"({"dateTime":")" + Day(day) + "T" + hour + R"(:00Z","timeZone":"UTC"})";
    };
    seriesId = PutGoogle(R"({"summary":"Course","start":)" + at(3, "08:00") + R"(,"end":)" + at(3, "09:00") +
                         R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5")" +
                         (c.exceptionDate ? R"(,"EXDATE:)" + Day(4, true) + R"(T080000Z")" : "") + "]}");
    if (!c.exceptionDate)
        PutGoogle(R"({"id":")" + OccurrenceId(4) + R"(","status":"cancelled"})");
    SyncOk();
    const Lines before{OccurrenceLine(3, "Course"), OccurrenceLine(5, "Course"), OccurrenceLine(6, "Course"),
                       OccurrenceLine(7, "Course")};
    ASSERT_EQ(GoogleOccurrences(), before);
    ASSERT_EQ(LocalOccurrences(), before);

    NextSecond();
    Lines edit{"edit", DataFilePath(), LocalId("Course"), "--skip", Day(6)};
    if (c.moved)
        edit.insert(edit.end(), {"--start", Day(3) + "T09:00", "--end", Day(3) + "T10:00"});
    else
        edit.insert(edit.end(), {"--subject", "Evening course"});
    const auto edited = Host(edit);
    ASSERT_EQ(edited.status, 0) << edited.out;
    const std::string events = "/calendar/v3/calendars/" + std::string(kCalendarId) + "/events/";
    if (c.notFound)
        standin_.AddFault(
            {"DELETE", events + OccurrenceId(6), 1, 404, "notFound", "Not Found", standin::FaultKind::Applied});
    NextSecond();
    standin_.ClearRequests();
    SyncOk();

    Lines expectedChanges{"PATCH " + events + seriesId};
    Lines expected;
    if (c.moved) {
        // the series without its rule first, as every move of a series goes; both skips at its new time
        expectedChanges.push_back("PATCH " + events + seriesId);
        for (int day : {4, 6})
            expectedChanges.push_back("DELETE " + events + seriesId + "_" + Day(day, true) + "T090000Z");
        for (int day : {3, 5, 7})
            expected.push_back(Day(day) + "T09:00Z Course");
    } else {
        expectedChanges.push_back("DELETE " + events + OccurrenceId(6));
        for (int day : {3, 5, 7})
            expected.push_back(OccurrenceLine(day, "Evening course"));
    }
    Lines changes = Changes();
    std::sort(changes.begin(), changes.end());
    std::sort(expectedChanges.begin(), expectedChanges.end());
    EXPECT_EQ(changes, expectedChanges);
    ExpectBothSides(expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, SkippedOnGoogle, ::testing::Values(
    GoogleSkipCase{"ByAnExceptionDateRenamed", true, false, false},
    GoogleSkipCase{"ByAnExceptionDateMoved", true, true, false},
    GoogleSkipCase{"AsACancelledExceptionRenamed", false, false, false},
    GoogleSkipCase{"AsACancelledExceptionMoved", false, true, false},
    GoogleSkipCase{"ByAnExceptionDateRenamedWithTheDesktopsSkipAnswered404", true, false, true}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- recurrence lines the data file does not read

// Google's recurrence may add dates (RDATE), take out those of a second rule
// (EXRULE) or join a second rule (RRULE) to the first: the data file holds one
// rule with its skips, so such a series stays on Google alone and is named,
// whether it comes so or a series the data file holds gets the line on Google.
// The desktop's later changes of it are not sent: an update would put the data
// file's one rule in place of Google's lines.
struct ExtraLineCase {
    const char* name;
    const char* line;       // the line Google's series gets beside its rule, "<day N>" standing for a day from today
    size_t occurrences;     // Google's occurrences of the series with it
    const char* direction;  // "SDIR" of the data file
};

void PrintTo(const ExtraLineCase& c, std::ostream* out) { *out << c.name; }

class SeriesWithAnotherLine : public HostSeriesRun, public ::testing::WithParamInterface<ExtraLineCase> {
public:
    // The case's line, its day filled in.
    static std::string Line(const ExtraLineCase& c)
    {
        std::string line = c.line;
        const auto at = line.find("<day ");
        if (at == std::string::npos)
            return line;
        const int day = std::stoi(line.substr(at + 5));
        const std::string date = Day(day, true);
        return line.replace(at, line.find('>', at) - at + 1,
                            line.find("BYMONTHDAY") != std::string::npos ? date.substr(6, 2) : date);
    }
    // The note of a series that stays on Google alone.
    static std::string Note(const std::string& subject, int day, bool held)
    {
        const std::string date = Day(day);
        const std::string shown =
            "\"" + subject + "\" (" + date.substr(5, 2) + "/" + date.substr(8, 2) + "/" + date.substr(2, 2) + ")";
        return "Google Calendar:   " + shown +
               (held ? " now repeats in a way Veltrane cannot show: its copy there stays as it was, and the change "
                       "stays on Google alone. Give it a simpler repeat on Google to have the two the same again."
                     : " repeats in a way Veltrane cannot show, so it stays on Google alone. Give it a simpler "
                       "repeat on Google to have it in Veltrane too.");
    }
};

TEST_P(SeriesWithAnotherLine, StaysOnGoogleAloneAndIsNamed)
{
    const ExtraLineCase& c = GetParam();
    const bool twoWay = std::string(c.direction) == "0";
    Setting("SDIR", c.direction);
    // the other way, nothing is read from Google but its copy of what an update changes
    if (!twoWay)
        GlobalSetting("LDC", "0");
    const std::string line = Line(c);
    const std::string series = AddLocal({"--subject", "Course", "--start", Day(3) + "T08:00", "--end",
                                         Day(3) + "T09:00", "--repeat", "daily", "--count", "4"});
    Lines notes;
    if (twoWay) {
        // one made on Google with the line never comes into the data file
        PutGoogle(R"({"summary":"Evening course","start":{"dateTime":")" + Day(3) +
                  R"(T18:00:00Z","timeZone":"UTC"},"end":{"dateTime":")" + Day(3) +
                  R"(T19:00:00Z","timeZone":"UTC"},"recurrence":["RRULE:FREQ=DAILY;COUNT=4",")" + line + R"("]})");
        notes.push_back(Note("Evening course", 3, false));
    }
    SyncOk();
    EXPECT_EQ(NoteLines(), notes);
    std::string id;
    for (const auto& event : standin_.EventIds(kCalendarId))
        if (GoogleMember(event, "summary") == "\"Course\"")
            id = event;
    ASSERT_FALSE(id.empty());
    const Lines local = LocalOccurrences();
    ASSERT_EQ(local.size(), 4u);

    // another client gives Google's series the line
    NextSecond();
    std::string rules = GoogleMember(id, "recurrence");
    ASSERT_EQ(rules.back(), ']');
    rules.insert(rules.size() - 1, R"(,")" + line + R"(")");
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"recurrence":)" + rules + "}"));
    const Lines google = GoogleOccurrences();
    size_t courses = 0;
    for (const auto& occurrence : google)
        courses += occurrence.find(" Course") != std::string::npos;
    ASSERT_EQ(courses, c.occurrences);
    const std::string start = GoogleMember(id, "start");
    NextSecond();
    SyncOk();
    // named by each run that reads it
    const Lines named{Note("Course", 3, true)};
    if (twoWay) {
        EXPECT_EQ(NoteLines(), named);
    }
    EXPECT_EQ(LocalOccurrences(), local);
    EXPECT_EQ(GoogleOccurrences(), google);

    // renamed, then moved on the desktop: nothing of it goes to Google, and Google's lines stay
    const Lines edits[] = {{"--subject", "Evening class"}, {"--start", Day(3) + "T09:00", "--end", Day(3) + "T10:00"}};
    for (const Lines& change : edits) {
        SCOPED_TRACE(change[0]);
        NextSecond();
        Lines edit{"edit", DataFilePath(), series};
        edit.insert(edit.end(), change.begin(), change.end());
        const auto edited = Host(edit);
        ASSERT_EQ(edited.status, 0) << edited.out;
        const Lines changed = LocalOccurrences();
        NextSecond();
        standin_.ClearRequests();
        SyncOk();
        Lines written;
        for (const auto& request : standin_.Requests())
            if (request.method != "GET")
                written.push_back(request.method + " " + request.path);
        EXPECT_EQ(written, Lines{});
        EXPECT_EQ(NoteLines(), named);
        EXPECT_EQ(GoogleMember(id, "recurrence"), rules);
        EXPECT_EQ(GoogleMember(id, "start"), start);
        EXPECT_EQ(GoogleMember(id, "summary"), "\"Course\"");
        EXPECT_EQ(GoogleOccurrences(), google);
        EXPECT_EQ(LocalOccurrences(), changed);
    }

    // a further run changes nothing on either side
    const Lines changed = LocalOccurrences();
    standin_.ClearRequests();
    SyncOk();
    for (const auto& request : standin_.Requests())
        EXPECT_EQ(request.method, "GET") << request.path;
    EXPECT_EQ(GoogleOccurrences(), google);
    EXPECT_EQ(LocalOccurrences(), changed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, SeriesWithAnotherLine, ::testing::Values(
    ExtraLineCase{"AnExtraDate", "RDATE:<day 9>T080000Z", 5, "0"},
    ExtraLineCase{"AnExclusionRule", "EXRULE:FREQ=DAILY;BYMONTHDAY=<day 5>", 3, "0"},
    ExtraLineCase{"ASecondRule", "RRULE:FREQ=WEEKLY;COUNT=2", 5, "0"},
    ExtraLineCase{"AnExtraDateToGoogleOnly", "RDATE:<day 9>T080000Z", 5, "1"}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- a meeting the account only attends

// Only the organizer may change a meeting's title, place, description and
// times: a guest's copy takes the guest's own members (the reminders), and
// Google refuses the rest (403 forbiddenForNonOrganizer) or answers with the
// event as it was. The data file takes the organizer's version back, the
// summary names the event and says why, and nothing is sent again.
struct GuestCase {
    const char* name;
    bool mayModifyAtFirst;   // the guests may modify it until the organizer takes that back
    bool answeredUnchanged;  // Google answers 200 with the event as it was
    bool reminderToo;        // the edit also turns the reminder off
};

void PrintTo(const GuestCase& c, std::ostream* out) { *out << c.name; }

class GuestEdit : public HostSeriesRun, public ::testing::WithParamInterface<GuestCase> {};

TEST_P(GuestEdit, TakesTheOrganizersVersionBack)
{
    const GuestCase& c = GetParam();
    const std::string id = PutGoogle(
        R"({"summary":"Board","organizer":{"email":"chair@example.com"},"start":{"dateTime":"2027-01-13T09:00:00Z"},)"
        R"("end":{"dateTime":"2027-01-13T10:00:00Z"},"reminders":{"useDefault":false,"overrides":[{"method":"popup",)"
        R"("minutes":10}]})" +
        std::string(c.mayModifyAtFirst ? R"(,"guestsCanModify":true})" : "}"));
    SyncOk();
    ASSERT_EQ(LocalOccurrences(), Lines{"Board"});
    if (c.mayModifyAtFirst) {
        // as the organizer may, unseen by the next run's list of changes
        const std::string updated = GoogleMember(id, "updated");
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"guestsCanModify":false,"updated":)" + updated + "}"));
    }

    NextSecond();
    std::vector<std::string> edit{"edit", DataFilePath(), LocalId("Board"), "--subject", "My board"};
    if (c.reminderToo)
        edit.push_back("--no-reminder");
    ASSERT_EQ(Host(edit).status, 0);
    if (c.answeredUnchanged) {
        standin::Fault fault;
        fault.method = "PATCH";
        fault.path = "/calendar/v3/calendars/" + std::string(kCalendarId) + "/events/" + id;
        fault.status = 200;
        fault.kind = standin::FaultKind::Unchanged;
        standin_.AddFault(fault);
    }
    SyncOk();
    EXPECT_EQ(LocalOccurrences(), Lines{"Board"});
    EXPECT_EQ(GoogleOccurrences(), Lines{"Board"});
    EXPECT_EQ(GoogleMember(id, "reminders"),
              c.reminderToo ? R"({"useDefault":false})"
                            : R"({"useDefault":false,"overrides":[{"method":"popup","minutes":10}]})");
    EXPECT_EQ(NoteLines(), Lines{"Google Calendar:   \"Board\" (01/13/27): only its organizer can change its title, "
                                 "time, place or description, so the organizer's version is back in Veltrane. Ask the "
                                 "organizer to make the change."});
    // the reminder reached Google
    ExpectSummary(LastSummary(), RunSummary{{0, c.reminderToo ? 1 : 0, 0}, {0, 1, 0}});
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
    EXPECT_EQ(NoteLines(), Lines{});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Events, GuestEdit, ::testing::Values(
    GuestCase{"Guest", false, false, false},
    GuestCase{"GuestWithAReminderChange", false, false, true},
    GuestCase{"AnsweredAsItWas", false, true, false},
    GuestCase{"RefusedOnceNoLongerAllowed", true, false, false},
    GuestCase{"RefusedOnceNoLongerAllowedWithAReminderChange", true, false, true}),
    qmtr::test::ScenarioName());
// clang-format on

// The same for single occurrences of a meeting the account attends: a changed
// occurrence takes the organizer's version back, named once for its series,
// and nothing is sent again. A skipped one goes as the guest's own (Google
// takes it off the guest's calendar); should Google refuse it, the
// organizer's occurrence comes back, named.
struct GuestOccurrenceCase {
    const char* name;
    bool mayModifyAtFirst;  // the guests may modify it until the organizer takes that back
    std::vector<std::string> edit;
    standin::Fault fault;  // on the first request for the occurrence of 2027-01-20; method "" none
    Lines expected;        // both sides after the run
    bool named;
    RunSummary summary;
};

void PrintTo(const GuestOccurrenceCase& c, std::ostream* out) { *out << c.name; }

standin::Fault GuestFault(const char* method, int status, const char* reason, standin::FaultKind kind)
{
    standin::Fault fault;
    fault.method = method;
    fault.status = status;
    fault.reason = reason;
    fault.kind = kind;
    return fault;
}

const Lines kOrganizersOccurrences{"2027-01-13T09:00Z Board", "2027-01-20T09:00Z Board", "2027-01-27T09:00Z Board"};

class GuestOccurrenceEdit : public HostSeriesRun, public ::testing::WithParamInterface<GuestOccurrenceCase> {};

TEST_P(GuestOccurrenceEdit, TakesTheOrganizersOccurrenceBack)
{
    const GuestOccurrenceCase& c = GetParam();
    const std::string id = PutGoogle(
        R"({"summary":"Board","organizer":{"email":"chair@example.com"},"start":{"dateTime":"2027-01-13T09:00:00Z",)"
        R"("timeZone":"UTC"},"end":{"dateTime":"2027-01-13T10:00:00Z","timeZone":"UTC"},)"
        R"("recurrence":["RRULE:FREQ=WEEKLY;COUNT=3"])" +
        std::string(c.mayModifyAtFirst ? R"(,"guestsCanModify":true})" : "}"));
    SyncOk();
    ASSERT_EQ(LocalOccurrences(), kOrganizersOccurrences);
    if (c.mayModifyAtFirst) {
        // as the organizer may, unseen by the next run's list of changes
        const std::string updated = GoogleMember(id, "updated");
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"guestsCanModify":false,"updated":)" + updated + "}"));
    }

    NextSecond();
    std::vector<std::string> edit{"edit", DataFilePath(), LocalId("Board")};
    edit.insert(edit.end(), c.edit.begin(), c.edit.end());
    ASSERT_EQ(Host(edit).status, 0);
    NextSecond();  // as outside a test: an edit in the second of its deletion's stamp is sent again
    if (!c.fault.method.empty()) {
        standin::Fault fault = c.fault;
        fault.path = "/calendar/v3/calendars/" + std::string(kCalendarId) + "/events/" + id + "_20270120T090000Z";
        standin_.AddFault(fault);
    }
    SyncOk();
    EXPECT_EQ(LocalOccurrences(), c.expected);
    EXPECT_EQ(GoogleOccurrences(), c.expected);
    EXPECT_EQ(NoteLines(), c.named ? Lines{"Google Calendar:   \"Board\" (01/20/27): only its organizer can change "
                                           "its title, time, place or description, so the organizer's version is "
                                           "back in Veltrane. Ask the organizer to make the change."}
                                   : Lines{});
    ExpectSummary(LastSummary(), c.summary);
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
    EXPECT_EQ(LocalOccurrences(), c.expected);
    EXPECT_EQ(NoteLines(), Lines{});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Events, GuestOccurrenceEdit, ::testing::Values(
    GuestOccurrenceCase{"TwoRenamed", false, {"--change", "2027-01-20=My board", "--change", "2027-01-27=Our board"},
        {}, kOrganizersOccurrences, true, {{0, 0, 0}, {0, 1, 0}}},
    GuestOccurrenceCase{"RenamedRefusedOnceNoLongerAllowed", true, {"--change", "2027-01-20=My board"},
        {}, kOrganizersOccurrences, true, {{0, 0, 0}, {0, 1, 0}}},
    GuestOccurrenceCase{"Skipped", false, {"--skip", "2027-01-20"},
        {}, {"2027-01-13T09:00Z Board", "2027-01-27T09:00Z Board"}, false, {{0, 1, 0}, {0, 0, 0}}},
    GuestOccurrenceCase{"SkipRefused", false, {"--skip", "2027-01-20"},
        GuestFault("DELETE", 403, "forbiddenForNonOrganizer", standin::FaultKind::Json), kOrganizersOccurrences,
        true, {{0, 0, 0}, {0, 1, 0}}}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- series on the clock of another zone

struct ZoneCase {
    const char* name;
    const char* computer;  // TZ of the host
    const char* zone;      // the series' zone on Google
    const char* startUtc;  // its first occurrence
    const char* rule;
    Lines expected;  // both sides: the occurrences, renamed
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name; }

class SeriesOfAnotherZone : public HostSeriesRun, public ::testing::WithParamInterface<ZoneCase> {};

// A weekly series made on Google in its own zone lands on the same instants in
// the data file; renamed there, it goes back with its zone and rule untouched.
TEST_P(SeriesOfAnotherZone, LandsOnItsOwnDaysAndKeepsItsZoneWhenRenamed)
{
    const ZoneCase& c = GetParam();
    qmtr::test::ScopedTimeZone computer(c.computer);
    const auto start = standin::ParseRfc3339(c.startUtc);
    ASSERT_TRUE(start);
    const std::string end = standin::FormatRfc3339(*start + 30 * 60 * 1000);
    const std::string id = PutGoogle(R"({"summary":"Standup","start":{"dateTime":")" + std::string(c.startUtc) +
                                     R"(","timeZone":")" + c.zone + R"("},"end":{"dateTime":")" + end +
                                     R"(","timeZone":")" + c.zone + R"("},"recurrence":["RRULE:)" + c.rule + R"("]})");
    SyncOk();
    Lines named;
    for (const auto& line : c.expected)
        named.push_back(line.substr(0, 18) + "Standup");
    EXPECT_EQ(LocalOccurrences(), named);
    EXPECT_EQ(GoogleOccurrences(), named);

    const std::string startMember = GoogleMember(id, "start");
    const std::string rules = GoogleMember(id, "recurrence");
    NextSecond();
    Edit(LocalId("Standup"), "Team call");
    SyncOk();
    EXPECT_EQ(GoogleMember(id, "start"), startMember);
    EXPECT_EQ(GoogleMember(id, "recurrence"), rules);
    ExpectBothSides(c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, SeriesOfAnotherZone, ::testing::Values(
    // Monday 08:00 in Tokyo is Sunday 18:00 in New York
    ZoneCase{"TokyoMondaysInNewYork", "America/New_York", "Asia/Tokyo", "2027-01-03T23:00:00Z",
        "FREQ=WEEKLY;BYDAY=MO;COUNT=4",
        {"2027-01-03T23:00Z Team call", "2027-01-10T23:00Z Team call", "2027-01-17T23:00Z Team call",
         "2027-01-24T23:00Z Team call"}},
    // Sunday 19:00 in New York is Monday 09:00 in Tokyo
    ZoneCase{"NewYorkSundaysInTokyo", "Asia/Tokyo", "America/New_York", "2027-01-04T00:00:00Z",
        "FREQ=WEEKLY;BYDAY=SU;COUNT=4",
        {"2027-01-04T00:00Z Team call", "2027-01-11T00:00Z Team call", "2027-01-18T00:00Z Team call",
         "2027-01-25T00:00Z Team call"}},
    // Monday 20:00 in Berlin is Tuesday 06:00 on Lord Howe (summer time there)
    ZoneCase{"BerlinMondaysOnLordHowe", "Australia/Lord_Howe", "Europe/Berlin", "2027-01-04T19:00:00Z",
        "FREQ=WEEKLY;BYDAY=MO;UNTIL=20270125T190000Z",
        {"2027-01-04T19:00Z Team call", "2027-01-11T19:00Z Team call", "2027-01-18T19:00Z Team call",
         "2027-01-25T19:00Z Team call"}},
    // Monday 07:00 on Lord Howe is Sunday 21:00 in Berlin; every workday there is Sunday to Thursday here
    ZoneCase{"LordHoweWorkdaysInBerlin", "Europe/Berlin", "Australia/Lord_Howe", "2027-01-03T20:00:00Z",
        "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=6",
        {"2027-01-03T20:00Z Team call", "2027-01-04T20:00Z Team call", "2027-01-05T20:00Z Team call",
         "2027-01-06T20:00Z Team call", "2027-01-07T20:00Z Team call", "2027-01-10T20:00Z Team call"}},
    // the 15th at 09:00 in Tokyo is the 14th at 19:00 in New York
    ZoneCase{"TokyoFifteenthsInNewYork", "America/New_York", "Asia/Tokyo", "2026-12-15T00:00:00Z",
        "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=3",
        {"2026-12-15T00:00Z Team call", "2027-01-15T00:00Z Team call", "2027-02-15T00:00Z Team call"}}),
    qmtr::test::ScenarioName());
// clang-format on

// Between the two zones' changes to summer time a Berlin series shows an hour
// off in New York; the occurrences skipped there are still those Google names.
TEST_F(SeriesOfAnotherZone, OccurrencesSkippedBetweenTheClockChangesAreGooglesOwn)
{
    qmtr::test::ScopedTimeZone computer("America/New_York");
    const std::string id =
        PutGoogle(R"({"summary":"Standup","start":{"dateTime":"2027-03-01T07:00:00Z","timeZone":"Europe/Berlin"},)"
                  R"("end":{"dateTime":"2027-03-01T07:30:00Z","timeZone":"Europe/Berlin"},)"
                  R"("recurrence":["RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=6"]})");
    SyncOk();
    // 08:00 in Berlin: 02:00 in New York, 03:00 in the two weeks New York is on summer time alone
    NextSecond();
    const auto run = Host({"edit", DataFilePath(), LocalId("Standup"), "--skip", "2027-03-15", "--skip", "2027-03-22"});
    ASSERT_EQ(run.status, 0) << run.out;
    NextSecond();  // as outside a test: an edit in the second of its deletion's stamp is sent again
    SyncOk();
    for (const char* suffix : {"_20270315T070000Z", "_20270322T070000Z"}) {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, id + suffix).c_str());
        ASSERT_FALSE(doc.HasParseError()) << suffix;
        EXPECT_STREQ(doc["status"].GetString(), "cancelled") << suffix;
    }
    EXPECT_NE(GoogleMember(id, "start").find("Europe/Berlin"), std::string::npos);
    ExpectBothSides({"2027-03-01T07:00Z Standup", "2027-03-08T07:00Z Standup", "2027-03-29T06:00Z Standup",
                     "2027-04-05T06:00Z Standup"});
}

// The second Monday in Tokyo falls on a Sunday in New York that no week of
// the month names: the data file cannot hold the series, which stays on Google
// as it is, named in the run's summary.
TEST_F(SeriesOfAnotherZone, AWeekOfTheMonthThatFallsOnAnotherDayHereStaysOnGoogleAlone)
{
    qmtr::test::ScopedTimeZone computer("America/New_York");
    PutGoogle(R"({"summary":"Board","start":{"dateTime":"2027-01-10T23:00:00Z","timeZone":"Asia/Tokyo"},)"
              R"("end":{"dateTime":"2027-01-11T00:00:00Z","timeZone":"Asia/Tokyo"},)"
              R"("recurrence":["RRULE:FREQ=MONTHLY;BYDAY=2MO;COUNT=3"]})");
    const Lines google{"2027-01-10T23:00Z Board", "2027-02-07T23:00Z Board", "2027-03-07T23:00Z Board"};
    ASSERT_EQ(GoogleOccurrences(), google);
    SyncOk();
    ASSERT_EQ(NoteLines().size(), 1u);
    EXPECT_NE(NoteLines()[0].find("\"Board\" (01/10/27) repeats in a way Veltrane cannot show"), std::string::npos)
        << NoteLines()[0];
    EXPECT_EQ(LocalOccurrences(), Lines{});
    ExpectSettled(LocalSide(), google, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// ---- one occurrence changed on both sides within one second

struct SameSecondCase {
    const char* name;
    bool skipHere;          // the data file skips the occurrence, else moves it as Google does
    bool googleFirst;       // Google moves it before the data file's change, else after
    const char* conflicts;  // "Conflicts"
    bool skipped;           // both sides end with it skipped, else moved
};

void PrintTo(const SameSecondCase& c, std::ostream* out) { *out << c.name; }

class OccurrenceChangedOnBothSidesInOneSecond : public SeriesOnBothSides,
                                                public ::testing::WithParamInterface<SameSecondCase> {};

// Change stamps count whole seconds: a skip in the data file and a move on
// Google of one occurrence within one second are two versions of it, which
// "Conflicts" decides (newer wins keeps the data file's of one second). The
// same move on both sides is one version: nothing goes either way.
TEST_P(OccurrenceChangedOnBothSidesInOneSecond, EndsTheSameOnBothSides)
{
    const SameSecondCase& c = GetParam();
    Setting("Conflicts", c.conflicts);
    localId = MakeSeries(false);
    const Lines before = LocalOccurrences();
    NextSecond();
    AtTheStartOfASecond();
    const auto moveOnGoogle = [&] {
        PutGoogle(R"({"id":")" + OccurrenceId(5) + R"(","summary":"Standup","start":{"dateTime":")" + Day(5) +
                  R"(T11:00:00Z","timeZone":"UTC"},"end":{"dateTime":")" + Day(5) +
                  R"(T11:30:00Z","timeZone":"UTC"}})");
    };
    if (c.googleFirst)
        moveOnGoogle();
    if (c.skipHere) {
        const auto edited = Host({"edit", DataFilePath(), localId, "--skip", Day(5)});
        ASSERT_EQ(edited.status, 0) << edited.out;
    } else {
        EditOccurrence(Day(5, true), [](CEventObj&, CEventInstance& occurrence) {
            occurrence.SetStart(occurrence.GetDate() + COleDateTimeSpan(0, 11, 0, 0));
            occurrence.SetDuration(COleDateTimeSpan(0, 0, 30, 0));
        });
    }
    if (!c.googleFirst)
        moveOnGoogle();
    NextSecond();
    standin_.ClearRequests();
    SyncOk();
    if (!c.skipHere) {
        EXPECT_EQ(Changes(), Lines{});
    }
    Lines expected;
    for (const auto& line : before)
        if (line != OccurrenceLine(5, "Standup"))
            expected.push_back(line);
    if (!c.skipped)
        expected.push_back(Day(5) + "T11:00Z Standup");
    std::sort(expected.begin(), expected.end());
    ExpectBothSides(expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, OccurrenceChangedOnBothSidesInOneSecond, ::testing::Values(
    //             name                        skip   Google first  conflicts  skipped
    SameSecondCase{"SkippedHereMovedOnGoogle", true,  false,        "3",       true},
    SameSecondCase{"MovedOnGoogleSkippedHere", true,  true,         "3",       true},
    SameSecondCase{"GoogleWins",               true,  false,        "2",       false},
    SameSecondCase{"SameMoveOnBothSides",      false, false,        "3",       false}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- runs that end midway

struct KilledAfterSeriesCase {
    const char* name;
    const char* googleChange;  // of the occurrence: "move", "skip" or "rename"; "" the data file moves it instead
    int requests;              // the run is killed as the reply to this request comes in
};

void PrintTo(const KilledAfterSeriesCase& c, std::ostream* out) { *out << c.name; }

class KilledAfterTheSeriesWent : public SeriesOnBothSides,
                                 public ::testing::WithParamInterface<KilledAfterSeriesCase> {};

// The data file renames the series while Google changes one of its
// occurrences; the run that sends the rename is killed once Google took it,
// before it records anything. Google's copy of the series then holds the
// rename under a stamp of its own: the next run still takes Google's change of
// the occurrence.
TEST_P(KilledAfterTheSeriesWent, TheNextRunTakesGooglesOccurrence)
{
    const KilledAfterSeriesCase& c = GetParam();
    const std::string series = MakeSeries(false);
    NextSecond();
    Edit(series, "Daily");
    const std::string change = c.googleChange;
    const std::string bounds = Day(5) + (change == "move" ? "T11:00:00Z" : "T08:00:00Z");
    const std::string ends = Day(5) + (change == "move" ? "T11:30:00Z" : "T08:30:00Z");
    if (change.empty()) {
        localId = series;
        EditOccurrence(Day(5, true), [](CEventObj&, CEventInstance& occurrence) {
            occurrence.SetStart(occurrence.GetDate() + COleDateTimeSpan(0, 11, 0, 0));
        });
    } else {
        PutGoogle(change == "skip"
                      ? R"({"id":")" + OccurrenceId(5) + R"(","status":"cancelled"})"
                      : R"({"id":")" + OccurrenceId(5) + R"(","summary":")" +
                            (change == "rename" ? "Standup renamed" : "Standup") + R"(","start":{"dateTime":")" +
                            bounds + R"(","timeZone":"UTC"},"end":{"dateTime":")" + ends + R"(","timeZone":"UTC"}})");
    }
    NextSecond();
    standin_.ClearRequests();
    {
        const qmtr::test::ScopedEnv kill("QMTR_TEST_KILL_AFTER_REQUESTS", std::to_string(c.requests));
        const auto killed = Sync();
        ASSERT_EQ(killed.out.find("result "), std::string::npos) << killed.out;
    }
    ASSERT_EQ(standin_.RequestCount(), static_cast<size_t>(c.requests));
    const Lines changes = Changes();
    ASSERT_NE(std::find(changes.begin(), changes.end(),
                        "PATCH /calendar/v3/calendars/" + std::string(kCalendarId) + "/events/" + seriesId),
              changes.end());

    NextSecond();
    SyncOk();
    Lines expected;
    for (int day = 3; day < 8; ++day) {
        if (day != 5)
            expected.push_back(OccurrenceLine(day, "Daily"));
        else if (change == "move")
            expected.push_back(Day(5) + "T11:00Z Standup");
        else if (change == "rename")
            expected.push_back(OccurrenceLine(5, "Standup renamed"));
        else if (change.empty())
            expected.push_back(Day(5) + "T11:00Z Daily");
    }
    ExpectBothSides(expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, KilledAfterTheSeriesWent, ::testing::Values(
    // the requests: the calendar, its zone, the changes, the series' patch
    // (compared with what both sides held), Google's copy of the occurrence,
    // its patch, the check after sending
    KilledAfterSeriesCase{"MovedAfterTheSeriesPatch",            "move",   4},
    KilledAfterSeriesCase{"SkippedAfterTheSeriesPatch",          "skip",   4},
    KilledAfterSeriesCase{"RenamedAfterTheSeriesPatch",          "rename", 4},
    KilledAfterSeriesCase{"MovedAfterTheOccurrenceRead",         "move",   5},
    KilledAfterSeriesCase{"RenamedAfterTheOccurrencePatch",      "rename", 6},
    KilledAfterSeriesCase{"MovedAfterTheCheckAfterSending",      "move",   7},
    // the ordinary case beside them: the occurrence the data file moved, not yet sent, goes next
    KilledAfterSeriesCase{"MovedHereAfterTheSeriesPatch",        "",       4}),
    qmtr::test::ScenarioName());
// clang-format on

struct SentInPartCase {
    const char* name;
    const char* method;  // the request of an occurrence that fails: DELETE the skip, PATCH the change
    int status;          // Google's answer, through every retry
    int killAfter;       // else the run is killed as the reply to this request comes in
};

void PrintTo(const SentInPartCase& c, std::ostream* out) { *out << c.name; }

class NewSeriesSentInPart : public SeriesOnBothSides, public ::testing::WithParamInterface<SentInPartCase> {};

// A new series with a skipped and a changed occurrence whose first run fails
// or is killed on the request of one of them, after Google took the series:
// the run says so, and the next one sends what Google did not take.
TEST_P(NewSeriesSentInPart, TheNextRunSendsTheRest)
{
    const SentInPartCase& c = GetParam();
    // what Google holds of the series is no change of Google's, whatever "Conflicts" says
    Setting("Conflicts", "2");
    // a run before it: the data file's state holds a pair
    AddLocal({"--subject", "Review", "--start", Day(2) + "T10:00", "--end", Day(2) + "T11:00"});
    SyncOk();
    NextSecond();
    AddLocal({"--subject", "Standup", "--start", Day(3) + "T08:00", "--end", Day(3) + "T08:30", "--repeat", "daily",
              "--count", "5", "--skip", Day(4), "--change", Day(5) + "=Standup moved"});
    const Lines local = LocalOccurrences();
    ASSERT_EQ(local.size(), 5u);
    standin_.ClearRequests();
    if (c.killAfter) {
        const qmtr::test::ScopedEnv kill("QMTR_TEST_KILL_AFTER_REQUESTS", std::to_string(c.killAfter));
        const auto killed = Sync();
        ASSERT_EQ(killed.out.find("result "), std::string::npos) << killed.out;
        ASSERT_EQ(standin_.RequestCount(), static_cast<size_t>(c.killAfter));
    } else {
        standin::Fault fault;
        fault.method = c.method;
        fault.path = "/calendar/v3/calendars/" + std::string(kCalendarId) + "/events/*";
        fault.status = c.status;
        fault.reason = "backendError";
        fault.count = 3;
        standin_.AddFault(fault);
        const qmtr::test::ScopedEnv shortWaits("QMTR_TEST_SHORT_WAITS", "1");
        const auto failed = Sync();
        standin_.ClearFaults();
        EXPECT_EQ(failed.out.find("result 0x00000000"), std::string::npos) << failed.out;
    }
    ASSERT_EQ(GoogleEventSummaries(), (Lines{"Review", "Standup"}));

    NextSecond();
    SyncOk();
    ExpectBothSides(local);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, NewSeriesSentInPart, ::testing::Values(
    // the requests: the calendar, its zone, the changes, the series' insert, the skip, ...
    SentInPartCase{"SkipUnavailable",      "DELETE", 503, 0},
    SentInPartCase{"ChangeBackendError",   "PATCH",  500, 0},
    SentInPartCase{"KilledAfterTheInsert", "",       0,   4},
    SentInPartCase{"KilledAfterTheSkip",   "",       0,   5}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- RFC 5545's worked examples

// Each of RFC 5545's worked examples of recurrence rules, made on Google in New
// York time, is shown with the occurrences the RFC lists, on a computer in New
// York and in Berlin, or stays on Google alone and is named; nothing goes to
// Google. In Berlin the data file holds a series at the local time of its
// first occurrence, which the weeks between the two zones' changes to summer
// time shift by an hour: there the days are compared.
class RfcExamples : public HostSeriesRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(RfcExamples, AreShownWithTheirOccurrencesOrNamed)
{
    qmtr::test::ScopedTimeZone computer(GetParam());
    const std::string zone = qmtr::test::kExamplesZone;
    const size_t compared = zone == GetParam() ? 16 : 10;  // "YYYY-MM-DDThh:mm", or the day
    const auto& examples = qmtr::test::RfcRecurrenceExamples();
    auto bound = [&](int64_t ms) {
        return R"({"dateTime":")" + standin::FormatRfc3339(ms) + R"(","timeZone":")" + zone + R"("})";
    };
    size_t longest = 0;
    size_t held = 0;
    Lines named;
    for (const auto& example : examples) {
        const int64_t start = standin::LocalToUtc(zone, *standin::ParseRfc3339(std::string(example.start) + ":00Z"));
        std::string rules;
        for (const auto& line : example.recurrence)
            rules += (rules.empty() ? "\"" : ",\"") + line + "\"";
        PutGoogle(R"({"summary":")" + std::string(example.title) + R"(","start":)" + bound(start) + R"(,"end":)" +
                  bound(start + 3600 * 1000) + R"(,"recurrence":[)" + rules + "]}");
        longest = std::max(longest, example.occurrences.size());
        held += example.held;
        const std::string day = example.start;
        if (!example.held)
            named.push_back("Google Calendar:   \"" + std::string(example.title) + "\" (" + day.substr(5, 2) + "/" +
                            day.substr(8, 2) + "/" + day.substr(2, 2) +
                            ") repeats in a way Veltrane cannot show, so it stays on Google alone. Give it a simpler "
                            "repeat on Google to have it in Veltrane too.");
    }
    standin_.ClearRequests();
    SyncOk();
    for (const auto& request : standin_.Requests())
        EXPECT_EQ(request.method, "GET") << request.path;
    Lines notes = NoteLines();
    std::sort(notes.begin(), notes.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(notes, named);

    // the data file's series, each as its first occurrences in New York time
    rapidjson::Document doc;
    doc.Parse(LocalJson(static_cast<int>(longest)).c_str());
    ASSERT_TRUE(!doc.HasParseError() && doc.IsObject());
    std::map<std::string, Lines> shown;
    for (const auto& event : doc["events"].GetArray()) {
        Lines& occurrences = shown[event["subject"].GetString()];
        for (const auto& occurrence : event["occurrences"].GetArray()) {
            const std::string text = occurrence.GetString();  // "YYYY-MM-DDThh:mmZ subject"
            const auto utc = standin::ParseRfc3339(text.substr(0, 16) + ":00Z");
            ASSERT_TRUE(utc) << text;
            occurrences.push_back(
                standin::FormatRfc3339(*utc + standin::ZoneOffsetMinutes(zone, *utc) * 60000LL).substr(0, compared));
        }
    }
    EXPECT_EQ(shown.size(), held);
    for (const auto& example : examples) {
        SCOPED_TRACE(example.title);
        const auto found = shown.find(example.title);
        if (!example.held) {
            EXPECT_TRUE(found == shown.end());
            continue;
        }
        ASSERT_TRUE(found != shown.end());
        Lines expected;
        for (const auto& when : example.occurrences)
            expected.push_back(when.substr(0, compared));
        // the RFC lists the first occurrences of a series without end, all of one that ends
        const bool ends = example.recurrence.back().find("COUNT=") != std::string::npos ||
                          example.recurrence.back().find("UNTIL=") != std::string::npos;
        Lines listed = found->second;
        if (!ends && listed.size() > expected.size())
            listed.resize(expected.size());
        EXPECT_EQ(listed, expected);
    }
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Series, RfcExamples, ::testing::Values("America/New_York", "Europe/Berlin"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "Europe/Berlin" ? "InBerlin" : "InNewYork";
                         });

}  // namespace
