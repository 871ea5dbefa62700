// Whole synchronization runs through the host stand-in's `qmtr-host sync` (the
// worker's export, as the host calls it) against the Google stand-in program:
//  - the first run of 10,000 Google events (a tenth weekly series with an
//    exception) and 1,000 Google tasks into an empty data file, a run with
//    nothing changed, and a run with 100 task changes on each side;
//  - the first run of 10,000 local events (the same tenth of series) into an
//    empty calendar, a run with nothing changed, and a run with 100 changes on
//    each side.
// For each run: the requests Google received (by kind and method), the
// connections they came over, wall and CPU time and peak memory of the host
// process (the stand-in runs apart, so its cost is not counted).

#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"
#include "framework/RecurrenceDates.h"
#include "framework/SupportTime.h"
#include "platform/Text.h"

#include "BenchProcess.h"

#include <rapidjson/document.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kEvents = 10000;
constexpr int kTasks = 1000;
constexpr int kChanges = 100;
constexpr const char* kClientId = "bench-client.apps.googleusercontent.com";
constexpr const char* kClientSecret = "bench-secret";
constexpr const char* kCalendar = standin::GoogleStandin::kPrimaryCalendarId;
constexpr const char* kTaskList = standin::GoogleStandin::kDefaultTaskListId;

std::filesystem::path g_folder;

struct RunFigures {
    std::string name;
    bench::Outcome outcome;
    std::map<std::string, int> requests;  // by method, the tasks' apart
    int total = 0;
    std::set<int> connections;  // the stand-in's numbers of the connections the run opened
    std::string result;
    // The CPU of the worker's export call alone, as the host reports it.
    double callCpuMs = 0;
};
std::vector<RunFigures> g_runs;
std::string g_loadBefore;
// The data-file engine's own cost of writing the 10,000 local events.
bench::Outcome g_engineWrite;

