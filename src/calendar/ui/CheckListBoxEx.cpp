/*
 * Implements the check list box on a list widget. Each item keeps a flags word (state in the low
 * two bits, plus enabled and third-state bits) and a data word in custom roles, and the delegate
 * draws the box and text from those flags. Mouse and key handlers advance the state through
 * NextState and Toggle, then emit CheckChanged. SetCheck is the path for code and enforces the
 * style rules, while Toggle writes the flags directly. Row height comes from CalcMinimumItemHeight
 * and is recomputed when the font changes.
 */
#include "calendar/ui/CheckListBoxEx.h"

#include "framework/WindowsHelpers.h"
#include "framework/XpThemeSupport.h"
#include "platform/ui/Kit.h"
#include "platform/ui/KitWindows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Custom roles keep each item's check flags and caller data beside its text.
constexpr int kFlagsRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
constexpr int kCheckBoxEdge = 13;
// The text begins this far right of the check box, and this far into its own part.
constexpr int kTextGap = 3;
constexpr int kTextIndent = 2;
const QColor kDisabledText(0x80, 0x80, 0x80);

}  // namespace

// Draws an item as the control's owner does: the check box one pixel from
// the left, centred, then the text on its own background.
class CCheckListBoxEx::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CCheckListBoxEx* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row();
        const int box = list_->GetCheckBoxSize();
        const bool itemEnabled = list_->IsEnabled(row);
        const bool windowEnabled = list_->isEnabled();
        const QRect rect = option.rect;

        QStyleOptionButton check;
        // Example: a 20-pixel row with a 16-pixel box puts the box at top + 2, one pixel in from
        // the left.
        check.rect = QRect(rect.left() + 1, rect.top() + (rect.height() - box) / 2, box, box);
        check.state = QStyle::State_None;
        if (itemEnabled && windowEnabled)
            check.state |= QStyle::State_Enabled;
        // Values other than 1 and 2 draw as unchecked.
        switch (list_->GetCheck(row)) {
        case 1: check.state |= QStyle::State_On; break;
        case 2: check.state |= QStyle::State_NoChange; break;
        default: check.state |= QStyle::State_Off; break;
        }
        // The box column, box plus gap, is always painted in the base colour, so the selection
        // highlight starts only at the text.
        painter->fillRect(QRect(rect.left(), rect.top(), box + kTextGap, rect.height()),
                          option.palette.brush(QPalette::Base));
        list_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, list_);

        QRect text = rect;
        text.setLeft(rect.left() + box + kTextGap);
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        QColor background = option.palette.color(QPalette::Base);
        QColor foreground = option.palette.color(QPalette::Text);
        // A disabled item keeps the base background and grey text even when selected.
        if (!itemEnabled) {
            foreground = kDisabledText;
        } else if (selected) {
            background = option.palette.color(QPalette::Highlight);
            foreground = option.palette.color(QPalette::HighlightedText);
        }
        painter->fillRect(text, background);
        painter->setPen(foreground);
        painter->setFont(option.font);
        painter->drawText(text.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        // The focus frame needs both the item's focus state and focus on the list itself.
        if ((option.state & QStyle::State_HasFocus) && list_->hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.rect = text;
            focus.state = option.state;
            focus.backgroundColor = background;
            list_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, list_);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int width = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
        // Example: a box of 13 and text 50 pixels wide give 13 + 3 + 4 + 50 = 70.
        return QSize(list_->GetCheckBoxSize() + kTextGap + kTextIndent * 2 + width, list_->CalcMinimumItemHeight());
    }

private:
    CCheckListBoxEx* list_;
};

CCheckListBoxEx::CCheckListBoxEx(QWidget* parent) : QListWidget(parent)
{
    // The box size is set only here, from the screen's vertical DPI and the Windows version.
    checkBoxSize_ = CheckBoxSizeFor(platform::ui::GetScreenDpiY(), GetWindowsVersionCode());
    setItemDelegate(new Delegate(this));
    // Uniform sizes fit because every row uses the same CalcMinimumItemHeight.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    UpdateItemHeight();
}

CCheckListBoxEx::~CCheckListBoxEx() = default;

