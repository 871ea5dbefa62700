#include "common/LogCapture.h"
#include "common/RegistryFixture.h"
#include "framework/SupportRegistry.h"
#include "platform/Clock.h"
#include "platform/DataProtection.h"

using namespace platform;

namespace {

using Bytes = std::vector<uint8_t>;

class SupportRegistry : public qmtr::test::RegistryFixture {
protected:
    void Put(WStringView name, DWORD type, const Bytes& data, HKEY root = HKEY_CURRENT_USER)
    {
        RegKey key;
        ASSERT_EQ(key.Create(root, kKey), 0u);
        ASSERT_EQ(key.SetValue(name, type, data), 0u);
    }
    static constexpr const char16_t* kKey = u"SOFTWARE\\Corvane Software\\ZQ SyncGCal\\Settings";
};

TEST_F(SupportRegistry, SettingsKeyPaths)
{
    EXPECT_EQ(GetSettingsKeyPath(), u"SOFTWARE\\Corvane Software\\ZQ SyncGCal");
    EXPECT_EQ(GetSettingsKeyPath(u"Settings"), u"SOFTWARE\\Corvane Software\\ZQ SyncGCal\\Settings");
    EXPECT_EQ(GetSettingsKeyPath(u"Corvane Software", u"Veltrane", u"Install"),
              u"SOFTWARE\\Corvane Software\\Veltrane\\Install");
    EXPECT_EQ(GetSettingsRootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(GetInstallRootKey(), HKEY_LOCAL_MACHINE);
}

TEST_F(SupportRegistry, ReadDwordOnlyFromADwordValue)
{
    Put(u"Dword", REG_DWORD, {0x0A, 0x00, 0x00, 0x00});
    Put(u"Minus", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF});
    Put(u"OneChar", REG_SZ, {'7', 0, 0, 0});  // 4 bytes, but text
    Put(u"Short", REG_DWORD, {1, 0});
    Put(u"Bin", REG_BINARY, {1, 0, 0, 0});
    struct Case {
        const char16_t* name;
        DWORD expected;
    };
    const Case cases[] = {
        {u"Dword", 10}, {u"dword", 10}, {u"Minus", 0xFFFFFFFFu}, {u"OneChar", 77},
        {u"Short", 77}, {u"Bin", 77},   {u"Missing", 77},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, kKey, c.name, 77), c.expected) << ToUtf8(c.name);
    EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"SOFTWARE\\Nowhere", u"Dword", 5), 5u);
    EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kKey, u"Dword", 6, TRUE), 6u);  // hives are apart

    Put(u"Q", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(RegReadQword(HKEY_CURRENT_USER, kKey, u"Q", 0), 0x0807060504030201ull);
    EXPECT_EQ(RegReadQword(HKEY_CURRENT_USER, kKey, u"Dword", 3), 3ull);
}

TEST_F(SupportRegistry, ReadStringForms)
{
    setenv("QMTR_TEST_EXPAND", "value", 1);
    Put(u"Plain", REG_SZ, {'a', 0, 'b', 0});
    Put(u"Terminated", REG_SZ, {'a', 0, 'b', 0, 0, 0});
    Put(u"Inner", REG_SZ, {'a', 0, 0, 0, 'b', 0});
    Put(u"Odd", REG_SZ, {'a', 0, 'b'});
    Put(u"Expand", REG_EXPAND_SZ, {'%', 0, 'Q', 0, 'M', 0, 'T', 0, 'R', 0, '_', 0, 'T', 0, 'E', 0, 'S', 0, 'T', 0,
                                   '_', 0, 'E', 0, 'X', 0, 'P', 0, 'A', 0, 'N', 0, 'D', 0, '%', 0, '/', 0, 0,   0});
    Put(u"Number", REG_DWORD, {1, 0, 0, 0});
    struct Case {
        const char16_t* name;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"Plain", u"ab"},      {u"Terminated", u"ab"}, {u"Inner", u"a"},      {u"Odd", u"a"},
        {u"Expand", u"value/"}, {u"Number", u"dflt"},   {u"Missing", u"dflt"},
    };
    for (const auto& c : cases) {
        WString text = u"old";
        RegReadString(text, HKEY_CURRENT_USER, kKey, c.name, u"dflt");
        EXPECT_EQ(text, c.expected) << ToUtf8(c.name);
    }
    WString text = u"old";
    RegReadString(text, HKEY_CURRENT_USER, kKey, u"Missing");
    EXPECT_EQ(text, u"");
}

