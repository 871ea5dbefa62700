// The events store's change requests and save passes against the stand-in:
// inserts, updates, restores and deletes of events and single occurrences, the
// sequence conflict and its single retry, and every tolerated failure with its
// counters; each checked on the request log and on the pairs.

#include "StoreTestSupport.h"

#include "calendar/EventInstance.h"
#include "common/GoogleSchema.h"
#include "common/IcalTestSupport.h"
#include "common/TestEnv.h"
#include "framework/RecurrenceDates.h"
#include "google/ServiceGCal.h"
#include "platform/Clock.h"
#include "sync/SyncObj.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

using namespace qmtr::test;
using namespace std::chrono_literals;
using standin::Fault;
using standin::FaultKind;

class EventsSave : public StandinStoreTest {
protected:
    void SetUp() override
    {
        StandinStoreTest::SetUp();
        LoadLibical();
        ASSERT_TRUE(IsLibicalLoaded());
        store_ = &MakeStore(Account());
        ASSERT_EQ(store_->LoadOptions(), S_OK);
        ASSERT_EQ(store_->Connect(), S_OK);
        store_->SetCalendarZone(u"America/New_York");
        store_->ChooseTimeZone();
        store_->SetAccessRole(u"owner");
        standin_.ClearRequests();
    }
    void TearDown() override
    {
        while (IsLibicalLoaded())
            UnloadLibical();
        StandinStoreTest::TearDown();
    }

    HRESULT Save()
    {
        InitSyncStatistics(stats_, manager_.get(), kItemKindEvent);
        standin_.ClearRequests();
        return store_->SaveChanges(stats_);
    }

    // The stand-in's copy of an event, parsed.
    rapidjson::Document Google(const std::string& id) const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        return doc;
    }

    // The pair as the load gives it.
    CSyncObj& Loaded(const std::string& json)
    {
        const std::string id = PutEvent(json);
        CSyncObj& pair = manager_->AddLocal(std::make_unique<CEventObj>(), kSyncActionNone, platform::ToUtf16(id));
        CParserJSON parser;
        JsonHandle root = nullptr;
        EXPECT_EQ(parser.Parse(standin_.GetEvent(kCalendarId, id).c_str(), &root), 1);
        EXPECT_EQ(store_->JsonToEvent(pair, root), S_OK);
        return pair;
    }

    static std::string Timed(const std::string& summary, const std::string& extra = "")
    {
        return R"({"summary":")" + summary +
               R"(","start":{"dateTime":"2026-12-14T14:00:00Z","timeZone":"America/New_York"},)"
               R"("end":{"dateTime":"2026-12-14T15:00:00Z","timeZone":"America/New_York"})" +
               extra + "}";
    }

    std::vector<std::string> Methods() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : ApiRequests())
            lines.push_back(line.substr(0, line.find('?')));
        return lines;
    }

    ScopedTimeZone zone_{"America/New_York"};
    TestEventsStore* store_ = nullptr;
    SYNC_STATISTICS stats_;
};

