#include "calendar/EventObj.h"
#include "calendar/TaskObj.h"
#include "common/Dates.h"
#include "framework/RecurrenceDates.h"
#include "sync/SyncObj.h"

#include <gtest/gtest.h>

using qmtr::test::D;

namespace {

constexpr uint32_t kEveryDay = kRecurDaily | kRecurSubKind1;

// A daily series at 09:00 for an hour, from start, ending at end when given.
std::unique_ptr<CEventObj> DailySeries(const COleDateTime& start, const COleDateTime* end = nullptr)
{
    auto event = std::make_unique<CEventObj>();
    event->SetStart(start);
    event->SetDuration(COleDateTimeSpan(0, 1, 0, 0));
    COleDateTime patternEnd;
    uint32_t word = kEveryDay;
    if (end) {
        word |= kRecurHasEnd;
        patternEnd = *end;
    }
    event->SetRecurrence(word, 1, 1, 0, 0, GetDatePart(start), patternEnd);
    return event;
}

void AddOccurrence(CEventObj& event, const COleDateTime& date, bool deleted)
{
    CEventInstance* instance = event.FindOrAddInstance(date, 1);
    ASSERT_NE(instance, nullptr);
    instance->SetStart(date + COleDateTimeSpan(0, 9, 0, 0));
    instance->SetDuration(COleDateTimeSpan(0, 1, 0, 0));
    instance->SetDeleted(deleted);
}

}  // namespace

TEST(SyncObj, ConstructionAndStates)
{
    CSyncObj empty;
    EXPECT_EQ(empty.sequence, -1);
    EXPECT_TRUE(empty.HasNoGoogleId());
    EXPECT_EQ(empty.GetItem(), nullptr);

    CSyncObj pair(kItemKindTask, 42, u"g1", std::make_unique<CTaskObj>());
    EXPECT_EQ(pair.recordId, 42);
    EXPECT_EQ(pair.itemKind, kItemKindTask);
    EXPECT_EQ(platform::ToUtf8(pair.GetGoogleId()), "g1");
    pair.localState = kSyncStateModified;
    pair.localAction = kSyncActionUpdate;
    pair.googleState = kSyncStateDeleted;
    pair.googleAction = kSyncActionDelete;
    pair.recordAction = kSyncActionAdd;
    pair.ClearStates();
    EXPECT_EQ(pair.localState + pair.localAction + pair.googleState + pair.googleAction + pair.recordAction, 0);
    pair.ClearGoogleId();
    EXPECT_TRUE(pair.HasNoGoogleId());
}

TEST(SyncObj, FieldValuesAskTheItem)
{
    CSyncObj none;
    for (int code : {kHashContent, kHashSchedule, kHashReminders})
        EXPECT_EQ(none.GetFieldValue(code), 0u) << code;

    // a single item answers only the reminder code
    auto single = std::make_unique<CEventObj>();
    single->SetStart(D(2024, 3, 1, 9));
    const uint32_t reminders = single->GetContentHash(kHashReminders);
    CSyncObj singlePair(kItemKindEvent, 1, u"", std::move(single));
    EXPECT_EQ(singlePair.GetFieldValue(kHashContent), 0u);
    EXPECT_EQ(singlePair.GetFieldValue(kHashSchedule), 0u);
    EXPECT_EQ(singlePair.GetFieldValue(kHashReminders), reminders);

    auto series = DailySeries(D(2024, 3, 1, 9));
    const uint32_t content = series->GetContentHash(kHashContent);
    const uint32_t schedule = series->GetContentHash(kHashSchedule);
    CSyncObj seriesPair(kItemKindEvent, 2, u"", std::move(series));
    EXPECT_EQ(seriesPair.GetFieldValue(kHashContent), content);
    EXPECT_EQ(seriesPair.GetFieldValue(kHashSchedule), schedule);
    EXPECT_NE(content, schedule);
}

TEST(CheckRecurrenceRangeEnd, SeriesWithoutOccurrencesLeft)
{
    const COleDateTime start = D(2024, 3, 1, 9);
    const COleDateTime end = D(2024, 3, 3);

    // every occurrence deleted
    auto allDeleted = DailySeries(start, &end);
    for (int day = 1; day <= 3; ++day)
        AddOccurrence(*allDeleted, D(2024, 3, day), true);
    EXPECT_EQ(CheckRecurrenceRangeEnd(*allDeleted), 0);

    // the same with one occurrence kept
    auto oneKept = DailySeries(start, &end);
    AddOccurrence(*oneKept, D(2024, 3, 1), true);
    AddOccurrence(*oneKept, D(2024, 3, 2), false);
    AddOccurrence(*oneKept, D(2024, 3, 3), true);
    EXPECT_EQ(CheckRecurrenceRangeEnd(*oneKept), 1);

    // an end before the first occurrence
    const COleDateTime early = D(2024, 2, 1);
    EXPECT_EQ(CheckRecurrenceRangeEnd(*DailySeries(start, &early)), 0);

    // a series without an end always has occurrences
    EXPECT_EQ(CheckRecurrenceRangeEnd(*DailySeries(start)), 1);
}

TEST(CheckRecurrenceRangeEnd, SingleItemsAnswerByTheirDeletedFlag)
{
    CEventObj event;
    event.SetStart(D(2024, 3, 1, 9));
    EXPECT_EQ(CheckRecurrenceRangeEnd(event), 1);
    event.SetStateFlags(kStateDeleted);
    EXPECT_EQ(CheckRecurrenceRangeEnd(event), 0);
}
