// One million OLE dates: to SYSTEMTIME and back, and from local time to UTC.

#include "framework/SupportTime.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr int kCount = 1000000;

// Dates spread over 1990..2040 with times of day, seconds apart.
std::vector<COleDateTime> MakeDates()
{
    std::vector<COleDateTime> dates;
    dates.reserve(kCount);
    const double first = COleDateTime(1990, 1, 1, 0, 0, 0).m_dt;
    for (int i = 0; i < kCount; ++i)
        dates.emplace_back(first + i * (18262.0 / kCount) + (i % 86400) / 86400.0);
    return dates;
}

void OleDateToSystemTimeAndBack(benchmark::State& state)
{
    const std::vector<COleDateTime> dates = MakeDates();
    for (auto _ : state) {
        double sum = 0;
        for (const COleDateTime& date : dates) {
            SYSTEMTIME st;
            date.GetAsSystemTime(st);
            COleDateTime back(st);
            sum += back.m_dt;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void LocalOleDateToUtcMillion(benchmark::State& state, const char* zone)
{
    setenv("TZ", zone, 1);
    tzset();
    const std::vector<COleDateTime> dates = MakeDates();
    for (auto _ : state) {
        double sum = 0;
        for (const COleDateTime& date : dates)
            sum += LocalOleDateToUtc(date).m_dt;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(OleDateToSystemTimeAndBack)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LocalOleDateToUtcMillion, utc, "UTC")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LocalOleDateToUtcMillion, berlin, "Europe/Berlin")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
