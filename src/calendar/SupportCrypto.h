#pragma once

// Small cryptographic texts: the upper-case hexadecimal form of bytes, the
// SHA-256 digest of a text in that form, and a text decorated with the user's
// name.

#include "platform/Crypto.h"
#include "platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The digests and the data file's cipher live in the platform's crypto home;
// the engine uses them under these names.
using platform::BlockCipherContext;
using platform::BlockCipherDecrypt;
using platform::BlockCipherEncrypt;
using platform::BlockCipherPtr;
using platform::CloneBlockCipher;
using platform::ComputeMd5;
using platform::CreateBlockCipher;
using platform::EnsureCryptoLibrary;
using platform::FreeBlockCipher;
using platform::Sha256Context;

// The size of the host's cipher context (a Twofish key instance and a cipher
// instance of the reference implementation's layout), which a host hands over
// with its manager.
inline constexpr size_t GetBlockCipherSize() { return 4428; }

std::string BytesToHexUpper(const void* bytes, size_t count);
std::string Sha256HexUpper(const char* text);
// text (empty for null), "-" and the name of the user running the process.
WString AppendWindowsUserName(const char16_t* text);
