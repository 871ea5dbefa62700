// Writing and reading 10,000 records of 600 bytes through the record manager,
// without and with a password: each read an operation of its own, or all of
// them in one walk of the table; against the floor of reading the same bytes
// and deciphering them with libgcrypt alone.

#include "calendar/StorageMan.h"
#include "calendar/SupportCrypto.h"

#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr uint32_t kRecords = 10000;
constexpr uint32_t kRecordSize = 600;
constexpr uint32_t kPlainHead = 24;  // 576 enciphered bytes: 36 blocks

std::filesystem::path BenchFile(const char* name) { return std::filesystem::temp_directory_path() / name; }

std::vector<uint8_t> Record(uint32_t n)
{
    std::vector<uint8_t> r(kRecordSize);
    for (uint32_t i = 0; i < kRecordSize; ++i)
        r[i] = uint8_t(n + i);
    uint32_t tag = 0xF197120E, length = kRecordSize, head = kPlainHead;
    std::memcpy(r.data(), &tag, 4);
    std::memcpy(r.data() + 4, &length, 4);
    std::memcpy(r.data() + 8, &head, 4);
    return r;
}

const char16_t* PasswordFor(bool withPassword) { return withPassword ? u"correct horse" : u""; }

// A fresh file with the manager open and checked.
void OpenFresh(CDbManager& m, const std::filesystem::path& path, bool withPassword)
{
    std::filesystem::remove(path);
    WString w = platform::ToUtf16(path.string());
    WString password = PasswordFor(withPassword);
    m.CreateDataFile(w, u"Bench", password, nullptr, FALSE);
    m.Open(w, FALSE);
    m.ValidateHeader();
    if (withPassword)
        m.CheckPassword(password.data(), password.size() * 2);
    m.SetFlushAfterWrite(FALSE);
}

void BM_ManagerWrite(benchmark::State& state)
{
    bool withPassword = state.range(0) != 0;
    auto path = BenchFile("qmtr_bench_write.zq0");
    for (auto _ : state) {
        state.PauseTiming();
        CDbManager m;
        OpenFresh(m, path, withPassword);
        state.ResumeTiming();
        for (uint32_t n = 0; n < kRecords; ++n) {
            auto r = Record(n);
            uint32_t id = 0;
            if (FAILED(m.AddRecord(CDbManager::kEventTableId, r.data(), kRecordSize, id)))
                state.SkipWithError("add failed");
        }
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ManagerRead(benchmark::State& state)
{
    bool withPassword = state.range(0) != 0;
    auto path = BenchFile("qmtr_bench_read.zq0");
    CDbManager m;
    OpenFresh(m, path, withPassword);
    std::vector<uint32_t> ids;
    for (uint32_t n = 0; n < kRecords; ++n) {
        auto r = Record(n);
        uint32_t id = 0;
        m.AddRecord(CDbManager::kEventTableId, r.data(), kRecordSize, id);
        ids.push_back(id);
    }
    for (auto _ : state) {
        for (uint32_t id : ids) {
            uint8_t* buffer = nullptr;
            uint32_t count = 0;
            if (FAILED(m.ReadRecord(id, buffer, count, CDbManager::kNoLimit)))
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(buffer);
            delete[] buffer;
        }
    }
    m.Close();
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * kRecords);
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
void BM_ManagerWalk(benchmark::State& state)
{
    bool withPassword = state.range(0) != 0;
    auto path = BenchFile("qmtr_bench_walk.zq0");
    {
        CDbManager m;
        OpenFresh(m, path, withPassword);
        for (uint32_t n = 0; n < kRecords; ++n) {
            auto r = Record(n);
            uint32_t id = 0;
            m.AddRecord(CDbManager::kEventTableId, r.data(), kRecordSize, id);
        }
    }
    CDbManager m;
    WString password = PasswordFor(withPassword);
    m.Open(platform::ToUtf16(path.string()), TRUE);
    m.ValidateHeader();
    if (withPassword)
        m.CheckPassword(password.data(), password.size() * 2);
    for (auto _ : state) {
        Walk walk{&m};
        if (FAILED(m.EnumerateEvents(ReadOne, &walk, 0)) || walk.read != kRecords)
            state.SkipWithError("walk failed");
    }
    m.Close();
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The floor: one positioned read of each record and Twofish-ECB deciphering of its body.
void BM_FloorReadDecipher(benchmark::State& state)
{
    auto path = BenchFile("qmtr_bench_floor.bin");
    {
        int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        for (uint32_t n = 0; n < kRecords; ++n) {
            auto r = Record(n);
            if (::pwrite(fd, r.data(), kRecordSize, off_t(n) * kRecordSize) != ssize_t(kRecordSize))
                state.SkipWithError("write failed");
        }
        ::close(fd);
    }
    EnsureCryptoLibrary();
    uint8_t key[16];
    gcry_md_hash_buffer(GCRY_MD_MD5, key, "x", 1);
    gcry_cipher_hd_t h;
    gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH128, GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_setkey(h, key, 16);
    int fd = ::open(path.c_str(), O_RDONLY);
    for (auto _ : state) {
        for (uint32_t n = 0; n < kRecords; ++n) {
            uint8_t* buffer = new uint8_t[kRecordSize];
            if (::pread(fd, buffer, kRecordSize, off_t(n) * kRecordSize) != ssize_t(kRecordSize))
                state.SkipWithError("read failed");
            gcry_cipher_decrypt(h, buffer + kPlainHead, kRecordSize - kPlainHead, nullptr, 0);
            benchmark::DoNotOptimize(buffer);
            delete[] buffer;
        }
    }
    ::close(fd);
    gcry_cipher_close(h);
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_ManagerWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadDecipher)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
