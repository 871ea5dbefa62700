#include "common/RegistryFixture.h"
#include "framework/SupportRegistry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

using namespace platform;

namespace {

class RegistryExport : public qmtr::test::RegistryFixture {
protected:
    void Put(WStringView path, WStringView name, DWORD type, const std::vector<uint8_t>& data)
    {
        RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, path), 0u);
        ASSERT_EQ(key.SetValue(name, type, data), 0u);
    }
    void MakeKey(WStringView path)
    {
        RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, path), 0u);
    }
    std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static constexpr const char16_t* kRoot = u"SOFTWARE\\Corvane Software\\ZQ SyncGCal";
};

TEST_F(RegistryExport, WritesEveryTypeExactlyAndLeavesSecretsOut)
{
    const WString settings = WString(kRoot) + u"\\Settings";
    Put(kRoot, u"Name", REG_SZ, {'a', 0, '\\', 0, 'b', 0, '"', 0, 'c', 0, 0xE9, 0, 0, 0});
    Put(kRoot, u"NoZero", REG_SZ, {'x', 0});
    Put(kRoot, u"Data7", REG_BINARY, {1, 2, 3});
    Put(kRoot, u"Count", REG_DWORD, {10, 0, 0, 0});
    Put(kRoot, u"Bin", REG_BINARY, {0x00, 0xFF, 0x10});
    Put(kRoot, u"Empty", REG_BINARY, {});
    Put(kRoot, u"Q\"uo\\te", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF});
    Put(kRoot, u"GSPW", REG_SZ, {'p', 0, 'w', 0, 0, 0});
    Put(kRoot, u"Exp", REG_EXPAND_SZ, {'%', 0, 'H', 0, '%', 0, 0, 0});
    Put(kRoot, u"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
    Put(kRoot, u"Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
    Put(kRoot, u"ShortDword", REG_DWORD, {1, 2});
    Put(kRoot, u"", REG_SZ, {'d', 0, 0, 0});
    Put(kRoot, u"data6", REG_BINARY, {9});
    Put(settings, u"GSPU", REG_SZ, {'u', 0, 0, 0});
    Put(settings, u"SDIR", REG_DWORD, {1, 0, 0, 0});
    Put(settings + u"\\GA-1", u"Path", REG_SZ, {'C', 0, ':', 0, '\\', 0, 'x', 0, 0, 0});
    MakeKey(WString(kRoot) + u"\\Common");

    const auto file = dir_ / "settings.txt";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ExportRegistryKey(HKEY_CURRENT_USER, "SOFTWARE\\Corvane Software\\ZQ SyncGCal", fd));
    close(fd);

    const std::string expected =
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane Software\\ZQ SyncGCal]\r\n"
        "\"Name\"=\"a\\\\b\\\"c\\e9\"\r\n"
        "\"NoZero\"=\"x\"\r\n"
        "\"Count\"=dword:0000000a\r\n"
        "\"Bin\"=hex:00,ff,10\r\n"
        "\"Empty\"=hex:\r\n"
        "\"Q\\\"uo\\\\te\"=dword:ffffffff\r\n"
        "\"Exp\"=hex(2):25,48,25,00\r\n"
        "\"Multi\"=hex(7):61,00,62,00,00\r\n"
        "\"Big\"=hex(b):01,02,03,04,05,06,07,08\r\n"
        "\"ShortDword\"=hex(4):01,02\r\n"
        "\"\"=\"d\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane Software\\ZQ SyncGCal\\Common]\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane Software\\ZQ SyncGCal\\Settings]\r\n"
        "\"SDIR\"=dword:00000001\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane Software\\ZQ SyncGCal\\Settings\\GA-1]\r\n"
        "\"Path\"=\"C:\\\\x\"\r\n";
    EXPECT_EQ(ReadFile(file), expected);
}

TEST_F(RegistryExport, RefusesBadArgumentsAndMissingKeys)
{
    MakeKey(kRoot);
    const auto file = dir_ / "out.txt";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(ExportRegistryKey(HKEY_CURRENT_USER, "", fd));
    EXPECT_FALSE(ExportRegistryKey(HKEY_CURRENT_USER, nullptr, fd));
    EXPECT_FALSE(ExportRegistryKey(HKEY_CURRENT_USER, "SOFTWARE", -1));
    EXPECT_EQ(ReadFile(file), "");
    EXPECT_FALSE(ExportRegistryKey(HKEY_CURRENT_USER, "SOFTWARE\\Missing", fd));
    close(fd);
    EXPECT_EQ(ReadFile(file), "REGEDIT4\r\n");
}

// A full disk ends the export with false; the lines written before stay.
TEST_F(RegistryExport, FullDiskStopsTheExport)
{
    for (int i = 0; i < 20; ++i)
        Put(kRoot, platform::ToUtf16("Value" + std::to_string(i)), REG_DWORD, {1, 0, 0, 0});
    const auto file = dir_ / "full.txt";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            100, 100
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        bool ok = ExportRegistryKey(HKEY_CURRENT_USER, "SOFTWARE\\Corvane Software\\ZQ SyncGCal", fd);
        _exit(ok ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    std::string text = ReadFile(file);
    EXPECT_EQ(text.size(), 100u);
    EXPECT_EQ(text.rfind("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Corvane Software\\ZQ SyncGCal]\r\n", 0), 0u);
}

}  // namespace
