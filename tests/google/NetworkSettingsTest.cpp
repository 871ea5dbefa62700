// The network options as read from the registry: the proxy modes, the system
// proxy from the environment, and plain http only towards this machine.

#include "common/LogCapture.h"
#include "common/TestEnv.h"
#include "framework/FileLocations.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "google/NetworkSettings.h"
#include "google/ServiceGCal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// The options besides the proxy, each as the service then holds it.
TEST(NetworkSettingsTest, DiagnosticTraceGzipCipherListAndGsrh)
{
    struct Case {
        DWORD gsdm, gslf, gshl, gsgz, gscl, gsrh;
        uint32_t traceFlags;
        bool httpLog;
        int gzip;
        std::vector<std::string> lines;  // the info lines, in order
    };
    const Case cases[] = {
        // Diagnostic Mode overrides GSLF and GSHL whatever they hold.
        {1, 0x40000, 0, 1, 0, 0, 0x2830000, true, 1, {"Diagnostic Mode"}},
        {0, 0x10000, 0, 0, 0, 0, 0x10000, false, 0, {}},
        {0, 0, 1, 1, 0, 0, 0, true, 1, {}},
        // A URL flag without the request trace is refused: no trace at all.
        {0, 0x20000, 0, 1, 0, 0, 0, false, 1, {}},
        // The cipher list is read only with GSCL; a set GSRH is logged.
        {0, 0, 0, 1, 1, 0, 0, false, 1, {"AES256-SHA"}},
        {0, 0, 0, 1, 0, 3, 0, false, 1, {"3"}},
    };
    SetDword(u"GSPT", 0);
    SetText(u"GSCS", u"AES256-SHA");
    const std::string httpLog = platform::ToUtf8(GetLogFilePath(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gsdm) + " " + std::to_string(c.gslf) + " " + std::to_string(c.gshl));
        SetDword(u"GSDM", c.gsdm);
        SetDword(u"GSLF", c.gslf);
        SetDword(u"GSHL", c.gshl);
        SetDword(u"GSGZ", c.gsgz);
        SetDword(u"GSCL", c.gscl);
        SetDword(u"GSRH", c.gsrh);
        std::filesystem::remove(httpLog);
        std::vector<std::string> lines;
        {
            qmtr::test::CapturedLog log;
            CServiceGCal service;
            EXPECT_EQ(LoadNetworkSettings(service), S_OK);
            EXPECT_EQ(service.GetTraceFlags(), c.traceFlags);
            EXPECT_EQ(service.GetGzip(), c.gzip);
            for (const auto& entry : log.Entries())
                if (entry.level == '-')
                    lines.push_back(entry.text);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(std::filesystem::exists(httpLog), c.httpLog);
    }
    for (const char16_t* name : {u"GSDM", u"GSLF", u"GSHL", u"GSGZ", u"GSCL", u"GSRH"})
        RegDeleteSettingsValue(HKEY_CURRENT_USER, GetSettingsKeyPath(u"Settings"), name);
}

// The proxy password is kept protected; the plain one an older installation
// wrote still works; without GSPA neither user nor password is used.
TEST(NetworkSettingsTest, ProxyCredentialsOnlyWithGspaAndThePasswordProtected)
{
    SetDword(u"GSPT", 2);
    SetText(u"GSPS", u"gw.example");
    SetDword(u"GSPP", 8080);
    SetText(u"GSPU", u"carol");
    struct Case {
        DWORD gspa;
        bool protectedForm;
        const char* user;
        const char* line;  // only the password's length is ever logged
    };
    const Case cases[] = {
        {1, true, "carol", "Proxy 2 : gw.example:8080,gw.example:8080,carol:7"},
        {1, false, "carol", "Proxy 2 : gw.example:8080,gw.example:8080,carol:2"},
        {0, true, "", "Proxy 2 : gw.example:8080,gw.example:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetDword(u"GSPA", c.gspa);
        if (c.protectedForm)
            ASSERT_TRUE(WriteSettingText(settings::GSPW, u"s3cret!"));
        else
            SetText(u"GSPW", u"pw");
        qmtr::test::CapturedLog log;
        CServiceGCal service;
        ASSERT_EQ(LoadNetworkSettings(service), S_OK);
        EXPECT_EQ(service.GetProxyUser(), c.user);
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos);
    }
    SetDword(u"GSPT", 1);
    SetDword(u"GSPA", 0);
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
    // "=" but neither entry of ours, only an ftp one: no proxy at all.
    SplitProxyText(u"ftp=f:21", http, https);
    EXPECT_EQ(http, u"");
    EXPECT_EQ(https, u"");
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
