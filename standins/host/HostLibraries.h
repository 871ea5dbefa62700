#pragma once

// Where the host stand-in finds the product libraries it loads.

#include <cstdint>
#include <string>

// The library the environment variable names, else the one in the build's top
// folder, else the bare name for the loader to find.
std::string LibraryPath(const char* variable, const char* name);
std::string WorkerLibraryPath();
std::string InterfaceLibraryPath();

// The host shares the installation of the libraries it loads: its machine-wide
// settings (what `install` writes) are the ones they read.
void UseLibrariesInstallation();

// Seconds by which QMTR_TEST_CLOCK_SHIFT moves the clock of the host and of the
// worker it loads (tests of a run at a chosen hour); 0 when unset.
int64_t TestClockShiftSeconds();
// Moves the host's own clock by that much.
void UseTestClockShift();
