// The settings sheet as the exports run it.

#include "interface/InterfaceUi.h"
#include "interface/ui/OptionsPropertySheet.h"

int RunSettingsSheet(HWND owner, CDbManager* db, CItemTypeMan* itemTypes, const std::u16string& caption)
{
    if (!platform::ui::EnsureApplication())
        return -1;
    COptionsPropertySheet sheet(db, itemTypes, caption, owner);
    return sheet.RunModal();
}
