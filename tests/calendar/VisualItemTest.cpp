/*
 * Tests the calendar's visual-item records and the drag and selection records by asserting on what
 * they report. The areas covered are the flags the main constructor derives from start and length,
 * the field-by-field ordering of IsLess, and record-and-occurrence identity with its half-second
 * tolerance. They also cover masked bit updates, kind queries and Clone for each listed class, and
 * what converting between item classes keeps. Null and invalid dates are made by setting the
 * status of a default COleDateTime. ExpectBitUpdates holds item state bits and selection flags to
 * the same kind of value-and-mask table.
 */
#include "calendar/DragInfo.h"
#include "calendar/VisualItem.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One second as a fraction of a day, the unit of COleDateTime's double. Offsets of 0.4 and 0.6 of
// it fall on either side of the half-second tolerance the tests probe.
constexpr double kSecond = 1.0 / 86400.0;

// Seconds are always zero here, so any fractional offset in a test comes only from kSecond
// arithmetic.
COleDateTime At(int year, int month, int day, int hour, int minute)
{
    return COleDateTime(year, month, day, hour, minute, 0);
}

COleDateTime NullDate()
{
    COleDateTime date;
    // Only the status changes; the stored value stays the default one.
    date.SetStatus(COleDateTime::null);
    return date;
}

COleDateTime InvalidDate()
{
    COleDateTime date;
    date.SetStatus(COleDateTime::invalid);
    return date;
}

// An update of bits by value and mask: the bits before and after, and whether it changed them.
struct BitsCase {
    uint32_t before, value, mask, after;
    bool changed;
};

// Takes the update and the getter as member pointers, so one loop checks any class with a bool
// Update(value, mask) and a const getter.
template <class Object, size_t N>
void ExpectBitUpdates(const BitsCase (&cases)[N], bool (Object::*update)(uint32_t, uint32_t),
                      uint32_t (Object::*get)() const)
{
    for (const auto& c : cases) {
        // A fresh object per case; it is first loaded by an update with before as both value and
        // mask, so the call under test starts from those bits.
        Object object;
        (object.*update)(c.before, c.before);
        EXPECT_EQ((object.*update)(c.value, c.mask), c.changed) << c.before << " " << c.value << " " << c.mask;
        EXPECT_EQ((object.*get)(), c.after);
    }
}

// Worked cases: 00:00 plus one day ends exactly on the next midnight, so it is day-or-longer but
// not crossing. 23:00 plus two hours crosses. 10:00 plus a day less 0.4 s rounds to a full day and
// also crosses, while less 0.6 s only crosses. 22:00 plus two hours ends on midnight and sets
// nothing, but one more minute crosses.
TEST(VisualItem, MainConstructorFlagsLongAndMidnightCrossingItems)
{
    struct Case {
        const char* what;
        COleDateTime start;
        double days;
        uint32_t flags;
    };
    const Case cases[] = {
        {"two hours", At(2023, 7, 1, 10, 0), 2.0 / 24, 0},
        {"whole day to midnight", At(2023, 7, 1, 0, 0), 1.0, kVisualFlagDayOrLonger},
        {"over midnight", At(2023, 7, 1, 23, 0), 2.0 / 24, kVisualFlagCrossesMidnight},
        {"a day less 0.4 s", At(2023, 7, 1, 10, 0), 1.0 - 0.4 * kSecond,
         kVisualFlagDayOrLonger | kVisualFlagCrossesMidnight},
        {"a day less 0.6 s", At(2023, 7, 1, 10, 0), 1.0 - 0.6 * kSecond, kVisualFlagCrossesMidnight},
        {"to the next midnight", At(2023, 7, 1, 22, 0), 2.0 / 24, 0},
        {"past the next midnight", At(2023, 7, 1, 22, 0), 2.0 / 24 + 60 * kSecond, kVisualFlagCrossesMidnight},
        {"empty at midnight", At(2023, 7, 1, 0, 0), 0, 0},
        {"before 1899-12-30", At(1899, 12, 29, 22, 0), 3.0 / 24, kVisualFlagCrossesMidnight},
    };
    for (const auto& c : cases) {
        // The 1899 case has a negative day value; the expected flags and end show it is treated
        // like any other date.
        const CVisualItem item(kVisualKindEvent, 5, 6, u"text", c.start, COleDateTimeSpan(c.days));
        EXPECT_EQ(item.GetFlags(), c.flags) << c.what;
        EXPECT_EQ(item.GetStart(), c.start) << c.what;
        EXPECT_EQ(item.GetValueA(), 5);
        EXPECT_EQ(item.GetItemText(), u"text");
    }
    // 1899-12-29 22:00 plus three hours is 1899-12-30 01:00, not a negative-day artefact.
    const CVisualItem early(kVisualKindEvent, 0, 0, u"", At(1899, 12, 29, 22, 0), COleDateTimeSpan(3.0 / 24));
    EXPECT_EQ(early.GetEnd(), At(1899, 12, 30, 1, 0));
}

