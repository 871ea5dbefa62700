// The event JSON that Google receives: a whole event for an insert, the members
// the item owns for an update, and an occurrence of a series for an occurrence
// request. Bodies follow Google's schema (extended-property values are strings,
// "useDefault" is a boolean) and are written compact.
//
// An update is an events.patch: Google's event holds more than the item does
// (guests, visibility, attachments, conference data, other applications'
// properties), and events.update would drop whatever its body leaves out. A
// patch changes only the members it names, takes null as "remove", replaces
// arrays whole and merges objects member by member
// (https://developers.google.com/calendar/api/guides/performance#patch); a
// body merged over the event as last read would need a GET before every
// update, since an incremental run does not read an event changed only here.

#include "stores/SyncStorageGoogleEvents.h"

#include "calendar/EventInstance.h"
#include "calendar/ItemTypeObj.h"
#include "calendar/TaskObj.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/RecurrenceDates.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "framework/TextConversions.h"
#include "google/LibicalSupport.h"
#include "google/SupportGCal.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "sync/PairIdentity.h"
#include "sync/SyncObj.h"
#include "sync/SyncRun.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr DWORD kLibraryNotFound = 0x485;
constexpr unsigned kGoogleRecordTypeString = 24;

// libical's weekday numbers (1 Sunday .. 7 Saturday) are the bit numbers of the weekday mask.
constexpr int kSunday = 1;
constexpr int kMonday = 2;
constexpr int kFriday = 6;
constexpr int kSaturday = 7;

// A series sent with the data file's rule alone loses what Google's
// recurrence skipped (exception dates, the days of a month too short for the
// series' day), and its cancelled exceptions name the occurrences of its old
// times: each skip is cancelled on Google again (one Google still holds
// answers 410, which is done).
void ReopenSkips(CEventObj& event)
{
    for (int i = 0; i < event.GetInstanceCount(); ++i) {
        CEventInstance* skipped = event.GetInstance(i);
        CSyncExtraInfo* info = skipped->GetSyncExtraInfo();
        if (skipped->IsDeleted() && info)
            info->ClearSyncFlags(kOccurrenceDeletedOnGoogle);
    }
}

struct EventTypeName {
    const char* name;
    uint32_t flags;
};
constexpr EventTypeName kEventTypes[] = {
    {"default", 0},
    {"birthday", kSyncItemTypeBirthday},
    {"focusTime", kSyncItemTypeFocusTime},
    {"fromGmail", kSyncItemTypeFromGmail},
    {"outOfOffice", kSyncItemTypeOutOfOffice},
    {"workingLocation", kSyncItemTypeWorkingLocation},
};

const char* EventTypeText(uint32_t itemFlags)
{
    for (const EventTypeName& type : kEventTypes)
        if (type.flags == (itemFlags & kSyncItemTypeMask))
            return type.name;
    return "other";
}

// Google's reminder minutes: the whole part of the lead in minutes plus half a
// second, so that a lead of a few minutes never becomes 0.
int LeadMinutes(const COleDateTimeSpan& lead)
{
    const double minutes = lead.GetTotalMinutes();
    const double half = 0.5 / 60.0;
    return static_cast<int>(minutes < 0 ? std::ceil(minutes - half) : std::floor(minutes + half));
}

std::string Decimal(int value) { return std::to_string(value); }

// Description line breaks as Google keeps them: every CR becomes LF. The
// line break that reading a description adds at its end is not the user's,
// and stays off; one that reading it again would not give back stays on.
std::string DescriptionText(WStringView text)
{
    if (text.size() >= 2 && text.back() == u'\r' && text[text.size() - 2] != u'\r')
        text.remove_suffix(1);
    std::string out = platform::ToUtf8Lenient(text);
    for (char& c : out)
        if (c == '\r')
            c = '\n';
    return out;
}

// An owned libical component.
class IcalComponent {
public:
    explicit IcalComponent(icalcomponent* component) : component_(component) {}
    ~IcalComponent()
    {
        if (component_)
            Libical().icalcomponent_free(component_);
    }
    IcalComponent(const IcalComponent&) = delete;
    IcalComponent& operator=(const IcalComponent&) = delete;
    icalcomponent* get() const { return component_; }

private:
    icalcomponent* component_;
};

void AddWeekdays(icalrecurrencetype& rule, std::initializer_list<int> weekdays, size_t& count)
{
    for (int weekday : weekdays)
        rule.by_day[count++] = static_cast<short>(weekday);
}

// The ordinal of the week bits; 0 when there is none.
int Ordinal(DWORD word)
{
    switch (word & kRecurWeekMask) {
    case kRecurWeekFirst: return 1;
    case kRecurWeekSecond: return 2;
    case kRecurWeekThird: return 3;
    case kRecurWeekFourth: return 4;
    case kRecurWeekLast: return -1;
    case kRecurWeekNextToLast: return -2;
    case kRecurWeekFifth: return 5;
    default: return 0;
    }
}

