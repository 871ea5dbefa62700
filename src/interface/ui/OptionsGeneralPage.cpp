#include "interface/ui/OptionsGeneralPage.h"

#include "calendar/StorageMan.h"
#include "framework/FileLocations.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportUtilities.h"
#include "framework/TextConversions.h"
#include "google/GoogleAccountStorage.h"
#include "google/NetworkSettings.h"
#include "interface/GoogleLists.h"
#include "interface/Messages.h"
#include "interface/OptionsGlobals.h"
#include "interface/ui/AuthorizationDialog.h"
#include "interface/ui/DialogHelpersUi.h"
#include "interface/ui/GoogleListDlg.h"
#include "interface/ui/ItemTypesDlg.h"
#include "platform/Format.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"
#include "support/ShellHelpers.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMinPeriod = 1;
constexpr int kMaxPeriod = 1440;
constexpr uint32_t kHttpUnauthorized = 401;

// A name that begins with a line feed marks a choice that cannot be used.
bool IsUnusableName(const WString& name) { return !name.empty() && name.front() == u'\n'; }

// What the grant leaves out, for the account state and the message after a grant.
struct GrantFacts {
    bool calendar;
    bool tasks;
};

GrantFacts GrantOf(const CServiceGCal& service)
{
    return {service.IsScopeGranted(GoogleScope::Calendar), service.IsScopeGranted(GoogleScope::Tasks)};
}

// A group heading: its bold text with an etched line to the end of the row.
QWidget* MakeHeading(platform::ui::ControlMap& map, int id, const std::u16string& text)
{
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(map.Add(id, platform::ui::MakeStatic(text)));
    layout->addWidget(platform::ui::MakeEtchedLine(), 1);
    return row;
}

}  // namespace

