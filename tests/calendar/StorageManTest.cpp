/*
 * Exercises CDbManager on a store file created fresh for each test: slot allocation in the event
 * and task tables, walks over slots by mode, adding, reading and rewriting enciphered records,
 * what a read-only open allows, failed writes, and the change-flag and type-time bookkeeping. The
 * fixture creates and opens the file in SetUp. Read and Add wrap ReadRecord and AddRecord so a
 * test can check a return code in one line. Tests that change the file end with Close and run
 * IntegrityWalk over its bytes, expecting an empty report. Several tests reopen the same path,
 * read-only when Open is passed TRUE, and call ValidateHeader before use.
 */
#include "common/DataFileFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace qmtr::test;

namespace {

// Callback state for the walks: calls keeps each (id, kind) pair in the order visited, and results
// maps an id to the HRESULT the callback returns for it.
struct Seen {
    std::vector<std::pair<uint32_t, int>> calls;
    std::map<uint32_t, HRESULT> results;
};

// Has the callback shape the Enumerate methods take, and data must point to a Seen. Ids missing
// from results answer S_OK, so a single entry makes one chosen record fail.
HRESULT RecordVisit(uint32_t id, int kind, void* data)
{
    auto* seen = static_cast<Seen*>(data);
    seen->calls.emplace_back(id, kind);
    auto it = seen->results.find(id);
    return it == seen->results.end() ? S_OK : it->second;
}

class Manager : public ::testing::Test {
protected:
    // Every test starts from its own newly created file, opened writable.
    void SetUp() override
    {
        path = dir / "m.zq0";
        CreateAndOpen(manager, path);
    }
    // Returns the record's bytes, or an empty vector when ReadRecord hands back no buffer. The
    // buffer goes into a unique_ptr before anything else, so it is released with delete[] even
    // when the code returned is not the one expected.
    std::vector<uint8_t> Read(uint32_t id, int32_t limit = CDbManager::kNoLimit, HRESULT expected = S_OK)
    {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(manager.ReadRecord(id, buffer, count, limit), expected);
        std::unique_ptr<uint8_t[]> owned(buffer);
        return buffer ? std::vector<uint8_t>(buffer, buffer + count) : std::vector<uint8_t>();
    }
    uint32_t Add(uint32_t table, uint8_t seed)
    {
        // A small record of two units under the same tag used elsewhere; only the seed changes
        // between calls.
        auto r = MakeRecord(0xF197120E, 2, seed);
        uint32_t id = 0;
        // On failure the EXPECT reports it, and the id returned is whatever AddRecord left,
        // starting from 0.
        EXPECT_EQ(manager.AddRecord(table, r.data(), uint32_t(r.size()), id), S_OK);
        return id;
    }

    TempDir dir;
    std::filesystem::path path;
    CDbManager manager;
};

}  // namespace

TEST_F(Manager, SlotsAreReservedFromTheLowestFreeIndexAndTablesGrow)
{
    // Flushing after each write is off; the file is examined only after Close.
    manager.SetFlushAfterWrite(FALSE);
    uint32_t id = 0;
    ASSERT_EQ(manager.AllocateEventSlot(id), S_OK);
    // The first event id is 16 and the first task id is 0x100010, so the ids below 16 in each
    // table are never handed out.
    EXPECT_EQ(id, 16u);
    ASSERT_EQ(manager.AllocateTaskSlot(id), S_OK);
    EXPECT_EQ(id, 0x100010u);

    // The first growth gives 128 slots and a few more from the block's rounding (129).
    uint32_t last = 16;
    // With 16 already taken, the 128 further calls use 17 through 144 and fill all 129 slots, so
    // last ends at 144.
    for (int i = 1; i < 129; ++i)
        ASSERT_EQ(manager.AllocateEventSlot(last), S_OK);
    EXPECT_EQ(last, 16u + 128);
    // Slot 20 is moved from reserved to live to show that growing the table copies old values
    // rather than resetting them.
    ASSERT_EQ(manager.SetEventSlot(20, CDbManager::kSlotLive), S_OK);
    ASSERT_EQ(manager.AllocateEventSlot(id), S_OK);  // full: grows by 128
    EXPECT_EQ(id, 16u + 129);
    uint32_t value = 0;
    ASSERT_EQ(manager.GetSlot(20, 0, value), S_OK);
    EXPECT_EQ(value, CDbManager::kSlotLive);  // old slots kept
    ASSERT_EQ(manager.GetSlot(17, 0, value), S_OK);
    EXPECT_EQ(value, CDbManager::kSlotReserved);
    // 16 + 130 lies past slot 145, the one just handed out, inside the new growth.
    ASSERT_EQ(manager.GetSlot(16 + 130, 0, value), S_OK);
    EXPECT_EQ(value, 0u);  // new ones free
    // A freed slot is reused first.
    ASSERT_EQ(manager.SetEventSlot(18, CDbManager::kSlotFree), S_OK);
    ASSERT_EQ(manager.AllocateEventSlot(id), S_OK);
    EXPECT_EQ(id, 18u);
    manager.Close();
    EXPECT_EQ(IntegrityWalk(ReadFileBytes(path)), "");
}

