#include "calendar/EventObj.h"
#include "common/Dates.h"
#include "framework/RecurrenceDates.h"

#include <gtest/gtest.h>

using qmtr::test::D;

namespace {

constexpr uint32_t kWeeklyMonday = kRecurWeekly | kRecurSubKind1 | 0x04;

// Weekly on Mondays from 4 March 2024, 10:00 to 11:00.
CEventObj Weekly(const COleDateTime& end = COleDateTime())
{
    CEventObj e;
    e.SetStart(D(2024, 3, 4, 10));
    e.SetDuration(COleDateTimeSpan(1.0 / 24));
    e.SetRecurrenceFields(kWeeklyMonday | (end.m_dt != 0 ? kRecurHasEnd : 0), 1, 1, 0, 0, D(2024, 3, 4), end);
    return e;
}

CEventInstance* Override(CEventObj& e, const COleDateTime& date, const COleDateTime& stamp, const char16_t* subject)
{
    CEventInstance templ;
    templ.SetSubject(1, subject);
    templ.SetChangeStamp(stamp);
    return e.GetInstance(e.InsertInstance(date, templ));
}

std::vector<double> Dates(const CEventObj& e)
{
    std::vector<double> out;
    for (int i = 0; i < e.GetInstanceCount(); ++i)
        out.push_back(e.GetInstance(i)->GetDate().m_dt);
    return out;
}

}  // namespace

TEST(EventObj, NewEventDefaultsAndAccessorsFallBack)
{
    CEventObj e;
    EXPECT_EQ(e.GetKind(), kItemKindEvent);
    EXPECT_EQ(e.GetShowTimeAs(), kShowTimeAsBusy);
    EXPECT_EQ(e.GetStatusCode(), 1);
    EXPECT_EQ(e.FindInstance(D(2024, 1, 1)), nullptr);
    EXPECT_EQ(e.CheckInstances(nullptr), 0);
    EXPECT_EQ(e.GetFirstReminder().m_span, 0.0);
    EXPECT_EQ(e.GetFirstReminder().GetStatus(), COleDateTimeSpan::valid);
    e.SetSubject(u"own");
    CEventInstance foreign;
    EXPECT_EQ(e.GetSubject(&foreign), u"own");
    foreign.SetShowTimeAs(1, 1);
    EXPECT_EQ(e.GetShowTimeAs(&foreign), 1);
    e.SetLocation(CString(300, u'x'));
    EXPECT_EQ(e.GetLocation().size(), 250u);
    e.SetLocation(CString(249, u'x') + u"\U0001F600");
    EXPECT_EQ(e.GetLocation(), CString(249, u'x'));
    EXPECT_EQ(e.GetAgeAt(D(2001, 2, 28)), -1);
    e.SetStart(D(2000, 2, 29));
    e.SetRecurrenceWord(kRecurCountsAge);
    EXPECT_EQ(e.GetAgeAt(D(2001, 2, 28)), 1);
    CEventObj copy;
    copy.SetSubject(u"kept");
    CNewObjContainer task(kItemKindTask);
    EXPECT_EQ(copy.CopyFromItem(task.Get()), 0);
    EXPECT_EQ(copy.GetSubject(), u"kept");
    EXPECT_EQ(copy.CopyFromItem(&e), 1);
    EXPECT_EQ(copy.GetSubject(), u"own");
    CNewObjContainer event(kItemKindEvent);
    EXPECT_NE(event.IsEvent(), nullptr);
    // Each container gives its item as what it is, and nothing as the other kind.
    ASSERT_NE(event.GetEvent(), nullptr);
    EXPECT_EQ(event.GetEvent()->GetKind(), kItemKindEvent);
    EXPECT_EQ(event.GetTask(), nullptr);
    ASSERT_NE(task.GetTask(), nullptr);
    EXPECT_EQ(task.GetEvent(), nullptr);
    EXPECT_EQ(CNewObjContainer().GetEvent(), nullptr);
}

// Copying an override brings its synchronization record along in three ways.
TEST(EventInstance, CopyMergesKeepsOrDropsTheSyncRecord)
{
    auto record = [](int32_t number, uint8_t byte, uint8_t flags, DWORD stamp) {
        auto* info = new CSyncExtraInfo;
        info->SetNumber(number);
        info->SetByte(byte);
        info->AssignSyncFlags(flags);
        info->SetTimeStamp(FILETIME{stamp, 0});
        return info;
    };
    CEventInstance source;
    source.SetSubject(1, u"moved");
    source.SetSyncExtraInfo(record(3, 7, 0x10, 99));

    // Both have one: merged, the larger number staying, the rest from the copied one.
    CEventInstance both;
    both.SetSyncExtraInfo(record(5, 1, 0x02, 11));
    CSyncExtraInfo* own = both.GetSyncExtraInfo();
    both.CopyFrom(source);
    EXPECT_EQ(both.GetSubject(), u"moved");
    ASSERT_EQ(both.GetSyncExtraInfo(), own);
    EXPECT_EQ(own->GetNumber(), 5);
    EXPECT_EQ(own->GetByte(), 7);
    EXPECT_EQ(own->GetSyncFlags(), 0x10);
    EXPECT_EQ(own->GetTimeStamp().dwLowDateTime, 99u);

    // Only the copied one has one: a copy of its own.
    CEventInstance none;
    none.SetSyncExtraInfo(nullptr);
    none.CopyFrom(source);
    ASSERT_NE(none.GetSyncExtraInfo(), nullptr);
    EXPECT_NE(none.GetSyncExtraInfo(), source.GetSyncExtraInfo());
    EXPECT_EQ(none.GetSyncExtraInfo()->GetNumber(), 3);
    EXPECT_EQ(none.GetSyncExtraInfo()->GetSyncFlags(), 0x10);

    // The copied one has none: this one's goes.
    CEventInstance bare;
    bare.SetSyncExtraInfo(nullptr);
    CEventInstance target;
    target.CopyFrom(bare);
    EXPECT_EQ(target.GetSyncExtraInfo(), nullptr);
}