TEST_F(EventsSave, InsertsAnEventAndASeriesWithItsOccurrences)
{
    CSyncObj& single = manager_->AddLocal(MakeEvent(Local(2026, 12, 14, 9), 1.0, u"New"), kSyncActionAdd);
    auto seriesEvent = MakeEvent(Local(2026, 12, 14, 9), 1.0, u"Series");
    seriesEvent->SetRecurrence(kRecurDaily | kRecurSubKind1 | kRecurEndBits, 1, 1, 14, 5, Local(2026, 12, 14),
                               Local(2026, 12, 18));
    CEventInstance* moved = seriesEvent->FindOrAddInstance(Local(2026, 12, 15), 1);
    moved->SetStart(Local(2026, 12, 15, 11));
    moved->SetDuration(COleDateTimeSpan(1.0 / 24));
    moved->SetSubject(1, u"Moved");
    moved->SetChangeStamp(GetCurrentDateTime());
    CEventInstance* cancelled = seriesEvent->FindOrAddInstance(Local(2026, 12, 16), 1);
    cancelled->SetDeleted(true);
    cancelled->SetChangeStamp(GetCurrentDateTime());
    CSyncObj& series = manager_->AddLocal(std::move(seriesEvent), kSyncActionAdd);

    ASSERT_EQ(Save(), S_OK);
    const std::vector<std::string> requests = ApiRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0],
              "POST /calendar/v3/calendars/team%40example.com/events?fields=id,updated,sequence,colorId,"
              "start,organizer,guestsCanModify,guestsCanInviteOthers,guestsCanSeeOtherGuests");
    const std::string seriesId = platform::ToUtf8(series.GetGoogleId());
    EXPECT_EQ(requests[2], "PATCH /calendar/v3/calendars/team%40example.com/events/" + seriesId +
                               "%5F20261215T140000Z?fields=updated,sequence,colorId,start");
    EXPECT_EQ(requests[3],
              "DELETE /calendar/v3/calendars/team%40example.com/events/" + seriesId + "%5F20261216T140000Z");
    EXPECT_EQ(stats_.added, 2);
    EXPECT_EQ(stats_.updated, 0);
    for (CSyncObj* pair : {&single, &series}) {
        EXPECT_FALSE(pair->HasNoGoogleId());
        EXPECT_FALSE(IsZeroFileTime(pair->googleTime));
        EXPECT_EQ(pair->recordAction, kSyncActionAdd);
        EXPECT_EQ(pair->resultFlags & kSyncResultSaved, kSyncResultSaved);
        EXPECT_EQ(pair->itemFlags & kSyncItemOrganizerSelf, kSyncItemOrganizerSelf);
        EXPECT_EQ(pair->sequence, 0);
    }
    EXPECT_STREQ(Google(platform::ToUtf8(single.GetGoogleId()))["summary"].GetString(), "New");
    EXPECT_STREQ(Google(seriesId + "_20261215T140000Z")["summary"].GetString(), "Moved");
    EXPECT_STREQ(Google(seriesId + "_20261216T140000Z")["status"].GetString(), "cancelled");
    EXPECT_FALSE(IsZeroFileTime(moved->GetSyncExtraInfo()->GetTimeStamp()));
    EXPECT_TRUE(cancelled->GetSyncExtraInfo()->HasSyncFlags(kOccurrenceDeletedOnGoogle));
    EXPECT_EQ(cancelled->GetSyncExtraInfo()->GetNumber(), 1);
}

TEST_F(EventsSave, UpdatesASeriesAndItsOccurrences)
{
    CSyncObj& pair = Loaded(Timed("Series", R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5"])"));
    const std::string id = platform::ToUtf8(pair.GetGoogleId());
    const std::string url = "PATCH /calendar/v3/calendars/team%40example.com/events/" + id;
    auto& event = static_cast<CEventObj&>(*pair.GetItem());
    CEventInstance* changed = event.FindOrAddInstance(Local(2026, 12, 17), 1);
    changed->SetStart(Local(2026, 12, 17, 10));
    changed->SetDuration(COleDateTimeSpan(1.0 / 24));
    changed->SetChangeStamp(GetCurrentDateTime());
    // On Google as it is.
    CEventInstance* known = event.FindOrAddInstance(Local(2026, 12, 18), 1);
    known->SetStart(Local(2026, 12, 18, 9));
    known->SetDuration(COleDateTimeSpan(1.0 / 24));
    known->SetChangeStamp(Local(2026, 1, 1));
    known->GetSyncExtraInfo()->SetTimeStamp(DateTimeToFileTime(Local(2026, 2, 1)));

    // The series itself stays as it is: only the changed occurrence goes,
    // after Google's copy of it, which the run did not load, is read.
    pair.googleAction = kSyncActionUpdate;
    pair.passFlags = kSyncPassOverridesOnly;
    ASSERT_EQ(Save(), S_OK);
    const std::string changedUrl = url + "%5F20261217T140000Z";
    EXPECT_EQ(Methods(), (std::vector<std::string>{"GET" + changedUrl.substr(5), changedUrl}));
    EXPECT_EQ(stats_.updated, 1);
    EXPECT_STREQ(Google(id + "_20261217T140000Z")["start"]["dateTime"].GetString(), "2026-12-17T10:00:00-05:00");
    EXPECT_EQ(pair.resultFlags & kSyncResultOccurrencesSent, kSyncResultOccurrencesSent);

    // An updated series sends every occurrence again: Google may have reset
    // them. Google's copies, which the run did not load, are read first.
    event.SetSubject(u"Renamed");
    pair.passFlags = 0;
    pair.resultFlags = 0;
    ASSERT_EQ(Save(), S_OK);
    const std::string knownUrl = url + "%5F20261218T140000Z";
    EXPECT_EQ(Methods(), (std::vector<std::string>{"GET" + url.substr(5), url, "GET" + changedUrl.substr(5), changedUrl,
                                                   "GET" + knownUrl.substr(5), knownUrl}));
    EXPECT_EQ(stats_.updated, 1);
    EXPECT_STREQ(Google(id)["summary"].GetString(), "Renamed");
    EXPECT_EQ(pair.resultFlags & kSyncResultSaved, kSyncResultSaved);
}

