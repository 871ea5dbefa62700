#include "sync/DataFileRun.h"

#include "common/LogCapture.h"
#include "common/TestEnv.h"

#include "framework/Crc32.h"
#include "framework/RecurrenceDates.h"
#include "platform/Clock.h"
#include "platform/CompoundFile.h"
#include "sync/SyncStateFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

using namespace qmtr::test;
using platform::CompoundFile;

namespace {

// The storage of "cal@example.com": "%08X" of its CRC (start 0, no final inversion).
const char* const kCalendarStorage = "3BC66AC5";

FILETIME FileStamp(int year, int month, int day, int hour, int minute, int second)
{
    return DateTimeToFileTime(COleDateTime(year, month, day, hour, minute, second));
}

// ---- expected bytes, written field by field from the layout tables

struct Expected {
    std::vector<uint8_t> b;
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Raw(std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
    void Byte(uint8_t v) { b.push_back(v); }
    void Zero(size_t n) { b.insert(b.end(), n, 0); }
    void Text(const char* text, size_t room)
    {
        const size_t n = std::strlen(text);
        b.insert(b.end(), text, text + n);
        Zero(room - n);
    }
};

// ---- the state of a first run: two events, one of them a series with two overrides

struct FirstRun {
    uint32_t singleReminderHash = 0;
    uint32_t singleScheduleHash = 0;
    uint32_t seriesHashes[3] = {};
    // the two items' contents (ContentChecksumOf)
    int32_t contents[2] = {};
};

std::unique_ptr<CSyncObj> UpdatedPair(int32_t recordId, const char16_t* googleId, std::unique_ptr<CBaseObj> item)
{
    auto object = std::make_unique<CSyncObj>(item->GetKind(), recordId, googleId, std::move(item));
    object->recordAction = kSyncActionUpdate;
    return object;
}

FirstRun AddFirstRunPairs(FileRunManager& manager)
{
    FirstRun run;
    auto single = std::make_unique<CEventObj>();
    single->SetSubject(u"Single");
    single->SetStart(COleDateTime(2026, 3, 3, 9, 0, 0));
    single->SetSyncKey(u"KEY-1");
    run.singleReminderHash = single->GetContentHash(103);
    run.singleScheduleHash = single->GetContentHash(102);
    auto first = UpdatedPair(16, u"g-single", std::move(single));
    run.contents[0] = manager.ContentChecksumOf(*first);
    first->localTime = FileStamp(2026, 3, 9, 8, 0, 0);
    first->googleTime = FileStamp(2026, 3, 10, 11, 0, 0);
    first->itemFlags = 0x80;
    first->checksum = 0x11223344;
    first->sequence = 3;
    first->colorId = 7;
    manager.GetLocalObjects().push_back(std::move(first));

    auto series = std::make_unique<CEventObj>();
    series->SetSubject(u"Series");
    series->SetStart(COleDateTime(2026, 3, 2, 10, 0, 0));
    series->SetDuration(COleDateTimeSpan(0, 1, 0, 0));
    series->SetSyncKey(u"KEY-2");
    series->SetRecurrence(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, COleDateTime(2026, 3, 2, 0, 0, 0), COleDateTime());
    CEventInstance* withInfo = series->FindOrAddInstance(COleDateTime(2026, 3, 4, 0, 0, 0), 1);
    withInfo->SetSyncExtraInfo(new CSyncExtraInfo);
    withInfo->GetSyncExtraInfo()->SetNumber(5);
    withInfo->GetSyncExtraInfo()->SetByte(2);
    withInfo->GetSyncExtraInfo()->AssignSyncFlags(0x10);
    withInfo->GetSyncExtraInfo()->SetTimeStamp(FileStamp(2026, 3, 9, 8, 0, 0));
    series->FindOrAddInstance(COleDateTime(2026, 3, 5, 0, 0, 0), 1);
    for (int i = 0; i < 3; ++i)
        run.seriesHashes[i] = series->GetContentHash(101 + i);
    auto second = UpdatedPair(17, u"g-series", std::move(series));
    run.contents[1] = manager.ContentChecksumOf(*second);
    second->localTime = FileStamp(2026, 3, 9, 8, 0, 0);
    second->googleTime = FileStamp(2026, 3, 10, 11, 0, 0);
    second->checksum = -1;
    second->sequence = -1;
    manager.GetLocalObjects().push_back(std::move(second));

    // none of these has a stored state
    auto noGoogleId = UpdatedPair(18, u"", std::make_unique<CEventObj>());
    auto removed = UpdatedPair(19, u"g-removed", std::make_unique<CEventObj>());
    removed->recordAction = kSyncActionDelete;
    auto notInFile = UpdatedPair(0, u"g-new", std::make_unique<CEventObj>());
    auto noItem = std::make_unique<CSyncObj>(kItemKindEvent, 20, u"g-none", nullptr);
    for (auto* o : {&noGoogleId, &removed, &notInFile, &noItem})
        manager.GetLocalObjects().push_back(std::move(*o));

    manager.SetStorageSyncTime(kStoreKindFile, FileStamp(2026, 3, 10, 12, 0, 1));
    manager.SetStorageSyncTime(kStoreKindGoogle, FileStamp(2026, 3, 10, 11, 0, 0));
    return run;
}

// The stream of the first run as the layout before instants wrote it: the
// computer's wall-clock times, no zone, the whole record's checksum where one
// was taken. A golden fixture: it must read as it always did.
std::vector<uint8_t> PreviousFirstRunStream(const FirstRun& run)
{
    Expected e;
    e.U32(0x16020000);                                        // version
    e.U32(0);                                                 // first header text: empty
    e.U32(15);                                                // second: the calendar id
    e.Text("cal@example.com", 15);                            //
    e.U32(0x00010000);                                        // two-way, private items included
    e.Raw({0x00, 0x00, 0x00, 0x00, 0x70, 0x81, 0xE6, 0x40});  // creation time 46091.5 (2026-03-10 12:00)
    e.Raw({0x80, 0x76, 0x65, 0x6C, 0x85, 0xB0, 0xDC, 0x01});  // data-file side 2026-03-10 12:00:01
    e.Raw({0x00, 0x78, 0x08, 0x0A, 0x7D, 0xB0, 0xDC, 0x01});  // Google side 2026-03-10 11:00:00
    e.U32(2);                                                 // record semantics
    e.Zero(252);                                              // reserved
    e.U32(2);                                                 // records

    e.U32(0x07050307);                                        // tag
    e.U32(16);                                                // record id
    e.Raw({0x00, 0x80, 0x51, 0xBA, 0x9A, 0xAF, 0xDC, 0x01});  // local time 2026-03-09 08:00
    e.Raw({0x00, 0x78, 0x08, 0x0A, 0x7D, 0xB0, 0xDC, 0x01});  // Google time 2026-03-10 11:00
    e.Text("KEY-1", 256);                                     // key text
    e.Text("g-single", 256);                                  // Google id
    e.U32(0x80);                                              // item flags
    e.U32(0x11223344);                                        // checksum
    e.U32(0);                                                 // content hash: a single event has none
    e.U32(0);                                                 // schedule hash: likewise
    e.U32(run.singleReminderHash);                            // reminder hash, as the item computes it
    e.U32(0);                                                 // no overrides
    e.U32(3);                                                 // sequence
    e.Byte(7);                                                // color id
    e.Byte(0);                                                // no pending mark
    e.Zero(6);                                                // no save checksum
    e.U32(0xC0DE0010);                                        // what both sides held
    e.Zero(32);                                               // a series' zone: none of a single event

    e.U32(0x07050307);
    e.U32(17);
    e.Raw({0x00, 0x80, 0x51, 0xBA, 0x9A, 0xAF, 0xDC, 0x01});
    e.Raw({0x00, 0x78, 0x08, 0x0A, 0x7D, 0xB0, 0xDC, 0x01});
    e.Text("KEY-2", 256);
    e.Text("g-series", 256);
    e.U32(0);
    e.U32(0xFFFFFFFF);  // checksum -1
    e.U32(run.seriesHashes[0]);
    e.U32(run.seriesHashes[1]);
    e.U32(run.seriesHashes[2]);
    e.U32(2);           // two overrides follow
    e.U32(0xFFFFFFFF);  // sequence -1
    e.Byte(0);
    e.Byte(0);
    e.Zero(6);
    e.U32(0xC0DE0011);
    e.Zero(32);

    e.Raw({0x00, 0x00, 0x00, 0x00, 0xA0, 0x80, 0xE6, 0x40});  // override of 2026-03-04
    e.U32(5);                                                 // sequence
    e.Byte(2);                                                // color id
    e.Byte(0x10);                                             // synchronization flags
    e.Zero(2);
    e.Raw({0x00, 0x80, 0x51, 0xBA, 0x9A, 0xAF, 0xDC, 0x01});  // time 2026-03-09 08:00
    e.Zero(24);
    e.Raw({0x00, 0x00, 0x00, 0x00, 0xC0, 0x80, 0xE6, 0x40});  // override of 2026-03-05, no sync record
    e.Zero(40);
    return e.b;
}

// Header offsets in the stream written for "cal@example.com".
constexpr size_t kAtFirstTextLength = 4;
constexpr size_t kAtIdText = 12;
constexpr size_t kAtCreationTime = 31;
constexpr size_t kAtLocalSyncTime = 39;
constexpr size_t kAtGoogleTime = 47;
constexpr size_t kAtSemantics = 55;
constexpr size_t kAtReserved = 59;
constexpr size_t kAtStateFlags = kAtReserved + syncstate::kAtStateFlags;
constexpr size_t kAtTimesZone = kAtReserved + syncstate::kAtTimesZone;
constexpr size_t kAtCount = 311;
constexpr size_t kAtFirstRecord = 315;

void Patch32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// The stream of the first run as written now: the layout before, its times
// (in UTC here) kept as instants in the zone named, and each record keeping
// its item's contents and the schedule of a single event too.
std::vector<uint8_t> ExpectedFirstRunStream(const FirstRun& run)
{
    std::vector<uint8_t> b = PreviousFirstRunStream(run);
    Patch32(b, kAtStateFlags, 1);
    const char zone[] = "UTC";
    std::copy(zone, zone + 3, b.begin() + kAtTimesZone);
    for (size_t i = 0; i < 2; ++i) {
        const size_t record = kAtFirstRecord + i * syncstate::kRecordBytes;
        Patch32(b, record + syncstate::kAtChecksum, static_cast<uint32_t>(run.contents[i]));
        b.at(record + syncstate::kAtRecordFlags) = syncstate::kRecordContentChecksum;
    }
    Patch32(b, kAtFirstRecord + syncstate::kAtScheduleHash, run.singleScheduleHash);
    return b;
}

// ---- the file

std::vector<uint8_t> StreamOf(const std::filesystem::path& path, const char* storageName, const char* streamName)
{
    std::unique_ptr<CompoundFile> file;
    if (CompoundFile::Open(path.string(), platform::STGM_READ, file) != S_OK)
        return {};
    CompoundFile::Storage* storage = nullptr;
    CompoundFile::Stream* stream = nullptr;
    if (file->Root().OpenStorage(storageName, storage) != S_OK || storage->OpenStream(streamName, stream) != S_OK)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
    size_t done = 0;
    EXPECT_EQ(stream->Read(bytes.data(), bytes.size(), done), S_OK);
    return bytes;
}

void PutStream(const std::filesystem::path& path, const char* storageName, const char* streamName,
               const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(CompoundFile::Open(path.string(), platform::STGM_READWRITE | platform::STGM_CREATE, file), S_OK);
    CompoundFile::Storage* storage = nullptr;
    if (file->Root().OpenStorage(storageName, storage) != S_OK) {
        ASSERT_EQ(file->Root().CreateStorage(storageName, storage), S_OK);
    }
    CompoundFile::Stream* stream = nullptr;
    ASSERT_EQ(storage->CreateStream(streamName, stream), S_OK);
    size_t done = 0;
    ASSERT_EQ(stream->Write(bytes.data(), bytes.size(), done), S_OK);
    ASSERT_EQ(file->Commit(), S_OK);
}

// The stream as a writer that knew no check stream left it: its check stream goes.
void PutLegacyStream(const std::filesystem::path& path, const char* storageName, const char* streamName,
                     const std::vector<uint8_t>& bytes)
{
    PutStream(path, storageName, streamName, bytes);
    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(CompoundFile::Open(path.string(), platform::STGM_READWRITE, file), S_OK);
    CompoundFile::Storage* storage = nullptr;
    ASSERT_EQ(file->Root().OpenStorage(storageName, storage), S_OK);
    storage->DestroyElement(std::string(streamName) + ".check");
    ASSERT_EQ(file->Commit(), S_OK);
}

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

// A first run's state with the data file's own sync time to match, as a run leaves both.
class StateFixture : public ::testing::Test {
protected:
    StateFixture() : useClock_(clock_), run_(std::make_unique<DataFileRun>()) {}

