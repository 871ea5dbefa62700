// A full load of 10,000 events (a tenth of them recurring, each series with an
// exception) from the Google stand-in into pair records through the events
// store and the events manager, compared with Google's Python client listing the
// same events and with the curl program fetching the same pages over one
// connection (the transport floor). The stand-in runs as a process of its own,
// so each figure is the CPU of the client's process alone: ours and the Python
// client's measured around the listing, curl's for its whole process.
//
// Counters: cpu_ms (the time column is the same CPU time), min_cpu_ms (the least
// run), requests, pages, items, pairs, peak_mb (the client process's maximum
// resident set). The summary after the table gives the ratios.

#include "calendar/ItemTypeObj.h"
#include "framework/ResultCodes.h"
#include "google/GoogleAccountInfo.h"
#include "google/LibicalSupport.h"
#include "google/ServiceGCal.h"
#include "stores/SyncStorageGoogleEvents.h"
#include "sync/SyncManGoogleEvents.h"

#include "BenchProcess.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kEvents = 10000;
constexpr const char* kCalendar = standin::GoogleStandin::kPrimaryCalendarId;
constexpr const char* kAccess = "bench-access";
constexpr const char* kRefresh = "bench-refresh";
// What the load asks for, as the store's load does.
constexpr const char* kFields =
    "nextPageToken,timeZone,updated,accessRole,defaultReminders,items(colorId,created,description,end,"
    "extendedProperties,iCalUID,id,location,originalStartTime,recurrence,recurringEventId,reminders,sequence,"
    "start,status,summary,transparency,updated,visibility,organizer,guestsCanModify,guestsCanInviteOthers,"
    "guestsCanSeeOtherGuests)";

using bench::HttpCall;
using bench::Outcome;
using bench::Run;
using bench::RunInChild;

