#include "StandinHttp.h"

#include "StandinUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>

namespace standin {

bool ReadFile(const std::filesystem::path& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

bool ReadTlsFiles(const LoopbackDaemonSetup& setup, std::string* cert, std::string* key, std::string* why)
{
    if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) {
        *why = "libmicrohttpd was built without TLS";
        return false;
    }
    if (!ReadFile(setup.certFile, cert) || !ReadFile(setup.keyFile, key)) {
        *why = "cannot read the certificate or key";
        return false;
    }
    return true;
}

MHD_Daemon* StartLoopbackDaemon(const LoopbackDaemonSetup& setup, const std::string& cert, const std::string& key,
                                uint16_t* port, std::string* why)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(setup.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned flags = setup.flags | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    std::vector<MHD_OptionItem> items = setup.options;
    items.push_back({MHD_OPTION_SOCK_ADDR, 0, &addr});
    if (setup.https) {
        flags |= MHD_USE_TLS;
        items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(key.c_str())});
        items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(cert.c_str())});
    }
    items.push_back({MHD_OPTION_END, 0, nullptr});
    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, setup.access, setup.cls, MHD_OPTION_ARRAY,
                                          items.data(), MHD_OPTION_END);
    if (!daemon) {
        *why = "cannot start the HTTP daemon on 127.0.0.1:" + std::to_string(setup.port);
        return nullptr;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    *port = info ? info->port : setup.port;
    return daemon;
}

bool LoopbackServer::Prepare(const LoopbackDaemonSetup& setup, std::string* why)
{
    if (daemon_) {
        *why = "already running";
        return false;
    }
    https_ = setup.https;
    return !https_ || ReadTlsFiles(setup, &cert_, &key_, why);
}

bool LoopbackServer::Listen(const LoopbackDaemonSetup& setup, std::string* why)
{
    daemon_ = StartLoopbackDaemon(setup, cert_, key_, &port_, why);
    return daemon_ != nullptr;
}

void LoopbackServer::StopDaemon()
{
    if (!daemon_)
        return;
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    port_ = 0;
}

bool LoopbackServer::TakeBody(RequestContext& ctx, const char* data, size_t* size, size_t limit)
{
    if (*size == 0)
        return false;
    if (ctx.body.size() + *size > limit)
        ctx.tooLarge = true;
    else
        ctx.body.append(data, *size);
    *size = 0;
    return true;
}

LoggedRequest LoopbackServer::ReadRequest(MHD_Connection* connection, const char* method, RequestContext& ctx)
{
    LoggedRequest req;
    req.method = method ? method : "";
    const size_t q = ctx.uri.find('?');
    req.rawPath = ctx.uri.substr(0, q);
    req.rawQuery = q == std::string::npos ? "" : ctx.uri.substr(q + 1);
    req.path = PercentDecode(req.rawPath, false);
    req.arrival = std::chrono::system_clock::now();
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            static_cast<LoggedRequest*>(cls)->headers.emplace_back(key ? key : "", value ? value : "");
            return MHD_YES;
        },
        &req);
    req.rawBody = std::move(ctx.body);
    req.body = req.rawBody;
    return req;
}

void* LoopbackServer::OpenContext(void*, const char* uri, MHD_Connection*)
{
    auto* ctx = new RequestContext;
    ctx->uri = uri ? uri : "";
    return ctx;
}

void LoopbackServer::CloseContext(void*, MHD_Connection*, void** ctx, MHD_RequestTerminationCode)
{
    delete static_cast<RequestContext*>(*ctx);
    *ctx = nullptr;
}

}  // namespace standin
