#pragma once

// Digests and the block cipher of the data file, over libgcrypt: MD5 for the
// password and header keys, Twofish-128 in ECB mode for the verifier and every
// record body, and SHA-256 with its upper-case hexadecimal form.

#include "platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Initialises libgcrypt once per process (safe to call from any thread).
bool EnsureCryptoLibrary();

// MD5 (RFC 1321) of the bytes; false when the library refuses.
bool ComputeMd5(const void* bytes, size_t length, uint8_t digest[16]);

// A Twofish key schedule for one 128-bit key, set up for ECB.
struct BlockCipherContext;
struct BlockCipherDeleter {
    void operator()(BlockCipherContext* context) const;
};
using BlockCipherPtr = std::unique_ptr<BlockCipherContext, BlockCipherDeleter>;

// Null when the library refuses the key.
BlockCipherPtr CreateBlockCipher(const uint8_t key[16]);
BlockCipherPtr CloneBlockCipher(const BlockCipherContext* context);
void FreeBlockCipher(BlockCipherContext* context);
// In place, n a whole number of 16-byte blocks; false otherwise or on a failure.
bool BlockCipherEncrypt(const BlockCipherContext* context, void* bytes, size_t n);
bool BlockCipherDecrypt(const BlockCipherContext* context, void* bytes, size_t n);

// SHA-256 as FIPS 180-4 gives it, fed in pieces of any length.
class Sha256Context {
public:
    Sha256Context();
    ~Sha256Context();
    Sha256Context(const Sha256Context&) = delete;
    Sha256Context& operator=(const Sha256Context&) = delete;
    void Start();
    void Update(const void* bytes, size_t length);
    void Finish(uint8_t digest[32]);

private:
    void* handle_ = nullptr;
};

std::string BytesToHexUpper(const void* bytes, size_t count);
std::string Sha256HexUpper(const char* text);
// text (empty for null), "-" and the name of the user running the process.
WString AppendWindowsUserName(const char16_t* text);
