#include "GoogleStandin.h"

#include "StandinHttp.h"
#include "StandinStore.h"
#include "StandinUtil.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace standin {

namespace {
constexpr size_t kMaxRequestBody = 16u << 20;  // raw bytes
constexpr size_t kMaxInflatedBody = 32u << 20;
// The request log keeps the start of each body, and as many entries as fit.
constexpr size_t kMaxLogEntries = 200000;
constexpr size_t kLoggedBodyBytes = 16u << 10;
constexpr size_t kMaxLogBytes = 64u << 20;
constexpr const char* kAdminPrefix = "/_standin/";
constexpr size_t kMaxCachedReplies = 16;
constexpr size_t kMaxCachedBytes = 32u << 20;
constexpr auto kStateWriteInterval = std::chrono::milliseconds(200);

const char* DefaultMessage(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Invalid Credentials";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Resource has been deleted";
    case 429: return "Too Many Requests";
    case 500: return "Backend Error";
    case 502: return "Bad Gateway";
    case 503: return "Backend Error";
    default: return "Error";
    }
}
}  // namespace

// ---------------------------------------------------------------- LoggedRequest

std::string LoggedRequest::Header(std::string_view name) const
{
    for (auto& [k, v] : headers)
        if (EqualsNoCase(k, name))
            return v;
    return "";
}

bool LoggedRequest::HasHeader(std::string_view name) const
{
    for (auto& [k, v] : headers)
        if (EqualsNoCase(k, name))
            return true;
    return false;
}

std::string LoggedRequest::Query(std::string_view name) const
{
    for (auto& [k, v] : ParseForm(rawQuery))
        if (k == name)
            return v;
    return "";
}

bool LoggedRequest::HasQuery(std::string_view name) const
{
    for (auto& [k, v] : ParseForm(rawQuery))
        if (k == name)
            return true;
    return false;
}

// ---------------------------------------------------------------- the server

class Server : public LoopbackServer {
public:
    Store store;

    ~Server() { Stop(); }

    bool Start(const Options& options, std::string* error);
    void Stop();
    // The state file is written by one thread, at most once per kStateWriteInterval,
    // and at once when the state is asked for or the server stops.
    void WriteStateIfChanged();

    void AddFault(const Fault& fault)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.push_back(fault);
    }
    void ClearFaults()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.clear();
    }
    int PendingFaults() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (auto& f : faults_)
            n += f.count;
        return n;
    }
    void ReleaseStalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++releaseGeneration_;
        stallCv_.notify_all();
    }
    int Stalled() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stalled_;
    }
    std::vector<LoggedRequest> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<LoggedRequest> requests;
        requests.reserve(log_.size());
        for (const LogEntry& entry : log_)
            requests.push_back(entry.request);
        return requests;
    }
    size_t RequestCount() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_.size();
    }
    void ClearRequests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.clear();
        logBytes_ = 0;
        tally_ = Tally();
    }
    // Every request since the log was cleared but the stand-in's own, counted
    // whole however few entries the log keeps: by method and the first segment
    // of the path ("GET /calendar"), and the connections they came over.
    struct Tally {
        int requests = 0;
        std::map<std::string, int> byRoute;
        std::set<int> connections;
    };
    Tally Counts() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tally_;
    }

private:
    struct LogEntry {
        LoggedRequest request;
        size_t bytes;
    };
    struct Stall {
        Server* server;
        std::string body;
        size_t cut;
    };

    static void NotifyConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode);
    int ConnectionId(const MHD_Connection* connection) const;
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, size_t* uploadSize, void** ctx);
    static ssize_t StallReader(void* cls, uint64_t pos, char* buf, size_t max);
    static void StallFree(void* cls);

    MHD_Result Serve(MHD_Connection* connection, const char* method, RequestContext& ctx);
    struct CachedReply {
        std::string key;
        uint64_t version = 0;
        std::string contentType;
        bool gzipped = false;
        std::string body;  // as sent
    };
    MHD_Result Queue(MHD_Connection* connection, const LoggedRequest& request, Reply reply,
                     const std::string& cacheKey = {}, uint64_t version = 0);
    MHD_Result QueueBody(MHD_Connection* connection, int status, const std::string& contentType,
                         const std::vector<std::pair<std::string, std::string>>& headers, bool gzipped,
                         std::shared_ptr<const std::string> body);
    bool WantsGzip(const LoggedRequest& request) const;
    std::shared_ptr<const CachedReply> FindCached(const std::string& key, uint64_t version);
    void KeepCached(std::shared_ptr<const CachedReply> entry);
    void Log(const LoggedRequest& request, int status);
    Reply Admin(const LoggedRequest& request);
    bool WaitForRelease();
    void MarkStateChanged();
    void WriteStateLater();
    void StopStateWriter();

    std::filesystem::path stateFile_;
    std::mutex stateFileMutex_;  // held while the file is written
    std::mutex stateMutex_;      // guards the three below
    std::condition_variable stateCv_;
    bool stateChanged_ = false;
    bool stateWriterStopping_ = false;
    std::thread stateWriter_;

    mutable std::mutex mutex_;
    std::condition_variable stallCv_;
    bool stopping_ = false;
    int stalled_ = 0;
    uint64_t releaseGeneration_ = 0;
    // The number of each open connection, counted from 1 as they open.
    int connections_ = 0;
    std::map<const MHD_Connection*, int> connectionIds_;
    std::vector<Fault> faults_;
    std::deque<LogEntry> log_;
    size_t logBytes_ = 0;
    Tally tally_;

    std::mutex cacheMutex_;
    std::deque<std::shared_ptr<const CachedReply>> cache_;
    size_t cacheBytes_ = 0;
};

