/*
 * Exercises the registry store behind RegKey, which keeps each root in its own database file,
 * found through the fixture's UserHive and MachineHive paths, and whose user hive follows
 * XDG_CONFIG_HOME, which several tests point elsewhere under dir_. Tests create or open keys with
 * Create and Open, then check values, names, ordering, error codes and the files left on disk.
 * Some reach the database directly through SQLite to copy, damage or lock it, and one forks a
 * second writer process. The damaged-hive handler and the busy timeout are process-wide, so the
 * tests that change them reset them before ending.
 */
#include "common/RegistryFixture.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <thread>

using namespace platform;

namespace {

using Bytes = std::vector<uint8_t>;

// Empty subclass so each test runs with RegistryFixture and its dir_, UserHive and MachineHive
// under this suite's name.
class RegistryStore : public qmtr::test::RegistryFixture {};

TEST_F(RegistryStore, ValuesKeepTypeAndExactBytes)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"SOFTWARE\\Maker\\Product"), 0u);
    struct Case {
        const char16_t* name;
        DWORD type;
        Bytes data;
    };
    // The store returns type and bytes exactly as given, without checking one against the other:
    // an unknown type number comes back unchanged, and REG_SZ data of any length is kept.
    const Case cases[] = {
        {u"text", REG_SZ, {'a', 0, 'b', 0}},  // no terminator stays without one
        {u"textz", REG_SZ, {'a', 0, 0, 0}},   // a terminator stays too
        {u"odd", REG_SZ, {'a', 0, 'b'}},      // odd length kept as written
        {u"empty", REG_BINARY, {}},
        {u"dword", REG_DWORD, {0x0A, 0, 0, 0x80}},
        {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"multi", REG_MULTI_SZ, {'x', 0, 0, 0, 'y', 0, 0, 0, 0, 0}},
        {u"custom", 0x12345678u, {0xFF, 0x00, 0xFE}},
        {u"", REG_SZ, {'d', 0}},  // the key's default value
    };
    for (const auto& c : cases)
        ASSERT_EQ(key.SetValue(c.name, c.type, c.data), 0u) << platform::ToUtf8(c.name);
    RegKey again;
    // A differently cased path reaches the same key, so key paths compare without regard to case.
    ASSERT_EQ(again.Open(HKEY_CURRENT_USER, u"software\\MAKER\\product"), 0u);
    for (const auto& c : cases) {
        DWORD type = 0;
        Bytes data;
        ASSERT_EQ(again.QueryValue(c.name, type, data), 0u) << platform::ToUtf8(c.name);
        EXPECT_EQ(type, c.type) << platform::ToUtf8(c.name);
        EXPECT_EQ(data, c.data) << platform::ToUtf8(c.name);
    }
}

TEST_F(RegistryStore, NamesMatchInAnyCaseAndKeepTheirSpelling)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"Top\\MixedCase"), 0u);
    ASSERT_EQ(key.SetValue(u"ValueName", REG_DWORD, Bytes{1, 0, 0, 0}), 0u);
    ASSERT_EQ(key.SetValue(u"VALUENAME", REG_DWORD, Bytes{2, 0, 0, 0}), 0u);  // same value
    ASSERT_EQ(key.SetValue(u"Ärger", REG_DWORD, Bytes{3, 0, 0, 0}), 0u);
    DWORD type = 0;
    Bytes data;
    ASSERT_EQ(key.QueryValue(u"ärger", type, data), 0u);  // beyond ASCII too
    EXPECT_EQ(data, (Bytes{3, 0, 0, 0}));

    std::vector<RegValue> values;
    ASSERT_EQ(key.GetValues(values), 0u);
    // Two values remain because VALUENAME replaced ValueName in place: the entry keeps its first
    // spelling and holds the second write's data.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, u"ValueName");
    EXPECT_EQ(values[0].data, (Bytes{2, 0, 0, 0}));

    RegKey top;
    ASSERT_EQ(top.Open(HKEY_CURRENT_USER, u"TOP"), 0u);
    ASSERT_EQ(top.Create(HKEY_CURRENT_USER, u"top\\MIXEDCASE"), 0u);  // no second key
    std::vector<WString> names;
    // Create left top on MixedCase, so TOP is opened again before its subkeys are listed; the
    // single name is the first spelling.
    ASSERT_EQ(top.Open(HKEY_CURRENT_USER, u"TOP"), 0u);
    ASSERT_EQ(top.GetSubKeyNames(names), 0u);
    EXPECT_EQ(names, std::vector<WString>{u"MixedCase"});
}

