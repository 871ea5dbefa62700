#include "calendar/ByteStream.h"
#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"
#include "common/DataFileFixture.h"
#include "common/Dates.h"
#include "common/LogCapture.h"
#include "common/TestEnv.h"
#include "framework/RecurrenceDates.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

using qmtr::test::D;
using qmtr::test::TempDir;

namespace {

class DataFileItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = platform::ToUtf16((dir / "items.zq0").string());
        ASSERT_EQ(db.CreateDataFile(path, u"Items", u"", nullptr, FALSE), S_OK);
        Open(db);
    }
    void Open(CDbManager& m)
    {
        ASSERT_EQ(m.Open(path, FALSE), S_OK);
        ASSERT_EQ(m.ValidateHeader(), S_OK);
    }
    std::string FileBytes()
    {
        std::ifstream in((dir / "items.zq0").string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    uint32_t Slot(uint32_t id, uint32_t table)
    {
        uint32_t value = 0;
        EXPECT_EQ(db.GetSlot(id, table, value), S_OK);
        return value;
    }

    TempDir dir;
    WString path;
    CDbManager db;
};

CEventObj Meeting()
{
    CEventObj e;
    e.SetSubject(u"Meeting");
    e.SetStart(D(2024, 3, 4, 10));
    e.SetDuration(COleDateTimeSpan(1.0 / 24));
    e.SetRecurrenceFields(kRecurWeekly | 0x1000 | 0x04, 1, 1, 0, 0, D(2024, 3, 4), COleDateTime());
    e.DeleteOccurrence(D(2024, 3, 11));
    return e;
}

}  // namespace

TEST_F(DataFileItems, NewEventGetsIdTimesCheckValueAndALiveSlot)
{
    CEventObj e = Meeting();
    ASSERT_EQ(db.SaveEvent(e, FALSE), S_OK);
    EXPECT_EQ(e.GetRecordId(), 16u);
    EXPECT_FALSE(e.GetSyncKey().empty());
    EXPECT_NE(e.GetCheckValue(), 0u);
    EXPECT_TRUE(IsSameDateTime(e.GetCreatedTime(), e.GetModifiedTime()));
    EXPECT_EQ(Slot(16, CDbManager::kEventTableId), CDbManager::kSlotLive);

    CEventObj back(16);
    ASSERT_EQ(db.LoadEvent(back), S_OK);
    EXPECT_EQ(back.GetSubject(), u"Meeting");
    EXPECT_EQ(back.GetSyncKey(), e.GetSyncKey());
    EXPECT_EQ(back.GetCheckValue(), e.GetCheckValue());
    ASSERT_EQ(back.GetInstanceCount(), 1);
    EXPECT_TRUE(back.GetInstance(0)->IsDeleted());

    // A second save keeps the check value even though the bytes change.
    back.SetSubject(u"Renamed");
    ASSERT_EQ(db.SaveEvent(back, FALSE), S_OK);
    EXPECT_EQ(back.GetCheckValue(), e.GetCheckValue());
    CEventObj head(16);
    ASSERT_EQ(db.LoadEventHead(head), S_OK);
    EXPECT_TRUE(head.GetChangeFlags() & kChangeOverridesNotLoaded);
    EXPECT_EQ(head.GetStart().m_dt, D(2024, 3, 4, 10).m_dt);

    CTaskObj t;
    t.SetSubject(u"Task");
    ASSERT_EQ(db.SaveTask(t, FALSE), S_OK);
    EXPECT_EQ(t.GetRecordId(), CDbManager::kTaskTableId + 16);
    CTaskObj tb(t.GetRecordId());
    ASSERT_EQ(db.LoadTask(tb), S_OK);
    EXPECT_EQ(tb.GetSubject(), u"Task");
}

