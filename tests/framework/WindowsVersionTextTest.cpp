/*
 * Checks FormatWindowsVersionText, which turns a WindowsVersionFacts record into one line
 * describing the system, and FourPartVersion and GetLinkedLibraryVersions, which report library
 * versions in four dotted parts. Each version case starts from one Windows 10 record, and a lambda
 * changes only the fields that set its system apart, so each expected line shows which facts feed
 * which words. The install date is formatted by FormatDateTimeLocale under a UTC zone and appended
 * to the table's expectations, so they do not depend on the host's zone or locale.
 */
#include "common/TestEnv.h"
#include "framework/SupportTime.h"
#include "framework/SyncReport.h"

using platform::ToUtf8;

namespace {

using Facts = WindowsVersionFacts;

// Installed 1970-01-02 00:00:00 UTC; each case changes what sets its system apart.
const Facts kWindows10 = {.majorVersion = 10,
                          .buildNumber = 19045,
                          .servicePack = u"",
                          .suiteMask = 0x100,
                          .productType = 1,
                          .processorArchitecture = 9,
                          .productInfoType = 0x30,
                          .versionCode = 7,
                          .updateBuildRevision = 3570,
                          .productName = u"Windows 10 Pro",
                          .displayVersion = u"22H2",
                          .installDate = 86400};

// Pairs a label for failure output with a function that edits a copy of the base facts and the
// text expected from them.
struct Case {
    const char* what;
    void (*change)(Facts&);
    const char16_t* expected;
};

// Works on a copy, so no case affects the next. 256 is the length limit, and "as it was" is what
// comes back when nothing could be read.
WString VersionText(const Case& c)
{
    Facts f = kWindows10;
    c.change(f);
    return FormatWindowsVersionText(f, 256, u"as it was");
}

TEST(WindowsVersionText, TableOfSystems)
{
    // UTC makes installDate 86400 seconds come out as 1970-01-02 00:00:00 on any host.
    qmtr::test::ScopedTimeZone utc("UTC");
    // Taking the date from the same formatter leaves the locale's date format out of the
    // comparison. In the table, a zero update revision drops the ".3570" part, as the Windows 11
    // case shows.
    const WString date = FormatDateTimeLocale(COleDateTime(1970, 1, 2, 0, 0, 0));

    // clang-format off
    const Case cases[] = {
        {"Windows 10", [](Facts&) {},
         u"Windows 10 [30], 64-bit (build 19045.3570) [1, 0x100] Windows 10 Pro 22H2 "},
        {"Windows 11", [](Facts& f) { f.buildNumber = 22631; f.versionCode = 8; f.productInfoType = 1; f.processorArchitecture = 0; f.updateBuildRevision = 0; },
         u"Windows 11 Ultimate Edition, 32-bit (build 22631) [1, 0x100] Windows 10 Pro 22H2 "},
        {"Windows 7", [](Facts& f) { f.majorVersion = 6; f.minorVersion = 1; f.buildNumber = 7601; f.versionCode = 4; f.productInfoType = 6; f.processorArchitecture = 6; f.servicePack = u"Service Pack 1"; f.productName = u"Windows 7 Professional"; },
         u"Windows 7 Business Edition Service Pack 1 (build 7601) [1, 0x100] Windows 7 Professional "},
        {"Server 2008", [](Facts& f) { f.majorVersion = 6; f.productType = 3; f.productInfoType = 8; f.versionCode = 3; },
         u"Windows Server 2008 Datacenter Edition, 64-bit (build 19045) [3, 0x100] Windows 10 Pro "},
        {"XP Home", [](Facts& f) { f.majorVersion = 5; f.minorVersion = 1; f.buildNumber = 2600; f.suiteMask = 0x300; f.versionCode = 2; f.productName = u""; },
         u"Windows XP Home Edition (build 2600) [1, 0x300]  "},
        {"Server 2003 x64", [](Facts& f) { f.majorVersion = 5; f.minorVersion = 2; f.buildNumber = 3790; f.productType = 3; f.suiteMask = 0x2; f.versionCode = 2; f.productName = u""; },
         u"Windows Server 2003, Enterprise x64 Edition (build 3790) [3, 0x2]  "},
        {"XP x64", [](Facts& f) { f.majorVersion = 5; f.minorVersion = 2; f.buildNumber = 3790; f.suiteMask = 0; f.versionCode = 2; f.productName = u""; },
         u"Windows XP Professional x64 Edition (build 3790) [1, 0x0]  "},
        {"Server 2003 R2 web", [](Facts& f) { f.majorVersion = 5; f.minorVersion = 2; f.buildNumber = 3790; f.processorArchitecture = 0; f.productType = 3; f.suiteMask = 0x400; f.serverR2 = true; f.versionCode = 2; f.productName = u""; },
         u"Windows Server 2003 R2, Web Edition (build 3790) [3, 0x400]  "},
        {"2000", [](Facts& f) { f.majorVersion = 5; f.minorVersion = 0; f.productType = 2; f.suiteMask = 0x80; f.versionCode = 2; },
         u"Windows 2000 Datacenter Server (build 19045) [2, 0x80] Windows 10 Pro "},
        {"10.1", [](Facts& f) { f.minorVersion = 1; },
         u"Windows 10.1 (build 19045.3570) [1, 0x100] Windows 10 Pro 22H2 "},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(VersionText(c)), ToUtf8(c.expected + date)) << c.what;
}

// Without the version of an NT system the line says what little is known, or
// stays as it was; none of these shows the install date.
TEST(WindowsVersionText, FallbacksAndCut)
{
    // In the "kernel32 only" case the kernel's major word 0xA prints as lowercase hex, giving
    // "Windows a". When nothing was read, the passed text returns unchanged.
    qmtr::test::ScopedTimeZone utc("UTC");
    // clang-format off
    const Case cases[] = {
        {"not NT", [](Facts& f) { f.minorVersion = 1; f.platformId = 1; }, u"Unknown 10.1 "},
        {"kernel32 only", [](Facts& f) { f.versionRead = false; f.kernelVersionRead = true; f.kernelVersionMajorWord = 0xA; }, u"Windows a"},
        {"nothing read", [](Facts& f) { f.versionRead = false; f.kernelVersionMajorWord = 0xA; }, u"as it was"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(VersionText(c)), ToUtf8(c.expected)) << c.what;

    // A limit of 10 cuts the line to exactly the ten characters "Windows 10".
    EXPECT_EQ(FormatWindowsVersionText(kWindows10, 10), u"Windows 10");
}

}  // namespace

namespace {

// Only leading numbers count: they are padded with zeros to four parts, anything past four is
// dropped, and "-beta" is ignored. With no leading number, as in "" or "x1", every part becomes
// "-".
TEST(LinkedLibraries, VersionsInFourParts)
{
    struct Case {
        const char* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"7.88.1", u"7.88.1.0"}, {"1.2.13", u"1.2.13.0"},   {"3.40.1", u"3.40.1.0"}, {"1.10.1-beta", u"1.10.1.0"},
        {"3.0.16", u"3.0.16.0"}, {"1.2.3.4.5", u"1.2.3.4"}, {"", u"-.-.-.-"},        {"x1", u"-.-.-.-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FourPartVersion(c.text), c.expected) << c.text;

    // The list starts with libcurl and has SQLite fourth, and every entry's version must have
    // parsed.
    auto list = GetLinkedLibraryVersions();
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(WString(list[0].name), u"libcurl");
    EXPECT_EQ(WString(list[3].name), u"SQLite");
    for (const auto& library : list)
        EXPECT_NE(library.version, u"-.-.-.-") << platform::ToUtf8(library.name);
}

}  // namespace
