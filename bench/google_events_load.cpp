// A full load of 10,000 events from the Google stand-in into pair records
// through the events store and the events manager, on two calendars: an
// ordinary one (a tenth of the events recurring, each series with an
// exception) and a recurring-heavy one (half of them series, each with three
// exceptions). Each run of our load is followed by the floor on the same
// bytes: libcurl fetching the pages our load asked for, with the same
// compression over one connection, and RapidJSON parsing each page into a
// document. Google's Python client lists the ordinary calendar for comparison.
// The stand-in runs as a process of its own, so each figure is the CPU of the
// client's process alone, measured around the listing.
//
// Counters: cpu_ms (the median of our runs; the time column is the same CPU
// time), min_cpu_ms, floor_ms and min_floor_ms (the floor's median and least),
// fetch_ms (the floor's median without the parse), x floor and min_x_floor
// (the medians' and the least runs' ratio), requests, pages, pairs, peak_mb
// (the client process's maximum resident set), faults and floor_faults (the
// medians of the pages first touched by our load and by the floor). The summary after the table
// repeats the ratios on the error stream, so that a JSON table stays whole.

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
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// The calendars, by the benchmarks' argument.
enum CalendarKind { kOrdinary = 0, kRecurringHeavy = 1, kCalendarKinds };
const char* const kCalendarNames[kCalendarKinds] = {"ordinary", "recurring-heavy"};
const bench::CalendarShape kShapes[kCalendarKinds] = {{10, 1}, {2, 3}};

