#pragma once

// The HTTP client of every Google request: one libcurl easy handle per object,
// the tokens, standing headers and transport settings that all requests share,
// the mapping of failures to result codes and the retry loop.

#include "framework/LogMan.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A request body owned by the caller; length 0 when data is null.
struct RequestBody {
    const char* data = nullptr;
    int32_t length = 0;
};

// The text with every secret replaced by a mark: the values of Authorization
// header lines and of the fields code, client_secret, refresh_token,
// access_token and id_token, in form, query and JSON spelling.
std::string MaskSecrets(std::string_view text);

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

    static constexpr long kDefaultConnectTimeoutSeconds = 30;
    // A transfer slower than one byte a second for this long is given up.
    static constexpr long kDefaultLowSpeedSeconds = 60;
    static constexpr int kMaxAttempts = 9;
    // A reply body larger than this ends the transfer, so that no server can exhaust memory.
    static constexpr size_t kMaxReplyBytes = 256u * 1024 * 1024;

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

    // Creates the easy handle when there is none; true when one exists.
    bool InitCurl();

    void GetTokens(WString& accessToken, WString& refreshToken) const;
    void SetTokens(const WString& accessToken, const WString& refreshToken);
    void SetProxy(int on, const WString& httpProxy, const WString& httpsProxy, const WString& user,
                  const WString& password);
    int GetProxyFlag() const { return proxyFlag_; }
    const std::string& GetHttpProxy() const { return httpProxy_; }
    const std::string& GetHttpsProxy() const { return httpsProxy_; }
    const std::string& GetProxyUser() const { return proxyUser_; }
    void SetCipherList(const WString& cipherList);
    // Ignored once the handle exists.
    void SetGzip(int on);
    void SetHttps(int on) { https = on; }
    void SetGsrhFlag(int on) { gsrhFlag_ = on; }
    void SetTraceFlags(uint32_t flags);
    void OpenLog(const WString& path);
    const std::string& GetUserAgent() const { return userAgent_; }
    void SetUserAgent(const std::string& userAgent) { userAgent_ = userAgent; }

    // Certificates are checked against the system's store, or against this file when set.
    void SetCaFile(const std::string& path) { caFile_ = path; }
    // A transfer slower than lowSpeedBytes a second for lowSpeedSeconds is given up.
    void SetTimeouts(long connectSeconds, long lowSpeedSeconds, long lowSpeedBytes = 1);

    HRESULT SendRequest(const std::string& method, const std::string& url, const std::vector<std::string>& extraHeaders,
                        const RequestBody* body, curl_slist** replyHeaders, std::string* replyBody,
                        std::string* replyDate, uint32_t* status);
    HRESULT SendRequestWithRetry(const std::string& method, const std::string& url,
                                 const std::vector<std::string>& extraHeaders, const RequestBody* body,
                                 curl_slist** replyHeaders, std::string* replyBody, std::string* replyDate,
                                 uint32_t* status);

    // One transfer on the configured handle: 0 below status 400, the status from
    // 400 on, ((CURLcode & 0xFF) << 24) | (status & 0xFFFF) when libcurl fails.
    int PerformRequest(const std::string& method, const std::string& url, const RequestBody* body,
                       curl_slist* requestHeaders, curl_slist** replyHeaders, char* errorBuffer,
                       std::string* replyBody);

    static size_t WriteCallback(char* data, size_t size, size_t count, void* text);
    static size_t ReadCallback(char* destination, size_t size, size_t count, void* cursor);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* list);

    void TraceExchange(bool request, const curl_slist* headers, const std::string& method, const std::string& url,
                       const char* body, size_t length);
    void TraceError(bool curlFailure, const curl_slist* headers, int code, const std::string& text);

    // Read and reset by the Google stores after a run.
    int tokenChanged = 0;
    int gzip = 0;
    int https = 1;
    uint32_t traceFlags = 0;
    uint32_t requestCount = 0;

protected:
    // One line of the HTTP trace, already free of secrets.
    virtual void WriteTraceLine(const std::string& line);
    // The random part of a back-off wait, 0 to 999 ms.
    virtual uint32_t DrawJitterMs();

    std::string accessToken_;
    std::string refreshToken_;
    std::string userAgent_;
    std::vector<std::string> standardHeaders_;
    CURL* curl_ = nullptr;

private:
    static int DebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* service);
    void ApplyTransportOptions();
    HRESULT MapFailure(int result, const curl_slist* replyHeaders, const std::string& reply);
    std::string RequestLine(const std::string& method, const std::string& url, bool fullUrl,
                            const RequestBody* body) const;

    std::string httpProxy_;
    std::string httpsProxy_;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::string cipherList_;
    std::string caFile_;
    long connectTimeoutSeconds_ = kDefaultConnectTimeoutSeconds;
    long lowSpeedSeconds_ = kDefaultLowSpeedSeconds;
    long lowSpeedBytes_ = 1;
    int ownLogFlag_ = 0;
    int gsrhFlag_ = 0;
    int proxyFlag_ = 0;
    uint32_t lastTick_ = 0;
    CLogMan ownLog_;
    // A token request that itself answers 401 must not start another refresh.
    bool refreshing_ = false;

    friend int LogElapsedTime(CServiceBase* service);
};

// Logs -1 at detail level and answers 1 when more than ten minutes passed since
// the service's last tick (or without a service); else 0.
int LogElapsedTime(CServiceBase* service);
