/*
 * Writes damaged copies of small data files and checks that readers and writers handle them.
 * BaseFile and ItemsFile build the files through CDbManager. ReadEverything drives every read
 * path, and List loads each live item through the two enumerators. The first test damages one
 * structure at a time, found through Layout, and states the listing's exact result. The second
 * applies thousands of seeded random changes. Both require that readers leave every byte of the
 * file as it was and that a failed add or delete changes nothing.
 */
#include "common/DataFileFixture.h"

#include "calendar/EventObj.h"
#include "calendar/TaskObj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace qmtr::test;

namespace {

// Carries the manager and a count of successful reads through the enumerators' void* argument.
struct Walk {
    CDbManager* manager;
    int records = 0;
};

HRESULT ReadEach(uint32_t id, int, void* data)
{
    auto* walk = static_cast<Walk*>(data);
    // Each record is read both without a limit and with a limit of 164. delete[] on a null buffer
    // does nothing, so the buffer is freed whether or not the read worked.
    for (int32_t limit : {CDbManager::kNoLimit, 164}) {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        if (SUCCEEDED(walk->manager->ReadRecord(id, buffer, count, limit)))
            ++walk->records;
        delete[] buffer;
    }
    // Always returns S_OK, so one bad record does not end the walk.
    return S_OK;
}

// Everything a reader does with a file: open, check, walk, read.
void ReadEverything(CDbManager& m, const std::filesystem::path& path, bool readOnly)
{
    // Past the open, every result is ignored so that each later path still runs on a damaged file.
    if (FAILED(m.Open(W(path), readOnly)))
        return;
    m.ValidateHeader();
    m.GetStoredFileName();
    uint8_t block[88];
    m.ReadHeaderBlock(2, block, sizeof block);
    Walk walk{&m};
    m.EnumerateEvents(ReadEach, &walk, 2);
    m.EnumerateTasks(ReadEach, &walk, 2);
    int32_t counts[2];
    m.CountRecords(1, 0, counts);
    // These ids are read whether or not they exist in the file.
    for (uint32_t id : {1u, 2u, 3u, 0x4444u}) {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        m.ReadRecord(id, buffer, count, CDbManager::kNoLimit);
        delete[] buffer;
    }
    m.GetStore().CheckHeap();
}

// Adds 24 records of cycling sizes, with every third (i % 3 == 0) in the task table. It then
// deletes slots 0, 5, 10, 15 and 20, marks the event slot of ids[1] deleted, and writes a
// categories record.
std::vector<uint8_t> BaseFile(const std::filesystem::path& path)
{
    CDbManager m;
    CreateAndOpen(m, path);
    m.SetFlushAfterWrite(FALSE);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 24; ++i) {
        auto r = MakeRecord(0xF197120E, 1 + i % 7, uint8_t(i));
        uint32_t id = 0;
        EXPECT_EQ(
            m.AddRecord(i % 3 ? CDbManager::kEventTableId : CDbManager::kTaskTableId, r.data(), uint32_t(r.size()), id),
            S_OK);
        ids.push_back(id);
    }
    // The table must be the one the record was added to, so the same i % 3 rule picks it.
    for (int i = 0; i < 24; i += 5)
        EXPECT_EQ(m.DeleteRecordSlot(ids[i], i % 3 ? CDbManager::kEventTableId : CDbManager::kTaskTableId), S_OK);
    EXPECT_EQ(m.SetEventSlot(ids[1], CDbManager::kSlotDeleted), S_OK);
    auto c = MakeRecord(0x11, 3, 1);
    EXPECT_EQ(m.WriteCategoriesRecord(c.data(), uint32_t(c.size())), S_OK);
    m.Close();
    return ReadFileBytes(path);
}