// The by-week-of-month part of a monthly or yearly rule.
HRESULT AddSelector(icalrecurrencetype& rule, DWORD word)
{
    const int n = Ordinal(word);
    if (n == 0)
        return LOG_ERROR(E_UNUSABLE_DATA);
    size_t days = 0;
    switch (word & kRecurDayKindMask) {
    case 0: {
        int weekday = 0;
        if (word & 0x2) {
            weekday = kSunday;
        } else {
            for (int day = kSaturday; day >= kMonday && weekday == 0; --day)
                if (word & (1u << day))
                    weekday = day;
        }
        if (weekday == 0)
            return LOG_ERROR(E_UNUSABLE_DATA);
        AddWeekdays(rule, {weekday}, days);
        rule.by_set_pos[0] = static_cast<short>(n);
        return S_OK;
    }
    case kRecurDayKindDay: rule.by_month_day[0] = static_cast<short>(n); return S_OK;
    case kRecurDayKindWeekday:
        AddWeekdays(rule, {kMonday, 3, 4, 5, kFriday}, days);
        rule.by_set_pos[0] = static_cast<short>(n);
        return S_OK;
    case kRecurDayKindWeekendDay:
        AddWeekdays(rule, {kSaturday, kSunday}, days);
        rule.by_set_pos[0] = static_cast<short>(n);
        return S_OK;
    default: return LOG_ERROR(E_UNUSABLE_DATA);
    }
}

// The fewest days month m (1..12) has.
int ShortestMonthLength(int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month >= 1 && month <= 12 ? kDays[month - 1] : 28;
}

// Day n of each month (or year) as the item model has it: a month too short
// for the day has its last day. RFC 5545 skips such a month, so past the
// shortest month's length the rule names the days from there to n and takes
// the last that the month has.
void AddMonthDay(icalrecurrencetype& rule, int day, int shortest)
{
    if (day <= shortest) {
        rule.by_month_day[0] = static_cast<short>(day);
        return;
    }
    size_t count = 0;
    for (int d = shortest; d <= day && d <= 31; ++d)
        rule.by_month_day[count++] = static_cast<short>(d);
    rule.by_set_pos[0] = -1;
}

// The frequency and by-parts of the item's pattern.
HRESULT BuildRule(const CEventObj& event, icalrecurrencetype& rule)
{
    const DWORD word = event.GetRecurrenceWord();
    rule.week_start = ICAL_SUNDAY_WEEKDAY;
    rule.interval = event.GetInterval();
    size_t days = 0;
    const COleDateTime& patternDate = event.GetPatternStart();
    switch (word & kRecurPatternMask) {
    case kRecurDaily:
        rule.freq = ICAL_DAILY_RECURRENCE;
        if ((word & kRecurSubKindMask) == kRecurSubKind1)
            return S_OK;
        if ((word & kRecurSubKindMask) == kRecurSubKind2) {
            AddWeekdays(rule, {kMonday, 3, 4, 5, kFriday}, days);
            rule.interval = 1;
            return S_OK;
        }
        break;
    case kRecurWeekly:
        rule.freq = ICAL_WEEKLY_RECURRENCE;
        if ((word & kRecurSubKindMask) != kRecurSubKind1)
            break;
        // Monday first, Sunday last, as the days of a week are listed.
        for (int day : {kMonday, 3, 4, 5, kFriday, kSaturday, kSunday})
            if (word & (1u << day))
                rule.by_day[days++] = static_cast<short>(day);
        if (days == 0)
            return LOG_ERROR(E_UNUSABLE_DATA);
        return S_OK;
    case kRecurMonthly:
        rule.freq = ICAL_MONTHLY_RECURRENCE;
        if ((word & kRecurSubKindMask) == kRecurSubKind1) {
            AddMonthDay(rule, event.GetDayOfMonth(), ShortestMonthLength(2));
            return S_OK;
        }
        if ((word & kRecurSubKindMask) == kRecurSubKind2)
            return AddSelector(rule, word);
        break;
    case kRecurYearly:
        rule.freq = ICAL_YEARLY_RECURRENCE;
        rule.by_month[0] = static_cast<short>(patternDate.GetMonth());
        if ((word & kRecurSubKindMask) == kRecurSubKind1) {
            AddMonthDay(rule, patternDate.GetDay(), ShortestMonthLength(patternDate.GetMonth()));
            return S_OK;
        }
        if ((word & kRecurSubKindMask) == kRecurSubKind2)
            return AddSelector(rule, word);
        break;
    default: break;
    }
    return LOG_ERROR(E_UNUSABLE_DATA);
}

// The last occurrence of a series that ends by date: the end date itself when
// it is an occurrence, else the one before the first occurrence after it.
COleDateTime LastOccurrence(const CEventObj& event)
{
    CEventObj open;
    open.SetRecurrence(event.GetRecurrenceWord() & ~kRecurEndBits, event.GetWeekStart(), event.GetInterval(),
                       event.GetDayOfMonth(), event.GetOccurrenceCount(), GetDatePart(event.GetPatternStart()),
                       COleDateTime());
    const COleDateTime end = GetDatePart(event.GetPatternEnd());
    if (open.IsOccurrenceDate(end))
        return end;
    const COleDateTime after = open.GetOccurrenceOnOrAfter(end);
    COleDateTime previous;
    if (open.FindPreviousOccurrence(after, previous))
        return GetDatePart(previous);
    return end;
}

