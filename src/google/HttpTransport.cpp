#include "google/HttpTransport.h"

#include "framework/LogMan.h"
#include "google/MaskSecrets.h"
#include "platform/Format.h"

#include <curl/curl.h>
#include <atomic>

#include <cstring>
#include <string_view>

namespace {

// The write target of a transfer: the body, and whether the body limit ended it.
struct ReplySink {
    std::string* body;
    bool tooLarge = false;
};

size_t WriteToSink(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<ReplySink*>(target);
    const size_t written = HttpTransport::WriteCallback(data, size, count, sink->body);
    if (written != size * count)
        sink->tooLarge = true;
    return written;
}

int DebugToSink(CURL*, curl_infotype type, char* data, size_t size, void* target)
{
    const char* mark = nullptr;
    switch (type) {
    case CURLINFO_TEXT: mark = "* "; break;
    case CURLINFO_HEADER_IN: mark = "< "; break;
    case CURLINFO_HEADER_OUT: mark = "> "; break;
    default: return 0;  // bodies are traced as whole blocks by the callers
    }
    const auto& sink = *static_cast<const std::function<void(const std::string&)>*>(target);
    std::string_view text(data, size);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            sink(mark + MaskSecrets(line));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return 0;
}

}  // namespace

uint32_t HttpTransport::Transfer::Composite() const
{
    if (curlCode == 0)
        return 0;
    return (static_cast<uint32_t>(curlCode) & 0xFFu) << 24 | (static_cast<uint32_t>(status) & 0xFFFFu);
}

void HttpTransport::HandleDeleter::operator()(void* handle) const
{
    curl_easy_reset(handle);
    curl_easy_cleanup(handle);
}

namespace {
std::atomic<long> g_lowSpeedSecondsForTests{0};
}  // namespace

void HttpTransport::SetLowSpeedSecondsForTests(long seconds) { g_lowSpeedSecondsForTests.store(seconds); }

long HttpTransport::InitialLowSpeedSeconds()
{
    const long seconds = g_lowSpeedSecondsForTests.load();
    return seconds > 0 ? seconds : kDefaultLowSpeedSeconds;
}

HttpTransport::HttpTransport() = default;

HttpTransport::~HttpTransport() = default;

bool HttpTransport::EnsureHandle()
{
    if (!handle_)
        handle_.reset(curl_easy_init());
    return handle_ != nullptr;
}

void HttpTransport::ReleaseHandle() { handle_.reset(); }

void HttpTransport::SetProxy(bool on, const std::string& httpProxy, const std::string& httpsProxy,
                             const std::string& user, const std::string& password)
{
    proxyOn_ = on;
    httpProxy_ = on ? httpProxy : std::string();
    httpsProxy_ = on ? httpsProxy : std::string();
    proxyUser_ = on ? user : std::string();
    proxyPassword_ = on ? password : std::string();
}

void HttpTransport::SetTimeouts(long connectSeconds, long lowSpeedSeconds, long lowSpeedBytes)
{
    connectTimeoutSeconds_ = connectSeconds;
    lowSpeedSeconds_ = lowSpeedSeconds;
    lowSpeedBytes_ = lowSpeedBytes;
}

