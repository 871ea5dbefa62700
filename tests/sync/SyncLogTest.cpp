// The per-item lines of the synchronization log, field by field.

#include "common/Dates.h"
#include "common/LogLines.h"
#include "common/TestEnv.h"
#include "framework/GlobalThreadMap.h"
#include "framework/RecurrenceDates.h"
#include "sync/SyncLog.h"
#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

using qmtr::test::D;
using qmtr::test::LogEntry;
using qmtr::test::RecordingManager;

namespace {

// A log of its own, registered for this thread while the test runs.
class SyncLogLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_ / "log.txt";
        ASSERT_EQ(log_.Open(platform::ToUtf16(path_.string()), 's', FALSE, 0, 1 << 20), 0);
        scope_ = CGlobalThreadMap::SetCurrentThreadLog(&log_);
    }
    void TearDown() override { scope_.Release(); }

    std::vector<LogEntry> Lines() const { return qmtr::test::ParseLogLines(qmtr::test::ReadWholeFile(path_)); }

    static std::unique_ptr<CSyncObj> LunchPair()
    {
        auto event = std::make_unique<CEventObj>();
        event->SetSubject(u"Lunch");
        event->SetLocation(u"Cafe");
        event->SetDescription(u"first\r\nsecond", false);
        event->SetTags(u"food");
        event->SetStart(D(2024, 3, 1, 12));
        event->SetDuration(COleDateTimeSpan(0, 1, 30, 0));
        auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 0x11, u"g1", std::move(event));
        pair->keyText = u"KEY-1";
        pair->checksum = 0x1234;
        pair->localState = kSyncStateModified;
        pair->localAction = kSyncActionUpdate;
        pair->googleState = kSyncStateUnchanged;
        return pair;
    }

    qmtr::test::TempDir dir_;
    std::filesystem::path path_;
    CLogMan log_;
    CThreadLogScope scope_;
};

}  // namespace

TEST_F(SyncLogLines, EventObjectAndActionLines)
{
    RecordingManager manager;
    auto pair = LunchPair();
    LOG_SYNC_OBJ(manager, 1, u"READ", *pair, kSyncStateModified);
    LOG_SYNC_ACTION(manager, 2, u"ADD", *pair, kSyncActionAdd);

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, '.');
    EXPECT_EQ(lines[0].text, "READ Lunch");
    EXPECT_TRUE(lines[0].located);
    EXPECT_EQ(lines[1].text,
              "M,0x00000011,g1,0x00001234,{0000000000},(02:12:04:00),zero 1601-01-01T00:00:00.000Z),"
              "0000000000,0000000000,"           // the item's two flag words ("%#010x" writes no 0x for 0)
              "20240301-120000:90,0,0,0,3,3,0,"  // start:minutes, reminder, first lead, count, state, busy, single
              "0000000000,00000000-000000,00000000-000000,0,"  // no recurrence, no overrides
              "\"Cafe\",\"Lunch\",\"food\",\"first  second\"");
    EXPECT_FALSE(lines[1].located);
    EXPECT_EQ(lines[2].level, 'W');
    EXPECT_EQ(lines[2].text, "ADD \"Lunch\"");
    EXPECT_TRUE(lines[2].located);
    EXPECT_EQ(lines[3].text,
              "A,0x00000011,g1,KEY-1,0x00001234,{0000000000},(02:12:04:00:zero 1601-01-01T00:00:00.000Z),"
              "0000000000,0000000000,[20240301-120000:90],{0:0:0},3,3,(0:0000000000:00000000-000000:00000000-000000:0),"
              "\"Cafe\",\"Lunch\",\"food\",\"first  second\"");
}

TEST_F(SyncLogLines, DeletedAndItemlessPairs)
{
    RecordingManager manager;
    auto pair = LunchPair();
    CSyncObj itemless(kItemKindEvent, 5, u"g5", nullptr);
    LOG_SYNC_OBJ(manager, 1, u"READ", *pair, kSyncStateDeleted);
    LOG_SYNC_ACTION(manager, 1, u"DELETE", *pair, kSyncActionDelete);
    LOG_SYNC_OBJ(manager, 1, u"READ", itemless, 0);
    LOG_SYNC_ACTION(manager, 1, u"UPDATE", itemless, 99);

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].text, "READ <deleted> Lunch");
    EXPECT_EQ(lines[1].text,
              "D,0x00000011,g1,0x00001234,{0000000000},(02:12:04:00),zero 1601-01-01T00:00:00.000Z),<deleted> Lunch");
    EXPECT_EQ(lines[2].text, "DELETE \"<deleted>\"");
    EXPECT_EQ(lines[3].text,
              "D,0x00000011,g1,KEY-1,0x00001234,{0000000000},(02:12:04:00:zero 1601-01-01T00:00:00.000Z),<deleted>");
    EXPECT_EQ(lines[4].text, "READ");
    EXPECT_EQ(lines[5].text,
              "#,0x00000005,g5,0000000000,{0000000000},(00:00:00:00),zero 1601-01-01T00:00:00.000Z) <NULL>");
    EXPECT_EQ(lines[6].text, "UPDATE \"\"");
    EXPECT_EQ(lines[7].text, "?,0x00000005,g5,,0000000000,{0000000000},(00:00:00:00:zero 1601-01-01T00:00:00.000Z)");
}

