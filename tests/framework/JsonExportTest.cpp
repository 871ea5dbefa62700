#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

// Both libraries export the JSON classes, and each binds its own copy, as two
// Windows libraries would.
TEST(JsonExports, EachLibraryExportsItsOwnCopy)
{
    QMTR_NEEDS_WORKER_LIBRARY();
    const std::string binary = QMTR_TEST_BINARY_DIR;
    const char* symbols[] = {"_ZN11CParserJSONC1Ev", "_ZN11CParserJSON5ParseEPKcPPKv", "_ZN11CWriterJSONC1Ei",
                             "_ZN11CWriterJSON15GetResultStringEv"};
    void* worker = dlopen((std::string(binary) + "/libqmtrw.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(worker, nullptr) << dlerror();
    void* ui = dlopen((std::string(binary) + "/libqmtri.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ui, nullptr) << dlerror();
    for (const char* name : symbols) {
        void* inWorker = dlsym(worker, name);
        void* inUi = dlsym(ui, name);
        EXPECT_NE(inWorker, nullptr) << name;
        EXPECT_NE(inUi, nullptr) << name;
        EXPECT_NE(inWorker, inUi) << name;
    }
    // nothing of the JSON library inside leaks out
    EXPECT_EQ(dlsym(worker, "_ZN9rapidjson13GetParseError_ENS_14ParseErrorCodeE"), nullptr);
    // Both stay loaded, as a host keeps its plug-ins: unloading loses what their
    // static objects hold.
}

}  // namespace