TEST_F(DataFileItems, SaveItemSavesByKindAndRefusesAnyOtherKindWithALogEntry)
{
    CEventObj event = Meeting();
    CTaskObj task;
    ASSERT_EQ(db.SaveItem(event), S_OK);
    ASSERT_EQ(db.SaveItem(task), S_OK);
    EXPECT_EQ(Slot(event.GetRecordId(), CDbManager::kEventTableId), CDbManager::kSlotLive);
    EXPECT_EQ(task.GetRecordId(), CDbManager::kTaskTableId + 16);

    struct Unknown : CBaseObj {
        Unknown() : CBaseObj(0) {}
    } unknown;
    const std::string before = FileBytes();
    qmtr::test::CapturedLog log;
    EXPECT_EQ(db.SaveItem(unknown), E_INVALID_VALUE);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, '*');
    EXPECT_EQ(log.Entries()[0].text.rfind("0x8004050c", 0), 0u) << log.Entries()[0].text;
    EXPECT_EQ(unknown.GetRecordId(), 0u);
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(DataFileItems, StampCheckRefusesAStaleSaveAndLeavesTheFileUnchanged)
{
    db.SetStampCheck(TRUE);
    CEventObj e = Meeting();
    ASSERT_EQ(db.SaveEvent(e, FALSE), S_OK);
    CEventObj mine(16);
    ASSERT_EQ(db.LoadEvent(mine), S_OK);

    // Another manager changes the record a little later.
    {
        CDbManager other;
        Open(other);
        CEventObj theirs(16);
        ASSERT_EQ(other.LoadEvent(theirs), S_OK);
        theirs.SetModifiedTime(COleDateTime(theirs.GetModifiedTime().m_dt - 1.0));
        theirs.SetSubject(u"Theirs");
        ASSERT_EQ(other.SaveEvent(theirs, FALSE), S_OK);
        ASSERT_EQ(other.Close(), S_OK);
    }
    CEventObj stale(16);
    ASSERT_EQ(db.LoadEvent(stale), S_OK);
    stale.SetModifiedTime(COleDateTime(stale.GetModifiedTime().m_dt - 0.01));
    const std::string before = FileBytes();
    stale.SetSubject(u"Mine");
    EXPECT_EQ(db.SaveEvent(stale, FALSE), E_RECORD_MODIFIED);
    EXPECT_EQ(db.DeleteEvent(stale, nullptr, FALSE, FALSE, 1), E_RECORD_MODIFIED);
    EXPECT_EQ(FileBytes(), before);

    // A stamp of another item, and a stamp without times.
    CEventObj probe(16);
    const CLoadItemParams other(COleDateTime(0.0), 0, COleDateTime(0.0), COleDateTime(0.0), u"someone-else");
    EXPECT_EQ(db.LoadEvent(probe, &other), E_RECORD_NOT_FOUND);
    EXPECT_TRUE(probe.GetChangeFlags() & kChangeStampMismatch);
    CEventObj fresh(16);
    const CLoadItemParams noTimes(COleDateTime(0.0), 0, COleDateTime(0.0), COleDateTime(0.0), mine.GetSyncKey());
    EXPECT_EQ(db.LoadEvent(fresh, &noTimes), S_OK);

    // Without the switch the save overwrites.
    db.SetStampCheck(FALSE);
    EXPECT_EQ(db.SaveEvent(stale, FALSE), S_OK);
}

