// The settings sheet with its General, Calendar and Task List pages over a
// data file and the Google stand-in: every value each page owns, loaded with
// its range and stored again; what OK, Cancel and the system menu do; the
// grant and the pickers from the General page; the pages' direction rules.

#include "SettingsFixture.h"
#include "common/LogCapture.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "framework/TextConversions.h"
#include "google/GoogleAccountStorage.h"
#include "google/SupportCurl.h"
#include "interface/App.h"
#include "interface/OptionsGlobals.h"
#include "interface/ui/AuthorizationDialog.h"
#include "interface/ui/GoogleListDlg.h"
#include "interface/ui/OptionsPropertySheet.h"
#include "platform/Launcher.h"
#include "platform/Registry.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

namespace {

using qmtr::test::SettingsFixture;
namespace ui = platform::ui;

class SettingsSheetTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        OpenDataFile();
        key_ = MakeAccountKey(db_.GetPath());
        g_bFirstShow = 0;
        Defaults();
    }
    // No event count on OK; the page's service speaks plain HTTP to the stand-in.
    static void Defaults()
    {
        WriteSetting(settings::VSM, 0);
        WriteSetting(settings::GSSL, 0);
    }

    // A stored account record with a calendar and a task list.
    void StoreAccount(const WString& calendarName = u"Work", const WString& taskListName = u"Errands",
                      bool withTaskList = true)
    {
        CGoogleAccountInfo account;
        account.accountKey = key_;
        account.accessToken = platform::ToUtf16(kAccessToken);
        account.refreshToken = platform::ToUtf16(kRefreshToken);
        account.calendarId = u"work@group.example.com";
        account.calendarName = calendarName;
        if (withTaskList) {
            account.taskListId = u"errands";
            account.taskListName = taskListName;
        }
        ASSERT_TRUE(WriteAccountRecord(account));
    }

    // Runs a sheet; work gets it once it is on screen and must end it.
    int RunSheet(std::function<void(COptionsPropertySheet&)> work, CDbManager* db = nullptr)
    {
        COptionsPropertySheet sheet(db ? db : &db_, &types_, u"Brightfen for Google Settings", nullptr);
        OnShown<COptionsPropertySheet>(work);
        return sheet.RunModal();
    }

    // Shows each page in turn with a picture of it.
    static void VisitPages(COptionsPropertySheet& sheet)
    {
        for (int i = 1; i < sheet.GetPageCount(); ++i) {
            ASSERT_TRUE(sheet.SetActivePage(i)) << i;
            ui::SaveScreenshot(sheet, sheet.GetCaption() + u" " + sheet.GetPage(i)->GetTitle());
        }
    }

    std::optional<int32_t> Stored(const SettingKey& key) const
    {
        constexpr int32_t kMissing = INT32_MIN;
        const int32_t value = ReadStoredSetting(key, kMissing, key.section == SettingSection::PerFile ? key_ : u"");
        return value == kMissing ? std::nullopt : std::optional<int32_t>(value);
    }
    void Store(const SettingKey& key, int32_t value)
    {
        WriteSetting(key, value, key.section == SettingSection::PerFile ? key_ : u"");
    }

    WString key_;
};

