#pragma once

// A local stand-in for the product's web site, served over HTTP or HTTPS on
// 127.0.0.1: the version request of the update check, and the update, help,
// support and product pages the plug-in opens. Tests start it in-process on an
// ephemeral port; the program site-standin serves it for the demo.

#include "GoogleStandin.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace standin {

struct SiteOptions {
    bool https = false;
    std::filesystem::path certFile;  // PEM server certificate (with https)
    std::filesystem::path keyFile;   // PEM private key (with https)
    uint16_t port = 0;               // 0: an ephemeral port
};

class SiteServer;

class SiteStandin {
public:
    // The latest version the site announces until told otherwise.
    static constexpr const char* kDefaultLatestVersion = "6.3.5.1";

    SiteStandin();
    ~SiteStandin();
    SiteStandin(const SiteStandin&) = delete;
    SiteStandin& operator=(const SiteStandin&) = delete;

    bool Start(const SiteOptions& options = {}, std::string* error = nullptr);
    void Stop();
    bool Running() const;
    uint16_t Port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>" or "https://..."

    // The answer of "/t/versionhead": status 200 with the version text...
    void SetLatestVersion(const std::string& version);
    // ...or any status and body.
    void SetVersionReply(int status, const std::string& body);

    std::vector<LoggedRequest> Requests() const;
    void ClearRequests();

private:
    std::unique_ptr<SiteServer> server_;
};

}  // namespace standin