TEST_F(RegistryStore, SubkeysSortedAndValuesInCreationOrder)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"Order"), 0u);
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2", u"_x"}) {
        RegKey sub;
        // Each subkey is made through its full path from the root, not through key.
        ASSERT_EQ(sub.Create(HKEY_CURRENT_USER, WString(u"Order\\") + name), 0u);
    }
    for (const char16_t* name : {u"zeta", u"Alpha", u"mid"})
        ASSERT_EQ(key.SetValue(name, REG_DWORD, Bytes{0, 0, 0, 0}), 0u);
    ASSERT_EQ(key.SetValue(u"ZETA", REG_BINARY, Bytes{9}), 0u);  // rewriting keeps the place
    ASSERT_EQ(key.DeleteValue(u"alpha"), 0u);
    ASSERT_EQ(key.SetValue(u"alpha", REG_DWORD, Bytes{0, 0, 0, 0}), 0u);  // re-created goes last

    std::vector<WString> subkeys;
    ASSERT_EQ(key.GetSubKeyNames(subkeys), 0u);
    // Subkeys list sorted without regard to case, so Alpha precedes ALPHA2 and both precede beta,
    // with _x first.
    EXPECT_EQ(subkeys, (std::vector<WString>{u"_x", u"Alpha", u"ALPHA2", u"beta", u"gamma"}));
    std::vector<RegValue> values;
    ASSERT_EQ(key.GetValues(values), 0u);
    // Deleting alpha removed Alpha whatever its case, leaving zeta in its first place with ZETA's
    // type, then mid, then the re-created alpha.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, u"zeta");
    EXPECT_EQ(values[0].type, REG_BINARY);
    EXPECT_EQ(values[1].name, u"mid");
    EXPECT_EQ(values[2].name, u"alpha");
}

TEST_F(RegistryStore, DeletingATreeAndKeysDeletedWhileOpen)
{
    RegKey deep;
    ASSERT_EQ(deep.Create(HKEY_CURRENT_USER, u"A\\B\\C"), 0u);
    ASSERT_EQ(deep.SetValue(u"v", REG_DWORD, Bytes{1, 0, 0, 0}), 0u);
    RegKey a;
    ASSERT_EQ(a.Open(HKEY_CURRENT_USER, u"A"), 0u);
    EXPECT_EQ(a.DeleteSubKeyTree(u"missing"), ERROR_FILE_NOT_FOUND);
    // Lowercase b still names B, and the whole subtree goes, C and its value included.
    ASSERT_EQ(a.DeleteSubKeyTree(u"b"), 0u);
    RegKey probe;
    EXPECT_EQ(probe.Open(HKEY_CURRENT_USER, u"A\\B"), ERROR_FILE_NOT_FOUND);
    DWORD type = 0;
    Bytes data;
    // The handle still open on C learns that its key was deleted, getting ERROR_KEY_DELETED for
    // reads and writes rather than file not found.
    EXPECT_EQ(deep.QueryValue(u"v", type, data), ERROR_KEY_DELETED);
    EXPECT_EQ(deep.SetValue(u"v", REG_DWORD, Bytes{1, 0, 0, 0}), ERROR_KEY_DELETED);
    EXPECT_EQ(a.DeleteValue(u"nothing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, PathsRootsAndBounds)
{
    RegKey key;
    // A read never creates the hive.
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, u"X"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(UserHive()));
    // HKEY_USERS is not a root this store serves, so Create returns ERROR_INVALID_HANDLE.
    EXPECT_EQ(key.Create(HKEY_USERS, u"X"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key.Create(HKEY_CURRENT_USER, WString(256, u'k')), ERROR_INVALID_PARAMETER);

    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\\\Maker\\"), 0u);  // empty levels ignored
    EXPECT_TRUE(std::filesystem::exists(MachineHive()));
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker"), 0u);
    // Each root is its own database, so a key made under HKEY_LOCAL_MACHINE does not exist under
    // HKEY_CURRENT_USER.
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, u"SOFTWARE\\Maker"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetRegistryDatabasePath(HKEY_LOCAL_MACHINE), MachineHive().string());

    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"K"), 0u);
    EXPECT_EQ(key.SetValue(u"big", REG_BINARY, Bytes(kRegMaxValueBytes + 1)), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryStore, UserHiveIsPrivateAndRefusesAPlantedLink)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"K"), 0u);
    struct stat st {};
    ASSERT_EQ(stat(UserHive().parent_path().c_str(), &st), 0);
    // The hive's folder is owner-only and the file has no group or other permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(UserHive().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Another user's folder planted through a link where ours would be made.
    qmtr::test::TempDir other;
    std::filesystem::create_directories(dir_ / "config2");
    // The qmtr entry under config2 is a symlink to another directory, at the place where the hive
    // folder would be created.
    std::filesystem::create_symlink(other.Path(), dir_ / "config2" / "qmtr");
    setenv("XDG_CONFIG_HOME", (dir_ / "config2").c_str(), 1);
    // Create refuses to follow the link and writes nothing into its target, which the next check
    // confirms.
    EXPECT_EQ(key.Create(HKEY_CURRENT_USER, u"K"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::is_empty(other.Path()));

    // A folder of someone else in our place is refused too.
    if (geteuid() == 0) {
        std::filesystem::create_directories(dir_ / "config3" / "qmtr");
        // Only root can give the folder another owner, hence the geteuid check; a folder owned by
        // someone else is refused with ERROR_ACCESS_DENIED.
        ASSERT_EQ(chown((dir_ / "config3" / "qmtr").c_str(), 65534, 65534), 0);
        setenv("XDG_CONFIG_HOME", (dir_ / "config3").c_str(), 1);
        EXPECT_EQ(key.Create(HKEY_CURRENT_USER, u"K"), ERROR_ACCESS_DENIED);
    }
}

