#pragma once

// Protection of small secrets for the current user, in place of the Windows
// data-protection service: authenticated encryption (AES-256-GCM) under a
// per-user key kept in a file of mode 0600, created on first use. Protected
// bytes open only with the same key and fail when any byte was changed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// 0 on success, else a Windows error number; out is set only on success.
uint32_t ProtectData(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
uint32_t UnprotectData(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

// The key file of the calling user: $XDG_DATA_HOME/qmtr/keys/protect.key.
std::string GetDataProtectionKeyPath();

// Tests: while set, every protection and unprotection fails.
void SetDataProtectionFailure(bool fail);

}  // namespace platform
