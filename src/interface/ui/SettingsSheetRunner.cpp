// The settings sheet as the exports run it. Its pages arrive with the settings
// dialogs; until then the sheet shows no page and answers OK or Cancel.

#include "interface/InterfaceUi.h"
#include "interface/ui/DialogHelpersUi.h"
#include "platform/ui/PropertySheet.h"

int RunSettingsSheet(HWND owner, CDbManager*, CItemTypeMan*, const std::u16string& caption)
{
    if (!platform::ui::EnsureApplication())
        return -1;
    platform::ui::PropertySheet sheet(owner, caption, 0);
    sheet.setObjectName(QStringLiteral("SettingsSheet"));
    ApplyRtlLayout(&sheet);
    return sheet.RunModal();
}