TEST_F(Manager, WalksSelectSlotsByMode)
{
    // The values are chosen so that each mode meets a live, a deleted, a reserved and a free slot,
    // plus one other nonzero value (0x1234).
    const std::pair<uint32_t, uint32_t> slotValues[] = {
        {16, CDbManager::kSlotLive},
        {17, CDbManager::kSlotDeleted},
        {18, CDbManager::kSlotReserved},
        {19, 0},
        {20, 0x1234},
        {21, CDbManager::kSlotLive},
    };
    // Ids 16 to 21 must be allocated before SetEventSlot accepts them; the loop count matches the
    // table above.
    for (size_t i = 0; i < std::size(slotValues); ++i) {
        uint32_t id = 0;
        ASSERT_EQ(manager.AllocateEventSlot(id), S_OK);
    }
    for (auto [id, value] : slotValues)
        ASSERT_EQ(manager.SetEventSlot(id, value), S_OK);
    struct Case {
        int mode;
        std::vector<std::pair<uint32_t, int>> calls;
    };
    // Mode 0 reports live slots only, mode 1 reports deleted slots only, and mode 2 reports every
    // slot that is neither free nor reserved; the value at 20 is reported as kind 1, like a live
    // slot.
    const Case cases[] = {
        {0, {{16, 1}, {21, 1}}},
        {1, {{17, 2}}},
        {2, {{16, 1}, {17, 2}, {20, 1}, {21, 1}}},
    };
    for (const auto& c : cases) {
        Seen seen;
        EXPECT_EQ(manager.EnumerateEvents(RecordVisit, &seen, c.mode), S_OK);
        EXPECT_EQ(seen.calls, c.calls) << c.mode;
    }
    int32_t counts[2];
    // counts[0] is 3 for ids 16, 20 and 21, and counts[1] is 1 for id 17: the same split that mode
    // 2 reports as kinds 1 and 2.
    EXPECT_EQ(manager.CountRecords(1, 2, counts), S_OK);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 1);
    // A first argument of 3 is refused, and so are the arguments of the EnumerateByType call
    // below.
    EXPECT_EQ(manager.CountRecords(3, 2, counts), E_BAD_ARGUMENTS);
    EXPECT_EQ(manager.EnumerateByType(0, 2, RecordVisit, nullptr), E_BAD_ARGUMENTS);

    // A callback failure ends the walk and is returned.
    Seen seen;
    seen.results[17] = E_NO_DATA;
    // Mode 2 visits 16 and then 17. The failure at 17 stops the walk, so only two calls are
    // recorded and 20 and 21 are never reached.
    EXPECT_EQ(manager.EnumerateEvents(RecordVisit, &seen, 2), E_NO_DATA);
    EXPECT_EQ(seen.calls.size(), 2u);

    // On a read-only store soft failures do not end it; 0x80040509 is not returned.
    manager.Close();
    // TRUE reopens the same file read-only, which changes how callback failures are treated.
    ASSERT_EQ(manager.Open(W(path), TRUE), S_OK);
    Seen soft;
    soft.results[17] = E_NO_DATA;
    // Here E_NO_DATA is swallowed: all four slots are visited and the walk reports S_OK.
    EXPECT_EQ(manager.EnumerateEvents(RecordVisit, &soft, 2), S_OK);
    EXPECT_EQ(soft.calls.size(), 4u);
    Seen other;
    other.results[16] = MakeHResult(0x80040505u);
    // This code does not stop the walk either, so all four slots are visited, but it is still the
    // value returned.
    EXPECT_EQ(manager.EnumerateEvents(RecordVisit, &other, 2), MakeHResult(0x80040505u));
    EXPECT_EQ(other.calls.size(), 4u);
    Seen hard;
    hard.results[16] = E_FAIL;
    // E_FAIL ends the walk at once, after the first slot.
    EXPECT_EQ(manager.EnumerateEvents(RecordVisit, &hard, 2), E_FAIL);
    EXPECT_EQ(hard.calls.size(), 1u);
}

