#pragma once

// The one transport under every HTTP request of the system: a libcurl easy
// handle with its options (peer checks, time-outs, protocols, proxy choice),
// the collection of a reply's body and header lines, and the composition of a
// failed transfer's code. The Google service and the plain request object both
// send through it; libcurl itself stays out of this header.

#include "google/SupportCurl.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One request as a caller sends it.
struct HttpRequest {
    // "GET", "POST", "PUT", "PATCH" or "DELETE", exactly so.
    std::string method = {};
    std::string url = {};
    // Complete header lines ("Name: value"), sent after the service's standing ones.
    HttpHeaderLines headers = {};
    // None for a request without a body; an empty body is sent as an empty body.
    std::optional<std::string> body = {};
    // False for a request that must not take effect twice (an insert whose id
    // Google chooses): a server error after it was sent leaves its outcome
    // unknown, and it is not sent again.
    bool repeatable = true;
    // Sent without the service's bearer token: the token endpoint takes the
    // client's own credentials and has no use for an access token.
    bool withoutBearer = false;
};

// What came back for a request.
struct HttpReply {
    HRESULT result = S_OK;
    // 0 below status 400; the status from 400 on; ((CURLcode & 0xFF) << 24) |
    // (status & 0xFFFF) when the transfer failed; 0x10000 when the request was
    // refused and 0x20000 without a handle (nothing was sent in both cases).
    uint32_t status = 0;
    // The reply's body, decoded when it was gzipped. After an HTTP error it holds
    // the error body; a failed transfer leaves it as it was.
    std::string body;
    // The "Date: " value of a successful reply; left as it was otherwise.
    std::string date;
    // The reply's header lines, the status line first.
    HttpHeaderLines headers;
};

class HttpTransport {
public:
    // A reply body larger than this as received (or than the gzip decoder's
    // 64 MiB once decoded) ends the request as a failed transfer: a Google page
    // is a few megabytes.
    static constexpr size_t kMaxReplyBytes = 32u << 20;
    static constexpr long kDefaultConnectTimeoutSeconds = 30;
    // A transfer slower than one byte a second for this long is given up.
    static constexpr long kDefaultLowSpeedSeconds = 60;
    // Long enough for a large page on a slow line; a peer that trickles bytes
    // cannot hold a run for longer.
    static constexpr long kDefaultTotalTimeoutSeconds = 600;
    // Tests: the low-speed time of transports made from now on (0: the default).
    static void SetLowSpeedSecondsForTests(long seconds);

    // One transfer's outcome.
    struct Transfer {
        int curlCode = 0;  // 0: the transfer completed
        long status = 0;   // the HTTP status libcurl reports, 0 when none came
        std::string errorText;
        std::string body;  // decoded when the headers declare gzip and it decodes
        size_t receivedBytes = 0;
        HttpHeaderLines headers;

        // 0 when completed, else ((curlCode & 0xFF) << 24) | (status & 0xFFFF).
        uint32_t Composite() const;
    };

    HttpTransport();
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Creates the easy handle when there is none; true when one exists.
    bool EnsureHandle();
    void ReleaseHandle();
    bool HasHandle() const { return handle_ != nullptr; }

    // With on, a URL beginning with "https:" goes through httpsProxy and any
    // other through httpProxy; an empty chosen proxy means a direct connection.
    void SetProxy(bool on, const std::string& httpProxy, const std::string& httpsProxy, const std::string& user,
                  const std::string& password);
    bool ProxyOn() const { return proxyOn_; }
    const std::string& HttpProxy() const { return httpProxy_; }
    const std::string& HttpsProxy() const { return httpsProxy_; }
    const std::string& ProxyUser() const { return proxyUser_; }

    // Certificates are checked against the system's store, or against this file when set.
    void SetCaFile(const std::string& path) { caFile_ = path; }
    // A transfer slower than lowSpeedBytes a second for lowSpeedSeconds is given up.
    void SetTimeouts(long connectSeconds, long lowSpeedSeconds, long lowSpeedBytes = 1);
    void SetTotalTimeout(long seconds) { totalTimeoutSeconds_ = seconds; }
    // libcurl's own account of each transfer, one line at a time, secrets masked
    // and marked "* ", "< " or "> "; none while empty.
    void SetDebugSink(std::function<void(const std::string&)> sink) { debugSink_ = std::move(sink); }

    // One transfer of a request whose method the caller has checked, with these
    // header lines; a gzip reply is decoded (a member that does not decode is
    // left as received). A body past either limit fails the transfer with
    // libcurl's "file size exceeded". A failed transfer is logged
    // (libcurl's texts and an error entry with the composite value).
    void Perform(const HttpRequest& request, const HttpHeaderLines& headerLines, Transfer& transfer);
    // Memory for the next transfer's decoded gzip body (a list's spent page),
    // held for that transfer only.
    void KeepBodyRoom(std::string&& room) { bodyRoom_ = std::move(room); }

    // libcurl's callbacks. Write: appends to a std::string, refusing (0) to pass
    // kMaxReplyBytes. Read: copies from a ReadCursor. Header: collects the lines
    // into an HttpHeaderLines without their CR LF; the blank line that ends the
    // block is dropped, a line without CR LF is kept whole and logged.
    static size_t WriteCallback(char* data, size_t size, size_t count, void* text);
    static size_t ReadCallback(char* destination, size_t size, size_t count, void* cursor);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* lines);

    struct ReadCursor {
        const char* data;
        size_t remaining;
    };

private:
    struct HandleDeleter {
        void operator()(void* handle) const;
    };

    std::unique_ptr<void, HandleDeleter> handle_;
    bool proxyOn_ = false;
    std::string httpProxy_;
    std::string httpsProxy_;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::string caFile_;
    long connectTimeoutSeconds_ = kDefaultConnectTimeoutSeconds;
    long lowSpeedSeconds_ = InitialLowSpeedSeconds();
    long lowSpeedBytes_ = 1;
    long totalTimeoutSeconds_ = kDefaultTotalTimeoutSeconds;
    std::function<void(const std::string&)> debugSink_;
    std::string bodyRoom_;

    static long InitialLowSpeedSeconds();
};
