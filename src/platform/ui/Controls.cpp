#include "platform/ui/Controls.h"

#include "platform/ui/KitWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

namespace platform::ui {

namespace {
constexpr int kDataRole = Qt::UserRole;
}  // namespace

void ControlMap::Register(int id, QWidget* widget)
{
    if (!widget)
        return;
    widget->setProperty(kControlIdProperty, id);
    controls_[id] = widget;
}

QWidget* ControlMap::Item(int id) const
{
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

std::vector<int> ControlMap::GetControlIds() const
{
    std::vector<int> ids;
    for (const auto& [id, widget] : controls_)
        ids.push_back(id);
    return ids;
}

int ControlMap::IdOf(const QObject* widget)
{
    if (!widget)
        return 0;
    const QVariant id = widget->property(kControlIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

std::u16string ControlMap::GetItemText(int id) const
{
    QWidget* w = Item(id);
    if (auto* label = qobject_cast<QLabel*>(w))
        return FromQString(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return FromQString(button->text());
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return FromQString(edit->text());
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return FromQString(combo->currentText());
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return FromQString(group->title());
    return {};
}

void ControlMap::SetItemText(int id, const std::u16string& text)
{
    QWidget* w = Item(id);
    const QString q = ToQString(text);
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(q);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(q);
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(q);
    else if (auto* combo = qobject_cast<QComboBox*>(w))
        combo->setCurrentIndex(combo->findText(q));
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setTitle(q);
}

int ControlMap::GetItemInt(int id, bool* ok) const
{
    bool converted = false;
    const int value = ToQString(GetItemText(id)).trimmed().toInt(&converted);
    if (ok)
        *ok = converted;
    return converted ? value : 0;
}

void ControlMap::SetItemInt(int id, int value) { SetItemText(id, FromQString(QString::number(value))); }

void ControlMap::EnableItem(int id, bool enable)
{
    if (QWidget* w = Item(id))
        w->setEnabled(enable);
}

bool ControlMap::IsItemEnabled(int id) const
{
    QWidget* w = Item(id);
    return w && w->isEnabled();
}

void ControlMap::ShowItem(int id, bool show)
{
    if (QWidget* w = Item(id))
        w->setVisible(show);
}

int ControlMap::IsItemChecked(int id) const
{
    QWidget* w = Item(id);
    if (auto* check = qobject_cast<QCheckBox*>(w)) {
        switch (check->checkState()) {
        case Qt::Checked: return kChecked;
        case Qt::PartiallyChecked: return kIndeterminate;
        default: return kUnchecked;
        }
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->isChecked() ? kChecked : kUnchecked;
    return kUnchecked;
}

void ControlMap::CheckItem(int id, int state)
{
    QWidget* w = Item(id);
    if (auto* check = qobject_cast<QCheckBox*>(w)) {
        check->setCheckState(state == kIndeterminate ? Qt::PartiallyChecked : (state ? Qt::Checked : Qt::Unchecked));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        // Radio buttons of one group are exclusive only among checked ones, so a
        // cleared one stays cleared.
        const bool exclusive = button->autoExclusive();
        button->setAutoExclusive(false);
        button->setChecked(state != kUnchecked);
        button->setAutoExclusive(exclusive);
    }
}

void ControlMap::CheckRadioButton(int first, int last, int checked)
{
    for (int id = first; id <= last; ++id)
        if (Item(id))
            CheckItem(id, id == checked ? kChecked : kUnchecked);
}

int ControlMap::GetCheckedRadioButton(int first, int last) const
{
    for (int id = first; id <= last; ++id)
        if (Item(id) && IsItemChecked(id))
            return id;
    return 0;
}

void ControlMap::SetToolTip(int id, const std::u16string& text)
{
    if (QWidget* w = Item(id))
        w->setToolTip(ToQString(text));
}

QLabel* MakeStatic(const std::u16string& text, bool wrap)
{
    auto* label = new QLabel(ToQString(text));
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* MakeBoldStatic(const std::u16string& text, int pointSizeDelta)
{
    QLabel* label = MakeStatic(text);
    QFont font = label->font();
    font.setBold(true);
    if (pointSizeDelta && font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + pointSizeDelta);
    label->setFont(font);
    return label;
}

QFrame* MakeEtchedLine()
{
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

IconStatic::IconStatic(const QPixmap& icon, QWidget* parent) : QLabel(parent) { SetIcon(icon); }

void IconStatic::SetIcon(const QPixmap& icon)
{
    setPixmap(icon);
    if (!icon.isNull())
        setFixedSize(icon.deviceIndependentSize().toSize());
}

void IconStatic::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    emit DoubleClicked();
}

QPushButton* MakeButton(const std::u16string& text, bool isDefault)
{
    auto* button = new QPushButton(ToQString(text));
    button->setDefault(isDefault);
    button->setAutoDefault(false);
    return button;
}

QCheckBox* MakeCheck(const std::u16string& text, bool threeState)
{
    auto* check = new QCheckBox(ToQString(text));
    check->setTristate(threeState);
    return check;
}

QRadioButton* MakeRadio(const std::u16string& text) { return new QRadioButton(ToQString(text)); }

QLineEdit* MakeEdit(unsigned style, int limit)
{
    auto* edit = new QLineEdit();
    edit->setReadOnly(style & kEditReadOnly);
    if (style & kEditPassword)
        edit->setEchoMode(QLineEdit::Password);
    if (style & kEditDigits)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    if (limit > 0)
        edit->setMaxLength(limit);
    return edit;
}

QComboBox* MakeDropList()
{
    auto* combo = new QComboBox();
    combo->setEditable(false);
    return combo;
}

int AddComboItem(QComboBox* combo, const std::u16string& text, intptr_t data)
{
    combo->addItem(ToQString(text), QVariant::fromValue<qlonglong>(data));
    return combo->count() - 1;
}

intptr_t GetComboItemData(const QComboBox* combo, int index)
{
    return static_cast<intptr_t>(combo->itemData(index).toLongLong());
}

SortedListBox::SortedListBox(QWidget* parent) : QListWidget(parent) { setSortingEnabled(true); }

int SortedListBox::AddString(const std::u16string& text, intptr_t data)
{
    auto* item = new QListWidgetItem(ToQString(text));
    item->setData(kDataRole, QVariant::fromValue<qlonglong>(data));
    addItem(item);
    return row(item);
}

std::u16string SortedListBox::GetText(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? FromQString(it->text()) : std::u16string();
}

intptr_t SortedListBox::GetItemData(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? static_cast<intptr_t>(it->data(kDataRole).toLongLong()) : 0;
}

void SortedListBox::SetItemData(int index, intptr_t data)
{
    if (QListWidgetItem* it = item(index))
        it->setData(kDataRole, QVariant::fromValue<qlonglong>(data));
}

int SortedListBox::FindItemData(intptr_t data, int start) const
{
    for (int i = start < 0 ? 0 : start; i < count(); ++i)
        if (GetItemData(i) == data)
            return i;
    return -1;
}

int SortedListBox::GetCurSel() const { return currentRow(); }

void SortedListBox::SetCurSel(int index) { setCurrentRow(index); }

CheckListBox::CheckListBox(QWidget* parent) : QListWidget(parent)
{
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) {
        if (!setting_)
            emit ItemCheckChanged(row(it));
    });
}

int CheckListBox::AddString(const std::u16string& text, intptr_t data)
{
    auto* item = new QListWidgetItem(ToQString(text));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setData(kDataRole, QVariant::fromValue<qlonglong>(data));
    setting_ = true;
    item->setCheckState(Qt::Unchecked);
    addItem(item);
    setting_ = false;
    return count() - 1;
}

int CheckListBox::GetCheck(int index) const
{
    const QListWidgetItem* it = item(index);
    if (!it)
        return kUnchecked;
    switch (it->checkState()) {
    case Qt::Checked: return kChecked;
    case Qt::PartiallyChecked: return kIndeterminate;
    default: return kUnchecked;
    }
}

void CheckListBox::SetCheck(int index, int state)
{
    QListWidgetItem* it = item(index);
    if (!it)
        return;
    setting_ = true;
    it->setCheckState(state == kIndeterminate ? Qt::PartiallyChecked : (state ? Qt::Checked : Qt::Unchecked));
    setting_ = false;
}

void CheckListBox::Enable(int index, bool enable)
{
    QListWidgetItem* it = item(index);
    if (!it)
        return;
    setting_ = true;
    it->setFlags(enable ? (it->flags() | Qt::ItemIsEnabled) : (it->flags() & ~Qt::ItemIsEnabled));
    setting_ = false;
}

bool CheckListBox::IsEnabled(int index) const
{
    const QListWidgetItem* it = item(index);
    return it && (it->flags() & Qt::ItemIsEnabled);
}

intptr_t CheckListBox::GetItemData(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? static_cast<intptr_t>(it->data(kDataRole).toLongLong()) : 0;
}

QProgressBar* MakeProgress(int lower, int upper)
{
    auto* bar = new QProgressBar();
    bar->setRange(lower, upper);
    bar->setTextVisible(false);
    return bar;
}

void SetMarquee(QProgressBar* bar, bool on, int lower, int upper)
{
    if (on)
        bar->setRange(0, 0);  // Qt's busy indicator
    else
        bar->setRange(lower, upper);
}

}  // namespace platform::ui

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_Controls.cpp"