    void WriteFirstRun()
    {
        FileRunManager writer(kItemKindEvent, Run().db, Run().types);
        firstRun_ = AddFirstRunPairs(writer);
        ASSERT_EQ(writer.WriteSyncState(kItemKindEvent), S_OK);
        ASSERT_EQ(writer.SaveLastSyncTime(kItemKindEvent), S_OK);
    }

    DataFileRun& Run() { return *run_; }
    std::filesystem::path State() { return Run().StatePath(); }

    platform::ManualClock clock_{TicksOf(kNow)};
    platform::ScopedClock useClock_;
    std::unique_ptr<DataFileRun> run_;
    FirstRun firstRun_;
};

}  // namespace

TEST_F(StateFixture, FirstRunStreamIsExactToTheByte)
{
    WriteFirstRun();
    EXPECT_EQ(StreamOf(State(), kCalendarStorage, "EVT"), ExpectedFirstRunStream(firstRun_));
}

TEST_F(StateFixture, OlefileListsTheStoragesAndReadsTheStreams)
{
    WriteFirstRun();
    PutStream(State(), "49795388", "TSK", {1, 2, 3});
    const std::string python = QMTR_OLEFILE_PYTHON;
    ASSERT_FALSE(python.empty()) << "python3-olefile is missing: run scripts/setup";
    const std::string script =
        "import olefile, sys\n"
        "ole = olefile.OleFileIO(sys.argv[1])\n"
        "for path in sorted(ole.listdir(streams=True, storages=True)):\n"
        "    name = '/'.join(path)\n"
        "    if ole.get_type(path) == olefile.STGTY_STREAM:\n"
        "        print(name, ole.openstream(path).read().hex())\n"
        "    else:\n"
        "        print(name)\n";
    const std::string command = "'" + python + "' -c \"" + script + "\" '" + State().string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    ASSERT_EQ(pclose(pipe), 0) << out;

    const auto hex = [](const std::vector<uint8_t>& bytes) {
        std::string text;
        for (uint8_t byte : bytes) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            text += two;
        }
        return text;
    };
    // the check stream beside the events' stream is a plain stream to any reader
    EXPECT_EQ(out, std::string(kCalendarStorage) + "\n" + kCalendarStorage + "/EVT " +
                       hex(ExpectedFirstRunStream(firstRun_)) + "\n" + kCalendarStorage + "/EVT.check " +
                       hex(StreamOf(State(), kCalendarStorage, "EVT.check")) + "\n" + kCalendarStorage + "/EVT.held " +
                       hex(StreamOf(State(), kCalendarStorage, "EVT.held")) + "\n" + "49795388\n49795388/TSK 010203\n");
}

TEST_F(StateFixture, AWrittenStateReadsBack)
{
    WriteFirstRun();
    FileRunManager reader(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK);
    EXPECT_FALSE(reader.IsFullSync());
    EXPECT_TRUE(FileTimeEquals(reader.GetStorageSyncTime(kStoreKindFile), FileStamp(2026, 3, 10, 12, 0, 1)));
    EXPECT_TRUE(FileTimeEquals(reader.GetStorageSyncTime(kStoreKindGoogle), FileStamp(2026, 3, 10, 11, 0, 0)));
    ASSERT_EQ(reader.GetBackupItems().size(), 2u);
    const CBackupItem& series = *reader.GetBackupItems()[1];
    EXPECT_EQ(series.recordId, 17);
    EXPECT_EQ(series.keyText, u"KEY-2");
    EXPECT_EQ(series.googleId, u"g-series");
    EXPECT_EQ(static_cast<uint32_t>(series.contentHash), firstRun_.seriesHashes[0]);
    EXPECT_EQ(series.heldHash, 0xC0DE0011u);
    EXPECT_EQ(series.sequence, -1);
    ASSERT_EQ(series.exceptions.size(), 2u);
    EXPECT_TRUE(IsSameDateTime(series.exceptions[0].date, COleDateTime(2026, 3, 4, 0, 0, 0)));
    EXPECT_EQ(series.exceptions[0].sequence, 5);
    EXPECT_EQ(series.exceptions[0].syncFlags, 0x10);
    EXPECT_TRUE(FileTimeEquals(series.exceptions[0].time, FileStamp(2026, 3, 9, 8, 0, 0)));
}