TEST(VisualItem, DefaultsOfTheRecord)
{
    const CVisualItem item;
    EXPECT_TRUE(item.IsRectEmpty());
    EXPECT_EQ(item.GetKind(), 0);
    EXPECT_EQ(item.GetLane(), -1);
    EXPECT_EQ(item.GetValueA(), -1);
    EXPECT_EQ(item.GetValueB(), 0);
    // Order 3 is the default that the sort test's SetOrder(4) must exceed.
    EXPECT_EQ(item.GetOrder(), 3);
    EXPECT_EQ(item.GetMarker(), 0);
    EXPECT_EQ(item.GetFirstSpan().m_span, 0.0);
    EXPECT_EQ(CTaskVisualItem().GetKind(), kVisualKindTask);
}

TEST(VisualItem, SortOrderTakesTheFirstDifference)
{
    // Each case changes the second item so that the first sorts before it.
    struct Case {
        const char* what;
        std::function<void(CVisualItem& first, CVisualItem& second)> change;
    };
    // Each case starts from two identical copies and changes one field, so that field alone
    // decides. Some cases make the changed item sort later (state bit, lane, start); in others the
    // item whose field was set or made larger sorts first (day-or-longer, later end).
    const Case cases[] = {
        {"last state bit", [](CVisualItem&, CVisualItem& b) { b.UpdateStateBits(kVisualStateLast, kVisualStateLast); }},
        {"lane", [](CVisualItem&, CVisualItem& b) { b.SetLane(1); }},
        {"day or longer first", [](CVisualItem& a, CVisualItem&) { a.SetFlags(kVisualFlagDayOrLonger); }},
        {"start", [](CVisualItem&, CVisualItem& b) { b.SetTimes(At(2023, 7, 1, 11, 0), b.GetEnd()); }},
        {"later end first", [](CVisualItem&, CVisualItem& b) { b.SetTimes(b.GetStart(), At(2023, 7, 1, 11, 0)); }},
        {"first text", [](CVisualItem& a, CVisualItem& b) { a.SetText(0, u"apple"), b.SetText(0, u"banana"); }},
        {"value A as 16 bits",
         [](CVisualItem& a, CVisualItem& b) { a.SetValues(0x1FFFF, 0, u""), b.SetValues(2, 0, u""); }},
        {"order byte", [](CVisualItem&, CVisualItem& b) { b.SetOrder(4); }},
        {"sort-first flag", [](CVisualItem& a, CVisualItem&) { a.SetFlags(kVisualFlagSortFirst); }},
        {"sort-second flag", [](CVisualItem&, CVisualItem& b) { b.SetFlags(kVisualFlagSortSecond); }},
        {"record number unsigned",
         [](CVisualItem& a, CVisualItem& b) { a.SetRecordNumber(7), b.SetRecordNumber(0x80000000u); }},
    };
    for (const auto& c : cases) {
        CVisualItem first(kVisualKindEvent, 0, 0, u"", At(2023, 7, 1, 10, 0), COleDateTimeSpan(2.0 / 24));
        CVisualItem second(first);
        c.change(first, second);
        EXPECT_TRUE(first.IsLess(second)) << c.what;
        EXPECT_FALSE(second.IsLess(first)) << c.what;
    }
    const CVisualItem same(kVisualKindEvent, 0, 0, u"", At(2023, 7, 1, 10, 0), COleDateTimeSpan(2.0 / 24));
    // The ordering must be irreflexive for use as a strict weak order.
    EXPECT_FALSE(same.IsLess(same));
}