TEST_F(EventsSave, SequenceConflictIsFixedOnceAndRetriedOnce)
{
    CSyncObj& pair = Loaded(Timed("Raced"));
    const std::string id = platform::ToUtf8(pair.GetGoogleId());
    // Someone raised the sequence on Google meanwhile.
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"sequence":4})"));
    pair.sequence = 2;
    pair.googleAction = kSyncActionUpdate;
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(Methods(), (std::vector<std::string>{"GET /calendar/v3/calendars/team%40example.com/events/" + id,
                                                   "PATCH /calendar/v3/calendars/team%40example.com/events/" + id,
                                                   "GET /calendar/v3/calendars/team%40example.com/events/" + id,
                                                   "PATCH /calendar/v3/calendars/team%40example.com/events/" + id}));
    EXPECT_EQ(ApiRequests()[2], "GET /calendar/v3/calendars/team%40example.com/events/" + id + "?fields=sequence");
    const auto requests = standin_.Requests();
    rapidjson::Document retried;
    retried.Parse(requests.back().body.c_str());
    EXPECT_EQ(retried["sequence"].GetInt(), 4);
    EXPECT_EQ(pair.sequence, 4);
    EXPECT_EQ(stats_.updated, 1);

    // Twice: Google's copy read, two PUTs, one sequence read, the conflict
    // reported and counted failed; Google refused this one event, so the save goes on.
    standin_.AddFault({"PATCH", "/calendar/v3/calendars/team@example.com/events/" + id, 2, 400, "invalid",
                       "Invalid sequence value. The specified sequence number is below the current sequence number "
                       "of the resource.",
                       FaultKind::Json});
    pair.resultFlags = 0;
    EXPECT_EQ(Save(), S_OK);
    EXPECT_EQ(Methods().size(), 4u);
    EXPECT_EQ(stats_.failed, 1);

    // The repair reads the body whatever its layout; a body without a sequence gets one.
    std::string body = "{\n    \"summary\": \"x\"\n}";
    ASSERT_EQ(store_->FixSequence(pair, nullptr, body), S_OK);
    EXPECT_EQ(body, R"({"summary":"x","sequence":4})");
    body = "not JSON";
    EXPECT_EQ(store_->FixSequence(pair, nullptr, body), E_INVALID_VALUE);
}

// An occurrence's conflict is retried once too; what the retry meets is a
// failure of its own, not a sign that Google does not know the occurrence.
TEST_F(EventsSave, OccurrenceSequenceConflictIsRetriedOnce)
{
    CSyncObj& series = Loaded(Timed("Raced series", R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5"])"));
    const std::string url = "/calendar/v3/calendars/team%40example.com/events/" +
                            platform::ToUtf8(series.GetGoogleId()) + "%5F20261216T140000Z";
    CEventInstance* moved = static_cast<CEventObj&>(*series.GetItem()).FindOrAddInstance(Local(2026, 12, 16), 1);
    moved->SetStart(Local(2026, 12, 16, 11));
    moved->SetDuration(COleDateTimeSpan(1.0 / 24));
    moved->SetChangeStamp(GetCurrentDateTime());
    standin_.AddFault(
        {"PATCH", "/calendar/v3/calendars/*", 1, 400, "invalid", "Invalid sequence value.", FaultKind::Json});
    standin_.AddFault({"PATCH", "/calendar/v3/calendars/*", 1, 404, "notFound", "", FaultKind::Json});
    standin_.ClearRequests();
    uint32_t status = 0;
    EXPECT_EQ(store_->UpdateInstanceShort(series, *moved, &status), E_HTTP_NOT_FOUND);
    EXPECT_EQ(status, 404u);
    // Google's copy of the occurrence, the patch, the sequence read, the patch again
    EXPECT_EQ(Methods(), (std::vector<std::string>{"GET " + url, "PATCH " + url, "GET " + url, "PATCH " + url}));
    EXPECT_FALSE(moved->GetSyncExtraInfo()->HasSyncFlags(kOccurrenceNotToSend));
}

