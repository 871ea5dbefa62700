#include "standins/host/InterfaceCommands.h"

#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "qmtr/qmtr.h"
#include "standins/host/HostLibraries.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

const char kInterfaceCommandsUsage[] =
    "       qmtr-host about [--screenshot DIR [--answer BUTTON]...]\n"
    "       qmtr-host check-updates [--screenshot DIR [--answer BUTTON]...]\n"
    "       qmtr-host report-error CODE [--screenshot DIR [--answer BUTTON]...]\n"
    "       qmtr-host log-file\n"
    "         BUTTON: ok, cancel, yes, no, abort, retry, ignore (boxes in the order they come)\n";

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct CommandError {
    int exitCode;
    std::string text;
};

struct Options {
    std::vector<std::string> positional;
    std::string screenshotDir;
    // Begins the pictures' names, so that the boxes of different commands
    // saved into one folder keep apart.
    std::string picturePrefix;
    std::vector<int> answers;
};

int ButtonOf(const std::string& name)
{
    static const std::map<std::string, int> kButtons = {{"ok", 1},     {"cancel", 2}, {"abort", 3}, {"retry", 4},
                                                        {"ignore", 5}, {"yes", 6},    {"no", 7}};
    auto it = kButtons.find(name);
    if (it == kButtons.end())
        throw CommandError{kExitUsage, "not a button: " + name};
    return it->second;
}

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--screenshot" || arg == "--answer") {
            if (i + 1 >= argc)
                throw CommandError{kExitUsage, arg + " needs a value"};
            if (arg == "--screenshot")
                options.screenshotDir = argv[++i];
            else
                options.answers.push_back(ButtonOf(argv[++i]));
        } else if (arg.rfind("--", 0) == 0) {
            throw CommandError{kExitUsage, "unknown option " + arg};
        } else {
            options.positional.push_back(arg);
        }
    }
    if (!options.answers.empty() && options.screenshotDir.empty())
        throw CommandError{kExitUsage, "--answer needs --screenshot"};
    return options;
}

class Interface {
public:
    explicit Interface(const Options& options) : options_(options)
    {
        // Offscreen pictures need no display.
        if (!options_.screenshotDir.empty())
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string path = InterfaceLibraryPath();
        if (library_.Open(path) != 0)
            throw CommandError{kExitFailure, "cannot load " + path + ": " + library_.LastErrorText()};
        if (!options_.screenshotDir.empty()) {
            auto begin = Fn<void (*)(const char*, const char*, const int*, int)>("qmtr_testhook_ui_begin");
            begin(options_.screenshotDir.c_str(), options_.picturePrefix.c_str(), options_.answers.data(),
                  static_cast<int>(options_.answers.size()));
        }
    }
    ~Interface()
    {
        if (!options_.screenshotDir.empty())
            Fn<void (*)()>("qmtr_testhook_ui_end")();
        // The library stays loaded: its windows' toolkit lives until the process ends.
    }

    template <class F>
    F Fn(const char* name) const
    {
        auto* symbol = reinterpret_cast<F>(library_.Symbol(name));
        if (!symbol)
            throw CommandError{kExitFailure, std::string("the library has no ") + name};
        return symbol;
    }

    // What the library showed and would have started, as the script saw it.
    void PrintRecord() const
    {
        if (options_.screenshotDir.empty())
            return;
        auto record = Fn<int (*)(char*, int)>("qmtr_testhook_ui_record");
        std::string text(static_cast<size_t>(record(nullptr, 0)) + 1, '\0');
        record(text.data(), static_cast<int>(text.size()));
        std::istringstream lines(text.c_str());
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');)
                fields.push_back(field);
            if (fields.empty())
                continue;
            if (fields[0] == "box" && fields.size() >= 5) {
                std::string body = fields[4];
                for (size_t at = body.find("\\n"); at != std::string::npos; at = body.find("\\n", at + 3))
                    body.replace(at, 2, "\n  ");
                std::printf("box \"%s\" (style %s) answered %s:\n  %s\n", fields[3].c_str(), fields[1].c_str(),
                            fields[2].c_str(), body.c_str());
            } else if (fields[0] == "dialog" && fields.size() >= 2) {
                std::printf("dialog \"%s\"\n", fields[1].c_str());
            } else if (fields[0] == "launch") {
                std::printf("would start:");
                for (size_t i = 1; i < fields.size(); ++i)
                    std::printf(" %s", fields[i].c_str());
                std::printf("\n");
            } else if (fields[0] == "support" && fields.size() >= 3) {
                std::printf("support package asked for (mail kind %s)\n", fields[1].c_str());
            } else if (fields[0] == "picture" && fields.size() >= 2) {
                std::printf("picture %s\n", fields[1].c_str());
            }
        }
    }

