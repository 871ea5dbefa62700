#pragma once

// The About box: product name, version and program icon on a header in the
// window colour, a legal warning, and the update check. A double click on the
// icon shows the exact file version.

#include "platform/ui/Dialog.h"

class QWidget;

inline constexpr int IDD_ABOUT = 5101;
inline constexpr int IDC_ABOUT_HEADER = 1124;
inline constexpr int IDC_ABOUT_ICON = 13017;
inline constexpr int IDC_ABOUT_PRODUCT = 1269;
inline constexpr int IDC_ABOUT_VERSION = 1271;
inline constexpr int IDC_ABOUT_LINE1 = 1125;
inline constexpr int IDC_ABOUT_LINE2 = 1126;
inline constexpr int IDC_ABOUT_LEGAL = 1275;
inline constexpr int IDC_ABOUT_UPDATES = 1032;
inline constexpr unsigned IDS_LEGAL_WARNING = 59167;

// The height (as a font's negative pixel height) two points above a font of
// height lfHeight at a vertical resolution.
int AboutTitleFontHeight(int lfHeight, int dpiY);

class CAboutDialog : public platform::ui::Dialog {
    Q_OBJECT
public:
    explicit CAboutDialog(HWND parent);
    ~CAboutDialog() override;

    void OnIconDblClk();
    void OnCheckForUpdates();
    // Hides the update button (nothing in the system sets it).
    void SetHideUpdateButton(bool hide) { hideUpdateButton_ = hide; }

protected:
    bool OnInitDialog() override;
    void OnCommand(int id) override;

private:
    bool hideUpdateButton_ = false;
};
