/*
 * Tests CLogMan, the file log: byte-exact entry layout, local time stamps from a manual clock,
 * error entries, per-thread marks, appending or truncating on open, rotation of kept copies,
 * latched write failures, concurrent writers, the size check that reopens a grown log, a
 * temporary-file fallback and hex dumps. The LogFile fixture fixes the clock at kSampleTicks and
 * provides a temporary folder. Open and the size check report failures into the log registered for
 * the calling thread through CGlobalThreadMap, so several tests register one to read them.
 */
#include "common/TestEnv.h"
#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using platform::ToUtf16;
using platform::ToUtf8;
using qmtr::test::ReadWholeFile;
using qmtr::test::TempDir;
using qmtr::test::WriteFileText;

namespace {

// 2024-03-05 07:08:09.250 UTC
constexpr int64_t kSampleTicks = platform::kUnixEpochTicks + 1709622489LL * 10000000 + 2500000;

std::string Spaces(size_t n) { return std::string(n, ' '); }

class LogFile : public ::testing::Test {
protected:
    // The clock starts at the sample time and useClock_ makes it the clock used while the fixture
    // lives; members are built in declaration order, so clock_ exists before useClock_ takes it.
    LogFile() : clock_(kSampleTicks), useClock_(clock_) {}

    // A new log (mark 'w', no rotation) with the two leading empty lines of an append removed.
    void OpenLog(CLogMan& log, const char* name = "log.txt")
    {
        path_ = dir_ / name;
        // FALSE truncates instead of appending; keep count and size limit are both 0.
        ASSERT_EQ(log.Open(ToUtf16(path_.string()), 'w', FALSE, 0, 0), 0);
    }
    // Reads the file from disk, so it sees only what the log has already written out.
    std::string Written() const { return ReadWholeFile(path_); }

    TempDir dir_;
    std::filesystem::path path_;
    platform::ManualClock clock_;
    platform::ScopedClock useClock_;
};

}  // namespace

TEST_F(LogFile, EntryLayoutToTheByte)
{
    CLogMan log;
    OpenLog(log);
    // Arguments are log, text, level, source file and line; the later calls add two flags, the
    // first FALSE dropping the location tag and the second FALSE dropping the final line break.
    CLogMan::LogMessage(&log, u"hello", LOG_LEVEL_INFO, "src/framework/Sample.cpp", 42);
    CLogMan::LogMessage(&log, u"", LOG_LEVEL_DETAIL, "C:\\src\\Win.cpp", 7);
    CLogMan::LogMessage(&log, u"a\r\nb\r\n\r\n", LOG_LEVEL_INFO, "Sample.cpp", 1);
    CLogMan::LogMessage(&log, std::u16string(128, u'x'), LOG_LEVEL_WARNING, "Sample.cpp", 2);
    CLogMan::LogMessage(&log, u"caf\u00e9\nline\n\n\nend", 7, "Sample.cpp", 3);
    CLogMan::LogMessage(&log, u"no tag", LOG_LEVEL_ERROR, "Sample.cpp", 4, FALSE, TRUE);
    CLogMan::LogMessage(&log, u"open", LOG_LEVEL_ERROR, "Sample.cpp", 5, FALSE, FALSE);

    // The prefix "[w] 24-03-05 07:08:09 - " is 4 + 8 + 1 + 8 + 3 = 24 characters, so "hello" needs
    // 152 - 24 - 5 = 123 spaces before its tag.
    std::string expected =
        // prefix (24 characters), text, spaces up to column 152, location, CRLF
        "[w] 24-03-05 07:08:09 - hello" + Spaces(152 - 24 - 5) +
        "[Sample.cpp:42]\r\n"
        // an empty text: prefix, padding and tag only; the tag names the base name after '\'
        "[w] 24-03-05 07:08:09 . " +
        Spaces(152 - 24) +
        "[Win.cpp:7]\r\n"
        // trailing line breaks dropped, the second line under the level mark
        "[w] 24-03-05 07:08:09 - a" +
        Spaces(152 - 25) + "[Sample.cpp:1]\r\n" + Spaces(21) +
        " - b\r\n"
        // a first line of 128 characters leaves no room: " - " before the tag
        "[w] 24-03-05 07:08:09 W " +
        std::string(128, 'x') +
        " - [Sample.cpp:2]\r\n"
        // unknown level: no mark, prefix 21 characters, continuation indented by 18;
        // three line breaks in a row leave two; lengths count UTF-16 units
        "[w] 24-03-05 07:08:09caf\xC3\xA9" +
        Spaces(152 - 21 - 4) + "[Sample.cpp:3]\r\n" + Spaces(18) + "line\r\n" + Spaces(18) + "\r\n" + Spaces(18) +
        "end\r\n"
        // without location, and without line end
        "[w] 24-03-05 07:08:09 * no tag\r\n"
        "[w] 24-03-05 07:08:09 * open";
    EXPECT_EQ(Written(), expected);
}