void HttpTransport::Perform(const HttpRequest& request, const HttpHeaderLines& headerLines, Transfer& transfer)
{
    CURL* curl = handle_.get();
    transfer = Transfer();
    std::string room;
    room.swap(bodyRoom_);
    // Every option of the previous request goes; libcurl keeps its connections.
    curl_easy_reset(curl);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    ReplySink sink{&transfer.body};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToSink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));

    // Every request checks its peer, is bounded in time and speaks HTTP(S) only,
    // so that neither a forged certificate nor a stalled server can hold a run.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds_);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes_);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds_);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, totalTimeoutSeconds_);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (debugSink_) {
        // libcurl's own account goes to the caller's sink, never to standard error.
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &DebugToSink);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &debugSink_);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    }

    // Without a chosen proxy the connection is direct: libcurl would otherwise
    // take one from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (proxyOn_) {
        const std::string& proxy = request.url.compare(0, 6, "https:") == 0 ? httpsProxy_ : httpProxy_;
        if (!proxy.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
            // The chosen proxy is used for every host: no_proxy from the environment does not apply.
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
            if (!proxyUser_.empty()) {
                const std::string userPassword = proxyUser_ + ":" + proxyPassword_;
                curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, userPassword.c_str());  // libcurl copies it
            }
        }
    }

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpTransport::HeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer.headers);

    ReadCursor cursor{request.body ? request.body->data() : "", request.body ? request.body->size() : 0};
    const std::string& method = request.method;
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        if (request.repeatable) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, cursor.data);
        } else {
            // libcurl sends a request again by itself when a kept-alive connection
            // closes without an answer; a body it cannot rewind keeps it from that.
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &HttpTransport::ReadCallback);
            curl_easy_setopt(curl, CURLOPT_READDATA, &cursor);
        }
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cursor.remaining));
    } else if (method == "PUT" || method == "PATCH") {
        if (method == "PATCH")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &HttpTransport::ReadCallback);
        curl_easy_setopt(curl, CURLOPT_READDATA, &cursor);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(cursor.remaining));
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist* requestList = nullptr;
    for (const std::string& line : headerLines)
        requestList = curl_slist_append(requestList, line.c_str());
    // libcurl holds back a PUT or PATCH body, and a POST body past 1 MiB, until
    // the server answers "100 Continue": a round trip more for every upload.
    // The empty header line takes its "Expect: 100-continue" out.
    if (request.body)
        requestList = curl_slist_append(requestList, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, requestList);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());

    CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.status);
    // The handle must not keep pointers into this call's lists and buffers.
    curl_easy_reset(curl);
    curl_slist_free_all(requestList);

    transfer.errorText = errorBuffer;
    if (code == CURLE_WRITE_ERROR && sink.tooLarge)
        code = CURLE_FILESIZE_EXCEEDED;
    transfer.receivedBytes = transfer.body.size();
    if (code == CURLE_OK && !ProcessResponseEncoding(transfer.headers, transfer.body, &room)) {
        code = CURLE_FILESIZE_EXCEEDED;
        transfer.errorText = "decoded reply past the size limit";
    }
    transfer.curlCode = static_cast<int>(code);
    if (code != CURLE_OK) {
        LOG_LINE(platform::Format("%d %s", static_cast<int>(code), errorBuffer), LOG_LEVEL_ERROR);
        LOG_LINE(platform::Format("%d %s", static_cast<int>(code), curl_easy_strerror(code)), LOG_LEVEL_ERROR);
        LOG_ERROR(static_cast<HRESULT>(transfer.Composite()));
    }
}

size_t HttpTransport::WriteCallback(char* data, size_t size, size_t count, void* text)
{
    auto* reply = static_cast<std::string*>(text);
    const size_t n = size * count;
    if (!reply || reply->size() > kMaxReplyBytes || n > kMaxReplyBytes - reply->size())
        return 0;
    reply->append(data, n);
    return n;
}

size_t HttpTransport::ReadCallback(char* destination, size_t size, size_t count, void* cursor)
{
    auto* c = static_cast<ReadCursor*>(cursor);
    const size_t room = size * count;
    if (!c || room == 0 || c->remaining == 0)
        return 0;
    const size_t n = room < c->remaining ? room : c->remaining;
    std::memcpy(destination, c->data, n);
    c->data += n;
    c->remaining -= n;
    return n;
}

size_t HttpTransport::HeaderCallback(char* data, size_t size, size_t count, void* lines)
{
    if (!lines)
        return 0;
    const size_t n = size * count;
    auto* headers = static_cast<HttpHeaderLines*>(lines);
    if (n > 2) {
        std::string line(data, n);
        if (line.compare(n - 2, 2, "\r\n") == 0)
            line.resize(n - 2);
        else
            LOG_LINE(MaskSecrets(line), LOG_LEVEL_ERROR);
        headers->push_back(std::move(line));
    } else if (!(n == 2 && data[0] == '\r' && data[1] == '\n')) {
        LOG_LINE(std::to_string(n), LOG_LEVEL_ERROR);
    }
    return n;
}
