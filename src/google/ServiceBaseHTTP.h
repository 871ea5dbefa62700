#pragma once

// One plain HTTP GET at a time over libcurl, with optional proxy settings of its
// own; used by the update check.

#include "platform/Text.h"

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

class CServiceBaseHTTP {
public:
    static constexpr uint32_t kNoHandle = 0x10000;

    CServiceBaseHTTP();
    virtual ~CServiceBaseHTTP();
    CServiceBaseHTTP(const CServiceBaseHTTP&) = delete;
    CServiceBaseHTTP& operator=(const CServiceBaseHTTP&) = delete;

    // 0 after a reply with status 200 (the body in response, decoded when gzipped);
    // the status for any other reply (response "HTTP Error Code: <status>");
    // ((CURLcode & 0xFF) << 24) | (status & 0xFFFF) when libcurl fails (response:
    // libcurl's text for the code); kNoHandle without a handle.
    uint32_t Perform(const std::string& url, const std::vector<std::string>& headers, std::string& response);

    void SetProxy(int on, const char16_t* httpProxy, const char16_t* httpsProxy, const char16_t* user,
                  const char16_t* password);
    // Certificates are checked against the system's store, or against this file when set.
    void SetCaFile(const std::string& path) { caFile_ = path; }
    // A transfer slower than lowSpeedBytes a second for lowSpeedSeconds is given up.
    void SetTimeouts(long connectSeconds, long lowSpeedSeconds, long lowSpeedBytes = 1);
    int EnsureHandle();
    void ReleaseHandle();

    static size_t WriteCallback(char* data, size_t size, size_t count, void* text);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* list);

private:
    std::string httpProxy_;
    std::string httpsProxy_;
    std::string proxyUser_;
    std::string proxyPassword_;
    CURL* curl_ = nullptr;
    int proxyFlag_ = 0;
    std::string caFile_;
    long connectTimeoutSeconds_ = 30;
    long lowSpeedSeconds_ = 60;
    long lowSpeedBytes_ = 1;
};
