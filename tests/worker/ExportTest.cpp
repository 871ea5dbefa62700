// The worker's export as a host calls it: the gates, the kinds' outcomes, the
// change count, the one-shot requests and the stop event.

#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "worker/WorkerFixture.h"

#include <gtest/gtest.h>

using qmtr::test::kLogRow;
using qmtr::test::WorkerFixture;
using qmtr::test::WorkerLibrary;

namespace {

constexpr int32_t kOk = 0;

// A kind that runs and succeeds with the given number of data-file changes.
QmtrScriptedKind Succeeds(int32_t changes = 0)
{
    QmtrScriptedKind kind{};
    kind.googleChanged = 1;
    kind.localChanges = changes;
    return kind;
}

QmtrScriptedKind Fails(int32_t code)
{
    QmtrScriptedKind kind = Succeeds();
    kind.runResult = code;
    return kind;
}

class Export : public WorkerFixture {};

}  // namespace

TEST_F(Export, VersionGates)
{
    struct Case {
        const char* name;
        uint32_t host;
        uint32_t formatA;
        uint32_t formatB;
        int32_t expected;
    };
    const Case cases[] = {
        {"host too old", 0x0BFFFFFF, QMTR_FORMAT_VERSION, QMTR_FORMAT_VERSION, E_HOST_VERSION_INCOMPATIBLE},
        {"second format older", 0x0C000000, QMTR_FORMAT_VERSION, 0x000A0000, E_HOST_VERSION_INCOMPATIBLE},
        {"second format newer", 0x0C000000, QMTR_FORMAT_VERSION, 0x000C0000, E_MODULE_VERSION_MISMATCH},
        {"first format older", 0x0C000000, 0x000A0000, QMTR_FORMAT_VERSION, E_HOST_VERSION_INCOMPATIBLE},
        {"first format newer", 0x0C000000, 0x000C0000, QMTR_FORMAT_VERSION, E_MODULE_VERSION_MISMATCH},
        // the second format version is checked first
        {"both wrong", 0x0C000000, 0x000C0000, 0x000A0000, E_HOST_VERSION_INCOMPATIBLE},
        // the oldest host passes the gate and reaches the account binding
        {"oldest host", 0x0C000000, QMTR_FORMAT_VERSION, QMTR_FORMAT_VERSION, E_AUTHORIZATION_FAILED},
    };
    for (const auto& c : cases) {
        const auto run = Run(0, 1, 1, c.host, c.formatA, c.formatB);
        EXPECT_EQ(run.code, c.expected) << c.name;
        EXPECT_EQ(run.changeCount, c.expected == E_AUTHORIZATION_FAILED ? 0 : -1) << c.name;
    }
    EXPECT_TRUE(LogHas("0x0bffffff")) << "the host's version";
    EXPECT_TRUE(LogHas("0x0c000000")) << "the least version";
}

TEST_F(Export, TheThreadsLogEntryIsRestoredWhenTheCallReturns)
{
    const auto& worker = WorkerLibrary::Get();
    Run();
    EXPECT_EQ(worker.getThreadLog(), nullptr) << "no entry is left pointing at the run's log";

    // an entry the thread had before the call comes back (only the pointer is kept, never used)
    int marker = 0;
    worker.setThreadLog(&marker);
    Run();
    EXPECT_EQ(worker.getThreadLog(), &marker);
    worker.clearThreadLog();
}

TEST_F(Export, ManualAndAutomaticRunsSayWhichTheyAre)
{
    Run(0);
    Run(QMTR_SYNC_AUTOMATIC | 0x10);
    EXPECT_TRUE(LogHas("manual 0x00000000"));
    EXPECT_TRUE(LogHas("auto 0x00000011"));
}

