// Whole synchronization runs through the host stand-in's `qmtr-host sync` (the
// worker's export, as the host calls it) against the Google stand-in program,
// at each calendar size asked for (default 1,000 and 10,000 events):
//  - google: the first run of N Google events (a tenth weekly series with an
//    exception) and N/10 tasks (at least 500) into an empty data file, a run
//    with nothing changed, a full run with nothing changed, a run with 100
//    task edits in the data file alone, and a run with 100 task changes on
//    each side;
//  - local: the first run of N local events (the same tenth of series) into
//    an empty calendar, a run with nothing changed, a run with 100 edits in
//    the data file alone, the same in a full run, a run with 100 changes on
//    each side, and a run that deletes 10 of them;
//  - tasks: the first run of N Google tasks (sizes up to 10,000) beside an
//    empty calendar;
//  - clock: on a computer in Berlin, the first run of N Google events (as in
//    google) and 100 daily series on UTC's clock into an empty data file, a
//    run the host reports without changes, and one it reports with changes
//    of events that finds none; and what the data file holds then.
// Several host builds can be compared side by side (--host NAME=PATH, each
// with its own worker library beside it): each step runs for every host in
// turn before the next step starts, each host with its own stand-in, data
// file and settings, so a busy machine weighs on all of them alike; the order
// of the hosts turns round every repetition.
// For each run: the requests Google received (by method and path, counted by
// the stand-in whole), the connections they came over, wall and CPU time of
// the host process and of the worker's export call alone, what the host wrote
// to storage and the sync-state file's size after it, and the peak memory
// of the host process, its own: the host is started by a launcher made while
// the benchmark was small (the stand-in runs apart, so its cost is not
// counted); min and median over the repetitions.
// With --round-trip-ms, the host reaches the stand-in through bench_delay_proxy,
// which delays every answer by that round trip, as a network does: the wall
// time is then what the user waits.
//
//   bench_sync_runs [--sizes 1000,10000,50000] [--repeat 3] [--scenarios google,local,tasks,clock]
//                   [--host NAME=PATH ...] [--round-trip-ms 150]
// QMTR_BENCH_WRAP="/usr/bin/perf record -g -o /tmp/run-%n.data" runs each sync under a
// profiler (%n: the run's number, counted from 1).

#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"
#include "framework/RecurrenceDates.h"
#include "framework/SupportTime.h"
#include "platform/Text.h"

#include "BenchProcess.h"

#include <rapidjson/document.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kChanges = 100;
constexpr int kDeletions = 10;
constexpr int kMinGoogleTasks = 500;
constexpr int kMaxTaskScenario = 10000;
constexpr const char* kClientId = "bench-client.apps.googleusercontent.com";
constexpr const char* kClientSecret = "bench-secret";
constexpr const char* kCalendar = standin::GoogleStandin::kPrimaryCalendarId;
constexpr const char* kTaskList = standin::GoogleStandin::kDefaultTaskListId;

namespace fs = std::filesystem;

fs::path g_folder;
std::unique_ptr<bench::Launcher> g_launcher;
// The round trip bench_delay_proxy gives every answer; 0 for none.
int g_roundTripMs = 0;

struct Host {
    std::string name;
    std::string program;
};

struct RunFigures {
    bench::Outcome outcome;
    std::map<std::string, int> requests;  // by method and path
    int total = 0;
    int connections = 0;
    std::string result;
    // The CPU of the worker's export call alone, as the host reports it.
    double callCpuMs = 0;
    // The sync-state file's size after the run, in MB.
    double stateMb = 0;
};

// The runs in the order they were first made, each with every host's repetitions.
struct RunRecord {
    std::string name;
    int items = 0;  // what the CPU per item divides by; 0 for none
    std::map<std::string, std::vector<RunFigures>> byHost;
};
std::vector<RunRecord> g_runs;
// The data-file engine's own cost of writing each size's local events, as the worker writes.
std::map<int, std::vector<double>> g_engineWriteMs;

RunRecord& Record(const std::string& name, int items)
{
    for (RunRecord& run : g_runs)
        if (run.name == name)
            return run;
    g_runs.push_back({name, items, {}});
    return g_runs.back();
}

bool Check(const bench::Outcome& outcome, const std::string& what)
{
    if (!outcome.ok)
        std::fprintf(stderr, "%s failed:\n%s\n", what.c_str(), outcome.output.c_str());
    return outcome.ok;
}

