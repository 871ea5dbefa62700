#pragma once

// The installer's and the settings sheet's values as `qmtr-host install` and
// `qmtr-host setting` write them. Whole-run tests write them through the same
// code in their own process, so that a setting costs no host process.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin::host {

// A value that cannot be written; usage when the call itself is wrong.
struct SettingError {
    bool usage;
    std::string text;
};

// The installer's values by the install command's option names ("--google-accounts",
// "--client-secret", ...); the names of the values written, in order.
std::vector<std::string> WriteInstallValues(const std::map<std::string, std::string>& values);

// One setting by its name; a data file's own when file is given.
void WriteNamedSetting(const std::string& name, const std::string& value, const std::optional<std::string>& file);

}  // namespace standin::host
