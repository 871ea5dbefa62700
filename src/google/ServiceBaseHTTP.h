#pragma once

// One plain HTTP GET at a time over the shared transport, with optional proxy
// settings of its own; used by the update check.

#include "google/HttpTransport.h"
#include "platform/Text.h"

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
    // ((CURLcode & 0xFF) << 24) | (status & 0xFFFF) when the transfer fails
    // (response: libcurl's text for the code); kNoHandle without a handle.
    // body, when given, receives the reply's own body whatever its status.
    uint32_t Perform(const std::string& url, const std::vector<std::string>& headers, std::string& response,
                     std::string* body = nullptr);

    void SetProxy(int on, const char16_t* httpProxy, const char16_t* httpsProxy, const char16_t* user,
                  const char16_t* password);
    // Certificates are checked against the system's store, or against this file when set.
    void SetCaFile(const std::string& path) { transport_.SetCaFile(path); }
    // A transfer slower than lowSpeedBytes a second for lowSpeedSeconds is given up.
    void SetTimeouts(long connectSeconds, long lowSpeedSeconds, long lowSpeedBytes = 1)
    {
        transport_.SetTimeouts(connectSeconds, lowSpeedSeconds, lowSpeedBytes);
    }
    int EnsureHandle() { return transport_.EnsureHandle() ? 1 : 0; }
    void ReleaseHandle() { transport_.ReleaseHandle(); }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* text)
    {
        return HttpTransport::WriteCallback(data, size, count, text);
    }
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* lines)
    {
        return HttpTransport::HeaderCallback(data, size, count, lines);
    }

private:
    HttpTransport transport_;
};
