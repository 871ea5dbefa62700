#include "interface/ui/OptionsTaskPage.h"

#include "framework/SettingsKeys.h"
#include "interface/OptionsGlobals.h"

COptionsTaskPage::COptionsTaskPage()
    : COptionsRangePage(Texts{u"Task List",
                              u"Task List Synchronization",
                              {u"Synchronize &all tasks", u"Synchronize only incomplete &tasks", u"Synchronize &only",
                               u"&Don't synchronize"},
                              u"Delete items from Google if they don't meet the conditions above",
                              u"&Resynchronize all tasks"})
{
    setObjectName(QStringLiteral("OptionsTaskPage"));
    AddDayRow(kModeDays, IDC_TASK_PAST, IDC_LABEL_PRIOR, u"past &days of active tasks");
    AddDayRow(kModeDays, IDC_TASK_FUTURE, IDC_LABEL_AFTER, u"&future days of active tasks");
    EnableItem(IDC_DELETE_OUTSIDE, false);
    ShowItem(IDC_DELETE_OUTSIDE, false);
}

void COptionsTaskPage::LoadSettings()
{
    using namespace settings;
    const WString& key = AccountKey();
    mode_ = ReadSetting(MT, SettingsReader::Interface, key);
    past_ = ReadSetting(TPast, SettingsReader::Interface, key);
    future_ = ReadSetting(TFuture, SettingsReader::Interface, key);
    deleteOutside_ = ReadStoredSetting(DOT, 0, key);
    resync_ = ReadStoredSetting(SAT, 0, key);

    CheckMode(mode_);
    SetItemInt(IDC_TASK_PAST, past_);
    SetItemInt(IDC_TASK_FUTURE, future_);
    EnableDayControls(mode_ == kModeDays);
    CheckItem(IDC_RESYNCHRONIZE, resync_ ? platform::ui::kChecked : platform::ui::kUnchecked);
    EnableItem(IDC_RESYNCHRONIZE, mode_ != kModeNone);
}

void COptionsTaskPage::SaveSettings()
{
    using namespace settings;
    const WString& key = AccountKey();
    WriteSetting(MT, mode_, key);
    WriteSetting(TPast, past_, key);
    WriteSetting(TFuture, future_, key);
    WriteSetting(DOT, deleteOutside_, key);
    WriteSetting(SAT, resync_, key);
}

void COptionsTaskPage::EnableDayControls(bool enable)
{
    EnableItems({IDC_TASK_PAST, IDC_TASK_FUTURE, IDC_LABEL_PRIOR, IDC_LABEL_AFTER}, enable);
}

void COptionsTaskPage::OnModeClicked(int id)
{
    EnableDayControls(id == IDC_MODE_DAYS);
    EnableItem(IDC_RESYNCHRONIZE, id != IDC_MODE_NONE);
}

void COptionsTaskPage::EnableOnActivate(bool allowed) { EnableDayControls(allowed && mode_ == kModeDays); }

void COptionsTaskPage::ReadOnLeave(int mode)
{
    if (mode == kModeDays) {
        past_ = ReadDayEdit(IDC_TASK_PAST);
        future_ = ReadDayEdit(IDC_TASK_FUTURE);
    }
    deleteOutside_ = 0;
}

bool COptionsTaskPage::IsListChosen() const { return g_bTaskListChosen != 0; }

std::u16string COptionsTaskPage::NotChosenText() const { return u"Please select a Google task list"; }
