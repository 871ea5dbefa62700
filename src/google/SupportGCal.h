#pragma once

// The date texts Google speaks: RFC 3339 date-times and dates, the compact
// iCalendar form of occurrence ids, and the HTTP "Date" header. Dates inside
// the system are local time; the texts carry UTC wherever they carry a time.
//
// Every time that goes to Google goes through a formatter here that refuses a
// null, invalid or zero value with E_INVALID_VALUE: the texts of
// FileTimeToIsoText ("zero ...", "inv ...", "<unk>") are for log lines only.

#include "framework/SupportTime.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <string>

// ---- formatting: a local date in, text out ----

// "%Y-%m-%d" of the local date when dateOnly, else the UTC time as
// "%Y-%m-%dT%H:%M:%S.000Z".
HRESULT FormatRfc3339(const COleDateTime& date, BOOL dateOnly, WString& text);
// "%Y%m%d" of the local date when dateOnly, else the UTC time as "%Y%m%dT%H%M%SZ".
HRESULT FormatICalDate(const COleDateTime& date, BOOL dateOnly, WString& text);
// The UTC time as "%a, %d %b %Y %H:%M:%S GMT".
HRESULT FormatHttpDate(const COleDateTime& date, WString& text);
// A local stamp as UTC "YYYY-MM-DDThh:mm:ss.mmmZ" (updatedMin and the like).
HRESULT FormatFileTimeRfc3339(const FILETIME& localStamp, WString& text);

// ---- parsing: true on success; the outputs are usable only then ----
//
// Only the first 63 characters of a text count.

// Google's "updated" stamps: UTC with a fraction and a final Z, into a local FILETIME.
bool ParseRfc3339DateTime(WStringView text, FILETIME& stamp);
// "date" (dateOnly set, no conversion) and "dateTime" members (Z or an offset;
// UTC, or local when toLocal).
bool ParseIsoDateTime(WStringView text, COleDateTime& date, BOOL& dateOnly, BOOL toLocal);
// The same for a Google event time with its "timeZone": a "dateTime" without
// an offset is the wall time in that zone, as Google takes it on insert.
bool ParseIsoDateTimeInZone(WStringView text, WStringView zoneId, COleDateTime& date, BOOL& dateOnly, BOOL toLocal);
// YYYYMMDD (dateOnly) or YYYYMMDDThhmmssZ (seconds dropped; UTC, or local when toLocal).
bool ParseIcalDateTime(WStringView text, COleDateTime& date, BOOL& dateOnly, BOOL toLocal);
// The RFC 1123 date of an HTTP "Date" header, into local time.
bool ParseHttpDate(const char* text, COleDateTime& date);
// The wall-clock time as written, with its offset in minutes (negative for
// '-') or the UTC flag for Z.
bool ParseIsoDateTimeOffset(WStringView text, COleDateTime& date, int& offsetMinutes, BOOL& utc);

// The free-text date reader the parsers build on: YYYY-MM-DD, YYYY-MM-DD hh:mm,
// YYYY-MM-DD hh:mm:ss, or with timeOnly hh:mm and hh:mm:ss (a time on
// 30 December 1899). Every field is checked, so 31 April fails.
bool ParseDateText(WStringView text, COleDateTime& date, bool timeOnly);
