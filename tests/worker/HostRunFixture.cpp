#include "worker/HostRunFixture.h"

#include "calendar/EventInstance.h"
#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "framework/UserMessages.h"
#include "google/ServiceGCal.h"
#include "platform/CompoundFile.h"
#include "platform/Format.h"
#include "standins/host/DataFileCommands.h"
#include "standins/host/DataFileList.h"
#include "standins/host/HostLibraries.h"
#include "standins/host/HostSettings.h"
#include "standins/host/SyncCommands.h"

#include "StandinUtil.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <thread>

#ifndef QMTR_HOST_PATH
#error "QMTR_HOST_PATH must name the qmtr-host program"
#endif

namespace qmtr::test {

namespace {

// The commands that change or check the data file, and the binding to Google;
// the others load the libraries, as the tests mean them to, and stay processes.
bool RunsHere(const std::vector<std::string>& arguments)
{
    // Only the first argument is matched, and a second argument (the data file) must be present.
    // For example, {"check"} alone still runs as a separate process.
    static const char* const kHere[] = {"add-event", "add-task", "edit", "delete", "check", "connect"};
    return arguments.size() >= 2 &&
           std::any_of(std::begin(kHere), std::end(kHere), [&](const char* name) { return arguments[0] == name; });
}

// A SettingError becomes a non-fatal gtest failure, so the test goes on; callers that must stop
// check HasFailure afterwards. A nullopt file writes the global setting instead of the data
// file's.
void WriteSetting(const std::string& name, const std::string& value, const std::optional<std::string>& file)
{
    try {
        standin::host::WriteNamedSetting(name, value, file);
    } catch (const standin::host::SettingError& e) {
        ADD_FAILURE() << name << ": " << e.text;
    }
}

}  // namespace

// The code is printed as eight hex digits followed by its user message, so S_OK gives "result
// 0x00000000 " plus its text; SyncOk looks for that prefix followed by "success".
std::string ResultLine(HRESULT code)
{
    return platform::Format("result 0x%08x ", static_cast<uint32_t>(code)) +
           platform::ToUtf8Lenient(GetUserMessageForCode(code, TRUE));
}

std::string DayFromToday(int days)
{
    // Whole days of 86400 seconds are added to the current time and the result is formatted as a
    // UTC date. Near midnight this can differ from the local calendar day.
    const std::time_t t = std::time(nullptr) + days * 86400;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// day is "YYYY-MM-DD" and wall is "HH:MM", read as wall time in zone while ScopedTimeZone holds
// that zone. tm_isdst = -1 lets mktime decide daylight saving. For a zone nine hours ahead, a wall
// time of "09:30" yields "00:30Z" on the same day.
std::string WallInstant(const char* zone, const std::string& day, const char* wall)
{
    const qmtr::test::ScopedTimeZone there(zone);
    std::tm tm{};
    tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(day.substr(8, 2));
    tm.tm_hour = std::stoi(std::string(wall).substr(0, 2));
    tm.tm_min = std::stoi(std::string(wall).substr(3, 2));
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%MZ", &utc);
    return text;
}

ProcessRun HostCommandHere(const std::vector<std::string>& arguments)
{
    const ScopedTestClockShift shift;
    // a process reads the installation's Google addresses when it starts
    ResetGoogleEndpoints();
    // as the program's main hands them out
    const auto run = standin::host::RunCapturing([&](FILE* out, FILE* err) {
        // A negative result means RunSyncCommand did not take the command, so the data file
        // commands get a turn with the same streams.
        const int exitCode = RunSyncCommand(arguments, out, err);
        return exitCode >= 0 ? exitCode : standin::host::RunDataFileCommand(arguments, out, err);
    });
    // Through a pipe, a process's complaints come at once and what it shows only at its exit.
    return {run.exitCode, run.err + run.out};
}

ProcessRun HostRunFixture::Host(const std::vector<std::string>& arguments)
{
    // Either way the caller gets a ProcessRun with the status and the combined output, so tests
    // need not know where a command ran.
    return RunsHere(arguments) ? HostCommandHere(arguments) : RunProgram(QMTR_HOST_PATH, arguments);
}

void HostRunFixture::Setting(const std::string& name, const std::string& value)
{
    WriteSetting(name, value, DataFilePath());
}

void HostRunFixture::GlobalSetting(const std::string& name, const std::string& value)
{
    WriteSetting(name, value, std::nullopt);
}

void HostRunFixture::EditLocal(const std::string& subject)
{
    // localId must already be set, normally by BindOneItem.
    const auto run = Host({"edit", DataFilePath(), localId, "--subject", subject});
    EXPECT_EQ(run.status, 0) << run.out;
}

// Here day is "YYYYMMDD" without dashes, unlike the other helpers. The series is loaded by
// localId, and the date must be one of its occurrences. Any ASSERT failure returns early without
// saving.
void HostRunFixture::EditOccurrence(const std::string& day, void (*edit)(CEventObj& series, CEventInstance& occurrence))
{
    CDbManager db;
    standin::host::Open(db, DataFilePath(), std::nullopt);
    CEventObj series(static_cast<uint32_t>(std::stoul(localId)));
    ASSERT_EQ(db.LoadEvent(series), S_OK);
    const COleDateTime date(std::stoi(day.substr(0, 4)), std::stoi(day.substr(4, 2)), std::stoi(day.substr(6, 2)), 0, 0,
                            0);
    ASSERT_TRUE(series.IsOccurrenceDate(date)) << day;
    const bool known = series.FindInstance(date) != nullptr;
    CEventInstance* occurrence = series.FindOrAddInstance(date, 1);
    ASSERT_NE(occurrence, nullptr);
    // A newly added instance starts empty, so it is given the occurrence's own date, start and
    // duration before edit changes anything. An instance that already existed keeps its stored
    // values.
    if (!known) {
        COleDateTime start, end;
        series.GetOccurrenceTimes(date, start, end);
        occurrence->SetDate(date);
        occurrence->SetStart(start);
        occurrence->SetDuration(end - start);
    }
    edit(series, *occurrence);
    // The stamp is set after edit runs, so the saved instance carries the time of this change.
    occurrence->SetChangeStamp(GetCurrentDateTime());
    ASSERT_EQ(db.SaveEvent(series, FALSE), S_OK);
}

void HostRunFixture::EditLocalPrivately(const std::string& subject)
{
    // The Private setting is written to "0" before the edit that passes --private.
    Setting("Private", "0");
    const auto run = Host({"edit", DataFilePath(), localId, "--private", "--subject", subject});
    EXPECT_EQ(run.status, 0) << run.out;
}

void HostRunFixture::DeleteLocal()
{
    const auto run = Host({"delete", DataFilePath(), localId});
    EXPECT_EQ(run.status, 0) << run.out;
}

ProcessRun HostRunFixture::Sync(bool changed)
{
    std::vector<std::string> arguments{"sync", DataFilePath()};
    // The kind's changed flag is appended only on request. ExpectSettled passes false for its
    // no-change probe.
    if (changed)
        arguments.push_back(kind_.changedFlag);
    return Host(arguments);
}

ProcessRun HostRunFixture::SyncOk()
{
    auto run = Sync();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    return run;
}

ProcessRun HostRunFixture::SyncHeldWhile(standin::Fault stall, const std::function<void()>& meanwhile)
{
    stall.kind = standin::FaultKind::StallBeforeReply;
    standin_.AddFault(stall);
    ProcessRun held;
    std::thread run([&] { held = Sync(); });
    // Polls every 10 ms up to 3000 times (about 30 seconds) until the sync thread's request is
    // held. meanwhile then runs while the host waits for that reply.
    for (int waited = 0; standin_.StalledRequests() == 0 && waited < 3000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(standin_.StalledRequests(), 1) << "the run reached the request";
    meanwhile();
    // Faults are cleared before the stall is released, so requests made after the release are not
    // stalled again. join must come before returning, because held is written by the thread.
    standin_.ClearFaults();
    standin_.ReleaseStalls();
    run.join();
    return held;
}

std::string HostRunFixture::PutGoogle(const std::string& json)
{
    std::string error;
    const std::string id = standin_.PutEvent(kCalendarId, json, &error);
    EXPECT_FALSE(id.empty()) << error << "\n" << json;
    return id;
}

std::string HostRunFixture::AddGoogle(const std::string& subject, const std::string& instant,
                                      const std::string& calendarId)
{
    // Only the first 16 characters ("YYYY-MM-DDTHH:MM") are used. The end reuses the hour and sets
    // minute 30: "…T10:00" gives a start of 10:00:00Z and an end of 10:30:00Z.
    const std::string at = instant.substr(0, 16);
    const std::string json = R"({"summary":")" + subject + R"(","start":{"dateTime":")" + at +
                             R"(:00Z"},"end":{"dateTime":")" + at.substr(0, 14) + R"(30:00Z"}})";
    std::string error;
    const std::string id = standin_.PutEvent(calendarId, json, &error);
    EXPECT_FALSE(id.empty()) << error << "\n" << json;
    return id;
}