bool Server::Start(const Options& options, std::string* error)
{
    std::string why;
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    // A connection that sends nothing for the time-out is closed, and one client
    // holds only so many at once, so that half-sent requests cannot lock others
    // out for good (every client of 127.0.0.1 counts as one).
    LoopbackDaemonSetup setup = Setup(options, &Server::Access, this);
    setup.flags = MHD_USE_SUPPRESS_DATE_NO_CLOCK;
    setup.options.insert(
        setup.options.end(),
        {
            {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Server::NotifyConnection), this},
            {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options.connectionTimeoutSeconds), nullptr},
            {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(options.connectionsPerClient), nullptr},
        });
    if (!Prepare(setup, &why))
        return fail(why);
    if (!options.stateFile.empty()) {
        stateFile_ = options.stateFile;
        std::string text;
        if (std::filesystem::exists(stateFile_)) {
            if (!ReadFile(stateFile_, &text))
                return fail("cannot read " + stateFile_.string());
            if (!store.LoadStateJson(text, &why))
                return fail(why);
        }
        store.SetChangeHook([this] { MarkStateChanged(); });
        MarkStateChanged();
        WriteStateIfChanged();
        stateWriterStopping_ = false;
        stateWriter_ = std::thread([this] { WriteStateLater(); });
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    return Listen(setup, &why) ? true : fail(why);
}

void Server::Stop()
{
    if (Running()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            stallCv_.notify_all();
        }
        StopDaemon();
    }
    StopStateWriter();
}

void Server::MarkStateChanged()
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    stateChanged_ = true;
    stateCv_.notify_all();
}

void Server::WriteStateLater()
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    for (;;) {
        stateCv_.wait(lock, [this] { return stateChanged_ || stateWriterStopping_; });
        if (stateWriterStopping_)
            return;
        // Changes come in bursts (a run inserts many events): one write takes them all.
        stateCv_.wait_for(lock, kStateWriteInterval, [this] { return stateWriterStopping_; });
        lock.unlock();
        WriteStateIfChanged();
        lock.lock();
    }
}

void Server::StopStateWriter()
{
    if (stateWriter_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            stateWriterStopping_ = true;
            stateCv_.notify_all();
        }
        stateWriter_.join();
    }
    WriteStateIfChanged();
}

void Server::WriteStateIfChanged()
{
    if (stateFile_.empty())
        return;
    std::lock_guard<std::mutex> lock(stateFileMutex_);
    {
        std::lock_guard<std::mutex> flags(stateMutex_);
        if (!stateChanged_)
            return;
        stateChanged_ = false;
    }
    std::string text = store.StateJson();
    std::filesystem::path tmp = stateFile_;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            return;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, stateFile_, ec);
}

int Server::ConnectionId(const MHD_Connection* connection) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto id = connectionIds_.find(connection);
    return id == connectionIds_.end() ? 0 : id->second;
}

void Server::NotifyConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
{
    auto* self = static_cast<Server*>(cls);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        self->connectionIds_[connection] = ++self->connections_;
    else
        self->connectionIds_.erase(connection);
}

MHD_Result Server::Access(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                          const char* uploadData, size_t* uploadSize, void** ctxp)
{
    auto* self = static_cast<Server*>(cls);
    auto* ctx = static_cast<RequestContext*>(*ctxp);
    if (!ctx)
        return MHD_NO;
    if (!ctx->started) {
        ctx->started = true;
        // A declared length past the limit is refused before any byte of it is waited for.
        if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length")) {
            errno = 0;
            char* end = nullptr;
            const unsigned long long declared = std::strtoull(length, &end, 10);
            if (errno == ERANGE || end == length || declared > kMaxRequestBody) {
                LoggedRequest req;
                req.method = method ? method : "";
                req.rawPath = ctx->uri.substr(0, ctx->uri.find('?'));
                req.path = PercentDecode(req.rawPath, false);
                req.arrival = std::chrono::system_clock::now();
                req.connection = self->ConnectionId(connection);
                self->Log(req, 413);
                return self->Queue(connection, req, JsonError(413, "uploadTooLarge", "Request Entity Too Large"));
            }
        }
        return MHD_YES;
    }
    if (TakeBody(*ctx, uploadData, uploadSize, kMaxRequestBody))
        return MHD_YES;
    return self->Serve(connection, method, *ctx);
}

