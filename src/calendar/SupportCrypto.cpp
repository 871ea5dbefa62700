#include "calendar/SupportCrypto.h"

#include "framework/LogMan.h"
#include "platform/Format.h"

#include <gcrypt.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

bool EnsureCryptoLibrary()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // Another component of the process may have initialised it already.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            if (!gcry_check_version(GCRYPT_VERSION))
                return;
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        ready = true;
    });
    return ready;
}

bool ComputeMd5(const void* bytes, size_t length, uint8_t digest[16])
{
    if (!EnsureCryptoLibrary())
        return false;
    static const uint8_t empty = 0;
    gcry_md_hash_buffer(GCRY_MD_MD5, digest, length ? bytes : &empty, length);
    return true;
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
    volatile uint8_t* key = context->key;
    for (size_t i = 0; i < sizeof context->key; ++i)
        key[i] = 0;
    delete context;
}

BlockCipherPtr CreateBlockCipher(const uint8_t key[16])
{
    if (!EnsureCryptoLibrary())
        return nullptr;
    BlockCipherPtr context(new BlockCipherContext);
    std::memcpy(context->key, key, 16);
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
    return n == 0 || gcry_cipher_encrypt(context->handle, bytes, n, nullptr, 0) == 0;
}

bool BlockCipherDecrypt(const BlockCipherContext* context, void* bytes, size_t n)
{
    if (!context || n % 16 != 0)
        return false;
    return n == 0 || gcry_cipher_decrypt(context->handle, bytes, n, nullptr, 0) == 0;
}

Sha256Context::Sha256Context() { Start(); }

Sha256Context::~Sha256Context()
{
    if (handle_)
        gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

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
    if (const unsigned char* result = gcry_md_read(handle, GCRY_MD_SHA256))
        std::memcpy(digest, result, 32);
    gcry_md_reset(handle);
}

std::string BytesToHexUpper(const void* bytes, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(digits[p[i] >> 4]);
        text.push_back(digits[p[i] & 0x0F]);
    }
    return text;
}

std::string Sha256HexUpper(const char* text)
{
    Sha256Context context;
    if (text)
        context.Update(text, std::strlen(text));
    uint8_t digest[32];
    context.Finish(digest);
    return BytesToHexUpper(digest, sizeof digest);
}

WString AppendWindowsUserName(const char16_t* text)
{
    WString result = text ? WString(text) : WString();
    result += u'-';
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || !found) {
        LOG_ERROR(error != 0 ? HRESULT_FROM_WIN32(static_cast<uint32_t>(error)) : E_FAIL);
        return result;
    }
    // Room for 256 characters and a terminator, as the Windows call gives.
    WString name = platform::ToUtf16(found->pw_name);
    result += name.substr(0, 256);
    return result;
}
