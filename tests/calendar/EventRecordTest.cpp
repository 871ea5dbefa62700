/*
 * Checks that an event's record is written byte for byte to a fixed layout, reads back to the same
 * bytes, and fails with a specific archive cause when damaged. Expected bytes are built field by
 * field with Bytes. Head gives the first 164 bytes, followed by a second tag and length, the
 * created and modified times, the reminders, the override sub-records, TailTexts, zero padding and
 * an end tag. EventBytes and ReadInto move records through a CByteStream, and ArchiveCause turns a
 * failed read into its cause. Other tests cover head-only reads, the content hash, description
 * normalising and copying of fields few events set.
 */
#include "calendar/ByteStream.h"
#include "calendar/Bytes.h"
#include "calendar/EventObj.h"
#include "common/Dates.h"

#include <gtest/gtest.h>

#include <functional>

using items_test::Bytes;
using qmtr::test::D;

namespace {

// Copies the stream's bytes into a vector so the result outlives the local stream.
std::vector<uint8_t> EventBytes(CEventObj& event)
{
    CByteStream s;
    event.WriteRecord(s);
    return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetLength());
}

// The bytes are taken by value, so the buffer the stream borrows stays alive until ReadRecord
// returns.
void ReadInto(CEventObj& event, std::vector<uint8_t> bytes)
{
    CByteStream s;
    s.AttachBorrowed(bytes.data(), bytes.size());
    event.ReadRecord(s);
}

// Returns the cause of the CArchiveException a read raises, or -1 when the read succeeds, so the
// tables below compare success and each failure as one number.
int ArchiveCause(const std::vector<uint8_t>& bytes)
{
    CEventObj event;
    try {
        ReadInto(event, bytes);
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    return -1;
}

// Overwrites four bytes at `at` in host byte order; the tests use it to patch single lengths,
// counts and tags.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The head of the sample event, field by field.
Bytes Head(const CEventObj& e, uint32_t length, uint32_t overrides)
{
    Bytes b;
    // The start tag and total length sit at offsets 0 and 4, then the head size 164 and the check
    // value at 12; later the start lies at 20, the duration at 28 and the override count at 60,
    // with zeros filling up to 164.
    b.U32(0xF197120E).U32(length).U32(164).U32(0x11223344).U32(0x3);
    b.F64(D(2024, 3, 4, 9, 30).m_dt).F64(1.0 / 24);
    b.U8(3).U8(1).U8(2).U8(2);
    b.U32(0x1204).U16(1).U16(1).U16(0).U16(0).F64(0.0);
    b.U32(overrides).F64(0.0);
    // Only the reminder span comes from the event; the other parameters supply the total length
    // and the override count.
    b.F64(e.GetReminderSpan().m_span).F64(0.0).F64(0.0).F64(0.0).U32(0);
    b.Zeros(56);
    return b;
}

// Fixed times and recurrence fields give every test the same head bytes; the pattern start set
// here is what GetPatternStart reads back.
CEventObj Sample()
{
    CEventObj e;
    e.SetCheckValue(0x11223344);
    e.AssignStateFlags(0x10000002);
    e.SetStart(D(2024, 3, 4, 9, 30));
    e.SetDuration(COleDateTimeSpan(1.0 / 24));
    e.SetThirdByte(2);
    e.SetShowTimeAs(2);
    e.SetRecurrenceFields(0x1204, 1, 1, 0, 0, D(2024, 3, 4), COleDateTime());
    e.SetCreatedTime(D(2024, 1, 2, 3, 4));
    e.SetModifiedTime(D(2024, 1, 3, 4, 5));
    e.SetReminderTime(COleDateTime(0.0));
    return e;
}

// The part after the overrides: reminder options, zeros, the subject as a 32-bit unit count
// followed by its UTF-16 units, then five zero counts; for "A" it is 66 bytes.
Bytes TailTexts(const std::u16string& subject)
{
    Bytes b;
    b.U16(0).U8(0).U8(30);  // reminder options of a new item
    b.U32(0);
    b.U32(0).U32(0).Zeros(24);
    b.U32(static_cast<uint32_t>(subject.size())).Units(subject);
    b.U32(0).U32(0).U32(0).U32(0).U32(0);
    return b;
}

}  // namespace

