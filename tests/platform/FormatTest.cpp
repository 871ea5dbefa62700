#include "platform/Format.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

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

namespace {

// Reference for the lenient decoder, written from Unicode's table of
// well-formed byte sequences: the length of the one at i, 0 for none.
size_t WellFormedLength(std::string_view s, size_t i)
{
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u; };
    auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    auto tail = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
            if (!in(at(k), 0x80, 0xBF))
                return false;
        return true;
    };
    const unsigned b0 = at(0);
    if (b0 <= 0x7F)
        return 1;
    if (in(b0, 0xC2, 0xDF))
        return tail(1, 2) ? 2 : 0;
    if (b0 == 0xE0)
        return in(at(1), 0xA0, 0xBF) && tail(2, 3) ? 3 : 0;
    if (b0 == 0xED)
        return in(at(1), 0x80, 0x9F) && tail(2, 3) ? 3 : 0;
    if (in(b0, 0xE1, 0xEF))
        return tail(1, 3) ? 3 : 0;
    if (b0 == 0xF0)
        return in(at(1), 0x90, 0xBF) && tail(2, 4) ? 4 : 0;
    if (b0 == 0xF4)
        return in(at(1), 0x80, 0x8F) && tail(2, 4) ? 4 : 0;
    if (in(b0, 0xF1, 0xF3))
        return tail(1, 4) ? 4 : 0;
    return 0;
}

// Each byte that starts no well-formed sequence is one U+FFFD; bad says whether there was one.
std::u16string ReferenceLenient(std::string_view s, bool& bad)
{
    static constexpr unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::u16string out;
    bad = false;
    for (size_t i = 0; i < s.size();) {
        const size_t n = WellFormedLength(s, i);
        if (n == 0) {
            out += u'\uFFFD';
            bad = true;
            ++i;
            continue;
        }
        char32_t c = static_cast<unsigned char>(s[i]) & kLeadMask[n];
        for (size_t k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

std::string EncodeUtf8(char32_t c)
{
    if (c < 0x80)
        return std::string(1, static_cast<char>(c));
    if (c < 0x800)
        return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    if (c < 0x10000)
        return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    return {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
}

// Texts for the decoders: every kind of sequence, good and bad, at every
// offset of ASCII runs around the block sizes the decoder uses, then random
// bytes and random well-formed text of all lengths.
std::vector<std::string> AwkwardTexts()
{
    const std::string pieces[] = {
        // well-formed: a zero byte, two, three and four bytes, U+FFFD itself, U+10FFFF
        std::string(1, '\0'),
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xef\xbf\xbd",
        "\xf0\x9f\x98\x80",
        "\xf4\x8f\xbf\xbf",
        // cut short, or broken off by another byte
        "\xc3",
        "\xe2\x82",
        "\xf0\x9f\x98",
        "\xc3(",
        "\xe2\x28\xa1",
        "\xf0\x9f(\x80",
        // overlong
        "\xc0\xaf",
        "\xc1\xbf",
        "\xe0\x80\xaf",
        "\xe0\x9f\xbf",
        "\xf0\x80\x80\xaf",
        "\xf0\x8f\xbf\xbf",
        // surrogates, a pair of them, and past U+10FFFF
        "\xed\xa0\x80",
        "\xed\xbf\xbf",
        "\xed\xa0\x80\xed\xb0\x80",
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        // lone continuations, five-byte forms, bytes that never occur
        "\x80",
        "\xbf\xbf",
        "\xf8\x88\x80\x80\x80",
        "\xfe",
        "\xff",
    };
    std::vector<std::string> texts;
    for (const std::string& piece : pieces)
        for (size_t before = 0; before <= 40; ++before)
            for (size_t after : {0, 1, 7, 8, 9, 15, 16, 17, 24})
                texts.push_back(std::string(before, 'a') + piece + std::string(after, 'z'));
    std::mt19937 random(20240611);
    for (size_t length = 0; length <= 64; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::string bytes;
            for (size_t i = 0; i < length; ++i)
                bytes += static_cast<char>(random() & (round % 2 ? 0xFF : 0x8F));
            texts.push_back(bytes);
            std::string text;
            while (text.size() < length) {
                const unsigned pick = random() % 8;
                const char32_t c = pick < 4    ? random() % 0x80
                                   : pick == 4 ? 0x80 + random() % 0x780
                                   : pick == 5 ? 0x800 + random() % 0xD000
                                   : pick == 6 ? 0xE000 + random() % 0x2000
                                               : 0x10000 + random() % 0x100000;
                text += EncodeUtf8(c);
            }
            texts.push_back(text);
        }
    }
    return texts;
}

std::string Hex(std::string_view bytes)
{
    std::string out;
    for (unsigned char b : bytes)
        out += Format("%02x ", b);
    return out;
}

}  // namespace

TEST(Utf, LenientDecodingReplacesEachBadByte)
{
    struct Case {
        std::string in;
        std::u16string expected;
    };
    const Case cases[] = {
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xf0\x9f\x98", u"\uFFFD\uFFFD\uFFFD"},                      // cut short
        {"\xf0\x9f\x98!", u"\uFFFD\uFFFD\uFFFD!"},                    // broken off
        {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},                      // overlong
        {"\xed\xa0\x80x", u"\uFFFD\uFFFD\uFFFDx"},                    // a surrogate
        {"\xf8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // a five-byte form
        {"\x80\xc3\xa9\xf0\x9f\x98\x80", u"\uFFFD\u00e9\U0001F600"},  // a lone continuation
        {std::string(17, 'a') + "\xff" + "b", std::u16string(17, u'a') + u"\uFFFDb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ToUtf16Lenient(c.in), c.expected) << Hex(c.in);
}

TEST(Utf, DecodersAgreeWithTheReference)
{
    for (const std::string& text : AwkwardTexts()) {
        bool bad = false;
        const std::u16string expected = ReferenceLenient(text, bad);
        ASSERT_EQ(platform::ToUtf16Lenient(text), expected) << Hex(text);
        std::u16string strict = u"left over";
        ASSERT_EQ(platform::Utf8ToUtf16(text, strict), !bad) << Hex(text);
        ASSERT_EQ(strict, bad ? u"" : expected) << Hex(text);
        ASSERT_EQ(platform::IsUtf8(text), !bad) << Hex(text);
    }
}

TEST(Utf, WidenAsciiStopsAtTheFirstOtherByte)
{
    for (size_t length = 0; length <= 64; ++length) {
        for (size_t stop = 0; stop <= length; ++stop) {
            std::string text(length, 'x');
            for (size_t i = 0; i < length; ++i)
                text[i] = static_cast<char>(i % 2 ? 0x7F - i : i);
            if (stop < length)
                text[stop] = '\x80';
            std::u16string units(length, u'?');
            ASSERT_EQ(platform::WidenAscii(text, units.data()), stop) << length;
            for (size_t i = 0; i < stop; ++i)
                ASSERT_EQ(units[i], static_cast<char16_t>(text[i])) << length << " " << i;
        }
    }
}
