// Loading 10,000 events (a tenth of them weekly series with three overrides)
// from a data file into event items, through the record manager: one by one,
// and in one walk of the event table. Reports the heap the loaded items take.
// The floor reads the same records at the same positions and deciphers them,
// with pread and libgcrypt alone.

#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "framework/RecurrenceDates.h"

#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace {

// Each benchmark loads or reads this many records, and the loops check against it, so changing it
// changes both the file Prepare builds and the expected counts.
constexpr int kEvents = 10000;

std::filesystem::path BenchFile() { return std::filesystem::temp_directory_path() / "bench_events.zq0"; }

// Bytes in use on the heap.
long HeapKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// Where one saved event lies in the data file, so Floor can read it with pread alone: its record
// id, its block's offset and the block's capacity in bytes.
struct Stored {
    uint32_t id;
    uint32_t position;
    uint32_t capacity;
};

// A function-local static, so every benchmark in the process shares the same list, filled once by
// Prepare.
std::vector<Stored>& Records()
{
    static std::vector<Stored> records;
    return records;
}

void Prepare()
{
    // The file is built only once per process; later benchmarks reuse it and the positions
    // recorded here.
    if (!Records().empty())
        return;
    const auto path = BenchFile();
    // Removed first so that CreateDataFile starts from an empty file, not from a previous run's
    // records.
    std::filesystem::remove(path);
    CDbManager db;
    const WString wpath = platform::ToUtf16(path.string());
    db.CreateDataFile(wpath, u"Bench", u"", nullptr, FALSE);
    db.Open(wpath, FALSE);
    db.ValidateHeader();
    // Writes are not flushed one by one; the single Flush after the loop writes them out before
    // any benchmark opens the file.
    db.SetFlushAfterWrite(FALSE);
    for (int i = 0; i < kEvents; ++i) {
        CEventObj e;
        WString subject = u"Event number ";
        subject += platform::ToUtf16(std::to_string(i));
        e.SetSubject(subject);
        e.SetLocation(u"Room 12");
        e.SetDescription(u"Agenda: items one, two and three.", true);
        // Month 1 to 12, day 1 to 28 (valid in every month), hour 9 to 16; for example, i = 13
        // gives 14 February at 14:00.
        const COleDateTime start(2024, 1 + i % 12, 1 + i % 28, 9 + i % 8, 0, 0);
        e.SetStart(start);
        e.SetDuration(COleDateTimeSpan(1.0 / 24));
        e.GetReminders().push_back(COleDateTimeSpan(0, 0, 15, 0));
        // Every tenth event (i = 0, 10, 20 and so on, 1,000 in all) becomes a weekly series that
        // drops its second week, renames its third and changes the show-as of its fourth.
        if (i % 10 == 0) {
            const COleDateTime day = GetDatePart(start);
            e.SetRecurrenceFields(kRecurWeekly | kRecurSubKind1 | (0x02u << (day.GetDayOfWeek() - 1)), 1, 1, 0, 0, day,
                                  COleDateTime());
            e.DeleteOccurrence(day + COleDateTimeSpan(7.0));
            e.FindOrAddInstance(day + COleDateTimeSpan(14.0), 1)->SetSubject(1, u"Moved");
            e.FindOrAddInstance(day + COleDateTimeSpan(21.0), 1)->SetShowTimeAs(1, 1);
        }
        db.SaveEvent(e, FALSE);
        // Position and capacity start at zero and are filled by the store lookups below, which run
        // under the manager's lock.
        Stored stored{e.GetRecordId(), 0, 0};
        CStorageBase& store = db.GetStore();
        CDbManager::ScopedLock lock(db);
        store.GetObjectPosition(stored.id, stored.position);
        store.ReadBlockHeader(stored.position, stored.capacity);
        store.UnlockObject(stored.id);
        Records().push_back(stored);
    }
    db.Flush();
}

