#include "framework/ProductConstants.h"

#include <gtest/gtest.h>

using platform::ToUtf8;

TEST(ProductConstants, AllEntries)
{
    const char* const expected[101] = {
        "Corvane Software",
        "6.3.5.1r",
        "6.3.5",
        "https://brightfen.example.com",
        "Common",  // 0-4
        "Backup",
        "",
        "RTL",
        "",
        "info",  // 5-9
        "online",
        "NULH",
        "Settings",
        "",
        "",  // 10-14
        "Brightfen for Google",
        "Brightfen\xE2\x84\xA2 for Google",
        "support@brightfen.example.com",  // 15-17
        "/google-calendar/?src=%s&version=%s",
        "",  // 18-19
        "/google-calendar/feedbacku.html?version=",
        "",
        "qmtr",
        "zqde.exe",
        "Google record",  // 20-24
        "Segoe UI",
        "Tahoma",
        "qmtr_logs",
        "qmtr_log_%s",
        "LRM",  // 25-29
        "",
        "mailto:",
        "Query/Info Request ",
        "Feedback ",
        "Bug Report ",  // 30-34
        "Support Request ",
        "Corvane Software",
        "SOFTWARE",
        "Install",
        "Users",  // 35-39
        "Database",
        "Path",
        "DDIR",
        "Data",
        "Stamp",  // 40-44
        "",
        "MAPI",
        "Veltrane",
        "",
        "",  // 45-49
        "ZQ SyncGCal",
        "GSTZD",
        "GSBP",
        "GSMR",
        "GSBB",
        "GSAG",
        "GSBN",
        "GSIE400",
        "GSRC",
        "GSDC",  // 50-59
        "GSDR",
        "GSDM",
        "GSLF",
        "GSSL",
        "GSGZ",
        "GSRH",
        "GSHL",
        "GSPT",
        "GSPS",
        "GSPP",  // 60-69
        "GSPA",
        "GSPU",
        "GSPW",
        "GSCL",
        "GSCS",
        "GSRR",
        "GSRS",
        "GSRF",
        "GSCC",
        "GSDU",  // 70-79
        "GSTR",
        "GSTO",
        "GS1S",
        "GS1SR",
        "GS1DF",
        "P70",
        "GAL",
        "R2S",
        "TWM",
        "HF",  // 80-89
        "SDIR",
        "SBND",
        "LDC",
        "FT",
        "BA",
        "Period",
        "DDD",
        "IQO",
        "DD",
        "DS",  // 90-99
        "",    // 100
    };
    for (unsigned i = 0; i < 101; ++i)
        EXPECT_EQ(ToUtf8(GetProductString(i)), expected[i]) << "entry " << i;
    EXPECT_EQ(GetProductString(100), GetProductString(5000));
    EXPECT_EQ(GetProductString(101), GetProductString(100));
}

TEST(ProductConstants, NamedAccessors)
{
    EXPECT_EQ(ToUtf8(GetProductKeyName()), "ZQ SyncGCal");
    EXPECT_EQ(ToUtf8(GetHostProgramName()), "Veltrane");
    EXPECT_EQ(ToUtf8(GetServiceName(1)), "Google Calendar");
    EXPECT_EQ(ToUtf8(GetServiceName(2)), "Google Tasks");
    EXPECT_EQ(ToUtf8(GetServiceName(3)), "");
    EXPECT_EQ(ToUtf8(LoadResourceString(29)), "SAA");
    EXPECT_EQ(ToUtf8(LoadResourceString(34)), "DCT");
    EXPECT_EQ(ToUtf8(LoadResourceString(9999)), "");
    EXPECT_TRUE(IsEmptyText(u""));
    EXPECT_FALSE(IsEmptyText(u" "));
    EXPECT_TRUE(IsSameTextNoCase(u"Stra\u00dfe", u"STRASSE"));
    EXPECT_TRUE(IsSameTextNoCase(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));
    EXPECT_FALSE(IsSameTextNoCase(u"abc", u"abd"));
}

TEST(ProductConstants, FoldedTextsAreEqualExactlyWhenTextsAreTheSameIgnoringCase)
{
    // a lone surrogate, as damaged text may hold
    const WString loneLower = {char16_t(0xD800), u'x'};
    const WString loneUpper = {char16_t(0xD800), u'X'};
    const WStringView texts[] = {u"",
                                 u"abc",
                                 u"ABC",
                                 u"abd",
                                 u"Stra\u00dfe",
                                 u"STRASSE",
                                 u"\u00e9t\u00e9",
                                 u"\u00c9T\u00c9",
                                 u"\u03a3\u03b1\u03c2",
                                 u"\u03c3\u03b1\u03c3",
                                 loneLower,
                                 loneUpper,
                                 u"K",
                                 u"\u212a"};
    for (WStringView a : texts)
        for (WStringView b : texts)
            EXPECT_EQ(FoldTextCase(a) == FoldTextCase(b), IsSameTextNoCase(a, b))
                << platform::ToUtf8Lenient(a) << " " << platform::ToUtf8Lenient(b);
}