bool Server::WaitForRelease()
{
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t generation = releaseGeneration_;
    ++stalled_;
    stallCv_.wait(lock, [&] { return stopping_ || releaseGeneration_ != generation; });
    --stalled_;
    return !stopping_;
}

ssize_t Server::StallReader(void* cls, uint64_t pos, char* buf, size_t max)
{
    auto* stall = static_cast<Stall*>(cls);
    if (pos < stall->cut) {
        size_t n = std::min<size_t>(max, stall->cut - pos);
        std::memcpy(buf, stall->body.data() + pos, n);
        return static_cast<ssize_t>(n);
    }
    stall->server->WaitForRelease();
    return MHD_CONTENT_READER_END_WITH_ERROR;
}

void Server::StallFree(void* cls) { delete static_cast<Stall*>(cls); }

MHD_Result Server::Serve(MHD_Connection* connection, const char* method, RequestContext& ctx)
{
    LoggedRequest req = ReadRequest(connection, method, ctx);
    req.connection = ConnectionId(connection);

    if (req.path.rfind(kAdminPrefix, 0) == 0)
        return Queue(connection, req, Admin(req));

    Reply reply;
    bool decoded = true;
    if (ctx.tooLarge) {
        reply = JsonError(413, "uploadTooLarge", "Request Entity Too Large");
        decoded = false;
    } else if (EqualsNoCase(req.Header("Content-Encoding"), "gzip")) {
        // A body is decoded only for a caller the route accepts.
        if (store.RefusesAuthorization(req, &reply)) {
            decoded = false;
        } else {
            decoded = Gunzip(req.rawBody, kMaxInflatedBody, &req.body);
            if (!decoded)
                reply = JsonError(400, "badContent", "The request body could not be decoded.");
        }
    }

    std::optional<Fault> fault;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            bool methodOk = it->method.empty() || it->method == req.method;
            bool pathOk = it->path.empty() || it->path == req.path ||
                          (it->path.back() == '*' &&
                           req.path.compare(0, it->path.size() - 1, it->path, 0, it->path.size() - 1) == 0);
            if (methodOk && pathOk && it->skip > 0) {
                --it->skip;
                continue;
            }
            if (methodOk && pathOk && it->count > 0) {
                fault = *it;
                if (--it->count == 0)
                    faults_.erase(it);
                break;
            }
        }
    }

    auto log = [&](int status) { Log(req, status); };

    if (fault) {
        std::string message = fault->message.empty() ? DefaultMessage(fault->status) : fault->message;
        switch (fault->kind) {
        case FaultKind::Drop: log(0); return MHD_NO;
        case FaultKind::StallBeforeReply:
            log(0);
            if (!WaitForRelease())
                return MHD_NO;
            reply = store.Handle(req);
            return Queue(connection, req, std::move(reply));
        case FaultKind::Json: reply = JsonError(fault->status, fault->reason, message); break;
        case FaultKind::Applied:
            store.Handle(req);
            reply = JsonError(fault->status, fault->reason, message);
            break;
        case FaultKind::Unchanged: {
            LoggedRequest read = req;
            read.method = "GET";
            read.rawBody.clear();
            read.body.clear();
            reply = store.Handle(read);
            break;
        }
        case FaultKind::OAuthJson: {
            rapidjson::Document doc(rapidjson::kObjectType);
            auto& a = doc.GetAllocator();
            doc.AddMember("error", rapidjson::Value(fault->reason.c_str(), a), a);
            doc.AddMember("error_description", rapidjson::Value(message.c_str(), a), a);
            reply.status = fault->status;
            reply.body = WriteJson(doc);
            break;
        }
        case FaultKind::Html:
            reply.status = fault->status;
            reply.contentType = "text/html; charset=UTF-8";
            reply.body = "<!DOCTYPE html>\n<html lang=en><title>Error " + std::to_string(fault->status) +
                         "</title><p><b>" + std::to_string(fault->status) + ".</b> " + message + "</html>\n";
            break;
        case FaultKind::Malformed:
            reply.status = fault->status;
            reply.body = "{\n \"kind\": \"calendar#events\",\n \"items\": [\n  {\n   \"id\": \"";
            break;
        case FaultKind::Empty:
            reply.status = fault->status;
            reply.body.clear();
            break;
        case FaultKind::StallMidBody: {
            Reply real = fault->status >= 200 && fault->status < 300 ? store.Handle(req)
                                                                     : JsonError(fault->status, fault->reason, message);
            if (real.body.size() < 2)
                real.body = "{\n \"kind\": \"calendar#events\"\n}\n";
            auto* stall = new Stall{this, real.body, real.body.size() / 2};
            MHD_Response* response = MHD_create_response_from_callback(real.body.size(), 4096, &Server::StallReader,
                                                                       stall, &Server::StallFree);
            if (!response) {
                delete stall;
                return MHD_NO;
            }
            MHD_add_response_header(response, "Date", FormatHttpDate(store.NowMs()).c_str());
            MHD_add_response_header(response, "Content-Type", real.contentType.c_str());
            log(real.status);
            MHD_Result rc = MHD_queue_response(connection, static_cast<unsigned>(real.status), response);
            MHD_destroy_response(response);
            return rc;
        }
        }
        if (!fault->retryAfter.empty())
            reply.headers.emplace_back("Retry-After", fault->retryAfter);
        log(reply.status);
        return Queue(connection, req, std::move(reply));
    }

    if (!decoded) {
        log(reply.status);
        return Queue(connection, req, std::move(reply));
    }
    // A GET of the API is answered from the reply made for the same request while
    // nothing changed: listing an unchanged calendar again costs no new page.
    std::string cacheKey;
    const uint64_t version = store.Version();
    if (req.method == "GET" && IsApiPath(req.path) && !store.RefusesAuthorization(req, &reply)) {
        cacheKey = (WantsGzip(req) ? "gzip " : "plain ") + req.rawPath + "?" + req.rawQuery;
        if (std::shared_ptr<const CachedReply> cached = FindCached(cacheKey, version)) {
            log(200);
            return QueueBody(connection, 200, cached->contentType, {}, cached->gzipped,
                             std::shared_ptr<const std::string>(cached, &cached->body));
        }
    }
    reply = store.Handle(req);
    log(reply.status);
    return Queue(connection, req, std::move(reply), reply.status == 200 ? cacheKey : std::string(), version);
}

