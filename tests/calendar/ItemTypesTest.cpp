/*
 * Checks CItemTypeMan's record of item types, filters and icons. It covers the exact bytes
 * BuildRecord writes, what ReadRecord accepts and rejects, and the calls that add, sort, find,
 * remove and take over types and filters. ListStream, TypeRecord and TypesRecord lay the expected
 * record out by hand: a 24-byte header, the small then the large image-list stream, the type
 * records, a counted filter list, a tail and zero padding. The fixture resets the static screen
 * DPI around every test because one test changes it.
 */
#include "Bytes.h"
#include "calendar/ItemTypeMan.h"
#include "framework/Crc32.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>

#include <cstring>

using items_test::Bytes;
using platform::IconImage;

namespace {

// An image-list stream by its layout: `count` opaque icons of one grey level
// `grey`, 4 cells a row, room for one more image, a 1-bit mask.
Bytes ListStream(int size, int count, uint8_t grey, uint16_t flags = 0x21, int bits = 32)
{
    // Cells are laid 4 to a row. For 16-pixel icons and a count of 1 the capacity is 2, the bitmap
    // 64 wide and 16 * ((2 + 3) / 4) = 16 high.
    const int capacity = count + 1;
    const int width = size * 4;
    const int height = size * ((capacity + 3) / 4);
    Bytes s;
    // A header of 16-bit fields with count, capacity, size and flags, then a colour bitmap and a
    // mask bitmap, each with its own file header and 40-byte info header.
    s.U16(0x4C49).U16(0x0101).U16(static_cast<uint16_t>(count)).U16(static_cast<uint16_t>(capacity)).U16(1);
    s.U16(static_cast<uint16_t>(size)).U16(static_cast<uint16_t>(size)).U32(0xFFFFFFFF).U16(flags);
    s.U16(0xFFFF).U16(0xFFFF).U16(0xFFFF).U16(0xFFFF);
    // Rows are padded to whole 32-bit words: 64 pixels take 256 bytes at 32 bits and 32 bytes at 4
    // bits.
    const size_t colorRow = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    // A 4-bit bitmap gets a two-entry palette, black then the grey, so used pixels store index 1.
    const uint32_t palette = bits == 4 ? 2 : 0;
    const uint32_t colorOff = 54 + palette * 4;
    s.Raw({'B', 'M'}).U32(static_cast<uint32_t>(colorOff + colorRow * height)).U32(0).U32(colorOff);
    s.U32(40)
        .U32(static_cast<uint32_t>(width))
        .U32(static_cast<uint32_t>(height))
        .U16(1)
        .U16(static_cast<uint16_t>(bits));
    s.U32(0).U32(static_cast<uint32_t>(colorRow * height)).U32(0).U32(0).U32(palette).U32(0);
    if (bits == 4)
        s.U32(0).U32(grey * 0x010101u);
    // Rows are written bottom row first; a pixel is in use when its cell index, the row of cells
    // times 4 plus the column, is below count.
    for (int y = height - 1; y >= 0; --y) {
        Bytes row;
        for (int x = 0; x < width; ++x) {
            const bool used = (y / size) * 4 + x / size < count;
            if (bits == 32) {
                if (used)
                    row.U8(grey).U8(grey).U8(grey).U8(0xFF);
                else
                    row.U32(0);
            } else if (x % 2 == 0) {
                const bool next = (y / size) * 4 + (x + 1) / size < count;
                // At 4 bits two pixels share a byte, the left one in the high nibble.
                row.U8(static_cast<uint8_t>((used ? 0x10 : 0) | (next ? 0x01 : 0)));
            }
        }
        row.Zeros(colorRow - row.size());
        s.Append(row.b);
    }
    const size_t maskRow = ((static_cast<size_t>(width) + 31) / 32) * 4;
    s.Raw({'B', 'M'}).U32(static_cast<uint32_t>(62 + maskRow * height)).U32(0).U32(62);
    s.U32(40).U32(static_cast<uint32_t>(width)).U32(static_cast<uint32_t>(height)).U16(1).U16(1);
    s.U32(0).U32(static_cast<uint32_t>(maskRow * height)).U32(0).U32(0).U32(2).U32(0);
    // The mask palette is black then white, so the zero bits that follow mean opaque.
    s.U32(0).U32(0x00FFFFFF);
    s.Zeros(maskRow * height);  // every pixel opaque, free cells too
    return s;
}

Bytes EmptyText() { return Bytes().Raw({0xFF, 0xFE, 0xFF, 0x00}); }

Bytes CountedText(const std::u16string& text)
{
    Bytes b;
    // The unit count is a single byte, so these helpers only fit texts under 256 units.
    b.Raw({0xFF, 0xFE, 0xFF}).U8(static_cast<uint8_t>(text.size())).Units(text);
    return b;
}

Bytes TypeRecord(uint32_t flags, const std::u16string& name, const std::vector<double>& reminders = {})
{
    Bytes t;
    // Start tag, flags and name, then the reminder count, and for each reminder a 32-bit status
    // followed by the span's 8 bytes copied as they are.
    t.U32(0x01505954).U32(flags).Append(CountedText(name).b).U32(static_cast<uint32_t>(reminders.size()));
    for (double r : reminders) {
        uint64_t bits;
        std::memcpy(&bits, &r, 8);
        t.U32(0).U64(bits);  // status valid, days
    }
    t.U32(11).U32(22);                                     // values A and B
    t.U32(static_cast<uint32_t>(-12)).Zeros(12).U32(700);  // font: height, width, escapement, orientation, weight
    t.Zeros(8).Units(u"Arial").Zeros(2 * (32 - 5));        // eight bytes and the face name
    t.U16(1).U8(2).U8(30).Append(CountedText(u"r").b);     // reminder options
    t.Zeros(44).U32(0x02505954);
    return t;
}

// The whole record: head, lists, types, filters, tail, padding.
Bytes TypesRecord(int count, const std::vector<Bytes>& types, const std::vector<Bytes>& filters,
                  const std::u16string& text, uint32_t secondLength = 0, uint16_t listFlags = 0x21, int bits = 32)
{
    Bytes body;
    body.Append(ListStream(16, count, 0x40, listFlags, bits).b).Append(ListStream(32, count, 0x80, listFlags, bits).b);
    for (const auto& t : types)
        body.Append(t.b);
    body.U32(static_cast<uint32_t>(filters.size()));
    for (const auto& f : filters)
        body.Append(f.b);
    body.U32(0x00060000).Zeros(200).Append(EmptyText().b).Append(EmptyText().b).Append(EmptyText().b);
    body.Append(CountedText(text).b).U32(0x0F505954);
    // The 24-byte header counts in the length, and padding brings length minus 12 to a multiple of
    // 16. For example, an unpadded 1000 gives (1000 - 12) % 16 = 12, so 4 bytes pad it to 1004.
    const size_t unpadded = 24 + body.size();
    const size_t length = unpadded + (16 - (unpadded - 12) % 16) % 16;
    Bytes r;
    r.U32(0xFF505954).U32(static_cast<uint32_t>(length)).U32(12);
    r.U32(0xFF505954)
        .U32(secondLength ? secondLength : static_cast<uint32_t>(length))
        .U32(static_cast<uint32_t>(count));
    r.Append(body.b).Zeros(length - unpadded);
    return r;
}

IconImage GreyIcon(int size, uint8_t grey)
{
    IconImage icon(size, size);
    for (size_t i = 0; i < icon.rgba.size(); i += 4)
        icon.rgba[i] = icon.rgba[i + 1] = icon.rgba[i + 2] = grey, icon.rgba[i + 3] = 255;
    return icon;
}

CTypeObj MakeType(const std::u16string& name, uint32_t flags = 0x68)
{
    CTypeObj type;
    type.SetName(name);
    type.AssignFlags(flags);
    return type;
}

}  // namespace

