#include "SiteStandin.h"
#include "common/UiFixture.h"
#include "google/ServiceGCal.h"
#include "interface/App.h"
#include "interface/ui/AboutDialog.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

namespace {

class About : public qmtr::test::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        app_ = std::make_unique<CApp>();
    }
    void TearDown() override
    {
        app_.reset();
        ResetGoogleEndpoints();
        UiFixture::TearDown();
    }
    std::unique_ptr<CApp> app_;
};

TEST_F(About, TitleFontIsTwoPointsLarger)
{
    EXPECT_EQ(AboutTitleFontHeight(-11, 96), -13);  // 8 points -> 10 points at 96 dpi
    EXPECT_EQ(AboutTitleFontHeight(-16, 144), -20);
    EXPECT_EQ(AboutTitleFontHeight(-12, 96), -15);  // 9 -> 11
}

TEST_F(About, ShowsNameVersionAndWarning)
{
    CAboutDialog dialog(nullptr);
    script_.onDialogShown = [&](QWidget&) {
        EXPECT_EQ(dialog.GetCaption(), u"About Brightfen for Google");
        EXPECT_EQ(dialog.GetItemText(IDC_ABOUT_PRODUCT), u"Brightfen\u2122 for Google");
        EXPECT_EQ(dialog.GetItemText(IDC_ABOUT_VERSION), u"Version 6.3.5");
        EXPECT_NE(dialog.GetItemText(IDC_ABOUT_LEGAL).find(u"protected by copyright law"), std::u16string::npos);
        EXPECT_TRUE(dialog.Item(IDC_ABOUT_UPDATES)->isVisible());
        EXPECT_TRUE(dialog.Item(IDC_ABOUT_VERSION)->font().bold());
        // Double-clicking the icon sets the exact version; twice gives the same.
        dialog.OnIconDblClk();
        dialog.OnIconDblClk();
        EXPECT_EQ(dialog.GetItemText(IDC_ABOUT_VERSION), u"Version 6.3.5  File version 6.3.5.1");
        dialog.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.RunModal(), IDOK);
}

TEST_F(About, HeaderFollowsTheWindowColour)
{
    CAboutDialog dialog(nullptr);
    const QPalette original = QApplication::palette();
    script_.onDialogShown = [&](QWidget&) {
        QWidget* header = dialog.Item(IDC_ABOUT_HEADER);
        EXPECT_EQ(header->palette().color(header->backgroundRole()), original.color(QPalette::Base));
        QPalette changed = original;
        changed.setColor(QPalette::Base, QColor(0xFF, 0xF0, 0xC0));
        QApplication::setPalette(changed);
        QCoreApplication::processEvents();
        EXPECT_EQ(header->palette().color(header->backgroundRole()), QColor(0xFF, 0xF0, 0xC0));
        dialog.EndDialog(IDOK);
    };
    dialog.RunModal();
    QApplication::setPalette(original);
}

TEST_F(About, RightToLeftMirrorsTheBox)
{
    app_->GetOptions().rightToLeft = true;
    CAboutDialog dialog(nullptr);
    script_.onDialogShown = [&](QWidget&) {
        EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft);
        // The icon sits at the right edge of the header.
        QWidget* icon = dialog.Item(IDC_ABOUT_ICON);
        EXPECT_GT(icon->geometry().left(), dialog.Item(IDC_ABOUT_PRODUCT)->geometry().left());
        dialog.EndDialog(IDOK);
    };
    dialog.RunModal();
}

TEST_F(About, UpdateButtonChecksWithTheDialogAsOwner)
{
    standin::SiteStandin site;
    ASSERT_TRUE(site.Start());
    site.SetLatestVersion("6.3.6.0");
    GoogleEndpoints endpoints = GetGoogleEndpoints();
    endpoints.productSiteUrl = site.BaseUrl();
    SetGoogleEndpoints(endpoints);
    CAboutDialog dialog(nullptr);
    script_.boxAnswers = {IDNO};
    script_.onDialogShown = [&](QWidget&) {
        static_cast<QPushButton*>(dialog.Item(IDC_ABOUT_UPDATES))->click();
        dialog.EndDialog(IDOK);
    };
    dialog.RunModal();
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].owner, static_cast<HWND>(static_cast<QWidget*>(&dialog)));
    EXPECT_EQ(script_.boxes[0].text, platform::ToUtf16("Version 6.3.6.0 is available for downloading.\n\nDo you want "
                                                       "to visit " +
                                                       site.BaseUrl() + "?"));
    ASSERT_EQ(site.Requests().size(), 1u);
}

}  // namespace
