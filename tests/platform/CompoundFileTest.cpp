#include "platform/CompoundFile.h"

#include "common/TestEnv.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using platform::CompoundFile;

namespace {

std::vector<uint8_t> TextBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void PutFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutStream(CompoundFile::Storage& storage, const char* name, const std::vector<uint8_t>& bytes)
{
    CompoundFile::Stream* stream = nullptr;
    ASSERT_EQ(storage.CreateStream(name, stream), S_OK);
    size_t done = 0;
    ASSERT_EQ(stream->Write(bytes.data(), bytes.size(), done), S_OK);
    ASSERT_EQ(done, bytes.size());
}

std::vector<uint8_t> StreamBytes(CompoundFile::Storage& storage, const char* name)
{
    CompoundFile::Stream* stream = nullptr;
    if (storage.OpenStream(name, stream) != S_OK)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
    size_t done = 0;
    EXPECT_EQ(stream->Seek(0), S_OK);
    EXPECT_EQ(stream->Read(bytes.data(), bytes.size(), done), S_OK);
    bytes.resize(done);
    return bytes;
}

// Two storages, one with a small and one with a large stream (the two sector sizes of the format).
void WriteTwoStorages(const std::string& path)
{
    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(CompoundFile::Create(path, file), S_OK);
    CompoundFile::Storage* first = nullptr;
    CompoundFile::Storage* second = nullptr;
    ASSERT_EQ(file->Root().CreateStorage("11111111", first), S_OK);
    ASSERT_EQ(file->Root().CreateStorage("22222222", second), S_OK);
    PutStream(*first, "EVT", TextBytes("first events"));
    PutStream(*second, "TSK", std::vector<uint8_t>(10000, 0xA5));
    ASSERT_EQ(file->Commit(), S_OK);
}

}  // namespace

TEST(CompoundFile, WrittenTreeReadsBack)
{
    qmtr::test::TempDir dir;
    const std::string path = (dir / "state.qsb").string();
    WriteTwoStorages(path);

    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READ, file), S_OK);
    EXPECT_EQ(file->Root().ElementNames(), (std::vector<std::string>{"11111111", "22222222"}));
    CompoundFile::Storage* first = nullptr;
    CompoundFile::Storage* second = nullptr;
    ASSERT_EQ(file->Root().OpenStorage("11111111", first), S_OK);
    ASSERT_EQ(file->Root().OpenStorage("22222222", second), S_OK);
    EXPECT_EQ(StreamBytes(*first, "evt"), TextBytes("first events"));  // names without regard to case
    EXPECT_EQ(StreamBytes(*second, "TSK"), std::vector<uint8_t>(10000, 0xA5));

    // a reader changes nothing
    CompoundFile::Stream* stream = nullptr;
    ASSERT_EQ(first->OpenStream("EVT", stream), S_OK);
    size_t done = 0;
    EXPECT_EQ(stream->Write("x", 1, done), platform::STG_E_ACCESSDENIED);
    CompoundFile::Storage* created = nullptr;
    EXPECT_EQ(file->Root().CreateStorage("33333333", created), platform::STG_E_ACCESSDENIED);
    EXPECT_EQ(file->Commit(), platform::STG_E_ACCESSDENIED);
    EXPECT_EQ(file->Root().OpenStorage("44444444", created), platform::STG_E_FILENOTFOUND);
}

