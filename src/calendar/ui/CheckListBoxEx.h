#pragma once

// A list box whose items carry a check box: check states with user data kept
// beside them, items enabled one by one, a per-item permission for the third
// state, check boxes sized by the screen's resolution, and a left click
// anywhere on an item's row (or the space key) toggles its check. Each change
// of a check by mouse or keyboard is told by CheckChanged (CLBN_CHKCHANGE).

#include <QListWidget>

#include <cstdint>
#include <string>

class CCheckListBoxEx : public QListWidget {
    Q_OBJECT
public:
    // Check styles (button styles): these two never toggle on input; with
    // BS_AUTO3STATE an item that allows the third state cycles through three.
    static constexpr int BS_CHECKBOX = 2;
    static constexpr int BS_AUTOCHECKBOX = 3;
    static constexpr int BS_3STATE = 5;
    static constexpr int BS_AUTO3STATE = 6;

    // The flags word of an item's check record.
    static constexpr uint32_t kCheckStateMask = 0x3;
    static constexpr uint32_t kItemEnabled = 0x4;
    static constexpr uint32_t kThirdStateAllowed = 0x8;
    static constexpr uint32_t kNewRecordFlags = kItemEnabled;

    explicit CCheckListBoxEx(QWidget* parent = nullptr);
    ~CCheckListBoxEx() override;

    // The index the item took (at the end, or at index; -1 for the end).
    int AddString(const std::u16string& text);
    int InsertString(int index, const std::u16string& text);
    std::u16string GetText(int index) const;

    // The caller's data word, kept in the item's check record.
    intptr_t GetItemData(int index) const;
    void SetItemData(int index, intptr_t data);

    // 0 unchecked, 1 checked, 2 indeterminate.
    int GetCheck(int index) const;
    void SetCheck(int index, int state);
    void Enable(int index, bool enable = true);
    bool IsEnabled(int index) const;
    void AllowThirdState(int index, bool allow = true);
    bool IsThirdStateAllowed(int index) const;
    void SetCheckStyle(int style) { checkStyle_ = style; }
    int GetCheckStyle() const { return checkStyle_; }
    // Every selected enabled item takes the state.
    void SetSelectionCheck(int state);
    void InvalidateCheck(int index);
    // The item under a point of the viewport, or -1; inCheck tells whether the
    // point lies on its check box.
    int CheckFromPoint(const QPoint& point, bool* inCheck = nullptr) const;
    int CalcMinimumItemHeight() const;

    // The edge of the check box: 13 pixels plus an extra by the vertical
    // resolution (and on some resolutions by whether the system is Vista).
    static int CheckBoxSizeFor(int dpiY, int windowsVersionCode);
    int GetCheckBoxSize() const { return checkBoxSize_; }
    // The flags word of an item's record ({0x4, 0} for an item without one).
    uint32_t GetCheckFlags(int index) const;

signals:
    void CheckChanged(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Delegate;
    void SetCheckFlags(int index, uint32_t flags);
    // The state after one toggle of an item.
    int NextState(int index) const;
    void Toggle(int index);
    bool IsMultiple() const;
    bool IsExtended() const;
    void UpdateItemHeight();

    int checkStyle_ = 0;
    int checkBoxSize_ = 13;
    int textHeight_ = 0;
};