// Written on a computer in Berlin and read in New York, the state's times are
// the same instants on the new clock; the data file's own time still matches
// the data file, and the records name Berlin as the zone of its times.
TEST_F(StateFixture, AStateKeepsInstantsAndTheZoneOfTheDataFilesTimes)
{
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        WriteFirstRun();
    }
    const std::vector<uint8_t> stream = StreamOf(State(), kCalendarStorage, "EVT");
    // the Google time 11:00 in Berlin is 10:00 UTC
    ASSERT_GT(stream.size(), kAtFirstRecord);
    FILETIME googleTime;
    std::memcpy(&googleTime, stream.data() + kAtGoogleTime, sizeof googleTime);
    EXPECT_TRUE(FileTimeEquals(googleTime, FileStamp(2026, 3, 10, 10, 0, 0)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.data()) + kAtTimesZone), "Europe/Berlin");

    const qmtr::test::ScopedTimeZone computer("America/New_York");
    FileRunManager reader(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK);
    EXPECT_FALSE(reader.IsFullSync());
    // New York keeps summer time from 8 March 2026: four hours behind UTC
    EXPECT_TRUE(FileTimeEquals(reader.GetStorageSyncTime(kStoreKindGoogle), FileStamp(2026, 3, 10, 6, 0, 0)));
    EXPECT_TRUE(FileTimeEquals(reader.GetStorageSyncTime(kStoreKindFile), FileStamp(2026, 3, 10, 7, 0, 1)));
    ASSERT_EQ(reader.GetBackupItems().size(), 2u);
    const CBackupItem& single = *reader.GetBackupItems()[0];
    EXPECT_TRUE(FileTimeEquals(single.googleTime, FileStamp(2026, 3, 10, 6, 0, 0)));
    // the item's modified time as the data file holds it, in the zone it was written in
    EXPECT_TRUE(FileTimeEquals(single.localTime, FileStamp(2026, 3, 9, 8, 0, 0)));
    EXPECT_EQ(reader.ZoneOfRecord(single), u"Europe/Berlin");
    EXPECT_TRUE(single.hasContentChecksum);
    EXPECT_EQ(single.checksum, firstRun_.contents[0]);
    EXPECT_TRUE(FileTimeEquals(reader.GetBackupItems()[1]->exceptions[0].time, FileStamp(2026, 3, 9, 3, 0, 0)));
}

// A state from before the state kept instants (a golden fixture of that
// layout, its check stream aside): its times are the computer's wall-clock
// times in whatever zone it is in now, no zone is known for the data file's
// times, and its records tell a change by the modified time. The next write
// keeps instants and names the zone.
TEST_F(StateFixture, AStateFromBeforeInstantsReadsAsWrittenInTheComputersZone)
{
    WriteFirstRun();
    PutLegacyStream(State(), kCalendarStorage, "EVT", PreviousFirstRunStream(firstRun_));
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    FileRunManager reader(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK);
    EXPECT_FALSE(reader.IsFullSync());
    EXPECT_TRUE(FileTimeEquals(reader.GetStorageSyncTime(kStoreKindFile), FileStamp(2026, 3, 10, 12, 0, 1)));
    EXPECT_TRUE(FileTimeEquals(reader.GetStorageSyncTime(kStoreKindGoogle), FileStamp(2026, 3, 10, 11, 0, 0)));
    ASSERT_EQ(reader.GetBackupItems().size(), 2u);
    const CBackupItem& single = *reader.GetBackupItems()[0];
    EXPECT_FALSE(single.hasContentChecksum);
    EXPECT_EQ(single.checksum, 0x11223344);
    EXPECT_EQ(single.scheduleHash, 0);
    EXPECT_TRUE(FileTimeEquals(single.localTime, FileStamp(2026, 3, 9, 8, 0, 0)));
    EXPECT_TRUE(FileTimeEquals(single.googleTime, FileStamp(2026, 3, 10, 11, 0, 0)));
    EXPECT_TRUE(reader.ZoneOfRecord(single).empty());

    ASSERT_EQ(reader.WriteSyncState(kItemKindEvent), S_OK);
    const std::vector<uint8_t> upgraded = StreamOf(State(), kCalendarStorage, "EVT");
    ASSERT_GE(upgraded.size(), kAtFirstRecord);
    FILETIME localTime;
    std::memcpy(&localTime, upgraded.data() + kAtLocalSyncTime, sizeof localTime);
    EXPECT_TRUE(FileTimeEquals(localTime, FileStamp(2026, 3, 10, 16, 0, 1)));
    EXPECT_EQ(upgraded[kAtStateFlags], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(upgraded.data()) + kAtTimesZone), "America/New_York");
}

TEST_F(StateFixture, EachDiscardRuleMakesTheRunFull)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>& stream, FileRunManager& reader)> change;
        bool full;
        size_t records;
    };
    const auto days = [](int n) { return COleDateTimeSpan(static_cast<double>(n)); };
    const Case cases[] = {
        {"as written", [](auto&, auto&) {}, false, 2},
        {"no such file", [&](auto&, auto&) { std::filesystem::remove(State()); }, true, 0},
        {"DBI requested", [](auto&, auto& reader) { reader.SetDbiRequest(1); }, true, 0},
        {"another calendar", [](auto& s, auto&) { s[kAtIdText + 14] = 'x'; }, true, 0},
        {"direction switched", [](auto&, auto& reader) { reader.SetDirection(kDirectionToGoogle); }, true, 2},
        {"another data file", [](auto& s, auto&) { s[kAtCreationTime] ^= 1; }, true, 0},
        {"data file synchronized since",
         [&](auto&, auto&) {
             uint8_t block[88] = {};
             ASSERT_EQ(Run().db.ReadHeaderBlock(2, block, sizeof block), S_OK);
             block[8] ^= 1;  // the events' time
             ASSERT_EQ(Run().db.WriteHeaderBlock(2, block, sizeof block), S_OK);
         },
         true, 2},
        {"Google time 26 days back",
         [&](auto& s, auto&) {
             const FILETIME t = DateTimeToFileTime(kNow - days(26));
             Patch32(s, kAtGoogleTime, t.dwLowDateTime);
             Patch32(s, kAtGoogleTime + 4, t.dwHighDateTime);
         },
         false, 2},
        {"Google time 27 days back",
         [&](auto& s, auto&) {
             const FILETIME t = DateTimeToFileTime(kNow - days(27));
             Patch32(s, kAtGoogleTime, t.dwLowDateTime);
             Patch32(s, kAtGoogleTime + 4, t.dwHighDateTime);
         },
         true, 2},
        {"record semantics 1", [](auto& s, auto&) { Patch32(s, kAtSemantics, 1); }, true, 2},
        {"unknown layout", [](auto& s, auto&) { Patch32(s, 0, 0x16030000); }, true, 0},
        {"no format bit", [](auto& s, auto&) { Patch32(s, 0, 0x06020000); }, true, 0},
        {"header text too long", [](auto& s, auto&) { Patch32(s, kAtFirstTextLength, 4000); }, true, 0},
        {"more records than bytes", [](auto& s, auto&) { Patch32(s, kAtCount, 3); }, true, 0},
        {"negative record count", [](auto& s, auto&) { Patch32(s, kAtCount, 0x80000000); }, true, 0},
        {"wrong record tag", [](auto& s, auto&) { s[kAtFirstRecord + 608] ^= 1; }, true, 0},
        {"key text without terminator", [](auto& s, auto&) { std::memset(&s[kAtFirstRecord + 24], 'k', 256); }, true,
         0},
        {"override count beyond the bytes", [](auto& s, auto&) { Patch32(s, kAtFirstRecord + 608 + 556, 1000); }, true,
         0},
        {"cut inside a record", [](auto& s, auto&) { s.resize(kAtFirstRecord + 700); }, true, 0},
        {"cut inside the header", [](auto& s, auto&) { s.resize(kAtIdText + 3); }, true, 0},
    };
    for (const auto& c : cases) {
        run_ = std::make_unique<DataFileRun>();
        WriteFirstRun();
        std::vector<uint8_t> stream = StreamOf(State(), kCalendarStorage, "EVT");
        const std::vector<uint8_t> original = stream;
        FileRunManager reader(kItemKindEvent, Run().db, Run().types);
        c.change(stream, reader);
        if (stream != original)
            PutLegacyStream(State(), kCalendarStorage, "EVT", stream);
        EXPECT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK) << c.name;
        EXPECT_EQ(reader.IsFullSync() != 0, c.full) << c.name;
        EXPECT_EQ(reader.GetBackupItems().size(), c.records) << c.name;
        if (std::string(c.name) == "record semantics 1") {
            EXPECT_EQ(reader.GetOldStateFlag(), 1);
        }
    }
}