TEST(VisualItem, DatesWithinHalfASecondOrNotValidOrderNothing)
{
    CVisualItem a(kVisualKindEvent, 0, 0, u"", At(2023, 7, 1, 10, 0), COleDateTimeSpan(1.0 / 24));
    CVisualItem b(a);
    b.SetRecordNumber(1);
    // 0.4 s later counts as the same start: the record number decides.
    b.SetTimes(COleDateTime(a.GetStart().m_dt + 0.4 * kSecond), a.GetEnd());
    EXPECT_TRUE(a.IsLess(b));
    // An invalid start differs, and the comparison says "not less" both ways.
    b.SetTimes(InvalidDate(), a.GetEnd());
    EXPECT_FALSE(a.IsLess(b));
    EXPECT_FALSE(b.IsLess(a));
}

TEST(VisualItem, SameItemIsTheSameRecordAndOccurrence)
{
    struct Case {
        COleDateTime a, b;
        bool same;
    };
    const COleDateTime day = At(2023, 7, 1, 0, 0);
    // Two nulls match, and valid dates match within half a second (0.4 s yes, 0.6 s no). A null
    // never matches a valid date, and two invalid dates never match.
    const Case cases[] = {
        {NullDate(), NullDate(), true},
        {day, COleDateTime(day.m_dt + 0.4 * kSecond), true},
        {day, COleDateTime(day.m_dt + 0.6 * kSecond), false},
        {day, NullDate(), false},
        {InvalidDate(), InvalidDate(), false},
    };
    for (const auto& c : cases) {
        CVisualItem a, b;
        a.SetRecordNumber(9);
        b.SetRecordNumber(9);
        a.SetOccurrenceDate(c.a);
        b.SetOccurrenceDate(c.b);
        EXPECT_EQ(a.IsSameItem(b), c.same) << c.a.m_dt << " " << c.b.m_dt;
        EXPECT_EQ(a.IsOtherItem(b), !c.same);
    }
    CVisualItem a, b;
    b.SetRecordNumber(1);
    // Items equal in everything else still differ when only the record number does.
    EXPECT_FALSE(a.IsSameItem(b));
}

TEST(VisualItem, StateBitsFollowValueAndMask)
{
    // The rows bear out after = (before & ~(value | mask)) | (value & mask): a value bit outside
    // the mask clears that bit. The result reports false when only bit 0 changes.
    const BitsCase cases[] = {
        {0x0, 0x4, 0x4, 0x4, true},    // in both: set
        {0x6, 0x0, 0x7, 0x0, true},    // in the mask only: cleared
        {0x8, 0x8, 0x0, 0x0, true},    // in the value only: cleared
        {0x0, 0x1, 0x1, 0x1, false},   // bit 0 alone is no change
        {0x10, 0x2, 0x2, 0x12, true},  // others stay
        {0x4, 0x4, 0x4, 0x4, false},
    };
    ExpectBitUpdates(cases, &CVisualItem::UpdateStateBits, &CVisualItem::GetStateBits);
}

TEST(VisualItem, ClassesAnswerTheirKindAndCloneAsThemselves)
{
    struct Case {
        std::unique_ptr<CVisualItem> item;
        bool extended, eventList, task, print, agenda;
    };
    Case cases[] = {
        {std::make_unique<CVisualItem>(), false, false, false, false, false},
        {std::make_unique<CVisualItemHTML>(), false, false, false, false, false},
        {std::make_unique<CVisualItemEx>(), true, false, false, false, false},
        {std::make_unique<CTaskVisualItem>(), true, false, true, false, false},
        {std::make_unique<CTaskVisualItemHTML>(), true, false, true, false, false},
        {std::make_unique<CEventListVisualItem>(), true, true, false, false, false},
        {std::make_unique<CAgendaViewVisualItem>(), true, false, false, false, true},
        {std::make_unique<CPrintVisualItem>(), true, false, false, true, false},
    };
    // The record number is set before cloning, so each clone must carry base fields as well as its
    // dynamic type.
    for (auto& c : cases) {
        c.item->SetRecordNumber(42);
        const std::unique_ptr<CVisualItem> clone = c.item->Clone();
        for (const CVisualItem* item : {c.item.get(), clone.get()}) {
            EXPECT_EQ(typeid(*item), typeid(*c.item));
            EXPECT_EQ(item->GetRecordNumber(), 42u);
            EXPECT_EQ(item->IsExtended(), c.extended) << typeid(*item).name();
            EXPECT_EQ(item->IsEventListItem(), c.eventList) << typeid(*item).name();
            EXPECT_EQ(item->IsTaskItem(), c.task) << typeid(*item).name();
            EXPECT_EQ(item->IsPrintItem(), c.print) << typeid(*item).name();
            EXPECT_EQ(item->IsAgendaViewItem(), c.agenda) << typeid(*item).name();
            EXPECT_FALSE(item->IsReservedKind());
        }
    }
}

