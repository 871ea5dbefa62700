#include "StandinClient.h"

#include "common/TestEnv.h"

using namespace standin;
using namespace standin::test;

namespace {

TEST(StandinHttps, ServesWithACertificateThatTheClientChecks)
{
    qmtr::test::TempDir dir;
    TestPki pki;
    std::string error;
    ASSERT_TRUE(MakeTestPki(dir.Path(), &pki, &error)) << error;
    GoogleStandin standin;
    Options options;
    options.https = true;
    options.certFile = pki.certFile;
    options.keyFile = pki.keyFile;
    ASSERT_TRUE(standin.Start(options, &error)) << error;
    EXPECT_EQ(0u, standin.BaseUrl().rfind("https://127.0.0.1:", 0));
    standin.AddTokens("tok", "ref");

    Client client;
    RequestOptions trusted;
    trusted.caFile = pki.caFile.string();
    trusted.headers = {"Authorization: Bearer tok", "Accept-Encoding: gzip"};
    Response ok = client.Get(standin.BaseUrl() + "/calendar/v3/users/me/calendarList", trusted);
    EXPECT_EQ(CURLE_OK, ok.curl);
    EXPECT_EQ(200, ok.status);
    EXPECT_EQ("gzip", ok.Header("Content-Encoding"));
    EXPECT_EQ(0, client.Get(standin.BaseUrl() + "/calendar/v3/users/me/calendarList", trusted).connects)
        << "the TLS connection is kept alive";

    RequestOptions untrusted = trusted;
    untrusted.caFile = pki.otherCaFile.string();
    Client other;
    Response refused = other.Get(standin.BaseUrl() + "/calendar/v3/users/me/calendarList", untrusted);
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, refused.curl);

    Client byName;
    Response wrongHost = byName.Get("https://127.0.0.2:" + std::to_string(standin.Port()) + "/", trusted);
    EXPECT_NE(CURLE_OK, wrongHost.curl) << "nothing listens beyond 127.0.0.1";
}

TEST(StandinHttps, RefusesToStartWithoutItsFiles)
{
    GoogleStandin standin;
    Options options;
    options.https = true;
    options.certFile = "/nonexistent/cert.pem";
    options.keyFile = "/nonexistent/key.pem";
    std::string error;
    EXPECT_FALSE(standin.Start(options, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