// A listing as the host makes it: every live item of both tables, each loaded
// during the walk; an item deleted meanwhile is skipped.
template <class Item>
HRESULT ListInto(uint32_t id, int kind, void* data, HRESULT (CDbManager::*load)(Item&, const CLoadItemParams*))
{
    auto* listing = static_cast<std::pair<CDbManager*, std::vector<std::string>>*>(data);
    // Entries the enumerator reports with kind 2 are passed over.
    if (kind == 2)
        return S_OK;
    Item item(id);
    const HRESULT hr = (listing->first->*load)(item, nullptr);
    // An item that is gone counts as skipped. Any other failure is returned and ends the walk.
    if (hr == E_NO_DATA || hr == E_RECORD_NOT_FOUND)
        return S_OK;
    if (SUCCEEDED(hr))
        listing->second.push_back(platform::ToUtf8(item.GetSubject()));
    return hr;
}

HRESULT List(const std::filesystem::path& path, std::vector<std::string>& subjects)
{
    subjects.clear();
    CDbManager m;
    // The listing opens read-only, so a damaged file is never written.
    HRESULT hr = m.Open(W(path), TRUE);
    if (SUCCEEDED(hr))
        hr = m.ValidateHeader();
    std::pair<CDbManager*, std::vector<std::string>> listing{&m, {}};
    if (SUCCEEDED(hr))
        hr = m.EnumerateEvents([](uint32_t id, int kind,
                                  void* data) { return ListInto<CEventObj>(id, kind, data, &CDbManager::LoadEvent); },
                               &listing, 2);
    if (SUCCEEDED(hr))
        hr = m.EnumerateTasks(
            [](uint32_t id, int kind, void* data) { return ListInto<CTaskObj>(id, kind, data, &CDbManager::LoadTask); },
            &listing, 2);
    // Whatever was listed before a failure is still returned. Sorting makes the result independent
    // of table order.
    subjects = listing.second;
    std::sort(subjects.begin(), subjects.end());
    return hr;
}

HRESULT AddTask(const std::filesystem::path& path, const char16_t* subject)
{
    CDbManager m;
    HRESULT hr = m.Open(W(path), FALSE);
    if (SUCCEEDED(hr))
        hr = m.ValidateHeader();
    CTaskObj task;
    task.SetSubject(subject);
    // The task is saved only when the open and the header check both succeed; otherwise the first
    // error is returned.
    return SUCCEEDED(hr) ? m.SaveTask(task, FALSE) : hr;
}

// Three events (the second deleted and kept) and two tasks, with the subjects
// the listing shows.
std::vector<uint8_t> ItemsFile(const std::filesystem::path& path)
{
    CDbManager m;
    CreateAndOpen(m, path);
    for (const char16_t* subject : {u"E16", u"E17", u"E18"}) {
        CEventObj e;
        e.SetSubject(subject);
        e.SetStart(COleDateTime(2026, 3, 1, 10, 0, 0));
        EXPECT_EQ(m.SaveEvent(e, FALSE), S_OK);
        // E17 is deleted right after its save, so its record is still in the file but not listed.
        if (WString(subject) == u"E17") {
            EXPECT_EQ(m.DeleteEvent(e, nullptr, FALSE, FALSE, 0), S_OK);
        }
    }
    for (const char16_t* subject : {u"T10", u"T11"}) {
        CTaskObj t;
        t.SetSubject(subject);
        EXPECT_EQ(m.SaveTask(t, FALSE), S_OK);
    }
    m.Close();
    return ReadFileBytes(path);
}

}  // namespace

