#include "interface/ui/OptionsRangePage.h"

#include "framework/SettingsKeys.h"
#include "interface/Messages.h"
#include "interface/OptionsGlobals.h"
#include "interface/ui/DialogHelpersUi.h"
#include "platform/ui/KitWindows.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Controls under a radio button are indented as far as its text begins.
constexpr int kIndent = 22;

bool IsRanged(int mode) { return mode == kModeFirst || mode == kModeDays; }

}  // namespace

COptionsRangePage::COptionsRangePage(const Texts& texts, const Keys& keys) : PropertyPage(texts.title), keys_(keys)
{
    using namespace platform::ui;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);
    layout->addWidget(Add(IDC_RANGE_TITLE, MakeStatic(texts.groupTitle)));
    layout->addSpacing(4);
    for (int mode = 0; mode < kModeCount; ++mode) {
        const int id = IDC_MODE_ALL + mode;
        auto* radio = Add(id, MakeRadio(texts.modes[static_cast<size_t>(mode)]));
        connect(radio, &QAbstractButton::clicked, this, [this, mode] {
            EnableForMode(mode);
            OnModeChosen(mode);
        });
        layout->addWidget(radio);
        auto* rows = new QGridLayout();
        rows->setContentsMargins(kIndent, 0, 0, 0);
        rows->setHorizontalSpacing(6);
        rows->setColumnStretch(1, 1);
        modeRows_[static_cast<size_t>(mode)] = rows;
        layout->addLayout(rows);
    }
    layout->addSpacing(8);
    layout->addWidget(Add(IDC_DELETE_OUTSIDE, MakeCheck(texts.deleteOutside)));
    layout->addWidget(Add(IDC_RESYNCHRONIZE, MakeCheck(texts.resynchronize)));
    layout->addStretch(1);
    if (!keys_.deleteOutsideShown) {
        EnableItem(IDC_DELETE_OUTSIDE, false);
        ShowItem(IDC_DELETE_OUTSIDE, false);
    }
}

COptionsRangePage::~COptionsRangePage() = default;

void COptionsRangePage::AddDayRow(int mode, int editId, int labelId, const std::u16string& labelText,
                                  const SettingKey& key)
{
    using namespace platform::ui;
    QGridLayout* rows = modeRows_[static_cast<size_t>(mode)];
    const int row = rows->rowCount();
    QLineEdit* edit = Add(editId, MakeEdit(kEditDigits, kDayDigits));
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    QLabel* label = Add(labelId, MakeStatic(labelText));
    label->setBuddy(edit);
    rows->addWidget(edit, row, 0);
    rows->addWidget(label, row, 1);
    dayRows_.push_back(DayRow{mode, editId, labelId, &key, key.Default(SettingsReader::Interface)});
}

void COptionsRangePage::AddModeCheck(int mode, int id, const std::u16string& text)
{
    QGridLayout* rows = modeRows_[static_cast<size_t>(mode)];
    rows->addWidget(Add(id, platform::ui::MakeCheck(text)), rows->rowCount(), 0, 1, 2);
}

void COptionsRangePage::EnableDayRows(int mode)
{
    for (const DayRow& row : dayRows_)
        EnableItems({row.editId, row.labelId}, row.mode == mode);
}

void COptionsRangePage::EnableForMode(int mode)
{
    EnableDayRows(mode);
    if (keys_.deleteOutsideShown)
        EnableItem(IDC_DELETE_OUTSIDE, IsRanged(mode));
    EnableItem(IDC_RESYNCHRONIZE, mode != kModeNone);
}