TEST(EventRecord, PlainEventMatchesTheLayoutByteForByte)
{
    CEventObj e = Sample();
    e.SetSubject(u"A");
    // 164 bytes of head plus tag, length, two times and the reminder count make 192; the tail
    // texts bring 258, then 14 zero bytes and the end tag give 276. The totals 260, 276 and 404 in
    // these tests all leave 4 over a multiple of 16.
    Bytes want = Head(e, 276, 0);
    want.U32(0xF197120E).U32(276).F64(D(2024, 1, 2, 3, 4).m_dt).F64(D(2024, 1, 3, 4, 5).m_dt).U32(0);
    want.Append(TailTexts(u"A").b).Zeros(14).U32(0xF397120E);
    const auto got = EventBytes(e);
    ASSERT_EQ(want.b.size(), 276u);
    EXPECT_EQ(got, want.b);

    CEventObj empty;
    uint32_t head = 0;
    // GetRecordSize returns the full size and reports the head size through its argument.
    EXPECT_EQ(empty.GetRecordSize(head), 260u);
    EXPECT_EQ(head, 164u);
    EXPECT_EQ(EventBytes(empty).size(), 260u);
}

TEST(EventRecord, RemindersAndOverridesMatchTheLayoutByteForByte)
{
    CEventObj e = Sample();
    e.SetSubject(u"A");
    e.GetReminders().push_back(COleDateTimeSpan(0, 0, 10, 0));
    ASSERT_EQ(e.DeleteOccurrence(D(2024, 3, 11)), 1);
    // The test never sets this stamp, so the expected bytes take it from the object after the
    // deletion.
    const COleDateTime stamp = e.GetInstance(0)->GetChangeStamp();
    CEventInstance* moved = e.FindOrAddInstance(D(2024, 3, 18), 1);
    moved->SetSubject(1, u"Hi");
    moved->SetChangeStamp(D(2024, 2, 1));

    Bytes want = Head(e, 404, 2);
    want.U32(0xF197120E).U32(404).F64(D(2024, 1, 2, 3, 4).m_dt).F64(D(2024, 1, 3, 4, 5).m_dt);
    // One reminder: its count at offset 188, then its span in days, 10 minutes being 10/1440.
    want.U32(1).F64(10.0 / 1440);
    // The deleted override: tags, length, flags, date and stamp only.
    want.U32(0xF597120E).U32(32).U32(0x10000000).F64(D(2024, 3, 11).m_dt).F64(stamp.m_dt).U32(0xF797120E);
    // The override with a subject carries all four texts.
    want.U32(0xF597120E).U32(96).U32(0).F64(D(2024, 3, 18).m_dt).F64(D(2024, 2, 1).m_dt);
    // The 96 bytes are 28 of tag, length, flags, date and stamp, then 40 of fields, then 24 of
    // text counts and the two units of "Hi", then the end tag.
    want.U32(0x20).F64(D(2024, 3, 18, 9, 30).m_dt).F64(1.0 / 24).U8(3).U8(1).U8(0).U8(2).Zeros(16);
    want.U32(0).U32(2).Units(u"Hi").U32(0).U32(0).U32(0).U32(0xF797120E);
    // With the reminder and both overrides the content reaches 394 bytes, so 6 zero bytes bring it
    // to 400 before the 4-byte end tag.
    want.Append(TailTexts(u"A").b).Zeros(6).U32(0xF397120E);
    EXPECT_EQ(EventBytes(e), want.b);

    CEventObj back;
    ReadInto(back, want.b);
    ASSERT_EQ(back.GetInstanceCount(), 2);
    EXPECT_TRUE(back.GetInstance(0)->IsDeleted());
    EXPECT_EQ(back.GetInstance(0)->GetMask(), 0u);
    EXPECT_EQ(back.GetSubject(back.GetInstance(1)), u"Hi");
    // The deleted override holds no subject of its own, so asking it for one gives the event's.
    EXPECT_EQ(back.GetSubject(back.GetInstance(0)), u"A");
    EXPECT_EQ(back.GetReminders().size(), 1u);
    EXPECT_EQ(back.GetCheckValue(), 0x11223344u);
    EXPECT_EQ(back.GetPatternStart().m_dt, D(2024, 3, 4).m_dt);
    // Writing what was read reproduces the input exactly.
    EXPECT_EQ(EventBytes(back), want.b);
}