bench::Outcome Host(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {QMTR_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return bench::Run(all);
}

bool Check(const bench::Outcome& outcome, const char* what)
{
    if (!outcome.ok)
        std::fprintf(stderr, "%s failed:\n%s\n", what, outcome.output.c_str());
    return outcome.ok;
}

// The calls Google received since the log was last cleared, admin calls left out.
void CountRequests(const std::string& base, RunFigures& figures)
{
    rapidjson::Document log;
    const std::string text = bench::HttpCall("GET", base + "/_standin/log");
    log.Parse(text.c_str());
    if (!log.IsArray())
        return;
    for (const auto& entry : log.GetArray()) {
        const std::string path = entry["rawPath"].GetString();
        if (path.rfind("/_standin", 0) == 0)
            continue;
        const bool task = path.rfind("/tasks/", 0) == 0;
        ++figures.requests[(task ? "tasks " : "") + std::string(entry["method"].GetString())];
        ++figures.total;
        if (entry.HasMember("connection") && entry["connection"].IsInt())
            figures.connections.insert(entry["connection"].GetInt());
    }
}

bool Sync(const bench::StandinProcess& google, const std::string& file, const std::string& name,
          const std::vector<std::string>& flags = {})
{
    bench::HttpCall("DELETE", google.Base() + "/_standin/log");
    RunFigures figures;
    figures.name = name;
    std::vector<std::string> args = {"sync", file};
    args.insert(args.end(), flags.begin(), flags.end());
    figures.outcome = Host(args);
    CountRequests(google.Base(), figures);
    const size_t at = figures.outcome.output.find("result ");
    figures.result = at == std::string::npos ? "?" : figures.outcome.output.substr(at + 7, 10);
    figures.result = figures.result.substr(0, figures.result.find(' '));
    const size_t cpuAt = figures.outcome.output.find("cpu ms ");
    if (cpuAt != std::string::npos)
        figures.callCpuMs = std::atof(figures.outcome.output.c_str() + cpuAt + 7);
    g_runs.push_back(figures);
    return Check(figures.outcome, name.c_str());
}

// The installation pointed at this stand-in and the file bound to its calendar
// and, when asked, its task list.
bool Bind(const bench::StandinProcess& google, const std::string& file, bool tasks = false)
{
    std::vector<std::string> connect = {"connect", file, "--calendar", kCalendar};
    if (tasks) {
        connect.push_back("--tasklist");
        connect.push_back(kTaskList);
    }
    return Check(Host({"install", "--google-accounts", google.Base(), "--google-api", google.HostPort(), "--client-id",
                       kClientId, "--client-secret", kClientSecret}),
                 "install") &&
           Check(Host({"setting", "GSSL", "0"}), "setting") && Check(Host(connect), "connect");
}

// Without a state file the stand-in keeps its calendar in memory only, so its
// own file writes stay out of what the benchmark measures.
std::unique_ptr<bench::StandinProcess> StartGoogle(const std::filesystem::path& state)
{
    std::vector<std::string> args = {"--port", "0", "--client-id", kClientId, "--client-secret", kClientSecret};
    if (!state.empty()) {
        args.push_back("--state");
        args.push_back(state.string());
    }
    return std::make_unique<bench::StandinProcess>(GOOGLE_STANDIN_PATH, args);
}

bool OpenDataFile(CDbManager& db, const std::string& path)
{
    if (FAILED(db.Open(platform::ToUtf16(path), FALSE)) || FAILED(db.ValidateHeader()))
        return false;
    db.SetOpen(TRUE);
    return true;
}

// A data file of `count` events as the host adds them; their record ids.
std::vector<uint32_t> CreateDataFile(const std::string& path, int count)
{
    std::vector<uint32_t> ids;
    {
        CDbManager created;
        if (FAILED(created.CreateDataFile(platform::ToUtf16(path), u"Bench", u"", nullptr, FALSE)))
            return ids;
    }
    CDbManager db;
    if (!OpenDataFile(db, path))
        return ids;
    for (int i = 0; i < count; ++i) {
        CEventObj event;
        COleDateTime start(2026, i % 12 + 1, i % 28 + 1, 10, 0, 0);
        event.SetStart(start);
        event.SetDuration(COleDateTimeSpan(0, 1, 0, 0));
        event.SetSubject(platform::ToUtf16("Local event " + std::to_string(i)));
        event.SetLocation(platform::ToUtf16("Room " + std::to_string(i % 50)));
        event.SetDescription(platform::ToUtf16("A description of event " + std::to_string(i) + "\nwith two lines"),
                             true);
        if (i % 10 == 0) {
            const COleDateTime day = GetDatePart(start);
            const uint32_t word = kRecurWeekly | kRecurSubKind1 | (0x02u << (day.GetDayOfWeek() - 1));
            COleDateTime end;
            event.SetRecurrence(word, 1, 1, 0, 0, day, end);
            event.GetNthOccurrence(end, day, 20);
            event.SetRecurrence(word | kRecurHasEnd | kRecurEndByCount, 1, 1, 0, 20, day, end);
            // One occurrence skipped.
            event.DeleteOccurrence(day + COleDateTimeSpan(7.0));
        }
        if (const HRESULT hr = db.SaveEvent(event, FALSE); FAILED(hr)) {
            std::fprintf(stderr, "event %d not saved: %#x\n", i, static_cast<unsigned>(hr));
            return {};
        }
        ids.push_back(event.GetRecordId());
    }
    return ids;
}

bool EditLocally(const std::string& path, const std::vector<uint32_t>& ids)
{
    CDbManager db;
    if (!OpenDataFile(db, path))
        return false;
    for (int i = 0; i < kChanges; ++i) {
        CEventObj event(ids[static_cast<size_t>(i) * 37 % ids.size()]);
        if (FAILED(db.LoadEvent(event)))
            return false;
        event.SetSubject(event.GetSubject() + u" (edited here)");
        if (FAILED(db.SaveEvent(event, FALSE)))
            return false;
    }
    return true;
}

// As the user on Google: subjects of events other than the ones edited locally.
bool EditOnGoogle(const bench::StandinProcess& google)
{
    rapidjson::Document state;
    const std::string text = bench::HttpCall("GET", google.Base() + "/_standin/state");
    state.Parse(text.c_str());
    if (!state.IsObject() || !state.HasMember("calendars"))
        return false;
    std::vector<std::string> ids;
    for (const auto& calendar : state["calendars"].GetArray())
        if (std::string(calendar["id"].GetString()) == kCalendar)
            for (const auto& event : calendar["events"].GetArray())
                if (!event.HasMember("recurringEventId") && event.HasMember("summary"))
                    ids.push_back(event["id"].GetString());
    if (ids.size() < static_cast<size_t>(kChanges) * 2)
        return false;
    for (int i = 0; i < kChanges; ++i) {
        const std::string& id = ids[ids.size() - 1 - static_cast<size_t>(i) * 41 % (ids.size() / 2)];
        const std::string reply =
            bench::HttpCall("PATCH", google.Base() + "/_standin/calendars/" + kCalendar + "/events/" + id,
                            R"({"summary":"Edited on Google )" + std::to_string(i) + R"("})");
        if (reply.find("\"error\"") != std::string::npos)
            return false;
    }
    return true;
}

// The host's own tasks in the data file, in record order.
struct TaskIds {
    std::vector<uint32_t> ids;
    static HRESULT Add(uint32_t recordId, int kind, void* data)
    {
        if (kind != 2)
            static_cast<TaskIds*>(data)->ids.push_back(recordId);
        return S_OK;
    }
};

// The subjects of every tenth task in the data file; tasks other than these on Google.
bool EditTasks(const bench::StandinProcess& google, const std::string& path)
{
    std::vector<uint32_t> local;
    {
        CDbManager db;
        TaskIds found;
        if (!OpenDataFile(db, path) || FAILED(db.EnumerateTasks(&TaskIds::Add, &found, 2)) ||
            found.ids.size() < static_cast<size_t>(kChanges) * 2)
            return false;
        for (int i = 0; i < kChanges; ++i) {
            CTaskObj task(found.ids[static_cast<size_t>(i) * 2]);
            if (FAILED(db.LoadTask(task)))
                return false;
            task.SetSubject(task.GetSubject() + u" (edited here)");
            if (FAILED(db.SaveTask(task, FALSE)))
                return false;
        }
    }
    rapidjson::Document state;
    const std::string text = bench::HttpCall("GET", google.Base() + "/_standin/state");
    state.Parse(text.c_str());
    if (!state.IsObject() || !state.HasMember("taskLists"))
        return false;
    std::vector<std::string> ids;
    for (const auto& list : state["taskLists"].GetArray())
        if (std::string(list["id"].GetString()) == kTaskList)
            for (const auto& task : list["tasks"].GetArray())
                ids.push_back(task["id"].GetString());
    if (ids.size() < static_cast<size_t>(kChanges) * 2)
        return false;
    // Tasks of the list's second half: the data file's edits were of its first tasks.
    for (int i = 0; i < kChanges; ++i) {
        const std::string& id = ids[ids.size() / 2 + static_cast<size_t>(i) * 2 + 1];
        const std::string reply =
            bench::HttpCall("PATCH", google.Base() + "/_standin/tasklists/" + kTaskList + "/tasks/" + id,
                            R"({"title":"Edited on Google )" + std::to_string(i) + R"("})");
        if (reply.find("\"error\"") != std::string::npos)
            return false;
    }
    return true;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    return text + "\n";
}

void Report()
{
    // CPU ms is the host process's; call CPU ms its export call's, without the
    // process start and library loading that a host keeping the plug-in loaded pays once.
    std::printf("\n%-44s %8s %6s %10s %10s %12s %9s  %s\n", "run", "requests", "conns", "wall ms", "CPU ms",
                "call CPU ms", "peak MB", "by method");
    for (const RunFigures& run : g_runs) {
        std::string methods;
        for (const auto& [method, count] : run.requests)
            methods += method + " " + std::to_string(count) + "  ";
        std::printf("%-44s %8d %6zu %10.0f %10.0f %12.0f %9.1f  %s(%s)\n", run.name.c_str(), run.total,
                    run.connections.size(), run.outcome.wallMs, run.outcome.cpuMs, run.callCpuMs, run.outcome.peakMb,
                    methods.c_str(), run.result.c_str());
    }
    auto cpu = [](size_t i) { return i < g_runs.size() ? g_runs[i].outcome.cpuMs : 0.0; };
    auto callCpu = [](size_t i) { return i < g_runs.size() ? g_runs[i].callCpuMs : 0.0; };
    const auto ratio = [&](const char* what, size_t first, size_t noChange) {
        if (g_runs.size() > noChange && cpu(first) > 0 && callCpu(first) > 0)
            std::printf("no-change / first run CPU, %s: %.1f%% (process), %.1f%% (call)\n", what,
                        100.0 * cpu(noChange) / cpu(first), 100.0 * callCpu(noChange) / callCpu(first));
    };
    ratio("Google events and tasks", 0, 1);
    ratio("local events", 3, 4);
    if (g_runs.size() >= 1)
        std::printf(
            "CPU per item, first runs: %.1f us (Google events and tasks), %.1f us (local events); "
            "the data-file engine writing the local events: %.1f us (%.0f ms)\n",
            1e3 * cpu(0) / (kEvents + kTasks), 1e3 * cpu(3) / kEvents, 1e3 * g_engineWrite.cpuMs / kEvents,
            g_engineWrite.cpuMs);
    std::printf("load average at the start: %sload average at the end: %s", g_loadBefore.c_str(),
                LoadAverage().c_str());
}

int Main()
{
    g_loadBefore = LoadAverage();
    // A private user: settings, keys, logs and the stop event of this run only.
    g_folder = std::filesystem::temp_directory_path() / ("qmtr-bench-sync-" + std::to_string(getpid()));
    for (const char* sub : {"config", "data", "state", "machine"})
        std::filesystem::create_directories(g_folder / sub);
    setenv("XDG_CONFIG_HOME", (g_folder / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_folder / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (g_folder / "state").c_str(), 1);
    setenv("QMTR_MACHINE_DIR", (g_folder / "machine").c_str(), 1);
    setenv("QMTR_SHM_NAMESPACE", ("bench-" + std::to_string(getpid())).c_str(), 1);

    // Google's events and tasks into an empty data file, then task changes on both sides.
    {
        const std::filesystem::path state = g_folder / "google-events.json";
        if (!bench::RunInChild([&] { return bench::WriteEventsState(state, kEvents, nullptr, nullptr, kTasks); }).ok)
            return 1;
        auto google = StartGoogle(state);
        const std::string file = (g_folder / "from-google.zq0").string();
        if (google->Base().empty() ||
            !bench::RunInChild([&] { return CreateDataFile(file, 0).empty() ? "ok" : ""; }).ok ||
            !Bind(*google, file, true))
            return 1;
        if (!Sync(*google, file, "first run, 10,000 Google events, 1,000 tasks") ||
            !Sync(*google, file, "no-change run"))
            return 1;
        if (!EditTasks(*google, file)) {
            std::fprintf(stderr, "the task changes could not be made\n");
            return 1;
        }
        if (!Sync(*google, file, "100 task changes on each side", {"--tasks-changed"}))
            return 1;
    }
    // Local events into an empty calendar, then changes on both sides.
    {
        auto google = StartGoogle({});
        const std::string file = (g_folder / "to-google.zq0").string();
        std::vector<uint32_t> ids;
        {
            // Written by a child so that the benchmark's own memory stays small.
            const bench::Outcome created = bench::RunInChild([&] {
                std::string text;
                for (uint32_t id : CreateDataFile(file, kEvents))
                    text += std::to_string(id) + " ";
                return text;
            });
            if (!created.ok) {
                std::fprintf(stderr, "no data file\n");
                return 1;
            }
            g_engineWrite = created;
            std::istringstream in(created.output);
            for (uint32_t id; in >> id;)
                ids.push_back(id);
        }
        if (google->Base().empty() || !Bind(*google, file))
            return 1;
        if (!Sync(*google, file, "first run, 10,000 local events") || !Sync(*google, file, "no-change run"))
            return 1;
        if (!EditLocally(file, ids) || !EditOnGoogle(*google)) {
            std::fprintf(stderr, "the changes could not be made\n");
            return 1;
        }
        if (!Sync(*google, file, "100 changes on each side"))
            return 1;
    }
    return 0;
}

}  // namespace

int main()
{
    const int status = Main();
    Report();
    std::error_code ignored;
    if (!std::getenv("QMTR_BENCH_KEEP"))
        std::filesystem::remove_all(g_folder, ignored);
    else
        std::printf("kept %s\n", g_folder.c_str());
    return status;
}
