#include <gtest/gtest.h>

#include "common/TestEnv.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new qmtr::test::IsolatedEnvironment);
    return RUN_ALL_TESTS();
}
