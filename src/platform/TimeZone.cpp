#include "platform/TimeZone.h"

#include "platform/SystemTime.h"
#include "platform/ZoneFile.h"

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr int64_t kUnixEpochSeconds = 11644473600LL;  // 1601-01-01 .. 1970-01-01
constexpr int64_t kNoTransition = INT64_MIN;

// Offset east of UTC, in seconds, of the active zone at a UTC instant, as the C library gives it.
bool LibraryOffset(int64_t utc, int64_t& offset)
{
    const time_t t = static_cast<time_t>(utc);
    struct tm fields;
    if (!localtime_r(&t, &fields))
        return false;
    offset = fields.tm_gmtoff;
    return true;
}

// Local wall time (seconds from 1970, read as UTC) of a rule date in a year.
int64_t TransitionInYear(const SYSTEMTIME& rule, int64_t year)
{
    if (rule.wMonth < 1 || rule.wMonth > 12)
        return kNoTransition;
    int day = rule.wDay;
    if (rule.wYear != 0) {
        // the absolute form happens once, in its own year
        if (rule.wYear != year || day < 1 || day > DaysInMonth(year, rule.wMonth))
            return kNoTransition;
    } else {
        if (rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6)
            return kNoTransition;
        const int first = WeekdayFromDays(DaysFromCivil(year, rule.wMonth, 1));
        day = 1 + (rule.wDayOfWeek - first + 7) % 7 + (rule.wDay - 1) * 7;
        while (day > DaysInMonth(year, rule.wMonth))
            day -= 7;  // week 5 means the last
    }
    return DaysFromCivil(year, rule.wMonth, day) * kSecondsPerDay + rule.wHour * 3600 + rule.wMinute * 60 +
           rule.wSecond;
}

// Offset east of UTC, in seconds, that a zone record's yearly rules give at a UTC instant.
int64_t RuleOffset(const TIME_ZONE_INFORMATION& zone, int64_t utc)
{
    const int64_t standard = -(static_cast<int64_t>(zone.Bias) + zone.StandardBias) * 60;
    const int64_t daylight = -(static_cast<int64_t>(zone.Bias) + zone.DaylightBias) * 60;
    if (zone.StandardDate.wMonth == 0 || zone.DaylightDate.wMonth == 0)
        return standard;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(FloorDiv(utc + standard, kSecondsPerDay), year, month, day);
    // Each change is written in the wall time in force before it.
    const int64_t startLocal = TransitionInYear(zone.DaylightDate, year);
    const int64_t endLocal = TransitionInYear(zone.StandardDate, year);
    if (startLocal == kNoTransition || endLocal == kNoTransition)
        return standard;
    const int64_t start = startLocal - standard;
    const int64_t end = endLocal - daylight;
    if (start < end)
        return utc >= start && utc < end ? daylight : standard;
    return utc >= end && utc < start ? standard : daylight;  // southern hemisphere
}

// tzset reads the active zone afresh, and without TZ that is a look at
// /etc/localtime on every call, which a conversion per date made a good part
// of a run's cost. The zone is read again at once when TZ changes, and else at
// most once a second. Looking TZ up walks the environment, which cost more than
// the rest of a conversion: while the environment's list of entries is the one
// seen last, and TZ's entry in it still reads the same, TZ is as it was.
class ActiveZoneReader {
public:
    // How often the zone has been read, counting this reading; name receives
    // the zone as this reading named it.
    uint64_t Refresh(std::string* name = nullptr)
    {
        std::lock_guard<std::mutex> guard(lock_);
        const uint64_t generation = RefreshLocked();
        if (name)
            *name = name_;
        return generation;
    }

    // The first hold reads the zone afresh and keeps it until the last ends.
    void Hold()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (holds_ == 0) {
            readings_ = 0;
            RefreshLocked();
        }
        ++holds_;
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (--holds_ == 0)
            readings_ = 0;
    }

    // The offset at a UTC instant of the zone as Refresh leaves it, under one
    // taking of the lock: a load converts every date it reads.
    bool RefreshedOffset(int64_t utc, int64_t& offset)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            RefreshLocked();
            if (fixed_) {
                offset = fixedOffset_;
                return true;
            }
            if (utc >= stretchFrom_ && utc < stretchTo_) {
                offset = stretchOffset_;
                return true;
            }
            if (changes_.StretchAt(utc, offset, stretchFrom_, stretchTo_)) {
                stretchOffset_ = offset;
                return true;
            }
        }
        return LibraryOffset(utc, offset);
    }

    // The offset from the zone file's changes, where they answer for the C library.
    bool ChangesOffset(int64_t utc, int64_t& offset)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (fixed_) {
            offset = fixedOffset_;
            return true;
        }
        return changes_.OffsetAt(utc, offset);
    }

