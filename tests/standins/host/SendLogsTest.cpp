// The host stand-in's send-logs command, run as a person would.

#include "common/ProcessRunner.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#ifndef QMTR_HOST_PATH
#error "QMTR_HOST_PATH must name the qmtr-host program"
#endif

namespace qmtr::test {
namespace {

// The thread sanitizer's options of the test run (its suppressions), for the shell to pass on.
std::string SanitizerOptions()
{
    const char* options = std::getenv("TSAN_OPTIONS");
    return options ? "TSAN_OPTIONS='" + std::string(options) + "' " : "";
}

TEST(HostSendLogs, PrintsThePackageOfEachMode)
{
    TempDir dir;
    for (const char* folder : {"config", "machine", "state", "tmp", "shots", "bin"})
        std::filesystem::create_directories(dir / folder);
    // No desktop to hand the mail to: the links cannot open, and the boxes that say so take their default.
    // Qt's font library keeps its allocations until exit, so a sanitizer build's leak check is off here.
    const std::string env = "env -i HOME=" + dir.Path().string() + " XDG_CONFIG_HOME=" + (dir / "config").string() +
                            " QMTR_MACHINE_DIR=" + (dir / "machine").string() +
                            " XDG_STATE_HOME=" + (dir / "state").string() + " TMPDIR=" + (dir / "tmp").string() +
                            " QMTR_SCREENSHOTS=" + (dir / "shots").string() + " PATH=" + (dir / "bin").string() +
                            " QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 " + SanitizerOptions();
    const ProcessRun bad = RunProgram("/bin/sh", {"-c", env + "'" QMTR_HOST_PATH "' send-logs --mode 7"});
    EXPECT_EQ(bad.status, 2) << bad.out;

    const ProcessRun run = RunProgram("/bin/sh", {"-c", env + "'" QMTR_HOST_PATH "' send-logs --mode 2"});
    ASSERT_EQ(run.status, 0) << run.out;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, std::regex(R"((/.*/qmtr-logs-all-[0-9-]+\.zip)\n)"))) << run.out;
    EXPECT_TRUE(std::filesystem::exists(match[1].str()));
    EXPECT_EQ(std::filesystem::path(match[1].str()).parent_path(), dir / "tmp" / "Brightfen for Google Log Files");
    EXPECT_FALSE(std::filesystem::is_empty(dir / "shots"));
}

}  // namespace
}  // namespace qmtr::test
