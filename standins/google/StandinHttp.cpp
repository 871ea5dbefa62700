#include "StandinHttp.h"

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

}  // namespace standin