// One host's world: its own settings, logs, stand-in and data file.
class World {
public:
    World(const Host& host, const fs::path& folder) : host_(host), folder_(folder)
    {
        for (const char* sub : {"config", "data", "state", "machine"})
            fs::create_directories(folder_ / sub);
        environment_ = {{"XDG_CONFIG_HOME", (folder_ / "config").string()},
                        {"XDG_DATA_HOME", (folder_ / "data").string()},
                        {"XDG_STATE_HOME", (folder_ / "state").string()},
                        {"QMTR_MACHINE_DIR", (folder_ / "machine").string()}};
    }

    bench::Outcome Host(const std::vector<std::string>& args, bool profiled = false) const
    {
        return g_launcher->Run(Command(args, profiled), environment_);
    }

    // The stand-in serving the state file, if any, from memory: it never writes
    // a state file, whose writes would hold the requests of a run.
    bool StartGoogle(const fs::path& state)
    {
        std::vector<std::string> args = {"--port", "0", "--client-id", kClientId, "--client-secret", kClientSecret};
        if (!state.empty()) {
            args.push_back("--load");
            args.push_back(state.string());
        }
        google_ = std::make_unique<bench::ServerProcess>(bench::StandinProgram(GOOGLE_STANDIN_PATH), args);
        if (google_->Base().empty())
            return false;
        if (g_roundTripMs > 0)
            delayed_ = std::make_unique<bench::ServerProcess>(
                DELAY_PROXY_PATH, std::vector<std::string>{"--upstream", google_->HostPort(), "--round-trip-ms",
                                                           std::to_string(g_roundTripMs)});
        return !Reached().Base().empty();
    }

    // A copy of a data file, bound to the stand-in's calendar and, when asked, its task list.
    bool Bind(const fs::path& dataFile, bool tasks)
    {
        file_ = (folder_ / dataFile.filename()).string();
        fs::copy_file(dataFile, file_, fs::copy_options::overwrite_existing);
        std::vector<std::string> connect = {"connect", file_, "--calendar", kCalendar};
        if (tasks) {
            connect.push_back("--tasklist");
            connect.push_back(kTaskList);
        }
        return Check(Host({"install", "--google-accounts", Reached().Base(), "--google-api", Reached().HostPort(),
                           "--client-id", kClientId, "--client-secret", kClientSecret}),
                     "install") &&
               Check(Host({"setting", "GSSL", "0"}), "setting") && Check(Host(connect), "connect");
    }

    bool Sync(const std::string& name, int items, const std::vector<std::string>& flags = {})
    {
        bench::HttpCall("DELETE", google_->Base() + "/_standin/log");
        RunFigures figures;
        std::vector<std::string> args = {"sync", file_};
        args.insert(args.end(), flags.begin(), flags.end());
        figures.outcome = Host(args, true);
        CountRequests(figures);
        const std::string& output = figures.outcome.output;
        const size_t at = output.find("result ");
        figures.result = at == std::string::npos ? "?" : output.substr(at + 7, 10);
        figures.result = figures.result.substr(0, figures.result.find(' '));
        const size_t cpuAt = output.find("cpu ms ");
        if (cpuAt != std::string::npos)
            figures.callCpuMs = std::atof(output.c_str() + cpuAt + 7);
        std::error_code error;
        const fs::path state = fs::path(file_).replace_extension().string() + "_qmtr.qsb";
        figures.stateMb = static_cast<double>(fs::file_size(state, error)) / 1e6;
        Record(name, items).byHost[host_.name].push_back(figures);
        // success, or nothing to do
        if (figures.result != "0x00000000" && figures.result != "0x80040657")
            figures.outcome.ok = false;
        return Check(figures.outcome, host_.name + ": " + name);
    }

    // The host's processes on that computer's zone.
    void SetZone(const char* zone) { environment_.push_back({"TZ", zone}); }