// The reason to flush after every entry: a run that dies keeps its last lines.
TEST_F(LogFile, AnEntryIsInTheFileOnceWrittenEvenWhenTheProcessDiesRightAfter)
{
    path_ = dir_ / "killed.txt";
    // The child writes one entry and then kills itself with SIGKILL, which runs no destructors or
    // exit handlers, so the entry reaches the file only if LogMessage already wrote it out.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CLogMan log;
        if (log.Open(ToUtf16(path_.string()), 'w', FALSE, 0, 0) == 0)
            CLogMan::LogMessage(&log, u"last words", LOG_LEVEL_ERROR, "Sample.cpp", 9);
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Confirms the child died by the signal rather than exiting.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Prefix 24 and "last words" 10 leave 118 spaces of padding.
    EXPECT_EQ(Written(), "[w] 24-03-05 07:08:09 * last words" + Spaces(152 - 24 - 10) + "[Sample.cpp:9]\r\n");
}

TEST_F(LogFile, TimeStampIsLocalAndMayCarryMilliseconds)
{
    // A POSIX rule one hour ahead of UTC in winter, so the fixture's 07:08:09 UTC prints as
    // 08:08:09.
    qmtr::test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    CLogMan log;
    OpenLog(log);
    CLogMan::LogMessage(&log, u"t", LOG_LEVEL_INFO, "S.cpp", 1, FALSE);
    log.withMilliseconds = TRUE;
    // 9,990,000 ticks of 100 ns are 0.999 s; one hour ahead this is 2000-01-01 00:59:59.999, and
    // the year less 2000 prints as 0.
    clock_.SetUtcTicks(platform::kUnixEpochTicks + 946684799LL * 10000000 + 9990000);  // 1999-12-31 23:59:59.999 UTC
    CLogMan::LogMessage(&log, u"t", LOG_LEVEL_INFO, "S.cpp", 1, FALSE);
    // One hour ahead this is 2009-01-01 01:00, and the year prints as a single 9.
    clock_.SetUtcTicks(platform::kUnixEpochTicks + 1230768000LL * 10000000);  // 2009-01-01 00:00 UTC
    log.withMilliseconds = FALSE;
    CLogMan::LogMessage(&log, u"t", LOG_LEVEL_INFO, "S.cpp", 1, FALSE);
    EXPECT_EQ(Written(),
              "[w] 24-03-05 08:08:09 - t\r\n"
              "[w] 0-01-01 00:59:59.999 - t\r\n"  // the year less 2000 in as many digits as it needs
              "[w] 9-01-01 01:00:00 - t\r\n");
}

TEST_F(LogFile, ErrorsCarryTheCodeAndPassItUp)
{
    CLogMan log;
    OpenLog(log);
    // Code 0 with empty texts writes nothing and returns 0.
    EXPECT_EQ(CLogMan::LogError(&log, 0, u"", u"", LOG_LEVEL_ERROR, "E.cpp", 1), 0);
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(CLogMan::LogError(&log, 0, u"note", u"", LOG_LEVEL_ERROR, "E.cpp", 2, FALSE), 0);
    // The code comes back unchanged so callers can pass it up; each line of the detail text goes
    // below, indented 21 with the error mark.
    EXPECT_EQ(CLogMan::LogError(&log, E_INVALIDARG, u"bad", u"more\r\nmost", LOG_LEVEL_ERROR, "E.cpp", 3, FALSE),
              E_INVALIDARG);
    // A null log writes nothing but still returns the code.
    EXPECT_EQ(CLogMan::LogError(nullptr, E_FAIL, u"x", u"", LOG_LEVEL_ERROR, "E.cpp", 4), E_FAIL);
    CLogMan::LogMessage(nullptr, u"dropped", LOG_LEVEL_INFO, "E.cpp", 5);
    EXPECT_EQ(Written(),
              "[w] 24-03-05 07:08:09 * 0000000000 note\r\n"  // "%#010x" writes no 0x for zero
              "[w] 24-03-05 07:08:09 * 0x80070057 bad\r\n" +
                  Spaces(21) + " * more\r\n" + Spaces(21) + " * most\r\n");
}

