// Listing 10,000 events in pages of 2,500 with gzip from the Google stand-in, with libcurl.
// The stand-in must stay well below the client's own work in a sync benchmark: the
// counters give the CPU time of each side per listing (the client is this thread:
// libcurl, gunzip and parsing; the stand-in is every other thread of the process),
// for a calendar that stays as it is and for one that changes between listings.

#include "GoogleStandin.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

double CpuMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

size_t Collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

standin::GoogleStandin& Standin()
{
    static standin::GoogleStandin* standin = [] {
        auto* s = new standin::GoogleStandin;
        s->Start();
        s->AddTokens("bench-token", "bench-refresh");
        for (int i = 0; i < 10000; ++i) {
            char body[512];
            std::snprintf(
                body, sizeof body,
                R"({"summary":"Event %d","description":"A description of event %d","location":"Room %d",)"
                R"("start":{"dateTime":"2026-%02d-%02dT09:00:00Z"},"end":{"dateTime":"2026-%02d-%02dT10:00:00Z"},)"
                R"("reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":15}]}})",
                i, i, i % 50, i % 12 + 1, i % 28 + 1, i % 12 + 1, i % 28 + 1);
            s->PutEvent(standin::GoogleStandin::kPrimaryCalendarId, body);
        }
        return s;
    }();
    return *standin;
}

void BM_List10000EventsGzip(benchmark::State& state)
{
    standin::GoogleStandin& standin = Standin();
    CURL* curl = curl_easy_init();
    const std::string base = standin.BaseUrl() +
                             "/calendar/v3/calendars/standin.user%40example.com/events"
                             "?maxResults=2500&showDeleted=true"
                             "&fields=nextPageToken,timeZone,updated,accessRole,defaultReminders,items(id,summary,"
                             "description,location,start,end,updated,sequence,status,organizer,reminders)";
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
    size_t wire = 0, items = 0;
    double clientMs = 0, serverMs = 0;
    // One reply buffer for every page, as a careful client keeps it, so that the
    // allocator's handling of fresh megabyte buffers stays out of both sides' figures.
    std::string body;
    body.reserve(8 << 20);
    // With the argument 1 an event changes before each listing, so that no page
    // can be answered from one made before.
    const bool change = state.range(0) != 0;
    const std::string changed = standin.EventIds(standin::GoogleStandin::kPrimaryCalendarId).at(5000);
    int round = 0;
    for (auto _ : state) {
        if (change) {
            state.PauseTiming();
            standin.ChangeEvent(standin::GoogleStandin::kPrimaryCalendarId, changed,
                                R"({"summary":"Changed )" + std::to_string(++round) + R"("})");
            state.ResumeTiming();
        }
        const double process = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const double thread = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        std::string token;
        items = 0;
        do {
            body.clear();
            std::string url = token.empty() ? base : base + "&pageToken=" + token;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            if (curl_easy_perform(curl) != CURLE_OK) {
                state.SkipWithError("transfer failed");
                break;
            }
            curl_off_t size = 0;
            curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &size);
            wire = static_cast<size_t>(size);
            rapidjson::Document doc;
            doc.Parse(body.c_str(), body.size());
            if (doc.HasParseError() || !doc.IsObject()) {
                state.SkipWithError("reply is not JSON");
                break;
            }
            items += doc["items"].Size();
            token = doc.HasMember("nextPageToken") ? doc["nextPageToken"].GetString() : "";
        } while (!token.empty());
        const double threadSpent = CpuMs(CLOCK_THREAD_CPUTIME_ID) - thread;
        clientMs += threadSpent;
        serverMs += CpuMs(CLOCK_PROCESS_CPUTIME_ID) - process - threadSpent;
    }
    state.counters["client_cpu_ms"] = benchmark::Counter(clientMs, benchmark::Counter::kAvgIterations);
    state.counters["standin_cpu_ms"] = benchmark::Counter(serverMs, benchmark::Counter::kAvgIterations);
    state.counters["events"] = static_cast<double>(items);
    state.counters["last_page_gzip_bytes"] = static_cast<double>(wire);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_List10000EventsGzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