    const std::string& File() const { return file_; }
    const std::string& HostName() const { return host_.name; }
    const bench::ServerProcess& Google() const { return *google_; }

private:
    // The whole command: QMTR_BENCH_WRAP puts a profiler before the host of a
    // profiled call (the runs), its words with %n the run's number.
    std::vector<std::string> Command(const std::vector<std::string>& args, bool profiled) const
    {
        std::vector<std::string> all;
        if (const char* wrap = std::getenv("QMTR_BENCH_WRAP"); wrap && profiled) {
            static int runs = 0;
            ++runs;
            std::istringstream words(wrap);
            for (std::string word; words >> word;) {
                if (const size_t at = word.find("%n"); at != std::string::npos)
                    word.replace(at, 2, std::to_string(runs));
                all.push_back(word);
            }
        }
        all.push_back(host_.program);
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // What Google received since the log was last cleared, the stand-in's own calls left out.
    void CountRequests(RunFigures& figures) const
    {
        rapidjson::Document counts;
        const std::string text = bench::HttpCall("GET", google_->Base() + "/_standin/log/counts");
        counts.Parse(text.c_str());
        if (!counts.IsObject() || !counts.HasMember("byRoute"))
            return;
        for (const auto& route : counts["byRoute"].GetObject()) {
            // "GET /calendar" counts as GET, "GET /tasks" as tasks GET
            const std::string key = route.name.GetString();
            const size_t blank = key.find(' ');
            const std::string method = key.substr(0, blank);
            const bool task = key.compare(blank + 1, std::string::npos, "/tasks") == 0;
            figures.requests[(task ? "tasks " : "") + method] += route.value.GetInt();
        }
        figures.total = counts["requests"].GetInt();
        figures.connections = counts["connections"].GetInt();
    }

    // Where the host reaches Google: the stand-in, or the proxy in front of it.
    const bench::ServerProcess& Reached() const { return delayed_ ? *delayed_ : *google_; }

    ::Host host_;
    fs::path folder_;
    bench::Environment environment_;
    std::unique_ptr<bench::ServerProcess> google_;
    std::unique_ptr<bench::ServerProcess> delayed_;
    std::string file_;
};

bool OpenDataFile(CDbManager& db, const std::string& path)
{
    if (FAILED(db.Open(platform::ToUtf16(path), FALSE)) || FAILED(db.ValidateHeader()))
        return false;
    db.SetOpen(TRUE);
    return true;
}

double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return bench::CpuMs(usage);
}

// A data file of `count` events written as the worker writes them (one lock
// per record, no flush per record, one at the end): the CPU of the writes, then
// their record ids.
std::string CreateDataFile(const std::string& path, int count)
{
    {
        CDbManager created;
        if (FAILED(created.CreateDataFile(platform::ToUtf16(path), u"Bench", u"", nullptr, FALSE)))
            return {};
    }
    CDbManager db;
    if (!OpenDataFile(db, path))
        return {};
    std::vector<std::unique_ptr<CEventObj>> events;
    for (int i = 0; i < count; ++i) {
        auto event = std::make_unique<CEventObj>();
        COleDateTime start(2026, i % 12 + 1, i % 28 + 1, 10, 0, 0);
        event->SetStart(start);
        event->SetDuration(COleDateTimeSpan(0, 1, 0, 0));
        event->SetSubject(platform::ToUtf16("Local event " + std::to_string(i)));
        event->SetLocation(platform::ToUtf16("Room " + std::to_string(i % 50)));
        event->SetDescription(platform::ToUtf16("A description of event " + std::to_string(i) + "\nwith two lines"),
                              true);
        if (i % 10 == 0) {
            const COleDateTime day = GetDatePart(start);
            const uint32_t word = kRecurWeekly | kRecurSubKind1 | (0x02u << (day.GetDayOfWeek() - 1));
            COleDateTime end;
            event->SetRecurrence(word, 1, 1, 0, 0, day, end);
            event->GetNthOccurrence(end, day, 20);
            event->SetRecurrence(word | kRecurHasEnd | kRecurEndByCount, 1, 1, 0, 20, day, end);
            // One occurrence skipped.
            event->DeleteOccurrence(day + COleDateTimeSpan(7.0));
        }
        events.push_back(std::move(event));
    }
    const double before = ProcessCpuMs();
    const BOOL flush = db.GetFlushAfterWrite();
    db.SetFlushAfterWrite(FALSE);
    for (int i = 0; i < count; ++i) {
        CDbManager::ScopedLock lock(db);
        if (const HRESULT hr = db.SaveEvent(*events[static_cast<size_t>(i)], FALSE); FAILED(hr)) {
            std::fprintf(stderr, "event %d not saved: %#x\n", i, static_cast<unsigned>(hr));
            return {};
        }
    }
    db.SetFlushAfterWrite(flush);
    if (FAILED(db.Flush()))
        return {};
    std::string text = std::to_string(ProcessCpuMs() - before);
    for (const auto& event : events)
        text += " " + std::to_string(event->GetRecordId());
    return text;
}

// The subjects of 100 events of the data file, spread over it; their subjects before.
bool EditLocally(const std::string& path, const std::vector<uint32_t>& ids, std::set<std::string>& edited)
{
    CDbManager db;
    if (!OpenDataFile(db, path))
        return false;
    for (int i = 0; i < kChanges; ++i) {
        CEventObj event(ids[static_cast<size_t>(i) * 37 % ids.size()]);
        if (FAILED(db.LoadEvent(event)))
            return false;
        edited.insert(platform::ToUtf8(WString(event.GetSubject())));
        event.SetSubject(event.GetSubject() + u" (edited here)");
        if (FAILED(db.SaveEvent(event, FALSE)))
            return false;
    }
    return true;
}

