#include "common/LogCapture.h"
#include "common/RegistryFixture.h"
#include "common/TestEnv.h"
#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SupportRegistry.h"
#include "framework/SyncReport.h"
#include "framework/UserMessages.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/OsRecord.h"

#include <fstream>
#include <sstream>

using platform::ToUtf16;
using platform::ToUtf8;

namespace {

using Entry = qmtr::test::CapturedLog::Entry;

class SyncReportTest : public qmtr::test::RegistryFixture {
protected:
    std::vector<Entry> Entries() const { return log_.Entries(); }
    static std::vector<std::string> Texts(const std::vector<Entry>& entries)
    {
        std::vector<std::string> texts;
        for (const auto& e : entries)
            texts.push_back(e.text);
        return texts;
    }

    qmtr::test::CapturedLog log_{'s'};
};

class FakeManager : public ISyncRunError {
public:
    FakeManager(HRESULT code, WString text) : code_(code), text_(std::move(text)) {}
    HRESULT GetRunErrorCode() const override { return code_; }
    WString GetRunErrorText() const override { return text_; }

private:
    HRESULT code_;
    WString text_;
};

const std::string kRow(84, '#');
// A single space pads out like an empty entry in the log's layout.
const std::string kSpace;
const std::string kSendTo = "Please send a copy of this information to " + ToUtf8(GetProductString(PS_SUPPORT_ADDRESS));

TEST_F(SyncReportTest, ManagerWithATwoLineErrorText)
{
    FakeManager manager(E_SERVICE_ERROR, u"first line\nsecond line");
    ReportSyncResult(E_SERVICE_ERROR, &manager, TRUE);
    auto entries = Entries();
    // The unknown own code is logged by the message lookup first.
    ASSERT_GE(entries.size(), 11u);
    std::vector<std::string> expected = {
        "Error: 0x80040692",
        kSpace,
        kRow,
        kRow,
        "### first line\n### second line",
        kRow,
        kRow,
        kSpace,
        kSpace,
        "Synchronization failed [0x80040692]",
        kSendTo,
    };
    auto texts = Texts(entries);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 11, texts.end()), expected);
}

TEST_F(SyncReportTest, CannotConnectStopsAfterTheBlock)
{
    FakeManager manager(0, u"");
    ReportSyncResult(E_CANNOT_CONNECT, &manager, TRUE);
    std::vector<std::string> expected = {
        kSpace, kRow,
        // the log keeps no empty line inside an entry
        "Unable to connect to Google Calendar.\nCheck that this computer is connected to the Internet, then "
        "synchronize again.",
        kRow, kSpace};
    EXPECT_EQ(Texts(Entries()), expected);
    for (const auto& e : Entries())
        EXPECT_EQ(e.level, '-');
}

// A failure whose text says what the user does (the access, a calendar
// refused or gone, Google's rate and usage limits, a cancelled run, another
// run going, a sync state that cannot be written) asks for no copy to support.
TEST_F(SyncReportTest, AFailureTheUserCanMendAsksNothingOfSupport)
{
    for (HRESULT code :
         {E_HTTP_QUOTA_EXCEEDED, E_TASKS_QUOTA_EXCEEDED, E_HTTP_FORBIDDEN, E_TASKS_FORBIDDEN, E_CALENDAR_FREE_BUSY_ONLY,
          E_HTTP_WRITER_ACCESS_REQUIRED, E_HTTP_RATE_LIMIT, E_TASKS_RATE_LIMIT, E_AUTHORIZATION_FAILED,
          E_CALENDAR_NOT_GRANTED, E_TASKS_CANNOT_CONNECT, E_STOP_REQUESTED, E_SYNC_STATE_DISK_FULL,
          E_SYNC_STATE_NOT_WRITABLE, E_INVALID_GOOGLE_LIST, E_TASKS_INVALID_LIST, E_SYNC_ALREADY_RUNNING}) {
        std::ofstream(log_.Path(), std::ios::trunc).close();
        ReportSyncResult(code, nullptr, FALSE);
        const auto texts = Texts(Entries());
        ASSERT_FALSE(texts.empty()) << std::hex << code;
        EXPECT_EQ(texts.back(), platform::Format("Synchronization failed [%#010x]", static_cast<uint32_t>(code)));
        EXPECT_EQ(std::find(texts.begin(), texts.end(), kSendTo), texts.end()) << std::hex << code;
    }
}

TEST_F(SyncReportTest, AlreadyReportedAndOtherVersionWithoutAManager)
{
    ReportSyncResult(E_ALREADY_REPORTED, nullptr, FALSE);
    std::vector<std::string> expected = {"", kSpace, "Synchronization failed [0x8004067b]", kSendTo};
    EXPECT_EQ(Texts(Entries()), expected);

    std::ofstream(log_.Path(), std::ios::trunc).close();
    ReportSyncResult(E_DATA_FILE_OTHER_VERSION, nullptr, FALSE);
    auto texts = Texts(Entries());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Synchronization failed [0x80040675]"), texts.end());
}

