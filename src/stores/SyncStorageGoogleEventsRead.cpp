// Google's event JSON read into the item model: a whole event into a pair's
// event, an occurrence into an override of its series, reminders, extended
// properties and the check whether Google moved a start it was sent. Reading
// is tolerant of older forms (numbers where Google now has strings).

#include "stores/SyncStorageGoogleEvents.h"

#include "calendar/EventInstance.h"
#include "calendar/ItemTypeMan.h"
#include "calendar/ItemTypeObj.h"
#include "framework/LogMan.h"
#include "framework/RecurrenceDates.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "google/LibicalSupport.h"
#include "google/SupportGCal.h"
#include "platform/Format.h"
#include "sync/SyncManBase.h"
#include "sync/SyncObj.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <string>

namespace {

// Reads Google Calendar event JSON into the sync item model. JsonToEvent fills a CSyncObj and its
// CEventObj from a whole event: a deletion, the stamps, the sharing flags, show-time-as, the
// times, the recurrence (through ReadRecurrence), reminders and extended properties.
// MergeJsonIntoEvent puts one occurrence's JSON onto its series' event as an instance, marking a
// value as overridden only where it differs from the series. Reminders go ReadReminders →
// ReadReminderLeads → ApplyReminders, and extended properties go ReadExtendedProperties →
// ReadCustomProperties. CheckReplyStartTime compares the start in Google's reply with the one held
// and sets or clears kSyncExtraStartMoved.
constexpr int kDefaultReminderMinutes = 15;
constexpr int kScheduleHash = 102;
// Days after an event's end (or a bounded series' pattern end) past which ApplyReminders leaves
// the event's reminders as they are.
constexpr int kPastReminderDays = 7;

using ReminderList = CEventObj::ReminderList;

// Callers treat an empty result as an absent member.
WString Text(JsonHandle object, const char* name) { return CParserJSON::GetStringW(object, name); }

// The member as written in the log line of a missing or malformed member.
HRESULT MissingMember(const char* name, JsonHandle object)
{
    // Looked up only to show the member's JSON in the log, or "-" when it is absent; callers
    // return the HRESULT as their own failure.
    JsonHandle value = CParserJSON::GetSubObject(object, name);
    return LOG_ERROR_TEXT(E_MISSING_MEMBER,
                          platform::ToUtf16Lenient(name) + u" " + (value ? CParserJSON::WriteDocument(value) : u"-"));
}

// Accepts the string "true" or a JSON boolean. An absent member, or a non-empty string other than
// "true", gives false.
bool IsTrue(JsonHandle object, const char* name)
{
    JsonHandle value = CParserJSON::GetSubObject(object, name);
    if (!value)
        return false;
    const char* text = CParserJSON::GetStringA(value);
    if (text && *text)
        return std::string_view(text) == "true";
    return CParserJSON::GetBool(value) != 0;
}

// An absent member gives false, so a caller keeps its default. A non-empty string must be exactly
// "false". Otherwise the value is read as a boolean with 1 as the default passed, so only a value
// read as zero counts as false.
bool IsFalse(JsonHandle object, const char* name)
{
    JsonHandle value = CParserJSON::GetSubObject(object, name);
    if (!value)
        return false;
    const char* text = CParserJSON::GetStringA(value);
    if (text && *text)
        return std::string_view(text) == "false";
    return CParserJSON::HasMember(object, name) && CParserJSON::GetBool(object, name, 1) == 0;
}

// A decimal text or a number (the older form); 0 when it is neither.
int64_t NumberOf(JsonHandle object, const char* name)
{
    // Examples: "15" gives 15; 15 as a number gives 15; "15x" and an out-of-range text give 0,
    // because from_chars must succeed and consume every character.
    JsonHandle value = CParserJSON::GetSubObject(object, name);
    if (!value)
        return 0;
    const char* text = CParserJSON::GetStringA(value);
    if (text && *text) {
        int64_t number = 0;
        // The end comes from the reported string length, not from a terminator.
        const char* end = text + CParserJSON::GetStringLength(value);
        const auto result = std::from_chars(text, end, number);
        return result.ec == std::errc() && result.ptr == end ? number : 0;
    }
    // A member that is not a string is read as a JSON number.
    return CParserJSON::GetInt64(value);
}

// Google leaves "transparency" out when it is "opaque", its default
// (https://developers.google.com/calendar/api/v3/reference/events#transparency):
// the time is taken, busy unless Google calls the event tentative.
bool IsLeftOutBusy(WStringView status) { return status != u"tentative"; }

// Anything outside a byte becomes 0. For example "11" gives 11, and "300" or "-1" gives 0, as does
// a non-numeric colorId, through NumberOf.
uint8_t ColorOf(JsonHandle object)
{
    const int64_t color = NumberOf(object, "colorId");
    return color >= 0 && color <= 0xFF ? static_cast<uint8_t>(color) : 0;
}

// "date" (all-day, as it is), else "dateTime" (UTC, with an offset, or the
// wall time in its "timeZone"), into local time.
bool ReadEventTime(JsonHandle object, COleDateTime& value, BOOL& dateOnly)
{
    // A missing or non-object "start"/"end" fails, so the caller reports that member as missing.
    if (!object || !CParserJSON::IsObject(object))
        return false;
    // "date" takes precedence; "dateTime" is read only when there is no "date".
    WString text = Text(object, "date");
    if (text.empty())
        text = Text(object, "dateTime");
    // The parser sets dateOnly, and JsonToEvent derives the all-day flag from it.
    return !text.empty() && ParseIsoDateTimeInZone(text, Text(object, "timeZone"), value, dateOnly, TRUE);
}

// Inserts a lead into an ascending list without duplicates (half a second apart).
void InsertLead(ReminderList& leads, const COleDateTimeSpan& lead)
{
    // Steps past every lead strictly less than the new one. For example, with {10 min, 30 min}, 15
    // min is inserted between the two and 10 min is dropped as already present. The list stays
    // ascending only if it was ascending already.
    auto at = leads.begin();
    while (at != leads.end() && *at < lead && !(*at == lead))
        ++at;
    if (at != leads.end() && *at == lead)
        return;
    leads.insert(at, lead);
}

}  // namespace