TEST_F(SupportRegistry, ExpandEnvironmentText)
{
    setenv("QMTR_A", "1", 1);
    unsetenv("QMTR_UNSET");
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    const Case cases[] = {
        {u"%QMTR_A%", u"1"},
        {u"x%QMTR_A%y%QMTR_A%", u"x1y1"},
        {u"%QMTR_UNSET%%QMTR_A%", u"%QMTR_UNSET%1"},
        {u"50%", u"50%"},
        {u"%%", u"%%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandEnvironmentText(c.in), c.out) << ToUtf8(c.in);
}

TEST_F(SupportRegistry, WritesCreateKeysAndStoreTheExactForm)
{
    const WString key = GetSettingsKeyPath(u"Settings\\GA-0000ABCD");
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, key, u"Path", u"/x"), 0u);
    ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, key, u"SDIR", 0x01020304), 0u);
    const uint8_t blob[] = {0xDE, 0xAD};
    ASSERT_EQ(RegWriteBinary(HKEY_CURRENT_USER, key, u"Data7", blob, 2), 0u);

    Bytes data;
    ASSERT_TRUE(RegReadValue(HKEY_CURRENT_USER, key, u"path", data));
    EXPECT_EQ(data, (Bytes{'/', 0, 'x', 0}));  // no terminator
    ASSERT_TRUE(RegReadValue(HKEY_CURRENT_USER, key, u"SDIR", data));
    EXPECT_EQ(data, (Bytes{4, 3, 2, 1}));
    ASSERT_TRUE(RegReadValue(HKEY_CURRENT_USER, key, u"Data7", data));
    EXPECT_EQ(data, (Bytes{0xDE, 0xAD}));
    {
        // A missing value or key is written down as the bare number 2.
        qmtr::test::CapturedLog log;
        EXPECT_FALSE(RegReadValue(HKEY_CURRENT_USER, key, u"None", data));
        EXPECT_TRUE(data.empty());
        EXPECT_FALSE(RegReadValue(HKEY_CURRENT_USER, u"SOFTWARE\\Nowhere", u"Path", data));
        const auto entries = log.Entries();
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& entry : entries) {
            EXPECT_EQ(entry.level, '*');
            EXPECT_EQ(entry.text, "2");
        }
    }

    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, key));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, key + u"\\Sub"));
    EXPECT_TRUE(RegDeleteSettingsValue(HKEY_CURRENT_USER, key, u"SDIR"));
    EXPECT_FALSE(RegDeleteSettingsValue(HKEY_CURRENT_USER, key, u"SDIR"));
    EXPECT_FALSE(RegDeleteSettingsValue(HKEY_CURRENT_USER, key + u"\\Sub", u"SDIR"));
    EXPECT_EQ(RegWriteDword(HKEY_USERS, key, u"SDIR", 1), ERROR_INVALID_HANDLE);
}

TEST_F(SupportRegistry, ProfileFunctions)
{
    // A fresh profile reads every default.
    EXPECT_EQ(static_cast<int>(GetProfileInt(u"Settings", u"BA", 2)), 2);
    EXPECT_EQ(GetProfileString(u"Settings", u"GSCS", u"RC4-MD5"), u"RC4-MD5");

    ASSERT_TRUE(WriteProfileInt(u"Settings", u"Period", -5));
    EXPECT_EQ(static_cast<int>(GetProfileInt(u"settings", u"PERIOD", 5)), -5);
    EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, kKey, u"Period", 0), 0xFFFFFFFBu);

    ASSERT_TRUE(WriteProfileString(u"Settings\\GA-1", u"Path", u"/data/cal.zqd"));
    EXPECT_EQ(GetProfileString(u"Settings\\GA-1", u"Path"), u"/data/cal.zqd");
    RegWriteString(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings\\GA-1"), u"NoZero", u"abc");
    EXPECT_EQ(GetProfileString(u"Settings\\GA-1", u"NoZero"), u"abc");
    EXPECT_EQ(static_cast<int>(GetProfileInt(u"Settings\\GA-1", u"Path", 9)), 9);  // wrong type

    ASSERT_TRUE(WriteProfileString(u"Settings\\GA-1", u"Path", nullptr));
    EXPECT_EQ(GetProfileString(u"Settings\\GA-1", u"Path", u"gone"), u"gone");
    EXPECT_FALSE(DeleteProfileValue(u"Settings\\GA-1", u"Path"));
    ASSERT_TRUE(DeleteProfileSection(u"Settings\\GA-1"));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings\\GA-1")));
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings")));
}

