#pragma once

// The Google account record of a data file in the registry: the binary value
// "Data7" under the file's settings subkey, a little-endian record protected
// for the current user. A record that cannot be protected is stored empty,
// never in plain.

#include "google/GoogleAccountInfo.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

inline constexpr uint32_t kAccountRecordTag = 0x00100156;
inline constexpr uint32_t kAccountRecordVersion = 0x00050000;
inline constexpr uint32_t kAccountRecordVersionOld = 0x00010001;

// True when the record of accountKey was found, unprotected and parsed; the
// record is usable only then.
bool ReadAccountRecord(WStringView accountKey, CGoogleAccountInfo& record);
// Stores the record under its own account key; true when the registry write
// succeeded (an empty value is written when a token is missing or protection fails).
bool WriteAccountRecord(const CGoogleAccountInfo& record);
// The same for a save the user asked for, which must not report a record as
// stored that was not: a record that cannot be protected leaves the stored one
// as it was and gives its code (E_CRYPT_FAILED). E_INVALID_VALUE for an empty
// key, E_FAIL when the registry write failed; 0 otherwise (a record without
// both tokens is stored empty, as above).
HRESULT SaveAccountRecord(const CGoogleAccountInfo& record);
// Puts refreshed tokens into the stored record, read afresh so that a calendar
// or task list chosen meanwhile stays; false, writing nothing, when there is no
// stored record to update (the account was signed out meanwhile).
bool WriteAccountTokens(WStringView accountKey, const WString& accessToken, const WString& refreshToken);

// Puts the refused mark in place of the stored refresh token, read afresh:
// false, writing nothing, when the stored one is another (access was granted
// again meanwhile) or there is no record.
bool MarkRefreshTokenRefused(WStringView accountKey, const WString& refusedToken);

// The registry path of an account's settings subkey (under HKEY_CURRENT_USER).
WString GetAccountKeyPath(WStringView accountKey);