class ItemTypes : public ::testing::Test {
protected:
    void SetUp() override { CItemTypeMan::SetScreenDpi(96, 96); }
    void TearDown() override { CItemTypeMan::SetScreenDpi(96, 96); }
};

TEST_F(ItemTypes, EmptyManagerRecordByteForByte)
{
    CItemTypeMan man;
    std::vector<uint8_t> record;
    ASSERT_EQ(man.BuildRecord(record), S_OK);
    const Bytes expected = TypesRecord(0, {}, {}, u"");
    EXPECT_EQ(record, expected.b);
    // Every record length leaves 12 over a multiple of 16, as TypesRecord pads it.
    EXPECT_EQ(record.size() % 16, 12u);
}

TEST_F(ItemTypes, OneTypeRecordByteForByteAndBack)
{
    CItemTypeMan man;
    CTypeObj type = MakeType(u"Call", 0x178);
    type.SetValues(11, 22);
    LOGFONTW font;
    font.lfHeight = -12;
    font.lfWeight = 700;
    std::u16string face = u"Arial";
    std::copy(face.begin(), face.end(), font.lfFaceName);
    type.SetFont(font);
    type.GetReminderOptions().word = 1;
    type.GetReminderOptions().byte1 = 2;
    type.GetReminderOptions().text = u"r";
    type.SetReminders({COleDateTimeSpan(0.25)});
    const IconImage small = GreyIcon(16, 0x40);
    const IconImage large = GreyIcon(32, 0x80);
    ASSERT_EQ(man.AddType(type, &small, &large, true), 1);
    CFilterObj filter;
    filter.SetName(u"f");
    ASSERT_EQ(man.AddFilter(filter, true), 1);
    man.SetText(u"t");

    Bytes filterBytes;
    filterBytes.U32(0x014C4946).U32(0).Append(CountedText(u"f").b).U32(0).U32(0).Zeros(40).U32(0x024C4946);
    const Bytes expected = TypesRecord(1, {TypeRecord(0x178, u"Call", {0.25})}, {filterBytes}, u"t");
    std::vector<uint8_t> record;
    ASSERT_EQ(man.BuildRecord(record), S_OK);
    EXPECT_EQ(record, expected.b);

    CItemTypeMan back;
    // Reading rebuilds the type with its id from its position, its name CRC, its font, reminders
    // and options, and both icons.
    ASSERT_EQ(back.ReadRecord(expected.b.data(), expected.size()), S_OK);
    ASSERT_EQ(back.GetCount(), 1);
    const CTypeObj* read = back.GetAt(0);
    EXPECT_EQ(read->GetName(), u"Call");
    EXPECT_EQ(read->GetNameCrc(), Crc32OfString(WStringView(u"Call"), FALSE));
    EXPECT_EQ(read->GetId(), 0);
    EXPECT_EQ(read->GetFontWeight(), 700);
    ASSERT_EQ(read->GetReminders().size(), 1u);
    EXPECT_DOUBLE_EQ(read->GetReminders()[0].m_span, 0.25);
    EXPECT_TRUE(read->IsSameReminderOptions(type.GetReminderOptions()));
    EXPECT_EQ(back.GetFilterCount(), 1);
    EXPECT_EQ(back.GetText(), u"t");
    EXPECT_EQ(back.SmallIcons().GetIcon(0), small);
    EXPECT_EQ(back.LargeIcons().GetIcon(0), large);
}

