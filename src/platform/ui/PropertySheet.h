#pragma once

// A property sheet: pages on tabs over one row of OK and Cancel, with the
// page notifications dialog code relies on. A page can refuse to open
// (OnSetActive) or to be left (OnKillActive); the sheet's code can change the
// page and press its buttons; OK leaves the active page first and then tells
// every page that was opened; Cancel asks every opened page first. Commands of
// the window's system menu stand in a menu that the right mouse button and
// Alt+Space open.

#include "platform/ui/Dialog.h"

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace platform::ui {

class PropertySheet;

// Buttons the sheet's code can press.
inline constexpr int PSBTN_OK = 1;
inline constexpr int PSBTN_CANCEL = 2;

class PropertyPage : public QWidget, public ControlMap {
    Q_OBJECT
public:
    explicit PropertyPage(const std::u16string& title);
    ~PropertyPage() override;

    std::u16string GetTitle() const { return title_; }
    PropertySheet* GetSheet() const { return sheet_; }
    bool IsInitialized() const { return initialized_; }

    // Once, before the page is first shown.
    virtual bool OnInitPage() { return true; }
    // false keeps the page from becoming the active one.
    virtual bool OnSetActive() { return true; }
    // false keeps the page active (a page that holds a wrong value).
    virtual bool OnKillActive() { return true; }
    // The sheet's OK, after the active page agreed to be left.
    virtual void OnOK() {}
    // false keeps the sheet open on Cancel.
    virtual bool OnQueryCancel() { return true; }
    virtual void OnCancel() {}

private:
    friend class PropertySheet;
    std::u16string title_;
    PropertySheet* sheet_ = nullptr;
    bool initialized_ = false;
};

class PropertySheet : public Dialog {
    Q_OBJECT
public:
    PropertySheet(HWND owner, const std::u16string& caption, int firstPage = 0);
    ~PropertySheet() override;

    // The sheet takes the page.
    void AddPage(PropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return active_; }
    PropertyPage* GetActivePage() const { return GetPage(active_); }
    // false when the active page refuses to be left or the new one to open.
    bool SetActivePage(int index);
    bool SetActivePage(PropertyPage* page);
    // As if the user pressed the button.
    void PressButton(int button);

    // A command of the system menu; its id goes to OnSysCommand.
    void AddSystemMenuCommand(int id, const std::u16string& text);
    void CheckSystemMenuCommand(int id, bool checked);
    bool IsSystemMenuCommandChecked(int id) const;
    // A disabled command is grayed and cannot be chosen.
    void EnableSystemMenuCommand(int id, bool enable);
    bool IsSystemMenuCommandEnabled(int id) const;
    // As if the user chose the command.
    void TriggerSystemCommand(int id);
    void ShowSystemMenu(const QPoint& where);

protected:
    virtual void OnSysCommand(int id) { (void)id; }

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Activate(int index);

    std::vector<PropertyPage*> pages_;  // owned through Qt's parenting
    QTabBar* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QMenu* systemMenu_ = nullptr;
    std::vector<std::pair<int, QAction*>> systemCommands_;
    int firstPage_ = 0;
    int active_ = -1;
    bool changing_ = false;
};

}  // namespace platform::ui