TEST_F(StateFixture, OlderLayoutsAreReadAndUpgradedOnTheNextWrite)
{
    WriteFirstRun();
    const std::vector<uint8_t> current = StreamOf(State(), kCalendarStorage, "EVT");

    // 0x03000002: the current header with OLE dates, a 584-byte record and 32-byte overrides
    Expected old;
    old.b.assign(current.begin(), current.begin() + kAtCreationTime + 8);
    Patch32(old.b, 0, 0x13000002);
    old.Raw({0x00, 0x00, 0x00, 0x00, 0x70, 0x81, 0xE6, 0x40});  // data-file side 2026-03-10 12:00
    old.Raw({0x00, 0x00, 0x00, 0x00, 0x70, 0x81, 0xE6, 0x40});  // Google side 2026-03-10 12:00
    old.U32(2);
    old.Zero(252);
    old.U32(1);
    old.U32(0x07050307);
    old.U32(17);
    old.Raw({0x00, 0x00, 0x00, 0x00, 0x60, 0x80, 0xE6, 0x40});  // local time 2026-03-02
    old.Raw({0x00, 0x00, 0x00, 0x00, 0xA0, 0x80, 0xE6, 0x40});  // Google time 2026-03-04
    old.Text("KEY-2", 256);
    old.Text("g-series", 256);
    old.U32(0x20);
    old.U32(0x55);
    old.U32(0xA1);  // the three hashes
    old.U32(0xA2);
    old.U32(0xA3);
    old.U32(1);  // one override
    old.Zero(5);
    old.Byte(2);  // pending mark
    old.Zero(584 - 566);
    old.Raw({0x00, 0x00, 0x00, 0x00, 0xC0, 0x80, 0xE6, 0x40});  // override of 2026-03-05
    old.Zero(24);
    PutLegacyStream(State(), kCalendarStorage, "EVT", old.b);
    // the data file's own time, as the old run left it
    uint8_t block[88] = {};
    ASSERT_EQ(Run().db.ReadHeaderBlock(2, block, sizeof block), S_OK);
    const FILETIME oldTime = FileStamp(2026, 3, 10, 12, 0, 0);
    std::memcpy(block + 8, &oldTime, sizeof oldTime);
    ASSERT_EQ(Run().db.WriteHeaderBlock(2, block, sizeof block), S_OK);

    FileRunManager reader(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK);
    EXPECT_TRUE(reader.IsFullSync());  // an older layout compares everything once
    ASSERT_EQ(reader.GetBackupItems().size(), 1u);
    const CBackupItem& item = *reader.GetBackupItems()[0];
    EXPECT_TRUE(FileTimeEquals(item.localTime, FileStamp(2026, 3, 2, 0, 0, 0)));
    EXPECT_TRUE(FileTimeEquals(item.googleTime, FileStamp(2026, 3, 4, 0, 0, 0)));
    EXPECT_EQ(item.contentHash, 0xA1);
    EXPECT_EQ(item.pendingMark, 2);
    ASSERT_EQ(item.exceptions.size(), 1u);
    EXPECT_TRUE(IsSameDateTime(item.exceptions[0].date, COleDateTime(2026, 3, 5, 0, 0, 0)));

    // 0x05000001: the current record, but its hashes are not taken
    WriteFirstRun();
    std::vector<uint8_t> layout5 = current;
    Patch32(layout5, 0, 0x15000001);
    PutLegacyStream(State(), kCalendarStorage, "EVT", layout5);
    FileRunManager reader5(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(reader5.ReadSyncState(kItemKindEvent), S_OK);
    EXPECT_TRUE(reader5.IsFullSync());
    ASSERT_EQ(reader5.GetBackupItems().size(), 2u);
    EXPECT_EQ(reader5.GetBackupItems()[1]->contentHash, 0);
    EXPECT_EQ(reader5.GetBackupItems()[1]->sequence, -1);
    EXPECT_EQ(reader5.GetBackupItems()[1]->exceptions.size(), 2u);

    // the next write is in the current layout
    ASSERT_EQ(reader5.WriteSyncState(kItemKindEvent), S_OK);
    const std::vector<uint8_t> upgraded = StreamOf(State(), kCalendarStorage, "EVT");
    ASSERT_GE(upgraded.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(upgraded.begin(), upgraded.begin() + 4), (std::vector<uint8_t>{0, 0, 2, 0x16}));
}

TEST_F(StateFixture, WritingKeepsOtherCalendarsAndSetsADamagedFileAside)
{
    WriteFirstRun();
    FileRunManager tasks(kItemKindTask, Run().db, Run().types, u"tasks-list-1");
    ASSERT_EQ(tasks.WriteSyncState(kItemKindTask), S_OK);
    FileRunManager other(kItemKindEvent, Run().db, Run().types, u"other@example.com");
    ASSERT_EQ(other.WriteSyncState(kItemKindEvent), S_OK);
    EXPECT_EQ(StreamOf(State(), kCalendarStorage, "EVT"), ExpectedFirstRunStream(firstRun_));
    EXPECT_FALSE(StreamOf(State(), "49795388", "TSK").empty());
    EXPECT_FALSE(StreamOf(State(), "0C4F720F", "EVT").empty());

    PutFileBytes(State(), {'n', 'o', 't', ' ', 'O', 'L', 'E'});
    ASSERT_EQ(other.WriteSyncState(kItemKindEvent), S_OK);
    EXPECT_FALSE(StreamOf(State(), "0C4F720F", "EVT").empty());
    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Run().dir.Path()))
        if (entry.path().filename().string().find("_qmtr.qsb.damaged-") != std::string::npos)
            kept += FileBytes(entry.path()) == std::vector<uint8_t>{'n', 'o', 't', ' ', 'O', 'L', 'E'};
    EXPECT_EQ(kept, 1u);
}

TEST_F(StateFixture, PairsWhoseChangeDidNotFinishKeepTheirStoredRecord)
{
    WriteFirstRun();
    const std::vector<uint8_t> before = StreamOf(State(), kCalendarStorage, "EVT");

    // The next run: the single event left the data file and its deletion on
    // Google failed; the series was changed locally but the run stopped before
    // its update reached Google.
    FileRunManager next(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(next.ReadSyncState(kItemKindEvent), S_OK);
    ASSERT_FALSE(next.IsFullSync());
    auto series = std::make_unique<CEventObj>();
    series->SetSyncKey(u"KEY-2");
    series->SetSubject(u"Series, changed");
    auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 17, u"g-series", std::move(series));
    pair->keyText = u"KEY-2";
    pair->localTime = FileStamp(2026, 3, 10, 11, 30, 0);
    pair->googleAction = kSyncActionUpdate;
    pair->recordAction = kSyncActionUpdate;
    next.GetLocalObjects().push_back(std::move(pair));
    ASSERT_EQ(next.RestoreMissingServerObjs(kItemKindEvent), S_OK);
    ASSERT_EQ(next.GetLocalObjects().size(), 2u);
    CSyncObj& placeholder = *next.GetLocalObjects()[1];
    EXPECT_EQ(placeholder.localState, kSyncStateDeleted);
    placeholder.googleAction = kSyncActionDelete;
    placeholder.recordAction = kSyncActionDelete;
    placeholder.resultFlags |= kSyncResultFailed;
    SYNC_STATISTICS stats;
    ASSERT_EQ(next.SaveServerStore(stats), S_OK);  // the local save marks the unfinished Google update
    ASSERT_EQ(next.WriteSyncState(kItemKindEvent), S_OK);

    // both records are as the first run left them, in the order of this run's pairs
    const std::vector<uint8_t> after = StreamOf(State(), kCalendarStorage, "EVT");
    const auto firstRecord = before.begin() + kAtFirstRecord;
    const auto secondRecord = firstRecord + 608;
    std::vector<uint8_t> expected(before.begin() + kAtCount, firstRecord);
    expected.insert(expected.end(), secondRecord, before.end());
    expected.insert(expected.end(), firstRecord, secondRecord);
    ASSERT_GT(after.size(), kAtCount);
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + kAtCount, after.end()), expected);
}

