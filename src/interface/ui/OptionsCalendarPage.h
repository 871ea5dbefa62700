#pragma once

// The "Calendar" page of the settings sheet: which appointments of the data
// file take part (all, past and future, a range of days around today, none),
// whether events outside those conditions are deleted from Google, and
// whether all events are sent again at the next run. Before a first
// synchronization of all appointments it counts the events and warns when
// the calendar is large.

#include "interface/ui/OptionsRangePage.h"

inline constexpr int IDD_OPTIONS_CALENDAR = 30761;
inline constexpr int IDC_CAL_PRIOR_FIRST = 13007;
inline constexpr int IDC_CAL_PRIOR_FIRST_LABEL = 13008;
inline constexpr int IDC_CAL_FUTURE = 2432;
inline constexpr int IDC_CAL_PRIOR = 13003;
inline constexpr int IDC_CAL_AFTER = 13004;

class COptionsCalendarPage : public COptionsRangePage {
    Q_OBJECT
public:
    COptionsCalendarPage();

    // True when all appointments are synchronized: the loaded mode, or before
    // loading the stored one (true without a data file).
    bool IsSyncAllAppointments() const;
    // Counts the events of the open data file and, for a large calendar, asks
    // whether all of them are to be sent: 1 when the user declined, else 0.
    int ConfirmLargeCalendar(HWND owner);
    // Checks "past and future" with its day controls.
    void SelectPastAndFuture();
    // -1 until the events were counted.
    int GetEventCount() const { return eventCount_; }

    // The rule of the warning: a total above 1000 or more than 500 past events.
    static bool IsLargeCalendar(int total, int past) { return total > 1000 || past > 500; }

protected:
    void OnModeChosen(int mode) override;
    bool IsListChosen() const override;
    std::u16string NotChosenText() const override;

private:
    int eventCount_ = -1;
};
