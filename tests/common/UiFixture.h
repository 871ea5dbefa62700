#pragma once

// For tests that show windows: a Qt application (offscreen), a script that
// answers every box and dialog, and a picture of each window in the folder
// $QMTR_SCREENSHOTS names (named after the test), with fresh registry hives.
// Only test programs that link the dialog kit include it.

#include "common/RegistryFixture.h"
#include "platform/ui/Kit.h"
#include "platform/ui/UiScript.h"

#include <cstdlib>
#include <memory>

namespace qmtr::test {

class UiFixture : public RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ASSERT_TRUE(platform::ui::EnsureApplication());
        if (const char* dir = std::getenv("QMTR_SCREENSHOTS"))
            script_.screenshotDir = dir;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        script_.screenshotPrefix = std::string(info->test_suite_name()) + "-" + info->name();
        scope_ = std::make_unique<platform::ui::ScopedUiScript>(script_);
    }
    void TearDown() override
    {
        scope_.reset();
        RegistryFixture::TearDown();
    }

    platform::ui::UiScript script_;

private:
    std::unique_ptr<platform::ui::ScopedUiScript> scope_;
};

}  // namespace qmtr::test