TEST_F(Export, LibicalMissingRefusesTheRun)
{
    WorkerLibrary::Get().reloadLibical("/nonexistent/libical.so.3");
    const auto run = Run();
    WorkerLibrary::Get().reloadLibical(nullptr);
    EXPECT_EQ(run.code, E_REINSTALL_REQUIRED);
    EXPECT_EQ(run.changeCount, -1);
    // and with the library back, the run goes on to the account binding
    EXPECT_EQ(Run().code, E_AUTHORIZATION_FAILED);
}

TEST_F(Export, WithoutTheHostsManagersTheAccountBindingRefuses)
{
    Connect(kCalendarId, kTaskListId);
    const auto run = Run(0, 1, 1, 0x0C010000, QMTR_FORMAT_VERSION, QMTR_FORMAT_VERSION, false);
    EXPECT_EQ(run.code, E_INVALID_VALUE);
    EXPECT_EQ(run.changeCount, 0);
    const auto lines = LogLines();
    const bool marked =
        std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.level == '*' && l.text == "0"; });
    EXPECT_TRUE(marked) << "the level-3 line of the missing managers";
}

TEST_F(Export, NothingChosenGivesTheTwoSkippedBlocks)
{
    Connect("", "");
    const auto run = Run();
    EXPECT_EQ(run.code, kOk);
    EXPECT_EQ(run.changeCount, 0);
    EXPECT_TRUE(run.notifications.empty());
    const auto texts = LogTexts();
    const std::vector<std::string> expected = {
        "", kLogRow, "Google Calendar synchronization skipped. Select a Google calendar.", kLogRow,
        "", kLogRow, "Google Tasks synchronization skipped. Select a Google task list.",   kLogRow};
    auto start = std::search(texts.begin(), texts.end(), expected.begin(), expected.end());
    EXPECT_NE(start, texts.end());
}

TEST_F(Export, ChangeCountSumsTheKindsThatSucceeded)
{
    Connect(kCalendarId, kTaskListId);
    struct Case {
        const char* name;
        QmtrScriptedKind events;
        QmtrScriptedKind tasks;
        int32_t code;
        int32_t count;
    };
    QmtrScriptedKind eventsNotNeeded = Succeeds(9);
    eventsNotNeeded.googleChanged = 0;
    QmtrScriptedKind tasksDisabled = Succeeds(9);
    tasksDisabled.rangeMode = 3;
    const Case cases[] = {
        {"both succeed", Succeeds(3), Succeeds(2), kOk, 5},
        {"nothing to do for events", eventsNotNeeded, Succeeds(2), kOk, 2},
        {"tasks not synchronized", Succeeds(3), tasksDisabled, kOk, 3},
        {"quiet result of the tasks", Succeeds(3), Fails(E_NO_DATA), E_NO_DATA, 3},
        {"tasks fail", Succeeds(3), Fails(E_SERVICE_UNAVAILABLE), E_TASKS_SERVICE_UNAVAILABLE, 3},
        {"events fail: tasks not run", Fails(E_SERVICE_UNAVAILABLE), Succeeds(2), E_SERVICE_UNAVAILABLE, 0},
        // a failure of single events neither stops the tasks nor hides behind their success
        {"events miss changes: tasks run", Fails(E_SEND_CHANGES_FAILED), Succeeds(2), E_SEND_CHANGES_FAILED, 2},
        {"tasks miss changes", Succeeds(3), Fails(E_SEND_CHANGES_FAILED), E_TASKS_SEND_CHANGES_FAILED, 3},
    };
    for (const auto& c : cases) {
        Script(c.events, c.tasks);
        const auto run = Run(0, 0, 0);
        EXPECT_EQ(run.code, c.code) << c.name;
        EXPECT_EQ(run.changeCount, c.count) << c.name;
    }
}