TEST_F(DataFileItems, DeleteKeepOrRemoveAndUndelete)
{
    CEventObj kept = Meeting();
    CEventObj removed = Meeting();
    ASSERT_EQ(db.SaveEvent(kept, FALSE), S_OK);
    ASSERT_EQ(db.SaveEvent(removed, FALSE), S_OK);
    ASSERT_EQ(removed.GetRecordId(), 17u);

    ASSERT_EQ(db.DeleteEvent(kept, nullptr, FALSE, FALSE, 0), S_OK);
    EXPECT_TRUE(kept.IsDeleted());
    EXPECT_EQ(Slot(16, 0), CDbManager::kSlotDeleted);
    ASSERT_EQ(db.DeleteEvent(removed, nullptr, FALSE, FALSE, 1), S_OK);
    EXPECT_EQ(Slot(17, 0), CDbManager::kSlotFree);
    CEventObj gone(17);
    EXPECT_EQ(db.LoadEvent(gone), E_RECORD_NOT_FOUND);
    EXPECT_TRUE(gone.IsDeleted());
    uint32_t reused = 0;
    ASSERT_EQ(db.AllocateEventSlot(reused), S_OK);
    EXPECT_EQ(reused, 17u);

    ASSERT_EQ(db.UndeleteEvent(kept), S_OK);
    EXPECT_FALSE(kept.IsDeleted());
    EXPECT_EQ(Slot(16, 0), CDbManager::kSlotLive);

    // One occurrence of a series ending on a date: the event stays.
    CEventObj ending = Meeting();
    ending.SetRecurrenceFields(kRecurWeekly | 0x1000 | 0x04 | kRecurHasEnd, 1, 1, 0, 0, D(2024, 3, 4), D(2024, 4, 29));
    ASSERT_EQ(db.SaveEvent(ending, FALSE), S_OK);
    const COleDateTime day = D(2024, 3, 18);
    ASSERT_EQ(db.DeleteEvent(ending, &day, TRUE, FALSE, 1), S_OK);
    CEventObj again(ending.GetRecordId());
    ASSERT_EQ(db.LoadEvent(again), S_OK);
    EXPECT_TRUE(again.FindInstance(day)->IsDeleted());

    CEventObj refused;
    EXPECT_EQ(db.DeleteEvent(refused, nullptr, FALSE, FALSE, 0), E_INVALID_VALUE);
}

TEST_F(DataFileItems, DamagedOverrideFailsTheLoad)
{
    CEventObj e = Meeting();
    ASSERT_EQ(db.SaveEvent(e, FALSE), S_OK);
    // Rewrite the record with an override length beyond the record.
    CByteStream s;
    e.WriteRecord(s);
    std::vector<uint8_t> bytes(s.GetData(), s.GetData() + s.GetLength());
    const uint32_t huge = 0x7FFFFFF0;
    std::memcpy(bytes.data() + 192 + 4, &huge, 4);
    ASSERT_EQ(db.WriteRecord(16, bytes.data(), static_cast<uint32_t>(bytes.size())), S_OK);
    CEventObj back(16);
    EXPECT_EQ(db.LoadEvent(back), E_SERIALIZED_DATA_INVALID);
    EXPECT_EQ(back.GetInstanceCount(), 0);
}

