// The exports of libqmtri.so, called as a host calls them: its test build loaded
// with dlopen, with the library's own script answering its boxes and recording
// what it shows and starts.

#include "common/RegistryFixture.h"
#include "qmtr/qmtr.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qmtr::test::RegistryFixture;

constexpr int32_t kHostIncompatible = static_cast<int32_t>(0x80040678u);
constexpr int32_t kModuleMismatch = static_cast<int32_t>(0x800405E3u);
constexpr int32_t kCancelled = static_cast<int32_t>(0x80040502u);

// The library's test build, loaded once for the whole program and never unloaded.
class Library {
public:
    static Library& Get()
    {
        static Library library;
        return library;
    }
    template <class F>
    F Fn(const char* name) const
    {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    bool Loaded() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }

private:
    Library()
    {
        const char* binary = std::getenv("QMTR_BINARY_DIR");
        const std::string path = std::string(binary ? binary : ".") + "/libqmtri_test.so";
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            error_ = dlerror();
    }
    void* handle_ = nullptr;
    std::string error_;
};

class InterfaceExports : public RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ASSERT_TRUE(Library::Get().Loaded()) << Library::Get().Error();
        std::filesystem::create_directories(dir_ / "state");
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        unsetenv("BROWSER");
        Begin({});
    }
    void TearDown() override
    {
        Library::Get().Fn<void (*)()>("qmtr_testhook_ui_end")();
        RegistryFixture::TearDown();
    }

    void Begin(const std::vector<int>& answers)
    {
        const char* pictures = std::getenv("QMTR_SCREENSHOTS");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string prefix = std::string("Exports-") + info->name();
        Library::Get().Fn<void (*)(const char*, const char*, const int*, int)>("qmtr_testhook_ui_begin")(
            pictures, prefix.c_str(), answers.data(), static_cast<int>(answers.size()));
    }

    // The recorded events of one kind ("box", "dialog", "launch", "support"), without the kind.
    std::vector<std::string> Events(const std::string& kind) const
    {
        auto record = Library::Get().Fn<int (*)(char*, int)>("qmtr_testhook_ui_record");
        std::string text(static_cast<size_t>(record(nullptr, 0)) + 1, '\0');
        record(text.data(), static_cast<int>(text.size()));
        std::vector<std::string> out;
        std::istringstream lines(text.c_str());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(kind + "\t", 0) == 0)
                out.push_back(line.substr(kind.size() + 1));
        return out;
    }

    std::string LogPath() const
    {
        return (dir_ / "state" / "Corvane Software" / "Logs" / "qmtr_logs" / "qmtr_log_full.txt").string();
    }
};

TEST_F(InterfaceExports, ValidateVersionTestsBothVersionsInModeZeroOnly)
{
    auto validate = Library::Get().Fn<decltype(&ValidateVersion)>("ValidateVersion");
    auto validateEx = Library::Get().Fn<decltype(&ValidateVersionEx)>("ValidateVersionEx");
    struct Case {
        uint32_t mode, a, b;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 0x000B0000, 0x000B0000, 0},
        {0, 0x000A0000, 0x000B0000, kHostIncompatible},
        {0, 0x000B0000, 0x000C0000, kHostIncompatible},  // above is incompatible too
        {1, 0x000A0000, 0x000C0000, 0},                  // other modes pass
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate(nullptr, c.mode, c.a, c.b), c.expected) << c.mode << " " << c.a << " " << c.b;
        EXPECT_EQ(validateEx(nullptr, c.mode, 12345, c.a, c.b), c.expected) << c.mode << " " << c.a << " " << c.b;
    }
    EXPECT_TRUE(Events("box").empty());
}

