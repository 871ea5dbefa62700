#include "google/ServiceBase.h"

#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "framework/TextConversions.h"
#include "google/SupportCurl.h"
#include "google/SupportGSync.h"
#include "platform/Clock.h"
#include "platform/Format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* const kMask = "***";
const char* const kSecretFields[] = {"code", "client_secret", "refresh_token", "access_token", "id_token"};
const char* const kSecretHeaders[] = {"authorization:", "proxy-authorization:"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

bool StartsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Local now in whole seconds, as "%c" writes it.
std::string LocalTimeText() { return platform::ToUtf8Lenient(FormatDateTimeLocale(GetCurrentDateTime())); }

struct ReadCursor {
    const char* data;
    size_t remaining;
};

}  // namespace

std::string MaskSecrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool masked = false;
        if (i == 0 || text[i - 1] == '\n') {
            for (std::string_view name : kSecretHeaders) {
                if (!StartsWithNoCase(text, i, name))
                    continue;
                size_t end = i + name.size();
                while (end < text.size() && text[end] == ' ')
                    ++end;
                out.append(text.substr(i, end - i));
                while (end < text.size() && text[end] != '\r' && text[end] != '\n')
                    ++end;
                out += kMask;
                i = end;
                masked = true;
                break;
            }
        }
        if (!masked && (i == 0 || text[i - 1] == '&' || text[i - 1] == '?' || text[i - 1] == '\n')) {
            for (std::string_view field : kSecretFields) {
                if (!StartsWith(text, i, field) || i + field.size() >= text.size() || text[i + field.size()] != '=')
                    continue;
                size_t end = i + field.size() + 1;
                out.append(text.substr(i, end - i));
                while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != '\r' &&
                       text[end] != '\n')
                    ++end;
                out += kMask;
                i = end;
                masked = true;
                break;
            }
        }
        if (!masked && text[i] == '"') {
            for (std::string_view field : kSecretFields) {
                if (!StartsWith(text, i + 1, field) || i + 1 + field.size() >= text.size() ||
                    text[i + 1 + field.size()] != '"')
                    continue;
                size_t end = i + field.size() + 2;
                while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\r' ||
                                             text[end] == '\n' || text[end] == ':'))
                    ++end;
                if (end >= text.size() || text[end] != '"')
                    continue;  // a number or another kind: no secret
                out.append(text.substr(i, end + 1 - i));
                ++end;
                while (end < text.size() && text[end] != '"')
                    end += text[end] == '\\' ? 2 : 1;
                out += kMask;
                i = end < text.size() ? end : text.size();
                masked = true;
                break;
            }
        }
        if (!masked)
            out += text[i++];
    }
    return out;
}

CServiceBase::CServiceBase() = default;

CServiceBase::CServiceBase(const std::string& userAgent) : userAgent_(userAgent) {}

CServiceBase::~CServiceBase()
{
    if (curl_)
        curl_easy_cleanup(curl_);
}

void CServiceBase::UpdateStandardHeaders() {}

HRESULT CServiceBase::ExchangeAuthorizationCode(const std::string&, const std::string&) { return E_NOT_IMPLEMENTED; }

HRESULT CServiceBase::RefreshAccessToken() { return E_NOT_IMPLEMENTED; }

bool CServiceBase::InitCurl()
{
    if (!curl_)
        curl_ = curl_easy_init();
    return curl_ != nullptr;
}

void CServiceBase::GetTokens(WString& accessToken, WString& refreshToken) const
{
    accessToken = AnsiToCString(accessToken_);
    refreshToken = AnsiToCString(refreshToken_);
}

void CServiceBase::SetTokens(const WString& accessToken, const WString& refreshToken)
{
    accessToken_ = CStringToAnsi(accessToken);
    refreshToken_ = CStringToAnsi(refreshToken);
    UpdateStandardHeaders();
}

void CServiceBase::SetProxy(int on, const WString& httpProxy, const WString& httpsProxy, const WString& user,
                            const WString& password)
{
    httpProxy_.clear();
    httpsProxy_.clear();
    proxyUser_.clear();
    proxyPassword_.clear();
    proxyFlag_ = on;
    if (on) {
        httpProxy_ = CStringToAnsi(httpProxy);
        httpsProxy_ = CStringToAnsi(httpsProxy);
        proxyUser_ = CStringToAnsi(user);
        proxyPassword_ = CStringToAnsi(password);
    }
}

