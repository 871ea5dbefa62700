#pragma once

// Dates between explicit Windows zone records, and zone records by key name.
// The conversions take a record and a date in and out, and give 1 on success
// and 0 on failure (logged; the date is then left as it was).

#include "framework/SupportTime.h"
#include "platform/TimeZone.h"

// The key of the Windows zone database under HKEY_LOCAL_MACHINE.
const char16_t* GetTimeZonesRegistryPath();

// Local time of the active zone -> local time of the given zone.
int LocalToZoneTime(const TIME_ZONE_INFORMATION* zone, COleDateTime* date);
// Local time of the given zone -> local time of the active zone.
int ZoneToLocalTime(const TIME_ZONE_INFORMATION* zone, COleDateTime* date);
int ConvertZoneTime(const TIME_ZONE_INFORMATION* from, const TIME_ZONE_INFORMATION* to, COleDateTime* date);
int ZoneTimeToUtc(const TIME_ZONE_INFORMATION* zone, COleDateTime* date);
int UtcToZoneTime(const TIME_ZONE_INFORMATION* zone, COleDateTime* date);

// The zone of a Windows key name, with its display text.
bool LoadTimeZoneByKeyName(TIME_ZONE_INFORMATION& zone, WString& display, WStringView keyName);
// 1 when biases, rule dates and both names are equal, else 0.
int IsSameTimeZone(const TIME_ZONE_INFORMATION& a, const TIME_ZONE_INFORMATION& b);
// Biases and rule dates equal; names are not compared.
bool HaveSameZoneRules(const TIME_ZONE_INFORMATION& a, const TIME_ZONE_INFORMATION& b);