TEST_F(ItemTypes, MarkedFlagsKeepExactlyOneEach)
{
    const Bytes record =
        TypesRecord(3, {TypeRecord(0x10, u"a"), TypeRecord(0x10, u"b"), TypeRecord(0x20, u"c")}, {}, u"");
    CItemTypeMan man;
    ASSERT_EQ(man.ReadRecord(record.b.data(), record.size()), S_OK);
    EXPECT_EQ(man.GetAt(0)->GetFlags(), 0x110u);  // kept 0x10, and took 0x100 as no type had it
    // The second 0x10 is cleared, so the flag stays on a single type.
    EXPECT_EQ(man.GetAt(1)->GetFlags(), 0x00u);
    EXPECT_EQ(man.GetAt(2)->GetFlags(), 0x20u);
    EXPECT_EQ(man.GetMarkedIndexA(), 0);
    EXPECT_EQ(man.GetMarkedIndexB(), 0);
    EXPECT_EQ(man.GetAt(2)->GetId(), 2);
}

TEST_F(ItemTypes, MissingRecordGivesNoTypes)
{
    CItemTypeMan man;
    // A null record of length 0 is no error; it leaves no types and no marked index.
    EXPECT_EQ(man.ReadRecord(nullptr, 0), S_OK);
    EXPECT_EQ(man.GetCount(), 0);
    EXPECT_EQ(man.GetMarkedIndexA(), -1);
}

