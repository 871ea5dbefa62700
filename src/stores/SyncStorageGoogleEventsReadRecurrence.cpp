// The recurrence of Google's event read into the item model: the rule and
// its exception dates, a timed series read on its own clock and placed on
// the computer's days.

#include "stores/SyncStorageGoogleEventsReadHelpers.h"

#include "calendar/EventInstance.h"
#include "framework/RecurrenceDates.h"
#include "google/LibicalSupport.h"

#include <new>
#include <optional>
#include <string>

namespace {

// An owned libical component.
class ParsedComponent {
public:
    explicit ParsedComponent(const std::string& text) : component_(Libical().icalparser_parse_string(text.c_str())) {}
    ~ParsedComponent()
    {
        if (component_)
            Libical().icalcomponent_free(component_);
    }
    ParsedComponent(const ParsedComponent&) = delete;
    ParsedComponent& operator=(const ParsedComponent&) = delete;
    icalcomponent* get() const { return component_; }

private:
    icalcomponent* component_;
};

// The first VEVENT: the component itself or one inside it.
icalcomponent* FirstEvent(icalcomponent* component)
{
    if (!component)
        return nullptr;
    const LibicalEntryPoints& ical = Libical();
    if (ical.icalcomponent_isa(component) == ICAL_VEVENT_COMPONENT)
        return component;
    return ical.icalcomponent_get_first_component(component, ICAL_VEVENT_COMPONENT);
}

std::string WrapInEvent(const std::string& line) { return "BEGIN:VEVENT\r\n" + line + "\r\nEND:VEVENT\r\n"; }

// The occurrence of that date skipped as Google's recurrence skips it: Google
// has nothing of it to delete. Null when out of memory.
CEventInstance* SkipAsGoogle(CEventObj& event, const COleDateTime& date)
{
    CEventInstance* skipped = event.FindOrAddInstance(date, 1);
    if (!skipped)
        return nullptr;
    skipped->SetDate(date);
    skipped->SetDeleted(true);
    skipped->SetChangeStamp(GetCurrentDateTime());
    if (CSyncExtraInfo* info = skipped->GetSyncExtraInfo())
        info->SetSyncFlags(kOccurrenceDeletedOnGoogle);
    return skipped;
}

// A series without an end has the occurrences Google skips marked up to the
// end of the year so many years from now; past it the data file shows them on
// the month's last day. The walk is bounded as well: a series may start
// centuries back.
constexpr int kSkippedYearsAhead = 20;
constexpr int kSkippedWalkSteps = 12 * 400;

// The occurrences of a series read as its nearest pattern whose day is not the
// series' own (the last day of a month too short for it): Google skips them,
// and so does the data file, as skipped occurrences Google has no entry for.
// The date up to which they are marked when the series goes on past it; 0.0
// when the marks reach the series' end.
COleDateTime MarkSkippedOccurrences(CEventObj& event, int day)
{
    COleDateTime limit;
    limit.SetDateTime(GetCurrentDateTime().GetYear() + kSkippedYearsAhead, 12, 31, 0, 0, 0);
    const bool ends = (event.GetRecurrenceWord() & kRecurHasEnd) != 0;
    const bool cut = !ends || limit < GetDatePart(event.GetPatternEnd());
    if (!cut)
        limit = GetDatePart(event.GetPatternEnd());
    COleDateTime date = GetDatePart(event.GetOccurrenceOnOrAfter(event.GetPatternStart()));
    for (int step = 0; step < kSkippedWalkSteps && IsValidDate(date) && !(limit < date); ++step) {
        if (date.GetDay() != day && !event.HasInstance(date) && !SkipAsGoogle(event, date)) {
            LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
            return COleDateTime();
        }
        COleDateTime next;
        if (!event.GetNextOccurrenceInRange(date, next))
            return COleDateTime();
        date = GetDatePart(next);
    }
    return cut ? limit : COleDateTime();
}

}  // namespace