bool Server::WantsGzip(const LoggedRequest& req) const
{
    return store.GzipReplies() && req.Header("Accept-Encoding").find("gzip") != std::string::npos;
}

std::shared_ptr<const Server::CachedReply> Server::FindCached(const std::string& key, uint64_t version)
{
    std::lock_guard<std::mutex> lock(cacheMutex_);
    for (const auto& entry : cache_) {
        if (entry->key == key && entry->version == version)
            return entry;
    }
    return nullptr;
}

void Server::KeepCached(std::shared_ptr<const CachedReply> entry)
{
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cacheBytes_ += entry->body.size();
    cache_.push_back(std::move(entry));
    while (cache_.size() > kMaxCachedReplies || cacheBytes_ > kMaxCachedBytes) {
        cacheBytes_ -= cache_.front()->body.size();
        cache_.pop_front();
    }
}

MHD_Result Server::Queue(MHD_Connection* connection, const LoggedRequest& req, Reply reply, const std::string& cacheKey,
                         uint64_t version)
{
    auto entry = std::make_shared<CachedReply>();
    entry->key = cacheKey;
    entry->version = version;
    entry->contentType = reply.contentType;
    entry->body = std::move(reply.body);
    if (!entry->body.empty() && WantsGzip(req)) {
        entry->body = Gzip(entry->body);
        entry->gzipped = true;
    }
    if (!cacheKey.empty())
        KeepCached(entry);
    return QueueBody(connection, reply.status, entry->contentType, reply.headers, entry->gzipped,
                     std::shared_ptr<const std::string>(entry, &entry->body));
}

MHD_Result Server::QueueBody(MHD_Connection* connection, int status, const std::string& contentType,
                             const std::vector<std::pair<std::string, std::string>>& headers, bool gzipped,
                             std::shared_ptr<const std::string> body)
{
    // The body goes to the daemon as it is, without a copy: a page may be megabytes.
    auto* owner = new std::shared_ptr<const std::string>(std::move(body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*owner)->size(), const_cast<char*>((*owner)->data()),
        [](void* held) { delete static_cast<std::shared_ptr<const std::string>*>(held); }, owner);
    if (!response) {
        delete owner;
        return MHD_NO;
    }
    MHD_add_response_header(response, "Date", FormatHttpDate(store.NowMs()).c_str());
    if (!contentType.empty())
        MHD_add_response_header(response, "Content-Type", contentType.c_str());
    if (gzipped) {
        MHD_add_response_header(response, "Content-Encoding", "gzip");
        MHD_add_response_header(response, "Vary", "Origin, X-Origin, Referer");
    }
    for (auto& [k, v] : headers)
        MHD_add_response_header(response, k.c_str(), v.c_str());
    MHD_Result rc = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return rc;
}

