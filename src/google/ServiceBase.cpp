#include "google/ServiceBase.h"

#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "framework/TextConversions.h"
#include "google/MaskSecrets.h"
#include "google/SupportCurl.h"
#include "google/SupportGCal.h"
#include "google/SupportGSync.h"
#include "platform/Clock.h"
#include "platform/Format.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <strings.h>

namespace {

std::atomic<void (*)()> g_replyHook{nullptr};

bool IsAuthorizationLine(const std::string& line)
{
    static constexpr char kName[] = "Authorization:";
    return strncasecmp(line.c_str(), kName, sizeof(kName) - 1) == 0;
}

// Local now in whole seconds, as "%c" writes it.
std::string LocalTimeText() { return platform::ToUtf8Lenient(FormatDateTimeLocale(GetCurrentDateTime())); }

// The wait a reply's "Retry-After" asks for, in delay-seconds or as an HTTP
// date (measured from the reply's own "Date" when it has one, so that the
// clocks' difference does not count); 0 without one or for a time passed.
// RFC 9110, section 10.2.3.
uint64_t RetryAfterMs(const HttpReply& reply)
{
    std::string value = FindHeaderValue(reply.headers, "Retry-After: ", 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    if (value.empty())
        return 0;
    if (value.find_first_not_of("0123456789") == std::string::npos) {
        // Digits past the bound are the bound: the text cannot size the wait.
        if (value.size() > 9)
            return CServiceBase::kMaxRetryAfterMs;
        return std::min<uint64_t>(std::stoull(value) * 1000, CServiceBase::kMaxRetryAfterMs);
    }
    COleDateTime until;
    if (!ParseHttpDate(value.c_str(), until))
        return 0;
    COleDateTime now;
    if (!ParseHttpDate(FindHeaderValue(reply.headers, "Date: ", 1).c_str(), now))
        now = GetCurrentDateTime();
    const double ms = (until - now).GetTotalSeconds() * 1000.0;
    if (ms <= 0)
        return 0;
    return ms >= static_cast<double>(CServiceBase::kMaxRetryAfterMs) ? CServiceBase::kMaxRetryAfterMs
                                                                     : static_cast<uint64_t>(ms);
}

}  // namespace

CServiceBase::CServiceBase() = default;

CServiceBase::CServiceBase(const std::string& userAgent) : userAgent_(userAgent) {}

CServiceBase::~CServiceBase() = default;

void CServiceBase::UpdateStandardHeaders() {}

HRESULT CServiceBase::ExchangeAuthorizationCode(const std::string&, const std::string&) { return E_NOT_IMPLEMENTED; }

HRESULT CServiceBase::RefreshAccessToken() { return E_NOT_IMPLEMENTED; }

bool CServiceBase::InitCurl() { return transport_.EnsureHandle(); }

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
    transport_.SetProxy(on != 0, CStringToAnsi(httpProxy), CStringToAnsi(httpsProxy), CStringToAnsi(user),
                        CStringToAnsi(password));
}

void CServiceBase::SetCipherList(const WString& cipherList)
{
    cipherList_.clear();
    if (!cipherList.empty())
        cipherList_ = CStringToAnsi(cipherList);
}

void CServiceBase::SetGzip(int on)
{
    if (!transport_.HasHandle())
        gzip_ = on;
}

void CServiceBase::SetTraceFlags(uint32_t flags)
{
    if (flags & TRACE_REQUESTS) {
        if ((flags & TRACE_FULL_URL) && (flags & TRACE_URL_WITHOUT_QUERY)) {
            LOG_ERROR(static_cast<HRESULT>(flags));
            flags &= ~(TRACE_FULL_URL | TRACE_URL_WITHOUT_QUERY);
        }
        traceFlags_ = flags;
    } else {
        if (flags)
            LOG_ERROR(static_cast<HRESULT>(flags));
        traceFlags_ = 0;
    }
}

void CServiceBase::OpenLog(const WString& path)
{
    ownLogFlag_ = 1;
    if (!ownLog_.IsOpen())
        ownLog_.Open(path, 'h', TRUE, 3, 102400);
    // libcurl's own account of each transfer joins the trace.
    transport_.SetDebugSink([this](const std::string& line) { WriteTraceLine(line); });
}

void CServiceBase::SetTimeouts(long connectSeconds, long lowSpeedSeconds, long lowSpeedBytes)
{
    transport_.SetTimeouts(connectSeconds, lowSpeedSeconds, lowSpeedBytes);
}

void CServiceBase::WriteTraceLine(const std::string& line)
{
    if (ownLogFlag_)
        ownLog_.WriteRawText(line.c_str(), TRUE);
}

uint32_t CServiceBase::DrawJitterMs() { return static_cast<uint32_t>(std::rand() % 1000); }