// A calendar every client lists, as the stand-in's state file, and the
// stand-in program serving it.
class Server {
public:
    explicit Server(CalendarKind kind)
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("qmtr-bench-events-" + std::to_string(getpid()) + "-" + std::to_string(kind));
        std::filesystem::create_directories(folder_);
        // The clients' settings and logs stay in this folder too.
        setenv("HOME", folder_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
        setenv("QMTR_MACHINE_DIR", (folder_ / "machine").c_str(), 1);
        setenv("TZ", "Europe/Berlin", 1);
        const std::filesystem::path state = folder_ / "state.json";
        const Outcome built =
            RunInChild([&] { return bench::WriteEventsState(state, kEvents, kAccess, kRefresh, 0, kShapes[kind]); });
        if (!built.ok) {
            std::fprintf(stderr, "no state\n");
            return;
        }
        process_ =
            std::make_unique<bench::ServerProcess>(bench::StandinProgram(GOOGLE_STANDIN_PATH),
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
    std::unique_ptr<bench::ServerProcess> process_;
};

// One stand-in at a time: the other calendar's goes first.
Server& TheServer(CalendarKind kind)
{
    static std::unique_ptr<Server> server;
    static int serving = -1;
    if (serving != kind) {
        server.reset();
        server = std::make_unique<Server>(kind);
        serving = kind;
    }
    return *server;
}

// The local side of the run: nothing but the interface.
class NoLocalItems : public CSyncStorageBase {
public:
    NoLocalItems() : CSyncStorageBase(kStoreKindFile) {}
};

// One client's runs.
struct Figures {
    std::vector<double> cpuMs;
    std::vector<double> processMs;
    std::vector<double> faults;
    double peakMb = 0;

    void Add(const Outcome& outcome, double pageFaults)
    {
        cpuMs.push_back(outcome.cpuMs);
        processMs.push_back(outcome.processMs);
        faults.push_back(pageFaults);
        peakMb = std::max(peakMb, outcome.peakMb);
    }
    // The least run is the steadiest figure on a busy machine; the median shows the spread.
    static double Min(const std::vector<double>& values)
    {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    static double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        const size_t half = values.size() / 2;
        return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
    }
};

struct CalendarFigures {
    Figures ours, floor, python;
    std::vector<double> fetchMs;
    double requests = 0;
    double pages = 0;
    double pairs = 0;
};
CalendarFigures g_figures[kCalendarKinds];

// Pages first touched while measured: on a virtual machine each can cost
// as much as parsing a few kilobytes.
double FaultsBetween(const rusage& before, const rusage& after)
{
    return static_cast<double>(after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt);
}

// Our load of the calendar: "cpu requests pairs faults" as its child writes them.
Outcome LoadWithOurClient(const Server& server)
{
    server.ClearLog();
    Outcome outcome = RunInChild([&] {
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
               std::to_string(service.GetRequestCount()) + " " + std::to_string(manager.GetGoogleObjects().size()) +
               " " + std::to_string(FaultsBetween(before, after));
    });
    return outcome;
}

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The floor on the same bytes: libcurl fetches the pages with the same
// compression over one connection and RapidJSON parses each into a document;
// "cpu fetch faults" as its child writes them (fetch is the cpu less the parses).
Outcome LoadFloor(const std::vector<std::string>& pages)
{
    return RunInChild([&] {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &bench::AppendReply);
        std::string body;
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        double parseMs = 0;
        size_t items = 0;
        for (const std::string& page : pages) {
            body.clear();
            curl_easy_setopt(curl, CURLOPT_URL, page.c_str());
            if (curl_easy_perform(curl) != CURLE_OK)
                return std::string();
            const double parseStarted = ThreadCpuMs();
            rapidjson::Document document;
            document.Parse(body.c_str());
            if (!document.IsObject())
                return std::string();
            const auto found = document.FindMember("items");
            if (found != document.MemberEnd() && found->value.IsArray())
                items += found->value.Size();
            parseMs += ThreadCpuMs() - parseStarted;
        }
        curl_easy_cleanup(curl);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const double cpu = bench::CpuMs(after) - bench::CpuMs(before);
        return items ? std::to_string(cpu) + " " + std::to_string(cpu - parseMs) + " " +
                           std::to_string(FaultsBetween(before, after))
                     : std::string();
    });
}

// Our load and the floor by turns, so that both see the same machine.
void BM_EventsLoad(benchmark::State& state)
{
    const auto kind = static_cast<CalendarKind>(state.range(0));
    const Server& server = TheServer(kind);
    if (server.Base().empty()) {
        state.SkipWithError("no stand-in");
        return;
    }
    CalendarFigures& figures = g_figures[kind];
    std::vector<std::string> pages;
    for (auto _ : state) {
        const Outcome outcome = LoadWithOurClient(server);
        if (!outcome.ok) {
            state.SkipWithError("load failed");
            return;
        }
        Outcome ours = outcome;
        double faults = 0;
        std::istringstream(outcome.output) >> ours.cpuMs >> figures.requests >> figures.pairs >> faults;
        state.SetIterationTime(ours.cpuMs / 1e3);
        figures.ours.Add(ours, faults);
        if (pages.empty())
            pages = server.ListedPages();
        const Outcome floorRun = LoadFloor(pages);
        if (!floorRun.ok) {
            state.SkipWithError("the floor failed");
            return;
        }
        Outcome floor = floorRun;
        double fetchMs = 0;
        double floorFaults = 0;
        std::istringstream(floorRun.output) >> floor.cpuMs >> fetchMs >> floorFaults;
        figures.floor.Add(floor, floorFaults);
        figures.fetchMs.push_back(fetchMs);
    }
    figures.pages = static_cast<double>(pages.size());
    const double oursMedian = Figures::Median(figures.ours.cpuMs);
    const double floorMedian = Figures::Median(figures.floor.cpuMs);
    state.SetLabel(kCalendarNames[kind]);
    state.counters["cpu_ms"] = oursMedian;
    state.counters["min_cpu_ms"] = Figures::Min(figures.ours.cpuMs);
    state.counters["process_cpu_ms"] = Figures::Median(figures.ours.processMs);
    state.counters["floor_ms"] = floorMedian;
    state.counters["min_floor_ms"] = Figures::Min(figures.floor.cpuMs);
    state.counters["fetch_ms"] = Figures::Median(figures.fetchMs);
    state.counters["x floor"] = floorMedian > 0 ? oursMedian / floorMedian : 0;
    state.counters["min_x_floor"] =
        figures.floor.cpuMs.empty() ? 0 : Figures::Min(figures.ours.cpuMs) / Figures::Min(figures.floor.cpuMs);
    state.counters["peak_mb"] = figures.ours.peakMb;
    state.counters["faults"] = Figures::Median(figures.ours.faults);
    state.counters["floor_faults"] = Figures::Median(figures.floor.faults);
    state.counters["requests"] = figures.requests;
    state.counters["pages"] = figures.pages;
    state.counters["pairs"] = figures.pairs;
}
BENCHMARK(BM_EventsLoad)
    ->Arg(kOrdinary)
    ->Arg(kRecurringHeavy)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

void BM_EventsLoad_GooglePythonClient(benchmark::State& state)
{
    const Server& server = TheServer(kOrdinary);
    CalendarFigures& figures = g_figures[kOrdinary];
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
        state.SetIterationTime(measured.cpuMs / 1e3);
        figures.python.Add(measured, 0);
    }
    state.counters["cpu_ms"] = Figures::Median(figures.python.cpuMs);
    state.counters["min_cpu_ms"] = Figures::Min(figures.python.cpuMs);
    state.counters["process_cpu_ms"] = Figures::Median(figures.python.processMs);
    state.counters["peak_mb"] = figures.python.peakMb;
    state.counters["items"] = items;
}
BENCHMARK(BM_EventsLoad_GooglePythonClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (int kind = 0; kind < kCalendarKinds; ++kind) {
        const CalendarFigures& figures = g_figures[kind];
        if (figures.ours.cpuMs.empty() || figures.floor.cpuMs.empty())
            continue;
        const double ours = Figures::Median(figures.ours.cpuMs);
        const double floor = Figures::Median(figures.floor.cpuMs);
        const double oursMin = Figures::Min(figures.ours.cpuMs);
        const double floorMin = Figures::Min(figures.floor.cpuMs);
        std::fprintf(stderr,
                     "\n%s: requests %.0f (probe + %.0f pages), %.0f pairs; our client %.1f / %.1f ms CPU (least / "
                     "median), peak %.1f MB, %.0f pages touched; libcurl + RapidJSON %.1f / %.1f ms (fetch alone "
                     "%.1f), %.0f pages touched\n",
                     kCalendarNames[kind], figures.requests, figures.pages, figures.pairs, oursMin, ours,
                     figures.ours.peakMb, Figures::Median(figures.ours.faults), floorMin, floor,
                     Figures::Median(figures.fetchMs), Figures::Median(figures.floor.faults));
        std::fprintf(stderr, "ours / floor %.2f (least) %.2f (median)", oursMin / floorMin, ours / floor);
        if (!figures.python.cpuMs.empty())
            std::fprintf(stderr, "; Python client %.1f ms, Python / ours %.1f", Figures::Median(figures.python.cpuMs),
                         Figures::Median(figures.python.cpuMs) / ours);
        std::fprintf(stderr, "\n");
    }
    benchmark::Shutdown();
    return 0;
}