void CServiceBase::SetCipherList(const WString& cipherList)
{
    cipherList_.clear();
    if (!cipherList.empty())
        cipherList_ = CStringToAnsi(cipherList);
}

void CServiceBase::SetGzip(int on)
{
    if (!curl_)
        gzip = on;
}

void CServiceBase::SetTraceFlags(uint32_t flags)
{
    if (flags & TRACE_REQUESTS) {
        if ((flags & TRACE_FULL_URL) && (flags & TRACE_URL_WITHOUT_QUERY)) {
            LOG_ERROR(static_cast<HRESULT>(flags));
            flags &= ~(TRACE_FULL_URL | TRACE_URL_WITHOUT_QUERY);
        }
        traceFlags = flags;
    } else {
        if (flags)
            LOG_ERROR(static_cast<HRESULT>(flags));
        traceFlags = 0;
    }
}

void CServiceBase::OpenLog(const WString& path)
{
    ownLogFlag_ = 1;
    if (!ownLog_.IsOpen())
        ownLog_.Open(path, 'h', TRUE, 3, 102400);
}

void CServiceBase::SetTimeouts(long connectSeconds, long lowSpeedSeconds, long lowSpeedBytes)
{
    connectTimeoutSeconds_ = connectSeconds;
    lowSpeedSeconds_ = lowSpeedSeconds;
    lowSpeedBytes_ = lowSpeedBytes;
}

void CServiceBase::WriteTraceLine(const std::string& line)
{
    if (ownLogFlag_)
        ownLog_.WriteRawText(line.c_str(), TRUE);
}

uint32_t CServiceBase::DrawJitterMs() { return static_cast<uint32_t>(std::rand() % 1000); }

int CServiceBase::DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* service)
{
    const char* mark = nullptr;
    switch (type) {
    case CURLINFO_TEXT: mark = "* "; break;
    case CURLINFO_HEADER_IN: mark = "< "; break;
    case CURLINFO_HEADER_OUT: mark = "> "; break;
    default: return 0;  // bodies are traced as whole blocks
    }
    std::string_view text(data, size);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            static_cast<CServiceBase*>(service)->WriteTraceLine(mark + MaskSecrets(line));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return 0;
}

// Every request checks the peer, is bounded in time and speaks HTTP(S) only,
// so that neither a forged certificate nor a stalled server can hold the run.
void CServiceBase::ApplyTransportOptions()
{
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty())
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds_);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes_);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds_);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    if (ownLogFlag_) {
        // libcurl's own account goes to the trace, never to standard error.
        curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &CServiceBase::DebugCallback);
        curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
    }
}

HRESULT CServiceBase::SendRequest(const std::string& method, const std::string& url,
                                  const std::vector<std::string>& extraHeaders, const RequestBody* body,
                                  curl_slist** replyHeaders, std::string* replyBody, std::string* replyDate,
                                  uint32_t* status)
{
    if (!curl_) {
        if (status)
            *status = kStatusNoHandle;
        return LOG_ERROR(E_INVALID_STATE);
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string reply;
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl_, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CServiceBase::WriteCallback);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
    ApplyTransportOptions();

    // Without a chosen proxy the connection is direct: libcurl would otherwise
    // take one from the environment.
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    if (proxyFlag_) {
        const std::string& proxy = url.compare(0, 6, "https:") == 0 ? httpsProxy_ : httpProxy_;
        if (!proxy.empty()) {
            curl_easy_setopt(curl_, CURLOPT_PROXY, proxy.c_str());
            // The chosen proxy is used for every host: no_proxy from the environment does not apply.
            curl_easy_setopt(curl_, CURLOPT_NOPROXY, "");
            if (!proxyUser_.empty()) {
                const std::string userPassword = proxyUser_ + ":" + proxyPassword_;
                curl_easy_setopt(curl_, CURLOPT_PROXYUSERPWD, userPassword.c_str());  // libcurl copies it
            }
        }
    }

    curl_slist* replyList = nullptr;
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &CServiceBase::HeaderCallback);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &replyList);

    curl_slist* requestList = nullptr;
    for (const std::string& line : standardHeaders_)
        requestList = curl_slist_append(requestList, line.c_str());
    for (const std::string& line : extraHeaders)
        requestList = curl_slist_append(requestList, line.c_str());

    auto refuse = [&](const std::string& detail) {
        if (status)
            *status = kStatusRefused;
        curl_slist_free_all(requestList);
        curl_slist_free_all(replyList);
        return LOG_CODE(E_INVALID_VALUE, LOG_LEVEL_ERROR, detail);
    };
    if (body && body->length < 0)
        return refuse("body length");
    if (method == "GET") {
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        if (!body || !body->data)
            return refuse(method);
        curl_easy_setopt(curl_, CURLOPT_POST, 1L);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->length));
    } else if (method == "PUT" || method == "PATCH") {
        if (method == "PATCH")
            curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "PATCH");
        curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &CServiceBase::ReadCallback);
    } else if (method == "DELETE") {
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        return refuse(method);
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, requestList);
    const int result = PerformRequest(method, url, body, requestList, &replyList, errorBuffer, &reply);
    if (status)
        *status = static_cast<uint32_t>(result);
    if (replyHeaders) {
        for (const curl_slist* item = replyList; item; item = item->next)
            *replyHeaders = curl_slist_append(*replyHeaders, item->data);
    }

    HRESULT hr = S_OK;
    if (result == 0) {
        if (replyDate)
            *replyDate = FindHeaderValue(replyList, "Date: ", 1);
        if (replyBody)
            *replyBody = std::move(reply);
    } else {
        hr = MapFailure(result, replyList, reply);
        if ((static_cast<uint32_t>(result) >> 24) == 0 && replyBody)
            *replyBody = std::move(reply);
    }
    // The handle keeps pointers to both lists until the next reset.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, nullptr);
    curl_slist_free_all(requestList);
    curl_slist_free_all(replyList);
    return hr;
}

