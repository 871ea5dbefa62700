#pragma once

// A test host: a data file of its own, the worker library loaded with dlopen
// as the host program loads it, and the log of each run read back line by line.

#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "common/LogLines.h"
#include "common/TestEnv.h"
#include "google/GoogleAccountInfo.h"
#include "platform/Clock.h"
#include "platform/StopEvent.h"
#include "qmtr/qmtr.h"
#include "testhooks/ScriptedKinds.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qmtr::test {

// The row that frames a run's opening line and its summary in the log.
inline const std::string kLogRow(58, '=');

// The worker library, loaded once per test program.
struct WorkerLibrary {
    QmtrSynchronize50sFn synchronize = nullptr;
    // Google's addresses read afresh at the next run, as in a new process.
    void (*resetEndpoints)() = nullptr;
    // Only in the library's test build.
    QmtrScriptSyncFn scriptSync = nullptr;
    QmtrReloadLibicalFn reloadLibical = nullptr;
    // The library's thread registry: registers a log for this thread, reads it back.
    void* (*setThreadLog)(void*) = nullptr;
    void* (*getThreadLog)() = nullptr;
    void (*clearThreadLog)() = nullptr;
    // Moves the library's clock ahead of the system's by so many milliseconds.
    void (*clockOffset)(long long) = nullptr;
    static const WorkerLibrary& Get();
};

class WorkerFixture : public ::testing::Test {
protected:
    // Known secrets of the account record: no log may show them.
    static constexpr const char* kAccessToken = "ya29.a0-access-token-of-the-test";
    static constexpr const char* kRefreshToken = "1//0-refresh-token-of-the-test";
    static constexpr const char* kCalendarId = "standin.user@example.com";
    static constexpr const char* kTaskListId = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTA6MDow";

    void SetUp() override;
    void TearDown() override;

    // Stores the account record of the data file (empty ids: nothing chosen).
    void Connect(const std::string& calendarId, const std::string& taskListId);
    // Scripts both kinds' runs.
    void Script(const QmtrScriptedKind& events, const QmtrScriptedKind& tasks);

    struct RunResult {
        int32_t code = 0;
        int32_t changeCount = 0;
        std::vector<uint32_t> notifications;
    };
    RunResult Run(uint32_t flags = 0, int32_t eventsChanged = 1, int32_t tasksChanged = 1,
                  uint32_t hostVersion = 0x0C010000, uint32_t formatA = QMTR_FORMAT_VERSION,
                  uint32_t formatB = QMTR_FORMAT_VERSION, bool withManagers = true);

    // The entries of the log file written since the test began.
    std::vector<LogEntry> LogLines() const;
    std::vector<std::string> LogTexts() const;
    std::string LogFileText() const;
    bool LogHas(const std::string& text) const;

    // Lets time pass without waiting for it: this process's clock, the worker
    // library's and those of the host processes started from now on move ahead
    // together (until the test ends). The offset in all.
    int64_t AdvanceClocks(int64_t milliseconds);

    platform::StopEvent& Stop() { return *stop_; }
    std::string DataFilePath() const { return dataFile_; }
    // The data file under another name in its folder, opened again; what lies
    // beside it, its sync state among them, keeps the old name.
    void RenameDataFile(const std::string& name);
    std::string AccountKey() const;

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<CDbManager> db_;
    std::unique_ptr<CItemTypeMan> types_;

private:
    std::string dataFile_;
    std::unique_ptr<platform::StopEvent> stop_;
    std::vector<std::pair<std::string, std::string>> savedEnvironment_;
    std::unique_ptr<platform::ShiftedClock> clock_;
    std::unique_ptr<platform::ScopedClock> clockScope_;
};

}  // namespace qmtr::test