TEST_F(EventsSave, RestoresAnEventDeletedOnGoogle)
{
    CSyncObj& pair = Loaded(Timed("Back"));
    const std::string id = platform::ToUtf8(pair.GetGoogleId());
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id));
    pair.itemFlags |= kSyncItemGoogleDeleted;
    pair.googleAction = kSyncActionUpdate;
    ASSERT_EQ(Save(), S_OK);
    // Google's deleted copy, then the restore
    ASSERT_EQ(ApiRequests().size(), 2u);
    EXPECT_NE(ApiRequests()[1].find("guestsCanSeeOtherGuests&showdeleted=true"), std::string::npos);
    EXPECT_STREQ(Google(id)["status"].GetString(), "confirmed");
    EXPECT_EQ(stats_.restored, 1);
    EXPECT_EQ(pair.resultFlags & kSyncResultRestored, kSyncResultRestored);
    EXPECT_EQ(pair.itemFlags & kSyncItemGoogleDeleted, 0u);

    // Without field selectors the restore address starts its query itself.
    store_->SetFieldSelectorsOff(1);
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id));
    pair.itemFlags |= kSyncItemGoogleDeleted;
    pair.resultFlags = 0;
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(ApiRequests()[1], "PATCH /calendar/v3/calendars/team%40example.com/events/" + id + "?showdeleted=true");
}

TEST_F(EventsSave, DeletesEventsAndOccurrences)
{
    CSyncObj& doomed = Loaded(Timed("Doomed"));
    doomed.googleAction = kSyncActionDelete;
    doomed.sequence = 3;
    CSyncObj& gone = Loaded(Timed("Already gone"));
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, platform::ToUtf8(gone.GetGoogleId())));
    gone.googleAction = kSyncActionDelete;
    CSyncObj& never = manager_->AddLocal(MakeEvent(Local(2026, 12, 14, 9)), kSyncActionDelete);

    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(ApiRequests().size(), 2u);
    EXPECT_EQ(stats_.deleted, 2);
    EXPECT_EQ(stats_.skipped, 1);
    EXPECT_EQ(doomed.itemFlags & kSyncItemGoogleDeleted, kSyncItemGoogleDeleted);
    EXPECT_EQ(doomed.sequence, 4);
    EXPECT_FALSE(IsZeroFileTime(doomed.googleTime));
    EXPECT_EQ(doomed.recordAction, kSyncActionUpdate);
    // Gone already (410): skipped, its stored record goes.
    EXPECT_EQ(gone.recordAction, kSyncActionDelete);
    EXPECT_EQ(gone.resultFlags & kSyncResultFailed, 0u);
    // Never on Google: nothing sent, the stored record goes.
    EXPECT_EQ(never.recordAction, kSyncActionDelete);

    // An occurrence Google has deleted already is deleted all the same.
    CSyncObj& series = Loaded(Timed("Series", R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5"])"));
    const std::string id = platform::ToUtf8(series.GetGoogleId());
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id + "_20261216T140000Z"));
    CEventInstance* twice = static_cast<CEventObj&>(*series.GetItem()).FindOrAddInstance(Local(2026, 12, 16), 1);
    twice->SetDeleted(true);
    twice->SetChangeStamp(GetCurrentDateTime());
    uint32_t status = 1;
    EXPECT_EQ(store_->DeleteInstance(series, *twice, &status), S_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(twice->GetSyncExtraInfo()->HasSyncFlags(kOccurrenceDeletedOnGoogle));
}