TEST_F(Export, AnAlreadyReportedFailureReturnsTheStoredError)
{
    Connect(kCalendarId, kTaskListId);
    QmtrScriptedKind events = Fails(E_ALREADY_REPORTED);
    events.runError = E_CANNOT_CONNECT;
    Script(events, Succeeds());
    const auto run = Run();
    EXPECT_EQ(run.code, E_CANNOT_CONNECT);
    EXPECT_EQ(run.changeCount, 0);
    EXPECT_TRUE(LogHas("### Scripted failure of the kind's stage")) << "the stored text in the failure block";
}

TEST_F(Export, IncompleteSendingStillSavesTheSyncTimeAndFails)
{
    Connect(kCalendarId, "");
    QmtrScriptedKind events = Succeeds(1);
    events.googleFailed = 2;
    Script(events, Succeeds());
    const auto run = Run();
    EXPECT_EQ(run.code, E_SEND_CHANGES_FAILED);
    EXPECT_EQ(run.changeCount, 0);
    const auto lines = LogLines();
    const bool counts =
        std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.level == '*' && l.text == "0 2"; });
    EXPECT_TRUE(counts) << "the failure counts in the summary";
    EXPECT_TRUE(LogHas("zero 1601-01-01T00:00:00.000Z")) << "the sync time was saved";
    for (const auto& line : lines)
        EXPECT_EQ(line.text.find("synchronization complete"), std::string::npos) << line.text;
}

TEST_F(Export, QuietResultsCountAsSuccess)
{
    Connect(kCalendarId, kTaskListId);
    QmtrScriptedKind notNeeded = Succeeds(4);
    notNeeded.googleChanged = 0;
    QmtrScriptedKind disabled = Succeeds(4);
    disabled.rangeMode = 3;
    // an automatic tasks run right after the last one, with nothing changed here
    QmtrScriptedKind recent = Succeeds(4);
    recent.googleChanged = 0;
    recent.syncMinutesAgo = 3;

    Script(notNeeded, disabled);
    auto run = Run(0, 0, 0);
    EXPECT_EQ(run.code, kOk);
    EXPECT_EQ(run.changeCount, 0);
    EXPECT_TRUE(run.notifications.empty()) << "no kind really started";
    EXPECT_TRUE(LogHas("Google Tasks synchronization disabled"));

    Script(disabled, recent);
    run = Run(QMTR_SYNC_AUTOMATIC, 0, 0);
    EXPECT_EQ(run.code, kOk);
    EXPECT_EQ(run.changeCount, 0);
    EXPECT_TRUE(LogHas("3")) << "the minutes since the last run";

    // a manual run is never deferred
    Script(disabled, recent);
    run = Run(0, 0, 0);
    EXPECT_EQ(run.code, kOk);
    EXPECT_EQ(run.changeCount, 0);
}

TEST_F(Export, EachRealRunTellsTheHostOnce)
{
    Connect(kCalendarId, kTaskListId);
    Script(Succeeds(1), Succeeds(1));
    const auto run = Run();
    EXPECT_EQ(run.notifications, (std::vector<uint32_t>{QMTR_MESSAGE_SYNC_STARTED, QMTR_MESSAGE_SYNC_STARTED}));

    // a null window is allowed
    int32_t count = -1;
    EXPECT_EQ(WorkerLibrary::Get().synchronize(nullptr, 0x0C010000, QMTR_FORMAT_VERSION, QMTR_FORMAT_VERSION, db_.get(),
                                               types_.get(), 1, 1, 0, &count),
              kOk);
    EXPECT_EQ(count, 2);
}

