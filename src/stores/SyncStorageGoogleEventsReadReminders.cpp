// The reminders of Google's event, or the calendar's default ones, read
// into its event.

#include "stores/SyncStorageGoogleEventsReadHelpers.h"

#include "platform/Format.h"

#include <algorithm>

namespace {

using ReminderList = CEventObj::ReminderList;

// Inserts a lead into an ascending list without duplicates (half a second apart).
void InsertLead(ReminderList& leads, const COleDateTimeSpan& lead)
{
    // Stops at the first entry that is not smaller or that equals the lead. An equal entry drops
    // the new lead, so inserting 10 minutes into [5, 10, 30] changes nothing, while 15 goes
    // between 10 and 30.
    auto at = leads.begin();
    while (at != leads.end() && *at < lead && !(*at == lead))
        ++at;
    if (at != leads.end() && *at == lead)
        return;
    leads.insert(at, lead);
}

}  // namespace

using namespace eventread;

CSyncStorageGoogleEvents::ReminderList CSyncStorageGoogleEvents::ReadReminderLeads(JsonHandle entries, uint16_t methods)
{
    ReminderList leads;
    const uint32_t count = CParserJSON::GetArraySize(entries);
    for (uint32_t i = 0; i < count; ++i) {
        JsonHandle entry = CParserJSON::GetArrayObject(entries, i);
        // Entries without "minutes" are ignored.
        if (!CParserJSON::HasMember(entry, "minutes"))
            continue;
        const char* method = CParserJSON::GetStringA(entry, "method");
        const std::string_view name = method ? method : "";
        // A missing or unknown method maps to 0, which no mask lets through.
        const uint16_t bit = name == "popup"   ? kReminderPopup
                             : name == "email" ? kReminderEmail
                             : name == "sms"   ? kReminderSms
                                               : 0;
        if (!(bit & methods))
            continue;
        // Negative minutes become a zero lead. Leads become fractions of a day, so 30 minutes
        // gives 30/1440, about 0.0208.
        const int64_t minutes = std::clamp<int64_t>(NumberOf(entry, "minutes"), 0, INT32_MAX);
        InsertLead(leads, COleDateTimeSpan(static_cast<double>(minutes) / 1440.0));
    }
    return leads;
}

HRESULT CSyncStorageGoogleEvents::ReadReminders(CSyncObj& object, JsonHandle reminders)
{
    // A zero gsrr_ skips reminders entirely; otherwise it is the method mask used below.
    if (gsrr_ == 0)
        return S_OK;
    if (IsTrue(reminders, "useDefault")) {
        // With useDefault, an empty default list turns the reminder off.
        ApplyReminders(object, !defaultReminders_.empty(), defaultReminders_);
        return S_OK;
    }
    // Google leaves out the overrides of an event without reminders: "if not set,
    // indicates that no reminders are set for this event"
    // (https://developers.google.com/calendar/api/v3/reference/events#reminders.overrides).
    JsonHandle overrides = CParserJSON::GetSubObject(reminders, "overrides");
    // Without overrides or useDefault, the reminders are left as they were. If useDefault is
    // present but false and there are no overrides, the reminders are cleared.
    if (!overrides && !CParserJSON::HasMember(reminders, "useDefault"))
        return S_OK;
    const ReminderList leads = overrides ? ReadReminderLeads(overrides, gsrr_) : ReminderList();
    // If the method mask filters out every override, the reminder is cleared.
    ApplyReminders(object, !leads.empty(), leads);
    return S_OK;
}

void CSyncStorageGoogleEvents::ApplyReminders(CSyncObj& object, int on, const ReminderList& leads)
{
    if (CBaseObj::GetKindOf(object.GetItem()) != kItemKindEvent)
        return;
    auto& event = static_cast<CEventObj&>(*object.GetItem());
    // Clearing happens before the KeepsOwnReminders check, so it applies to every event.
    if (leads.empty()) {
        event.SetReminder(0, nullptr);
        return;
    }
    const bool recurring = event.HasStateFlags(kStateRecurring);
    if (KeepsOwnReminders(event)) {
        LOG_LINE(u"SPR " + DateText(event.GetStart()) + u" - " + DateText(event.GetStart() + event.GetDuration()),
                 LOG_LEVEL_WARNING);
        return;
    }
    const COleDateTimeSpan interval = recurring ? event.GetMinimumInterval() : COleDateTimeSpan();
    ReminderList capped;
    capped.reserve(leads.size());
    for (const COleDateTimeSpan& lead : leads) {
        // For a recurring event, a lead longer than the shortest gap between occurrences is cut to
        // that gap. A 2-day lead on a daily series becomes one day and logs "2880 <- 1440". An
        // invalid or zero gap leaves the leads unchanged.
        if (recurring && interval.GetStatus() == COleDateTimeSpan::valid && interval.GetTotalDays() > 0 &&
            lead > interval) {
            LOG_LINE(platform::FormatW(u"%d <- %d", static_cast<int>(lead.GetTotalMinutes() + 0.5),
                                       static_cast<int>(interval.GetTotalMinutes() + 0.5)),
                     LOG_LEVEL_WARNING);
            capped.push_back(interval);
        } else {
            capped.push_back(lead);
        }
    }
    event.SetReminder(on, &capped);
}