namespace eventread {

HRESULT ReadRecurrence(CSyncObj& object, CEventObj& event, const std::string& ruleLine,
                       const std::vector<std::string>& exceptionLines, IcalParsedTexts* parsedRules, WStringView zone,
                       const COleDateTime& startUtc)
{
    const WString& id = object.GetGoogleId();
    if (!IsLibicalLoaded())
        return LOG_ERROR(E_RECURRENCE_UNREADABLE);
    const std::string ruleText = WrapInEvent(ruleLine);
    std::optional<ParsedComponent> owned;
    icalcomponent* rule = parsedRules ? parsedRules->Parse(ruleText) : owned.emplace(ruleText).get();
    if (!rule)
        return LOG_ERROR_TEXT(E_MISSING_MEMBER, platform::ToUtf16Lenient(ruleText));
    icalcomponent* vevent = FirstEvent(rule);
    if (!vevent)
        return LOG_ERROR_TEXT(E_MISSING_MEMBER, id);

    const bool allDay = object.itemFlags & kSyncItemAllDay;
    COleDateTime seriesStart = event.GetStart();
    const bool ownClock = !allDay && !zone.empty() && UtcToZoneWall(zone, startUtc, seriesStart);
    if (!ownClock)
        seriesStart = event.GetStart();
    icaltimetype dtStart;
    // on its own clock the start is a floating wall time there
    if (!DateToIcalTime(seriesStart, dtStart, !allDay && !ownClock))
        return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, id);
    dtStart.is_date = allDay ? 1 : 0;
    COleDateTime end;
    DWORD word = 0;
    int16_t weekStart = 0;
    int16_t interval = 0;
    int16_t dayOfMonth = 0;
    int16_t count = 0;
    // The count-th occurrence is worked out below on the item model.
    const int read = ReadRecurrenceRule(vevent, dtStart, seriesStart, end, word, weekStart, interval, dayOfMonth, count,
                                        CountedEnd::ByCaller, ownClock ? zone : WStringView());
    if (read != 1 && read != kRecurrenceRuleNearest)
        return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, id + u" " + platform::ToUtf16Lenient(ruleLine));
    // the first occurrence on the clock the exception dates are read on
    const COleDateTime firstOnClock = seriesStart;
    if (dayOfMonth == 0)
        dayOfMonth = static_cast<int16_t>(seriesStart.GetDay());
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
        if (ZoneWallToUtc(zone, seriesStart, firstUtc))
            local = UtcOleDateToLocal(firstUtc, &converted);
        if (!converted)
            return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, id + u" " + WString(zone));
        shift = WholeDaysOfSpan(GetDatePart(local) - GetDatePart(seriesStart));
        if (shift != 0 && !ShiftPatternDays(word, weekStart, dayOfMonth, shift))
            return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE,
                                  id + u" " + WString(zone) + u" " + platform::ToUtf16Lenient(ruleLine));
        seriesStart = local;
        if ((word & kRecurSubKindMask) == kRecurSubKind2)
            dayOfMonth = static_cast<int16_t>(seriesStart.GetDay());
        if (!(word & kRecurEndByCount) && (word & kRecurHasEnd))
            AddDays(end, shift);
    }
    const COleDateTime firstDay = GetDatePart(seriesStart);
    if (word & kRecurEndByCount) {
        // The count-th occurrence as the item model walks the pattern.
        CEventObj walker;
        walker.SetRecurrence(word & ~kRecurEndBits, weekStart, interval, dayOfMonth, 0, firstDay, COleDateTime());
        walker.GetNthOccurrence(end, firstDay, count);
    }
    end = GetDatePart(end);
    if ((word & kRecurHasEnd) && end < firstDay) {
        LOG_WARNING_TEXT(E_RECURRENCE_UNREADABLE, id + u" " + WString(event.GetSubject()) + u" " +
                                                      DateText(seriesStart) + u" > " + DateText(end));
        return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, platform::ToUtf16Lenient(ruleText));
    }
    event.SetStart(seriesStart);
    event.SetRecurrence(word, weekStart, interval, dayOfMonth, count, firstDay, end);

    const LibicalEntryPoints& ical = Libical();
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
            COleDateTime wall;
            if (!IcalTimeToZoneWall(time, ownClock ? zone : WStringView(), wall))
                return LOG_ERROR_TEXT(E_RECURRENCE_UNREADABLE, WString(event.GetSubject()));
            COleDateTime date = GetDatePart(wall);
            AddDays(date, shift);
            // A date-time excludes the occurrence that starts at that instant
            // alone (RFC 5545, 3.8.5.1), as Google does: once the series moved
            // to another time of day, one of its old time excludes nothing.
            const bool atItsTime =
                allDay || time.is_date || IsSameDateTime(GetTimePart(wall), GetTimePart(firstOnClock));
            if (!atItsTime || !event.IsOccurrenceDate(date)) {
                LOG_LINE(id + u" " + FormatDateTimeForLog(wall) + u" " + WString(event.GetSubject()),
                         LOG_LEVEL_WARNING);
                continue;
            }
            if (event.HasInstance(date))
                LOG_LINE(id + u" " + FormatDateForLog(date), LOG_LEVEL_WARNING);
            if (!SkipAsGoogle(event, date))
                return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
        }
    }
    if (read == kRecurrenceRuleNearest) {
        const COleDateTime cut = MarkSkippedOccurrences(event, dayOfMonth);
        if (cut.m_dt != 0.0)
            LOG_LINE(id + u" " + WString(event.GetSubject()) + u": skipped to " + FormatDateForLog(cut),
                     LOG_LEVEL_INFO);
    }
    return S_OK;
}

}  // namespace eventread
