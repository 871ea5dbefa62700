#include "google/LibicalSupport.h"

#include "framework/SupportTime.h"
#include "platform/TimeZone.h"

#include <cstring>

namespace {

bool IsUtcIcalTime(const icaltimetype& time)
{
    if (!time.zone || !IsLibicalLoaded())
        return false;
    return time.zone == Libical().icaltimezone_get_utc_timezone();
}

// The range of dates the item model holds: 1753-01-01 to the end of 4001-01-01.
bool IsInIcalDateRange(const COleDateTime& date)
{
    static const COleDateTime first(1753, 1, 1, 0, 0, 0);
    static const COleDateTime afterLast(4001, 1, 2, 0, 0, 0);
    return !(date < first) && date < afterLast;
}

}  // namespace

bool DateToIcalTime(const COleDateTime& date, icaltimetype& time, BOOL toUtc)
{
    time = icaltimetype{};
    if (!IsValidDate(date))
        return false;

    COleDateTime source = date;
    const icaltimezone* zone = nullptr;
    if (toUtc) {
        if (!IsLibicalLoaded())
            return false;
        SYSTEMTIME local, utc;
        if (!date.GetAsSystemTime(local) || !platform::TzSpecificLocalTimeToSystemTime(nullptr, local, utc))
            return false;
        source = COleDateTime(utc);
        zone = Libical().icaltimezone_get_utc_timezone();
    }
    time.year = source.GetYear();
    time.month = source.GetMonth();
    time.day = source.GetDay();
    time.hour = source.GetHour();
    time.minute = source.GetMinute();
    time.second = 0;
    time.is_date = 0;
    time.zone = zone;
    return true;
}

bool IcalTimeToDate(const icaltimetype& time, COleDateTime& date)
{
    date = COleDateTime();
    if (IsNullIcalTime(time))
        return false;

    COleDateTime converted;
    const bool isDate = time.is_date == 1;
    if (converted.SetDateTime(time.year, time.month, time.day, isDate ? 0 : time.hour, isDate ? 0 : time.minute,
                              isDate ? 0 : time.second) != 0)
        return false;
    if (!IsInIcalDateRange(converted))
        return false;

    if (!isDate && IsUtcIcalTime(time)) {
        SYSTEMTIME utc, local;
        // When the zone cannot convert it, the UTC value stands.
        if (converted.GetAsSystemTime(utc) && platform::SystemTimeToTzSpecificLocalTime(nullptr, utc, local)) {
            COleDateTime localDate(local);
            if (IsValidDate(localDate))
                converted = localDate;
        }
    }
    date = converted;
    return true;
}

bool IcalTimeToZoneWall(const icaltimetype& time, WStringView zone, COleDateTime& wall)
{
    if (zone.empty() || time.is_date == 1 || !IsUtcIcalTime(time))
        return IcalTimeToDate(time, wall);
    wall = COleDateTime();
    COleDateTime utc;
    if (IsNullIcalTime(time) ||
        utc.SetDateTime(time.year, time.month, time.day, time.hour, time.minute, time.second) != 0 ||
        !UtcToZoneWall(zone, utc, wall) || !IsInIcalDateRange(wall)) {
        wall = COleDateTime();
        return false;
    }
    return true;
}

bool ConvertIcalTimeToUtc(icalproperty* property, icaltimetype& time)
{
    if (!IsLibicalLoaded() || IsNullIcalTime(time))
        return false;
    const LibicalEntryPoints& ical = Libical();

    const icaltimezone* zone = time.zone;
    if (!zone) {
        if (!property)
            return false;
        icalparameter* parameter = ical.icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
        const char* tzid = parameter ? ical.icalparameter_get_tzid(parameter) : nullptr;
        if (!tzid || !*tzid)
            return false;
        icalcomponent* holder = ical.icalproperty_get_parent(property);
        icaltimezone* found = holder ? ical.icalcomponent_get_timezone(holder, tzid) : nullptr;
        if (!found && holder) {
            icalcomponent* parent = ical.icalcomponent_get_parent(holder);
            found = parent ? ical.icalcomponent_get_timezone(parent, tzid) : nullptr;
        }
        if (!found)
            found = ical.icaltimezone_get_builtin_timezone(tzid);
        if (!found)
            return false;
        zone = found;
    }
    icaltimetype zoned = time;
    zoned.zone = zone;
    time = ical.icaltime_convert_to_zone(zoned, ical.icaltimezone_get_utc_timezone());
    return true;
}