TEST_F(LogFile, ThreadMarks)
{
    CLogMan log;
    OpenLog(log);
    // RegisterThread returns the mark it was given, yet this thread keeps the 'w' that Open gave
    // it, as the first entry shows.
    EXPECT_EQ(CLogMan::RegisterThread(&log, 'q'), 'q');  // the mark from Open stays
    CLogMan::LogMessage(&log, u"1", LOG_LEVEL_INFO, "T.cpp", 1, FALSE);
    std::thread([&] {
        CLogMan::LogMessage(&log, u"2", LOG_LEVEL_INFO, "T.cpp", 1, FALSE);  // no mark: '*'
        CLogMan::RegisterThread(&log, 'b');
        CLogMan::LogMessage(&log, u"3", LOG_LEVEL_INFO, "T.cpp", 1, FALSE);
    }).join();
    // After unregistering, this thread's entries carry '*' too.
    CLogMan::UnregisterThread(&log);
    CLogMan::LogMessage(&log, u"4", LOG_LEVEL_INFO, "T.cpp", 1, FALSE);
    EXPECT_EQ(CLogMan::RegisterThread(nullptr, 'z'), 'z');
    EXPECT_EQ(Written(),
              "[w] 24-03-05 07:08:09 - 1\r\n"
              "[*] 24-03-05 07:08:09 - 2\r\n"
              "[b] 24-03-05 07:08:09 - 3\r\n"
              "[*] 24-03-05 07:08:09 - 4\r\n");
}

TEST_F(LogFile, OpenAppendsOrTruncatesAndRefusesAnEmptyPath)
{
    path_ = dir_ / "log.txt";
    WriteFileText(path_, "old\r\n");
    {
        CLogMan log;
        // The append writes two empty lines first; WriteRawText's TRUE adds CRLF, while
        // WriteTextW's FALSE leaves the UTF-8 text without one.
        ASSERT_EQ(log.Open(ToUtf16(path_.string()), 'a', TRUE, 0, 0), 0);
        log.WriteRawText("raw", TRUE);
        log.WriteTextW(u"\u00e9", FALSE);
    }
    EXPECT_EQ(Written(), "old\r\n\r\n\r\nraw\r\n\xC3\xA9");
    {
        CLogMan log;
        // FALSE truncates the file at once; nothing is written afterwards, since the entry after
        // Close is dropped.
        ASSERT_EQ(log.Open(ToUtf16(path_.string()), 'a', FALSE, 0, 0), 0);
        EXPECT_TRUE(log.IsOpen());
        log.Close();
        EXPECT_FALSE(log.IsOpen());
        CLogMan::LogMessage(&log, u"closed", LOG_LEVEL_INFO, "O.cpp", 1);
    }
    EXPECT_EQ(Written(), "");

    // an empty path writes "0" into the calling thread's log and gives 1
    CLogMan threadLog;
    OpenLog(threadLog, "thread.txt");
    auto scope = CGlobalThreadMap::SetCurrentThreadLog(&threadLog);
    CLogMan other;
    // An empty path fails with 1 and writes "0" into the thread's log.
    EXPECT_EQ(other.Open(u"", 'x', TRUE, 3, 100), 1);
    EXPECT_EQ(Written().substr(0, 25), "[w] 24-03-05 07:08:09 * 0");

    CLogMan missing;
    EXPECT_EQ(missing.Open(ToUtf16((dir_ / "no/such/log.txt").string()), 'x', TRUE, 0, 0),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(LogFile, RotationShiftsTheKeptCopies)
{
    path_ = dir_ / "qmtr_log_full.txt";
    WriteFileText(path_, "current");
    WriteFileText(dir_ / "qmtr_log_full.1.txt", "one");
    WriteFileText(dir_ / "qmtr_log_full.2.txt", "two");
    WriteFileText(dir_ / "qmtr_log_full.3.txt", "three");
    CLogMan log;
    // not larger than the limit: no rotation
    ASSERT_EQ(log.Open(ToUtf16(path_.string()), 'w', TRUE, 3, 7), 0);
    log.Close();
    EXPECT_EQ(Written(), "current\r\n\r\n");
    // 11 > 7 now: each copy shifts up by one, "three" beyond keep count 3 is dropped, and the live
    // file starts over with only the append's empty lines.
    ASSERT_EQ(log.Open(ToUtf16(path_.string()), 'w', TRUE, 3, 7), 0);
    log.Close();
    EXPECT_EQ(Written(), "\r\n\r\n");
    EXPECT_EQ(ReadWholeFile(dir_ / "qmtr_log_full.1.txt"), "current\r\n\r\n");
    EXPECT_EQ(ReadWholeFile(dir_ / "qmtr_log_full.2.txt"), "one");
    EXPECT_EQ(ReadWholeFile(dir_ / "qmtr_log_full.3.txt"), "two");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "qmtr_log_full.4.txt"));

    // a name without a dot gets the number directly
    WriteFileText(dir_ / "plain", "p");
    RotateLogFiles(ToUtf16((dir_ / "plain").string()), 2);
    EXPECT_EQ(ReadWholeFile(dir_ / "plain1"), "p");
}

