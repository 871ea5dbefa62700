#include "DataFileFixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace qmtr::test;

namespace {

struct Walk {
    CDbManager* manager;
    int records = 0;
};

HRESULT ReadEach(uint32_t id, int, void* data)
{
    auto* walk = static_cast<Walk*>(data);
    for (int32_t limit : {CDbManager::kNoLimit, 164}) {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        if (SUCCEEDED(walk->manager->ReadRecord(id, buffer, count, limit)))
            ++walk->records;
        delete[] buffer;
    }
    return S_OK;
}

// Everything a reader does with a file: open, check, walk, read.
void ReadEverything(CDbManager& m, const std::filesystem::path& path, bool readOnly)
{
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
    for (uint32_t id : {1u, 2u, 3u, 0x4444u}) {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        m.ReadRecord(id, buffer, count, CDbManager::kNoLimit);
        delete[] buffer;
    }
    m.GetStore().CheckHeap();
}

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
    for (int i = 0; i < 24; i += 5)
        EXPECT_EQ(m.DeleteRecordSlot(ids[i], i % 3 ? CDbManager::kEventTableId : CDbManager::kTaskTableId), S_OK);
    EXPECT_EQ(m.SetEventSlot(ids[1], CDbManager::kSlotDeleted), S_OK);
    auto c = MakeRecord(0x11, 3, 1);
    EXPECT_EQ(m.WriteCategoriesRecord(c.data(), uint32_t(c.size())), S_OK);
    m.Close();
    return ReadFileBytes(path);
}

}  // namespace

// Thousands of damaged copies of a small file: every one is read without a
// crash, a hang or a huge allocation, and a read-only reader never changes it.
TEST(Corruption, SeededDamageIsReadSafely)
{
    TempDir dir;
    auto base = BaseFile(dir / "base.zq0");
    ASSERT_EQ(IntegrityWalk(base), "");
    auto path = dir / "damaged.zq0";
    std::mt19937 random(20261214);
    const uint32_t edges[] = {0, 1, 15, 16, 17, 2047, 2048, 2057, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
    // The structures that matter most: header fields, the heap and the index's first pages.
    const std::pair<size_t, size_t> regions[] = {{0, 116},     {1024, 1056},   {1920, 2048},        {2048, 2200},
                                                 {2200, 4000}, {27760, 28900}, {53392, base.size()}};
    const int rounds = 2500;
    int opened = 0;
    for (int round = 0; round < rounds; ++round) {
        auto bytes = base;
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
        if (round % 8 == 0) {
            // Writers on damaged files must fail cleanly as well.
            CDbManager m;
            ReadEverything(m, path, false);
            auto r = MakeRecord(1, 2, 3);
            uint32_t id = 0;
            m.SetFlushAfterWrite(FALSE);
            m.AddRecord(CDbManager::kEventTableId, r.data(), uint32_t(r.size()), id);
            m.DeleteRecordSlot(16, 0);
        }
    }
    EXPECT_GT(opened, rounds / 2);
}