private:
    uint64_t RefreshLocked()
    {
        // Held, neither this nor the C library reads the zone again: tzset is
        // the one call of the process that makes it (localtime_r keeps its zone).
        if (holds_ != 0)
            return generation_;
        constexpr auto kRereadAfter = std::chrono::seconds(1);
        const auto now = std::chrono::steady_clock::now();
        if (!SameEnvironment()) {
            const char* tz = std::getenv("TZ");
            const bool sameTz = (tz != nullptr) == hadTz_ && (!tz || lastTz_ == tz);
            hadTz_ = tz != nullptr;
            lastTz_ = tz ? tz : "";
            RememberEnvironment(tz);
            if (!sameTz)
                readings_ = 0;
        }
        if (readings_ && now - readAt_ < kRereadAfter)
            return generation_;
        tzset();
        name_ = ReadZoneName();
        ReadChanges();
        ++readings_;
        ++generation_;
        readAt_ = now;
        return generation_;
    }

    // The file the C library read the zone from: TZ's, else the system's.
    std::string ZoneFilePath() const
    {
        if (!hadTz_)
            return "/etc/localtime";
        std::string name = lastTz_;
        if (!name.empty() && name[0] == ':')
            name.erase(0, 1);
        if (name.empty())
            return {};
        if (name[0] == '/')
            return name;
        const char* folder = std::getenv("TZDIR");
        return std::string(folder && *folder ? folder : "/usr/share/zoneinfo") + "/" + name;
    }

    // The zone's name: TZ's, else the system's zone; the path forms
    // ":/usr/share/zoneinfo/Europe/Berlin" and "posix/Europe/Berlin" name the same zone.
    std::string ReadZoneName() const
    {
        std::string name;
        if (hadTz_) {
            if (lastTz_.empty())
                return "UTC";  // as glibc reads an empty TZ
            name = lastTz_[0] == ':' ? lastTz_.substr(1) : lastTz_;
        } else {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
            if (!ec) {
                name = target.string();
            } else {
                std::ifstream file("/etc/timezone");
                std::getline(file, name);
            }
        }
        if (const size_t at = name.find("zoneinfo/"); at != std::string::npos)
            name.erase(0, at + 9);
        for (const char* prefix : {"posix/", "right/"}) {
            if (name.rfind(prefix, 0) == 0)
                name.erase(0, std::char_traits<char>::length(prefix));
        }
        return name;
    }

    // The zone file's changes, used only where the C library agrees with them
    // on both sides of every change: anything else, a TZ with rules of its own
    // or a file it could not read, is left to the C library.
    void ReadChanges()
    {
        stretchFrom_ = stretchTo_ = 0;
        fixed_ = false;
        const std::string path = ZoneFilePath();
        if (path.empty() || !changes_.Read(path))
            return changes_.Clear();
        // A zone that never changes needs no C library at all, once it agrees.
        int64_t fixed = 0, library = 0;
        if (changes_.FixedOffset(fixed)) {
            const int64_t now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            fixed_ = LibraryOffset(0, library) && library == fixed && LibraryOffset(now, library) && library == fixed;
            fixedOffset_ = fixed;
            return;
        }
        const std::vector<int64_t>& times = changes_.Times();
        for (size_t i = 0; i + 1 < times.size(); ++i) {
            int64_t ours = 0, library = 0, before = 0;
            if (!changes_.OffsetAt(times[i], ours) || !LibraryOffset(times[i], library) || library != ours ||
                !LibraryOffset(times[i + 1] - 1, before) || before != ours)
                return changes_.Clear();
        }
    }

    bool SameEnvironment() const
    {
        const char* const* entries = environ;
        if (!entries || entries != seenList_ || seen_.empty() ||
            std::memcmp(entries, seen_.data(), seen_.size() * sizeof(char*)) != 0)
            return false;
        return tzSlot_ == kNoSlot || std::strcmp(entries[tzSlot_] + 3, lastTz_.c_str()) == 0;
    }
    void RememberEnvironment(const char* tz)
    {
        const char* const* entries = environ;
        seenList_ = entries;
        seen_.clear();
        tzSlot_ = kNoSlot;
        if (!entries)
            return;
        size_t count = 0;
        while (entries[count]) {
            if (tz && tzSlot_ == kNoSlot && entries[count] + 3 == tz)
                tzSlot_ = count;
            ++count;
        }
        // The closing null is part of the list: an entry added after the last one shows.
        seen_.assign(entries, entries + count + 1);
        if (tz && tzSlot_ == kNoSlot)
            seen_.clear();  // TZ not in the list as read: look it up every time
    }

    static constexpr size_t kNoSlot = static_cast<size_t>(-1);
    std::mutex lock_;
    bool hadTz_ = false;
    std::string lastTz_;
    const char* const* seenList_ = nullptr;
    std::vector<const char*> seen_;
    size_t tzSlot_ = kNoSlot;
    std::string name_;
    size_t holds_ = 0;
    uint64_t readings_ = 0;
    uint64_t generation_ = 0;
    std::chrono::steady_clock::time_point readAt_;
    ZoneChanges changes_;
    // The stretch between changes the last look-up fell in (empty at first):
    // the dates of a load lie close together.
    int64_t stretchFrom_ = 0;
    int64_t stretchTo_ = 0;
    int64_t stretchOffset_ = 0;
    // A zone that never changes, and its offset.
    bool fixed_ = false;
    int64_t fixedOffset_ = 0;
};