// As the user in the calendar: kDeletions events deleted, none of those edited before.
bool DeleteLocally(const std::string& path, const std::vector<uint32_t>& ids)
{
    CDbManager db;
    if (!OpenDataFile(db, path))
        return false;
    for (int i = 0; i < kDeletions; ++i) {
        CEventObj event(ids[(static_cast<size_t>(i) * 37 + 1) % ids.size()]);
        if (FAILED(db.LoadEvent(event)) || FAILED(db.DeleteEvent(event, nullptr, FALSE, FALSE, 1)))
            return false;
    }
    return true;
}

rapidjson::Document GoogleState(const bench::ServerProcess& google)
{
    rapidjson::Document state;
    const std::string text = bench::HttpCall("GET", google.Base() + "/_standin/state");
    state.Parse(text.c_str());
    return state;
}

// As the user on Google: the titles of 100 items spread over the second half
// of the list, none of them one the data file's side changed.
bool EditOnGoogle(const bench::ServerProcess& google, const char* listKind, const char* listId, const char* title,
                  const std::set<std::string>& editedLocally)
{
    const rapidjson::Document state = GoogleState(google);
    const std::string kind = listKind;
    const char* items = kind == "calendars" ? "events" : "tasks";
    if (!state.IsObject() || !state.HasMember(listKind))
        return false;
    std::vector<std::string> ids;
    for (const auto& list : state[listKind].GetArray())
        if (std::string(list["id"].GetString()) == listId)
            for (const auto& item : list[items].GetArray())
                if (!item.HasMember("recurringEventId") && item.HasMember(title) &&
                    !editedLocally.count(item[title].GetString()))
                    ids.push_back(item["id"].GetString());
    const size_t half = ids.size() / 2;
    if (half < static_cast<size_t>(kChanges))
        return false;
    for (int i = 0; i < kChanges; ++i) {
        const std::string& id = ids[half + static_cast<size_t>(i) * half / kChanges];
        const std::string reply =
            bench::HttpCall("PATCH",
                            google.Base() + "/_standin/" + (kind == "calendars" ? "calendars/" : "tasklists/") +
                                listId + "/" + items + "/" + id,
                            "{\"" + std::string(title) + "\":\"Edited on Google " + std::to_string(i) + "\"}");
        if (reply.find("\"error\"") != std::string::npos)
            return false;
    }
    return true;
}

// The host's own records of a kind in the data file, in record order.
struct RecordIds {
    std::vector<uint32_t> ids;
    static HRESULT Add(uint32_t recordId, int kind, void* data)
    {
        if (kind != 2)
            static_cast<RecordIds*>(data)->ids.push_back(recordId);
        return S_OK;
    }
};

// The subjects of every other task of the data file's first ones; their subjects before.
bool EditTasksLocally(const std::string& path, std::set<std::string>& edited)
{
    CDbManager db;
    RecordIds found;
    if (!OpenDataFile(db, path) || FAILED(db.EnumerateTasks(&RecordIds::Add, &found, 2)) ||
        found.ids.size() < static_cast<size_t>(kChanges) * 2)
        return false;
    for (int i = 0; i < kChanges; ++i) {
        CTaskObj task(found.ids[static_cast<size_t>(i) * 2]);
        if (FAILED(db.LoadTask(task)))
            return false;
        edited.insert(platform::ToUtf8(WString(task.GetSubject())));
        task.SetSubject(task.GetSubject() + u" (edited here)");
        if (FAILED(db.SaveTask(task, FALSE)))
            return false;
    }
    return true;
}

// Those task edits, and other tasks edited on Google.
bool EditTasks(const bench::ServerProcess& google, const std::string& path)
{
    std::set<std::string> edited;
    return EditTasksLocally(path, edited) && EditOnGoogle(google, "taskLists", kTaskList, "title", edited);
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    return text;
}

std::string Thousands(int n)
{
    std::string text = std::to_string(n);
    for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3)
        text.insert(static_cast<size_t>(at), ",");
    return text;
}

// ---- the scenarios: inputs made once, then each step for every host in turn

struct Options {
    std::vector<int> sizes = {1000, 10000};
    int repeat = 1;
    std::vector<std::string> scenarios = {"google", "local", "tasks"};
    std::vector<Host> hosts;
};

using Step = std::function<bool(World&)>;

bool RunSteps(std::vector<std::unique_ptr<World>>& worlds, const std::vector<Step>& steps)
{
    for (const Step& step : steps)
        for (auto& world : worlds)
            if (!step(*world))
                return false;
    return true;
}

