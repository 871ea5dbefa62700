// The record manager's costs against their floors.
//
// Adding: 1,000, 10,000 and 50,000 records of 600 bytes to a fresh file,
// through AddRecord and through SaveEvent as the worker saves (no flush per
// record), each inside one save session (the manager's lock held throughout)
// and each add a session of its own. The floor enciphers each record's body
// and writes it with one pwrite at the end of a plain file.
//
// Reading: records of a 10,000-record file read by id, each read an operation
// of its own, in random order; all of them in one walk of the table. The floor
// reads each record with one pread and deciphers its body.
//
// Each figure comes with the system calls per record, counted in a child
// process under ptrace (apart from the timed runs), and the CPU per record as
// a multiple of its floor. bench/side_by_side.py runs two builds of this
// program in turns and sets their figures side by side.

#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "calendar/SupportCrypto.h"

#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sys/user.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRecordSize = 600;
constexpr uint32_t kPlainHead = 12;  // 588 enciphered bytes: whole 16-byte blocks below
constexpr uint32_t kBody = (kRecordSize - kPlainHead) / 16 * 16;
constexpr uint32_t kReadRecords = 10000;

std::filesystem::path BenchFile(const char* name) { return std::filesystem::temp_directory_path() / name; }

std::vector<uint8_t> Record(uint32_t n)
{
    std::vector<uint8_t> r(kRecordSize);
    for (uint32_t i = 0; i < kRecordSize; ++i)
        r[i] = uint8_t(n + i);
    uint32_t tag = 0xF197120E, length = kPlainHead + kBody, head = kPlainHead;
    std::memcpy(r.data(), &tag, 4);
    std::memcpy(r.data() + 4, &length, 4);
    std::memcpy(r.data() + 8, &head, 4);
    return r;
}

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The system calls body makes, counted in a forked child under ptrace; setup
// runs in the child before the count starts.
long CountSyscalls(const std::function<void()>& setup, const std::function<void()>& body)
{
    // QMTR_BENCH_SYSCALLS=0 leaves the count out (for a profiler).
    if (const char* count = std::getenv("QMTR_BENCH_SYSCALLS"); count && std::string(count) == "0")
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        setup();
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        body();
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        return -1;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    long entries = 0;
    bool entering = true;
    // QMTR_BENCH_SYSCALLS=1 prints how many of each system call were made.
    const bool breakdown = std::getenv("QMTR_BENCH_SYSCALLS") != nullptr;
    std::map<long, long> byNumber;
    int signal = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t(signal)));
        signal = 0;
        if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            if (entering && breakdown) {
                user_regs_struct regs{};
                ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
                ++byNumber[long(regs.orig_rax)];
            }
            entries += entering;
            entering = !entering;
        } else {
            signal = WSTOPSIG(status);
        }
    }
    for (const auto& [number, count] : byNumber)
        std::fprintf(stderr, "  syscall %ld: %ld\n", number, count);
    return entries - 1;  // the exit
}

// A fresh file with the manager open and checked, writing as the worker does.
void OpenFresh(CDbManager& m, const std::filesystem::path& path)
{
    std::filesystem::remove(path);
    const WString w = platform::ToUtf16(path.string());
    m.CreateDataFile(w, u"Bench", u"", nullptr, FALSE);
    m.Open(w, FALSE);
    m.ValidateHeader();
    m.SetFlushAfterWrite(FALSE);
}

std::vector<std::vector<uint8_t>>& Records(uint32_t n)
{
    static std::vector<std::vector<uint8_t>> records;
    while (records.size() < n)
        records.push_back(Record(uint32_t(records.size())));
    return records;
}

std::vector<std::unique_ptr<CEventObj>> Events(uint32_t n)
{
    std::vector<std::unique_ptr<CEventObj>> events;
    for (uint32_t i = 0; i < n; ++i) {
        auto e = std::make_unique<CEventObj>();
        e->SetSubject(u"Event number " + platform::ToUtf16(std::to_string(i)));
        e->SetDescription(u"A description of some length, as events have them, with a second sentence.", false);
        e->SetStart(COleDateTime(2024, 1, 1 + int(i % 28), 9, 0, 0));
        e->SetDuration(COleDateTimeSpan(1.0 / 24));
        events.push_back(std::move(e));
    }
    return events;
}

// The adds of one iteration: records (or events) 0 to n - 1 into m.
void AddAll(CDbManager& m, uint32_t n, bool oneSession, bool events, std::vector<std::unique_ptr<CEventObj>>* items,
            benchmark::State* state)
{
    std::unique_ptr<CDbManager::ScopedLock> session;
    if (oneSession)
        session = std::make_unique<CDbManager::ScopedLock>(m);
    auto& records = Records(n);
    std::vector<uint8_t> bytes(kRecordSize);
    for (uint32_t i = 0; i < n; ++i) {
        HRESULT hr;
        if (events) {
            hr = m.SaveEvent(*(*items)[i], FALSE);
        } else {
            std::memcpy(bytes.data(), records[i].data(), kRecordSize);  // the add enciphers in place
            uint32_t id = 0;
            hr = m.AddRecord(CDbManager::kEventTableId, bytes.data(), kRecordSize, id);
        }
        if (FAILED(hr) && state)
            state->SkipWithError("add failed");
    }
    session.reset();
    m.Flush();
}

