/*
 * Exercises the helpers the program reads system facts through: version codes, the OS record,
 * right-to-left detection, token elevation, version resources read from built libraries, and file
 * status. The OS record is process-wide state; ScopedOsRecord replaces it only for its block, and
 * the test checks that the fixed value seen outside comes back afterwards. Library tests need
 * QMTR_BINARY_DIR and the built worker library. File tests work in a TempDir and read the captured
 * log to see what GetStatus records on failure and for large sizes.
 */
#include "common/LogCapture.h"
#include "common/TestEnv.h"
#include "framework/FileEx.h"
#include "framework/FileVersionInfo.h"
#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"
#include "framework/WindowsHelpers.h"
#include "platform/OsRecord.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

using platform::ToUtf16;
using platform::ToUtf8;

// The build number splits major version 10: 10.0.21999 gives 7 while 10.0.22000 gives 8. Versions
// 6.4, 11.0, 5.0 and 0.0 also fall to 8, and 5.1 and 5.2 share 2.
TEST(WindowsVersion, CodesByVersionNumbers)
{
    struct Case {
        DWORD major, minor, build;
        int code;
    };
    const Case cases[] = {
        {5, 0, 2195, 8},  // 2000: "anything else"
        {5, 1, 2600, 2}, {5, 2, 3790, 2},   {6, 0, 6000, 3},   {6, 1, 7601, 4},   {6, 2, 9200, 5}, {6, 3, 9600, 6},
        {6, 4, 9841, 8}, {10, 0, 19045, 7}, {10, 0, 21999, 7}, {10, 0, 22000, 8}, {11, 0, 0, 8},   {0, 0, 0, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsVersionCodeFor(c.major, c.minor, c.build), c.code)
            << c.major << "." << c.minor << "." << c.build;
}

TEST(WindowsVersion, FixedValueThatTestsOverride)
{
    // Outside any override the fixed record reports version 10, and GetRtlOsVersion fills an info
    // block of 284 bytes, the size of RTL_OSVERSIONINFOEXW.
    EXPECT_EQ(GetWindowsVersionCode(), WINDOWS_VERSION_10);
    RTL_OSVERSIONINFOEXW info{};
    ASSERT_TRUE(GetRtlOsVersion(&info));
    EXPECT_EQ(info.dwOSVersionInfoSize, 284u);
    EXPECT_EQ(info.dwMajorVersion, 10u);
    {
        // Copying the current record and changing only the version keeps its other facts as they
        // were while version 7 is in force.
        platform::OsRecord windows7 = platform::GetOsRecord();
        windows7.windowsMajor = 6;
        windows7.windowsMinor = 1;
        windows7.windowsBuild = 7601;
        platform::ScopedOsRecord use(windows7);
        EXPECT_EQ(GetWindowsVersionCode(), WINDOWS_VERSION_7);
        EXPECT_TRUE(IsWindowsVersionAtLeast(WINDOWS_VERSION_VISTA));
        EXPECT_FALSE(IsWindowsVersionAtLeast(WINDOWS_VERSION_8));
        EXPECT_TRUE(IsWindowsVersionEqual(WINDOWS_VERSION_7));
        EXPECT_TRUE(IsWindowsVersionAtMost(WINDOWS_VERSION_7));
        DWORD packed = 0;
        ASSERT_TRUE(GetKernelFileVersion(packed));
        // The kernel file version follows the override, packing major in the low byte and minor in
        // the next: 6.1 gives 0x0106 in the low 16 bits.
        EXPECT_EQ(packed & 0xFF, 6u);
        EXPECT_EQ((packed >> 8) & 0xFF, 1u);
    }
    EXPECT_EQ(GetWindowsVersionCode(), WINDOWS_VERSION_10);
}

// Right-to-left needs the language to be Hebrew, in any case, and the middle-east flag set. Arabic
// with the flag stays false, as does Hebrew without it.
TEST(WindowsHelpers, RightToLeftNeedsBothConditions)
{
    struct Case {
        const char16_t* language;
        bool middleEast;
        bool rtl;
    };
    const Case cases[] = {
        {u"Hebrew", true, true},  {u"HEBREW", true, true},    {u"Hebrew", false, false},
        {u"Arabic", true, false}, {u"English", false, false},
    };
    for (const auto& c : cases) {
        platform::OsRecord record;
        record.userLanguage = c.language;
        record.middleEastEnabled = c.middleEast;
        platform::ScopedOsRecord use(record);
        CGlobalOptionsData options;
        // A fresh options object starts left-to-right with its defaults, and only
        // DetectRightToLeft reads the record.
        EXPECT_FALSE(options.rightToLeft);
        EXPECT_EQ(options.value1, 9);
        EXPECT_EQ(options.value4, 15);
        options.DetectRightToLeft();
        EXPECT_EQ(options.rightToLeft, c.rtl) << ToUtf8(c.language);
    }
}

// LC_ALL and LC_MESSAGES are removed because they take precedence over LANG when the locale's
// messages language is read. The LC_ALL value is copied into a string first, since unsetenv can
// invalidate the pointer getenv returned.
TEST(WindowsHelpers, SystemLanguageAndUserFacts)
{
    const char* old = std::getenv("LANG");
    setenv("LANG", "he_IL.UTF-8", 1);
    const char* all = std::getenv("LC_ALL");
    std::string oldAll = all ? all : "";
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    platform::OsRecord record = platform::ReadSystemOsRecord();
    old ? setenv("LANG", old, 1) : unsetenv("LANG");
    if (all)
        setenv("LC_ALL", oldAll.c_str(), 1);
    EXPECT_EQ(ToUtf8(record.userLanguage), "Hebrew");
    EXPECT_TRUE(record.middleEastEnabled);
    EXPECT_EQ(ToUtf8(record.osName), "Linux");
    EXPECT_EQ(record.elevated, geteuid() == 0);
    int elevated = -1;
    // Pid 0 and the own pid both succeed, a null out-pointer is accepted, and a pid far beyond any
    // process gives E_FAIL.
    EXPECT_EQ(GetTokenElevation(0, &elevated), S_OK);
    EXPECT_EQ(elevated, geteuid() == 0 ? 1 : 0);
    EXPECT_EQ(GetTokenElevation(getpid(), nullptr), S_OK);
    EXPECT_EQ(GetTokenElevation(1 << 30, &elevated), E_FAIL);
    // IsWow64 holds only for a 32-bit process on a 64-bit system.
    EXPECT_EQ(IsWow64(), record.processBits == 32 && record.system64Bit);
    // The system's version is the release's leading numbers.
    unsigned major = 0, minor = 0, build = 0;
    // The version fields are the release's leading numbers, e.g. a release "6.1.0-13" gives 6, 1
    // and 0.
    std::sscanf(ToUtf8(record.osRelease).c_str(), "%u.%u.%u", &major, &minor, &build);
    EXPECT_EQ(record.systemMajor, major);
    EXPECT_EQ(record.systemMinor, minor);
    EXPECT_EQ(record.systemBuild, build);
    EXPECT_EQ(record.processBits, sizeof(void*) * 8);
    // Here the system text keeps its trailing CR LF, and a number with no text gives an empty
    // string.
    EXPECT_EQ(ToUtf8(GetSystemErrorText(ERROR_FILE_NOT_FOUND)), "No such file or directory.\r\n");
    EXPECT_EQ(ToUtf8(GetSystemErrorText(0x0BADu)), "");
}

namespace {
// Built libraries are found under the directory named by QMTR_BINARY_DIR.
std::string LibraryPath(const char* name) { return std::string(std::getenv("QMTR_BINARY_DIR")) + "/" + name; }
}  // namespace

// Both libraries carry version 6.3.5.1. The fixed info packs it as two halves per word: 0x00060003
// and 0x00050001.
TEST(FileVersionInfo, ReadsTheRecordCompiledIntoEachLibrary)
{
    QMTR_NEEDS_WORKER_LIBRARY();
    for (const char* name : {"libqmtrw.so", "libqmtri.so"}) {
        CFileVersionInfo info(ToUtf16(LibraryPath(name)));
        ASSERT_TRUE(info.Read()) << name;
        WORD version[4] = {};
        EXPECT_TRUE(info.GetFileVersion(version));
        EXPECT_EQ(version[0], 6);
        EXPECT_EQ(version[1], 3);
        EXPECT_EQ(version[2], 5);
        EXPECT_EQ(version[3], 1);
        CString special;
        EXPECT_TRUE(info.QueryString(u"SpecialBuild", special));
        EXPECT_EQ(ToUtf8(special), "release");
        char16_t company[8];
        // An 8-unit buffer holds seven characters plus the terminator, so a longer company name
        // comes back cut, and a null buffer returns false.
        EXPECT_TRUE(info.GetCompanyName(company, 8));
        EXPECT_EQ(ToUtf8(company), "Corvane");  // at most length - 1 characters
        EXPECT_FALSE(info.GetProductName(nullptr, 8));
        VS_FIXEDFILEINFO fixed{};
        info.GetFixedInfo(fixed);
        EXPECT_EQ(fixed.dwFileVersionMS, 0x00060003u);
        EXPECT_EQ(fixed.dwFileVersionLS, 0x00050001u);
        EXPECT_EQ(fixed.dwFileType, 2u);
    }
    CFileVersionInfo none(u"/no/such/file.so");
    EXPECT_FALSE(none.Read());
    CString value;
    EXPECT_FALSE(none.QueryString(u"SpecialBuild", value));
}

TEST(FileVersionInfo, WithoutTranslationNamesAreEmptyButVersionsStay)
{
    QMTR_NEEDS_WORKER_LIBRARY();
    qmtr::test::TempDir dir;
    std::ifstream in(LibraryPath("libqmtrw.so"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Overwriting one byte of the translation line in a copy leaves the fixed version readable.
    // String lookups then find no translation, so the product name comes back empty but true, and
    // QueryString fails.
    const size_t at = bytes.find("Translation=0409 04b0");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';  // the line no longer names a translation
    std::ofstream(dir / "copy.so", std::ios::binary) << bytes;

    CFileVersionInfo info(ToUtf16((dir / "copy.so").string()));
    ASSERT_TRUE(info.Read());
    WORD version[4] = {};
    info.GetFileVersion(version);
    EXPECT_EQ(version[0], 6);
    EXPECT_EQ(version[3], 1);
    char16_t name[64];
    EXPECT_TRUE(info.GetProductName(name, 64));
    EXPECT_EQ(ToUtf8(name), "");
    CString special;
    EXPECT_FALSE(info.QueryString(u"SpecialBuild", special));
}

TEST(FileEx, StatusOfFilesAndTheLengthLimit)
{
    qmtr::test::TempDir dir;
    qmtr::test::CapturedLog log;

    std::ofstream(dir / "data.bin", std::ios::binary) << "12345";
    CFileStatus status;
    ASSERT_TRUE(CFileEx::GetStatus(ToUtf16((dir / "data.bin").string()).c_str(), status));
    EXPECT_EQ(status.m_size, 5u);
    EXPECT_EQ(status.m_attribute & FILE_ATTRIBUTE_DIRECTORY, 0);
    EXPECT_NE(status.m_ctime, 0);
    EXPECT_EQ(ToUtf8(status.m_szFullName), (dir / "data.bin").string());
    ASSERT_TRUE(CFileEx::GetStatus(ToUtf16(dir.Path().string()).c_str(), status));
    EXPECT_NE(status.m_attribute & FILE_ATTRIBUTE_DIRECTORY, 0);
    // A null path fails before any lookup.
    EXPECT_FALSE(CFileEx::GetStatus(nullptr, status));

    // 259 characters go to the system (and are missing); 260 are refused before it, with their length
    std::u16string at259 = ToUtf16(dir.Path().string()) + u"/";
    // Pads the directory path plus a slash with 'x' to exactly 259 UTF-16 units; the temp path
    // must be shorter than that or the count underflows.
    at259.append(259 - at259.size(), u'x');
    EXPECT_FALSE(CFileEx::GetStatus(at259.c_str(), status));
    std::u16string at260 = at259 + u"x";
    EXPECT_FALSE(CFileEx::GetStatus(at260.c_str(), status));
    // The 259-unit path reaches the system and logs not-found as 0x80070002, while the 260-unit
    // one logs its length.
    EXPECT_NE(log.Text().find(" * 0x80070002 "), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find(" * 260 "), std::string::npos) << log.Text();

    // 4 GiB and more (a sparse file): the size, and its two halves in the log.
    const auto big = dir / "big.bin";
    std::ofstream(big, std::ios::binary).put('x');
    // A sparse file of 2^32 + 7 = 4294967303 bytes. GetStatus logs the high half 1 and the low
    // half 7 as its last two entries, at level '*'.
    std::filesystem::resize_file(big, (uint64_t{1} << 32) + 7);
    ASSERT_TRUE(CFileEx::GetStatus(ToUtf16(big.string()).c_str(), status));
    EXPECT_EQ(status.m_size, (uint64_t{1} << 32) + 7);
    const auto entries = log.Entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2].text, "1");
    EXPECT_EQ(entries.back().text, "7");
    EXPECT_EQ(entries.back().level, '*');
}
