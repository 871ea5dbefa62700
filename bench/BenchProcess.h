// Helpers of the benchmarks that run clients and the Google stand-in as
// processes of their own, so that each figure is one process's own.
#pragma once

#include "GoogleStandin.h"

#include <curl/curl.h>

#include <fcntl.h>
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
    // What the process wrote to storage (its block output, as the kernel
    // counts the pages it dirtied), in MB.
    double writtenMb = 0;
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
    outcome.writtenMb = usage.ru_oublock * 512.0 / 1e6;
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

// Programs run from a process of their own, made while the benchmark is still
// small. The peak memory wait4 reports of a process counts what its parent held
// when it was made (fork, vfork and posix_spawn alike) and exec keeps it: a
// program the benchmark itself started once it held a large state would show at
// least the benchmark's own peak. One the launcher starts shows its own.
class Launcher {
public:
    Launcher()
    {
        int requests[2];
        int replies[2];
        if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(requests[1]);
            close(replies[0]);
            Serve(requests[0], replies[1]);
            _exit(0);
        }
        close(requests[0]);
        close(replies[1]);
        requests_ = requests[1];
        replies_ = replies[0];
    }
    ~Launcher()
    {
        close(requests_);
        close(replies_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // As Run, from the launcher.
    Outcome Run(const std::vector<std::string>& args, const Environment& environment = {})
    {
        std::vector<std::string> request = {std::to_string(args.size())};
        request.insert(request.end(), args.begin(), args.end());
        for (const auto& [name, value] : environment) {
            request.push_back(name);
            request.push_back(value);
        }
        Outcome outcome;
        if (!Send(requests_, request))
            return outcome;
        std::vector<std::string> reply;
        if (!Receive(replies_, reply) || reply.size() != 7)
            return outcome;
        outcome.ok = reply[0] == "1";
        outcome.cpuMs = std::atof(reply[1].c_str());
        outcome.processMs = std::atof(reply[2].c_str());
        outcome.wallMs = std::atof(reply[3].c_str());
        outcome.peakMb = std::atof(reply[4].c_str());
        outcome.writtenMb = std::atof(reply[5].c_str());
        outcome.output = std::move(reply[6]);
        return outcome;
    }

private:
    // Texts, each its length and bytes, after their count.
    static bool Send(int fd, const std::vector<std::string>& texts)
    {
        std::string message = std::to_string(texts.size()) + "\n";
        for (const std::string& text : texts)
            message += std::to_string(text.size()) + "\n" + text;
        for (size_t done = 0; done < message.size();) {
            const ssize_t n = write(fd, message.data() + done, message.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    static bool Receive(int fd, std::vector<std::string>& texts)
    {
        auto number = [fd](size_t& value) {
            std::string digits;
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n')
                digits += c;
            value = std::strtoull(digits.c_str(), nullptr, 10);
            return !digits.empty();
        };
        size_t count = 0;
        if (!number(count))
            return false;
        texts.assign(count, {});
        for (std::string& text : texts) {
            size_t size = 0;
            if (!number(size))
                return false;
            text.resize(size);
            for (size_t done = 0; done < size;) {
                const ssize_t n = read(fd, text.data() + done, size - done);
                if (n <= 0)
                    return false;
                done += static_cast<size_t>(n);
            }
        }
        return true;
    }
    static void Serve(int requests, int replies)
    {
        for (std::vector<std::string> request; Receive(requests, request);) {
            const size_t count = std::strtoull(request[0].c_str(), nullptr, 10);
            if (count + 1 > request.size())
                return;
            const std::vector<std::string> args(request.begin() + 1, request.begin() + 1 + static_cast<long>(count));
            Environment environment;
            for (size_t i = count + 1; i + 1 < request.size(); i += 2)
                environment.emplace_back(request[i], request[i + 1]);
            const Outcome o = bench::Run(args, environment);
            if (!Send(replies,
                      {o.ok ? "1" : "0", std::to_string(o.cpuMs), std::to_string(o.processMs), std::to_string(o.wallMs),
                       std::to_string(o.peakMb), std::to_string(o.writtenMb), o.output}))
                return;
        }
    }

    pid_t pid_ = -1;
    int requests_ = -1;
    int replies_ = -1;
};

// A function in a child process of its own, so that its CPU figures are its own
// (its peak counts what the benchmark held when it forked: see Launcher).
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

// A program serving on a free port until destroyed (the stand-in, the delaying
// proxy), whose first line of output is its address.
class ServerProcess {
public:
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments)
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
    ~ServerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    const std::string& Base() const { return base_; }
    std::string HostPort() const { return base_.substr(base_.find("//") + 2); }

private:
    std::string base_;
    pid_t pid_ = -1;
};

}  // namespace bench