// Stored values, what the pages show, and what OK stores again.
TEST_F(SettingsSheetTest, EachPageLoadsAndStoresItsValuesWithTheirRanges)
{
    using namespace settings;
    struct Value {
        const SettingKey* key;
        std::optional<int32_t> stored;  // none: missing
        int32_t saved;
    };
    struct Shown {
        int page;
        int id;
        std::u16string text;  // a number edit's text, or "1"/"0" for a check or radio button
    };
    struct Case {
        const char* name;
        std::vector<Value> values;
        std::vector<Shown> shown;
    } cases[] = {
        {"fresh profile",
         {{&BA, {}, 2},
          {&Period, {}, 5},
          {&SDIR, {}, 0},
          {&Hidden, {}, 0},
          {&Conflicts, {}, 3},
          {&MC, {}, 0},
          {&DPriorF, {}, 90},
          {&DPrior, {}, 7},
          {&DAfter, {}, 14},
          {&DOA, {}, 0},
          {&SAA, {}, 0},
          {&MT, {}, 0},
          {&TPast, {}, 7},
          {&TFuture, {}, 14},
          {&DOT, {}, 0},
          {&SAT, {}, 0}},
         {{0, IDC_GEN_AUTO_SYNC, u"1"},
          {0, IDC_GEN_PERIOD, u"5"},
          {0, IDC_GEN_LATEST_WINS, u"1"},
          {0, IDC_GEN_HIDDEN, u"0"}}},
        {"out of range",
         {{&BA, 1, 0},
          {&Period, 0, 1},
          {&SDIR, 3, 0},
          {&Hidden, 5, 1},
          {&Conflicts, 0, 1},
          {&MC, 7, 3},
          {&DPriorF, -3, 0},
          {&DPrior, 1500, 999},
          {&DAfter, 1000, 999},
          {&DOA, 4, 1},
          {&SAA, 1, 0},  // mode 3 stores no resynchronization
          {&MT, 2, 2},
          {&TPast, 2000, 999},
          {&TFuture, -5, 0},
          {&DOT, 1, 0},
          {&SAT, 10, 10}},
         {{0, IDC_GEN_AUTO_SYNC, u"0"},
          {0, IDC_GEN_PERIOD, u"1"},
          {0, IDC_GEN_DATA_FILE_WINS, u"1"},
          {0, IDC_GEN_HIDDEN, u"1"},
          {1, IDC_MODE_NONE, u"1"},
          {1, IDC_CAL_PRIOR, u"999"},
          {1, IDC_CAL_PRIOR_FIRST, u"0"},
          {2, IDC_TASK_FUTURE, u"0"},
          {2, IDC_TASK_PAST, u"999"}}},
        {"set by the user before",
         {{&BA, 2, 2},
          {&Period, 5000, 1440},
          {&SDIR, 1, 1},
          {&Hidden, 0, 0},
          {&Conflicts, 7, 3},
          {&MC, 2, 2},
          {&DPriorF, 30, 30},
          {&DPrior, 3, 3},
          {&DAfter, 60, 60},
          {&DOA, 1, 1},
          {&SAA, 0, 0},
          {&MT, 1, 1},
          {&TPast, 1, 1},
          {&TFuture, 2, 2},
          {&DOT, 0, 0},
          {&SAT, 1, 1}},
         {{0, IDC_GEN_PERIOD, u"1440"},
          {0, IDC_GEN_LATEST_WINS, u"1"},
          {1, IDC_MODE_DAYS, u"1"},
          {1, IDC_CAL_AFTER, u"60"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteProfileSection(u"Settings");
        Defaults();
        StoreAccount();
        for (const Value& v : c.values)
            if (v.stored)
                Store(*v.key, *v.stored);
        std::map<int, std::u16string> shown;
        const int result = RunSheet([&](COptionsPropertySheet& sheet) {
            VisitPages(sheet);
            for (const Shown& s : c.shown) {
                auto* page = dynamic_cast<ui::ControlMap*>(sheet.GetPage(s.page));
                if (qobject_cast<QLineEdit*>(page->Item(s.id)))
                    shown[s.id] = page->GetItemText(s.id);
                else
                    shown[s.id] = page->IsItemChecked(s.id) ? u"1" : u"0";
            }
            sheet.PressButton(ui::PSBTN_OK);
        });
        EXPECT_EQ(result, IDOK);
        for (const Shown& s : c.shown)
            EXPECT_EQ(shown[s.id], s.text) << "control " << s.id;
        for (const Value& v : c.values)
            EXPECT_EQ(Stored(*v.key), v.saved) << platform::ToUtf8(v.key->name);
        EXPECT_EQ(ReadSettingText(settings::Path, key_), db_.GetPath());
        EXPECT_TRUE(script_.boxes.empty());
        script_.boxes.clear();
    }
}

TEST_F(SettingsSheetTest, AValueOfTheWrongTypeReadsAsItsDefault)
{
    StoreAccount();
    const WString section = GetSettingSection(settings::MC, key_);
    WriteProfileString(section, u"MC", u"3");
    WriteProfileString(section, u"DPrior", u"500");
    int mode = -1;
    std::u16string prior;
    RunSheet([&](COptionsPropertySheet& sheet) {
        VisitPages(sheet);
        mode = sheet.Calendar().GetMode();
        prior = sheet.Calendar().GetItemText(IDC_CAL_PRIOR);
        sheet.PressButton(ui::PSBTN_CANCEL);
    });
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(prior, u"7");
}

TEST_F(SettingsSheetTest, OkMarksTheHostsRecordsChangedAndCancelWithoutChangesAsksNothing)
{
    StoreAccount();
    db_.SetChangeFlags(1, 0, FALSE);
    EXPECT_EQ(RunSheet([](COptionsPropertySheet& sheet) { sheet.PressButton(ui::PSBTN_CANCEL); }), IDCANCEL);
    EXPECT_EQ(db_.GetChangeWord(0), 0);
    EXPECT_FALSE(Stored(settings::BA));
    EXPECT_EQ(RunSheet([](COptionsPropertySheet& sheet) { sheet.PressButton(ui::PSBTN_OK); }), IDOK);
    EXPECT_EQ(db_.GetChangeWord(0), 0xFFFF);
    EXPECT_EQ(db_.GetChangeWord(1), 0xFFFF);
    EXPECT_TRUE(script_.boxes.empty());
    // The pages never shown kept their stored values: nothing was written for them.
    EXPECT_FALSE(Stored(settings::MC));
    EXPECT_EQ(Stored(settings::BA), 2);
}

TEST_F(SettingsSheetTest, ADifferentCalendarAsksBeforeCancelAndIsSavedOnYes)
{
    StoreAccount();
    standin::CalendarSpec spec;
    spec.id = "home@group.example.com";
    spec.summary = "Home";
    standin_.AddCalendar(spec);
    // Cancel keeps the sheet, No closes it unsaved; then Yes saves.
    for (int answer : {IDCANCEL, IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        script_.boxes.clear();
        script_.boxAnswers = {answer};
        bool stayed = false;
        const int result = RunSheet([&](COptionsPropertySheet& sheet) {
            nested_ = [](QWidget& shown) {
                auto& picker = dynamic_cast<CGoogleCalendarListDlg&>(shown);
                auto* list = picker.ItemAs<QListWidget>(IDC_CALENDAR_LIST);
                const auto found = list->findItems(QStringLiteral("Home"), Qt::MatchExactly);
                ASSERT_EQ(found.size(), 1);
                list->setCurrentItem(found.front());
                picker.ItemAs<QPushButton>(IDOK)->click();
            };
            sheet.General().OnSelectCalendar();
            EXPECT_TRUE(sheet.General().IsModified());
            sheet.PressButton(ui::PSBTN_CANCEL);
            stayed = sheet.isVisible();
            if (stayed)
                sheet.EndDialog(IDCANCEL);
        });
        ASSERT_EQ(script_.boxes.size(), 1u);
        EXPECT_EQ(script_.boxes[0].text, u"Do you want to save changes?");
        EXPECT_EQ(script_.boxes[0].style, MB_YESNOCANCEL | MB_ICONQUESTION);
        EXPECT_EQ(stayed, answer == IDCANCEL);
        CGoogleAccountInfo stored;
        ASSERT_TRUE(ReadAccountRecord(key_, stored));
        EXPECT_EQ(result, answer == IDYES ? IDOK : IDCANCEL);
        EXPECT_EQ(stored.calendarId, answer == IDYES ? u"home@group.example.com" : u"work@group.example.com");
        EXPECT_EQ(stored.calendarName, answer == IDYES ? u"Home" : u"Work");
    }
}

TEST_F(SettingsSheetTest, DiagnosticModeTogglesFromTheSystemMenu)
{
    StoreAccount();
    bool checkedOn = false, checkedOff = true, autoSync = true;
    int storedOn = -1;
    RunSheet([&](COptionsPropertySheet& sheet) {
        EXPECT_FALSE(sheet.IsSystemMenuCommandChecked(IDM_DIAGNOSTIC_MODE));
        sheet.TriggerSystemCommand(IDM_DIAGNOSTIC_MODE);
        checkedOn = sheet.IsSystemMenuCommandChecked(IDM_DIAGNOSTIC_MODE);
        storedOn = ReadStoredSetting(settings::GSDM, -1);
        autoSync = sheet.General().IsItemChecked(IDC_GEN_AUTO_SYNC) || sheet.General().IsItemEnabled(IDC_GEN_PERIOD);
        sheet.TriggerSystemCommand(IDM_DIAGNOSTIC_MODE | 0x3);  // the low four bits do not count
        checkedOff = sheet.IsSystemMenuCommandChecked(IDM_DIAGNOSTIC_MODE);
        sheet.PressButton(ui::PSBTN_CANCEL);
    });
    EXPECT_TRUE(checkedOn);
    EXPECT_EQ(storedOn, 1);
    EXPECT_FALSE(autoSync);
    EXPECT_FALSE(checkedOff);
    EXPECT_EQ(ReadStoredSetting(settings::GSDM, -1), 0);

    WriteSetting(settings::GSDM, 10);
    RunSheet([&](COptionsPropertySheet& sheet) {
        EXPECT_TRUE(sheet.IsSystemMenuCommandChecked(IDM_DIAGNOSTIC_MODE));
        EXPECT_FALSE(sheet.IsSystemMenuCommandEnabled(IDM_DIAGNOSTIC_MODE));
        sheet.PressButton(ui::PSBTN_CANCEL);
    });
}

TEST_F(SettingsSheetTest, AutomaticSynchronizationIsStoredOffWhenNothingIsSynchronized)
{
    StoreAccount();
    Store(settings::MC, 3);
    Store(settings::MT, 3);
    RunSheet([](COptionsPropertySheet& sheet) {
        VisitPages(sheet);
        sheet.PressButton(ui::PSBTN_OK);
    });
    EXPECT_EQ(Stored(settings::BA), 0);
}

TEST_F(SettingsSheetTest, TheFirstSheetWithoutADataFileSaysSoAndCloses)
{
    g_bFirstShow = 1;
    CDbManager none;
    EXPECT_EQ(RunSheet([](COptionsPropertySheet&) {}, &none), IDCANCEL);
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Please open the calendar data file you want to synchronize "
                                                      u"with Google and try again."});
    EXPECT_EQ(g_bFirstShow, 0);
}

TEST_F(SettingsSheetTest, TheGeneralPageKeepsTheUserUntilTheAccountIsUsable)
{
    struct Case {
        const char* name;
        bool account;
        const char16_t* calendarName;
        const char16_t* text;
    } cases[] = {
        {"no grant", false, u"Work", u"Please grant access to your Google Account."},
        {"unusable calendar", true, u"\nWork", u"Please select a Google calendar."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_.boxes.clear();
        DeleteProfileSection(u"Settings");
        Defaults();
        if (c.account)
            StoreAccount(c.calendarName);
        std::u16string calendarShown = u"?";
        bool left = true;
        RunSheet([&](COptionsPropertySheet& sheet) {
            calendarShown = sheet.General().GetItemText(IDC_GEN_CALENDAR);
            left = sheet.SetActivePage(2);
            sheet.PressButton(ui::PSBTN_OK);
            EXPECT_TRUE(sheet.isVisible());
            sheet.EndDialog(IDCANCEL);
        });
        EXPECT_FALSE(left);
        EXPECT_EQ(calendarShown, u"");
        EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{c.text, c.text}));
    }
}

TEST_F(SettingsSheetTest, GrantingAccessAsksForAChoiceAndAFailedGrantKeepsTheTokens)
{
    int runs = 0;
    bool grant = false;
    ScopedAuthorizationDialog authorization([&](CServiceGCal& service, HWND) {
        ++runs;
        if (!grant) {
            service.SetTokens(u"ya29.half", u"");
            return IDCANCEL;
        }
        service.SetTokens(platform::ToUtf16(kAccessToken), platform::ToUtf16(kRefreshToken));
        return IDOK;
    });
    RunSheet([&](COptionsPropertySheet& sheet) {
        COptionsGeneralPage& general = sheet.General();
        general.GetService().SetTokens(u"ya29.before", u"1//before");
        general.OnGrantAccess();
        WString access, refresh;
        general.GetService().GetTokens(access, refresh);
        EXPECT_EQ(access, u"ya29.before");
        EXPECT_FALSE(general.IsAccessGranted());
        EXPECT_FALSE(general.IsModified());
        grant = true;
        general.OnGrantAccess();
        EXPECT_TRUE(general.IsAccessGranted());
        EXPECT_TRUE(general.IsModified());
        EXPECT_TRUE(general.IsItemEnabled(IDC_GEN_SELECT_CALENDAR));
        EXPECT_EQ(general.GetItemText(IDC_GEN_ACCOUNT_STATE), u"Access granted");
        ui::SaveScreenshot(sheet, u"granted");
        sheet.PressButton(ui::PSBTN_OK);  // refused: nothing chosen
        EXPECT_TRUE(sheet.isVisible());
        sheet.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"Access granted.\n\nPlease select a calendar or task list.",
                                                       u"Please select a calendar or task list."}));
}