TEST_F(ItemTypes, FailedLoadLeavesTheManagerEmpty)
{
    Bytes badEnd = TypesRecord(1, {TypeRecord(0, u"a")}, {}, u"");
    // Searches back from the end for the end tag's bytes 54 59 50 0F and alters the last of them.
    for (size_t i = badEnd.size() - 4;; --i)
        if (badEnd.b[i] == 0x54 && badEnd.b[i + 1] == 0x59 && badEnd.b[i + 2] == 0x50 && badEnd.b[i + 3] == 0x0F) {
            badEnd.b[i + 3] = 0x0E;
            break;
        }
    Bytes wrongCount = TypesRecord(1, {TypeRecord(0, u"a")}, {}, u"");
    // Byte 20 is the low byte of the type count in the header.
    wrongCount.b[20] = 2;  // the lists hold one image
    Bytes hugeCount = TypesRecord(0, {}, {}, u"");
    // Makes the type count 0x00FFFFFF, with no type bytes behind it.
    hugeCount.b[20] = 0xFF, hugeCount.b[21] = 0xFF, hugeCount.b[22] = 0xFF;

    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"second length differs", TypesRecord(1, {TypeRecord(0, u"a")}, {}, u"", 1234)},
        {"image count differs from N", wrongCount},
        {"wrong end tag", badEnd},
        {"type count beyond the bytes", hugeCount},
        {"cut short",
         [] {
             Bytes b = TypesRecord(1, {TypeRecord(0, u"a")}, {}, u"");
             b.b.resize(b.size() - 60);
             return b;
         }()},
    };
    // The manager holds a type before each read, so every failure must be seen to clear it, along
    // with filters and marks, while returning E_ARCHIVE_ERROR.
    for (const auto& c : cases) {
        CItemTypeMan man;
        const IconImage small = GreyIcon(16, 1), large = GreyIcon(32, 1);
        ASSERT_EQ(man.AddType(MakeType(u"old"), &small, &large, false), 1);
        EXPECT_EQ(man.ReadRecord(c.bytes.b.data(), c.bytes.size()), E_ARCHIVE_ERROR) << c.what;
        EXPECT_EQ(man.GetCount(), 0) << c.what;
        EXPECT_EQ(man.GetFilterCount(), 0) << c.what;
        EXPECT_EQ(man.GetMarkedIndexA(), -1) << c.what;
        EXPECT_EQ(man.GetMarkedIndexB(), -1) << c.what;
    }
}

TEST_F(ItemTypes, RejectedListFlagsLoadAfterTheFallback)
{
    // Both image-list streams carry flags 0x03; the read still succeeds and keeps the one image.
    const Bytes record = TypesRecord(1, {TypeRecord(0, u"a")}, {}, u"", 0, 0x03);
    CItemTypeMan man;
    ASSERT_EQ(man.ReadRecord(record.b.data(), record.size()), S_OK);
    EXPECT_EQ(man.GetCount(), 1);
    EXPECT_EQ(man.SmallIcons().GetImageCount(), 1);
}