TEST_F(EventsSave, UpdateOfAnEventGoneOnGoogle)
{
    // Data file to Google: added again under a new id in the second pass.
    manager_->SetDirection(kDirectionToGoogle);
    CSyncObj& pushed = Loaded(Timed("Pushed"));
    const WString oldId = pushed.GetGoogleId();
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, platform::ToUtf8(oldId)));
    standin_.AddFault({"PATCH", "/calendar/v3/calendars/team@example.com/events/" + platform::ToUtf8(oldId), 1, 410,
                       "deleted", "", FaultKind::Json});
    pushed.googleAction = kSyncActionUpdate;
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(Methods(), (std::vector<std::string>{
                             "GET /calendar/v3/calendars/team%40example.com/events/" + platform::ToUtf8(oldId),
                             "PATCH /calendar/v3/calendars/team%40example.com/events/" + platform::ToUtf8(oldId),
                             "POST /calendar/v3/calendars/team%40example.com/events"}));
    EXPECT_FALSE(pushed.HasNoGoogleId());
    EXPECT_NE(pushed.GetGoogleId(), oldId);
    EXPECT_EQ(stats_.skipped, 1);
    EXPECT_EQ(stats_.added, 1);

    // Two-way: the local edit follows the restore settings, as any event
    // deleted on Google does; it is never simply dropped.
    manager_->SetDirection(kDirectionTwoWay);
    pushed.googleAction = kSyncActionNone;
    struct Case {
        int32_t restore;
        int32_t deleteLocally;
        std::vector<std::string> methods;  // after the refused update
        int restored;
        int added;
        bool deletedLocally;
    };
    const Case cases[] = {
        {1, 0, {"PATCH"}, 1, 0, false},
        {0, 1, {}, 0, 0, true},
        {0, 0, {"POST"}, 0, 1, false},
    };
    for (const Case& c : cases) {
        store_->SetRestoreDeleted(c.restore);
        store_->SetDeleteLocally(c.deleteLocally);
        CSyncObj& edited = Loaded(Timed("Edited"));
        const std::string id = platform::ToUtf8(edited.GetGoogleId());
        ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id));
        standin_.AddFault(
            {"PATCH", "/calendar/v3/calendars/team@example.com/events/" + id, 1, 410, "deleted", "", FaultKind::Json});
        edited.googleAction = kSyncActionUpdate;
        ASSERT_EQ(Save(), S_OK) << c.restore << c.deleteLocally;
        std::vector<std::string> methods;
        for (const std::string& request : Methods())
            methods.push_back(request.substr(0, request.find(' ')));
        // Google's copy is read again for the restore: the refused update counts as a change
        std::vector<std::string> expected = {"GET", "PATCH"};
        if (c.restore)
            expected.push_back("GET");
        expected.insert(expected.end(), c.methods.begin(), c.methods.end());
        EXPECT_EQ(methods, expected) << c.restore << c.deleteLocally;
        EXPECT_EQ(stats_.skipped, 1);
        EXPECT_EQ(stats_.restored, c.restored);
        EXPECT_EQ(stats_.added, c.added);
        EXPECT_EQ(edited.localAction == kSyncActionDelete, c.deletedLocally);
        if (c.restored) {
            EXPECT_NE(ApiRequests()[3].find("showdeleted=true"), std::string::npos);
            EXPECT_EQ(edited.GetGoogleId(), platform::ToUtf16(id));
            EXPECT_STREQ(Google(id)["status"].GetString(), "confirmed");
        }
        if (c.added) {
            EXPECT_NE(edited.GetGoogleId(), platform::ToUtf16(id));
        }
        edited.googleAction = kSyncActionNone;
        edited.localAction = kSyncActionNone;
    }
}

// One failure of one request, and what the save makes of it.
struct FaultCase {
    const char* name;
    const char* method;
    int status;
    const char* reason;
    const char* message;
    FaultKind kind;
    int count;  // the attempts the service makes
    uint8_t action;
    HRESULT result;
    int skipped;
    int failed;
};

