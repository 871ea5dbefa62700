#include "common/TestEnv.h"
#include "framework/SupportUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <set>

using platform::ToUtf16;
using platform::ToUtf8;

namespace {

namespace fs = std::filesystem;

WString W(const fs::path& path) { return ToUtf16(path.string()); }

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

using qmtr::test::ScopedEnv;

TEST(Paths, AppendToPath)
{
    struct Case {
        const char16_t* path;
        const char16_t* name;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"/a", u"b", u"/a/b"},  {u"/a/", u"b", u"/a/b"}, {u"", u"b", u"b"},
        {u"/a", u"/b", u"/a/b"}, {u"/a", u"", u"/a"},
    };
    for (const auto& c : cases) {
        WString path = c.path;
        AppendToPath(path, c.name);
        EXPECT_EQ(path, c.expected) << ToUtf8(c.path) << " + " << ToUtf8(c.name);
    }
    WString longPath(270, u'p');
    AppendToPath(longPath, u"abcde");
    EXPECT_EQ(longPath, WString(270, u'p'));
    WString fits(267, u'p');
    AppendToPath(fits, u"abcde");
    EXPECT_EQ(fits.size(), 273u);
}

// A path and the two parts a split gives of it.
struct SplitCase {
    const char16_t* path;
    const char16_t* first;
    const char16_t* second;
};

template <class Split, size_t N>
void ExpectSplits(Split split, const SplitCase (&cases)[N])
{
    for (const auto& c : cases) {
        WString first = u"x", second = u"x";
        split(c.path, first, second);
        EXPECT_EQ(first, c.first) << ToUtf8(c.path);
        EXPECT_EQ(second, c.second) << ToUtf8(c.path);
    }
}

TEST(Paths, SplitFolderAndName)
{
    const SplitCase cases[] = {
        {u"  C:\\dir/sub\\file.txt  ", u"C:\\dir/sub\\", u"file.txt"},
        {u"/home/u/cal.zqd", u"/home/u/", u"cal.zqd"},
        {u"file.txt", u"", u"file.txt"},
        {u"/dir/", u"/dir/", u""},
        {u"", u"", u""},
        {u"   ", u"", u""},
    };
    ExpectSplits(SplitFolderAndName, cases);
}

TEST(Paths, SplitFileExtensionOnlyInTheLastComponent)
{
    const SplitCase cases[] = {
        {u"C:\\a.b\\c", u"C:\\a.b\\c", u""},
        {u"/home/u.v/cal", u"/home/u.v/cal", u""},
        {u"/home/u.v/cal.zqd", u"/home/u.v/cal", u"zqd"},
        {u"log.full.txt", u"log.full", u"txt"},
        {u"name.", u"name", u""},
        {u"noext", u"noext", u""},
    };
    ExpectSplits(SplitFileExtension, cases);
}

TEST(Paths, FileAndFolderExistence)
{
    qmtr::test::TempDir dir;
    Touch(dir / "file.txt");
    EXPECT_EQ(FolderExists(W(dir.Path()) + u"/"), 0x10u);
    EXPECT_EQ(FolderExists(W(dir.Path())), 0x10u);
    EXPECT_FALSE(FileExists(W(dir.Path()) + u"/"));
    EXPECT_TRUE(FileExists(W(dir / "file.txt")));
    EXPECT_EQ(FolderExists(W(dir / "file.txt")), 0u);
    EXPECT_FALSE(FileExists(W(dir / "none")));
    EXPECT_FALSE(FileExists(u""));
    EXPECT_EQ(FolderExists(u""), 0u);
    EXPECT_EQ(FolderExists(u"/" + WString(280, u'a')), 0u);
}

