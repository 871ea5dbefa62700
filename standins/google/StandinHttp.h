#pragma once

// The HTTP side every stand-in shares: libmicrohttpd on 127.0.0.1, over plain
// HTTP or HTTPS with PEM files.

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

}  // namespace standin