TEST(EventObj, FindingAndInsertingOverrides)
{
    CEventObj e = Weekly();
    e.SetRecurrenceFields(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, D(2024, 3, 1), COleDateTime());
    for (int day : {1, 2, 3})
        Override(e, D(2024, 3, day), D(2024, 1, 1), u"x");
    int index = -1;
    EXPECT_NE(e.FindInstance(D(2024, 3, 2), &index), nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_NE(e.FindInstance(COleDateTime(D(2024, 3, 2).m_dt + 0.4 / 86400)), nullptr);
    EXPECT_EQ(e.FindInstance(COleDateTime(D(2024, 3, 2).m_dt + 0.6 / 86400)), nullptr);
    CEventInstance* later = Override(e, D(2024, 3, 2), D(2024, 1, 2), u"second");
    EXPECT_EQ(e.GetInstance(2), later);
    EXPECT_EQ(later->GetStart().m_dt, D(2024, 3, 2, 10).m_dt);
    EXPECT_EQ(e.GetInstance(4), nullptr);
    EXPECT_EQ(e.GetInstance(-1), nullptr);
    // Copies are deep.
    CEventObj copy(e);
    EXPECT_NE(copy.GetInstance(0), e.GetInstance(0));
    EXPECT_EQ(Dates(copy), Dates(e));
}

TEST(EventObj, CheckInstancesKeepsTheLastChangedOfDuplicatesAndDropsStrays)
{
    struct Case {
        std::vector<int> days;
        std::vector<int> left;
        int removed;
    };
    const Case cases[] = {
        {{5, 5, 7, 9}, {5, 7, 9}, 1},
        {{5, 5}, {5}, 1},
        {{3, 5, 5, 5}, {3, 5}, 2},
        {{6}, {}, 1},  // a Wednesday: not an occurrence of the Monday series
    };
    for (const auto& c : cases) {
        const bool stray = c.days == std::vector<int>{6};
        // Every other day from 3 March, or the Monday series for the stray.
        CEventObj e = Weekly();
        if (!stray)
            e.SetRecurrenceFields(kRecurDaily | kRecurSubKind1, 1, 2, 0, 0, D(2024, 3, 3), COleDateTime());
        const int count = static_cast<int>(c.days.size());
        for (int n = 0; n < count; ++n)
            Override(e, D(2024, 3, c.days[n]), D(2024, 1, 1 + n), n == count - 1 ? u"last" : u"x");
        std::vector<COleDateTime> dates;
        EXPECT_EQ(e.CheckInstances(&dates), c.removed);
        EXPECT_EQ(static_cast<int>(dates.size()), c.removed);
        std::vector<double> want;
        for (int day : c.left)
            want.push_back(D(2024, 3, day).m_dt);
        EXPECT_EQ(Dates(e), want);
        if (count > 1 && c.days.back() == 5) {
            EXPECT_EQ(e.FindInstance(D(2024, 3, 5))->GetSubject(), u"last");
        }
    }
}

TEST(EventObj, DeletingAnOccurrenceOfASeriesWithAnEndKeepsTheSeries)
{
    CEventObj e = Weekly(D(2024, 4, 29));
    EXPECT_EQ(e.DeleteOccurrence(D(2024, 3, 11)), 1);
    ASSERT_EQ(e.GetInstanceCount(), 1);
    EXPECT_TRUE(e.GetInstance(0)->IsDeleted());
    EXPECT_TRUE(e.GetRecurrenceWord() & kRecurHasEnd);
    // Setting the recurrence again drops the overrides.
    e.SetRecurrence(kWeeklyMonday, 1, 1, 0, 0, D(2024, 3, 4), COleDateTime());
    EXPECT_EQ(e.GetInstanceCount(), 0);
}

TEST(EventObj, WalkingHonoursMovedAndDeletedOccurrences)
{
    CEventObj e = Weekly();
    // The third occurrence (18 March) moves before the second (11 March).
    CEventInstance* moved = e.FindOrAddInstance(D(2024, 3, 18), 1);
    moved->SetStart(D(2024, 3, 8, 9));
    e.DeleteOccurrence(D(2024, 3, 25));
    OccurrenceCursor cursor;
    ASSERT_EQ(e.NextOccurrence(D(2024, 3, 4, 10), cursor, 0), 1);
    EXPECT_EQ(cursor.date.m_dt, D(2024, 3, 4).m_dt);
    ASSERT_EQ(e.NextOccurrence(COleDateTime(), cursor, 0), 1);
    EXPECT_EQ(cursor.instance, moved);
    ASSERT_EQ(e.NextOccurrence(COleDateTime(), cursor, 0), 1);
    EXPECT_EQ(cursor.date.m_dt, D(2024, 3, 11).m_dt);
    EXPECT_EQ(cursor.instance, nullptr);
    ASSERT_EQ(e.NextOccurrence(COleDateTime(), cursor, 0), 1);
    EXPECT_EQ(cursor.date.m_dt, D(2024, 4, 1).m_dt) << "the deleted 25 March is never returned";
    ASSERT_EQ(e.PreviousOccurrence(COleDateTime(), cursor), 1);
    EXPECT_EQ(cursor.date.m_dt, D(2024, 3, 11).m_dt);

    OccurrenceCursor shown;
    ASSERT_EQ(e.NextShownOccurrence(D(2024, 3, 18), shown, 0), 1);
    EXPECT_EQ(shown.date.m_dt, D(2024, 4, 1).m_dt);
    ASSERT_EQ(e.NextShownOccurrence(D(2024, 3, 18), shown, 1), 1);
    EXPECT_EQ(shown.date.m_dt, D(2024, 3, 25).m_dt);
    COleDateTime start;
    COleDateTime end;
    e.GetOccurrenceTimes(D(2024, 3, 18), start, end);
    EXPECT_EQ(start.m_dt, D(2024, 3, 8, 9).m_dt);
}

TEST(EventObj, ReminderTimeOfAnOccurrence)
{
    struct Case {
        COleDateTime reminderTime;
        COleDateTime limit;
        COleDateTime want;
    };
    const Case cases[] = {
        {D(2024, 3, 4, 10), D(2024, 3, 4, 11, 30), D(2024, 3, 4, 11)},
        {D(2024, 3, 4, 10), D(2024, 3, 4, 11, 55), D(2024, 3, 4, 11, 50)},
        {D(2024, 3, 4, 11, 20), D(2024, 3, 4, 11, 30), D(2024, 3, 4, 11, 50)},
    };
    for (const auto& c : cases) {
        CEventObj e;
        e.GetReminders() = {COleDateTimeSpan(0, 0, 10, 0), COleDateTimeSpan(0, 1, 0, 0)};
        e.SetReminderTime(c.reminderTime);
        const COleDateTime got = e.ReminderTimeForOccurrence(D(2024, 3, 4, 12), c.limit);
        EXPECT_TRUE(IsSameDateTime(got, c.want)) << got.m_dt;
    }
    CEventObj off = Weekly();
    for (int mode : {0, 1, 2})
        EXPECT_EQ(off.GetNextReminderTime(mode, D(2024, 3, 5), nullptr, nullptr), 0);
}

TEST(EventObj, RemindersSortStablyWithInvalidSpansLast)
{
    CEventObj e;
    COleDateTimeSpan bad(5.0);
    bad.SetStatus(COleDateTimeSpan::invalid);
    e.GetReminders() = {COleDateTimeSpan(0.3), bad, COleDateTimeSpan(0.1), COleDateTimeSpan(0.2)};
    e.SortReminders();
    ASSERT_EQ(e.GetReminders().size(), 4u);
    EXPECT_EQ(e.GetReminders()[0].m_span, 0.1);
    EXPECT_EQ(e.GetReminders()[2].m_span, 0.3);
    EXPECT_EQ(e.GetReminders()[3].GetStatus(), COleDateTimeSpan::invalid);
}

TEST(EventObj, EndingASeriesBeforeADate)
{
    CEventObj e = Weekly();
    EXPECT_EQ(e.EndRecurrenceBefore(D(2024, 3, 5)), 0);
    EXPECT_FALSE(e.GetRecurrenceWord() & kRecurHasEnd);
    e.DeleteOccurrence(D(2024, 3, 11));
    e.DeleteOccurrence(D(2024, 3, 25));
    ASSERT_EQ(e.EndRecurrenceBefore(D(2024, 3, 25)), 1);
    EXPECT_TRUE(e.GetRecurrenceWord() & kRecurHasEnd);
    EXPECT_EQ(e.GetPatternEnd().m_dt, D(2024, 3, 24).m_dt);
    EXPECT_EQ(Dates(e), std::vector<double>{D(2024, 3, 11).m_dt});
    OccurrenceCursor cursor;
    ASSERT_EQ(e.NextOccurrence(D(2024, 3, 12), cursor, 0), 1);
    EXPECT_EQ(cursor.date.m_dt, D(2024, 3, 18).m_dt);
    EXPECT_EQ(e.NextOccurrence(COleDateTime(), cursor, 0), 0);
}
