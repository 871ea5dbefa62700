#pragma once

// The one home of cryptography, over libgcrypt: the library is initialised once
// for the process before any other call here, whichever comes first. Random
// bytes, MD5 and SHA-256, Twofish-128 in ECB mode (the data file's cipher) and
// AES-256-GCM (authenticated encryption of small secrets).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Initialises libgcrypt once per process (safe from any thread); false when the
// library refuses. Every function below calls it itself.
bool EnsureCryptoLibrary();

// Unpredictable bytes for states, challenges and tokens.
bool RandomBytes(void* out, size_t length);
// Bytes for long-lived keys, from the library's strongest generator.
bool KeyBytes(void* out, size_t length);
// Bytes that must never repeat under one key (nonces), not secret.
bool NonceBytes(void* out, size_t length);

// MD5 (RFC 1321) of the bytes; false when the library refuses.
bool ComputeMd5(const void* bytes, size_t length, uint8_t digest[16]);

// SHA-256 as FIPS 180-4 gives it, fed in pieces of any length.
class Sha256Context {
public:
    Sha256Context();
    ~Sha256Context();
    Sha256Context(const Sha256Context&) = delete;
    Sha256Context& operator=(const Sha256Context&) = delete;
    void Start();
    void Update(const void* bytes, size_t length);
    // Writes the digest (all zero when the library refused) and starts afresh.
    void Finish(uint8_t digest[32]);

private:
    void* handle_ = nullptr;
};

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

// AES-256-GCM with a 96-bit nonce and a 128-bit tag; the associated bytes are
// authenticated, not enciphered.
inline constexpr size_t kAeadKeyBytes = 32;
inline constexpr size_t kAeadNonceBytes = 12;
inline constexpr size_t kAeadTagBytes = 16;
// out receives length cipher bytes followed by the tag.
bool AeadSeal(const uint8_t key[kAeadKeyBytes], const uint8_t nonce[kAeadNonceBytes], const void* associated,
              size_t associatedLength, const void* plain, size_t length, uint8_t* out);
// sealed holds length cipher bytes followed by the tag; false when any byte of
// them or of the associated bytes was changed (out is then wiped).
bool AeadOpen(const uint8_t key[kAeadKeyBytes], const uint8_t nonce[kAeadNonceBytes], const void* associated,
              size_t associatedLength, const uint8_t* sealed, size_t length, uint8_t* out);

// Overwrites secrets in a way the compiler keeps.
void WipeBytes(void* bytes, size_t length);

}  // namespace platform