TEST_F(Manager, RecordsReadBackWholeOrAsTheirPlainHead)
{
    auto record = MakeRecord(0xF197120E, 12, 3);  // 204 bytes
    // A plain copy is kept for the comparisons, because the test checks only refused writes for
    // leaving the caller's buffer untouched.
    const auto plain = record;
    uint32_t id = 0;
    ASSERT_EQ(manager.AddRecord(CDbManager::kEventTableId, record.data(), uint32_t(record.size()), id), S_OK);
    auto whole = Read(id);
    // A whole read deciphers the record and may return more bytes than were written, so only the
    // prefix is compared.
    ASSERT_GE(whole.size(), plain.size());
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + plain.size()), plain);
    // A limit returns just the first bytes as stored: the 12 plain bytes of tag, length and head
    // length, then data that is still enciphered up to byte 164.
    auto head = Read(id, 164);
    ASSERT_EQ(head.size(), 164u);
    EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 12),
              std::vector<uint8_t>(plain.begin(), plain.begin() + 12));
    EXPECT_NE(head, std::vector<uint8_t>(plain.begin(), plain.begin() + 164));  // still enciphered

    // A shorter rewrite stays in its block; a longer one moves and frees the old block.
    auto bytes = ReadFileBytes(path);
    auto smaller = MakeRecord(0xF197120E, 4, 9);
    // Four units are fewer than the twelve stored first, so this rewrite fits in the existing
    // block.
    ASSERT_EQ(manager.WriteRecord(id, smaller.data(), uint32_t(smaller.size())), S_OK);
    auto larger = MakeRecord(0xF197120E, 40, 1);
    const auto largerPlain = larger;
    ASSERT_EQ(manager.WriteRecord(id, larger.data(), uint32_t(larger.size())), S_OK);
    auto back = Read(id);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + largerPlain.size()), largerPlain);
    // The moved record and the freed old block must still leave the file consistent.
    EXPECT_EQ(IntegrityWalk(ReadFileBytes(path)), "");

    // Records that do not frame are refused before anything is deciphered or written.
    struct Case {
        const char* name;
        uint32_t length, head;
    };
    // Each case overwrites the length at offset 4 and the head length at offset 8 of a 44-byte
    // record. For example, a length of 36 with a head of 12 leaves 24 bytes after the head, which
    // is not whole 16-byte blocks, and 44 + 16 claims 16 bytes the record does not have.
    const Case cases[] = {
        {"length beyond the bytes", 44 + 16, 12},
        {"head below 12", 44, 8},
        {"length below head", 12, 28},
        {"not whole blocks", 36, 12},
    };
    for (const auto& c : cases) {
        auto r = MakeRecord(0x1, 2, 0);
        std::memcpy(r.data() + 4, &c.length, 4);
        std::memcpy(r.data() + 8, &c.head, 4);
        const auto before = r;
        EXPECT_EQ(manager.WriteRecord(id, r.data(), uint32_t(r.size())), E_INVALID_VALUE) << c.name;
        // A refused write leaves the caller's buffer byte for byte as it was, so nothing was
        // deciphered in place.
        EXPECT_EQ(r, before) << c.name;
    }
    // The same faults in a stored record are refused on reading.
    for (const auto& c : cases) {
        // Each pass works on the file that the previous pass left. Both fields are overwritten
        // every time, so only the current case's fault is present.
        manager.Close();
        auto file = ReadFileBytes(path);
        // Follows offsets stored in the file, starting from position 64, to the event table's
        // page; the id's entry at page + 4 + 6 * id gives the record's position in the file.
        uint32_t page = U32(file, U32(file, U32(file, 64) + 4) + 4);
        uint32_t position = U32(file, page + 4 + 6 * id);
        std::memcpy(file.data() + position + 4, &c.length, 4);
        std::memcpy(file.data() + position + 8, &c.head, 4);
        // In the stored copy, a length only 16 bytes past the record may still fall inside its
        // block, so a far larger length is written to make the overrun certain.
        if (std::string(c.name) == "length beyond the bytes") {
            uint32_t huge = 0x7FFFFFF0;
            std::memcpy(file.data() + position + 4, &huge, 4);
        }
        WriteFileBytes(path, file);
        ASSERT_EQ(manager.Open(W(path), FALSE), S_OK);
        ASSERT_EQ(manager.ValidateHeader(), S_OK);
        // The header is valid, so the damage is found only when this record is read.
        Read(id, CDbManager::kNoLimit, E_INVALID_VALUE);
    }
}

