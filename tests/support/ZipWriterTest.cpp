/*
 * Tests CZipHelper, which writes zip archives, by packing files and folder trees built under the
 * test folder and reading the result back with Python's zipfile. Each helper is opened on one
 * archive, given files and folders with an entry prefix and two flags, and then closed. The tests
 * pin the count each add returns, plus entry names, method, times and contents. They also cover
 * what happens before an open, on a second open and after a failed one.
 */
#include "support/SupportFixture.h"
#include "support/SupportZip.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

namespace qmtr::test {
namespace {

class ZipWriter : public SupportFixture {
protected:
    WString W(const std::filesystem::path& path) const { return platform::ToUtf16(path.string()); }
    void Write(const std::filesystem::path& path, const std::string& bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        WriteFileText(path, bytes);
    }
};

TEST_F(ZipWriter, PacksFilteredFolderTreesUnderSlashNamesWithDeflate)
{
    const auto src = dir_ / "logs";
    Write(src / "a.txt", "alpha");
    Write(src / "b.log", "not packed");
    Write(src / "CRASH.DMP", "dump");
    Write(src / "sub" / "c.txt", std::string(40000, 'c'));
    Write(src / "sub" / "deeper" / "d.txt", "delta");
    std::filesystem::create_directories(src / "empty");
    std::filesystem::create_directories(dir_ / "only-logs");
    Write(dir_ / "only-logs" / "x.log", "x");
    // A link is not followed out of the tree.
    Write(dir_ / "outside" / "secret.txt", "outside");
    std::filesystem::create_directory_symlink(dir_ / "outside", src / "link");

    const auto zip = dir_ / "out.zip";
    CZipHelper helper;
    ASSERT_EQ(helper.Open(W(zip)), 1);
    // With the third argument 1 the .log file stays out, so four files are packed under Base/ with
    // slashes between folder names. The empty folder and the linked folder add nothing.
    EXPECT_EQ(helper.AddFolder(u"Base", W(src), 1, 0), 4);
    EXPECT_EQ(helper.AddFolder(u"", W(dir_ / "only-logs"), 1, 0), 0);
    EXPECT_EQ(helper.AddFolder(u"", W(src / "empty"), 1, 0), 0);
    // A file given as a folder is packed as a file, without its folder.
    EXPECT_EQ(helper.AddFolder(u"", W(src / "b.log"), 0, 0), 1);
    // A path that does not exist adds nothing and returns 0.
    EXPECT_EQ(helper.AddFolder(u"", W(dir_ / "missing.txt"), 1, 0), 0);
    EXPECT_EQ(helper.Close(), 1);
    // Closing twice is allowed and returns 1 both times.
    EXPECT_EQ(helper.Close(), 1);

    const auto entries = ReadZipWithPython(zip);
    EXPECT_EQ(ZipNames(entries), (std::vector<std::string>{"Base/CRASH.DMP", "Base/a.txt", "Base/sub/c.txt",
                                                           "Base/sub/deeper/d.txt", "b.log"}));
    for (const auto& entry : entries)
        EXPECT_EQ(entry.method, 8) << entry.name;
    // The 40000-byte file comes back whole after compression.
    EXPECT_EQ(entries[2].data, std::string(40000, 'c'));
    EXPECT_EQ(entries[4].data, "not packed");
    // With the fourth argument 0 the sources stay in place.
    EXPECT_TRUE(std::filesystem::exists(src / "a.txt"));
}

TEST_F(ZipWriter, StampsLocalTimeAndKeepsChunkBoundaries)
{
    // Zip entry times are local wall-clock time, so a fixed zone makes the expected text the same
    // on any machine.
    ScopedTimeZone zone("Europe/Berlin");
    const auto file = dir_ / "exact.txt";
    Write(file, std::string(16384, 'e'));
    std::tm local{};
    // tm_mon counts from 0, so 6 here reads back as 7. tm_isdst -1 lets mktime work out daylight
    // saving for the zone.
    local.tm_year = 2023 - 1900;
    local.tm_mon = 6;
    local.tm_mday = 1;
    local.tm_hour = 14;
    local.tm_min = 30;
    local.tm_sec = 10;
    local.tm_isdst = -1;
    const time_t stamp = std::mktime(&local);
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    // Sets both the access time and the modification time to that moment.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    Write(dir_ / "empty.txt", "");

    const auto zip = dir_ / "time.zip";
    CZipHelper helper;
    ASSERT_EQ(helper.Open(W(zip)), 1);
    EXPECT_EQ(helper.AddFile(u"", W(file), 1, 0), 1);
    // The prefix Logs puts the entry under Logs/, and the fourth argument 1 deletes the source
    // after packing. The empty file gives an empty entry.
    EXPECT_EQ(helper.AddFile(u"Logs", W(dir_ / "empty.txt"), 1, 1), 1);
    EXPECT_EQ(helper.Close(), 1);
    const auto entries = ReadZipWithPython(zip);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].dateTime, "2023-7-1 14:30:10");
    EXPECT_EQ(entries[0].data, std::string(16384, 'e'));
    EXPECT_EQ(entries[1].name, "Logs/empty.txt");
    EXPECT_EQ(entries[1].data, "");
    // Packed with delete-after: the source is gone.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "empty.txt"));
}

TEST_F(ZipWriter, SecondOpenFailsAndTheFirstArchiveStaysUsable)
{
    Write(dir_ / "one.txt", "one");
    CZipHelper helper;
    // Nothing to add to before an archive is open.
    EXPECT_EQ(helper.AddFile(u"", W(dir_ / "one.txt"), 0, 0), 0);
    ASSERT_EQ(helper.Open(W(dir_ / "first.zip")), 1);
    // A second Open while an archive is open returns 0 and creates no file; the first archive
    // stays open for adds.
    EXPECT_EQ(helper.Open(W(dir_ / "second.zip")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "second.zip"));
    EXPECT_EQ(helper.AddFile(u"", W(dir_ / "one.txt"), 0, 0), 1);
    EXPECT_EQ(helper.Close(), 1);
    EXPECT_EQ(ZipNames(ReadZipWithPython(dir_ / "first.zip")), std::vector<std::string>{"one.txt"});
    EXPECT_TRUE(LogHas("* " + (dir_ / "first.zip").string()));

    // An archive that cannot be created: later adds touch nothing.
    CZipHelper broken;
    // Open fails when the folder does not exist. Later adds return 0, and Close still returns 1.
    EXPECT_EQ(broken.Open(W(dir_ / "no-such-folder" / "x.zip")), 0);
    EXPECT_EQ(broken.AddFolder(u"", W(dir_ / "one.txt"), 0, 0), 0);
    EXPECT_EQ(broken.Close(), 1);
}

}  // namespace
}  // namespace qmtr::test
