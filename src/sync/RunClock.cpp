#include "sync/RunClock.h"

#include "framework/LogMan.h"
#include "framework/SupportTime.h"
#include "platform/SystemTime.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <cstdint>

namespace {

bool Placeable(const FILETIME& time) { return !IsZeroFileTime(time) && IsValidFileTime(time); }

}  // namespace

bool CRunClock::SameInstant(const Instant& a, const Instant& b)
{
    constexpr uint64_t kSameWithinTicks = 5000000;
    const uint64_t x = platform::FileTimeToTicks(a.at);
    const uint64_t y = platform::FileTimeToTicks(b.at);
    return (x > y ? x - y : y - x) < kSameWithinTicks;
}

bool CRunClock::StartsTheDayInAZone(const Instant& instant, const WallTime& day)
{
    constexpr int64_t kTicksPerHour = 3600 * platform::kTicksPerSecond;
    constexpr int64_t kTicksPerDay = 24 * kTicksPerHour;
    // (file times count from the start of a day)
    const auto wall = static_cast<int64_t>(platform::FileTimeToTicks(day.at));
    const int64_t offset = wall - wall % kTicksPerDay - static_cast<int64_t>(platform::FileTimeToTicks(instant.at));
    return offset >= -12 * kTicksPerHour && offset <= 14 * kTicksPerHour;
}

CallClock::CallClock() : computerZone(platform::GetActiveZoneId()) {}

CRunClock::CRunClock() : computerZone_(platform::GetActiveZoneId()), decided_(true), dataFileZone_(computerZone_) {}

Instant CRunClock::InstantOf(const WallTime& wall, WStringView zone)
{
    if (!Placeable(wall.at))
        return {wall.at};
    bool converted = false;
    const FILETIME utc = ZoneWallFileTimeToUtc(zone, wall.at, &converted);
    return {converted ? utc : wall.at};
}

WallTime CRunClock::WallTimeOf(const Instant& instant, WStringView zone)
{
    if (!Placeable(instant.at))
        return {instant.at};
    bool converted = false;
    const FILETIME wall = UtcFileTimeToZoneWall(zone, instant.at, &converted);
    return {converted ? wall : instant.at};
}

WString CRunClock::Apart(WStringView zone) const
{
    return zone.empty() || zone == computerZone_ ? WString() : WString(zone);
}

void CRunClock::JoinCall(CallClock& call)
{
    call_ = &call;
    computerZone_ = call.computerZone;
    if (decided_)
        dataFileZone_ = dataFileZoneApart_.empty() ? computerZone_ : dataFileZoneApart_;
}

void CRunClock::DecideDataFileZone(WStringView zone, const char16_t* why, bool told)
{
    decided_ = true;
    dataFileZoneApart_ = Apart(zone);
    dataFileZone_ = dataFileZoneApart_.empty() ? computerZone_ : dataFileZoneApart_;
    LOG_INFO(u"TZ-F-" + dataFileZone_ + u" " + why);
    if (told && call_) {
        call_->told = true;
        call_->toldZone = dataFileZone_;
    }
}

bool CRunClock::ToldByOtherKind(WString& zone) const
{
    if (!call_ || !call_->told)
        return false;
    zone = call_->toldZone;
    return true;
}

void CRunClock::ForgetDataFileZone()
{
    decided_ = false;
    dataFileZone_.clear();
    dataFileZoneApart_.clear();
}

FILETIME CRunClock::DataFileStampOf(const WallTime& syncTime) const
{
    if (dataFileZoneApart_.empty())
        return syncTime.at;
    return DataFileTimeOf(InstantOf(syncTime)).at;
}

void CRunClock::TakeStampZones(std::vector<StampZone> kept)
{
    stamps_ = std::move(kept);
    if (stamps_.size() > kMaxStampZones)
        stamps_.resize(kMaxStampZones);
}

const WString* CRunClock::ZoneOfStamp(const FILETIME& stamp) const
{
    if (IsZeroFileTime(stamp))
        return nullptr;
    for (const StampZone& kept : stamps_)
        if (FileTimeEquals(kept.stamp, stamp))
            return &kept.zone;
    return nullptr;
}

void CRunClock::NoteStamp(const FILETIME& stamp, WStringView zone)
{
    if (IsZeroFileTime(stamp))
        return;
    std::erase_if(stamps_, [&](const StampZone& kept) { return FileTimeEquals(kept.stamp, stamp); });
    stamps_.insert(stamps_.begin(), StampZone{stamp, WString(zone.empty() ? WStringView(computerZone_) : zone)});
    if (stamps_.size() > kMaxStampZones)
        stamps_.resize(kMaxStampZones);
}

std::vector<WString> CRunClock::KnownZones(std::vector<WString> more) const
{
    std::vector<WString> zones;
    auto add = [&](const WString& zone) {
        if (!zone.empty() && std::find(zones.begin(), zones.end(), zone) == zones.end())
            zones.push_back(zone);
    };
    // the computer's even without a name: the conversions take it as ""
    zones.push_back(computerZone_);
    add(storedZone_);
    add(storedPriorZone_);
    for (const StampZone& kept : stamps_)
        add(kept.zone);
    for (const WString& zone : more)
        add(zone);
    return zones;
}

bool CRunClock::ZoneOfAgreement(const std::vector<ZoneSample>& samples, const std::vector<WString>& zones,
                                WString& zone, size_t& best)
{
    best = 0;
    for (const WString& candidate : zones) {
        int64_t known = 0;
        if (!candidate.empty() && !platform::NamedZoneOffset(candidate, 0, known))
            continue;
        const size_t agreeing = static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [&](const auto& s) {
            return SameInstant(InstantOf(s.dataFile, candidate), s.google);
        }));
        if (agreeing > best) {
            best = agreeing;
            zone = candidate;
        }
    }
    return best != 0;
}

void CRunClock::SetStoredZones(WStringView zone, WStringView prior)
{
    storedZone_ = Apart(zone);
    storedPriorZone_ = Apart(prior);
}
