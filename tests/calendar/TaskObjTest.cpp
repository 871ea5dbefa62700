/*
 * Checks CTaskObj end to end: its record layout byte for byte, how reading reacts to damaged
 * records, its date and completion rules, how completing a recurring task splits off an occurrence
 * or ends the series, the next occurrence for each recurrence kind, reminder modes, and the
 * comparison images behind the content hashes. Expected bytes are built with Bytes and compared
 * with what WriteRecord or WriteHashFields put into a CByteStream. Reading goes the other way
 * through AttachBorrowed, and CauseOfReading turns a CArchiveException into its cause code so
 * damaged inputs can be listed in tables. The last test also builds a CEventObj to show that both
 * types share the recurrence part of the image.
 */
#include "Bytes.h"
#include "calendar/ByteStream.h"
#include "calendar/EventObj.h"
#include "calendar/TaskObj.h"
#include "common/Dates.h"
#include "framework/Crc32.h"
#include "framework/RecurrenceDates.h"

#include <gtest/gtest.h>

using items_test::Bytes;
using qmtr::test::D;

namespace {

// Copies the written record out of the stream, so the result outlives the stream.
std::vector<uint8_t> TaskBytes(const CTaskObj& task)
{
    CByteStream stream;
    task.WriteRecord(stream);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetLength());
}

// Takes the bytes by value, so the borrowed stream points at a copy that stays alive through the
// read. Returns -1 when reading raises nothing; headOnly reads only the record head.
int CauseOfReading(std::vector<uint8_t> bytes, bool headOnly = false)
{
    CByteStream stream;
    stream.AttachBorrowed(bytes.data(), bytes.size());
    CTaskObj task;
    try {
        headOnly ? task.ReadRecordHead(stream) : task.ReadRecord(stream);
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    return -1;
}

// A task due on due that repeats by word every interval, with week start 1, day 0, and the pattern
// starting on the due date; count and end set how the series ends.
CTaskObj RecurringTask(uint32_t word, int interval, const COleDateTime& due, int count = 0,
                       const COleDateTime& end = COleDateTime())
{
    CTaskObj task;
    task.SetDueDate(due);
    task.SetRecurrenceFields(word, 1, static_cast<int16_t>(interval), 0, static_cast<int16_t>(count), due, end);
    return task;
}

}  // namespace