TEST(CompoundFile, ChangingOneStorageKeepsTheOthers)
{
    qmtr::test::TempDir dir;
    const std::string path = (dir / "state.qsb").string();
    WriteTwoStorages(path);

    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READWRITE, file), S_OK);
    CompoundFile::Storage* first = nullptr;
    ASSERT_EQ(file->Root().OpenStorage("11111111", first), S_OK);
    PutStream(*first, "EVT", TextBytes("new"));
    ASSERT_EQ(file->Commit(), S_OK);
    file.reset();

    ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READ, file), S_OK);
    CompoundFile::Storage* second = nullptr;
    ASSERT_EQ(file->Root().OpenStorage("11111111", first), S_OK);
    ASSERT_EQ(file->Root().OpenStorage("22222222", second), S_OK);
    EXPECT_EQ(StreamBytes(*first, "EVT"), TextBytes("new"));
    EXPECT_EQ(StreamBytes(*second, "TSK"), std::vector<uint8_t>(10000, 0xA5));
    // nothing but the file itself is left in the folder
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(CompoundFile, StreamsReadWriteAndResize)
{
    qmtr::test::TempDir dir;
    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(CompoundFile::Create((dir / "s.qsb").string(), file), S_OK);
    PutStream(file->Root(), "S", TextBytes("abcdef"));
    CompoundFile::Stream* stream = nullptr;
    ASSERT_EQ(file->Root().OpenStream("S", stream), S_OK);
    size_t done = 0;
    ASSERT_EQ(stream->Seek(2), S_OK);
    ASSERT_EQ(stream->Write("XY", 2, done), S_OK);
    EXPECT_EQ(StreamBytes(file->Root(), "S"), TextBytes("abXYef"));  // the tail stays
    ASSERT_EQ(stream->SetSize(3), S_OK);
    EXPECT_EQ(StreamBytes(file->Root(), "S"), TextBytes("abX"));
    char buffer[8];
    ASSERT_EQ(stream->Seek(10), S_OK);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, done), S_OK);
    EXPECT_EQ(done, 0u);  // past the end
    EXPECT_EQ(file->Root().DestroyElement("S"), S_OK);
    EXPECT_EQ(file->Root().DestroyElement("S"), platform::STG_E_FILENOTFOUND);
    CompoundFile::Storage* storage = nullptr;
    EXPECT_EQ(file->Root().CreateStorage("a/b", storage), platform::STG_E_INVALIDNAME);
    EXPECT_EQ(file->Root().CreateStorage(std::string(32, 'n'), storage), platform::STG_E_INVALIDNAME);
}

// Bytes given whole become the stream; a view of a read stream holds it whole.
TEST(CompoundFile, StreamsAssignedAndViewedWhole)
{
    qmtr::test::TempDir dir;
    const std::string path = (dir / "w.qsb").string();
    std::vector<uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    {
        std::unique_ptr<CompoundFile> file;
        ASSERT_EQ(CompoundFile::Create(path, file), S_OK);
        PutStream(file->Root(), "S", TextBytes("old and longer"));
        CompoundFile::Stream* stream = nullptr;
        ASSERT_EQ(file->Root().OpenStream("S", stream), S_OK);
        ASSERT_EQ(stream->Assign(std::vector<uint8_t>(big)), S_OK);
        EXPECT_EQ(stream->Position(), big.size());
        ASSERT_EQ(file->Commit(), S_OK);
    }
    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READ, file), S_OK);
    CompoundFile::Stream* stream = nullptr;
    ASSERT_EQ(file->Root().OpenStream("S", stream), S_OK);
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(stream->View(data, size), S_OK);
    ASSERT_EQ(size, big.size());
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), big);
    EXPECT_EQ(StreamBytes(file->Root(), "S"), big);
    EXPECT_EQ(stream->Assign(TextBytes("x")), platform::STG_E_ACCESSDENIED);
}

