/*
 * SetUp saves XDG_CONFIG_HOME and QMTR_MACHINE_DIR, creates config and machine folders under dir_,
 * and points the two variables at them. TearDown writes the saved values back. UserHive and
 * MachineHive name the database files the tests expect inside those folders.
 */
#pragma once

#include "support/TestEnv.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qmtr::test {

// Points both hives at fresh folders for one test and restores the environment after.
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Save("XDG_CONFIG_HOME", config_);
        Save("QMTR_MACHINE_DIR", machine_);
        std::filesystem::create_directories(dir_ / "config");
        std::filesystem::create_directories(dir_ / "machine");
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("QMTR_MACHINE_DIR", (dir_ / "machine").c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was unset comes back set to an empty string, because Save stores "" for
        // it.
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        setenv("QMTR_MACHINE_DIR", machine_.c_str(), 1);
    }
    std::filesystem::path UserHive() const { return dir_.Path() / "config" / "qmtr" / "registry.db"; }
    std::filesystem::path MachineHive() const { return dir_.Path() / "machine" / "qmtr-machine-registry.db"; }

    TempDir dir_;

private:
    static void Save(const char* name, std::string& out)
    {
        const char* value = std::getenv(name);
        out = value ? value : "";
    }
    std::string config_;
    std::string machine_;
};

}  // namespace qmtr::test