void Server::Log(const LoggedRequest& req, int status)
{
    LogEntry entry;
    LoggedRequest& kept = entry.request;
    kept.method = req.method;
    kept.rawPath = req.rawPath;
    kept.rawQuery = req.rawQuery;
    kept.path = req.path;
    kept.headers = req.headers;
    kept.rawBody = req.rawBody.substr(0, kLoggedBodyBytes);
    kept.body = req.body.substr(0, kLoggedBodyBytes);
    kept.arrival = req.arrival;
    kept.status = status;
    kept.connection = req.connection;
    entry.bytes = sizeof(LogEntry) + kept.rawPath.size() + kept.rawQuery.size() + kept.path.size() +
                  kept.rawBody.size() + kept.body.size();
    for (const auto& [name, value] : kept.headers)
        entry.bytes += name.size() + value.size() + 64;
    const std::string& path = entry.request.rawPath;
    const bool admin = path.rfind(kAdminPrefix, 0) == 0;
    const std::string route = req.method + " " + path.substr(0, path.find('/', 1));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!admin) {
        ++tally_.requests;
        ++tally_.byRoute[route];
        tally_.connections.insert(req.connection);
    }
    logBytes_ += entry.bytes;
    log_.push_back(std::move(entry));
    while (!log_.empty() && (log_.size() > kMaxLogEntries || logBytes_ > kMaxLogBytes)) {
        logBytes_ -= log_.front().bytes;
        log_.pop_front();
    }
}

// ---------------------------------------------------------------- admin path of the program

namespace {
std::string JStr(const rapidjson::Value& v, const char* name)
{
    auto it = v.FindMember(name);
    return it != v.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}
int JInt(const rapidjson::Value& v, const char* name, int fallback)
{
    auto it = v.FindMember(name);
    return it != v.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : fallback;
}
bool JBool(const rapidjson::Value& v, const char* name, bool fallback)
{
    auto it = v.FindMember(name);
    return it != v.MemberEnd() && it->value.IsBool() ? it->value.GetBool() : fallback;
}
std::string Compact(const rapidjson::Value& v) { return WriteJson(v); }
Reply Ok(const std::string& json = "{}\n")
{
    Reply r;
    r.body = json;
    return r;
}
std::string IdReply(const std::string& id)
{
    rapidjson::Document d(rapidjson::kObjectType);
    d.AddMember("id", rapidjson::Value(id.c_str(), d.GetAllocator()), d.GetAllocator());
    return WriteJson(d);
}
FaultKind KindFromText(const std::string& text)
{
    if (text == "oauth")
        return FaultKind::OAuthJson;
    if (text == "html")
        return FaultKind::Html;
    if (text == "malformed")
        return FaultKind::Malformed;
    if (text == "empty")
        return FaultKind::Empty;
    if (text == "drop")
        return FaultKind::Drop;
    if (text == "stall")
        return FaultKind::StallBeforeReply;
    if (text == "stall-mid-body")
        return FaultKind::StallMidBody;
    if (text == "applied")
        return FaultKind::Applied;
    if (text == "unchanged")
        return FaultKind::Unchanged;
    return FaultKind::Json;
}
}  // namespace