TEST(VisualItem, ExtraDateLivesInExtendedItemsOnly)
{
    const COleDateTime date = At(2023, 7, 1, 8, 0);
    CVisualItem plain;
    // A plain item returns 0 and keeps neither the date nor a flag.
    EXPECT_EQ(plain.SetExtraDate(1, date), 0);
    EXPECT_EQ(plain.GetFlags(), 0u);
    EXPECT_EQ(plain.GetExtraDate().m_dt, 0.0);

    CVisualItemEx ex;
    EXPECT_EQ(ex.SetExtraDate(1, date), 1);
    // A first argument of 1 adds the marked flag; 0 keeps the extra-date flag but drops the marked
    // one.
    EXPECT_EQ(ex.GetFlags(), kVisualFlagExtraDate | kVisualFlagExtraDateMarked);
    EXPECT_EQ(ex.GetExtraDate(), date);
    EXPECT_EQ(ex.SetExtraDate(0, date), 1);
    EXPECT_EQ(ex.GetFlags(), kVisualFlagExtraDate);
}

TEST(VisualItem, ConversionsCarryTaskValueExtraDateAndSecondDate)
{
    const COleDateTime extra = At(2023, 7, 2, 0, 0);
    const COleDateTime due = At(2023, 7, 3, 0, 0);
    CTaskVisualItem task;
    task.SetTaskValue(77);
    task.SetTaskDate(due);
    task.SetExtraDate(1, extra);
    task.SetMarker(5);

    // The cast picks the conversion from the base class rather than the copy constructor. Task
    // value and extra date survive, but the marker resets.
    const CTaskVisualItem copy(static_cast<const CVisualItem&>(task));
    EXPECT_EQ(copy.GetTaskValue(), 77);
    EXPECT_EQ(copy.GetExtraDate(), extra);
    EXPECT_EQ(copy.GetMarker(), 0);  // task items have none

    // From a task, the agenda item takes the task date as its second date and no marker.
    const CAgendaViewVisualItem agenda(task);
    EXPECT_EQ(agenda.GetSecondDate(), due);
    EXPECT_EQ(agenda.GetMarker(), 0);  // a task

    CVisualItem event(kVisualKindEvent, 0, 0, u"", extra, COleDateTimeSpan(0.1));
    event.SetMarker(5);
    // From an event, the marker carries over and the second date stays zero; a task built from the
    // event gets task value 0.
    const CAgendaViewVisualItem agendaEvent(event);
    EXPECT_EQ(agendaEvent.GetMarker(), 5);
    EXPECT_EQ(agendaEvent.GetSecondDate().m_dt, 0.0);
    EXPECT_EQ(CTaskVisualItem(event).GetTaskValue(), 0);
}

// ---- drag and selection records

struct CountedDragObj : CDragObjInfo {
    // Destructions are counted through a reference, so the count outlives each object.
    explicit CountedDragObj(int& count) : count_(count) {}
    ~CountedDragObj() override { ++count_; }
    int& count_;
};