TEST_F(ItemTypes, PaletteListsBecome32BitWithMasks)
{
    // 4-bit palette lists with flags 0x05 load converted to 32 bits with kIconListFlags, and
    // palette index 1 comes back as the opaque grey icon.
    const Bytes record = TypesRecord(2, {TypeRecord(0, u"a"), TypeRecord(0, u"b")}, {}, u"", 0, 0x05, 4);
    CItemTypeMan man;
    ASSERT_EQ(man.ReadRecord(record.b.data(), record.size()), S_OK);
    EXPECT_EQ(man.SmallIcons().BitsPerPixel(), 32);
    EXPECT_EQ(man.SmallIcons().Flags(), kIconListFlags);
    EXPECT_EQ(man.LargeIcons().GetIcon(1), GreyIcon(32, 0x80));
}

TEST_F(ItemTypes, AddTypePlacesByNameWithItsIcons)
{
    // 120 DPI makes the scaled icon 16 * 120 / 96 = 20 pixels wide.
    CItemTypeMan::SetScreenDpi(120, 120);
    CItemTypeMan man;
    const IconImage s1 = GreyIcon(16, 1), l1 = GreyIcon(32, 1), s2 = GreyIcon(16, 2), l2 = GreyIcon(32, 2);
    const IconImage s3 = GreyIcon(16, 3), l3 = GreyIcon(32, 3);
    ASSERT_EQ(man.AddType(MakeType(u"Alpha"), &s1, &l1, true), 1);
    ASSERT_EQ(man.AddType(MakeType(u"Charlie"), &s3, &l3, true), 1);
    // Types are placed by name ignoring case: bravo lands between Alpha and Charlie, though a
    // lower-case b sorts after C by code unit.
    ASSERT_EQ(man.AddType(MakeType(u"bravo"), &s2, &l2, true), 1);
    ASSERT_EQ(man.GetCount(), 3);
    EXPECT_EQ(man.GetAt(1)->GetName(), u"bravo");
    // Ids follow positions after each insert, and each type's icons move with it.
    EXPECT_EQ(man.GetAt(2)->GetId(), 2);
    EXPECT_EQ(man.SmallIcons().GetIcon(1), s2);
    EXPECT_EQ(man.LargeIcons().GetIcon(1), l2);
    EXPECT_EQ(man.GetScaledIconWidth(), 20);
    ASSERT_EQ(man.ScaledIcons().GetImageCount(), 3);
    EXPECT_EQ(man.ScaledIcons().GetIcon(1).At(10, 10)[0], 2);
    EXPECT_EQ(man.ScaledIcons().GetIcon(2).At(10, 10)[0], 3);

    EXPECT_EQ(man.FindByName(u"bravo"), man.GetAt(1));
    // FindByName matches case exactly, while FindByNamePrefix ignores case.
    EXPECT_EQ(man.FindByName(u"Bravo"), nullptr);
    EXPECT_EQ(man.FindByNamePrefix(u"CHA"), man.GetAt(2));
    EXPECT_EQ(man.FindByCrc(Crc32OfString(WStringView(u"Alpha"), FALSE)), man.GetAt(0));

    // Removing renumbers the rest from 0 and drops the type's icons from every list, the scaled
    // list included.
    man.RemoveType(u"Alpha");
    EXPECT_EQ(man.GetCount(), 2);
    EXPECT_EQ(man.GetAt(0)->GetId(), 0);
    EXPECT_EQ(man.SmallIcons().GetIcon(0), s2);
    EXPECT_EQ(man.ScaledIcons().GetImageCount(), 2);
}

