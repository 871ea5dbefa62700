#pragma once

// The events store inside a small manager, over the stand-in or without a
// server: what the store tests share.

#include "calendar/EventObj.h"
#include "calendar/ItemTypeObj.h"
#include "common/RegistryFixture.h"
#include "framework/ResultCodes.h"
#include "stores/SyncStorageGoogleEvents.h"
#include "sync/SyncManBase.h"
#include "sync/SyncStorageBase.h"

#include "GoogleStandin.h"

#include <memory>
#include <string>
#include <vector>

class CServiceGCal;

namespace qmtr::test {

// The local side: item types by name only.
class TypesOnlyStore : public CSyncStorageBase {
public:
    TypesOnlyStore() : CSyncStorageBase(kStoreKindFile) {}
    CTypeObj* FindItemType(WStringView name) override;
    CTypeObj& AddType(const char16_t* name);

private:
    std::vector<std::unique_ptr<CTypeObj>> types_;
};

// The events store with its state open to the tests.
class TestEventsStore : public CSyncStorageGoogleEvents {
public:
    TestEventsStore(const CGoogleAccountInfo& account, CServiceGCal* service)
        : CSyncStorageGoogleEvents(kItemKindEvent, account, service)
    {}
    void SetChosenZone(WStringView zone) { chosenZone_.assign(zone); }
    void SetLocalZone(WStringView zone) { localZone_.assign(zone); }
    void SetUserZone(WStringView zone) { userZone_.assign(zone); }
    void SetReminderMethods(uint16_t read, uint16_t written) { gsrr_ = read, gsrs_ = written; }
    void SetHiddenFlag(int32_t on) { hiddenFlag_ = on; }
    void SetSendColors(int32_t on) { gscc_ = on; }
    void SetFieldSelectorsOff(int32_t on) { fieldSelectorsOff_ = on; }
    void SetRestoreDeleted(int32_t on) { restoreDeleted_ = on; }
    void SetDeleteLocally(int32_t on) { deleteLocally_ = on; }
    void SetTolerateBadOccurrenceRequest(int32_t on) { gsie400_ = on; }
    using CSyncStorageGoogle::WalkPages;
    platform::IniFile& Tzi() { return tzi_; }
};

// An events manager that only keeps what the Google store loads.
class EventsTestManager : public CSyncManBase {
public:
    EventsTestManager(const CGoogleAccountInfo& account, CServiceGCal* service);
    TestEventsStore& Store() { return static_cast<TestEventsStore&>(*GetGoogleStore()); }
    // The pair of a Google id in the Google list (or the local list), or null.
    CSyncObj* GooglePair(WStringView id);
    CSyncObj* LocalPair(WStringView id);
    // A local pair (the manager's local list) owning the event, with a Google action.
    CSyncObj& AddLocal(std::unique_ptr<CEventObj> event, uint8_t googleAction, WStringView googleId = {});
    TypesOnlyStore& Local() { return static_cast<TypesOnlyStore&>(*GetLocalStore()); }
    void SetDirection(int32_t direction) { direction_ = direction; }
    void SetLoadDataFileChanges(int32_t on) { loadDataFileChanges_ = on; }

    HRESULT AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store) override;
};

// The events store of a data file's account, connected to the stand-in over
// plain HTTP, with tzi.ini from the build as the installation's.
class StandinStoreTest : public RegistryFixture {
protected:
    static constexpr const char* kCalendarId = "team@example.com";
    static constexpr const char* kAccess = "ya29.standin-access";
    static constexpr const char* kRefresh = "1//standin-refresh";

    void SetUp() override;
    void TearDown() override;
    // The account record as the launcher would load it.
    CGoogleAccountInfo Account(const char* calendarId = kCalendarId, const char16_t* name = u"Team") const;
    // A new manager and store for the account; the previous ones go.
    TestEventsStore& MakeStore(const CGoogleAccountInfo& account);
    // Requests to the calendar API only (no token requests), as "METHOD path?query".
    std::vector<std::string> ApiRequests() const;
    // The stand-in's clock as a local stamp, as the store keeps its times.
    FILETIME StandinNow() const;
    // An event of the calendar put there "as the user"; its id.
    std::string PutEvent(const std::string& json, const char* calendarId = kCalendarId);

    standin::GoogleStandin standin_;
    std::unique_ptr<CServiceGCal> service_;
    std::unique_ptr<EventsTestManager> manager_;
};

// A local wall time, to the minute.
inline COleDateTime Local(int y, int mo, int d, int h = 0, int mi = 0) { return COleDateTime(y, mo, d, h, mi, 0); }

// A timed event (local time) of an hour's length unless given.
std::unique_ptr<CEventObj> MakeEvent(const COleDateTime& start, double hours = 1.0, const char16_t* subject = u"");

}  // namespace qmtr::test