TEST_F(SettingsSheetTest, GrantAccessRunsTheAuthorizationDialog)
{
    StoreAccount();
    std::vector<std::vector<std::string>> launched;
    platform::ScopedLaunchHook launches([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    });
    // The manual link: nothing waits for a browser.
    WriteSetting(settings::GAL, 1);
    std::u16string caption;
    RunSheet([&](COptionsPropertySheet& sheet) {
        nested_ = [&](QWidget& shown) {
            auto& dialog = dynamic_cast<ui::Dialog&>(shown);
            caption = dialog.GetCaption();
            dialog.EndDialog(IDCANCEL);
        };
        sheet.General().OnGrantAccess();
        WString access, refresh;
        sheet.General().GetService().GetTokens(access, refresh);
        EXPECT_EQ(access, platform::ToUtf16(kAccessToken));
        EXPECT_EQ(refresh, platform::ToUtf16(kRefreshToken));
        EXPECT_TRUE(sheet.General().IsAccessGranted());
        EXPECT_FALSE(sheet.General().IsModified());
        sheet.PressButton(ui::PSBTN_CANCEL);
    });
    EXPECT_EQ(caption, u"Authorization Required");
    EXPECT_TRUE(launched.empty());
}

TEST_F(SettingsSheetTest, AGrantRefreshesTheNamesAndDropsAChoiceGoogleNoLongerHas)
{
    StoreAccount(u"Old name", u"Old list");
    standin::CalendarSpec spec;
    spec.id = "WORK@group.example.com";  // ids compare without case
    spec.summary = "Work renamed";
    standin_.AddCalendar(spec);
    ScopedAuthorizationDialog authorization([](CServiceGCal&, HWND) { return IDOK; });
    RunSheet([&](COptionsPropertySheet& sheet) {
        sheet.General().OnGrantAccess();
        const CGoogleAccountInfo& account = sheet.General().GetAccount();
        EXPECT_EQ(account.calendarName, u"Work renamed");
        EXPECT_EQ(account.accountText, platform::ToUtf16(standin::GoogleStandin::kPrimaryCalendarId));
        EXPECT_TRUE(account.taskListId.empty());
        EXPECT_TRUE(account.taskListName.empty());
        sheet.PressButton(ui::PSBTN_OK);
    });
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Access granted."});
    CGoogleAccountInfo stored;
    ASSERT_TRUE(ReadAccountRecord(key_, stored));
    EXPECT_EQ(stored.calendarName, u"Work renamed");
    EXPECT_TRUE(stored.taskListId.empty());
}

