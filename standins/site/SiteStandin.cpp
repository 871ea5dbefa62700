#include "SiteStandin.h"

#include "StandinHttp.h"
#include "StandinUtil.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace standin {

namespace {

constexpr size_t kMaxRequestBody = 64 * 1024;
constexpr size_t kMaxLoggedRequests = 1000;
constexpr const char* kAdminPrefix = "/_standin/";

struct Reply {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
};

std::string Page(const std::string& title, const std::string& text)
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" + text +
           "</p></body></html>\n";
}

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The first value of "name" in a flat JSON object of strings and numbers; "" when absent.
std::string JsonMember(const std::string& json, const std::string& name)
{
    const std::string key = "\"" + name + "\"";
    size_t at = json.find(key);
    if (at == std::string::npos)
        return {};
    at = json.find(':', at + key.size());
    if (at == std::string::npos)
        return {};
    ++at;
    while (at < json.size() && (json[at] == ' ' || json[at] == '\t'))
        ++at;
    if (at < json.size() && json[at] == '"') {
        std::string value;
        for (++at; at < json.size() && json[at] != '"'; ++at) {
            if (json[at] == '\\' && at + 1 < json.size())
                ++at;
            value += json[at];
        }
        return value;
    }
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

class SiteServer : public LoopbackServer {
public:
    bool Start(const SiteOptions& options, std::string* error);
    void Stop() { StopDaemon(); }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                             const char* uploadData, size_t* uploadSize, void** ctxp);
    Reply Answer(const LoggedRequest& request);

    mutable std::mutex mutex_;
    int versionStatus_ = 200;
    std::string versionBody_ = SiteStandin::kDefaultLatestVersion;
    std::vector<LoggedRequest> log_;
};

bool SiteServer::Start(const SiteOptions& options, std::string* error)
{
    std::string why;
    const LoopbackDaemonSetup setup = Setup(options, &SiteServer::Access, this);
    if (Prepare(setup, &why) && Listen(setup, &why))
        return true;
    if (error)
        *error = why;
    return false;
}

MHD_Result SiteServer::Access(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                              const char* uploadData, size_t* uploadSize, void** ctxp)
{
    auto* self = static_cast<SiteServer*>(cls);
    auto* ctx = static_cast<RequestContext*>(*ctxp);
    if (!ctx)
        return MHD_NO;
    if (!ctx->started) {
        ctx->started = true;
        return MHD_YES;
    }
    if (TakeBody(*ctx, uploadData, uploadSize, kMaxRequestBody))
        return MHD_YES;
    LoggedRequest request = ReadRequest(connection, method, *ctx);
    Reply reply = ctx->tooLarge ? Reply{413, "text/plain", "too large\n"} : self->Answer(request);
    request.status = reply.status;
    if (request.path.rfind(kAdminPrefix, 0) != 0) {
        std::lock_guard lock(self->mutex_);
        if (self->log_.size() >= kMaxLoggedRequests)
            self->log_.erase(self->log_.begin());
        self->log_.push_back(request);
    }
    MHD_Response* response =
        MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
    const MHD_Result rc = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return rc;
}

Reply SiteServer::Answer(const LoggedRequest& request)
{
    const std::string& path = request.path;
    if (path == std::string(kAdminPrefix) + "version" && request.method == "POST") {
        std::lock_guard lock(mutex_);
        const std::string latest = JsonMember(request.body, "latest");
        const std::string status = JsonMember(request.body, "status");
        versionStatus_ = status.empty() ? 200 : std::atoi(status.c_str());
        versionBody_ = latest.empty() ? JsonMember(request.body, "body") : latest;
        return {200, "application/json", "{}\n"};
    }
    if (path == std::string(kAdminPrefix) + "log" && request.method == "GET") {
        std::lock_guard lock(mutex_);
        std::string json = "[";
        for (size_t i = 0; i < log_.size(); ++i)
            json += (i ? ",\n {\"method\":" : "\n {\"method\":") + JsonText(log_[i].method) +
                    ",\"path\":" + JsonText(log_[i].rawPath) + ",\"query\":" + JsonText(log_[i].rawQuery) +
                    ",\"status\":" + std::to_string(log_[i].status) + "}";
        return {200, "application/json", json + "\n]\n"};
    }
    if (request.method != "GET")
        return {405, "text/plain", "method not allowed\n"};
    if (path == "/t/versionhead") {
        std::lock_guard lock(mutex_);
        return {versionStatus_, "text/plain", versionBody_};
    }
    if (path == "/cgi-bin/versionupdate.pl")
        return {200, "text/html; charset=utf-8", Page("Update", "The latest version of Brightfen for Google.")};
    if (path == "/t/support-wlr" || path == "/t/support-tsv" || path == "/t/info_request" ||
        (path.rfind("/t/", 0) == 0 && path.size() > 11 && path.compare(path.size() - 8, 8, "-support") == 0))
        return {200, "text/html; charset=utf-8", Page("Support", "How can we help?")};
    if (path.rfind("/google-calendar/", 0) == 0)
        return {200, "text/html; charset=utf-8", Page("Brightfen for Google", "Keep Veltrane and Google in step.")};
    return {404, "text/html; charset=utf-8", Page("Not Found", "There is no such page.")};
}

SiteStandin::SiteStandin() : server_(std::make_unique<SiteServer>()) {}

SiteStandin::~SiteStandin() { Stop(); }

bool SiteStandin::Start(const SiteOptions& options, std::string* error) { return server_->Start(options, error); }

void SiteStandin::Stop() { server_->Stop(); }

bool SiteStandin::Running() const { return server_->Running(); }

uint16_t SiteStandin::Port() const { return server_->Port(); }

std::string SiteStandin::BaseUrl() const
{
    return std::string(server_->Https() ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->Port());
}

void SiteStandin::SetLatestVersion(const std::string& version) { SetVersionReply(200, version); }

void SiteStandin::SetVersionReply(int status, const std::string& body)
{
    std::lock_guard lock(server_->mutex_);
    server_->versionStatus_ = status;
    server_->versionBody_ = body;
}

std::vector<LoggedRequest> SiteStandin::Requests() const
{
    std::lock_guard lock(server_->mutex_);
    return server_->log_;
}

void SiteStandin::ClearRequests()
{
    std::lock_guard lock(server_->mutex_);
    server_->log_.clear();
}

}  // namespace standin