// One damaged structure at a time. A listing either fails with the damaged-file
// code or shows every item that is still whole; an add either works or fails
// without changing a byte; a listing never changes a byte.
TEST(Corruption, DamagedStructuresAreErrorsNeverLostItems)
{
    TempDir dir;
    const auto path = dir / "items.zq0";
    const auto base = ItemsFile(path);
    std::vector<std::string> subjects;
    ASSERT_EQ(List(path, subjects), S_OK);
    ASSERT_EQ(subjects, (std::vector<std::string>{"E16", "E18", "T10", "T11"}));
    const Layout at(base);
    // Layout gives the positions of the records that List shows as E16, E18 and T10, and of the
    // two tables' blocks.
    const uint32_t e16 = at.Position(16), e18 = at.Position(18), t10 = at.Position(0x100010);
    const uint32_t events = at.Position(0), tasks = at.Position(0x100000);
    const HRESULT corrupt = E_STORE_CORRUPT;
    const std::vector<std::string> all = {"E16", "E18", "T10", "T11"};

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        HRESULT list;                     // the listing's result
        std::vector<std::string> listed;  // what it shows when it works
    };
    const Case cases[] = {
        {"zeroed directory pointer", [&](auto& b) { Put(b, at.root + 4, 0); }, corrupt, {}},
        {"zeroed index page pointer of events", [&](auto& b) { Put(b, at.directory[0] + 4, 0); }, corrupt, {}},
        {"zeroed index page pointer of tasks", [&](auto& b) { Put(b, at.directory[1] + 4, 0); }, corrupt, {}},
        {"swapped index page pointers",
         [&](auto& b) { Swap(b, at.directory[0] + 4, at.directory[1] + 4, 4); },
         corrupt,
         {}},
        {"root tag", [&](auto& b) { b[at.root] ^= 1; }, corrupt, {}},
        {"index page tag", [&](auto& b) { b[at.page[1]] ^= 1; }, corrupt, {}},
        {"zeroed event table entry", [&](auto& b) { std::fill_n(b.begin() + at.Entry(0), 6, 0); }, corrupt, {}},
        {"zeroed event table position", [&](auto& b) { Put(b, at.Entry(0), 0); }, corrupt, {}},
        {"zeroed task table entry", [&](auto& b) { std::fill_n(b.begin() + at.Entry(0x100000), 6, 0); }, corrupt, {}},
        {"zeroed record entry", [&](auto& b) { std::fill_n(b.begin() + at.Entry(18), 6, 0); }, corrupt, {}},
        {"zeroed record position", [&](auto& b) { Put(b, at.Entry(0x100011), 0); }, corrupt, {}},
        {"swapped record entries", [&](auto& b) { Swap(b, at.Entry(16), at.Entry(18), 6); }, S_OK, all},
        {"live slot zeroed", [&](auto& b) { Put(b, at.Slot(18), 0); }, S_OK, {"E16", "T10", "T11"}},
        {"free slot made live", [&](auto& b) { Put(b, at.Slot(19), CDbManager::kSlotLive); }, corrupt, {}},
        {"slot made a stray value", [&](auto& b) { Put(b, at.Slot(0x100012), 0x41414141); }, corrupt, {}},
        {"slot words swapped", [&](auto& b) { Swap(b, at.Slot(18), at.Slot(20), 4); }, corrupt, {}},
        {"zeroed record block head", [&](auto& b) { std::fill_n(b.begin() + e16 - 9, 9, 0); }, E_STORE_BAD_BLOCK, {}},
        {"record block beyond the data", [&](auto& b) { Put(b, t10 - 9, 0x7FFFFFF0); }, E_STORE_BAD_BLOCK, {}},
        {"zeroed table block head", [&](auto& b) { std::fill_n(b.begin() + tasks - 9, 9, 0); }, corrupt, {}},
        {"table block head misplaced", [&](auto& b) { Put(b, at.Entry(0), events + 16); }, corrupt, {}},
        {"end of data beyond the file", [&](auto& b) { Put(b, 68, U32(b, 68) + 4096); }, corrupt, {}},
        {"free list head astray", [&](auto& b) { Put(b, 72, e18 - 9 + 16); }, S_OK, all},
        {"cut tail", [&](auto& b) { b.resize(b.size() - 40); }, corrupt, {}},
    };
    // The file is removed and written fresh for each case, so no case sees another's damage.
    for (const auto& c : cases) {
        auto bytes = base;
        c.damage(bytes);
        std::filesystem::remove(path);
        WriteFileBytes(path, bytes);
        EXPECT_EQ(List(path, subjects), c.list) << c.name;
        if (c.list == S_OK) {
            EXPECT_EQ(subjects, c.listed) << c.name;
        }
        EXPECT_EQ(ReadFileBytes(path), bytes) << c.name << ": a listing changed the file";
        // Retried adds: each fails leaving every byte, or works.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto before = ReadFileBytes(path);
            const HRESULT added = AddTask(path, u"New");
            if (FAILED(added)) {
                EXPECT_EQ(ReadFileBytes(path), before) << c.name << ": a failed add changed the file";
            }
        }
    }
}

