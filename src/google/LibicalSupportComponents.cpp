#include "google/LibicalSupport.h"

#include "framework/ProductConstants.h"
#include "framework/SupportTime.h"
#include "framework/TextConversions.h"
#include "platform/TimeZone.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kMaxSpanDays = 3615897.0;
constexpr int64_t kSecondsPerDay = 86400;

// Whole seconds of a span's size, with the half-second tolerance.
int64_t SpanSeconds(const COleDateTimeSpan& span) { return std::llround(std::fabs(span.m_span) * kSecondsPerDay); }

int SpanSign(const COleDateTimeSpan& span) { return span.m_span < 0 ? -1 : 1; }

// A wall time of no zone: the floating form a VTIMEZONE part starts with.
icaltimetype WallTime(int year, int month, int day, int hour, int minute, int second)
{
    icaltimetype time{};
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    return time;
}

// The day a Windows zone rule (month, weekday, week 1..5 with 5 the last) falls on in a year.
int RuleDay(const SYSTEMTIME& rule, int year)
{
    if (rule.wYear != 0)
        return rule.wDay;
    const int64_t first = platform::DaysFromCivil(year, rule.wMonth, 1);
    int day = 1 + (rule.wDayOfWeek - platform::WeekdayFromDays(first) + 7) % 7 + (rule.wDay - 1) * 7;
    while (day > platform::DaysInMonth(year, rule.wMonth))
        day -= 7;
    return day;
}

// One STANDARD or DAYLIGHT part: the change the rule describes, from one offset to the other.
icalcomponent* MakeZonePart(icalcomponent_kind kind, const SYSTEMTIME& rule, int fromSeconds, int toSeconds)
{
    const LibicalEntryPoints& ical = Libical();
    icalcomponent* part = ical.icalcomponent_new(kind);
    if (!part)
        return nullptr;
    const bool yearly = rule.wMonth != 0 && rule.wYear == 0;
    const int year = rule.wYear != 0 ? rule.wYear : 1601;
    const icaltimetype start =
        rule.wMonth == 0 ? WallTime(1601, 1, 1, 0, 0, 0)
                         : WallTime(year, rule.wMonth, RuleDay(rule, year), rule.wHour, rule.wMinute, rule.wSecond);
    ical.icalcomponent_add_property(part, ical.icalproperty_new_dtstart(start));
    if (yearly) {
        icalrecurrencetype recurrence;
        ical.icalrecurrencetype_clear(&recurrence);
        recurrence.freq = ICAL_YEARLY_RECURRENCE;
        recurrence.interval = 1;
        recurrence.by_month[0] = static_cast<short>(rule.wMonth);
        // libical's weekday position: 8 times the week plus the weekday (Sunday 1), negative from the end
        const int weekday = rule.wDayOfWeek + 1;
        recurrence.by_day[0] = static_cast<short>(rule.wDay >= 5 ? -(8 + weekday) : 8 * rule.wDay + weekday);
        ical.icalcomponent_add_property(part, ical.icalproperty_new_rrule(recurrence));
    }
    ical.icalcomponent_add_property(part, ical.icalproperty_new_tzoffsetfrom(fromSeconds));
    ical.icalcomponent_add_property(part, ical.icalproperty_new_tzoffsetto(toSeconds));
    return part;
}

bool IsIgnorableParseError(icalproperty* property)
{
    const LibicalEntryPoints& ical = Libical();
    if (icalparameter* type = ical.icalproperty_get_first_parameter(property, ICAL_XLICERRORTYPE_PARAMETER)) {
        switch (ical.icalparameter_get_xlicerrortype(type)) {
        case ICAL_XLICERRORTYPE_PROPERTYPARSEERROR:
        case ICAL_XLICERRORTYPE_VALUEPARSEERROR:
        case ICAL_XLICERRORTYPE_INVALIDITIP: return true;
        default: return false;
        }
    }
    // Read back from text, the error type is an extension parameter of the same name.
    for (icalparameter* x = ical.icalproperty_get_first_parameter(property, ICAL_X_PARAMETER); x;
         x = ical.icalproperty_get_next_parameter(property, ICAL_X_PARAMETER)) {
        const char* name = ical.icalparameter_get_xname(x);
        if (!name || UpperCaseText(name) != "X-LIC-ERRORTYPE")
            continue;
        const std::string value =
            UpperCaseText(ical.icalparameter_get_xvalue(x) ? ical.icalparameter_get_xvalue(x) : "");
        return value == "PROPERTY-PARSE-ERROR" || value == "VALUE-PARSE-ERROR" || value == "INVALID-ITIP";
    }
    return true;
}

}  // namespace

icaldurationtype SpanToIcalDuration(const COleDateTimeSpan& span, bool negative)
{
    const int64_t seconds = SpanSeconds(span);
    icaldurationtype duration{};
    duration.is_neg = negative ? 1 : 0;
    duration.days = static_cast<unsigned>(seconds / kSecondsPerDay);
    duration.hours = static_cast<unsigned>(seconds % kSecondsPerDay / 3600);
    duration.minutes = static_cast<unsigned>(seconds % 3600 / 60);
    return duration;
}