TEST(EventRecord, OverrideRecordSizes)
{
    CEventInstance deleted;
    deleted.SetDeleted(true);
    deleted.SetSubject(1, u"ignored");
    CEventInstance show;
    show.SetShowTimeAs(1, 1);
    CEventInstance subject;
    subject.SetSubject(1, u"ab");
    // The deleted override writes only tag, length, flags, date, stamp and end tag, so its subject
    // adds nothing; the show-as override takes 72 bytes and the subject override 96.
    EXPECT_EQ(deleted.GetRecordSize(), 32u);
    EXPECT_EQ(show.GetRecordSize(), 72u);
    EXPECT_EQ(subject.GetRecordSize(), 96u);
    // The size GetRecordSize predicts must equal what WriteRecord emits.
    for (CEventInstance* i : {&deleted, &show, &subject}) {
        CByteStream s;
        i->WriteRecord(s);
        EXPECT_EQ(s.GetLength(), i->GetRecordSize());
    }
}

TEST(EventRecord, LongerRecordsReadAndDamageFails)
{
    CEventObj e = Sample();
    e.SetSubject(u"A");
    ASSERT_EQ(e.DeleteOccurrence(D(2024, 3, 11)), 1);
    const auto good = EventBytes(e);
    // With no reminders the first override starts at 192, right after the reminder count at 188.
    const size_t overrideAt = 192;

    // A newer writer's extra 16 bytes before the end tag.
    auto longer = good;
    // The 16 added bytes keep the total 4 over a multiple of 16; the length at 4 and the repeated
    // one at 168 must both change, or the read fails as in the cases below.
    longer.insert(longer.end() - 4, 16, 0xEE);
    Put32(longer, 4, static_cast<uint32_t>(longer.size()));
    Put32(longer, 168, static_cast<uint32_t>(longer.size()));
    CEventObj read;
    ASSERT_NO_THROW(ReadInto(read, longer));
    EXPECT_EQ(read.GetInstanceCount(), 1);

    // An override 4 bytes longer than its fields, the extra before its end tag.
    auto wideOverride = good;
    // The 4 extra bytes go in before the override's end tag at +28, and 4 padding bytes are
    // removed so the record keeps its total length while the override claims 36; -1 means the read
    // accepted it.
    wideOverride.insert(wideOverride.begin() + overrideAt + 28, {1, 2, 3, 4});
    wideOverride.erase(wideOverride.end() - 8, wideOverride.end() - 4);  // keep L: drop 4 padding bytes
    Put32(wideOverride, overrideAt + 4, 36);
    EXPECT_EQ(ArchiveCause(wideOverride), -1);

    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int cause;
    };
    // Each case overwrites one 32-bit field of the good record. Tag mismatches give badClass,
    // impossible lengths and counts give genericException. The second length is set 16 short, so
    // it stays aligned and only the mismatch makes it fail.
    const Case cases[] = {
        {"wrong tag", 0, 0x12345678, CArchiveException::badClass},
        {"second length differs", 168, static_cast<uint32_t>(good.size() - 16), CArchiveException::genericException},
        {"length beyond the block", 4, static_cast<uint32_t>(good.size() + 16), CArchiveException::genericException},
        {"wrong end tag", good.size() - 4, 0, CArchiveException::badClass},
        {"reminder count beyond the bytes", 188, 0x10000000, CArchiveException::genericException},
        {"override count beyond the bytes", 60, 0x7FFFFFFF, CArchiveException::genericException},
        {"override length beyond the record", overrideAt + 4, 0x7FFFFFF0, CArchiveException::genericException},
        {"override length shorter than its fields", overrideAt + 4, 16, CArchiveException::genericException},
        {"override tag", overrideAt, 0xF597120F, CArchiveException::badClass},
        {"override end tag", overrideAt + 28, 0, CArchiveException::badClass},
    };
    for (const auto& c : cases) {
        auto bad = good;
        Put32(bad, c.at, c.value);
        EXPECT_EQ(ArchiveCause(bad), c.cause) << c.what;
    }
}