std::vector<std::unique_ptr<World>> MakeWorlds(const std::vector<Host>& hosts, const std::string& label)
{
    std::vector<std::unique_ptr<World>> worlds;
    for (const Host& host : hosts)
        worlds.push_back(std::make_unique<World>(host, g_folder / label / host.name));
    return worlds;
}

bool GoogleScenario(const std::vector<Host>& hosts, int size, int round)
{
    const int tasks = std::max(size / 10, kMinGoogleTasks);
    const std::string label = "google-" + std::to_string(size) + "-" + std::to_string(round);
    const fs::path inputs = g_folder / label;
    fs::create_directories(inputs);
    const fs::path state = inputs / "google-events.json";
    const std::string empty = (inputs / "from-google.zq0").string();
    if (!bench::RunInChild([&] { return bench::WriteEventsState(state, size, nullptr, nullptr, tasks); }).ok ||
        !bench::RunInChild([&] { return CreateDataFile(empty, 0).empty() ? "" : "ok"; }).ok) {
        std::fprintf(stderr, "no inputs for %s\n", label.c_str());
        return false;
    }
    const std::string what = "google " + Thousands(size) + " events, " + Thousands(tasks) + " tasks: ";
    auto worlds = MakeWorlds(hosts, label);
    return RunSteps(
        worlds, {
                    [&](World& w) { return w.StartGoogle(state) && w.Bind(empty, true); },
                    [&](World& w) { return w.Sync(what + "first run", size + tasks); },
                    [&](World& w) { return w.Sync(what + "no-change run", size + tasks); },
                    [&](World& w) {
                        return Check(w.Host({"setting", "SAA", "1", "--file", w.File()}), "setting") &&
                               Check(w.Host({"setting", "SAT", "1", "--file", w.File()}), "setting");
                    },
                    [&](World& w) { return w.Sync(what + "full run", size + tasks); },
                    [&](World& w) {
                        std::set<std::string> edited;
                        if (EditTasksLocally(w.File(), edited))
                            return true;
                        std::fprintf(stderr, "the task edits could not be made\n");
                        return false;
                    },
                    [&](World& w) { return w.Sync(what + "100 task edits here", 0, {"--tasks-changed"}); },
                    [&](World& w) {
                        if (EditTasks(w.Google(), w.File()))
                            return true;
                        std::fprintf(stderr, "the task changes could not be made\n");
                        return false;
                    },
                    [&](World& w) { return w.Sync(what + "100 task changes on each side", 0, {"--tasks-changed"}); },
                });
}

// The local events of each size, written once: the data file and its record ids.
struct LocalInput {
    fs::path file;
    std::vector<uint32_t> ids;
};
std::map<int, LocalInput> g_localInputs;

const LocalInput* LocalEvents(int size)
{
    if (auto found = g_localInputs.find(size); found != g_localInputs.end())
        return &found->second;
    LocalInput input;
    input.file = g_folder / ("to-google-" + std::to_string(size) + ".zq0");
    // Written by a child so that the benchmark's own memory stays small.
    const bench::Outcome created = bench::RunInChild([&] { return CreateDataFile(input.file.string(), size); });
    if (!created.ok) {
        std::fprintf(stderr, "no data file of %d events\n", size);
        return nullptr;
    }
    std::istringstream in(created.output);
    double writeMs = 0;
    in >> writeMs;
    g_engineWriteMs[size].push_back(writeMs);
    for (uint32_t id; in >> id;)
        input.ids.push_back(id);
    return &(g_localInputs[size] = std::move(input));
}

// The 100 local edits alone.
bool EditHere(World& world, const std::vector<uint32_t>& ids)
{
    std::set<std::string> edited;
    if (EditLocally(world.File(), ids, edited))
        return true;
    std::fprintf(stderr, "the edits could not be made\n");
    return false;
}

