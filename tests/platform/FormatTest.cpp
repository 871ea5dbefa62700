#include "platform/Format.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <climits>
#include <string>

using platform::Format;
using platform::FormatW;
using platform::ToUtf8;

TEST(Format, FormsTheSystemWrites)
{
    struct Case {
        std::string got;
        const char* expected;
    };
    const Case cases[] = {
        {Format("%#010x", 0x80040502u), "0x80040502"},
        {Format("%#010x", 0), "0000000000"},  // no 0x for zero
        {Format("%#010Ix", 0x1234), "0x00001234"},
        {Format("%#06x", 0xBEEF), "0xbeef"},
        {Format("%#02d", 7), "07"},  // '#' means nothing for d
        {Format("%#03d", 5), "005"},
        {Format("%-4d|", 12), "12  |"},
        {Format("%02d", 123), "123"},
        {Format("%08X", 0x8A2935F8u), "8A2935F8"},
        {Format("%d", -2147483647 - 1), "-2147483648"},
        {Format("%d", 0x1FFFFFFFFLL), "-1"},  // cut to 32 bits as the C runtime does
        {Format("%I64d", 0x1FFFFFFFFLL), "8589934591"},
        {Format("%lld", LLONG_MIN), "-9223372036854775808"},
        {Format("%hx", 0x12345), "2345"},
        {Format("%u", -1), "4294967295"},
        {Format("%5.1f|", 2.25), "  2.2|"},
        {Format("%c%c", 'o', u'\u00e9'), "o\xc3\xa9"},
        {Format("%s-%s", "narrow", u"wide"), "narrow-wide"},
        {Format("%S", std::u16string(u"x")), "x"},
        {Format("%-6s|%6s", "ab", "cd"), "ab    |    cd"},
        {Format("%.2s", "\xc3\xa9\xc3\xa9\xc3\xa9"), "\xc3\xa9\xc3\xa9"},  // never splits a character
        {Format("100%%"), "100%"},
        {Format("%*d", 5, 42), "   42"},
        {Format("%s", static_cast<const char*>(nullptr)), "(null)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(Format, NoArgumentCanMisbehave)
{
    EXPECT_EQ(Format("%d %s %x"), "  ");   // missing arguments write nothing
    EXPECT_EQ(Format("%d", "text"), "0");  // text to a number conversion
    EXPECT_EQ(Format("[%s]", 5), "[]");    // a number to %s
    EXPECT_EQ(Format("%n%d", 1, 2), "2");
    EXPECT_EQ(Format("abc%"), "abc%");  // an unfinished spec stays
    EXPECT_EQ(Format("%q"), "%q");
    EXPECT_EQ(Format("%99999999d", 1).size(), 4096u);  // widths are bounded
}

TEST(Format, WideResults)
{
    EXPECT_EQ(FormatW(u"%s: %#010x", u"code", 0x80040695u), u"code: 0x80040695");
    EXPECT_EQ(FormatW(u"%3s|", u"\U0001F600"), u" \U0001F600|");  // a pair counts two units
    EXPECT_EQ(FormatW(u"%s", "\xff"), u"\uFFFD");                 // bad UTF-8 is replaced, not lost
    const char16_t lone[] = {u'a', 0xD800, 0};
    EXPECT_EQ(FormatW(u"%s", lone), u"a\uFFFD");
}

TEST(Utf, StrictConversionsRefuseIllFormedText)
{
    std::u16string wide;
    EXPECT_TRUE(platform::Utf8ToUtf16("h\xc3\xa9\xf0\x9f\x98\x80", wide));
    EXPECT_EQ(wide, u"h\u00e9\U0001F600");
    for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"})
        EXPECT_FALSE(platform::Utf8ToUtf16(bad, wide)) << bad;
    std::string narrow;
    const char16_t lone[] = {0xDC00, 0};
    EXPECT_FALSE(platform::Utf16ToUtf8(lone, narrow));
    EXPECT_EQ(ToUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
}

// The decoder agrees with ICU's strict one on what is well-formed and on every
// unit, across ASCII runs before and after the sequences, at the text's end.
TEST(Utf, DecodingAgreesWithIcuOnAwkwardText)
{
    const std::string longAscii(100, 'a');
    const std::string cases[] = {
        "",
        "plain ASCII text",
        std::string("nul\0inside", 11),
        "caf\xc3\xa9",
        "\xc3\xa9t\xc3\xa9 et \xe2\x82\xac",
        "\xf0\x9f\x98\x80",  // a surrogate pair
        "a\xf0\x9f\x98\x80"
        "b\xf4\x8f\xbf\xbf",  // U+10FFFF, the last code point
        "\xef\xbb\xbf"
        "BOM",
        longAscii + "\xe6\x97\xa5\xe6\x9c\xac" + longAscii,
        "\xc3",                  // cut at the end
        "ab\xe2\x82",            // cut at the end
        "\xf0\x9f\x98",          // cut at the end
        "\xc3(",                 // a bad continuation
        "\xe2\x28\xa1",          // a bad continuation
        "\xc0\xaf",              // overlong
        "\xe0\x80\xaf",          // overlong
        "\xf0\x80\x80\xaf",      // overlong
        "\xed\xa0\x80",          // a surrogate
        "\xed\xbf\xbf",          // a surrogate
        "\xf4\x90\x80\x80",      // past U+10FFFF
        "\x80",                  // a lone continuation
        "ok\xbf",                // a lone continuation
        "\xf8\x88\x80\x80\x80",  // a five-byte form
        "\xfe\xff",
        longAscii + "\xff",
    };
    for (const std::string& text : cases) {
        std::u16string ours = u"left over";
        const bool ok = platform::Utf8ToUtf16(text, ours);
        std::u16string icu(text.size() + 1, u'\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(icu.data(), static_cast<int32_t>(icu.size()), &length, text.data(),
                      static_cast<int32_t>(text.size()), &status);
        EXPECT_EQ(ok, U_SUCCESS(status)) << text;
        if (ok && U_SUCCESS(status))
            EXPECT_EQ(ours, icu.substr(0, static_cast<size_t>(length))) << text;
        else
            EXPECT_TRUE(ours.empty()) << text;
    }
}
