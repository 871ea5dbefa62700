/*
 * Wraps libgcrypt behind plain functions and two owned contexts, and every entry point first calls
 * EnsureCryptoLibrary, failing when that failed. Random, key and nonce bytes come from the
 * library's three generators. MD5 is hashed in one call, while Sha256Context keeps one hash handle
 * open across Start, Update and Finish. Twofish contexts keep a copy of their key so they can be
 * cloned and wiped, and AES-256-GCM seals or opens a whole buffer at once through a short-lived
 * AeadCipher.
 */
#include "platform/Crypto.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

namespace platform {

bool EnsureCryptoLibrary()
{
    static std::once_flag once;
    static bool ready = false;
    // call_once counts the lambda as done even when it returns early, so a failed version check
    // leaves ready false for the rest of the process, with no retry.
    std::call_once(once, [] {
        // Another component of the process may have initialised it already.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            if (!gcry_check_version(GCRYPT_VERSION))
                return;
            // Settings such as disabling secure memory must come before the finishing call, hence
            // this order.
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        ready = true;
    });
    return ready;
}

bool RandomBytes(void* out, size_t length)
{
    if (!EnsureCryptoLibrary())
        return false;
    gcry_randomize(out, length, GCRY_STRONG_RANDOM);
    return true;
}

bool KeyBytes(void* out, size_t length)
{
    if (!EnsureCryptoLibrary())
        return false;
    gcry_randomize(out, length, GCRY_VERY_STRONG_RANDOM);
    return true;
}

bool NonceBytes(void* out, size_t length)
{
    if (!EnsureCryptoLibrary())
        return false;
    gcry_create_nonce(out, length);
    return true;
}

bool ComputeMd5(const void* bytes, size_t length, uint8_t digest[16])
{
    if (!EnsureCryptoLibrary())
        return false;
    // When length is 0, gcry_md_hash_buffer gets this static byte instead of bytes, so a null
    // pointer with zero length still yields the MD5 of empty input.
    static const uint8_t empty = 0;
    gcry_md_hash_buffer(GCRY_MD_MD5, digest, length ? bytes : &empty, length);
    return true;
}

Sha256Context::Sha256Context() { Start(); }

Sha256Context::~Sha256Context()
{
    if (handle_)
        gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

// A second Start only resets the existing handle. If opening fails, handle_ stays null, so Update
// does nothing and Finish only zeroes the digest.
void Sha256Context::Start()
{
    if (handle_) {
        gcry_md_reset(static_cast<gcry_md_hd_t>(handle_));
        return;
    }
    gcry_md_hd_t handle = nullptr;
    if (EnsureCryptoLibrary() && gcry_md_open(&handle, GCRY_MD_SHA256, 0) == 0)
        handle_ = handle;
}

void Sha256Context::Update(const void* bytes, size_t length)
{
    if (handle_ && length)
        gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes, length);
}

void Sha256Context::Finish(uint8_t digest[32])
{
    std::memset(digest, 0, 32);
    if (!handle_)
        return;
    auto handle = static_cast<gcry_md_hd_t>(handle_);
    // gcry_md_read points into the handle's own state, so the digest is copied out before the
    // reset that readies the context for a new message.
    if (const unsigned char* result = gcry_md_read(handle, GCRY_MD_SHA256))
        std::memcpy(digest, result, 32);
    gcry_md_reset(handle);
}

struct BlockCipherContext {
    uint8_t key[16];
    gcry_cipher_hd_t handle = nullptr;
};

void BlockCipherDeleter::operator()(BlockCipherContext* context) const { FreeBlockCipher(context); }

void FreeBlockCipher(BlockCipherContext* context)
{
    if (!context)
        return;
    if (context->handle)
        gcry_cipher_close(context->handle);
    // The key is the password's digest: leave nothing of it behind.
    WipeBytes(context->key, sizeof context->key);
    delete context;
}

BlockCipherPtr CreateBlockCipher(const uint8_t key[16])
{
    if (!EnsureCryptoLibrary())
        return nullptr;
    BlockCipherPtr context(new BlockCipherContext);
    std::memcpy(context->key, key, 16);
    // On an open failure the handle is cleared so the deleter does not close it. A setkey failure
    // also frees the context as it leaves scope.
    if (gcry_cipher_open(&context->handle, GCRY_CIPHER_TWOFISH128, GCRY_CIPHER_MODE_ECB, 0) != 0) {
        context->handle = nullptr;
        return nullptr;
    }
    if (gcry_cipher_setkey(context->handle, key, 16) != 0)
        return nullptr;
    return context;
}

BlockCipherPtr CloneBlockCipher(const BlockCipherContext* context)
{
    return context ? CreateBlockCipher(context->key) : nullptr;
}

bool BlockCipherEncrypt(const BlockCipherContext* context, void* bytes, size_t n)
{
    if (!context || n % 16 != 0)
        return false;
    // n must be a multiple of 16. For example, 48 bytes are three blocks enciphered independently,
    // 20 bytes return false, and 0 returns true without calling the library.
    return n == 0 || gcry_cipher_encrypt(context->handle, bytes, n, nullptr, 0) == 0;
}

bool BlockCipherDecrypt(const BlockCipherContext* context, void* bytes, size_t n)
{
    if (!context || n % 16 != 0)
        return false;
    return n == 0 || gcry_cipher_decrypt(context->handle, bytes, n, nullptr, 0) == 0;
}

namespace {

struct AeadCipher {
    gcry_cipher_hd_t handle = nullptr;
    ~AeadCipher()
    {
        if (handle)
            gcry_cipher_close(handle);
    }
    bool Open(const uint8_t* key, const uint8_t* nonce, const void* associated, size_t associatedLength)
    {
        // The chain stops at the first failing step. gcry_cipher_final marks the next encrypt or
        // decrypt as the last, so each message must pass in a single call.
        return EnsureCryptoLibrary() && gcry_cipher_open(&handle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) == 0 &&
               gcry_cipher_setkey(handle, key, kAeadKeyBytes) == 0 &&
               gcry_cipher_setiv(handle, nonce, kAeadNonceBytes) == 0 &&
               (associatedLength == 0 || gcry_cipher_authenticate(handle, associated, associatedLength) == 0) &&
               gcry_cipher_final(handle) == 0;
    }
};

}  // namespace

bool AeadSeal(const uint8_t key[kAeadKeyBytes], const uint8_t nonce[kAeadNonceBytes], const void* associated,
              size_t associatedLength, const void* plain, size_t length, uint8_t* out)
{
    AeadCipher cipher;
    // out needs length + kAeadTagBytes bytes: the cipher text fills the first length bytes and the
    // 16-byte tag follows.
    return cipher.Open(key, nonce, associated, associatedLength) &&
           gcry_cipher_encrypt(cipher.handle, out, length, length ? plain : nullptr, length) == 0 &&
           gcry_cipher_gettag(cipher.handle, out + length, kAeadTagBytes) == 0;
}

bool AeadOpen(const uint8_t key[kAeadKeyBytes], const uint8_t nonce[kAeadNonceBytes], const void* associated,
              size_t associatedLength, const uint8_t* sealed, size_t length, uint8_t* out)
{
    AeadCipher cipher;
    if (cipher.Open(key, nonce, associated, associatedLength) &&
        gcry_cipher_decrypt(cipher.handle, out, length, length ? sealed : nullptr, length) == 0 &&
        gcry_cipher_checktag(cipher.handle, sealed + length, kAeadTagBytes) == 0)
        return true;
    // Decryption writes plain bytes into out before the tag is checked, so they are wiped when any
    // step fails.
    WipeBytes(out, length);
    return false;
}

void WipeBytes(void* bytes, size_t length)
{
    // Writing through a volatile pointer keeps the compiler from dropping each store as dead.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i)
        p[i] = 0;
}

}  // namespace platform