std::string CServiceBase::RequestLine(const std::string& method, const std::string& url, bool fullUrl,
                                      const RequestBody* body) const
{
    std::string shown;
    if (fullUrl)
        shown = url;
    else if (traceFlags & TRACE_URL_WITHOUT_QUERY)
        shown = url.substr(0, url.find('?'));
    std::string line = method + " " + MaskSecrets(shown);
    if (method != "GET" && body && body->data) {
        line += ' ';
        line += std::to_string(body->length);
    }
    return line;
}

int CServiceBase::PerformRequest(const std::string& method, const std::string& url, const RequestBody* body,
                                 curl_slist* requestHeaders, curl_slist** replyHeaders, char* errorBuffer,
                                 std::string* replyBody)
{
    replyBody->clear();
    errorBuffer[0] = 0;
    curl_slist_free_all(*replyHeaders);
    *replyHeaders = nullptr;
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, replyHeaders);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());

    if (traceFlags & TRACE_REQUESTS)
        LOG_LINE(RequestLine(method, url, (traceFlags & TRACE_FULL_URL) != 0, body), LOG_LEVEL_INFO);

    ReadCursor cursor{body && body->data ? body->data : "", body && body->data ? static_cast<size_t>(body->length) : 0};
    if (method == "PUT" || method == "PATCH") {
        curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl_, CURLOPT_READDATA, &cursor);
        curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(cursor.remaining));
    }

    TraceExchange(true, requestHeaders, method, url, body ? body->data : nullptr,
                  body && body->data ? static_cast<size_t>(body->length) : 0);
    ++requestCount;
    const CURLcode code = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);

    if (code != CURLE_OK) {
        LOG_LINE(platform::Format("%d %s", static_cast<int>(code), errorBuffer), LOG_LEVEL_ERROR);
        LOG_LINE(platform::Format("%d %s", static_cast<int>(code), curl_easy_strerror(code)), LOG_LEVEL_ERROR);
        const int composite =
            static_cast<int>((static_cast<uint32_t>(code) & 0xFFu) << 24 | (static_cast<uint32_t>(status) & 0xFFFFu));
        LOG_ERROR(composite);
        TraceError(true, nullptr, static_cast<int>(code), errorBuffer);
        return composite;
    }

    const size_t received = replyBody->size();
    ProcessResponseEncoding(*replyHeaders, *replyBody);
    if (status == 401)
        return 401;

    if ((traceFlags & TRACE_REQUESTS) && (traceFlags & TRACE_SIZES)) {
        std::string line = std::to_string(received);
        if (replyBody->size() != received)
            line += " [" + std::to_string(replyBody->size()) + "]";
        LOG_LINE(line, LOG_LEVEL_INFO);
    }
    if (status < 400) {
        TraceExchange(false, *replyHeaders, method, url, replyBody->data(), replyBody->size());
        return 0;
    }
    TraceError(false, *replyHeaders, static_cast<int>(status), *replyBody);
    if (!(traceFlags & TRACE_REQUESTS))
        LOG_LINE(RequestLine(method, url, true, body), LOG_LEVEL_WARNING);
    return static_cast<int>(status);
}

