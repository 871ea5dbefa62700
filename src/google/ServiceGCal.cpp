#include "google/ServiceGCal.h"

#include "framework/FileLocations.h"
#include "framework/LogMan.h"
#include "framework/ParserJSON.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/TextConversions.h"
#include "google/MaskSecrets.h"
#include "google/SupportCurl.h"
#include "google/SupportGCal.h"
#include "platform/Crypto.h"
#include "platform/Format.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace {

const char* const kCalendarScope = "https://www.googleapis.com/auth/calendar";
const char* const kTasksScope = "https://www.googleapis.com/auth/tasks";
const char* const kBearerPrefix = "Authorization: Bearer ";
const char* const kJsonType = "application/json";
const char* const kAccessTokenMember = "access_token";
const char* const kRefreshTokenMember = "refresh_token";
const char* const kScopeMember = "scope";
const char* const kGzipHeader = "Accept-Encoding: gzip";

std::mutex g_endpointsLock;
std::optional<GoogleEndpoints> g_endpoints;

// An address as libcurl itself reads it: the host (an IPv6 address without its
// brackets), whether user-info came with it, and whether anything follows the
// host but the path "/". False when libcurl refuses the address.
struct AddressParts {
    std::string host;
    bool userInfo = false;
    bool beyondHost = false;
};

bool ReadAddress(const std::string& url, AddressParts& parts)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    auto part = [&](CURLUPart which, std::string* value) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK)
            return false;
        if (value)
            *value = text;
        curl_free(text);
        return true;
    };
    std::string path;
    if (!part(CURLUPART_HOST, &parts.host))
        return false;
    if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    parts.userInfo =
        part(CURLUPART_USER, nullptr) || part(CURLUPART_PASSWORD, nullptr) || part(CURLUPART_OPTIONS, nullptr);
    parts.beyondHost = (part(CURLUPART_PATH, &path) && path != "/") || part(CURLUPART_QUERY, nullptr) ||
                       part(CURLUPART_FRAGMENT, nullptr);
    return true;
}

// localhost, 127.0.0.0/8, ::1 and 127.0.0.0/8 mapped into IPv6.
bool IsLoopbackName(std::string host)
{
    for (char& c : host)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// The address's host is this machine, and no user-info could send it elsewhere.
bool IsLoopbackUrl(const std::string& url)
{
    AddressParts parts;
    return ReadAddress(url, parts) && !parts.userInfo && IsLoopbackName(parts.host);
}

// A plain-http address towards anything but this machine would carry tokens in clear.
std::string SecureAccountsUrl(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    if (url.compare(0, 7, "http://") == 0 && !IsLoopbackUrl(url)) {
        LOG_LINE(url, LOG_LEVEL_WARNING);
        url = "https://" + url.substr(7);
    } else if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) {
        url = "https://" + url;
    }
    return url;
}

GoogleEndpoints Secured(GoogleEndpoints endpoints)
{
    endpoints.accountsUrl = SecureAccountsUrl(endpoints.accountsUrl);
    if (endpoints.productSiteUrl.empty())
        endpoints.productSiteUrl = platform::ToUtf8Lenient(GetProductString(PS_WEB_SITE));
    endpoints.productSiteUrl = SecureAccountsUrl(endpoints.productSiteUrl);
    endpoints.hostSiteUrl = SecureAccountsUrl(endpoints.hostSiteUrl);
    return endpoints;
}

GoogleEndpoints LoadEndpoints()
{
    GoogleEndpoints endpoints;
    const std::string accounts = platform::ToUtf8Lenient(GetInstallValue(u"GoogleAccountsUrl"));
    const std::string apiHost = platform::ToUtf8Lenient(GetInstallValue(u"GoogleApiHost"));
    if (!accounts.empty())
        endpoints.accountsUrl = accounts;
    if (!apiHost.empty())
        endpoints.apiHost = apiHost;
    endpoints.productSiteUrl = platform::ToUtf8Lenient(GetInstallValue(u"ProductSiteUrl"));
    const std::string hostSite = platform::ToUtf8Lenient(GetInstallValue(u"HostSiteUrl"));
    if (!hostSite.empty())
        endpoints.hostSiteUrl = hostSite;
    endpoints.clientId = platform::ToUtf8Lenient(GetInstallValue(u"OAuthClientId"));
    endpoints.clientSecret = platform::ToUtf8Lenient(ReadSettingText(settings::InstallClientSecret));
    return Secured(endpoints);
}