void COptionsRangePage::LoadSettings()
{
    mode_ = ReadSetting(*keys_.mode, SettingsReader::Interface, accountKey_);
    for (DayRow& row : dayRows_)
        row.value = ReadSetting(*row.key, SettingsReader::Interface, accountKey_);
    deleteOutside_ = ReadSetting(*keys_.deleteOutside, SettingsReader::Interface, accountKey_);
    resync_ = ReadStoredSetting(*keys_.resynchronize, 0, accountKey_);

    CheckMode(mode_);
    for (const DayRow& row : dayRows_)
        SetItemInt(row.editId, row.value);
    if (keys_.deleteOutsideShown)
        CheckItem(IDC_DELETE_OUTSIDE, deleteOutside_ ? platform::ui::kChecked : platform::ui::kUnchecked);
    CheckItem(IDC_RESYNCHRONIZE, resync_ ? platform::ui::kChecked : platform::ui::kUnchecked);
    EnableForMode(mode_);
}

void COptionsRangePage::SaveSettings()
{
    WriteSetting(*keys_.mode, mode_, accountKey_);
    for (const DayRow& row : dayRows_)
        WriteSetting(*row.key, row.value, accountKey_);
    WriteSetting(*keys_.deleteOutside, deleteOutside_, accountKey_);
    WriteSetting(*keys_.resynchronize, resync_, accountKey_);
}

int COptionsRangePage::ReadDayEdit(int id) const
{
    // An unsigned number: digits only, anything past three digits is the most.
    const QString text = platform::ui::ToQString(GetItemText(id)).trimmed();
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok)
        return 0;
    return static_cast<int>(std::min<qulonglong>(value, kMaxDays));
}

int COptionsRangePage::CheckedMode() const
{
    if (IsItemChecked(IDC_MODE_FIRST))
        return kModeFirst;
    if (IsItemChecked(IDC_MODE_DAYS))
        return kModeDays;
    if (IsItemChecked(IDC_MODE_NONE))
        return kModeNone;
    return kModeAll;
}

void COptionsRangePage::CheckMode(int mode) { CheckRadioButton(IDC_MODE_ALL, IDC_MODE_NONE, IDC_MODE_ALL + mode); }

void COptionsRangePage::EnableItems(std::initializer_list<int> ids, bool enable)
{
    for (int id : ids)
        EnableItem(id, enable);
}

int COptionsRangePage::ResyncOnLeave(int mode) const
{
    if (mode == kModeNone || !IsItemChecked(IDC_RESYNCHRONIZE))
        return 0;
    return resync_ != 0 ? resync_ : 1;
}

HWND COptionsRangePage::Owner() { return GetSheet() ? GetSheet()->Handle() : nullptr; }

bool COptionsRangePage::OnInitPage()
{
    ApplyRtlLayout(this);
    LoadSettings();
    if (titleFont_)
        Item(IDC_RANGE_TITLE)->setFont(*titleFont_);
    return true;
}

bool COptionsRangePage::OnSetActive()
{
    if (!IsListChosen()) {
        ShowMessageOfferLogs(NotChosenText(), Owner(), FALSE);
        return false;
    }
    const bool toDataFile = g_nSyncDirection == 2;
    if (toDataFile && !IsItemChecked(IDC_MODE_ALL) && !IsItemChecked(IDC_MODE_NONE))
        CheckMode(kModeAll);
    EnableItems({IDC_MODE_ALL, IDC_MODE_NONE}, true);
    EnableItems({IDC_MODE_FIRST, IDC_MODE_DAYS}, !toDataFile);
    // The day rows and delete-outside box as the loaded mode wants them; off
    // when only the data file is written.
    EnableDayRows(toDataFile ? -1 : mode_);
    if (keys_.deleteOutsideShown)
        EnableItem(IDC_DELETE_OUTSIDE, !toDataFile && IsRanged(mode_));
    return true;
}

bool COptionsRangePage::OnKillActive()
{
    mode_ = CheckedMode();
    for (DayRow& row : dayRows_)
        if (row.mode == mode_)
            row.value = ReadDayEdit(row.editId);
    deleteOutside_ = keys_.deleteOutsideShown && IsItemChecked(IDC_DELETE_OUTSIDE) ? 1 : 0;
    resync_ = ResyncOnLeave(mode_);
    return true;
}

void COptionsRangePage::OnOK() { SaveSettings(); }

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_OptionsRangePage.cpp"
