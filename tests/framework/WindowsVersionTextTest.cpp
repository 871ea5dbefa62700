#include "common/TestEnv.h"
#include "framework/SupportTime.h"
#include "framework/SyncReport.h"

using platform::ToUtf8;

namespace {

WindowsVersionFacts Windows10()
{
    WindowsVersionFacts f;
    f.majorVersion = 10;
    f.buildNumber = 19045;
    f.updateBuildRevision = 3570;
    f.productInfoType = 0x30;
    f.processorArchitecture = 9;
    f.productType = 1;
    f.suiteMask = 0x100;
    f.versionCode = 7;
    f.productName = u"Windows 10 Pro";
    f.displayVersion = u"22H2";
    f.installDate = 86400;  // 1970-01-02 00:00:00 UTC
    return f;
}

TEST(WindowsVersionText, TableOfSystems)
{
    qmtr::test::ScopedTimeZone utc("UTC");
    const WString date = FormatDateTimeLocale(COleDateTime(1970, 1, 2, 0, 0, 0));

    struct Case {
        const char* what;
        WindowsVersionFacts facts;
        WString expected;
    };
    std::vector<Case> cases;
    cases.push_back({"Windows 10", Windows10(),
                     u"Windows 10 [30], 64-bit (build 19045.3570) [1, 0x100] Windows 10 Pro 22H2 " + date});
    {
        auto f = Windows10();
        f.buildNumber = 22631;
        f.versionCode = 8;
        f.productInfoType = 1;
        f.processorArchitecture = 0;
        f.updateBuildRevision = 0;
        cases.push_back({"Windows 11", f,
                         u"Windows 11 Ultimate Edition, 32-bit (build 22631) [1, 0x100] Windows 10 Pro 22H2 " + date});
    }
    {
        auto f = Windows10();
        f.majorVersion = 6;
        f.minorVersion = 1;
        f.buildNumber = 7601;
        f.versionCode = 4;
        f.productInfoType = 6;
        f.processorArchitecture = 6;
        f.servicePack = u"Service Pack 1";
        f.productName = u"Windows 7 Professional";
        cases.push_back(
            {"Windows 7", f,
             u"Windows 7 Business Edition Service Pack 1 (build 7601) [1, 0x100] Windows 7 Professional " + date});
    }
    {
        auto f = Windows10();
        f.majorVersion = 6;
        f.productType = 3;
        f.productInfoType = 8;
        f.versionCode = 3;
        cases.push_back(
            {"Server 2008", f,
             u"Windows Server 2008 Datacenter Edition, 64-bit (build 19045) [3, 0x100] Windows 10 Pro " + date});
    }
    {
        auto f = Windows10();
        f.majorVersion = 5;
        f.minorVersion = 1;
        f.buildNumber = 2600;
        f.suiteMask = 0x300;
        f.versionCode = 2;
        f.productName = u"";
        cases.push_back({"XP Home", f, u"Windows XP Home Edition (build 2600) [1, 0x300]  " + date});
    }
    {
        auto f = Windows10();
        f.majorVersion = 5;
        f.minorVersion = 2;
        f.buildNumber = 3790;
        f.productType = 3;
        f.suiteMask = 0x2;
        f.versionCode = 2;
        f.productName = u"";
        cases.push_back(
            {"Server 2003 x64", f, u"Windows Server 2003, Enterprise x64 Edition (build 3790) [3, 0x2]  " + date});
        f.productType = 1;
        f.suiteMask = 0;
        cases.push_back({"XP x64", f, u"Windows XP Professional x64 Edition (build 3790) [1, 0x0]  " + date});
        f.processorArchitecture = 0;
        f.productType = 3;
        f.suiteMask = 0x400;
        f.serverR2 = true;
        cases.push_back(
            {"Server 2003 R2 web", f, u"Windows Server 2003 R2, Web Edition (build 3790) [3, 0x400]  " + date});
    }
    {
        auto f = Windows10();
        f.majorVersion = 5;
        f.minorVersion = 0;
        f.productType = 2;
        f.suiteMask = 0x80;
        f.versionCode = 2;
        cases.push_back({"2000", f, u"Windows 2000 Datacenter Server (build 19045) [2, 0x80] Windows 10 Pro " + date});
    }
    {
        auto f = Windows10();
        f.minorVersion = 1;
        cases.push_back({"10.1", f, u"Windows 10.1 (build 19045.3570) [1, 0x100] Windows 10 Pro 22H2 " + date});
        f.platformId = 1;
        cases.push_back({"not NT", f, u"Unknown 10.1 "});
    }
    {
        auto f = Windows10();
        f.versionRead = false;
        f.kernelVersionRead = true;
        f.kernelVersionMajorWord = 0xA;
        cases.push_back({"kernel32 only", f, u"Windows a"});
        f.kernelVersionRead = false;
        cases.push_back({"nothing read", f, u"as it was"});
    }
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(FormatWindowsVersionText(c.facts, 256, u"as it was")), ToUtf8(c.expected)) << c.what;

    EXPECT_EQ(FormatWindowsVersionText(Windows10(), 10), u"Windows 10");
}

}  // namespace

namespace {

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

    auto list = GetLinkedLibraryVersions();
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(WString(list[0].name), u"libcurl");
    EXPECT_EQ(WString(list[3].name), u"SQLite");
    for (const auto& library : list)
        EXPECT_NE(library.version, u"-.-.-.-") << platform::ToUtf8(library.name);
}

}  // namespace