TEST(EventRecord, StartInWholeSecondsAndNegativeDurations)
{
    CEventObj e;
    // The start lies 0.4 s after 9:30, expressed as a fraction of a day.
    e.SetStart(COleDateTime(D(2024, 3, 4, 9, 30).m_dt + 0.4 / 86400));
    const auto bytes = EventBytes(e);
    // Once the record has been written, the event's start no longer carries the fraction of a
    // second.
    EXPECT_EQ(e.GetStart().m_dt, D(2024, 3, 4, 9, 30).m_dt);

    struct Case {
        double stored;
        double read;
    };
    // Patches the duration at offset 28: a minute below zero reads back as 0, while -0.2 s reads
    // back unchanged, and both stay valid.
    const Case cases[] = {{-1.0 / 1440, 0.0}, {-0.2 / 86400, -0.2 / 86400}};
    for (const auto& c : cases) {
        auto b = bytes;
        std::memcpy(b.data() + 28, &c.stored, 8);
        CEventObj read;
        ReadInto(read, b);
        EXPECT_EQ(read.GetDuration().m_span, c.read);
        EXPECT_EQ(read.GetDuration().GetStatus(), COleDateTimeSpan::valid);
    }
}

TEST(EventRecord, HeadOnlyLeavesOverridesUnloaded)
{
    CEventObj e = Sample();
    for (int day : {11, 18, 25})
        e.DeleteOccurrence(D(2024, 3, day));
    auto bytes = EventBytes(e);
    // Only the 164-byte head remains, without the three overrides, and ReadRecordHead reads it
    // without error.
    bytes.resize(164);
    CEventObj head;
    CByteStream s;
    s.AttachBorrowed(bytes.data(), bytes.size());
    head.ReadRecordHead(s);
    EXPECT_EQ(head.GetInstanceCount(), 0);
    EXPECT_TRUE(head.GetChangeFlags() & kChangeOverridesNotLoaded);
    EXPECT_EQ(head.GetStart().m_dt, D(2024, 3, 4, 9, 30).m_dt);
    EXPECT_EQ(head.GetRecurrenceWord(), 0x1204u);
}

TEST(EventRecord, ScheduleHashIgnoresTextsAndTheAgeBit)
{
    CEventObj a = Sample();
    CEventObj b = Sample();
    b.SetSubject(u"other");
    b.SetLocation(u"there");
    b.SetDescription(u"text", false);
    b.SetRecurrenceWord(b.GetRecurrenceWord() | kRecurCountsAge);
    // Argument 102 ignores the texts and the kRecurCountsAge bit but not the duration, 101 tells
    // the two events apart, and 100 gives 0.
    EXPECT_EQ(a.GetContentHash(102), b.GetContentHash(102));
    EXPECT_NE(a.GetContentHash(101), b.GetContentHash(101));
    EXPECT_EQ(a.GetContentHash(100), 0u);
    b.SetDuration(COleDateTimeSpan(2.0 / 24));
    EXPECT_NE(a.GetContentHash(102), b.GetContentHash(102));
}