// libical folds lines longer than 75 octets; the rule is wanted whole.
std::string Unfold(std::string text)
{
    for (size_t at = text.find("\r\n "); at != std::string::npos; at = text.find("\r\n ", at))
        text.erase(at, 3);
    for (size_t at = text.find("\r\n\t"); at != std::string::npos; at = text.find("\r\n\t", at))
        text.erase(at, 3);
    return text;
}

// The RRULE line of a recurring event, as libical renders it.
HRESULT WriteRecurrenceRule(const CEventObj& event, std::string& line)
{
    line.clear();
    if (!IsLibicalLoaded()) {
        const DWORD loadError = GetLibicalLoadError();
        LOG_ERROR(static_cast<HRESULT>(loadError));
        if (loadError == kLibraryNotFound || loadError == ERROR_MOD_NOT_FOUND)
            LOG_ERROR(E_LIBICAL_ENTRY_MISSING);
        return LOG_ERROR(E_UNUSABLE_DATA);
    }
    const LibicalEntryPoints& ical = Libical();
    IcalComponent component(ical.icalcomponent_new(ICAL_VEVENT_COMPONENT));
    if (!component.get())
        return S_OK;

    const COleDateTime& start = event.GetStart();
    const COleDateTimeSpan& duration = event.GetDuration();
    const bool allDay = IsAllDay(start, duration);
    icaltimetype dtStart;
    icaltimetype dtEnd;
    if (!DateToIcalTime(start, dtStart, !allDay) || !DateToIcalTime(start + duration, dtEnd, !allDay))
        return LOG_ERROR(E_UNUSABLE_DATA);
    dtStart.is_date = dtEnd.is_date = allDay ? 1 : 0;
    ical.icalcomponent_add_property(component.get(), ical.icalproperty_new_dtstart(dtStart));
    ical.icalcomponent_add_property(component.get(), ical.icalproperty_new_dtend(dtEnd));

    icalrecurrencetype rule;
    ical.icalrecurrencetype_clear(&rule);
    HRESULT hr = BuildRule(event, rule);
    if (hr != S_OK)
        return hr;
    if (event.IsRecurrenceEndByCount()) {
        rule.count = event.GetOccurrenceCount();
    } else if (event.GetRecurrenceWord() & kRecurHasEnd) {
        const COleDateTime last = LastOccurrence(event);
        icaltimetype until;
        if (!DateToIcalTime(allDay ? last : CombineDateAndTime(last, start), until, !allDay))
            return LOG_ERROR(E_UNUSABLE_DATA);
        until.is_date = allDay ? 1 : 0;
        rule.until = until;
    }
    ical.icalcomponent_add_property(component.get(), ical.icalproperty_new_rrule(rule));

    // The caller's own buffer: libical keeps the ring's last 2,500 texts alive
    // until it is unloaded, as many as a large upload's series.
    const std::unique_ptr<char, void (*)(void*)> rendered(ical.icalcomponent_as_ical_string_r(component.get()),
                                                          ical.icalmemory_free_buffer);
    const std::string text = Unfold(rendered ? rendered.get() : "");
    const std::string begin = "BEGIN:VEVENT\r\n";
    const std::string end = "END:VEVENT\r\n";
    const size_t at = text.find("\r\nRRULE:");
    if (text.find(begin) == std::string::npos || !text.ends_with(end) || at == std::string::npos)
        return LOG_ERROR_TEXT(E_UNUSABLE_DATA, text);
    const size_t lineEnd = text.find("\r\n", at + 2);
    line = text.substr(at + 2, lineEnd - at - 2);
    return S_OK;
}

// "start" or "end": the zone of a timed value (none: the zone Google holds
// stays), then its date or UTC date-time. clearOther removes what a value of
// the other kind left, as a patched object keeps the members it is not given;
// clearZone the zone too, of a date.
HRESULT WriteTime(CWriterJSON& writer, const char* name, const COleDateTime& date, bool allDay, const std::string* zone,
                  bool clearOther = false, bool clearZone = true)
{
    WString text;
    const HRESULT hr = FormatRfc3339(date, allDay, text);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    writer.Name(name);
    writer.StartObject();
    if (!allDay && zone) {
        writer.Name("timeZone");
        writer.String(zone->c_str());
    } else if (allDay && clearOther && clearZone) {
        writer.Name("timeZone");
        writer.Null();
    }
    writer.Name(allDay ? "date" : "dateTime");
    writer.String(platform::ToUtf8Lenient(text).c_str());
    if (clearOther) {
        writer.Name(allDay ? "dateTime" : "date");
        writer.Null();
    }
    writer.EndObject();
    return S_OK;
}

// Google refuses dates for the bounds of focus time and out-of-office events,
// and takes them for a working location of one whole day only (Calendar
// status events guide: https://developers.google.com/calendar/api/guides/calendar-status).
bool TypeTakesDates(uint32_t itemFlags, const COleDateTimeSpan& duration)
{
    switch (itemFlags & kSyncItemTypeMask) {
    case kSyncItemTypeFocusTime:
    case kSyncItemTypeOutOfOffice: return false;
    case kSyncItemTypeWorkingLocation: return WholeDaysOfSpan(duration) == 1;
    default: return true;
    }
}

