#pragma once

// The list of every zone of the Windows zone database, with lookup by name,
// display text or rules. An object belongs to the thread that made it.

#include "platform/Text.h"
#include "platform/TimeZone.h"

#include <memory>
#include <vector>

// One zone of the list.
struct _TIME_ZONE_INFO_EX {
    TIME_ZONE_INFORMATION tzi;
    WString display;
    WString keyName;  // only when it differs from the standard name
};

// Shared ownership of a record while it is built; the last reference frees it
// unless the record was taken out with Detach.
class TimeZoneInfoRef {
public:
    explicit TimeZoneInfoRef(_TIME_ZONE_INFO_EX* record = nullptr);
    TimeZoneInfoRef(const TimeZoneInfoRef& other);
    TimeZoneInfoRef& operator=(const TimeZoneInfoRef& other);
    ~TimeZoneInfoRef();

    // Releases the current record and owns this one alone.
    void Assign(_TIME_ZONE_INFO_EX* record);
    // Hands the record over to the caller; the reference is left empty.
    _TIME_ZONE_INFO_EX* Detach();
    _TIME_ZONE_INFO_EX* Get() const { return block_ ? block_->record : nullptr; }
    _TIME_ZONE_INFO_EX& operator*() const { return *Get(); }
    _TIME_ZONE_INFO_EX* operator->() const { return Get(); }
    int UseCount() const { return block_ ? block_->count : 0; }

private:
    struct Block {
        _TIME_ZONE_INFO_EX* record;
        int count;
    };
    void Release();
    Block* block_ = nullptr;
};

class CTimeZoneInfoStorage {
public:
    CTimeZoneInfoStorage() = default;
    virtual ~CTimeZoneInfoStorage();
    CTimeZoneInfoStorage(const CTimeZoneInfoStorage&) = delete;
    CTimeZoneInfoStorage& operator=(const CTimeZoneInfoStorage&) = delete;

    void Load();
    void Clear();

    const _TIME_ZONE_INFO_EX* FindByName(WStringView name) const;
    const _TIME_ZONE_INFO_EX* FindByDisplayName(WStringView display) const;
    const _TIME_ZONE_INFO_EX* FindByRules(const TIME_ZONE_INFORMATION& rules) const;
    WString GetDisplayName(const TIME_ZONE_INFORMATION& zone) const;
    int HasSystemZoneChanged();

    int IsLoaded() const { return loaded_; }
    int GetTimeZoneId() const { return zoneId_; }
    int GetCount() const { return static_cast<int>(zones_.size()); }
    const _TIME_ZONE_INFO_EX* GetAt(int index) const;

    // Bias descending (west to east), then display text by UTF-16 units.
    static bool CompareZones(const _TIME_ZONE_INFO_EX* a, const _TIME_ZONE_INFO_EX* b);

private:
    void ReadActiveZone(int& id, WString& name) const;

    int loaded_ = 0;
    int zoneId_ = 0;
    WString activeName_;
    std::vector<std::unique_ptr<_TIME_ZONE_INFO_EX>> zones_;
};