// The user leaves Google Tasks unticked on Google's consent screen: the page
// says which permission is missing, at the grant and whenever it opens again,
// and keeps the task list it cannot read.
TEST_F(SettingsSheetTest, AGrantWithoutTasksSaysWhichPermissionIsMissing)
{
    StoreAccount();
    standin::CalendarSpec work;
    work.id = "work@group.example.com";
    work.summary = "Work";
    standin_.AddCalendar(work);
    // The grant as the browser brings back Google's answer, with only the Calendar ticked.
    standin_.SetConsentScopes("https://www.googleapis.com/auth/calendar");
    ScopedAuthorizationDialog authorization([](CServiceGCal& service, HWND) {
        const std::string redirect = "http://127.0.0.1:1234/";
        EXPECT_TRUE(service.InitCurl());
        HttpReply reply;
        const std::string link = platform::ToUtf8(service.BuildAuthorizationUrl());
        EXPECT_EQ(service.SendRequest({"GET", link + "&redirect_uri=" + PercentEncode(redirect)}, reply), S_OK);
        const std::string location = FindHeaderValue(reply.headers, "Location: ", 1);
        const size_t at = location.find("code=") + 5;
        std::string code = location.substr(at, location.find('&', at) - at);
        for (size_t p; (p = code.find("%2F")) != std::string::npos;)
            code.replace(p, 3, "/");
        return service.ExchangeAuthorizationCode(code, redirect) == S_OK ? IDOK : IDCANCEL;
    });
    const std::u16string granted = u"Access granted to Google Calendar only";
    RunSheet([&](COptionsPropertySheet& sheet) {
        COptionsGeneralPage& general = sheet.General();
        EXPECT_EQ(general.GetItemText(IDC_GEN_ACCOUNT_STATE), u"Access granted");
        general.OnGrantAccess();
        EXPECT_EQ(general.GetItemText(IDC_GEN_ACCOUNT_STATE), granted);
        EXPECT_EQ(general.GetAccount().taskListId, u"errands");
        ui::SaveScreenshot(sheet, u"granted without tasks");
        sheet.PressButton(ui::PSBTN_OK);
    });
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{
                              u"Access granted.\n\nThe permission for Google Tasks was left unticked: your tasks will "
                              u"not be synchronized. To synchronize them, click \"Grant Access...\" again and allow "
                              u"Google Tasks."});
    RunSheet([&](COptionsPropertySheet& sheet) {
        EXPECT_EQ(sheet.General().GetItemText(IDC_GEN_ACCOUNT_STATE), granted);
        ui::SaveScreenshot(sheet, u"opened again without tasks");
        sheet.PressButton(ui::PSBTN_CANCEL);
    });
}

