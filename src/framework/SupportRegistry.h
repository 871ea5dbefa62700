#pragma once

// Settings in the registry: the product's key path, typed reads that fall back
// to a default, writes that create the key, the application's profile
// functions, and the export of a key tree as registry-editor text.
//
// Each operation opens the key, does one thing and closes it. A missing key or
// value gives the default silently; every other failure is logged into the
// calling thread's log. An empty value name means the key's default value.

#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

// The application's registry key (the maker level of every settings path).
// Both libraries set it to the maker's name when they start.
void SetAppRegistryKey(WStringView maker);
WString GetAppRegistryKey();

// "SOFTWARE\maker\product[\subKey]"; an empty maker gives the application's
// registry key, an empty product the product's key name.
WString GetSettingsKeyPath(WStringView maker, WStringView product, WStringView subKey);
WString GetSettingsKeyPath(WStringView subKey = {});
HKEY GetSettingsRootKey();
HKEY GetInstallRootKey();

// Reads. use64BitView has no effect here: there is one view of each hive.
// RegReadDword and RegReadQword give the default unless the value has exactly
// their type and size.
DWORD RegReadDword(HKEY root, WStringView key, WStringView name, DWORD defaultValue, BOOL use64BitView = FALSE);
ULONGLONG RegReadQword(HKEY root, WStringView key, WStringView name, ULONGLONG defaultValue, BOOL use64BitView = FALSE);
// REG_SZ or REG_EXPAND_SZ (expanded with the environment), cut at the first
// zero; the default for a missing value or one of another type.
void RegReadString(WString& text, HKEY root, WStringView key, WStringView name, WStringView defaultValue = {},
                   BOOL use64BitView = FALSE);
// The value's bytes whatever its type; data is emptied on failure.
BOOL RegReadValue(HKEY root, WStringView key, WStringView name, std::vector<uint8_t>& data);

// Writes create the key when missing; the result is a Windows error number.
uint32_t RegWriteBinary(HKEY root, WStringView key, WStringView name, const void* data, DWORD size);
uint32_t RegWriteDword(HKEY root, WStringView key, WStringView name, DWORD value);
// REG_SZ holding the UTF-16LE text without a terminating zero.
uint32_t RegWriteString(HKEY root, WStringView key, WStringView name, WStringView text);

// A secret at rest (the OAuth client secret, the proxy password): REG_BINARY
// of its UTF-16LE text protected for the current user, as the account record
// is. Nothing is written when the text cannot be protected (logged, and the
// protection's error returned): a secret is never stored in the clear.
uint32_t RegWriteProtectedString(HKEY root, WStringView key, WStringView name, WStringView text);
// Reads it back. A REG_SZ value, the plain form older installations wrote, is
// read as it is. Missing, or protected by another user or changed since: empty
// (the latter logged).
void RegReadProtectedString(WString& text, HKEY root, WStringView key, WStringView name);

BOOL RegDeleteSettingsValue(HKEY root, WStringView key, WStringView name);
BOOL RegKeyExists(HKEY root, WStringView key);

// The application's profile: HKEY_CURRENT_USER\Software\<registry key>\<product
// key name>\section. Ints are REG_DWORD values read as signed integers.
UINT GetProfileInt(WStringView section, WStringView entry, int defaultValue);
BOOL WriteProfileInt(WStringView section, WStringView entry, int value);
WString GetProfileString(WStringView section, WStringView entry, WStringView defaultValue = {});
// A null entry deletes the whole section, a null value deletes the entry.
BOOL WriteProfileString(WStringView section, const char16_t* entry, const char16_t* value);
BOOL DeleteProfileValue(WStringView section, WStringView entry);
BOOL DeleteProfileSection(WStringView section);

// Expands %NAME% references with the environment; unknown names stay as they are.
WString ExpandEnvironmentText(WStringView text);

// Writes the key keyPath (ANSI text) under root and its whole tree to the open
// file descriptor fd as REGEDIT4 text with CRLF line ends. Secrets (the account
// record "Data7" and "Data6", the proxy user "GSPU" and password "GSPW", the OAuth client secret) are
// never written. False at once for an empty path or a bad descriptor; false
// when a key cannot be read or a write fails (what was written stays).
bool ExportRegistryKey(HKEY root, const char* keyPath, int fd);