// Routes under /_standin/: the same calls as the in-process test API, for the program.
Reply Server::Admin(const LoggedRequest& req)
{
    std::vector<std::string> seg;
    for (const std::string& s : Split(req.rawPath.substr(std::strlen(kAdminPrefix)), '/'))
        seg.push_back(PercentDecode(s, false));
    rapidjson::Document body;
    if (!req.body.empty()) {
        if (!ParseJson(req.body, &body) || !body.IsObject())
            return JsonError(400, "parseError", "Parse Error");
    } else {
        body.SetObject();
    }
    const std::string& m = req.method;
    std::string error;
    auto failed = [&](const std::string& why) { return JsonError(400, "invalid", why); };
    if (seg.size() == 2 && seg[0] == "log" && seg[1] == "counts" && m == "GET") {
        const Tally tally = Counts();
        rapidjson::Document d(rapidjson::kObjectType);
        auto& a = d.GetAllocator();
        rapidjson::Value routes(rapidjson::kObjectType);
        for (const auto& [route, count] : tally.byRoute)
            routes.AddMember(rapidjson::Value(route.c_str(), a), rapidjson::Value(count), a);
        d.AddMember("requests", tally.requests, a);
        d.AddMember("byRoute", routes, a);
        d.AddMember("connections", static_cast<int>(tally.connections.size()), a);
        return Ok(WriteJson(d));
    }
    if (seg.size() == 1 && seg[0] == "log") {
        if (m == "DELETE") {
            ClearRequests();
            return Ok();
        }
        rapidjson::Document d(rapidjson::kArrayType);
        auto& a = d.GetAllocator();
        for (const LoggedRequest& r : Requests()) {
            rapidjson::Value e(rapidjson::kObjectType), headers(rapidjson::kArrayType);
            e.AddMember("method", rapidjson::Value(r.method.c_str(), a), a);
            e.AddMember("rawPath", rapidjson::Value(r.rawPath.c_str(), a), a);
            e.AddMember("rawQuery", rapidjson::Value(r.rawQuery.c_str(), a), a);
            e.AddMember("path", rapidjson::Value(r.path.c_str(), a), a);
            for (auto& [k, v] : r.headers) {
                rapidjson::Value h(rapidjson::kArrayType);
                h.PushBack(rapidjson::Value(k.c_str(), a), a);
                h.PushBack(rapidjson::Value(v.c_str(), a), a);
                headers.PushBack(h, a);
            }
            e.AddMember("headers", headers, a);
            e.AddMember("body", rapidjson::Value(r.body.c_str(), static_cast<unsigned>(r.body.size()), a), a);
            e.AddMember("status", r.status, a);
            e.AddMember("connection", r.connection, a);
            e.AddMember(
                "arrival",
                rapidjson::Value(
                    FormatRfc3339(
                        std::chrono::duration_cast<std::chrono::milliseconds>(r.arrival.time_since_epoch()).count())
                        .c_str(),
                    a),
                a);
            d.PushBack(e, a);
        }
        return Ok(WriteJson(d));
    }
    if (seg.size() == 1 && seg[0] == "faults") {
        if (m == "DELETE") {
            ClearFaults();
            return Ok();
        }
        Fault f;
        f.method = JStr(body, "method");
        f.path = JStr(body, "path");
        f.skip = JInt(body, "skip", 0);
        f.count = JInt(body, "count", 1);
        f.status = JInt(body, "status", 500);
        f.reason = JStr(body, "reason");
        f.message = JStr(body, "message");
        f.kind = KindFromText(JStr(body, "kind"));
        f.retryAfter = JStr(body, "retryAfter");
        AddFault(f);
        return Ok();
    }
    if (seg.size() == 1 && seg[0] == "release" && m == "POST") {
        ReleaseStalls();
        return Ok();
    }
    if (seg.size() == 1 && seg[0] == "state" && m == "GET") {
        WriteStateIfChanged();
        return Ok(store.StateJson());
    }
    if (seg.size() == 1 && seg[0] == "settings" && m == "POST") {
        if (body.HasMember("clockSkewSeconds"))
            store.SetClockSkew(JInt(body, "clockSkewSeconds", 0) * 1000LL);
        if (body.HasMember("gzip"))
            store.SetGzipReplies(JBool(body, "gzip", true));
        if (body.HasMember("pageCap"))
            store.SetPageCap(JInt(body, "pageCap", 0));
        if (body.HasMember("updatedMinHorizonSeconds"))
            store.SetUpdatedMinHorizon(JInt(body, "updatedMinHorizonSeconds", 0));
        if (body.HasMember("emptyPages"))
            store.SetEmptyPages(JBool(body, "emptyPages", false));
        if (body.HasMember("repeatPageToken"))
            store.SetRepeatPageToken(JBool(body, "repeatPageToken", false));
        if (body.HasMember("relistChanged"))
            store.SetRelistChanged(JBool(body, "relistChanged", false));
        if (body.HasMember("requireAuth"))
            store.SetRequireAuth(JBool(body, "requireAuth", true));
        if (body.HasMember("denyAuthorization"))
            store.SetDenyAuthorization(JBool(body, "denyAuthorization", false));
        if (body.HasMember("refreshTokenOnExchange"))
            store.SetRefreshTokenOnExchange(JBool(body, "refreshTokenOnExchange", true));
        if (body.HasMember("consentScopes"))
            store.SetConsentScopes(JStr(body, "consentScopes"));
        if (body.HasMember("userTimeZone"))
            store.SetUserTimeZone(JStr(body, "userTimeZone"));
        if (body.HasMember("usageLimitsExceeded"))
            store.SetUsageLimitsExceeded(JBool(body, "usageLimitsExceeded", false));
        if (body.HasMember("descriptionLimit"))
            store.SetDescriptionLimit(static_cast<size_t>(std::max(0, JInt(body, "descriptionLimit", 0))));
        return Ok();
    }
    if (seg.size() == 1 && seg[0] == "clients" && m == "POST") {
        store.SetClient(JStr(body, "client_id"), JStr(body, "client_secret"));
        return Ok();
    }
    if (seg.size() == 1 && seg[0] == "tokens" && m == "POST") {
        store.AddTokens(JStr(body, "access_token"), JStr(body, "refresh_token"));
        return Ok();
    }
    if (seg.size() == 1 && seg[0] == "tokens" && m == "DELETE") {
        store.ExpireAccessTokens();
        return Ok();
    }
    if (seg.size() >= 1 && seg[0] == "calendars") {
        if (seg.size() == 1 && m == "POST") {
            CalendarSpec spec;
            spec.id = JStr(body, "id");
            spec.summary = JStr(body, "summary");
            spec.description = JStr(body, "description");
            if (!JStr(body, "timeZone").empty())
                spec.timeZone = JStr(body, "timeZone");
            if (!JStr(body, "accessRole").empty())
                spec.accessRole = JStr(body, "accessRole");
            spec.primary = JBool(body, "primary", false);
            spec.hidden = JBool(body, "hidden", false);
            ReadDefaultReminders(body, &spec.defaultReminders);
            if (spec.id.empty())
                return failed("a calendar needs an id");
            store.AddCalendar(spec);
            return Ok();
        }
        if (seg.size() == 2 && m == "DELETE")
            return store.RemoveCalendar(seg[1]) ? Ok() : JsonError(404, "notFound", "Not Found");
        if (seg.size() == 3 && seg[2] == "events" && m == "POST") {
            std::string id = store.PutEvent(seg[1], Compact(body), &error);
            return id.empty() ? failed(error) : Ok(IdReply(id));
        }
        if (seg.size() == 4 && seg[2] == "events") {
            if (m == "GET") {
                std::string e = store.GetEvent(seg[1], seg[3]);
                return e.empty() ? JsonError(404, "notFound", "Not Found") : Ok(e);
            }
            if (m == "PATCH")
                return store.ChangeEvent(seg[1], seg[3], Compact(body), &error) ? Ok() : failed(error);
            if (m == "DELETE") {
                bool ok =
                    req.Query("purge") == "true" ? store.PurgeEvent(seg[1], seg[3]) : store.DeleteEvent(seg[1], seg[3]);
                return ok ? Ok() : JsonError(404, "notFound", "Not Found");
            }
        }
    }
    if (seg.size() >= 1 && seg[0] == "tasklists") {
        if (seg.size() == 1 && m == "POST")
            return Ok(IdReply(store.AddTaskList(JStr(body, "title"), JStr(body, "id"))));
        if (seg.size() == 2 && m == "DELETE")
            return store.RemoveTaskList(seg[1]) ? Ok() : JsonError(404, "notFound", "Not Found");
        if (seg.size() == 3 && seg[2] == "tasks" && m == "POST") {
            std::string id = store.PutTask(seg[1], Compact(body), &error);
            return id.empty() ? failed(error) : Ok(IdReply(id));
        }
        if (seg.size() == 4 && seg[2] == "tasks") {
            if (m == "GET") {
                std::string t = store.GetTask(seg[1], seg[3]);
                return t.empty() ? JsonError(404, "notFound", "Not Found") : Ok(t);
            }
            if (m == "PATCH")
                return store.ChangeTask(seg[1], seg[3], Compact(body), &error) ? Ok() : failed(error);
            if (m == "DELETE") {
                bool ok =
                    req.Query("purge") == "true" ? store.PurgeTask(seg[1], seg[3]) : store.DeleteTask(seg[1], seg[3]);
                return ok ? Ok() : JsonError(404, "notFound", "Not Found");
            }
        }
    }
    return JsonError(404, "notFound", "No such admin route");
}

