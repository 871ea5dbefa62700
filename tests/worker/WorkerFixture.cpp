#include "worker/WorkerFixture.h"

#include "common/DataFileFixture.h"
#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "google/GoogleAccountStorage.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

#include <cstdlib>

#ifndef QMTR_WORKER_LIBRARY_PATH
#error "QMTR_WORKER_LIBRARY_PATH must name libqmtrw.so"
#endif

namespace qmtr::test {

namespace {

constexpr const char* kFolders[][2] = {{"XDG_CONFIG_HOME", "config"},
                                       {"XDG_DATA_HOME", "data"},
                                       {"XDG_STATE_HOME", "state"},
                                       {"QMTR_MACHINE_DIR", "machine"}};

// What the host stand-in reads for its clock's offset.
constexpr const char* kClockOffsetVariable = "QMTR_TEST_CLOCK_OFFSET_MS";

void ReceiveNotification(QmtrHostWindow* window, uint32_t message, uintptr_t, intptr_t)
{
    static_cast<std::vector<uint32_t>*>(window->context)->push_back(message);
}

}  // namespace

const WorkerLibrary& WorkerLibrary::Get()
{
    // Loaded for the rest of the program, as the host keeps its plug-ins.
    static platform::DynamicLibrary& library = *new platform::DynamicLibrary;
    static WorkerLibrary worker = [] {
        WorkerLibrary w;
        if (library.Open(QMTR_WORKER_LIBRARY_PATH) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot load the worker library: " << library.LastErrorText();
            return w;
        }
        w.synchronize = reinterpret_cast<QmtrSynchronize50sFn>(library.Symbol("Synchronize50s"));
        w.resetEndpoints = reinterpret_cast<void (*)()>(library.Symbol("qmtr_testhook_reset_endpoints"));
        w.scriptSync = reinterpret_cast<QmtrScriptSyncFn>(library.Symbol("qmtr_testhook_script_sync"));
        w.reloadLibical = reinterpret_cast<QmtrReloadLibicalFn>(library.Symbol("qmtr_testhook_reload_libical"));
        w.setThreadLog = reinterpret_cast<void* (*)(void*)>(library.Symbol("qmtr_testhook_set_thread_log"));
        w.getThreadLog = reinterpret_cast<void* (*)()>(library.Symbol("qmtr_testhook_get_thread_log"));
        w.clearThreadLog = reinterpret_cast<void (*)()>(library.Symbol("qmtr_testhook_clear_thread_log"));
        w.clockOffset = reinterpret_cast<void (*)(long long)>(library.Symbol("qmtr_testhook_clock_offset"));
        return w;
    }();
    return worker;
}

void WorkerFixture::SetUp()
{
    ASSERT_NE(WorkerLibrary::Get().synchronize, nullptr);
    ASSERT_NE(WorkerLibrary::Get().resetEndpoints, nullptr);
    dir_ = std::make_unique<TempDir>();
    for (const auto& [variable, folder] : kFolders) {
        const char* old = std::getenv(variable);
        savedEnvironment_.emplace_back(variable, old ? old : "");
        std::filesystem::create_directories(dir_->Path() / folder);
        setenv(variable, (dir_->Path() / folder).c_str(), 1);
    }
    SetAppRegistryKey(GetProductString(PS_MAKER_NAME));

    uint32_t error = 0;
    stop_ = platform::StopEvent::Create("Global\\qmtrwstop", error);
    ASSERT_TRUE(stop_) << error;
    stop_->Reset();

    dataFile_ = (dir_->Path() / "calendar.zq0").string();
    db_ = std::make_unique<CDbManager>();
    types_ = std::make_unique<CItemTypeMan>();
    CreateAndOpen(*db_, dataFile_);
    db_->SetOpen(TRUE);
    ASSERT_EQ(types_->Load(db_.get()), S_OK);
}

void WorkerFixture::TearDown()
{
    WorkerLibrary::Get().resetEndpoints();
    // The whole-run tests load the shipped library, which has no scripted kinds.
    if (const auto scriptSync = WorkerLibrary::Get().scriptSync)
        scriptSync(nullptr, nullptr);
    if (clock_) {
        WorkerLibrary::Get().clockOffset(0);
        unsetenv(kClockOffsetVariable);
        clockScope_.reset();
        clock_.reset();
    }
    if (stop_)
        stop_->Reset();
    if (db_)
        db_->Close();
    db_.reset();
    types_.reset();
    for (const auto& [variable, value] : savedEnvironment_)
        setenv(variable.c_str(), value.c_str(), 1);
    dir_.reset();
}

int64_t WorkerFixture::AdvanceClocks(int64_t milliseconds)
{
    if (!clock_) {
        clock_ = std::make_unique<platform::ShiftedClock>(platform::GetClock());
        clockScope_ = std::make_unique<platform::ScopedClock>(*clock_);
    }
    const int64_t offset = clock_->OffsetMs() + milliseconds;
    clock_->SetOffsetMs(offset);
    WorkerLibrary::Get().clockOffset(offset);
    setenv(kClockOffsetVariable, std::to_string(offset).c_str(), 1);
    return offset;
}

void WorkerFixture::RenameDataFile(const std::string& name)
{
    db_->Close();
    const std::string renamed = (dir_->Path() / name).string();
    std::filesystem::rename(dataFile_, renamed);
    dataFile_ = renamed;
    ASSERT_EQ(db_->Open(platform::ToUtf16(dataFile_), FALSE), S_OK);
    ASSERT_EQ(db_->ValidateHeader(), S_OK);
    db_->SetOpen(TRUE);
    ASSERT_EQ(types_->Load(db_.get()), S_OK);
}

std::string WorkerFixture::AccountKey() const { return platform::ToUtf8(MakeAccountKey(platform::ToUtf16(dataFile_))); }

void WorkerFixture::Connect(const std::string& calendarId, const std::string& taskListId)
{
    CGoogleAccountInfo account;
    account.accountKey = MakeAccountKey(platform::ToUtf16(dataFile_));
    account.accessToken = platform::ToUtf16(kAccessToken);
    account.refreshToken = platform::ToUtf16(kRefreshToken);
    account.calendarId = platform::ToUtf16(calendarId);
    account.taskListId = platform::ToUtf16(taskListId);
    ASSERT_TRUE(WriteAccountRecord(account));
}

void WorkerFixture::Script(const QmtrScriptedKind& events, const QmtrScriptedKind& tasks)
{
    WorkerLibrary::Get().scriptSync(&events, &tasks);
}

WorkerFixture::RunResult WorkerFixture::Run(uint32_t flags, int32_t eventsChanged, int32_t tasksChanged,
                                            uint32_t hostVersion, uint32_t formatA, uint32_t formatB, bool withManagers)
{
    RunResult result;
    QmtrHostWindow window{ReceiveNotification, &result.notifications};
    result.code = WorkerLibrary::Get().synchronize(
        &window, hostVersion, formatA, formatB, withManagers ? db_.get() : nullptr,
        withManagers ? types_.get() : nullptr, eventsChanged, tasksChanged, flags, &result.changeCount);
    return result;
}

std::string WorkerFixture::LogFileText() const { return ReadWholeFile(platform::ToUtf8(GetLogFilePath(0))); }

std::vector<LogEntry> WorkerFixture::LogLines() const { return ParseLogLines(LogFileText()); }

std::vector<std::string> WorkerFixture::LogTexts() const
{
    std::vector<std::string> texts;
    for (const auto& line : LogLines())
        texts.push_back(line.text);
    return texts;
}

bool WorkerFixture::LogHas(const std::string& text) const
{
    for (const auto& line : LogLines())
        if (line.text == text)
            return true;
    return false;
}

}  // namespace qmtr::test