// The result is ascending and free of duplicates, because each lead goes through InsertLead.
CSyncStorageGoogleEvents::ReminderList CSyncStorageGoogleEvents::ReadReminderLeads(JsonHandle entries, uint16_t methods)
{
    ReminderList leads;
    const uint32_t count = CParserJSON::GetArraySize(entries);
    for (uint32_t i = 0; i < count; ++i) {
        JsonHandle entry = CParserJSON::GetArrayObject(entries, i);
        // An entry without "minutes" is skipped even when its method is known.
        if (!CParserJSON::HasMember(entry, "minutes"))
            continue;
        const char* method = CParserJSON::GetStringA(entry, "method");
        // A missing method becomes empty and maps to bit 0. So does any unknown method, and such
        // an entry is skipped by the mask test.
        const std::string_view name = method ? method : "";
        const uint16_t bit = name == "popup"   ? kReminderPopup
                             : name == "email" ? kReminderEmail
                             : name == "sms"   ? kReminderSms
                                               : 0;
        if (!(bit & methods))
            continue;
        // Negative minutes become 0, and the value is capped at INT32_MAX. Minutes turn into a day
        // fraction: 30 minutes is 30/1440 ≈ 0.0208 days.
        const int64_t minutes = std::clamp<int64_t>(NumberOf(entry, "minutes"), 0, INT32_MAX);
        InsertLead(leads, COleDateTimeSpan(static_cast<double>(minutes) / 1440.0));
    }
    return leads;
}