TEST_F(InterfaceExports, DisplaySettingsGatesVersionsBeforeTheSheetWhichWantsADataFile)
{
    auto display = Library::Get().Fn<decltype(&DisplaySettings50s)>("DisplaySettings50s");
    struct Case {
        uint32_t host, a, b;
        int32_t expected;
    };
    const Case gated[] = {
        {0x0BFFFFFF, 0x000B0000, 0x000B0000, kHostIncompatible},
        {0x0C000000, 0x000B0000, 0x000C0000, kModuleMismatch},
        {0x0C000000, 0x000B0000, 0x000A0000, kHostIncompatible},
        {0x0C000000, 0x000A0000, 0x000B0000, kHostIncompatible},
        {0x0C000000, 0x000C0000, 0x000B0000, kModuleMismatch},
    };
    for (const auto& c : gated)
        EXPECT_EQ(display(nullptr, c.host, c.a, c.b, nullptr, nullptr), c.expected) << std::hex << c.host;
    EXPECT_TRUE(Events("dialog").empty());

    // Without a data file the library's first sheet says so and closes as with
    // Cancel; a later one is closed by the script's Cancel.
    EXPECT_EQ(display(nullptr, 0x0C050000, 0x000B0000, 0x000B0000, nullptr, nullptr), kCancelled);
    EXPECT_EQ(Events("dialog"), std::vector<std::string>{"Brightfen for Google Settings"});
    const auto boxes = Events("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Please open the calendar data file you want to synchronize with Google and try again."),
              std::string::npos);
    EXPECT_EQ(display(nullptr, 0x0C050000, 0x000B0000, 0x000B0000, nullptr, nullptr), kCancelled);
    EXPECT_EQ(Events("box").size(), 1u);
    // The run opened the log and wrote the banner and the cancel into it.
    std::ifstream log(LogPath());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("CANCEL"), std::string::npos);
}

TEST_F(InterfaceExports, GetLogFileNameCopiesWhatFitsWithItsTerminator)
{
    auto get = Library::Get().Fn<decltype(&GetLogFileName)>("GetLogFileName");
    const std::string narrow = LogPath();
    const std::u16string path(narrow.begin(), narrow.end());
    char16_t small[10];
    std::fill(std::begin(small), std::end(small), u'#');
    EXPECT_EQ(get(small, 10), 9);
    EXPECT_EQ(std::u16string(small), path.substr(0, 9));
    char16_t large[1024];
    EXPECT_EQ(get(large, 1024), static_cast<int32_t>(path.size()));
    EXPECT_EQ(std::u16string(large), path);
    EXPECT_EQ(get(large, 0), 0);
    EXPECT_EQ(get(nullptr, 10), 0);
}

