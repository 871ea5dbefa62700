#pragma once

// The "General" page of the settings sheet: the data file being set up, the
// Google account's grant, the chosen calendar and task list (through the
// pickers), the direction, automatic synchronization and its interval, hidden
// items and the conflict rule; it opens the Item Types dialog and the log.
// The page owns the service object that every Google request of the sheet
// goes through, and its own copy of the data file's account record; the
// sheet's OK stores them.

#include "google/GoogleAccountInfo.h"
#include "google/ServiceGCal.h"
#include "platform/Text.h"
#include "platform/ui/PropertySheet.h"

class CDbManager;
class CItemTypeMan;
class QFont;

inline constexpr int IDD_OPTIONS_GENERAL = 160;
inline constexpr int IDC_GEN_HEADING_FILE = 1022;
inline constexpr int IDC_GEN_HEADING_FILTERS = 1026;
inline constexpr int IDC_GEN_HEADING_CONFLICTS = 1023;
inline constexpr int IDC_GEN_HEADING_ACCOUNT = 1024;
inline constexpr int IDC_GEN_HEADING_OPTIONS = 1025;
inline constexpr int IDC_GEN_DATA_FILE = 1118;
inline constexpr int IDC_GEN_CALENDAR = 13024;
inline constexpr int IDC_GEN_SELECT_CALENDAR = 1054;
inline constexpr int IDC_GEN_ACCOUNT_STATE = 13031;
inline constexpr int IDC_GEN_GRANT = 13023;
inline constexpr int IDC_GEN_DIRECTION = 13028;
inline constexpr int IDC_GEN_AUTO_SYNC = 13029;
inline constexpr int IDC_GEN_PERIOD = 13020;
inline constexpr int IDC_GEN_MINUTES = 13030;
inline constexpr int IDC_GEN_ITEM_TYPES = 13019;
inline constexpr int IDC_GEN_HIDDEN = 1187;
inline constexpr int IDC_GEN_LATEST_WINS = 1084;
inline constexpr int IDC_GEN_DATA_FILE_WINS = 1085;
inline constexpr int IDC_GEN_GOOGLE_WINS = 1086;
inline constexpr int IDC_GEN_VIEW_LOG = 1052;
inline constexpr int IDC_GEN_TASK_LIST = 13025;
inline constexpr int IDC_GEN_SELECT_TASK_LIST = 1055;

class COptionsGeneralPage : public platform::ui::PropertyPage {
    Q_OBJECT
public:
    COptionsGeneralPage();
    ~COptionsGeneralPage() override;

    // Set by the sheet before the page is shown.
    void SetManagers(CDbManager* db, CItemTypeMan* itemTypes)
    {
        db_ = db;
        itemTypes_ = itemTypes;
    }
    void SetHeadingFont(const QFont* font) { headingFont_ = font; }
    void SetAccountKey(const WString& key) { accountKey_ = key; }

    // Stores the account record and the page's values; false (nothing else
    // written) when the account record cannot be stored.
    bool SaveSettings();
    // Unchecks automatic synchronization and so disables its minutes.
    void DisableAutoSync();
    // While set, Cancel and Close ask whether to save.
    bool IsModified() const { return modified_ != 0; }
    int GetAutoSync() const { return autoSync_; }
    void SetAutoSync(int value) { autoSync_ = value; }
    CServiceGCal& GetService() { return service_; }
    const CGoogleAccountInfo& GetAccount() const { return account_; }
    bool IsAccessGranted() const { return accessGranted_ != 0; }

    bool OnInitPage() override;
    bool OnKillActive() override;

    // Button handlers, as the buttons run them.
    void OnGrantAccess();
    void OnSelectCalendar();
    void OnSelectTaskList();
    void OnItemTypes();
    void OnViewLog();
    void OnSyncDirectionChange();
    void OnAutoSyncCheck();
    void OnPeriodKillFocus();

    // Sets a text apart in the log: a frame of '#' lines around it, each of
    // its lines marked "### ".
    static void LogFramedBlock(const WString& text, const WString& title);

private:
    void LoadSettings();
    void ShowAccountState();
    // The names of the chosen calendar and task list, read again after a grant.
    void FetchCalendarList();
    void FetchTaskLists();
    HWND Owner();
    void Focus(int id);

    CDbManager* db_ = nullptr;
    CItemTypeMan* itemTypes_ = nullptr;
    const QFont* headingFont_ = nullptr;
    CGoogleAccountInfo account_;
    WString accountKey_;
    WString logPath_;
    int syncDirection_ = 0;
    int autoSync_ = 2;
    int period_ = 5;
    int syncHidden_ = 1;
    int conflicts_ = 3;
    int accessGranted_ = 0;
    // Google refused the stored grant.
    bool accessRefused_ = false;
    int listChanged_ = 0;
    int modified_ = 0;
    CServiceGCal service_;
};