namespace {

WString DateText(const COleDateTime& date) { return FormatDateTimeForLog(date); }

// An owned libical component.
class ParsedComponent {
public:
    // Owns the parse result and frees it once on destruction. Copying is deleted so the component
    // is never freed twice.
    explicit ParsedComponent(const std::string& text) : component_(Libical().icalparser_parse_string(text.c_str())) {}
    ~ParsedComponent()
    {
        if (component_)
            Libical().icalcomponent_free(component_);
    }
    ParsedComponent(const ParsedComponent&) = delete;
    ParsedComponent& operator=(const ParsedComponent&) = delete;
    // Lends the pointer; ownership stays with this object.
    icalcomponent* get() const { return component_; }

private:
    icalcomponent* component_;
};

// The first VEVENT: the component itself or one inside it.
icalcomponent* FirstEvent(icalcomponent* component)
{
    // A null component, such as a failed parse, gives null.
    if (!component)
        return nullptr;
    const LibicalEntryPoints& ical = Libical();
    if (ical.icalcomponent_isa(component) == ICAL_VEVENT_COMPONENT)
        return component;
    return ical.icalcomponent_get_first_component(component, ICAL_VEVENT_COMPONENT);
}

// Each recurrence element is a single property line. Wrapping it lets the parser read it as a
// property of a VEVENT; "RRULE:FREQ=DAILY" becomes
// "BEGIN:VEVENT\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n".
std::string WrapInEvent(const std::string& line) { return "BEGIN:VEVENT\r\n" + line + "\r\nEND:VEVENT\r\n"; }

// Weekday bits (0x02 Sunday .. 0x80 Saturday) moved by so many days.
DWORD ShiftWeekdays(DWORD mask, int days)
{
    // Each set bit 1..7 moves by days modulo 7, and bits outside 1..7 are dropped. The double
    // modulo keeps negative shifts in range: Sunday 0x02 with days -1 gives ((0-1)%7+7)%7+1 = 7,
    // which is Saturday 0x80.
    DWORD shifted = 0;
    for (int weekday = 1; weekday <= 7; ++weekday)
        if (mask & (DWORD(1) << weekday))
            shifted |= DWORD(1) << (((weekday - 1 + days) % 7 + 7) % 7 + 1);
    return shifted;
}

// A pattern read on the series' own clock, for a computer whose days of its
// occurrences lie so many days off: the same occurrences, each a local day
// away. False for a pattern the item model cannot hold on the local days (a
// weekday of a week of the month, a day of the month that the month may not
// have); such a series is left unread.
bool ShiftPattern(DWORD& word, int16_t& weekStart, int16_t& dayOfMonth, int days)
{
    const DWORD subKind = word & kRecurSubKindMask;
    switch (word & kRecurPatternMask) {
    // Every n days is the same on any clock, so nothing changes.
    case kRecurDaily:
        if (subKind == kRecurSubKind1)
            return true;
        if (subKind != kRecurSubKind2)
            return false;
        // every workday there: the same five weekdays, shifted, here
        word = (word & ~(kRecurPatternMask | kRecurSubKindMask | kRecurWeekdayMask)) | kRecurWeekly | kRecurSubKind1 |
               ShiftWeekdays(0x7C, days);
        return true;
    case kRecurWeekly:
        word = (word & ~kRecurWeekdayMask) | ShiftWeekdays(word & kRecurWeekdayMask, days);
        // The week start moves with the weekdays, so the weeks counted by an interval keep the
        // same boundaries.
        if (weekStart >= 1 && weekStart <= 7)
            weekStart = static_cast<int16_t>(((weekStart - 1 + days) % 7 + 7) % 7 + 1);
        return true;
    case kRecurMonthly:
    case kRecurYearly:
        if (subKind == kRecurSubKind1) {
            // Both the old and the shifted day must lie in 1..28, a day every month has. Day 15
            // with +1 gives 16; day 28 with +1 gives 29 and fails; day 1 with -1 gives 0 and
            // fails.
            const int day = dayOfMonth + days;
            if (dayOfMonth > 28 || day < 1 || day > 28)
                return false;
            dayOfMonth = static_cast<int16_t>(day);
            return true;
        }
        if (subKind == kRecurSubKind2 && (word & kRecurPatternMask) == kRecurMonthly &&
            (word & kRecurDayKindMask) == kRecurDayKindDay) {
            // Of the week choices of a day-kind monthly pattern, only last and next-to-last trade
            // places for a one-day shift. Every other case is refused.
            const DWORD week = word & kRecurWeekMask;
            if (week == kRecurWeekLast && days == -1) {
                word = (word & ~kRecurWeekMask) | kRecurWeekNextToLast;
                return true;
            }
            if (week == kRecurWeekNextToLast && days == 1) {
                word = (word & ~kRecurWeekMask) | kRecurWeekLast;
                return true;
            }
        }
        return false;
    default: return false;
    }
}

// The rule and exception dates of "recurrence" into the event; the rule
// parsed through the load's parsed texts when there are any. A timed series
// with a zone is read on that zone's clock, as Google expands it, and its
// pattern then placed on the computer's days, at the local time of its first
// occurrence.
HRESULT ReadRecurrence(CSyncObj& object, CEventObj& event, const std::string& ruleLine,
                       const std::vector<std::string>& exceptionLines, IcalParsedTexts* parsedRules, WStringView zone,
                       const COleDateTime& startUtc)
{
    const WString& id = object.GetGoogleId();
    // Without libical no rule can be parsed, so any series fails here.
    if (!IsLibicalLoaded())
        return LOG_ERROR(E_RECURRENCE_UNREADABLE);
    const std::string ruleText = WrapInEvent(ruleLine);
    std::optional<ParsedComponent> owned;
    // With parsed texts, parsing goes through the load's parsedRules. Otherwise the optional holds
    // a ParsedComponent that lives to the end of the function, because vevent points into it.
    icalcomponent* rule = parsedRules ? parsedRules->Parse(ruleText) : owned.emplace(ruleText).get();
    if (!rule)
        return LOG_ERROR_TEXT(E_MISSING_MEMBER, platform::ToUtf16Lenient(ruleText));
    icalcomponent* vevent = FirstEvent(rule);
    if (!vevent)
        return LOG_ERROR_TEXT(E_MISSING_MEMBER, id);

    const bool allDay = object.itemFlags & kSyncItemAllDay;
    COleDateTime seriesStart = event.GetStart();
    // ownClock needs a timed series, a zone and a successful conversion of the UTC start into that
    // zone's wall time.
    const bool ownClock = !allDay && !zone.empty() && UtcToZoneWall(zone, startUtc, seriesStart);
    if (!ownClock)
        seriesStart = event.GetStart();
    icaltimetype dtStart;
    // on its own clock the start is a floating wall time there
    if (!DateToIcalTime(seriesStart, dtStart, !allDay && !ownClock))
        return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, id);
    // The all-day flag decides whether libical treats the start as a date.
    dtStart.is_date = allDay ? 1 : 0;
    COleDateTime end;
    DWORD word = 0;
    int16_t weekStart = 0;
    int16_t interval = 0;
    int16_t dayOfMonth = 0;
    int16_t count = 0;
    // The count-th occurrence is worked out below on the item model.
    if (ReadRecurrenceRule(vevent, dtStart, seriesStart, end, word, weekStart, interval, dayOfMonth, count,
                           CountedEnd::ByCaller, ownClock ? zone : WStringView()) != 1)
        return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, id + u" " + platform::ToUtf16Lenient(ruleLine));
    // A rule without a month day takes the day of the start on the clock the rule is read on.
    if (dayOfMonth == 0)
        dayOfMonth = static_cast<int16_t>(seriesStart.GetDay());
    // An end whose time of day falls before the start's excludes that day. For example, with a
    // start at 10:00 and an end at 09:00 on the 20th, the last occurrence is the 19th.
    if (!(word & kRecurEndByCount) && (word & kRecurHasEnd) && GetTimePart(end) < GetTimePart(seriesStart))
        AddDays(end, -1);
    // The days the series has on its clock, here: where the two clocks' dates
    // differ, every occurrence falls that many days off. The local time of
    // day is the first occurrence's; where only one of the two zones keeps
    // summer time, the others show an hour off here, while Google keeps them
    // as they are and nothing is sent back for it.
    int shift = 0;
    if (ownClock) {
        COleDateTime firstUtc;
        bool converted = false;
        COleDateTime local;
        // converted stays false if either conversion fails, and the series is then left unread.
        if (ZoneWallToUtc(zone, seriesStart, firstUtc))
            local = UtcOleDateToLocal(firstUtc, &converted);
        if (!converted)
            return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, id + u" " + WString(zone));
        // For example, an occurrence at 23:00 Monday on the series' clock that is 05:00 Tuesday
        // here gives shift +1, so a Monday pattern becomes Tuesday.
        shift = WholeDaysOfSpan(GetDatePart(local) - GetDatePart(seriesStart));
        if (shift != 0 && !ShiftPattern(word, weekStart, dayOfMonth, shift))
            return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE,
                                  id + u" " + WString(zone) + u" " + platform::ToUtf16Lenient(ruleLine));
        seriesStart = local;
        // A week-of-month pattern keeps its day number from the local first occurrence.
        if ((word & kRecurSubKindMask) == kRecurSubKind2)
            dayOfMonth = static_cast<int16_t>(seriesStart.GetDay());
        // A dated end moves by the same days as the occurrences.
        if (!(word & kRecurEndByCount) && (word & kRecurHasEnd))
            AddDays(end, shift);
    }
    const COleDateTime firstDay = GetDatePart(seriesStart);
    // The end bits are cleared for the walker so that it has no end. Example: a weekly Monday
    // series with interval 1 and count 3, starting Monday the 6th, ends Monday the 20th.
    if (word & kRecurEndByCount) {
        // The count-th occurrence as the item model walks the pattern.
        CEventObj walker;
        walker.SetRecurrence(word & ~kRecurEndBits, weekStart, interval, dayOfMonth, 0, firstDay, COleDateTime());
        walker.GetNthOccurrence(end, firstDay, count);
    }
    end = GetDatePart(end);
    // An end before the first occurrence makes the series unreadable. The subject and both dates
    // are logged first.
    if ((word & kRecurHasEnd) && end < firstDay) {
        LOG_WARNING_TEXT(E_RECURRENCE_UNREADABLE, id + u" " + WString(event.GetSubject()) + u" " +
                                                      DateText(seriesStart) + u" > " + DateText(end));
        return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, platform::ToUtf16Lenient(ruleText));
    }
    // The start is now the local time of the first occurrence; the duration set by JsonToEvent
    // stays.
    event.SetStart(seriesStart);
    event.SetRecurrence(word, weekStart, interval, dayOfMonth, count, firstDay, end);

    const LibicalEntryPoints& ical = Libical();
    // Each EXDATE line is parsed on its own and freed at the end of its iteration. The
    // parsed-texts cache is not used for these lines.
    for (const std::string& line : exceptionLines) {
        const std::string text = WrapInEvent(line);
        ParsedComponent exceptions(text);
        icalcomponent* holder = FirstEvent(exceptions.get());
        if (!holder)
            return LOG_ERROR_TEXT(E_MISSING_MEMBER, platform::ToUtf16Lenient(text));
        for (icalproperty* property = ical.icalcomponent_get_first_property(holder, ICAL_EXDATE_PROPERTY); property;
             property = ical.icalcomponent_get_next_property(holder, ICAL_EXDATE_PROPERTY)) {
            icaltimetype time = ical.icalproperty_get_exdate(property);
            if (IsNullIcalTime(time))
                continue;
            // A date stays a date; a floating time is the wall time of the series.
            if (!time.is_date && (time.zone || ical.icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) &&
                !ConvertIcalTimeToUtc(property, time))
                return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, WString(event.GetSubject()));
            COleDateTime date;
            // On the series' clock the date is read in its zone and then moved by shift, so an
            // exception lands on the same local day as its occurrence.
            if (!IcalTimeToZoneWall(time, ownClock ? zone : WStringView(), date))
                return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, WString(event.GetSubject()));
            date = GetDatePart(date);
            AddDays(date, shift);
            // An exception that is not on the pattern is logged and ignored rather than failing
            // the series.
            if (!event.IsOccurrenceDate(date)) {
                LOG_LINE(id + u" " + FormatDateForLog(date) + u" " + WString(event.GetSubject()), LOG_LEVEL_WARNING);
                continue;
            }
            // A repeated date is logged but still marked deleted.
            if (event.HasInstance(date))
                LOG_LINE(id + u" " + FormatDateForLog(date), LOG_LEVEL_WARNING);
            CEventInstance* occurrence = event.FindOrAddInstance(date, 1);
            if (!occurrence)
                return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
            // Each exception becomes a deleted instance, stamped with the current time.
            occurrence->SetDate(date);
            occurrence->SetDeleted(true);
            occurrence->SetChangeStamp(GetCurrentDateTime());
        }
    }
    return S_OK;
}

}  // namespace

