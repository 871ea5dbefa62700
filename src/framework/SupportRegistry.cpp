/*
 * Reads and writes settings in the registry through platform::RegKey, logging failures with the
 * caller's file and line, and exports a key tree as REGEDIT4 text. Values pass through byte
 * vectors: strings as little-endian UTF-16, integers as little-endian bytes, and protected strings
 * sealed by platform::ProtectData. Settings paths join the software key, the maker name from
 * SetAppRegistryKey (or the product maker name) and the product key name. The profile functions
 * work under that path in HKEY_CURRENT_USER. The export walks subkeys depth first and leaves out
 * the secret value names.
 */
#include "framework/SupportRegistry.h"

#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/TextConversions.h"
#include "platform/Crypto.h"
#include "platform/DataProtection.h"
#include "platform/Format.h"

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The lock guards the lazily allocated maker name, which SetAppRegistryKey writes and
// GetAppRegistryKey reads.
std::mutex g_appKeyLock;
WString* g_appRegistryKey = nullptr;

// Lets log lines show an empty path or name visibly.
WString TextOrNull(WStringView text) { return text.empty() ? WString(u"<null>") : WString(text); }

// The text of a REG_SZ value: 2 bytes per character, cut at the first zero
// (with or without a stored terminator).
WString TextFromBytes(const std::vector<uint8_t>& data)
{
    WString text;
    text.reserve(data.size() / 2);
    // Each pair of bytes is one little-endian unit, so {0x41, 0x00, 0x42, 0x00, 0, 0} gives "AB".
    // A trailing odd byte is ignored.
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
    // The terminator flag adds two zero bytes. The profile writer asks for them; RegWriteString
    // does not.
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

// A damaged user hive was moved aside and a fresh one started: said once.
void LogDamagedHive(const std::string& path, const std::string& movedTo)
{
    CLogMan::LogError(GetThreadLog(), HRESULT_FROM_WIN32(ERROR_BADDB), platform::ToUtf16Lenient(path),
                      u"moved to " + platform::ToUtf16Lenient(movedTo), LOG_LEVEL_WARNING, __FILE__, __LINE__);
}

// Initialising this constant registers the handler during static initialisation; the comma
// expression lets the call yield a bool.
[[maybe_unused]] const bool g_damagedHiveHandlerSet = (platform::SetDamagedHiveHandler(&LogDamagedHive), true);

void LogRegistryError(uint32_t error, const char* file, int line)
{
    CLogMan::LogError(GetThreadLog(), static_cast<HRESULT>(error), u"", u"", LOG_LEVEL_ERROR, file, line);
}
#define LOG_REG_ERROR(error) LogRegistryError((error), __FILE__, __LINE__)

// Opens for reading; logs every failure but a missing key.
uint32_t OpenForRead(platform::RegKey& key, HKEY root, WStringView path, const char* file, int line)
{
    // A missing key is returned without logging, so callers can fall back to their defaults
    // quietly.
    uint32_t error = key.Open(root, path);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
        LogRegistryError(error, file, line);
    return error;
}

// Reads a value; logs every failure but a missing key or value.
bool ReadValue(HKEY root, WStringView path, WStringView name, DWORD& type, std::vector<uint8_t>& data, const char* file,
               int line)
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
    // The value is set only when the key was created or opened. Either failure is logged with its
    // code before the summary line below.
    uint32_t error = key.Create(root, path);
    if (error != ERROR_SUCCESS)
        LogRegistryError(error, file, line);
    else if ((error = key.SetValue(name, type, data)) != ERROR_SUCCESS)
        LogRegistryError(error, file, line);
    if (error != ERROR_SUCCESS) {
        // The summary gives the root handle in hex, the path, the name and the byte count, so the
        // value's data never reaches the log.
        CLogMan::LogMessage(GetThreadLog(),
                            platform::FormatW(u"%IX %s %s %u 0", reinterpret_cast<uintptr_t>(root), TextOrNull(path),
                                              TextOrNull(name), static_cast<unsigned>(data.size())),
                            LOG_LEVEL_ERROR, file, line);
    }
    return error;
}

