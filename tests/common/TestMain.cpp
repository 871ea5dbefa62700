#include <gtest/gtest.h>

#include "common/TestEnv.h"

// Fontconfig keeps its configuration until exit by design; Qt never frees it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new qmtr::test::IsolatedEnvironment);
    return RUN_ALL_TESTS();
}
