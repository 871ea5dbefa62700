#pragma once

// The window helpers of the interface library that need no Qt: the
// right-to-left flag, the sizes of dialog icons and check-box glyphs by
// resolution, the tool-tip texts of controls, and the calendar-week helpers.
// The Qt side is interface/ui/DialogHelpersUi.h.

#include "framework/SupportTime.h"
#include "framework/WindowsHelpers.h"
#include "platform/Text.h"

// The flag that every dialog's layout follows; false without an application.
bool IsRightToLeft();
// Reads "RTL" of the section "Common" (default -1): a stored value other than
// -1 sets the flag exactly when it is 1; without one the system decides
// (Middle-East support with a Hebrew user language).
void InitRightToLeft(CGlobalOptionsData& options);

// The sizes LoadDialogIcons loads at a vertical resolution: large 24 on
// Windows 8 and later, 32 on Windows 7, 16 before; small 16; both scaled by dpi / 96.
void GetDialogIconSizes(int dpiY, int& large, int& small);

struct GlyphSize {
    int cx = 0;
    int cy = 0;
};
// The edge of a check-box glyph at a resolution.
GlyphSize CheckBoxGlyphSize(int dpiX, int dpiY);
// The same at the screen's resolution, taken once.
GlyphSize GetCheckBoxGlyphSize();

// The tool tip of a control: the second line of the string resource of its
// id, at most 80 characters; empty when there is none.
std::u16string GetControlToolTipText(unsigned controlId);

// The first day of the week: 0 Monday .. 6 Sunday (0 unless set).
int GetFirstWeekday();
void SetFirstWeekday(int weekday);
// The first day of the week that holds date (by the first weekday), valid.
COleDateTime StartOfWeek(const COleDateTime& date);
// Weeks the month of date touches, by the first weekday.
int CountMonthWeeks(const COleDateTime& date);
// Weekday arithmetic: (a + b + 1) mod 7 + 1, and (a - b + 5) mod 7.
int WeekdayPlus(int a, int b);
int WeekdayOffset(int a, int b);