TEST_F(LogFile, NoRotationWhileAnotherLogHasTheFile)
{
    CLogMan threadLog;
    OpenLog(threadLog, "thread.txt");
    auto scope = CGlobalThreadMap::SetCurrentThreadLog(&threadLog);

    const auto shared = dir_ / "shared.txt";
    CLogMan first, second;
    // Limit 0: any content exceeds it.
    ASSERT_EQ(first.Open(ToUtf16(shared.string()), 'i', TRUE, 3, 0), 0);
    CLogMan::LogMessage(&first, u"from the first", LOG_LEVEL_INFO, "R.cpp", 1, FALSE);
    // larger than the limit, but the first log holds it: logged, not rotated
    ASSERT_EQ(second.Open(ToUtf16(shared.string()), 'w', TRUE, 3, 0), 0);
    CLogMan::LogMessage(&second, u"from the second", LOG_LEVEL_INFO, "R.cpp", 2, FALSE);
    // The held file was not rotated, and both entries landed in it, each after its own log's empty
    // lines.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "shared.1.txt"));
    EXPECT_EQ(ReadWholeFile(shared),
              "\r\n\r\n[i] 24-03-05 07:08:09 - from the first\r\n"
              "\r\n\r\n[w] 24-03-05 07:08:09 - from the second\r\n");
    // The refused rotation is reported to the thread's log with a code and the path.
    EXPECT_NE(Written().find(" * 0x0000000b " + shared.string()), std::string::npos) << Written();

    first.Close();
    second.Close();
    CLogMan third;
    // Once no log holds the file, opening it rotates.
    ASSERT_EQ(third.Open(ToUtf16(shared.string()), 'w', TRUE, 3, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "shared.1.txt"));
}