// A stream made by its source when written: asked at every commit and held by
// no one; a source that hands other than its size fails the commit and leaves
// the file as it was; reading the stream before makes it once.
TEST(CompoundFile, StreamsMadeBySourceWhenWritten)
{
    qmtr::test::TempDir dir;
    const std::string path = (dir / "s.qsb").string();
    std::vector<uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 13);
    int asked = 0;
    size_t handed = big.size();
    const CompoundFile::ByteSource source = [&](const CompoundFile::ByteSink& sink) -> HRESULT {
        ++asked;
        // in pieces, as a writer of records hands them
        for (size_t at = 0; at < handed; at += 608)
            if (!sink(big.data() + at, std::min<size_t>(608, handed - at)))
                return E_FAIL;
        return S_OK;
    };
    {
        std::unique_ptr<CompoundFile> file;
        ASSERT_EQ(CompoundFile::Create(path, file), S_OK);
        PutStream(file->Root(), "S", TextBytes("old"));
        CompoundFile::Stream* stream = nullptr;
        ASSERT_EQ(file->Root().OpenStream("S", stream), S_OK);
        ASSERT_EQ(stream->AssignSource(big.size(), source), S_OK);
        EXPECT_EQ(stream->Size(), big.size());
        EXPECT_EQ(asked, 0);
        ASSERT_EQ(file->Commit(), S_OK);
        EXPECT_EQ(asked, 1);
    }
    const std::vector<uint8_t> written = FileBytes(path);
    {
        std::unique_ptr<CompoundFile> file;
        ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READWRITE, file), S_OK);
        EXPECT_EQ(StreamBytes(file->Root(), "S"), big);
        CompoundFile::Stream* stream = nullptr;
        ASSERT_EQ(file->Root().OpenStream("S", stream), S_OK);
        for (const size_t wrong : {big.size() - 1, big.size() + 1}) {
            ASSERT_EQ(stream->AssignSource(big.size(), source), S_OK);
            handed = wrong;
            EXPECT_NE(file->Commit(), S_OK) << wrong;
            EXPECT_EQ(FileBytes(path), written) << wrong;
        }
        // read first: the stream holds what its source made, asked once
        handed = big.size();
        ASSERT_EQ(stream->AssignSource(big.size(), source), S_OK);
        asked = 0;
        EXPECT_EQ(StreamBytes(file->Root(), "S"), big);
        ASSERT_EQ(file->Commit(), S_OK);
        EXPECT_EQ(asked, 1);
    }
    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READ, file), S_OK);
    EXPECT_EQ(StreamBytes(file->Root(), "S"), big);
    CompoundFile::Stream* stream = nullptr;
    ASSERT_EQ(file->Root().OpenStream("S", stream), S_OK);
    EXPECT_EQ(stream->AssignSource(1, source), platform::STG_E_ACCESSDENIED);
}

TEST(CompoundFile, MissingAndDamagedFiles)
{
    qmtr::test::TempDir dir;
    const std::string good = (dir / "good.qsb").string();
    WriteTwoStorages(good);
    const std::vector<uint8_t> goodBytes = FileBytes(good);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    };
    const Case cases[] = {
        {"empty", {}, platform::STG_E_INVALIDHEADER},
        {"text", TextBytes("not a compound file at all"), platform::STG_E_INVALIDHEADER},
        {"signature only", std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + 8),
         platform::STG_E_DOCFILECORRUPT},
        {"cut after the header", std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + 512),
         platform::STG_E_DOCFILECORRUPT},
    };
    for (const auto& c : cases) {
        const std::filesystem::path path = dir / "damaged.qsb";
        PutFileBytes(path, c.bytes);
        std::unique_ptr<CompoundFile> file;
        EXPECT_EQ(CompoundFile::Open(path.string(), platform::STGM_READ, file), c.expected) << c.name;
        EXPECT_TRUE(platform::IsDamagedCompoundFile(c.expected));
    }

    std::unique_ptr<CompoundFile> file;
    EXPECT_EQ(CompoundFile::Open((dir / "missing.qsb").string(), platform::STGM_READ, file),
              platform::STG_E_FILENOTFOUND);
    EXPECT_EQ(CompoundFile::Open((dir / "no" / "missing.qsb").string(), platform::STGM_READWRITE, file),
              platform::STG_E_FILENOTFOUND);

    // a writer that may create starts empty on a missing file and sets a damaged one aside, kept whole
    std::string aside;
    ASSERT_EQ(CompoundFile::Open((dir / "missing.qsb").string(), platform::STGM_READWRITE | platform::STGM_CREATE, file,
                                 &aside),
              S_OK);
    EXPECT_TRUE(file->Root().ElementNames().empty());
    EXPECT_TRUE(aside.empty());
    file.reset();
    const std::filesystem::path damaged = dir / "damaged.qsb";
    PutFileBytes(damaged, TextBytes("damaged"));
    ASSERT_EQ(CompoundFile::Open(damaged.string(), platform::STGM_READWRITE | platform::STGM_CREATE, file, &aside),
              S_OK);
    EXPECT_TRUE(file->Root().ElementNames().empty());
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(FileBytes(aside), TextBytes("damaged"));
    EXPECT_FALSE(std::filesystem::exists(damaged));
}