bool LocalScenario(const std::vector<Host>& hosts, int size, int round)
{
    const LocalInput* input = LocalEvents(size);
    if (!input)
        return false;
    const std::string label = "local-" + std::to_string(size) + "-" + std::to_string(round);
    const std::string what = "local " + Thousands(size) + " events: ";
    auto worlds = MakeWorlds(hosts, label);
    return RunSteps(
        worlds,
        {
            [&](World& w) { return w.StartGoogle({}) && w.Bind(input->file, false); },
            [&](World& w) { return w.Sync(what + "first run", size); },
            [&](World& w) { return w.Sync(what + "no-change run", size); },
            [&](World& w) { return EditHere(w, input->ids); },
            [&](World& w) { return w.Sync(what + "100 edits here", 0, {"--events-changed"}); },
            [&](World& w) {
                return EditHere(w, input->ids) && Check(w.Host({"setting", "SAA", "1", "--file", w.File()}), "setting");
            },
            [&](World& w) { return w.Sync(what + "100 edits here, full run", 0, {"--events-changed"}); },
            [&](World& w) {
                std::set<std::string> edited;
                if (EditLocally(w.File(), input->ids, edited) &&
                    EditOnGoogle(w.Google(), "calendars", kCalendar, "summary", edited))
                    return true;
                std::fprintf(stderr, "the changes could not be made\n");
                return false;
            },
            [&](World& w) { return w.Sync(what + "100 changes on each side", 0); },
            [&](World& w) {
                if (DeleteLocally(w.File(), input->ids))
                    return true;
                std::fprintf(stderr, "the deletions could not be made\n");
                return false;
            },
            [&](World& w) { return w.Sync(what + "10 deletions", 0, {"--events-changed"}); },
        });
}

bool TasksScenario(const std::vector<Host>& hosts, int size, int round)
{
    const std::string label = "tasks-" + std::to_string(size) + "-" + std::to_string(round);
    const fs::path inputs = g_folder / label;
    fs::create_directories(inputs);
    const fs::path state = inputs / "google-tasks.json";
    const std::string empty = (inputs / "from-google.zq0").string();
    if (!bench::RunInChild([&] { return bench::WriteEventsState(state, 0, nullptr, nullptr, size); }).ok ||
        !bench::RunInChild([&] { return CreateDataFile(empty, 0).empty() ? "" : "ok"; }).ok) {
        std::fprintf(stderr, "no inputs for %s\n", label.c_str());
        return false;
    }
    const std::string what = "tasks " + Thousands(size) + ", no events: ";
    auto worlds = MakeWorlds(hosts, label);
    return RunSteps(worlds, {
                                [&](World& w) { return w.StartGoogle(state) && w.Bind(empty, true); },
                                [&](World& w) { return w.Sync(what + "first run", size); },
                            });
}

constexpr int kDailyOnUtc = 100;

// What the data file holds of its events: its size, the events' overrides and their records' bytes.
struct DataFileFigures {
    uintmax_t fileBytes = 0;
    size_t overrides = 0;
    size_t overrideBytes = 0;
};
std::map<std::string, std::vector<DataFileFigures>> g_clockFiles;  // by host

std::string DataFileFiguresText(const std::string& path)
{
    CDbManager db;
    if (!OpenDataFile(db, path))
        return {};
    size_t overrides = 0;
    size_t bytes = 0;
    RecordIds all;
    if (FAILED(db.EnumerateEvents(&RecordIds::Add, &all, 2)))
        return {};
    for (uint32_t id : all.ids) {
        CEventObj event(id);
        if (FAILED(db.LoadEvent(event)))
            return {};
        for (int i = 0; i < event.GetInstanceCount(); ++i) {
            ++overrides;
            bytes += event.GetInstance(i)->GetRecordSize();
        }
    }
    return std::to_string(fs::file_size(path)) + " " + std::to_string(overrides) + " " + std::to_string(bytes);
}

bool ClockScenario(const std::vector<Host>& hosts, int size, int round)
{
    const std::string label = "clock-" + std::to_string(size) + "-" + std::to_string(round);
    const fs::path inputs = g_folder / label;
    fs::create_directories(inputs);
    const fs::path state = inputs / "google-events.json";
    const std::string empty = (inputs / "from-google.zq0").string();
    bench::CalendarShape shape;
    shape.dailyOnUtc = kDailyOnUtc;
    if (!bench::RunInChild([&] { return bench::WriteEventsState(state, size, nullptr, nullptr, 0, shape); }).ok ||
        !bench::RunInChild([&] { return CreateDataFile(empty, 0).empty() ? "" : "ok"; }).ok) {
        std::fprintf(stderr, "no inputs for %s\n", label.c_str());
        return false;
    }
    const std::string what = "clock " + Thousands(size) + " events, 100 daily on UTC in Berlin: ";
    auto worlds = MakeWorlds(hosts, label);
    return RunSteps(worlds, {
                                [&](World& w) {
                                    w.SetZone("Europe/Berlin");
                                    return w.StartGoogle(state) && w.Bind(empty, false);
                                },
                                [&](World& w) { return w.Sync(what + "first run", size + kDailyOnUtc); },
                                [&](World& w) { return w.Sync(what + "no-change run", size + kDailyOnUtc); },
                                [&](World& w) {
                                    return w.Sync(what + "no-change run, events reported changed", size + kDailyOnUtc,
                                                  {"--events-changed"});
                                },
                                [&](World& w) {
                                    const bench::Outcome read =
                                        bench::RunInChild([&] { return DataFileFiguresText(w.File()); });
                                    std::istringstream in(read.output);
                                    DataFileFigures figures;
                                    in >> figures.fileBytes >> figures.overrides >> figures.overrideBytes;
                                    g_clockFiles[w.HostName()].push_back(figures);
                                    return read.ok;
                                },
                            });
}

