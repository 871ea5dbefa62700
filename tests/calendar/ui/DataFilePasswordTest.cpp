/*
 * Drives the data-file password dialog through the UI fixture's script. SetUp creates a data file
 * with a password, opens it and checks the header reports a password set. Each test then types
 * into the dialog from the onDialogShown callback while it runs modally. A manual clock records
 * the delays taken, and the script collects the message boxes shown.
 */
#include "calendar/PasswordPrompt.h"
#include "calendar/StorageMan.h"
#include "calendar/ui/DataFilePassword.h"
#include "common/UiFixture.h"
#include "platform/Clock.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

namespace {

class DataFilePassword : public qmtr::test::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        path_ = platform::ToUtf16((dir_ / "Secret.zq0").string());
        CDbManager creator;
        ASSERT_EQ(creator.CreateDataFile(path_, u"Secret Calendar", u"open sesame", nullptr, FALSE), S_OK);
        ASSERT_EQ(db_.Open(path_, FALSE), S_OK);
        ASSERT_EQ(db_.ValidateHeader(), S_OK);
        ASSERT_EQ(db_.GetPasswordState(), CDbManager::kPasswordSet);
    }
    void Type(CDataFilePassword& dialog, const std::u16string& text)
    {
        dialog.SetItemText(IDC_PASSWORD_EDIT, text);
        // Clicking OK goes through the same path as a user confirming the entry.
        static_cast<QPushButton*>(dialog.Item(IDOK))->click();
    }

    std::u16string path_;
    CDbManager db_;
};

// Each wrong try, the empty one included, must sleep 1000 ms and show an exclamation box owned by
// the dialog. The dialog stays open until the right password is accepted.
TEST_F(DataFilePassword, WrongTriesCostASecondAndKeepTheDialog)
{
    platform::ManualClock clock;
    platform::ScopedClock scope(clock);
    CDataFilePassword dialog(path_, u"Secret Calendar", &db_, nullptr);
    script_.onDialogShown = [&](QWidget&) {
        EXPECT_EQ(dialog.GetCaption(), u"Password");
        EXPECT_EQ(dialog.GetItemText(IDC_PASSWORD_PROMPT), u"Please type the current password for\n'Secret Calendar'");
        EXPECT_EQ(dialog.GetItemText(IDC_PASSWORD_PATH), path_);
        Type(dialog, u"guess");
        EXPECT_TRUE(dialog.isVisible());
        Type(dialog, u"");
        EXPECT_TRUE(dialog.isVisible());
        Type(dialog, u"open sesame");
    };
    EXPECT_EQ(dialog.RunModal(), IDOK);
    EXPECT_EQ(dialog.GetPassword(), u"open sesame");
    // Two entries, one per wrong try; the correct try adds no delay.
    EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{1000, 1000}));
    ASSERT_EQ(script_.boxes.size(), 2u);
    EXPECT_EQ(script_.boxes[0].text,
              u"The password you entered was incorrect. Please try again.\n\nYou may have made a typing error or "
              u"typed the password for a different file.");
    EXPECT_EQ(script_.boxes[0].caption, u"Brightfen for Google");
    EXPECT_EQ(script_.boxes[0].style, MB_ICONEXCLAMATION);
    EXPECT_EQ(script_.boxes[0].owner, static_cast<HWND>(static_cast<QWidget*>(&dialog)));
}

TEST_F(DataFilePassword, ReachedThroughTheInstalledPrompt)
{
    // Without a prompt the answer is Cancel.
    SetDataFilePasswordPrompt(nullptr);
    EXPECT_EQ(RunDataFilePasswordPrompt(nullptr, path_, u"Secret Calendar", &db_), IDCANCEL);

    // The prompt is process-wide, so it is cleared again at the end to leave none installed for
    // other tests.
    SetDataFilePasswordPrompt(&RunDataFilePasswordDialog);
    script_.onDialogShown = [&](QWidget& shown) {
        auto& dialog = static_cast<CDataFilePassword&>(shown);
        Type(dialog, u"open sesame");
    };
    EXPECT_EQ(RunDataFilePasswordPrompt(nullptr, path_, u"Secret Calendar", &db_), IDOK);
    // Cancel leaves the manager as it was.
    script_.onDialogShown = nullptr;
    EXPECT_EQ(RunDataFilePasswordPrompt(nullptr, path_, u"Secret Calendar", &db_), IDCANCEL);
    SetDataFilePasswordPrompt(nullptr);
}

}  // namespace