// Google refused the stored grant: the page asks for a new one and keeps the choices for it.
TEST_F(SettingsSheetTest, AGrantGoogleRefusedIsToBeGrantedAgainWithTheChoicesKept)
{
    CGoogleAccountInfo account;
    account.accountKey = key_;
    account.accessToken = platform::ToUtf16(kAccessToken);
    account.refreshToken = CGoogleAccountInfo::kRefusedTokenMark;
    account.calendarId = platform::ToUtf16(standin::GoogleStandin::kPrimaryCalendarId);
    account.calendarName = u"Old name";
    ASSERT_TRUE(WriteAccountRecord(account));
    ScopedAuthorizationDialog authorization([](CServiceGCal& service, HWND) {
        service.SetTokens(platform::ToUtf16(kAccessToken), platform::ToUtf16(kRefreshToken));
        return IDOK;
    });
    RunSheet([&](COptionsPropertySheet& sheet) {
        COptionsGeneralPage& general = sheet.General();
        EXPECT_FALSE(general.IsAccessGranted());
        EXPECT_EQ(general.GetItemText(IDC_GEN_ACCOUNT_STATE), u"Access expired or removed. Click Grant Access...");
        general.OnGrantAccess();
        EXPECT_EQ(general.GetItemText(IDC_GEN_ACCOUNT_STATE), u"Access granted");
        EXPECT_EQ(general.GetItemText(IDC_GEN_CALENDAR), platform::ToUtf16(standin::GoogleStandin::kPrimaryCalendarId));
        sheet.PressButton(ui::PSBTN_OK);
    });
    CGoogleAccountInfo stored;
    ASSERT_TRUE(ReadAccountRecord(key_, stored));
    EXPECT_EQ(stored.refreshToken, platform::ToUtf16(kRefreshToken));
    EXPECT_EQ(stored.calendarId, account.calendarId);
}

