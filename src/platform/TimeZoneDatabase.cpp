// The Windows zone database and the active zone's record, from ICU's
// Windows-zone mapping and ICU's rules.

#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/SystemTime.h"
#include "platform/TimeZone.h"

#include <unicode/basictz.h>
#include <unicode/dtrule.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tzrule.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

struct KnownText {
    const char16_t* keyName;
    const char16_t* text;
};

// Display texts of common zones as Windows shows them; the others get the made text.
constexpr KnownText kDisplayTexts[] = {
    {u"Dateline Standard Time", u"(UTC-12:00) International Date Line West"},
    {u"Hawaiian Standard Time", u"(UTC-10:00) Hawaii"},
    {u"Alaskan Standard Time", u"(UTC-09:00) Alaska"},
    {u"Pacific Standard Time", u"(UTC-08:00) Pacific Time (US & Canada)"},
    {u"US Mountain Standard Time", u"(UTC-07:00) Arizona"},
    {u"Mountain Standard Time", u"(UTC-07:00) Mountain Time (US & Canada)"},
    {u"Central Standard Time", u"(UTC-06:00) Central Time (US & Canada)"},
    {u"Eastern Standard Time", u"(UTC-05:00) Eastern Time (US & Canada)"},
    {u"Atlantic Standard Time", u"(UTC-04:00) Atlantic Time (Canada)"},
    {u"E. South America Standard Time", u"(UTC-03:00) Brasilia"},
    {u"UTC", u"(UTC) Coordinated Universal Time"},
    {u"GMT Standard Time", u"(UTC+00:00) Dublin, Edinburgh, Lisbon, London"},
    {u"W. Europe Standard Time", u"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"},
    {u"Central Europe Standard Time", u"(UTC+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague"},
    {u"Romance Standard Time", u"(UTC+01:00) Brussels, Copenhagen, Madrid, Paris"},
    {u"Central European Standard Time", u"(UTC+01:00) Sarajevo, Skopje, Warsaw, Zagreb"},
    {u"GTB Standard Time", u"(UTC+02:00) Athens, Bucharest"},
    {u"FLE Standard Time", u"(UTC+02:00) Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius"},
    {u"Russian Standard Time", u"(UTC+03:00) Moscow, St. Petersburg"},
    {u"India Standard Time", u"(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi"},
    {u"China Standard Time", u"(UTC+08:00) Beijing, Chongqing, Hong Kong, Urumqi"},
    {u"Tokyo Standard Time", u"(UTC+09:00) Osaka, Sapporo, Tokyo"},
    {u"AUS Eastern Standard Time", u"(UTC+10:00) Canberra, Melbourne, Sydney"},
    {u"New Zealand Standard Time", u"(UTC+12:00) Auckland, Wellington"},
};

// Zones whose standard name is not their key name.
constexpr KnownText kStandardNames[] = {
    {u"UTC", u"Coordinated Universal Time"},
    {u"Kaliningrad Standard Time", u"Russia TZ 1 Standard Time"},
    {u"Russian Standard Time", u"Russia TZ 2 Standard Time"},
    {u"Russia Time Zone 3", u"Russia TZ 3 Standard Time"},
    {u"Ekaterinburg Standard Time", u"Russia TZ 4 Standard Time"},
    {u"Russia Time Zone 10", u"Russia TZ 10 Standard Time"},
    {u"Russia Time Zone 11", u"Russia TZ 11 Standard Time"},
};

const char16_t* Lookup(const KnownText* table, size_t count, WStringView key)
{
    for (size_t i = 0; i < count; ++i) {
        if (key == table[i].keyName)
            return table[i].text;
    }
    return nullptr;
}

WString FromIcu(const icu::UnicodeString& text)
{
    return WString(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<size_t>(text.length()));
}

icu::UnicodeString ToIcu(WStringView text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
}

void CopyName(char16_t (&target)[32], WStringView name)
{
    const size_t length = std::min<size_t>(name.size(), 31);
    std::copy_n(name.data(), length, target);
    target[length] = 0;
}

UDate NowMillis() { return static_cast<UDate>((GetClock().NowUtcTicks() - kUnixEpochTicks) / kTicksPerMillisecond); }

int64_t CurrentYear()
{
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(static_cast<int64_t>(NowMillis()) / 86400000, year, month, day);
    return year;
}

