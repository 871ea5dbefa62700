#pragma once

// The Google service: OAuth 2.0 token requests, Google's addresses for the
// Calendar v3 and Tasks v1 APIs, the standing headers and a GET that also
// reports the server's clock.

#include "framework/SupportTime.h"
#include "google/ServiceBase.h"
#include "platform/Text.h"

#include <string>
#include <string_view>

// Google's addresses and the product's OAuth client, one table for the
// process. The defaults are Google's published hosts; the installation values
// "GoogleAccountsUrl", "GoogleApiHost", "OAuthClientId" and "OAuthClientSecret"
// (the client is never built in) replace them, and tests point the table at
// the local stand-in.
struct GoogleEndpoints {
    // Scheme and host (with port) of the OAuth endpoints.
    std::string accountsUrl = "https://accounts.google.com";
    // Host (with port) of both APIs; the scheme follows the service's https flag.
    std::string apiHost = "www.googleapis.com";
    std::string clientId;
    std::string clientSecret;
    // The product's web site (update check, help and support pages) and the
    // host program's site (older hosts are sent there); installation values
    // "ProductSiteUrl" and "HostSiteUrl". Plain http is kept only towards this machine.
    std::string productSiteUrl;                                    // empty: product constant 3
    std::string hostSiteUrl = "https://www.veltrane.example.com";  // placeholder: the real address is not known to us
};

// Read from the installation values at first use.
GoogleEndpoints GetGoogleEndpoints();
// A plain-http accounts or site URL is kept only towards a loopback host.
void SetGoogleEndpoints(const GoogleEndpoints& endpoints);
// The next use reads the installation values again.
void ResetGoogleEndpoints();
// A host and optional port (no user-info, path or query, as libcurl reads it)
// naming this machine: localhost, 127.0.0.0/8, ::1 or a mapped 127 address.
bool IsLoopbackHost(std::string_view hostAndPort);

// The Google permissions the product asks for, one for each kind it synchronizes.
enum class GoogleScope { Calendar, Tasks };

class CServiceGCal : public CServiceBase {
public:
    static constexpr const char* kUserAgentPrefix = "CorvaneSoftware-Brightfen-v";
    static constexpr const char* kTokenPath = "/o/oauth2/token";
    static constexpr const char* kAuthorizationPath = "/o/oauth2/auth";

    CServiceGCal();
    ~CServiceGCal() override;

    void UpdateStandardHeaders() override;
    // Sends the PKCE verifier of the last link this object built.
    HRESULT ExchangeAuthorizationCode(const std::string& code, const std::string& redirectUri) override;
    // 0 or E_AUTHORIZATION_FAILED. Once Google has refused the refresh token
    // (invalid_grant), later calls fail at once without a request.
    HRESULT RefreshAccessToken() override;
    // Google refused the refresh token: access was removed, expired or revoked,
    // and only a new grant helps.
    bool IsRefreshTokenRefused() const { return !refusedToken_.empty() && refusedToken_ == refreshToken_; }

    // The scopes of the product's that the last token reply granted, blank-
    // separated as Google lists them; "" when no reply said (then every scope
    // counts as granted, as before granular consent). The account record keeps them.
    const std::string& GetGrantedScopes() const { return grantedScopes_; }
    void SetGrantedScopes(const std::string& scopes) { grantedScopes_ = KnownScopes(scopes); }
    bool IsScopeGranted(GoogleScope scope) const;
    // The product's scopes found in a blank-separated scope text, in a fixed order.
    static std::string KnownScopes(std::string_view text);
    // A GET that also gives the server's "Date" as local time (0.0 when absent),
    // after an HTTP error too; nothing is sent without both tokens.
    HRESULT GetWithServerDate(const std::string& url, COleDateTime* serverDate, std::string* body, uint32_t* status);

    // The authorization link without redirect URI: scopes, client id, a fresh
    // random state and a PKCE S256 challenge, whose verifier this object keeps
    // for its next code exchange.
    WString BuildAuthorizationUrl();
    const std::string& GetAuthorizationState() const { return state_; }

    // "https://" (or "http://" for a loopback API host when the flag is 0) +
    // API host + base path.
    static std::string GetCalendarApiBase(int httpsFlag);
    static std::string GetTasksApiBase(int httpsFlag);
    std::string GetCalendarUrl(const WString& calendarId) const;
    std::string GetEventsUrl(const WString& calendarId) const;
    std::string GetCalendarListUrl() const;
    std::string GetTimeZoneSettingUrl() const;
    std::string GetTaskListsUrl() const;
    std::string GetTaskListUrl(const WString& taskListId) const;
    std::string GetTasksUrl(const WString& taskListId) const;

private:
    HRESULT PostTokenRequest(const std::string& form, bool exchange, std::string& reply);
    // The tokens of a token request's reply into the headers and the account
    // record; a code exchange also needs the refresh token and spends the
    // verifier. 0 or E_AUTHORIZATION_FAILED.
    HRESULT TakeTokenReply(const std::string& reply, bool exchange);
    std::string state_;
    std::string verifier_;
    std::string grantedScopes_;
    // The refresh token Google refused.
    std::string refusedToken_;
    bool tokenRequest_ = false;
};

// The full token endpoint and authorization endpoint of the table.
std::string GetTokenEndpoint();
std::string GetAuthorizationEndpoint();
