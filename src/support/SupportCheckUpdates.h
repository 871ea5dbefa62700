#pragma once

// The update check: asks the product's web site for the latest version of the
// plug-in, compares it with this library's own version and tells the user,
// offering the update page when a newer version exists. Runs on the calling UI
// thread under the wait cursor; the request blocks until it ends.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "platform/ui/Kit.h"

#include <string>

struct UpdateRequest {
    HRESULT result = 0;    // of the request: 0 for HTTP 200
    uint32_t version = 0;  // the running version, a byte per part, major highest
    uint8_t beta = 0;      // the running build is a beta build
    uint8_t typeFlag = 0;  // 1: type letter "m", 0: "a"
    const char16_t* productCode = nullptr;
    char16_t reply[32] = {};  // the site's answer, at most 31 characters
};

void CheckForUpdatesReal(HWND owner);
void RequestLatestVersion(UpdateRequest& request);
void ShowUpdateCheckResult(HWND owner, const UpdateRequest& request);

// "a.b.c.d" of a packed version.
std::u16string FormatPackedVersion(uint32_t version);

// Test seam: the certificates of the site are checked against this file
// instead of the system's; empty restores the system's.
void SetUpdateCheckCaFileForTest(const std::string& path);
