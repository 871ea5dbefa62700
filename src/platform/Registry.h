#pragma once

// The registry: a typed, hierarchical key/value store with one SQLite database
// per hive. HKEY_CURRENT_USER lives in the user's XDG config folder,
// HKEY_LOCAL_MACHINE beside the installation (or in $QMTR_MACHINE_DIR).
//
// - Values keep exactly the type and bytes they were written with.
// - Key and value names compare without regard to case and keep their spelling.
// - Subkeys enumerate sorted by name (case-folded), values in creation order;
//   overwriting a value keeps its place.
// - Every operation is one short SQLite transaction with a busy time-out, so
//   threads and processes may share a hive.
// Results are Windows error numbers (0 on success), as the registry API gives.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct HKEY__;
using HKEY = HKEY__*;

inline HKEY MakeRootKey(uintptr_t value) { return reinterpret_cast<HKEY>(value); }
inline const HKEY HKEY_CLASSES_ROOT = MakeRootKey(0x80000000u);
inline const HKEY HKEY_CURRENT_USER = MakeRootKey(0x80000001u);
inline const HKEY HKEY_LOCAL_MACHINE = MakeRootKey(0x80000002u);
inline const HKEY HKEY_USERS = MakeRootKey(0x80000003u);
inline const HKEY HKEY_PERFORMANCE_DATA = MakeRootKey(0x80000004u);
inline const HKEY HKEY_CURRENT_CONFIG = MakeRootKey(0x80000005u);
inline const HKEY HKEY_DYN_DATA = MakeRootKey(0x80000006u);

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

namespace platform {

// Bounds on what a caller or a stored database may hand us.
inline constexpr size_t kRegMaxKeyNameChars = 255;
inline constexpr size_t kRegMaxValueNameChars = 16383;
inline constexpr size_t kRegMaxKeyDepth = 512;
inline constexpr size_t kRegMaxValueBytes = 4u << 20;

struct RegValue {
    WString name;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

class RegistryHive;

// An open key. Closing happens in the destructor; a key deleted by someone else
// while open answers ERROR_KEY_DELETED.
class RegKey {
public:
    RegKey();
    ~RegKey();
    RegKey(RegKey&&) noexcept;
    RegKey& operator=(RegKey&&) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // ERROR_FILE_NOT_FOUND when the key (or the hive's database) does not exist;
    // ERROR_INVALID_HANDLE for a root without a hive.
    uint32_t Open(HKEY root, WStringView path);
    // Opens the key, creating every missing level (and the hive's database).
    uint32_t Create(HKEY root, WStringView path);
    bool IsOpen() const { return hive_ != nullptr; }
    void Close();

    // An empty name is the key's default value.
    uint32_t QueryValue(WStringView name, DWORD& type, std::vector<uint8_t>& data) const;
    uint32_t SetValue(WStringView name, DWORD type, std::span<const uint8_t> data);
    uint32_t DeleteValue(WStringView name);
    uint32_t GetValues(std::vector<RegValue>& values) const;
    uint32_t GetSubKeyNames(std::vector<WString>& names) const;
    // Deletes the subkey at path below this key with everything under it.
    uint32_t DeleteSubKeyTree(WStringView path);

private:
    uint32_t Reach(HKEY root, WStringView path, bool create);
    // Runs body(hive) in one transaction on this key while it still exists.
    template <class Body>
    uint32_t OnKey(bool write, Body&& body) const;

    std::shared_ptr<RegistryHive> hive_;
    int64_t id_ = 0;
};

// The database file of a hive, as it would be opened now (the environment is
// read at every open); empty for a root without a hive.
std::string GetRegistryDatabasePath(HKEY root);

// Told once, on the thread whose open found it, that a damaged user hive at
// path was moved aside to movedTo (kept) and a fresh one started. The framework
// installs the handler that logs it.
using DamagedHiveHandler = void (*)(const std::string& path, const std::string& movedTo);
void SetDamagedHiveHandler(DamagedHiveHandler handler);

// How long an operation waits for another writer before it fails with
// ERROR_LOCK_VIOLATION. Tests shorten it.
void SetRegistryBusyTimeoutMs(int milliseconds);
int GetRegistryBusyTimeoutMs();

}  // namespace platform
