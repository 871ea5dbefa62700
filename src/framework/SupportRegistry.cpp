#include "framework/SupportRegistry.h"

#include "framework/LogMan.h"
#include "platform/Format.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Until the product constants table is in: entries 0, 37 and 50.
constexpr const char16_t* kMakerName = u"Corvane Software";
constexpr const char16_t* kSoftwareLevel = u"SOFTWARE";
constexpr const char16_t* kProductKeyName = u"ZQ SyncGCal";

std::mutex g_appKeyLock;
WString* g_appRegistryKey = nullptr;

WString TextOrNull(WStringView text) { return text.empty() ? WString(u"<null>") : WString(text); }

// The text of a REG_SZ value: 2 bytes per character, cut at the first zero
// (with or without a stored terminator).
WString TextFromBytes(const std::vector<uint8_t>& data)
{
    WString text;
    text.reserve(data.size() / 2);
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

std::vector<uint8_t> BytesFromText(WStringView text, bool terminator)
{
    std::vector<uint8_t> data;
    data.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        data.push_back(static_cast<uint8_t>(c & 0xFF));
        data.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminator) {
        data.push_back(0);
        data.push_back(0);
    }
    return data;
}

void LogRegistryError(uint32_t error, const char* file, int line)
{
    CLogMan::LogError(GetThreadLog(), static_cast<HRESULT>(error), u"", u"", LOG_LEVEL_ERROR, file, line);
}
#define LOG_REG_ERROR(error) LogRegistryError((error), __FILE__, __LINE__)

// Opens for reading; logs every failure but a missing key.
uint32_t OpenForRead(platform::RegKey& key, HKEY root, WStringView path, const char* file, int line)
{
    uint32_t error = key.Open(root, path);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
        LogRegistryError(error, file, line);
    return error;
}

// Reads a value; logs every failure but a missing key or value.
bool ReadValue(HKEY root, WStringView path, WStringView name, DWORD& type, std::vector<uint8_t>& data,
               const char* file, int line)
{
    platform::RegKey key;
    if (OpenForRead(key, root, path, file, line) != ERROR_SUCCESS)
        return false;
    uint32_t error = key.QueryValue(name, type, data);
    if (error != ERROR_SUCCESS) {
        if (error != ERROR_FILE_NOT_FOUND)
            LogRegistryError(error, file, line);
        return false;
    }
    return true;
}

// Create, set, close; a failure names the value and its length, never its data.
uint32_t WriteValue(HKEY root, WStringView path, WStringView name, DWORD type, const std::vector<uint8_t>& data,
                    const char* file, int line)
{
    platform::RegKey key;
    uint32_t error = key.Create(root, path);
    if (error != ERROR_SUCCESS)
        LogRegistryError(error, file, line);
    else if ((error = key.SetValue(name, type, data)) != ERROR_SUCCESS)
        LogRegistryError(error, file, line);
    if (error != ERROR_SUCCESS) {
        CLogMan::LogMessage(GetThreadLog(),
                            platform::FormatW(u"%IX %s %s %u 0", reinterpret_cast<uintptr_t>(root),
                                              TextOrNull(path), TextOrNull(name),
                                              static_cast<unsigned>(data.size())),
                            LOG_LEVEL_ERROR, file, line);
    }
    return error;
}

WString ProfileSectionPath(WStringView section)
{
    WString path = GetSettingsKeyPath();
    if (!section.empty()) {
        path += u'\\';
        path += section;
    }
    return path;
}

}  // namespace

void SetAppRegistryKey(WStringView maker)
{
    std::lock_guard guard(g_appKeyLock);
    if (!g_appRegistryKey)
        g_appRegistryKey = new WString;
    g_appRegistryKey->assign(maker);
}

WString GetAppRegistryKey()
{
    std::lock_guard guard(g_appKeyLock);
    return g_appRegistryKey && !g_appRegistryKey->empty() ? *g_appRegistryKey : WString(kMakerName);
}

WString GetSettingsKeyPath(WStringView maker, WStringView product, WStringView subKey)
{
    WString path = kSoftwareLevel;
    path += u'\\';
    path += maker.empty() ? GetAppRegistryKey() : WString(maker);
    path += u'\\';
    path += product.empty() ? WStringView(kProductKeyName) : product;
    if (!subKey.empty()) {
        path += u'\\';
        path += subKey;
    }
    return path;
}

WString GetSettingsKeyPath(WStringView subKey) { return GetSettingsKeyPath({}, {}, subKey); }

HKEY GetSettingsRootKey() { return HKEY_CURRENT_USER; }
HKEY GetInstallRootKey() { return HKEY_LOCAL_MACHINE; }

DWORD RegReadDword(HKEY root, WStringView key, WStringView name, DWORD defaultValue, BOOL)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    if (!ReadValue(root, key, name, type, data, __FILE__, __LINE__))
        return defaultValue;
    if (type != REG_DWORD || data.size() != sizeof(DWORD))
        return defaultValue;
    return static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) | (static_cast<DWORD>(data[2]) << 16) |
           (static_cast<DWORD>(data[3]) << 24);
}

ULONGLONG RegReadQword(HKEY root, WStringView key, WStringView name, ULONGLONG defaultValue, BOOL)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    if (!ReadValue(root, key, name, type, data, __FILE__, __LINE__))
        return defaultValue;
    if (type != REG_QWORD || data.size() != sizeof(ULONGLONG))
        return defaultValue;
    ULONGLONG value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | data[static_cast<size_t>(i)];
    return value;
}

