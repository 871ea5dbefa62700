#include "framework/TextConversions.h"

#include <gtest/gtest.h>

using platform::ToUtf8;

TEST(TextConversions, Utf8AndWide)
{
    EXPECT_EQ(Utf8ToCString("\xC3\xA9"), u"\u00e9");
    EXPECT_EQ(WideToUtf8(u"\u00e9"), "\xC3\xA9");
    EXPECT_EQ(WideToUtf8(u"\u20ac"), "\xE2\x82\xAC");
    EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToCString(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(WideToUtf8(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(Utf8ToCString(""), u"");
    // ill-formed input is replaced, never refused or crashed on
    EXPECT_EQ(Utf8ToCString("a\xC0\x80z"), u"a\ufffd\ufffdz");
    EXPECT_EQ(Utf8ToCString("a\xE2\x82"), u"a\ufffd\ufffd");
    EXPECT_EQ(WideToUtf8(std::u16string(u"a\xD800z")), "a\xEF\xBF\xBDz");
}

TEST(TextConversions, Utf8WithCut)
{
    const char* five =
        "ab\xC3\xA9\xE2\x82\xAC"
        "d";  // a b é € d
    EXPECT_EQ(Utf8ToCStringN(five, 3), u"ab\u00e9");
    EXPECT_EQ(Utf8ToCStringN(five, 10), u"ab\u00e9\u20acd");
    EXPECT_EQ(Utf8ToCStringN(five, -1), u"ab\u00e9\u20acd");
    EXPECT_EQ(Utf8ToCStringN(five, 0), u"");
}

// Every cut to a length keeps whole characters: a character the limit would
// split is left out, never halved into a lone surrogate or a broken sequence.
TEST(TextConversions, CutsKeepWholeCharacters)
{
    const std::u16string smile = u"\U0001F600";
    struct WideCase {
        std::u16string text;
        size_t units;
        std::u16string kept;
    };
    const WideCase wide[] = {
        {u"abc" + smile, 5, u"abc" + smile},  // fits
        {u"abc" + smile, 4, u"abc"},          // the limit falls inside the pair
        {u"abc" + smile + u"d", 5, u"abc" + smile},
        {smile, 1, u""},
        {u"ab", 0, u""},
        {u"\u00e9\u20ac", 1, u"\u00e9"},  // one unit each: cut anywhere
    };
    for (const auto& c : wide) {
        EXPECT_EQ(platform::CutToUnits(c.text, c.units), c.kept) << ToUtf8(c.text) << " " << c.units;
        CString cut = c.text;
        EXPECT_EQ(CutToLength(cut, c.units), c.text.size() > c.units);
        EXPECT_EQ(cut, c.kept);
    }
    EXPECT_EQ(Utf8ToCStringN("abc\xF0\x9F\x98\x80", 4), u"abc");

    struct NarrowCase {
        std::string text;
        size_t bytes;
        std::string kept;
    };
    const NarrowCase narrow[] = {
        {"ab\xF0\x9F\x98\x80", 6, "ab\xF0\x9F\x98\x80"},
        {"ab\xF0\x9F\x98\x80", 5, "ab"},
        {"ab\xF0\x9F\x98\x80", 3, "ab"},
        {"ab\xC3\xA9z", 3, "ab"},
        {"ab\xC3\xA9z", 4, "ab\xC3\xA9"},
        {"\xE2\x82\xAC", 2, ""},
    };
    for (const auto& c : narrow)
        EXPECT_EQ(platform::CutToBytes(c.text, c.bytes), c.kept) << c.text << " " << c.bytes;
}

TEST(TextConversions, AnsiIsWindows1252WithQuestionMarks)
{
    EXPECT_EQ(WideToAnsi(u"caf\u00e9 \u20ac"), "caf\xE9 \x80");
    EXPECT_EQ(WideToAnsi(u"\u0101\u4e2d"), "??");  // not in the code page
    EXPECT_EQ(CStringToAnsi(u"x\U0001F600"), "x?");
    EXPECT_EQ(WideToAnsiString(u"\u201chi\u201d"), "\x93hi\x94");
    EXPECT_EQ(AnsiToCString("caf\xE9 \x80"), u"caf\u00e9 \u20ac");
    EXPECT_EQ(AnsiToCString("\x81\x8D"), u"\u0081\u008d");  // unassigned bytes keep their value
    EXPECT_EQ(AnsiToWideString("\x9C"), u"\u0153");
    EXPECT_EQ(AnsiToCString(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC\xC4\x81"), "\x80?");
    // plain ASCII, a zero byte and DEL included, stays as it is both ways
    EXPECT_EQ(AnsiToWideString(std::string("a\0~\x7F", 4)), std::u16string(u"a\0~\x7F", 4));
    EXPECT_EQ(WideToAnsi(std::u16string(u"a\0~\x7F", 4)), std::string("a\0~\x7F", 4));
    EXPECT_EQ(MultiByteToUtf8("\x80", CP_ACP), "\xE2\x82\xAC");
    EXPECT_EQ(MultiByteToCString("\xE2\x82\xAC", CP_UTF8), u"\u20ac");
    EXPECT_EQ(MultiByteToCString("\xE0", 1251), u"\u0430");  // other code pages by number
    EXPECT_EQ(MultiByteToCString("x", 4242), u"");           // unknown code page
}

TEST(TextConversions, ReinterpretAnsiBytes)
{
    EXPECT_EQ(ReinterpretAnsiBytes(u"abc", 0), u"");
    // "a\0b\0" typed as ANSI characters reads back as the UTF-16 text "ab"
    EXPECT_EQ(ReinterpretAnsiBytes(std::u16string(u"a\0b\0", 4), 4), u"ab");
    EXPECT_EQ(ReinterpretAnsiBytes(std::u16string(u"a\0b\0", 4), 2), u"a");
    // UTF-8 bytes that were read as ANSI come back as their characters' ANSI reading
    EXPECT_EQ(ReinterpretAnsiBytes(u"\u00e9t\u00e9", 3), u"\u00c3\u00a9t\u00c3\u00a9");
}

TEST(TextConversions, Utf8Validity)
{
    struct Case {
        const char* bytes;
        int length;
        int result;
        int tail;
    };
    const Case cases[] = {
        {"", 0, 0, -1},
        {"\xE2\x82\xAC", 3, 0, -1},
        {"ok\xE2\x82", 4, 1, 2},         // incomplete at the end
        {"\xC0\x80", 2, 2, -1},          // overlong
        {"\xED\xA0\x80", 3, 2, -1},      // surrogate
        {"\xF4\x90\x80\x80", 4, 2, -1},  // above U+10FFFF
        {"\xF0\x90\x80\x80", 4, 0, -1},
        {"\x80", 1, 2, -1},                  // stray continuation byte
        {"\xF8\x88\x80\x80\x80", 5, 2, -1},  // five-byte form
        {"\xE2\x82\xAC", -1, 0, -1},         // up to the terminator
    };
    for (const auto& c : cases) {
        int tail = -1;
        EXPECT_EQ(IsValidUtf8(c.bytes, c.length, &tail), c.result) << c.bytes;
        EXPECT_EQ(tail, c.tail) << c.bytes;
    }
    const uint8_t a[] = {0x41}, twoForA[] = {0x41, 0x80}, euro[] = {0xE2, 0x82, 0xAC};
    EXPECT_TRUE(IsLegalUtf8Sequence(a, 1));
    EXPECT_FALSE(IsLegalUtf8Sequence(twoForA, 2));  // length must match the lead byte
    EXPECT_TRUE(IsLegalUtf8Sequence(euro, 3));
    EXPECT_FALSE(IsLegalUtf8Sequence(euro, 2));
}

TEST(TextConversions, HexCaseAndControls)
{
    std::string hex = "stale";
    const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
    HexEncode(bytes, 3, hex);
    EXPECT_EQ(hex, "00ABFF");

    CString text = u"\u00c9t\u00c9 \u0130 SS";
    MakeLowerCase(text);
    EXPECT_EQ(text, u"\u00e9t\u00e9 i ss");
    MakeUpperCase(text);
    EXPECT_EQ(text, u"\u00c9T\u00c9 I SS");
    CString sharp = u"\u00df";
    MakeUpperCase(sharp);
    EXPECT_EQ(sharp, u"\u00df");  // one character for one: no "SS"

    CString withControls = u"a\tb\nc\u0007d\r";
    CString copy = withControls;
    EXPECT_EQ(StripControlCharacters(copy, FALSE), 1);
    EXPECT_EQ(copy, u"a\tb\ncd\r");
    EXPECT_EQ(StripControlCharacters(withControls, TRUE), 3);
    EXPECT_EQ(withControls, u"a\tbcd");
}

TEST(TextConversions, PercentEncodeNeverTruncates)
{
    EXPECT_EQ(PercentEncode("a b/c"), "a%20b%2Fc");
    EXPECT_EQ(PercentEncode("-._~\xC3\xA9"), "%2D%2E%5F%7E%C3%A9");
    EXPECT_EQ(PercentEncode(static_cast<const char*>(nullptr)), "");
    // a long value is encoded whole, where a fixed buffer would have cut it
    std::string text(200, 'x');
    text += std::string(100, ' ');
    std::string expected(200, 'x');
    for (int i = 0; i < 100; ++i)
        expected += "%20";
    EXPECT_EQ(PercentEncode(text), expected);
}
