#include "google/NetworkSettings.h"

#include "framework/FileLocations.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "framework/TextConversions.h"
#include "google/ServiceGCal.h"
#include "platform/Format.h"

#include <cstdlib>
#include <string>

namespace {

// Indexes of the network value names among the product strings.
enum : unsigned {
    kGsdm = 61,
    kGslf = 62,
    kGssl = 63,
    kGsgz = 64,
    kGsrh = 65,
    kGshl = 66,
    kGspt = 67,
    kGsps = 68,
    kGspp = 69,
    kGspa = 70,
    kGspu = 71,
    kGscl = 73,
    kGscs = 74,
    kIqo = 97,
};

constexpr const char16_t* kSettingsKey = u"Settings";
constexpr const char16_t* kCommonKey = u"Common";
constexpr uint32_t kDiagnosticTraceFlags = 0x2830000;
constexpr int kHttpLogKind = 1;

DWORD ReadDword(unsigned name, DWORD defaultValue)
{
    return RegReadDword(HKEY_CURRENT_USER, GetSettingsKeyPath(kSettingsKey), GetProductString(name), defaultValue);
}

WString ReadText(unsigned name, WStringView defaultValue = {})
{
    WString text;
    RegReadString(text, HKEY_CURRENT_USER, GetSettingsKeyPath(kSettingsKey), GetProductString(name), defaultValue);
    return text;
}

std::string Environment(const char* lower, const char* upper)
{
    const char* value = std::getenv(lower);
    if ((!value || !*value) && upper)
        value = std::getenv(upper);
    return value ? value : "";
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "http://user:secret@host:port/" becomes "host:port" with the credentials
// taken out: they must neither be lower-cased nor logged with the address.
std::string ProxyAddress(std::string value, std::string& user, std::string& password)
{
    std::string scheme;
    const size_t schemeEnd = value.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = value.substr(0, schemeEnd + 3);
        value.erase(0, schemeEnd + 3);
    }
    const size_t at = value.rfind('@', value.find('/'));
    if (at != std::string::npos) {
        const std::string userInfo = value.substr(0, at);
        value.erase(0, at + 1);
        const size_t colon = userInfo.find(':');
        user = PercentDecode(userInfo.substr(0, colon));
        password = colon == std::string::npos ? "" : PercentDecode(userInfo.substr(colon + 1));
    }
    value = value.substr(0, value.find('/'));
    // libcurl takes a proxy without scheme as http; other schemes (socks5://, https://) must stay.
    for (char& c : scheme)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme == "http://")
        scheme.clear();
    return value.empty() ? "" : scheme + value;
}

