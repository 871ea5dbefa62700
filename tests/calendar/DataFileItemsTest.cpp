#include "calendar/ByteStream.h"
#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"
#include "common/TestEnv.h"
#include "framework/RecurrenceDates.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

using qmtr::test::TempDir;

namespace {

COleDateTime D(int y, int m, int d, int h = 0, int mi = 0) { return COleDateTime(y, m, d, h, mi, 0); }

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