// A yearly rule date of ICU in the Windows form (week 5 is the last).
void FillRuleDate(const icu::DateTimeRule& rule, SYSTEMTIME& date)
{
    date = SYSTEMTIME{};
    date.wMonth = static_cast<WORD>(rule.getRuleMonth() + 1);
    const int dayOfMonth = rule.getRuleDayOfMonth();
    int week = 1;
    switch (rule.getDateRuleType()) {
    case icu::DateTimeRule::DOW: {
        const int inMonth = rule.getRuleWeekInMonth();
        week = inMonth < 1 || inMonth > 4 ? 5 : inMonth;
        break;
    }
    case icu::DateTimeRule::DOW_GEQ_DOM: week = dayOfMonth > 22 ? 5 : (dayOfMonth - 1) / 7 + 1; break;
    case icu::DateTimeRule::DOW_LEQ_DOM: week = dayOfMonth >= 28 ? 5 : (dayOfMonth - 7) / 7 + 1; break;
    case icu::DateTimeRule::DOM:
        // a fixed day of the month: only this year's date can be written
        date.wYear = static_cast<WORD>(CurrentYear());
        date.wDay = static_cast<WORD>(dayOfMonth);
        week = 0;
        break;
    }
    if (week > 0) {
        date.wDay = static_cast<WORD>(std::max(week, 1));
        date.wDayOfWeek = static_cast<WORD>(rule.getRuleDayOfWeek() - 1);
    }
    const int millis = rule.getRuleMillisInDay();
    date.wHour = static_cast<WORD>(millis / 3600000 % 24);
    date.wMinute = static_cast<WORD>(millis / 60000 % 60);
    date.wSecond = static_cast<WORD>(millis / 1000 % 60);
    date.wMilliseconds = static_cast<WORD>(millis % 1000);
}

// Bias and the two yearly rule dates of an ICU zone, as in force now.
void FillRules(const icu::TimeZone& zone, TIME_ZONE_INFORMATION& record)
{
    UErrorCode status = U_ZERO_ERROR;
    const UDate now = NowMillis();
    int32_t raw = 0, savings = 0;
    zone.getOffset(now, FALSE, raw, savings, status);
    record.Bias = -(raw + savings) / 60000;
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone);
    if (!basic)
        return;
    icu::InitialTimeZoneRule* initial = nullptr;
    icu::AnnualTimeZoneRule* standard = nullptr;
    icu::AnnualTimeZoneRule* daylight = nullptr;
    status = U_ZERO_ERROR;
    basic->getSimpleRulesNear(now, initial, standard, daylight, status);
    std::unique_ptr<icu::InitialTimeZoneRule> ownInitial(initial);
    std::unique_ptr<icu::AnnualTimeZoneRule> ownStandard(standard), ownDaylight(daylight);
    if (U_FAILURE(status))
        return;
    if (standard && daylight && daylight->getDSTSavings() != 0) {
        record.Bias = -standard->getRawOffset() / 60000;
        record.StandardBias = -standard->getDSTSavings() / 60000;
        record.DaylightBias = -daylight->getDSTSavings() / 60000;
        FillRuleDate(*standard->getRule(), record.StandardDate);
        FillRuleDate(*daylight->getRule(), record.DaylightDate);
    } else if (initial) {
        record.Bias = -(initial->getRawOffset() + initial->getDSTSavings()) / 60000;
    }
}

WindowsZone MakeWindowsZone(const WString& keyName, const icu::TimeZone& zone)
{
    WindowsZone result;
    result.keyName = keyName;
    const char16_t* standard = Lookup(kStandardNames, std::size(kStandardNames), keyName);
    result.standardName = standard ? WString(standard) : keyName;
    result.daylightName = result.standardName;
    if (const size_t at = result.daylightName.find(u"Standard"); at != WString::npos)
        result.daylightName.replace(at, 8, u"Daylight");
    FillRules(zone, result.rules);
    CopyName(result.rules.StandardName, result.standardName);
    CopyName(result.rules.DaylightName, result.daylightName);
    const char16_t* display = Lookup(kDisplayTexts, std::size(kDisplayTexts), keyName);
    result.display = display ? WString(display) : MakeZoneDisplayText(result.rules.Bias, result.standardName);
    return result;
}

struct KeyAndLocation {
    WString keyName;
    icu::UnicodeString location;
};

// Every Windows key name ICU knows, with the main location of each. The
// mapping is fixed data, so it is gathered once.
const std::vector<KeyAndLocation>& WindowsKeys()
{
    static const std::vector<KeyAndLocation> keys = [] {
        std::vector<KeyAndLocation> result;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::StringEnumeration> ids(
            icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL, nullptr, nullptr, status));
        if (U_FAILURE(status) || !ids)
            return result;
        std::set<WString> names;
        while (const icu::UnicodeString* id = ids->snext(status)) {
            if (U_FAILURE(status))
                break;
            icu::UnicodeString windowsId;
            UErrorCode mapStatus = U_ZERO_ERROR;
            icu::TimeZone::getWindowsID(*id, windowsId, mapStatus);
            if (U_SUCCESS(mapStatus) && !windowsId.isEmpty())
                names.insert(FromIcu(windowsId));
        }
        for (const WString& name : names) {
            icu::UnicodeString location;
            UErrorCode mapStatus = U_ZERO_ERROR;
            icu::TimeZone::getIDForWindowsID(ToIcu(name), "001", location, mapStatus);
            if (U_SUCCESS(mapStatus) && !location.isEmpty())
                result.push_back({name, location});
        }
        return result;
    }();
    return keys;
}

