#include "framework/FileVersionInfo.h"

#include "platform/VersionRecord.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxStored = CFileVersionInfo::kTextCapacity - 1;

CString Cut(WStringView text, size_t max) { return CString(platform::CutToUnits(text, max)); }

BOOL CopyOut(const CString& text, char16_t* buffer, int length)
{
    if (!buffer)
        return 0;
    if (length <= 0)
        return 1;
    const size_t n = Cut(text, static_cast<size_t>(length - 1)).size();
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return 1;
}

}  // namespace

struct CFileVersionInfo::Data {
    platform::VersionRecord record;
};

CFileVersionInfo::CFileVersionInfo(WStringView path) : path_(Cut(path, kMaxStored - 1)) {}

CFileVersionInfo::~CFileVersionInfo() = default;

BOOL CFileVersionInfo::Read()
{
    auto data = std::make_unique<Data>();
    if (!platform::ReadVersionRecord(platform::ToUtf8(path_), data->record))
        return 0;
    data_ = std::move(data);
    const auto& r = data_->record;
    std::copy(std::begin(r.fileVersion), std::end(r.fileVersion), fileVersion_);
    std::copy(std::begin(r.productVersion), std::end(r.productVersion), productVersion_);
    fileFlags_ = r.fileFlags;
    fileOS_ = r.fileOS;
    fileType_ = r.fileType;
    fileSubtype_ = r.fileSubtype;
    QueryString(u"CompanyName", companyName_);
    QueryString(u"FileDescription", fileDescription_);
    QueryString(u"ProductName", productName_);
    return 1;
}

BOOL CFileVersionInfo::QueryString(WStringView name, CString& value) const
{
    if (!data_ || name.empty())
        return 0;
    value.clear();
    const auto& r = data_->record;
    if (!r.hasTranslation)
        return 0;
    const std::string key = platform::ToUtf8(name);
    for (const auto& [n, v] : r.strings) {
        if (n == key) {
            value = Cut(v, kMaxStored);
            return 1;
        }
    }
    return 0;
}

BOOL CFileVersionInfo::GetFileVersion(WORD words[4]) const
{
    std::copy(fileVersion_, fileVersion_ + 4, words);
    return 1;
}

BOOL CFileVersionInfo::GetProductVersion(WORD words[4]) const
{
    std::copy(productVersion_, productVersion_ + 4, words);
    return 1;
}

BOOL CFileVersionInfo::GetCompanyName(char16_t* buffer, int length) const
{
    return CopyOut(companyName_, buffer, length);
}
BOOL CFileVersionInfo::GetProductName(char16_t* buffer, int length) const
{
    return CopyOut(productName_, buffer, length);
}
BOOL CFileVersionInfo::GetFileDescription(char16_t* buffer, int length) const
{
    return CopyOut(fileDescription_, buffer, length);
}

BOOL CFileVersionInfo::GetFileFlags(DWORD& value) const { return value = fileFlags_, 1; }
BOOL CFileVersionInfo::GetFileOS(DWORD& value) const { return value = fileOS_, 1; }
BOOL CFileVersionInfo::GetFileType(DWORD& value) const { return value = fileType_, 1; }
BOOL CFileVersionInfo::GetFileSubtype(DWORD& value) const { return value = fileSubtype_, 1; }

void CFileVersionInfo::GetFixedInfo(VS_FIXEDFILEINFO& info) const
{
    if (!data_)
        return;
    std::memset(&info, 0, sizeof info);
    info.dwSignature = 0xFEEF04BDu;
    info.dwStrucVersion = 0x00010000u;
    info.dwFileVersionMS = (static_cast<DWORD>(fileVersion_[0]) << 16) | fileVersion_[1];
    info.dwFileVersionLS = (static_cast<DWORD>(fileVersion_[2]) << 16) | fileVersion_[3];
    info.dwProductVersionMS = (static_cast<DWORD>(productVersion_[0]) << 16) | productVersion_[1];
    info.dwProductVersionLS = (static_cast<DWORD>(productVersion_[2]) << 16) | productVersion_[3];
    info.dwFileFlagsMask = 0x3F;
    info.dwFileFlags = fileFlags_;
    info.dwFileOS = fileOS_;
    info.dwFileType = fileType_;
    info.dwFileSubtype = fileSubtype_;
}