int CCheckListBoxEx::CheckBoxSizeFor(int dpiY, int windowsVersionCode)
{
    const bool vista = windowsVersionCode == WINDOWS_VERSION_VISTA;
    int extra = 0;
    // Example: 144 DPI gives 13 + 3 = 16 on Vista and 13 + 7 = 20 otherwise; below 120 DPI the box
    // stays at 13.
    if (dpiY >= 192)
        extra = vista ? 12 : 7;
    else if (dpiY >= 144)
        extra = vista ? 3 : 7;
    else if (dpiY >= 120)
        extra = 3;
    return kCheckBoxEdge + extra;
}

int CCheckListBoxEx::CalcMinimumItemHeight() const
{
    // Before UpdateItemHeight has run, textHeight_ is 0, so the current font is measured instead.
    const int textHeight = textHeight_ > 0 ? textHeight_ : fontMetrics().height();
    // A themed box needs a little more room around it than a classic one.
    const int boxHeight = checkBoxSize_ + (CXpThemeSupport::IsUsable() ? 3 : 1);
    // Example: text height 16 and a themed box of 13 give max(20, 16) = 20.
    return std::max(textHeight + 4, boxHeight);
}

void CCheckListBoxEx::UpdateItemHeight()
{
    textHeight_ = fontMetrics().height();
    // Relayout makes the view ask sizeHint again with the new height.
    doItemsLayout();
}

void CCheckListBoxEx::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        UpdateItemHeight();
    QListWidget::changeEvent(event);
}

int CCheckListBoxEx::AddString(const std::u16string& text) { return InsertString(-1, text); }

int CCheckListBoxEx::InsertString(int index, const std::u16string& text)
{
    auto* it = new QListWidgetItem(platform::ui::ToQString(text));
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // Negative or past-the-end indices append: with 3 items, index 7 inserts at 3 and returns 3.
    if (index < 0 || index > count())
        index = count();
    insertItem(index, it);
    return index;
}

std::u16string CCheckListBoxEx::GetText(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? platform::ui::FromQString(it->text()) : std::u16string();
}

uint32_t CCheckListBoxEx::GetCheckFlags(int index) const
{
    const QListWidgetItem* it = item(index);
    if (!it)
        return kNewRecordFlags;
    const QVariant flags = it->data(kFlagsRole);
    // An item never given flags, or a missing index, reads as enabled and unchecked.
    return flags.isValid() ? flags.toUInt() : kNewRecordFlags;
}

void CCheckListBoxEx::SetCheckFlags(int index, uint32_t flags)
{
    if (QListWidgetItem* it = item(index))
        it->setData(kFlagsRole, flags);
}

intptr_t CCheckListBoxEx::GetItemData(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? static_cast<intptr_t>(it->data(kDataRole).toLongLong()) : 0;
}

void CCheckListBoxEx::SetItemData(int index, intptr_t data)
{
    if (QListWidgetItem* it = item(index))
        it->setData(kDataRole, QVariant::fromValue<qlonglong>(data));
}

int CCheckListBoxEx::GetCheck(int index) const { return static_cast<int>(GetCheckFlags(index) & kCheckStateMask); }

void CCheckListBoxEx::SetCheck(int index, int state)
{
    if (!item(index) || state < 0 || state > 2)
        return;
    // Two-state styles refuse the indeterminate state outright. In other styles, setting it also
    // grants the third-state permission, so a later toggle under BS_AUTO3STATE can cycle through
    // it.
    if (state == 2 && (checkStyle_ == BS_CHECKBOX || checkStyle_ == BS_AUTOCHECKBOX))
        return;
    uint32_t flags = GetCheckFlags(index);
    if (state == 2)
        flags |= kThirdStateAllowed;
    flags = (flags & ~kCheckStateMask) | static_cast<uint32_t>(state);
    SetCheckFlags(index, flags);
    InvalidateCheck(index);
}

void CCheckListBoxEx::Enable(int index, bool enable)
{
    const uint32_t flags = GetCheckFlags(index);
    // Repaints the row so the text colour and the box state follow the change.
    SetCheckFlags(index, enable ? flags | kItemEnabled : flags & ~kItemEnabled);
    InvalidateCheck(index);
}

bool CCheckListBoxEx::IsEnabled(int index) const { return (GetCheckFlags(index) & kItemEnabled) != 0; }