WString ProfileSectionPath(WStringView section)
{
    // An empty section leaves the settings key itself as the target.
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
    // Allocated on first use; later calls overwrite the same string.
    if (!g_appRegistryKey)
        g_appRegistryKey = new WString;
    g_appRegistryKey->assign(maker);
}

WString GetAppRegistryKey()
{
    std::lock_guard guard(g_appKeyLock);
    // An unset or empty maker falls back to the product's maker name.
    return g_appRegistryKey && !g_appRegistryKey->empty() ? *g_appRegistryKey
                                                          : WString(GetProductString(PS_MAKER_NAME));
}

WString GetSettingsKeyPath(WStringView maker, WStringView product, WStringView subKey)
{
    // Built as software key, maker, product and then the optional subkey, each joined with a
    // backslash. An empty maker or product argument takes the default.
    WString path = GetProductString(PS_SOFTWARE_KEY);
    path += u'\\';
    path += maker.empty() ? GetAppRegistryKey() : WString(maker);
    path += u'\\';
    path += product.empty() ? WStringView(GetProductKeyName()) : product;
    if (!subKey.empty()) {
        path += u'\\';
        path += subKey;
    }
    return path;
}

WString GetSettingsKeyPath(WStringView subKey) { return GetSettingsKeyPath({}, {}, subKey); }

HKEY GetSettingsRootKey() { return HKEY_CURRENT_USER; }
HKEY GetInstallRootKey() { return HKEY_LOCAL_MACHINE; }

namespace {

// A little-endian integer value of exactly its type and size, else the default.
template <class T>
T ReadInteger(HKEY root, WStringView key, WStringView name, DWORD wantedType, T defaultValue, const char* file,
              int line)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    // A value of the wrong type or size gives the default, as does any read failure.
    if (!ReadValue(root, key, name, type, data, file, line) || type != wantedType || data.size() != sizeof(T))
        return defaultValue;
    T value = 0;
    // Bytes are folded from the last to the first, so {0x01, 0x02, 0x03, 0x04} read as a DWORD
    // gives 0x04030201.
    for (size_t i = sizeof(T); i-- > 0;)
        value = static_cast<T>((value << 8) | data[i]);
    return value;
}

}  // namespace

DWORD RegReadDword(HKEY root, WStringView key, WStringView name, DWORD defaultValue, BOOL)
{
    return ReadInteger<DWORD>(root, key, name, REG_DWORD, defaultValue, __FILE__, __LINE__);
}

ULONGLONG RegReadQword(HKEY root, WStringView key, WStringView name, ULONGLONG defaultValue, BOOL)
{
    return ReadInteger<ULONGLONG>(root, key, name, REG_QWORD, defaultValue, __FILE__, __LINE__);
}

void RegReadString(WString& text, HKEY root, WStringView key, WStringView name, WStringView defaultValue, BOOL)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    // Only the two string types are accepted; any other type, or a failed read, gives the default.
    if (!ReadValue(root, key, name, type, data, __FILE__, __LINE__) || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        text.assign(defaultValue);
        return;
    }
    text = TextFromBytes(data);
    // Only REG_EXPAND_SZ is expanded, after the text has been cut at its first zero.
    if (type == REG_EXPAND_SZ)
        text = ExpandEnvironmentText(text);
}

