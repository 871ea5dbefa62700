#include "common/TestEnv.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/WinTypes.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using qmtr::test::ScopedEnv;
using qmtr::test::TempDir;

unsigned ModeOf(const fs::path& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Folders, MakeFolderTreeMakesWhatIsMissingAndNoMore)
{
    TempDir dir;
    const fs::path deep = dir / "a" / "b" / "c";
    EXPECT_EQ(platform::MakeFolderTree(deep.string(), 0700), 0u);
    for (const fs::path& level : {dir / "a", dir / "a" / "b", deep})
        EXPECT_EQ(ModeOf(level), 0700u) << level;
    EXPECT_EQ(platform::MakeFolderTree(deep.string() + "/", 0700), 0u);  // there already

    // An existing folder may be reached through a link (a home folder often is).
    fs::create_symlink(dir / "a", dir / "link");
    EXPECT_EQ(platform::MakeFolderTree((dir / "link" / "b" / "d").string(), 0700), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "d"));

    qmtr::test::WriteFileText(dir / "file", "x");
    EXPECT_EQ(platform::MakeFolderTree((dir / "file" / "sub").string(), 0700), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(platform::MakeFolderTree((dir / "file").string(), 0700), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(platform::MakeFolderTree("", 0700), ERROR_PATH_NOT_FOUND);
}

// A link that points nowhere stands where a folder is to be made: it is refused,
// and nothing is made where it points.
TEST(Folders, APlantedLinkIsNeverFollowedIntoAFolderWeMake)
{
    TempDir dir;
    TempDir elsewhere;
    fs::create_directories(dir / "home");
    fs::create_symlink(elsewhere / "target", dir / "home" / ".config");
    EXPECT_EQ(platform::MakeFolderTree((dir / "home" / ".config" / "qmtr").string(), 0700), ERROR_ACCESS_DENIED);
    std::string out;
    EXPECT_EQ(platform::MakePrivateFolders((dir / "home" / ".config").string(), {"qmtr"}, out), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
    EXPECT_TRUE(out.empty());
}

// An account without ~/.config or ~/.local/share: the registry and the private
// folders below them are made, parents included, for the user alone.
TEST(Folders, FreshAccountGetsItsFoldersMade)
{
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ScopedEnv useHome("HOME", home.string());
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noData("XDG_DATA_HOME", nullptr);

    platform::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"SOFTWARE\\Maker"), 0u);
    EXPECT_EQ(ModeOf(home / ".config"), 0700u);
    EXPECT_EQ(ModeOf(home / ".config" / "qmtr"), 0700u);
    EXPECT_TRUE(fs::is_regular_file(home / ".config" / "qmtr" / "registry.db"));

    std::string out;
    ASSERT_EQ(platform::MakePrivateFolders(platform::GetXdgDataHome(), {"qmtr", "keys"}, out), 0u);
    EXPECT_EQ(out, (home / ".local" / "share" / "qmtr" / "keys").string());
    for (const fs::path& level : {home / ".local", home / ".local" / "share", fs::path(out)})
        EXPECT_EQ(ModeOf(level), 0700u) << level;
}

TEST(Folders, MachineFolderFromTheEnvironmentOnlyWhenAbsolute)
{
    {
        ScopedEnv machine("QMTR_MACHINE_DIR", "/opt/qmtr-machine");
        EXPECT_EQ(platform::GetMachineFolder(), "/opt/qmtr-machine");
    }
    for (const char* value : {"relative/dir", "", static_cast<const char*>(nullptr)}) {
        ScopedEnv machine("QMTR_MACHINE_DIR", value);
        EXPECT_EQ(platform::GetMachineFolder(), platform::FolderOfPath(platform::GetOwnModulePath()));
    }
}

// A program that loads the product libraries takes the folder of the library it
// names, reached through links as the loader reaches it; the environment still wins.
TEST(Folders, MachineFolderOfANamedInstallation)
{
    TempDir dir;
    fs::create_directories(dir / "lib");
    {
        std::ofstream(dir / "lib" / "libqmtri.so") << "x";
    }
    fs::create_symlink(dir / "lib", dir / "link");
    ScopedEnv machine("QMTR_MACHINE_DIR", nullptr);
    platform::SetInstallationModule((dir / "link" / "libqmtri.so").string());
    EXPECT_EQ(platform::GetMachineFolder(), fs::canonical(dir / "lib").string());
    {
        ScopedEnv set("QMTR_MACHINE_DIR", "/opt/qmtr-machine");
        EXPECT_EQ(platform::GetMachineFolder(), "/opt/qmtr-machine");
    }
    platform::SetInstallationModule("");
    EXPECT_EQ(platform::GetMachineFolder(), platform::FolderOfPath(platform::GetOwnModulePath()));
}

}  // namespace
