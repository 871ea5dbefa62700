// Local time and UTC with the zone active at the moment of the call.

#include "framework/LogMan.h"
#include "framework/SupportTime.h"

#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/SystemTime.h"
#include "platform/TimeZone.h"

namespace {

// The line written for a date that has no SYSTEMTIME form: status and day number.
void LogUnconvertibleDate(const COleDateTime& date, int line)
{
    CLogMan::LogMessage(GetThreadLog(), platform::FormatW(u"%d %g", static_cast<int>(date.GetStatus()), date.m_dt),
                        LOG_LEVEL_ERROR, __FILE__, line);
}

void LogConversionFailure(int line)
{
    CLogMan::LogError(GetThreadLog(), static_cast<HRESULT>(ERROR_INVALID_PARAMETER), u"", u"", LOG_LEVEL_ERROR,
                      __FILE__, line);
}

using SystemTimeConversion = bool (*)(const TIME_ZONE_INFORMATION*, const SYSTEMTIME&, SYSTEMTIME&);

COleDateTime ConvertDate(const COleDateTime& date, SystemTimeConversion convert, bool* converted, int line)
{
    if (converted)
        *converted = false;
    SYSTEMTIME in, out;
    if (!date.GetAsSystemTime(in)) {
        LogUnconvertibleDate(date, line);
        COleDateTime result = date;
        if (result.GetStatus() == COleDateTime::valid)
            result.SetStatus(COleDateTime::invalid);
        return result;
    }
    if (!convert(nullptr, in, out)) {
        LogConversionFailure(line);
        COleDateTime result = date;
        result.SetStatus(COleDateTime::invalid);
        return result;
    }
    COleDateTime result(out);
    if (converted)
        *converted = result.GetStatus() == COleDateTime::valid;
    return result;
}

FILETIME ConvertStamp(const FILETIME& stamp, SystemTimeConversion convert, bool* converted, int line)
{
    if (converted)
        *converted = true;
    if (IsZeroFileTime(stamp))
        return stamp;
    SYSTEMTIME in, out;
    FILETIME result = kInvalidFileTime;
    if (!platform::FileTimeToSystemTime(stamp, in)) {
        LogConversionFailure(line);
        LogUnconvertibleDate(FileTimeToDateTime(stamp), line);
    } else if (!convert(nullptr, in, out)) {
        LogConversionFailure(line);
    } else {
        result = SystemTimeToFileTimeValue(out);
    }
    if (converted)
        *converted = IsValidFileTime(result);
    return result;
}

}  // namespace

COleDateTime LocalOleDateToUtc(const COleDateTime& local, bool* converted)
{
    return ConvertDate(local, platform::TzSpecificLocalTimeToSystemTime, converted, __LINE__);
}

COleDateTime UtcOleDateToLocal(const COleDateTime& utc, bool* converted)
{
    double local = 0;
    if (utc.GetStatus() == COleDateTime::valid && platform::UtcVariantTimeToLocal(utc.m_dt, local)) {
        if (converted)
            *converted = true;
        return COleDateTime(local);
    }
    return ConvertDate(utc, platform::SystemTimeToTzSpecificLocalTime, converted, __LINE__);
}

FILETIME LocalFileTimeToUtc(const FILETIME& local, bool* converted)
{
    return ConvertStamp(local, platform::TzSpecificLocalTimeToSystemTime, converted, __LINE__);
}

FILETIME UtcFileTimeToLocal(const FILETIME& utc, bool* converted)
{
    return ConvertStamp(utc, platform::SystemTimeToTzSpecificLocalTime, converted, __LINE__);
}

