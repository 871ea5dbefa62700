/*
 * Seals small secrets with AES-256-GCM under a per-user key file and opens them again. Both entry
 * points check their input, then load the key through LoadKey, which reads the key file or creates
 * it on first use. The key is held in a KeyBuffer that wipes it on every return. A protected blob
 * is the 4-byte mark, a 12-byte nonce, the cipher text and a 16-byte tag; the mark is also
 * authenticated, so altering it makes opening fail.
 */
#include "platform/DataProtection.h"

#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kKeyMagic[8] = {'Q', 'M', 'T', 'R', 'K', 'E', 'Y', '1'};
constexpr size_t kKeyBytes = kAeadKeyBytes;
// The key file is exactly 8 mark bytes plus 32 key bytes, 40 in all.
constexpr size_t kKeyFileBytes = sizeof(kKeyMagic) + kKeyBytes;
// Protected bytes: the mark (also authenticated), a fresh nonce, the cipher text, the tag.
constexpr uint8_t kBlobMagic[4] = {'Q', 'P', 'D', '1'};
constexpr size_t kNonceBytes = kAeadNonceBytes;
constexpr size_t kTagBytes = kAeadTagBytes;
// The overhead is 4 + 12 + 16 = 32 bytes, so 100 plain bytes protect to 132.
constexpr size_t kOverhead = sizeof(kBlobMagic) + kNonceBytes + kTagBytes;
// The account record is a few kilobytes; anything far larger is not ours.
constexpr size_t kMaxPlainBytes = 16u * 1024 * 1024;

// Atomic so tests may set it while other threads protect or unprotect.
std::atomic<bool> g_failForTests{false};

// Wipes the key when it goes out of scope.
struct KeyBuffer {
    uint8_t bytes[kKeyBytes] = {};
    ~KeyBuffer() { WipeBytes(bytes, kKeyBytes); }
};

// Retries on EINTR and carries on after short writes. A write of zero bytes or a failed write
// returns false.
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
    // Sizes are checked before reading, so a longer or shorter file is refused and a partial key
    // never reaches key.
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
    // The stack copy is wiped whether or not the mark matched.
    WipeBytes(content, sizeof(content));
    return result;
}

// A new key is written whole into a private temporary file and then linked
// into place, so that two processes starting at once agree on one key and no
// reader ever sees half a key.
uint32_t CreateKeyFile(const std::string& folder, const std::string& path)
{
    std::string temp = folder + "/.protect.key.XXXXXX";
    // mkstemp replaces the XXXXXX inside temp, so the later link and unlink use the real name.
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    uint8_t content[kKeyFileBytes];
    std::memcpy(content, kKeyMagic, sizeof(kKeyMagic));
    // fsync runs before link, so the linked name never shows unwritten data. A failure at any step
    // here becomes ERROR_WRITE_PROTECT.
    const bool written = KeyBytes(content + sizeof(kKeyMagic), kKeyBytes) && fchmod(fd, 0600) == 0 &&
                         WriteAll(fd, content, sizeof(content)) && fsync(fd) == 0;
    WipeBytes(content, sizeof(content));
    close(fd);
    // link never replaces an existing name, so EEXIST means another process already placed its
    // key. That counts as success, and LoadKey then reads that key.
    uint32_t result = ERROR_SUCCESS;
    if (!written)
        result = ERROR_WRITE_PROTECT;
    else if (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        result = Win32ErrorFromErrno(errno);
    // The temporary name is removed on every path; after a successful link the key stays reachable
    // through path.
    unlink(temp.c_str());
    return result;
}

uint32_t LoadKey(KeyBuffer& key)
{
    std::string folder;
    if (const uint32_t error = MakePrivateFolders(GetXdgDataHome(), {"qmtr", "keys"}, folder))
        return error;
    const std::string path = folder + "/protect.key";
    // At most two opens: a missing file is created and then opened again. If it is still absent
    // after the second creation, ERROR_FILE_NOT_FOUND is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW refuses a symbolic link at the key's name.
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

}  // namespace

uint32_t ProtectData(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    if (g_failForTests)
        return ERROR_ACCESS_DENIED;
    // Null data is allowed only with length 0, which yields a 32-byte blob.
    if ((!data && length) || length > kMaxPlainBytes)
        return ERROR_INVALID_PARAMETER;
    if (!EnsureCryptoLibrary())
        return ERROR_DLL_INIT_FAILED;
    KeyBuffer key;
    if (const uint32_t error = LoadKey(key))
        return error;
    std::vector<uint8_t> sealed(length + kOverhead);
    std::memcpy(sealed.data(), kBlobMagic, sizeof(kBlobMagic));
    uint8_t* nonce = sealed.data() + sizeof(kBlobMagic);
    // The nonce is generated directly into the blob, and the sealed output starts right after it,
    // so the cipher text and tag land in place.
    if (!NonceBytes(nonce, kNonceBytes) ||
        !AeadSeal(key.bytes, nonce, kBlobMagic, sizeof(kBlobMagic), data, length, nonce + kNonceBytes))
        return ERROR_INVALID_DATA;
    out = std::move(sealed);
    return ERROR_SUCCESS;
}

uint32_t UnprotectData(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    if (g_failForTests)
        return ERROR_ACCESS_DENIED;
    // Length and mark are checked before the key is loaded, so foreign or truncated bytes never
    // create a key file. length is compared with kOverhead first so the subtraction cannot wrap.
    if (!data || length < kOverhead || length - kOverhead > kMaxPlainBytes ||
        std::memcmp(data, kBlobMagic, sizeof(kBlobMagic)) != 0)
        return ERROR_INVALID_DATA;
    if (!EnsureCryptoLibrary())
        return ERROR_DLL_INIT_FAILED;
    KeyBuffer key;
    if (const uint32_t error = LoadKey(key))
        return error;
    const uint8_t* nonce = data + sizeof(kBlobMagic);
    const size_t plainLength = length - kOverhead;
    std::vector<uint8_t> plain(plainLength);
    if (!AeadOpen(key.bytes, nonce, kBlobMagic, sizeof(kBlobMagic), nonce + kNonceBytes, plainLength, plain.data()))
        return ERROR_INVALID_DATA;
    out = std::move(plain);
    return ERROR_SUCCESS;
}

std::string GetDataProtectionKeyPath() { return GetXdgDataHome() + "/qmtr/keys/protect.key"; }

void SetDataProtectionFailure(bool fail) { g_failForTests = fail; }

}  // namespace platform