TEST_F(Export, OneShotRequestsResetOnlyForKindsThatRanWell)
{
    Connect(kCalendarId, kTaskListId);
    const WString key = platform::ToUtf16(AccountKey());
    struct Case {
        const char* name;
        QmtrScriptedKind events;
        QmtrScriptedKind tasks;
        int32_t globalSaa, globalSat, fileSaa;
        int32_t afterSaa, afterSat, afterFileSaa;
    };
    const Case cases[] = {
        {"both ran well", Succeeds(), Succeeds(), 1, 2, 0, 0, 0, 0},
        {"the kept value stays", Succeeds(), Succeeds(), 10, 10, 0, 10, 10, 0},
        // the tasks never ran: their request waits for the next run
        {"events failed", Fails(E_SERVICE_UNAVAILABLE), Succeeds(), 1, 1, 0, 1, 1, 0},
        {"tasks failed", Succeeds(), Fails(E_SERVICE_UNAVAILABLE), 1, 1, 0, 0, 1, 0},
        // the data file's own request goes when the run reached its sync times
        {"request of the data file", Succeeds(), Succeeds(), 0, 0, 1, 0, 0, 0},
        {"request of the data file, failed", Fails(E_SERVICE_UNAVAILABLE), Succeeds(), 0, 0, 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        WriteSetting(settings::SAA, c.globalSaa);
        WriteSetting(settings::SAT, c.globalSat);
        WriteSetting(settings::SAA, c.fileSaa, key);
        Script(c.events, c.tasks);
        Run(0, 0, 0);
        EXPECT_EQ(ReadStoredSetting(settings::SAA, -1), c.afterSaa) << c.name;
        EXPECT_EQ(ReadStoredSetting(settings::SAT, -1), c.afterSat) << c.name;
        EXPECT_EQ(ReadStoredSetting(settings::SAA, -1, key), c.afterFileSaa) << c.name;
    }
}

TEST_F(Export, DbiRequestGoesOnlyOnceEveryKindDroppedItsState)
{
    Connect(kCalendarId, kTaskListId);
    QmtrScriptedKind notNeeded = Succeeds();
    notNeeded.googleChanged = 0;

    // the tasks had nothing to do, so their state was not dropped yet
    WriteSetting(settings::DBI, 1);
    Script(Succeeds(), notNeeded);
    Run(0, 0, 0);
    EXPECT_EQ(ReadStoredSetting(settings::DBI, -1), 1);

    Script(Succeeds(), Succeeds());
    Run(0, 0, 0);
    EXPECT_EQ(ReadStoredSetting(settings::DBI, -1), 0);

    // events not synchronized at all have no state to drop
    QmtrScriptedKind disabled = Succeeds();
    disabled.rangeMode = 3;
    WriteSetting(settings::DBI, 1);
    Script(disabled, Succeeds());
    Run(0, 0, 0);
    EXPECT_EQ(ReadStoredSetting(settings::DBI, -1), 0);

    WriteSetting(settings::DBI, 10);
    Script(Succeeds(), Succeeds());
    Run(0, 0, 0);
    EXPECT_EQ(ReadStoredSetting(settings::DBI, -1), 10);
}

TEST_F(Export, StopBeforeAndDuringTheRun)
{
    Connect(kCalendarId, kTaskListId);
    Script(Succeeds(3), Succeeds(2));

    Stop().Set();
    auto run = Run();
    EXPECT_EQ(run.code, E_STOP_REQUESTED);
    EXPECT_EQ(run.changeCount, 0);
    EXPECT_TRUE(run.notifications.empty()) << "stopped before any kind started";
    // the event stays set for every later run until someone resets it
    EXPECT_EQ(Run().code, E_STOP_REQUESTED);
    Stop().Reset();

    // set by another process while the events are being synchronized: the
    // stage's work stays, its sync time is not written, the tasks do not run
    QmtrScriptedKind stopping = Succeeds(3);
    stopping.stopDuringRun = 1;
    Script(stopping, Succeeds(2));
    run = Run();
    EXPECT_EQ(run.code, E_STOP_REQUESTED);
    EXPECT_EQ(run.changeCount, 0);
    EXPECT_EQ(run.notifications.size(), 1u);
    uint8_t block[88] = {};
    ASSERT_EQ(db_->ReadHeaderBlock(2, block, sizeof block), S_OK);
    EXPECT_EQ(std::count(block + 8, block + 24, 0), 16) << "no sync time written";
}
