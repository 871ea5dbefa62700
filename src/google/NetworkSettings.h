#pragma once

// The network options of the product, read from the registry whenever a Google
// connection is set up: https, gzip, the cipher list, the diagnostic trace and
// the HTTP log, and the proxy (none, the user's system proxy, or manual).

#include "google/ServiceBase.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

// 0 when everything was applied; E_PROXY_SETTINGS_INVALID for an incomplete
// manual proxy or an unknown mode (the proxy then stays as it was, the other
// options are applied in every case).
HRESULT LoadNetworkSettings(CServiceBase& service);

// The user's system proxy: the environment's https_proxy (or HTTPS_PROXY) and
// http_proxy as the text "http=host:port;https=host:port"; credentials written
// into those addresses come out of the text into user and password, and
// no_proxy (or NO_PROXY) is given as the bypass list, which nothing applies.
struct SystemProxy {
    WString text;
    WString bypass;
    WString user;
    WString password;
};
SystemProxy ReadSystemProxy();

// Splits a system proxy text: the part after the first "http=" up to the next
// ";" (else the next blank, else the end), likewise for "https="; a text
// without "=" names one server for both. The text is taken in lower case.
void SplitProxyText(const WString& text, WString& httpProxy, WString& httpsProxy);