// Whole days of an event whose bounds Google takes as dates.
bool WholeDays(const CEventObj& event, uint32_t itemFlags)
{
    const COleDateTimeSpan& duration = event.GetDuration();
    return IsAllDay(event.GetStart(), duration) &&
           (event.HasStateFlags(kStateRecurring) || TypeTakesDates(itemFlags, duration));
}

// Google's kind of bounds while the item keeps the kind the data file reads
// in Google's copy (theirs whole days), so that a timed midnight to midnight
// stays timed; the item's own where the user changed it.
bool BoundsGoAsDates(bool wholeDays, bool googleDates, bool theirsWholeDays)
{
    return wholeDays && (googleDates || !theirsWholeDays);
}

// A text member; an empty one is left out, or in a patch removed.
void WriteText(CWriterJSON& writer, const char* name, const std::string& text, bool patch)
{
    if (text.empty() && !patch)
        return;
    writer.Name(name);
    if (text.empty())
        writer.Null();
    else
        writer.StringEx(text.c_str());
}

// The members every event and occurrence body carries from its texts and show-time-as.
void WriteTexts(CWriterJSON& writer, const CEventObj& event, const CEventInstance* occurrence, uint32_t members,
                bool patch)
{
    if (members & kBodySummary)
        WriteText(writer, "summary", platform::ToUtf8Lenient(event.GetSubject(occurrence)), patch);
    if (members & kBodyLocation)
        WriteText(writer, "location", platform::ToUtf8Lenient(event.GetLocation(occurrence)), patch);
    if (members & kBodyDescription)
        WriteText(writer, "description", DescriptionText(event.GetDescription(occurrence)), patch);
    const uint8_t showTimeAs = event.GetShowTimeAs(occurrence);
    if (members & kBodyTransparency) {
        writer.Name("transparency");
        writer.String(showTimeAs == kShowTimeAsFree ? "transparent" : "opaque");
    }
    if (members & kBodyStatus) {
        writer.Name("status");
        writer.String(showTimeAs == kShowTimeAsTentative ? "tentative" : "confirmed");
    }
}

void WriteGuestPermissions(CWriterJSON& writer, bool canModify, bool canInvite, bool canSeeGuests)
{
    if (canModify) {
        writer.Name("guestsCanModify");
        writer.Bool(true);
    }
    if (!canInvite) {
        writer.Name("guestsCanInviteOthers");
        writer.Bool(false);
    }
    if (!canSeeGuests) {
        writer.Name("guestsCanSeeOtherGuests");
        writer.Bool(false);
    }
}

// The item type as Google keeps it: none for the type Google's own events get.
WString TypeNameForGoogle(const CString& name)
{
    return name == GetProductString(kGoogleRecordTypeString) ? WString() : WString(name);
}

bool SameLeads(const CEventObj::ReminderList& a, const CEventObj::ReminderList& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The item's extended properties of this system as Google keeps them.
struct OwnProperties {
    WString typeName;
    CString tags;
    bool hidden;
    bool locked;
};

OwnProperties PropertiesOf(const CEventObj& event)
{
    return {TypeNameForGoogle(event.GetItemTypeName()), event.GetTags(), event.HasStateFlags(kStateHidden),
            event.HasStateFlags(kStateLocked)};
}

}  // namespace

uint32_t EventTypeFlags(std::string_view type)
{
    if (type.empty())
        return 0;
    for (const EventTypeName& known : kEventTypes)
        if (type == known.name)
            return known.flags;
    return kSyncItemTypeOther;
}