COptionsGeneralPage::COptionsGeneralPage() : PropertyPage(u"General")
{
    setObjectName(QStringLiteral("OptionsGeneralPage"));
    using namespace platform::ui;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 12);
    layout->setSpacing(4);

    layout->addWidget(MakeHeading(*this, IDC_GEN_HEADING_FILE, u"Veltrane Data File"));
    layout->addWidget(MakeStatic(u"Veltrane data file to synchronize:"));
    layout->addWidget(Add(IDC_GEN_DATA_FILE, MakeEdit(kEditReadOnly)));

    layout->addWidget(MakeHeading(*this, IDC_GEN_HEADING_ACCOUNT, u"Google Account"));
    auto* account = new QGridLayout();
    account->setHorizontalSpacing(6);
    account->setColumnStretch(0, 1);
    account->addWidget(MakeStatic(u"Google calendar to synchronize:"), 0, 0, 1, 2);
    account->addWidget(Add(IDC_GEN_CALENDAR, MakeEdit(kEditReadOnly)), 1, 0);
    account->addWidget(Add(IDC_GEN_SELECT_CALENDAR, MakeButton(u"&Select Calendar...")), 1, 1);
    account->addWidget(MakeStatic(u"Google task list to synchronize:"), 2, 0, 1, 2);
    account->addWidget(Add(IDC_GEN_TASK_LIST, MakeEdit(kEditReadOnly)), 3, 0);
    account->addWidget(Add(IDC_GEN_SELECT_TASK_LIST, MakeButton(u"Select Task &List...")), 3, 1);
    account->addWidget(Add(IDC_GEN_ACCOUNT_STATE, MakeEdit(kEditReadOnly)), 4, 0);
    account->addWidget(Add(IDC_GEN_GRANT, MakeButton(u"G&rant Access...")), 4, 1);
    layout->addLayout(account);

    layout->addWidget(MakeHeading(*this, IDC_GEN_HEADING_OPTIONS, u"Sync Options"));
    QComboBox* direction = Add(IDC_GEN_DIRECTION, MakeDropList());
    for (const char16_t* text :
         {u"2-way synchronization", u"1-way: Veltrane items to Google", u"1-way: Google items to Veltrane"})
        AddComboItem(direction, text);
    layout->addWidget(direction);
    auto* autoRow = new QHBoxLayout();
    autoRow->addWidget(Add(IDC_GEN_AUTO_SYNC, MakeCheck(u"&Automatically synchronize data every")));
    QLineEdit* period = Add(IDC_GEN_PERIOD, MakeEdit(kEditDigits, 4));
    period->setFixedWidth(period->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
    autoRow->addWidget(period);
    autoRow->addWidget(Add(IDC_GEN_MINUTES, MakeStatic(u"minutes")));
    autoRow->addStretch(1);
    layout->addLayout(autoRow);

    layout->addWidget(MakeHeading(*this, IDC_GEN_HEADING_FILTERS, u"Filters"));
    auto* filters = new QHBoxLayout();
    filters->addWidget(Add(IDC_GEN_ITEM_TYPES, MakeButton(u"Synchronize Item &Types...")));
    filters->addStretch(1);
    layout->addLayout(filters);
    layout->addWidget(Add(IDC_GEN_HIDDEN, MakeCheck(u"Synchronize &hidden items with Google")));

    layout->addWidget(MakeHeading(*this, IDC_GEN_HEADING_CONFLICTS, u"Conflict Resolution"));
    auto* conflicts = new QHBoxLayout();
    conflicts->addWidget(Add(IDC_GEN_LATEST_WINS, MakeRadio(u"Lat&est wins")));
    conflicts->addWidget(Add(IDC_GEN_DATA_FILE_WINS, MakeRadio(u"&Veltrane wins")));
    conflicts->addWidget(Add(IDC_GEN_GOOGLE_WINS, MakeRadio(u"&Google wins")));
    conflicts->addStretch(1);
    layout->addLayout(conflicts);
    layout->addStretch(1);
    auto* bottom = new QHBoxLayout();
    bottom->addWidget(Add(IDC_GEN_VIEW_LOG, MakeButton(u"View L&og")));
    bottom->addStretch(1);
    layout->addLayout(bottom);

    auto clicked = [this](int id, void (COptionsGeneralPage::*handler)()) {
        connect(ItemAs<QAbstractButton>(id), &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    clicked(IDC_GEN_AUTO_SYNC, &COptionsGeneralPage::OnAutoSyncCheck);
    clicked(IDC_GEN_GRANT, &COptionsGeneralPage::OnGrantAccess);
    clicked(IDC_GEN_SELECT_CALENDAR, &COptionsGeneralPage::OnSelectCalendar);
    clicked(IDC_GEN_SELECT_TASK_LIST, &COptionsGeneralPage::OnSelectTaskList);
    clicked(IDC_GEN_ITEM_TYPES, &COptionsGeneralPage::OnItemTypes);
    clicked(IDC_GEN_VIEW_LOG, &COptionsGeneralPage::OnViewLog);
    connect(direction, &QComboBox::activated, this, [this] { OnSyncDirectionChange(); });
    connect(period, &QLineEdit::editingFinished, this, [this] { OnPeriodKillFocus(); });
}

COptionsGeneralPage::~COptionsGeneralPage() = default;

HWND COptionsGeneralPage::Owner() { return GetSheet() ? GetSheet()->Handle() : nullptr; }

void COptionsGeneralPage::Focus(int id)
{
    if (QWidget* w = Item(id))
        w->setFocus();
}

void COptionsGeneralPage::LoadSettings()
{
    using namespace settings;
    autoSync_ = ReadStoredSetting(BA, BA.interfaceDefault) >= 2 ? 2 : 0;
    period_ = ReadSetting(Period, SettingsReader::Interface);
    syncDirection_ = ReadSetting(SDIR, SettingsReader::Interface, accountKey_);
    syncHidden_ = ReadSetting(Hidden, SettingsReader::Interface, accountKey_);
    conflicts_ = ReadSetting(Conflicts, SettingsReader::Interface, accountKey_);
    logPath_ = GetLogFilePath(0);
    if (const HRESULT hr = LoadNetworkSettings(service_); FAILED(hr))
        LOG_ERROR(hr);
    const WString accountText = account_.accountText;
    account_ = CGoogleAccountInfo();
    account_.accountText = accountText;
    accessGranted_ = 0;
    accessRefused_ = false;
    if (!accountKey_.empty()) {
        CGoogleAccountInfo stored;
        if (!ReadAccountRecord(accountKey_, stored)) {
            LOG_ERROR(E_AUTHORIZATION_FAILED);
        } else if (stored.IsRefreshTokenRefused()) {
            // Google refused the grant: access is to be granted again, and the choices stay for it.
            LOG_LINE(u"refresh token refused", LOG_LEVEL_WARNING);
            account_ = stored;
            accessRefused_ = true;
        } else {
            account_ = stored;
            service_.SetTokens(account_.accessToken, account_.refreshToken);
            service_.SetGrantedScopes(WideToAnsi(account_.grantedScopes));
            accessGranted_ = 1;
        }
    }
    ShowAccountState();
}

bool COptionsGeneralPage::OnInitPage()
{
    using namespace platform::ui;
    ApplyRtlLayout(this);
    LoadSettings();
    if (db_ && db_->IsOpen())
        SetItemText(IDC_GEN_DATA_FILE, db_->GetPath());
    ItemAs<QComboBox>(IDC_GEN_DIRECTION)->setCurrentIndex(syncDirection_);
    CheckItem(IDC_GEN_AUTO_SYNC, autoSync_ >= 2 ? kChecked : kUnchecked);
    SetItemInt(IDC_GEN_PERIOD, period_);
    EnableItem(IDC_GEN_PERIOD, autoSync_ >= 2);
    CheckItem(IDC_GEN_HIDDEN, syncHidden_ ? kChecked : kUnchecked);
    CheckRadioButton(IDC_GEN_LATEST_WINS, IDC_GEN_GOOGLE_WINS,
                     conflicts_ == 1   ? IDC_GEN_DATA_FILE_WINS
                     : conflicts_ == 2 ? IDC_GEN_GOOGLE_WINS
                                       : IDC_GEN_LATEST_WINS);
    EnableItem(IDC_GEN_VIEW_LOG, FileExists(logPath_));
    for (int id : {IDC_GEN_HEADING_FILE, IDC_GEN_HEADING_FILTERS, IDC_GEN_HEADING_CONFLICTS, IDC_GEN_HEADING_ACCOUNT,
                   IDC_GEN_HEADING_OPTIONS})
        if (headingFont_)
            Item(id)->setFont(*headingFont_);
    OnSyncDirectionChange();
    return true;
}

void COptionsGeneralPage::ShowAccountState()
{
    EnableItem(IDC_GEN_SELECT_CALENDAR, accessGranted_ != 0);
    EnableItem(IDC_GEN_SELECT_TASK_LIST, accessGranted_ != 0);
    WString calendar;
    WString taskList;
    if (accessGranted_) {
        const GrantFacts grant = GrantOf(service_);
        SetItemText(IDC_GEN_ACCOUNT_STATE, grant.calendar == grant.tasks ? u"Access granted"
                                           : grant.calendar              ? u"Access granted to Google Calendar only"
                                                                         : u"Access granted to Google Tasks only");
        if (!IsUnusableName(account_.calendarName))
            calendar = account_.calendarName;
        if (!IsUnusableName(account_.taskListName))
            taskList = account_.taskListName;
    } else {
        SetItemText(IDC_GEN_ACCOUNT_STATE,
                    accessRefused_ ? u"Access expired or removed. Click Grant Access..." : u"Click Grant Access...");
    }
    EnableItem(IDC_GEN_ACCOUNT_STATE, accessGranted_ != 0);
    g_bCalendarChosen = calendar.empty() ? 0 : 1;
    g_bTaskListChosen = taskList.empty() ? 0 : 1;
    SetItemText(IDC_GEN_CALENDAR, calendar);
    EnableItem(IDC_GEN_CALENDAR, !calendar.empty());
    SetItemText(IDC_GEN_TASK_LIST, taskList);
    EnableItem(IDC_GEN_TASK_LIST, !taskList.empty());
}

void COptionsGeneralPage::OnGrantAccess()
{
    WString accessToken;
    WString refreshToken;
    service_.GetTokens(accessToken, refreshToken);
    if (RunAuthorizationDialog(service_, Owner()) != IDOK) {
        service_.SetTokens(accessToken, refreshToken);
        return;
    }
    // A list the grant leaves out cannot be read.
    const GrantFacts grant = GrantOf(service_);
    if (!account_.calendarId.empty() && grant.calendar)
        FetchCalendarList();
    if (!account_.taskListId.empty() && grant.tasks)
        FetchTaskLists();
    LOG_INFO(u"Authorization OK");
    accessGranted_ = 1;
    accessRefused_ = false;
    modified_ = 1;
    ShowAccountState();
    std::u16string text = u"Access granted.";
    if (grant.calendar != grant.tasks) {
        const char16_t* missing = grant.calendar ? u"Google Tasks" : u"Google Calendar";
        LOG_LINE(WString(u"Authorization OK without ") + missing, LOG_LEVEL_WARNING);
        text += platform::FormatW(
            u"\n\nThe permission for %s was left unticked: %s will not be synchronized. To "
            u"synchronize them, click \"Grant Access...\" again and allow %s.",
            missing, grant.calendar ? u"your tasks" : u"your events", missing);
    }
    if (account_.calendarId.empty() && account_.taskListId.empty()) {
        LOG_LINE(u"Authorization OK: no calendar or task list", LOG_LEVEL_WARNING);
        text += u"\n\nPlease select a calendar or task list.";
    }
    ShowInfoMessage(text, Owner());
    Focus(IDC_GEN_SELECT_CALENDAR);
}

void COptionsGeneralPage::FetchCalendarList()
{
    GoogleListReply reply;
    if (FAILED(LoadGoogleList(service_, GoogleListKind::Calendars, reply)))
        return;
    // A list that could not be read to its end may hold the choice further on.
    if (!reply.complete) {
        LOG_ERROR(E_JSON_PARSE_FAILED);
        return;
    }
    bool found = false;
    for (const GoogleListEntry& entry : reply.entries) {
        if (entry.primary) {
            LOG_INFO(entry.id);
            account_.accountText = entry.id;
        }
        if (IsSameTextNoCase(entry.id, account_.calendarId)) {
            account_.calendarName = entry.name.empty() ? entry.id : entry.name;
            found = true;
        }
    }
    if (!found) {
        LOG_LINE(u"calendar not found: " + account_.calendarId, LOG_LEVEL_WARNING);
        account_.calendarId.clear();
        account_.calendarName.clear();
    }
}

void COptionsGeneralPage::FetchTaskLists()
{
    GoogleListReply reply;
    if (FAILED(LoadGoogleList(service_, GoogleListKind::TaskLists, reply)))
        return;
    if (!reply.complete) {
        LOG_ERROR(E_JSON_PARSE_FAILED);
        return;
    }
    const auto match = std::find_if(reply.entries.begin(), reply.entries.end(), [this](const GoogleListEntry& entry) {
        return IsSameTextNoCase(entry.id, account_.taskListId);
    });
    if (match == reply.entries.end()) {
        LOG_LINE(u"task list not found: " + account_.taskListId, LOG_LEVEL_WARNING);
        account_.taskListId.clear();
        account_.taskListName.clear();
        return;
    }
    account_.taskListName = match->name.empty() ? match->id : match->name;
}

void COptionsGeneralPage::OnSelectCalendar()
{
    CGoogleCalendarListDlg picker(&service_, &account_.calendarId, nullptr);
    if (picker.DoModal() == IDOK) {
        if (!IsSameTextNoCase(picker.GetId(), account_.calendarId))
            listChanged_ = modified_ = 1;
        LOG_INFO(picker.GetName().empty() ? WString(u"<default>") : picker.GetName());
        account_.accountText = picker.GetPrimaryId();
        account_.calendarId = picker.GetId();
        account_.calendarName = picker.GetName().empty() ? picker.GetId() : picker.GetName();
        SetItemText(IDC_GEN_CALENDAR, account_.calendarName);
        EnableItem(IDC_GEN_CALENDAR, true);
        g_bCalendarChosen = account_.calendarName.empty() ? 0 : 1;
    } else if (picker.GetResult() != S_OK && (picker.GetStatus() & 0xFFFFFF) == kHttpUnauthorized) {
        accessGranted_ = 0;
        Focus(IDC_GEN_CALENDAR);
        ShowAccountState();
    }
}

void COptionsGeneralPage::OnSelectTaskList()
{
    CGoogleTasksListDlg picker(&service_, &account_.taskListId, nullptr);
    if (picker.DoModal() == IDOK) {
        if (!IsSameTextNoCase(picker.GetId(), account_.taskListId))
            listChanged_ = modified_ = 1;
        LOG_INFO(picker.GetName().empty() ? WString(u"<default>") : picker.GetName());
        account_.taskListId = picker.GetId();
        account_.taskListName = picker.GetName().empty() ? picker.GetId() : picker.GetName();
        SetItemText(IDC_GEN_TASK_LIST, account_.taskListName);
        EnableItem(IDC_GEN_TASK_LIST, true);
        g_bTaskListChosen = account_.taskListName.empty() ? 0 : 1;
    } else if (picker.GetResult() != S_OK && (picker.GetStatus() & 0xFFFFFF) == kHttpUnauthorized) {
        accessGranted_ = 0;
        Focus(IDC_GEN_TASK_LIST);
        ShowAccountState();
    }
}

void COptionsGeneralPage::OnSyncDirectionChange()
{
    const int direction = ItemAs<QComboBox>(IDC_GEN_DIRECTION)->currentIndex();
    g_nSyncDirection = direction;
    const bool open = db_ && db_->IsOpen();
    EnableItem(IDC_GEN_ITEM_TYPES, open && direction != 2);
    EnableItem(IDC_GEN_HIDDEN, open && direction != 2);
    for (int id : {IDC_GEN_LATEST_WINS, IDC_GEN_DATA_FILE_WINS, IDC_GEN_GOOGLE_WINS})
        EnableItem(id, direction == 0);
}

void COptionsGeneralPage::OnAutoSyncCheck() { EnableItem(IDC_GEN_PERIOD, IsItemChecked(IDC_GEN_AUTO_SYNC) != 0); }

void COptionsGeneralPage::OnPeriodKillFocus()
{
    const int typed = GetItemInt(IDC_GEN_PERIOD);
    const int clamped = std::clamp(typed, kMinPeriod, kMaxPeriod);
    if (clamped != typed || GetItemText(IDC_GEN_PERIOD).empty())
        SetItemInt(IDC_GEN_PERIOD, clamped);
}

void COptionsGeneralPage::LogFramedBlock(const WString& text, const WString& title)
{
    const WString frame(84, u'#');
    WString block = u"### ";
    for (char16_t c : text + title) {
        block.push_back(c);
        if (c == u'\n')
            block += u"### ";
    }
    for (const WString& line : {WString(), frame, frame, block, frame, frame, WString()})
        LOG_LINE(line, LOG_LEVEL_INFO);
}

void COptionsGeneralPage::DisableAutoSync()
{
    CheckItem(IDC_GEN_AUTO_SYNC, platform::ui::kUnchecked);
    OnAutoSyncCheck();
}

void COptionsGeneralPage::OnItemTypes()
{
    if (!db_ || !db_->IsOpen()) {
        ReportSyncError(LOG_ERROR(E_INVALID_VALUE), Owner(), FALSE, FALSE);
        return;
    }
    CItemTypesDlg dialog(db_, itemTypes_, Owner());
    dialog.RunModal();
}

void COptionsGeneralPage::OnViewLog()
{
    if (!FileExists(logPath_)) {
        LOG_INFO(logPath_);
        ShowMessageOfferLogs(u"The file does not exist.\n\n" + logPath_, Owner(), FALSE);
        return;
    }
    OpenTextFileInEditor(logPath_);
}

bool COptionsGeneralPage::OnKillActive()
{
    if (!accessGranted_) {
        ShowMessageOfferLogs(u"Please grant access to your Google Account.", Owner(), FALSE);
        return false;
    }
    if (account_.calendarId.empty() && account_.taskListId.empty()) {
        LOG_ERROR(E_INVALID_VALUE);
        Focus(IDC_GEN_SELECT_CALENDAR);
        ShowMessageOfferLogs(u"Please select a calendar or task list.", Owner(), FALSE);
        return false;
    }
    if (IsUnusableName(account_.calendarName)) {
        LOG_ERROR(E_INVALID_VALUE);
        Focus(IDC_GEN_SELECT_CALENDAR);
        ShowMessageOfferLogs(u"Please select a Google calendar.", Owner(), FALSE);
        return false;
    }
    if (IsUnusableName(account_.taskListName)) {
        LOG_ERROR(E_INVALID_VALUE);
        Focus(IDC_GEN_SELECT_TASK_LIST);
        ShowMessageOfferLogs(u"Please select a Google task list.", Owner(), FALSE);
        return false;
    }
    auto* combo = ItemAs<QComboBox>(IDC_GEN_DIRECTION);
    const int direction = combo->currentIndex();
    if (direction < 0 || direction >= combo->count()) {
        ShowMessageOfferLogs(u"Please select sync direction.", Owner(), FALSE);
        return false;
    }
    syncDirection_ = direction == 1 || direction == 2 ? direction : 0;
    autoSync_ = IsItemChecked(IDC_GEN_AUTO_SYNC) ? 2 : 0;
    OnPeriodKillFocus();
    period_ = std::clamp(GetItemInt(IDC_GEN_PERIOD), kMinPeriod, kMaxPeriod);
    syncHidden_ = IsItemChecked(IDC_GEN_HIDDEN) ? 1 : 0;
    const int checked = GetCheckedRadioButton(IDC_GEN_LATEST_WINS, IDC_GEN_GOOGLE_WINS);
    conflicts_ = checked == IDC_GEN_DATA_FILE_WINS ? 1 : checked == IDC_GEN_GOOGLE_WINS ? 2 : 3;
    return true;
}

bool COptionsGeneralPage::SaveSettings()
{
    using namespace settings;
    account_.accountKey = accountKey_;
    service_.GetTokens(account_.accessToken, account_.refreshToken);
    account_.grantedScopes = AnsiToCString(service_.GetGrantedScopes());
    if (FAILED(SaveAccountRecord(account_))) {
        LOG_ERROR(E_FAIL);
        return false;
    }
    WriteSetting(BA, autoSync_);
    WriteSetting(Period, period_);
    WriteSettingText(Path, db_ ? db_->GetPath() : WString(), accountKey_);
    WriteSetting(SDIR, syncDirection_, accountKey_);
    WriteSetting(Hidden, syncHidden_, accountKey_);
    WriteSetting(Conflicts, conflicts_, accountKey_);
    LOG_INFO(u"OK");
    if (listChanged_ && db_)
        db_->SetTypeTime(2, FILETIME{});
    return true;
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_OptionsGeneralPage.cpp"
