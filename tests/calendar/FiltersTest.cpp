/*
 * Checks the filter record: a start marker, a 32-bit value, the name, two counted lists of texts,
 * 40 zero bytes and an end marker. Each wide text is FF FE FF, a length, then UTF-16 units. The
 * tests cover writing, reading, narrow names, failure causes, reset and copying.
 */
#include "Bytes.h"
#include "calendar/FilterObj.h"
#include "framework/Crc32.h"

#include <gtest/gtest.h>

using items_test::Bytes;

TEST(Filters, EmptyFilterIs64Bytes)
{
    CFilterObj filter;
    CArchive ar;
    filter.Write(ar);
    Bytes expected;
    // 4 + 4 + 4 for the empty name, + 8 for the two list counts, + 40 + 4 = 64.
    expected.U32(0x014C4946).U32(0).Raw({0xFF, 0xFE, 0xFF, 0x00}).U32(0).U32(0).Zeros(40).U32(0x024C4946);
    EXPECT_EQ(ar.Bytes(), expected.b);
    EXPECT_EQ(ar.Bytes().size(), 64u);
}

TEST(Filters, EntryRoundTripWithLongName)
{
    CFilterObj filter;
    filter.SetValue(-2);
    const std::u16string name(300, u'n');
    filter.SetName(name);
    filter.FirstList() = {u"a", u""};
    filter.SecondList() = {u"xyz"};
    CArchive ar;
    filter.Write(ar);

    Bytes expected;
    expected.U32(0x014C4946).U32(0xFFFFFFFE);
    expected.Raw({0xFF, 0xFE, 0xFF, 0xFF}).U16(300).Units(name);  // the length needs 16 bits
    expected.U32(2).Raw({0xFF, 0xFE, 0xFF, 1, 'a', 0}).Raw({0xFF, 0xFE, 0xFF, 0});
    expected.U32(1).Raw({0xFF, 0xFE, 0xFF, 3, 'x', 0, 'y', 0, 'z', 0});
    expected.Zeros(40).U32(0x024C4946);
    ASSERT_EQ(ar.Bytes(), expected.b);

    CArchive in(expected.b.data(), expected.size());
    CFilterObj back;
    back.Read(in);
    EXPECT_TRUE(back.IsEqual(filter));
    // Reading also computes the name's CRC.
    EXPECT_EQ(back.GetNameCrc(), Crc32OfString(WStringView(name), FALSE));
    // The read consumes exactly the record and no more.
    EXPECT_EQ(in.GetRemaining(), 0u);
}

TEST(Filters, NarrowNameReadsAsTheSameWideName)
{
    Bytes narrow;
    // A length byte without the FF FE FF prefix stores one byte per character, and reading widens
    // each byte.
    narrow.U32(0x014C4946).U32(5).U8(4).Raw({'V', 'i', 'e', 'w'}).U32(0).U32(0).Zeros(40).U32(0x024C4946);
    CArchive in(narrow.b.data(), narrow.size());
    CFilterObj filter;
    filter.Read(in);
    EXPECT_EQ(filter.GetName(), u"View");
    EXPECT_EQ(filter.GetValue(), 5);
}

TEST(Filters, FailuresRaiseArchiveCauses)
{
    Bytes good;
    good.U32(0x014C4946).U32(0).Raw({0xFF, 0xFE, 0xFF, 0}).U32(1).Raw({0xFF, 0xFE, 0xFF, 1, 'k', 0}).U32(0);
    good.Zeros(40).U32(0x024C4946);

    Bytes badEnd = good;
    badEnd.b[good.size() - 1] = 0x00;
    Bytes hugeCount = good;
    // Bytes 12 and 13 are the low half of the first list's count, making it 65535 where only one
    // entry follows.
    hugeCount.b[8 + 4] = 0xFF, hugeCount.b[8 + 5] = 0xFF;  // A
    Bytes badStart = good;
    badStart.b[0] = 0;
    Bytes cut = good;
    cut.b.resize(good.size() - 10);

    struct Case {
        const char* what;
        Bytes bytes;
        int cause;
        size_t firstList;
    };
    const Case cases[] = {
        {"wrong end marker after both lists", badEnd, CArchiveException::badClass, 1},
        {"wrong marker", badStart, CArchiveException::badClass, 0},
        {"list count beyond the bytes", hugeCount, CArchiveException::endOfFile, 0},
        {"cut short", cut, CArchiveException::endOfFile, 1},
    };
    for (const auto& c : cases) {
        CArchive in(c.bytes.b.data(), c.bytes.size());
        CFilterObj filter;
        try {
            filter.Read(in);
            ADD_FAILURE() << c.what;
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, c.cause) << c.what;
        }
        // A list whose read fails is left empty, while a list read in full before the failure is
        // kept.
        EXPECT_EQ(filter.FirstList().size(), c.firstList) << c.what;
    }

    CFilterObj filter;
    CArchive loading(good.b.data(), good.size());
    // Write needs a storing archive and Read a loading one; the wrong kind throws.
    EXPECT_THROW(filter.Write(loading), CArchiveException);
    CArchive storing;
    try {
        filter.Read(storing);
        ADD_FAILURE();
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::writeOnly);
    }
}

TEST(Filters, ResetAndCopy)
{
    CFilterObj filter;
    filter.SetName(u"x");
    filter.SetValue(3);
    filter.SecondList() = {u"s"};
    CFilterObj copy(filter);
    EXPECT_TRUE(copy.IsEqual(filter));
    copy.SecondList() = {u"t"};
    EXPECT_FALSE(copy.IsEqual(filter));
    filter.Reset();
    EXPECT_EQ(filter.GetNameCrc(), 0u);
    EXPECT_EQ(filter.GetValue(), 0);
    EXPECT_TRUE(filter.SecondList().empty());
}