HRESULT CSyncStorageGoogleEvents::WriteReminders(const CEventObj& event, CWriterJSON& writer, bool patch,
                                                 const GoogleForm* form) const
{
    if (gsrs_ == 0)
        return S_OK;
    writer.Name("reminders");
    writer.StartObject();
    const ReminderList& leads = event.GetReminders();
    const bool on = event.HasStateFlags(kStateReminder) && !leads.empty();
    // The calendar's default leads go as its default, which keeps Google's own methods and follows the calendar.
    if (form && on && defaultForm_.known && SameLeads(leads, defaultReminders_)) {
        writer.Name("useDefault");
        writer.Bool(true);
        writer.Name("overrides");
        writer.Null();
        writer.EndObject();
        return S_OK;
    }
    writer.Name("useDefault");
    writer.Bool(false);
    if (!on) {
        // the overrides Google holds are replaced by none
        if (patch) {
            writer.Name("overrides");
            writer.StartArray();
            writer.EndArray();
        }
        writer.EndObject();
        return S_OK;
    }
    size_t count = leads.size();
    if (count > kMaxReminderOverrides) {
        LOG_LINE(platform::FormatW(u"%d -> %d", count, kMaxReminderOverrides), LOG_LEVEL_WARNING);
        count = kMaxReminderOverrides;
    }
    // Google's reminders as the event holds them, or the calendar's default ones
    const GoogleForm* held = form && form->useDefault ? (defaultForm_.known ? &defaultForm_ : nullptr) : form;
    writer.Name("overrides");
    writer.StartArray();
    size_t written = 0;
    auto write = [&](uint16_t method, int minutes) {
        // Google refuses a sixth override: email and sms with the first lead
        // leave fewer places for the popups of the others.
        if (written == kMaxReminderOverrides)
            return;
        writer.StartObject();
        writer.Name("method");
        writer.String(method == kReminderEmail ? "email" : method == kReminderSms ? "sms" : "popup");
        writer.Name("minutes");
        writer.Int(minutes);
        writer.EndObject();
        ++written;
    };
    // what the data file does not see of Google's reminders stays as it is
    if (held)
        for (uint8_t i = 0; i < held->reminderCount; ++i)
            if (!(held->reminders[i].method & gsrr_))
                write(held->reminders[i].method, held->reminders[i].minutes);
    uint16_t methods = gsrs_;
    for (size_t i = 0; i < count; ++i) {
        int minutes = LeadMinutes(leads[i]);
        // Google takes 0 to 40320 minutes ahead.
        const int sent = std::clamp(minutes, 0, kMaxReminderMinutes);
        if (sent != minutes) {
            LOG_LINE(platform::FormatW(u"%d -> %d", minutes, sent), LOG_LEVEL_WARNING);
            minutes = sent;
        }
        // a lead Google has keeps its methods
        bool kept = false;
        if (held)
            for (uint8_t j = 0; j < held->reminderCount; ++j)
                if ((held->reminders[j].method & gsrr_) && held->reminders[j].minutes == minutes) {
                    write(held->reminders[j].method, minutes);
                    kept = true;
                }
        if (kept)
            continue;
        if (methods & kReminderEmail) {
            write(kReminderEmail, minutes);
            methods &= ~kReminderEmail;
        }
        if (methods & kReminderSms) {
            write(kReminderSms, minutes);
            methods &= ~kReminderSms;
        }
        if (methods)
            write(kReminderPopup, minutes);
    }
    writer.EndArray();
    writer.EndObject();
    return S_OK;
}

EventMemberTerms CSyncStorageGoogleEvents::MemberTerms() const
{
    const ISyncRun* run = GetRun();
    return EventMemberTerms{
        run ? run->GetGoogleItemType().GetNameCrc() : Crc32OfString(GetProductString(kGoogleRecordTypeString), FALSE),
        hiddenFlag_ != 0};
}

uint32_t CSyncStorageGoogleEvents::ChangedMembers(const CSyncObj& object, const CSyncObj& copy) const
{
    const CEventObj& ours = *EventOf(object);
    uint32_t changed = ChangedEventMembers(MemberTerms(), EventSide::Of(ours, object.colorId),
                                           EventSide::Of(*EventOf(copy), copy.colorId), false);
    // a restore brings the event back, also where the copy is one the state
    // kept from before Google's deletion
    if (copy.googleState == kSyncStateDeleted || (object.itemFlags & kSyncItemGoogleDeleted))
        changed |= kBodyStatus;
    // Google's reminders not read, or defaults the run did not read, are not Google's as read
    const GoogleCopy* held = FindGoogleCopy(copy.GetGoogleId());
    if (gsrr_ == 0 || (held && held->form.useDefault && !defaultForm_.known)) {
        changed &= ~kBodyReminders;
        // those the data file changed since the last run go
        if (gsrr_ == 0 && static_cast<uint32_t>(object.reminderHash) != ours.GetContentHash(kHashReminders))
            changed |= kBodyReminders;
    }
    return changed;
}

uint32_t CSyncStorageGoogleEvents::ChangedOccurrenceMembers(const CSyncObj& object, const CEventInstance& occurrence,
                                                            const OccurrenceCopy& copy) const
{
    return ChangedEventMembers(MemberTerms(), EventSide::Of(*EventOf(object), occurrence),
                               EventSide::Of(*copy.series, *copy.occurrence), true);
}

HRESULT CSyncStorageGoogleEvents::WriteBoundsAsGoogle(CWriterJSON& writer, const COleDateTime& start,
                                                      const COleDateTime& end, bool dates, const BoundsForm& form,
                                                      const std::string& zone) const
{
    auto boundZone = [&](uint16_t index) -> std::string {
        const std::string* name = form.zonesKnown && !form.dates ? ZoneName(index) : nullptr;
        return name ? *name : zone;
    };
    const std::string startZone = boundZone(form.startZone);
    const std::string endZone = boundZone(form.endZone);
    // The other kind is cleared also where the run knows Google to hold none
    // of it: a bound left with both is refused ("Invalid start time."). A
    // date keeps Google's zone, which only a change of kind takes away.
    const bool clearZone = dates != form.dates;
    HRESULT hr = WriteTime(writer, "start", start, dates, startZone.empty() ? nullptr : &startZone, true, clearZone);
    if (hr == S_OK)
        hr = WriteTime(writer, "end", end, dates, endZone.empty() ? nullptr : &endZone, true, clearZone);
    return hr;
}

