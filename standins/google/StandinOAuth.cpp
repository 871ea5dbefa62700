#include "StandinRoutes.h"

#include <gcrypt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace standin {

using rapidjson::Document;
using rapidjson::Value;

namespace {

constexpr int64_t kTokenLifetimeMs = 3599 * 1000LL;
constexpr int64_t kCodeLifetimeMs = 10 * 60 * 1000LL;

std::string PkceS256(const std::string& verifier)
{
    // The stand-in checks PKCE with its own digest, apart from the client's.
    static const bool ready = gcry_check_version(nullptr) != nullptr;
    unsigned char digest[32];
    if (!ready)
        return {};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, verifier.data(), verifier.size());
    return Base64Url(digest, sizeof digest);
}

Reply OAuthError(int status, const std::string& error, const std::string& description)
{
    Document doc(rapidjson::kObjectType);
    SetStr(doc, "error", error);
    SetStr(doc, "error_description", description);
    Reply r = JsonReply(WriteJson(doc), status);
    return r;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

bool HasWord(const std::string& text, const std::string& word)
{
    const auto words = Words(text);
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The scope an API's requests need: the full Calendar or Tasks scope, the
// ones the product asks for.
std::string ScopeOfApi(const std::string& path)
{
    return path.rfind("/tasks/", 0) == 0 ? "https://www.googleapis.com/auth/tasks"
                                         : "https://www.googleapis.com/auth/calendar";
}

}  // namespace

// ---------------------------------------------------------------- accounts

void Store::SetClient(const std::string& id, const std::string& secret)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_[id] = secret;
    }
    Changed();
}

void Store::AddTokens(const std::string& access, const std::string& refresh)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!access.empty())
            accessTokens_[access] = Token{refresh, NowMs() + kTokenLifetimeMs};
        if (!refresh.empty())
            refreshTokens_[refresh] = kAllScopes;
    }
    Changed();
}

void Store::SetConsentScopes(const std::string& scopes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    consentScopes_ = scopes;
}

void Store::ExpireAccessTokens()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accessTokens_.clear();
    }
    Changed();
}

void Store::RevokeRefreshToken(const std::string& refresh)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refreshTokens_.erase(refresh);
        for (auto it = accessTokens_.begin(); it != accessTokens_.end();)
            it = it->second.refresh == refresh ? accessTokens_.erase(it) : std::next(it);
    }
    Changed();
}

std::vector<std::string> Store::IssuedAccessTokens() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return issuedAccess_;
}