TEST_F(SyncReportTest, AlreadyReportedTakesTheManagersCode)
{
    FakeManager manager(E_SEND_CHANGES_FAILED, u"Event \"x\" was not sent");
    ReportSyncResult(E_ALREADY_REPORTED, &manager, TRUE);
    auto entries = Entries();
    std::vector<std::string> expected = {
        "0x80040694", kSpace, kRow,   kRow,   "### Event \"x\" was not sent",
        kRow,         kRow,   kSpace, kSpace, "Synchronization failed [0x80040694]",
        kSendTo,
    };
    EXPECT_EQ(Texts(entries), expected);
    EXPECT_EQ(entries[0].level, '*');
}

TEST_F(SyncReportTest, NothingWithoutALog)
{
    auto none = CGlobalThreadMap::SetCurrentThreadLog(nullptr);
    ReportSyncResult(E_SERVICE_ERROR, nullptr, FALSE);
    WriteLogBanner(u"sync", u"", 0, {});
    EXPECT_TRUE(Entries().empty());
}

TEST_F(SyncReportTest, Banner)
{
    platform::ManualClock clock(platform::kUnixEpochTicks + 1709622489LL * 10000000);  // 2024-03-05
    clock.AdvanceMs(123456);
    platform::ScopedClock useClock(clock);
    platform::OsRecord os;
    os.osName = u"Linux";
    os.osRelease = u"6.1.0-test";
    os.machine = u"x86_64";
    os.distribution = u"Debian GNU/Linux 12 (bookworm)";
    os.userName = u"tester";
    os.administrator = true;
    platform::ScopedOsRecord useOs(os);
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"Stamp", u"240305123456"), 0u);

    // the caller's components, in its order; an unknown version is named before its line
    WriteLogBanner(u"sync", u"/no/such/libqmtrw.so", 0x0C010203,
                   {{u"libcurl", u"7.88.1.0"}, {u"libical", u"-.-.-.-"}, {u"zlib", u"1.2.13.0"}});
    auto all = Entries();
    auto start = std::find_if(all.begin(), all.end(), [](const Entry& e) { return e.text == std::string(79, '*'); });
    ASSERT_NE(start, all.end());
    std::vector<Entry> entries(start, all.end());
    ASSERT_EQ(entries.size(), 11u);
    EXPECT_EQ(entries[1].text, "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-test, x86_64)");
    EXPECT_EQ(entries[2].level, 'W');
    EXPECT_EQ(entries[2].text, "/no/such/libqmtrw.so");
    EXPECT_EQ(entries[3].text, "Brightfen for Google -.-.-.- (12.1.2.3) (sync)");
    EXPECT_EQ(entries[4].text, "123456 " + log_.Path().string());
    EXPECT_EQ(entries[5].text, "240305123456");
    EXPECT_EQ(entries[6].text, "7.88.1.0");
    EXPECT_EQ(entries[7].level, 'W');
    EXPECT_EQ(entries[7].text, "libical");
    EXPECT_EQ(entries[8].text, "-.-.-.-");
    EXPECT_EQ(entries[9].text, "1.2.13.0");
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(entries.back().text, std::string(host) + " [tester] 1");
}

}  // namespace

#include "framework/FileLocations.h"
#include "framework/SupportUtilities.h"

namespace {

// The libraries of this build carry their version records.
std::string BuiltLibrary(const char* name)
{
    const char* dir = std::getenv("QMTR_BINARY_DIR");
    return dir ? std::string(dir) + "/" + name : std::string();
}

TEST_F(SyncReportTest, VersionsOfTheBuiltLibraries)
{
    QMTR_NEEDS_WORKER_LIBRARY();
    const std::string worker = BuiltLibrary("libqmtrw.so");
    if (worker.empty() || !std::filesystem::exists(worker))
        GTEST_SKIP() << "runs under ctest, beside the built libraries";
    int beta = -1;
    EXPECT_EQ(GetModuleVersion(ToUtf16(worker).c_str(), &beta), 0x06030501u);
    EXPECT_EQ(beta, 0);
    EXPECT_EQ(GetModuleVersionText(ToUtf16(worker).c_str()), u"6.3.5.1 release " + ToUtf16(worker));
    EXPECT_EQ(GetModuleVersion(u"/no/such/file"), 0u);
    EXPECT_EQ(GetModuleVersionText(u"/no/such/file"), u"(0x00000715) /no/such/file");

    WriteLogBanner(u"sync", ToUtf16(worker), 0, GetLinkedLibraryVersions());
    auto texts = Texts(Entries());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Brightfen for Google 6.3.5.1 release (sync)"), texts.end());

    // Both libraries beside each other agree in their versions.
    const std::string folder = std::filesystem::path(worker).parent_path().string();
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"Path", ToUtf16(folder) + u"/"), 0u);
    EXPECT_TRUE(CheckDllVersionsMatch());
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"Path", u"/no/such/folder"), 0u);
    EXPECT_FALSE(CheckDllVersionsMatch());
}

}  // namespace
