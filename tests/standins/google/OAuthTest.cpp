#include "StandinClient.h"

#include "StandinUtil.h"

using namespace standin;
using namespace standin::test;

namespace {

class OAuth : public StandinTest {
protected:
    std::string Form(const std::string& body)
    {
        last_ = client_.Send("POST", Api("/o/oauth2/token"), body);
        return last_.Text();
    }
    // Runs the authorization step and returns the code from the redirect.
    std::string Authorize(const std::string& extra = "")
    {
        Response r = client_.Get(Api("/o/oauth2/auth?scope=https://www.googleapis.com/auth/calendar+"
                                     "https://www.googleapis.com/auth/tasks&response_type=code&client_id=") +
                                 GoogleStandin::kDefaultClientId + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2F" +
                                 "&state=xyz" + extra);
        EXPECT_EQ(302, r.status);
        std::string location = r.Header("Location");
        EXPECT_EQ(0u, location.rfind("http://127.0.0.1:5555/?code=", 0)) << location;
        EXPECT_NE(std::string::npos, location.find("&state=xyz"));
        LoggedRequest parsed;
        parsed.rawQuery = location.substr(location.find('?') + 1);
        return parsed.Query("code");
    }
    std::string Exchange(const std::string& code, const std::string& extra = "")
    {
        return Form("code=" + code + "&client_id=" + GoogleStandin::kDefaultClientId +
                    "&client_secret=" + GoogleStandin::kDefaultClientSecret +
                    "&redirect_uri=http://127.0.0.1:5555/&grant_type=authorization_code" + extra);
    }
    std::string OAuthError()
    {
        auto doc = last_.Json();
        return doc.IsObject() && doc.HasMember("error") && doc["error"].IsString() ? doc["error"].GetString() : "";
    }
    Response last_;
};

TEST_F(OAuth, CodeExchangeThenRefreshAsTheClientSendsThem)
{
    std::string code = Authorize();
    ASSERT_FALSE(code.empty());
    Exchange(code);
    ASSERT_EQ(200, last_.status) << last_.Text();
    EXPECT_EQ("application/json; charset=UTF-8", last_.Header("Content-Type"));
    auto tokens = last_.Json();
    std::string access = tokens["access_token"].GetString();
    std::string refresh = tokens["refresh_token"].GetString();
    EXPECT_EQ(3599, tokens["expires_in"].GetInt());
    EXPECT_STREQ("Bearer", tokens["token_type"].GetString());

    RequestOptions auth;
    auth.headers = {"Authorization: Bearer " + access};
    EXPECT_EQ(200, client_.Get(Api("/calendar/v3/users/me/calendarList"), auth).status);

    // The client's refresh body begins with "&"; it must still be understood.
    Form(std::string("&refresh_token=") + refresh + "&client_id=" + GoogleStandin::kDefaultClientId +
         "&client_secret=" + GoogleStandin::kDefaultClientSecret + "&grant_type=refresh_token");
    ASSERT_EQ(200, last_.status) << last_.Text();
    auto refreshed = last_.Json();
    EXPECT_FALSE(refreshed.HasMember("refresh_token"));
    EXPECT_NE(access, refreshed["access_token"].GetString());
    EXPECT_EQ(refreshed["access_token"].GetString(), standin_.IssuedAccessTokens().back());

    // A code is spent by its first use.
    Exchange(code);
    EXPECT_EQ(400, last_.status);
    EXPECT_EQ("invalid_grant", OAuthError());
}

TEST_F(OAuth, ARefreshTokenOnlyWhenTheUserSawTheConsentScreen)
{
    struct Case {
        const char* link;
        bool refreshToken;
    } cases[] = {
        {"", true},                       // the first grant of the client
        {"", false},                      // a returning user: no consent screen
        {"&access_type=offline", false},  //
        {"&prompt=consent", true},        // the screen again
        {"&access_type=offline&prompt=select_account+consent", true},
        {"&access_type=online&prompt=consent", false},  // online access has no refresh token
    };
    for (const Case& c : cases) {
        Exchange(Authorize(c.link));
        ASSERT_EQ(200, last_.status) << c.link << last_.Text();
        EXPECT_EQ(c.refreshToken, last_.Json().HasMember("refresh_token")) << c.link;
    }
    Response refused = client_.Get(Api("/o/oauth2/auth?scope=a&response_type=code&access_type=always&client_id=") +
                                   GoogleStandin::kDefaultClientId + "&redirect_uri=http://h/cb");
    EXPECT_EQ(400, refused.status);
    // The grant outlives a restart with the state.
    GoogleStandin restarted;
    ASSERT_TRUE(restarted.LoadStateJson(standin_.StateJson()));
    rapidjson::Document state;
    state.Parse(restarted.StateJson().c_str());
    ASSERT_TRUE(state.HasMember("consentedClients"));
    ASSERT_EQ(1u, state["consentedClients"].Size());
    EXPECT_STREQ(GoogleStandin::kDefaultClientId, state["consentedClients"][0].GetString());
}

TEST_F(OAuth, RefusalsFollowGoogle)
{
    const std::string id = GoogleStandin::kDefaultClientId, secret = GoogleStandin::kDefaultClientSecret;
    struct Case {
        std::string body;
        long status;
        const char* error;
    } cases[] = {
        {"grant_type=refresh_token&refresh_token=" + refreshToken_ + "&client_id=nobody&client_secret=" + secret, 401,
         "invalid_client"},
        {"grant_type=refresh_token&refresh_token=" + refreshToken_ + "&client_id=" + id + "&client_secret=wrong", 401,
         "invalid_client"},
        {"grant_type=refresh_token&refresh_token=unknown&client_id=" + id + "&client_secret=" + secret, 400,
         "invalid_grant"},
        {"grant_type=authorization_code&code=4/never-issued&redirect_uri=x&client_id=" + id +
             "&client_secret=" + secret,
         400, "invalid_grant"},
        {"grant_type=password&client_id=" + id + "&client_secret=" + secret, 400, "unsupported_grant_type"},
    };
    for (const Case& c : cases) {
        Form(c.body);
        EXPECT_EQ(c.status, last_.status) << c.body;
        EXPECT_EQ(c.error, OAuthError()) << c.body;
    }
    standin_.RevokeRefreshToken(refreshToken_);
    Form("grant_type=refresh_token&refresh_token=" + refreshToken_ + "&client_id=" + id + "&client_secret=" + secret);
    EXPECT_EQ("invalid_grant", OAuthError());
    EXPECT_EQ(401, Get(Api("/calendar/v3/users/me/calendarList")).status);  // its access token went with it
}

TEST_F(OAuth, PkceVerifierIsCheckedWhenTheAuthorizationCarriedAChallenge)
{
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // RFC 7636 appendix B gives this challenge for that verifier.
    const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

    std::string code = Authorize("&code_challenge=" + challenge + "&code_challenge_method=S256");
    Exchange(code);
    EXPECT_EQ("invalid_grant", OAuthError()) << "no verifier";
    Exchange(code, "&code_verifier=wrong-verifier-wrong-verifier-wrong-verifier");
    EXPECT_EQ("invalid_grant", OAuthError());

    code = Authorize("&code_challenge=" + challenge + "&code_challenge_method=S256");
    Exchange(code, "&code_verifier=" + verifier);
    EXPECT_EQ(200, last_.status) << last_.Text();
}

TEST_F(OAuth, AuthorizationEndpointRedirectsOrRefuses)
{
    // redirect_uri must match between the authorization and the exchange
    std::string code = Authorize();
    Form("code=" + code + "&client_id=" + GoogleStandin::kDefaultClientId + "&client_secret=" +
         GoogleStandin::kDefaultClientSecret + "&redirect_uri=http://127.0.0.1:6666/&grant_type=authorization_code");
    EXPECT_EQ("redirect_uri_mismatch", OAuthError());

    Response unknown = client_.Get(Api("/o/oauth2/auth?scope=a&response_type=code&client_id=nobody&redirect_uri=x"));
    EXPECT_EQ(401, unknown.status);
    EXPECT_EQ(0u, unknown.Header("Content-Type").rfind("text/html", 0));

    standin_.SetDenyAuthorization(true);
    Response denied =
        client_.Get(Api("/o/oauth2/auth?scope=a&response_type=code&redirect_uri=http://h/cb&state=s&client_id=") +
                    GoogleStandin::kDefaultClientId);
    EXPECT_EQ(302, denied.status);
    EXPECT_EQ("http://h/cb?error=access_denied&state=s", denied.Header("Location"));
}

// Google's consent screen lets the user untick one of several scopes: the
// grant, its token replies and the APIs follow what stays ticked.
TEST_F(OAuth, TheConsentScreenLetsTheUserLeaveAScopeOut)
{
    const std::string calendar = "https://www.googleapis.com/auth/calendar";
    const std::string tasks = "https://www.googleapis.com/auth/tasks";
    Exchange(Authorize());
    EXPECT_EQ(calendar + " " + tasks, std::string(last_.Json()["scope"].GetString())) << "all asked for by default";

    standin_.SetConsentScopes(calendar);
    Exchange(Authorize("&prompt=consent"));
    ASSERT_EQ(200, last_.status) << last_.Text();
    auto tokens = last_.Json();
    EXPECT_EQ(calendar, std::string(tokens["scope"].GetString()));
    RequestOptions auth;
    auth.headers = {"Authorization: Bearer " + std::string(tokens["access_token"].GetString())};
    EXPECT_EQ(200, client_.Get(Api("/calendar/v3/users/me/calendarList"), auth).status);
    Response refused = client_.Get(Api("/tasks/v1/users/@me/lists"), auth);
    EXPECT_EQ(403, refused.status);
    EXPECT_EQ("insufficientPermissions", ErrorReason(refused));
    EXPECT_NE(std::string::npos, refused.Header("WWW-Authenticate").find("error=\"insufficient_scope\""));

    // A refresh grants what the grant held, and the state file keeps it.
    const std::string refresh = tokens["refresh_token"].GetString();
    Form("grant_type=refresh_token&refresh_token=" + refresh + "&client_id=" + GoogleStandin::kDefaultClientId +
         "&client_secret=" + GoogleStandin::kDefaultClientSecret);
    ASSERT_EQ(200, last_.status) << last_.Text();
    EXPECT_EQ(calendar, std::string(last_.Json()["scope"].GetString()));
    GoogleStandin restarted;
    ASSERT_TRUE(restarted.LoadStateJson(standin_.StateJson()));
    rapidjson::Document state;
    state.Parse(restarted.StateJson().c_str());
    bool kept = false;
    for (const auto& entry : state["refreshTokens"].GetArray())
        kept = kept || (entry.IsObject() && refresh == entry["refresh_token"].GetString() &&
                        calendar == entry["scope"].GetString());
    EXPECT_TRUE(kept) << restarted.StateJson();

    // Nothing ticked is a denial.
    standin_.SetConsentScopes("https://www.googleapis.com/auth/drive");
    Response denied =
        client_.Get(Api("/o/oauth2/auth?scope=") + tasks +
                    "&response_type=code&redirect_uri=http://h/cb&client_id=" + GoogleStandin::kDefaultClientId);
    EXPECT_EQ("http://h/cb?error=access_denied", denied.Header("Location"));
}

TEST_F(OAuth, ApiRequestsNeedAValidBearerToken)
{
    const std::string url = Api("/calendar/v3/users/me/calendarList");
    Response none = client_.Get(url);
    EXPECT_EQ(401, none.status);
    EXPECT_EQ("required", ErrorReason(none));

    RequestOptions wrong;
    wrong.headers = {"Authorization: Bearer not-a-token"};
    Response bad = client_.Get(url, wrong);
    EXPECT_EQ(401, bad.status);
    EXPECT_EQ("authError", ErrorReason(bad));
    EXPECT_NE(std::string::npos, bad.Header("WWW-Authenticate").find("error=\"invalid_token\""));

    EXPECT_EQ(200, Get(url).status);
    standin_.ExpireAccessTokens();
    EXPECT_EQ(401, Get(url).status);

    // tokens run out after their lifetime on the server's clock
    standin_.AddTokens(accessToken_, refreshToken_);
    standin_.SetClockSkew(std::chrono::seconds(3600));
    EXPECT_EQ(401, Get(url).status);
}

}  // namespace