BOOL RegReadValue(HKEY root, WStringView key, WStringView name, std::vector<uint8_t>& data)
{
    // Cleared here and again on a query failure, so a FALSE return leaves data empty.
    data.clear();
    // Unlike the other reads, a missing key or value is written down too: as
    // its bare number, like every failure here.
    platform::RegKey handle;
    uint32_t error = handle.Open(root, key);
    if (error != ERROR_SUCCESS) {
        CLogMan::LogMessage(GetThreadLog(), platform::FormatW(u"%u", error), LOG_LEVEL_ERROR, __FILE__, __LINE__);
        return FALSE;
    }
    DWORD type = REG_NONE;
    error = handle.QueryValue(name, type, data);
    if (error != ERROR_SUCCESS) {
        CLogMan::LogMessage(GetThreadLog(), platform::FormatW(u"%u", error), LOG_LEVEL_ERROR, __FILE__, __LINE__);
        data.clear();
        return FALSE;
    }
    return TRUE;
}

uint32_t RegWriteBinary(HKEY root, WStringView key, WStringView name, const void* data, DWORD size)
{
    std::vector<uint8_t> bytes;
    // A null pointer or a zero size writes an empty binary value.
    if (data && size)
        bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return WriteValue(root, key, name, REG_BINARY, bytes, __FILE__, __LINE__);
}

uint32_t RegWriteDword(HKEY root, WStringView key, WStringView name, DWORD value)
{
    // Little-endian: 0x12345678 is stored as 78 56 34 12, which is what ReadInteger and
    // GetProfileInt decode.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return WriteValue(root, key, name, REG_DWORD, bytes, __FILE__, __LINE__);
}

uint32_t RegWriteString(HKEY root, WStringView key, WStringView name, WStringView text)
{
    return WriteValue(root, key, name, REG_SZ, BytesFromText(text, false), __FILE__, __LINE__);
}

uint32_t RegWriteProtectedString(HKEY root, WStringView key, WStringView name, WStringView text)
{
    std::vector<uint8_t> plain = BytesFromText(text, false);
    std::vector<uint8_t> sealed;
    const uint32_t error = platform::ProtectData(plain.data(), plain.size(), sealed);
    // The plaintext bytes are wiped whether or not sealing succeeded; only the sealed bytes are
    // written, as REG_BINARY.
    platform::WipeBytes(plain.data(), plain.size());
    if (error != ERROR_SUCCESS) {
        LOG_REG_ERROR(error);
        return error;
    }
    return WriteValue(root, key, name, REG_BINARY, sealed, __FILE__, __LINE__);
}

void RegReadProtectedString(WString& text, HKEY root, WStringView key, WStringView name)
{
    // Cleared first, so every failure leaves an empty string.
    text.clear();
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    if (!ReadValue(root, key, name, type, data, __FILE__, __LINE__))
        return;
    // A plain REG_SZ is accepted as it is, so values stored unprotected still read back.
    if (type == REG_SZ) {
        text = TextFromBytes(data);
        return;
    }
    if (type != REG_BINARY)
        return;
    std::vector<uint8_t> plain;
    if (const uint32_t error = platform::UnprotectData(data.data(), data.size(), plain)) {
        CLogMan::LogError(GetThreadLog(), static_cast<HRESULT>(error), TextOrNull(name), u"", LOG_LEVEL_ERROR, __FILE__,
                          __LINE__);
        return;
    }
    text = TextFromBytes(plain);
    // The decrypted bytes are wiped once they have been copied into text.
    platform::WipeBytes(plain.data(), plain.size());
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
        // A missing value is not logged but still returns FALSE.
        if (error != ERROR_FILE_NOT_FOUND)
            LOG_REG_ERROR(error);
        return FALSE;
    }
    return TRUE;
}

BOOL RegKeyExists(HKEY root, WStringView key)
{
    platform::RegKey handle;
    // Other open failures are logged; a missing key just gives FALSE.
    return OpenForRead(handle, root, key, __FILE__, __LINE__) == ERROR_SUCCESS ? TRUE : FALSE;
}

UINT GetProfileInt(WStringView section, WStringView entry, int defaultValue)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    // Same decoding as RegReadDword, but rooted at HKEY_CURRENT_USER under the section path. The
    // int default is cast, so -1 comes back as 0xFFFFFFFF.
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
    // Unlike RegReadString, this returns REG_EXPAND_SZ text unexpanded.
    return TextFromBytes(data);
}

