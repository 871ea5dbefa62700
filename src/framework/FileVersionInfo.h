#pragma once

// The version record of one file (a library of ours, or any ELF file carrying one).

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>
#include <string>

// The fixed part of a version record, 52 bytes as the system lays it out.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

class CFileVersionInfo {
public:
    // Room of the name buffers, in characters; at most one less is stored.
    static constexpr int kTextCapacity = 520;

    explicit CFileVersionInfo(WStringView path);
    ~CFileVersionInfo();
    CFileVersionInfo(const CFileVersionInfo&) = delete;
    CFileVersionInfo& operator=(const CFileVersionInfo&) = delete;

    BOOL Read();
    // The string of that name in the record's first translation, cut at 519 characters.
    BOOL QueryString(WStringView name, CString& value) const;
    BOOL GetFileVersion(WORD words[4]) const;
    BOOL GetProductVersion(WORD words[4]) const;
    BOOL GetCompanyName(char16_t* buffer, int length) const;
    BOOL GetProductName(char16_t* buffer, int length) const;
    BOOL GetFileDescription(char16_t* buffer, int length) const;
    BOOL GetFileFlags(DWORD& value) const;
    BOOL GetFileOS(DWORD& value) const;
    BOOL GetFileType(DWORD& value) const;
    BOOL GetFileSubtype(DWORD& value) const;
    void GetFixedInfo(VS_FIXEDFILEINFO& info) const;

private:
    struct Data;
    std::unique_ptr<Data> data_;  // the record as read; null until read
    WORD fileVersion_[4] = {};
    WORD productVersion_[4] = {};
    DWORD fileFlags_ = 0, fileOS_ = 0, fileType_ = 0, fileSubtype_ = 0;
    CString path_;
    CString companyName_, productName_, fileDescription_;
};
