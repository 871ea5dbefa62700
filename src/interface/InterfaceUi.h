#pragma once

// The interface library's windows, for its code without Qt: each runs modally
// on the UI thread and returns what its Part's dialog returns.

#include "platform/Text.h"
#include "platform/ui/Kit.h"

class CDbManager;
class CItemTypeMan;

// The settings sheet: IDOK, IDCANCEL, or -1 / IDABORT when it cannot run.
int RunSettingsSheet(HWND owner, CDbManager* db, CItemTypeMan* itemTypes, const std::u16string& caption);
// The About box; its result.
int RunAboutDialog(HWND owner);