TEST(EventRecord, OverrideDescriptionIsNormalised)
{
    CEventInstance i;
    i.SetDescription(1, u"a\r\nb\nc", 1);
    EXPECT_EQ(i.GetDescription(), u"a\rb\rc\r");
    // Setting the description also marks it in the mask.
    EXPECT_EQ(i.GetMask(), kMaskDescription);
    i.SetItemTypeName(1, u"Work");
    i.SetItemTypeName(0, u"");
    // A second call with 0 and an empty name leaves the id at -1 and the CRC at 0.
    EXPECT_EQ(i.GetItemTypeId(), -1);
    EXPECT_EQ(i.GetItemTypeCrc(), 0u);
}

// Every text of carriage returns, line feeds and letters up to eight long
// normalises as a walk unit by unit does it: CR LF and a lone LF become CR,
// and a text not ending in CR gains one.
TEST(EventRecord, DescriptionsNormaliseAsAWalkUnitByUnit)
{
    const auto unitByUnit = [](const std::u16string& text) {
        std::u16string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out.push_back(text[i] == u'\n' ? u'\r' : text[i]);
        }
        if (!out.empty() && out.back() != u'\r')
            out.push_back(u'\r');
        return out;
    };
    const char16_t units[] = {u'a', u'\r', u'\n'};
    // Lengths 0 to 8 give 3^0 + … + 3^8 = 9841 texts; the empty text stays empty.
    for (size_t length = 0; length <= 8; ++length) {
        size_t count = 1;
        for (size_t i = 0; i < length; ++i)
            count *= 3;
        for (size_t n = 0; n < count; ++n) {
            std::u16string text;
            // The base-3 digits of n, lowest first, pick the units: for length 2, n = 5 gives LF
            // then CR, which the walk turns into CR CR and so adds no further CR.
            for (size_t k = 0, rest = n; k < length; ++k, rest /= 3)
                text.push_back(units[rest % 3]);
            ASSERT_EQ(NormaliseDescription(text), unitByUnit(text)) << n << " of length " << length;
        }
    }
}

// The fields few events set live apart from the event until one is set: each
// set alone must still reach the record, come back from it and be copied.
TEST(EventRecord, FieldsFewEventsSetRoundTripAndCopy)
{
    const COleDateTime t = D(2024, 3, 4, 9, 15);
    struct Case {
        const char* name;
        std::function<void(CEventObj&)> set;
        std::function<void(std::vector<uint8_t>&)> patch;
    };
    // A case either calls a setter or patches the written bytes; a null member is skipped.
    const Case cases[] = {
        {"tags", [](CEventObj& e) { e.SetTags(u"work,home"); }, nullptr},
        {"reminder options",
         [](CEventObj& e) {
             ReminderOptions options;
             options.text = CString(3, u'd');
             options.byte2 = 5;
             e.SetReminderOptions(true, options);
         },
         nullptr},
        {"reminder option value", [](CEventObj& e) { e.SetReminderOptionsValue2(true, 3, 4); }, nullptr},
        {"pending reminder", [&](CEventObj& e) { e.SetPendingReminder(t, D(2024, 3, 4), COleDateTimeSpan(0.5), t); },
         nullptr},
        {"reminder time", [&](CEventObj& e) { e.SetReminderTime(t); }, nullptr},
        // Equal to the made value as a number, not as bits: kept as stored.
        {"reminder time -0.0", nullptr, [](std::vector<uint8_t>& b) { Put32(b, 96 + 4, 0x80000000u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEventObj e = Sample();
        e.SetSubject(u"A");
        const auto plain = EventBytes(e);
        if (c.set)
            c.set(e);
        auto bytes = EventBytes(e);
        if (c.patch)
            c.patch(bytes);
        // Each case must change the record, or the round trip would prove nothing.
        EXPECT_NE(bytes, plain);
        CEventObj back;
        ReadInto(back, bytes);
        EXPECT_EQ(EventBytes(back), bytes);
        auto copy = back.Clone();
        // The copy from Clone is reached through a base type, hence the cast; both it and CopyFrom
        // must carry the field.
        EXPECT_EQ(EventBytes(static_cast<CEventObj&>(*copy)), bytes);
        CEventObj assigned;
        assigned.CopyFrom(back);
        EXPECT_EQ(EventBytes(assigned), bytes);
    }
}