TEST_F(DataFileItems, ReadOnlyManagerDeletesInMemoryAndRefusesEveryChange)
{
    CEventObj e = Meeting();
    ASSERT_EQ(db.SaveEvent(e, FALSE), S_OK);
    CTaskObj t;
    t.SetSubject(u"Task");
    ASSERT_EQ(db.SaveTask(t, FALSE), S_OK);
    ASSERT_EQ(db.Close(), S_OK);
    const std::string before = FileBytes();
    CDbManager ro;
    ASSERT_EQ(ro.Open(path, TRUE), S_OK);
    ASSERT_EQ(ro.ValidateHeader(), S_OK);

    // A kept deletion succeeds and marks the item, while the store writes nothing.
    CEventObj kept(16);
    ASSERT_EQ(ro.LoadEvent(kept), S_OK);
    EXPECT_EQ(ro.DeleteEvent(kept, nullptr, FALSE, FALSE, 0), S_OK);
    EXPECT_TRUE(kept.IsDeleted());

    CEventObj event(16);
    ASSERT_EQ(ro.LoadEvent(event), S_OK);
    CTaskObj task(t.GetRecordId());
    ASSERT_EQ(ro.LoadTask(task), S_OK);
    CEventObj fresh = Meeting();
    struct Case {
        const char* name;
        std::function<HRESULT()> change;
    };
    const Case cases[] = {
        {"save", [&] { return ro.SaveEvent(event, FALSE); }},
        {"save new", [&] { return ro.SaveEvent(fresh, FALSE); }},
        {"save task", [&] { return ro.SaveTask(task, TRUE); }},
        {"removing delete", [&] { return ro.DeleteEvent(event, nullptr, FALSE, FALSE, 1); }},
        {"record removal", [&] { return ro.DeleteEventRecord(16); }},
        {"task record removal", [&] { return ro.DeleteTaskRecord(task.GetRecordId()); }},
        {"restore", [&] { return ro.UndeleteTask(task); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.change(), E_BAD_ARGUMENTS) << c.name;
    EXPECT_FALSE(event.IsDeleted());
    EXPECT_EQ(fresh.GetRecordId(), 0u);
    ASSERT_EQ(ro.Close(), S_OK);
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(DataFileItems, AddWritesACopyUnderANewIdWithItsOwnTimes)
{
    CEventObj original = Meeting();
    ASSERT_EQ(db.SaveEvent(original, FALSE), S_OK);
    CEventObj copy(original);
    const COleDateTime created(2020, 1, 2, 3, 4, 5);
    const COleDateTime modified(2021, 6, 7, 8, 9, 10);
    copy.SetCreatedTime(created);
    copy.SetModifiedTime(modified);
    copy.SetStateFlags(kStateDeleted);
    ASSERT_EQ(db.AddEvent(copy), S_OK);
    EXPECT_EQ(copy.GetRecordId(), 17u);
    EXPECT_TRUE(copy.IsDeleted());  // the item keeps its deleted bit; the slot says so
    EXPECT_EQ(Slot(17, CDbManager::kEventTableId), CDbManager::kSlotDeleted);
    EXPECT_EQ(copy.GetCheckValue(), original.GetCheckValue());  // a check value is kept once made

    CEventObj back(17);
    ASSERT_EQ(db.LoadEvent(back), S_OK);
    EXPECT_EQ(back.GetCreatedTime().m_dt, created.m_dt);
    EXPECT_EQ(back.GetModifiedTime().m_dt, modified.m_dt);
    EXPECT_EQ(back.GetSyncKey(), original.GetSyncKey());

    CTaskObj task;
    task.SetSubject(u"New");
    ASSERT_EQ(db.AddTask(task), S_OK);
    EXPECT_EQ(task.GetRecordId(), CDbManager::kTaskTableId + 16);
    EXPECT_NE(task.GetCheckValue(), 0u);
    EXPECT_EQ(Slot(task.GetRecordId(), CDbManager::kTaskTableId), CDbManager::kSlotLive);
    CTaskObj taskBack(task.GetRecordId());
    ASSERT_EQ(db.LoadTask(taskBack), S_OK);
    EXPECT_EQ(taskBack.GetSubject(), u"New");
}

TEST_F(DataFileItems, ARecordLostWhileItsSlotNamesItIsDamageNotADeletion)
{
    CEventObj e = Meeting();
    ASSERT_EQ(db.SaveEvent(e, FALSE), S_OK);
    CEventObj other = Meeting();
    ASSERT_EQ(db.SaveEvent(other, FALSE), S_OK);
    // Another manager removes one: its loads then tell a deletion.
    {
        CDbManager second;
        Open(second);
        CEventObj gone(17);
        ASSERT_EQ(second.LoadEvent(gone), S_OK);
        ASSERT_EQ(second.DeleteEvent(gone, nullptr, FALSE, FALSE, 1), S_OK);
    }
    CEventObj deleted(17);
    EXPECT_EQ(db.LoadEvent(deleted), E_RECORD_NOT_FOUND);
    EXPECT_TRUE(deleted.IsDeleted());
    // The index entry of a live record lost: the slot still names it.
    ASSERT_EQ(db.Close(), S_OK);
    auto bytes = qmtr::test::ReadFileBytes(dir / "items.zq0");
    const qmtr::test::Layout at(bytes);
    std::fill_n(bytes.begin() + at.Entry(16), 6, 0);
    qmtr::test::WriteFileBytes(dir / "items.zq0", bytes);
    for (BOOL readOnly : {TRUE, FALSE}) {
        CDbManager m;
        ASSERT_EQ(m.Open(path, readOnly), S_OK);
        ASSERT_EQ(m.ValidateHeader(), S_OK);
        CEventObj lost(16);
        EXPECT_EQ(m.LoadEvent(lost), E_STORE_CORRUPT) << readOnly;
        EXPECT_FALSE(lost.IsDeleted());
        CEventObj stillGone(17);
        EXPECT_EQ(m.LoadEvent(stillGone), readOnly ? E_NO_DATA : E_RECORD_NOT_FOUND) << readOnly;
    }
}