TEST(TaskRecord, FieldsByteForByte)
{
    CTaskObj task;
    task.SetCheckValue(0x11223344);
    task.SetDueDate(D(2024, 1, 1, 15, 30));
    task.SetRecurrenceFields(0x1100, 1, 2, 0, 0, D(2024, 1, 1), D(2030, 1, 1));
    task.SetStateFlags(kStateDeleted | kStateReminder);
    task.SetThirdByte(2);
    task.SetPercent(40);
    task.SetReminderDateTime(D(2023, 12, 31, 9));
    task.SetItemTypeName(nullptr, u"T");
    task.SetCreatedTime(D(2024, 1, 2));
    task.SetModifiedTime(D(2024, 1, 2, 12));
    ReminderOptions options;
    options.word = 1;
    options.byte1 = 2;
    task.SetReminderOptions(true, options);
    task.SetReminderOptionsValue2(true, 1, 2);
    task.SetSubject(u"Hi");
    task.SetSyncKey(u"k");

    Bytes e;
    // L is the whole record length and H is the head's length; at offset 164 the second tag and L
    // begin the body.
    e.U32(0xA101971E).U32(308).U32(164).U32(0x11223344);  // tag, L, H, check value
    e.U32(0x00000183);                                    // state flags without 0x10000000
    // The 15:30 set above is dropped, and only the day of the due date is stored.
    e.F64(45292.0).F64(0.0).F64(0.0);                     // due (its day), start, completion
    e.U8(3).U8(0x11).U8(2).U8(40);                        // state byte, status, third byte, percent
    e.U32(0x1100).U16(1).U16(2).U16(0).U16(0);            // word, week start, interval, day, count
    e.F64(45292.0).F64(0.0);                              // pattern start, end (no end bit)
    // 45291.375 is the day before the due day plus 0.375 of a day, that is 2023-12-31 at 9:00, as
    // set above.
    e.F64(45291.375).F64(1.0 / 96.0);                     // task reminder, reminder span
    e.F64(0.0).F64(0.0).F64(0.0);                         // pending time and date, reminder time
    e.U32(Crc32OfString(u"T", FALSE)).Zeros(44);
    // Created and modified are one day after the due day, at 0:00 and at 12:00 (half a day more).
    e.U32(0xA101971E).U32(308).F64(45293.0).F64(45293.5);  // body: tag, L, created, modified
    e.U16(1).U8(2).U8(30).U32(0);                          // reminder options and its empty text
    e.Zeros(8).U32(0).U32(0x00020001).Zeros(64);
    e.U32(2).Units(u"Hi").U32(0).U32(1).Units(u"T").U32(0).U32(1).Units(u"k");
    e.U32(0xA301971E);  // 304 - 164 + 4 = 144: no padding
    uint32_t head = 0;
    // GetRecordSize returns L and reports H through its argument, and both must match the bytes.
    EXPECT_EQ(task.GetRecordSize(head), 308u);
    EXPECT_EQ(head, 164u);
    ASSERT_EQ(TaskBytes(task), e.b);

    CByteStream stream;
    stream.AttachBorrowed(e.b.data(), e.b.size());
    CTaskObj back;
    back.ReadRecord(stream);
    // Reading the record and writing it again gives the same bytes, so every field read is written
    // back unchanged.
    EXPECT_EQ(TaskBytes(back), e.b);
    EXPECT_EQ(back.GetSubject(), u"Hi");
    EXPECT_EQ(back.GetSyncKey(), u"k");
    EXPECT_EQ(back.GetStateFlags(), 0x183u);
    EXPECT_EQ(back.GetPercent(), 40);

    CByteStream headStream;
    // Only the 164-byte head is supplied. The item type CRC is stored there, while the subject is
    // in the body and so stays empty.
    headStream.AttachBorrowed(e.b.data(), 164);
    CTaskObj headOnly;
    headOnly.ReadRecordHead(headStream);
    EXPECT_EQ(headOnly.GetItemTypeCrc(), Crc32OfString(u"T", FALSE));
    EXPECT_TRUE(headOnly.GetSubject().empty());
}

TEST(TaskRecord, EmptyTaskPadsEightBytes)
{
    // An empty task is still 308 bytes. In the record above, the units of "Hi", "T" and "k" take 4
    // + 2 + 2 = 8 bytes, exactly the padding here, so shorter records are padded up to that
    // length.
    const std::vector<uint8_t> bytes = TaskBytes(CTaskObj());
    ASSERT_EQ(bytes.size(), 308u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 12, bytes.end() - 4), std::vector<uint8_t>(8, 0));
    // The end tag in the order its bytes appear in the record.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0x1E, 0x97, 0x01, 0xA3}));
}

TEST(TaskRecord, DamagedRecordsRaise)
{
    const std::vector<uint8_t> good = TaskBytes(CTaskObj());
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> longer = good;  // a longer record keeps its own end tag at L - 4
    longer.insert(longer.end() - 4, 16, 0xEE);
    // Only the low bytes of the two lengths are rewritten: 308 is 0x134 and 324 is 0x144, so
    // setting the low byte to 0x44 is enough.
    longer[4] = static_cast<uint8_t>(longer.size());
    longer[168] = static_cast<uint8_t>(longer.size());
    EXPECT_EQ(CauseOfReading(longer), -1);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int cause;
    };
    // For example, with(5, 0x10) sets the second byte of L, making it 0x1034, far past the 308
    // bytes given. with(168, 0x40) makes the body's L 0x140, which differs from the head's 0x134.
    const Case cases[] = {
        {"wrong tag", with(0, 0), CArchiveException::badClass},
        {"second tag wrong", with(164, 0), CArchiveException::badClass},
        {"second length differs", with(168, 0x40), CArchiveException::genericException},
        {"length beyond the block", with(5, 0x10), CArchiveException::genericException},
        {"end tag wrong", with(307, 0), CArchiveException::badClass},
        {"length shorter than the fields",
         [&] {
             auto b = with(4, 200);
             b[168] = 200;
             return b;
         }(),
         CArchiveException::genericException},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 100), CArchiveException::genericException},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CauseOfReading(c.bytes), c.cause) << c.what;
    // A head-only read needs all 164 head bytes: 100 bytes raise, and exactly 164 succeed.
    EXPECT_EQ(CauseOfReading(std::vector<uint8_t>(good.begin(), good.begin() + 100), true),
              CArchiveException::genericException);
    EXPECT_EQ(CauseOfReading(std::vector<uint8_t>(good.begin(), good.begin() + 164), true), -1);
}