TEST_F(Manager, ASlotPastTheTableReadsFreeAndCannotBeSet)
{
    uint32_t id = 0;
    // Only one slot is taken, so the table has 129 slots and id 216 lies past it.
    ASSERT_EQ(manager.AllocateEventSlot(id), S_OK);  // a table of 129 slots
    const uint32_t past = 16 + 200;
    // value starts at 1, so the check shows that GetSlot really wrote the free value.
    uint32_t value = 1;
    EXPECT_EQ(manager.GetSlot(past, CDbManager::kEventTableId, value), S_OK);
    EXPECT_EQ(value, CDbManager::kSlotFree);
    // Setting a slot outside the table is refused; the table does not grow to reach it.
    EXPECT_EQ(manager.SetEventSlot(past, CDbManager::kSlotLive), E_BAD_ARGUMENTS);
    EXPECT_EQ(manager.GetSlot(id, CDbManager::kEventTableId, value), S_OK);
    EXPECT_EQ(value, CDbManager::kSlotReserved);
    manager.Close();
    EXPECT_EQ(IntegrityWalk(ReadFileBytes(path)), "");
}

TEST_F(Manager, ReadOnlyStoresRefuseRecordWritesButNotBlobs)
{
    uint32_t id = Add(CDbManager::kEventTableId, 1);
    manager.Close();
    // A snapshot taken before the read-only open; the file must match it byte for byte at the end.
    auto before = ReadFileBytes(path);
    ASSERT_EQ(manager.Open(W(path), TRUE), S_OK);
    ASSERT_EQ(manager.ValidateHeader(), S_OK);
    auto r = MakeRecord(2, 1, 0);
    uint32_t newId = 0;
    // Adds, rewrites and deletes are all refused outright on a read-only store.
    EXPECT_EQ(manager.AddRecord(CDbManager::kEventTableId, r.data(), uint32_t(r.size()), newId), E_BAD_ARGUMENTS);
    EXPECT_EQ(manager.WriteRecord(id, r.data(), uint32_t(r.size())), E_BAD_ARGUMENTS);
    EXPECT_EQ(manager.DeleteRecordSlot(id, 0), E_BAD_ARGUMENTS);
    EXPECT_EQ(manager.WriteCategoriesRecord(r.data(), uint32_t(r.size())), S_OK);  // a warning, nothing written
    // On a read-only store, a missing id and a record without data both give E_NO_DATA. On a
    // writable store the first gives E_RECORD_NOT_FOUND and the second gives success with no
    // buffer, as the next test shows.
    Read(0x4444, CDbManager::kNoLimit, E_NO_DATA);                                 // missing record
    Read(3, CDbManager::kNoLimit, E_NO_DATA);                                      // record without data
    EXPECT_FALSE(Read(id).empty());
    manager.Close();
    EXPECT_EQ(ReadFileBytes(path), before);
}

