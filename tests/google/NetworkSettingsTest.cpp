// The network options as read from the registry: the proxy modes, the system
// proxy from the environment, and plain http only towards this machine.

#include "common/TestEnv.h"
#include "framework/ResultCodes.h"
#include "framework/SupportRegistry.h"
#include "google/NetworkSettings.h"
#include "google/ServiceGCal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

void SetDword(const char16_t* name, DWORD value)
{
    ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings"), name, value), 0u);
}

void SetText(const char16_t* name, const char16_t* value)
{
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings"), name, value), 0u);
}

void SetEnv(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(NetworkSettingsTest, ProxyModes)
{
    struct Case {
        DWORD mode;
        const char16_t* host;
        DWORD port;
        const char* httpsEnv;
        const char* httpEnv;
        HRESULT result;
        int flag;
        const char* httpProxy;
        const char* httpsProxy;
        const char* user;
    };
    const Case cases[] = {
        {0, u"", 0, "http://p.example:3128", nullptr, S_OK, 0, "", "", ""},
        {1, u"", 0, "http://Bob:S%40cret@Proxy.example:3128/", "http://plain.example:80", S_OK, 1, "plain.example:80",
         "proxy.example:3128", "Bob"},
        {1, u"", 0, nullptr, nullptr, S_OK, 0, "", "", ""},
        // A proxy on this machine is left out.
        {1, u"", 0, "http://127.0.0.1:8888", nullptr, S_OK, 0, "", "", ""},
        {2, u"gw.example", 8080, nullptr, nullptr, S_OK, 1, "gw.example:8080", "gw.example:8080", "carol"},
        {2, u"", 8080, nullptr, nullptr, E_PROXY_SETTINGS_INVALID, 0, "", "", ""},
        {2, u"gw.example", 0, nullptr, nullptr, E_PROXY_SETTINGS_INVALID, 0, "", "", ""},
        {7, u"", 0, nullptr, nullptr, E_PROXY_SETTINGS_INVALID, 0, "", "", ""},
    };
    SetDword(u"GSPA", 1);
    SetText(u"GSPU", u"carol");
    SetText(u"GSPW", u"pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetDword(u"GSPT", c.mode);
        SetText(u"GSPS", c.host);
        SetDword(u"GSPP", c.port);
        SetEnv("https_proxy", c.httpsEnv);
        SetEnv("http_proxy", c.httpEnv);
        CServiceGCal service;
        EXPECT_EQ(LoadNetworkSettings(service), c.result);
        EXPECT_EQ(service.GetProxyFlag(), c.flag);
        EXPECT_EQ(service.GetHttpProxy(), c.httpProxy);
        EXPECT_EQ(service.GetHttpsProxy(), c.httpsProxy);
        EXPECT_EQ(service.GetProxyUser(), c.user);
    }
    SetEnv("https_proxy", nullptr);
    SetEnv("http_proxy", nullptr);

    // The credentials come out of the address, decoded and with their case kept.
    SetEnv("https_proxy", "http://Bob:S%40cret@Proxy.example:3128/");
    const SystemProxy system = ReadSystemProxy();
    SetEnv("https_proxy", nullptr);
    EXPECT_EQ(system.text, u"https=Proxy.example:3128");
    EXPECT_EQ(system.password, u"S@cret");
}

TEST(NetworkSettingsTest, SplitProxyText)
{
    WString http, https;
    SplitProxyText(u"HTTP=a:1;https=b:2", http, https);
    EXPECT_EQ(http, u"a:1");
    EXPECT_EQ(https, u"b:2");
    SplitProxyText(u"one:3", http, https);
    EXPECT_EQ(http, u"one:3");
    EXPECT_EQ(https, u"one:3");
    SplitProxyText(u"https=c:4 other", http, https);
    EXPECT_EQ(http, u"");
    EXPECT_EQ(https, u"c:4");
}

TEST(NetworkSettingsTest, PlainHttpOnlyTowardsLoopback)
{
    SetDword(u"GSPT", 0);
    SetDword(u"GSSL", 0);
    GoogleEndpoints endpoints;
    SetGoogleEndpoints(endpoints);
    CServiceGCal remote;
    EXPECT_EQ(LoadNetworkSettings(remote), S_OK);
    EXPECT_EQ(remote.GetHttps(), 1);
    endpoints.apiHost = "127.0.0.1:9";
    SetGoogleEndpoints(endpoints);
    CServiceGCal local;
    EXPECT_EQ(LoadNetworkSettings(local), S_OK);
    EXPECT_EQ(local.GetHttps(), 0);
    ResetGoogleEndpoints();
    SetDword(u"GSSL", 1);
}

}  // namespace
