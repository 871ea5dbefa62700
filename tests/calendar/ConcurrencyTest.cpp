#include "common/DataFileFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <thread>

using namespace qmtr::test;

namespace {

// One writer with a manager of its own: adds, rewrites (to other sizes), deletes
// and reads back its records. Returns an empty text when everything held.
std::string Writer(const std::filesystem::path& path, int seed, int operations)
{
    CDbManager m;
    if (FAILED(m.Open(W(path), FALSE)) || FAILED(m.ValidateHeader()))
        return "open";
    m.SetFlushAfterWrite(FALSE);
    std::mt19937 random(seed);
    std::map<uint32_t, std::vector<uint8_t>> mine;
    auto table = [](uint32_t id) { return id >= CDbManager::kTaskTableId ? CDbManager::kTaskTableId : 0u; };
    for (int op = 0; op < operations; ++op) {
        int what = random() % 10;
        auto record = MakeRecord(0xF197120E, 1 + random() % 40, uint8_t(random()));
        auto plain = record;
        if (what < 5 || mine.empty()) {
            uint32_t id = 0;
            uint32_t t = random() % 2 ? CDbManager::kTaskTableId : CDbManager::kEventTableId;
            if (FAILED(m.AddRecord(t, record.data(), uint32_t(record.size()), id)))
                return "add";
            if (!mine.emplace(id, plain).second)
                return "id given twice";
        } else {
            auto it = std::next(mine.begin(), random() % mine.size());
            if (what < 8) {
                CDbManager::ScopedLock lock(m);
                if (FAILED(m.WriteRecord(it->first, record.data(), uint32_t(record.size()))))
                    return "rewrite";
                it->second = plain;
            } else {
                if (FAILED(m.DeleteRecordSlot(it->first, table(it->first))))
                    return "delete";
                mine.erase(it);
            }
        }
    }
    for (auto& [id, plain] : mine) {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        if (FAILED(m.ReadRecord(id, buffer, count, CDbManager::kNoLimit)))
            return "read";
        std::unique_ptr<uint8_t[]> owned(buffer);
        if (count < plain.size() || std::memcmp(buffer, plain.data(), plain.size()) != 0)
            return "content of " + std::to_string(id);
        uint32_t value = 0;
        if (FAILED(m.GetSlot(id, table(id), value)) || value != CDbManager::kSlotLive)
            return "slot of " + std::to_string(id);
    }
    return "";
}

void RunWriters(const std::filesystem::path& path, int firstSeed, int count, int operations,
                std::vector<std::string>& results)
{
    results.assign(count, "");
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] { results[i] = Writer(path, firstSeed + i, operations); });
    for (auto& t : threads)
        t.join();
}

// Forks a child that runs body and exits with 0 when it returned true.
pid_t Child(const std::function<bool()>& body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body() ? 0 : 1);
    return pid;
}

bool ChildSucceeded(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(Concurrency, WritersInOneProcess)
{
    TempDir dir;
    auto path = dir / "c.zq0";
    {
        CDbManager m;
        ASSERT_EQ(m.CreateDataFile(W(path), u"", u"", nullptr, FALSE), S_OK);
    }
    std::vector<std::string> results;
    RunWriters(path, 1, 4, 150, results);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], "") << "writer " << i;
    EXPECT_EQ(IntegrityWalk(ReadFileBytes(path)), "");
    CStorageBase s;
    ASSERT_EQ(s.Open(W(path), true), S_OK);
    EXPECT_EQ(s.CheckHeap(), S_OK);
}

TEST(Concurrency, WritersInTwoProcesses)
{
    TempDir dir;
    auto path = dir / "c.zq0";
    {
        CDbManager m;
        ASSERT_EQ(m.CreateDataFile(W(path), u"", u"", nullptr, FALSE), S_OK);
    }
    pid_t child = Child([&] {
        std::vector<std::string> results;
        RunWriters(path, 100, 2, 150, results);
        return std::all_of(results.begin(), results.end(), [](const std::string& r) { return r.empty(); });
    });
    ASSERT_GT(child, 0);
    std::vector<std::string> results;
    RunWriters(path, 200, 2, 150, results);
    EXPECT_TRUE(ChildSucceeded(child));
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], "") << "writer " << i;
    EXPECT_EQ(IntegrityWalk(ReadFileBytes(path)), "");
}

