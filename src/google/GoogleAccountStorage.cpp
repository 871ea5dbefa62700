#include "google/GoogleAccountStorage.h"

#include "calendar/ByteStream.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportRegistry.h"
#include "google/SupportProtect.h"
#include "platform/ArchiveException.h"
#include "platform/Format.h"

#include <memory>
#include <new>
#include <vector>

namespace {

constexpr const char16_t* kRecordValueName = u"Data7";
constexpr const char16_t* kAccountSettingsKey = u"Settings";

void Wipe(std::vector<uint8_t>& bytes)
{
    volatile uint8_t* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
}

// The fields after the header; false (logged) for a mismatch.
bool ParseRecord(CByteStream& stream, WStringView accountKey, CGoogleAccountInfo& record)
{
    uint32_t tag = 0, version = 0;
    stream.ReadInt(tag);
    if (tag != kAccountRecordTag) {
        LOG_MESSAGE(FormatHexForLog(tag), LOG_LEVEL_ERROR);
        return false;
    }
    stream.ReadInt(version);
    if (version != kAccountRecordVersion && version != kAccountRecordVersionOld) {
        LOG_MESSAGE(FormatHexForLog(version), LOG_LEVEL_ERROR);
        return false;
    }
    WString storedKey;
    stream.ReadString(record.grantedScopes);
    stream.ReadString(storedKey);
    if (storedKey != accountKey) {
        LOG_MESSAGE(storedKey, LOG_LEVEL_ERROR);
        return false;
    }
    stream.ReadString(record.accessToken);
    stream.ReadString(record.refreshToken);
    stream.ReadString(record.calendarId);
    stream.ReadString(record.calendarName);
    if (version == kAccountRecordVersion) {
        stream.ReadString(record.accountText);
        stream.ReadString(record.taskListId);
        stream.ReadString(record.taskListName);
        LOG_MESSAGE(record.accountText, LOG_LEVEL_INFO);
    }
    stream.ReadInt(tag);
    if (tag != kAccountRecordTag) {
        LOG_MESSAGE(FormatHexForLog(tag), LOG_LEVEL_ERROR);
        return false;
    }
    return true;
}

}  // namespace

WString GetAccountKeyPath(WStringView accountKey)
{
    WString path = GetSettingsKeyPath(kAccountSettingsKey);
    path += u'\\';
    path += accountKey;
    return path;
}

bool ReadAccountRecord(WStringView accountKey, CGoogleAccountInfo& record)
{
    record.accessToken.clear();
    record.refreshToken.clear();
    record.accountText.clear();
    record.calendarId.clear();
    record.calendarName.clear();
    record.taskListId.clear();
    record.taskListName.clear();
    record.grantedScopes.clear();
    record.accountKey = WString(accountKey);
    if (accountKey.empty()) {
        LOG_ERROR(E_AUTHORIZATION_FAILED);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!RegReadValue(HKEY_CURRENT_USER, GetAccountKeyPath(accountKey), kRecordValueName, bytes) || bytes.empty()) {
        LOG_ERROR(E_AUTHORIZATION_FAILED);
        return false;
    }
    if (!UnprotectBlob(bytes)) {
        LOG_ERROR(E_CRYPT_FAILED);
        LOG_ERROR(E_AUTHORIZATION_FAILED);
        return false;
    }
    bool parsed = false;
    try {
        CByteStream stream;
        stream.AttachBorrowed(bytes.data(), bytes.size());
        parsed = ParseRecord(stream, accountKey, record);
    } catch (const CArchiveException&) {
        LOG_ERROR(E_SERIALIZED_DATA_INVALID);
    } catch (const COleException& e) {
        // A negative count in a stored string.
        LOG_ERROR_TEXT(E_SERIALIZED_DATA_INVALID, FormatHexForLog(static_cast<uint32_t>(e.m_sc)));
    } catch (const std::bad_alloc&) {
        LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
    Wipe(bytes);
    return parsed;
}

namespace {

// The record's bytes, protected. A missing token gives no bytes (logged) and
// S_FALSE; a failed protection no bytes and its code.
HRESULT ProtectRecord(const CGoogleAccountInfo& record, std::vector<uint8_t>& content)
{
    content.clear();
    if (record.accessToken.empty() || record.refreshToken.empty()) {
        LOG_MESSAGE(FormatHexForLog(static_cast<uint32_t>(E_INVALID_VALUE)), LOG_LEVEL_WARNING);
        return S_FALSE;
    }
    try {
        CByteStream stream;
        stream.WriteInt(kAccountRecordTag).WriteInt(kAccountRecordVersion).WriteString(record.grantedScopes);
        stream.WriteString(record.accountKey).WriteString(record.accessToken).WriteString(record.refreshToken);
        stream.WriteString(record.calendarId).WriteString(record.calendarName);
        stream.WriteString(record.accountText).WriteString(record.taskListId).WriteString(record.taskListName);
        stream.WriteInt(kAccountRecordTag);
        // The whole block goes to protection, room after the closing tag included.
        const size_t size = stream.GetBlockSize();
        std::unique_ptr<uint8_t[]> block(stream.Detach());
        content.assign(block.get(), block.get() + size);
        volatile uint8_t* p = block.get();
        for (size_t i = 0; i < size; ++i)
            p[i] = 0;
    } catch (const std::bad_alloc&) {
        Wipe(content);
        content.clear();
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
    if (!ProtectBlob(content)) {
        Wipe(content);
        content.clear();
        return LOG_ERROR(E_CRYPT_FAILED);
    }
    return S_OK;
}

}  // namespace

bool WriteAccountRecord(const CGoogleAccountInfo& record)
{
    if (record.accountKey.empty()) {
        LOG_ERROR(E_INVALID_VALUE);
        return false;
    }
    std::vector<uint8_t> content;
    ProtectRecord(record, content);
    const uint32_t error = RegWriteBinary(HKEY_CURRENT_USER, GetAccountKeyPath(record.accountKey), kRecordValueName,
                                          content.data(), static_cast<DWORD>(content.size()));
    return error == ERROR_SUCCESS;
}

HRESULT SaveAccountRecord(const CGoogleAccountInfo& record)
{
    if (record.accountKey.empty())
        return LOG_ERROR(E_INVALID_VALUE);
    std::vector<uint8_t> content;
    if (const HRESULT hr = ProtectRecord(record, content); FAILED(hr))
        return hr;
    const uint32_t error = RegWriteBinary(HKEY_CURRENT_USER, GetAccountKeyPath(record.accountKey), kRecordValueName,
                                          content.data(), static_cast<DWORD>(content.size()));
    return error == ERROR_SUCCESS ? S_OK : LOG_ERROR(E_FAIL);
}

bool MarkRefreshTokenRefused(WStringView accountKey, const WString& refusedToken)
{
    CGoogleAccountInfo stored;
    if (refusedToken.empty() || !ReadAccountRecord(accountKey, stored) || stored.refreshToken != refusedToken)
        return false;
    stored.refreshToken = CGoogleAccountInfo::kRefusedTokenMark;
    return WriteAccountRecord(stored);
}

bool WriteAccountTokens(WStringView accountKey, const WString& accessToken, const WString& refreshToken)
{
    CGoogleAccountInfo stored;
    if (!ReadAccountRecord(accountKey, stored))
        return false;
    stored.accessToken = accessToken;
    if (!refreshToken.empty())
        stored.refreshToken = refreshToken;
    return WriteAccountRecord(stored);
}