TEST_F(StateFixture, ItemsGoneFromTheDataFileComeBackAsDeletedPlaceholders)
{
    WriteFirstRun();
    FileRunManager next(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(next.ReadSyncState(kItemKindEvent), S_OK);
    ASSERT_EQ(next.RestoreMissingServerObjs(kItemKindEvent), S_OK);
    ASSERT_EQ(next.GetLocalObjects().size(), 2u);
    const CSyncObj& single = *next.GetLocalObjects()[0];
    EXPECT_EQ(single.recordId, 0);
    EXPECT_EQ(single.GetGoogleId(), u"g-single");
    EXPECT_EQ(single.keyText, u"KEY-1");
    EXPECT_EQ(single.GetItem()->GetSyncKey(), u"KEY-1");
    EXPECT_EQ(single.localState, kSyncStateDeleted);
    EXPECT_EQ(single.itemFlags, 0x80u);
    EXPECT_EQ(single.sequence, 3);
    EXPECT_EQ(single.colorId, 7);
    EXPECT_TRUE(FileTimeEquals(single.googleTime, FileStamp(2026, 3, 10, 11, 0, 0)));
}

TEST(SyncStateRestore, ChangedSeriesGetPassFlagsFromTheirStoredHashes)
{
    platform::ManualClock clock(TicksOf(kNow));
    platform::ScopedClock useClock(clock);
    DataFileRun run;
    struct Case {
        const char* name;
        bool content;   // stored content hash equals the item's
        bool schedule;  // stored schedule hash equals the item's
        bool reminder;  // stored reminder hash equals the item's
        bool zero;      // stored content hash 0
        uint8_t pending;
        uint32_t expected;
    };
    const Case cases[] = {
        {"never hashed", false, false, false, true, 0, 0x220000},
        {"reminders only", true, true, true, false, 0, 0x40000},
        {"reminder changed", true, true, false, false, 0, 0x220000},
        {"schedule changed", false, false, true, false, 0, 0x320000},
        {"texts changed", false, true, true, false, 0, 0},
        {"pending save", false, false, false, false, 2, 0},
    };
    for (const auto& c : cases) {
        FileRunManager manager(kItemKindEvent, run.db, run.types);
        auto event = std::make_unique<CEventObj>();
        event->SetSyncKey(u"K");
        event->SetStart(COleDateTime(2026, 3, 2, 10, 0, 0));
        event->SetRecurrence(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, COleDateTime(2026, 3, 2, 0, 0, 0),
                             COleDateTime());
        auto stored = std::make_unique<CBackupItem>();
        stored->recordId = 16;
        stored->keyText = u"K";
        stored->googleId = u"g";
        stored->contentHash = c.zero ? 0 : static_cast<int32_t>(event->GetContentHash(101) + (c.content ? 0 : 1));
        stored->scheduleHash = static_cast<int32_t>(event->GetContentHash(102) + (c.schedule ? 0 : 1));
        stored->reminderHash = static_cast<int32_t>(event->GetContentHash(103) + (c.reminder ? 0 : 1));
        stored->pendingMark = c.pending;
        // a stored override the event no longer has is made again, holding its sync record
        BACKUP_ITEM_EXCEPTION exception;
        exception.date = COleDateTime(2026, 3, 4, 0, 0, 0);
        exception.sequence = 4;
        exception.syncFlags = 0x10;
        stored->exceptions.push_back(exception);
        auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 16, u"g", std::move(event));
        pair->keyText = u"K";
        pair->localState = kSyncStateModified;
        // the hashes the load gave the pair from its stored record
        pair->contentHash = stored->contentHash;
        pair->scheduleHash = stored->scheduleHash;
        pair->reminderHash = stored->reminderHash;
        manager.GetBackupItems().push_back(std::move(stored));
        manager.GetLocalObjects().push_back(std::move(pair));
        manager.SetStorageSyncTime(kStoreKindGoogle, FileStamp(2026, 3, 9, 8, 0, 0));

        ASSERT_EQ(manager.RestoreMissingServerObjs(kItemKindEvent), S_OK);
        const CSyncObj& object = *manager.GetLocalObjects()[0];
        EXPECT_EQ(object.passFlags, c.expected) << c.name;
        const auto& series = static_cast<const CEventObj&>(*object.GetItem());
        if (c.expected & 0x100000) {
            // a changed schedule keeps the stored overrides out
            EXPECT_EQ(series.GetInstanceCount(), 0) << c.name;
            EXPECT_EQ(object.localAction, kSyncActionNone) << c.name;
            continue;
        }
        ASSERT_EQ(series.GetInstanceCount(), 1) << c.name;
        const CEventInstance& made = *series.GetInstance(0);
        EXPECT_TRUE(IsSameDateTime(made.GetChangeStamp(), COleDateTime(2026, 3, 9, 8, 0, 1))) << c.name;
        ASSERT_NE(made.GetSyncExtraInfo(), nullptr);
        EXPECT_EQ(made.GetSyncExtraInfo()->GetNumber(), 4);
        EXPECT_EQ(made.GetSyncExtraInfo()->GetSyncFlags(), 0x10);
        EXPECT_EQ(object.localAction, kSyncActionUpdate);
    }
}

TEST_F(StateFixture, RecordsReadAfterTheHeaderComeFromTheFileTheHeaderCameFrom)
{
    WriteFirstRun();
    const std::vector<uint8_t> sound = StreamOf(State(), kCalendarStorage, "EVT");
    FileRunManager reader(kItemKindEvent, Run().db, Run().types);
    CSyncStateFile state(reader);
    ASSERT_EQ(state.ReadHeader(kItemKindEvent), S_OK);
    EXPECT_TRUE(reader.GetBackupItems().empty());
    // a writer replaces the file meanwhile: the records still come from the one read
    PutStream(State(), kCalendarStorage, "EVT", std::vector<uint8_t>(sound.begin(), sound.begin() + kAtCount));
    ASSERT_EQ(state.ReadRecords(), S_OK);
    EXPECT_FALSE(reader.IsFullSync());
    ASSERT_EQ(reader.GetBackupItems().size(), 2u);
    EXPECT_EQ(reader.GetBackupItems()[1]->keyText, u"KEY-2");

    // without a check stream, a damaged record shows only when the records are
    // read, and then makes the run full
    std::vector<uint8_t> damaged = sound;
    damaged[kAtFirstRecord + 608] ^= 1;
    PutLegacyStream(State(), kCalendarStorage, "EVT", damaged);
    FileRunManager second(kItemKindEvent, Run().db, Run().types);
    CSyncStateFile secondState(second);
    ASSERT_EQ(secondState.ReadHeader(kItemKindEvent), S_OK);
    EXPECT_FALSE(second.IsFullSync());
    ASSERT_EQ(secondState.ReadRecords(), S_OK);
    EXPECT_TRUE(second.IsFullSync());
    EXPECT_TRUE(second.GetBackupItems().empty());
}

TEST_F(StateFixture, DamagedStatesGiveAFullRunAndLeaveTheDataFileAlone)
{
    WriteFirstRun();
    PutStream(State(), "49795388", "TSK", std::vector<uint8_t>(5000, 0x3C));  // a second storage, large sectors
    const std::vector<uint8_t> file = FileBytes(State());
    const std::vector<uint8_t> stream = StreamOf(State(), kCalendarStorage, "EVT");
    const std::vector<uint8_t> dataFile = FileBytes(Run().Path());
    std::mt19937 random(20260310);
    const auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
    const uint32_t hostile[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00010000u, 0u};

    // the same damage, once to the file's bytes and once to the stream inside a sound file
    const auto damage = [&](std::vector<uint8_t> bytes) {
        switch (random() % 5) {
        case 0:
            for (int i = 0, n = 1 + static_cast<int>(random() % 8); i < n && !bytes.empty(); ++i)
                bytes[pick(bytes.size())] ^= static_cast<uint8_t>(1 + random() % 255);
            break;
        case 1: bytes.resize(pick(bytes.size())); break;
        case 2:
            if (bytes.size() >= 4)
                Patch32(bytes, pick(bytes.size() - 3), hostile[random() % std::size(hostile)]);
            break;
        case 3: {
            const size_t at = pick(bytes.size());
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + pick(600))), 0);
            break;
        }
        default:
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size())), 1 + pick(700),
                         static_cast<uint8_t>(random()));
            break;
        }
        return bytes;
    };
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        // each damaged file set aside gets a name of its own
        clock_.AdvanceMs(1000);
        const bool inFile = round % 2 == 0;
        bool streamChanged = false;
        if (inFile) {
            PutFileBytes(State(), damage(file));
        } else {
            PutFileBytes(State(), file);
            const std::vector<uint8_t> damaged = damage(stream);
            streamChanged = damaged != stream;
            PutStream(State(), kCalendarStorage, "EVT", damaged);
        }
        FileRunManager reader(kItemKindEvent, Run().db, Run().types);
        ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK) << "round " << round;
        if (!reader.IsFullSync()) {
            EXPECT_LE(reader.GetBackupItems().size(), 2u) << "round " << round;
        }
        // the check stream tells any change of the stream it was written with
        if (streamChanged) {
            EXPECT_TRUE(reader.IsFullSync()) << "round " << round;
            EXPECT_TRUE(reader.GetBackupItems().empty()) << "round " << round;
        }
    }
    EXPECT_EQ(FileBytes(Run().Path()), dataFile);
}

