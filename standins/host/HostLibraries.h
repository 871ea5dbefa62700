#pragma once

// Where the host stand-in finds the product libraries it loads.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class DynamicLibrary;
class ScopedClock;
class ShiftedClock;
}  // namespace platform

// The library the environment variable names, else the one in the build's top
// folder (its test build, with the test hooks the host passes the tests' wishes
// through, before the shipped one), else the bare name for the loader to find.
std::string LibraryPath(const char* variable, const char* testBuild, const char* name);
std::string WorkerLibraryPath();
std::string InterfaceLibraryPath();

// The host shares the installation of the libraries it loads: its machine-wide
// settings (what `install` writes) are the ones they read.
void UseLibrariesInstallation();

// Tests let time pass for a host process without waiting: QMTR_TEST_CLOCK_OFFSET_MS
// moves the process's clock that many milliseconds ahead of the system's, and
// that of each library it loads (through the library's clock test hook);
// QMTR_TEST_SHORT_WAITS=1 cuts a loaded library's back-off waits short.
void UseTestClockOffset();
void ShareTestClockOffset(platform::DynamicLibrary& library);
// Seconds by which QMTR_TEST_CLOCK_SHIFT moves the clock of the host and of the
// worker it loads (tests of a run at a chosen hour); 0 when unset.
int64_t TestClockShiftSeconds();
// Moves the clock of this process by that much while it lives.
class ScopedTestClockShift {
public:
    ScopedTestClockShift();
    ~ScopedTestClockShift();
    ScopedTestClockShift(const ScopedTestClockShift&) = delete;
    ScopedTestClockShift& operator=(const ScopedTestClockShift&) = delete;

private:
    std::unique_ptr<platform::ShiftedClock> clock_;
    std::unique_ptr<platform::ScopedClock> installed_;
};
// Moves the host's own clock by that much.
void UseTestClockShift();

// The worker's test seams the environment asks for: QMTR_TEST_KILL_AT_STAGE_END
// (the process ends itself as a kill would at that end of a stage of its runs,
// counted from 1; 0 only counts them), QMTR_TEST_ZONE_AT_STAGE_END ("<n>:<zone>":
// at that end of a stage the process's TZ becomes the zone, as on a laptop that
// lands mid-run), QMTR_TEST_KILL_AFTER_REQUESTS (the same as the reply to that
// Google request comes in) and QMTR_TEST_FOLDER_FAULT ("<errno> <folder>": the
// sync state's new files in that folder fail with that error).
void UseWorkerTestSeams(platform::DynamicLibrary& worker);
// The ends of stages the worker counted, when QMTR_TEST_KILL_AT_STAGE_END is set; -1 otherwise.
int WorkerStageEnds(platform::DynamicLibrary& worker);