TEST(TaskObj, DatesAndCompletion)
{
    CTaskObj task;
    // Without a due date, a start date is refused and 0 is returned.
    EXPECT_EQ(task.SetStartDate(D(2024, 1, 1)), 0);  // no due date yet
    EXPECT_EQ(task.SetDueDate(D(2024, 1, 10, 15, 30)), 1);
    EXPECT_DOUBLE_EQ(task.GetDueDate().m_dt, COleDateTime(2024, 1, 10, 0, 0, 0).m_dt);
    // A start after the due day is refused, and the start-date flag stays off.
    EXPECT_EQ(task.SetStartDate(D(2024, 1, 11)), 0);
    EXPECT_FALSE(task.HasStateFlags(kStateStartDate));
    EXPECT_TRUE(IsSameDateTime(task.GetStartOrDueDate(), D(2024, 1, 10)));
    // A start at 23:00 on the due day is accepted, because only the days are compared.
    EXPECT_EQ(task.SetStartDate(D(2024, 1, 10, 23)), 1);
    EXPECT_TRUE(IsSameDateTime(task.GetStartOrDueDate(), D(2024, 1, 10)));
    EXPECT_EQ(CTaskObj().GetStartOrDueDate().GetStatus(), COleDateTime::null);

    task.SetStateFlags(kStateReminder);
    // Completing sets the percent to 100, turns the reminder off, and keeps only the day of the
    // completion.
    task.MarkCompleted(D(2024, 1, 9, 8));
    EXPECT_EQ(task.GetStatusCode(), 0x13);
    EXPECT_EQ(task.GetPercent(), 100);
    EXPECT_FALSE(task.HasStateFlags(kStateReminder));
    EXPECT_TRUE(IsSameDateTime(task.GetCompletionDate(), D(2024, 1, 9)));
    task.MarkNotCompleted();
    EXPECT_EQ(task.GetStatusCode(), 0x11);
    EXPECT_EQ(task.GetPercent(), 0);
    EXPECT_EQ(task.IsCompleted(), 0);
    // MarkNotCompleted resets the percent only when it was 100; 50 stays 50.
    task.SetPercent(50);
    task.MarkNotCompleted();
    EXPECT_EQ(task.GetPercent(), 50);

    // A one-day range before the due day does not cover the task, while a range reaching past it
    // does.
    EXPECT_EQ(task.IsInRange(D(2024, 1, 1), D(2024, 1, 1)), 0);
    EXPECT_EQ(task.IsInRange(D(2024, 1, 1), D(2024, 1, 20)), 1);
    EXPECT_EQ(task.IsInRange(D(2024, 1, 10), D(2024, 1, 20)), 0);
}

