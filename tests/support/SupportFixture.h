#pragma once

// The support tests' world: an application object with its log open in a
// fresh folder, private temporary and state folders, the dialog kit offscreen
// under a script, and a way to read a zip file back with Python's zipfile.

#include "common/LogLines.h"
#include "common/UiFixture.h"
#include "interface/App.h"
#include "platform/Text.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qmtr::test {

class SupportFixture : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        std::filesystem::create_directories(dir_ / "tmp");
        std::filesystem::create_directories(dir_ / "state");
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        app_ = std::make_unique<CApp>();
        app_->InitInstance();
        logPath_ = dir_ / "app-log.txt";
        ASSERT_EQ(app_->GetLog().Open(platform::ToUtf16(logPath_.string()), 'O', FALSE, 0, 0), 0);
    }
    void TearDown() override
    {
        if (app_) {
            app_->ExitInstance();
            app_.reset();
        }
        UiFixture::TearDown();
    }

    // The application log's entry texts so far, with their level marks ("W 7").
    std::vector<std::string> LogTexts()
    {
        app_->GetLog().Flush();
        std::vector<std::string> texts;
        for (const LogEntry& entry : ParseLogLines(ReadWholeFile(logPath_)))
            texts.push_back(std::string(1, entry.level) + " " + entry.text);
        return texts;
    }
    bool LogHas(const std::string& levelAndText)
    {
        for (const std::string& text : LogTexts()) {
            if (text == levelAndText)
                return true;
        }
        return false;
    }

    std::unique_ptr<CApp> app_;
    std::filesystem::path logPath_;
};

// One entry of a zip file as Python's zipfile reads it.
struct ZipEntry {
    std::string name;
    std::string dateTime;  // "Y-M-D h:m:s"
    int method = -1;
    std::string data;
};
// The entries in the archive's order; fails the test when Python cannot read it.
std::vector<ZipEntry> ReadZipWithPython(const std::filesystem::path& zip);
std::vector<std::string> ZipNames(const std::vector<ZipEntry>& entries);

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qmtr::test
