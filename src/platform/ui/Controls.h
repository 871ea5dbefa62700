#pragma once

// The controls of the kit, addressed by the control ids of the dialogs: static
// and bold texts, icon statics, push, check and radio buttons, edits,
// drop-down lists, a sorted list box with item data, a check list box, a
// progress bar with a marquee and etched lines. ControlMap finds a dialog's or
// a page's controls by id and reads and writes them the way dialog code does.

#include "platform/ui/Kit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

#include <map>
#include <string>
#include <vector>

namespace platform::ui {

// Check states (BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE).
inline constexpr int kUnchecked = 0;
inline constexpr int kChecked = 1;
inline constexpr int kIndeterminate = 2;

// Edit styles.
inline constexpr unsigned kEditReadOnly = 0x1;
inline constexpr unsigned kEditDigits = 0x2;  // digits only (ES_NUMBER)
inline constexpr unsigned kEditPassword = 0x4;

// The id a control was registered under is also kept on the widget.
inline constexpr const char* kControlIdProperty = "qmtrControlId";

class ControlMap {
public:
    virtual ~ControlMap() = default;

    // Registers w under id and returns it.
    template <class T>
    T* Add(int id, T* w)
    {
        Register(id, w);
        return w;
    }
    void Register(int id, QWidget* widget);
    QWidget* Item(int id) const;
    template <class T>
    T* ItemAs(int id) const
    {
        return qobject_cast<T*>(Item(id));
    }
    // The id of a registered control, or 0.
    static int IdOf(const QObject* widget);
    std::vector<int> GetControlIds() const;

    // The text of a static, button, edit, drop-down (its selected text) or group.
    std::u16string GetItemText(int id) const;
    void SetItemText(int id, const std::u16string& text);
    // The text as a number; ok (when given) says whether it was one.
    int GetItemInt(int id, bool* ok = nullptr) const;
    void SetItemInt(int id, int value);
    void EnableItem(int id, bool enable);
    bool IsItemEnabled(int id) const;
    void ShowItem(int id, bool show);
    // Check boxes and radio buttons.
    int IsItemChecked(int id) const;
    void CheckItem(int id, int state);
    // Checks `checked` among the radio buttons first..last and clears the others.
    void CheckRadioButton(int first, int last, int checked);
    // The checked radio button among first..last, or 0.
    int GetCheckedRadioButton(int first, int last) const;
    void SetToolTip(int id, const std::u16string& text);

private:
    std::map<int, QWidget*> controls_;
};

// ---- statics
QLabel* MakeStatic(const std::u16string& text, bool wrap = false);
QLabel* MakeBoldStatic(const std::u16string& text, int pointSizeDelta = 0);
// A horizontal etched separator.
QFrame* MakeEtchedLine();

// An icon static; it notifies double clicks when asked to.
class IconStatic : public QLabel {
    Q_OBJECT
public:
    explicit IconStatic(const QPixmap& icon = QPixmap(), QWidget* parent = nullptr);
    void SetIcon(const QPixmap& icon);
signals:
    void DoubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// ---- buttons; texts take '&' before the mnemonic letter
QPushButton* MakeButton(const std::u16string& text, bool isDefault = false);
QCheckBox* MakeCheck(const std::u16string& text, bool threeState = false);
QRadioButton* MakeRadio(const std::u16string& text);

// ---- edits
QLineEdit* MakeEdit(unsigned style = 0, int limit = 0);

// ---- drop-down list (CBS_DROPDOWNLIST) with item data
QComboBox* MakeDropList();
int AddComboItem(QComboBox* combo, const std::u16string& text, intptr_t data = 0);
intptr_t GetComboItemData(const QComboBox* combo, int index);

// ---- list boxes
// A list box that keeps its items sorted by text (LBS_SORT) and holds one data word per item.
class SortedListBox : public QListWidget {
    Q_OBJECT
public:
    explicit SortedListBox(QWidget* parent = nullptr);
    // The index the item took.
    int AddString(const std::u16string& text, intptr_t data = 0);
    std::u16string GetText(int index) const;
    intptr_t GetItemData(int index) const;
    void SetItemData(int index, intptr_t data);
    // The first index at or after start whose data equals data, or -1.
    int FindItemData(intptr_t data, int start = 0) const;
    int GetCurSel() const;
    void SetCurSel(int index);
};

// A list box whose items carry a check box, can be disabled one by one, and
// notify each change of a check (CLBN_CHKCHANGE) by ItemCheckChanged.
class CheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CheckListBox(QWidget* parent = nullptr);
    int AddString(const std::u16string& text, intptr_t data = 0);
    int GetCheck(int index) const;
    void SetCheck(int index, int state);
    void Enable(int index, bool enable);
    bool IsEnabled(int index) const;
    intptr_t GetItemData(int index) const;
signals:
    void ItemCheckChanged(int index);

private:
    bool setting_ = false;
};

// ---- progress
QProgressBar* MakeProgress(int lower = 0, int upper = 100);
// A marquee runs without a value; off returns to the range.
void SetMarquee(QProgressBar* bar, bool on, int lower = 0, int upper = 100);

}  // namespace platform::ui