TEST(TaskObj, CompletingARepeatingTaskSplitsOffTheOccurrence)
{
    CTaskObj task = RecurringTask(kRecurDaily | kRecurSubKind1, 2, D(2024, 1, 10));
    task.SetRecordId(77);
    task.SetSyncKey(u"key");
    task.SetStartDate(D(2024, 1, 8));
    task.SetStateFlags(kStateReminder);
    task.SetReminderDateTime(D(2024, 1, 9, 9));
    CTaskObj copy;
    // 2 means the occurrence was split off. copy takes that occurrence's record id, sync key and
    // due date, while task becomes the rest of the series as a new record with no id or key.
    ASSERT_EQ(task.CompleteOccurrence(copy, D(2024, 1, 10), D(2024, 1, 10)), 2);
    EXPECT_EQ(copy.GetRecordId(), 77u);
    EXPECT_EQ(copy.GetSyncKey(), u"key");
    EXPECT_TRUE(IsSameDateTime(copy.GetDueDate(), D(2024, 1, 10)));
    EXPECT_TRUE(copy.HasStateFlags(kStateSplitOccurrence));
    EXPECT_EQ(task.GetRecordId(), 0u);
    EXPECT_TRUE(task.GetSyncKey().empty());
    // The series moves on by its interval of 2 days: due goes from 1/10 to 1/12. The start and the
    // reminder move by the same 2 days, from 1/8 to 1/10 and from 1/9 9:00 to 1/11 9:00.
    EXPECT_TRUE(IsSameDateTime(task.GetDueDate(), D(2024, 1, 12)));
    EXPECT_TRUE(IsSameDateTime(task.GetStartDate(), D(2024, 1, 10)));
    EXPECT_TRUE(IsSameDateTime(task.GetReminderDateTime(), D(2024, 1, 11, 9)));
    EXPECT_EQ(task.GetPercent(), 0);
    EXPECT_FALSE(task.HasStateFlags(kStateSplitOccurrence));

    // the copy no longer repeats: completing it completes it itself
    CTaskObj other;
    // The copy does not repeat, so it is completed itself and 1 is returned.
    EXPECT_EQ(copy.CompleteOccurrence(other, D(2024, 1, 10), D(2024, 1, 10)), 1);
}

TEST(TaskObj, CompletingTheLastOccurrenceEndsTheSeries)
{
    CTaskObj byCount = RecurringTask(kRecurWeekly | kRecurSubKind4 | kRecurEndBits, 1, D(2024, 1, 10), 1);
    CTaskObj copy;
    // With one occurrence left, the task itself is completed and 1 is returned. It takes the split
    // flag and loses its end bits instead of yielding a copy.
    ASSERT_EQ(byCount.CompleteOccurrence(copy, D(2024, 1, 10), D(2024, 1, 11)), 1);
    EXPECT_TRUE(byCount.HasStateFlags(kStateSplitOccurrence));
    EXPECT_EQ(byCount.GetRecurrenceWord() & kRecurEndBits, 0u);

    CTaskObj twoLeft = RecurringTask(kRecurWeekly | kRecurSubKind4 | kRecurEndBits, 1, D(2024, 1, 10), 2);
    ASSERT_EQ(twoLeft.CompleteOccurrence(copy, D(2024, 1, 10), D(2024, 1, 11)), 2);
    // SubKind4 counts from the completion date, 1/11, so the next due date is 1/18, and the
    // remaining count drops from 2 to 1.
    EXPECT_TRUE(IsSameDateTime(twoLeft.GetDueDate(), D(2024, 1, 18)));  // a week after completion
    EXPECT_EQ(twoLeft.GetOccurrenceCount(), 1);

    CTaskObj byDate = RecurringTask(kRecurDaily | kRecurSubKind1 | kRecurHasEnd, 1, D(2024, 1, 10), 0, D(2024, 1, 10));
    // The dated end is the occurrence being completed, so the series ends here but keeps its
    // dated-end bit.
    ASSERT_EQ(byDate.CompleteOccurrence(copy, D(2024, 1, 10), D(2024, 1, 10)), 1);
    EXPECT_EQ(byDate.GetRecurrenceWord() & kRecurEndBits, kRecurHasEnd);

    CTaskObj notDue;
    notDue.SetRecurrenceFields(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, D(2024, 1, 1), COleDateTime());
    // A repeating task with no due date cannot be completed and gives 0, while a plain task
    // completes itself and gives 1.
    EXPECT_EQ(notDue.CompleteOccurrence(copy, D(2024, 1, 1), D(2024, 1, 1)), 0);
    EXPECT_EQ(CTaskObj().CompleteOccurrence(copy, D(2024, 1, 1), D(2024, 1, 1)), 1);
}

