// The host stand-in's synchronization commands: a run through the worker
// library's export, the binding of a data file to a Google account as the
// settings sheet will do it, the stop event, and the installer's and the
// settings sheet's values.

#include "standins/host/SyncCommands.h"

#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "framework/TextConversions.h"
#include "framework/UserMessages.h"
#include "google/GoogleAccountStorage.h"
#include "google/NetworkSettings.h"
#include "google/ServiceGCal.h"
#include "platform/DynamicLibrary.h"
#include "platform/Format.h"
#include "platform/Registry.h"
#include "platform/StopEvent.h"
#include "qmtr/qmtr.h"
#include "standins/host/HostLibraries.h"
#include "standins/host/HostSettings.h"

#include <curl/curl.h>
#include <rapidjson/document.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The host version the stand-in claims to be.
constexpr uint32_t kHostVersion = 0x0C010000;
constexpr const char* kStopEventName = "Global\\qmtrwstop";
// Where the browser would be sent back; nothing needs to listen, the code is read from the redirect.
constexpr const char* kRedirectUri = "http://127.0.0.1:8888";

struct CommandError {
    int exitCode;
    std::string text;
};

struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
};

// arguments[0] is the command.
Options ParseOptions(const std::vector<std::string>& arguments, std::initializer_list<const char*> valueNames,
                     std::initializer_list<const char*> flagNames)
{
    Options options;
    const size_t count = arguments.size();
    for (size_t i = 1; i < count; ++i) {
        const std::string& arg = arguments[i];
        if (arg.rfind("--", 0) != 0) {
            options.positional.push_back(arg);
            continue;
        }
        bool known = false;
        for (const char* name : flagNames)
            if (arg == name)
                options.flags[arg] = known = true;
        for (const char* name : valueNames) {
            if (arg != name)
                continue;
            if (i + 1 >= count)
                throw CommandError{kExitUsage, arg + " needs a value"};
            options.values[arg] = arguments[++i];
            known = true;
        }
        if (!known)
            throw CommandError{kExitUsage, "unknown option " + arg};
    }
    return options;
}

std::optional<std::string> ValueOf(const Options& options, const char* name)
{
    auto it = options.values.find(name);
    return it == options.values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::string Utf8(WStringView text) { return platform::ToUtf8Lenient(text); }

std::string CodeText(HRESULT code) { return platform::ToUtf8(platform::FormatW(u"0x%08x", code)); }

[[noreturn]] void Fail(HRESULT code, const std::string& what)
{
    std::string message = Utf8(GetUserMessageForCode(code, TRUE));
    throw CommandError{kExitFailure,
                       what + ": " + (message.empty() ? CodeText(code) : message + " (" + CodeText(code) + ")")};
}

// Opens the data file as the host program does: the file, its header, its password, its item types.
void OpenDataFile(CDbManager& db, CItemTypeMan& types, const std::string& path,
                  const std::optional<std::string>& password)
{
    if (!std::filesystem::exists(path))
        Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), path);
    const WString widePath = platform::ToUtf16(std::filesystem::absolute(path).string());
    HRESULT hr = db.Open(widePath, FALSE);
    if (hr == S_OK)
        hr = db.ValidateHeader();
    if (hr == S_OK && db.GetPasswordState() == CDbManager::kPasswordSet) {
        const WString text = platform::ToUtf16(password.value_or(""));
        hr = db.CheckPassword(text.data(), text.size() * sizeof(char16_t));
    }
    if (FAILED(hr))
        Fail(hr, path);
    db.SetOpen(TRUE);
    hr = types.Load(&db);
    if (FAILED(hr))
        Fail(hr, path);
}

// The one data file a command takes, opened as the host program does.
void OpenCommandFile(const Options& options, const char* command, CDbManager& db, CItemTypeMan& types)
{
    if (options.positional.size() != 1)
        throw CommandError{kExitUsage, std::string(command) + " needs one data file"};
    OpenDataFile(db, types, options.positional[0], ValueOf(options, "--password"));
}

// An export of one of the product's libraries; the library stays loaded for the
// rest of the process, as the host program keeps its plug-ins.
template <class Fn>
Fn LibraryExport(platform::DynamicLibrary& library, const std::string& path, const char* name)
{
    if (library.Open(path) != ERROR_SUCCESS)
        throw CommandError{kExitFailure, "cannot load " + path + ": " + library.LastErrorText()};
    ShareTestClockOffset(library);
    auto fn = reinterpret_cast<Fn>(library.Symbol(name));
    if (!fn)
        throw CommandError{kExitFailure, path + " has no " + name};
    return fn;
}

// ---- sync

double ProcessCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Notification {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

void ReceiveNotification(QmtrHostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    static_cast<std::vector<Notification>*>(window->context)->push_back({message, wParam, lParam});
}

int Sync(const Options& options, FILE* out)
{
    CDbManager db;
    CItemTypeMan types;
    OpenCommandFile(options, "sync", db, types);
    static auto* worker = new platform::DynamicLibrary;
    auto synchronize = LibraryExport<QmtrSynchronize50sFn>(*worker, WorkerLibraryPath(), "Synchronize50s");
    if (const int64_t shift = TestClockShiftSeconds())
        if (auto hook = reinterpret_cast<void (*)(int64_t)>(worker->Symbol("qmtr_testhook_shift_clock")))
            hook(shift);
    UseWorkerTestSeams(*worker);

    std::vector<Notification> notifications;
    QmtrHostWindow window{ReceiveNotification, &notifications};
    const uint32_t flags = options.flags.count("--auto") ? QMTR_SYNC_AUTOMATIC : 0;
    int32_t changeCount = -1;
    // The call's own CPU, apart from starting the process and loading the
    // libraries, which a host that keeps its plug-ins loaded pays once.
    const double cpuBefore = ProcessCpuMs();
    const HRESULT result = synchronize(&window, kHostVersion, QMTR_FORMAT_VERSION, QMTR_FORMAT_VERSION, &db, &types,
                                       options.flags.count("--events-changed") ? 1 : 0,
                                       options.flags.count("--tasks-changed") ? 1 : 0, flags, &changeCount);

    const std::string message = Utf8(GetUserMessageForCode(result, TRUE));
    std::fprintf(out, "result %s %s\n", CodeText(result).c_str(), result == S_OK ? "success" : message.c_str());
    std::fprintf(out, "changes %d\n", changeCount);
    std::fprintf(out, "cpu ms %.1f\n", ProcessCpuMs() - cpuBefore);
    for (const auto& n : notifications)
        std::fprintf(out, "notification %s %lu %ld\n", CodeText(static_cast<HRESULT>(n.message)).c_str(),
                     static_cast<unsigned long>(n.wParam), static_cast<long>(n.lParam));
    std::fprintf(out, "log %s\n", Utf8(GetLogFilePath(0)).c_str());
    if (const int stageEnds = WorkerStageEnds(*worker); stageEnds >= 0)
        std::fprintf(out, "stage ends %d\n", stageEnds);
    db.Close();
    return FAILED(result) ? kExitFailure : 0;
}

// ---- settings

int Settings(const Options& options, FILE* out)
{
    CDbManager db;
    CItemTypeMan types;
    OpenCommandFile(options, "settings", db, types);
    static auto* library = new platform::DynamicLibrary;
    const std::string libraryPath = InterfaceLibraryPath();
    auto display = LibraryExport<decltype(&DisplaySettings50s)>(*library, libraryPath, "DisplaySettings50s");
    // With --screenshot the library's script plays the user: a picture of every
    // page and of every box, each answered with its default button.
    const auto pictures = ValueOf(options, "--screenshot");
    if (pictures) {
        auto begin = reinterpret_cast<void (*)(const char*, const char*, const int*, int)>(
            library->Symbol("qmtr_testhook_ui_begin"));
        auto visitPages = reinterpret_cast<void (*)(int)>(library->Symbol("qmtr_testhook_ui_visit_pages"));
        if (!begin || !visitPages)
            throw CommandError{kExitFailure, libraryPath + " has no test hooks"};
        std::filesystem::create_directories(*pictures);
        begin(pictures->c_str(), "host", nullptr, 0);
        visitPages(options.flags.count("--ok") ? 1 : 0);
    }
    // Opening the file marked everything changed; the host has taken that in
    // before it shows the sheet, so what is marked afterwards is the sheet's.
    db.SetChangeFlags(1, 0, FALSE);
    const HRESULT result = display(nullptr, kHostVersion, QMTR_FORMAT_VERSION, QMTR_FORMAT_VERSION, &db, &types);
    std::fprintf(out, "result %s\n", CodeText(result).c_str());
    std::fprintf(out, "changed %s\n", db.GetChangeWord(0) != 0 || db.GetChangeWord(1) != 0 ? "yes" : "no");
    if (pictures) {
        auto record = reinterpret_cast<int (*)(char*, int)>(library->Symbol("qmtr_testhook_ui_record"));
        std::string text(static_cast<size_t>(record(nullptr, 0)) + 1, '\0');
        record(text.data(), static_cast<int>(text.size()));
        for (size_t at = 0; (at = text.find("picture\t", at)) != std::string::npos; at += 8)
            std::fprintf(out, "screenshot %s\n", text.substr(at + 8, text.find('\n', at) - at - 8).c_str());
    }
    db.Close();
    return result == S_OK || result == E_BAD_ARGUMENTS ? 0 : kExitFailure;
}

// ---- connect

size_t CollectHeader(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The value of a query parameter of a URL, percent-decoded; empty when missing.
std::string QueryValue(const std::string& url, const std::string& name)
{
    const size_t query = url.find('?');
    if (query == std::string::npos)
        return {};
    size_t pos = query + 1;
    while (pos < url.size()) {
        const size_t end = std::min(url.find('&', pos), url.size());
        const std::string pair = url.substr(pos, end - pos);
        if (pair.rfind(name + "=", 0) == 0) {
            int length = 0;
            char* decoded = curl_easy_unescape(nullptr, pair.c_str() + name.size() + 1, 0, &length);
            std::string value(decoded ? decoded : "", decoded ? static_cast<size_t>(length) : 0);
            curl_free(decoded);
            return value;
        }
        pos = end + 1;
    }
    return {};
}

// Asks the accounts server for the authorization link as a browser would, and
// takes the code from its redirect (the stand-in grants at once).
std::string RequestAuthorizationCode(CServiceGCal& service)
{
    char* redirect = curl_easy_escape(nullptr, kRedirectUri, 0);
    const std::string link = Utf8(service.BuildAuthorizationUrl()) + "&redirect_uri=" + redirect;
    curl_free(redirect);

    CURL* curl = curl_easy_init();
    if (!curl)
        throw CommandError{kExitFailure, "no HTTP client"};
    std::string headers;
    curl_easy_setopt(curl, CURLOPT_URL, link.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    const CURLcode code = curl_easy_perform(curl);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    const std::string target = location ? location : "";
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        throw CommandError{kExitFailure, std::string("authorization link failed: ") + curl_easy_strerror(code)};
    if (target.rfind(kRedirectUri, 0) != 0)
        throw CommandError{kExitFailure, "the accounts server did not send the browser back"};
    if (QueryValue(target, "state") != service.GetAuthorizationState())
        throw CommandError{kExitFailure, "the authorization came back with another state"};
    if (!QueryValue(target, "error").empty())
        throw CommandError{kExitFailure, "authorization refused: " + QueryValue(target, "error")};
    const std::string authorizationCode = QueryValue(target, "code");
    if (authorizationCode.empty())
        throw CommandError{kExitFailure, "the redirect carried no authorization code"};
    return authorizationCode;
}

// The name Google gives a calendar ("summary") or task list ("title").
WString ListName(CServiceGCal& service, const std::string& url, const char* member, const std::string& what)
{
    std::string body;
    uint32_t status = 0;
    COleDateTime serverDate;
    const HRESULT hr = service.GetWithServerDate(url, &serverDate, &body, &status);
    if (FAILED(hr))
        Fail(hr, what);
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember(member) || !document[member].IsString())
        return WString();
    return platform::ToUtf16Lenient(document[member].GetString());
}

int Connect(const Options& options, FILE* out)
{
    if (options.positional.size() != 1)
        throw CommandError{kExitUsage, "connect needs one data file"};
    const auto calendar = ValueOf(options, "--calendar");
    if (!calendar || calendar->empty())
        throw CommandError{kExitUsage, "connect needs --calendar ID"};
    const auto taskList = ValueOf(options, "--tasklist");

    CDbManager db;
    CItemTypeMan types;
    OpenDataFile(db, types, options.positional[0], ValueOf(options, "--password"));
    const WString path = db.GetPath();
    db.Close();

    SetAppRegistryKey(GetProductString(PS_MAKER_NAME));
    CServiceGCal service;
    HRESULT hr = LoadNetworkSettings(service);
    if (FAILED(hr))
        Fail(hr, "network settings");
    service.InitCurl();
    const std::string code = RequestAuthorizationCode(service);
    hr = service.ExchangeAuthorizationCode(code, kRedirectUri);
    if (FAILED(hr))
        Fail(hr, "code exchange");

    CGoogleAccountInfo account;
    account.accountKey = MakeAccountKey(path);
    service.GetTokens(account.accessToken, account.refreshToken);
    account.grantedScopes = platform::ToUtf16(service.GetGrantedScopes());
    // A list the grant leaves out cannot be named; it is bound by its id, as the settings sheet keeps it.
    account.calendarId = platform::ToUtf16(*calendar);
    account.calendarName =
        service.IsScopeGranted(GoogleScope::Calendar)
            ? ListName(service, service.GetCalendarUrl(account.calendarId) + "?fields=summary", "summary", "calendar")
            : account.calendarId;
    if (taskList && !taskList->empty()) {
        account.taskListId = platform::ToUtf16(*taskList);
        account.taskListName =
            service.IsScopeGranted(GoogleScope::Tasks)
                ? ListName(service, service.GetTaskListUrl(account.taskListId) + "?fields=title", "title", "task list")
                : account.taskListId;
    }
    // a record that cannot be protected is stored empty: read it back to be sure
    CGoogleAccountInfo stored;
    if (!WriteAccountRecord(account) || !ReadAccountRecord(account.accountKey, stored))
        throw CommandError{kExitFailure, "the account record could not be stored"};
    WriteSettingText(settings::Path, path, account.accountKey);

    std::fprintf(out, "connected %s\n", Utf8(account.accountKey).c_str());
    for (const auto& [scope, name] :
         {std::pair{GoogleScope::Calendar, "Google Calendar"}, std::pair{GoogleScope::Tasks, "Google Tasks"}})
        if (!service.IsScopeGranted(scope))
            std::fprintf(out, "not granted: %s\n", name);
    std::fprintf(out, "calendar %s \"%s\"\n", Utf8(account.calendarId).c_str(), Utf8(account.calendarName).c_str());
    if (!account.taskListId.empty())
        std::fprintf(out, "task list %s \"%s\"\n", Utf8(account.taskListId).c_str(),
                     Utf8(account.taskListName).c_str());
    return 0;
}

// ---- stop

int Stop(const Options& options, FILE* out)
{
    if (!options.positional.empty())
        throw CommandError{kExitUsage, "stop takes no data file"};
    uint32_t error = 0;
    auto event = platform::StopEvent::Create(kStopEventName, error);
    if (!event)
        throw CommandError{kExitFailure, "cannot open the stop event: " + std::to_string(error)};
    if (options.flags.count("--reset")) {
        event->Reset();
        std::fprintf(out, "%s\n", "stop event reset");
    } else {
        event->Set();
        std::fprintf(out, "%s\n", "stop event set");
    }
    return 0;
}

// ---- the installer's and the settings sheet's values

int Install(const Options& options, FILE* out)
{
    if (!options.positional.empty())
        throw CommandError{kExitUsage, "install takes no data file"};
    for (const auto& name : standin::host::WriteInstallValues(options.values))
        std::fprintf(out, "%s written\n", name.c_str());
    return 0;
}

int Setting(const Options& options)
{
    if (options.positional.size() != 2)
        throw CommandError{kExitUsage, "setting needs NAME VALUE"};
    standin::host::WriteNamedSetting(options.positional[0], options.positional[1], ValueOf(options, "--file"));
    return 0;
}

}  // namespace

const char kSyncCommandsUsage[] =
    "       qmtr-host sync FILE [--password P] [--auto] [--events-changed] [--tasks-changed]\n"
    "       qmtr-host connect FILE --calendar ID [--tasklist ID] [--password P]\n"
    "       qmtr-host stop [--reset]\n"
    "       qmtr-host install [--google-accounts URL] [--google-api HOST] [--client-id ID] [--client-secret S]\n"
    "                 [--stamp S] [--product-site URL] [--host-site URL]\n"
    "       qmtr-host setting NAME VALUE [--file FILE]\n"
    "       qmtr-host settings FILE [--password P] [--screenshot DIR [--ok]]\n";

int RunSyncCommand(const std::vector<std::string>& arguments, FILE* out, FILE* err)
{
    if (arguments.empty())
        return -1;
    const std::string& command = arguments[0];
    try {
        if (command == "sync")
            return Sync(ParseOptions(arguments, {"--password"}, {"--auto", "--events-changed", "--tasks-changed"}),
                        out);
        if (command == "connect")
            return Connect(ParseOptions(arguments, {"--calendar", "--tasklist", "--password"}, {}), out);
        if (command == "stop")
            return Stop(ParseOptions(arguments, {}, {"--reset"}), out);
        if (command == "install")
            return Install(ParseOptions(arguments,
                                        {"--google-accounts", "--google-api", "--client-id", "--client-secret",
                                         "--stamp", "--product-site", "--host-site"},
                                        {}),
                           out);
        if (command == "setting")
            return Setting(ParseOptions(arguments, {"--file"}, {}));
        if (command == "settings")
            return Settings(ParseOptions(arguments, {"--password", "--screenshot"}, {"--ok"}), out);
    } catch (const CommandError& e) {
        std::fprintf(err, "qmtr-host: %s\n", e.text.c_str());
        if (e.exitCode == kExitUsage)
            std::fprintf(err, "usage:\n%s", kSyncCommandsUsage);
        return e.exitCode;
    } catch (const standin::host::SettingError& e) {
        std::fprintf(err, "qmtr-host: %s\n", e.text.c_str());
        if (e.usage)
            std::fprintf(err, "usage:\n%s", kSyncCommandsUsage);
        return e.usage ? kExitUsage : kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(err, "qmtr-host: %s\n", e.what());
        return kExitFailure;
    }
    return -1;
}