TEST_F(LogFile, AccessDeniedRotatesOnceAndRetriesOnce)
{
    // a folder in the log's place is refused as access denied, and never renamed
    path_ = dir_ / "log.txt";
    std::filesystem::create_directory(path_);
    WriteFileText(dir_ / "log.1.txt", "one");
    CLogMan log;
    // The folder cannot be opened as a log; after one rotation, which moves log.1.txt to log.2.txt
    // but leaves the folder in place, the retry fails too and its error is returned.
    EXPECT_EQ(log.Open(ToUtf16(path_.string()), 'w', TRUE, 3, 1 << 20), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadWholeFile(dir_ / "log.2.txt"), "one");  // rotated exactly once
    EXPECT_FALSE(std::filesystem::exists(dir_ / "log.1.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    EXPECT_EQ(log.Open(ToUtf16(path_.string()), 'w', TRUE, 0, 0), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadWholeFile(dir_ / "log.2.txt"), "one");  // keepCount 0: no rotation
}

TEST_F(LogFile, AWriteFailureLatches)
{
    CLogMan full;
    // /dev/full accepts the open but fails every write for lack of space, which the log records as
    // kFileCauseDiskFull.
    ASSERT_EQ(full.Open(u"/dev/full", 'w', FALSE, 0, 0), 0);
    CLogMan::LogMessage(&full, u"x", LOG_LEVEL_INFO, "W.cpp", 1);
    EXPECT_EQ(full.GetWriteFailure(), kFileCauseDiskFull);

    // a size limit stands in for a full disk that later has room again
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    CLogMan log;
    OpenLog(log);
    rlimit small = old;
    small.rlim_cur = 10;
    // The file was truncated to 0 bytes, and the entry is longer than the 10-byte limit.
    setrlimit(RLIMIT_FSIZE, &small);
    CLogMan::LogMessage(&log, u"too long for the limit", LOG_LEVEL_INFO, "W.cpp", 1, FALSE);
    // The limit is restored before the next writes, so their absence shows the failure latches:
    // later writes are skipped though they would now succeed.
    setrlimit(RLIMIT_FSIZE, &old);
    const int failure = log.GetWriteFailure();
    CLogMan::LogMessage(&log, u"room again", LOG_LEVEL_INFO, "W.cpp", 2, FALSE);
    log.WriteRawText("raw", TRUE);
    EXPECT_EQ(failure, kFileCauseDiskFull);
    EXPECT_EQ(Written().find("room again"), std::string::npos);
    EXPECT_EQ(Written().find("raw"), std::string::npos);
}

TEST_F(LogFile, ConcurrentEntriesNeverInterleave)
{
    CLogMan log;
    OpenLog(log);
    CLogMan second;
    // A second log with its own mark appends to the same file, so interleaving is checked across
    // logs as well as across threads of one log.
    ASSERT_EQ(second.Open(ToUtf16(path_.string()), 'v', TRUE, 0, 0), 0);
    auto writer = [](CLogMan* target, char mark) {
        CLogMan::RegisterThread(target, mark);
        for (int i = 0; i < 200; ++i)
            CLogMan::LogMessage(target, std::u16string(100, char16_t(mark)), LOG_LEVEL_INFO, "C.cpp", i, FALSE);
    };
    std::thread a(writer, &log, 'a'), b(writer, &log, 'b'), c(writer, &second, 'c');
    a.join();
    b.join();
    c.join();
    std::istringstream lines(Written());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // The second Open's append left empty lines, which getline returns as a lone CR.
        if (line == "\r")
            continue;
        // 24 prefix + 100 text + the CR that getline leaves of CRLF.
        ASSERT_EQ(line.size(), 24u + 100u + 1u) << line;
        // line[1] is the writer's mark inside the brackets and the text must repeat it, so a line
        // mixed from two writers fails.
        ASSERT_EQ(line.substr(24, 100), std::string(100, line[1])) << line;
        ++count;
    }
    // Three writers of 200 entries each.
    EXPECT_EQ(count, 600);
}

TEST_F(LogFile, SizeCheckClosesAGrownLogAndReopensIt)
{
    CLogMan log;
    path_ = dir_ / "grow.txt";
    const WString path = ToUtf16(path_.string());
    auto scope = CGlobalThreadMap::SetCurrentThreadLog(&log);

    // closed from the start: "0" goes nowhere (the thread's log is this one), then it opens
    EXPECT_FALSE(log.CheckSizeAndReopen(path, 'w', 2, 100));
    ASSERT_TRUE(log.IsOpen());
    CLogMan::LogMessage(&log, u"small", LOG_LEVEL_INFO, "S.cpp", 1, FALSE);
    EXPECT_FALSE(log.CheckSizeAndReopen(path, 'w', 2, 100));  // 4 + 24 + 5 + 2 bytes
    const std::string before = Written();
    EXPECT_EQ(before, "\r\n\r\n[w] 24-03-05 07:08:09 - small\r\n");

    CLogMan::LogMessage(&log, std::u16string(80, u'x'), LOG_LEVEL_INFO, "S.cpp", 2, FALSE);
    const size_t grown = Written().size();
    // 80 more characters make 24 + 80 + 2 = 106 bytes, 141 in all, above the limit of 100: the
    // check closes the file, rotates it to grow.1.txt, reopens it and returns true.
    EXPECT_TRUE(log.CheckSizeAndReopen(path, 'w', 2, 100));
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(ReadWholeFile(dir_ / "grow.1.txt").size(), grown);
    // the new file tells the old length, the limit, the path and the two flags
    const std::string entry = std::to_string(grown) + " 100 " + path_.string() + " [1,1]";
    // rfind from position 0 matches only at the start, so this checks that the new file begins
    // with this entry.
    EXPECT_EQ(Written().rfind("\r\n\r\n[w] 24-03-05 07:08:09 - " + entry + " ", 0), 0u) << Written();
}

TEST_F(LogFile, SizeCheckFallsBackToATemporaryFile)
{
    CLogMan threadLog;
    OpenLog(threadLog, "thread.txt");
    auto scope = CGlobalThreadMap::SetCurrentThreadLog(&threadLog);
    const std::string missing = (dir_ / "no" / "such" / "log.txt").string();
    CLogMan log;
    // The folder is missing, so the check opens a file in a qmtr_log_tmp folder instead and still
    // returns false.
    EXPECT_FALSE(log.CheckSizeAndReopen(ToUtf16(missing), 'w', 2, 100));
    ASSERT_TRUE(log.IsOpen());
    const std::string spare = ToUtf8(log.GetFilePath());
    EXPECT_EQ(std::filesystem::path(spare).parent_path().filename(), "qmtr_log_tmp");
    EXPECT_TRUE(std::filesystem::exists(spare));

    // "0" for the closed log, the failure, its code with the path, the new path
    const std::string text = Written();
    const size_t zero = text.find(" - 0 ");
    const size_t failure = text.find(" * 0x80070003 ");
    const size_t named = text.find(" * 0x80070003 " + missing);
    const size_t spareLine = text.find(" - " + spare);
    EXPECT_NE(zero, std::string::npos) << text;
    EXPECT_LT(zero, failure) << text;
    EXPECT_LT(failure, named) << text;
    EXPECT_LT(named, spareLine) << text;
    EXPECT_NE(spareLine, std::string::npos) << text;
    log.Close();
    // The spare file lies outside the fixture's folder, so it is removed here.
    std::filesystem::remove_all(std::filesystem::path(spare).parent_path());
}

TEST_F(LogFile, HexDumpRefusesHugeCounts)
{
    CLogMan log;
    OpenLog(log);
    auto scope = CGlobalThreadMap::SetCurrentThreadLog(&log);
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    // Bytes are written as lowercase hex with no separators.
    LogHexDump(bytes, sizeof bytes);
    LogHexDump(bytes, kMaxHexDumpBytes);  // never read: refused first
    const std::string text = Written();
    EXPECT_NE(text.find(" - 00ab7f "), std::string::npos) << text;
    // The refusal carries the code that ErrorsCarryTheCodeAndPassItUp shows for E_INVALIDARG,
    // followed by the count.
    EXPECT_NE(text.find(" * 0x80070057 536870912 "), std::string::npos) << text;
}

TEST(LogHelpers, HexFormsAndVerboseText)
{
    // The default gives eight digits and FALSE four; hex digits are lowercase.
    EXPECT_EQ(FormatHexForLog(0), u"0x00000000");
    EXPECT_EQ(FormatHexForLog(0, FALSE), u"0x0000");
    EXPECT_EQ(FormatHexForLog(0x1234), u"0x00001234");
    EXPECT_EQ(FormatHexForLog(0xBEEF, FALSE), u"0xbeef");
    EXPECT_EQ(FormatHex64ForLog(0), u"0x0000000000000000");
    EXPECT_EQ(FormatHex64ForLog(0x123456789ABCDEF0ULL), u"0x123456789abcdef0");
    EXPECT_EQ(FormatHexForLogUtf8(0x80040502u), "0x80040502");

    CLogMan log;
    EXPECT_EQ(CLogMan::GetVerboseText(&log, u"item"), u"item");
    // A null log, or detailText set to FALSE, gives an empty string instead of the text.
    EXPECT_EQ(CLogMan::GetVerboseText(nullptr, u"item"), u"");
    log.detailText = FALSE;
    EXPECT_EQ(CLogMan::GetVerboseText(&log, u"item"), u"");
}
