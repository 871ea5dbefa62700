// What a save session keeps in memory (the free list, the tables, the index
// pages, the heap header) changes nothing in the file: the same changes give
// the same bytes whether each is a session of its own or many share one, and
// another process's changes between two sessions are seen by the next.

#include "common/DataFileFixture.h"

#include "calendar/RecordFrame.h"
#include "framework/Crc32.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <set>

using namespace qmtr::test;
using datafile::BlockSizeFor;
using datafile::kBlockHeadSize;

namespace {

uint32_t TableOf(uint32_t id) { return id >= CDbManager::kTaskTableId ? CDbManager::kTaskTableId : 0u; }

// A record of `blocks` body blocks; with bad framing, one whose length lies below its head.
std::vector<uint8_t> Body(uint32_t blocks, uint8_t seed, bool badFraming = false)
{
    auto r = MakeRecord(0xF197120E, blocks, seed);
    if (badFraming)
        Put(r, 4, 8);
    return r;
}

// Adds, rewrites to other sizes, deletions, slot changes, the categories record,
// purges, a compaction, failed changes (a bad record after its slot was taken,
// a disk that refuses the new bytes) and reads, chosen by a fixed seed; the
// session is let go after every `sessionLength` changes. The file's bytes come
// back with the creation time cleared; a mismatch of what was read is reported
// through `problem`.
std::vector<uint8_t> RunScript(const std::filesystem::path& path, int sessionLength, std::string& problem)
{
    CDbManager m;
    CreateAndOpen(m, path);
    m.SetFlushAfterWrite(FALSE);
    std::mt19937 random(11);
    std::map<uint32_t, std::vector<uint8_t>> live;
    std::set<uint32_t> markedDeleted;  // a purge frees their slots
    std::unique_ptr<CDbManager::ScopedLock> session;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok && problem.empty())
            problem = what;
    };
    auto add = [&](uint32_t table, std::vector<uint8_t> record) {
        auto plain = record;
        uint32_t id = 0;
        const HRESULT hr = m.AddRecord(table, record.data(), uint32_t(record.size()), id);
        if (SUCCEEDED(hr))
            check(live.emplace(id, plain).second, "id given twice");
        return hr;
    };
    const int changes = 1500;
    for (int step = 0; step < changes + 4200; ++step) {
        if (sessionLength > 1 && step % sessionLength == 0) {
            session.reset();
            session = std::make_unique<CDbManager::ScopedLock>(m);
        }
        // Last, many small records: the event table's ids run into a second index page.
        if (step >= changes) {
            check(SUCCEEDED(add(0, Body(1, uint8_t(step)))), "small add");
            continue;
        }
        const int what = int(random() % 100);
        const uint32_t blocks = 1 + random() % 60;
        const auto seed = uint8_t(random());
        const uint32_t table = random() % 2 ? CDbManager::kTaskTableId : CDbManager::kEventTableId;
        auto some = [&] { return std::next(live.begin(), long(random() % live.size())); };
        if (what < 40 || live.empty()) {
            check(SUCCEEDED(add(table, Body(blocks, seed))), "add");
        } else if (what < 55) {
            auto it = some();
            auto record = Body(blocks, seed);
            auto plain = record;
            check(SUCCEEDED(m.WriteRecord(it->first, record.data(), uint32_t(record.size()))), "rewrite");
            it->second = plain;
        } else if (what < 75) {
            auto it = some();
            check(SUCCEEDED(m.DeleteRecordSlot(it->first, TableOf(it->first))), "delete");
            markedDeleted.erase(it->first);
            live.erase(it);
        } else if (what < 80) {
            auto it = some();
            check(SUCCEEDED(m.SetSlot(it->first, CDbManager::kSlotDeleted, TableOf(it->first))), "slot");
            markedDeleted.insert(it->first);
        } else if (what < 83) {
            auto record = Body(blocks, seed);
            check(SUCCEEDED(m.WriteCategoriesRecord(record.data(), uint32_t(record.size()))), "categories");
        } else if (what < 86) {
            check(add(table, Body(blocks, seed, true)) == E_INVALID_VALUE, "bad record refused");
        } else if (what < 88) {
            const uint32_t end = GetLe32(m.GetStore().HeaderImage() + 68);
            m.GetStore().writeFaultHook = [end](uint32_t position, size_t n) {
                return position + n > end ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : S_OK;
            };
            const HRESULT hr = add(table, Body(blocks, seed));
            m.GetStore().writeFaultHook = nullptr;
            check(hr == S_OK || hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL), "disk full");
        } else if (what < 89) {
            check(SUCCEEDED(m.PurgeIndexSlots(TRUE, TRUE)), "purge");
            for (uint32_t id : markedDeleted)
                live.erase(id);
            markedDeleted.clear();
        } else {
            auto it = some();
            uint8_t* buffer = nullptr;
            uint32_t count = 0;
            check(SUCCEEDED(m.ReadRecord(it->first, buffer, count, CDbManager::kNoLimit)), "read");
            std::unique_ptr<uint8_t[]> owned(buffer);
            check(count >= it->second.size() && std::memcmp(buffer, it->second.data(), it->second.size()) == 0,
                  "content of " + std::to_string(it->first));
        }
        if (step == changes / 2) {
            CDbManager::ScopedLock lock(m);
            check(SUCCEEDED(m.GetStore().Compact()), "compact");
        }
    }
    session.reset();
    m.Close();
    auto bytes = ReadFileBytes(path);
    std::fill(bytes.begin() + 48, bytes.begin() + 56, 0);
    return bytes;
}

}  // namespace

