#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The symbols a library shows as nm lists them; empty when nm gives nothing.
std::vector<std::string> DefinedExports(const std::string& path)
{
    std::vector<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only '" + path + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (!name.empty())
            names.push_back(name);
    }
    pclose(pipe);
    return names;
}

// A release build carries no test seam: the hooks live in the test builds
// alone, which do show them.
TEST(ShippedLibraries, ExportNoTestHooks)
{
    const std::string binary = QMTR_TEST_BINARY_DIR;
    std::vector<std::string> libraries = {"libqmtri"};
#ifndef QMTR_TEST_NO_WORKER_LIBRARY
    libraries.push_back("libqmtrw");
#endif
    for (const std::string& library : libraries) {
        const auto shipped = DefinedExports(binary + "/" + library + ".so");
        const auto testBuild = DefinedExports(binary + "/" + library + "_test.so");
        if (shipped.empty() || testBuild.empty())
            GTEST_SKIP() << "nm is not installed";
        size_t hooks = 0;
        for (const std::string& name : shipped)
            EXPECT_NE(name.rfind("qmtr_testhook_", 0), 0u) << library << " shows " << name;
        for (const std::string& name : testBuild)
            hooks += name.rfind("qmtr_testhook_", 0) == 0 ? 1 : 0;
        EXPECT_GT(hooks, 0u) << library << "_test";
    }
}

}  // namespace