std::string g_damagedPath, g_movedTo;
int g_damagedCalls = 0;
// Handler for SetDamagedHiveHandler: counts its calls and records the damaged hive's path and
// where it was moved.
void NoteDamagedHive(const std::string& path, const std::string& movedTo)
{
    ++g_damagedCalls;
    g_damagedPath = path;
    g_movedTo = movedTo;
}

// The user's own hive, damaged, is moved aside (never replacing an earlier copy)
// and started afresh; the machine hive is not ours to move and only fails.
TEST_F(RegistryStore, DamagedDatabaseIsMovedAsideOrGivesACode)
{
    platform::ManualClock clock(platform::kUnixEpochTicks + 1709622489LL * 10000000);  // 2024-03-05 07:08:09 UTC
    // ScopedClock makes the store read the manual clock, so the name of the moved copy is known in
    // advance.
    platform::ScopedClock useClock(clock);
    SetDamagedHiveHandler(&NoteDamagedHive);
    const auto folder = UserHive().parent_path();
    std::filesystem::create_directories(folder);
    const std::string junk(4096, 'x');
    // Bytes that are not a database make the next open find the user hive damaged.
    qmtr::test::WriteFileText(UserHive(), junk);
    // A file already holding the name built from this time makes the store choose the -2 name
    // instead of overwriting it.
    qmtr::test::WriteFileText(folder / "registry.damaged-20240305-070809.db", "earlier");

    RegKey key;
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, u"K"), ERROR_FILE_NOT_FOUND);  // nothing made for a reader
    const auto aside = folder / "registry.damaged-20240305-070809-2.db";
    EXPECT_EQ(g_damagedCalls, 1);
    EXPECT_EQ(g_damagedPath, UserHive().string());
    EXPECT_EQ(g_movedTo, aside.string());
    EXPECT_EQ(qmtr::test::ReadWholeFile(aside), junk);
    EXPECT_EQ(qmtr::test::ReadWholeFile(folder / "registry.damaged-20240305-070809.db"), "earlier");
    EXPECT_FALSE(std::filesystem::exists(UserHive()));

    // A writer then builds a fresh hive, and the handler is not called again.
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"K"), 0u);
    EXPECT_EQ(key.SetValue(u"v", REG_DWORD, Bytes{1, 0, 0, 0}), 0u);
    EXPECT_EQ(g_damagedCalls, 1);

    qmtr::test::WriteFileText(MachineHive(), junk);
    // The equally damaged machine hive stays in place: Open and Create both return ERROR_BADDB,
    // its bytes are unchanged and the handler count stays at one.
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"K"), ERROR_BADDB);
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"K"), ERROR_BADDB);
    EXPECT_EQ(qmtr::test::ReadWholeFile(MachineHive()), junk);
    EXPECT_EQ(g_damagedCalls, 1);
    // Clears the process-wide handler so later tests do not write into these globals.
    SetDamagedHiveHandler(nullptr);
}