TEST_F(StateFixture, AStateThatFailsItsCheckIsNoneAndIsSetAside)
{
    struct Case {
        const char* name;
        const char* stream;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const Case cases[] = {
        {"a bit of a record's Google id", "EVT", [](auto& s) { s[kAtFirstRecord + 280] ^= 0x04; }},
        {"a bit of a record id", "EVT", [](auto& s) { s[kAtFirstRecord + 608 + 4] ^= 0x01; }},
        {"a bit of the Google time", "EVT", [](auto& s) { s[kAtGoogleTime + 2] ^= 0x80; }},
        {"the stream one byte short", "EVT", [](auto& s) { s.pop_back(); }},
        {"a bit of the check", "EVT.check", [](auto& s) { s[17] ^= 0x10; }},
        {"the check cut short", "EVT.check", [](auto& s) { s.resize(3); }},
    };
    for (const auto& c : cases) {
        run_ = std::make_unique<DataFileRun>();
        WriteFirstRun();
        FileRunManager tasks(kItemKindTask, Run().db, Run().types, u"tasks-list-1");
        ASSERT_EQ(tasks.WriteSyncState(kItemKindTask), S_OK);
        const std::vector<uint8_t> tasksStream = StreamOf(State(), "49795388", "TSK");
        ASSERT_FALSE(tasksStream.empty());
        std::vector<uint8_t> bytes = StreamOf(State(), kCalendarStorage, c.stream);
        c.change(bytes);
        PutStream(State(), kCalendarStorage, c.stream, bytes);
        const std::vector<uint8_t> damagedFile = FileBytes(State());

        CapturedLog log;
        FileRunManager reader(kItemKindEvent, Run().db, Run().types);
        ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK) << c.name;
        // a first run: nothing of the state is used
        EXPECT_TRUE(reader.IsFullSync()) << c.name;
        EXPECT_TRUE(reader.GetBackupItems().empty()) << c.name;
        int lines = 0;
        for (const auto& entry : log.Entries())
            lines += entry.text.find("Backup file has been ignored.") != std::string::npos;
        EXPECT_EQ(lines, 1) << c.name;

        // the file as it was is kept aside; the events' streams left it, the tasks' stayed
        std::vector<std::vector<uint8_t>> aside;
        for (const auto& entry : std::filesystem::directory_iterator(Run().dir.Path()))
            if (entry.path().filename().string().find("_qmtr.qsb.damaged-") != std::string::npos)
                aside.push_back(FileBytes(entry.path()));
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(aside[0], damagedFile) << c.name;
        EXPECT_TRUE(StreamOf(State(), kCalendarStorage, "EVT").empty()) << c.name;
        EXPECT_TRUE(StreamOf(State(), kCalendarStorage, "EVT.check").empty()) << c.name;
        EXPECT_EQ(StreamOf(State(), "49795388", "TSK"), tasksStream) << c.name;
        EXPECT_FALSE(StreamOf(State(), "49795388", "TSK.check").empty()) << c.name;
    }
}

TEST_F(StateFixture, TextsLongerThanARecordHoldsReadBackWhole)
{
    // Google allows event ids of up to 1024 characters; a key text may hold
    // characters the ANSI code page lacks
    const std::u16string longId(1024, u'v');
    const std::u16string longKey = u"KEY-" + std::u16string(300, u'k');
    const std::u16string foreignKey = u"KEY-\u0436";
    {
        FileRunManager writer(kItemKindEvent, Run().db, Run().types);
        firstRun_ = AddFirstRunPairs(writer);
        writer.GetLocalObjects()[0]->SetGoogleId(longId);
        writer.GetLocalObjects()[0]->GetItem()->SetSyncKey(longKey);
        writer.GetLocalObjects()[1]->GetItem()->SetSyncKey(foreignKey);
        ASSERT_EQ(writer.WriteSyncState(kItemKindEvent), S_OK);
        ASSERT_EQ(writer.SaveLastSyncTime(kItemKindEvent), S_OK);
    }
    // the records hold what their fields can, as a reader of the stream alone sees them
    const std::vector<uint8_t> stream = StreamOf(State(), kCalendarStorage, "EVT");
    ASSERT_GE(stream.size(), kAtFirstRecord + 608 + 280);
    const std::string firstId(reinterpret_cast<const char*>(&stream[kAtFirstRecord + 280]));
    EXPECT_EQ(firstId, std::string(255, 'v'));
    const std::string secondKey(reinterpret_cast<const char*>(&stream[kAtFirstRecord + 608 + 24]));
    EXPECT_EQ(secondKey, "KEY-?");

    FileRunManager reader(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK);
    EXPECT_FALSE(reader.IsFullSync());
    ASSERT_EQ(reader.GetBackupItems().size(), 2u);
    EXPECT_EQ(reader.GetBackupItems()[0]->googleId, longId);
    EXPECT_EQ(reader.GetBackupItems()[0]->keyText, longKey);
    EXPECT_EQ(reader.GetBackupItems()[1]->keyText, foreignKey);
    EXPECT_EQ(reader.GetBackupItems()[1]->googleId, u"g-series");
    // and the pairs are found by them
    EXPECT_EQ(reader.FindBackupItem(nullptr, longId), reader.GetBackupItems()[0].get());
    EXPECT_EQ(reader.FindBackupItem(&foreignKey, {}), reader.GetBackupItems()[1].get());
}

namespace {

// A manager whose events run writes the sync state and then sees a stop request.
class StoppedAfterTheStateManager : public FileRunManager {
public:
    StoppedAfterTheStateManager(CDbManager& db, CItemTypeMan& types, ScopedStopEvent& stop)
        : FileRunManager(kItemKindEvent, db, types), stop_(stop)
    {}
    HRESULT Prepare() override { return S_OK; }
    HRESULT ConnectRemoteStore() override { return S_OK; }
    HRESULT SynchronizeEvents(SYNC_STATISTICS&, SYNC_STATISTICS&) override
    {
        AddFirstRunPairs(*this);
        const HRESULT hr = WriteSyncState(kItemKindEvent);
        stop_.Event().Set();
        return hr;
    }

private:
    ScopedStopEvent& stop_;
};

}  // namespace

TEST_F(StateFixture, TheDataFilesSyncTimeIsWrittenWithTheStateDespiteAStop)
{
    ScopedStopEvent stop;
    StoppedAfterTheStateManager manager(Run().db, Run().types, stop);
    EXPECT_EQ(manager.Synchronize(), E_STOP_REQUESTED);
    stop.Event().Reset();

    FileRunManager reader(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK);
    EXPECT_FALSE(reader.IsFullSync());
    EXPECT_EQ(reader.GetBackupItems().size(), 2u);
}

TEST_F(StateFixture, TheCheckStreamIsExactToTheByte)
{
    WriteFirstRun();
    const std::vector<uint8_t> stream = ExpectedFirstRunStream(firstRun_);
    Expected e;
    e.Raw({'Q', 'C', 'H', 'K'});
    e.U32(3);                                            // version
    e.U32(static_cast<uint32_t>(stream.size()));         // the stream's size
    e.U32(0);                                            //
    e.U32(ComputeCrc32(stream.data(), stream.size()));   // and CRC-32
    e.U32(kAtFirstRecord);                               // the header's size
    e.U32(ComputeCrc32(stream.data(), kAtFirstRecord));  // and CRC-32
    e.Zero(16);                                          // no further data-file times
    e.U32(0);                                            // no whole texts
    e.U32(0);                                            // no stamps kept
    e.U32(ComputeCrc32(e.b.data(), e.b.size()));         // the check's own CRC-32
    EXPECT_EQ(StreamOf(State(), kCalendarStorage, "EVT.check"), e.b);
}

