#pragma once

// The events manager over in-memory stores: events and pair records made to
// order, loaded through the manager as the stores would load them, and the
// run's values a test chooses.

#include "calendar/EventObj.h"
#include "framework/RecurrenceDates.h"
#include "stores/SyncStorageGoogleEvents.h"
#include "sync/SyncLog.h"
#include "sync/SyncManGoogleEvents.h"
#include "sync/SyncTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace qmtr::test {

inline COleDateTime Day(int y, int m, int d, int h = 0, int mi = 0) { return COleDateTime(y, m, d, h, mi, 0); }

inline std::unique_ptr<CEventObj> MakeEvent(const char16_t* subject, const COleDateTime& start, int minutes = 60)
{
    auto event = std::make_unique<CEventObj>();
    event->SetSubject(subject);
    event->SetStart(start);
    event->SetDuration(COleDateTimeSpan(0, 0, minutes, 0));
    event->SetItemTypeName(nullptr, u"Google record");
    return event;
}

// A daily series of count occurrences from the event's start.
inline void MakeDaily(CEventObj& event, int count)
{
    const COleDateTime day = GetDatePart(event.GetStart());
    COleDateTime end;
    event.SetRecurrence(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, day, end);
    event.GetNthOccurrence(end, day, count);
    event.SetRecurrence(kRecurDaily | kRecurSubKind1 | kRecurHasEnd | kRecurEndByCount, 1, 1, 0,
                        static_cast<int16_t>(count), day, end);
}

// The Google side without a service: the series look-up answers as the test says.
class EventsGoogleStore : public CSyncStorageGoogleEvents {
public:
    EventsGoogleStore() : CSyncStorageGoogleEvents(kItemKindEvent, CGoogleAccountInfo(), nullptr) {}
    void SetDeleteOrphans(int32_t on) { gsdu_ = on; }
    // "HF": the hidden mark travels with the events.
    void CarryHiddenFlag(bool on) { hiddenFlag_ = on ? 1 : 0; }
    void SetReminderMethods(uint16_t read, uint16_t written)
    {
        gsrr_ = read;
        gsrs_ = written;
    }
    HRESULT FindByUid(CSyncObj& object, int32_t, uint32_t& status) override
    {
        ++lookups;
        status = lookupResult == S_OK ? 200 : 404;
        if (lookupResult == S_OK && seriesDeleted)
            object.googleState = kSyncStateDeleted;
        return lookupResult;
    }
    HRESULT lookupResult = E_HTTP_NOT_FOUND;
    bool seriesDeleted = false;
    int lookups = 0;
};

class EventsManager : public CSyncManGoogleEvents {
public:
    EventsManager()
        : CSyncManGoogleEvents(nullptr, 0, std::make_unique<MemoryLocalStore>(), std::make_unique<EventsGoogleStore>())
    {
        Local().AddType(u"Google record", kItemTypeSynchronized);
        Local().AddType(u"Excluded", 0);
        googleItemType_.SetName(u"Google record");
        googleItemType_.SetFlags(kItemTypeSynchronized);
        localStore_->SetRun(this);
        googleStore_->SetRun(this);
        rangeMode_ = kRangeAll;
    }

    MemoryLocalStore& Local() { return static_cast<MemoryLocalStore&>(*localStore_); }
    EventsGoogleStore& Google() { return static_cast<EventsGoogleStore&>(*googleStore_); }

    void SetDirection(int32_t direction) { direction_ = direction; }
    int32_t GetFullRequest() const { return resyncAllEvents_; }
    void SetConflictMode(int32_t mode) { conflictMode_ = mode; }
    void SetDeep(int32_t on) { deepFullSync_ = on; }
    void SetBind(int32_t on) { bindNewToEqual_ = on; }
    void SetFilterDelete(int32_t on) { filterDelete_ = on; }
    void SetOutsideDelete(int32_t on) { outsideDelete_ = on; }
    void SetIncludePrivate(int32_t on) { includePrivate_ = on; }
    void SetRange(int32_t mode, const COleDateTime& start, const COleDateTime& end)
    {
        rangeMode_ = mode;
        rangeStart_ = start;
        rangeEnd_ = end;
    }
    void SetSyncTimes(const FILETIME& local, const FILETIME& google)
    {
        localStore_->SetSyncTime(local);
        googleStore_->SetSyncTime(google);
    }
    void AddStored(std::unique_ptr<CBackupItem> item) { backupItems_.push_back(std::move(item)); }

    // Hands the pairs to the manager as the stores' loads do: Google first.
    void Load(std::vector<std::unique_ptr<CSyncObj>> google, std::vector<std::unique_ptr<CSyncObj>> local)
    {
        for (auto& pair : google)
            if (AddLoadedObject(pair, *googleStore_) == E_NO_STORED_RECORD)
                pair.reset();
        for (auto& pair : local)
            AddLoadedObject(pair, *localStore_);
    }
    // The decision stages of a run: restore, the local pass, the rest pass.
    HRESULT Decide()
    {
        HRESULT hr = RestoreMissingServerObjs(kind_);
        if (hr == S_OK)
            hr = SyncServerObjects(kind_);
        if (hr == S_OK)
            hr = SyncRemainingObjects(kind_);
        return hr;
    }
    // The check of what was sent: the Google pairs read again.
    HRESULT Verify(std::vector<std::unique_ptr<CSyncObj>> google)
    {
        googleObjects_.clear();
        fullSync_ = 0;
        conflictMode_ = kConflictGoogleWins;
        for (auto& object : localObjects_)
            object->googleAction = kSyncActionNone;
        Load(std::move(google), {});
        runFlags_ |= kRunFlagVerifying;
        HRESULT hr = SyncClientObjects(kind_);
        if (hr == S_OK)
            hr = SyncRemainingObjects(kind_);
        runFlags_ &= ~kRunFlagVerifying;
        return hr;
    }
    CSyncObj* LocalByKey(WStringView key)
    {
        for (auto& object : localObjects_)
            if (object->keyText == key)
                return object.get();
        return nullptr;
    }
    CSyncObj* LocalByGoogleId(WStringView id) { return FindServerObj({}, id); }
};

}  // namespace qmtr::test