TEST_F(SettingsSheetTest, AnAccountRecordThatCannotBeProtectedFailsTheSave)
{
    StoreAccount();
    std::vector<uint8_t> before;
    RegReadValue(HKEY_CURRENT_USER, GetAccountKeyPath(key_), u"Data7", before);
    bool stayed = false;
    RunSheet([&](COptionsPropertySheet& sheet) {
        // The key file turns into one that cannot be a key.
        const auto keys = dir_ / "data" / "qmtr" / "keys";
        std::filesystem::remove(keys / "protect.key");
        std::ofstream(keys / "protect.key") << "bad";
        sheet.PressButton(ui::PSBTN_OK);
        stayed = sheet.isVisible();
        sheet.EndDialog(IDCANCEL);
    });
    EXPECT_TRUE(stayed);
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text, u"Unable to save settings.");
    EXPECT_EQ(script_.boxes[0].style & MB_ICONMASK, MB_ICONSTOP);
    std::vector<uint8_t> after;
    RegReadValue(HKEY_CURRENT_USER, GetAccountKeyPath(key_), u"Data7", after);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(before.empty());
    EXPECT_FALSE(Stored(settings::BA));
}

TEST_F(SettingsSheetTest, TheDirectionRulesTheOtherPages)
{
    StoreAccount();
    Store(settings::SDIR, 2);
    Store(settings::MC, 1);
    Store(settings::MT, 2);
    RunSheet([](COptionsPropertySheet& sheet) {
        COptionsGeneralPage& general = sheet.General();
        EXPECT_FALSE(general.IsItemEnabled(IDC_GEN_ITEM_TYPES));
        EXPECT_FALSE(general.IsItemEnabled(IDC_GEN_HIDDEN));
        EXPECT_FALSE(general.IsItemEnabled(IDC_GEN_LATEST_WINS));
        VisitPages(sheet);
        for (COptionsRangePage* page :
             {static_cast<COptionsRangePage*>(&sheet.Calendar()), static_cast<COptionsRangePage*>(&sheet.Tasks())}) {
            EXPECT_TRUE(page->IsItemChecked(IDC_MODE_ALL));
            EXPECT_FALSE(page->IsItemEnabled(IDC_MODE_FIRST));
            EXPECT_FALSE(page->IsItemEnabled(IDC_MODE_DAYS));
            EXPECT_FALSE(page->IsItemEnabled(IDC_LABEL_PRIOR));
            EXPECT_FALSE(page->IsItemEnabled(IDC_DELETE_OUTSIDE));
        }
        // One way to Google: item types and hidden items, still no conflict rule.
        ASSERT_TRUE(sheet.SetActivePage(0));
        auto* combo = general.ItemAs<QComboBox>(IDC_GEN_DIRECTION);
        combo->setCurrentIndex(1);
        general.OnSyncDirectionChange();
        EXPECT_TRUE(general.IsItemEnabled(IDC_GEN_ITEM_TYPES));
        EXPECT_TRUE(general.IsItemEnabled(IDC_GEN_HIDDEN));
        EXPECT_FALSE(general.IsItemEnabled(IDC_GEN_DATA_FILE_WINS));
        ASSERT_TRUE(sheet.SetActivePage(1));
        EXPECT_TRUE(sheet.Calendar().IsItemEnabled(IDC_MODE_FIRST));
        // Minutes are kept in 1..1440 as the edit is left.
        general.SetItemText(IDC_GEN_PERIOD, u"0");
        general.OnPeriodKillFocus();
        EXPECT_EQ(general.GetItemText(IDC_GEN_PERIOD), u"1");
        general.SetItemText(IDC_GEN_PERIOD, u"5000");
        general.OnPeriodKillFocus();
        EXPECT_EQ(general.GetItemText(IDC_GEN_PERIOD), u"1440");
        sheet.PressButton(ui::PSBTN_CANCEL);
    });
}

