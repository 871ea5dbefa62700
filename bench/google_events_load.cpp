// A full load of 10,000 events (a tenth of them recurring, each series with an
// exception) from the Google stand-in into pair records through the events
// store and the events manager, compared with Google's Python client listing the
// same events and with the curl program fetching the same pages over one
// connection (the transport floor). The stand-in runs as a process of its own,
// so each figure is the CPU of the client's process alone: ours and the Python
// client's measured around the listing, curl's for its whole process.
//
// Counters: cpu_ms (the time column is the same CPU time), requests, pages,
// items, pairs, peak_mb (the client process's maximum resident set). The
// summary after the table gives the ratios.

#include "calendar/ItemTypeObj.h"
#include "framework/ResultCodes.h"
#include "google/GoogleAccountInfo.h"
#include "google/LibicalSupport.h"
#include "google/ServiceGCal.h"
#include "stores/SyncStorageGoogleEvents.h"
#include "sync/SyncManGoogleEvents.h"

#include "GoogleStandin.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kEvents = 10000;
constexpr int kSeriesEvery = 10;
constexpr const char* kCalendar = standin::GoogleStandin::kPrimaryCalendarId;
constexpr const char* kAccess = "bench-access";
constexpr const char* kRefresh = "bench-refresh";
// What the load asks for, as the store's load does.
constexpr const char* kFields =
    "nextPageToken,timeZone,updated,accessRole,defaultReminders,items(colorId,created,description,end,"
    "extendedProperties,iCalUID,id,location,originalStartTime,recurrence,recurringEventId,reminders,sequence,"
    "start,status,summary,transparency,updated,visibility,organizer,guestsCanModify,guestsCanInviteOthers,"
    "guestsCanSeeOtherGuests)";

struct Outcome {
    bool ok = false;
    double cpuMs = 0;      // measured where the client says (its own figure), else the whole process
    double processMs = 0;  // the whole process
    double peakMb = 0;
    std::string output;
};

double CpuMs(const rusage& usage)
{
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Waits for a child and reads what it wrote; the child's own resource use.
Outcome Collect(pid_t pid, int readEnd)
{
    Outcome outcome;
    char buffer[4096];
    ssize_t n;
    while ((n = read(readEnd, buffer, sizeof buffer)) > 0)
        outcome.output.append(buffer, static_cast<size_t>(n));
    close(readEnd);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.processMs = outcome.cpuMs = CpuMs(usage);
    outcome.peakMb = usage.ru_maxrss / 1024.0;
    return outcome;
}

// A program with its arguments, never through a shell.
Outcome Run(const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    return Collect(pid, fds[0]);
}

// A function in a child process of its own, so that its figures are its own.
Outcome RunInChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = body();
        const ssize_t written = write(fds[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) && !text.empty() ? 0 : 1);
    }
    close(fds[1]);
    return Collect(pid, fds[0]);
}

size_t Append(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

std::string HttpCall(const std::string& method, const std::string& url, const std::string& body = "")
{
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!body.empty())
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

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
        const Outcome built = RunInChild([&] { return WriteState(state); });
        if (!built.ok) {
            std::fprintf(stderr, "no state: %s\n", built.output.c_str());
            return;
        }
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(GOOGLE_STANDIN_PATH, GOOGLE_STANDIN_PATH, "--port", "0", "--state", state.c_str(), nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        base_ = line;
        HttpCall("POST", base_ + "/_standin/settings", R"({"requireAuth":false})");
    }
    ~Server()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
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
    static std::string WriteState(const std::filesystem::path& file)
    {
        standin::GoogleStandin standin;
        standin.AddTokens(kAccess, kRefresh);
        char body[1024];
        for (int i = 0; i < kEvents; ++i) {
            const int month = i % 12 + 1;
            const int day = i % 28 + 1;
            const bool series = i % kSeriesEvery == 0;
            std::snprintf(body, sizeof body,
                          R"({"summary":"Event %d","description":"A description of event %d\nwith two lines",)"
                          R"("location":"Room %d","start":{"dateTime":"2026-%02d-%02dT09:00:00Z",)"
                          R"("timeZone":"Europe/Berlin"},"end":{"dateTime":"2026-%02d-%02dT10:00:00Z",)"
                          R"("timeZone":"Europe/Berlin"},%s"reminders":{"useDefault":false,)"
                          R"("overrides":[{"method":"popup","minutes":15}]},)"
                          R"("extendedProperties":{"private":{"X-CORVANESOFT-ITEMTYPE":"Work"}}})",
                          i, i, i % 50, month, day, month, day,
                          series ? R"("recurrence":["RRULE:FREQ=WEEKLY;COUNT=20"],)" : "");
            const std::string id = standin.PutEvent(kCalendar, body);
            if (id.empty())
                return {};
            if (!series)
                continue;
            // One exception each: every other one moved, the rest cancelled.
            const int occurrenceDay = day + 7 > 28 ? day : day + 7;
            const char* status = (i / kSeriesEvery) % 2 ? "cancelled" : "confirmed";
            char exception[512];
            std::snprintf(exception, sizeof exception,
                          R"({"id":"%s_2026%02d%02dT090000Z","status":"%s","summary":"Moved %d",)"
                          R"("start":{"dateTime":"2026-%02d-%02dT11:00:00Z"},)"
                          R"("end":{"dateTime":"2026-%02d-%02dT12:00:00Z"}})",
                          id.c_str(), month, occurrenceDay, status, i, month, occurrenceDay, month, occurrenceDay);
            if (standin.PutEvent(kCalendar, exception).empty())
                return {};
        }
        std::ofstream out(file);
        out << standin.StateJson();
        return out.good() ? "ok" : "";
    }

    std::filesystem::path folder_;
    std::string base_;
    pid_t pid_ = -1;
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
            store.SetManager(&manager);
            manager.GetLocalStore()->SetManager(&manager);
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
            return std::to_string(CpuMs(after) - CpuMs(before)) + " " + std::to_string(service.GetRequestCount()) +
                   " " + std::to_string(manager.GetGoogleObjects().size());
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
    }
    benchmark::Shutdown();
    return 0;
}