CSyncStorageGoogleEvents::EventBody CSyncStorageGoogleEvents::PlanEventBody(const CSyncObj& object, bool patch,
                                                                            bool guestOwn, const CSyncObj* copy) const
{
    EventBody plan;
    plan.patch = patch;
    plan.seriesZone = chosenZone_;
    const CEventObj* ours = EventOf(object);
    plan.dates = ours && WholeDays(*ours, object.itemFlags);
    plan.googleDates = plan.dates;
    if (!patch)
        return plan;
    plan.members = PatchedEventMembers(object.itemFlags, guestOwn);
    if (!(plan.members & kBodyTimes))
        LOG_LINE(object.GetGoogleId() + u" " + platform::ToUtf16(EventTypeText(object.itemFlags)) +
                     u": Google takes changes of some members only",
                 LOG_LEVEL_INFO);
    // Google's copy as the data file holds it: what the item holds alike goes unnamed
    if (!ours || !copy || !EventOf(*copy))
        return plan;
    plan.copy = copy;
    plan.members &= ChangedMembers(object, *copy);
    const GoogleCopy* held = FindGoogleCopy(copy->GetGoogleId());
    plan.form = held && held->form.known ? &held->form : nullptr;
    // A timed series stays on the clock Google expands it on, as a single
    // event keeps its zone: a new time, length or rule from the data file goes
    // in the zone of Google's start (also once the series went without its
    // rule before it is sent anew), else in the one Google expands it in, so
    // that every occurrence moves alike.
    if (plan.form && ours->HasStateFlags(kStateRecurring) && !(copy->itemFlags & kSyncItemAllDay) &&
        !IsAllDay(ours->GetStart(), ours->GetDuration())) {
        const std::string* start = ZoneName(plan.form->bounds.startZone);
        const WString zone = start && !start->empty() ? platform::ToUtf16Lenient(*start) : held->zone;
        if (!zone.empty()) {
            plan.googleZones = true;
            plan.seriesZone = zone;
        }
    }
    // An event whose copy was not read from Google since it was sent holds
    // what went: whole days as dates (so also one a run sent before the pair
    // kept the kind it sent).
    const CEventObj& theirs = *EventOf(*copy);
    const bool theirsWholeDays = WholeDays(theirs, copy->itemFlags);
    plan.googleDates = (copy->itemFlags & kSyncItemAllDay) || (plan.form ? plan.form->bounds.dates : theirsWholeDays);
    if (!ours->HasStateFlags(kStateRecurring) || plan.googleZones)
        plan.dates = BoundsGoAsDates(plan.dates, plan.googleDates, theirsWholeDays);
    return plan;
}

