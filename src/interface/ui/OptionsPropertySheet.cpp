#include "interface/ui/OptionsPropertySheet.h"

#include "calendar/StorageMan.h"
#include "framework/FileLocations.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "interface/App.h"
#include "interface/Messages.h"
#include "interface/OptionsGlobals.h"
#include "interface/ui/DialogHelpersUi.h"
#include "platform/ui/MessageBox.h"

#include <QPointer>
#include <QTimer>

namespace {

// Diagnostic Mode stored as 10 is on and cannot be switched off here.
constexpr int kDiagnosticLocked = 10;

}  // namespace

COptionsPropertySheet::COptionsPropertySheet(CDbManager* db, CItemTypeMan* itemTypes, const std::u16string& caption,
                                             HWND parent, int firstPage)
    : PropertySheet(parent, caption, firstPage),
      general_(new COptionsGeneralPage()),
      calendar_(new COptionsCalendarPage()),
      tasks_(new COptionsTaskPage()),
      db_(db),
      itemTypes_(itemTypes)
{
    setObjectName(QStringLiteral("SettingsSheet"));
    ResetOptionsGlobals();
    AddPage(general_);
    AddPage(calendar_);
    AddPage(tasks_);
}

COptionsPropertySheet::~COptionsPropertySheet() = default;

bool COptionsPropertySheet::OnInitDialog()
{
    boldFont_ = font();
    boldFont_.setWeight(QFont::Bold);
    general_->SetHeadingFont(&boldFont_);
    calendar_->SetTitleFont(&boldFont_);
    tasks_->SetTitleFont(&boldFont_);
    general_->SetManagers(db_, itemTypes_);
    calendar_->SetDbManager(db_);
    tasks_->SetDbManager(db_);
    if (db_ && db_->IsOpen()) {
        const WString key = MakeAccountKey(db_->GetPath());
        general_->SetAccountKey(key);
        calendar_->SetAccountKey(key);
        tasks_->SetAccountKey(key);
    }
    const bool result = PropertySheet::OnInitDialog();
    ApplyRtlLayout(this);

    const int diagnostic = ReadStoredSetting(settings::GSDM, 0);
    AddSystemMenuCommand(IDM_DIAGNOSTIC_MODE, u"&Diagnostic Mode");
    CheckSystemMenuCommand(IDM_DIAGNOSTIC_MODE, diagnostic != 0);
    EnableSystemMenuCommand(IDM_DIAGNOSTIC_MODE, diagnostic != kDiagnosticLocked);

    if (g_bFirstShow) {
        g_bFirstShow = 0;
        // Once the sheet is on screen.
        QPointer<COptionsPropertySheet> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->isVisible())
                return;
            platform::ui::BringToForeground(self->Handle());
            self->OnNoDataFile();
        });
    }
    return result;
}

void COptionsPropertySheet::OnNoDataFile()
{
    if (db_ && db_->IsOpen())
        return;
    ShowMessageOfferLogs(u"Please open the calendar data file you want to synchronize with Google and try again.",
                         Handle(), FALSE);
    OnCancel();
}

void COptionsPropertySheet::OnOK()
{
    if (platform::ui::PropertyPage* active = GetActivePage(); active && !active->OnKillActive())
        return;
    if (ReadSetting(settings::VSM, SettingsReader::Interface) != 0 && calendar_->GetEventCount() < 0 &&
        calendar_->IsSyncAllAppointments() && calendar_->ConfirmLargeCalendar(Handle()) == 1) {
        SetActivePage(1);
        calendar_->SelectPastAndFuture();
        return;
    }
    if (general_->GetAutoSync() >= 2 && calendar_->GetMode() == kModeNone && tasks_->GetMode() == kModeNone) {
        LOG_LINE(u"automatic synchronization off: nothing to synchronize", LOG_LEVEL_ERROR);
        general_->SetAutoSync(0);
    }
    if (!general_->SaveSettings()) {
        ShowStopMessageOfferLogs(u"Unable to save settings.", Handle(), FALSE);
        return;
    }
    for (int i = 0; i < GetPageCount(); ++i)
        if (GetPage(i)->IsInitialized() && GetPage(i) != general_)
            GetPage(i)->OnOK();
    EndDialog(IDOK);
    if (db_)
        db_->SetChangeFlags(1, 0, TRUE);
}

void COptionsPropertySheet::OnCancel()
{
    if (general_->IsModified()) {
        const int answer = ShowMessageBox(Handle(), u"Do you want to save changes?", GetProductString(PS_PRODUCT_NAME),
                                          MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDYES)
            OnOK();
        else if (answer == IDNO)
            EndDialog(IDCANCEL);
        return;
    }
    EndDialog(IDCANCEL);
}

void COptionsPropertySheet::OnSysCommand(int id)
{
    if (!isEnabled() || (id & ~0xF) != IDM_DIAGNOSTIC_MODE)
        return;
    const bool wasOn = IsSystemMenuCommandChecked(IDM_DIAGNOSTIC_MODE);
    WriteSetting(settings::GSDM, wasOn ? 0 : 1);
    CheckSystemMenuCommand(IDM_DIAGNOSTIC_MODE, !wasOn);
    if (wasOn) {
        if (IsAppLogOpen())
            LOG_INFO(u"Standard Mode");
        return;
    }
    general_->DisableAutoSync();
    LOG_INFO(u"Diagnostic Mode");
    general_->GetService().SetTraceFlags(kDiagnosticTraceFlags);
    general_->GetService().OpenLog(GetLogFilePath(1));
}

void COptionsPropertySheet::OnCommand(int id)
{
    if (id != platform::ui::ID_HELP) {
        PropertySheet::OnCommand(id);
        return;
    }
    if (CApp* app = GetApp())
        app->ShowHelp(0, 0);
}

bool COptionsPropertySheet::OnHelpInfo()
{
    SendCommand(platform::ui::ID_HELP);
    return true;
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_OptionsPropertySheet.cpp"
