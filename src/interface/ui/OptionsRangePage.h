#pragma once

// What the Calendar and Task List pages of the settings sheet share: a bold
// title, four radio buttons choosing which items take part (all, a first
// filter, a window of days, none), day edits under the modes that use them, a
// delete-outside and a resynchronize check box, and the values stored per
// data file. Each page opens only when the General page holds a calendar,
// respectively a task list, and follows the General page's direction.

#include "platform/Text.h"
#include "platform/ui/PropertySheet.h"

#include <array>
#include <initializer_list>
#include <vector>

class CDbManager;
struct SettingKey;
class QFont;
class QGridLayout;

// The control ids both pages use.
inline constexpr int IDC_RANGE_TITLE = 1022;
inline constexpr int IDC_MODE_ALL = 1084;
inline constexpr int IDC_MODE_FIRST = 1085;
inline constexpr int IDC_MODE_DAYS = 1086;
inline constexpr int IDC_MODE_NONE = 1087;
inline constexpr int IDC_DELETE_OUTSIDE = 13016;
inline constexpr int IDC_RESYNCHRONIZE = 13017;
inline constexpr int IDC_LABEL_PRIOR = 13006;
inline constexpr int IDC_LABEL_AFTER = 13005;

// Modes of the radio buttons, in their order.
inline constexpr int kModeAll = 0;
inline constexpr int kModeFirst = 1;
inline constexpr int kModeDays = 2;
inline constexpr int kModeNone = 3;
inline constexpr int kModeCount = 4;
// Day values are kept in 0..999 (three digits).
inline constexpr int kMaxDays = 999;
inline constexpr int kDayDigits = 3;

class COptionsRangePage : public platform::ui::PropertyPage {
    Q_OBJECT
public:
    ~COptionsRangePage() override;

    // Set by the sheet before the page is shown.
    void SetDbManager(CDbManager* db) { db_ = db; }
    void SetTitleFont(const QFont* font) { titleFont_ = font; }
    void SetAccountKey(const WString& key) { accountKey_ = key; }
    // The mode the page holds; -1 until it loaded its values.
    int GetMode() const { return mode_; }

    bool OnInitPage() override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    void OnOK() override;

protected:
    struct Texts {
        const char16_t* title;
        const char16_t* groupTitle;
        std::array<const char16_t*, kModeCount> modes;
        const char16_t* deleteOutside;
        const char16_t* resynchronize;
    };
    // The values stored per data file besides the day edits'. A page whose
    // delete-outside box is hidden stores 0 for it once the page was left.
    struct Keys {
        const SettingKey* mode;
        const SettingKey* deleteOutside;
        const SettingKey* resynchronize;
        bool deleteOutsideShown;
    };
    COptionsRangePage(const Texts& texts, const Keys& keys);

    // After the controls followed a click on a radio button: what else the page does.
    virtual void OnModeChosen(int /*mode*/) {}
    // Whether the General page holds the page's list, and what to say when not.
    virtual bool IsListChosen() const = 0;
    virtual std::u16string NotChosenText() const = 0;

    // A number edit of at most three digits with its label, under a mode's
    // radio button, holding the stored value of key; on only in that mode.
    void AddDayRow(int mode, int editId, int labelId, const std::u16string& labelText, const SettingKey& key);
    // A check box under a mode's radio button.
    void AddModeCheck(int mode, int id, const std::u16string& text);
    // The day rows of mode on, all others off (none on for a mode without rows).
    void EnableDayRows(int mode);
    void CheckMode(int mode);
    void EnableItems(std::initializer_list<int> ids, bool enable);
    const WString& AccountKey() const { return accountKey_; }
    HWND Owner();

    CDbManager* db_ = nullptr;
    int mode_ = -1;

private:
    struct DayRow {
        int mode;
        int editId;
        int labelId;
        const SettingKey* key;
        int value;
    };

    // The page's values from the registry into the members and controls, and back.
    void LoadSettings();
    void SaveSettings();
    // The controls that follow the mode: day rows, delete-outside and resynchronize.
    void EnableForMode(int mode);
    // The edit as an unsigned number, clamped to 0..999.
    int ReadDayEdit(int id) const;
    // The mode of the checked radio button; kModeAll when none is.
    int CheckedMode() const;
    // The stored resynchronize request after the page is left: 0 in mode 3 or
    // unchecked; checked keeps a stored request (such as the lasting 10) or makes one.
    int ResyncOnLeave(int mode) const;

    Keys keys_;
    std::array<QGridLayout*, kModeCount> modeRows_{};
    std::vector<DayRow> dayRows_;
    int deleteOutside_ = 0;
    int resync_ = 0;
    const QFont* titleFont_ = nullptr;
    WString accountKey_;
};