bool StartsWith(const WString& text, WStringView prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

SystemProxy ReadSystemProxy()
{
    SystemProxy proxy;
    std::string httpsUser, httpsPassword, httpUser, httpPassword;
    const std::string https = ProxyAddress(Environment("https_proxy", "HTTPS_PROXY"), httpsUser, httpsPassword);
    // Only the lower-case http_proxy counts, as with libcurl: HTTP_PROXY can be set by a web request's header.
    const std::string http = ProxyAddress(Environment("http_proxy", nullptr), httpUser, httpPassword);
    std::string text;
    if (!http.empty())
        text = "http=" + http;
    if (!https.empty())
        text += (text.empty() ? "https=" : ";https=") + https;
    proxy.text = platform::ToUtf16Lenient(text);
    proxy.bypass = platform::ToUtf16Lenient(Environment("no_proxy", "NO_PROXY"));
    // Google is reached over https: its proxy's credentials come first.
    const bool fromHttps = !httpsUser.empty();
    proxy.user = platform::ToUtf16Lenient(fromHttps ? httpsUser : httpUser);
    proxy.password = platform::ToUtf16Lenient(fromHttps ? httpsPassword : httpPassword);
    return proxy;
}

void SplitProxyText(const WString& text, WString& httpProxy, WString& httpsProxy)
{
    httpProxy.clear();
    httpsProxy.clear();
    WString lower = text;
    MakeLowerCase(lower);
    if (lower.find(u'=') == WString::npos) {
        httpProxy = lower;
        httpsProxy = lower;
        return;
    }
    auto part = [&](WStringView name) {
        const size_t at = lower.find(name);
        if (at == WString::npos)
            return WString();
        const size_t start = at + name.size();
        size_t end = lower.find(u';', start);
        if (end == WString::npos)
            end = lower.find(u' ', start);
        return lower.substr(start, end == WString::npos ? WString::npos : end - start);
    };
    httpProxy = part(u"http=");
    httpsProxy = part(u"https=");
}

HRESULT LoadNetworkSettings(CServiceBase& service)
{
    // Plain http is for a stand-in on this machine: towards Google it would carry the tokens in clear.
    int https = ReadDword(kGssl, 1) != 0;
    if (!https && !IsLoopbackHost(GetGoogleEndpoints().apiHost)) {
        LOG_MESSAGE(GetProductString(kGssl), LOG_LEVEL_WARNING);
        https = 1;
    }
    service.SetHttps(https);
    service.SetGzip(ReadDword(kGsgz, 1) != 0);

    WString cipherList;
    if (ReadDword(kGscl, 0)) {
        cipherList = ReadText(kGscs, u"RC4-MD5");
        LOG_INFO(cipherList);
    }
    service.SetCipherList(cipherList);

    const DWORD gsrh = ReadDword(kGsrh, 1);
    if (gsrh)
        LOG_INFO(platform::FormatW(u"%u", gsrh));
    service.SetGsrhFlag(gsrh != 0);

    bool httpLog = false;
    if (ReadDword(kGsdm, 0)) {
        LOG_INFO(u"Diagnostic Mode");
        service.SetTraceFlags(kDiagnosticTraceFlags);
        httpLog = true;
    } else {
        service.SetTraceFlags(ReadDword(kGslf, 0));
        httpLog = ReadDword(kGshl, 0) != 0;
    }
    if (httpLog)
        service.OpenLog(GetLogFilePath(kHttpLogKind));

    const DWORD mode = ReadDword(kGspt, 1);
    WString httpProxy, httpsProxy, user, password;
    bool on = false;
    switch (mode) {
    case 0: break;
    case 1: {
        // The environment stands in for both of the system's proxy queries.
        LOG_INFO(platform::FormatW(
            u"%u", RegReadDword(HKEY_CURRENT_USER, GetSettingsKeyPath(kCommonKey), GetProductString(kIqo), 1)));
        const SystemProxy system = ReadSystemProxy();
        if (!system.text.empty())
            LOG_INFO(system.text);
        if (!system.bypass.empty())
            LOG_INFO(system.bypass);
        if (!system.text.empty()) {
            SplitProxyText(system.text, httpProxy, httpsProxy);
            user = system.user;
            password = system.password;
        }
        on = !httpProxy.empty() || !httpsProxy.empty();
        break;
    }
    case 2: {
        const WString host = ReadText(kGsps);
        const DWORD port = ReadDword(kGspp, 0);
        if (host.empty() || port == 0) {
            LOG_MESSAGE(platform::FormatW(u"%s,%u", host, port), LOG_LEVEL_ERROR);
            return LOG_ERROR(E_PROXY_SETTINGS_INVALID);
        }
        httpProxy = platform::FormatW(u"%s:%u", host, port);
        httpsProxy = httpProxy;
        if (ReadDword(kGspa, 0)) {
            user = ReadText(kGspu);
            password = ReadSettingText(settings::GSPW);
        }
        on = true;
        break;
    }
    default: LOG_ERROR(static_cast<HRESULT>(mode)); return LOG_ERROR(E_PROXY_SETTINGS_INVALID);
    }

    if (on) {
        // The password is never written, only its length.
        WString line = platform::FormatW(u"Proxy %d : %s,%s", static_cast<int>(mode), httpProxy, httpsProxy);
        if (!user.empty())
            line += platform::FormatW(u",%s:%d", user, static_cast<int>(password.size()));
        LOG_INFO(line);
        WString lowerHttps = httpsProxy;
        MakeLowerCase(lowerHttps);
        if (StartsWith(lowerHttps, u"127.") || StartsWith(lowerHttps, u"localhost")) {
            LOG_MESSAGE(u"0", LOG_LEVEL_WARNING);
            on = false;
        }
    }
    if (on)
        service.SetProxy(1, httpProxy, httpsProxy, user, password);
    else
        service.SetProxy(0, u"", u"", u"", u"");
    return S_OK;
}