HRESULT CServiceBase::MapFailure(int result, const curl_slist* replyHeaders, const std::string& reply)
{
    const uint32_t value = static_cast<uint32_t>(result);
    if (value >> 24) {
        const uint32_t curlCode = value >> 24;
        const HRESULT code = curlCode == CURLE_COULDNT_RESOLVE_HOST || curlCode == CURLE_COULDNT_CONNECT ||
                                     curlCode == CURLE_SSL_CONNECT_ERROR
                                 ? E_CONNECT_FAILED
                                 : E_TRANSPORT_FAILED;
        LOG_ERROR(result);
        LOG_LINE(FormatHexForLogUtf8(value) + " " + FormatHexForLogUtf8(static_cast<uint32_t>(code)), LOG_LEVEL_ERROR);
        return code;
    }

    const int status = result;
    const std::string head = std::to_string(status) + " ";
    const std::string shownBody = MaskSecrets(reply);
    if (FindHeaderValue(replyHeaders, "Content-Type: ", 1).find("application/json") == std::string::npos) {
        LOG_LINE(head + FormatHexForLogUtf8(static_cast<uint32_t>(E_SERVICE_ERROR)) + " " + shownBody, LOG_LEVEL_ERROR);
        return E_SERVICE_ERROR;
    }
    if (reply.empty()) {
        LOG_LINE(head + FormatHexForLogUtf8(static_cast<uint32_t>(E_INVALID_STATE)) + " " + shownBody, LOG_LEVEL_ERROR);
        return E_INVALID_STATE;
    }
    WString reasonW, messageW;
    if (FAILED(ParseGoogleError(reply.c_str(), reasonW, messageW))) {
        LOG_LINE(head + FormatHexForLogUtf8(static_cast<uint32_t>(E_JSON_PARSE_FAILED)) + " " + shownBody,
                 LOG_LEVEL_ERROR);
        return E_JSON_PARSE_FAILED;
    }
    const std::string reason = platform::ToUtf8Lenient(reasonW);
    const std::string message = platform::ToUtf8Lenient(messageW);

    struct Rule {
        int status;
        const char* reason;
        const char* messagePart;
        HRESULT code;
        int level;
    };
    static const Rule kRules[] = {
        {400, "invalid", "Invalid sequence value.", E_HTTP_INVALID_SEQUENCE, LOG_LEVEL_WARNING},
        {400, "invalid", "Invalid start time.", E_HTTP_INVALID_START_TIME, LOG_LEVEL_ERROR},
        {400, "invalid", "Invalid resource id value.", E_HTTP_INVALID_RESOURCE_ID, LOG_LEVEL_ERROR},
        {400, "invalid", nullptr, E_SERVICE_ERROR, LOG_LEVEL_ERROR},
        {400, "invalid_grant", nullptr, E_HTTP_INVALID_GRANT, LOG_LEVEL_WARNING},
        {400, nullptr, nullptr, E_HTTP_BAD_REQUEST, LOG_LEVEL_ERROR},
        {401, nullptr, nullptr, E_HTTP_UNAUTHORIZED, LOG_LEVEL_WARNING},
        {403, "forbidden", nullptr, E_HTTP_FORBIDDEN, LOG_LEVEL_WARNING},
        {403, "rateLimitExceeded", nullptr, E_HTTP_RATE_LIMIT, LOG_LEVEL_WARNING},
        {403, "cannotModifyEvent", nullptr, E_HTTP_CANNOT_MODIFY_EVENT, LOG_LEVEL_WARNING},
        {403, "forbiddenForNonOrganizer", nullptr, E_HTTP_NOT_ORGANIZER, LOG_LEVEL_WARNING},
        {403, "quotaExceeded", nullptr, E_HTTP_QUOTA_EXCEEDED, LOG_LEVEL_WARNING},
        {403, "insufficientPermissions", nullptr, E_HTTP_INSUFFICIENT_PERMISSIONS, LOG_LEVEL_WARNING},
        {404, "notFound", nullptr, E_HTTP_NOT_FOUND, LOG_LEVEL_WARNING},
        {410, "deleted", nullptr, E_HTTP_GONE, LOG_LEVEL_WARNING},
        {500, "internal_failure", nullptr, E_HTTP_INTERNAL_FAILURE, LOG_LEVEL_WARNING},
        {500, "backendError", nullptr, E_HTTP_BACKEND_ERROR, LOG_LEVEL_WARNING},
        {503, "backendError", nullptr, E_HTTP_BACKEND_UNAVAILABLE, LOG_LEVEL_WARNING},
        {503, "UNAVAILABLE", nullptr, E_HTTP_BACKEND_UNAVAILABLE, LOG_LEVEL_WARNING},
    };
    HRESULT code = E_SERVICE_ERROR;
    int level = LOG_LEVEL_ERROR;
    for (const Rule& rule : kRules) {
        if (rule.status != status || (rule.reason && reason != rule.reason) ||
            (rule.messagePart && message.find(rule.messagePart) == std::string::npos))
            continue;
        code = rule.code;
        level = rule.level;
        break;
    }

    std::string line = head + FormatHexForLogUtf8(static_cast<uint32_t>(code));
    if (code == E_HTTP_UNAUTHORIZED) {
        std::string challenge = FindHeaderValue(replyHeaders, "WWW-Authenticate: ", 1);
        const size_t error = challenge.find("error=");
        if (error != std::string::npos)
            challenge = challenge.substr(error);
        line += " " + message + " " + challenge;
    } else if (level == LOG_LEVEL_ERROR) {
        line += " " + shownBody;
    } else if (status == 503 && reason == "UNAVAILABLE") {
        line += " " + message;
    }
    LOG_LINE(line, level);
    return code;
}

