// Writes the time-zone map "tzi.ini" from ICU's Windows-zone mapping (the
// CLDR data in libicu): section "TZName" takes every IANA name ICU knows,
// aliases included, to its Windows zone key name; section "TZDefault" takes
// every Windows zone key name to its main IANA location.
//
// Usage: make_time_zone_map <output file>

#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

std::string ToUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
    if (U_FAILURE(status) || !ids) {
        std::fprintf(stderr, "ICU lists no time zones: %s\n", u_errorName(status));
        return 1;
    }
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> defaults;
    while (const icu::UnicodeString* id = ids->snext(status)) {
        if (U_FAILURE(status))
            break;
        icu::UnicodeString windowsId;
        UErrorCode mapStatus = U_ZERO_ERROR;
        icu::TimeZone::getWindowsID(*id, windowsId, mapStatus);
        if (U_FAILURE(mapStatus) || windowsId.isEmpty())
            continue;
        const std::string windows = ToUtf8(windowsId);
        names[ToUtf8(*id)] = windows;
        if (defaults.count(windows))
            continue;
        icu::UnicodeString location;
        UErrorCode locationStatus = U_ZERO_ERROR;
        icu::TimeZone::getIDForWindowsID(windowsId, "001", location, locationStatus);
        if (U_SUCCESS(locationStatus) && !location.isEmpty())
            defaults[windows] = ToUtf8(location);
    }
    if (U_FAILURE(status) || names.empty()) {
        std::fprintf(stderr, "ICU's Windows-zone mapping is empty: %s\n", u_errorName(status));
        return 1;
    }

    FILE* file = std::fopen(argv[1], "w");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(file, "; Google (IANA) time-zone names and Windows time zones, from ICU %s.\r\n", U_ICU_VERSION);
    std::fprintf(file, "[TZName]\r\n");
    for (const auto& [iana, windows] : names)
        std::fprintf(file, "%s=%s\r\n", iana.c_str(), windows.c_str());
    std::fprintf(file, "\r\n[TZDefault]\r\n");
    for (const auto& [windows, iana] : defaults)
        std::fprintf(file, "%s=%s\r\n", windows.c_str(), iana.c_str());
    if (std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