HRESULT CSyncStorageGoogleEvents::JsonToEvent(CSyncObj& object, JsonHandle item)
{
    const WString id = Text(item, "id");
    // Every path needs the id, including a deletion.
    if (id.empty())
        return MissingMember("id", item);
    object.SetGoogleId(id);
    // For an item that is not an event, only the sync fields are read, and the method returns at
    // the check after the status.
    CEventObj* event =
        CBaseObj::GetKindOf(object.GetItem()) == kItemKindEvent ? static_cast<CEventObj*>(object.GetItem()) : nullptr;
    const WString status = Text(item, "status");
    FILETIME updated;
    const WString updatedText = Text(item, "updated");
    // Parsed before the deletion branch so that a deletion can carry its stamp when it has one.
    const bool haveUpdated = !updatedText.empty() && ParseRfc3339DateTime(updatedText, updated);

    // A deletion needs no more than its id: Google sends some with nothing else.
    if (status == u"cancelled") {
        if (haveUpdated)
            object.googleTime = updated;
        // With no "sequence" the stored sequence stays, or becomes 0 if it was negative.
        object.sequence = CParserJSON::GetInt(item, "sequence", object.sequence < 0 ? 0 : object.sequence);
        object.googleState = kSyncStateDeleted;
        return S_OK;
    }

    const WString created = Text(item, "created");
    // The placeholder created time is logged and skipped. The created time is then filled from the
    // modified time below if it is still zero.
    if (created == kUnknownCreatedTime) {
        LOG_WARNING_TEXT(E_VALUE_IGNORED, created);
    } else {
        FILETIME stamp;
        if (created.empty() || !ParseRfc3339DateTime(created, stamp))
            return MissingMember("created", item);
        if (event)
            event->SetCreatedTime(FileTimeToDateTime(stamp));
    }
    // Unlike a deletion, a live event must have a parsable "updated".
    if (!haveUpdated)
        return MissingMember("updated", item);
    if (event) {
        event->SetModifiedTime(FileTimeToDateTime(updated));
        if (event->GetCreatedTime().m_dt == 0.0)
            event->SetCreatedTime(event->GetModifiedTime());
    }
    object.googleTime = updated;
    object.sequence = CParserJSON::GetInt(item, "sequence", 0);
    object.colorId = ColorOf(item);

    // The flags are reset to the defaults before reading: modify and organizer-self off, invite
    // and see-guests on. A member absent this time then cannot keep an old value, and only the
    // members present change them.
    object.itemFlags &= ~(kSyncItemGuestsCanModify | kSyncItemOrganizerSelf);
    object.itemFlags |= kSyncItemGuestsCanInvite | kSyncItemGuestsCanSeeGuests;
    JsonHandle organizer = CParserJSON::GetSubObject(item, "organizer");
    if (!organizer || !CParserJSON::IsObject(organizer))
        return MissingMember("organizer", item);
    if (IsTrue(organizer, "self"))
        object.itemFlags |= kSyncItemOrganizerSelf;
    if (IsTrue(item, "guestsCanModify"))
        object.itemFlags |= kSyncItemGuestsCanModify;
    if (IsFalse(item, "guestsCanInviteOthers"))
        object.itemFlags &= ~kSyncItemGuestsCanInvite;
    if (IsFalse(item, "guestsCanSeeOtherGuests"))
        object.itemFlags &= ~kSyncItemGuestsCanSeeGuests;
    // An absent "eventType" keeps the type bits already held.
    if (CParserJSON::HasMember(item, "eventType")) {
        const char* type = CParserJSON::GetStringA(item, "eventType");
        object.itemFlags = (object.itemFlags & ~kSyncItemTypeMask) | EventTypeFlags(type ? type : "");
    }

    // A status other than tentative, confirmed or empty is logged and otherwise ignored.
    if (status == u"tentative") {
        if (event)
            event->SetShowTimeAs(kShowTimeAsTentative);
    } else if (!status.empty() && status != u"confirmed") {
        LOG_WARNING_TEXT(E_NOTIMPL, status);
    }
    if (!event)
        return S_OK;

    event->SetSubject(Text(item, "summary"));
    event->SetLocation(Text(item, "location"));
    event->SetDescription(Text(item, "description"), true);
    // An unknown transparency is logged and leaves show-time-as unchanged. An absent one gives
    // busy, except for a tentative event, which keeps the tentative value set above.
    const WString transparency = Text(item, "transparency");
    if (transparency == u"opaque")
        event->SetShowTimeAs(kShowTimeAsBusy);
    else if (transparency == u"transparent")
        event->SetShowTimeAs(kShowTimeAsFree);
    else if (!transparency.empty())
        LOG_WARNING_TEXT(E_NOTIMPL, transparency);
    else if (IsLeftOutBusy(status))
        event->SetShowTimeAs(kShowTimeAsBusy);

    COleDateTime start;
    COleDateTime end;
    BOOL startIsDate = FALSE;
    BOOL endIsDate = FALSE;
    JsonHandle startObject = CParserJSON::GetSubObject(item, "start");
    JsonHandle endObject = CParserJSON::GetSubObject(item, "end");
    if (!ReadEventTime(startObject, start, startIsDate))
        return MissingMember("start", item);
    if (!ReadEventTime(endObject, end, endIsDate))
        return MissingMember("end", item);
    // The all-day flag follows the end's form, not the start's.
    if (endIsDate)
        object.itemFlags |= kSyncItemAllDay;
    else
        object.itemFlags &= ~kSyncItemAllDay;
    // An invalid or reversed time range rejects the whole event.
    if (!IsValidDate(start) || !IsValidDate(end) || end < start) {
        LOG_WARNING_TEXT(E_UNUSABLE_DATA, DateText(start) + u" " + DateText(end));
        return LOG_ERROR(E_MISSING_MEMBER);
    }
    event->SetStart(start);
    event->SetDuration(end - start);

    JsonHandle recurrence = CParserJSON::GetSubObject(item, "recurrence");
    if (recurrence) {
        if (!CParserJSON::IsArray(recurrence))
            return MissingMember("recurrence", item);
        std::string ruleLine;
        std::vector<std::string> exceptionLines;
        const uint32_t count = CParserJSON::GetArraySize(recurrence);
        for (uint32_t i = 0; i < count; ++i) {
            JsonHandle element = CParserJSON::GetArrayObject(recurrence, i);
            const char* text = CParserJSON::GetStringA(element);
            // A non-string or empty element rejects the whole event.
            if (!text || !*text)
                return MissingMember("recurrence", item);
            const std::string line(text, CParserJSON::GetStringLength(element));
            // Only the first RRULE is used and any further one is logged. EXDATE lines are
            // collected, and other lines such as RDATE are logged and skipped.
            if (line.starts_with("RRULE")) {
                if (ruleLine.empty())
                    ruleLine = line;
                else
                    LOG_LINE(platform::ToUtf16Lenient(line), LOG_LEVEL_WARNING);
            } else if (line.starts_with("EXDATE")) {
                exceptionLines.push_back(line);
            } else {
                LOG_LINE(CParserJSON::WriteDocument(element), LOG_LEVEL_WARNING);
            }
        }
        if (!ruleLine.empty()) {
            // The series is recorded before it is looked up for its zone.
            RememberGoogleSeries(id, item);
            WString zone;
            COleDateTime startUtc;
            BOOL utcIsDate = FALSE;
            const WString startText = Text(startObject, "dateTime");
            // The zone stays empty, and the rule is read on the local clock, unless the series is
            // found and the start's "dateTime" parses into startUtc.
            if (const GoogleSeries* series = FindGoogleSeries(id);
                series && !startText.empty() && ParseIsoDateTime(startText, startUtc, utcIsDate, FALSE))
                zone = series->zone;
            const HRESULT hr = ReadRecurrence(object, *event, ruleLine, exceptionLines, parsedRules_, zone, startUtc);
            if (hr != S_OK) {
                LOG_ERROR_TEXT(hr, id + u" " + platform::ToUtf16Lenient(ruleLine));
                return hr;
            }
            // Hashed after the recurrence is applied, so the stored value reflects the schedule
            // just read.
            googleSeries_[id].scheduleHash = event->GetContentHash(kScheduleHash);
        }
    }

    JsonHandle reminders = CParserJSON::GetSubObject(item, "reminders");
    // A reminder failure is logged and the event is still accepted.
    if (reminders && ReadReminders(object, reminders) != S_OK)
        LOG_LINE(CParserJSON::WriteDocument(reminders), LOG_LEVEL_ERROR);
    // An event with no reminder flag and no reminders gets a single 15-minute lead.
    if (!event->HasStateFlags(kStateReminder) && event->GetReminders().empty())
        event->SetReminders(ReminderList{COleDateTimeSpan(0, 0, kDefaultReminderMinutes, 0)});

    JsonHandle properties = CParserJSON::GetSubObject(item, "extendedProperties");
    // Read after the organizer flag is set above, which decides whether shared properties count.
    if (properties && ReadExtendedProperties(object, nullptr, properties) != S_OK)
        LOG_LINE(CParserJSON::WriteDocument(properties), LOG_LEVEL_ERROR);
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::MergeJsonIntoEvent(CSyncObj* series, JsonHandle item, CEventInstance*& occurrence)
{
    const WString status = Text(item, "status");
    const WString id = Text(item, "id");
    WString seriesId = Text(item, "recurringEventId");
    COleDateTime originalStart;
    BOOL originalIsDate = FALSE;
    COleDateTime originalUtc;  // the same instant in UTC, for a timed series
    bool haveUtc = false;
    // An occurrence either names its series in "recurringEventId" with "originalStartTime", or
    // carries both in its id as "<series>_<ical time>". For example, "abc_20240105T100000Z" gives
    // series "abc" and that original start.
    if (!seriesId.empty()) {
        JsonHandle original = CParserJSON::GetSubObject(item, "originalStartTime");
        if (!ReadEventTime(original, originalStart, originalIsDate))
            return MissingMember("originalStartTime", item);
        BOOL isDate = FALSE;
        const WString text = Text(original, "dateTime");
        // haveUtc is true only for a timed original start whose text parses into originalUtc.
        haveUtc = !originalIsDate && !text.empty() && ParseIsoDateTime(text, originalUtc, isDate, FALSE);
    } else {
        const size_t underscore = id.find(u'_');
        // An id with no underscore, or one that starts with it, has no series part.
        if (underscore == WString::npos || underscore == 0)
            return MissingMember("id", item);
        seriesId = id.substr(0, underscore);
        const WStringView suffix = WStringView(id).substr(underscore + 1);
        if (!ParseIcalDateTime(suffix, originalStart, originalIsDate, TRUE))
            return MissingMember("id", item);
        BOOL isDate = FALSE;
        haveUtc = !originalIsDate && ParseIcalDateTime(suffix, originalUtc, isDate, FALSE);
    }
    // The local day of the original start, used unless the series' clock gives another below.
    COleDateTime originalDate = GetDatePart(originalStart);

    CEventObj* seriesEvent = nullptr;
    if (series) {
        // A full series with a different id rejects the occurrence. An occurrence-only record
        // takes the series id it was given.
        if (series->GetGoogleId() != seriesId) {
            if (!series->IsOccurrenceOnly()) {
                LOG_ERROR_TEXT(E_MISSING_MEMBER, series->GetGoogleId() + u" " + seriesId);
                return E_MISSING_MEMBER;
            }
            series->SetGoogleId(seriesId);
        }
        if (CBaseObj::GetKindOf(series->GetItem()) != kItemKindEvent)
            return LOG_ERROR(E_INVALID_STATE);
        seriesEvent = static_cast<CEventObj*>(series->GetItem());
        // The occurrence's day on the series' own clock names its local day.
        COleDateTime localDate;
        // Maps the original instant onto the local day that ReadRecurrence gave the series, so a
        // shifted series finds its occurrence.
        if (!series->IsOccurrenceOnly() && haveUtc && OccurrenceDateOf(*series, *seriesEvent, originalUtc, localDate))
            originalDate = localDate;
        if (series->IsOccurrenceOnly()) {
            if (originalIsDate)
                series->itemFlags |= kSyncItemAllDay;
            else
                series->itemFlags &= ~kSyncItemAllDay;
            // gsrf_ decides whether an occurrence-only record is marked recurring.
            if (gsrf_)
                seriesEvent->SetStateFlags(kStateRecurring);
        } else {
            // A series that is not recurring, or a date off its pattern, gives E_UNUSABLE_DATA. A
            // cancelled occurrence of a non-recurring series is rejected without a log line.
            if (!seriesEvent->HasStateFlags(kStateRecurring)) {
                if (status != u"cancelled")
                    LOG_LINE(u"NOR " + id + u" " + status, LOG_LEVEL_WARNING);
                return E_UNUSABLE_DATA;
            }
            if (!seriesEvent->IsOccurrenceDate(originalDate)) {
                LOG_LINE(u"MISMATCH " + id + u" " + FormatDateForLog(originalDate) + u" " + status, LOG_LEVEL_WARNING);
                return E_UNUSABLE_DATA;
            }
        }
        if (CEventInstance* existing = seriesEvent->FindInstance(originalDate)) {
            // Only a deleted instance can be replaced, and only by an occurrence that is not
            // cancelled. A live duplicate or a second cancellation is rejected.
            if (!existing->IsDeleted() || status == u"cancelled") {
                LOG_WARNING_TEXT(E_UNUSABLE_DATA, id + u" " + FormatDateForLog(originalDate));
                return E_UNUSABLE_DATA;
            }
            LOG_LINE(id + u" " + FormatDateForLog(originalDate), LOG_LEVEL_WARNING);
            seriesEvent->RemoveInstance(originalDate);
        }
        occurrence = seriesEvent->FindOrAddInstance(originalDate, 1);
        if (!occurrence)
            return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    } else if (!occurrence) {
        return LOG_ERROR(E_MISSING_MEMBER);
    }
    CEventInstance& o = *occurrence;
    o.SetDate(originalDate);
    // The series' own value needs no override; an occurrence-only record has no series to compare with.
    const CEventObj* compared = series && !series->IsOccurrenceOnly() ? seriesEvent : nullptr;

    CSyncExtraInfo* info = o.GetSyncExtraInfo();
    // A missing extra info is logged, but reading goes on; every use below checks it.
    if (!info)
        LOG_ERROR(E_INVALID_STATE);
    // The override flag is set when there is nothing to compare with or the value differs from the
    // series.
    auto setShowTimeAs = [&](uint8_t value) {
        o.SetShowTimeAs(!compared || compared->GetShowTimeAs() != value, value);
    };
    if (status.empty() || status == u"confirmed") {
        if (info)
            info->ClearSyncFlags(kOccurrenceDeletedOnGoogle);
    } else if (status == u"cancelled") {
        o.SetDeleted(true);
        if (info)
            info->SetSyncFlags(kOccurrenceDeletedOnGoogle);
    } else if (status == u"tentative") {
        setShowTimeAs(kShowTimeAsTentative);
        if (info)
            info->ClearSyncFlags(kOccurrenceDeletedOnGoogle);
    } else {
        if (info)
            info->ClearSyncFlags(kOccurrenceDeletedOnGoogle);
        LOG_WARNING_TEXT(E_NOTIMPL, status);
    }

    // An occurrence without "updated" is stamped with now on a full sync and with the sync time
    // otherwise. A deleted occurrence then stops with sequence 0.
    const WString updatedText = Text(item, "updated");
    if (!updatedText.empty()) {
        FILETIME updated;
        if (!ParseRfc3339DateTime(updatedText, updated))
            return MissingMember("updated", item);
        o.SetChangeStamp(FileTimeToDateTime(updated));
        if (info)
            info->SetTimeStamp(updated);
    } else {
        const CSyncManBase* manager = GetManager();
        const FILETIME stamp =
            manager && manager->IsFullSync() ? DateTimeToFileTime(GetCurrentDateTime()) : GetSyncTime();
        o.SetChangeStamp(FileTimeToDateTime(stamp));
        if (info)
            info->SetTimeStamp(stamp);
        if (o.IsDeleted()) {
            if (info)
                info->SetNumber(0);
            return S_OK;
        }
    }

    // The same defaults as JsonToEvent, so that only the members present change them.
    if (info) {
        info->SetNumber(CParserJSON::GetInt(item, "sequence", 0));
        info->SetByte(ColorOf(item));
        info->ClearSyncFlags(kOccurrenceGuestsCanModify | kOccurrenceOrganizerSelf);
        info->SetSyncFlags(kOccurrenceGuestsCanInvite | kOccurrenceGuestsCanSeeGuests);
    }
    JsonHandle organizer = CParserJSON::GetSubObject(item, "organizer");
    if (!organizer || !CParserJSON::IsObject(organizer)) {
        // A deleted occurrence may come without an organizer.
        if (o.IsDeleted())
            return S_OK;
        return MissingMember("organizer", item);
    }
    if (info) {
        info->ChangeSyncFlags(IsTrue(organizer, "self"), kOccurrenceOrganizerSelf);
        if (IsTrue(item, "guestsCanModify"))
            info->SetSyncFlags(kOccurrenceGuestsCanModify);
        if (IsFalse(item, "guestsCanInviteOthers"))
            info->ClearSyncFlags(kOccurrenceGuestsCanInvite);
        if (IsFalse(item, "guestsCanSeeOtherGuests"))
            info->ClearSyncFlags(kOccurrenceGuestsCanSeeGuests);
    }

    const WString subject = Text(item, "summary");
    o.SetSubject(!compared || compared->GetSubject() != subject, subject);
    const WString location = Text(item, "location");
    o.SetLocation(!compared || compared->GetLocation() != location, location);
    // The description is normalised before it is compared with the series' description and stored.
    const CString description = NormaliseDescription(Text(item, "description"));
    o.SetDescription(!compared || compared->GetDescription() != description, description, 0);
    const WString transparency = Text(item, "transparency");
    if (transparency == u"opaque")
        setShowTimeAs(kShowTimeAsBusy);
    else if (transparency == u"transparent")
        setShowTimeAs(kShowTimeAsFree);
    else if (!transparency.empty())
        LOG_WARNING_TEXT(E_NOTIMPL, transparency);
    else if (!o.IsDeleted() && IsLeftOutBusy(status))
        setShowTimeAs(kShowTimeAsBusy);

    COleDateTime start;
    COleDateTime end;
    BOOL startIsDate = FALSE;
    BOOL endIsDate = FALSE;
    if (!ReadEventTime(CParserJSON::GetSubObject(item, "start"), start, startIsDate))
        return MissingMember("start", item);
    if (!ReadEventTime(CParserJSON::GetSubObject(item, "end"), end, endIsDate))
        return MissingMember("end", item);
    // The same range check as for a whole event.
    if (!IsValidDate(start) || !IsValidDate(end) || end < start) {
        LOG_WARNING_TEXT(E_UNUSABLE_DATA, DateText(start) + u" " + DateText(end));
        return LOG_ERROR(E_MISSING_MEMBER);
    }
    o.SetStart(start);
    o.SetDuration(end - start);

    JsonHandle properties = CParserJSON::GetSubObject(item, "extendedProperties");
    // With no series there is no sync object to read into, so the properties are skipped.
    if (series && properties && ReadExtendedProperties(*series, &o, properties) != S_OK)
        LOG_LINE(CParserJSON::WriteDocument(properties), LOG_LEVEL_ERROR);
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::ReadExtendedProperties(CSyncObj& object, CEventInstance* occurrence,
                                                         JsonHandle properties)
{
    // Shared properties are the organizer's: an inviter cannot lock, hide or
    // retype the user's copy of an event.
    const CSyncExtraInfo* info = occurrence ? occurrence->GetSyncExtraInfo() : nullptr;
    // For an occurrence with extra info, its own organizer flag decides; otherwise the series'
    // flag does. The method returns S_OK in every case.
    const bool organizer =
        info ? info->HasSyncFlags(kOccurrenceOrganizerSelf) : (object.itemFlags & kSyncItemOrganizerSelf) != 0;
    if (organizer)
        ReadCustomProperties(object, occurrence, properties, "shared");
    ReadCustomProperties(object, occurrence, properties, "private");
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::ReadCustomProperties(CSyncObj& object, CEventInstance* occurrence,
                                                       JsonHandle properties, const char* group)
{
    JsonHandle values = CParserJSON::GetSubObject(properties, group);
    // A missing group, a group that is not an object, or an item that is not an event leaves
    // everything as it is.
    if (!values || !CParserJSON::IsObject(values) || CBaseObj::GetKindOf(object.GetItem()) != kItemKindEvent)
        return S_OK;
    auto& event = static_cast<CEventObj&>(*object.GetItem());

    const WString typeName = Text(values, GetCustomPropertyName(0).c_str());
    if (!typeName.empty()) {
        const CTypeObj* type = nullptr;
        // The type is looked up through the local store's type manager, or the store itself when
        // it has no manager. A name not found is kept as a name.
        if (const CSyncManBase* manager = GetManager()) {
            CSyncStorageBase* local = manager->GetLocalStore();
            if (const CItemTypeMan* types = local ? local->GetItemTypeMan() : nullptr)
                type = types->FindByName(typeName);
            else if (local)
                type = local->FindItemType(typeName);
        }
        if (!occurrence) {
            if (type)
                event.SetItemType(type);
            else
                event.SetItemTypeName(nullptr, typeName);
            event.SetChangeFlags(kChangeItemTypeFromGoogle);
        } else if (object.IsOccurrenceOnly() || typeName != event.GetItemTypeName()) {
            if (type)
                occurrence->SetItemType(1, type);
            else
                occurrence->SetItemTypeName(1, typeName);
            event.SetChangeFlags(kChangeItemTypeFromGoogle);
        }
    }
    // Tags, hidden and locked are read for the series only.
    if (occurrence)
        return S_OK;
    const WString tags = Text(values, GetCustomPropertyName(9).c_str());
    if (!tags.empty()) {
        event.SetTags(tags);
        event.SetChangeFlags(kChangeTagsFromGoogle);
    }
    // NumberOf accepts "1" as well as 1. Hidden is honoured only when hiddenFlag_ is set, and
    // neither flag is ever cleared here.
    if (hiddenFlag_ && NumberOf(values, GetCustomPropertyName(1).c_str()) != 0)
        event.SetStateFlags(kStateHidden);
    if (NumberOf(values, GetCustomPropertyName(2).c_str()) != 0)
        event.SetStateFlags(kStateLocked);
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::ReadReminders(CSyncObj& object, JsonHandle reminders)
{
    // gsrr_ both switches reading off (0) and masks which methods count as reminders.
    if (gsrr_ == 0)
        return S_OK;
    if (IsTrue(reminders, "useDefault")) {
        // The reminders are turned on only when the calendar's default list has entries.
        ApplyReminders(object, !defaultReminders_.empty(), defaultReminders_);
        return S_OK;
    }
    // Google leaves out the overrides of an event without reminders: "if not set,
    // indicates that no reminders are set for this event"
    // (https://developers.google.com/calendar/api/v3/reference/events#reminders.overrides).
    JsonHandle overrides = CParserJSON::GetSubObject(reminders, "overrides");
    // With neither member present the event keeps its reminders. With "useDefault" false and no
    // overrides, the empty list clears them.
    if (!overrides && !CParserJSON::HasMember(reminders, "useDefault"))
        return S_OK;
    const ReminderList leads = overrides ? ReadReminderLeads(overrides, gsrr_) : ReminderList();
    ApplyReminders(object, !leads.empty(), leads);
    return S_OK;
}

void CSyncStorageGoogleEvents::ApplyReminders(CSyncObj& object, int on, const ReminderList& leads)
{
    if (CBaseObj::GetKindOf(object.GetItem()) != kItemKindEvent)
        return;
    auto& event = static_cast<CEventObj&>(*object.GetItem());
    // An empty list clears the reminders even for a past event.
    if (leads.empty()) {
        event.SetReminder(0, nullptr);
        return;
    }
    const COleDateTime now = GetCurrentDateTime();
    const COleDateTimeSpan week(kPastReminderDays, 0, 0, 0);
    const bool recurring = event.HasStateFlags(kStateRecurring);
    // A past event keeps the reminders it has: Google drops them from old events.
    const bool past = recurring ? (event.GetRecurrenceWord() & kRecurHasEnd) &&
                                      event.GetPatternEnd() + event.GetDuration() + week < now
                                : event.GetStart() + event.GetDuration() + week < now;
    if (past) {
        LOG_LINE(u"SPR " + DateText(event.GetStart()) + u" - " + DateText(event.GetStart() + event.GetDuration()),
                 LOG_LEVEL_WARNING);
        return;
    }
    // A lead longer than the shortest gap between occurrences is cut to that gap. For example, a
    // 2-day lead on a daily series becomes 1440 minutes and logs "2880 <- 1440".
    const COleDateTimeSpan interval = recurring ? event.GetMinimumInterval() : COleDateTimeSpan();
    ReminderList capped;
    capped.reserve(leads.size());
    for (const COleDateTimeSpan& lead : leads) {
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

void CSyncStorageGoogleEvents::CheckReplyStartTime(CSyncObj& object, const CEventInstance* occurrence, JsonHandle reply)
{
    // Only a recurring event can have its start moved this way; for anything else the flag is
    // cleared.
    if (CBaseObj::GetKindOf(object.GetItem()) != kItemKindEvent || !object.GetItem()->HasStateFlags(kStateRecurring)) {
        object.extraFlags &= ~kSyncExtraStartMoved;
        return;
    }
    const auto& event = static_cast<const CEventObj&>(*object.GetItem());
    JsonHandle startObject = CParserJSON::GetSubObject(reply, "start");
    COleDateTime start;
    BOOL dateOnly = FALSE;
    // An unreadable reply start is logged and leaves the flag as it was.
    if (!ReadEventTime(startObject, start, dateOnly)) {
        LOG_ERROR_TEXT(E_UNUSABLE_DATA, CParserJSON::WriteDocument(startObject));
        return;
    }
    // An occurrence is compared by its own start; otherwise the series' start is used.
    const COleDateTime& ours = occurrence ? occurrence->GetStart() : event.GetStart();
    if (!IsSameDateTime(ours, start)) {
        LOG_LINE(u"Google changed time: " + DateText(ours) + u" -> " + DateText(start) + u" " +
                     WString(event.GetSubject()) + u" " + object.keyText,
                 LOG_LEVEL_ERROR);
        object.extraFlags |= kSyncExtraStartMoved;
    } else {
        object.extraFlags &= ~kSyncExtraStartMoved;
    }
}
