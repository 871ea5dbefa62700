#pragma once

// A Windows INI file ("[section]" lines and "key=value" lines) read as the
// profile-string functions read it: sections and keys found without regard to
// ASCII case, blanks around names and values trimmed, lines starting with ';'
// skipped, the first of two equal keys in a section wins, and a value cut to
// what a 256-character buffer holds. The file is read once; lookups are then
// in memory.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <map>
#include <string>

namespace platform {

class IniFile {
public:
    // Larger files are refused: an INI file of the system is a few hundred kilobytes.
    static constexpr uint64_t kMaxFileBytes = 4u << 20;
    // A value longer than this is cut, as the profile functions cut it at the buffer.
    static constexpr size_t kMaxValueLength = 255;

    // Reads a UTF-8 file (path UTF-8); a failure of the file leaves the object empty.
    HRESULT Load(const std::string& path);
    bool IsLoaded() const { return loaded_; }
    // The value of a key, true when the section holds the key.
    bool GetString(WStringView section, WStringView key, WString& value) const;

private:
    std::map<WString, std::map<WString, WString>> sections_;
    bool loaded_ = false;
};

}  // namespace platform