// The bytes the engine wrote for the script before anything was kept in
// memory across a session's changes.
TEST(SessionCache, TheFileHasTheSameBytesHoweverTheChangesShareSessions)
{
    constexpr uint32_t kGoldenSize = 497336;
    constexpr uint32_t kGoldenCrc = 465371388;
    TempDir dir;
    for (int sessionLength : {1, 7, 100000}) {
        std::string problem;
        const auto bytes = RunScript(dir / ("s" + std::to_string(sessionLength) + ".zq0"), sessionLength, problem);
        EXPECT_EQ(problem, "") << sessionLength;
        EXPECT_EQ(IntegrityWalk(bytes), "") << sessionLength;
        EXPECT_EQ(bytes.size(), kGoldenSize) << sessionLength;
        EXPECT_EQ(ComputeCrc32(bytes.data(), bytes.size()), kGoldenCrc) << sessionLength;
    }
}

namespace {

// Records of varied sizes into both tables, every third of them deleted again.
std::vector<uint32_t> AddSome(CDbManager& m, int count, uint8_t seed)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < count; ++i) {
        auto record = Body(1 + uint32_t(i * 7 % 23), uint8_t(seed + i));
        uint32_t id = 0;
        EXPECT_EQ(m.AddRecord(i % 2 ? CDbManager::kTaskTableId : 0u, record.data(), uint32_t(record.size()), id), S_OK);
        ids.push_back(id);
    }
    for (size_t i = 0; i < ids.size(); i += 3)
        EXPECT_EQ(m.DeleteRecordSlot(ids[i], TableOf(ids[i])), S_OK);
    return ids;
}

struct Count {
    CDbManager* manager;
    int read = 0;
};

HRESULT ReadBack(uint32_t id, int, void* data)
{
    auto* count = static_cast<Count*>(data);
    uint8_t* buffer = nullptr;
    uint32_t n = 0;
    const HRESULT hr = count->manager->ReadRecord(id, buffer, n, CDbManager::kNoLimit);
    std::unique_ptr<uint8_t[]> owned(buffer);
    count->read += SUCCEEDED(hr) && n >= 28 && U32(std::vector<uint8_t>(buffer, buffer + 4), 0) == 0xF197120E;
    return hr;
}