// A read, a check and the write that follows it, under the manager's lock, are
// not interleaved with another process's: no increment of a shared counter is lost.
TEST(Concurrency, CheckAndWriteAreAtomicAcrossProcesses)
{
    TempDir dir;
    auto path = dir / "s.zq0";
    uint32_t id = 0;
    {
        CDbManager m;
        CreateAndOpen(m, path);
        auto r = MakeRecord(7, 1, 0);
        std::memset(r.data() + 12, 0, 16);
        ASSERT_EQ(m.AddRecord(CDbManager::kEventTableId, r.data(), uint32_t(r.size()), id), S_OK);
    }
    const int rounds = 150;
    auto increment = [&] {
        CDbManager m;
        if (FAILED(m.Open(W(path), FALSE)) || FAILED(m.ValidateHeader()))
            return false;
        m.SetFlushAfterWrite(FALSE);
        for (int i = 0; i < rounds; ++i) {
            CDbManager::ScopedLock lock(m);
            uint8_t* buffer = nullptr;
            uint32_t count = 0;
            if (FAILED(m.ReadRecord(id, buffer, count, CDbManager::kNoLimit)))
                return false;
            std::unique_ptr<uint8_t[]> owned(buffer);
            uint32_t value = 0;
            std::memcpy(&value, buffer + 12, 4);
            std::this_thread::yield();  // widen the window another writer would need
            ++value;
            std::memcpy(buffer + 12, &value, 4);
            if (FAILED(m.WriteRecord(id, buffer, 28)))
                return false;
        }
        return true;
    };
    pid_t a = Child(increment);
    pid_t b = Child(increment);
    EXPECT_TRUE(increment());
    EXPECT_TRUE(ChildSucceeded(a));
    EXPECT_TRUE(ChildSucceeded(b));
    CDbManager m;
    ASSERT_EQ(m.Open(W(path), TRUE), S_OK);
    ASSERT_EQ(m.ValidateHeader(), S_OK);
    uint8_t* buffer = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(m.ReadRecord(id, buffer, count, CDbManager::kNoLimit), S_OK);
    std::unique_ptr<uint8_t[]> owned(buffer);
    uint32_t value = 0;
    std::memcpy(&value, buffer + 12, 4);
    EXPECT_EQ(value, uint32_t(3 * rounds));
}

// A manager that keeps the file open while another writer makes one whole change
// and dies in the next, after its new bytes went out and before any in-place
// write (where a kill between the two leaves the file): the open manager's view
// is the file's as soon as it takes the lock, and its own changes stay all or
// nothing past the bytes the dead writer left.
TEST(Concurrency, AnOpenManagerSeesWhatADeadWriterLeft)
{
    TempDir dir;
    auto path = dir / "k.zq0";
    CDbManager host;
    CreateAndOpen(host, path);
    host.SetFlushAfterWrite(FALSE);
    auto read = [&](uint32_t id) {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(host.ReadRecord(id, buffer, count, CDbManager::kNoLimit), S_OK) << id;
        std::unique_ptr<uint8_t[]> owned(buffer);
        // The record's own length; the block may hold more.
        uint32_t length = 0;
        if (count >= 8)
            std::memcpy(&length, buffer + 4, 4);
        return std::vector<uint8_t>(buffer, buffer + std::min(count, length));
    };
    // Adds encipher the bytes they are given: each gets a copy.
    auto add = [](CDbManager& m, std::vector<uint8_t> record, uint32_t& id) {
        return m.AddRecord(CDbManager::kEventTableId, record.data(), uint32_t(record.size()), id);
    };
    const auto mine = MakeRecord(0xF197120E, 2, 1);
    uint32_t mineId = 0;
    ASSERT_EQ(add(host, mine, mineId), S_OK);
    {
        CDbManager::ScopedLock lock(host);
        ASSERT_EQ(host.GetStore().CheckHeap(), S_OK);
    }

    const auto theirs = MakeRecord(0xF197120E, 3, 2);
    uint32_t theirsId = 0;
    uint8_t times[88] = {};
    times[0] = 0x5A;
    {
        CDbManager other;
        ASSERT_EQ(other.Open(W(path), FALSE), S_OK);
        ASSERT_EQ(other.ValidateHeader(), S_OK);
        other.SetFlushAfterWrite(FALSE);
        ASSERT_EQ(add(other, theirs, theirsId), S_OK);
        ASSERT_EQ(other.WriteHeaderBlock(2, times, sizeof times), S_OK);
        int writes = 0;
        other.GetStore().writeFaultHook = [&](uint32_t, size_t) { return ++writes == 2 ? E_FAIL : S_OK; };
        uint32_t lostId = 0;
        ASSERT_EQ(add(other, MakeRecord(0xF197120E, 40, 3), lostId), E_FAIL);
    }
    const auto left = ReadFileBytes(path);
    ASSERT_GT(left.size(), U32(left, 68)) << "the dead change left its new bytes past the data";
    ASSERT_EQ(IntegrityWalk(left), "");

    {
        CDbManager::ScopedLock lock(host);
        EXPECT_EQ(host.GetStore().CheckHeap(), S_OK);
    }
    EXPECT_EQ(read(mineId), mine);
    EXPECT_EQ(read(theirsId), theirs);
    uint8_t seen[88] = {};
    ASSERT_EQ(host.ReadHeaderBlock(2, seen, sizeof seen), S_OK);
    EXPECT_EQ(seen[0], 0x5A);

    // A change whose new bytes (over those left past the data) cannot be
    // written: nothing of it reaches the file.
    host.GetStore().writeFaultHook = [end = U32(left, 68)](uint32_t position, size_t n) {
        return position + n > end ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : S_OK;
    };
    const auto next = MakeRecord(0xF197120E, 2, 4);
    uint32_t nextId = 0;
    EXPECT_EQ(add(host, next, nextId), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    host.GetStore().writeFaultHook = nullptr;
    EXPECT_EQ(ReadFileBytes(path), left);
    EXPECT_EQ(host.GetStore().GetStickyError(), S_OK);
    ASSERT_EQ(add(host, next, nextId), S_OK);
    EXPECT_EQ(read(nextId), next);
    {
        CDbManager::ScopedLock lock(host);
        EXPECT_EQ(host.GetStore().CheckHeap(), S_OK);
    }
    EXPECT_EQ(IntegrityWalk(ReadFileBytes(path)), "");
}