struct Floor {
    double addSeconds = 0;   // encipher + pwrite, per record
    double readSeconds = 0;  // pread + decipher, per record
};

gcry_cipher_hd_t FloorCipher()
{
    EnsureCryptoLibrary();
    uint8_t key[16];
    gcry_md_hash_buffer(GCRY_MD_MD5, key, "x", 1);
    gcry_cipher_hd_t h;
    gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH128, GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_setkey(h, key, 16);
    return h;
}

// One pass of the add floor: n records enciphered and appended with one pwrite each.
void FloorAdds(uint32_t n)
{
    auto path = BenchFile("qmtr_bench_floor_add.bin");
    gcry_cipher_hd_t h = FloorCipher();
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    auto& records = Records(n);
    std::vector<uint8_t> bytes(kRecordSize);
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(bytes.data(), records[i].data(), kRecordSize);
        gcry_cipher_encrypt(h, bytes.data() + kPlainHead, kBody, nullptr, 0);
        if (::pwrite(fd, bytes.data(), kRecordSize, off_t(i) * kRecordSize) != ssize_t(kRecordSize))
            break;
    }
    ::close(fd);
    gcry_cipher_close(h);
    std::filesystem::remove(path);
}

void WriteFloorFile(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    auto& records = Records(kReadRecords);
    for (uint32_t n = 0; n < kReadRecords; ++n)
        if (::pwrite(fd, records[n].data(), kRecordSize, off_t(n) * kRecordSize) != ssize_t(kRecordSize))
            break;
    ::close(fd);
}

// One pass of the read floor: every record read with one pread and deciphered.
void FloorReads(int fd, gcry_cipher_hd_t h, const std::vector<uint32_t>& order)
{
    for (uint32_t n : order) {
        auto* buffer = new uint8_t[kRecordSize];
        if (::pread(fd, buffer, kRecordSize, off_t(n) * kRecordSize) != ssize_t(kRecordSize))
            break;
        gcry_cipher_decrypt(h, buffer + kPlainHead, kBody, nullptr, 0);
        benchmark::DoNotOptimize(buffer);
        delete[] buffer;
    }
}

std::vector<uint32_t> Shuffled(uint32_t n)
{
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    return order;
}

// Both floors, the fastest of a few passes, measured once per process.
const Floor& Floors()
{
    static Floor floor = [] {
        Floor f;
        f.addSeconds = f.readSeconds = 1e9;
        for (int pass = 0; pass < 5; ++pass) {
            const double t0 = CpuSeconds();
            FloorAdds(kReadRecords);
            f.addSeconds = std::min(f.addSeconds, (CpuSeconds() - t0) / kReadRecords);
        }
        auto path = BenchFile("qmtr_bench_floor_read.bin");
        WriteFloorFile(path);
        gcry_cipher_hd_t h = FloorCipher();
        int fd = ::open(path.c_str(), O_RDONLY);
        const auto order = Shuffled(kReadRecords);
        for (int pass = 0; pass < 5; ++pass) {
            const double t0 = CpuSeconds();
            FloorReads(fd, h, order);
            f.readSeconds = std::min(f.readSeconds, (CpuSeconds() - t0) / kReadRecords);
        }
        ::close(fd);
        gcry_cipher_close(h);
        std::filesystem::remove(path);
        return f;
    }();
    return floor;
}

// Arguments: records, one session (1) or a session per add (0), events (1) or plain records (0).
void BM_Add(benchmark::State& state)
{
    const auto n = uint32_t(state.range(0));
    const bool oneSession = state.range(1) != 0;
    const bool events = state.range(2) != 0;
    const auto path = BenchFile("qmtr_bench_add.zq0");
    Records(n);
    const double floor = Floors().addSeconds;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CDbManager m;
        OpenFresh(m, path);
        std::vector<std::unique_ptr<CEventObj>> items;
        if (events)
            items = Events(n);
        state.ResumeTiming();
        const double t0 = CpuSeconds();
        AddAll(m, n, oneSession, events, &items, &state);
        cpu += CpuSeconds() - t0;
    }
    std::vector<std::unique_ptr<CEventObj>> items;
    CDbManager counted;
    const long calls = CountSyscalls(
        [&] {
            OpenFresh(counted, path);
            if (events)
                items = Events(n);
        },
        [&] { AddAll(counted, n, oneSession, events, &items, nullptr); });
    std::filesystem::remove(path);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.counters["syscalls/rec"] = double(calls) / n;
    state.counters["us/rec"] = cpu / double(state.iterations()) / n * 1e6;
    state.counters["x floor"] = cpu / double(state.iterations()) / n / floor;
}