// The host's manager works in one session, another process changes the file,
// and the host works in a second session: with its manager kept open, or
// opened afresh for the second session (nothing of the first kept).
std::vector<uint8_t> HostAndOther(const std::filesystem::path& path, bool reopen, int& live)
{
    CDbManager host;
    CreateAndOpen(host, path);
    host.SetFlushAfterWrite(FALSE);
    std::vector<uint32_t> mine;
    {
        CDbManager::ScopedLock session(host);
        mine = AddSome(host, 60, 1);
    }
    const pid_t child = fork();
    if (child == 0) {
        CDbManager other;
        bool ok = SUCCEEDED(other.Open(W(path), FALSE)) && SUCCEEDED(other.ValidateHeader());
        other.SetFlushAfterWrite(FALSE);
        CDbManager::ScopedLock session(other);
        // Takes free slots and free blocks of the host's first session, frees
        // others and moves some records to larger blocks.
        AddSome(other, 12, 100);
        for (size_t i = 1; ok && i < 30; i += 6)
            ok = SUCCEEDED(other.DeleteRecordSlot(mine[i], TableOf(mine[i])));
        for (size_t i = 2; ok && i < 30; i += 9) {
            auto record = Body(40, 7);
            ok = SUCCEEDED(other.WriteRecord(mine[i], record.data(), uint32_t(record.size())));
        }
        _exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (reopen) {
        host.Close();
        EXPECT_EQ(host.Open(W(path), FALSE), S_OK);
        EXPECT_EQ(host.ValidateHeader(), S_OK);
    }
    {
        CDbManager::ScopedLock session(host);
        AddSome(host, 30, 200);
        EXPECT_EQ(host.GetStore().CheckHeap(), S_OK);
    }
    Count count{&host};
    EXPECT_EQ(host.EnumerateEvents(ReadBack, &count, 0), S_OK);
    EXPECT_EQ(host.EnumerateTasks(ReadBack, &count, 0), S_OK);
    live = count.read;
    host.Close();
    auto bytes = ReadFileBytes(path);
    std::fill(bytes.begin() + 48, bytes.begin() + 56, 0);
    return bytes;
}

}  // namespace

TEST(SessionCache, ChangesOfAnotherProcessBetweenTwoSessionsAreSeen)
{
    TempDir dir;
    int keptLive = 0;
    int freshLive = 0;
    const auto kept = HostAndOther(dir / "kept.zq0", false, keptLive);
    const auto fresh = HostAndOther(dir / "fresh.zq0", true, freshLive);
    // 40 of the host's first 60, less the other's 5 deletions, 8 of its 12, 20 of the host's next 30.
    EXPECT_EQ(keptLive, 40 - 5 + 8 + 20);
    EXPECT_EQ(freshLive, keptLive);
    EXPECT_EQ(IntegrityWalk(kept), "");
    EXPECT_EQ(kept, fresh);
}

namespace {

// A file whose first record's index entry points into a free block, as damage
// may leave it: a rewrite of that record lands on the free block's links.
std::vector<uint8_t> DamagedFile(const std::filesystem::path& path, uint32_t& damagedId)
{
    CDbManager m;
    CreateAndOpen(m, path);
    std::vector<uint32_t> ids;
    for (uint32_t blocks : {1u, 10u, 1u}) {
        auto record = Body(blocks, 5);
        uint32_t id = 0;
        EXPECT_EQ(m.AddRecord(0, record.data(), uint32_t(record.size()), id), S_OK);
        ids.push_back(id);
    }
    const uint32_t freed = Layout(ReadFileBytes(path)).Position(ids[1]);
    EXPECT_EQ(m.DeleteRecordSlot(ids[1], 0), S_OK);
    m.Close();
    auto bytes = ReadFileBytes(path);
    Put(bytes, Layout(bytes).Entry(ids[0]), freed);
    WriteFileBytes(path, bytes);
    damagedId = ids[0];
    return bytes;
}

}  // namespace