HRESULT CSyncStorageGoogleEvents::EventToJson(const CSyncObj& object, const EventBody& plan, std::string& body,
                                              const std::string* insertId) const
{
    if (CBaseObj::GetKindOf(object.GetItem()) != kItemKindEvent)
        return LOG_ERROR(E_INVALID_STATE);
    const auto& event = static_cast<const CEventObj&>(*object.GetItem());
    const uint32_t members = plan.members;
    const bool patch = plan.patch;
    const CSyncObj* copy = plan.copy;
    const CEventObj* theirs = copy ? EventOf(*copy) : nullptr;
    try {
        CWriterJSON writer(0, JsonLayout::Compact);
        const COleDateTime& start = event.GetStart();
        const COleDateTimeSpan& duration = event.GetDuration();
        const bool recurring = event.HasStateFlags(kStateRecurring);
        const std::string zone = platform::ToUtf8Lenient(recurring ? plan.seriesZone : chosenZone_);
        writer.StartObject();
        if (insertId) {
            writer.Name("id");
            writer.String(insertId->c_str());
        }
        // Times Google holds as the data file does go unnamed: a series keeps
        // Google's own start, end and rules (its zone, the rule as Google has
        // it, its exception dates), nothing moves for its other guests, and
        // its occurrences are named by the kind of bounds Google has.
        if (members & kBodyTimes) {
            HRESULT hr = S_OK;
            if (theirs && (!recurring || plan.googleZones)) {
                BoundsForm bounds = plan.form ? plan.form->bounds : BoundsForm();
                bounds.dates = plan.googleDates;
                hr = WriteBoundsAsGoogle(writer, start, start + duration, plan.dates, bounds, zone);
            } else {
                hr = WriteTime(writer, "start", start, plan.dates, &zone, patch);
                if (hr == S_OK)
                    hr = WriteTime(writer, "end", start + duration, plan.dates, &zone, patch);
            }
            if (hr != S_OK)
                return hr;
        }
        WriteTexts(writer, event, nullptr, members, patch);
        if ((members & kBodySequence) && object.sequence > 0) {
            writer.Name("sequence");
            writer.Int(object.sequence);
        }
        if (members & kBodyGuests)
            WriteGuestPermissions(writer, object.itemFlags & kSyncItemGuestsCanModify,
                                  object.itemFlags & kSyncItemGuestsCanInvite,
                                  object.itemFlags & kSyncItemGuestsCanSeeGuests);
        if ((members & kBodyColor) && gscc_ && object.colorId != 0) {
            writer.Name("colorId");
            writer.String(Decimal(object.colorId).c_str());
        }
        if (members & kBodyReminders)
            WriteReminders(event, writer, patch, theirs ? plan.form : nullptr);

        const OwnProperties own = PropertiesOf(event);
        // An insert gives the event its item's key, which finds the pair again
        // should the sync state be lost; a patch leaves it as it is.
        const std::string key = patch ? std::string() : platform::ToUtf8Lenient(event.GetSyncKey());
        auto writeKey = [&] {
            writer.Name(kKeyPropertyName);
            writer.String(key.c_str());
        };
        const bool shared = (object.itemFlags & kSyncItemOrganizerSelf) != 0;
        // A patch names each property the item owns, an emptied one as null,
        // and leaves other applications' properties as they are.
        const bool ownProperties = (members & kBodyProperties) &&
                                   (patch || !own.typeName.empty() || !own.tags.empty() || own.hidden || own.locked);
        if (ownProperties || !key.empty()) {
            writer.Name("extendedProperties");
            writer.StartObject();
        }
        if (ownProperties) {
            writer.Name(shared ? "shared" : "private");
            writer.StartObject();
            const EventMemberTerms terms = MemberTerms();
            auto property = [&](int kind, bool has, const std::string& value, EventMemberId member) {
                if ((!has && !patch) ||
                    (theirs && SameEventMember(member, terms, EventSide::Of(event), EventSide::Of(*theirs))))
                    return;
                writer.Name(GetCustomPropertyName(kind).c_str());
                if (has)
                    writer.String(value.c_str());
                else
                    writer.Null();
            };
            property(0, !own.typeName.empty(), platform::ToUtf8Lenient(own.typeName), kMemberItemType);
            property(9, !own.tags.empty(), platform::ToUtf8Lenient(own.tags), kMemberTags);
            // without "HF" the hidden flag is not the item's to send
            if (hiddenFlag_)
                property(1, own.hidden, "1", kMemberHidden);
            property(2, own.locked, "1", kMemberLocked);
            if (!key.empty() && !shared)
                writeKey();
            writer.EndObject();
        }
        if (!key.empty() && (shared || !ownProperties)) {
            writer.Name("private");
            writer.StartObject();
            writeKey();
            writer.EndObject();
        }
        if (ownProperties || !key.empty())
            writer.EndObject();

        if ((members & kBodyRecurrence) && recurring) {
            std::string rule;
            const HRESULT hr = WriteRecurrenceRule(event, rule);
            if (hr != S_OK)
                return hr;
            if (!rule.empty()) {
                writer.Name("recurrence");
                writer.StartArray();
                writer.String(rule.c_str());
                writer.EndArray();
            }
        } else if ((members & kBodyRecurrence) && patch) {
            writer.Name("recurrence");
            writer.Null();
        }
        writer.EndObject();
        body = writer.GetResultString();
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    } catch (...) {
        return LOG_ERROR(E_UNEXPECTED);
    }
    return S_OK;
}

void CSyncStorageGoogleEvents::TakeEventBody(CSyncObj& object, const EventBody& plan) const
{
    CEventObj* event = EventOf(object);
    if (!event)
        return;
    // The kind Google holds from now on: a later patch of the times names
    // the members it must clear by it.
    if (plan.members & kBodyTimes)
        object.itemFlags = plan.dates ? object.itemFlags | kSyncItemAllDay : object.itemFlags & ~kSyncItemAllDay;
    else if (plan.copy)
        object.itemFlags = (object.itemFlags & ~kSyncItemAllDay) | (plan.copy->itemFlags & kSyncItemAllDay);
    if (!(plan.members & kBodyRecurrence) || !event->HasStateFlags(kStateRecurring))
        return;
    if (IsAllDay(event->GetStart(), event->GetDuration()))
        object.itemFlags |= kSyncItemAllDay;
    else
        object.itemFlags &= ~kSyncItemAllDay;
    ReopenSkips(*event);
}

void CSyncStorageGoogleEvents::TakeSentSeries(const CSyncObj& object, const EventBody& plan)
{
    const CEventObj* event = EventOf(object);
    if (!event || !(plan.members & kBodyRecurrence) || !event->HasStateFlags(kStateRecurring) ||
        IsAllDay(event->GetStart(), event->GetDuration()) || object.HasNoGoogleId())
        return;
    GoogleCopy& sent = HeldGoogleCopy(object.GetGoogleId());
    sent.zone = plan.seriesZone;
    sent.firstStart = event->GetStart();
    sent.clock = SeriesClock();
    sent.clockZoneRead = 0;
}

HRESULT CSyncStorageGoogleEvents::ComposeEventBody(CSyncObj& object, EventBody& plan, std::string& body,
                                                   const std::string* insertId, bool patch, bool guestOwn,
                                                   const CSyncObj* copy)
{
    plan = PlanEventBody(object, patch, guestOwn, copy);
    const HRESULT hr = EventToJson(object, plan, body, insertId);
    if (hr == S_OK)
        TakeEventBody(object, plan);
    return hr;
}