ActiveZoneReader& TheActiveZone()
{
    static ActiveZoneReader reader;
    return reader;
}

void RefreshActiveZone() { TheActiveZone().Refresh(); }

// Offset east of UTC, in seconds, of the active zone at a UTC instant.
bool ActiveOffset(int64_t utc, int64_t& offset)
{
    return TheActiveZone().ChangesOffset(utc, offset) || LibraryOffset(utc, offset);
}

bool OffsetAt(const TIME_ZONE_INFORMATION* zone, int64_t utc, int64_t& offset)
{
    if (zone) {
        offset = RuleOffset(*zone, utc);
        return true;
    }
    return ActiveOffset(utc, offset);
}

// A wall time to UTC in the zone whose offsets offsetAt (utc, offset out) gives.
template <typename OffsetAtFn>
bool LocalToUtcBy(const OffsetAtFn& offsetAt, int64_t local, int64_t& utc)
{
    // The offsets a day either side bracket every change near this wall time.
    int64_t before = 0, after = 0, check = 0;
    if (!offsetAt(local - kSecondsPerDay, before) || !offsetAt(local + kSecondsPerDay, after))
        return false;
    const int64_t first = local - before, second = local - after;
    if (!offsetAt(first, check))
        return false;
    const bool firstFits = check == before;
    if (before == after && firstFits) {
        utc = first;
        return true;
    }
    if (!offsetAt(second, check))
        return false;
    const bool secondFits = check == after;
    if (firstFits && secondFits)
        utc = first < second ? first : second;  // repeated: the earlier instant
    else if (firstFits)
        utc = first;
    else if (secondFits)
        utc = second;
    else
        utc = first > second ? first : second;  // skipped: moved forward by the gap
    return true;
}

bool ToSeconds(const SYSTEMTIME& st, int64_t& seconds, WORD& milliseconds)
{
    FILETIME ft;
    if (!SystemTimeToFileTime(st, ft))
        return false;
    seconds = static_cast<int64_t>(FileTimeToTicks(ft) / kTicksPerSecond) - kUnixEpochSeconds;
    milliseconds = st.wMilliseconds;
    return true;
}

bool FromSeconds(int64_t seconds, WORD milliseconds, SYSTEMTIME& st)
{
    const int64_t since1601 = seconds + kUnixEpochSeconds;
    if (since1601 < 0)
        return false;
    SYSTEMTIME result;
    if (!FileTimeToSystemTime(TicksToFileTime(static_cast<uint64_t>(since1601) * kTicksPerSecond +
                                              static_cast<uint64_t>(milliseconds) * kTicksPerMillisecond),
                              result) ||
        result.wYear > 30827)
        return false;
    st = result;
    return true;
}

}  // namespace