HRESULT CServiceBase::SendRequest(const HttpRequest& request, HttpReply& reply)
{
    if (!transport_.HasHandle()) {
        reply.status = kStatusNoHandle;
        return reply.result = LOG_ERROR(E_INVALID_STATE);
    }
    const std::string& method = request.method;
    const bool known =
        method == "GET" || method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
    if (!known || (method == "POST" && !request.body)) {
        reply.status = kStatusRefused;
        return reply.result = LOG_CODE(E_INVALID_VALUE, LOG_LEVEL_ERROR, method);
    }

    HttpHeaderLines requestHeaders;
    for (const std::string& line : standardHeaders_)
        if (!request.withoutBearer || !IsAuthorizationLine(line))
            requestHeaders.push_back(line);
    requestHeaders.insert(requestHeaders.end(), request.headers.begin(), request.headers.end());
    HttpTransport::Transfer transfer;
    const int result = PerformRequest(request, requestHeaders, transfer);
    reply.status = static_cast<uint32_t>(result);
    reply.headers = std::move(transfer.headers);
    HRESULT hr = S_OK;
    if (result == 0) {
        reply.date = FindHeaderValue(reply.headers, "Date: ", 1);
        reply.body = std::move(transfer.body);
    } else {
        hr = MapFailure(result, reply.headers, transfer.body);
        // A failed transfer leaves the caller's body; an HTTP error hands over its body.
        if ((static_cast<uint32_t>(result) >> 24) == 0)
            reply.body = std::move(transfer.body);
    }
    return reply.result = hr;
}

void CServiceBase::SetReplyHookForTests(void (*hook)()) { g_replyHook.store(hook, std::memory_order_release); }

std::string CServiceBase::RequestLine(const HttpRequest& request, bool fullUrl) const
{
    std::string shown;
    if (fullUrl)
        shown = request.url;
    else if (traceFlags_ & TRACE_URL_WITHOUT_QUERY)
        shown = request.url.substr(0, request.url.find('?'));
    std::string line = request.method + " " + MaskSecrets(shown);
    if (request.method != "GET" && request.body) {
        line += ' ';
        line += std::to_string(request.body->size());
    }
    return line;
}

int CServiceBase::PerformRequest(const HttpRequest& request, const HttpHeaderLines& requestHeaders,
                                 HttpTransport::Transfer& transfer)
{
    if (traceFlags_ & TRACE_REQUESTS)
        LOG_LINE(RequestLine(request, (traceFlags_ & TRACE_FULL_URL) != 0), LOG_LEVEL_INFO);
    TraceExchange(true, requestHeaders, request.method, request.url, request.body ? request.body->data() : nullptr,
                  request.body ? request.body->size() : 0);
    ++requestCount_;
    transport_.Perform(request, requestHeaders, transfer);
    if (void (*hook)() = g_replyHook.load(std::memory_order_acquire))
        hook();
    if (transfer.curlCode != 0) {
        TraceError(true, {}, transfer.curlCode, transfer.errorText);
        return static_cast<int>(transfer.Composite());
    }

    const long status = transfer.status;
    if (status == 401)
        return 401;
    if ((traceFlags_ & TRACE_REQUESTS) && (traceFlags_ & TRACE_SIZES)) {
        std::string line = std::to_string(transfer.receivedBytes);
        if (transfer.body.size() != transfer.receivedBytes)
            line += " [" + std::to_string(transfer.body.size()) + "]";
        LOG_LINE(line, LOG_LEVEL_INFO);
    }
    if (status < 400) {
        TraceExchange(false, transfer.headers, request.method, request.url, transfer.body.data(), transfer.body.size());
        return 0;
    }
    TraceError(false, transfer.headers, static_cast<int>(status), transfer.body);
    if (!(traceFlags_ & TRACE_REQUESTS))
        LOG_LINE(RequestLine(request, true), LOG_LEVEL_WARNING);
    return static_cast<int>(status);
}

