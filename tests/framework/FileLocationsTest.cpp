/*
 * Tests how install, library, host-program, data and log paths are derived from settings values
 * and environment variables, with the fixture supplying a scratch folder in dir_. Without an
 * install value the folder of the running module is used; the plain getters keep trailing slashes
 * and the Trimmed ones drop them. The last test checks that opening the worker log moves an
 * oversized file into numbered copies, as many as LRM allows.
 */
#include "common/RegistryFixture.h"
#include "framework/FileLocations.h"
#include "framework/SupportRegistry.h"
#include "platform/Paths.h"

#include <fstream>

using platform::ToUtf16;
using platform::ToUtf8;

namespace {

class FileLocations : public qmtr::test::RegistryFixture {
protected:
    // Writes under the install key in HKEY_LOCAL_MACHINE and records a fatal failure if the write
    // returns nonzero.
    void SetInstall(WStringView name, WStringView value)
    {
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), name, value), 0u);
    }
};

TEST_F(FileLocations, InstallFolderAndLibraries)
{
    // Without the installer's value the libraries' own folder is the installation.
    const WString own = ToUtf16(platform::FolderOfPath(platform::GetOwnModulePath()));
    EXPECT_EQ(GetInstallFolder(), own);
    EXPECT_EQ(GetWorkerDllPath(), own + u"/libqmtrw.so");

    // With a doubled trailing slash, the untrimmed getters append the file name as is, the Trimmed
    // ones strip the slashes first, and GetUtilityDllPath already gives the trimmed form.
    SetInstall(u"Path", u"/opt/brightfen//");
    EXPECT_EQ(GetInstallFolder(), u"/opt/brightfen//");
    EXPECT_EQ(GetInstallFolderTrimmed(), u"/opt/brightfen");
    EXPECT_EQ(GetInterfaceDllPath(), u"/opt/brightfen//libqmtri.so");
    EXPECT_EQ(GetInterfaceDllPathTrimmed(), u"/opt/brightfen/libqmtri.so");
    EXPECT_EQ(GetWorkerDllPathTrimmed(), u"/opt/brightfen/libqmtrw.so");
    EXPECT_EQ(GetUtilityDllPath(), u"/opt/brightfen/libcvutils.so");
    // No file exists at that path, so the library does not count as installed.
    EXPECT_FALSE(InterfaceDllInstalled());

    std::filesystem::create_directories(dir_ / "inst");
    std::ofstream(dir_ / "inst" / "libqmtri.so") << "x";
    // Once the file exists both checks turn true; the worker library was never created, so it
    // stays not installed.
    SetInstall(u"Path", ToUtf16((dir_ / "inst").string() + "/"));
    EXPECT_TRUE(InterfaceDllExists());
    EXPECT_TRUE(InterfaceDllInstalled());
    EXPECT_FALSE(WorkerDllInstalled());
}

TEST_F(FileLocations, InstallStamp)
{
    // With no Stamp value the result is "no". A 12-digit stamp keeps characters 3–4 and 7–10
    // (240305123456 gives 031234), and a shorter stamp or one with a non-digit comes back whole.
    EXPECT_EQ(GetInstallStampShort(), u"no");
    struct Case {
        const char16_t* stamp;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"240305123456", u"031234"},
        {u"2403", u"2403"},
        {u"24030512345x", u"24030512345x"},
    };
    for (const auto& c : cases) {
        SetInstall(u"Stamp", c.stamp);
        EXPECT_EQ(GetInstallStampShort(), c.expected) << ToUtf8(c.stamp);
    }
}

TEST_F(FileLocations, HostProgramAndDataFolders)
{
    const WString hostInstall = GetSettingsKeyPath({}, u"Veltrane", u"Install");
    // Spaces around the host Path are trimmed before the exe name is appended.
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, hostInstall, u"Path", u"  /opt/veltrane/ "), 0u);
    EXPECT_EQ(GetHostInstallValue(u"Path"), u"/opt/veltrane");
    EXPECT_EQ(GetHostExePath(), u"/opt/veltrane/zqde.exe");
    EXPECT_FALSE(HostExeExists());

    // The local data folder is built under XDG_DATA_HOME and is the fallback whenever DDIR is
    // absent or unusable.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    const WString local = ToUtf16((dir_ / "data" / "Corvane Software" / "Brightfen for Google").string());
    EXPECT_EQ(GetHostDataFolder(), local);  // no DDIR
    const WString common = GetSettingsKeyPath({}, u"Veltrane", u"Common");
    // A DDIR naming an existing folder wins with its trailing slash dropped, while one naming a
    // missing folder falls back to the local folder.
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, common, u"DDIR", ToUtf16(dir_.Path().string()) + u"/"), 0u);
    EXPECT_EQ(GetHostDataFolder(), ToUtf16(dir_.Path().string()));
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, common, u"DDIR", u"/no/such/folder"), 0u);
    EXPECT_EQ(GetHostDataFolder(), local);
    EXPECT_EQ(GetLocalAppDataFolder(), local);

    ASSERT_EQ(
        RegWriteString(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings\\GA-00000001"), u"Path", u" /home/u/cal.zqd "),
        0u);
    WString worker, dataFile;
    // Reads the data file path from the per-file settings key with spaces trimmed, and fills
    // worker with the trimmed worker library path.
    GetFileKeyPaths(u"GA-00000001", worker, dataFile);
    EXPECT_EQ(dataFile, u"/home/u/cal.zqd");
    EXPECT_EQ(worker, GetWorkerDllPathTrimmed());
}