// A write that lands on a free block outside the heap's own steps is seen by
// the next allocation of the same session as by one of a new session: the
// free list kept in memory does not hide it.
TEST(SessionCache, AWriteIntoAFreeBlockIsSeenByTheNextAllocation)
{
    TempDir dir;
    // Both files are created in the same second, so their headers' creation times agree.
    platform::ManualClock clock(platform::kUnixEpochTicks + 1709622489LL * 10000000);
    platform::ScopedClock useClock(clock);
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::vector<HRESULT>> results;
    for (bool oneSession : {false, true}) {
        const auto path = dir / (oneSession ? "one.zq0" : "each.zq0");
        uint32_t damaged = 0;
        DamagedFile(path, damaged);
        CDbManager m;
        ASSERT_EQ(m.Open(W(path), FALSE), S_OK);
        ASSERT_EQ(m.ValidateHeader(), S_OK);
        m.SetFlushAfterWrite(FALSE);
        std::unique_ptr<CDbManager::ScopedLock> session;
        if (oneSession)
            session = std::make_unique<CDbManager::ScopedLock>(m);
        std::vector<HRESULT> steps;
        uint32_t id = 0;
        // Too large for the free block: the walk passes it and appends.
        auto large = Body(20, 1);
        steps.push_back(m.AddRecord(0, large.data(), uint32_t(large.size()), id));
        auto small = Body(1, 2);
        steps.push_back(m.WriteRecord(damaged, small.data(), uint32_t(small.size())));
        // Would fit the free block, whose links the rewrite overwrote.
        auto fits = Body(1, 3);
        steps.push_back(m.AddRecord(0, fits.data(), uint32_t(fits.size()), id));
        session.reset();
        m.Close();
        results.push_back(steps);
        files.push_back(ReadFileBytes(path));
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[0], (std::vector<HRESULT>{S_OK, S_OK, E_STORE_CORRUPT}));
    EXPECT_EQ(files[1], files[0]);
}

namespace {

struct Write {
    uint32_t position;
    size_t n;
};

// The writes the add of `record` makes, its id and its block's payload.
std::vector<Write> AddWrites(CDbManager& m, std::vector<uint8_t> record, uint32_t& id, uint32_t& payload)
{
    std::vector<Write> writes;
    m.GetStore().writeFaultHook = [&](uint32_t position, size_t n) {
        writes.push_back({position, n});
        return S_OK;
    };
    EXPECT_EQ(m.AddRecord(0, record.data(), uint32_t(record.size()), id), S_OK);
    m.GetStore().writeFaultHook = nullptr;
    EXPECT_EQ(m.GetStore().GetObjectPosition(id, payload), S_OK);
    EXPECT_EQ(m.GetStore().UnlockObject(id), S_OK);
    return writes;
}

}  // namespace

// A block taken whole from further down the free list changes no field of
// the heap header, which is then not written again; a record that takes the
// front of a larger free block goes out in one write with the free head the
// split leaves right after it, its slack as zeros.
TEST(SessionCache, AnAddIntoAFreeBlockWritesNoMoreThanItChanges)
{
    TempDir dir;
    CDbManager m;
    CreateAndOpen(m, dir / "heap.zq0");
    m.SetFlushAfterWrite(FALSE);
    CDbManager::ScopedLock session(m);
    std::vector<uint32_t> ids;
    std::vector<uint32_t> payloads;
    for (uint32_t blocks : {1, 1, 10, 1, 40, 1}) {
        uint32_t id = 0;
        uint32_t payload = 0;
        AddWrites(m, Body(blocks, uint8_t(blocks)), id, payload);
        ids.push_back(id);
        payloads.push_back(payload);
    }
    // The free list runs: the first record's block, then the 10-block one's.
    for (size_t i : {2, 0})
        ASSERT_EQ(m.DeleteRecordSlot(ids[i], 0), S_OK);
    uint32_t id = 0;
    uint32_t payload = 0;
    auto writes = AddWrites(m, Body(10, 8), id, payload);
    EXPECT_EQ(payload, payloads[2]);
    EXPECT_TRUE(std::none_of(writes.begin(), writes.end(), [](const Write& w) { return w.position < 80; }));

    ASSERT_EQ(m.DeleteRecordSlot(ids[4], 0), S_OK);
    const auto small = Body(1, 7);
    writes = AddWrites(m, small, id, payload);
    EXPECT_EQ(payload, payloads[4]);
    const uint32_t size = BlockSizeFor(uint32_t(small.size()));
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                            [&](const Write& w) { return w.position == payload - kBlockHeadSize && w.n == size + 17; }),
              1);
    std::vector<uint8_t> slack(size - kBlockHeadSize - small.size(), 0xAA);
    ASSERT_EQ(m.GetStore().ReadAt(payload + uint32_t(small.size()), slack.data(), slack.size()), S_OK);
    EXPECT_EQ(slack, std::vector<uint8_t>(slack.size(), 0));
    EXPECT_EQ(m.GetStore().CheckHeap(), S_OK);
}