HRESULT CServiceBase::MapFailure(int result, const HttpHeaderLines& replyHeaders, const std::string& reply)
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
    const std::string shownBody = MaskSecretsExcerpt(reply, kMaxLoggedBodyBytes);
    const bool json = FindHeaderValue(replyHeaders, "Content-Type: ", 1).find("application/json") != std::string::npos;
    // Google's front ends answer these whatever the API: a rate limit is 429 as
    // well as 403 rateLimitExceeded, and 502, 504 and an HTML page in place of
    // a JSON 500 or 503 are back-end errors; all are tried again after a wait
    // (https://developers.google.com/workspace/calendar/api/guides/errors,
    // https://cloud.google.com/storage/docs/retry-strategy).
    if (status == 429 || status == 502 || status == 504 || (!json && (status == 500 || status == 503))) {
        const HRESULT code = status == 429 ? E_HTTP_RATE_LIMIT : E_HTTP_BACKEND_UNAVAILABLE;
        LOG_LINE(head + FormatHexForLogUtf8(static_cast<uint32_t>(code)), LOG_LEVEL_WARNING);
        return code;
    }
    if (!json) {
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
        // Google asks for the same back-off as for rateLimitExceeded.
        {403, "userRateLimitExceeded", nullptr, E_HTTP_RATE_LIMIT, LOG_LEVEL_WARNING},
        {403, "cannotModifyEvent", nullptr, E_HTTP_CANNOT_MODIFY_EVENT, LOG_LEVEL_WARNING},
        {403, "forbiddenForNonOrganizer", nullptr, E_HTTP_NOT_ORGANIZER, LOG_LEVEL_WARNING},
        {403, "quotaExceeded", nullptr, E_HTTP_QUOTA_EXCEEDED, LOG_LEVEL_WARNING},
        {403, "insufficientPermissions", nullptr, E_HTTP_INSUFFICIENT_PERMISSIONS, LOG_LEVEL_WARNING},
        // A calendar the account may only read refuses every change.
        {403, "requiredAccessLevel", nullptr, E_HTTP_WRITER_ACCESS_REQUIRED, LOG_LEVEL_WARNING},
        {404, "notFound", nullptr, E_HTTP_NOT_FOUND, LOG_LEVEL_WARNING},
        {409, "duplicate", nullptr, E_HTTP_DUPLICATE_ID, LOG_LEVEL_WARNING},
        {410, "deleted", nullptr, E_HTTP_GONE, LOG_LEVEL_WARNING},
        // A list asked for changes since a time Google no longer keeps: load it whole.
        {410, "updatedMinTooLongAgo", nullptr, E_HTTP_FULL_SYNC_REQUIRED, LOG_LEVEL_WARNING},
        {410, "fullSyncRequired", nullptr, E_HTTP_FULL_SYNC_REQUIRED, LOG_LEVEL_WARNING},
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

HRESULT CServiceBase::SendRequestWithRetry(const HttpRequest& request, HttpReply& reply)
{
    HRESULT previousCode = S_OK;
    uint32_t previousStatus = 0;
    HRESULT code = S_OK;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        code = SendRequest(request, reply);
        if (code == S_OK)
            return S_OK;
        const uint32_t thisStatus = reply.status;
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
                return reply.result = LOG_ERROR(E_HTTP_UNAUTHORIZED);
            }
            if (refreshing_) {
                // This is the token request of a refresh: refreshing again would never end.
                return reply.result = LOG_CODE(code, LOG_LEVEL_WARNING, "");
            }
            refreshing_ = true;
            const HRESULT refreshed = RefreshAccessToken();
            refreshing_ = false;
            if (FAILED(refreshed))
                return reply.result = LOG_ERROR(refreshed);
        } else if (code == E_HTTP_RATE_LIMIT) {
            if (attempt > 6)
                return reply.result = LOG_ERROR(code);
            waitMs = power * 1000 + DrawJitterMs();
            LOG_LINE(std::to_string(waitMs), LOG_LEVEL_INFO);
            if (CLogMan* log = GetThreadLog())
                log->Flush();
        } else if (code == E_HTTP_QUOTA_EXCEEDED) {
            if (attempt > 5)
                return reply.result = LOG_ERROR(code);
            waitMs = power * 1000 + DrawJitterMs();
        } else if (code == E_HTTP_BACKEND_UNAVAILABLE || code == E_HTTP_INTERNAL_FAILURE ||
                   code == E_HTTP_BACKEND_ERROR) {
            if (attempt > 2 || !request.repeatable)
                return reply.result = LOG_ERROR(code);
            waitMs = (power + static_cast<uint64_t>(attempt)) * 1000 + DrawJitterMs();
        } else if (code == E_CONNECT_FAILED) {
            if (attempt > 2)
                return reply.result = LOG_ERROR(code);
            waitMs = power * 1000 + DrawJitterMs();
        } else {
            return reply.result = LOG_CODE(code, LOG_LEVEL_WARNING, "");
        }
        // Google may say how long to wait: never less than that (within a bound).
        if (waitMs) {
            const uint64_t asked = RetryAfterMs(reply);
            if (asked > waitMs) {
                waitMs = asked;
                LOG_LINE("Retry-After " + std::to_string(waitMs), LOG_LEVEL_INFO);
            }
        }
        // The waits hold the calling thread; the stop event does not cut them short.
        if (waitMs)
            platform::GetClock().SleepMs(static_cast<uint32_t>(waitMs));

        reply.headers.clear();
        reply.body.clear();
        previousCode = code;
        previousStatus = thisStatus;
    }
    return code;
}

void CServiceBase::TraceExchange(bool request, const HttpHeaderLines& headers, const std::string& method,
                                 const std::string& url, const char* body, size_t length)
{
    if (!ownLogFlag_)
        return;
    WriteTraceLine("");
    WriteTraceLine(std::string(79, request ? '_' : '-'));
    WriteTraceLine((request ? "Request at: " : "Response received at: ") + LocalTimeText());
    WriteTraceLine(method + " to: " + MaskSecrets(url));
    bool gzipped = false;
    for (const std::string& line : headers) {
        WriteTraceLine("Header: " + MaskSecrets(line));
        if (line.size() == 22 && strncasecmp(line.c_str(), "content-encoding: gzip", 22) == 0)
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

void CServiceBase::TraceError(bool curlFailure, const HttpHeaderLines& headers, int code, const std::string& text)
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
        for (const std::string& line : headers)
            WriteTraceLine("Header: " + MaskSecrets(line));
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