TEST_F(Manager, MissingRecordsAndIdsOutsideTheTables)
{
    Read(0x4444, CDbManager::kNoLimit, E_RECORD_NOT_FOUND);
    EXPECT_TRUE(Read(2).empty());  // categories record without data: success and no buffer
    uint32_t id = Add(CDbManager::kEventTableId, 1);
    // Ids 0 to 15 are below the first event id, 16, and cannot be deleted.
    EXPECT_EQ(manager.DeleteRecordSlot(0, 0), E_BAD_ARGUMENTS);  // id 0 is the event table itself
    EXPECT_EQ(manager.DeleteRecordSlot(15, 0), E_BAD_ARGUMENTS);
    EXPECT_EQ(manager.SetEventSlot(16 + 500, CDbManager::kSlotLive), E_BAD_ARGUMENTS);  // beyond the table
    // 0x100010 belongs to the task table, so it cannot be set in the event table. 0x100000 is the
    // task table's own id, as 0 is for events.
    EXPECT_EQ(manager.SetSlot(0x100010, 1, 0), E_BAD_ARGUMENTS);                        // a task id in the event table
    EXPECT_EQ(manager.SetTaskSlot(0x100000, 1), E_BAD_ARGUMENTS);
    // Deleting puts the slot back to 0, the value of a slot never used, rather than kSlotDeleted,
    // so afterwards the id reads as not found.
    EXPECT_EQ(manager.DeleteRecordSlot(id, 0), S_OK);
    Read(id, CDbManager::kNoLimit, E_RECORD_NOT_FOUND);
    uint32_t value = 1;
    EXPECT_EQ(manager.GetSlot(id, 0, value), S_OK);
    EXPECT_EQ(value, 0u);
    uint8_t* buffer = nullptr;
    uint32_t count = 0;
    // A new file has no item types record, which gives success with no buffer.
    EXPECT_EQ(manager.ReadItemTypesRecord(buffer, count), S_OK);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(Manager, FailedAddsLeaveTheFileAsItWas)
{
    manager.SetFlushAfterWrite(FALSE);
    uint32_t first = Add(CDbManager::kEventTableId, 1);
    auto& store = manager.GetStore();
    // The new block goes out first, the slot, entry and heap fields after it.
    for (int failing : {1, 2, 4}) {
        const auto before = ReadFileBytes(path);
        int writes = 0;
        store.writeFaultHook = [&](uint32_t, size_t) {
            // writes counts every write made by this AddRecord call; the hook's arguments are not
            // looked at.
            return ++writes == failing ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : S_OK;
        };
        auto r = MakeRecord(1, 2, 5);
        uint32_t id = 99;
        EXPECT_EQ(manager.AddRecord(CDbManager::kEventTableId, r.data(), uint32_t(r.size()), id),
                  HRESULT_FROM_WIN32(ERROR_DISK_FULL))
            << failing;
        store.writeFaultHook = nullptr;
        // The out id is reset to 0 on failure, overwriting the 99 set above.
        EXPECT_EQ(id, 0u);
        if (failing == 1) {
            // Nothing of the change reached the file, and the store goes on.
            EXPECT_EQ(ReadFileBytes(path), before);
            EXPECT_EQ(store.GetStickyError(), S_OK);
            // The failed attempt used up no id: the next add gets the id right after the first
            // record's.
            EXPECT_EQ(Add(CDbManager::kEventTableId, 2), first + 1);
        } else {
            // A change written in part: the store refuses every later write.
            EXPECT_EQ(store.GetStickyError(), E_STORE_WRITE_REFUSED) << failing;
            EXPECT_EQ(manager.AddRecord(CDbManager::kEventTableId, r.data(), uint32_t(r.size()), id),
                      E_STORE_WRITE_REFUSED);
            manager.Close();
            // Closing and reopening clears the refusal, so the next pass starts from a store that
            // accepts writes.
            ASSERT_EQ(manager.Open(W(path), FALSE), S_OK);
            ASSERT_EQ(manager.ValidateHeader(), S_OK);
        }
    }
    // Failures found before anything is written change nothing either.
    const auto before = ReadFileBytes(path);
    auto unframed = MakeRecord(1, 2, 5);
    // Offset 8 holds the head length, and 2 is below the 12-byte plain head, so framing fails
    // before any write.
    unframed[8] = 2;  // the enciphered part would begin inside the plain head
    uint32_t id = 0;
    EXPECT_EQ(manager.AddRecord(CDbManager::kEventTableId, unframed.data(), uint32_t(unframed.size()), id),
              E_INVALID_VALUE);
    EXPECT_EQ(ReadFileBytes(path), before);
    manager.Close();
    EXPECT_EQ(IntegrityWalk(ReadFileBytes(path)), "");
}

TEST_F(Manager, EventIdsStayBelowTheTaskTable)
{
    manager.SetFlushAfterWrite(FALSE);
    auto& store = manager.GetStore();
    // Ids 16 through 0xFFFFF: one slot for each id below the task table's id, 0x100000.
    const uint32_t usable = 0x100000 - 16;
    uint32_t block = 0;
    // The event table is built by hand, 4 bytes per slot, instead of being grown slot by slot.
    ASSERT_EQ(store.Allocate(4 * usable, block), S_OK);
    uint32_t capacity = 0;
    ASSERT_EQ(store.ReadBlockHeader(block, capacity), S_OK);
    ASSERT_GT(capacity / 4, usable);  // the block rounds up past the last usable slot
    // Every slot is live except index usable - 1 (id 16 + usable - 1 = 0xFFFFF) and index usable;
    // the slots past that are live too.
    std::vector<uint32_t> slotTable(capacity / 4, CDbManager::kSlotLive);
    slotTable[usable - 1] = 0;  // id 0xFFFFF
    slotTable[usable] = 0;      // would be id 0x100000
    ASSERT_EQ(store.WriteAt(block, slotTable.data(), 4 * slotTable.size()), S_OK);
    uint32_t table = 0;
    // Points object 0, the event table, at the new block; the open, set and unlock calls run in
    // that order.
    ASSERT_EQ(store.OpenObject(0, table), S_OK);
    ASSERT_EQ(store.SetObjectPosition(0, block), S_OK);
    ASSERT_EQ(store.UnlockObject(0), S_OK);

    uint32_t id = 0;
    ASSERT_EQ(manager.AllocateEventSlot(id), S_OK);
    EXPECT_EQ(id, 0xFFFFFu);
    // The slot that would be 0x100000 is free, yet allocation stops there, because an event id may
    // not reach the task range. The out id is set to 0.
    EXPECT_EQ(manager.AllocateEventSlot(id), E_TABLE_FULL);
    EXPECT_EQ(id, 0u);
    Seen seen;
    ASSERT_EQ(manager.EnumerateEvents(RecordVisit, &seen, 2), S_OK);
    // Slot 0xFFFFF is now reserved and is skipped, and the live slots past index usable are never
    // visited.
    ASSERT_EQ(seen.calls.size(), usable - 1);      // the reserved last slot is not a record
    EXPECT_EQ(seen.calls.back().first, 0xFFFFEu);  // and nothing past it is walked
}

TEST_F(Manager, ChangeFlagsAndTypeTimes)
{
    struct Case {
        int type, kind;
        BOOL on;
        uint16_t word0, word1;
    };
    // Opening sets both words to all ones; each step starts from the previous one.
    const Case cases[] = {
        {1, 0, FALSE, 0x0000, 0x0000}, {2, 1, TRUE, 0x0001, 0x0000}, {3, 2, TRUE, 0x0201, 0x0000},
        {2, 0, TRUE, 0x0301, 0x0000},  {1, 1, TRUE, 0x03FF, 0x0000}, {1, 2, FALSE, 0x00FF, 0x0000},
        {4, 1, TRUE, 0x00FF, 0x0000},  {2, 3, TRUE, 0x00FF, 0x0000}, {1, 0, TRUE, 0xFFFF, 0xFFFF},
        {3, 0, FALSE, 0xFDFD, 0xFFFF},
    };
    EXPECT_EQ(manager.GetChangeWord(0), 0xFFFF);
    EXPECT_EQ(manager.GetChangeWord(1), 0xFFFF);
    for (const auto& c : cases) {
        manager.SetChangeFlags(c.type, c.kind, c.on);
        EXPECT_EQ(manager.GetChangeWord(0), c.word0) << c.type << "," << c.kind;
        EXPECT_EQ(manager.GetChangeWord(1), c.word1) << c.type << "," << c.kind;
    }
    // These answers are read from the final words, 0xFDFD and 0xFFFF.
    EXPECT_FALSE(manager.IsChangeFlagSet(3, 1));
    EXPECT_TRUE(manager.IsChangeFlagSet(2, 1));
    EXPECT_FALSE(manager.IsChangeFlagSet(1, 1));
    EXPECT_FALSE(manager.IsChangeFlagSet(2, 0));

    manager.SetTypeTime(2, FILETIME{1, 2});
    // Type 5 is not stored: reading it back gives 0, the same as type 3, which was never set.
    manager.SetTypeTime(5, FILETIME{3, 4});
    EXPECT_EQ(manager.GetTypeTime(2).dwHighDateTime, 2u);
    EXPECT_EQ(manager.GetTypeTime(3).dwLowDateTime, 0u);
    EXPECT_EQ(manager.GetTypeTime(5).dwLowDateTime, 0u);
}