HRESULT CSyncStorageGoogleEvents::InstanceToJson(const CSyncObj& object, const CEventInstance& occurrence,
                                                 std::string& body, bool patch, bool guestOwn,
                                                 const OccurrenceCopy* copy) const
{
    if (CBaseObj::GetKindOf(object.GetItem()) != kItemKindEvent)
        return LOG_ERROR(E_INVALID_STATE);
    const auto& event = static_cast<const CEventObj&>(*object.GetItem());
    const CSyncExtraInfo* info = occurrence.GetSyncExtraInfo();
    if (!info)
        LOG_ERROR(E_INVALID_STATE);
    uint32_t members = patch ? PatchedEventMembers(object.itemFlags, guestOwn) : kBodyAll;
    // Google's copy as the data file holds it: what the occurrence holds alike goes unnamed
    const bool compared = patch && copy && copy->series && copy->occurrence;
    if (compared)
        members &= ChangedOccurrenceMembers(object, occurrence, *copy);
    try {
        CWriterJSON writer(0, JsonLayout::Compact);
        // An occurrence keeps the clock of its series.
        const GoogleCopy* series = FindGoogleCopy(object.GetGoogleId());
        const std::string zone = platform::ToUtf8Lenient(series && !series->zone.empty() ? series->zone : chosenZone_);
        const bool seriesAllDay = object.itemFlags & kSyncItemAllDay;
        writer.StartObject();
        // A patch's URL names the occurrence; these two are Google's own.
        if (!patch) {
            writer.Name("recurringEventId");
            writer.String(platform::ToUtf8Lenient(object.GetGoogleId()).c_str());
            COleDateTime originalUtc;
            if (!seriesAllDay && OriginalStartUtc(object, event, occurrence.GetDate(), originalUtc)) {
                writer.Name("originalStartTime");
                writer.StartObject();
                writer.Name("timeZone");
                writer.String(zone.c_str());
                writer.Name("dateTime");
                writer.String(platform::ToUtf8Lenient(FormatDateTime(originalUtc, u"%Y-%m-%dT%H:%M:%S.000Z")).c_str());
                writer.EndObject();
            } else {
                const HRESULT hr =
                    WriteTime(writer, "originalStartTime", CombineDateAndTime(occurrence.GetDate(), event.GetStart()),
                              seriesAllDay, &zone);
                if (hr != S_OK)
                    return hr;
            }
        }
        if (occurrence.IsDeleted()) {
            writer.Name("status");
            writer.String("cancelled");
            writer.EndObject();
            body = writer.GetResultString();
            return S_OK;
        }
        const bool allDay = IsAllDay(occurrence.GetStart(), occurrence.GetDuration());
        if (members & kBodyTimes) {
            const COleDateTime end = occurrence.GetStart() + occurrence.GetDuration();
            HRESULT hr = S_OK;
            if (compared) {
                // Google's kind of bounds and the occurrence's own zones, which need not be its series'
                const bool dates =
                    BoundsGoAsDates(allDay, copy->bounds.dates,
                                    IsAllDay(copy->occurrence->GetStart(), copy->occurrence->GetDuration()));
                hr = WriteBoundsAsGoogle(writer, occurrence.GetStart(), end, dates, copy->bounds, zone);
            } else {
                hr = WriteTime(writer, "start", occurrence.GetStart(), allDay, &zone, patch);
                if (hr == S_OK)
                    hr = WriteTime(writer, "end", end, allDay, &zone, patch);
            }
            if (hr != S_OK)
                return hr;
        }
        WriteTexts(writer, event, &occurrence, members, patch);
        if (info) {
            if ((members & kBodySequence) && info->GetNumber() > 0) {
                writer.Name("sequence");
                writer.Int(info->GetNumber());
            }
            if ((members & kBodyColor) && info->GetByte() != 0) {
                writer.Name("colorId");
                writer.String(Decimal(info->GetByte()).c_str());
            }
            if ((members & kBodyGuests) && info->GetNumber() >= 0)
                WriteGuestPermissions(writer, info->HasSyncFlags(kOccurrenceGuestsCanModify),
                                      info->HasSyncFlags(kOccurrenceGuestsCanInvite),
                                      info->HasSyncFlags(kOccurrenceGuestsCanSeeGuests));
            else if (members & kBodyGuests)
                WriteGuestPermissions(writer, object.itemFlags & kSyncItemGuestsCanModify,
                                      object.itemFlags & kSyncItemGuestsCanInvite,
                                      object.itemFlags & kSyncItemGuestsCanSeeGuests);
        }
        const WString typeName = TypeNameForGoogle(event.GetItemTypeName(&occurrence));
        if ((members & kBodyProperties) && (patch || !typeName.empty())) {
            const bool shared =
                (object.itemFlags & kSyncItemOrganizerSelf) || (info && info->HasSyncFlags(kOccurrenceOrganizerSelf));
            writer.Name("extendedProperties");
            writer.StartObject();
            writer.Name(shared ? "shared" : "private");
            writer.StartObject();
            writer.Name(GetCustomPropertyName(0).c_str());
            if (typeName.empty())
                writer.Null();
            else
                writer.String(platform::ToUtf8Lenient(typeName).c_str());
            writer.EndObject();
            writer.EndObject();
        }
        writer.EndObject();
        body = writer.GetResultString();
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    } catch (...) {
        return LOG_ERROR(E_UNEXPECTED);
    }
    return S_OK;
}