TEST_F(ItemTypes, LimitsRefuseOnlyWhenAsked)
{
    CItemTypeMan man;
    const IconImage small = GreyIcon(16, 1), large = GreyIcon(32, 1);
    // The names t00 to t99 are distinct: i % 10 then i / 10 as digits, so i = 23 gives "t32".
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(man.AddType(MakeType(u"t" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                                       std::u16string(1, static_cast<char16_t>(u'0' + i / 10))),
                              &small, &large, true),
                  1);
    // When the limit is asked for, the 101st type is refused and nothing is added; without it the
    // type goes in.
    EXPECT_EQ(man.AddType(MakeType(u"x"), &small, &large, true), 0);
    EXPECT_EQ(man.GetCount(), 100);
    EXPECT_EQ(man.SmallIcons().GetImageCount(), 100);
    EXPECT_EQ(man.AddType(MakeType(u"x"), &small, &large, false), 1);
    // A missing small icon refuses the type even without the limit, and the large list keeps its
    // 101 images.
    EXPECT_EQ(man.AddType(MakeType(u"y"), nullptr, &large, false), 0);
    EXPECT_EQ(man.LargeIcons().GetImageCount(), 101);
}

TEST_F(ItemTypes, SetTypesTakesOverInOrderAndMarks)
{
    CItemTypeMan man;
    TypeArray types;
    types.push_back(std::make_unique<CTypeObj>(MakeType(u"a", 0x10)));
    types.push_back(std::make_unique<CTypeObj>(MakeType(u"b", 0x10)));
    platform::ImageList large, small;
    large.Create(32, 32, kIconListFlags, 0, 1);
    small.Create(16, 16, kIconListFlags, 0, 1);
    large.Add(GreyIcon(32, 1)), large.Add(GreyIcon(32, 2));
    small.Add(GreyIcon(16, 1)), small.Add(GreyIcon(16, 2));
    const std::vector<int> order = {1, 0};
    // order lists source indexes, so b comes first; the manager takes the objects, leaving
    // types[0] null.
    ASSERT_EQ(man.SetTypes(types, large, small, &order), 1);
    EXPECT_EQ(types[0], nullptr);
    EXPECT_EQ(man.GetAt(0)->GetName(), u"b");
    EXPECT_EQ(man.SmallIcons().GetIcon(0), GreyIcon(16, 2));
    EXPECT_EQ(man.GetMarkedIndexA(), 1);  // the last carrying the flag
    EXPECT_EQ(man.GetMarkedIndexB(), 0);
    EXPECT_EQ(man.GetAt(0)->GetFlags(), 0x110u);

    TypeArray copies;
    platform::ImageList l2, s2;
    // CopyTypesTo fills fresh arrays and image lists with copies that keep the ids.
    ASSERT_EQ(man.CopyTypesTo(copies, l2, s2), 1);
    EXPECT_EQ(copies[1]->GetId(), 1);
    EXPECT_EQ(s2.GetImageCount(), 2);
}

TEST_F(ItemTypes, FiltersSortedByNameAndFoundIgnoringCase)
{
    CItemTypeMan man;
    for (const char16_t* name : {u"m", u"b", u"z"}) {
        CFilterObj f;
        f.SetName(name);
        ASSERT_EQ(man.AddFilter(f, true), 1);
    }
    // Filters stay sorted by name whatever the insert order, and FindFilterIndex ignores case.
    EXPECT_EQ(man.GetFilterAt(0)->GetName(), u"b");
    EXPECT_EQ(man.FindFilterIndex(u"Z"), 2);
    CFilterObj replacement;
    replacement.SetName(u"m");
    replacement.SetValue(9);
    // A filter whose name already exists replaces that entry rather than adding one.
    ASSERT_EQ(man.ReplaceFilter(replacement), 1);
    EXPECT_EQ(man.GetFilterCount(), 3);
    EXPECT_EQ(man.GetFilterAt(1)->GetValue(), 9);
}