struct ActiveZone {
    WString id;
    WString keyName;
    TIME_ZONE_INFORMATION rules;
};

// The active zone of the reading that name comes from; ICU's default zone
// follows it. Called under CurrentActiveZone's lock.
ActiveZone ReadActiveZone(const std::string& name)
{
    ActiveZone active;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    if (zone && *zone != icu::TimeZone::getUnknown()) {
        static std::string defaultId;
        if (defaultId != name) {
            icu::TimeZone::adoptDefault(zone->clone());
            defaultId = name;
        }
        icu::UnicodeString id, windowsId;
        UErrorCode status = U_ZERO_ERROR;
        zone->getID(id);
        active.id = FromIcu(id);
        icu::TimeZone::getWindowsID(id, windowsId, status);
        if (U_SUCCESS(status) && !windowsId.isEmpty()) {
            active.keyName = FromIcu(windowsId);
            active.rules = MakeWindowsZone(active.keyName, *zone).rules;
            return active;
        }
    }
    // No Windows counterpart: the offset in force now and the zone's abbreviation.
    const time_t now = static_cast<time_t>((GetClock().NowUtcTicks() - kUnixEpochTicks) / kTicksPerSecond);
    struct tm fields;
    if (localtime_r(&now, &fields))
        active.rules.Bias = static_cast<LONG>(-fields.tm_gmtoff / 60);
    CopyName(active.rules.StandardName, ToUtf16Lenient(tzname[0]));
    CopyName(active.rules.DaylightName, ToUtf16Lenient(tzname[1]));
    return active;
}

// The active zone as last read, worked out again only when the zone has been
// read again or the day (whose rules are in force) has changed: a hold keeps it.
ActiveZone CurrentActiveZone()
{
    static std::mutex lock;
    static uint64_t generation = 0;
    static int64_t day = 0;
    static ActiveZone current;
    std::string name;
    const uint64_t read = ActiveZoneGeneration(&name);
    const int64_t today = FloorDiv(static_cast<int64_t>(NowMillis()), 86400000);
    std::lock_guard<std::mutex> guard(lock);
    // a newer reading another thread worked out stays
    if (read > generation || (read == generation && today != day)) {
        current = ReadActiveZone(name);
        generation = read;
        day = today;
    }
    return current;
}

}  // namespace

WString MakeZoneDisplayText(LONG bias, WStringView standardName)
{
    WString name(standardName);
    for (size_t at = name.find(u"Standard Time"); at != WString::npos; at = name.find(u"Standard Time", at + 4))
        name.replace(at, 13, u"Time");
    const LONG magnitude = bias < 0 ? -bias : bias;
    return FormatW(u"(UTC%c%#02d:%#02d) ", bias <= 0 ? '+' : '-', magnitude / 60, magnitude % 60) + name;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION& zone)
{
    zone = CurrentActiveZone().rules;
    if (zone.StandardDate.wMonth == 0 || zone.DaylightDate.wMonth == 0)
        return TIME_ZONE_ID_UNKNOWN;
    int64_t local = 0;
    const int64_t now = (GetClock().NowUtcTicks() - kUnixEpochTicks) / kTicksPerSecond;
    if (!UtcSecondsToLocal(&zone, now, local))
        return TIME_ZONE_ID_INVALID;
    return local - now == -(static_cast<int64_t>(zone.Bias) + zone.DaylightBias) * 60 &&
                   zone.DaylightBias != zone.StandardBias
               ? TIME_ZONE_ID_DAYLIGHT
               : TIME_ZONE_ID_STANDARD;
}

WString GetActiveZoneName()
{
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(zone);
    return WString(ZoneName(zone.StandardName));
}

WString GetActiveZoneKeyName() { return CurrentActiveZone().keyName; }

WString GetActiveZoneId() { return CurrentActiveZone().id; }

std::vector<WString> GetMainZoneIds()
{
    std::vector<WString> ids;
    for (const auto& key : WindowsKeys()) {
        WString id = FromIcu(key.location);
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(std::move(id));
    }
    return ids;
}

std::vector<WindowsZone> GetWindowsZones()
{
    std::vector<WindowsZone> zones;
    for (const auto& key : WindowsKeys()) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(key.location));
        if (zone && *zone != icu::TimeZone::getUnknown())
            zones.push_back(MakeWindowsZone(key.keyName, *zone));
    }
    return zones;
}