TEST(TaskObj, NextTaskOccurrenceByKind)
{
    struct Case {
        const char* what;
        uint32_t word;
        int interval;
        COleDateTime current;
        COleDateTime completion;
        COleDateTime next;
    };
    // Only the SubKind4 kinds count from the completion; the others step from current. For
    // example, 1/31 plus a month lands on 2/29 in the leap year, 2/29/2024 plus a year lands on
    // 2/28/2025, and Friday 1/5/2024 goes to Monday 1/8.
    const Case cases[] = {
        {"daily every 2", kRecurDaily | kRecurSubKind1, 2, D(2024, 1, 10), D(2024, 1, 20), D(2024, 1, 12)},
        {"weekdays after Friday", kRecurDaily | kRecurSubKind2, 1, D(2024, 1, 5), D(2024, 1, 20), D(2024, 1, 8)},
        {"daily after completion", kRecurDaily | kRecurSubKind4, 3, D(2024, 1, 10), D(2024, 1, 20), D(2024, 1, 23)},
        {"weekly after completion", kRecurWeekly | kRecurSubKind4, 2, D(2024, 1, 10), D(2024, 1, 20), D(2024, 2, 3)},
        {"monthly after completion", kRecurMonthly | kRecurSubKind4, 1, D(2024, 1, 10), D(2024, 1, 31), D(2024, 2, 29)},
        {"yearly after completion", kRecurYearly | kRecurSubKind4, 1, D(2024, 1, 10), D(2024, 2, 29), D(2025, 2, 28)},
        {"monthly day", kRecurMonthly | kRecurSubKind1, 1, D(2024, 1, 10), D(2024, 1, 20), D(2024, 2, 10)},
    };
    for (const auto& c : cases) {
        CTaskObj task;
        task.SetDueDate(c.current);
        // Every case uses day 10, which the by-day monthly case picks up: 1/10 goes to 2/10.
        task.SetRecurrenceFields(c.word, 1, static_cast<int16_t>(c.interval), 10, 0, c.current, COleDateTime());
        COleDateTime next;
        ASSERT_EQ(task.GetNextTaskOccurrence(c.current, c.completion, next), 1) << c.what;
        EXPECT_TRUE(IsSameDateTime(next, c.next)) << c.what << ": " << platform::ToUtf8(FormatDateForLog(next));
    }
    CTaskObj weekly2000;
    weekly2000.SetDueDate(D(2024, 1, 1));
    weekly2000.SetRecurrenceFields(kRecurWeekly | kRecurSubKind2, 1, 1, 0, 0, D(2024, 1, 1), COleDateTime());
    COleDateTime next;
    // Weekly with SubKind2 gives no next occurrence here and returns 0.
    EXPECT_EQ(weekly2000.GetNextTaskOccurrence(D(2024, 1, 1), D(2024, 1, 1), next), 0);
}

TEST(TaskObj, ReminderModes)
{
    CTaskObj task;
    const COleDateTime at = D(2024, 1, 10, 9);
    task.SetReminderDateTime(at);
    COleDateTime occurrence, reminder;
    // Without the reminder flag nothing is reported, whatever the mode.
    EXPECT_EQ(task.GetNextReminderTime(1, D(2024, 1, 1), &occurrence, &reminder), 0);  // reminder off
    task.SetStateFlags(kStateReminder);
    struct Case {
        int mode;
        COleDateTime reference;
        int result;
        bool outputs;
    };
    // Mode 1 always reports. Mode 0 reports only once the reference is past the reminder. Mode 2
    // returns 1 either way but fills the outputs only while the reminder is still ahead. Mode 5
    // returns 0.
    const Case cases[] = {
        {1, D(2024, 1, 1), 1, true},   {0, D(2024, 1, 1), 0, false}, {0, D(2024, 1, 11), 1, true},
        {2, D(2024, 1, 11), 1, false}, {2, D(2024, 1, 1), 1, true},  {5, D(2024, 1, 1), 0, false},
    };
    for (const auto& c : cases) {
        occurrence = COleDateTime();
        reminder = COleDateTime();
        EXPECT_EQ(task.GetNextReminderTime(c.mode, c.reference, &occurrence, &reminder), c.result) << c.mode;
        EXPECT_EQ(IsSameDateTime(reminder, at), c.outputs) << c.mode;
        EXPECT_EQ(IsSameDateTime(occurrence, D(2024, 1, 10)), c.outputs) << c.mode;
    }
    // A pending reminder at 1/5 8:00 takes the place of the one at 1/10. Before it, mode 0 returns
    // 0 but still fills reminder with its time; after it, mode 0 returns 1.
    task.SetPendingReminder(D(2024, 1, 5, 8), D(2024, 1, 5), COleDateTimeSpan(0.0), at);
    EXPECT_EQ(task.GetNextReminderTime(0, D(2024, 1, 4), &occurrence, &reminder), 0);
    EXPECT_TRUE(IsSameDateTime(reminder, D(2024, 1, 5, 8)));
    // Null output pointers are accepted.
    EXPECT_EQ(task.GetNextReminderTime(0, D(2024, 1, 6), nullptr, nullptr), 1);
    task.SetStateFlags(kStateDeleted);
    // A deleted task reports nothing, even in mode 1.
    EXPECT_EQ(task.GetNextReminderTime(1, D(2024, 1, 6), nullptr, nullptr), 0);
}