std::vector<uint32_t> Shuffled()
{
    std::vector<uint32_t> order(Records().size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A fixed seed gives the same order in every run, so BM_RandomEventReads and BM_FloorRandom
    // read records in one and the same sequence.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    return order;
}

void Open(CDbManager& db)
{
    db.Open(platform::ToUtf16(BenchFile().string()), TRUE);
    db.ValidateHeader();
}

void BM_LoadEvents(benchmark::State& state)
{
    Prepare();
    CDbManager db;
    Open(db);
    long memory = 0;
    // The items are kept until the end of each iteration, so the heap difference covers all of
    // them; the largest difference over the iterations is reported.
    for (auto _ : state) {
        const long before = HeapKb();
        std::vector<std::unique_ptr<CEventObj>> events;
        events.reserve(kEvents);
        for (const Stored& r : Records()) {
            auto e = std::make_unique<CEventObj>(r.id);
            if (FAILED(db.LoadEvent(*e)))
                state.SkipWithError("load failed");
            events.push_back(std::move(e));
        }
        memory = std::max(memory, HeapKb() - before);
        benchmark::DoNotOptimize(events.data());
    }
    state.counters["events"] = kEvents;
    state.counters["heap_kb"] = static_cast<double>(memory);
    // An iteration-invariant rate multiplies kEvents by the iteration count and divides by the
    // elapsed time.
    state.counters["events_per_s"] = benchmark::Counter(kEvents, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadEvents)->Unit(benchmark::kMillisecond);

// Passed through EnumerateEvents as its opaque data pointer, so LoadOne can reach the manager and
// count its successes.
struct Walk {
    CDbManager* db;
    int loaded = 0;
};

HRESULT LoadOne(uint32_t id, int, void* data)
{
    auto* walk = static_cast<Walk*>(data);
    CEventObj e(id);
    const HRESULT hr = walk->db->LoadEvent(e);
    benchmark::DoNotOptimize(e.GetSubject().data());
    // Only loads that succeed are counted; BM_WalkEvents fails the run unless all kEvents were
    // loaded.
    walk->loaded += SUCCEEDED(hr);
    return hr;
}

// Every event decoded in one walk of the table, as a listing or a
// synchronization reads them (each item is dropped after its load here;
// BM_LoadEvents keeps them all).
void BM_WalkEvents(benchmark::State& state)
{
    Prepare();
    CDbManager db;
    Open(db);
    for (auto _ : state) {
        Walk walk{&db};
        if (FAILED(db.EnumerateEvents(LoadOne, &walk, 0)) || walk.loaded != kEvents)
            state.SkipWithError("walk failed");
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_WalkEvents)->Unit(benchmark::kMillisecond);

// Single records in random order, each its own operation of the manager.
void BM_RandomEventReads(benchmark::State& state)
{
    Prepare();
    CDbManager db;
    Open(db);
    const auto order = Shuffled();
    for (auto _ : state) {
        for (uint32_t i : order) {
            uint8_t* buffer = nullptr;
            uint32_t count = 0;
            // The buffer is allocated by the read and belongs to the caller, which frees it with
            // delete[] below.
            if (FAILED(db.ReadRecord(Records()[i].id, buffer, count, CDbManager::kNoLimit)))
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(buffer);
            delete[] buffer;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_RandomEventReads)->Unit(benchmark::kMillisecond);

// The floor: one pread of each record's payload and deciphering its body.
void Floor(benchmark::State& state, const std::vector<uint32_t>& order)
{
    Prepare();
    EnsureCryptoLibrary();
    uint8_t key[16];
    gcry_md_hash_buffer(GCRY_MD_MD5, key, "", 0);
    gcry_cipher_hd_t h;
    gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH128, GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_setkey(h, key, 16);
    const int fd = ::open(BenchFile().c_str(), O_RDONLY);
    for (auto _ : state) {
        for (uint32_t i : order) {
            const Stored& r = Records()[i];
            auto* buffer = new uint8_t[r.capacity];
            // The whole block, capacity bytes from the recorded position, in one read with no
            // seek.
            if (::pread(fd, buffer, r.capacity, r.position) != ssize_t(r.capacity))
                state.SkipWithError("read failed");
            uint32_t length = 0;
            uint32_t head = 0;
            // Bytes 4 to 7 of the block hold its length and bytes 8 to 11 where the enciphered
            // body starts, so the body deciphered is the range from head to length.
            std::memcpy(&length, buffer + 4, 4);
            std::memcpy(&head, buffer + 8, 4);
            gcry_cipher_decrypt(h, buffer + head, length - head, nullptr, 0);
            benchmark::DoNotOptimize(buffer);
            delete[] buffer;
        }
    }
    ::close(fd);
    gcry_cipher_close(h);
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_FloorInOrder(benchmark::State& state)
{
    Prepare();
    // Indices 0 to n-1 read the records in the order Prepare saved them.
    std::vector<uint32_t> order(Records().size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    Floor(state, order);
}
BENCHMARK(BM_FloorInOrder)->Unit(benchmark::kMillisecond);

void BM_FloorRandom(benchmark::State& state)
{
    Prepare();
    Floor(state, Shuffled());
}
BENCHMARK(BM_FloorRandom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