// Google's refusals of one event count as failed (the change is sent again by
// the next run) and the save goes on; failures of the service, and a calendar
// that refuses every change, stop it.
TEST_F(EventsSave, RefusalsFailAndTheSaveGoesOnOthersStopIt)
{
    platform::ManualClock clock(platform::kUnixEpochTicks + 20000000000000000LL);
    platform::ScopedClock scoped(clock);
    const FaultCase cases[] = {
        {"insert forbidden", "POST", 403, "forbidden", "", FaultKind::Json, 1, kSyncActionAdd, S_OK, 0, 1},
        {"insert not found", "POST", 404, "notFound", "", FaultKind::Json, 1, kSyncActionAdd, S_OK, 0, 1},
        {"insert cannot modify", "POST", 403, "cannotModifyEvent", "", FaultKind::Json, 1, kSyncActionAdd, S_OK, 0, 1},
        {"insert invalid id", "POST", 400, "invalid", "Invalid resource id value.", FaultKind::Json, 1, kSyncActionAdd,
         S_OK, 0, 1},
        {"insert not organizer", "POST", 403, "forbiddenForNonOrganizer", "", FaultKind::Json, 1, kSyncActionAdd, S_OK,
         0, 1},
        {"insert bad request", "POST", 400, "badRequest", "", FaultKind::Json, 1, kSyncActionAdd, S_OK, 0, 1},
        {"update forbidden", "PATCH", 403, "forbidden", "", FaultKind::Json, 1, kSyncActionUpdate, S_OK, 0, 1},
        {"update not organizer", "PATCH", 403, "forbiddenForNonOrganizer", "", FaultKind::Json, 1, kSyncActionUpdate,
         S_OK, 0, 1},
        // the event is still there: a refusal
        {"update not found", "PATCH", 404, "notFound", "", FaultKind::Json, 1, kSyncActionUpdate, S_OK, 0, 1},
        {"update invalid id", "PATCH", 400, "invalid", "Invalid resource id value.", FaultKind::Json, 1,
         kSyncActionUpdate, S_OK, 0, 1},
        {"update other invalid", "PATCH", 400, "invalid", "Invalid value.", FaultKind::Json, 1, kSyncActionUpdate, S_OK,
         0, 1},
        {"update precondition", "PATCH", 412, "conditionNotMet", "", FaultKind::Json, 1, kSyncActionUpdate, S_OK, 0, 1},
        {"delete on a read-only calendar", "DELETE", 403, "requiredAccessLevel", "", FaultKind::Json, 1,
         kSyncActionDelete, E_HTTP_WRITER_ACCESS_REQUIRED, 0, 1},
        {"update rate limited", "PATCH", 429, "rateLimitExceeded", "", FaultKind::Json, 7, kSyncActionUpdate,
         E_HTTP_RATE_LIMIT, 0, 1},
        {"update no scope", "PATCH", 403, "insufficientPermissions", "", FaultKind::Json, 1, kSyncActionUpdate,
         E_HTTP_INSUFFICIENT_PERMISSIONS, 0, 1},
        {"delete cannot modify", "DELETE", 403, "cannotModifyEvent", "", FaultKind::Json, 1, kSyncActionDelete, S_OK, 0,
         1},
        {"delete backend unavailable", "DELETE", 503, "backendError", "", FaultKind::Json, 3, kSyncActionDelete,
         E_SERVICE_UNAVAILABLE, 0, 0},
        {"update internal failure", "PATCH", 500, "backendError", "", FaultKind::Json, 3, kSyncActionUpdate,
         E_SERVICE_UNAVAILABLE, 0, 0},
        {"dropped connection", "PATCH", 0, "", "", FaultKind::Drop, 1, kSyncActionUpdate, E_TRANSPORT_FAILED, 0, 1},
    };
    for (const FaultCase& c : cases) {
        manager_->GetLocalObjects().clear();
        CSyncObj& first = c.action == kSyncActionAdd ? manager_->AddLocal(MakeEvent(Local(2026, 12, 14, 9)), c.action)
                                                     : Loaded(Timed(c.name));
        first.googleAction = c.action;
        CSyncObj& second = manager_->AddLocal(MakeEvent(Local(2026, 12, 15, 9), 1.0, u"Second"), kSyncActionAdd);
        standin_.ClearFaults();
        standin_.AddFault({c.method, "/calendar/v3/calendars/*", c.count, c.status, c.reason, c.message, c.kind});
        const HRESULT hr = Save();
        standin_.ClearFaults();
        EXPECT_EQ(hr, c.result) << c.name;
        EXPECT_EQ(stats_.skipped, c.skipped) << c.name;
        EXPECT_EQ(stats_.failed, c.failed) << c.name;
        // A refusal lets the next pair go; a failure of the service stops the save before it.
        EXPECT_EQ(second.HasNoGoogleId(), c.result != S_OK) << c.name;
    }
}

TEST_F(EventsSave, OccurrenceFailures)
{
    struct Case {
        const char* name;
        int status;
        const char* reason;
        const char* message;
        int tolerateBadRequest;
        HRESULT result;
        int skipped;
        int failed;
        bool notSentAgain;
    };
    const Case cases[] = {
        // Google does not know the occurrence: it is marked and not sent again, nothing counted.
        {"not found", 404, "notFound", "", 0, S_OK, 0, 0, true},
        {"invalid id", 400, "invalid", "Invalid resource id value.", 0, S_OK, 0, 0, true},
        {"forbidden", 403, "forbidden", "", 0, S_OK, 0, 0, false},
        {"invalid start", 400, "invalid", "Invalid start time.", 0, S_OK, 1, 0, false},
        {"bad request", 400, "badRequest", "", 0, S_OK, 0, 1, false},
        {"bad request tolerated", 400, "badRequest", "", 1, S_OK, 1, 0, false},
    };
    for (const Case& c : cases) {
        manager_->GetLocalObjects().clear();
        CSyncObj& pair = Loaded(Timed(c.name, R"(,"recurrence":["RRULE:FREQ=DAILY;COUNT=5"])"));
        CEventInstance* changed = static_cast<CEventObj&>(*pair.GetItem()).FindOrAddInstance(Local(2026, 12, 16), 1);
        changed->SetStart(Local(2026, 12, 16, 11));
        changed->SetDuration(COleDateTimeSpan(1.0 / 24));
        changed->SetChangeStamp(GetCurrentDateTime());
        pair.googleAction = kSyncActionUpdate;
        pair.passFlags = kSyncPassOverridesOnly;
        store_->SetTolerateBadOccurrenceRequest(c.tolerateBadRequest);
        standin_.AddFault({"PATCH", "/calendar/v3/calendars/*", 1, c.status, c.reason, c.message, FaultKind::Json});
        EXPECT_EQ(Save(), c.result) << c.name;
        standin_.ClearFaults();
        EXPECT_EQ(stats_.skipped, c.skipped) << c.name;
        EXPECT_EQ(stats_.failed, c.failed) << c.name;
        EXPECT_EQ(changed->GetSyncExtraInfo()->HasSyncFlags(kOccurrenceNotToSend), c.notSentAgain) << c.name;
    }
}

