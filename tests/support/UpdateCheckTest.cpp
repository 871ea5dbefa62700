#include "SiteStandin.h"
#include "common/UiFixture.h"
#include "google/ServiceGCal.h"
#include "interface/App.h"
#include "platform/Launcher.h"
#include "platform/ui/MessageBox.h"
#include "support/SupportCheckUpdates.h"

#include <gtest/gtest.h>

namespace {

// One byte per part, highest first, so this value is sent as version=6.3.5.1.
constexpr uint32_t kRunning = 0x06030501;  // 6.3.5.1

class UpdateCheck : public qmtr::test::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        unsetenv("BROWSER");
        app_ = std::make_unique<CApp>();
        ASSERT_TRUE(site_.Start());
        PointAt(site_.BaseUrl());
    }
    void TearDown() override
    {
        site_.Stop();
        SetUpdateCheckCaFileForTest("");
        ResetGoogleEndpoints();
        app_.reset();
        UiFixture::TearDown();
    }
    static void PointAt(const std::string& site)
    {
        GoogleEndpoints endpoints = GetGoogleEndpoints();
        endpoints.productSiteUrl = site;
        SetGoogleEndpoints(endpoints);
    }
    // beta gives src=beta in the query and typeFlag 1 gives type=m, as
    // RequestNamesProductVersionAndBuild expects. The request is returned so tests can read its
    // result and reply.
    UpdateRequest Check(uint32_t version, bool beta)
    {
        UpdateRequest request;
        request.productCode = u"qmtr";
        request.version = version;
        request.beta = beta ? 1 : 0;
        request.typeFlag = 1;
        RequestLatestVersion(request);
        ShowUpdateCheckResult(nullptr, request);
        return request;
    }
    std::u16string Site() const { return platform::ToUtf16(site_.BaseUrl()); }

    std::unique_ptr<CApp> app_;
    standin::SiteStandin site_;
};

TEST_F(UpdateCheck, OutcomesOfTheReply)
{
    struct Case {
        bool beta;
        int status;
        const char* body;
        const char16_t* text;  // null: the offer of a newer version, given by version and word
        const char16_t* version;
        const char16_t* word;
        UINT style;
    };
    const Case cases[] = {
        {false, 200, "6.3.6.0", nullptr, u"6.3.6.0", u"downloading", MB_YESNOCANCEL | MB_ICONQUESTION},
        {false, 200, "6.3.5.1", u"Your software is up to date.", nullptr, nullptr, MB_ICONINFORMATION},
        {false, 200, "6.3.4.9", u"Your software is up to date.", nullptr, nullptr, MB_ICONINFORMATION},
        {true, 200, "6.4.0.1b", nullptr, u"6.4.0.1 (beta)", u"beta-testing", MB_YESNOCANCEL | MB_ICONQUESTION},
        {false, 200, "6.4.0.1b", nullptr, u"6.4.0.1", u"downloading", MB_YESNOCANCEL | MB_ICONQUESTION},
        {true, 200, "6.4.0.1", nullptr, u"6.4.0.1", u"downloading", MB_YESNOCANCEL | MB_ICONQUESTION},
        {false, 200, "6.3.261.0", u"Your software is up to date.", nullptr, nullptr, MB_ICONINFORMATION},  // 261 & 255
        {false, 200, "6.3.6.0\nnote", nullptr, u"6.3.6.0\nnote", u"downloading", MB_YESNOCANCEL | MB_ICONQUESTION},
        {false, 200, "", u"Unable to check for updates.", nullptr, nullptr, MB_ICONEXCLAMATION},
        {false, 200, "<html>6.3</html>", u"Unable to check for updates.", nullptr, nullptr, MB_ICONEXCLAMATION},
        // An error status shows the first 31 characters of the server's reply.
        {false, 404, "<html><body>This page is not here, sorry.</body></html>",
         u"Unable to check for updates.\n\n<html><body>This page is not he", nullptr, nullptr, MB_ICONEXCLAMATION},
        {false, 503, "", u"Unable to check for updates.", nullptr, nullptr, MB_ICONEXCLAMATION},
    };
    for (const auto& c : cases) {
        site_.SetVersionReply(c.status, c.body);
        script_.boxes.clear();
        // Each case answers No, so an offered update launches nothing and only the box is checked.
        script_.boxAnswers = {IDNO};
        Check(kRunning, c.beta);
        ASSERT_EQ(script_.boxes.size(), 1u) << c.body;
        const std::u16string expected = c.text ? std::u16string(c.text)
                                               : u"Version " + std::u16string(c.version) + u" is available for " +
                                                     c.word + u".\n\nDo you want to visit " + Site() + u"?";
        EXPECT_EQ(script_.boxes[0].text, expected) << c.body;
        EXPECT_EQ(script_.boxes[0].caption, u"Brightfen for Google");
        EXPECT_EQ(script_.boxes[0].style, c.style) << c.body;
    }
}

