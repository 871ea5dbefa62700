/*
 * Builds log packages with CPrepareLogsData inside the fixture's folders and checks where the zip
 * lands, its name, its entries and their text. Make sets a mode, a settings flag, a dump flag and
 * an optional dump path, then calls Run directly on the test thread. It returns the package path,
 * which is empty when no package was made. Archives are read back with ReadZipWithPython, a reader
 * independent of the one that wrote them. WorkFolder and LogFolder spell out the locations the
 * packager is expected to use under the test folder.
 */
#include "framework/SupportRegistry.h"
#include "support/PrepareLogs.h"
#include "support/SupportFixture.h"

#include <sys/stat.h>

#include <regex>

namespace qmtr::test {
namespace {

class LogPackage : public SupportFixture {
protected:
    // Log packages use the kind Log and bug reports use the kind Dump.
    std::filesystem::path WorkFolder(const char* kind = "Log") const
    {
        return dir_ / "tmp" / (std::string("Brightfen for Google ") + kind + " Files");
    }
    std::filesystem::path LogFolder() const { return dir_ / "state" / "Corvane Software" / "Logs" / "qmtr_logs"; }
    std::filesystem::path Make(int mode, int settings, int dump, const std::string& dumpPath = "")
    {
        CPrepareLogsData data;
        const WString dumpWide = platform::ToUtf16(dumpPath);
        // An empty dumpPath passes nullptr; dumpWide stays alive through Run, so the pointer given
        // to Init stays valid for the whole build.
        data.Init(mode, settings, dump, dumpPath.empty() ? nullptr : dumpWide.c_str());
        // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(CPrepareLogsData::Run(&data), S_OK);
        return platform::ToUtf8Lenient(data.GetPackagePath());
    }
    static std::vector<std::string> FolderNames(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Sorted because directory_iterator gives no set order.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LogPackage, SettingsAndTheCurrentLogAsAnErrorBoxAsksForThem)
{
    // A plain setting that must show up in the exported settings.
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings"), u"SD", u"2"), 0u);
    // A file left from an earlier package goes first.
    std::filesystem::create_directories(WorkFolder());
    WriteFileText(WorkFolder() / "old.zip", "old");

    // Current-log mode with the settings flag set packs settings.txt and the log copy.
    const auto zip = Make(kPackageCurrentLog, 1, 0);
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(zip.parent_path(), WorkFolder());
    EXPECT_TRUE(std::regex_match(zip.filename().string(), std::regex(R"(qmtr-logs-\d{4}-\d\d-\d\d-\d{4}\.zip)")))
        << zip;
    // Only the package stays; the working folder is the user's alone.
    EXPECT_EQ(FolderNames(WorkFolder()), std::vector<std::string>{zip.filename().string()});
    struct stat info {};
    // lstat reads the folder itself without following a link; mode 0700 means only the owner may
    // read, write or enter it.
    ASSERT_EQ(lstat(WorkFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const auto entries = ReadZipWithPython(zip);
    ASSERT_EQ(ZipNames(entries), (std::vector<std::string>{"settings.txt", "baselog.txt"}));
    // The settings export is REGEDIT4 text starting with that header and a CRLF, then the settings
    // key holding SD.
    EXPECT_EQ(entries[0].data.rfind("REGEDIT4\r\n", 0), 0u) << entries[0].data;
    EXPECT_NE(entries[0].data.find("[HKEY_CURRENT_USER\\SOFTWARE\\Corvane Software\\ZQ SyncGCal\\Settings]"),
              std::string::npos);
    EXPECT_NE(entries[0].data.find("\"SD\"=\"2\""), std::string::npos);
    // The log copy holds what was written up to the copy.
    EXPECT_NE(entries[1].data.find("- Log"), std::string::npos);
    EXPECT_TRUE(LogHas("- Done"));
}

TEST_F(LogPackage, SettingsLeaveEverySecretOut)
{
    // The same named values go under the user settings key, an account-style subkey and the
    // machine settings key, so each of these keys is checked.
    const WString settings = GetSettingsKeyPath(u"Settings");
    const std::vector<std::pair<WString, WString>> secrets = {{u"Data7", u"planted-account-record-7"},
                                                              {u"Data6", u"planted-record-6"},
                                                              {u"GSPW", u"planted-proxy-password"},
                                                              {u"GSPU", u"planted-proxy-user"}};
    for (const auto& [name, value] : secrets) {
        ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, settings, name, value), 0u);
        ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, GetSettingsKeyPath(u"GA-0123ABCD"), name, value), 0u);
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, settings, name, value), 0u);
    }
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"OAuthClientSecret",
                             u"planted-client-secret"),
              0u);
    // A value that may be exported, which proves the machine keys were read.
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"OAuthClientId", u"visible-id"), 0u);

    const auto zip = Make(kPackageCurrentLog, 1, 0);
    ASSERT_FALSE(zip.empty());
    std::string all;
    for (const auto& entry : ReadZipWithPython(zip))
        all += entry.data;
    EXPECT_NE(all.find("visible-id"), std::string::npos);
    // These two hits show the export ran, so the values missing below were left out, not merely
    // never read.
    EXPECT_NE(all.find("HKEY_LOCAL_MACHINE"), std::string::npos);
    for (const char* planted : {"planted-account-record-7", "planted-record-6", "planted-proxy-password",
                                "planted-proxy-user", "planted-client-secret"})
        EXPECT_EQ(all.find(planted), std::string::npos) << planted;
    // The value names are dropped too, not just their data.
    EXPECT_EQ(all.find("\"Data7\""), std::string::npos);
    EXPECT_EQ(all.find("\"GSPW\""), std::string::npos);
}