bool Store::Authorized(const LoggedRequest& req, Reply* reply) const
{
    if (!requireAuth_)
        return true;
    std::string header = req.Header("Authorization");
    const std::string prefix = "Bearer ";
    if (header.empty()) {
        *reply =
            JsonReply(GoogleErrorBody(401, "global", "required", "Login Required.", "header", "Authorization"), 401);
        reply->headers.emplace_back("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
        return false;
    }
    std::string token = header.compare(0, prefix.size(), prefix) == 0 ? header.substr(prefix.size()) : "";
    auto it = accessTokens_.find(token);
    if (it == accessTokens_.end() || it->second.expiresMs <= NowMs()) {
        *reply = JsonReply(
            GoogleErrorBody(401, "global", "authError", "Invalid Credentials", "header", "Authorization"), 401);
        reply->headers.emplace_back("WWW-Authenticate",
                                    "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
        return false;
    }
    // A token without the API's scope (the user left it unticked on the consent
    // screen) is refused, as Google refuses it: "How to handle granular
    // permissions", https://developers.google.com/identity/protocols/oauth2/resources/granular-permissions
    // and RFC 6750, section 3.1 (insufficient_scope).
    const std::string needed = ScopeOfApi(req.path);
    if (!HasWord(it->second.scope, needed)) {
        Document doc;
        doc.Parse(GoogleErrorBody(403, "global", "insufficientPermissions", "Insufficient Permission").c_str());
        doc["error"]["message"].SetString("Request had insufficient authentication scopes.", doc.GetAllocator());
        doc["error"].AddMember("status", "PERMISSION_DENIED", doc.GetAllocator());
        *reply = JsonReply(WriteJson(doc), 403);
        reply->headers.emplace_back("WWW-Authenticate",
                                    "Bearer realm=\"https://accounts.google.com/\", "
                                    "error=\"insufficient_scope\", scope=\"" +
                                        needed + "\"");
        return false;
    }
    return true;
}

Reply Store::TokenEndpoint(const LoggedRequest& req, bool* changed)
{
    if (req.method != "POST")
        return HtmlPage(405, "The request method is not allowed.");
    std::map<std::string, std::string> form;
    for (auto& [k, v] : ParseForm(req.body))
        form.emplace(k, v);
    auto client = clients_.find(form["client_id"]);
    if (form["client_id"].empty() || client == clients_.end())
        return OAuthError(401, "invalid_client", "The OAuth client was not found.");
    if (client->second != form["client_secret"])
        return OAuthError(401, "invalid_client", "Unauthorized");
    const std::string& grant = form["grant_type"];
    int64_t now = NowMs();
    Document doc(rapidjson::kObjectType);
    if (grant == "authorization_code") {
        auto code = codes_.find(form["code"]);
        if (code == codes_.end() || code->second.expiresMs <= now || code->second.clientId != client->first)
            return OAuthError(400, "invalid_grant", "Malformed auth code.");
        if (code->second.redirectUri != form["redirect_uri"]) {
            codes_.erase(code);
            *changed = true;
            return OAuthError(400, "redirect_uri_mismatch", "Bad Request");
        }
        if (!code->second.challenge.empty()) {
            const std::string& verifier = form["code_verifier"];
            if (verifier.empty())
                return OAuthError(400, "invalid_grant", "Missing code verifier.");
            std::string computed = code->second.challengeMethod == "S256" ? PkceS256(verifier) : verifier;
            if (computed != code->second.challenge) {
                codes_.erase(code);
                *changed = true;
                return OAuthError(400, "invalid_grant", "Invalid code verifier.");
            }
        }
        const bool withRefresh = code->second.refreshToken;
        const std::string scope = code->second.scope;
        codes_.erase(code);  // a code is spent by its first use
        std::string access = "ya29.a0" + RandomToken(80);
        std::string refresh = "1//0" + RandomToken(60);
        accessTokens_[access] = Token{refresh, now + kTokenLifetimeMs, scope};
        issuedAccess_.push_back(access);
        SetStr(doc, "access_token", access);
        Set(doc, "expires_in", Value(3599));
        if (withRefresh && refreshTokenOnExchange_) {
            refreshTokens_[refresh] = scope;
            SetStr(doc, "refresh_token", refresh);
        }
        // "scope": the scopes the access token grants, as the user left them
        // ticked. OAuth 2.0 for installed apps, step 5:
        // https://developers.google.com/identity/protocols/oauth2/native-app
        SetStr(doc, "scope", scope);
        SetStr(doc, "token_type", "Bearer");
        *changed = true;
        return JsonReply(WriteJson(doc));
    }
    if (grant == "refresh_token") {
        const std::string& refresh = form["refresh_token"];
        const auto grant = refreshTokens_.find(refresh);
        if (refresh.empty() || grant == refreshTokens_.end())
            return OAuthError(400, "invalid_grant", "Token has been expired or revoked.");
        std::string access = "ya29.a0" + RandomToken(80);
        accessTokens_[access] = Token{refresh, now + kTokenLifetimeMs, grant->second};
        issuedAccess_.push_back(access);
        SetStr(doc, "access_token", access);
        Set(doc, "expires_in", Value(3599));
        SetStr(doc, "scope", grant->second);
        SetStr(doc, "token_type", "Bearer");
        *changed = true;
        return JsonReply(WriteJson(doc));
    }
    if (grant.empty())
        return OAuthError(400, "unsupported_grant_type", "Invalid grant_type: ");
    return OAuthError(400, "unsupported_grant_type", "Invalid grant_type: " + grant);
}

Reply Store::AuthEndpoint(const LoggedRequest& req, bool* changed)
{
    if (req.method != "GET")
        return HtmlPage(405, "The request method is not allowed.");
    std::string clientId = req.Query("client_id"), redirect = req.Query("redirect_uri");
    if (clientId.empty() || !clients_.count(clientId))
        return HtmlPage(401, "Error 401: invalid_client. The OAuth client was not found.");
    if (redirect.empty())
        return HtmlPage(400, "Error 400: invalid_request. Missing required parameter: redirect_uri");
    if (req.Query("response_type") != "code")
        return HtmlPage(400, "Error 400: invalid_request. Unsupported response_type");
    if (req.Query("scope").empty())
        return HtmlPage(400, "Error 400: invalid_request. Missing required parameter: scope");
    std::string method = req.HasQuery("code_challenge_method") ? req.Query("code_challenge_method") : "plain";
    if (req.HasQuery("code_challenge") && method != "S256" && method != "plain")
        return HtmlPage(400, "Error 400: invalid_request. Invalid code_challenge_method");
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    auto escape = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out.push_back(static_cast<char>(c));
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
        return out;
    };
    // The stand-in's clients are installed (desktop) apps: their grants are for
    // offline access unless the link asks for online access only.
    // https://developers.google.com/identity/protocols/oauth2/native-app
    const std::string accessType = req.HasQuery("access_type") ? req.Query("access_type") : "offline";
    if (accessType != "online" && accessType != "offline")
        return HtmlPage(400, "Error 400: invalid_request. Invalid access_type: " + accessType);
    // With more than one scope asked for, Google's consent screen lets the user
    // untick some; the grant holds what stays ticked, and none ticked is a denial.
    // https://developers.google.com/identity/protocols/oauth2/resources/granular-permissions
    std::string granted;
    for (const std::string& scope : Words(req.Query("scope")))
        if (consentScopes_.empty() || HasWord(consentScopes_, scope))
            granted += (granted.empty() ? "" : " ") + scope;
    if (denyAuthorization_ || granted.empty()) {
        location += "error=access_denied";
    } else {
        // Google returns a refresh token for offline access only when the user
        // saw the consent screen: at the first grant of a client, or when the
        // link asks prompt=consent; a returning user's code gives none.
        // https://developers.google.com/identity/protocols/oauth2/web-server#offline
        // https://developers.google.com/identity/protocols/oauth2/web-server#creatingclient (prompt)
        bool consent = !consentedClients_.count(clientId);
        std::istringstream prompts(req.Query("prompt"));
        for (std::string prompt; prompts >> prompt;)
            consent = consent || prompt == "consent";
        consentedClients_.insert(clientId);
        std::string code = "4/0A" + RandomToken(60);
        codes_[code] = Code{clientId,
                            redirect,
                            req.Query("code_challenge"),
                            method,
                            NowMs() + kCodeLifetimeMs,
                            consent && accessType == "offline",
                            granted};
        *changed = true;
        location += "code=" + escape(code) + "&scope=" + escape(granted);
    }
    if (req.HasQuery("state"))
        location += "&state=" + escape(req.Query("state"));
    Reply r = HtmlPage(302, "Moved");
    r.body = "<HTML><HEAD><TITLE>Moved Temporarily</TITLE></HEAD><BODY>Moved</BODY></HTML>\n";
    r.headers.emplace_back("Location", location);
    return r;
}

}  // namespace standin