TEST_F(UpdateCheck, RequestNamesProductVersionAndBuild)
{
    Check(kRunning, false);
    // 0x06040001 is sent as 6.4.0.1. Each call reaches the site once, so the two requests are
    // recorded in call order.
    Check(0x06040001, true);
    const auto requests = site_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/t/versionhead");
    EXPECT_EQ(requests[0].rawQuery, "product=qmtr&version=6.3.5.1&src=rel&type=m");
    EXPECT_EQ(requests[0].Header("User-Agent"), "brightfen.example.com Update Checker");
    EXPECT_EQ(requests[1].rawQuery, "product=qmtr&version=6.4.0.1&src=beta&type=m");
}

TEST_F(UpdateCheck, YesOpensTheUpdatePage)
{
    std::vector<std::vector<std::string>> launched;
    platform::ScopedLaunchHook hook([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    });
    site_.SetLatestVersion("6.3.6.0");
    script_.boxAnswers = {IDYES};
    Check(kRunning, false);
    // Cancel launches nothing, so the single launch comes from Yes and carries that request's
    // product, running version and src.
    script_.boxAnswers = {IDCANCEL};
    Check(kRunning, false);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0],
              (std::vector<std::string>{"xdg-open", site_.BaseUrl() + "/cgi-bin/versionupdate.pl?"
                                                                      "product=qmtr&version=6.3.5.1&src=rel"}));
}

TEST_F(UpdateCheck, ReplyIsCutTo31Characters)
{
    site_.SetVersionReply(200, "6.3.6.0 and then a long note that goes on");
    const UpdateRequest request = Check(kRunning, false);
    EXPECT_EQ(std::u16string(request.reply), u"6.3.6.0 and then a long note th");
}

TEST_F(UpdateCheck, NoConnectionTellsWhy)
{
    const std::string base = site_.BaseUrl();
    // Stopping the site and pointing at its old address leaves nothing listening there, so the
    // connection fails.
    site_.Stop();
    PointAt(base);
    const UpdateRequest request = Check(kRunning, false);
    // The curl code sits in the top byte of result, so shifting right by 24 gives 7.
    EXPECT_EQ(static_cast<uint32_t>(request.result) >> 24, 7u);  // CURLE_COULDNT_CONNECT
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text.rfind(u"Unable to check for updates.\n\n", 0), 0u);
    // The box adds a reason after the blank line, so its text is longer than the bare heading.
    EXPECT_GT(script_.boxes[0].text.size(), std::u16string(u"Unable to check for updates.\n\n").size());
}

TEST_F(UpdateCheck, CertificatesOfTheSiteAreChecked)
{
    standin::TestPki pki;
    std::string why;
    ASSERT_TRUE(standin::MakeTestPki(dir_.Path(), &pki, &why)) << why;
    standin::SiteStandin secure;
    standin::SiteOptions options;
    options.https = true;
    options.certFile = pki.certFile;
    options.keyFile = pki.keyFile;
    ASSERT_TRUE(secure.Start(options, &why)) << why;
    PointAt(secure.BaseUrl());

    // With a CA that did not sign the server's certificate, the handshake fails before any
    // request, so the site records none.
    SetUpdateCheckCaFileForTest(pki.otherCaFile.string());
    const UpdateRequest refused = Check(kRunning, false);
    EXPECT_NE(refused.result, 0);
    EXPECT_TRUE(secure.Requests().empty());

    // With the signing CA the same check succeeds, and the site's reply counts as up to date.
    SetUpdateCheckCaFileForTest(pki.caFile.string());
    script_.boxes.clear();
    EXPECT_EQ(Check(kRunning, false).result, 0);
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text, u"Your software is up to date.");
}

}  // namespace