TEST_F(LogPackage, TheWholeLogFolderUnderBase)
{
    // A file beside the log folder, which must not be packed.
    WriteFileText(LogFolder().parent_path() / "placeholder", "");
    std::filesystem::create_directories(LogFolder() / "old");
    WriteFileText(LogFolder() / "qmtr_log_full.txt", "full log");
    WriteFileText(LogFolder() / "old" / "qmtr_log_full.1.txt", "older");
    // Not every file in the log folder is packed: this one stays out of the zip.
    WriteFileText(LogFolder() / "notes.log", "left out");

    const auto zip = Make(kPackageLogFolder, 0, 0);
    ASSERT_FALSE(zip.empty());
    EXPECT_TRUE(std::regex_match(zip.filename().string(), std::regex(R"(qmtr-logs-all-.*\.zip)"))) << zip;
    const auto entries = ReadZipWithPython(zip);
    // Entries keep their path below the log folder, under a Base prefix.
    EXPECT_EQ(ZipNames(entries), (std::vector<std::string>{"Base/old/qmtr_log_full.1.txt", "Base/qmtr_log_full.txt"}));
    // The log folder itself stays.
    EXPECT_TRUE(std::filesystem::exists(LogFolder() / "qmtr_log_full.txt"));
}

TEST_F(LogPackage, ABugReportCarriesTheDumpAndTheLog)
{
    WriteFileText(dir_ / "crash.dmp", "MDMP dump");
    // Mode 0 with only the dump flag builds a bug report in the Dump folder.
    const auto zip = Make(0, 0, 1, (dir_ / "crash.dmp").string());
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(zip.parent_path(), WorkFolder("Dump"));
    EXPECT_TRUE(std::regex_match(zip.filename().string(), std::regex(R"(qmtr-bugreport-.*\.zip)"))) << zip;
    const auto entries = ReadZipWithPython(zip);
    ASSERT_EQ(ZipNames(entries), (std::vector<std::string>{"bugreport.dmp", "baselog.txt"}));
    EXPECT_EQ(entries[0].data, "MDMP dump");
    // The dump is copied in, not moved.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "crash.dmp"));

    // A dump that is gone is logged and left out.
    const auto again = Make(0, 0, 1, (dir_ / "gone.dmp").string());
    EXPECT_EQ(ZipNames(ReadZipWithPython(again)), std::vector<std::string>{"baselog.txt"});
    // A missing dump is logged as a warning with its path, and the zip still holds the log.
    EXPECT_TRUE(LogHas("W " + (dir_ / "gone.dmp").string()));
}

TEST_F(LogPackage, NothingToPackLeavesNoPackage)
{
    // Mode 0 without flags: nothing at all.
    EXPECT_TRUE(Make(0, 0, 0).empty());
    // Having nothing to pack does not even create the working folder.
    EXPECT_FALSE(std::filesystem::exists(WorkFolder()));

    // An empty current log is not packed; with nothing else no zip remains.
    app_->GetLog().Close();
    // The log is closed and emptied so the current log has nothing to copy.
    WriteFileText(logPath_, "");
    EXPECT_TRUE(Make(kPackageCurrentLog, 0, 0).empty());
    // The working folder now exists but holds no zip.
    EXPECT_TRUE(FolderNames(WorkFolder()).empty());
}

TEST_F(LogPackage, AWorkingFolderPlantedAsALinkIsRefused)
{
    std::filesystem::create_directories(dir_ / "victim");
    WriteFileText(dir_ / "victim" / "keep.txt", "keep");
    // The working folder path is a link to another folder.
    std::filesystem::create_directory_symlink(dir_ / "victim", WorkFolder());
    EXPECT_TRUE(Make(kPackageCurrentLog, 1, 0).empty());
    // The linked folder's contents are left alone.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "victim" / "keep.txt"));
}

TEST_F(LogPackage, ACurrentLogNamedTmpIsCopiedAsSuch)
{
    app_->GetLog().Close();
    const auto tmpLog = dir_ / "fallback.tmp";
    // Reopening the log on a .tmp file changes the name its copy gets.
    ASSERT_EQ(app_->GetLog().Open(platform::ToUtf16(tmpLog.string()), 'O', FALSE, 0, 0), 0);
    const auto zip = Make(kPackageLogFolder, 0, 0);
    ASSERT_FALSE(zip.empty());
    const auto names = ZipNames(ReadZipWithPython(zip));
    ASSERT_FALSE(names.empty());
    // The current log goes last, keeping .tmp in its name with .txt added.
    EXPECT_EQ(names.back(), "baselog.tmp.txt");
}

}  // namespace
}  // namespace qmtr::test