BOOL WriteProfileString(WStringView section, const char16_t* entry, const char16_t* value)
{
    // A null entry deletes the section's whole subtree; an empty section is refused with FALSE.
    if (!entry) {
        if (section.empty())
            return FALSE;
        platform::RegKey app;
        uint32_t error = app.Open(HKEY_CURRENT_USER, GetSettingsKeyPath());
        if (error == ERROR_SUCCESS)
            error = app.DeleteSubKeyTree(section);
        // A missing key or section goes unlogged but still returns FALSE.
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
            LOG_REG_ERROR(error);
        return error == ERROR_SUCCESS ? TRUE : FALSE;
    }
    // A null value deletes the entry, with the same logging rule.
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
    return WriteValue(HKEY_CURRENT_USER, ProfileSectionPath(section), entry, REG_SZ, BytesFromText(value, true),
                      __FILE__, __LINE__) == ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

BOOL DeleteProfileValue(WStringView section, WStringView entry)
{
    // Copied into a string to get the zero-terminated pointer that WriteProfileString takes; a
    // non-null entry with a null value means delete.
    WString name(entry);
    return WriteProfileString(section, name.c_str(), nullptr);
}

// Passing both as null selects the delete-section branch.
BOOL DeleteProfileSection(WStringView section) { return WriteProfileString(section, nullptr, nullptr); }

WString ExpandEnvironmentText(WStringView text)
{
    WString out;
    size_t i = 0;
    while (i < text.size()) {
        // Each %name% pair is replaced by the environment variable when it is set. With X unset,
        // "%X%y%" stays "%X%y%": the unknown name is kept, then y, then the lone % is copied.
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
        // An empty name, as in %%, is kept literally without a lookup.
        const char* value = name.empty() || narrow.empty() ? nullptr : std::getenv(narrow.c_str());
        if (value)
            out += platform::ToUtf16Lenient(value);
        else
            out.append(text.substr(open, close - open + 1));  // an unknown name stays as it is
        i = close + 1;
    }
    return out;
}

namespace {

// Values an export must never carry: the protected account record, the proxy credentials and the OAuth client secret.
constexpr const char16_t* kSecretValueNames[] = {u"Data7", u"Data6", u"GSPW", u"GSPU", u"OAuthClientSecret"};

// Compared case-insensitively in ASCII, so any casing of these names is left out of an export.
bool IsSecretValueName(WStringView name)
{
    for (const char16_t* secret : kSecretValueNames) {
        if (platform::AsciiLower(name) == platform::AsciiLower(WStringView(secret)))
            return true;
    }
    return false;
}

// Gives the predefined root's name for the export's key headers; any other handle gives UNKNOWN.
const char* RootKeyName(HKEY root)
{
    if (root == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_USERS)
        return "HKEY_USERS";
    if (root == HKEY_PERFORMANCE_DATA)
        return "HKEY_PERFORMANCE_DATA";
    if (root == HKEY_CURRENT_CONFIG)
        return "HKEY_CURRENT_CONFIG";
    if (root == HKEY_DYN_DATA)
        return "HKEY_DYN_DATA";
    return "UNKNOWN";
}

// Text types reach the export in the ANSI code page, as the narrow registry calls give them.
std::string AnsiBytes(const std::vector<uint8_t>& data)
{
    WString units;
    // Pairs of bytes become UTF-16 units, stored zero terminator included, before conversion; an
    // odd last byte is dropped.
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return WideToAnsi(units);
}

// Backslash and double quote escaped, bytes outside printable ASCII as \xx.
std::string EscapeText(std::string_view bytes)
{
    std::string out;
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // For example, a newline byte becomes \0a and a double quote becomes a backslash followed
        // by the quote.
        if (b == '\\' || b == '"') {
            out += '\\';
            out += ch;
        } else if (b < 0x20 || b > 0x7E) {
            out += platform::Format("\\%02x", b);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string HexList(std::string_view bytes)
{
    std::string out;
    // Comma-separated two-digit hex: bytes 0x01 and 0xff give 01,ff.
    for (size_t i = 0; i < bytes.size(); ++i)
        out += platform::Format("%s%02x", i ? "," : "", static_cast<unsigned char>(bytes[i]));
    return out;
}

std::string ValueLine(const platform::RegValue& value)
{
    std::string line = "\"" + EscapeText(WideToAnsi(value.name)) + "\"";
    std::string raw(value.data.begin(), value.data.end());
    switch (value.type) {
    case REG_SZ: {
        std::string text = AnsiBytes(value.data);
        // A trailing zero char is dropped before the text is escaped and quoted.
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        line += "=\"" + EscapeText(text) + "\"";
        break;
    }
    case REG_DWORD:
        if (value.data.size() == 4) {
            // Printed most significant byte first, so stored bytes 78 56 34 12 give
            // dword:12345678.
            line +=
                platform::Format("=dword:%02x%02x%02x%02x", value.data[3], value.data[2], value.data[1], value.data[0]);
        } else {
            // A DWORD of any other size falls back to the typed hex form, hex(4).
            line += platform::Format("=hex(%x):", value.type) + HexList(raw);
        }
        break;
    case REG_BINARY: line += "=hex:" + HexList(raw); break;
    case REG_EXPAND_SZ:
    // These two types are converted to ANSI before being listed as hex.
    case REG_MULTI_SZ: line += platform::Format("=hex(%x):", value.type) + HexList(AnsiBytes(value.data)); break;
    default: line += platform::Format("=hex(%x):", value.type) + HexList(raw); break;
    }
    return line + "\r\n";
}

bool WriteAll(int fd, const std::string& text)
{
    ssize_t written = write(fd, text.data(), text.size());
    // A short write counts as a failure; there is no retry.
    return written >= 0 && static_cast<size_t>(written) == text.size();
}

bool ExportTree(HKEY root, const WString& path, const std::string& fullName, int fd, int depth)
{
    platform::RegKey key;
    uint32_t error = key.Open(root, path);
    std::vector<platform::RegValue> values;
    std::vector<WString> subKeys;
    if (error == ERROR_SUCCESS)
        error = key.GetValues(values);
    if (error == ERROR_SUCCESS)
        error = key.GetSubKeyNames(subKeys);
    if (error != ERROR_SUCCESS) {
        LOG_REG_ERROR(error);
        return false;
    }
    // The handle is closed once the values and subkey names are read, so the recursion does not
    // hold one open handle per level.
    key.Close();
    // Each key section starts with a blank line, then its full name in brackets.
    if (!WriteAll(fd, "\r\n[" + fullName + "]\r\n"))
        return false;
    for (const auto& value : values) {
        // Secret names are skipped silently; any other write failure aborts the whole export.
        if (!IsSecretValueName(value.name) && !WriteAll(fd, ValueLine(value)))
            return false;
    }
    // At the depth limit this key's own values are already written, but its subkeys are not, and
    // the export fails.
    if (depth >= static_cast<int>(platform::kRegMaxKeyDepth))
        return false;
    for (const WString& name : subKeys) {
        if (!ExportTree(root, path + u"\\" + name, fullName + "\\" + WideToAnsi(name), fd, depth + 1))
            return false;
    }
    return true;
}

}  // namespace

bool ExportRegistryKey(HKEY root, const char* keyPath, int fd)
{
    // A null or empty path, or a negative descriptor, fails before anything is written.
    if (!keyPath || !*keyPath || fd < 0)
        return false;
    if (!WriteAll(fd, "REGEDIT4\r\n"))
        return false;
    // The header line goes first. Key names join the root's name and keyPath with backslashes.
    return ExportTree(root, AnsiToCString(keyPath), std::string(RootKeyName(root)) + "\\" + keyPath, fd, 0);
}