// ---- the report

double Min(std::vector<double> values) { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> Take(const std::vector<RunFigures>& runs, double (*field)(const RunFigures&))
{
    std::vector<double> values;
    for (const RunFigures& run : runs)
        values.push_back(field(run));
    return values;
}

double CallCpu(const RunFigures& run) { return run.callCpuMs; }
double ProcessCpu(const RunFigures& run) { return run.outcome.cpuMs; }
double Wall(const RunFigures& run) { return run.outcome.wallMs; }
double Peak(const RunFigures& run) { return run.outcome.peakMb; }
double Written(const RunFigures& run) { return run.outcome.writtenMb; }

std::string MinMedian(const std::vector<double>& values, const char* format)
{
    char text[64];
    std::snprintf(text, sizeof text, format, Min(values), Median(values));
    return text;
}

const RunRecord* FindRun(const std::string& prefix, int size, const std::string& suffix)
{
    for (const RunRecord& run : g_runs)
        if (run.name.rfind(prefix + Thousands(size) + " ", 0) == 0 && run.name.size() >= suffix.size() &&
            run.name.compare(run.name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &run;
    return nullptr;
}

// Per item at the largest size over per item at the smallest, and the same for whole runs.
void ReportGrowth(const Options& options, const Host& host, const char* what, const std::string& prefix,
                  const std::string& suffix, bool perItem)
{
    const RunRecord* small = nullptr;
    const RunRecord* large = nullptr;
    for (int size : options.sizes)
        if (const RunRecord* run = FindRun(prefix, size, suffix); run && run->byHost.count(host.name)) {
            if (!small)
                small = run;
            large = run;
        }
    if (!small || large == small)
        return;
    auto cost = [&](const RunRecord& run, double (*pick)(std::vector<double>)) {
        const double ms = pick(Take(run.byHost.at(host.name), CallCpu));
        return perItem ? 1e3 * ms / run.items : ms;
    };
    std::printf("  %-52s %8.1f / %8.1f -> %8.1f / %8.1f %s: x%.2f (min), x%.2f (median)\n", what, cost(*small, Min),
                cost(*small, Median), cost(*large, Min), cost(*large, Median), perItem ? "us per item" : "ms",
                cost(*large, Min) / cost(*small, Min), cost(*large, Median) / cost(*small, Median));
}

void Report(const Options& options)
{
    std::printf("\n%-60s %-8s %8s %5s %17s %17s %17s %15s %15s %15s %8s  %s\n", "run", "host", "requests", "conns",
                "call CPU ms", "CPU ms", "wall ms", "us per item", "peak MB", "written MB", "state MB",
                "by method (result)");
    std::printf("%-60s %-8s %8s %5s %17s %17s %17s %15s %15s %15s\n", "", "", "", "", "min / median", "min / median",
                "min / median", "min / median", "min / median", "min / median");
    for (const RunRecord& run : g_runs) {
        for (const Host& host : options.hosts) {
            const auto found = run.byHost.find(host.name);
            if (found == run.byHost.end())
                continue;
            const std::vector<RunFigures>& runs = found->second;
            const RunFigures& last = runs.back();
            std::string methods;
            for (const auto& [method, count] : last.requests)
                methods += method + " " + std::to_string(count) + "  ";
            std::vector<double> perItem;
            if (run.items > 0)
                for (const RunFigures& r : runs)
                    perItem.push_back(1e3 * r.callCpuMs / run.items);
            std::printf("%-60s %-8s %8d %5d %17s %17s %17s %15s %15s %15s %8.1f  %s(%s) x%zu\n", run.name.c_str(),
                        host.name.c_str(), last.total, last.connections,
                        MinMedian(Take(runs, CallCpu), "%7.0f / %7.0f").c_str(),
                        MinMedian(Take(runs, ProcessCpu), "%7.0f / %7.0f").c_str(),
                        MinMedian(Take(runs, Wall), "%7.0f / %7.0f").c_str(),
                        perItem.empty() ? "" : MinMedian(perItem, "%6.1f / %6.1f").c_str(),
                        MinMedian(Take(runs, Peak), "%6.1f / %6.1f").c_str(),
                        MinMedian(Take(runs, Written), "%6.1f / %6.1f").c_str(), last.stateMb, methods.c_str(),
                        last.result.c_str(), runs.size());
        }
    }
    for (const auto& [host, files] : g_clockFiles)
        for (const DataFileFigures& f : files)
            std::printf("clock: %s's data file after the runs: %ju bytes, %zu overrides of %zu bytes\n", host.c_str(),
                        f.fileBytes, f.overrides, f.overrideBytes);
    for (const auto& [size, ms] : g_engineWriteMs)
        std::printf("the data-file engine writing %s local events as the worker writes: %.1f / %.1f us per event\n",
                    Thousands(size).c_str(), 1e3 * Min(ms) / size, 1e3 * Median(ms) / size);
    std::printf("\nGrowth from the smallest to the largest size (call CPU, min / median):\n");
    for (const Host& host : options.hosts) {
        std::printf(" %s:\n", host.name.c_str());
        ReportGrowth(options, host, "first run, Google -> data file", "google ", "first run", true);
        ReportGrowth(options, host, "first run, data file -> Google", "local ", "first run", true);
        ReportGrowth(options, host, "first run, Google tasks -> data file", "tasks ", "first run", true);
        ReportGrowth(options, host, "100 changes on each side, events", "local ", "100 changes on each side", false);
        ReportGrowth(options, host, "100 changes on each side, tasks", "google ", "100 task changes on each side",
                     false);
    }
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    auto list = [](const std::string& text) {
        std::vector<std::string> items;
        std::stringstream in(text);
        for (std::string item; std::getline(in, item, ',');)
            if (!item.empty())
                items.push_back(item);
        return items;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--sizes" && hasValue) {
            options.sizes.clear();
            for (const std::string& size : list(argv[++i]))
                options.sizes.push_back(std::atoi(size.c_str()));
        } else if (arg == "--repeat" && hasValue) {
            options.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--scenarios" && hasValue) {
            options.scenarios = list(argv[++i]);
        } else if (arg == "--round-trip-ms" && hasValue) {
            g_roundTripMs = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--host" && hasValue) {
            const std::string value = argv[++i];
            const size_t equals = value.find('=');
            if (equals == std::string::npos)
                return false;
            options.hosts.push_back({value.substr(0, equals), value.substr(equals + 1)});
        } else {
            return false;
        }
    }
    if (options.hosts.empty())
        options.hosts.push_back({"this", QMTR_HOST_PATH});
    std::sort(options.sizes.begin(), options.sizes.end());
    return !options.sizes.empty() && options.sizes.front() > 0;
}

int Main(const Options& options)
{
    // Made first, while the benchmark is small: every host runs from it.
    g_launcher = std::make_unique<bench::Launcher>();
    // A private folder: settings, keys, logs and the stop event of this run only.
    g_folder = fs::temp_directory_path() / ("qmtr-bench-sync-" + std::to_string(getpid()));
    fs::create_directories(g_folder);
    setenv("QMTR_SHM_NAMESPACE", ("bench-" + std::to_string(getpid())).c_str(), 1);
    for (int round = 0; round < options.repeat; ++round) {
        // each host goes first as often as the others
        std::vector<Host> hosts = options.hosts;
        std::rotate(hosts.begin(), hosts.begin() + round % static_cast<int>(hosts.size()), hosts.end());
        for (int size : options.sizes) {
            for (const std::string& scenario : options.scenarios) {
                bool ok = true;
                if (scenario == "google")
                    ok = GoogleScenario(hosts, size, round);
                else if (scenario == "local")
                    ok = LocalScenario(hosts, size, round);
                else if (scenario == "tasks" && size <= kMaxTaskScenario)
                    ok = TasksScenario(hosts, size, round);
                else if (scenario == "clock")
                    ok = ClockScenario(hosts, size, round);
                if (!ok)
                    return 1;
                std::fflush(stdout);
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--sizes N,N...] [--repeat N] [--scenarios google,local,tasks,clock] [--host "
                     "NAME=PATH]... [--round-trip-ms N]\n",
                     argv[0]);
        return 2;
    }
    const std::string loadBefore = LoadAverage();
    const int status = Main(options);
    Report(options);
    std::printf("load average at the start: %s\nload average at the end: %s\n", loadBefore.c_str(),
                LoadAverage().c_str());
    std::error_code ignored;
    if (!std::getenv("QMTR_BENCH_KEEP"))
        fs::remove_all(g_folder, ignored);
    else
        std::printf("kept %s\n", g_folder.c_str());
    return status;
}
