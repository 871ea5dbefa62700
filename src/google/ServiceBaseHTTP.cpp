#include "google/ServiceBaseHTTP.h"

#include "framework/LogMan.h"
#include "framework/TextConversions.h"
#include "google/ServiceBase.h"
#include "google/SupportCurl.h"
#include "platform/Format.h"

namespace {

bool ThreadLogOpen()
{
    CLogMan* log = GetThreadLog();
    return log && log->IsOpen();
}

// libcurl's own account goes to the thread's log at detail level, never to standard error.
int DebugToLog(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    std::string text = MaskSecrets(std::string_view(data, size));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    LOG_LINE(text, LOG_LEVEL_DETAIL);
    return 0;
}

std::string Narrow(const char16_t* text) { return text ? CStringToAnsi(text) : std::string(); }

}  // namespace

CServiceBaseHTTP::CServiceBaseHTTP() : curl_(curl_easy_init()) {}

CServiceBaseHTTP::~CServiceBaseHTTP() { ReleaseHandle(); }

int CServiceBaseHTTP::EnsureHandle()
{
    if (!curl_)
        curl_ = curl_easy_init();
    return curl_ ? 1 : 0;
}

void CServiceBaseHTTP::ReleaseHandle()
{
    if (curl_) {
        curl_easy_reset(curl_);
        curl_easy_cleanup(curl_);
        curl_ = nullptr;
    }
}

void CServiceBaseHTTP::SetProxy(int on, const char16_t* httpProxy, const char16_t* httpsProxy, const char16_t* user,
                                const char16_t* password)
{
    httpProxy_.clear();
    httpsProxy_.clear();
    proxyUser_.clear();
    proxyPassword_.clear();
    proxyFlag_ = on;
    if (on) {
        httpProxy_ = Narrow(httpProxy);
        httpsProxy_ = Narrow(httpsProxy);
        proxyUser_ = Narrow(user);
        proxyPassword_ = Narrow(password);
    }
}

void CServiceBaseHTTP::SetTimeouts(long connectSeconds, long lowSpeedSeconds, long lowSpeedBytes)
{
    connectTimeoutSeconds_ = connectSeconds;
    lowSpeedSeconds_ = lowSpeedSeconds;
    lowSpeedBytes_ = lowSpeedBytes;
}

size_t CServiceBaseHTTP::WriteCallback(char* data, size_t size, size_t count, void* text)
{
    return CServiceBase::WriteCallback(data, size, count, text);
}

size_t CServiceBaseHTTP::HeaderCallback(char* data, size_t size, size_t count, void* list)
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

uint32_t CServiceBaseHTTP::Perform(const std::string& url, const std::vector<std::string>& headers,
                                   std::string& response)
{
    if (!curl_)
        return static_cast<uint32_t>(LOG_ERROR(static_cast<HRESULT>(kNoHandle)));
    curl_easy_reset(curl_);
    std::string body;
    curl_slist* replyList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl_, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CServiceBaseHTTP::WriteCallback);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    // The peer is checked and the transfer bounded in time, as for every request.
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty())
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds_);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes_);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds_);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    if (ThreadLogOpen()) {
        curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &DebugToLog);
        curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
    }

    // Without a chosen proxy the connection is direct: libcurl would otherwise
    // take one from the environment.
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    if (proxyFlag_) {
        const std::string& proxy = url.compare(0, 6, "https:") == 0 ? httpsProxy_ : httpProxy_;
        if (!proxy.empty()) {
            curl_easy_setopt(curl_, CURLOPT_PROXY, proxy.c_str());
            if (!proxyUser_.empty())
                curl_easy_setopt(curl_, CURLOPT_PROXYUSERPWD, (proxyUser_ + ":" + proxyPassword_).c_str());
        }
    }

    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &CServiceBaseHTTP::HeaderCallback);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &replyList);
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_slist* requestList = nullptr;
    for (const std::string& line : headers)
        requestList = curl_slist_append(requestList, line.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, requestList);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());

    const CURLcode code = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    response = body;

    uint32_t result = 0;
    if (code != CURLE_OK) {
        LOG_LINE(platform::Format("%d %s", static_cast<int>(code), errorBuffer), LOG_LEVEL_ERROR);
        LOG_LINE(platform::Format("%d %s", static_cast<int>(code), curl_easy_strerror(code)), LOG_LEVEL_ERROR);
        result = (static_cast<uint32_t>(code) & 0xFFu) << 24 | (static_cast<uint32_t>(status) & 0xFFFFu);
        LOG_ERROR(static_cast<HRESULT>(result));
        response = curl_easy_strerror(code);
    } else if (status == 200) {
        ProcessResponseEncoding(replyList, response);
    } else {
        result = static_cast<uint32_t>(status);
        LOG_ERROR(static_cast<HRESULT>(result));
        response = platform::Format("HTTP Error Code: %d", static_cast<int>(status));
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, nullptr);
    curl_slist_free_all(requestList);
    curl_slist_free_all(replyList);
    return result;
}