TEST_F(SettingsSheetTest, ARadioButtonTurnsOnTheControlsOfItsMode)
{
    StoreAccount();
    struct Case {
        int page;
        int mode;
        std::vector<int> on;  // of the page's day, delete-outside and resynchronize controls
    };
    const std::vector<int> calendarControls = {IDC_CAL_PRIOR_FIRST, IDC_CAL_PRIOR_FIRST_LABEL, IDC_CAL_PRIOR,
                                               IDC_CAL_AFTER,       IDC_LABEL_PRIOR,           IDC_LABEL_AFTER,
                                               IDC_DELETE_OUTSIDE,  IDC_RESYNCHRONIZE,         IDC_CAL_FUTURE};
    const std::vector<int> taskControls = {IDC_TASK_PAST,   IDC_TASK_FUTURE,    IDC_LABEL_PRIOR,
                                           IDC_LABEL_AFTER, IDC_DELETE_OUTSIDE, IDC_RESYNCHRONIZE};
    const Case cases[] = {
        {1, IDC_MODE_FIRST, {IDC_CAL_PRIOR_FIRST, IDC_CAL_PRIOR_FIRST_LABEL, IDC_DELETE_OUTSIDE, IDC_RESYNCHRONIZE}},
        {1,
         IDC_MODE_DAYS,
         {IDC_CAL_PRIOR, IDC_CAL_AFTER, IDC_LABEL_PRIOR, IDC_LABEL_AFTER, IDC_DELETE_OUTSIDE, IDC_RESYNCHRONIZE}},
        {1, IDC_MODE_NONE, {}},
        {1, IDC_MODE_ALL, {IDC_RESYNCHRONIZE}},
        {2, IDC_MODE_DAYS, {IDC_TASK_PAST, IDC_TASK_FUTURE, IDC_LABEL_PRIOR, IDC_LABEL_AFTER, IDC_RESYNCHRONIZE}},
        {2, IDC_MODE_FIRST, {IDC_RESYNCHRONIZE}},
        {2, IDC_MODE_NONE, {}},
        {2, IDC_MODE_ALL, {IDC_RESYNCHRONIZE}},
    };
    int eventCount = -1;
    bool taskDeleteShown = true;
    RunSheet([&](COptionsPropertySheet& sheet) {
        VisitPages(sheet);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "page " << c.page << " mode " << c.mode);
            ASSERT_TRUE(sheet.SetActivePage(c.page));
            auto* page = dynamic_cast<ui::ControlMap*>(sheet.GetPage(c.page));
            page->ItemAs<QAbstractButton>(c.mode)->click();
            for (int id : c.page == 1 ? calendarControls : taskControls) {
                const bool on = std::find(c.on.begin(), c.on.end(), id) != c.on.end();
                EXPECT_EQ(page->IsItemEnabled(id), on) << "control " << id;
            }
        }
        // "All" counts the events before it stays chosen.
        eventCount = sheet.Calendar().GetEventCount();
        taskDeleteShown = sheet.Tasks().Item(IDC_DELETE_OUTSIDE)->isVisible();
        sheet.PressButton(ui::PSBTN_CANCEL);
    });
    EXPECT_GE(eventCount, 0);
    EXPECT_FALSE(taskDeleteShown);
    EXPECT_TRUE(script_.boxes.empty());
}