TEST(Paths, DeleteFilesFoldersAndPatterns)
{
    qmtr::test::TempDir dir;
    fs::create_directories(dir / "tree" / "sub");
    Touch(dir / "tree" / "sub" / "a.txt");
    Touch(dir / "single.txt");
    EXPECT_EQ(DeleteFileOrFolder(W(dir / "single.txt"), TRUE), 0);
    EXPECT_FALSE(fs::exists(dir / "single.txt"));
    EXPECT_EQ(DeleteFileOrFolder(W(dir / "tree"), FALSE), 0);
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(DeleteFileOrFolder(W(dir / "missing"), TRUE), static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(DeleteFileOrFolder(u"/" + WString(260, u'a'), TRUE), -1);

    // "*.*" empties the folder, names without a dot included, and keeps it.
    fs::create_directories(dir / "work" / "inner");
    Touch(dir / "work" / "a.txt");
    Touch(dir / "work" / "noext");
    Touch(dir / "work" / "inner" / "b.dmp");
    Touch(dir / "work" / "keep.dat");
    EXPECT_EQ(DeleteFileOrFolder(W(dir / "work" / "*.txt"), FALSE), 0);
    EXPECT_FALSE(fs::exists(dir / "work" / "a.txt"));
    EXPECT_TRUE(fs::exists(dir / "work" / "keep.dat"));
    EXPECT_EQ(DeleteFileOrFolder(W(dir / "work" / "*.*"), FALSE), 0);
    EXPECT_TRUE(fs::exists(dir / "work"));
    EXPECT_TRUE(fs::is_empty(dir / "work"));
}

TEST(Paths, DeletionNeverGoesThroughALink)
{
    qmtr::test::TempDir dir;
    qmtr::test::TempDir outside;
    Touch(outside / "precious.txt");
    fs::create_directories(dir / "work");
    fs::create_directory_symlink(outside.Path(), dir / "work" / "link");
    fs::create_directory_symlink(outside.Path(), dir / "alias");

    // Emptying a folder that is a link is refused.
    EXPECT_NE(DeleteFileOrFolder(W(dir / "alias" / "*.*"), TRUE), 0);
    // A link inside the tree is removed as a link.
    EXPECT_EQ(DeleteFileOrFolder(W(dir / "work"), TRUE), 0);
    EXPECT_EQ(DeleteFileOrFolder(W(dir / "alias"), TRUE), 0);
    EXPECT_FALSE(fs::exists(dir / "work"));
    EXPECT_FALSE(fs::is_symlink(dir / "alias"));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

TEST(Paths, PrivateFoldersOfTheProduct)
{
    qmtr::test::TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());  // missing: created 0700
    ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
    ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    fs::create_directories(dir / "tmp");

    WString data_folder = GetProductDataFolder(CSIDL_LOCAL_APPDATA);
    EXPECT_EQ(data_folder, W(dir / "data" / "Corvane Software" / "Brightfen for Google"));
    WString log = BuildLogFilePath(u"qmtr_logs", u"", u"qmtr_log_%s", u"full");
    EXPECT_EQ(log, W(dir / "state" / "Corvane Software" / "Logs" / "qmtr_logs" / "qmtr_log_full.txt"));
    EXPECT_EQ(GetLogFolder(u"qmtr_logs", u"sub"), W(dir / "state" / "Corvane Software" / "Logs" / "qmtr_logs" / "sub"));
    for (const fs::path& p : {dir / "data", dir / "data" / "Corvane Software", fs::path(ToUtf8(data_folder)),
                              dir / "state" / "Corvane Software" / "Logs" / "qmtr_logs"}) {
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }

    EXPECT_EQ(GetTempFolder(), W(dir / "tmp") + u"/");
    WString work = GetTempFolder(u"Brightfen for Google Log Files");
    EXPECT_EQ(work, W(dir / "tmp" / "Brightfen for Google Log Files"));
    struct stat st {};
    ASSERT_EQ(stat(ToUtf8(work).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    WString file = CreateTempFile(u"Brightfen for Google Log Files");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.rfind(work + u"/qmtr", 0), 0u);
    EXPECT_EQ(fs::file_size(ToUtf8(file)), 0u);
    EXPECT_NE(CreateTempFile(u"Brightfen for Google Log Files"), file);

    // A planted link, or a folder of someone else, in the shared temporary folder is refused.
    qmtr::test::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.Path(), dir / "tmp" / "planted");
    EXPECT_EQ(GetTempFolder(u"planted"), u"");
    EXPECT_EQ(CreateTempFile(u"planted"), u"");
    EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
    if (geteuid() == 0) {
        fs::create_directories(dir / "tmp" / "foreign");
        ASSERT_EQ(chown((dir / "tmp" / "foreign").c_str(), 65534, 65534), 0);
        EXPECT_EQ(GetTempFolder(u"foreign"), u"");
    }
}

TEST(Paths, NamesIdsAndComparisons)
{
    EXPECT_EQ(MakeSafeName(u"a/b:c.txt"), u"abctxt");
    EXPECT_EQ(MakeSafeName(u"x\ty\r\n\"&*=\\|[],<>?\x01\x1f"), u"x y");
    EXPECT_EQ(MakeSafeName(WString(40, u'n')), WString(32, u'n'));
    EXPECT_EQ(FormatPercent(42), u"42%");

    std::set<WString> ids;
    for (int i = 0; i < 50; ++i) {
        WString id = MakeUniqueId();
        ASSERT_EQ(id.size(), 36u);
        for (size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(id[k], u'-');
            else
                EXPECT_TRUE((id[k] >= u'0' && id[k] <= u'9') || (id[k] >= u'A' && id[k] <= u'F')) << ToUtf8(id);
        }
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 50u);

    EXPECT_EQ(CompareTextNoCase(u"Work", u"work"), 0);
    EXPECT_LT(CompareTextNoCase(u"apple", u"Banana"), 0);
    EXPECT_LT(CompareTextNoCase(u"_", u"A"), 0);  // folded to lower case: 0x5F < 0x61
    EXPECT_EQ(CompareText(u"B", u"a"), -1);
    EXPECT_EQ(CompareText(u"a", u"a"), 0);
    EXPECT_EQ(CompareText(u"ab", u"a"), 1);
}

TEST(Paths, ByteOrderMarks)
{
    qmtr::test::TempDir dir;
    struct Case {
        std::string bytes;
        int expected;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFx", 1}, {"\xFE\xFFx", 2}, {"\xFF\xFEx", 3}, {"\xEF\xBB", 0},
        {"\xEF\xBBx", 0},     {"a", 0},         {"", 0},          {"abc", 0},
    };
    for (const auto& c : cases) {
        const auto path = dir / "bom.txt";
        std::ofstream(path, std::ios::binary) << c.bytes;
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_TRUE(f);
        fseek(f, static_cast<long>(c.bytes.size() > 0 ? 1 : 0), SEEK_SET);
        long before = ftell(f);
        EXPECT_EQ(DetectTextFileBom(f), c.expected) << c.bytes.size();
        EXPECT_EQ(ftell(f), before);
        fclose(f);

        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_EQ(DetectFileBom(fd), c.expected);
        off_t at = lseek(fd, 0, SEEK_CUR);
        EXPECT_EQ(at, c.expected == 1 ? 3 : (c.expected ? 2 : 0));
        close(fd);
    }
}

}  // namespace
