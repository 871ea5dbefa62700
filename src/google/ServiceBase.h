#pragma once

// The HTTP client of every Google request: one transport per object, the
// tokens, standing headers and settings that all requests share, the mapping
// of failures to result codes and the retry loop. Callers send an HttpRequest
// and read an HttpReply.

#include "framework/LogMan.h"
#include "google/HttpTransport.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class CServiceBase {
public:
    static constexpr uint32_t TRACE_REQUESTS = 0x10000;
    static constexpr uint32_t TRACE_FULL_URL = 0x20000;
    static constexpr uint32_t TRACE_URL_WITHOUT_QUERY = 0x40000;
    static constexpr uint32_t TRACE_SIZES = 0x800000;
    static constexpr uint32_t TRACE_NO_DATE_LINE = 0x2000000;
    static constexpr uint32_t kDiagnosticTraceFlags = 0x2830000;

    // Status outputs of a request that was not sent.
    static constexpr uint32_t kStatusRefused = 0x10000;
    static constexpr uint32_t kStatusNoHandle = 0x20000;

    static constexpr int kMaxAttempts = 9;
    // A wait that Google's "Retry-After" asks for is cut to this: a reply cannot hold a run for long.
    static constexpr uint64_t kMaxRetryAfterMs = 60000;
    // A reply body shown in a log line is cut here: a reply cannot size the log.
    static constexpr size_t kMaxLoggedBodyBytes = 16384;

    // Test seam: hook is called as each request's reply (or failure) comes in,
    // before anything reads it (null removes it), so that a test can end the
    // process between two requests.
    static void SetReplyHookForTests(void (*hook)());

    CServiceBase();
    explicit CServiceBase(const std::string& userAgent);
    virtual ~CServiceBase();
    CServiceBase(const CServiceBase&) = delete;
    CServiceBase& operator=(const CServiceBase&) = delete;

    // Rebuilds the standing headers; nothing to do here, the Google service adds its own.
    virtual void UpdateStandardHeaders();
    virtual HRESULT ExchangeAuthorizationCode(const std::string& code, const std::string& redirectUri);
    // Called by the retry loop when a request answers E_HTTP_UNAUTHORIZED.
    virtual HRESULT RefreshAccessToken();

    // Creates the transfer handle when there is none; true when one exists.
    bool InitCurl();

    void GetTokens(WString& accessToken, WString& refreshToken) const;
    void SetTokens(const WString& accessToken, const WString& refreshToken);
    // Set when a token request changed the access token; the Google stores read
    // it after a run, store the new token and set it back (or set it to force
    // the account record to be written).
    int GetTokenChanged() const { return tokenChanged_; }
    void SetTokenChanged(int changed) { tokenChanged_ = changed; }

    void SetProxy(int on, const WString& httpProxy, const WString& httpsProxy, const WString& user,
                  const WString& password);
    int GetProxyFlag() const { return transport_.ProxyOn() ? 1 : 0; }
    const std::string& GetHttpProxy() const { return transport_.HttpProxy(); }
    const std::string& GetHttpsProxy() const { return transport_.HttpsProxy(); }
    const std::string& GetProxyUser() const { return transport_.ProxyUser(); }
    void SetCipherList(const WString& cipherList);
    // Ignored once the handle exists. With it, requests ask for gzip replies.
    void SetGzip(int on);
    int GetGzip() const { return gzip_; }
    // API addresses begin with "https://" while set.
    void SetHttps(int on) { https_ = on; }
    int GetHttps() const { return https_; }
    void SetGsrhFlag(int on) { gsrhFlag_ = on; }
    void SetTraceFlags(uint32_t flags);
    // Exactly kDiagnosticTraceFlags in Diagnostic Mode.
    uint32_t GetTraceFlags() const { return traceFlags_; }
    void OpenLog(const WString& path);
    const std::string& GetUserAgent() const { return userAgent_; }
    void SetUserAgent(const std::string& userAgent) { userAgent_ = userAgent; }
    // Transfers performed by this object.
    uint32_t GetRequestCount() const { return requestCount_; }

    // Certificates are checked against the system's store, or against this file when set.
    void SetCaFile(const std::string& path) { transport_.SetCaFile(path); }
    // A transfer slower than lowSpeedBytes a second for lowSpeedSeconds is given up.
    void SetTimeouts(long connectSeconds, long lowSpeedSeconds, long lowSpeedBytes = 1);
    // No transfer lasts longer than this.
    void SetTotalTimeout(long seconds) { transport_.SetTotalTimeout(seconds); }
    // The next transfer decodes its gzip body into room's memory (HttpTransport::KeepBodyRoom).
    void KeepReplyRoom(std::string&& room) { transport_.KeepBodyRoom(std::move(room)); }

    // Builds and performs one request, then maps the answer; the result is also
    // in reply.result.
    HRESULT SendRequest(const HttpRequest& request, HttpReply& reply);
    // SendRequest with the retries, waits and token refresh of Google's rules;
    // the reply is that of the last attempt.
    HRESULT SendRequestWithRetry(const HttpRequest& request, HttpReply& reply);

    static size_t WriteCallback(char* data, size_t size, size_t count, void* text)
    {
        return HttpTransport::WriteCallback(data, size, count, text);
    }
    static size_t ReadCallback(char* destination, size_t size, size_t count, void* cursor)
    {
        return HttpTransport::ReadCallback(destination, size, count, cursor);
    }
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* lines)
    {
        return HttpTransport::HeaderCallback(data, size, count, lines);
    }

    void TraceExchange(bool request, const HttpHeaderLines& headers, const std::string& method, const std::string& url,
                       const char* body, size_t length);
    void TraceError(bool curlFailure, const HttpHeaderLines& headers, int code, const std::string& text);

protected:
    // One line of the HTTP trace, already free of secrets.
    virtual void WriteTraceLine(const std::string& line);
    // The random part of a back-off wait, 0 to 999 ms.
    virtual uint32_t DrawJitterMs();

    std::string accessToken_;
    std::string refreshToken_;
    std::string userAgent_;
    HttpHeaderLines standardHeaders_;

private:
    // One transfer of a checked request: 0 below status 400, the status from
    // 400 on, the composite value when the transfer failed. The reply's body
    // and header lines are left in transfer.
    int PerformRequest(const HttpRequest& request, const HttpHeaderLines& requestHeaders,
                       HttpTransport::Transfer& transfer);
    HRESULT MapFailure(int result, const HttpHeaderLines& replyHeaders, const std::string& reply);
    std::string RequestLine(const HttpRequest& request, bool fullUrl) const;

    HttpTransport transport_;
    int tokenChanged_ = 0;
    int gzip_ = 0;
    int https_ = 1;
    uint32_t traceFlags_ = 0;
    uint32_t requestCount_ = 0;
    std::string cipherList_;
    int ownLogFlag_ = 0;
    int gsrhFlag_ = 0;
    uint32_t lastTick_ = 0;
    CLogMan ownLog_;
    // A token request that itself answers 401 must not start another refresh.
    bool refreshing_ = false;

    friend int LogElapsedTime(CServiceBase* service);
};

// Logs -1 at detail level and answers 1 when more than ten minutes passed since
// the service's last tick (or without a service); else 0.
int LogElapsedTime(CServiceBase* service);
