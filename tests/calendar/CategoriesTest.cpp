/*
 * Checks the category list's blob format and the tag-text helpers by building expected blobs by
 * hand with Bytes. Entry and Blob lay out a seven-word head, the entries, 202 zero bytes with an
 * end marker, and padding. The tests compare BuildBlob's output with these blobs. They also feed
 * the blobs, some of them damaged, to ReadBlob and check the result code and how many categories
 * are kept. The remaining tests cover defaults, case-insensitive lookup, copying and moving
 * between managers, and the normalising, splitting and joining of tag texts.
 */
#include "Bytes.h"
#include "calendar/CategoryMan.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>

using items_test::Bytes;

namespace {

// Lays out one entry: start marker, value, three fixed bytes, a one-byte unit count, the UTF-16
// units, 64 zero bytes and an end marker. A one-letter name gives 4+4+3+1+2+64+4 = 82 bytes.
Bytes Entry(uint32_t value, const std::u16string& name)
{
    Bytes e;
    e.U32(0x01434154).U32(value).Raw({0xFF, 0xFE, 0xFF}).U8(static_cast<uint8_t>(name.size())).Units(name);
    e.Zeros(64).U32(0x02434154);
    return e;
}

Bytes Blob(const std::vector<Bytes>& entries, uint32_t secondLength = 0, bool pad = true)
{
    Bytes body;
    for (const auto& e : entries)
        body.Append(e.b);
    // 28 is the seven-word head, and 202 + 4 is the zero tail with its marker. Padding makes
    // length - 12 a multiple of 16. With no entries, 234 - 12 = 222 leaves 14, so 2 bytes are
    // added, giving 236.
    const size_t unpadded = 28 + body.size() + 202 + 4;
    const size_t length = pad ? unpadded + (16 - (unpadded - 12) % 16) % 16 : unpadded;
    Bytes blob;
    blob.U32(0xFF505C54).U32(static_cast<uint32_t>(length)).U32(12);
    // A non-zero secondLength replaces only the second copy of the length, so a test can make the
    // two copies disagree.
    blob.U32(0xFF505C54).U32(secondLength ? secondLength : static_cast<uint32_t>(length));
    blob.U32(0x00060000).U32(static_cast<uint32_t>(entries.size())).Append(body.b);
    blob.Zeros(202).U32(0x0F505C54);
    // Fills the last block with zeros up to length; when pad is false nothing is added.
    blob.Zeros(length - blob.size());
    return blob;
}

// Collects the names in index order, so comparisons also check the manager's sort order.
std::vector<std::u16string> Names(const CCategoryMan& man)
{
    std::vector<std::u16string> names;
    for (int i = 0; i < man.GetCount(); ++i)
        names.push_back(man.GetAt(i)->GetName());
    return names;
}

}  // namespace

TEST(Categories, BlobOfOneCategoryByteForByte)
{
    CCategoryMan man;
    CCategoryObj category(u"Ab");
    category.SetValue(7);
    ASSERT_EQ(man.Add(category), 1);

    Bytes expected;
    expected.U32(0xFF505C54).U32(332).U32(12);                 // marker, L, head length
    expected.U32(0xFF505C54).U32(332).U32(0x00060000).U32(1);  // marker, L, format, N
    expected.U32(0x01434154).U32(7);                           // entry marker, value
    expected.Raw({0xFF, 0xFE, 0xFF, 0x02, 'A', 0, 'b', 0});    // name
    expected.Zeros(64).U32(0x02434154);
    expected.Zeros(202).U32(0x0F505C54);
    expected.Zeros(14);  // 318 - 12 = 306 leaves 2 bytes in the last block
    std::vector<uint8_t> blob;
    ASSERT_EQ(man.BuildBlob(blob), S_OK);
    EXPECT_EQ(blob, expected.b);

    // Reading the built blob back must restore the name, the value and the name CRC.
    CCategoryMan back;
    ASSERT_EQ(back.ReadBlob(blob.data(), blob.size()), S_OK);
    ASSERT_EQ(back.GetCount(), 1);
    EXPECT_EQ(back.GetAt(0)->GetName(), u"Ab");
    EXPECT_EQ(back.GetAt(0)->GetValue(), 7);
    EXPECT_EQ(back.GetAt(0)->GetNameCrc(), category.GetNameCrc());
}

TEST(Categories, EmptyListPadsTo236)
{
    std::vector<uint8_t> blob;
    ASSERT_EQ(CCategoryMan().BuildBlob(blob), S_OK);
    ASSERT_EQ(blob.size(), 236u);
    EXPECT_EQ(blob, Blob({}).b);
}

TEST(Categories, LoadSortsCapsAndReadsNarrowNames)
{
    Bytes narrow;
    narrow.U32(0x01434154).U32(0).U8(3).Raw({'C', 0xE9, 'z'}).Zeros(64).U32(0x02434154);  // Windows-1252 é
    // The entries are given out of order, as Waiting, Business, Céz; the expected list checks that
    // the load sorts them.
    const Bytes blob = Blob({Entry(0, u"Waiting"), Entry(0, u"Business"), narrow});
    CCategoryMan man;
    ASSERT_EQ(man.ReadBlob(blob.b.data(), blob.size()), S_OK);
    EXPECT_EQ(Names(man), (std::vector<std::u16string>{u"Business", u"C\u00E9z", u"Waiting"}));

    std::vector<Bytes> many;
    // The blob holds 151 entries named "n" with values 0 to 150. The load keeps 150, so index 149
    // holds value 149.
    for (int i = 0; i < 151; ++i)
        many.push_back(Entry(static_cast<uint32_t>(i), u"n"));
    const Bytes full = Blob(many);
    ASSERT_EQ(man.ReadBlob(full.b.data(), full.size()), S_OK);
    EXPECT_EQ(man.GetCount(), 150);
    // equal names stay side by side in the order read
    EXPECT_EQ(man.GetAt(149)->GetValue(), 149);
}

