#include "google/ServiceBaseHTTP.h"

#include "framework/LogMan.h"
#include "framework/TextConversions.h"
#include "platform/Format.h"

#include <curl/curl.h>

namespace {

std::string Narrow(const char16_t* text) { return text ? CStringToAnsi(text) : std::string(); }

}  // namespace

CServiceBaseHTTP::CServiceBaseHTTP()
{
    transport_.EnsureHandle();
    // libcurl's own account goes to the thread's log at detail level, while that log is open.
    transport_.SetDebugSink([](const std::string& line) {
        CLogMan* log = GetThreadLog();
        if (log && log->IsOpen())
            LOG_LINE(line, LOG_LEVEL_DETAIL);
    });
}

CServiceBaseHTTP::~CServiceBaseHTTP() = default;

void CServiceBaseHTTP::SetProxy(int on, const char16_t* httpProxy, const char16_t* httpsProxy, const char16_t* user,
                                const char16_t* password)
{
    transport_.SetProxy(on != 0, Narrow(httpProxy), Narrow(httpsProxy), Narrow(user), Narrow(password));
}

uint32_t CServiceBaseHTTP::Perform(const std::string& url, const std::vector<std::string>& headers,
                                   std::string& response, std::string* body)
{
    if (body)
        body->clear();
    if (!transport_.HasHandle())
        return static_cast<uint32_t>(LOG_ERROR(static_cast<HRESULT>(kNoHandle)));
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    HttpTransport::Transfer transfer;
    transport_.Perform(request, headers, transfer);

    if (transfer.curlCode != 0) {
        response = curl_easy_strerror(static_cast<CURLcode>(transfer.curlCode));
        return transfer.Composite();
    }
    if (transfer.status == 200) {
        response = std::move(transfer.body);
        if (body)
            *body = response;
        return 0;
    }
    const uint32_t result = static_cast<uint32_t>(transfer.status);
    LOG_ERROR(static_cast<HRESULT>(result));
    response = platform::Format("HTTP Error Code: %d", static_cast<int>(transfer.status));
    if (body)
        *body = std::move(transfer.body);
    return result;
}
