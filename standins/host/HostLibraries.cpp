#include "standins/host/HostLibraries.h"

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

long long TestClockOffsetMs()
{
    const char* text = std::getenv("QMTR_TEST_CLOCK_OFFSET_MS");
    return text && *text ? std::strtoll(text, nullptr, 10) : 0;
}

}  // namespace

std::string LibraryPath(const char* variable, const char* testBuild, const char* name)
{
    if (const char* path = std::getenv(variable); path && *path)
        return path;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto top = self.parent_path().parent_path().parent_path();
        for (const char* file : {testBuild, name})
            if (std::filesystem::exists(top / file))
                return (top / file).string();
    }
    return name;
}

std::string WorkerLibraryPath() { return LibraryPath("QMTR_WORKER_LIBRARY", "libqmtrw_test.so", "libqmtrw.so"); }

std::string InterfaceLibraryPath() { return LibraryPath("QMTR_INTERFACE_LIBRARY", "libqmtri_test.so", "libqmtri.so"); }

void UseLibrariesInstallation()
{
    const std::string path = InterfaceLibraryPath();
    if (path.find('/') != std::string::npos)
        platform::SetInstallationModule(path);
}

void UseTestClockOffset()
{
    const long long offset = TestClockOffsetMs();
    if (offset == 0)
        return;
    static platform::ShiftedClock clock(platform::GetClock());
    static platform::ScopedClock installed(clock);
    clock.SetOffsetMs(offset);
}

void ShareTestClockOffset(platform::DynamicLibrary& library)
{
    if (const char* text = std::getenv("QMTR_TEST_SHORT_WAITS"); text && *text == '1')
        if (auto shorten = reinterpret_cast<void (*)(int)>(library.Symbol("qmtr_testhook_short_waits")))
            shorten(1);
    const long long offset = TestClockOffsetMs();
    if (offset == 0)
        return;
    if (auto shift = reinterpret_cast<void (*)(long long)>(library.Symbol("qmtr_testhook_clock_offset")))
        shift(offset);
}

int64_t TestClockShiftSeconds()
{
    const char* text = std::getenv("QMTR_TEST_CLOCK_SHIFT");
    return text && *text ? std::strtoll(text, nullptr, 10) : 0;
}

ScopedTestClockShift::ScopedTestClockShift()
{
    const int64_t seconds = TestClockShiftSeconds();
    if (seconds == 0)
        return;
    clock_ = std::make_unique<platform::ShiftedClock>(platform::GetClock(), seconds * 10000000);
    installed_ = std::make_unique<platform::ScopedClock>(*clock_);
}

ScopedTestClockShift::~ScopedTestClockShift() = default;

void UseTestClockShift() { static const ScopedTestClockShift shift; }

void UseWorkerTestSeams(platform::DynamicLibrary& worker)
{
    if (const char* text = std::getenv("QMTR_TEST_KILL_AT_STAGE_END"); text && *text)
        if (auto hook = reinterpret_cast<void (*)(int)>(worker.Symbol("qmtr_testhook_kill_at_stage_end")))
            hook(std::atoi(text));
    if (const char* text = std::getenv("QMTR_TEST_ZONE_AT_STAGE_END"); text && *text) {
        char* zone = nullptr;
        const long n = std::strtol(text, &zone, 10);
        if (*zone == ':')
            ++zone;
        if (auto hook = reinterpret_cast<void (*)(int, const char*)>(worker.Symbol("qmtr_testhook_zone_at_stage_end")))
            hook(static_cast<int>(n), zone);
    }
    if (const char* text = std::getenv("QMTR_TEST_KILL_AFTER_REQUESTS"); text && *text)
        if (auto hook = reinterpret_cast<void (*)(int)>(worker.Symbol("qmtr_testhook_kill_after_requests")))
            hook(std::atoi(text));
    if (const char* text = std::getenv("QMTR_TEST_FOLDER_FAULT"); text && *text) {
        char* folder = nullptr;
        const long error = std::strtol(text, &folder, 10);
        while (*folder == ' ')
            ++folder;
        if (auto hook = reinterpret_cast<void (*)(const char*, int)>(worker.Symbol("qmtr_testhook_folder_fault")))
            hook(folder, static_cast<int>(error));
    }
}

int WorkerStageEnds(platform::DynamicLibrary& worker)
{
    const char* text = std::getenv("QMTR_TEST_KILL_AT_STAGE_END");
    auto count = reinterpret_cast<int (*)()>(worker.Symbol("qmtr_testhook_stage_ends"));
    return text && *text && count ? count() : -1;
}
