#pragma once

// What the settings sheet's pages share: the General page writes the chosen
// direction and whether a calendar and a task list are chosen; the Calendar
// and Task List pages read them when they open. UI thread only.

// The direction list's selection: 0 two-way, 1 data file to Google, 2 Google
// to data file; -1 before the General page set it.
extern int g_nSyncDirection;
// 1 while the General page shows a calendar, respectively a task list.
extern int g_bCalendarChosen;
extern int g_bTaskListChosen;

// 1 from the library's load until the first sheet is shown: only that sheet
// brings itself to the foreground and checks for an open data file.
extern int g_bFirstShow;

// The values every new sheet starts from.
void ResetOptionsGlobals();
