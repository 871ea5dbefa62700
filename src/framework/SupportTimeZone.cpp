/*
 * Converts COleDateTime values between the active zone, UTC and explicit TIME_ZONE_INFORMATION
 * records, and loads and compares those records. Each public conversion checks its record
 * pointers, then passes Convert one pairing of source and target, each either a zone read as local
 * time or plain UTC. LocalToZoneTime and ZoneToLocalTime return early when the record's standard
 * name matches the active zone. HaveSameZoneRules compares biases and transition dates field by
 * field, and IsSameTimeZone adds both names to that test.
 */
#include "framework/SupportTimeZone.h"

#include "framework/LogMan.h"

#include <algorithm>

namespace {

// Compares all eight fields, so two transition rules match only if weekday and day both agree.
bool SameSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

bool SameActiveZoneName(const TIME_ZONE_INFORMATION& zone)
{
    // Only the standard name is compared; biases and rule dates are not.
    return platform::GetActiveZoneName() == platform::ZoneName(zone.StandardName);
}

// Converts with a chain of steps, each from one zone (null: the active zone)
// to another through UTC; the date changes only when every step succeeds.
int Convert(COleDateTime* date, const TIME_ZONE_INFORMATION* from, bool fromLocal, const TIME_ZONE_INFORMATION* to,
            bool toLocal)
{
    SYSTEMTIME in, utc, out;
    // A null date, or one that cannot become a SYSTEMTIME, fails before any zone is used.
    if (!date || !date->GetAsSystemTime(in))
        return LOG_ERROR(1), 0;
    // With fromLocal false the input is already UTC and no zone lookup happens.
    if (!fromLocal)
        utc = in;
    else if (!platform::TzSpecificLocalTimeToSystemTime(from, in, utc))
        return LOG_ERROR(1), 0;
    if (!toLocal)
        out = utc;
    else if (!platform::SystemTimeToTzSpecificLocalTime(to, utc, out))
        return LOG_ERROR(1), 0;
    const COleDateTime result(out);
    // The converted time can still fall outside what COleDateTime holds, so the status is checked
    // before the date is overwritten.
    if (result.GetStatus() != COleDateTime::valid)
        return LOG_ERROR(1), 0;
    *date = result;
    return 1;
}

}  // namespace

const char16_t* GetTimeZonesRegistryPath() { return u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones"; }

int LocalToZoneTime(const TIME_ZONE_INFORMATION* zone, COleDateTime* date)
{
    if (!zone)
        return LOG_ERROR(1), 0;
    // When the record names the active zone, the date is returned unchanged; a null or invalid
    // date skips this shortcut and Convert decides.
    if (date && IsValidDate(*date) && SameActiveZoneName(*zone))
        return 1;
    return Convert(date, nullptr, true, zone, true);
}

int ZoneToLocalTime(const TIME_ZONE_INFORMATION* zone, COleDateTime* date)
{
    if (!zone)
        return LOG_ERROR(1), 0;
    if (date && IsValidDate(*date) && SameActiveZoneName(*zone))
        return 1;
    return Convert(date, zone, true, nullptr, true);
}

int ConvertZoneTime(const TIME_ZONE_INFORMATION* from, const TIME_ZONE_INFORMATION* to, COleDateTime* date)
{
    if (!from || !to)
        return LOG_ERROR(1), 0;
    // Both steps run: the from zone's local time goes to UTC, then to the to zone's local time.
    return Convert(date, from, true, to, true);
}

int ZoneTimeToUtc(const TIME_ZONE_INFORMATION* zone, COleDateTime* date)
{
    if (!zone)
        return LOG_ERROR(1), 0;
    return Convert(date, zone, true, nullptr, false);
}

int UtcToZoneTime(const TIME_ZONE_INFORMATION* zone, COleDateTime* date)
{
    if (!zone)
        return LOG_ERROR(1), 0;
    return Convert(date, nullptr, false, zone, true);
}

bool LoadTimeZoneByKeyName(TIME_ZONE_INFORMATION& zone, WString& display, WStringView keyName)
{
    platform::WindowsZone found;
    if (!platform::FindWindowsZone(keyName, found)) {
        LOG_ERROR(1);
        return false;
    }
    // On failure zone and display keep their old values.
    zone = found.rules;
    display = found.display;
    return true;
}

bool HaveSameZoneRules(const TIME_ZONE_INFORMATION& a, const TIME_ZONE_INFORMATION& b)
{
    return a.Bias == b.Bias && a.StandardBias == b.StandardBias && a.DaylightBias == b.DaylightBias &&
           SameSystemTime(a.StandardDate, b.StandardDate) && SameSystemTime(a.DaylightDate, b.DaylightDate);
}

int IsSameTimeZone(const TIME_ZONE_INFORMATION& a, const TIME_ZONE_INFORMATION& b)
{
    return HaveSameZoneRules(a, b) && platform::ZoneName(a.StandardName) == platform::ZoneName(b.StandardName) &&
                   platform::ZoneName(a.DaylightName) == platform::ZoneName(b.DaylightName)
               ? 1
               : 0;
}