HRESULT CServiceBase::SendRequestWithRetry(const std::string& method, const std::string& url,
                                           const std::vector<std::string>& extraHeaders, const RequestBody* body,
                                           curl_slist** replyHeaders, std::string* replyBody, std::string* replyDate,
                                           uint32_t* status)
{
    HRESULT previousCode = S_OK;
    uint32_t previousStatus = 0;
    HRESULT code = S_OK;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        uint32_t thisStatus = 0;
        code = SendRequest(method, url, extraHeaders, body, replyHeaders, replyBody, replyDate, &thisStatus);
        if (status)
            *status = thisStatus;
        if (code == S_OK)
            return S_OK;
        if (attempt > 1) {
            LOG_LINE(FormatHexForLogUtf8(static_cast<uint32_t>(previousCode)) + " " +
                         FormatHexForLogUtf8(static_cast<uint32_t>(code)) + " " + FormatHexForLogUtf8(previousStatus) +
                         " " + FormatHexForLogUtf8(thisStatus),
                     LOG_LEVEL_ERROR);
        }

        uint64_t waitMs = 0;
        const uint64_t power = 1ull << (attempt - 1);
        if (code == E_HTTP_UNAUTHORIZED) {
            if (previousCode == E_HTTP_UNAUTHORIZED) {
                LOG_ERROR(E_HTTP_UNAUTHORIZED);
                return LOG_ERROR(E_HTTP_UNAUTHORIZED);
            }
            if (refreshing_) {
                // This is the token request of a refresh: refreshing again would never end.
                return LOG_CODE(code, LOG_LEVEL_WARNING, "");
            }
            refreshing_ = true;
            const HRESULT refreshed = RefreshAccessToken();
            refreshing_ = false;
            if (FAILED(refreshed))
                return LOG_ERROR(refreshed);
        } else if (code == E_HTTP_RATE_LIMIT) {
            if (attempt > 6)
                return LOG_ERROR(code);
            waitMs = power * 1000 + DrawJitterMs();
            LOG_LINE(std::to_string(waitMs), LOG_LEVEL_INFO);
            if (CLogMan* log = GetThreadLog())
                log->Flush();
        } else if (code == E_HTTP_QUOTA_EXCEEDED) {
            if (attempt > 5)
                return LOG_ERROR(code);
            waitMs = power * 1000 + DrawJitterMs();
        } else if (code == E_HTTP_BACKEND_UNAVAILABLE || code == E_HTTP_INTERNAL_FAILURE ||
                   code == E_HTTP_BACKEND_ERROR) {
            if (attempt > 2)
                return LOG_ERROR(code);
            waitMs = (power + static_cast<uint64_t>(attempt)) * 1000 + DrawJitterMs();
        } else if (code == E_CONNECT_FAILED) {
            if (attempt > 2)
                return LOG_ERROR(code);
            waitMs = power * 1000 + DrawJitterMs();
        } else {
            return LOG_CODE(code, LOG_LEVEL_WARNING, "");
        }
        // The waits hold the calling thread; the stop event does not cut them short.
        if (waitMs)
            platform::GetClock().SleepMs(static_cast<uint32_t>(waitMs));

        if (replyHeaders) {
            curl_slist_free_all(*replyHeaders);
            *replyHeaders = nullptr;
        }
        if (replyBody)
            replyBody->clear();
        previousCode = code;
        previousStatus = thisStatus;
    }
    return code;
}

