#pragma once

// The HTTP side every stand-in shares: libmicrohttpd on 127.0.0.1, over plain
// HTTP or HTTPS with PEM files.

#include "GoogleStandin.h"

#include <microhttpd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace standin {

bool ReadFile(const std::filesystem::path& path, std::string* out);

// What a stand-in's server needs to start its daemon.
struct LoopbackDaemonSetup {
    uint16_t port = 0;  // 0 takes a free one
    bool https = false;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    unsigned flags = 0;  // besides a thread per connection, internal polling and poll
    MHD_AccessHandlerCallback access = nullptr;
    void* cls = nullptr;
    std::vector<MHD_OptionItem> options;  // besides the address, key and certificate
};

// For HTTPS: the PEM texts of the certificate and key; false and why when
// they cannot be served.
bool ReadTlsFiles(const LoopbackDaemonSetup& setup, std::string* cert, std::string* key, std::string* why);
// The daemon, serving HTTPS with the texts ReadTlsFiles gave (they must outlive
// it). A started daemon fills port with the one it took; nullptr and why when it
// cannot start.
MHD_Daemon* StartLoopbackDaemon(const LoopbackDaemonSetup& setup, const std::string& cert, const std::string& key,
                                uint16_t* port, std::string* why);

// A request while it arrives: its address from the URI log, then its body.
struct RequestContext {
    std::string uri;
    bool started = false;
    bool tooLarge = false;  // the body passed the limit; the rest of it was dropped
    std::string body;
};

// A stand-in's server: its daemon, and each request gathered into a
// RequestContext, the access callback's connection state, before it is answered.
class LoopbackServer {
public:
    bool Running() const { return daemon_ != nullptr; }
    uint16_t Port() const { return port_; }
    bool Https() const { return https_; }

protected:
    // The setup of a server's options (port, https, certFile, keyFile) with the
    // request contexts' callbacks; access is called with cls.
    template <class Options>
    LoopbackDaemonSetup Setup(const Options& options, MHD_AccessHandlerCallback access, void* cls)
    {
        LoopbackDaemonSetup setup;
        setup.port = options.port;
        setup.https = options.https;
        setup.certFile = options.certFile;
        setup.keyFile = options.keyFile;
        setup.access = access;
        setup.cls = cls;
        setup.options = {
            {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&LoopbackServer::OpenContext), nullptr},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&LoopbackServer::CloseContext), nullptr},
        };
        return setup;
    }
    // False and why when already running, or when HTTPS cannot be served.
    bool Prepare(const LoopbackDaemonSetup& setup, std::string* why);
    bool Listen(const LoopbackDaemonSetup& setup, std::string* why);
    void StopDaemon();

    // Takes a chunk of the body into ctx, none past limit; false when no chunk came.
    static bool TakeBody(RequestContext& ctx, const char* data, size_t* size, size_t limit);
    // The request as the log keeps it, its body moved out of ctx.
    static LoggedRequest ReadRequest(MHD_Connection* connection, const char* method, RequestContext& ctx);

private:
    static void* OpenContext(void*, const char* uri, MHD_Connection*);
    static void CloseContext(void*, MHD_Connection*, void** ctx, MHD_RequestTerminationCode);

    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    bool https_ = false;
    std::string cert_, key_;  // served from while the daemon runs
};

}  // namespace standin