TEST_F(FileLocations, LogFilePaths)
{
    // Log files go under XDG_STATE_HOME; indexes 0 and 1 have their own names and any other index
    // maps to unk.
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    const std::string logs = (dir_ / "state" / "Corvane Software" / "Logs" / "qmtr_logs").string();
    EXPECT_EQ(GetLogFilePath(0), ToUtf16(logs + "/qmtr_log_full.txt"));
    EXPECT_EQ(GetLogFilePath(1), ToUtf16(logs + "/qmtr_log_http.txt"));
    EXPECT_EQ(GetLogFilePath(7), ToUtf16(logs + "/qmtr_log_unk.txt"));
    EXPECT_EQ(OpenWorkerLog('s', TRUE, FALSE), 0);  // no log registered for this thread
}

}  // namespace

#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"

#include <optional>

namespace {

// The worker's log keeps as many old copies as "LRM" says, limited to 1..9;
// without rotation none is touched.
TEST_F(FileLocations, WorkerLogKeepsTheConfiguredCopies)
{
    struct Case {
        std::optional<DWORD> lrm;
        BOOL noRotate;
        int kept;  // 0: no rotation
    };
    // No LRM gives 3, both 0 and the wrapped negative give 1, 25 is capped at 9, and with noRotate
    // LRM is ignored.
    const Case cases[] = {
        {std::nullopt, FALSE, 3}, {0u, FALSE, 1}, {25u, FALSE, 9},         {static_cast<DWORD>(-5), FALSE, 1},
        {4u, FALSE, 4},           {5u, TRUE, 0},  {std::nullopt, TRUE, 0},
    };
    const WString common = GetSettingsKeyPath(u"Common");
    int round = 0;
    for (const auto& c : cases) {
        // Each case gets its own state folder, so files left by one rotation cannot affect the
        // next.
        const auto state = dir_ / ("state" + std::to_string(round++));
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        if (c.lrm)
            ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, common, u"LRM", *c.lrm), 0u);
        else
            RegDeleteSettingsValue(HKEY_CURRENT_USER, common, u"LRM");
        const auto current = std::filesystem::path(ToUtf8(GetLogFilePath(0)));
        const auto copy = [&](int n) {
            return current.parent_path() / ("qmtr_log_full." + std::to_string(n) + ".txt");
        };
        // The current file is made too large to keep, and ten copies with distinct contents show
        // which ones shift and which stay untouched.
        qmtr::test::WriteFileText(current, std::string(102401, 'x'));  // past the limit
        for (int n = 1; n <= 10; ++n)
            qmtr::test::WriteFileText(copy(n), "c" + std::to_string(n));

        CLogMan log;
        // OpenWorkerLog opens the log registered for the current thread, so one is set for this
        // scope.
        auto scope = CGlobalThreadMap::SetCurrentThreadLog(&log);
        ASSERT_EQ(OpenWorkerLog('s', TRUE, c.noRotate), 0);
        EXPECT_TRUE(log.IsOpen());
        log.Close();
        const std::string message = "LRM " + (c.lrm ? std::to_string(*c.lrm) : "none");
        if (c.kept == 0) {
            EXPECT_EQ(qmtr::test::ReadWholeFile(copy(1)), "c1") << message;
            EXPECT_EQ(qmtr::test::ReadWholeFile(current).size(), 102401u + 4) << message;  // appended to
            continue;
        }
        // The old current file becomes copy 1, each copy n-1 moves to n up to kept, and copy
        // kept+1 is untouched; with kept 3, copies 2 and 3 hold c1 and c2 while copy 4 still holds
        // c4.
        EXPECT_EQ(qmtr::test::ReadWholeFile(copy(1)).size(), 102401u) << message;
        for (int n = 2; n <= c.kept; ++n)
            EXPECT_EQ(qmtr::test::ReadWholeFile(copy(n)), "c" + std::to_string(n - 1)) << message << " copy " << n;
        EXPECT_EQ(qmtr::test::ReadWholeFile(copy(c.kept + 1)), "c" + std::to_string(c.kept + 1)) << message;
    }
}

}  // namespace