void RegReadString(WString& text, HKEY root, WStringView key, WStringView name, WStringView defaultValue, BOOL)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    if (!ReadValue(root, key, name, type, data, __FILE__, __LINE__) || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        text.assign(defaultValue);
        return;
    }
    text = TextFromBytes(data);
    if (type == REG_EXPAND_SZ)
        text = ExpandEnvironmentText(text);
}

BOOL RegReadValue(HKEY root, WStringView key, WStringView name, std::vector<uint8_t>& data)
{
    data.clear();
    platform::RegKey handle;
    uint32_t error = handle.Open(root, key);
    if (error != ERROR_SUCCESS) {
        LOG_REG_ERROR(error);
        return FALSE;
    }
    DWORD type = REG_NONE;
    error = handle.QueryValue(name, type, data);
    if (error != ERROR_SUCCESS) {
        LOG_REG_ERROR(error);
        data.clear();
        return FALSE;
    }
    return TRUE;
}

uint32_t RegWriteBinary(HKEY root, WStringView key, WStringView name, const void* data, DWORD size)
{
    std::vector<uint8_t> bytes;
    if (data && size)
        bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return WriteValue(root, key, name, REG_BINARY, bytes, __FILE__, __LINE__);
}

uint32_t RegWriteDword(HKEY root, WStringView key, WStringView name, DWORD value)
{
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return WriteValue(root, key, name, REG_DWORD, bytes, __FILE__, __LINE__);
}

uint32_t RegWriteString(HKEY root, WStringView key, WStringView name, WStringView text)
{
    return WriteValue(root, key, name, REG_SZ, BytesFromText(text, false), __FILE__, __LINE__);
}

BOOL RegDeleteSettingsValue(HKEY root, WStringView key, WStringView name)
{
    platform::RegKey handle;
    uint32_t error = handle.Open(root, key);
    if (error != ERROR_SUCCESS) {
        LOG_REG_ERROR(error);  // also a missing key
        return FALSE;
    }
    error = handle.DeleteValue(name);
    if (error != ERROR_SUCCESS) {
        if (error != ERROR_FILE_NOT_FOUND)
            LOG_REG_ERROR(error);
        return FALSE;
    }
    return TRUE;
}

BOOL RegKeyExists(HKEY root, WStringView key)
{
    platform::RegKey handle;
    return OpenForRead(handle, root, key, __FILE__, __LINE__) == ERROR_SUCCESS ? TRUE : FALSE;
}

UINT GetProfileInt(WStringView section, WStringView entry, int defaultValue)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    if (!ReadValue(HKEY_CURRENT_USER, ProfileSectionPath(section), entry, type, data, __FILE__, __LINE__) ||
        type != REG_DWORD || data.size() != sizeof(DWORD))
        return static_cast<UINT>(defaultValue);
    return static_cast<UINT>(data[0]) | (static_cast<UINT>(data[1]) << 8) | (static_cast<UINT>(data[2]) << 16) |
           (static_cast<UINT>(data[3]) << 24);
}

BOOL WriteProfileInt(WStringView section, WStringView entry, int value)
{
    return RegWriteDword(HKEY_CURRENT_USER, ProfileSectionPath(section), entry, static_cast<DWORD>(value)) ==
                   ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

WString GetProfileString(WStringView section, WStringView entry, WStringView defaultValue)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    if (!ReadValue(HKEY_CURRENT_USER, ProfileSectionPath(section), entry, type, data, __FILE__, __LINE__) ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return WString(defaultValue);
    return TextFromBytes(data);
}

BOOL WriteProfileString(WStringView section, const char16_t* entry, const char16_t* value)
{
    if (!entry) {
        if (section.empty())
            return FALSE;
        platform::RegKey app;
        uint32_t error = app.Open(HKEY_CURRENT_USER, GetSettingsKeyPath());
        if (error == ERROR_SUCCESS)
            error = app.DeleteSubKeyTree(section);
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
            LOG_REG_ERROR(error);
        return error == ERROR_SUCCESS ? TRUE : FALSE;
    }
    if (!value) {
        platform::RegKey key;
        uint32_t error = key.Open(HKEY_CURRENT_USER, ProfileSectionPath(section));
        if (error == ERROR_SUCCESS)
            error = key.DeleteValue(entry);
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
            LOG_REG_ERROR(error);
        return error == ERROR_SUCCESS ? TRUE : FALSE;
    }
    // Written with its terminating zero, as the profile functions always have.
    return WriteValue(HKEY_CURRENT_USER, ProfileSectionPath(section), entry, REG_SZ,
                      BytesFromText(value, true), __FILE__, __LINE__) == ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

BOOL DeleteProfileValue(WStringView section, WStringView entry)
{
    WString name(entry);
    return WriteProfileString(section, name.c_str(), nullptr);
}

BOOL DeleteProfileSection(WStringView section) { return WriteProfileString(section, nullptr, nullptr); }

WString ExpandEnvironmentText(WStringView text)
{
    WString out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find(u'%', i);
        if (open == WStringView::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        size_t close = text.find(u'%', open + 1);
        if (close == WStringView::npos) {
            out.append(text.substr(open));
            break;
        }
        WStringView name = text.substr(open + 1, close - open - 1);
        std::string narrow = platform::ToUtf8(name);
        const char* value = name.empty() || narrow.empty() ? nullptr : std::getenv(narrow.c_str());
        if (value)
            out += platform::ToUtf16Lenient(value);
        else
            out.append(text.substr(open, close - open + 1));  // an unknown name stays as it is
        i = close + 1;
    }
    return out;
}