size_t CServiceBase::WriteCallback(char* data, size_t size, size_t count, void* text)
{
    auto* reply = static_cast<std::string*>(text);
    if (!reply || size * count > kMaxReplyBytes - std::min(reply->size(), kMaxReplyBytes))
        return 0;
    reply->append(data, size * count);
    return size * count;
}

size_t CServiceBase::ReadCallback(char* destination, size_t size, size_t count, void* cursor)
{
    auto* c = static_cast<ReadCursor*>(cursor);
    const size_t room = size * count;
    if (!c || room == 0 || c->remaining == 0)
        return 0;
    const size_t n = room < c->remaining ? room : c->remaining;
    std::memcpy(destination, c->data, n);
    c->data += n;
    c->remaining -= n;
    return n;
}

size_t CServiceBase::HeaderCallback(char* data, size_t size, size_t count, void* list)
{
    if (!list)
        return 0;
    const size_t n = size * count;
    auto** headers = static_cast<curl_slist**>(list);
    if (n > 2) {
        std::string line(data, n);
        if (line.compare(n - 2, 2, "\r\n") == 0)
            line.resize(n - 2);
        else
            LOG_LINE(MaskSecrets(line), LOG_LEVEL_ERROR);
        *headers = curl_slist_append(*headers, line.c_str());
    } else if (!(n == 2 && data[0] == '\r' && data[1] == '\n')) {
        LOG_LINE(std::to_string(n), LOG_LEVEL_ERROR);
    }
    return n;
}

void CServiceBase::TraceExchange(bool request, const curl_slist* headers, const std::string& method,
                                 const std::string& url, const char* body, size_t length)
{
    if (!ownLogFlag_)
        return;
    WriteTraceLine("");
    WriteTraceLine(std::string(79, request ? '_' : '-'));
    WriteTraceLine((request ? "Request at: " : "Response received at: ") + LocalTimeText());
    WriteTraceLine(method + " to: " + MaskSecrets(url));
    bool gzipped = false;
    for (const curl_slist* item = headers; item; item = item->next) {
        WriteTraceLine("Header: " + (item->data ? MaskSecrets(item->data) : std::string("<***NULL***>")));
        if (item->data && std::string_view(item->data).size() == 22 &&
            StartsWithNoCase(item->data, 0, "content-encoding: gzip"))
            gzipped = true;
    }
    if (!body)
        return;
    std::string text(body, length);
    if (request && gzipped)
        GunzipBuffer(body, static_cast<int>(length), text);
    if (!request)
        WriteTraceLine("Content-Length: " + std::to_string(length));
    WriteTraceLine(MaskSecrets(text));
}

void CServiceBase::TraceError(bool curlFailure, const curl_slist* headers, int code, const std::string& text)
{
    if (!ownLogFlag_)
        return;
    WriteTraceLine("");
    WriteTraceLine(std::string(79, '='));
    WriteTraceLine("Error occured at: " + LocalTimeText() + "\r\n");
    if (curlFailure) {
        WriteTraceLine("CURL error [ " + std::to_string(code) + " ] - " + text);
    } else {
        WriteTraceLine("HTTP error ( " + std::to_string(code) + " ) response:");
        for (const curl_slist* item = headers; item; item = item->next)
            WriteTraceLine("Header: " + MaskSecrets(item->data ? item->data : ""));
    }
    if (!curlFailure && !text.empty()) {
        std::string shown;
        for (char c : MaskSecrets(text)) {
            if (c == '\n')
                shown += '\r';
            shown += c;
        }
        WriteTraceLine(shown);
    }
}

int LogElapsedTime(CServiceBase* service)
{
    if (!service) {
        LOG_LINE("-1", LOG_LEVEL_DETAIL);
        return 1;
    }
    const uint32_t now = static_cast<uint32_t>(platform::GetClock().TickCountMs());
    if (now < service->lastTick_) {
        service->lastTick_ = now;
        return 0;
    }
    if (now - service->lastTick_ > 600000) {
        LOG_LINE("-1", LOG_LEVEL_DETAIL);
        return 1;
    }
    return 0;
}
