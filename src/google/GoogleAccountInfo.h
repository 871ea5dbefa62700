#pragma once

// The Google account record of one data file: its authorization and the chosen
// calendar and task list. Stored protected in the registry (GoogleAccountStorage).

#include "platform/Text.h"

class CGoogleAccountInfo {
public:
    CGoogleAccountInfo() = default;
    CGoogleAccountInfo(const CGoogleAccountInfo&) = default;
    CGoogleAccountInfo& operator=(const CGoogleAccountInfo&) = default;
    virtual ~CGoogleAccountInfo() = default;

    // "GA-%08X" of the data file's path: names the settings subkey and the record.
    WString accountKey;
    WString accessToken;
    WString refreshToken;
    // The account's identification as the authorization stored it.
    WString accountText;
    WString calendarId;
    WString calendarName;
    WString taskListId;
    WString taskListName;
    // The product's scopes the grant holds, as the token reply listed them
    // ("" unknown: every scope counts as granted). Kept in the record's
    // reserved text, which older readers skip.
    WString grantedScopes;

    // Google refused the refresh token (access removed, expired or revoked): the
    // record keeps this mark in its place until access is granted again, so that
    // no run sends it again and the chosen calendar and task list stay.
    static constexpr const char16_t* kRefusedTokenMark = u"\n";
    bool IsRefreshTokenRefused() const { return refreshToken == kRefusedTokenMark; }
};
