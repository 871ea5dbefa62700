#pragma once

#include "common/TestEnv.h"
#include "framework/ProductConstants.h"
#include "framework/SupportRegistry.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmtr::test {

// Points both hives at fresh folders for one test and restores the environment after.
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kSaved) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::filesystem::create_directories(dir_ / "config");
        std::filesystem::create_directories(dir_ / "machine");
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("QMTR_MACHINE_DIR", (dir_ / "machine").c_str(), 1);
    }
    // Tests may point any of these elsewhere; all come back.
    void TearDown() override
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    std::filesystem::path UserHive() const { return dir_.Path() / "config" / "qmtr" / "registry.db"; }
    std::filesystem::path MachineHive() const { return dir_.Path() / "machine" / "qmtr-machine-registry.db"; }

    TempDir dir_;

private:
    static constexpr const char* kSaved[] = {"XDG_CONFIG_HOME", "QMTR_MACHINE_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                             "TMPDIR"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The same, with the settings key under the product's maker, as the product sets it.
class ProductRegistryFixture : public RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        SetAppRegistryKey(GetProductString(PS_MAKER_NAME));
    }
};

}  // namespace qmtr::test