// The user's damaged hive is kept aside once, logged once, and a fresh one takes
// the settings from then on.
TEST_F(SupportRegistry, DamagedUserHiveIsMovedAsideAndStartsAfresh)
{
    const std::string damaged = "not a database, not at all, but long enough to be read as one";
    std::filesystem::create_directories(UserHive().parent_path());
    qmtr::test::WriteFileText(UserHive(), damaged);
    platform::ManualClock clock(platform::kUnixEpochTicks + 1709622489LL * 10000000);  // 2024-03-05 07:08:09 UTC
    platform::ScopedClock useClock(clock);
    qmtr::test::CapturedLog log;

    EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, kKey, u"X", 4), 4u);
    EXPECT_EQ(GetProfileString(u"Settings", u"X", u"d"), u"d");
    EXPECT_EQ(RegWriteDword(HKEY_CURRENT_USER, kKey, u"X", 1), 0u);
    EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, kKey, u"X", 4), 1u);

    const auto aside = UserHive().parent_path() / "registry.damaged-20240305-070809.db";
    EXPECT_EQ(qmtr::test::ReadWholeFile(aside), damaged);
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u) << log.Text();
    EXPECT_EQ(entries[0].level, 'W');
    EXPECT_EQ(entries[0].text, "0x800703f1 " + UserHive().string() + "\nmoved to " + aside.string());
}

}  // namespace

#include "framework/FileLocations.h"

namespace {

TEST_F(SupportRegistry, SecretsAreStoredProtectedAndTheirOldPlainFormIsStillRead)
{
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    const WString key = GetSettingsKeyPath(u"Install");
    const std::u16string secret = u"GOCSPX-very-secret";
    ASSERT_EQ(RegWriteProtectedString(HKEY_LOCAL_MACHINE, key, u"OAuthClientSecret", secret), 0u);
    RegKey raw;
    ASSERT_EQ(raw.Open(HKEY_LOCAL_MACHINE, key), 0u);
    DWORD type = REG_NONE;
    Bytes data;
    ASSERT_EQ(raw.QueryValue(u"OAuthClientSecret", type, data), 0u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    const std::string stored(data.begin(), data.end());
    EXPECT_EQ(stored.find(std::string("v\0e\0r\0y", 7)), std::string::npos);  // nor as UTF-16
    WString text;
    RegReadProtectedString(text, HKEY_LOCAL_MACHINE, key, u"OAuthClientSecret");
    EXPECT_EQ(text, secret);

    // What an older installation wrote in the clear is still read.
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, key, u"Old", u"plain-secret"), 0u);
    RegReadProtectedString(text, HKEY_LOCAL_MACHINE, key, u"Old");
    EXPECT_EQ(text, u"plain-secret");
    RegReadProtectedString(text, HKEY_LOCAL_MACHINE, key, u"Missing");
    EXPECT_EQ(text, u"");

    // A secret that cannot be protected is not written at all, never in the clear.
    SetDataProtectionFailure(true);
    EXPECT_NE(RegWriteProtectedString(HKEY_LOCAL_MACHINE, key, u"Unprotected", secret), 0u);
    SetDataProtectionFailure(false);
    EXPECT_NE(raw.QueryValue(u"Unprotected", type, data), 0u);

    // Another user's key opens nothing: empty, and said in the log.
    qmtr::test::CapturedLog log;
    setenv("XDG_DATA_HOME", (dir_ / "other").c_str(), 1);
    RegReadProtectedString(text, HKEY_LOCAL_MACHINE, key, u"OAuthClientSecret");
    EXPECT_EQ(text, u"");
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, '*');
    EXPECT_NE(log.Entries()[0].text.find("OAuthClientSecret"), std::string::npos);
}

TEST_F(SupportRegistry, InstallValuesComeFromTheMachineHive)
{
    const WString install = GetSettingsKeyPath(u"Install");
    EXPECT_EQ(GetInstallValue(u"Stamp"), u"");
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, install, u"Path", u"/opt/qmtr//"), 0u);
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, install, u"Stamp", u"user"), 0u);
    EXPECT_EQ(GetInstallValue(u"path"), u"/opt/qmtr//");
    EXPECT_EQ(GetInstallValueTrimmed(u"Path"), u"/opt/qmtr");
    EXPECT_EQ(GetInstallValue(u"Stamp"), u"");
}

}  // namespace
