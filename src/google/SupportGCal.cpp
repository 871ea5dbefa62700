#include "google/SupportGCal.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/Format.h"
#include "platform/SystemTime.h"
#include "platform/TimeZone.h"

#include <strings.h>
#include <cstdio>
#include <cstring>

namespace {

// The parsers work in a buffer of 64 wide characters, as Google's texts always fit.
constexpr size_t kMaxParsedLength = 63;
constexpr size_t kMaxIcalLength = 16;

// A text cut to the parsers' length, in a buffer of its own on the stack: a
// load reads two dates an event, and a heap copy each time showed.
class CutText {
public:
    explicit CutText(WStringView text) : size_(text.size() < kMaxParsedLength ? text.size() : kMaxParsedLength)
    {
        text.copy(data_, size_);
    }
    WStringView View() const { return {data_, size_}; }
    bool empty() const { return size_ == 0; }
    size_t find(char16_t c, size_t from = 0) const { return View().find(c, from); }
    char16_t& operator[](size_t at) { return data_[at]; }
    void resize(size_t size) { size_ = size < size_ ? size : size_; }

private:
    char16_t data_[kMaxParsedLength];  // only the first size_ are written and read
    size_t size_;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads 1 to maxDigits digits at pos; false when there is none.
bool ReadNumber(WStringView text, size_t& pos, size_t maxDigits, int& value)
{
    size_t start = pos;
    value = 0;
    while (pos < text.size() && pos - start < maxDigits && IsDigit(text[pos]))
        value = value * 10 + (text[pos++] - u'0');
    return pos > start;
}

void SkipBlanks(WStringView text, size_t& pos)
{
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t'))
        ++pos;
}

bool ReadTime(WStringView text, size_t& pos, int& hour, int& minute, int& second)
{
    second = 0;
    if (!ReadNumber(text, pos, 2, hour) || pos >= text.size() || text[pos] != u':')
        return false;
    ++pos;
    if (!ReadNumber(text, pos, 2, minute))
        return false;
    if (pos < text.size() && text[pos] == u':') {
        ++pos;
        if (!ReadNumber(text, pos, 2, second))
            return false;
    }
    return true;
}

// Builds the date through the validating conversion: a field out of range fails.
bool BuildDate(COleDateTime& date, int year, int month, int day, int hour, int minute, int second)
{
    if (year < 100 || year > 9999)
        return date.SetStatus(COleDateTime::invalid), false;
    return date.SetDateTime(year, month, day, hour, minute, second) == 0 && date.GetStatus() == COleDateTime::valid;
}

bool IsZeroDate(const COleDateTime& date) { return date.GetStatus() == COleDateTime::valid && date.m_dt == 0.0; }

HRESULT CheckOutgoing(const COleDateTime& date)
{
    if (date.GetStatus() != COleDateTime::valid)
        return LOG_ERROR_TEXT(E_INVALID_VALUE, date.GetStatus() == COleDateTime::null ? u"null" : u"inv");
    if (IsZeroDate(date))
        return LOG_ERROR_TEXT(E_INVALID_VALUE, u"zero");
    return S_OK;
}

HRESULT FormatOutgoing(const COleDateTime& date, BOOL dateOnly, WStringView dateFormat, WStringView timeFormat,
                       WString& text)
{
    text.clear();
    if (HRESULT hr = CheckOutgoing(date); FAILED(hr))
        return hr;
    if (dateOnly) {
        text = FormatDateTime(date, dateFormat);
        return S_OK;
    }
    bool converted = false;
    const COleDateTime utc = LocalOleDateToUtc(date, &converted);
    if (!converted || utc.GetStatus() != COleDateTime::valid)
        return LOG_ERROR_TEXT(E_INVALID_VALUE, FormatDateTimeForLog(date));
    text = FormatDateTime(utc, timeFormat);
    return S_OK;
}

bool ToLocal(COleDateTime& date)
{
    bool converted = false;
    date = UtcOleDateToLocal(date, &converted);
    return converted && date.GetStatus() == COleDateTime::valid;
}

// The offset after a zone marker as hh:mm: "05" gives 05:00, "0530" 05:30.
bool ParseOffset(WStringView offset, int& hours, int& minutes)
{
    char16_t normal[5] = {};
    size_t size = offset.size();
    if (size == 2) {
        offset.copy(normal, 2);
        normal[2] = u':';
        normal[3] = normal[4] = u'0';
        size = 5;
    } else if (size == 4) {
        offset.copy(normal, 2);
        normal[2] = u':';
        offset.copy(normal + 3, 2, 2);
        size = 5;
    } else if (size <= 5) {
        offset.copy(normal, size);
    } else {
        return false;
    }
    // As ParseDateText reads a time of day, without making a date of it.
    const WStringView text(normal, size);
    size_t pos = 0;
    int second = 0;
    SkipBlanks(text, pos);
    if (!ReadTime(text, pos, hours, minutes, second))
        return false;
    SkipBlanks(text, pos);
    return pos == text.size() && hours < 24 && minutes < 60 && second < 60;
}

// The common part of the two ISO readers for a text with 'T': the wall-clock
// time as written, the marker found and the offset after it. The text is
// changed on the way.
bool ParseIsoWithTime(CutText& work, size_t t, COleDateTime& date, char16_t& marker, int& offsetMinutes)
{
    work[t] = u' ';
    size_t at = WString::npos;
    for (char16_t m : {u'+', u'-', u'Z', u'z'}) {
        at = work.find(m, t);
        if (at != WString::npos) {
            marker = m;
            break;
        }
    }
    if (at == WString::npos)
        return false;
    WStringView stamp = work.View().substr(0, at);
    const size_t point = stamp.find(u'.');
    if (point != WString::npos)
        stamp = stamp.substr(0, point);
    if (!ParseDateText(stamp, date, false))
        return false;
    offsetMinutes = 0;
    if (marker == u'+' || marker == u'-') {
        int hours = 0, minutes = 0;
        if (!ParseOffset(work.View().substr(at + 1), hours, minutes))
            return false;
        offsetMinutes = (hours * 60 + minutes) * (marker == u'-' ? -1 : 1);
    }
    return true;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The digits at [at, at + count), or -1 when one is not a digit.
int FixedNumber(WStringView text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!IsDigit(text[i]))
            return -1;
        value = value * 10 + (text[i] - u'0');
    }
    return value;
}

struct DateFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "YYYY-MM-DD" and "YYYY-MM-DD hh:mm:ss" (with 'T' for the blank in Google's
// date-times), the forms Google writes, read at their fixed places into the
// fields the general reading gives them; false for any other text.
bool ReadFixedDate(WStringView text, char16_t separator, DateFields& f)
{
    if ((text.size() != 10 && text.size() != 19) || text[4] != u'-' || text[7] != u'-')
        return false;
    f.year = FixedNumber(text, 0, 4);
    f.month = FixedNumber(text, 5, 2);
    f.day = FixedNumber(text, 8, 2);
    if (f.year < 0 || f.month < 0 || f.day < 0)
        return false;
    if (text.size() == 10)
        return true;
    if (text[10] != separator || text[13] != u':' || text[16] != u':')
        return false;
    f.hour = FixedNumber(text, 11, 2);
    f.minute = FixedNumber(text, 14, 2);
    f.second = FixedNumber(text, 17, 2);
    return f.hour >= 0 && f.minute >= 0 && f.second >= 0;
}

// Seconds since 1970 of fields read as UTC, when BuildDate takes them.
bool FieldSeconds(const DateFields& f, int64_t& seconds)
{
    if (f.year < 100 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > platform::DaysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59)
        return false;
    seconds = platform::DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
                  platform::kSecondsPerDay +
              f.hour * 3600 + f.minute * 60 + f.second;
    return true;
}

// Google's date-times at their fixed places: "YYYY-MM-DDThh:mm:ss", a
// fraction of one or more digits or none, then 'Z' or "+hh:mm" / "-hh:mm".
struct FixedStamp {
    DateFields fields;
    WStringView fraction;   // its digits
    int offsetMinutes = 0;  // east of UTC
    bool utc = false;       // 'Z'
};

// False for any other text, which the general reading takes: it reads every
// text this one does as this one does.
bool ReadFixedStamp(WStringView text, FixedStamp& stamp)
{
    if (text.size() < 20 || text.size() > kMaxParsedLength || !ReadFixedDate(text.substr(0, 19), u'T', stamp.fields))
        return false;
    size_t at = 19;
    if (text[at] == u'.') {
        const size_t first = ++at;
        while (at < text.size() && IsDigit(text[at]))
            ++at;
        if (at == first)
            return false;
        stamp.fraction = text.substr(first, at - first);
    }
    const WStringView zone = text.substr(at);
    stamp.utc = zone == u"Z";
    if (stamp.utc)
        return true;
    if (zone.size() != 6 || (zone[0] != u'+' && zone[0] != u'-') || zone[3] != u':')
        return false;
    const int hours = FixedNumber(zone, 1, 2), minutes = FixedNumber(zone, 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return false;
    stamp.offsetMinutes = (hours * 60 + minutes) * (zone[0] == u'-' ? -1 : 1);
    return true;
}

// ParseIsoDateTime for the forms Google writes, without the general reading's
// round trips through fields and spans; false leaves the text to the general
// reading, which also gives every failure.
bool ReadFixedIso(WStringView text, COleDateTime& date, BOOL& dateOnly, BOOL toLocal)
{
    DateFields f;
    if (text.size() == 10) {
        if (!ReadFixedDate(text, u' ', f) || !BuildDate(date, f.year, f.month, f.day, 0, 0, 0))
            return false;
        dateOnly = TRUE;
        return true;
    }
    FixedStamp stamp;
    int64_t wall = 0;
    if (!ReadFixedStamp(text, stamp) || !FieldSeconds(stamp.fields, wall))
        return false;
    if (toLocal) {
        // The general reading rounds the UTC date to this second on its way to local time.
        int64_t day = 0, second = 0;
        if (!platform::UtcSecondsToActiveWall(wall - stamp.offsetMinutes * 60, day, second))
            return false;
        date = COleDateTime(platform::DaySecondToVariantTime(day, second));
    } else {
        const int64_t day = platform::FloorDiv(wall, platform::kSecondsPerDay);
        date.m_dt = platform::DaySecondToVariantTime(day, wall - day * platform::kSecondsPerDay);
        date.SetStatus(COleDateTime::valid);
        if (stamp.offsetMinutes != 0)
            date -= COleDateTimeSpan(0, stamp.offsetMinutes / 60, stamp.offsetMinutes % 60, 0);
    }
    if (date.GetStatus() != COleDateTime::valid)
        return false;
    dateOnly = FALSE;
    return true;
}

}  // namespace

bool ParseDateText(WStringView text, COleDateTime& date, bool timeOnly)
{
    if (!timeOnly) {
        DateFields f;
        if (ReadFixedDate(text, u' ', f))
            return BuildDate(date, f.year, f.month, f.day, f.hour, f.minute, f.second);
    }
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    size_t pos = 0;
    SkipBlanks(text, pos);
    if (timeOnly) {
        if (!ReadTime(text, pos, hour, minute, second))
            return false;
    } else {
        if (!ReadNumber(text, pos, 4, year) || pos >= text.size() || text[pos] != u'-')
            return false;
        ++pos;
        if (!ReadNumber(text, pos, 2, month) || pos >= text.size() || text[pos] != u'-')
            return false;
        ++pos;
        if (!ReadNumber(text, pos, 2, day))
            return false;
        SkipBlanks(text, pos);
        if (pos < text.size() && !ReadTime(text, pos, hour, minute, second))
            return false;
    }
    SkipBlanks(text, pos);
    if (pos != text.size())
        return false;
    return BuildDate(date, year, month, day, hour, minute, second);
}

HRESULT FormatRfc3339(const COleDateTime& date, BOOL dateOnly, WString& text)
{
    return FormatOutgoing(date, dateOnly, u"%Y-%m-%d", u"%Y-%m-%dT%H:%M:%S.000Z", text);
}

HRESULT FormatICalDate(const COleDateTime& date, BOOL dateOnly, WString& text)
{
    return FormatOutgoing(date, dateOnly, u"%Y%m%d", u"%Y%m%dT%H%M%SZ", text);
}

HRESULT FormatHttpDate(const COleDateTime& date, WString& text)
{
    return FormatOutgoing(date, FALSE, u"", u"%a, %d %b %Y %H:%M:%S GMT", text);
}

HRESULT FormatFileTimeRfc3339(const FILETIME& localStamp, WString& text)
{
    text.clear();
    if (IsZeroFileTime(localStamp))
        return LOG_ERROR_TEXT(E_INVALID_VALUE, u"zero");
    SYSTEMTIME st;
    if (!IsValidFileTime(localStamp) || !platform::FileTimeToSystemTime(localStamp, st))
        return LOG_ERROR_TEXT(E_INVALID_VALUE, u"inv");
    bool converted = false;
    const FILETIME utc = LocalFileTimeToUtc(localStamp, &converted);
    SYSTEMTIME u;
    if (!converted || !platform::FileTimeToSystemTime(utc, u))
        return LOG_ERROR_TEXT(E_INVALID_VALUE, FormatFileTimeForLog(localStamp));
    text = platform::FormatW(u"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.wYear, u.wMonth, u.wDay, u.wHour, u.wMinute,
                             u.wSecond, u.wMilliseconds);
    return S_OK;
}

bool ParseRfc3339DateTime(WStringView text, FILETIME& stamp)
{
    FixedStamp fixed;
    int64_t utc = 0, day = 0, second = 0;
    if (ReadFixedStamp(text, fixed) && fixed.utc && fixed.fraction.size() >= 3 && FieldSeconds(fixed.fields, utc) &&
        platform::UtcSecondsToActiveWall(utc, day, second) &&
        platform::DaySecondToFileTime(day, second, static_cast<WORD>(FixedNumber(fixed.fraction, 0, 3)), stamp))
        return true;
    CutText work(text);
    if (work.empty())
        return false;
    const size_t t = work.find(u'T');
    const size_t point = work.find(u'.');
    if (t == WString::npos || point == WString::npos)
        return false;
    work[t] = u' ';
    COleDateTime date;
    if (!ParseDateText(work.View().substr(0, point), date, false) || !ToLocal(date))
        return false;
    const WStringView fraction = work.View().substr(point + 1);
    if (fraction.size() < 4 || fraction.back() != u'Z')
        return false;
    for (size_t i = 0; i < 3; ++i) {
        if (!IsDigit(fraction[i]))
            return false;
    }
    const auto milliseconds =
        static_cast<WORD>((fraction[0] - u'0') * 100 + (fraction[1] - u'0') * 10 + (fraction[2] - u'0'));
    return date.GetStatus() == COleDateTime::valid && platform::VariantTimeToFileTime(date.m_dt, milliseconds, stamp);
}

bool ParseIsoDateTime(WStringView text, COleDateTime& date, BOOL& dateOnly, BOOL toLocal)
{
    if (ReadFixedIso(text, date, dateOnly, toLocal))
        return true;
    CutText work(text);
    if (work.empty())
        return false;
    const size_t t = work.find(u'T');
    if (t == WString::npos) {
        dateOnly = TRUE;
        return ParseDateText(work.View(), date, false);
    }
    dateOnly = FALSE;
    char16_t marker = 0;
    int offsetMinutes = 0;
    if (!ParseIsoWithTime(work, t, date, marker, offsetMinutes))
        return false;
    if (offsetMinutes != 0) {
        date -= COleDateTimeSpan(0, offsetMinutes / 60, offsetMinutes % 60, 0);
        if (date.GetStatus() != COleDateTime::valid)
            return false;
    }
    if (toLocal && !ToLocal(date))
        return false;
    return true;
}

bool ParseIsoDateTimeInZone(WStringView text, WStringView zoneId, COleDateTime& date, BOOL& dateOnly, BOOL toLocal)
{
    // A date, or a time with 'Z' or an offset, which the zone does not change.
    if (ReadFixedIso(text, date, dateOnly, toLocal))
        return true;
    CutText work(text);
    const size_t t = work.find(u'T');
    // "dateTime: ... A time zone offset is required unless a time zone is
    // explicitly specified in timeZone."
    // https://developers.google.com/calendar/api/v3/reference/events
    if (zoneId.empty() || t == WString::npos || work.View().find_first_of(u"+-Zz", t) != WString::npos)
        return ParseIsoDateTime(text, date, dateOnly, toLocal);
    dateOnly = FALSE;
    work[t] = u' ';
    const size_t point = work.find(u'.', t);
    if (point != WString::npos)
        work.resize(point);
    COleDateTime wall;
    SYSTEMTIME local, utc;
    if (!ParseDateText(work.View(), wall, false) || !wall.GetAsSystemTime(local) ||
        !platform::NamedZoneLocalTimeToSystemTime(zoneId, local, utc))
        return false;
    date = COleDateTime(utc);
    if (date.GetStatus() != COleDateTime::valid)
        return false;
    return !toLocal || ToLocal(date);
}

bool ParseIsoDateTimeOffset(WStringView text, COleDateTime& date, int& offsetMinutes, BOOL& utc)
{
    offsetMinutes = 0;
    utc = FALSE;
    CutText work(text);
    if (work.empty())
        return false;
    const size_t t = work.find(u'T');
    if (t == WString::npos)
        return ParseDateText(work.View(), date, false);
    char16_t marker = 0;
    if (!ParseIsoWithTime(work, t, date, marker, offsetMinutes))
        return false;
    utc = marker == u'Z' || marker == u'z';
    return true;
}

bool ParseIcalDateTime(WStringView text, COleDateTime& date, BOOL& dateOnly, BOOL toLocal)
{
    if (text.empty())
        return false;
    const std::string narrow = platform::ToUtf8Lenient(text);
    auto fail = [&] {
        LOG_MESSAGE(WString(text), LOG_LEVEL_ERROR);
        return false;
    };
    if (text.size() > kMaxIcalLength)
        return fail();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.find(u'T') == WStringView::npos) {
        dateOnly = TRUE;
        if (std::sscanf(narrow.c_str(), "%4d%2d%2d", &year, &month, &day) != 3)
            return fail();
        if (!BuildDate(date, year, month, day, 0, 0, 0))
            return fail();
        return true;
    }
    dateOnly = FALSE;
    char separator = 0, last = 0;
    if (std::sscanf(narrow.c_str(), "%4d%2d%2d%c%2d%2d%2d%c", &year, &month, &day, &separator, &hour, &minute, &second,
                    &last) != 8)
        return fail();
    if (separator != 'T' && last != 'Z')
        return fail();
    // Occurrence ids carry whole minutes; the seconds must be there but do not count.
    if (!BuildDate(date, year, month, day, hour, minute, 0))
        return fail();
    if (toLocal && !ToLocal(date))
        return fail();
    return true;
}

bool ParseHttpDate(const char* text, COleDateTime& date)
{
    if (!text || !*text)
        return false;
    char dayName[4] = {}, monthName[4] = {}, zone[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text, "%3s, %2d %3s %4d %2d:%2d:%2d %3s", dayName, &day, monthName, &year, &hour, &minute, &second,
                    zone) != 8)
        return false;
    if (strcasecmp(zone, "GMT") != 0)
        return false;
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (strcasecmp(monthName, kMonths[i]) == 0) {
            month = i + 1;
            break;
        }
    }
    if (!BuildDate(date, year, month, day, hour, minute, second))
        return false;
    return ToLocal(date);
}