TEST_F(InterfaceExports, OlderEntriesTurnTheHostAwayWhateverTheAnswer)
{
    using Six = int32_t (*)(void*, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    using Seven = int32_t (*)(void*, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    using Nine =
        int32_t (*)(void*, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    using Ten = int32_t (*)(void*, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                            uintptr_t, uintptr_t);
    const Library& lib = Library::Get();
    const std::vector<std::function<int32_t()>> entries = {
        [&] { return lib.Fn<Six>("DisplaySettings4s")(nullptr, 0x0B020304, 0, 0, 0, 0); },
        [&] { return lib.Fn<Six>("DisplaySettings5s")(nullptr, 0x0B020304, 0, 0, 0, 0); },
        [&] { return lib.Fn<Six>("DisplaySettings6s")(nullptr, 0x0B020304, 0, 0, 0, 0); },
        [&] { return lib.Fn<Seven>("Synchronize4s")(nullptr, 0x0B020304, 0, 0, 0, 0, 0); },
        [&] { return lib.Fn<Nine>("Synchronize5s")(nullptr, 0x0B020304, 0, 0, 0, 0, 0, 0, 0); },
        [&] { return lib.Fn<Ten>("Synchronize6s")(nullptr, 0x0B020304, 0, 0, 0, 0, 0, 0, 0, 0); },
    };
    const char* const expectedBox =
        "0x40033\t%d\tBrightfen for Google\tIncompatible version of Veltrane.\\n\\nPlease visit "
        "https://www.veltrane.example.com and download\\nthe latest version of the program.\\n\\nDo you want to "
        "visit the web site now?";
    for (int answer : {6, 7, 2}) {  // Yes, No, Cancel
        for (const auto& entry : entries) {
            Begin({answer});
            EXPECT_EQ(entry(), kHostIncompatible) << answer;
            char box[512];
            std::snprintf(box, sizeof box, expectedBox, answer);
            EXPECT_EQ(Events("box"), std::vector<std::string>{box});
            const std::vector<std::string> launches = Events("launch");
            if (answer == 6)
                EXPECT_EQ(launches, std::vector<std::string>{"xdg-open\thttps://www.veltrane.example.com/t/"
                                                             "info_request?src=rel&product=qmtr&version=6.3.5.1&"
                                                             "zqdever=b020304"});
            else
                EXPECT_TRUE(launches.empty());
        }
    }
}

TEST_F(InterfaceExports, ProcessSyncErrorShowsTheLogOrTheError)
{
    auto process = Library::Get().Fn<decltype(&ProcessSyncError)>("ProcessSyncError");
    setenv("EDITOR", "qmtr-test-editor --wait", 1);
    unsetenv("VISUAL");

    // No log file yet.
    EXPECT_EQ(process(nullptr, 0, 0), 0);
    EXPECT_EQ(Events("box"),
              std::vector<std::string>{"0x40010\t1\tBrightfen for Google\tCannot open log file: " + LogPath()});
    EXPECT_TRUE(Events("launch").empty());

    // With one, the editor gets it.
    Begin({});
    std::filesystem::create_directories(std::filesystem::path(LogPath()).parent_path());
    std::ofstream(LogPath()) << "log\n";
    EXPECT_EQ(process(nullptr, 0, 0), 0);
    EXPECT_TRUE(Events("box").empty());
    EXPECT_EQ(Events("launch"), std::vector<std::string>{"qmtr-test-editor\t--wait\t" + LogPath()});

    // A failed run: the synchronization box, without an offer.
    Begin({});
    EXPECT_EQ(process(nullptr, 1, 0x80040695u), 0);
    EXPECT_EQ(Events("box"), std::vector<std::string>{"0x40030\t1\tBrightfen for Google\tThere is a problem with "
                                                      "synchronization.\\n\\nUnable to connect to Google "
                                                      "Calendar.\\n\\nCheck that this computer is connected to "
                                                      "the Internet, then synchronize again."});
    // Quiet results show nothing.
    Begin({});
    EXPECT_EQ(process(nullptr, 0, 0x80040509u), 0);
    EXPECT_EQ(process(nullptr, 0, 1), 0);
    EXPECT_TRUE(Events("box").empty());
    unsetenv("EDITOR");
}

TEST_F(InterfaceExports, AboutBoxShowsAndCloses)
{
    EXPECT_EQ(Library::Get().Fn<decltype(&DisplayAbout)>("DisplayAbout")(nullptr), 0);
    EXPECT_EQ(Events("dialog"), std::vector<std::string>{"About Brightfen for Google"});
}

// Only the exports and the JSON classes both libraries share are visible; the
// rest of the library (its kit and framework copies too) stays inside.
TEST(InterfaceLibraryFile, ShowsOnlyItsExports)
{
    const char* binary = std::getenv("QMTR_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const std::string command = std::string("nm -D --defined-only '") + binary + "/libqmtri.so' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const std::set<std::string> exports = {"DisplaySettings50s",
                                           "DisplaySettings4s",
                                           "DisplaySettings5s",
                                           "DisplaySettings6s",
                                           "Synchronize4s",
                                           "Synchronize5s",
                                           "Synchronize6s",
                                           "ValidateVersion",
                                           "ValidateVersionEx",
                                           "DisplayAbout",
                                           "DisplayAbout6s",
                                           "CheckForUpdates",
                                           "GetLogFileName",
                                           "ProcessSyncError",
                                           "PromptDataFilePassword",
                                           "__bss_start",
                                           "_edata",
                                           "_end"};
    std::vector<std::string> others;
    size_t count = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty())
            continue;
        ++count;
        const bool json =
            name.find("11CParserJSON") != std::string::npos || name.find("11CWriterJSON") != std::string::npos;
        if (!exports.count(name) && !json)
            others.push_back(name);
    }
    pclose(pipe);
    if (count == 0)
        GTEST_SKIP() << "nm is not installed";
    EXPECT_TRUE(others.empty()) << others.size() << " more, the first " << others.front();
}

}  // namespace
