// One listed page of N events (2,500, 10,000 and 60,000) read by the events
// store as its load reads each page: the body parsed, the page's own members
// read, every item turned into a pair for the run, and the occurrences joined
// to their series after the last page. Google caps a page at 2,500 events
// (https://developers.google.com/calendar/api/v3/reference/events/list,
// maxResults), and so does the stand-in, so the larger bodies join the
// stand-in's pages of a calendar of N events into one. The calendar is the
// ordinary one of the load benchmark: a tenth of the events weekly series with
// one exception each.
//
// The time column is the thread's CPU time of one reading; ns_per_event is
// that time per event, the figure that must stay flat as N grows.

#include "calendar/ItemTypeObj.h"
#include "framework/ParserJSON.h"
#include "google/GoogleAccountInfo.h"
#include "google/LibicalSupport.h"
#include "google/ServiceGCal.h"
#include "stores/SyncStorageGoogleEvents.h"
#include "sync/SyncManGoogleEvents.h"

#include "BenchProcess.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr const char* kCalendar = standin::GoogleStandin::kPrimaryCalendarId;
// What the load asks for, as the store's load does.
constexpr const char* kQuery =
    "?maxResults=2500&showDeleted=true&fields=nextPageToken,timeZone,updated,accessRole,defaultReminders,"
    "items(colorId,created,description,end,extendedProperties,iCalUID,id,location,originalStartTime,recurrence,"
    "recurringEventId,reminders,sequence,start,status,summary,transparency,updated,visibility,organizer,"
    "guestsCanModify,guestsCanInviteOthers,guestsCanSeeOtherGuests,eventType)";

std::filesystem::path Folder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("qmtr-bench-page-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        setenv("HOME", path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (path / "state").c_str(), 1);
        setenv("QMTR_MACHINE_DIR", (path / "machine").c_str(), 1);
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        return path;
    }();
    return folder;
}

// The body of one page holding every event of a calendar of `events` events.
const std::string& PageBody(int events)
{
    static std::map<int, std::string> bodies;
    std::string& body = bodies[events];
    if (!body.empty())
        return body;
    const std::filesystem::path state = Folder() / ("state-" + std::to_string(events) + ".json");
    if (bench::WriteEventsState(state, events).empty())
        return body;
    std::ifstream in(state);
    std::stringstream text;
    text << in.rdbuf();
    standin::GoogleStandin standin;
    if (!standin.LoadStateJson(text.str()) || !standin.Start())
        return body;
    standin.SetRequireAuth(false);
    const std::string base = standin.BaseUrl() + "/calendar/v3/calendars/" + kCalendar + "/events" + kQuery;
    rapidjson::Document joined;
    rapidjson::Value items(rapidjson::kArrayType);
    std::string token;
    do {
        rapidjson::Document page;
        const std::string reply = bench::HttpCall("GET", token.empty() ? base : base + "&pageToken=" + token);
        page.Parse(reply.c_str());
        if (!page.IsObject() || !page.HasMember("items"))
            return body;
        for (auto& item : page["items"].GetArray())
            items.PushBack(rapidjson::Value(item, joined.GetAllocator()), joined.GetAllocator());
        token = page.HasMember("nextPageToken") ? page["nextPageToken"].GetString() : "";
        if (!page.HasMember("nextPageToken")) {
            joined.CopyFrom(page, joined.GetAllocator());
            joined.RemoveMember("items");
        }
    } while (!token.empty());
    joined.AddMember("items", items, joined.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    joined.Accept(writer);
    body.assign(buffer.GetString(), buffer.GetSize());
    return body;
}

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The local side of the run: nothing but the interface.
class NoLocalItems : public CSyncStorageBase {
public:
    NoLocalItems() : CSyncStorageBase(kStoreKindFile) {}
};

// The store with its page header reader in reach.
class PageReader : public CSyncStorageGoogleEvents {
public:
    using CSyncStorageGoogleEvents::CSyncStorageGoogleEvents;
    using CSyncStorageGoogleEvents::ReadPageHeader;
};

void BM_EventsPage(benchmark::State& state)
{
    const int events = static_cast<int>(state.range(0));
    const std::string& body = PageBody(events);
    if (body.empty()) {
        state.SkipWithError("no page");
        return;
    }
    LoadLibical();
    size_t pairs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        CServiceGCal service;
        CGoogleAccountInfo account;
        account.calendarId = platform::ToUtf16(kCalendar);
        auto google = std::make_unique<PageReader>(kItemKindEvent, account, &service);
        PageReader& store = *google;
        CSyncManGoogleEvents manager(nullptr, 0, std::make_unique<NoLocalItems>(), std::move(google));
        store.SetRun(&manager);
        manager.GetLocalStore()->SetRun(&manager);
        store.Initialize();
        store.LoadOptions();
        manager.SetFullSync(1);

        const double started = ThreadCpuMs();
        CParserJSON parser;
        JsonHandle page = nullptr;
        FILETIME reference;
        CSyncStorageGoogleEvents::EventsLoad load;
        if (!parser.Parse(body.c_str(), &page) ||
            store.ReadPageHeader(page, GetCurrentDateTime(), reference, false) != S_OK ||
            store.ReadLoadPage(page, nullptr, load) != S_OK || store.FinishLoad(load, nullptr) != S_OK) {
            state.SkipWithError("the page was not read");
            return;
        }
        const double ms = ThreadCpuMs() - started;
        state.SetIterationTime(ms / 1e3);
        totalMs += ms;
        pairs = manager.GetGoogleObjects().size();
    }
    state.counters["events"] = events;
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["body_mb"] = body.size() / 1e6;
    state.counters["ns_per_event"] = totalMs * 1e6 / static_cast<double>(state.iterations()) / events;
}
BENCHMARK(BM_EventsPage)
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(60000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