// A database that opens but is damaged inside fails every write; it is found at open.
TEST_F(RegistryStore, DatabaseDamagedInsideIsFoundAtOpen)
{
    {
        RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"K"), 0u);
        // A 3000-byte value makes the file larger than its first 4096 bytes, which the spoiling
        // step below needs.
        ASSERT_EQ(key.SetValue(u"v", REG_BINARY, Bytes(3000, 7)), 0u);
    }
    // A fresh process would open it anew: copy it aside, spoil a page, and open the copy.
    const auto spoiled = dir_ / "config2" / "qmtr" / "registry.db";
    std::filesystem::create_directories(spoiled.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(UserHive().c_str(), &db), SQLITE_OK);
    // VACUUM INTO writes a full copy at the path the user hive takes once XDG_CONFIG_HOME points
    // at config2.
    ASSERT_EQ(sqlite3_exec(db, ("VACUUM INTO '" + spoiled.string() + "'").c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string bytes = qmtr::test::ReadWholeFile(spoiled);
    ASSERT_GT(bytes.size(), 4096u);
    // Every byte after the first 4096 is overwritten, keeping the file header so SQLite opens the
    // file while its later pages are garbage.
    for (size_t i = 4096; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(0xA5);
    qmtr::test::WriteFileText(spoiled, bytes);

    setenv("XDG_CONFIG_HOME", (dir_ / "config2").c_str(), 1);
    RegKey key;
    // Both calls succeed because the damage is found when the store opens the hive: the copy is
    // moved aside and a fresh hive is made.
    EXPECT_EQ(key.Create(HKEY_CURRENT_USER, u"K"), 0u);
    EXPECT_EQ(key.SetValue(u"w", REG_DWORD, Bytes{1, 0, 0, 0}), 0u);
    size_t kept = 0;
    // Counts files named registry.damaged-*.db; rfind from position 0 tests the prefix, and the
    // bool adds 0 or 1.
    for (const auto& entry : std::filesystem::directory_iterator(spoiled.parent_path()))
        kept +=
            entry.path().filename().string().rfind("registry.damaged-", 0) == 0 && entry.path().extension() == ".db";
    EXPECT_EQ(kept, 1u);
}

TEST_F(RegistryStore, LockedDatabaseTimesOutWithACode)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"K"), 0u);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(UserHive().c_str(), &other), SQLITE_OK);
    // Another connection holds an exclusive transaction, so the store cannot write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    int previous = GetRegistryBusyTimeoutMs();
    // A 50 ms busy wait makes the write give up quickly; the old value is restored before the lock
    // is released.
    SetRegistryBusyTimeoutMs(50);
    EXPECT_EQ(key.SetValue(u"v", REG_DWORD, Bytes{1, 0, 0, 0}), ERROR_LOCK_VIOLATION);
    DWORD type = 0;
    Bytes data;
    EXPECT_EQ(key.QueryValue(u"v", type, data), ERROR_FILE_NOT_FOUND);  // readers do not wait
    SetRegistryBusyTimeoutMs(previous);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // After the other connection rolls back, the same write succeeds.
    EXPECT_EQ(key.SetValue(u"v", REG_DWORD, Bytes{1, 0, 0, 0}), 0u);
}

// Writers in two processes and several threads at once lose nothing.
TEST_F(RegistryStore, ConcurrentWritersFromProcessesAndThreads)
{
    constexpr int kPerWriter = 40;
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"Shared"), 0u);  // the parent has a connection before forking

    // Each round opens the writer's subkey with a fresh RegKey and writes value prefix+i holding
    // byte i; after a failure the && skips the remaining calls.
    auto writeAll = [](const std::u16string& prefix) {
        bool ok = true;
        for (int i = 0; i < kPerWriter; ++i) {
            RegKey k;
            uint8_t b = static_cast<uint8_t>(i);
            ok = ok && k.Create(HKEY_CURRENT_USER, u"Shared\\" + prefix) == 0 &&
                 k.SetValue(prefix + platform::ToUtf16(std::to_string(i)), REG_DWORD, Bytes{b, 0, 0, 0}) == 0;
        }
        return ok;
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(writeAll(u"p") ? 0 : 1);
    // The child, this thread and t1 write to separate subkeys at the same time.
    std::thread t1([&] { EXPECT_TRUE(writeAll(u"t")); });
    EXPECT_TRUE(writeAll(u"m"));
    t1.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    for (const char16_t* prefix : {u"p", u"t", u"m"}) {
        RegKey k;
        ASSERT_EQ(k.Open(HKEY_CURRENT_USER, WString(u"Shared\\") + prefix), 0u);
        std::vector<RegValue> values;
        ASSERT_EQ(k.GetValues(values), 0u);
        // Each writer's values are all present in creation order, so entry i holds byte i.
        ASSERT_EQ(values.size(), static_cast<size_t>(kPerWriter)) << platform::ToUtf8(prefix);
        for (int i = 0; i < kPerWriter; ++i)
            EXPECT_EQ(values[static_cast<size_t>(i)].data[0], i);
    }
}

}  // namespace
