#include "standins/host/HostSettings.h"

#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "platform/Text.h"

#include <cstdlib>
#include <filesystem>

namespace standin::host {

std::vector<std::string> WriteInstallValues(const std::map<std::string, std::string>& values)
{
    const WString key = GetSettingsKeyPath(GetProductString(PS_MAKER_NAME), GetProductKeyName(), u"Install");
    const char* const names[][2] = {{"--google-accounts", "GoogleAccountsUrl"}, {"--google-api", "GoogleApiHost"},
                                    {"--client-id", "OAuthClientId"},           {"--stamp", "Stamp"},
                                    {"--product-site", "ProductSiteUrl"},       {"--host-site", "HostSiteUrl"}};
    std::vector<std::string> written;
    for (const auto& [option, value] : names) {
        if (auto it = values.find(option); it != values.end()) {
            if (RegWriteString(GetInstallRootKey(), key, platform::ToUtf16(value), platform::ToUtf16(it->second)) != 0)
                throw SettingError{false, std::string("cannot write ") + value};
            written.emplace_back(value);
        }
    }
    // The client secret is kept protected, as the account record is, never in the clear.
    if (auto it = values.find("--client-secret"); it != values.end()) {
        if (!WriteInstallSecret(settings::InstallClientSecret, platform::ToUtf16(it->second)))
            throw SettingError{false, "cannot write OAuthClientSecret"};
        written.emplace_back("OAuthClientSecret");
    }
    return written;
}

void WriteNamedSetting(const std::string& name, const std::string& value, const std::optional<std::string>& file)
{
    SetAppRegistryKey(GetProductString(PS_MAKER_NAME));
    const WString wideName = platform::ToUtf16(name);
    const SettingKey* key = FindSettingKey(wideName, file ? SettingSection::PerFile : SettingSection::Global);
    if (!key)
        key = FindSettingKey(wideName, SettingSection::Common);
    if (!key)
        throw SettingError{true, "no such setting: " + name};
    WString accountKey;
    if (key->section == SettingSection::PerFile) {
        if (!file)
            throw SettingError{true, name + " belongs to a data file: give --file"};
        accountKey = MakeAccountKey(platform::ToUtf16(std::filesystem::absolute(*file).string()));
    }
    BOOL written = FALSE;
    if (key->type == SettingType::Dword) {
        char* end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 0);
        if (value.empty() || *end != '\0')
            throw SettingError{true, "not a number: " + value};
        written = WriteSetting(*key, static_cast<int32_t>(number), accountKey);
    } else if (key->type == SettingType::String || key->type == SettingType::ProtectedString) {
        written = WriteSettingText(*key, platform::ToUtf16(value), accountKey);
    }
    if (!written)
        throw SettingError{false, "cannot write " + name};
}

}  // namespace standin::host