// ---------------------------------------------------------------- GoogleStandin

GoogleStandin::GoogleStandin() : server_(std::make_unique<Server>()) {}
GoogleStandin::~GoogleStandin() { Stop(); }

bool GoogleStandin::Start(const Options& options, std::string* error) { return server_->Start(options, error); }
void GoogleStandin::Stop() { server_->Stop(); }
bool GoogleStandin::Running() const { return server_->Running(); }
uint16_t GoogleStandin::Port() const { return server_->Port(); }
std::string GoogleStandin::HostPort() const { return "127.0.0.1:" + std::to_string(Port()); }
std::string GoogleStandin::BaseUrl() const { return (server_->Https() ? "https://" : "http://") + HostPort(); }

void GoogleStandin::SetClient(const std::string& id, const std::string& secret)
{
    server_->store.SetClient(id, secret);
}
void GoogleStandin::AddTokens(const std::string& access, const std::string& refresh)
{
    server_->store.AddTokens(access, refresh);
}
void GoogleStandin::ExpireAccessTokens() { server_->store.ExpireAccessTokens(); }
void GoogleStandin::RevokeRefreshToken(const std::string& refresh) { server_->store.RevokeRefreshToken(refresh); }
void GoogleStandin::SetRequireAuth(bool on) { server_->store.SetRequireAuth(on); }
void GoogleStandin::SetDenyAuthorization(bool on) { server_->store.SetDenyAuthorization(on); }
void GoogleStandin::SetRefreshTokenOnExchange(bool on) { server_->store.SetRefreshTokenOnExchange(on); }
void GoogleStandin::SetConsentScopes(const std::string& scopes) { server_->store.SetConsentScopes(scopes); }
std::vector<std::string> GoogleStandin::IssuedAccessTokens() const { return server_->store.IssuedAccessTokens(); }

