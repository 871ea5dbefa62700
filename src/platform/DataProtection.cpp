#include "platform/DataProtection.h"

#include "platform/Paths.h"
#include "platform/SystemError.h"
#include "platform/WinTypes.h"

#include <gcrypt.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kKeyMagic[8] = {'Q', 'M', 'T', 'R', 'K', 'E', 'Y', '1'};
constexpr size_t kKeyBytes = 32;
constexpr size_t kKeyFileBytes = sizeof(kKeyMagic) + kKeyBytes;
// Protected bytes: the mark (also authenticated), a fresh nonce, the cipher text, the tag.
constexpr uint8_t kBlobMagic[4] = {'Q', 'P', 'D', '1'};
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kOverhead = sizeof(kBlobMagic) + kNonceBytes + kTagBytes;
// The account record is a few kilobytes; anything far larger is not ours.
constexpr size_t kMaxPlainBytes = 16u * 1024 * 1024;

std::atomic<bool> g_failForTests{false};

bool EnsureLibrary()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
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

// Wipes the key when it goes out of scope.
struct KeyBuffer {
    uint8_t bytes[kKeyBytes] = {};
    ~KeyBuffer()
    {
        volatile uint8_t* p = bytes;
        for (size_t i = 0; i < kKeyBytes; ++i)
            p[i] = 0;
    }
};

bool WriteAll(int fd, const uint8_t* data, size_t length)
{
    while (length) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

uint32_t ReadKeyFile(int fd, KeyBuffer& key)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return Win32ErrorFromErrno(errno);
    // A key another user could read or replace protects nothing.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return ERROR_ACCESS_DENIED;
    if (st.st_size != static_cast<off_t>(kKeyFileBytes))
        return ERROR_INVALID_DATA;
    uint8_t content[kKeyFileBytes];
    size_t got = 0;
    while (got < kKeyFileBytes) {
        const ssize_t n = read(fd, content + got, kKeyFileBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ERROR_INVALID_DATA;
        got += static_cast<size_t>(n);
    }
    uint32_t result = ERROR_INVALID_DATA;
    if (std::memcmp(content, kKeyMagic, sizeof(kKeyMagic)) == 0) {
        std::memcpy(key.bytes, content + sizeof(kKeyMagic), kKeyBytes);
        result = ERROR_SUCCESS;
    }
    std::memset(content, 0, sizeof(content));
    return result;
}

// A new key is written whole into a private temporary file and then linked
// into place, so that two processes starting at once agree on one key and no
// reader ever sees half a key.
uint32_t CreateKeyFile(const std::string& folder, const std::string& path)
{
    std::string temp = folder + "/.protect.key.XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    uint8_t content[kKeyFileBytes];
    std::memcpy(content, kKeyMagic, sizeof(kKeyMagic));
    gcry_randomize(content + sizeof(kKeyMagic), kKeyBytes, GCRY_VERY_STRONG_RANDOM);
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, content, sizeof(content)) && fsync(fd) == 0;
    std::memset(content, 0, sizeof(content));
    close(fd);
    uint32_t result = ERROR_SUCCESS;
    if (!written)
        result = ERROR_WRITE_PROTECT;
    else if (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        result = Win32ErrorFromErrno(errno);
    unlink(temp.c_str());
    return result;
}

uint32_t LoadKey(KeyBuffer& key)
{
    std::string folder;
    if (const uint32_t error = MakePrivateFolders(GetXdgDataHome(), {"qmtr", "keys"}, folder))
        return error;
    const std::string path = folder + "/protect.key";
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const uint32_t result = ReadKeyFile(fd, key);
            close(fd);
            return result;
        }
        if (errno != ENOENT)
            return Win32ErrorFromErrno(errno);
        if (const uint32_t error = CreateKeyFile(folder, path))
            return error;
    }
    return ERROR_FILE_NOT_FOUND;
}

struct CipherHandle {
    gcry_cipher_hd_t handle = nullptr;
    ~CipherHandle()
    {
        if (handle)
            gcry_cipher_close(handle);
    }
};

uint32_t OpenCipher(CipherHandle& cipher, const KeyBuffer& key, const uint8_t* nonce)
{
    if (gcry_cipher_open(&cipher.handle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0 ||
        gcry_cipher_setkey(cipher.handle, key.bytes, kKeyBytes) != 0 ||
        gcry_cipher_setiv(cipher.handle, nonce, kNonceBytes) != 0 ||
        gcry_cipher_authenticate(cipher.handle, kBlobMagic, sizeof(kBlobMagic)) != 0)
        return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

}  // namespace

uint32_t ProtectData(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    if (g_failForTests)
        return ERROR_ACCESS_DENIED;
    if ((!data && length) || length > kMaxPlainBytes)
        return ERROR_INVALID_PARAMETER;
    if (!EnsureLibrary())
        return ERROR_DLL_INIT_FAILED;
    KeyBuffer key;
    if (const uint32_t error = LoadKey(key))
        return error;
    std::vector<uint8_t> sealed(length + kOverhead);
    std::memcpy(sealed.data(), kBlobMagic, sizeof(kBlobMagic));
    uint8_t* nonce = sealed.data() + sizeof(kBlobMagic);
    gcry_create_nonce(nonce, kNonceBytes);
    uint8_t* body = nonce + kNonceBytes;
    CipherHandle cipher;
    if (const uint32_t error = OpenCipher(cipher, key, nonce))
        return error;
    if (gcry_cipher_final(cipher.handle) != 0 ||
        gcry_cipher_encrypt(cipher.handle, body, length, length ? data : nullptr, length) != 0 ||
        gcry_cipher_gettag(cipher.handle, body + length, kTagBytes) != 0)
        return ERROR_INVALID_DATA;
    out = std::move(sealed);
    return ERROR_SUCCESS;
}

uint32_t UnprotectData(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    if (g_failForTests)
        return ERROR_ACCESS_DENIED;
    if (!data || length < kOverhead || length - kOverhead > kMaxPlainBytes ||
        std::memcmp(data, kBlobMagic, sizeof(kBlobMagic)) != 0)
        return ERROR_INVALID_DATA;
    if (!EnsureLibrary())
        return ERROR_DLL_INIT_FAILED;
    KeyBuffer key;
    if (const uint32_t error = LoadKey(key))
        return error;
    const uint8_t* nonce = data + sizeof(kBlobMagic);
    const uint8_t* body = nonce + kNonceBytes;
    const size_t plainLength = length - kOverhead;
    CipherHandle cipher;
    if (const uint32_t error = OpenCipher(cipher, key, nonce))
        return error;
    std::vector<uint8_t> plain(plainLength);
    if (gcry_cipher_final(cipher.handle) != 0 ||
        gcry_cipher_decrypt(cipher.handle, plain.data(), plainLength, body, plainLength) != 0 ||
        gcry_cipher_checktag(cipher.handle, body + plainLength, kTagBytes) != 0) {
        std::memset(plain.data(), 0, plain.size());
        return ERROR_INVALID_DATA;
    }
    out = std::move(plain);
    return ERROR_SUCCESS;
}

std::string GetDataProtectionKeyPath() { return GetXdgDataHome() + "/qmtr/keys/protect.key"; }

void SetDataProtectionFailure(bool fail) { g_failForTests = fail; }

}  // namespace platform
