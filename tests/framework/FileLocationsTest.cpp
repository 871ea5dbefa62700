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

    SetInstall(u"Path", u"/opt/brightfen//");
    EXPECT_EQ(GetInstallFolder(), u"/opt/brightfen//");
    EXPECT_EQ(GetInstallFolderTrimmed(), u"/opt/brightfen");
    EXPECT_EQ(GetInterfaceDllPath(), u"/opt/brightfen//libqmtri.so");
    EXPECT_EQ(GetInterfaceDllPathTrimmed(), u"/opt/brightfen/libqmtri.so");
    EXPECT_EQ(GetWorkerDllPathTrimmed(), u"/opt/brightfen/libqmtrw.so");
    EXPECT_EQ(GetUtilityDllPath(), u"/opt/brightfen/libcvutils.so");
    EXPECT_FALSE(InterfaceDllInstalled());

    std::filesystem::create_directories(dir_ / "inst");
    std::ofstream(dir_ / "inst" / "libqmtri.so") << "x";
    SetInstall(u"Path", ToUtf16((dir_ / "inst").string() + "/"));
    EXPECT_TRUE(InterfaceDllExists());
    EXPECT_TRUE(InterfaceDllInstalled());
    EXPECT_FALSE(WorkerDllInstalled());
}

TEST_F(FileLocations, InstallStamp)
{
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
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, hostInstall, u"Path", u"  /opt/veltrane/ "), 0u);
    EXPECT_EQ(GetHostInstallValue(u"Path"), u"/opt/veltrane");
    EXPECT_EQ(GetHostExePath(), u"/opt/veltrane/zqde.exe");
    EXPECT_FALSE(HostExeExists());

    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    const WString local = ToUtf16((dir_ / "data" / "Corvane Software" / "Brightfen for Google").string());
    EXPECT_EQ(GetHostDataFolder(), local);  // no DDIR
    const WString common = GetSettingsKeyPath({}, u"Veltrane", u"Common");
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, common, u"DDIR", ToUtf16(dir_.Path().string()) + u"/"), 0u);
    EXPECT_EQ(GetHostDataFolder(), ToUtf16(dir_.Path().string()));
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, common, u"DDIR", u"/no/such/folder"), 0u);
    EXPECT_EQ(GetHostDataFolder(), local);
    EXPECT_EQ(GetLocalAppDataFolder(), local);

    ASSERT_EQ(
        RegWriteString(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings\\GA-00000001"), u"Path", u" /home/u/cal.zqd "),
        0u);
    WString worker, dataFile;
    GetFileKeyPaths(u"GA-00000001", worker, dataFile);
    EXPECT_EQ(dataFile, u"/home/u/cal.zqd");
    EXPECT_EQ(worker, GetWorkerDllPathTrimmed());
}

TEST_F(FileLocations, LogFilePaths)
{
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    const std::string logs = (dir_ / "state" / "Corvane Software" / "Logs" / "qmtr_logs").string();
    EXPECT_EQ(GetLogFilePath(0), ToUtf16(logs + "/qmtr_log_full.txt"));
    EXPECT_EQ(GetLogFilePath(1), ToUtf16(logs + "/qmtr_log_http.txt"));
    EXPECT_EQ(GetLogFilePath(7), ToUtf16(logs + "/qmtr_log_unk.txt"));
    EXPECT_EQ(OpenWorkerLog('s', TRUE, FALSE), 0);  // no log registered for this thread
}

}  // namespace