bool FindWindowsZone(WStringView keyName, WindowsZone& found)
{
    // The name as ICU spells it needs no walk of every key, whose first
    // building enumerates every zone.
    WString name(keyName);
    icu::UnicodeString location;
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone::getIDForWindowsID(ToIcu(keyName), "001", location, status);
    if (U_FAILURE(status) || location.isEmpty()) {
        const WString wanted = AsciiLower(keyName);
        const auto& keys = WindowsKeys();
        const auto key = std::find_if(keys.begin(), keys.end(),
                                      [&](const auto& k) { return AsciiLower(WStringView(k.keyName)) == wanted; });
        if (key == keys.end())
            return false;
        name = key->keyName;
        location = key->location;
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(location));
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return false;
    found = MakeWindowsZone(name, *zone);
    return true;
}

namespace {

// The zones named lately, per thread: ICU builds a zone from its rules on every
// creation, which a load that places each occurrence on its zone's clock paid
// for every date. A name ICU does not know is kept as null.
struct NamedZoneEntry {
    WString id;
    std::unique_ptr<icu::TimeZone> zone;
    // Stretches between two of the zone's transitions, by their start: ICU's
    // offset is one across each, so each is asked of ICU once.
    struct Stretch {
        int64_t from;  // seconds, the first inside
        int64_t to;    // the first after
        int64_t offset;
    };
    std::vector<Stretch> stretches;
};

NamedZoneEntry* NamedZone(WStringView zoneId)
{
    constexpr size_t kMaxZones = 16;
    thread_local std::vector<NamedZoneEntry> zones;
    for (NamedZoneEntry& named : zones) {
        if (named.id == zoneId)
            return &named;
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(ToIcu(zoneId)));
    if (zone && *zone == icu::TimeZone::getUnknown())
        zone.reset();
    if (zones.size() >= kMaxZones)
        zones.erase(zones.begin());
    zones.push_back({WString(zoneId), std::move(zone), {}});
    return &zones.back();
}

int64_t TransitionSecond(const icu::TimeZoneTransition& transition)
{
    return static_cast<int64_t>(std::ceil(transition.getTime() / 1000.0));
}

int64_t RuleOffset(const icu::TimeZoneRule* rule)
{
    return rule ? (static_cast<int64_t>(rule->getRawOffset()) + rule->getDSTSavings()) / 1000 : INT64_MIN;
}

// The stretch of the zone's clock around utc, when ICU's transitions on both
// sides of it agree with the offset ICU gives at utc.
bool StretchAround(const icu::TimeZone& zone, int64_t utc, int64_t offset, NamedZoneEntry::Stretch& stretch)
{
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone);
    if (!basic)
        return false;
    const UDate at = static_cast<UDate>(utc) * 1000.0;
    icu::TimeZoneTransition before;
    icu::TimeZoneTransition after;
    const bool hasBefore = basic->getPreviousTransition(at, TRUE, before);
    const bool hasAfter = basic->getNextTransition(at, FALSE, after);
    if ((hasBefore && RuleOffset(before.getTo()) != offset) || (hasAfter && RuleOffset(after.getFrom()) != offset))
        return false;
    stretch.from = hasBefore ? TransitionSecond(before) : INT64_MIN;
    stretch.to = hasAfter ? TransitionSecond(after) : INT64_MAX;
    return stretch.from <= utc && utc < stretch.to;
}

}  // namespace

bool NamedZoneOffset(WStringView zoneId, int64_t utc, int64_t& offset)
{
    if (zoneId.empty())
        return false;
    NamedZoneEntry* named = NamedZone(zoneId);
    if (!named || !named->zone)
        return false;
    using Stretch = NamedZoneEntry::Stretch;
    std::vector<Stretch>& stretches = named->stretches;
    auto next = std::upper_bound(stretches.begin(), stretches.end(), utc,
                                 [](int64_t at, const Stretch& s) { return at < s.from; });
    if (next != stretches.begin() && utc < std::prev(next)->to) {
        offset = std::prev(next)->offset;
        return true;
    }
    int32_t raw = 0, daylight = 0;
    UErrorCode status = U_ZERO_ERROR;
    named->zone->getOffset(static_cast<UDate>(utc) * 1000.0, FALSE, raw, daylight, status);
    if (U_FAILURE(status))
        return false;
    offset = (static_cast<int64_t>(raw) + daylight) / 1000;
    // Dates from a reply choose the stretches: a zone keeps no more than a load needs.
    constexpr size_t kMaxStretches = 1024;
    Stretch stretch{};
    if (stretches.size() < kMaxStretches && StretchAround(*named->zone, utc, offset, stretch)) {
        stretch.offset = offset;
        stretches.insert(next, stretch);
    }
    return true;
}

}  // namespace platform
