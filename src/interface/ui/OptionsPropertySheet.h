#pragma once

// The settings sheet: the General, Calendar and Task List pages over the
// host's open data file. It names the data file's settings key for the
// pages, offers "Diagnostic Mode" in its system menu, and on OK checks the
// pages, warns about a large first synchronization, saves every page and
// marks the host's record manager changed.

#include "interface/ui/OptionsCalendarPage.h"
#include "interface/ui/OptionsGeneralPage.h"
#include "interface/ui/OptionsTaskPage.h"
#include "platform/ui/PropertySheet.h"

#include <QFont>

class CDbManager;
class CItemTypeMan;

// The system-menu command of Diagnostic Mode.
inline constexpr int IDM_DIAGNOSTIC_MODE = 0x8070;
// Diagnostic Mode's trace flags of the service.
inline constexpr uint32_t kDiagnosticTraceFlags = 0x2830000;

class COptionsPropertySheet : public platform::ui::PropertySheet {
    Q_OBJECT
public:
    COptionsPropertySheet(CDbManager* db, CItemTypeMan* itemTypes, const std::u16string& caption, HWND parent,
                          int firstPage = 0);
    ~COptionsPropertySheet() override;

    COptionsGeneralPage& General() { return *general_; }
    COptionsCalendarPage& Calendar() { return *calendar_; }
    COptionsTaskPage& Tasks() { return *tasks_; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnSysCommand(int id) override;
    void OnCommand(int id) override;
    bool OnHelpInfo() override;

private:
    // Without an open data file the sheet says so and closes.
    void OnNoDataFile();

    COptionsGeneralPage* general_;
    COptionsCalendarPage* calendar_;
    COptionsTaskPage* tasks_;
    CDbManager* db_;
    CItemTypeMan* itemTypes_;
    QFont boldFont_;
};
