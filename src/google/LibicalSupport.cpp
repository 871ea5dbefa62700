#include "google/LibicalSupport.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportRegistry.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>

namespace {

struct BindingState {
    platform::DynamicLibrary library;
    LibicalEntryPoints table;
    std::atomic<bool> loaded{false};
    int loadCount = 0;
    std::atomic<DWORD> lastLoadError{0};
    std::atomic<DWORD> option{0};
    std::string forcedPath;
};

BindingState& State()
{
    static BindingState state;
    return state;
}

// Looks every name up; returns the first one the library lacks, or null.
const char* FillTable(const platform::DynamicLibrary& library, LibicalEntryPoints& table)
{
    const char* missing = nullptr;
#define QMTR_LIBICAL_LOOKUP(name)                                               \
    table.name = reinterpret_cast<decltype(table.name)>(library.Symbol(#name)); \
    if (!table.name && !missing)                                                \
        missing = #name;
    QMTR_LIBICAL_ENTRY_POINTS(QMTR_LIBICAL_LOOKUP)
#undef QMTR_LIBICAL_LOOKUP
    return missing;
}

}  // namespace

DWORD GetLibicalVersionOf(const std::string& sharedObjectName)
{
    const std::string prefix = "libical.so.";
    if (sharedObjectName.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const char* first = sharedObjectName.data() + prefix.size();
    const char* last = sharedObjectName.data() + sharedObjectName.size();
    DWORD major = 0;
    auto [end, error] = std::from_chars(first, last, major);
    if (error != std::errc() || end == first || (end != last && *end != '.'))
        return 0;
    return major == 3 ? kLibicalExpectedVersion : major;
}

void LoadLibical()
{
    BindingState& state = State();
    if (state.loaded) {
        ++state.loadCount;
        return;
    }
    const std::string path = state.forcedPath.empty() ? kLibicalLibraryName : state.forcedPath;
    const WString pathText = platform::ToUtf16Lenient(path);

    uint32_t error = state.library.Open(path);
    if (error != ERROR_SUCCESS) {
        state.lastLoadError = error;
        LOG_ERROR_TEXT(static_cast<HRESULT>(error), pathText);
        LOG_MESSAGE(platform::ToUtf16Lenient(state.library.LastErrorText()), LOG_LEVEL_ERROR);
        return;
    }

    // libical 3.x exports no version function; the name the library gives itself
    // stands in for it.
    DWORD version = GetLibicalVersionOf(state.library.SharedObjectName());
    const char* missing = FillTable(state.library, state.table);
    DWORD refusal = 0;
    if (version != kLibicalExpectedVersion) {
        LOG_ERROR_TEXT(static_cast<HRESULT>(version), pathText);
        LOG_ERROR(static_cast<HRESULT>(kLibicalExpectedVersion));
        refusal = static_cast<DWORD>(E_LIBICAL_VERSION_MISMATCH);
    } else if (missing) {
        LOG_ERROR_TEXT(E_LIBICAL_ENTRY_MISSING, platform::ToUtf16Lenient(missing));
        LOG_ERROR(static_cast<HRESULT>(kLibicalExpectedVersion));
        refusal = static_cast<DWORD>(E_LIBICAL_ENTRY_MISSING);
    }
    if (refusal != 0) {
        state.table = LibicalEntryPoints();
        state.library.Close();
        state.lastLoadError = refusal;
        return;
    }
    state.lastLoadError = 0;
    ++state.loadCount;
    state.loaded = true;
}

icalcomponent* IcalParsedTexts::Parse(const std::string& text)
{
    // Bounded: a calendar of distinct rules starts over now and then.
    constexpr size_t kMaxTexts = 512;
    const auto found = parsed_.find(text);
    if (found != parsed_.end())
        return found->second;
    icalcomponent* component = Libical().icalparser_parse_string(text.c_str());
    if (!component)
        return nullptr;
    if (parsed_.size() >= kMaxTexts)
        Clear();
    try {
        parsed_.emplace(text, component);
    } catch (...) {
        Libical().icalcomponent_free(component);
        throw;
    }
    return component;
}

void IcalParsedTexts::Clear()
{
    for (const auto& [text, component] : parsed_)
        Libical().icalcomponent_free(component);
    parsed_.clear();
}

void UnloadLibical()
{
    BindingState& state = State();
    if (!state.loaded)
        return;
    if (--state.loadCount > 0)
        return;
    state.loaded = false;
    // The library's zone list and this thread's text buffers would outlive it.
    state.table.icaltimezone_free_builtin_timezones();
    state.table.icalmemory_free_ring();
    state.table = LibicalEntryPoints();
    state.library.Close();
}

void ReadLibicalOption()
{
    // No operation of the binding consults the option; it is only kept.
    State().option = RegReadDword(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings"), u"P70", 1);
}

bool IsLibicalLoaded() { return State().loaded; }
DWORD GetLibicalLoadError() { return State().lastLoadError; }
DWORD GetLibicalOption() { return State().option; }
const LibicalEntryPoints& Libical() { return State().table; }

void SetLibicalPathForTest(const std::string& path) { State().forcedPath = path; }

WString GetLibicalVersionText()
{
    if (!IsLibicalLoaded())
        return FourPartVersion("");
    // libical tells its version only through the name of its file.
    std::string version;
    std::string file = State().library.FilePath();
    char resolved[PATH_MAX];
    if (!file.empty() && realpath(file.c_str(), resolved))
        file = resolved;  // libical.so.3 is a link to libical.so.3.0.16
    const size_t so = file.rfind(".so.");
    if (so != std::string::npos)
        version = file.substr(so + 4);
    return FourPartVersion(version);
}

std::vector<LinkedLibraryVersion> GetComponentVersions()
{
    std::vector<LinkedLibraryVersion> list = GetLinkedLibraryVersions();
    if (IsLibicalLoaded())
        list.push_back({u"libical", GetLibicalVersionText()});
    return list;
}

std::string GetCustomPropertyName(int kind)
{
    static const char* const kNames[] = {
        "ITEMTYPE", "HIDDEN", "LOCKED", "SHOWTIMEAS", "IMPORTANCE", "STATUS",
        "DEL-CMPL", "R-TOP",  "R-DSO",  "TAGS",       "CALCAGE",
    };
    constexpr int kOwnCount = static_cast<int>(sizeof kNames / sizeof kNames[0]);
    if (kind >= 0 && kind < kOwnCount)
        return std::string("X-CORVANESOFT-") + kNames[kind];
    if (kind == 11)
        return "X-MICROSOFT-CDO-BUSYSTATUS";
    if (kind == 12)
        return "X-MICROSOFT-CDO-IMPORTANCE";
    return {};
}