void GoogleStandin::SetClockSkew(std::chrono::milliseconds skew) { server_->store.SetClockSkew(skew.count()); }
void GoogleStandin::SetClock(std::function<std::chrono::system_clock::time_point()> clock)
{
    server_->store.SetClock(std::move(clock));
}
std::chrono::system_clock::time_point GoogleStandin::Now() const
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(server_->store.NowMs()));
}
void GoogleStandin::SetGzipReplies(bool on) { server_->store.SetGzipReplies(on); }
void GoogleStandin::SetPageCap(int cap) { server_->store.SetPageCap(cap); }
void GoogleStandin::SetUpdatedMinHorizon(std::chrono::seconds horizon)
{
    server_->store.SetUpdatedMinHorizon(horizon.count());
}
void GoogleStandin::SetEmptyPages(bool on) { server_->store.SetEmptyPages(on); }
void GoogleStandin::SetUsageLimitsExceeded(bool on) { server_->store.SetUsageLimitsExceeded(on); }
void GoogleStandin::SetDescriptionLimit(size_t units) { server_->store.SetDescriptionLimit(units); }
void GoogleStandin::SetRepeatPageToken(bool on) { server_->store.SetRepeatPageToken(on); }
void GoogleStandin::SetRelistChanged(bool on) { server_->store.SetRelistChanged(on); }
void GoogleStandin::SetUserTimeZone(const std::string& zone) { server_->store.SetUserTimeZone(zone); }

void GoogleStandin::AddFault(const Fault& fault) { server_->AddFault(fault); }
void GoogleStandin::ClearFaults() { server_->ClearFaults(); }
int GoogleStandin::PendingFaults() const { return server_->PendingFaults(); }
void GoogleStandin::ReleaseStalls() { server_->ReleaseStalls(); }
int GoogleStandin::StalledRequests() const { return server_->Stalled(); }

std::vector<LoggedRequest> GoogleStandin::Requests() const { return server_->Requests(); }
size_t GoogleStandin::RequestCount() const { return server_->RequestCount(); }
void GoogleStandin::ClearRequests() { server_->ClearRequests(); }

void GoogleStandin::AddCalendar(const CalendarSpec& calendar) { server_->store.AddCalendar(calendar); }
bool GoogleStandin::SetAccessRole(const std::string& id, const std::string& role)
{
    return server_->store.SetAccessRole(id, role);
}
bool GoogleStandin::SetDefaultReminders(const std::string& id, const std::vector<DefaultReminder>& reminders)
{
    return server_->store.SetDefaultReminders(id, reminders);
}
bool GoogleStandin::RemoveCalendar(const std::string& id) { return server_->store.RemoveCalendar(id); }
std::string GoogleStandin::PutEvent(const std::string& cal, const std::string& json, std::string* error)
{
    return server_->store.PutEvent(cal, json, error);
}
bool GoogleStandin::ChangeEvent(const std::string& cal, const std::string& id, const std::string& json,
                                std::string* error)
{
    return server_->store.ChangeEvent(cal, id, json, error);
}
bool GoogleStandin::DeleteEvent(const std::string& cal, const std::string& id)
{
    return server_->store.DeleteEvent(cal, id);
}
bool GoogleStandin::PurgeEvent(const std::string& cal, const std::string& id)
{
    return server_->store.PurgeEvent(cal, id);
}
std::string GoogleStandin::GetEvent(const std::string& cal, const std::string& id) const
{
    return server_->store.GetEvent(cal, id);
}
std::vector<std::string> GoogleStandin::EventIds(const std::string& cal) const { return server_->store.EventIds(cal); }

std::vector<std::string> GoogleStandin::EventInstances(const std::string& cal, const std::string& seriesId,
                                                       size_t limit) const
{
    return server_->store.EventInstances(cal, seriesId, limit);
}

std::string GoogleStandin::AddTaskList(const std::string& title, const std::string& id)
{
    return server_->store.AddTaskList(title, id);
}
bool GoogleStandin::RemoveTaskList(const std::string& id) { return server_->store.RemoveTaskList(id); }
std::string GoogleStandin::PutTask(const std::string& list, const std::string& json, std::string* error)
{
    return server_->store.PutTask(list, json, error);
}
bool GoogleStandin::ChangeTask(const std::string& list, const std::string& id, const std::string& json,
                               std::string* error)
{
    return server_->store.ChangeTask(list, id, json, error);
}
bool GoogleStandin::MoveTask(const std::string& list, const std::string& id, const std::string& previous,
                             const std::string& parent, std::string* error)
{
    return server_->store.MoveTask(list, id, previous, parent, error);
}
bool GoogleStandin::MoveTaskToList(const std::string& list, const std::string& id, const std::string& destination)
{
    return server_->store.MoveTaskToList(list, id, destination);
}
bool GoogleStandin::DeleteTask(const std::string& list, const std::string& id)
{
    return server_->store.DeleteTask(list, id);
}
bool GoogleStandin::PurgeTask(const std::string& list, const std::string& id)
{
    return server_->store.PurgeTask(list, id);
}
std::string GoogleStandin::GetTask(const std::string& list, const std::string& id) const
{
    return server_->store.GetTask(list, id);
}
std::vector<std::string> GoogleStandin::TaskIds(const std::string& list) const { return server_->store.TaskIds(list); }

std::string GoogleStandin::StateJson() const
{
    server_->WriteStateIfChanged();
    return server_->store.StateJson();
}
bool GoogleStandin::LoadStateJson(const std::string& json, std::string* error)
{
    return server_->store.LoadStateJson(json, error);
}

}  // namespace standin
