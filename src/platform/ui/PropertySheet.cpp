/*
 * Runs the tabbed sheet over a tab bar, a stacked widget and the pages_ list, kept in step by
 * index. Activate is the one path that changes the active page: it asks the current page to leave,
 * initializes the next page once, asks it to open, and only then moves active_, the stack and the
 * tab bar. The changing_ flag hides the sheet's own tab changes from the currentChanged handler,
 * and a user's tab click that is refused is undone. OK and Cancel reach only pages marked
 * initialized. System menu commands are checkable actions paired with their ids and found by a
 * linear scan; choosing one reaches OnSysCommand.
 */
#include "platform/ui/PropertySheet.h"

#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace platform::ui {

PropertyPage::PropertyPage(const std::u16string& title) : title_(title) {}

PropertyPage::~PropertyPage() = default;

// firstPage_ is read only in OnInitDialog.
PropertySheet::PropertySheet(HWND owner, const std::u16string& caption, int firstPage)
    : Dialog(owner, caption), firstPage_(firstPage)
{
    tabs_ = new QTabBar(this);
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    stack_ = new QStackedWidget(this);
    stack_->setFrameShape(QFrame::StyledPanel);
    auto* ok = AddButton(IDOK, MakeButton(u"OK", true));
    auto* cancel = AddButton(IDCANCEL, MakeButton(u"Cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(tabs_);
    layout->addWidget(stack_, 1);
    layout->addSpacing(10);
    layout->addLayout(MakeButtonRow({ok, cancel}));
    // The tab bar moves first; a page that refuses is put back at once.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        // Ignores the sheet's own tab moves and clicks on the page that is already active.
        if (changing_ || index == active_)
            return;
        if (!Activate(index)) {
            changing_ = true;
            // Moves the tab bar back to the page that stayed active, under changing_ so that the
            // move is not handled again.
            tabs_->setCurrentIndex(active_);
            changing_ = false;
        }
    });
    systemMenu_ = new QMenu(this);
}

PropertySheet::~PropertySheet() = default;

// The guard covers addTab because the first tab added becomes current and signals currentChanged,
// which would otherwise open a page before OnInitDialog.
void PropertySheet::AddPage(PropertyPage* page)
{
    page->sheet_ = this;
    pages_.push_back(page);
    stack_->addWidget(page);
    changing_ = true;
    tabs_->addTab(ToQString(page->GetTitle()));
    changing_ = false;
}

PropertyPage* PropertySheet::GetPage(int index) const
{
    // Any index outside the list, including the -1 of no active page, gives null.
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

bool PropertySheet::Activate(int index)
{
    PropertyPage* next = GetPage(index);
    if (!next)
        return false;
    // When the current page refuses to be left, nothing changes.
    if (PropertyPage* current = GetActivePage(); current && !current->OnKillActive())
        return false;
    // The flag is set before OnInitPage runs, so each page is initialized once even when it later
    // refuses OnSetActive.
    if (!next->initialized_) {
        next->initialized_ = true;
        next->OnInitPage();
    }
    // By this point the current page has already agreed to be left; on refusal it stays active_
    // all the same.
    if (!next->OnSetActive())
        return false;
    active_ = index;
    stack_->setCurrentWidget(next);
    changing_ = true;
    tabs_->setCurrentIndex(index);
    changing_ = false;
    return true;
}

// Asking for the page that is already active succeeds without any notification.
bool PropertySheet::SetActivePage(int index) { return index == active_ || Activate(index); }

bool PropertySheet::SetActivePage(PropertyPage* page)
{
    for (int i = 0; i < GetPageCount(); ++i)
        if (pages_[static_cast<size_t>(i)] == page)
            return SetActivePage(i);
    return false;
}

bool PropertySheet::OnInitDialog()
{
    // A firstPage_ outside the pages falls back to 0, so firstPage_ 5 on a sheet of three opens
    // page 0.
    const int first = firstPage_ >= 0 && firstPage_ < GetPageCount() ? firstPage_ : 0;
    if (GetPageCount() > 0 && !Activate(first)) {
        // A first page that refuses gives way to the next that accepts.
        for (int i = 0; i < GetPageCount(); ++i)
            if (i != first && Activate(i))
                break;
    }
    return true;
}

void PropertySheet::OnOK()
{
    // The sheet stays open when the active page refuses to be left.
    if (PropertyPage* current = GetActivePage(); current && !current->OnKillActive())
        return;
    // Pages that were never opened get no OnOK.
    for (PropertyPage* page : pages_)
        if (page->initialized_)
            page->OnOK();
    EndDialog(IDOK);
}

void PropertySheet::OnCancel()
{
    // One refusal keeps the sheet open, and then no page gets OnCancel.
    for (PropertyPage* page : pages_)
        if (page->initialized_ && !page->OnQueryCancel())
            return;
    for (PropertyPage* page : pages_)
        if (page->initialized_)
            page->OnCancel();
    EndDialog(IDCANCEL);
}

void PropertySheet::PressButton(int button)
{
    // Any other value does nothing.
    if (button == PSBTN_OK)
        OnOK();
    else if (button == PSBTN_CANCEL)
        OnCancel();
}

void PropertySheet::AddSystemMenuCommand(int id, const std::u16string& text)
{
    QAction* action = systemMenu_->addAction(ToQString(text));
    action->setCheckable(true);
    // The command's own code sets the check mark, as a menu command would.
    connect(action, &QAction::triggered, this, [this, id, action](bool checked) {
        // Qt has already flipped the check before triggered; flipping it back leaves the mark to
        // CheckSystemMenuCommand.
        action->setChecked(!checked);
        OnSysCommand(id);
    });
    // A duplicate id is kept too: Check and Enable reach every entry with that id, and the Is
    // queries read the first.
    systemCommands_.emplace_back(id, action);
}

void PropertySheet::CheckSystemMenuCommand(int id, bool checked)
{
    for (auto& [commandId, action] : systemCommands_)
        if (commandId == id)
            action->setChecked(checked);
}

bool PropertySheet::IsSystemMenuCommandChecked(int id) const
{
    for (const auto& [commandId, action] : systemCommands_)
        if (commandId == id)
            return action->isChecked();
    return false;
}

void PropertySheet::EnableSystemMenuCommand(int id, bool enable)
{
    for (auto& [commandId, action] : systemCommands_)
        if (commandId == id)
            action->setEnabled(enable);
}

bool PropertySheet::IsSystemMenuCommandEnabled(int id) const
{
    for (const auto& [commandId, action] : systemCommands_)
        if (commandId == id)
            return action->isEnabled();
    return false;
}

// Goes straight to OnSysCommand, whether or not the command is enabled.
void PropertySheet::TriggerSystemCommand(int id) { OnSysCommand(id); }

void PropertySheet::ShowSystemMenu(const QPoint& where)
{
    // A sheet without commands shows no menu.
    if (!systemCommands_.empty())
        systemMenu_->popup(where);
}

void PropertySheet::contextMenuEvent(QContextMenuEvent* event)
{
    ShowSystemMenu(event->globalPos());
    event->accept();
}

void PropertySheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::AltModifier)) {
        // Alt+Space opens the menu at the sheet's top-left corner; every other key goes on to
        // Dialog.
        ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
        return;
    }
    Dialog::keyPressEvent(event);
}

}  // namespace platform::ui

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_PropertySheet.cpp"