bool IcalDurationToSpan(const icaldurationtype& duration, bool ignoreSign, COleDateTimeSpan& span)
{
    double days = (static_cast<double>(duration.days) + 7.0 * duration.weeks) + duration.hours / 24.0 +
                  duration.minutes / 1440.0 + duration.seconds / 86400.0;
    if (duration.is_neg && !ignoreSign)
        days = -days;
    if (!(days >= -kMaxSpanDays && days <= kMaxSpanDays))
        return false;
    span = COleDateTimeSpan(days);
    return true;
}

LONG GetSpanWholeDays(const COleDateTimeSpan& span)
{
    return static_cast<LONG>(SpanSign(span) * (SpanSeconds(span) / kSecondsPerDay));
}

LONG GetSpanWholeHours(const COleDateTimeSpan& span)
{
    return static_cast<LONG>(SpanSign(span) * (SpanSeconds(span) / 3600));
}

int GetSpanHourPart(const COleDateTimeSpan& span)
{
    return static_cast<int>(SpanSign(span) * (SpanSeconds(span) % kSecondsPerDay / 3600));
}

int GetSpanMinutePart(const COleDateTimeSpan& span)
{
    return static_cast<int>(SpanSign(span) * (SpanSeconds(span) % 3600 / 60));
}

std::string GetCalendarHeader()
{
    const std::string product = WideToUtf8(GetProductString(PS_PRODUCT_NAME));
    const std::string version = WideToUtf8(GetProductString(PS_VERSION_FULL));
    return "BEGIN:VCALENDAR\r\nPRODID:-//Corvane Software//" + product + " " + version +
           "//EN\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\n";
}

std::string GetCalendarTrailer() { return "END:VCALENDAR\r\n"; }

size_t GetAnsiByteLength(WStringView text) { return WideToAnsi(text).size(); }

int GetCustomPropertyKind(std::string_view name)
{
    const std::string upper = UpperCaseText(name);
    for (int kind = 0; kind <= 12; ++kind)
        if (GetCustomPropertyName(kind) == upper)
            return kind;
    return -1;
}

std::string GetComponentCategories(icalcomponent* component)
{
    std::string joined;
    if (!component || !IsLibicalLoaded())
        return joined;
    const LibicalEntryPoints& ical = Libical();
    for (icalproperty* p = ical.icalcomponent_get_first_property(component, ICAL_CATEGORIES_PROPERTY); p;
         p = ical.icalcomponent_get_next_property(component, ICAL_CATEGORIES_PROPERTY)) {
        const char* value = ical.icalproperty_get_categories(p);
        if (!value)
            continue;
        if (!joined.empty())
            joined += ',';
        joined += value;
    }
    return joined;
}

bool GetComponentCompleted(icalcomponent* component, COleDateTime& date)
{
    date = COleDateTime();
    if (!component || !IsLibicalLoaded())
        return false;
    const LibicalEntryPoints& ical = Libical();
    icalproperty* p = ical.icalcomponent_get_first_property(component, ICAL_COMPLETED_PROPERTY);
    if (!p)
        return false;
    icaltimetype time = ical.icalproperty_get_completed(p);
    return ConvertIcalTimeToUtc(p, time) && IcalTimeToDate(time, date);
}

int GetComponentPercentComplete(icalcomponent* component)
{
    if (!component || !IsLibicalLoaded())
        return 0;
    icalproperty* p = Libical().icalcomponent_get_first_property(component, ICAL_PERCENTCOMPLETE_PROPERTY);
    if (!p)
        return 0;
    const int value = Libical().icalproperty_get_percentcomplete(p);
    return value < 0 ? 0 : (value > 100 ? 100 : value);
}

int GetComponentPriority(icalcomponent* component)
{
    if (!component || !IsLibicalLoaded())
        return 0;
    icalproperty* p = Libical().icalcomponent_get_first_property(component, ICAL_PRIORITY_PROPERTY);
    const int value = p ? Libical().icalproperty_get_priority(p) : 0;
    return value < 0 ? 0 : value;
}

bool IsComponentPrivate(icalcomponent* component)
{
    if (!component || !IsLibicalLoaded())
        return false;
    icalproperty* p = Libical().icalcomponent_get_first_property(component, ICAL_CLASS_PROPERTY);
    return p && Libical().icalproperty_get_class(p) == ICAL_CLASS_PRIVATE;
}

std::vector<COleDateTimeSpan> GetAlarmLeadTimes(icalcomponent* component)
{
    std::vector<COleDateTimeSpan> leads;
    if (!component || !IsLibicalLoaded())
        return leads;
    const LibicalEntryPoints& ical = Libical();
    for (icalcomponent* alarm = ical.icalcomponent_get_first_component(component, ICAL_VALARM_COMPONENT); alarm;
         alarm = ical.icalcomponent_get_next_component(component, ICAL_VALARM_COMPONENT)) {
        icalproperty* p = ical.icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
        if (!p)
            continue;
        const icaltriggertype trigger = ical.icalproperty_get_trigger(p);
        if (!IsNullIcalTime(trigger.time))
            continue;  // a trigger at a fixed time has no lead time
        COleDateTimeSpan offset;
        if (IcalDurationToSpan(trigger.duration, false, offset))
            leads.push_back(-offset);
    }
    return leads;
}

