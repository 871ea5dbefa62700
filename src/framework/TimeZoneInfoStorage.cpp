#include "framework/TimeZoneInfoStorage.h"

#include "framework/LogMan.h"
#include "framework/SupportTimeZone.h"

#include "platform/Format.h"

#include <algorithm>

// ---- TimeZoneInfoRef ----

TimeZoneInfoRef::TimeZoneInfoRef(_TIME_ZONE_INFO_EX* record) : block_(new Block{record, 1}) {}

TimeZoneInfoRef::TimeZoneInfoRef(const TimeZoneInfoRef& other) : block_(other.block_)
{
    if (block_)
        ++block_->count;
}

TimeZoneInfoRef& TimeZoneInfoRef::operator=(const TimeZoneInfoRef& other)
{
    if (this != &other && block_ != other.block_) {
        Release();
        block_ = other.block_;
        if (block_)
            ++block_->count;
    }
    return *this;
}

TimeZoneInfoRef::~TimeZoneInfoRef() { Release(); }

void TimeZoneInfoRef::Assign(_TIME_ZONE_INFO_EX* record)
{
    Release();
    block_ = new Block{record, 1};
}

_TIME_ZONE_INFO_EX* TimeZoneInfoRef::Detach()
{
    if (!block_)
        return nullptr;
    _TIME_ZONE_INFO_EX* record = block_->record;
    block_->record = nullptr;
    return record;
}

void TimeZoneInfoRef::Release()
{
    if (block_ && --block_->count <= 0) {
        delete block_->record;
        delete block_;
    }
    block_ = nullptr;
}

// ---- CTimeZoneInfoStorage ----

CTimeZoneInfoStorage::~CTimeZoneInfoStorage() { Clear(); }

void CTimeZoneInfoStorage::ReadActiveZone(int& id, WString& name) const
{
    TIME_ZONE_INFORMATION active;
    id = static_cast<int>(platform::GetTimeZoneInformation(active));
    name = WString(platform::ZoneName(active.StandardName));
}

void CTimeZoneInfoStorage::Load()
{
    ReadActiveZone(zoneId_, activeName_);
    LOG_INFO(platform::FormatW(u"%d %s", zoneId_, activeName_));
    Clear();
    const std::vector<platform::WindowsZone> database = platform::GetWindowsZones();
    LOG_INFO(platform::FormatW(u"%u", static_cast<unsigned>(database.size())));
    for (const auto& entry : database) {
        TimeZoneInfoRef record(new _TIME_ZONE_INFO_EX);
        record->tzi = entry.rules;
        WString standardName = entry.standardName;
        if (standardName.empty()) {
            LOG_MESSAGE(entry.keyName, LOG_LEVEL_WARNING);
            standardName = entry.keyName;
        }
        if (platform::AsciiLower(WStringView(standardName)) != platform::AsciiLower(WStringView(entry.keyName)))
            record->keyName = entry.keyName;
        const size_t length = std::min<size_t>(standardName.size(), 31);
        std::copy_n(standardName.data(), length, record->tzi.StandardName);
        record->tzi.StandardName[length] = 0;
        std::fill(std::begin(record->tzi.DaylightName), std::end(record->tzi.DaylightName), u'\0');
        record->display = entry.display;
        if (record->display.empty()) {
            LOG_MESSAGE(entry.keyName, LOG_LEVEL_WARNING);
            record->display = entry.keyName;
        }
        zones_.emplace_back(record.Detach());
    }
    std::stable_sort(zones_.begin(), zones_.end(),
                     [](const auto& a, const auto& b) { return CompareZones(a.get(), b.get()); });
    loaded_ = 1;
}

void CTimeZoneInfoStorage::Clear()
{
    zones_.clear();
    loaded_ = 0;
}

bool CTimeZoneInfoStorage::CompareZones(const _TIME_ZONE_INFO_EX* a, const _TIME_ZONE_INFO_EX* b)
{
    if (!a || !b)
        return false;
    if (a->tzi.Bias != b->tzi.Bias)
        return a->tzi.Bias > b->tzi.Bias;
    return a->display < b->display;  // std::u16string orders by UTF-16 code units
}

const _TIME_ZONE_INFO_EX* CTimeZoneInfoStorage::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? zones_[static_cast<size_t>(index)].get() : nullptr;
}

const _TIME_ZONE_INFO_EX* CTimeZoneInfoStorage::FindByName(WStringView name) const
{
    for (const auto& zone : zones_) {
        if (platform::ZoneName(zone->tzi.StandardName) == name || (!zone->keyName.empty() && zone->keyName == name))
            return zone.get();
    }
    return nullptr;
}

const _TIME_ZONE_INFO_EX* CTimeZoneInfoStorage::FindByDisplayName(WStringView display) const
{
    for (const auto& zone : zones_) {
        if (zone->display == display)
            return zone.get();
    }
    return nullptr;
}

const _TIME_ZONE_INFO_EX* CTimeZoneInfoStorage::FindByRules(const TIME_ZONE_INFORMATION& rules) const
{
    for (const auto& zone : zones_) {
        if (HaveSameZoneRules(zone->tzi, rules))
            return zone.get();
    }
    return nullptr;
}

WString CTimeZoneInfoStorage::GetDisplayName(const TIME_ZONE_INFORMATION& zone) const
{
    if (const _TIME_ZONE_INFO_EX* found = FindByName(platform::ZoneName(zone.StandardName)))
        return found->display;
    WString made = platform::MakeZoneDisplayText(zone.Bias, platform::ZoneName(zone.StandardName));
    LOG_MESSAGE(made, LOG_LEVEL_WARNING);
    return made;
}

int CTimeZoneInfoStorage::HasSystemZoneChanged()
{
    int id = 0;
    WString name;
    ReadActiveZone(id, name);
    if (id == zoneId_ && name == activeName_)
        return 0;
    zoneId_ = id;
    activeName_ = name;
    LOG_MESSAGE(platform::FormatW(u"%d %s", id, name), LOG_LEVEL_WARNING);
    return 1;
}