FILETIME EarliestLocalTimeOfStretch(const FILETIME& local)
{
    if (IsZeroFileTime(local) || !IsValidFileTime(local))
        return local;
    constexpr int64_t kTicksPerSecond = 10000000;
    const int64_t ticks = static_cast<int64_t>(platform::FileTimeToTicks(local)) - platform::kUnixEpochTicks;
    const int64_t seconds = ticks / kTicksPerSecond - (ticks % kTicksPerSecond < 0);
    int64_t start = 0;
    if (!platform::IsRepeatedLocalTime(nullptr, seconds, start))
        return local;
    return platform::TicksToFileTime(static_cast<uint64_t>(start * kTicksPerSecond + platform::kUnixEpochTicks));
}

namespace {

constexpr int64_t kTicksPerSecond = 10000000;

// Through the day and second, as the fields and a FILETIME gave them: every
// occurrence of a load is put on its series' clock.
bool DateToSeconds(const COleDateTime& date, int64_t& seconds)
{
    return date.GetStatus() == COleDateTime::valid && platform::VariantTimeToUnixSeconds(date.m_dt, seconds);
}

bool SecondsToDate(int64_t seconds, COleDateTime& date)
{
    double value = 0;
    if (platform::UnixSecondsToVariantTime(seconds, value)) {
        date.m_dt = value;
        date.SetStatus(COleDateTime::valid);
        return true;
    }
    // outside those years, as the fields refuse it
    SYSTEMTIME st;
    if (!platform::FileTimeToSystemTime(
            platform::TicksToFileTime(static_cast<uint64_t>(seconds * kTicksPerSecond + platform::kUnixEpochTicks)),
            st))
        return false;
    date = COleDateTime(st);
    return IsValidDate(date);
}

}  // namespace

bool UtcToZoneWall(WStringView zone, const COleDateTime& utc, COleDateTime& wall)
{
    int64_t seconds = 0, offset = 0;
    return DateToSeconds(utc, seconds) && platform::NamedZoneOffset(zone, seconds, offset) &&
           SecondsToDate(seconds + offset, wall);
}

bool ZoneWallToUtc(WStringView zone, const COleDateTime& wall, COleDateTime& utc)
{
    SYSTEMTIME local, converted;
    if (!wall.GetAsSystemTime(local) || !platform::NamedZoneLocalTimeToSystemTime(zone, local, converted))
        return false;
    utc = COleDateTime(converted);
    return IsValidDate(utc);
}

FILETIME UtcFileTimeToZoneWall(WStringView zone, const FILETIME& utc, bool* converted)
{
    if (zone.empty() || IsZeroFileTime(utc))
        return UtcFileTimeToLocal(utc, converted);
    const int64_t ticks = static_cast<int64_t>(platform::FileTimeToTicks(utc)) - platform::kUnixEpochTicks;
    const int64_t seconds = ticks / kTicksPerSecond - (ticks % kTicksPerSecond < 0);
    int64_t offset = 0;
    const bool known = IsValidFileTime(utc) && platform::NamedZoneOffset(zone, seconds, offset);
    if (converted)
        *converted = known;
    return known ? platform::TicksToFileTime(platform::FileTimeToTicks(utc) + offset * kTicksPerSecond)
                 : kInvalidFileTime;
}

FILETIME ZoneWallFileTimeToUtc(WStringView zone, const FILETIME& wall, bool* converted)
{
    if (zone.empty() || IsZeroFileTime(wall))
        return LocalFileTimeToUtc(wall, converted);
    // the whole second through the zone's rules, the rest as it is
    const uint64_t fraction = platform::FileTimeToTicks(wall) % kTicksPerSecond;
    SYSTEMTIME local, utc;
    const bool known =
        IsValidFileTime(wall) &&
        platform::FileTimeToSystemTime(platform::TicksToFileTime(platform::FileTimeToTicks(wall) - fraction), local) &&
        platform::NamedZoneLocalTimeToSystemTime(zone, local, utc);
    FILETIME result = known ? SystemTimeToFileTimeValue(utc) : kInvalidFileTime;
    if (IsValidFileTime(result))
        result = platform::TicksToFileTime(platform::FileTimeToTicks(result) + fraction);
    if (converted)
        *converted = IsValidFileTime(result);
    return result;
}