uint64_t ActiveZoneGeneration(std::string* name) { return TheActiveZone().Refresh(name); }

ActiveZoneHold::ActiveZoneHold() { TheActiveZone().Hold(); }
ActiveZoneHold::~ActiveZoneHold() { TheActiveZone().Release(); }

bool LocalSecondsToUtc(const TIME_ZONE_INFORMATION* zone, int64_t local, int64_t& utc)
{
    if (!zone)
        RefreshActiveZone();
    return LocalToUtcBy([zone](int64_t at, int64_t& offset) { return OffsetAt(zone, at, offset); }, local, utc);
}

bool NamedZoneLocalTimeToSystemTime(WStringView zoneId, const SYSTEMTIME& local, SYSTEMTIME& utc)
{
    int64_t seconds = 0, converted = 0;
    WORD ms = 0;
    return ToSeconds(local, seconds, ms) &&
           LocalToUtcBy([zoneId](int64_t at, int64_t& offset) { return NamedZoneOffset(zoneId, at, offset); }, seconds,
                        converted) &&
           FromSeconds(converted, ms, utc);
}

bool IsRepeatedLocalTime(const TIME_ZONE_INFORMATION* zone, int64_t local, int64_t& start)
{
    if (!zone)
        RefreshActiveZone();
    int64_t before = 0, after = 0, check = 0;
    if (!OffsetAt(zone, local - kSecondsPerDay, before) || !OffsetAt(zone, local + kSecondsPerDay, after) ||
        before <= after)
        return false;
    // Both instants show this wall time when each has the offset it was read with.
    int64_t first = local - before;
    const int64_t second = local - after;
    if (!OffsetAt(zone, first, check) || check != before || !OffsetAt(zone, second, check) || check != after)
        return false;
    // The change lies between them: the first instant with the later offset.
    int64_t last = second;
    while (last - first > 1) {
        const int64_t middle = first + (last - first) / 2;
        if (!OffsetAt(zone, middle, check))
            return false;
        (check == after ? last : first) = middle;
    }
    start = last + after;
    return true;
}

bool UtcSecondsToLocal(const TIME_ZONE_INFORMATION* zone, int64_t utc, int64_t& local)
{
    int64_t offset = 0;
    if (zone)
        offset = RuleOffset(*zone, utc);
    else if (!TheActiveZone().RefreshedOffset(utc, offset))
        return false;
    local = utc + offset;
    return true;
}

bool UtcSecondsToActiveWall(int64_t utc, int64_t& wallDay, int64_t& wallSecond)
{
    // 1601-01-02 and 9999-12-30: no offset takes a date between them out of the
    // range both SYSTEMTIME conversions accept.
    constexpr int64_t kFirstDay = -134773;
    constexpr int64_t kLastDay = 2932895;
    const int64_t day = FloorDiv(utc, kSecondsPerDay);
    int64_t offset = 0;
    if (day < kFirstDay || day > kLastDay || !TheActiveZone().RefreshedOffset(utc, offset))
        return false;
    const int64_t wall = utc + offset;
    wallDay = FloorDiv(wall, kSecondsPerDay);
    wallSecond = wall - wallDay * kSecondsPerDay;
    return wallDay >= kFirstDay - 1 && wallDay <= kLastDay + 1;
}

bool UtcVariantTimeToLocal(double utc, double& local)
{
    int64_t day = 0, second = 0, wallDay = 0, wallSecond = 0;
    if (!VariantTimeToDaySecond(utc, day, second) ||
        !UtcSecondsToActiveWall(day * kSecondsPerDay + second, wallDay, wallSecond))
        return false;
    local = DaySecondToVariantTime(wallDay, wallSecond);
    return true;
}

bool TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& local, SYSTEMTIME& utc)
{
    int64_t seconds = 0, converted = 0;
    WORD ms = 0;
    return ToSeconds(local, seconds, ms) && LocalSecondsToUtc(zone, seconds, converted) &&
           FromSeconds(converted, ms, utc);
}

bool SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& utc, SYSTEMTIME& local)
{
    int64_t seconds = 0, converted = 0;
    WORD ms = 0;
    return ToSeconds(utc, seconds, ms) && UtcSecondsToLocal(zone, seconds, converted) &&
           FromSeconds(converted, ms, local);
}

}  // namespace platform
