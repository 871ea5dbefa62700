// The data-file store's header block: its fields, times and flags, and the
// password and cipher it keeps.

#include "calendar/StorageBase.h"

#include "calendar/DataFileConstants.h"
#include "calendar/RecordFrame.h"
#include "calendar/StorageBaseFreeList.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace datafile;

HRESULT CStorageBase::InitHeader(const WString&, bool create, bool readOnly)
{
    std::memset(header_, 0, sizeof header_);
    ForgetPositions();
    pageCopies_.clear();
    freeList_->Invalidate();
    committed_ = Committed{};
    heapFresh_ = false;
    headerFresh_ = false;
    pageCreation_ = true;
    structural_ = 0;
    stickyError_ = 0;
    unused_ = -1;
    readOnly_ = readOnly ? 1 : 0;
    knownFileSize_ = 0;
    fileLock_.Bind(file_.Descriptor(), readOnly);

    if (create) {
        structural_ = 1;
        std::memcpy(header_ + kOffsetMagic, kMagic, sizeof kMagic);
        SetField(kOffsetVersion, kStoreVersion);
        SetField(kOffsetEndOfData, kHeaderSize);
        double now = GetCurrentDateTime().m_dt;
        std::memcpy(header_ + kOffsetCreationTime, &now, 8);
        HRESULT hr = WriteAt(0, header_, kHeaderSize);
        uint32_t root = 0;
        if (SUCCEEDED(hr))
            hr = Allocate(kRootPayload, root);
        if (SUCCEEDED(hr)) {
            uint8_t record[kRootPayload] = {};
            PutLe32(record, kRootTag);
            hr = WriteAt(root, record, sizeof record);
        }
        if (SUCCEEDED(hr)) {
            SetField(kOffsetRoot, root);
            hr = WriteHeaderField(kOffsetRoot, 4);
        }
        structural_ = 0;
        return hr;
    }

    HRESULT hr = ReadAt(0, header_, kLockByteHeap);
    if (FAILED(hr))
        return hr == E_STORE_CORRUPT ? LOG_ERROR(E_STORE_NOT_DATA_FILE) : hr;
    if (std::memcmp(header_ + kOffsetMagic, kMagic, sizeof kMagic) != 0 ||
        static_cast<int32_t>(Field(kOffsetVersion)) != kStoreVersion)
        return LOG_ERROR(E_STORE_NOT_DATA_FILE);
    hr = ReadAt(kOffsetManagerBlock, header_ + kOffsetManagerBlock, kHeaderSize - kOffsetManagerBlock);
    if (FAILED(hr))
        return hr == E_STORE_CORRUPT ? LOG_ERROR(E_STORE_NOT_DATA_FILE) : hr;
    if (GetCreationTime() == 0.0) {
        double now = GetCurrentDateTime().m_dt;
        std::memcpy(header_ + kOffsetCreationTime, &now, 8);
        hr = WriteHeaderField(kOffsetCreationTime, 8);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

double CStorageBase::GetCreationTime() const
{
    double v;
    std::memcpy(&v, header_ + kOffsetCreationTime, 8);
    return v;
}

double CStorageBase::GetHeaderTime() const
{
    double v;
    std::memcpy(&v, header_ + kOffsetHeaderTime, 8);
    return v;
}

HRESULT CStorageBase::SetHeaderTime(double date)
{
    StorageLock guard(lock_);
    std::memcpy(header_ + kOffsetHeaderTime, &date, 8);
    return WriteHeaderField(kOffsetHeaderTime, 8);
}

uint16_t CStorageBase::GetFlagWord() const
{
    uint16_t v;
    std::memcpy(&v, header_ + kOffsetFlags, 2);
    return v;
}

HRESULT CStorageBase::RefreshHeader()
{
    if (!file_.IsOpen() || (sessionDepth_ > 0 && headerFresh_))
        return S_OK;
    uint8_t low[kLockByteHeap];
    uint8_t high[kHeaderSize - kOffsetManagerBlock];
    HRESULT hr = ReadAt(0, low, sizeof low);
    if (SUCCEEDED(hr))
        hr = ReadAt(kOffsetManagerBlock, high, sizeof high);
    if (FAILED(hr))
        return hr;
    if (std::memcmp(low + kOffsetMagic, kMagic, sizeof kMagic) != 0 ||
        static_cast<int32_t>(GetLe32(low + kOffsetVersion)) != kStoreVersion)
        return LOG_ERROR(E_STORE_NOT_DATA_FILE);
    std::memcpy(header_, low, kOffsetEndOfData);
    std::memcpy(header_ + kOffsetLastBlockSize + 4, low + kOffsetLastBlockSize + 4,
                kLockByteHeap - kOffsetLastBlockSize - 4);
    std::memcpy(header_ + kOffsetManagerBlock, high, sizeof high);
    headerFresh_ = sessionDepth_ > 0;
    return S_OK;
}

HRESULT CStorageBase::SetBackupFlag(bool on)
{
    StorageLock guard(lock_);
    // The other bits of the word are kept as the file has them now.
    HRESULT hr = RefreshHeader();
    if (FAILED(hr))
        return hr;
    uint16_t flags = GetFlagWord();
    flags = on ? (flags | kBackupFlag) : (flags & ~kBackupFlag);
    std::memcpy(header_ + kOffsetFlags, &flags, 2);
    return WriteHeaderField(kOffsetFlags, 2);
}

HRESULT CStorageBase::SetStoredFileName(WStringView name)
{
    const size_t n = platform::CutToUnits(name.substr(0, name.find(u'\0')), kStoredNameUnits - 1).size();
    uint8_t* field = header_ + kOffsetStoredName;
    std::memset(field, 0, kStoredNameUnits * 2);
    std::memcpy(field, name.data(), n * 2);
    return WriteHeaderField(kOffsetStoredName, kStoredNameUnits * 2);
}

namespace {

// Where header block 2 or 3 lies: E_NOT_IMPLEMENTED for another block, and
// E_INVALIDARG when n bytes do not fit in it.
HRESULT HeaderBlockOffset(int block, size_t n, uint32_t& offset)
{
    offset = block == 2 ? kOffsetHeaderBlock2 : block == 3 ? kOffsetHeaderBlock3 : 0;
    const uint32_t room = block == 2 ? kHeaderBlock2Size : kHeaderBlock3Size;
    if (offset == 0)
        return LOG_ERROR(E_NOT_IMPLEMENTED);
    if (n > room)
        return LOG_ERROR(E_INVALIDARG);
    return S_OK;
}

}  // namespace

HRESULT CStorageBase::ReadHeaderBlock(int block, void* buffer, size_t n)
{
    uint32_t offset = 0;
    HRESULT hr = HeaderBlockOffset(block, n, offset);
    if (FAILED(hr))
        return hr;
    hr = RefreshHeader();
    if (FAILED(hr))
        return hr;
    std::memcpy(buffer, header_ + offset, n);
    return S_OK;
}

HRESULT CStorageBase::WriteHeaderBlock(int block, const void* buffer, size_t n)
{
    uint32_t offset = 0;
    const HRESULT hr = HeaderBlockOffset(block, n, offset);
    if (FAILED(hr))
        return hr;
    std::memcpy(header_ + offset, buffer, n);
    return WriteHeaderField(offset, n);
}

HRESULT CStorageBase::WriteManagerBlock(const uint8_t block[kManagerBlockSize])
{
    std::memcpy(header_ + kOffsetManagerBlock, block, kManagerBlockSize);
    return WriteHeaderField(kOffsetManagerBlock, kManagerBlockSize);
}

HRESULT CStorageBase::CopyHeaderFrom(CStorageBase& other, bool copyCreationTime)
{
    std::memcpy(header_ + kOffsetVerifier, other.header_ + kOffsetVerifier, 16);
    HRESULT hr = WriteHeaderField(kOffsetVerifier, 16);
    if (FAILED(hr))
        return hr;
    if (other.cipher_) {
        BlockCipherPtr clone = CloneBlockCipher(other.cipher_.get());
        if (!clone)
            return LOG_ERROR(E_CRYPT_FAILED);
        cipher_ = std::move(clone);
    }
    if (copyCreationTime)
        std::memcpy(header_ + kOffsetCreationTime, other.header_ + kOffsetCreationTime, 8);
    hr = WriteHeaderField(kOffsetCreationTime, 8);
    if (FAILED(hr))
        return hr;
    std::vector<uint8_t> tail(kHeaderSize - kOffsetManagerBlock);
    {
        StorageLock otherGuard(other.lock_);
        hr = other.ReadAt(kOffsetManagerBlock, tail.data(), tail.size());
    }
    if (FAILED(hr))
        return hr;
    std::memcpy(header_ + kOffsetManagerBlock, tail.data(), tail.size());
    return WriteAt(kOffsetManagerBlock, tail.data(), tail.size());
}

// ---- password and cipher

namespace {

BlockCipherPtr VerifierFor(const void* bytes, size_t length, uint8_t verifier[16])
{
    uint8_t key[16];
    if (!ComputeMd5(bytes, length, key))
        return nullptr;
    BlockCipherPtr context = CreateBlockCipher(key);
    std::memset(key, 0, sizeof key);
    if (!context)
        return nullptr;
    std::memcpy(verifier, kVerifierCheckConstant, 16);
    if (!BlockCipherEncrypt(context.get(), verifier, 16))
        return nullptr;
    return context;
}

}  // namespace

HRESULT CStorageBase::SetPassword(WStringView password)
{
    uint8_t verifier[16];
    // UTF-16LE code units without the terminator; the host is little-endian too.
    BlockCipherPtr context = VerifierFor(password.data(), password.size() * 2, verifier);
    if (!context)
        return LOG_ERROR(E_CRYPT_FAILED);
    std::memcpy(header_ + kOffsetVerifier, verifier, 16);
    HRESULT hr = WriteHeaderField(kOffsetVerifier, 16);
    if (FAILED(hr))
        return hr;
    cipher_ = std::move(context);
    return S_OK;
}

HRESULT CStorageBase::CheckPassword(const void* bytes, size_t length, BOOL contextFlag)
{
    uint8_t verifier[16];
    BlockCipherPtr context;
    if (contextFlag) {
        context = CloneBlockCipher(static_cast<const BlockCipherContext*>(bytes));
        std::memcpy(verifier, kVerifierCheckConstant, 16);
        if (!context || !BlockCipherEncrypt(context.get(), verifier, 16))
            return LOG_ERROR(E_CRYPT_FAILED);
    } else {
        context = VerifierFor(bytes, length, verifier);
        if (!context)
            return LOG_ERROR(E_CRYPT_FAILED);
    }
    if (std::memcmp(verifier, header_ + kOffsetVerifier, 16) != 0) {
        if (length == 0)
            return LOG_WARNING_TEXT(E_INVALID_PASSWORD, u"");
        return LOG_ERROR(E_INVALID_PASSWORD);
    }
    cipher_ = std::move(context);
    return S_OK;
}

BlockCipherPtr CStorageBase::CloneCipher() const { return CloneBlockCipher(cipher_.get()); }

bool CStorageBase::EncipherBytes(void* buffer, size_t n) const { return BlockCipherEncrypt(cipher_.get(), buffer, n); }

bool CStorageBase::DecipherBytes(void* buffer, size_t n) const { return BlockCipherDecrypt(cipher_.get(), buffer, n); }
