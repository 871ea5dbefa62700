#pragma once

// The "Task List" page of the settings sheet: which tasks of the data file
// take part (all, only incomplete ones, only active tasks within a window of
// days, none) and whether all tasks are sent again at the next run.

#include "interface/ui/OptionsRangePage.h"

inline constexpr int IDD_OPTIONS_TASKS = 30762;
inline constexpr int IDC_TASK_PAST = 13009;
inline constexpr int IDC_TASK_FUTURE = 13010;

class COptionsTaskPage : public COptionsRangePage {
    Q_OBJECT
public:
    COptionsTaskPage();

protected:
    bool IsListChosen() const override;
    std::u16string NotChosenText() const override;
};