std::string Base64Url(const uint8_t* bytes, size_t count)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    for (; i + 2 < count; i += 3) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (count - i == 1) {
        const uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (count - i == 2) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string RandomText()
{
    uint8_t bytes[32];
    if (!platform::RandomBytes(bytes, sizeof(bytes))) {
        LOG_ERROR(E_FAIL);
        return {};
    }
    return Base64Url(bytes, sizeof(bytes));
}

// Ids come from Google and from the settings: escape what would change the
// address ("#", "@" as Google expects, and the URL's own delimiters), and send
// characters beyond ASCII as UTF-8 escapes.
std::string EscapeId(const WString& id, bool escapeAt)
{
    std::string out;
    for (unsigned char c : platform::ToUtf8Lenient(id)) {
        const bool escape =
            c == '#' || (c == '@' && escapeAt) || c == '/' || c == '?' || c == '%' || c <= 0x20 || c >= 0x7F;
        if (escape)
            out += platform::Format("%%%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string ApiBase(int httpsFlag, const char* path)
{
    const std::string host = GetGoogleEndpoints().apiHost;
    const bool plain = !httpsFlag && IsLoopbackHost(host);
    return std::string(plain ? "http://" : "https://") + host + path;
}

}  // namespace

bool IsLoopbackHost(std::string_view hostAndPort)
{
    AddressParts parts;
    return ReadAddress("http://" + std::string(hostAndPort) + "/", parts) && !parts.userInfo && !parts.beyondHost &&
           IsLoopbackName(parts.host);
}

GoogleEndpoints GetGoogleEndpoints()
{
    std::lock_guard guard(g_endpointsLock);
    if (!g_endpoints)
        g_endpoints = LoadEndpoints();
    return *g_endpoints;
}

void SetGoogleEndpoints(const GoogleEndpoints& endpoints)
{
    GoogleEndpoints checked = Secured(endpoints);
    std::lock_guard guard(g_endpointsLock);
    g_endpoints = checked;
}

void ResetGoogleEndpoints()
{
    std::lock_guard guard(g_endpointsLock);
    g_endpoints.reset();
}

std::string GetTokenEndpoint() { return GetGoogleEndpoints().accountsUrl + CServiceGCal::kTokenPath; }

std::string GetAuthorizationEndpoint() { return GetGoogleEndpoints().accountsUrl + CServiceGCal::kAuthorizationPath; }

CServiceGCal::CServiceGCal() : CServiceBase(kUserAgentPrefix) {}

CServiceGCal::~CServiceGCal() = default;

void CServiceGCal::UpdateStandardHeaders()
{
    standardHeaders_.clear();
    std::string agent = "User-Agent: " + userAgent_;
    if (GetGzip())
        agent += " (gzip)";
    standardHeaders_.push_back(agent);
    if (!accessToken_.empty())
        standardHeaders_.push_back(kBearerPrefix + accessToken_);
}

WString CServiceGCal::BuildAuthorizationUrl()
{
    state_ = RandomText();
    verifier_ = RandomText();
    platform::Sha256Context sha;
    sha.Update(verifier_.data(), verifier_.size());
    uint8_t digest[32];
    sha.Finish(digest);
    const GoogleEndpoints endpoints = GetGoogleEndpoints();
    // Google gives a refresh token only when the user sees the consent screen:
    // without the consent asked for, connecting a second data file or again
    // after a reinstall would get none.
    const std::string url = endpoints.accountsUrl + kAuthorizationPath + "?scope=" + kCalendarScope + "+" +
                            kTasksScope + "&response_type=code&client_id=" + PercentEncode(endpoints.clientId) +
                            "&access_type=offline&prompt=consent&state=" + state_ +
                            "&code_challenge=" + Base64Url(digest, sizeof(digest)) + "&code_challenge_method=S256";
    return AnsiToCString(url);
}

// Posts a token request and checks that the reply is JSON; the reply's
// members are the caller's to read.
HRESULT CServiceGCal::PostTokenRequest(const std::string& form, bool exchange, std::string& reply)
{
    HttpRequest request;
    request.method = "POST";
    request.url = GetTokenEndpoint();
    request.withoutBearer = true;
    if (GetGzip() && !exchange)
        request.headers.push_back(kGzipHeader);
    request.body = form;
    HttpReply answer;
    tokenRequest_ = true;
    HRESULT hr = SendRequestWithRetry(request, answer);
    tokenRequest_ = false;
    reply = std::move(answer.body);
    if (FAILED(hr)) {
        if (exchange)
            UpdateStandardHeaders();
        // The refresh token is dead (access removed by the user, unused for six
        // months, a password change): no later request may send it again.
        // https://developers.google.com/identity/protocols/oauth2#expiration
        if (!exchange && hr == E_HTTP_INVALID_GRANT)
            refusedToken_ = refreshToken_;
        LOG_LINE(FormatHexForLogUtf8(hr) + " " + std::to_string(answer.status) + " " +
                     MaskSecretsExcerpt(reply, kMaxLoggedBodyBytes),
                 LOG_LEVEL_ERROR);
        // A refresh that never reached Google says nothing of the grant.
        const bool unreached = hr == E_CONNECT_FAILED || hr == E_TRANSPORT_FAILED;
        return exchange || unreached ? hr : LOG_ERROR(E_AUTHORIZATION_FAILED);
    }
    if (FindHeaderValue(answer.headers, "Content-Type: ", 1).find(kJsonType) == std::string::npos) {
        LOG_LINE(MaskSecretsExcerpt(reply, kMaxLoggedBodyBytes), LOG_LEVEL_INFO);
        return LOG_ERROR(E_AUTHORIZATION_FAILED);
    }
    return S_OK;
}

HRESULT CServiceGCal::TakeTokenReply(const std::string& reply, bool exchange)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(reply.c_str(), &root)) {
        LOG_INFO(platform::FormatW(u"%s : %d", parser.GetParseError(), parser.GetErrorOffset()));
        LOG_INFO(platform::ToUtf16Lenient(MaskSecretsExcerpt(reply, kMaxLoggedBodyBytes)));
        return LOG_ERROR(E_AUTHORIZATION_FAILED);
    }
    const char* access = CParserJSON::GetStringA(root, kAccessTokenMember);
    const char* refresh = CParserJSON::GetStringA(root, kRefreshTokenMember);
    if (!access || !*access || (exchange && (!refresh || !*refresh))) {
        LOG_INFO(platform::ToUtf16Lenient(MaskSecretsExcerpt(reply, kMaxLoggedBodyBytes)));
        return LOG_ERROR(E_AUTHORIZATION_FAILED);
    }
    accessToken_ = access;
    if (exchange) {
        refreshToken_ = refresh;
        // A verifier answers one code only.
        verifier_.clear();
    }
    // The user may have left a scope unticked on the consent screen: the reply
    // says what the token grants.
    // https://developers.google.com/identity/protocols/oauth2/resources/granular-permissions
    if (const char* scope = CParserJSON::GetStringA(root, kScopeMember))
        grantedScopes_ = KnownScopes(scope);
    else if (exchange)
        grantedScopes_.clear();
    if (!IsScopeGranted(GoogleScope::Calendar) || !IsScopeGranted(GoogleScope::Tasks))
        LOG_LINE("scope " + grantedScopes_, LOG_LEVEL_WARNING);
    UpdateStandardHeaders();
    LOG_INFO(u"1");
    SetTokenChanged(1);
    return S_OK;
}

HRESULT CServiceGCal::ExchangeAuthorizationCode(const std::string& code, const std::string& redirectUri)
{
    if (!InitCurl())
        return LOG_ERROR(E_INVALID_STATE);
    UpdateStandardHeaders();
    const GoogleEndpoints endpoints = GetGoogleEndpoints();
    std::string form = "code=" + PercentEncode(code) + "&client_id=" + PercentEncode(endpoints.clientId) +
                       "&client_secret=" + PercentEncode(endpoints.clientSecret) +
                       "&redirect_uri=" + PercentEncode(redirectUri) + "&grant_type=authorization_code";
    if (!verifier_.empty())
        form += "&code_verifier=" + PercentEncode(verifier_);
    std::string reply;
    if (HRESULT hr = PostTokenRequest(form, true, reply); FAILED(hr))
        return hr;
    return TakeTokenReply(reply, true);
}

HRESULT CServiceGCal::RefreshAccessToken()
{
    // A token request answered 401 (a refused client), or a refresh token Google
    // refused already: refreshing cannot help.
    if (tokenRequest_ || IsRefreshTokenRefused())
        return LOG_ERROR(E_AUTHORIZATION_FAILED);
    const GoogleEndpoints endpoints = GetGoogleEndpoints();
    const std::string form = "refresh_token=" + PercentEncode(refreshToken_) +
                             "&client_id=" + PercentEncode(endpoints.clientId) +
                             "&client_secret=" + PercentEncode(endpoints.clientSecret) + "&grant_type=refresh_token";
    std::string reply;
    if (HRESULT hr = PostTokenRequest(form, false, reply); FAILED(hr))
        return hr;
    return TakeTokenReply(reply, false);
}

HRESULT CServiceGCal::GetWithServerDate(const std::string& url, COleDateTime* serverDate, std::string* body,
                                        uint32_t* status)
{
    if (status)
        *status = 0;
    if (serverDate)
        *serverDate = COleDateTime(0.0);
    if (accessToken_.empty() || refreshToken_.empty())
        return LOG_ERROR(E_AUTHORIZATION_FAILED);
    if (!InitCurl())
        return LOG_ERROR(E_INVALID_STATE);
    UpdateStandardHeaders();
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    if (GetGzip())
        request.headers.push_back(kGzipHeader);
    HttpReply reply;
    const HRESULT hr = SendRequestWithRetry(request, reply);
    if (status)
        *status = reply.status;
    if (hr != E_CONNECT_FAILED && hr != E_TRANSPORT_FAILED) {
        // The reply's own header, so that an HTTP error still gives the server's time.
        const std::string date = FindHeaderValue(reply.headers, "Date: ", 1);
        COleDateTime parsed;
        if (ParseHttpDate(date.c_str(), parsed)) {
            if (serverDate)
                *serverDate = parsed;
        } else {
            LOG_LINE(date, LOG_LEVEL_ERROR);
        }
    }
    if (reply.status != 0 && !(GetTraceFlags() & TRACE_NO_DATE_LINE))
        LOG_LINE(FormatHexForLogUtf8(hr) + " " + std::to_string(reply.status) + " " +
                     MaskSecretsExcerpt(reply.body, kMaxLoggedBodyBytes),
                 LOG_LEVEL_ERROR);
    if (body)
        *body = std::move(reply.body);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    return hr;
}

bool CServiceGCal::IsScopeGranted(GoogleScope scope) const
{
    if (grantedScopes_.empty())
        return true;
    const std::string wanted = scope == GoogleScope::Calendar ? kCalendarScope : kTasksScope;
    return (" " + grantedScopes_ + " ").find(" " + wanted + " ") != std::string::npos;
}

std::string CServiceGCal::KnownScopes(std::string_view text)
{
    std::string known;
    for (const char* scope : {kCalendarScope, kTasksScope}) {
        for (size_t at = text.find(scope); at != std::string_view::npos; at = text.find(scope, at + 1)) {
            const size_t end = at + std::strlen(scope);
            const bool whole = (at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' ');
            if (!whole)
                continue;
            known += (known.empty() ? "" : " ") + std::string(scope);
            break;
        }
    }
    return known;
}

std::string CServiceGCal::GetCalendarApiBase(int httpsFlag) { return ApiBase(httpsFlag, "/calendar/v3"); }

std::string CServiceGCal::GetTasksApiBase(int httpsFlag) { return ApiBase(httpsFlag, "/tasks/v1"); }

std::string CServiceGCal::GetCalendarUrl(const WString& calendarId) const
{
    return GetCalendarApiBase(GetHttps()) + "/calendars/" + EscapeId(calendarId, true);
}

std::string CServiceGCal::GetEventsUrl(const WString& calendarId) const
{
    return GetCalendarUrl(calendarId) + "/events";
}

std::string CServiceGCal::GetCalendarListUrl() const
{
    return GetCalendarApiBase(GetHttps()) + "/users/me/calendarList";
}

std::string CServiceGCal::GetTimeZoneSettingUrl() const
{
    return GetCalendarApiBase(GetHttps()) + "/users/me/settings/timezone";
}

std::string CServiceGCal::GetTaskListsUrl() const { return GetTasksApiBase(GetHttps()) + "/users/@me/lists"; }

std::string CServiceGCal::GetTaskListUrl(const WString& taskListId) const
{
    return GetTaskListsUrl() + "/" + EscapeId(taskListId, false);
}

std::string CServiceGCal::GetTasksUrl(const WString& taskListId) const
{
    return GetTasksApiBase(GetHttps()) + "/lists/" + EscapeId(taskListId, false) + "/tasks";
}