TEST_F(SyncLogLines, LevelZeroLinesNeedTheLogBits)
{
    RecordingManager manager;
    auto pair = LunchPair();
    LOG_SYNC_OBJ(manager, 0, u"READ", *pair, kSyncStateModified);
    LOG_SYNC_ACTION(manager, 0, u"ADD", *pair, kSyncActionAdd);
    EXPECT_TRUE(Lines().empty());

    manager.SetLogWord(0x1204000 | 0x1);
    LOG_SYNC_ACTION(manager, 0, u"ADD", *pair, kSyncActionAdd);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].located) << "an action line at level 0 shows no location";

    manager.SetLogWord(0x1200000);  // not all of the bits
    LOG_SYNC_OBJ(manager, 0, u"READ", *pair, kSyncStateModified);
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(SyncLogLines, SeriesOverridesAndTasks)
{
    RecordingManager manager;
    auto event = std::make_unique<CEventObj>();
    event->SetSubject(u"Stand-up");
    event->SetStart(D(2024, 3, 1, 9));
    event->SetDuration(COleDateTimeSpan(0, 0, 15, 0));
    event->SetRecurrence(kRecurDaily | kRecurSubKind1 | kRecurHasEnd, 1, 1, 0, 0, D(2024, 3, 1), D(2024, 3, 5));
    CEventInstance* cancelled = event->FindOrAddInstance(D(2024, 3, 2), 1);
    cancelled->SetStart(D(2024, 3, 2, 9));
    cancelled->SetDuration(COleDateTimeSpan(0, 0, 15, 0));
    cancelled->SetDeleted(true);
    CEventInstance* moved = event->FindOrAddInstance(D(2024, 3, 3), 1);
    moved->SetStart(D(2024, 3, 3, 10));
    moved->SetDuration(COleDateTimeSpan(0, 0, 30, 0));
    moved->SetSubject(1, u"Late stand-up");
    CSyncObj series(kItemKindEvent, 1, u"s1", std::move(event));

    auto task = std::make_unique<CTaskObj>();
    task->SetSubject(u"Report");
    task->SetDueDate(D(2024, 3, 5));
    CSyncObj taskPair(kItemKindTask, 2, u"t1", std::move(task));

    LOG_SYNC_OBJ(manager, 1, u"READ", series, kSyncStateUnchanged);
    LOG_SYNC_OBJ(manager, 1, u"READ", taskPair, kSyncStateNew);

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(
        lines[1].text.find(
            "),0x00000001,0000000000,20240301-090000:15,0,0,0,3,3,1,0x02001100,20240301-000000,20240305-000000,2,"),
        std::string::npos)
        << lines[1].text;
    EXPECT_EQ(lines[2].text, "  D 20240302,20240302-090000:15,{},{},{}");
    EXPECT_EQ(lines[3].text, "    20240303,20240303-100000:30,\"Late stand-up\",{},{}");
    EXPECT_EQ(lines[4].text, "READ Report");
    EXPECT_NE(lines[5].text.find("),0x00000100,0000000000,20240305-000000,00000000-000000,00000000-000000,0,"
                                 "00000000-000000,3,0,0000000000,00000000-000000,00000000-000000,\"Report\",\"\",\"\""),
              std::string::npos)
        << lines[5].text;
}

TEST(SyncLogTexts, StampsLinesAndMarkers)
{
    EXPECT_EQ(platform::ToUtf8(FormatDateStamp(COleDateTime(0.0))), "00000000");
    EXPECT_EQ(platform::ToUtf8(FormatDateTimeStamp(COleDateTime(0.0))), "00000000-000000");
    EXPECT_EQ(platform::ToUtf8(FormatDateTimeStamp(D(2024, 2, 29, 23, 59))), "20240229-235900");
    EXPECT_EQ(platform::ToUtf8(OneLineText(u"a\r\nb\nc\r")), "a  b c ");
    const char* markers[] = {"#,", "A,", "M,", "D,", "-,", "?,"};
    const uint8_t values[] = {0, 1, 2, 3, 4, 5};
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(platform::ToUtf8(SyncStateMarker(values[i])), markers[i]);
    EXPECT_EQ(platform::ToUtf8(SyncStateMarker(12)), "M,");
}