// The calendar every client lists, as the stand-in's state file, and the
// stand-in program serving it.
class Server {
public:
    Server()
    {
        folder_ = std::filesystem::temp_directory_path() / ("qmtr-bench-events-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        // The clients' settings and logs stay in this folder too.
        setenv("HOME", folder_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
        setenv("QMTR_MACHINE_DIR", (folder_ / "machine").c_str(), 1);
        setenv("TZ", "Europe/Berlin", 1);
        const std::filesystem::path state = folder_ / "state.json";
        const Outcome built = RunInChild([&] { return bench::WriteEventsState(state, kEvents, kAccess, kRefresh); });
        if (!built.ok) {
            std::fprintf(stderr, "no state\n");
            return;
        }
        process_ =
            std::make_unique<bench::StandinProcess>(bench::StandinProgram(GOOGLE_STANDIN_PATH),
                                                    std::vector<std::string>{"--port", "0", "--state", state.string()});
        base_ = process_->Base();
        HttpCall("POST", base_ + "/_standin/settings", R"({"requireAuth":false})");
    }
    ~Server()
    {
        process_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& Base() const { return base_; }
    std::string HostPort() const { return base_.substr(base_.find("//") + 2); }

    // The requests of the last listing: its page addresses, in order.
    std::vector<std::string> ListedPages() const
    {
        rapidjson::Document log;
        const std::string text = HttpCall("GET", base_ + "/_standin/log");
        log.Parse(text.c_str());
        std::vector<std::string> pages;
        if (!log.IsArray())
            return pages;
        for (const auto& entry : log.GetArray()) {
            const std::string path = entry["rawPath"].GetString();
            const std::string query = entry["rawQuery"].GetString();
            if (path.size() > 7 && path.compare(path.size() - 7, 7, "/events") == 0 &&
                query.find("maxResults=1&") == std::string::npos)
                pages.push_back(base_ + path + "?" + query);
        }
        return pages;
    }
    void ClearLog() const { HttpCall("DELETE", base_ + "/_standin/log"); }

private:
    std::filesystem::path folder_;
    std::string base_;
    std::unique_ptr<bench::StandinProcess> process_;
};

Server& TheServer()
{
    static Server server;
    return server;
}

// The local side of the run: nothing but the interface.
class NoLocalItems : public CSyncStorageBase {
public:
    NoLocalItems() : CSyncStorageBase(kStoreKindFile) {}
};

struct Figures {
    double cpuMs = 0;
    // The least of the runs: on a busy machine the steadiest figure.
    double minCpuMs = 0;
    double processMs = 0;
    double peakMb = 0;
    int runs = 0;
};
Figures g_ours, g_python, g_curl;
double g_requests = 0;
// The pages our client's last load asked for, fetched again by curl.
std::vector<std::string> g_pages;

void Record(benchmark::State& state, Figures& figures, const Outcome& outcome)
{
    state.SetIterationTime(outcome.cpuMs / 1e3);
    figures.cpuMs += outcome.cpuMs;
    if (figures.runs == 0 || outcome.cpuMs < figures.minCpuMs)
        figures.minCpuMs = outcome.cpuMs;
    figures.processMs += outcome.processMs;
    figures.peakMb = std::max(figures.peakMb, outcome.peakMb);
    ++figures.runs;
}

void BM_EventsLoad_OurClient(benchmark::State& state)
{
    const Server& server = TheServer();
    if (server.Base().empty()) {
        state.SkipWithError("no stand-in");
        return;
    }
    double requests = 0, pairs = 0;
    for (auto _ : state) {
        server.ClearLog();
        const Outcome outcome = RunInChild([&] {
            LoadLibical();
            GoogleEndpoints endpoints;
            endpoints.accountsUrl = server.Base();
            endpoints.apiHost = server.HostPort();
            SetGoogleEndpoints(endpoints);
            CServiceGCal service;
            service.SetHttps(0);
            service.SetGzip(1);  // as the default network setting has it
            service.SetTokens(platform::ToUtf16(kAccess), platform::ToUtf16(kRefresh));
            CGoogleAccountInfo account;
            account.calendarId = platform::ToUtf16(kCalendar);
            auto google = std::make_unique<CSyncStorageGoogleEvents>(kItemKindEvent, account, &service);
            CSyncStorageGoogleEvents& store = *google;
            CSyncManGoogleEvents manager(nullptr, 0, std::make_unique<NoLocalItems>(), std::move(google));
            store.SetRun(&manager);
            manager.GetLocalStore()->SetRun(&manager);
            store.Initialize();
            store.LoadOptions();

            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            // The probe finds changes since yesterday, then the full load.
            store.SetSyncTime(DateTimeToFileTime(GetCurrentDateTime() - COleDateTimeSpan(1.0)));
            int32_t changed = 0;
            if (store.HasChanges(kItemKindEvent, changed) != S_OK || !changed)
                return std::string();
            manager.SetFullSync(1);
            if (store.LoadItems(kItemKindEvent) != S_OK)
                return std::string();
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            return std::to_string(bench::CpuMs(after) - bench::CpuMs(before)) + " " +
                   std::to_string(service.GetRequestCount()) + " " + std::to_string(manager.GetGoogleObjects().size());
        });
        if (!outcome.ok) {
            state.SkipWithError("load failed");
            return;
        }
        Outcome measured = outcome;
        std::istringstream(outcome.output) >> measured.cpuMs >> requests >> pairs;
        Record(state, g_ours, measured);
    }
    g_requests = requests;
    g_pages = server.ListedPages();
    state.counters["cpu_ms"] = g_ours.cpuMs / g_ours.runs;
    state.counters["min_cpu_ms"] = g_ours.minCpuMs;
    state.counters["process_cpu_ms"] = g_ours.processMs / g_ours.runs;
    state.counters["peak_mb"] = g_ours.peakMb;
    state.counters["requests"] = requests;
    state.counters["pages"] = static_cast<double>(g_pages.size());
    state.counters["pairs"] = pairs;
}
BENCHMARK(BM_EventsLoad_OurClient)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EventsLoad_GooglePythonClient(benchmark::State& state)
{
    const Server& server = TheServer();
    double items = 0;
    for (auto _ : state) {
        const Outcome outcome = Run({"/usr/bin/python3", GOOGLE_EVENTS_LIST_SCRIPT, server.Base(),
                                     CALENDAR_DISCOVERY_PATH, kCalendar, kFields});
        if (!outcome.ok) {
            state.SkipWithError("the Python client failed (python3-googleapi installed?)");
            return;
        }
        Outcome measured = outcome;
        std::istringstream(outcome.output) >> items >> measured.cpuMs;
        Record(state, g_python, measured);
    }
    state.counters["cpu_ms"] = g_python.cpuMs / g_python.runs;
    state.counters["min_cpu_ms"] = g_python.minCpuMs;
    state.counters["process_cpu_ms"] = g_python.processMs / g_python.runs;
    state.counters["peak_mb"] = g_python.peakMb;
    state.counters["items"] = items;
}
BENCHMARK(BM_EventsLoad_GooglePythonClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EventsLoad_CurlFloor(benchmark::State& state)
{
    const std::vector<std::string>& pages = g_pages;
    if (pages.empty()) {
        state.SkipWithError("run the client's benchmark first: it gives the pages");
        return;
    }
    // The same pages with the same compression, one connection.
    std::vector<std::string> args = {CURL_PROGRAM_PATH, "-s", "--compressed"};
    for (const std::string& page : pages) {
        args.push_back("-o");
        args.push_back("/dev/null");
        args.push_back(page);
    }
    for (auto _ : state) {
        const Outcome outcome = Run(args);
        if (!outcome.ok) {
            state.SkipWithError("curl failed");
            return;
        }
        Record(state, g_curl, outcome);
    }
    state.counters["cpu_ms"] = g_curl.cpuMs / g_curl.runs;
    state.counters["min_cpu_ms"] = g_curl.minCpuMs;
    state.counters["peak_mb"] = g_curl.peakMb;
    state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_EventsLoad_CurlFloor)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_ours.runs && g_python.runs && g_curl.runs) {
        const double ours = g_ours.cpuMs / g_ours.runs;
        const double python = g_python.cpuMs / g_python.runs;
        const double curl = g_curl.cpuMs / g_curl.runs;
        std::printf(
            "\nrequests %.0f (probe + %.0f pages); our client %.1f ms CPU, peak %.1f MB; "
            "Python client %.1f ms; curl %.1f ms\n",
            g_requests, static_cast<double>(g_pages.size()), ours, g_ours.peakMb, python, curl);
        std::printf("ours / curl %.2f; Python / ours %.1f; Python / curl %.1f\n", ours / curl, python / ours,
                    python / curl);
        std::printf("least of the runs: ours %.1f ms, curl %.1f ms, ours / curl %.2f\n", g_ours.minCpuMs,
                    g_curl.minCpuMs, g_ours.minCpuMs / g_curl.minCpuMs);
    }
    benchmark::Shutdown();
    return 0;
}
