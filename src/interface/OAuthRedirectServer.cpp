#include "interface/OAuthRedirectServer.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "platform/Format.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace {

// Few connections at a time are enough for one browser.
constexpr unsigned kConnectionLimit = 16;

bool SameText(std::string_view a, std::string_view b)
{
    // Compared in full, whatever the first difference.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

MHD_Result Answer(MHD_Connection* connection, unsigned status, const char* body, const char* header = nullptr,
                  const std::string& value = {})
{
    MHD_Response* response =
        MHD_create_response_from_buffer(std::strlen(body), const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
    if (!response)
        return MHD_NO;
    if (header)
        MHD_add_response_header(response, header, value.c_str());
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

bool IsValidAuthorizationCode(std::string_view code)
{
    if (code.empty() || code.size() > kMaxAuthorizationCode)
        return false;
    for (unsigned char c : code) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !std::strchr("-._~/+=", c))
            return false;
    }
    return true;
}

struct RedirectServerAccess {
    static MHD_Result Dispatch(void* closure, MHD_Connection* connection, const char* url, const char* method,
                               const char*, const char*, size_t*, void**)
    {
        return static_cast<MHD_Result>(
            static_cast<COAuthRedirectServer*>(closure)->HandleRedirectRequest(connection, url, method));
    }
};

COAuthRedirectServer::COAuthRedirectServer() = default;

COAuthRedirectServer::~COAuthRedirectServer() { Stop(); }

bool COAuthRedirectServer::Start(uint16_t firstPort, uint16_t lastPort)
{
    if (daemon_)
        return true;
    log_ = GetThreadLog();
    for (unsigned port = firstPort; port <= lastPort; ++port) {
        CLogMan::LogMessage(log_, platform::FormatW(u"%u", port), LOG_LEVEL_DETAIL, __FILE__, __LINE__);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        daemon_ = MHD_start_daemon(MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD, static_cast<uint16_t>(port), nullptr,
                                   nullptr, &RedirectServerAccess::Dispatch, this, MHD_OPTION_SOCK_ADDR, &address,
                                   MHD_OPTION_CONNECTION_TIMEOUT, timeoutSeconds_, MHD_OPTION_CONNECTION_LIMIT,
                                   kConnectionLimit, MHD_OPTION_END);
        if (daemon_) {
            port_ = static_cast<uint16_t>(port);
            CLogMan::LogMessage(log_, platform::FormatW(u"%u", port), LOG_LEVEL_INFO, __FILE__, __LINE__);
            redirectUri_ = platform::Format("http://127.0.0.1:%u", port);
            successLocation_ = redirectUri_ + "/success";
            return true;
        }
        CLogMan::LogMessage(log_, platform::FormatW(u"%u", port), LOG_LEVEL_WARNING, __FILE__, __LINE__);
    }
    CLogMan::LogError(log_, E_INVALID_VALUE, u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
    return false;
}

void COAuthRedirectServer::Stop()
{
    if (!daemon_)
        return;
    // Waits for the server's thread: no request runs after this.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

void COAuthRedirectServer::SetExpectedState(const std::string& state)
{
    std::lock_guard guard(lock_);
    expectedState_ = state;
}

std::string COAuthRedirectServer::GetCode() const
{
    std::lock_guard guard(lock_);
    return code_;
}

int COAuthRedirectServer::HandleRedirectRequest(MHD_Connection* connection, const char* url, const char* method)
{
    const std::string_view path = url ? url : "";
    const bool success = path == "/success";
    if (path != "/" && !success) {
        CLogMan::LogMessage(log_, platform::ToUtf16Lenient(std::string(path.substr(0, 256))), LOG_LEVEL_WARNING,
                            __FILE__, __LINE__);
        return Answer(connection, MHD_HTTP_NOT_FOUND, kNotFoundPage);
    }
    if (!method || std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
        CLogMan::LogMessage(log_, platform::ToUtf16Lenient(std::string(method ? method : "").substr(0, 16)),
                            LOG_LEVEL_WARNING, __FILE__, __LINE__);
        return Answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kMethodPage, MHD_HTTP_HEADER_ALLOW, "GET");
    }
    const bool redirectToSuccess = ReadSetting(settings::R2S, SettingsReader::Interface) != 0;
    const char* code = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "code");
    if (!code) {
        CLogMan::LogMessage(log_, platform::ToUtf16Lenient(std::string(path)), LOG_LEVEL_WARNING, __FILE__, __LINE__);
        const MHD_Result result = Answer(connection, MHD_HTTP_OK, kClosingPage);
        if (redirectToSuccess && success) {
            std::lock_guard guard(lock_);
            if (!code_.empty()) {
                CLogMan::LogMessage(log_, u"1", LOG_LEVEL_INFO, __FILE__, __LINE__);
                codeEvent_.Set();
            }
        }
        return result;
    }
    const char* state = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "state");
    {
        std::lock_guard guard(lock_);
        const std::string_view codeText = code;
        if (!state || expectedState_.empty() || !SameText(state, expectedState_) ||
            !IsValidAuthorizationCode(codeText)) {
            // The code is never logged; its length is enough to tell cases apart.
            CLogMan::LogError(log_, E_AUTHORIZATION_FAILED,
                              platform::FormatW(u"%s %u %d", platform::ToUtf16Lenient(std::string(path)),
                                                static_cast<unsigned>(codeText.size()), state ? 1 : 0),
                              u"", LOG_LEVEL_WARNING, __FILE__, __LINE__);
            return Answer(connection, MHD_HTTP_BAD_REQUEST, kRefusedPage);
        }
        code_ = codeText;
        CLogMan::LogMessage(log_, platform::FormatW(u"%u", static_cast<unsigned>(codeText.size())), LOG_LEVEL_INFO,
                            __FILE__, __LINE__);
    }
    if (redirectToSuccess)
        return Answer(connection, MHD_HTTP_FOUND, "", MHD_HTTP_HEADER_LOCATION, successLocation_);
    const MHD_Result result = Answer(connection, MHD_HTTP_OK, kClosingPage);
    codeEvent_.Set();
    return result;
}