TEST_F(EventsSave, NoWriteAccessSendsNothing)
{
    store_->SetAccessRole(u"reader");
    manager_->AddLocal(MakeEvent(Local(2026, 12, 14, 9)), kSyncActionAdd);
    EXPECT_EQ(Save(), E_HTTP_WRITER_ACCESS_REQUIRED);
    EXPECT_TRUE(ApiRequests().empty());
}

TEST_F(EventsSave, DeletedOnGoogleAndGoneIsAddedAnew)
{
    // Data file to Google: the restore finds the event gone for good, and the
    // second pass adds it under a new id.
    manager_->SetDirection(kDirectionToGoogle);
    CSyncObj& pair = Loaded(Timed("Again"));
    const std::string oldId = platform::ToUtf8(pair.GetGoogleId());
    ASSERT_TRUE(standin_.PurgeEvent(kCalendarId, oldId));
    standin_.AddFault(
        {"PATCH", "/calendar/v3/calendars/team@example.com/events/" + oldId, 1, 410, "deleted", "", FaultKind::Json});
    pair.itemFlags |= kSyncItemGoogleDeleted;
    pair.googleAction = kSyncActionUpdate;
    ASSERT_EQ(Save(), S_OK);
    // Google has no copy to compare with: the restore names every member
    EXPECT_EQ(Methods(), (std::vector<std::string>{"GET /calendar/v3/calendars/team%40example.com/events/" + oldId,
                                                   "PATCH /calendar/v3/calendars/team%40example.com/events/" + oldId,
                                                   "POST /calendar/v3/calendars/team%40example.com/events"}));
    EXPECT_NE(platform::ToUtf8(pair.GetGoogleId()), oldId);
    EXPECT_FALSE(pair.HasNoGoogleId());
    EXPECT_EQ(stats_.skipped, 1);
    EXPECT_EQ(stats_.added, 1);
    EXPECT_EQ(stats_.restored, 0);
}

TEST_F(EventsSave, SeriesMadeAnewIsDeletedThenPostedUnderANewId)
{
    CSyncObj& pair = Loaded(Timed("Anew"));
    const std::string oldId = platform::ToUtf8(pair.GetGoogleId());
    pair.googleAction = kSyncActionUpdate;
    pair.passFlags = kSyncPassRequeued | kSyncPassNewSeries;
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(Methods(), (std::vector<std::string>{"DELETE /calendar/v3/calendars/team%40example.com/events/" + oldId,
                                                   "POST /calendar/v3/calendars/team%40example.com/events"}));
    EXPECT_FALSE(pair.HasNoGoogleId());
    EXPECT_NE(platform::ToUtf8(pair.GetGoogleId()), oldId);
    EXPECT_EQ(stats_.added, 1);
    EXPECT_EQ(stats_.deleted, 0);
}

