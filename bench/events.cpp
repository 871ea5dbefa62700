// Loading 10,000 events (a tenth of them weekly series with three overrides)
// from a data file into event items, through the record manager. Reports the
// heap the loaded items take.

#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "framework/RecurrenceDates.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

constexpr int kEvents = 10000;

std::filesystem::path BenchFile() { return std::filesystem::temp_directory_path() / "bench_events.zq0"; }

// Bytes in use on the heap.
long HeapKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

std::vector<uint32_t>& Ids()
{
    static std::vector<uint32_t> ids;
    return ids;
}

void Prepare()
{
    if (!Ids().empty())
        return;
    const auto path = BenchFile();
    std::filesystem::remove(path);
    CDbManager db;
    const WString wpath = platform::ToUtf16(path.string());
    db.CreateDataFile(wpath, u"Bench", u"", nullptr, FALSE);
    db.Open(wpath, FALSE);
    db.ValidateHeader();
    db.SetFlushAfterWrite(FALSE);
    for (int i = 0; i < kEvents; ++i) {
        CEventObj e;
        WString subject = u"Event number ";
        subject += platform::ToUtf16(std::to_string(i));
        e.SetSubject(subject);
        e.SetLocation(u"Room 12");
        e.SetDescription(u"Agenda: items one, two and three.", true);
        const COleDateTime start(2024, 1 + i % 12, 1 + i % 28, 9 + i % 8, 0, 0);
        e.SetStart(start);
        e.SetDuration(COleDateTimeSpan(1.0 / 24));
        e.GetReminders().push_back(COleDateTimeSpan(0, 0, 15, 0));
        if (i % 10 == 0) {
            const COleDateTime day = GetDatePart(start);
            e.SetRecurrenceFields(kRecurWeekly | kRecurSubKind1 | (0x02u << (day.GetDayOfWeek() - 1)), 1, 1, 0, 0, day,
                                  COleDateTime());
            e.DeleteOccurrence(day + COleDateTimeSpan(7.0));
            e.FindOrAddInstance(day + COleDateTimeSpan(14.0), 1)->SetSubject(1, u"Moved");
            e.FindOrAddInstance(day + COleDateTimeSpan(21.0), 1)->SetShowTimeAs(1, 1);
        }
        db.SaveEvent(e, FALSE);
        Ids().push_back(e.GetRecordId());
    }
    db.Flush();
}

void BM_LoadEvents(benchmark::State& state)
{
    Prepare();
    CDbManager db;
    const WString wpath = platform::ToUtf16(BenchFile().string());
    db.Open(wpath, FALSE);
    db.ValidateHeader();
    long memory = 0;
    for (auto _ : state) {
        const long before = HeapKb();
        std::vector<std::unique_ptr<CEventObj>> events;
        events.reserve(kEvents);
        for (uint32_t id : Ids()) {
            auto e = std::make_unique<CEventObj>(id);
            if (FAILED(db.LoadEvent(*e)))
                state.SkipWithError("load failed");
            events.push_back(std::move(e));
        }
        memory = std::max(memory, HeapKb() - before);
        benchmark::DoNotOptimize(events.data());
    }
    state.counters["events"] = kEvents;
    state.counters["heap_kb"] = static_cast<double>(memory);
    state.counters["events_per_s"] = benchmark::Counter(kEvents, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