TEST(TaskHash, ImagesAsLaidOut)
{
    CTaskObj task;
    task.SetDueDate(D(2024, 1, 5));
    task.SetStateFlags(kStateReminder);
    task.SetReminderDateTime(D(2024, 1, 4, 9));
    task.SetSubject(u"Mixed Case");

    Bytes reminders;
    // The lead is 900 minutes: the due date, 1/5 at 0:00, minus the reminder, 1/4 at 9:00, is 15
    // hours.
    reminders.U32(0xA101971E).U32(2).F64(900.0);  // a 15-hour lead
    Bytes first;
    // Selector 0 writes the due date and a zero, then the subject as a count of 10 units followed
    // by its units.
    first.U32(0xA101971E).F64(45296.0).U32(0).U32(10).Units(u"Mixed Case");
    Bytes schedule;  // due, start, word, interval/day/count, pattern start and end
    schedule.U32(0xA101971E).F64(45296.0).F64(0.0).U32(0).U16(0).U16(0).U16(0).F64(0.0).F64(0.0);
    Bytes lower;
    // Selector 104 is the schedule image with the lowercased subject after the pattern start.
    lower.U32(0xA101971E).F64(45296.0).F64(0.0).U32(0).U16(0).U16(0).U16(0).F64(0.0).U32(10).Units(u"mixed case");

    struct Case {
        int selector;
        const Bytes& image;
    };
    const Case cases[] = {{103, reminders}, {0, first}, {102, schedule}, {104, lower}};
    for (const auto& c : cases) {
        CByteStream stream;
        task.WriteHashFields(stream, c.selector);
        EXPECT_EQ(std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetLength()), c.image.b)
            << c.selector;
        EXPECT_EQ(task.GetHashSize(c.selector), c.image.size()) << c.selector;
        // Each hash is the CRC32 of exactly the image written, and GetHashSize predicts the
        // image's length.
        EXPECT_EQ(task.GetContentHash(c.selector), ComputeCrc32(c.image.b.data(), c.image.size())) << c.selector;
    }
    // Lowercasing for the image leaves the subject itself unchanged, and selector 100 hashes to 0
    // for this task.
    EXPECT_EQ(task.GetSubject(), u"Mixed Case");
    EXPECT_EQ(task.GetContentHash(100), 0u);
}