std::string HostRunFixture::AddLocalEvent(const std::string& subject, const std::string& start, const std::string& end)
{
    const auto run = Host({"add-event", DataFilePath(), "--subject", subject, "--start", start, "--end", end});
    EXPECT_EQ(run.status, 0) << run.out;
    // The id is read from the "added event <id>" line; 12 is the length of that prefix. An empty
    // string is returned when the line is absent.
    const auto at = run.out.find("added event ");
    return at == std::string::npos ? "" : run.out.substr(at + 12, run.out.find('\n', at) - at - 12);
}

std::string HostRunFixture::LocalIdOf(const std::string& subject)
{
    // The first item whose text matches is returned. Completed items carry a " (done)" suffix, so
    // the subject must include it to match them.
    for (const auto& [id, text] : LocalList())
        if (text == subject)
            return id;
    ADD_FAILURE() << "no item " << subject;
    return "";
}

std::vector<std::string> HostRunFixture::LocalInstants()
{
    rapidjson::Document doc;
    doc.Parse(LocalJson().c_str());
    std::vector<std::string> lines;
    // Each event becomes "subject when location", and the lines are sorted so their order does not
    // matter. All-day events keep their date. Timed starts are read as local wall time, converted
    // to UTC and cut to the minute with "Z", which matches the form GoogleInstants produces.
    for (const auto& event : doc["events"].GetArray()) {
        const std::string start = event["start"].GetString();
        std::string when = start.substr(0, 10);
        if (!event["allDay"].GetBool()) {
            const COleDateTime wall(std::stoi(start.substr(0, 4)), std::stoi(start.substr(5, 2)),
                                    std::stoi(start.substr(8, 2)), std::stoi(start.substr(11, 2)),
                                    std::stoi(start.substr(14, 2)), 0);
            when = standin::host::Iso(LocalOleDateToUtc(wall)).substr(0, 16) + "Z";
        }
        lines.push_back(std::string(event["subject"].GetString()) + " " + when + " " + event["location"].GetString());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> HostRunFixture::GoogleInstants(const std::string& calendarId) const
{
    std::vector<std::string> lines;
    // Cancelled events are skipped. A date-only start keeps its date, and a dateTime start is
    // reparsed and printed as UTC to the minute, or "?" if it cannot be parsed. A missing location
    // gives an empty field, as an empty local location does.
    for (const auto& id : standin_.EventIds(calendarId)) {
        rapidjson::Document event;
        event.Parse(standin_.GetEvent(calendarId, id).c_str());
        if (std::string(event["status"].GetString()) == "cancelled")
            continue;
        const auto& start = event["start"];
        std::string when = start.HasMember("date") ? start["date"].GetString() : "";
        if (start.HasMember("dateTime")) {
            const auto at = standin::ParseRfc3339(start["dateTime"].GetString());
            when = at ? standin::FormatRfc3339(*at).substr(0, 16) + "Z" : "?";
        }
        lines.push_back(std::string(event["summary"].GetString()) + " " + when + " " +
                        (event.HasMember("location") ? event["location"].GetString() : ""));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void HostRunFixture::NextSecond()
{
    standin_.SetClockSkew(std::chrono::milliseconds(AdvanceClocks(1100) - hostClockApart_));
}

void HostRunFixture::LetDaysPass(int days)
{
    // The widening to int64_t comes before the multiply: from 25 days on, 25 × 86400 × 1000 =
    // 2,160,000,000 ms, which is past the int32 maximum.
    standin_.SetClockSkew(std::chrono::milliseconds(AdvanceClocks(int64_t{days} * 86400 * 1000) - hostClockApart_));
}

void HostRunFixture::ClocksAt(const std::string& utc)
{
    const auto target = standin::ParseRfc3339(utc);
    ASSERT_TRUE(target) << utc;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // AdvanceClocks(0) moves nothing and gives the current shift. The step needed is therefore
    // target − now − offset. With a target one hour past real time and no shift yet, that step is
    // 3,600,000 ms.
    const int64_t offset = AdvanceClocks(0);
    standin_.SetClockSkew(std::chrono::milliseconds(AdvanceClocks(*target - now - offset)));
}

void HostRunFixture::ClocksAtASecondsStart(int64_t googleAheadMs)
{
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ClocksAt(standin::FormatRfc3339((now / 1000 + 2 * 86400) * 1000));
    standin_.SetClockSkew(std::chrono::milliseconds(AdvanceClocks(0) + googleAheadMs));
}

void HostRunFixture::SetHostClockApart(int64_t milliseconds)
{
    const int64_t host = AdvanceClocks(milliseconds - hostClockApart_);
    hostClockApart_ = milliseconds;
    standin_.SetClockSkew(std::chrono::milliseconds(host - milliseconds));
}

void HostRunFixture::EditWhileClockApart(const ClockApartCase& apart, const std::function<void()>& edit)
{
    NextSecond();
    SetHostClockApart(apart.apartMs);
    // With runWhileApart, a successful sync happens during the gap and the gap closes before edit;
    // otherwise edit itself runs during the gap. Both paths end with no gap and one more second
    // passed.
    if (apart.runWhileApart) {
        SyncOk();
        SetHostClockApart(0);
    }
    edit();
    SetHostClockApart(0);
    NextSecond();
}

void HostRunFixture::SetUp()
{
    WorkerFixture::SetUp();
    if (HasFatalFailure())
        return;
    // The base fixture's database is closed before any host command opens the data file.
    db_->Close();
    ASSERT_TRUE(standin_.Start());
    try {
        standin::host::WriteInstallValues({{"--google-accounts", standin_.BaseUrl()},
                                           {"--google-api", standin_.HostPort()},
                                           {"--client-id", standin::GoogleStandin::kDefaultClientId},
                                           {"--client-secret", standin::GoogleStandin::kDefaultClientSecret}});
    } catch (const standin::host::SettingError& e) {
        FAIL() << e.text;
    }
    GlobalSetting("GSSL", "0");
    // WriteSetting only records failures, so this check is what stops SetUp before connect runs.
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> connect{"connect", DataFilePath()};
    // ConnectArguments supplies "--calendar" and kCalendarId.
    for (const auto& argument : ConnectArguments())
        connect.push_back(argument);
    const auto run = Host(connect);
    ASSERT_EQ(run.status, 0) << run.out;
}

namespace {

constexpr int kSyncTimesBlock = 2;
constexpr size_t kSyncTimesBlockSize = 88;
constexpr size_t kSyncTimesFrom = 8;
constexpr size_t kSyncTimesTo = 24;

// Keeps bytes [0, 8) and [24, 88) and drops the 16 between them, returning 72 bytes.
std::vector<uint8_t> WithoutSyncTimes(const uint8_t (&block)[kSyncTimesBlockSize])
{
    std::vector<uint8_t> bytes(block, block + kSyncTimesFrom);
    bytes.insert(bytes.end(), block + kSyncTimesTo, block + kSyncTimesBlockSize);
    return bytes;
}

}  // namespace

std::vector<uint8_t> HostRunFixture::HostPattern()
{
    uint8_t block[kSyncTimesBlockSize];
    // Each byte is filled from its offset. The two names copied below, 11 bytes each with their
    // terminators, sit at offsets 24 and 56, both inside the kept range.
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = static_cast<uint8_t>(0xA0 + i);
    // names a reader could take for zones, each zero-terminated
    const char tokyo[] = "Asia/Tokyo";
    const char kiribati[] = "Etc/GMT-14";
    std::memcpy(block + 24, tokyo, sizeof tokyo);
    std::memcpy(block + 56, kiribati, sizeof kiribati);
    return WithoutSyncTimes(block);
}

void HostRunFixture::FillHostBytes()
{
    CDbManager db;
    standin::host::Open(db, DataFilePath(), std::nullopt);
    uint8_t block[kSyncTimesBlockSize] = {};
    ASSERT_EQ(db.ReadHeaderBlock(kSyncTimesBlock, block, sizeof block), S_OK);
    const std::vector<uint8_t> pattern = HostPattern();
    // The pattern's first 8 bytes go to [0, 8) and its remaining 64 bytes to [24, 88). Bytes 8 to
    // 23 keep what was read from the file.
    std::memcpy(block, pattern.data(), kSyncTimesFrom);
    std::memcpy(block + kSyncTimesTo, pattern.data() + kSyncTimesFrom, kSyncTimesBlockSize - kSyncTimesTo);
    ASSERT_EQ(db.WriteHeaderBlock(kSyncTimesBlock, block, sizeof block), S_OK);
}

std::vector<uint8_t> HostRunFixture::HostBytes()
{
    CDbManager db;
    // The extra true passed to Open is the same one that LocalJson passes.
    standin::host::Open(db, DataFilePath(), std::nullopt, true);
    uint8_t block[kSyncTimesBlockSize] = {};
    EXPECT_EQ(db.ReadHeaderBlock(kSyncTimesBlock, block, sizeof block), S_OK);
    return WithoutSyncTimes(block);
}

std::vector<std::string> HostRunFixture::ConnectArguments() const { return {"--calendar", kCalendarId}; }

std::string HostRunFixture::LocalJson(int occurrences)
{
    CDbManager db;
    try {
        standin::host::Open(db, DataFilePath(), std::nullopt, true);
        return standin::host::ListJson(db, occurrences);
    } catch (const standin::host::Failure& failure) {
        ADD_FAILURE() << "cannot read the data file: 0x" << std::hex << static_cast<uint32_t>(failure.code);
        return "";
    }
}

std::vector<std::pair<std::string, std::string>> HostRunFixture::LocalList()
{
    const std::string json = LocalJson();
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    std::vector<std::pair<std::string, std::string>> items;
    // kind_.listMember names the array that holds this kind's items.
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember(kind_.listMember)) {
        ADD_FAILURE() << json;
        return items;
    }
    for (const auto& item : doc[kind_.listMember].GetArray()) {
        // Only items marked completed get the " (done)" suffix; an absent "completed" counts as
        // not done.
        const bool done = item.HasMember("completed") && item["completed"].GetBool();
        items.emplace_back(std::to_string(item["id"].GetInt()),
                           std::string(item["subject"].GetString()) + (done ? " (done)" : ""));
    }
    return items;
}

std::vector<std::string> HostRunFixture::GoogleEventSummaries() const
{
    std::vector<std::string> subjects;
    for (const auto& id : standin_.EventIds(kCalendarId)) {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        // Unparsable and cancelled events are skipped, and a missing summary counts as an empty
        // subject.
        if (!doc.HasParseError() && std::string(doc["status"].GetString()) != "cancelled")
            subjects.emplace_back(doc.HasMember("summary") ? doc["summary"].GetString() : "");
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

std::vector<std::string> HostRunFixture::LocalSide()
{
    std::vector<std::string> texts;
    for (const auto& [id, text] : LocalList())
        texts.push_back(text);
    std::sort(texts.begin(), texts.end());
    return texts;
}

void HostRunFixture::BindOneItem(const std::string& direction, const std::string& conflicts)
{
    // An empty direction or conflicts argument leaves that setting as it was.
    if (!direction.empty())
        Setting("SDIR", direction);
    if (!conflicts.empty())
        Setting("Conflicts", conflicts);
    // from the side the direction lets it come from
    const std::string text = AddFirstItem(direction == "2");
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(GoogleSide(), std::vector<std::string>{text});
    const auto local = LocalList();
    ASSERT_EQ(local.size(), 1u);
    ASSERT_EQ(local[0].second, text);
    const auto ids = GoogleIds();
    ASSERT_EQ(ids.size(), 1u);
    googleId = ids[0];
    localId = local[0].first;
}

void HostRunFixture::ExpectRunAfterChange(const std::string& direction, const std::vector<std::string>& local,
                                          const std::vector<std::string>& google, const RunSummary& summary)
{
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_EQ(LocalSide(), local);
    EXPECT_EQ(GoogleSide(), google);
    ExpectSummary(LastSummary(), summary);
    // After checking this run's counts, a further run must change nothing. Unchanged keeps only
    // the summary's negative entries.
    ExpectSettled(local, google, Unchanged(summary), direction);
}

std::vector<std::string> HostRunFixture::NoteLines() const
{
    // the label's column is as wide for either kind
    const std::string label = std::string(kind_.googleLabel) + ":";
    std::vector<std::string> lines;
    for (const auto& text : LogTexts()) {
        // A run line clears the lines gathered so far, so only the last run's notes remain. A note
        // starts with the label, then spaces, then a quote.
        if (text.rfind(kind_.runLine, 0) == 0)
            lines.clear();
        const size_t named = text.rfind(label, 0) == 0 ? text.find_first_not_of(' ', label.size()) : std::string::npos;
        if (named != std::string::npos && text[named] == '"')
            lines.push_back(text);
    }
    return lines;
}

RunSummary HostRunFixture::LastSummary(const HostRunKind& kind) const
{
    const std::string google = std::string(kind.googleLabel) + ":";
    const std::string local = std::string(kind.localLabel) + ":";
    RunSummary summary;
    for (const auto& text : LogTexts()) {
        // Each run line restarts the summary, so the counts come from the last run. Counts are
        // parsed after the first colon. Fields whose line is absent or does not match keep
        // RunSummary's default values.
        if (text.rfind(kind.runLine, 0) == 0)
            summary = RunSummary{};
        int* counts = text.rfind(google, 0) == 0 ? summary.google : text.rfind(local, 0) == 0 ? summary.local : nullptr;
        if (counts)
            std::sscanf(text.c_str() + text.find(':') + 1, " Added: %d Updated: %d Deleted: %d", &counts[0], &counts[1],
                        &counts[2]);
    }
    return summary;
}

void HostRunFixture::ExpectSummary(const RunSummary& actual, const RunSummary& expected) const
{
    EXPECT_EQ(std::vector<int>(actual.google, actual.google + 3),
              std::vector<int>(expected.google, expected.google + 3))
        << kind_.googleLabel;
    EXPECT_EQ(std::vector<int>(actual.local, actual.local + 3), std::vector<int>(expected.local, expected.local + 3))
        << kind_.localLabel;
}

RunSummary HostRunFixture::Unchanged(const RunSummary& summary)
{
    RunSummary unchanged;
    for (int i = 0; i < 3; ++i) {
        // Negative entries stay -1 and all others become 0: {2, -1, 0} becomes {0, -1, 0}.
        unchanged.google[i] = summary.google[i] < 0 ? -1 : 0;
        unchanged.local[i] = summary.local[i] < 0 ? -1 : 0;
    }
    return unchanged;
}

std::string HostRunFixture::StateFilePath() const
{
    const std::string file = DataFilePath();
    // "cal.dat" becomes "cal_qmtr.qsb". A name with no dot keeps the whole name before the suffix.
    return file.substr(0, file.rfind('.')) + "_qmtr.qsb";
}

void HostRunFixture::DropStateStream(const char* name) const
{
    std::unique_ptr<platform::CompoundFile> file;
    ASSERT_EQ(platform::CompoundFile::Open(StateFilePath(), platform::STGM_READWRITE, file), S_OK);
    bool dropped = false;
    // The element is removed from every storage under the root. The check passes if at least one
    // removal succeeded, and the change is committed.
    for (const std::string& list : file->Root().ElementNames()) {
        platform::CompoundFile::Storage* storage = nullptr;
        if (file->Root().OpenStorage(list, storage) == S_OK)
            dropped |= storage->DestroyElement(name) == S_OK;
    }
    ASSERT_TRUE(dropped) << name;
    ASSERT_EQ(file->Commit(), S_OK);
}

void HostRunFixture::ExpectSettled(const std::vector<std::string>& local, const std::vector<std::string>& google,
                                   const RunSummary& unchanged, const std::string& direction)
{
    SCOPED_TRACE("the further run");
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(LocalSide(), local);
    EXPECT_EQ(GoogleSide(), google);
    ExpectSummary(LastSummary(), unchanged);

    // nothing changed on either side: one probe, nothing written, the kind's summary
    const std::string fileBefore = ReadWholeFile(DataFilePath());
    const std::string stateBefore = ReadWholeFile(StateFilePath());
    ASSERT_FALSE(stateBefore.empty());
    standin_.ClearRequests();
    run = Sync(false);
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectSummary(LastSummary(), unchanged);
    std::vector<standin::LoggedRequest> requests;
    // Only requests whose path starts with the kind's request path count.
    for (const auto& request : standin_.Requests())
        if (request.path.rfind(kind_.requestPath, 0) == 0)
            requests.push_back(request);
    if (direction == "1") {
        // nothing can flow from Google: Google is not even asked
        EXPECT_EQ(requests.size(), 0u);
    } else {
        std::string seen;
        for (const auto& request : requests)
            seen += request.method + " " + request.path + "?" + request.rawQuery + "\n";
        // Log lines are added to the message only when the count is wrong, to show what the run
        // did.
        if (requests.size() != 1u)
            for (const auto& text : LogTexts())
                seen += text + "\n";
        ASSERT_EQ(requests.size(), 1u) << seen;
        EXPECT_EQ(requests[0].method, "GET");
        // A settled run must make exactly one GET asking for a single result, and both files must
        // be byte-for-byte unchanged.
        EXPECT_EQ(requests[0].Query("maxResults"), "1");
    }
    EXPECT_EQ(ReadWholeFile(DataFilePath()), fileBefore);
    EXPECT_EQ(ReadWholeFile(StateFilePath()), stateBefore);
}

}  // namespace qmtr::test