void BM_FloorAdd(benchmark::State& state)
{
    const auto n = uint32_t(state.range(0));
    Records(n);
    for (auto _ : state)
        FloorAdds(n);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.counters["syscalls/rec"] = double(CountSyscalls([] {}, [&] { FloorAdds(n); })) / n;
}

// A file of kReadRecords records, made once.
const std::vector<uint32_t>& ReadFile(const std::filesystem::path& path)
{
    static std::vector<uint32_t> ids;
    if (ids.empty()) {
        CDbManager m;
        OpenFresh(m, path);
        CDbManager::ScopedLock session(m);
        std::vector<uint8_t> bytes(kRecordSize);
        for (const auto& r : Records(kReadRecords)) {
            std::memcpy(bytes.data(), r.data(), kRecordSize);
            uint32_t id = 0;
            m.AddRecord(CDbManager::kEventTableId, bytes.data(), kRecordSize, id);
            ids.push_back(id);
        }
    }
    return ids;
}

void ReadAllById(CDbManager& m, const std::vector<uint32_t>& ids, const std::vector<uint32_t>& order,
                 benchmark::State* state)
{
    for (uint32_t i : order) {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        if (FAILED(m.ReadRecord(ids[i], buffer, count, CDbManager::kNoLimit)) && state)
            state->SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer);
        delete[] buffer;
    }
}

// Arguments: read-only manager (1) or a writable one (0).
void BM_ReadById(benchmark::State& state)
{
    const auto path = BenchFile("qmtr_bench_read.zq0");
    const auto& ids = ReadFile(path);
    const auto order = Shuffled(kReadRecords);
    const double floor = Floors().readSeconds;
    CDbManager m;
    m.Open(platform::ToUtf16(path.string()), state.range(0) != 0);
    m.ValidateHeader();
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = CpuSeconds();
        ReadAllById(m, ids, order, &state);
        cpu += CpuSeconds() - t0;
    }
    const long calls = CountSyscalls([] {}, [&] { ReadAllById(m, ids, order, nullptr); });
    m.Close();
    state.SetItemsProcessed(int64_t(state.iterations()) * kReadRecords);
    state.counters["syscalls/rec"] = double(calls) / kReadRecords;
    state.counters["us/rec"] = cpu / double(state.iterations()) / kReadRecords * 1e6;
    state.counters["x floor"] = cpu / double(state.iterations()) / kReadRecords / floor;
}

struct Walk {
    CDbManager* manager;
    uint32_t read = 0;
};

HRESULT ReadOne(uint32_t id, int, void* data)
{
    auto* walk = static_cast<Walk*>(data);
    uint8_t* buffer = nullptr;
    uint32_t count = 0;
    const HRESULT hr = walk->manager->ReadRecord(id, buffer, count, CDbManager::kNoLimit);
    benchmark::DoNotOptimize(buffer);
    delete[] buffer;
    walk->read += SUCCEEDED(hr);
    return hr;
}

// Every record read in one walk of the table, by a read-only manager.
void BM_Walk(benchmark::State& state)
{
    const auto path = BenchFile("qmtr_bench_read.zq0");
    ReadFile(path);
    const double floor = Floors().readSeconds;
    CDbManager m;
    m.Open(platform::ToUtf16(path.string()), TRUE);
    m.ValidateHeader();
    double cpu = 0;
    for (auto _ : state) {
        Walk walk{&m};
        const double t0 = CpuSeconds();
        if (FAILED(m.EnumerateEvents(ReadOne, &walk, 0)) || walk.read != kReadRecords)
            state.SkipWithError("walk failed");
        cpu += CpuSeconds() - t0;
    }
    const long calls = CountSyscalls([] {},
                                     [&] {
                                         Walk walk{&m};
                                         m.EnumerateEvents(ReadOne, &walk, 0);
                                     });
    m.Close();
    state.SetItemsProcessed(int64_t(state.iterations()) * kReadRecords);
    state.counters["syscalls/rec"] = double(calls) / kReadRecords;
    state.counters["x floor"] = cpu / double(state.iterations()) / kReadRecords / floor;
}

void BM_FloorRead(benchmark::State& state)
{
    auto path = BenchFile("qmtr_bench_floor_read.bin");
    WriteFloorFile(path);
    gcry_cipher_hd_t h = FloorCipher();
    int fd = ::open(path.c_str(), O_RDONLY);
    const auto order = Shuffled(kReadRecords);
    for (auto _ : state)
        FloorReads(fd, h, order);
    state.counters["syscalls/rec"] = double(CountSyscalls([] {}, [&] { FloorReads(fd, h, order); })) / kReadRecords;
    ::close(fd);
    gcry_cipher_close(h);
    std::filesystem::remove(path);
    state.SetItemsProcessed(int64_t(state.iterations()) * kReadRecords);
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(BM_Add)
    ->ArgNames({"records", "session", "events"})
    ->ArgsProduct({{1000, 10000, 50000}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_FloorAdd)->Arg(10000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_ReadById)
    ->ArgName("readonly")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_FloorRead)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK_MAIN();