TEST_F(SettingsSheetTest, ListPagesRefuseToOpenWithoutTheirList)
{
    StoreAccount(u"Work", u"", false);
    RunSheet([](COptionsPropertySheet& sheet) {
        EXPECT_TRUE(sheet.SetActivePage(1));
        EXPECT_FALSE(sheet.SetActivePage(2));
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        sheet.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Please select a Google task list"});
}

TEST(LargeCalendar, TheWarningRule)
{
    EXPECT_TRUE(COptionsCalendarPage::IsLargeCalendar(1001, 0));
    EXPECT_TRUE(COptionsCalendarPage::IsLargeCalendar(501, 501));
    EXPECT_FALSE(COptionsCalendarPage::IsLargeCalendar(1000, 500));
}

TEST_F(SettingsSheetTest, F1OnTheSheetOpensTheOnlineHelp)
{
    StoreAccount();
    CApp app;
    std::vector<std::string> launched;
    platform::ScopedLaunchHook launches([&](const std::vector<std::string>& argv) {
        launched.push_back(argv.back());
        return true;
    });
    bool handled = false;
    RunSheet([&](COptionsPropertySheet& sheet) {
        // From the focused control, as the user presses it.
        QWidget* target = sheet.focusWidget() ? sheet.focusWidget() : &sheet;
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(target, &f1);
        handled = f1.isAccepted();
        sheet.PressButton(ui::PSBTN_CANCEL);
    });
    EXPECT_TRUE(handled);
    // Without a help file beside the library the online help stands in.
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_NE(launched[0].find("/t/support-wlr?product=qmtr&version="), std::string::npos) << launched[0];
    EXPECT_TRUE(script_.boxes.empty());
}

TEST(GeneralPageLog, AFramedBlockMarksEveryLineOfItsText)
{
    qmtr::test::CapturedLog log;
    COptionsGeneralPage::LogFramedBlock(u"Line one\nLine two", u" (title)");
    const std::string frame(84, '#');
    const std::vector<std::string> expected = {"",    frame, frame, "### Line one\n### Line two (title)",
                                               frame, frame, ""};
    EXPECT_EQ(log.Texts(), expected);
    for (const auto& entry : log.Entries())
        EXPECT_EQ(entry.level, '-');
    // The further line sits under the level mark, with no location of its own.
    EXPECT_NE(log.Text().find("]\r\n" + std::string(21, ' ') + " - ### Line two (title)\r\n"), std::string::npos)
        << log.Text();
}

}  // namespace