bool GetFirstAlarmTime(icalcomponent* component, COleDateTime& date)
{
    date = COleDateTime();
    if (!component || !IsLibicalLoaded())
        return false;
    const LibicalEntryPoints& ical = Libical();
    icalcomponent* alarm = ical.icalcomponent_get_first_component(component, ICAL_VALARM_COMPONENT);
    icalproperty* p = alarm ? ical.icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY) : nullptr;
    if (!p)
        return false;
    icaltimetype time = ical.icalproperty_get_trigger(p).time;
    return ConvertIcalTimeToUtc(p, time) && IcalTimeToDate(time, date);
}

bool GetPropertyTimeUtc(icalcomponent* component, icalproperty_kind kind, icaltimetype& time)
{
    time = icaltimetype{};
    if (!component || !IsLibicalLoaded())
        return false;
    const LibicalEntryPoints& ical = Libical();
    icalproperty* p = ical.icalcomponent_get_first_property(component, kind);
    icalvalue* value = p ? ical.icalproperty_get_value(p) : nullptr;
    if (!value)
        return false;
    icaltimetype found = ical.icalvalue_get_datetime(value);
    if (IsNullIcalTime(found))
        return false;
    if (!found.zone && !found.is_date) {
        icalparameter* parameter = ical.icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
        const char* tzid = parameter ? ical.icalparameter_get_tzid(parameter) : nullptr;
        if (!tzid || !*tzid)
            return false;
        // the zone may be defined anywhere above: the component, its parent, the calendar
        for (icalcomponent* holder = component; holder && !found.zone; holder = ical.icalcomponent_get_parent(holder))
            found.zone = ical.icalcomponent_get_timezone(holder, tzid);
        if (!found.zone)
            return false;
    }
    time = found.is_date ? found : ical.icaltime_convert_to_zone(found, ical.icaltimezone_get_utc_timezone());
    return true;
}

icalcomponent* MakeCurrentZoneComponent()
{
    if (!IsLibicalLoaded())
        return nullptr;
    const LibicalEntryPoints& ical = Libical();
    TIME_ZONE_INFORMATION zone;
    if (platform::GetTimeZoneInformation(zone) == TIME_ZONE_ID_INVALID)
        return nullptr;
    WString name = platform::GetActiveZoneKeyName();
    if (name.empty())
        name = WString(platform::ZoneName(zone.StandardName));
    icalcomponent* timezone = ical.icalcomponent_new(ICAL_VTIMEZONE_COMPONENT);
    if (!timezone)
        return nullptr;
    ical.icalcomponent_add_property(timezone, ical.icalproperty_new_tzid(WideToUtf8(name).c_str()));
    const int standard = -(zone.Bias + zone.StandardBias) * 60;
    const int daylight = -(zone.Bias + zone.DaylightBias) * 60;
    const bool changes = zone.StandardDate.wMonth != 0 && zone.DaylightDate.wMonth != 0;
    icalcomponent* parts[] = {
        MakeZonePart(ICAL_XSTANDARD_COMPONENT, changes ? zone.StandardDate : SYSTEMTIME{},
                     changes ? daylight : standard, standard),
        changes ? MakeZonePart(ICAL_XDAYLIGHT_COMPONENT, zone.DaylightDate, standard, daylight) : nullptr,
    };
    for (icalcomponent* part : parts)
        if (part)
            ical.icalcomponent_add_component(timezone, part);
    return timezone;
}

void RemoveIgnorableParseErrors(icalcomponent* component)
{
    if (!component || !IsLibicalLoaded())
        return;
    const LibicalEntryPoints& ical = Libical();
    std::vector<icalproperty*> doomed;
    for (icalproperty* p = ical.icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY); p;
         p = ical.icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY))
        if (IsIgnorableParseError(p))
            doomed.push_back(p);
    // removed after the walk, which removing would disturb
    for (icalproperty* p : doomed) {
        ical.icalcomponent_remove_property(component, p);
        ical.icalproperty_free(p);
    }
    for (icalcomponent* child = ical.icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child;
         child = ical.icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        RemoveIgnorableParseErrors(child);
}

int GetComponentKindOrErrors(icalcomponent* component)
{
    if (!component || !IsLibicalLoaded())
        return ICAL_NO_COMPONENT;
    const icalcomponent_kind kind = Libical().icalcomponent_isa(component);
    return kind == ICAL_VCALENDAR_COMPONENT ? Libical().icalcomponent_count_errors(component) : kind;
}

std::string UpperCaseText(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

char* ReadIcalLine(char* buffer, size_t size, void* file)
{
    if (!buffer || !file || size == 0 || size > static_cast<size_t>(INT32_MAX))
        return nullptr;
    return fgets(buffer, static_cast<int>(size), static_cast<FILE*>(file));
}