TEST_F(EventsSave, InsertIdsAreStableAndKeepItemsAndDataFilesApart)
{
    auto keyed = [](const char16_t* key) {
        auto event = MakeEvent(Local(2026, 12, 14, 9));
        event->SetSyncKey(key);
        return event;
    };
    CSyncObj& pair = manager_->AddLocal(keyed(u"8C1F2E4A-0000-4000-8000-000000000001"), kSyncActionAdd);
    CSyncObj& sameKey = manager_->AddLocal(keyed(u"8C1F2E4A-0000-4000-8000-000000000001"), kSyncActionAdd);
    CSyncObj& otherKey = manager_->AddLocal(keyed(u"8C1F2E4A-0000-4000-8000-000000000002"), kSyncActionAdd);
    CSyncObj& noKey = manager_->AddLocal(MakeEvent(Local(2026, 12, 14, 9)), kSyncActionAdd);
    const std::string id = store_->ClientEventId(pair, 0);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuv"), std::string::npos) << id;

    // The same item of the same binding, in a later run's store.
    TestEventsStore later(Account(), nullptr);
    ASSERT_EQ(later.Initialize(), S_OK);
    EXPECT_EQ(later.ClientEventId(pair, 0), id);
    // A copy of the data file (another account key), another calendar, another
    // record or key, the next candidate: each a different id.
    CGoogleAccountInfo copied = Account();
    copied.accountKey = u"GA-0000CAFE";
    TestEventsStore copy(copied, nullptr), otherCalendar(Account("other@example.com"), nullptr);
    ASSERT_EQ(copy.Initialize(), S_OK);
    ASSERT_EQ(otherCalendar.Initialize(), S_OK);
    const std::set<std::string> ids = {id,
                                       copy.ClientEventId(pair, 0),
                                       otherCalendar.ClientEventId(pair, 0),
                                       store_->ClientEventId(sameKey, 0),
                                       store_->ClientEventId(otherKey, 0),
                                       store_->ClientEventId(pair, 1)};
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(store_->ClientEventId(noKey, 0), "");
    EXPECT_EQ(store_->ClientEventId(pair, CSyncStorageGoogleEvents::kClientIdCandidates), "");

    // The insert sends it, in a body Google's schema accepts.
    sameKey.googleAction = otherKey.googleAction = kSyncActionNone;
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(platform::ToUtf8(pair.GetGoogleId()), id);
    EXPECT_FALSE(noKey.HasNoGoogleId());
    const auto requests = standin_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(SchemaProblems(requests.front().body, LoadGoogleDiscovery("calendar-v3-discovery.json"), "Event"),
              std::vector<std::string>{});
}

TEST_F(EventsSave, AnInsertWhoseIdGoogleHoldsAlready)
{
    // What Google holds under the item's ids before the insert: an event our
    // earlier send made (live), or one deleted since.
    struct Case {
        const char* key;
        std::vector<bool> cancelled;  // per candidate id, from the first
        int boundTo;                  // the candidate the pair ends on; -1 an id Google chose
        std::vector<std::string> methods;
    };
    const Case cases[] = {
        {"live", {false}, 0, {"POST", "GET", "PATCH"}},
        {"deleted", {true}, 1, {"POST", "GET", "POST"}},
        {"deleted, then live", {true, false}, 1, {"POST", "GET", "POST", "GET", "PATCH"}},
        {"all deleted",
         {true, true, true, true},
         -1,
         {"POST", "GET", "POST", "GET", "POST", "GET", "POST", "GET", "POST"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto event = MakeEvent(Local(2026, 12, 14, 9), 1.0, u"Mine now");
        event->SetSyncKey(platform::ToUtf16(c.key));
        CSyncObj& pair = manager_->AddLocal(std::move(event), kSyncActionAdd);
        for (size_t i = 0; i < c.cancelled.size(); ++i) {
            const std::string held = store_->ClientEventId(pair, static_cast<int>(i));
            ASSERT_EQ(PutEvent(Timed("Sent earlier", R"(,"id":")" + held + R"(","sequence":2)")), held);
            if (c.cancelled[i]) {
                ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, held));
            }
        }
        const size_t eventsBefore = standin_.EventIds(kCalendarId).size();

        ASSERT_EQ(Save(), S_OK);
        std::vector<std::string> methods;
        for (const std::string& line : ApiRequests())
            methods.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(methods, c.methods);
        const std::string bound = platform::ToUtf8(pair.GetGoogleId());
        ASSERT_FALSE(bound.empty());
        if (c.boundTo >= 0) {
            EXPECT_EQ(bound, store_->ClientEventId(pair, c.boundTo));
        }
        for (int i = 0; i < static_cast<int>(c.cancelled.size()); ++i) {
            if (i == c.boundTo)
                continue;
            EXPECT_NE(bound, store_->ClientEventId(pair, i));
            EXPECT_STREQ(Google(store_->ClientEventId(pair, i))["status"].GetString(), "cancelled");
        }
        // The event the pair holds has what the item holds; a live one found is not added again.
        const bool adopted = c.methods.back() == "PATCH";
        EXPECT_EQ(standin_.EventIds(kCalendarId).size(), eventsBefore + (adopted ? 0 : 1));
        EXPECT_STREQ(Google(bound)["summary"].GetString(), "Mine now");
        EXPECT_EQ(pair.sequence, adopted ? 2 : 0);
        EXPECT_EQ(pair.recordAction, kSyncActionAdd);
        EXPECT_EQ(stats_.added, 1);
        EXPECT_EQ(stats_.failed, 0);
        pair.googleAction = kSyncActionNone;
    }
}

}  // namespace