TEST(DragInfo, OwnsItsDraggedObjectsButNotTheVisualItems)
{
    int destroyed = 0;
    CVisualItem item;
    item.SetRecordNumber(3);
    {
        CDragInfo info;
        info.visualItems.push_back(&item);
        // The null entry between the two owned objects must be tolerated on destruction; only two
        // destructions are expected.
        info.draggedObjects.push_back(std::make_unique<CountedDragObj>(destroyed));
        info.draggedObjects.push_back(nullptr);
        info.draggedObjects.push_back(std::make_unique<CountedDragObj>(destroyed));
    }
    EXPECT_EQ(destroyed, 2);
    // The visual item is only pointed at, so it is intact after the record goes.
    EXPECT_EQ(item.GetRecordNumber(), 3u);

    CDragObjInfo obj(CDragObjInfo::ClearedTag{});
    EXPECT_EQ(obj.GetValueA(), -1);
    obj.SetValues(1, 2, u"name");
    EXPECT_EQ(obj.GetValueB(), 2);
    EXPECT_EQ(obj.GetText(), u"name");
}

TEST(SelectionRecord, UpdateFlagsSetsClearsAndClearsValueBitsOutsideTheMask)
{
    // Same rule as item state bits, including a value bit outside the mask clearing that bit. Zero
    // value and mask leave 0x3 and report no change.
    const BitsCase cases[] = {
        {0x0, 0x4, 0x4, 0x4, true},
        {0x4, 0x0, 0x4, 0x0, true},
        {0x8, 0x8, 0x0, 0x0, true},
        {0x3, 0x0, 0x0, 0x3, false},
    };
    ExpectBitUpdates(cases, &CSelectionRecord::UpdateFlags, &CSelectionRecord::GetFlags);
}

TEST(SelectionRecord, ClearItemSelectionClearsTheFirstMatchOnly)
{
    const COleDateTime day = At(2023, 7, 1, 0, 0);
    CVisualItem other, far, nullDated, match, second;
    other.SetRecordNumber(8);
    for (CVisualItem* item : {&far, &nullDated, &match, &second})
        item->SetRecordNumber(9);
    other.SetOccurrenceDate(day);
    far.SetOccurrenceDate(COleDateTime(day.m_dt + 0.6 * kSecond));
    nullDated.SetOccurrenceDate(NullDate());
    match.SetOccurrenceDate(COleDateTime(day.m_dt + 0.4 * kSecond));
    second.SetOccurrenceDate(day);
    for (CVisualItem* item : {&other, &far, &nullDated, &match, &second})
        item->UpdateStateBits(0xF, 0xF);

    CSelectionRecord record;
    record.SelectedItems() = {&other, &far, &nullDated, &match, &second};
    // Only the first entry with record 9 whose date is within half a second of the key is cleared;
    // its bits go from 0xF to 0x8. `second` matches too but comes later, so it keeps 0xF.
    record.ClearItemSelection({0, 0, 9, day});
    EXPECT_EQ(match.GetStateBits(), 0x8u);
    for (CVisualItem* item : {&other, &far, &nullDated, &second})
        EXPECT_EQ(item->GetStateBits(), 0xFu);

    // A null key date matches only the null-dated item.
    record.ClearItemSelection({0, 0, 9, NullDate()});
    EXPECT_EQ(nullDated.GetStateBits(), 0x8u);

    // An invalid key date matches neither valid nor null dates.
    far.UpdateStateBits(0xF, 0xF);
    record.ClearItemSelection({0, 0, 9, InvalidDate()});
    for (CVisualItem* item : {&far, &second})
        EXPECT_EQ(item->GetStateBits(), 0xFu);
}

TEST(SelectionRecord, ResetEmptiesEverythingAndEndsWithMinusOnes)
{
    CSelectionRecord record;
    CVisualItem item;
    record.SelectedItems().push_back(&item);
    record.SelectedInfos().push_back({});
    record.Values().push_back(5);
    record.UpdateFlags(0xFF, 0xFF);
    record.Reset();
    EXPECT_TRUE(record.SelectedItems().empty());
    // Capacity 0 shows Reset releases the item vector's storage, not just its contents.
    EXPECT_EQ(record.SelectedItems().capacity(), 0u);
    EXPECT_TRUE(record.SelectedInfos().empty());
    EXPECT_TRUE(record.Values().empty());
    EXPECT_EQ(record.GetFlags(), 0u);
    // A reset record must end in the same four -1 values as a new one.
    EXPECT_EQ(record.Tail(), (std::array<int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(CSelectionRecord().Tail(), record.Tail());
}

}  // namespace