// A run that finds nothing to do reads the header alone: it is checked on its
// own, and the records are checked as they are read, once.
TEST_F(StateFixture, TheHeaderIsCheckedAloneAndTheRecordsAsTheyAreRead)
{
    struct Case {
        const char* name;
        size_t at;
        bool inHeader;
    };
    const Case cases[] = {
        {"a bit of the Google time", kAtGoogleTime + 2, true},
        {"a bit of the record count", kAtCount, true},
        {"a bit of a record's Google id", kAtFirstRecord + 280, false},
        {"a bit of the last override", kAtFirstRecord + 2 * 608 + 2 * 48 - 1, false},
    };
    for (const auto& c : cases) {
        run_ = std::make_unique<DataFileRun>();
        WriteFirstRun();
        std::vector<uint8_t> stream = StreamOf(State(), kCalendarStorage, "EVT");
        ASSERT_EQ(stream.size(), kAtFirstRecord + 2 * 608 + 2 * 48);
        stream.at(c.at) ^= 0x01;
        PutStream(State(), kCalendarStorage, "EVT", stream);
        const auto setAside = [&] {
            int count = 0;
            for (const auto& entry : std::filesystem::directory_iterator(Run().dir.Path()))
                count += entry.path().filename().string().find("_qmtr.qsb.damaged-") != std::string::npos;
            return count;
        };

        FileRunManager reader(kItemKindEvent, Run().db, Run().types);
        CSyncStateFile state(reader);
        ASSERT_EQ(state.ReadHeader(kItemKindEvent), S_OK) << c.name;
        EXPECT_EQ(reader.IsFullSync() != 0, c.inHeader) << c.name;
        EXPECT_EQ(setAside(), c.inHeader ? 1 : 0) << c.name;
        ASSERT_EQ(state.ReadRecords(), S_OK) << c.name;
        EXPECT_TRUE(reader.IsFullSync()) << c.name;
        EXPECT_TRUE(reader.GetBackupItems().empty()) << c.name;
        EXPECT_EQ(setAside(), 1) << c.name;
    }
}

// A file whose check stream an earlier version wrote (no header figures): the
// stream is compared whole before its header is used.
TEST_F(StateFixture, AnEarlierCheckStreamIsStillRead)
{
    WriteFirstRun();
    const std::vector<uint8_t> stream = StreamOf(State(), kCalendarStorage, "EVT");
    const auto earlierCheck = [](const std::vector<uint8_t>& of) {
        Expected e;
        e.Raw({'Q', 'C', 'H', 'K'});
        e.U32(1);
        e.U32(static_cast<uint32_t>(of.size()));
        e.U32(0);
        e.U32(ComputeCrc32(of.data(), of.size()));
        e.U32(0);
        e.U32(ComputeCrc32(e.b.data(), e.b.size()));
        return e.b;
    };
    PutStream(State(), kCalendarStorage, "EVT.check", earlierCheck(stream));
    FileRunManager reader(kItemKindEvent, Run().db, Run().types);
    ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK);
    EXPECT_FALSE(reader.IsFullSync());
    EXPECT_EQ(reader.GetBackupItems().size(), 2u);

    std::vector<uint8_t> damaged = stream;
    damaged[kAtFirstRecord + 280] ^= 0x01;
    PutStream(State(), kCalendarStorage, "EVT", damaged);
    FileRunManager second(kItemKindEvent, Run().db, Run().types);
    CSyncStateFile state(second);
    ASSERT_EQ(state.ReadHeader(kItemKindEvent), S_OK);
    EXPECT_TRUE(second.IsFullSync());
}

// The state a run writes once Google holds what it sent and before the data
// file is saved: what reached Google is recorded, what the data file still
// awaits is not, and the state goes with the data file's time before the save
// and with the one the run writes after it.
TEST_F(StateFixture, TheStateBeforeTheLocalSaveKeepsWhatReachedGoogle)
{
    WriteFirstRun();
    const FILETIME before = FileStamp(2026, 3, 10, 12, 0, 1);
    const FILETIME googleBefore = FileStamp(2026, 3, 10, 11, 0, 0);
    const FILETIME after = FileStamp(2026, 3, 10, 12, 30, 0);
    {
        FileRunManager run(kItemKindEvent, Run().db, Run().types);
        ASSERT_EQ(run.ReadSyncState(kItemKindEvent), S_OK);
        ASSERT_FALSE(run.IsFullSync());
        // changed on Google: the data file is still to take it
        auto single = std::make_unique<CEventObj>();
        single->SetSyncKey(u"KEY-1");
        auto changed = std::make_unique<CSyncObj>(kItemKindEvent, 16, u"g-single", std::move(single));
        changed->googleTime = FileStamp(2026, 3, 10, 12, 10, 0);
        changed->localAction = kSyncActionUpdate;
        changed->recordAction = kSyncActionUpdate;
        // changed here and sent to Google
        auto series = std::make_unique<CEventObj>();
        series->SetSyncKey(u"KEY-2");
        auto sent = std::make_unique<CSyncObj>(kItemKindEvent, 17, u"g-series", std::move(series));
        sent->googleTime = FileStamp(2026, 3, 10, 12, 20, 0);
        sent->googleAction = kSyncActionUpdate;
        sent->resultFlags |= kSyncResultSaved;
        sent->recordAction = kSyncActionUpdate;
        // new on Google: the data file is still to add it
        auto added = std::make_unique<CSyncObj>(kItemKindEvent, 0, u"g-new", std::make_unique<CEventObj>());
        added->googleTime = FileStamp(2026, 3, 10, 12, 5, 0);
        added->localAction = kSyncActionAdd;
        added->recordAction = kSyncActionAdd;
        for (auto* o : {&changed, &sent, &added})
            run.GetLocalObjects().push_back(std::move(*o));
        ASSERT_EQ(run.WriteStateBeforeLocalSave(before, googleBefore, after), S_OK);
        EXPECT_FALSE(run.GetLocalObjects()[2]->GetItem()->GetSyncKey().empty());
    }

    struct Case {
        const char* name;
        FILETIME dataFileTime;
        bool taken;
    };
    const Case cases[] = {
        {"the time before the save", before, true},
        {"the time the run writes after it", after, true},
        {"another time", FileStamp(2026, 3, 10, 12, 45, 0), false},
    };
    for (const auto& c : cases) {
        uint8_t block[88] = {};
        ASSERT_EQ(Run().db.ReadHeaderBlock(2, block, sizeof block), S_OK);
        std::memcpy(block + 8, &c.dataFileTime, sizeof c.dataFileTime);
        ASSERT_EQ(Run().db.WriteHeaderBlock(2, block, sizeof block), S_OK);
        FileRunManager reader(kItemKindEvent, Run().db, Run().types);
        ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK) << c.name;
        EXPECT_EQ(reader.IsFullSync() == 0, c.taken) << c.name;
        if (!c.taken) {
            // set aside, the state still knows its pairs
            EXPECT_EQ(reader.GetBackupItems().size(), 3u) << c.name;
            continue;
        }
        EXPECT_TRUE(FileTimeEquals(reader.GetStorageSyncTime(kStoreKindFile), before)) << c.name;
        EXPECT_TRUE(FileTimeEquals(reader.GetStorageSyncTime(kStoreKindGoogle), googleBefore)) << c.name;
        ASSERT_EQ(reader.GetBackupItems().size(), 3u) << c.name;
        const CBackupItem& kept = *reader.GetBackupItems()[0];
        EXPECT_EQ(kept.keyText, u"KEY-1");
        EXPECT_TRUE(FileTimeEquals(kept.googleTime, FileStamp(2026, 3, 10, 11, 0, 0)));  // as the first run left it
        const CBackupItem& sentRecord = *reader.GetBackupItems()[1];
        EXPECT_EQ(sentRecord.keyText, u"KEY-2");
        EXPECT_TRUE(FileTimeEquals(sentRecord.googleTime, FileStamp(2026, 3, 10, 12, 20, 0)));
        const CBackupItem& addedRecord = *reader.GetBackupItems()[2];
        EXPECT_EQ(addedRecord.recordId, 0);
        EXPECT_FALSE(addedRecord.keyText.empty());
        EXPECT_EQ(addedRecord.googleId, u"g-new");
        // the item the data file then saves under that key binds to it
        EXPECT_EQ(reader.FindBackupItem(&addedRecord.keyText, {}), &addedRecord);
    }
}