// Thousands of damaged copies of a small file: every one is read without a
// crash, a hang or a huge allocation, and a read-only reader never changes it.
TEST(Corruption, SeededDamageIsReadSafely)
{
    TempDir dir;
    auto base = BaseFile(dir / "base.zq0");
    ASSERT_EQ(IntegrityWalk(base), "");
    auto path = dir / "damaged.zq0";
    // A fixed seed makes every damaged copy repeatable.
    std::mt19937 random(20261214);
    // These are values next to boundaries, including the signed and unsigned 32-bit limits.
    const uint32_t edges[] = {0, 1, 15, 16, 17, 2047, 2048, 2057, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
    // The structures that matter most: header fields, the heap and the index's first pages.
    const std::pair<size_t, size_t> regions[] = {{0, 116},     {1024, 1056},   {1920, 2048},        {2048, 2200},
                                                 {2200, 4000}, {27760, 28900}, {53392, base.size()}};
    const int rounds = 2500;
    int opened = 0;
    for (int round = 0; round < rounds; ++round) {
        auto bytes = base;
        // Kind 0 cuts the file short. Kind 1 XORs bytes with a non-zero mask. Kind 2 writes an
        // edge value. Kind 3 writes a random word.
        int kind = random() % 4;
        if (kind == 0) {
            bytes.resize(random() % bytes.size());
        } else {
            auto [from, to] = regions[random() % std::size(regions)];
            int changes = 1 + random() % 4;
            for (int i = 0; i < changes; ++i) {
                size_t at = from + random() % (to - from - 4);
                if (kind == 1) {
                    bytes[at] ^= uint8_t(1 + random() % 255);
                } else {
                    uint32_t v = kind == 2 ? edges[random() % std::size(edges)] : uint32_t(random());
                    std::memcpy(bytes.data() + (at & ~size_t(3)), &v, 4);
                }
            }
        }
        // A new file each time: truncating one with unwritten pages makes the file system flush it.
        std::filesystem::remove(path);
        WriteFileBytes(path, bytes);
        {
            CDbManager m;
            ReadEverything(m, path, true);
            opened += m.IsStoreOpen();
        }
        ASSERT_EQ(ReadFileBytes(path), bytes) << "round " << round;
        // Every eighth round also opens the damaged file for writing and tries an add and a
        // delete.
        if (round % 8 == 0) {
            // Writers on damaged files fail cleanly: a failed change leaves every byte.
            CDbManager m;
            ReadEverything(m, path, false);
            m.SetFlushAfterWrite(FALSE);
            auto r = MakeRecord(1, 2, 3);
            uint32_t id = 0;
            auto before = ReadFileBytes(path);
            if (FAILED(m.AddRecord(CDbManager::kEventTableId, r.data(), uint32_t(r.size()), id))) {
                ASSERT_EQ(ReadFileBytes(path), before) << "round " << round;
            }
            before = ReadFileBytes(path);
            if (FAILED(m.DeleteRecordSlot(16, 0))) {
                ASSERT_EQ(ReadFileBytes(path), before) << "round " << round;
            }
        }
    }
    EXPECT_GT(opened, rounds / 2);
}
