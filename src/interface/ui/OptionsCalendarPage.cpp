#include "interface/ui/OptionsCalendarPage.h"

#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportTime.h"
#include "interface/Messages.h"
#include "interface/OptionsGlobals.h"
#include "platform/Format.h"
#include "platform/ui/MessageBox.h"

namespace {

// Two times within half a second are the same time.
constexpr double kHalfSecond = 5.787037037037037e-6;

struct EventCount {
    CDbManager* db = nullptr;
    COleDateTime today;
    int past = 0;
    int total = 0;
};

HRESULT CountEventsCallback(uint32_t recordId, int kind, void* data)
{
    if (recordId == 0)
        return S_OK;
    auto& count = *static_cast<EventCount*>(data);
    CEventObj event(recordId);
    if (const HRESULT hr = count.db->LoadEventHead(event); FAILED(hr))
        return LOG_ERROR(hr);
    if (kind == 2)
        event.SetStateFlags(kStateDeleted);
    ++count.total;
    const double today = count.today;
    bool past = false;
    if (event.HasStateFlags(kStateRecurring)) {
        past = (event.GetRecurrenceWord() & kRecurHasEnd) != 0 && double(event.GetPatternEnd()) < today - kHalfSecond;
    } else {
        const double start = event.GetStart();
        const double duration = event.GetDuration();
        if (duration > -kHalfSecond && duration < kHalfSecond)
            past = start < today - kHalfSecond;
        else
            past = start + duration <= today + kHalfSecond;
    }
    if (past)
        ++count.past;
    return S_OK;
}

}  // namespace

COptionsCalendarPage::COptionsCalendarPage()
    : COptionsRangePage(Texts{u"Calendar",
                              u"Calendar Synchronization",
                              {u"Synchronize &all appointments", u"Synchronize past and future appointments",
                               u"Synchronize appointments &within a range of days", u"&Don't synchronize"},
                              u"Delete items from &Google if they don't meet the conditions above",
                              u"&Resynchronize all events"},
                        Keys{&settings::MC, &settings::DOA, &settings::SAA, true})
{
    setObjectName(QStringLiteral("OptionsCalendarPage"));
    AddDayRow(kModeFirst, IDC_CAL_PRIOR_FIRST, IDC_CAL_PRIOR_FIRST_LABEL, u"days &prior to today", settings::DPriorF);
    // Future appointments always take part in this mode: shown checked and fixed.
    AddModeCheck(kModeFirst, IDC_CAL_FUTURE, u"future app&ointments");
    CheckItem(IDC_CAL_FUTURE, platform::ui::kChecked);
    EnableItem(IDC_CAL_FUTURE, false);
    AddDayRow(kModeDays, IDC_CAL_PRIOR, IDC_LABEL_PRIOR, u"da&ys prior to today", settings::DPrior);
    AddDayRow(kModeDays, IDC_CAL_AFTER, IDC_LABEL_AFTER, u"days a&fter today", settings::DAfter);
}

void COptionsCalendarPage::OnModeChosen(int mode)
{
    if (mode == kModeAll && ConfirmLargeCalendar(Owner()) == 1)
        SelectPastAndFuture();
}

bool COptionsCalendarPage::IsListChosen() const { return g_bCalendarChosen != 0; }

std::u16string COptionsCalendarPage::NotChosenText() const { return u"Please select a Google calendar"; }

void COptionsCalendarPage::SelectPastAndFuture()
{
    CheckMode(kModeFirst);
    EnableDayRows(kModeFirst);
}

bool COptionsCalendarPage::IsSyncAllAppointments() const
{
    if (mode_ >= 0)
        return mode_ == kModeAll;
    if (AccountKey().empty())
        return true;
    return ReadSetting(settings::MC, SettingsReader::Interface, AccountKey()) == kModeAll;
}

int COptionsCalendarPage::ConfirmLargeCalendar(HWND owner)
{
    if (!db_ || !db_->IsOpen())
        return 0;
    EventCount count;
    count.db = db_;
    count.today = GetToday();
    if (const HRESULT hr = db_->EnumerateEvents(&CountEventsCallback, &count, 2); FAILED(hr)) {
        LOG_ERROR(hr);
        return 0;
    }
    eventCount_ = count.total;
    LOG_LINE(platform::FormatW(u"%d %d", count.total, count.past), LOG_LEVEL_WARNING);
    if (!IsLargeCalendar(count.total, count.past))
        return 0;
    const std::u16string text = platform::FormatW(
        u"The calendar contains %d events.\n%d of them have occurred in the past.\n\nThe initial synchronization with "
        u"Google Calendar can take up to %d minutes and even longer.\n\nAre you sure you want to send all these past "
        u"events to your Google Calendar? (All recurring events will be synchronized anyway.)",
        count.total, count.past, count.total / 75);
    const int answer = ShowMessageBox(owner, text, GetProductString(PS_PRODUCT_NAME), MB_YESNO | MB_ICONEXCLAMATION);
    return answer == IDNO ? 1 : 0;
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_OptionsCalendarPage.cpp"