void CCheckListBoxEx::AllowThirdState(int index, bool allow)
{
    const uint32_t flags = GetCheckFlags(index);
    SetCheckFlags(index, allow ? flags | kThirdStateAllowed : flags & ~kThirdStateAllowed);
}

bool CCheckListBoxEx::IsThirdStateAllowed(int index) const { return (GetCheckFlags(index) & kThirdStateAllowed) != 0; }

void CCheckListBoxEx::SetSelectionCheck(int state)
{
    // Goes through SetCheck, so its range and style rules hold for each item.
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected() && IsEnabled(i))
            SetCheck(i, state);
}

void CCheckListBoxEx::InvalidateCheck(int index)
{
    if (QListWidgetItem* it = item(index))
        viewport()->update(visualItemRect(it));
}

int CCheckListBoxEx::CheckFromPoint(const QPoint& point, bool* inCheck) const
{
    if (inCheck)
        *inCheck = false;
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return -1;
    if (inCheck) {
        const QRect rect = visualRect(index);
        *inCheck = point.x() >= rect.left() && point.x() < rect.left() + checkBoxSize_ + kTextGap;
    }
    return index.row();
}

int CCheckListBoxEx::NextState(int index) const
{
    // Example: with BS_AUTO3STATE and the third state allowed, 0, 1 and 2 move to 1, 2 and 0.
    // Otherwise a state of 2 is first clamped to 1, so it goes to 0, and the cycle is 0, 1.
    const int modulus = checkStyle_ == BS_AUTO3STATE && IsThirdStateAllowed(index) ? 3 : 2;
    int state = GetCheck(index);
    if (state >= modulus)
        state = modulus - 1;
    return (state + 1) % modulus;
}

void CCheckListBoxEx::Toggle(int index)
{
    // Bypasses SetCheck, so the style gate there does not apply; NextState already bounds the
    // result.
    SetCheckFlags(index, (GetCheckFlags(index) & ~kCheckStateMask) | static_cast<uint32_t>(NextState(index)));
    InvalidateCheck(index);
}

bool CCheckListBoxEx::IsMultiple() const { return selectionMode() == QAbstractItemView::MultiSelection; }

bool CCheckListBoxEx::IsExtended() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }

void CCheckListBoxEx::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const int index = CheckFromPoint(event->position().toPoint());
    if (index < 0) {
        QListWidget::mousePressEvent(event);
        return;
    }
    // A click on a disabled item is swallowed, so it neither toggles nor changes the selection.
    if (!IsEnabled(index)) {
        event->accept();
        return;
    }
    // Non-automatic styles get ordinary list behaviour and no toggle.
    if (checkStyle_ == BS_CHECKBOX || checkStyle_ == BS_3STATE) {
        QListWidget::mousePressEvent(event);
        return;
    }
    Toggle(index);
    // With a multi or extended selection and the clicked item already selected, every selected
    // enabled item takes the new state. The base handler is then skipped, so the selection stays.
    // Otherwise the base handler selects the clicked row.
    if ((IsMultiple() || IsExtended()) && item(index)->isSelected())
        SetSelectionCheck(GetCheck(index));
    else
        QListWidget::mousePressEvent(event);
    emit CheckChanged(index);
}

void CCheckListBoxEx::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a double click is one more click.
    mousePressEvent(event);
}

void CCheckListBoxEx::keyPressEvent(QKeyEvent* event)
{
    const int index = currentRow();
    // Only a bare space on a current row of an automatic style toggles; every other key gets
    // ordinary list handling.
    if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier || index < 0 ||
        checkStyle_ == BS_CHECKBOX || checkStyle_ == BS_3STATE) {
        QListWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    QListWidgetItem* it = item(index);
    // Space on a disabled item only drops its selection.
    if (!IsEnabled(index)) {
        it->setSelected(false);
        return;
    }
    // In multiple selection, a selected item is toggled and then deselected; an unselected one is
    // only selected.
    if (IsMultiple()) {
        if (it->isSelected()) {
            Toggle(index);
            emit CheckChanged(index);
        }
        it->setSelected(!it->isSelected());
        return;
    }
    Toggle(index);
    if (IsExtended())
        SetSelectionCheck(GetCheck(index));
    emit CheckChanged(index);
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_CheckListBoxEx.cpp"
