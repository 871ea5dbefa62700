#pragma once

// Hosts too old for this plug-in (and a plug-in too old for its host) are
// told so, offered the web site, and turned away with a result code.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "platform/ui/Kit.h"

// The box about an old host; Yes opens the host program's download link.
// Always E_HOST_VERSION_INCOMPATIBLE.
HRESULT ShowIncompatibleHostVersion(HWND owner, DWORD hostVersion);
// The same about an old plug-in, with the product's site. Always E_MODULE_VERSION_MISMATCH.
HRESULT ShowIncompatiblePluginVersion(HWND owner, DWORD version);
// The product page: site + "/google-calendar/?src=qmtr<source>&version=<full version>".
std::u16string BuildProductPageUrl(const std::u16string& source);
// The full version text without a trailing "r" ("6.3.5.1r" -> "6.3.5.1").
std::u16string GetVersionTextWithoutR(const std::u16string& version);