private:
    const Options& options_;
    // Kept loaded until the process ends, as a host keeps its plug-ins:
    // unloading would drop what the library's static objects still hold.
    platform::DynamicLibrary& library_ = *new platform::DynamicLibrary;
};

uint32_t ParseCode(const std::string& text)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != 0 || value > 0xFFFFFFFFull)
        throw CommandError{kExitUsage, "not a result code: " + text};
    return static_cast<uint32_t>(value);
}

int About(const Options& options)
{
    if (!options.positional.empty())
        throw CommandError{kExitUsage, "about takes no arguments"};
    Interface library(options);
    const int32_t result = library.Fn<decltype(&DisplayAbout6s)>("DisplayAbout6s")(nullptr);
    library.PrintRecord();
    return result == 0 ? 0 : kExitFailure;
}

int CheckUpdates(const Options& options)
{
    if (!options.positional.empty())
        throw CommandError{kExitUsage, "check-updates takes no arguments"};
    Interface library(options);
    const int32_t result = library.Fn<decltype(&CheckForUpdates)>("CheckForUpdates")(nullptr, 0);
    library.PrintRecord();
    return result == 0 ? 0 : kExitFailure;
}

int ReportError(const Options& options)
{
    if (options.positional.size() != 1)
        throw CommandError{kExitUsage, "report-error needs one result code"};
    const uint32_t code = ParseCode(options.positional[0]);
    Interface library(options);
    const int32_t result = library.Fn<decltype(&ProcessSyncError)>("ProcessSyncError")(nullptr, 1, code);
    library.PrintRecord();
    return result == 0 ? 0 : kExitFailure;
}

int LogFile(const Options& options)
{
    if (!options.positional.empty() || !options.screenshotDir.empty())
        throw CommandError{kExitUsage, "log-file takes no arguments"};
    Interface library(options);
    char16_t buffer[4096];
    const int32_t length = library.Fn<decltype(&GetLogFileName)>("GetLogFileName")(buffer, 4096);
    if (length <= 0)
        throw CommandError{kExitFailure, "the library gave no log file name"};
    std::printf("%s\n", platform::ToUtf8Lenient(std::u16string_view(buffer, static_cast<size_t>(length))).c_str());
    return 0;
}

}  // namespace

int RunInterfaceCommand(const std::string& command, int argc, char** argv)
{
    using Handler = int (*)(const Options&);
    static const std::map<std::string, Handler> kCommands = {{"about", &About},
                                                             {"check-updates", &CheckUpdates},
                                                             {"report-error", &ReportError},
                                                             {"log-file", &LogFile}};
    auto it = kCommands.find(command);
    if (it == kCommands.end())
        return -1;
    try {
        Options options = Parse(argc, argv);
        // The About box's caption names it already.
        if (command != "about")
            options.picturePrefix = command;
        if (command == "report-error" && options.positional.size() == 1)
            options.picturePrefix += "-" + options.positional[0];
        return it->second(options);
    } catch (const CommandError& e) {
        std::fprintf(stderr, "qmtr-host: %s\n", e.text.c_str());
        if (e.exitCode == kExitUsage)
            std::fputs(kInterfaceCommandsUsage, stderr);
        return e.exitCode;
    }
}