TEST(Categories, DamagedBlobsFail)
{
    struct Case {
        const char* what;
        Bytes blob;
        size_t keep;
    };
    Bytes badEnd = Blob({Entry(0, u"a")});
    // Offset 28 + 82 + 202 is the first byte of the blob's end marker, right after the zero tail.
    badEnd.b[28 + 82 + 202] = 0x55;  // an entry with a one-letter name is 82 bytes
    Bytes hugeCount = Blob({Entry(0, u"a")});
    // Bytes 24 to 27 are the seventh head word, the entry count, here set to 0x0FFFFFFF.
    hugeCount.b[24] = 0xFF, hugeCount.b[25] = 0xFF, hugeCount.b[26] = 0xFF, hugeCount.b[27] = 0x0F;
    Bytes badEntry = Blob({Entry(0, u"a"), Entry(0, u"b")});
    // 82 - 4 = 78, so this is the first byte of the second entry's last word.
    badEntry.b[28 + 82 + 78] = 0x00;  // end marker of the second entry
    Bytes cut = Blob({Entry(0, u"a")});
    // Cutting the blob to 200 bytes keeps the first entry, which ends at byte 110, whole.
    cut.b.resize(200);
    // keep is the count the manager must hold after the failed read. A bad second length or count
    // gives 0, and an entry read whole before the damage gives 1.
    const Case cases[] = {
        {"second length differs", Blob({Entry(0, u"a")}, 999), 0},
        {"wrong end marker", badEnd, 1},
        {"count beyond the bytes", hugeCount, 0},
        {"damaged second entry", badEntry, 1},
        {"cut short", cut, 1},
    };
    for (const auto& c : cases) {
        CCategoryMan man;
        EXPECT_EQ(man.ReadBlob(c.blob.b.data(), c.blob.size()), E_ARCHIVE_ERROR) << c.what;
        EXPECT_EQ(man.GetCount(), static_cast<int>(c.keep)) << c.what;
    }
}

TEST(Categories, DefaultsInResourceOrderAndFindIgnoresCase)
{
    CCategoryMan man;
    man.SetDefaults();
    EXPECT_EQ(Names(man), (std::vector<std::u16string>{u"Business", u"Gifts", u"Holiday", u"Ideas", u"Miscellaneous",
                                                       u"Personal", u"Phone Calls", u"Waiting"}));
    // "personal" matches the sixth default, Personal, at index 5, despite the case difference.
    EXPECT_EQ(man.Find(u"personal"), 5);
    EXPECT_EQ(man.Find(u"Nothing"), -1);
    EXPECT_EQ(man.Find(u"zzz"), -1);

    CCategoryMan copy(man);
    EXPECT_EQ(Names(copy), Names(man));
    CategoryArray taken;
    ASSERT_EQ(man.CopyTo(taken), 1);
    const std::vector<int> order = {7, 0};
    // TakeFrom moves taken[7] and then taken[0] into copy, replacing its list. Only those two
    // slots are emptied, so taken[0] becomes null and taken[1] stays set.
    ASSERT_EQ(copy.TakeFrom(taken, &order), 1);
    EXPECT_EQ(Names(copy), (std::vector<std::u16string>{u"Waiting", u"Business"}));
    EXPECT_EQ(taken[0], nullptr);
    EXPECT_NE(taken[1], nullptr);
}

TEST(Categories, TagTexts)
{
    struct Case {
        const char16_t* text;
        const char16_t* normal;
    };
    // Texts split on both ';' and ','. Blanks and tabs are trimmed and empty names dropped.
    // Duplicates that differ only in case collapse to one. Sorting ignores case, as "home, Work"
    // shows.
    const Case cases[] = {
        {u"", u""},
        {u"  b ; a , c ", u"a, b, c"},
        {u"x,\tx,,X", u"x"},
        {u"Work;home", u"home, Work"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeTagText(c.text), c.normal) << platform::ToUtf8(c.text);

    std::vector<CString> names;
    SplitTagText(u" b;a,A,,b ", names);
    // "a" and "A" count as one name; only its lowercase form is checked, since either spelling may
    // be kept.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(platform::AsciiLower(names[0]), u"a");
    EXPECT_EQ(names[1], u"b");

    SplitTagText(std::u16string(70, u'q') + u",r", names);
    // Names longer than 63 units are cut to 63. The vector from the earlier call is reused, so
    // names[0] here is the 70-unit q name.
    EXPECT_EQ(names[0].size(), 63u);

    std::vector<CString> join = {u"b", u"", u"A", u"a"};
    // The empty name is dropped, "A" comes before "a" and is the one kept, and the case-blind sort
    // puts it before "b".
    EXPECT_EQ(JoinTagNames(join), u"A, b");
}
