#include "StoreTestSupport.h"

#include "framework/ProductConstants.h"
#include "framework/SupportRegistry.h"
#include "framework/TextConversions.h"
#include "google/ServiceGCal.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace qmtr::test {

// A linear scan that returns the first type whose name matches exactly, or null when none does.
CTypeObj* TypesOnlyStore::FindItemType(WStringView name)
{
    for (auto& type : types_)
        if (type->GetName() == name)
            return type.get();
    return nullptr;
}

CTypeObj& TypesOnlyStore::AddType(const char16_t* name)
{
    // Each type lives in its own unique_ptr, so the returned reference stays valid when the vector
    // later reallocates.
    types_.push_back(std::make_unique<CTypeObj>());
    types_.back()->SetName(name);
    // The id is the 1-based position after the push: the third type added gets id 3.
    types_.back()->SetId(static_cast<int32_t>(types_.size()));
    return *types_.back();
}

// The base takes ownership of both stores; SetRun(this) lets each store report to this manager.
EventsTestManager::EventsTestManager(const CGoogleAccountInfo& account, CServiceGCal* service)
    : CSyncManBase(nullptr, 0, std::make_unique<TypesOnlyStore>(), std::make_unique<TestEventsStore>(account, service))
{
    kind_ = kItemKindEvent;
    googleItemType_.SetName(GetProductString(24));
    GetGoogleStore()->SetRun(this);
    GetLocalStore()->SetRun(this);
}

HRESULT EventsTestManager::AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store)
{
    // Local loads keep the base behaviour; Google loads are only collected, and the moved-from
    // object is left empty for the caller.
    if (store.IsLocalStore())
        return CSyncManBase::AddLoadedObject(object, store);
    googleObjects_.push_back(std::move(object));
    return S_OK;
}

void StandinStoreTest::SetUp()
{
    RegistryFixture::SetUp();
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"Path", u"" QMTR_TZI_FOLDER), 0u);
    ASSERT_TRUE(standin_.Start());
    GoogleEndpoints endpoints;
    endpoints.accountsUrl = standin_.BaseUrl();
    endpoints.apiHost = standin_.HostPort();
    endpoints.clientId = standin::GoogleStandin::kDefaultClientId;
    endpoints.clientSecret = standin::GoogleStandin::kDefaultClientSecret;
    SetGoogleEndpoints(endpoints);
    standin_.AddTokens(kAccess, kRefresh);
    standin::CalendarSpec calendar;
    calendar.id = kCalendarId;
    calendar.summary = "Team";
    calendar.timeZone = "America/New_York";
    standin_.AddCalendar(calendar);
}

void StandinStoreTest::TearDown()
{
    manager_.reset();
    service_.reset();
    standin_.Stop();
    ResetGoogleEndpoints();
    RegistryFixture::TearDown();
}

CGoogleAccountInfo StandinStoreTest::Account(const char* calendarId, const char16_t* name) const
{
    CGoogleAccountInfo account;
    account.accountKey = u"GA-0000BEEF";
    account.accessToken = platform::ToUtf16(kAccess);
    account.refreshToken = platform::ToUtf16(kRefresh);
    account.accountText = u"standin.user@example.com";
    account.calendarId = platform::ToUtf16(calendarId);
    account.calendarName = name;
    return account;
}

TestEventsStore& StandinStoreTest::MakeStore(const CGoogleAccountInfo& account)
{
    // The old manager is released while its service still exists; only then is the service
    // replaced.
    manager_.reset();
    service_ = std::make_unique<CServiceGCal>();
    service_->SetHttps(0);
    service_->SetTokens(account.accessToken, account.refreshToken);
    manager_ = std::make_unique<EventsTestManager>(account, service_.get());
    // EXPECT rather than ASSERT, so the store is still returned for the test to inspect after a
    // failed Initialize.
    EXPECT_EQ(manager_->Store().Initialize(), S_OK);
    return manager_->Store();
}

std::vector<std::string> StandinStoreTest::ApiRequests() const
{
    std::vector<std::string> lines;
    // The rfind at 0 is a starts-with test; for example "GET /calendar/v3/calendars/x/events" with
    // query "a=1" gives "GET /calendar/v3/calendars/x/events?a=1".
    for (const auto& request : standin_.Requests())
        if (request.path.rfind("/calendar/", 0) == 0)
            lines.push_back(request.method + " " + request.rawPath +
                            (request.rawQuery.empty() ? "" : "?" + request.rawQuery));
    return lines;
}

FILETIME StandinStoreTest::StandinNow() const
{
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(standin_.Now().time_since_epoch()).count();
    // One millisecond is 10000 FILETIME ticks of 100 ns, so 1 ms after the Unix epoch is
    // kUnixEpochTicks + 10000.
    const int64_t ticks = platform::kUnixEpochTicks + ms * 10000;
    // The 64-bit count is split into the low and high 32-bit halves of the FILETIME.
    const FILETIME utc{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    return UtcFileTimeToLocal(utc);
}

std::string StandinStoreTest::PutEvent(const std::string& json, const char* calendarId)
{
    std::string error;
    const std::string id = standin_.PutEvent(calendarId, json, &error);
    EXPECT_FALSE(id.empty()) << error << "\n" << json;
    return id;
}

CSyncObj* EventsTestManager::GooglePair(WStringView id)
{
    // First pair with the given Google id, or null.
    for (auto& pair : googleObjects_)
        if (pair->GetGoogleId() == id)
            return pair.get();
    return nullptr;
}

CSyncObj* EventsTestManager::LocalPair(WStringView id)
{
    for (auto& pair : localObjects_)
        if (pair->GetGoogleId() == id)
            return pair.get();
    return nullptr;
}

CSyncObj& EventsTestManager::AddLocal(std::unique_ptr<CEventObj> event, uint8_t googleAction, WStringView googleId)
{
    // Record ids are 1-based positions in localObjects_: the first local pair gets 1.
    const int32_t recordId = static_cast<int32_t>(localObjects_.size()) + 1;
    localObjects_.push_back(std::make_unique<CSyncObj>(kItemKindEvent, recordId, googleId, std::move(event)));
    localObjects_.back()->googleAction = googleAction;
    return *localObjects_.back();
}

std::unique_ptr<CEventObj> MakeEvent(const COleDateTime& start, double hours, const char16_t* subject)
{
    auto event = std::make_unique<CEventObj>();
    event->SetStart(start);
    // The span is in days, so 1.5 hours becomes 1.5 / 24 = 0.0625 day.
    event->SetDuration(COleDateTimeSpan(hours / 24.0));
    event->SetSubject(subject);
    return event;
}

}  // namespace qmtr::test
