// Helpers of the benchmarks that run clients and the Google stand-in as
// processes of their own, so that each figure is one process's own.
#pragma once

#include "GoogleStandin.h"

#include <curl/curl.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Outcome {
    bool ok = false;
    double cpuMs = 0;      // measured where the client says (its own figure), else the whole process
    double processMs = 0;  // the whole process
    double wallMs = 0;
    double peakMb = 0;
    std::string output;
};

inline double CpuMs(const rusage& usage)
{
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Waits for a child and reads what it wrote; the child's own resource use.
inline Outcome Collect(pid_t pid, int readEnd, std::chrono::steady_clock::time_point started)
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
    outcome.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.processMs = outcome.cpuMs = CpuMs(usage);
    outcome.peakMb = usage.ru_maxrss / 1024.0;
    return outcome;
}

// Environment variables a child sets before it runs its program.
using Environment = std::vector<std::pair<std::string, std::string>>;

// A program with its arguments, never through a shell; its standard output is returned.
inline Outcome Run(const std::vector<std::string>& args, const Environment& environment = {})
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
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
    return Collect(pid, fds[0], started);
}

// A function in a child process of its own, so that its figures are its own.
inline Outcome RunInChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = body();
        const ssize_t written = write(fds[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) && !text.empty() ? 0 : 1);
    }
    close(fds[1]);
    return Collect(pid, fds[0], started);
}

inline size_t AppendReply(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

inline std::string HttpCall(const std::string& method, const std::string& url, const std::string& body = "")
{
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!body.empty())
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// A calendar's shape: every `seriesEvery`th event a weekly series of 20 with
// `exceptions` exceptions (one a week from its second occurrence, moved and
// cancelled by turns).
struct CalendarShape {
    int seriesEvery = 10;
    int exceptions = 1;
    // Daily series without end at 09:00 on UTC's clock, from 1 November 2026, besides.
    int dailyOnUtc = 0;
};

// The stand-in's state file with `count` events in its primary calendar, shaped
// as `shape` says (by default a tenth of them series with one exception each),
// and `taskCount` tasks in its task list, a fifth of them completed; "ok" when written.
inline std::string WriteEventsState(const std::filesystem::path& file, int count, const char* accessToken = nullptr,
                                    const char* refreshToken = nullptr, int taskCount = 0, CalendarShape shape = {})
{
    using namespace std::chrono;
    const char* calendar = standin::GoogleStandin::kPrimaryCalendarId;
    standin::GoogleStandin standin;
    if (accessToken && refreshToken)
        standin.AddTokens(accessToken, refreshToken);
    char body[1024];
    for (int i = 0; i < count; ++i) {
        const int month = i % 12 + 1;
        const int day = i % 28 + 1;
        const bool series = i % shape.seriesEvery == 0;
        std::snprintf(body, sizeof body,
                      R"({"summary":"Event %d","description":"A description of event %d\nwith two lines",)"
                      R"("location":"Room %d","start":{"dateTime":"2026-%02d-%02dT09:00:00Z",)"
                      R"("timeZone":"Europe/Berlin"},"end":{"dateTime":"2026-%02d-%02dT10:00:00Z",)"
                      R"("timeZone":"Europe/Berlin"},%s"reminders":{"useDefault":false,)"
                      R"("overrides":[{"method":"popup","minutes":15}]},)"
                      R"("extendedProperties":{"private":{"X-CORVANESOFT-ITEMTYPE":"Work"}}})",
                      i, i, i % 50, month, day, month, day,
                      series ? R"("recurrence":["RRULE:FREQ=WEEKLY;COUNT=20"],)" : "");
        const std::string id = standin.PutEvent(calendar, body);
        if (id.empty())
            return {};
        if (!series)
            continue;
        // The series keeps its Berlin wall time, so its occurrences move an
        // hour in UTC across the summer time changes of 2026.
        const auto summer = [](sys_days on) {
            return on >= sys_days{2026y / March / 29} && on < sys_days{2026y / October / 25};
        };
        const sys_days first{year{2026} / month / day};
        for (int k = 1; k <= shape.exceptions; ++k) {
            const sys_days date = first + days{7 * k};
            const int hour = 9 + int(summer(first)) - int(summer(date));
            const year_month_day on{date};
            const unsigned m = static_cast<unsigned>(on.month());
            const unsigned d = static_cast<unsigned>(on.day());
            const char* status = (i / shape.seriesEvery + k) % 2 ? "confirmed" : "cancelled";
            char exception[512];
            std::snprintf(exception, sizeof exception,
                          R"({"id":"%s_%d%02u%02uT%02d0000Z","status":"%s","summary":"Moved %d",)"
                          R"("start":{"dateTime":"%d-%02u-%02uT11:00:00Z"},)"
                          R"("end":{"dateTime":"%d-%02u-%02uT12:00:00Z"}})",
                          id.c_str(), static_cast<int>(on.year()), m, d, hour, status, i, static_cast<int>(on.year()),
                          m, d, static_cast<int>(on.year()), m, d);
            if (standin.PutEvent(calendar, exception).empty())
                return {};
        }
    }
    for (int i = 0; i < shape.dailyOnUtc; ++i) {
        std::snprintf(body, sizeof body,
                      R"({"summary":"Daily %d","start":{"dateTime":"2026-11-%02dT09:00:00Z","timeZone":"UTC"},)"
                      R"("end":{"dateTime":"2026-11-%02dT09:30:00Z","timeZone":"UTC"},)"
                      R"("recurrence":["RRULE:FREQ=DAILY"]})",
                      i, i % 28 + 1, i % 28 + 1);
        if (standin.PutEvent(calendar, body).empty())
            return {};
    }
    for (int i = 0; i < taskCount; ++i) {
        std::snprintf(body, sizeof body,
                      R"({"title":"Task %d","notes":"Notes of task %d","due":"2026-%02d-%02dT00:00:00.000Z"%s})", i, i,
                      i % 12 + 1, i % 28 + 1,
                      i % 5 == 0 ? R"(,"status":"completed","completed":"2026-01-02T10:00:00.000Z")" : "");
        if (standin.PutTask(standin::GoogleStandin::kDefaultTaskListId, body).empty())
            return {};
    }
    std::ofstream out(file);
    out << standin.StateJson();
    return out.good() ? "ok" : "";
}

// The stand-in program the benchmark was built with, unless QMTR_BENCH_STANDIN
// names another (a copy that a rebuild does not change under a long run).
inline std::string StandinProgram(const char* builtWith)
{
    const char* other = std::getenv("QMTR_BENCH_STANDIN");
    return other && *other ? other : builtWith;
}

// The stand-in program serving a state file, on a free port, until destroyed.
class StandinProcess {
public:
    StandinProcess(const std::string& program, const std::vector<std::string>& arguments)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // it goes when the benchmark goes, however that ends
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            base_ += c;
        close(fds[0]);
    }
    ~StandinProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;
    const std::string& Base() const { return base_; }
    std::string HostPort() const { return base_.substr(base_.find("//") + 2); }

private:
    std::string base_;
    pid_t pid_ = -1;
};

}  // namespace bench