// Until a run records a Google time, the state keeps in its first reserved
// bytes the time a run began to send, and the next run knows what Google made
// since as possibly that run's; once a Google time is recorded, it answers.
TEST_F(StateFixture, UntilAGoogleTimeIsRecordedTheStateKeepsWhenARunBeganToSend)
{
    const FILETIME began = FileStamp(2026, 3, 10, 10, 0, 0);
    const FILETIME recorded = FileStamp(2026, 3, 10, 11, 0, 0);
    struct Case {
        const char* name;
        FILETIME googleTime;
        std::vector<uint8_t> reserved;  // the first 8 reserved bytes
        FILETIME since;
    };
    const Case cases[] = {
        // 2026-03-10 10:00
        {"no Google time", {}, {0x00, 0x10, 0x44, 0xA8, 0x74, 0xB0, 0xDC, 0x01}, began},
        {"a Google time", recorded, std::vector<uint8_t>(8, 0), recorded},
    };
    for (const auto& c : cases) {
        {
            FileRunManager writer(kItemKindEvent, Run().db, Run().types);
            AddFirstRunPairs(writer);
            writer.SetStorageSyncTime(kStoreKindGoogle, c.googleTime);
            writer.SetUnrecordedSince(began);
            ASSERT_EQ(writer.WriteSyncState(kItemKindEvent), S_OK) << c.name;
            ASSERT_EQ(writer.SaveLastSyncTime(kItemKindEvent), S_OK) << c.name;
        }
        const auto stream = StreamOf(State(), kCalendarStorage, "EVT");
        ASSERT_GE(stream.size(), kAtSemantics + 12) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(stream.begin() + kAtSemantics + 4, stream.begin() + kAtSemantics + 12),
                  c.reserved)
            << c.name;
        FileRunManager reader(kItemKindEvent, Run().db, Run().types);
        ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK) << c.name;
        EXPECT_TRUE(FileTimeEquals(reader.GetUnrecordedSince(), c.since)) << c.name;
    }
}

// The zone Google expands a series on goes with its record, into room of its
// own, and comes back with it; a name longer than that room stays out (the
// run then asks Google for the series' zone again).
TEST_F(StateFixture, ASeriesZoneGoesWithItsRecord)
{
    struct ZoneWriter : FileRunManager {
        using FileRunManager::FileRunManager;
        WString SeriesZoneOf(const CSyncObj& object) override
        {
            return object.GetGoogleId() == u"g-series" ? zone : WString();
        }
        WString zone;
    };
    struct Case {
        const char* zone;
        const char* kept;
    };
    const Case cases[] = {
        {"America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
        {"Some/Zone/Whose/Name/Is/Thirty-Six!!", ""},
    };
    for (const Case& c : cases) {
        ZoneWriter writer(kItemKindEvent, Run().db, Run().types);
        writer.zone = platform::ToUtf16(c.zone);
        AddFirstRunPairs(writer);
        ASSERT_EQ(writer.WriteSyncState(kItemKindEvent), S_OK);
        ASSERT_EQ(writer.SaveLastSyncTime(kItemKindEvent), S_OK);

        const std::vector<uint8_t> stream = StreamOf(State(), kCalendarStorage, "EVT");
        const size_t seriesRecord = kAtFirstRecord + syncstate::kRecordBytes;
        ASSERT_GE(stream.size(), seriesRecord + syncstate::kRecordBytes);
        std::vector<uint8_t> room(syncstate::kSeriesZoneRoom, 0);
        std::copy(c.kept, c.kept + std::strlen(c.kept), room.begin());
        EXPECT_EQ(std::vector<uint8_t>(stream.begin() + seriesRecord + syncstate::kAtSeriesZone,
                                       stream.begin() + seriesRecord + syncstate::kRecordBytes),
                  room)
            << c.zone;
        // the single event has none
        EXPECT_EQ(std::vector<uint8_t>(stream.begin() + kAtFirstRecord + syncstate::kAtSeriesZone,
                                       stream.begin() + kAtFirstRecord + syncstate::kRecordBytes),
                  std::vector<uint8_t>(syncstate::kSeriesZoneRoom, 0));

        FileRunManager reader(kItemKindEvent, Run().db, Run().types);
        ASSERT_EQ(reader.ReadSyncState(kItemKindEvent), S_OK);
        ASSERT_EQ(reader.GetBackupItems().size(), 2u);
        EXPECT_EQ(reader.GetBackupItems()[1]->seriesZone, platform::ToUtf16(c.kept)) << c.zone;
    }
}

// The note of the inserts a run is sending lies beside the kind's stream, which
// it leaves as it was; it reads back, and one that does not read whole or that
// another data file's run wrote is none. The state written before the data
// file's save keeps it; the state of a run that finished takes it away.
TEST_F(StateFixture, TheNoteOfTheInsertsBeingSentGoesWithTheStateOfAFinishedRun)
{
    WriteFirstRun();
    const std::vector<uint8_t> state = StreamOf(State(), kCalendarStorage, "EVT");
    FileRunManager writer(kItemKindEvent, Run().db, Run().types);
    syncstate::SentInserts sent;
    sent.Add(FileStamp(2026, 3, 10, 11, 0, 0), u"KEY-1");
    sent.Add(FileStamp(2026, 3, 10, 10, 0, 0), u"Schl\u00FCssel");
    sent.Add(FileStamp(2026, 3, 10, 12, 0, 0), u"key-1");
    ASSERT_EQ(CSyncStateFile(writer).WriteSentNote(kItemKindEvent, sent), S_OK);

    Expected e;
    e.Raw({'Q', 'S', 'N', 'T'});
    e.U32(2);  // version: its time is an instant
    const double created = writer.GetLocalStore()->GetCreationTime();
    uint8_t createdBytes[8];
    std::memcpy(createdBytes, &created, sizeof created);
    e.b.insert(e.b.end(), std::begin(createdBytes), std::end(createdBytes));
    e.Raw({0x00, 0x10, 0x44, 0xA8, 0x74, 0xB0, 0xDC, 0x01});  // the earliest time, 2026-03-10 10:00
    e.U32(2);                                                 // two key texts, the same one once
    e.U32(5);
    e.Raw({'K', 'E', 'Y', '-', '1'});
    e.U32(10);
    e.Raw({'S', 'c', 'h', 'l', 0xC3, 0xBC, 's', 's', 'e', 'l'});
    e.U32(ComputeCrc32(e.b.data(), e.b.size()));
    const std::vector<uint8_t> note = StreamOf(State(), kCalendarStorage, "EVT.sent");
    ASSERT_EQ(note, e.b);
    EXPECT_EQ(StreamOf(State(), kCalendarStorage, "EVT"), state);

    syncstate::SentInserts read;
    ASSERT_EQ(CSyncStateFile(writer).ReadSentNote(kItemKindEvent, read), S_OK);
    EXPECT_TRUE(FileTimeEquals(read.since, FileStamp(2026, 3, 10, 10, 0, 0)));
    EXPECT_TRUE(read.Names(u"key-1"));
    EXPECT_TRUE(read.Names(u"SCHL\u00DCSSEL"));
    EXPECT_FALSE(read.Names(u"KEY-2"));

    struct Damage {
        const char* name;
        void (*change)(std::vector<uint8_t>& bytes);
    };
    const Damage damages[] = {
        {"a bit of a key text", [](std::vector<uint8_t>& b) { b.at(4 + 4 + 16 + 4 + 4) ^= 0x01; }},
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
        {"a count past its end, summed again",
         [](std::vector<uint8_t>& b) {
             Patch32(b, 4 + 4 + 16, 3);
             Patch32(b, b.size() - 4, ComputeCrc32(b.data(), b.size() - 4));
         }},
        {"another data file's, summed again",
         [](std::vector<uint8_t>& b) {
             b.at(8) ^= 0x01;
             Patch32(b, b.size() - 4, ComputeCrc32(b.data(), b.size() - 4));
         }},
    };
    for (const auto& damage : damages) {
        std::vector<uint8_t> bytes = note;
        damage.change(bytes);
        PutStream(State(), kCalendarStorage, "EVT.sent", bytes);
        EXPECT_EQ(CSyncStateFile(writer).ReadSentNote(kItemKindEvent, read), S_FALSE) << damage.name;
        EXPECT_TRUE(read.keyTexts.empty()) << damage.name;
    }

    PutStream(State(), kCalendarStorage, "EVT.sent", note);
    AddFirstRunPairs(writer);
    syncstate::StateWrite beforeLocalSave;
    beforeLocalSave.beforeLocalSave = true;
    ASSERT_EQ(CSyncStateFile(writer).Write(kItemKindEvent, beforeLocalSave), S_OK);
    EXPECT_EQ(StreamOf(State(), kCalendarStorage, "EVT.sent"), note);
    ASSERT_EQ(writer.WriteSyncState(kItemKindEvent), S_OK);
    EXPECT_TRUE(StreamOf(State(), kCalendarStorage, "EVT.sent").empty());
    EXPECT_EQ(CSyncStateFile(writer).ReadSentNote(kItemKindEvent, read), S_FALSE);
}