TEST(TaskHash, SizesMatchWhatIsWrittenForEverySelector)
{
    CTaskObj task = RecurringTask(kRecurMonthly | kRecurSubKind1 | kRecurHasEnd, 1, D(2024, 1, 10), 0, D(2024, 6, 10));
    // This second call replaces the fields, with week start 2 and day 10.
    task.SetRecurrenceFields(kRecurMonthly | kRecurSubKind1 | kRecurHasEnd, 2, 1, 10, 0, D(2024, 1, 10),
                             D(2024, 6, 10));
    task.SetSubject(u"s");
    task.SetDescription(u"dd", false);
    task.SetTags(u"t");
    // 7 is included alongside the other selectors; for each one, the size reported must match what
    // is written.
    for (int selector : {0, 1, 100, 101, 102, 103, 104, 7}) {
        CByteStream stream;
        task.WriteHashFields(stream, selector);
        EXPECT_EQ(stream.GetLength(), task.GetHashSize(selector)) << selector;
    }
    // end by date: the occurrences from the start's day to the end, counted
    CByteStream stream;
    task.WriteHashFields(stream, 104);
    int16_t day = 0, end = 0;
    // The offsets are 4 for the tag, 16 for two dates and 4 for the word, then the week start and
    // the interval; the day of month comes next, then the end field.
    std::memcpy(&day, stream.GetData() + 4 + 16 + 4 + 2 + 2, 2);
    std::memcpy(&end, stream.GetData() + 4 + 16 + 4 + 2 + 2 + 2, 2);
    EXPECT_EQ(day, 10);
    // Monthly on the 10th from 1/10 to 6/10 covers January to June, which is 6 occurrences.
    EXPECT_EQ(end, 6);
}

// Events and tasks share the recurrence part of their comparison images: the
// week start when set, the interval, the day of month only for by-day monthly
// and yearly patterns, and how the series ends (a count, or the occurrences up
// to a dated end).
TEST(TaskHash, RecurrencePartIsTheEventsToo)
{
    struct Case {
        const char* name;
        uint32_t word;
        int16_t weekStart, interval, dayOfMonth, count;
        COleDateTime end;
        Bytes part;
    };
    const uint32_t weekly = kRecurWeekly | kRecurSubKind1 | 0x04;
    const uint32_t monthly = kRecurMonthly | kRecurSubKind1;
    // In the dated case, weekly from 3/4 to 3/25 gives 3/4, 3/11, 3/18 and 3/25, which is 4. A
    // week start of 0 is left out, and in the first case the weekly pattern drops the day of month
    // 9.
    Case cases[] = {
        {"by count", weekly | kRecurHasEnd | kRecurEndByCount, 1, 2, 9, 5, COleDateTime(),
         Bytes().U16(1).U16(2).U16(0).U16(5)},
        {"dated end", weekly | kRecurHasEnd, 0, 1, 0, 0, D(2024, 3, 25), Bytes().U16(1).U16(0).U16(4)},
        {"by day of month", monthly, 0, 1, 4, 0, COleDateTime(), Bytes().U16(1).U16(4).U16(0)},
    };
    for (auto& c : cases) {
        CTaskObj task;
        task.SetDueDate(D(2024, 3, 4));
        task.SetRecurrenceFields(c.word, c.weekStart, c.interval, c.dayOfMonth, c.count, D(2024, 3, 4), c.end);
        Bytes taskImage;
        taskImage.U32(0xA101971E).F64(D(2024, 3, 4).m_dt).F64(0.0).U32(task.GetRecurrenceWord());
        taskImage.Append(c.part.b).F64(0.0).U32(0);
        CByteStream taskStream;
        task.WriteHashFields(taskStream, 104);
        EXPECT_EQ(std::vector<uint8_t>(taskStream.GetData(), taskStream.GetData() + taskStream.GetLength()),
                  taskImage.b)
            << c.name;

        CEventObj event;
        event.SetStart(D(2024, 3, 4, 10));
        event.SetDuration(COleDateTimeSpan(1.0 / 24));
        event.SetRecurrenceFields(c.word, c.weekStart, c.interval, c.dayOfMonth, c.count, D(2024, 3, 4), c.end);
        Bytes eventImage;
        // The event image holds the start with its time and the duration in minutes (1/24 of a day
        // is 60), then the same word and recurrence part. It ends with one more zero field than
        // the task's image.
        eventImage.U32(0xF197120E).F64(D(2024, 3, 4, 10).m_dt).F64(60.0).U32(event.GetRecurrenceWord());
        eventImage.Append(c.part.b).F64(0.0).U32(0).U32(0);
        CByteStream eventStream;
        event.WriteHashFields(eventStream, 104);
        EXPECT_EQ(std::vector<uint8_t>(eventStream.GetData(), eventStream.GetData() + eventStream.GetLength()),
                  eventImage.b)
            << c.name;
    }
}