TEST(CompoundFile, WritersTakeTurns)
{
    qmtr::test::TempDir dir;
    const std::string path = (dir / "state.qsb").string();
    WriteTwoStorages(path);
    platform::ManualClock clock;  // the wait for the lock passes at once
    platform::ScopedClock useClock(clock);

    std::unique_ptr<CompoundFile> writer;
    ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READWRITE, writer), S_OK);
    std::unique_ptr<CompoundFile> other;
    EXPECT_EQ(CompoundFile::Open(path, platform::STGM_READWRITE, other), platform::STG_E_LOCKVIOLATION);
    EXPECT_GE(clock.TickCountMs(), CompoundFile::kLockWaitMs);
    EXPECT_EQ(CompoundFile::Open(path, platform::STGM_READ, other), S_OK);  // readers never wait
    writer.reset();
    EXPECT_EQ(CompoundFile::Open(path, platform::STGM_READWRITE, other), S_OK);
}

TEST(CompoundFile, ACommitRemovesTheNewFilesOfKilledWriters)
{
    qmtr::test::TempDir dir;
    const std::string path = (dir / "state.qsb").string();
    WriteTwoStorages(path);
    // What a writer killed before its rename leaves, and names that only look alike.
    const std::vector<std::string> leftOver = {".state.qsb.Ab12Cd", ".state.qsb.zzzzzz"};
    const std::vector<std::string> others = {".state.qsb.Ab12C", ".state.qsb.Ab-2Cd", ".other.qsb.Ab12Cd",
                                             "state.qsb.Ab12Cd"};
    for (const auto& names : {leftOver, others})
        for (const auto& name : names)
            PutFileBytes(dir / name, TextBytes("half a file"));

    std::unique_ptr<CompoundFile> writer;
    ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READWRITE, writer), S_OK);
    ASSERT_EQ(writer->Commit(), S_OK);
    for (const auto& name : leftOver)
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    for (const auto& name : others)
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    writer.reset();

    std::unique_ptr<CompoundFile> reader;
    ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READ, reader), S_OK);
    CompoundFile::Storage* first = nullptr;
    ASSERT_EQ(reader->Root().OpenStorage("11111111", first), S_OK);
    EXPECT_EQ(StreamBytes(*first, "EVT"), TextBytes("first events"));
}

TEST(CompoundFile, ACheckOfACommitChangesNothingAndFailsAsTheCommitWould)
{
    qmtr::test::TempDir dir;
    const std::string path = (dir / "state.qsb").string();
    WriteTwoStorages(path);
    const std::vector<uint8_t> bytes = FileBytes(path);
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> before = names();

    EXPECT_EQ(CompoundFile::CheckCommit(path, 1u << 20), S_OK);
    EXPECT_EQ(CompoundFile::CheckCommit((dir / "new.qsb").string(), 4096), S_OK);
    EXPECT_EQ(FileBytes(path), bytes);
    EXPECT_EQ(names(), before);

    // what a folder the process may not write, or a full disk, does to both
    struct Case {
        int error;
        HRESULT expected;
    };
    const Case cases[] = {
        {EACCES, platform::STG_E_ACCESSDENIED},
        {EROFS, platform::STG_E_ACCESSDENIED},
        {ENOSPC, platform::STG_E_MEDIUMFULL},
    };
    for (const auto& c : cases) {
        CompoundFile::SetFolderFaultForTests(dir.Path().string() + "/", c.error);
        EXPECT_EQ(CompoundFile::CheckCommit(path, 4096), c.expected) << c.error;
        std::unique_ptr<CompoundFile> writer;
        ASSERT_EQ(CompoundFile::Open(path, platform::STGM_READWRITE, writer), S_OK);
        PutStream(writer->Root(), "Extra", TextBytes("more"));
        EXPECT_EQ(writer->Commit(), c.expected) << c.error;
        writer.reset();
        EXPECT_EQ(FileBytes(path), bytes) << c.error;
        EXPECT_EQ(names(), before) << c.error;
    }
    // another folder's fault leaves this one alone
    CompoundFile::SetFolderFaultForTests((dir / "elsewhere").string(), EACCES);
    EXPECT_EQ(CompoundFile::CheckCommit(path, 4096), S_OK);
    CompoundFile::SetFolderFaultForTests("", 0);

    // a folder in the file's place, and a folder that is not there
    std::filesystem::create_directory(dir / "folder.qsb");
    EXPECT_EQ(CompoundFile::CheckCommit((dir / "folder.qsb").string(), 4096), platform::STG_E_ACCESSDENIED);
    EXPECT_EQ(CompoundFile::CheckCommit((dir / "no" / "state.qsb").string(), 4096), platform::STG_E_FILENOTFOUND);
}
