#pragma once

// Placement of dates on an item's recurrence pattern word. Weekday numbers are
// 1 Sunday .. 7 Saturday; weekday n of the mask is the bit 1 << n.

#include "framework/SupportTime.h"

inline constexpr DWORD kRecurPatternMask = 0x00000F00;
inline constexpr DWORD kRecurDaily = 0x100;
inline constexpr DWORD kRecurWeekly = 0x200;
inline constexpr DWORD kRecurMonthly = 0x400;
inline constexpr DWORD kRecurYearly = 0x800;

// Sub-kind: for daily patterns 0x2000 is every weekday; for monthly and yearly
// ones 0x1000 is a day of the month and 0x2000 the week-of-month rule.
inline constexpr DWORD kRecurSubKindMask = 0x00007000;
inline constexpr DWORD kRecurSubKind1 = 0x1000;
inline constexpr DWORD kRecurSubKind2 = 0x2000;
inline constexpr DWORD kRecurSubKind4 = 0x4000;

inline constexpr DWORD kRecurWeekdayMask = 0x000000FE;

inline constexpr DWORD kRecurWeekMask = 0x007F0000;
inline constexpr DWORD kRecurWeekFirst = 0x10000;
inline constexpr DWORD kRecurWeekSecond = 0x20000;
inline constexpr DWORD kRecurWeekThird = 0x40000;
inline constexpr DWORD kRecurWeekFourth = 0x80000;
inline constexpr DWORD kRecurWeekLast = 0x100000;
inline constexpr DWORD kRecurWeekNextToLast = 0x200000;
inline constexpr DWORD kRecurWeekFifth = 0x400000;

// Day kind of the week-of-month rule; 0 means the weekday of the mask.
inline constexpr DWORD kRecurDayKindMask = 0x70000000;
inline constexpr DWORD kRecurDayKindDay = 0x10000000;
inline constexpr DWORD kRecurDayKindWeekday = 0x20000000;
inline constexpr DWORD kRecurDayKindWeekendDay = 0x40000000;

// The first date on or after the start (time cleared) that the pattern gives:
// 1, or 0 for a pattern not handled.
int GetFirstOccurrence(COleDateTime& first, const COleDateTime& start, DWORD pattern, DWORD spare, int interval,
                       int day, int month);

// Forward to the single weekday of the mask: 1, or 0 (date kept) when the mask
// is empty or holds more than one weekday.
int MoveToNextMaskedWeekday(COleDateTime& date, DWORD pattern);

// From the first given weekday of a month to that weekday in the pattern's
// week: 1, or 0 for an unknown week or a fifth week the month lacks.
int AdvanceToWeekOfMonth(COleDateTime& date, DWORD pattern, DWORD spare);

// To weekday W of the mask in the pattern's week of the date's month; for the
// fifth week, on by `months` at a time to a month that has one.
void AdvanceToWeekdayOfMonth(COleDateTime& date, DWORD pattern, int months);

// To the day that the day kind and week of the pattern pick in the date's month, at 00:00.
void SetWeekOfMonthDay(COleDateTime& date, DWORD pattern);

// The first (last) masked weekday of the week that begins on weekday
// `firstWeekday` and holds the date; the date itself with `keep` set.
COleDateTime MoveToFirstMaskedWeekday(const COleDateTime& date, DWORD mask, int firstWeekday, BOOL keep);
COleDateTime MoveToLastMaskedWeekday(const COleDateTime& date, DWORD mask, int firstWeekday, BOOL keep);

// (weekday of the date - firstWeekday) mod 7; an invalid date counts as weekday -1.
int GetWeekdayOffset(const COleDateTime& date, int firstWeekday);
// (b - a) mod 7.
int GetWeekdayDistance(int a, int b);

// A pattern's days moved by so many days, for the same occurrences a day off
// each (a series placed on another clock's days): false for one the item
// model cannot hold on the new days (a weekday of a week of the month, a day
// of the month that the month may not have).
bool ShiftPatternDays(DWORD& word, int16_t& weekStart, int16_t& dayOfMonth, int days);
