// Google's event forms read into the item model: whole events, series with
// exception dates, occurrences, deletions, reminders and extended properties.

#include "StoreTestSupport.h"

#include "calendar/EventInstance.h"
#include "common/IcalTestSupport.h"
#include "common/TestEnv.h"
#include "framework/RecurrenceDates.h"
#include "stores/SyncStorageGoogleEventsReadHelpers.h"
#include "sync/SyncObj.h"

#include <gtest/gtest.h>

namespace {

using namespace qmtr::test;

class EventJsonReader : public WithLibical {
protected:
    void SetUp() override
    {
        WithLibical::SetUp();
        store_.SetReminderMethods(0x111, 0x1);
    }

    // Reads one event into a new pair; the result code in result_.
    std::unique_ptr<CSyncObj> Read(const std::string& json)
    {
        auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 0, u"", std::make_unique<CEventObj>());
        JsonHandle root = nullptr;
        EXPECT_EQ(parser_.Parse(json.c_str(), &root), 1) << json;
        result_ = store_.JsonToEvent(*pair, root);
        return pair;
    }

    HRESULT Merge(CSyncObj* series, const std::string& json, CEventInstance*& occurrence)
    {
        JsonHandle root = nullptr;
        EXPECT_EQ(parser_.Parse(json.c_str(), &root), 1) << json;
        return store_.MergeJsonIntoEvent(series, root, occurrence);
    }

    static const CEventObj& Event(const CSyncObj& pair) { return static_cast<const CEventObj&>(*pair.GetItem()); }

    ScopedTimeZone zone_{"Europe/Berlin"};
    EventsTestManager manager_{CGoogleAccountInfo(), nullptr};
    TestEventsStore& store_ = manager_.Store();
    CParserJSON parser_;
    HRESULT result_ = S_OK;
};

// The members every live event has, around the ones a case gives.
std::string Live(const std::string& members)
{
    return R"({"kind":"calendar#event","id":"ev1","status":"confirmed","created":"2026-12-01T10:00:00.000Z",)"
           R"("updated":"2026-12-02T10:00:00.000Z","organizer":{"email":"me@example.com","self":true},)" +
           members + "}";
}

TEST_F(EventJsonReader, EventTypesAreKeptWithTheItemFlags)
{
    struct Case {
        const char* member;
        uint32_t flags;
    } cases[] = {
        {"", 0},
        {R"("eventType":"default",)", 0},
        {R"("eventType":"birthday",)", kSyncItemTypeBirthday},
        {R"("eventType":"focusTime",)", kSyncItemTypeFocusTime},
        {R"("eventType":"fromGmail",)", kSyncItemTypeFromGmail},
        {R"("eventType":"outOfOffice",)", kSyncItemTypeOutOfOffice},
        {R"("eventType":"workingLocation",)", kSyncItemTypeWorkingLocation},
        {R"("eventType":"somethingNew",)", kSyncItemTypeOther},
    };
    for (const Case& c : cases) {
        auto pair = Read(Live(std::string(c.member) + R"("start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"})"));
        EXPECT_EQ(result_, S_OK) << c.member;
        EXPECT_EQ(pair->itemFlags & kSyncItemTypeMask, c.flags) << c.member;
    }
}

TEST_F(EventJsonReader, TimedAndAllDayEvents)
{
    auto offset = Read(Live(
        R"("summary":"S","location":"L","description":"a\nb","transparency":"transparent","sequence":2,"colorId":"5",)"
        R"("start":{"dateTime":"2026-12-14T10:00:00+01:00","timeZone":"Europe/Berlin"},)"
        R"("end":{"dateTime":"2026-12-14T11:30:00+01:00","timeZone":"Europe/Berlin"},)"
        R"("reminders":{"useDefault":false,"overrides":[{"method":"email","minutes":30},{"method":"popup","minutes":10}]})"));
    ASSERT_EQ(result_, S_OK);
    const CEventObj& e = Event(*offset);
    EXPECT_EQ(offset->GetGoogleId(), u"ev1");
    EXPECT_TRUE(IsSameDateTime(e.GetStart(), Local(2026, 12, 14, 10)));
    EXPECT_NEAR(e.GetDuration().GetTotalMinutes(), 90, 1e-6);
    EXPECT_EQ(e.GetSubject(), u"S");
    EXPECT_EQ(e.GetLocation(), u"L");
    EXPECT_EQ(e.GetDescription(), u"a\rb\r");
    EXPECT_EQ(e.GetShowTimeAs(), kShowTimeAsFree);
    EXPECT_EQ(offset->itemFlags, kSyncItemOrganizerSelf | kSyncItemGuestsCanInvite | kSyncItemGuestsCanSeeGuests);
    EXPECT_EQ(offset->sequence, 2);
    EXPECT_EQ(offset->colorId, 5);
    EXPECT_TRUE(IsSameDateTime(e.GetCreatedTime(), Local(2026, 12, 1, 11)));
    EXPECT_TRUE(IsSameDateTime(e.GetModifiedTime(), Local(2026, 12, 2, 11)));
    EXPECT_TRUE(IsSameDateTime(FileTimeToDateTime(offset->googleTime), Local(2026, 12, 2, 11)));
    EXPECT_TRUE(e.HasStateFlags(kStateReminder));
    ASSERT_EQ(e.GetReminders().size(), 2u);
    EXPECT_NEAR(e.GetReminders()[0].GetTotalMinutes(), 10, 1e-6);
    EXPECT_NEAR(e.GetReminders()[1].GetTotalMinutes(), 30, 1e-6);

    // "Z", a tentative event that Google calls opaque, guests' rights off and on.
    auto utc = Read(Live(R"("status":"tentative","transparency":"opaque","guestsCanModify":true,)"
                         R"("guestsCanSeeOtherGuests":false,"start":{"dateTime":"2026-12-14T09:00:00Z"},)"
                         R"("end":{"dateTime":"2026-12-14T09:00:00Z"})"));
    ASSERT_EQ(result_, S_OK);
    EXPECT_TRUE(IsSameDateTime(Event(*utc).GetStart(), Local(2026, 12, 14, 10)));
    EXPECT_EQ(Event(*utc).GetShowTimeAs(), kShowTimeAsBusy);
    EXPECT_EQ(utc->itemFlags, kSyncItemOrganizerSelf | kSyncItemGuestsCanModify | kSyncItemGuestsCanInvite);

    auto allDay = Read(Live(R"("start":{"date":"2026-12-24"},"end":{"date":"2026-12-26"})"));
    ASSERT_EQ(result_, S_OK);
    EXPECT_TRUE(IsSameDateTime(Event(*allDay).GetStart(), Local(2026, 12, 24)));
    EXPECT_NEAR(Event(*allDay).GetDuration().GetTotalDays(), 2, 1e-9);
    EXPECT_EQ(allDay->itemFlags & kSyncItemAllDay, kSyncItemAllDay);
}

TEST_F(EventJsonReader, MembersThatAreMissingOrWrong)
{
    const std::string times = R"("start":{"date":"2026-12-24"},"end":{"date":"2026-12-25"})";
    struct Case {
        const char* name;
        std::string json;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no organizer",
         R"({"id":"a","created":"2026-12-01T10:00:00.000Z","updated":"2026-12-02T10:00:00.000Z",)" + times + "}",
         E_MISSING_MEMBER},
        {"no id", R"({"status":"cancelled"})", E_MISSING_MEMBER},
        {"updated unreadable", Live(times).replace(Live(times).find("2026-12-02T10"), 13, "yesterday"),
         E_MISSING_MEMBER},
        {"no end", Live(R"("start":{"date":"2026-12-24"})"), E_MISSING_MEMBER},
        {"end before start", Live(R"("start":{"date":"2026-12-24"},"end":{"date":"2026-12-23"})"), E_MISSING_MEMBER},
        {"recurrence not an array", Live(times + R"(,"recurrence":"RRULE:FREQ=DAILY")"), E_MISSING_MEMBER},
        {"empty recurrence line", Live(times + R"(,"recurrence":[""])"), E_MISSING_MEMBER},
        {"rule that ends before it starts", Live(times + R"(,"recurrence":["RRULE:FREQ=DAILY;UNTIL=20261201"])"),
         E_RECURRENCE_UNREADABLE},
        {"rule the item model cannot hold", Live(times + R"(,"recurrence":["RRULE:FREQ=MINUTELY"])"),
         E_RECURRENCE_UNREADABLE},
        // one rule and its exception dates are all the data file holds
        {"extra date", Live(times + R"(,"recurrence":["RRULE:FREQ=DAILY","RDATE;VALUE=DATE:20261231"])"),
         E_RECURRENCE_UNREADABLE},
        {"exclusion rule", Live(times + R"(,"recurrence":["EXRULE:FREQ=WEEKLY","RRULE:FREQ=DAILY"])"),
         E_RECURRENCE_UNREADABLE},
        {"second rule", Live(times + R"(,"recurrence":["RRULE:FREQ=DAILY","RRULE:FREQ=MONTHLY"])"),
         E_RECURRENCE_UNREADABLE},
        // A deletion needs nothing but its id.
        {"bare deletion", R"({"id":"gone","status":"cancelled"})", S_OK},
        // Google's unknown creation time is not used.
        {"unknown creation time",
         Live(times).replace(Live(times).find("2026-12-01T10:00:00.000Z"), 24, "1900-01-01T12:00:00.000Z"), S_OK},
    };
    for (const auto& c : cases) {
        auto pair = Read(c.json);
        EXPECT_EQ(result_, c.expected) << c.name;
    }
    auto gone = Read(R"({"id":"gone","status":"cancelled"})");
    EXPECT_EQ(gone->googleState, kSyncStateDeleted);
    EXPECT_EQ(gone->GetGoogleId(), u"gone");
    auto unknown =
        Read(Live(times).replace(Live(times).find("2026-12-01T10:00:00.000Z"), 24, "1900-01-01T12:00:00.000Z"));
    EXPECT_TRUE(IsSameDateTime(Event(*unknown).GetCreatedTime(), Local(2026, 12, 2, 11)));
}

TEST_F(EventJsonReader, SeriesWithExceptionDates)
{
    auto series = Read(
        Live(R"("start":{"dateTime":"2026-12-14T09:00:00+01:00","timeZone":"Europe/Berlin"},)"
             R"("end":{"dateTime":"2026-12-14T10:00:00+01:00","timeZone":"Europe/Berlin"},)"
             R"("recurrence":["RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=6","EXDATE;TZID=Europe/Berlin:20261216T090000",)"
             R"("EXDATE:20261221T080000Z","EXDATE:20261215T080000Z"])"));
    ASSERT_EQ(result_, S_OK);
    const CEventObj& e = Event(*series);
    EXPECT_TRUE(e.HasStateFlags(kStateRecurring));
    EXPECT_EQ(e.GetRecurrenceWord() & (kRecurPatternMask | kRecurWeekdayMask), kRecurWeekly | 0x4u | 0x10u);
    EXPECT_EQ(e.IsRecurrenceEndByCount(), 1);
    EXPECT_EQ(e.GetOccurrenceCount(), 6);
    // The sixth occurrence ends the range: 14, 16, 21, 23, 28 and 30 December.
    EXPECT_TRUE(IsSameDateTime(e.GetPatternEnd(), Local(2026, 12, 30)));
    // Only the two exception dates on the pattern come back, as deleted
    // overrides that Google holds deleted already.
    ASSERT_EQ(e.GetInstanceCount(), 2);
    EXPECT_TRUE(IsSameDateTime(e.GetInstance(0)->GetDate(), Local(2026, 12, 16)));
    EXPECT_TRUE(IsSameDateTime(e.GetInstance(1)->GetDate(), Local(2026, 12, 21)));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(e.GetInstance(i)->IsDeleted());
        EXPECT_TRUE(e.GetInstance(i)->GetSyncExtraInfo()->HasSyncFlags(kOccurrenceDeletedOnGoogle));
    }

    // An all-day series ending on a date; reading it again drops the overrides it had.
    auto allDay = std::make_unique<CSyncObj>(kItemKindEvent, 0, u"", MakeEvent(Local(2026, 1, 1)));
    static_cast<CEventObj*>(allDay->GetItem())->FindOrAddInstance(Local(2026, 1, 1), 1);
    JsonHandle root = nullptr;
    ASSERT_EQ(parser_.Parse(Live(R"("start":{"date":"2026-12-24"},"end":{"date":"2026-12-25"},)"
                                 R"("recurrence":["RRULE:FREQ=YEARLY;UNTIL=20301224","EXDATE;VALUE=DATE:20281224"])")
                                .c_str(),
                            &root),
              1);
    ASSERT_EQ(store_.JsonToEvent(*allDay, root), S_OK);
    const CEventObj& y = Event(*allDay);
    EXPECT_TRUE(IsSameDateTime(y.GetPatternEnd(), Local(2030, 12, 24)));
    ASSERT_EQ(y.GetInstanceCount(), 1);
    EXPECT_TRUE(IsSameDateTime(y.GetInstance(0)->GetDate(), Local(2028, 12, 24)));
}

TEST_F(EventJsonReader, Occurrences)
{
    auto series = Read(Live(R"("start":{"dateTime":"2026-12-14T09:00:00+01:00","timeZone":"Europe/Berlin"},)"
                            R"("end":{"dateTime":"2026-12-14T10:00:00+01:00","timeZone":"Europe/Berlin"},)"
                            R"("summary":"Team","location":"Room","recurrence":["RRULE:FREQ=DAILY;COUNT=20",)"
                            R"("EXDATE:20261220T080000Z"])"));
    ASSERT_EQ(result_, S_OK);
    series->SetGoogleId(u"s");
    CEventObj& e = const_cast<CEventObj&>(Event(*series));

    // Moved, renamed, same location: only the changed texts are overrides.
    CEventInstance* occurrence = nullptr;
    ASSERT_EQ(
        Merge(series.get(),
              R"({"id":"s_20261215T080000Z","status":"confirmed","recurringEventId":"s",)"
              R"("originalStartTime":{"dateTime":"2026-12-15T09:00:00+01:00","timeZone":"Europe/Berlin"},)"
              R"("updated":"2026-12-03T10:00:00.000Z","sequence":1,"organizer":{"self":true},)"
              R"("guestsCanInviteOthers":false,"summary":"Moved","location":"Room",)"
              R"("start":{"dateTime":"2026-12-15T11:00:00+01:00"},"end":{"dateTime":"2026-12-15T12:30:00+01:00"}})",
              occurrence),
        S_OK);
    ASSERT_NE(occurrence, nullptr);
    EXPECT_TRUE(IsSameDateTime(occurrence->GetDate(), Local(2026, 12, 15)));
    EXPECT_TRUE(IsSameDateTime(occurrence->GetStart(), Local(2026, 12, 15, 11)));
    EXPECT_TRUE(occurrence->HasMask(kMaskSubject));
    EXPECT_FALSE(occurrence->HasMask(kMaskLocation));
    EXPECT_EQ(occurrence->GetSyncExtraInfo()->GetNumber(), 1);
    EXPECT_EQ(occurrence->GetSyncExtraInfo()->GetSyncFlags(), kOccurrenceOrganizerSelf | kOccurrenceGuestsCanSeeGuests);

    // A deletion Google gives with its series and original start only; an id
    // that names both, without "recurringEventId".
    manager_.SetFullSync(1);
    ASSERT_EQ(Merge(series.get(),
                    R"({"id":"s_20261216T080000Z","status":"cancelled","recurringEventId":"s",)"
                    R"("originalStartTime":{"dateTime":"2026-12-16T08:00:00Z"}})",
                    occurrence),
              S_OK);
    EXPECT_TRUE(occurrence->IsDeleted());
    EXPECT_TRUE(occurrence->GetSyncExtraInfo()->HasSyncFlags(kOccurrenceDeletedOnGoogle));
    ASSERT_EQ(
        Merge(
            series.get(),
            R"({"id":"s_20261217T080000Z","status":"confirmed","updated":"2026-12-03T10:00:00.000Z",)"
            R"("organizer":{},"start":{"dateTime":"2026-12-17T13:00:00Z"},"end":{"dateTime":"2026-12-17T14:00:00Z"}})",
            occurrence),
        S_OK);
    EXPECT_TRUE(IsSameDateTime(occurrence->GetDate(), Local(2026, 12, 17)));

    // Google has the occurrence of an exception date again: the live one replaces it.
    ASSERT_TRUE(e.FindInstance(Local(2026, 12, 20))->IsDeleted());
    ASSERT_EQ(
        Merge(
            series.get(),
            R"({"id":"s_20261220T080000Z","recurringEventId":"s","originalStartTime":{"dateTime":"2026-12-20T08:00:00Z"},)"
            R"("updated":"2026-12-03T10:00:00.000Z","organizer":{},"start":{"dateTime":"2026-12-20T08:00:00Z"},)"
            R"("end":{"dateTime":"2026-12-20T09:00:00Z"}})",
            occurrence),
        S_OK);
    EXPECT_FALSE(e.FindInstance(Local(2026, 12, 20))->IsDeleted());
    EXPECT_EQ(e.GetInstanceCount(), 4);

    struct Refused {
        const char* name;
        const char* json;
        HRESULT expected;
    };
    const Refused refused[] = {
        {"not an occurrence of the series",
         R"({"id":"s_20261215T090000Z","recurringEventId":"s","originalStartTime":{"dateTime":"2026-12-15T09:30:00Z"}})",
         E_UNUSABLE_DATA},
        {"an instant the series no longer has",
         R"({"id":"s_20261219T060000Z","recurringEventId":"s","originalStartTime":{"dateTime":"2026-12-19T06:00:00Z"},)"
         R"("updated":"2026-12-03T10:00:00.000Z","organizer":{},"start":{"dateTime":"2026-12-19T06:00:00Z"},)"
         R"("end":{"dateTime":"2026-12-19T07:00:00Z"}})",
         E_UNUSABLE_DATA},
        {"a timed instant of an all-day day",
         R"({"id":"s_20261219","recurringEventId":"s","originalStartTime":{"date":"2026-12-19"}})", E_UNUSABLE_DATA},
        {"already overridden", R"({"id":"s_20261215T080000Z","status":"cancelled"})", E_UNUSABLE_DATA},
        {"id starting with the separator", R"({"id":"_20261215T080000Z","status":"confirmed"})", E_MISSING_MEMBER},
        {"another series", R"({"id":"t_20261218T080000Z","status":"confirmed"})", E_MISSING_MEMBER},
        {"no organizer", R"({"id":"s_20261218T080000Z","updated":"2026-12-03T10:00:00.000Z"})", E_MISSING_MEMBER},
    };
    for (const auto& r : refused)
        EXPECT_EQ(Merge(series.get(), r.json, occurrence), r.expected) << r.name;
    EXPECT_FALSE(e.HasInstance(Local(2026, 12, 19)));

    // One exception listed twice: the newer copy holds, an older one is left out.
    auto copy = [](const char* updated, const char* summary) {
        return std::string(R"({"id":"s_20261215T080000Z","recurringEventId":"s",)"
                           R"("originalStartTime":{"dateTime":"2026-12-15T08:00:00Z"},"updated":")") +
               updated + R"(","organizer":{},"summary":")" + summary +
               R"(","start":{"dateTime":"2026-12-15T10:00:00Z"},"end":{"dateTime":"2026-12-15T11:00:00Z"}})";
    };
    ASSERT_EQ(Merge(series.get(), copy("2026-12-04T10:00:00.000Z", "Moved again"), occurrence), S_OK);
    EXPECT_EQ(WString(e.GetSubject(e.FindInstance(Local(2026, 12, 15)))), u"Moved again");
    EXPECT_EQ(Merge(series.get(), copy("2026-12-03T10:00:00.000Z", "Moved"), occurrence), E_UNUSABLE_DATA);
    EXPECT_EQ(WString(e.GetSubject(e.FindInstance(Local(2026, 12, 15)))), u"Moved again");

    // A series that does not recur takes no occurrence.
    auto single = Read(Live(R"("start":{"date":"2026-12-24"},"end":{"date":"2026-12-25"})"));
    EXPECT_EQ(Merge(single.get(), R"({"id":"ev1_20261224","status":"confirmed"})", occurrence), E_UNUSABLE_DATA);

    // Without a series the caller's override takes it; an occurrence-only
    // record takes the series' id and becomes recurring.
    CEventInstance orphan;
    CEventInstance* own = &orphan;
    ASSERT_EQ(Merge(nullptr, R"({"id":"x_20261224","status":"cancelled"})", own), S_OK);
    EXPECT_TRUE(orphan.IsDeleted());
    EXPECT_TRUE(IsSameDateTime(orphan.GetDate(), Local(2026, 12, 24)));
    CSyncObj only(kItemKindEvent, 0, u"", std::make_unique<CEventObj>());
    only.extraFlags = kSyncExtraOccurrenceOnly;
    ASSERT_EQ(Merge(&only, R"({"id":"x_20261224","status":"cancelled"})", occurrence), S_OK);
    EXPECT_EQ(only.GetGoogleId(), u"x");
    EXPECT_EQ(only.itemFlags & kSyncItemAllDay, kSyncItemAllDay);
    EXPECT_TRUE(only.GetItem()->HasStateFlags(kStateRecurring));
}

TEST_F(EventJsonReader, RemindersAndDefaults)
{
    const std::string times =
        R"("start":{"dateTime":"2027-06-14T09:00:00Z"},"end":{"dateTime":"2027-06-14T10:00:00Z"})";
    store_.SetDefaultReminders({COleDateTimeSpan(10.0 / 1440), COleDateTimeSpan(30.0 / 1440)});
    auto byDefault = Read(Live(times + R"(,"reminders":{"useDefault":true})"));
    EXPECT_TRUE(Event(*byDefault).HasStateFlags(kStateReminder));
    EXPECT_EQ(Event(*byDefault).GetReminders().size(), 2u);

    // Without defaults, or without reminders at all: off, with fifteen minutes kept.
    store_.SetDefaultReminders({});
    for (const std::string& json : {Live(times + R"(,"reminders":{"useDefault":true})"), Live(times)}) {
        auto none = Read(json);
        EXPECT_FALSE(Event(*none).HasStateFlags(kStateReminder));
        ASSERT_EQ(Event(*none).GetReminders().size(), 1u);
        EXPECT_NEAR(Event(*none).GetReminders()[0].GetTotalMinutes(), 15, 1e-6);
    }

    // Methods "GSRR" does not take are skipped; a negative lead is 0.
    store_.SetReminderMethods(0x1, 0x1);
    auto popups = Read(Live(times + R"(,"reminders":{"useDefault":false,"overrides":[{"method":"email","minutes":5},)"
                                    R"({"method":"popup","minutes":-3},{"method":"popup","minutes":0}]})"));
    ASSERT_EQ(Event(*popups).GetReminders().size(), 1u);
    EXPECT_NEAR(Event(*popups).GetReminders()[0].GetTotalMinutes(), 0, 1e-6);

    // Two days before a daily occurrence is capped at a day.
    auto daily =
        Read(Live(times + R"(,"recurrence":["RRULE:FREQ=DAILY"],)"
                          R"("reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":2880}]})"));
    ASSERT_EQ(Event(*daily).GetReminders().size(), 1u);
    EXPECT_NEAR(Event(*daily).GetReminders()[0].GetTotalMinutes(), 1440, 1e-6);

    // An event that ended more than a week ago keeps the reminders it had.
    auto past = Read(Live(R"("start":{"dateTime":"2020-06-14T09:00:00Z"},"end":{"dateTime":"2020-06-14T10:00:00Z"},)"
                          R"("reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":60}]})"));
    EXPECT_FALSE(Event(*past).HasStateFlags(kStateReminder));
    EXPECT_NEAR(Event(*past).GetReminders()[0].GetTotalMinutes(), 15, 1e-6);
}

// Google leaves out "transparency" when opaque and the reminder overrides when
// there are none: read again into the item a pair holds, their defaults replace
// what the item had, and a tentative event stays tentative.
TEST_F(EventJsonReader, MembersLeftOutAtTheirDefault)
{
    const std::string times =
        R"("start":{"dateTime":"2027-06-14T09:00:00Z"},"end":{"dateTime":"2027-06-14T10:00:00Z"})";
    const std::string popup = R"(,"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":30}]})";
    struct Case {
        const char* name;
        std::string json;
        uint8_t showTimeAs;
        bool reminder;
    } cases[] = {
        {"busy", Live(times + popup), kShowTimeAsBusy, true},
        {"tentative", Live(times + popup).replace(Live("").find("confirmed"), 9, "tentative"), kShowTimeAsTentative,
         true},
        {"free without reminders",
         Live(R"("transparency":"transparent",)" + times + R"(,"reminders":{"useDefault":false})"), kShowTimeAsFree,
         false},
    };
    for (const Case& c : cases) {
        auto event = MakeEvent(Local(2027, 6, 14, 11));
        event->SetShowTimeAs(kShowTimeAsFree);
        event->SetReminder(1, nullptr);
        CSyncObj pair(kItemKindEvent, 0, u"", std::move(event));
        JsonHandle root = nullptr;
        ASSERT_EQ(parser_.Parse(c.json.c_str(), &root), 1) << c.name;
        ASSERT_EQ(store_.JsonToEvent(pair, root), S_OK) << c.name;
        EXPECT_EQ(Event(pair).GetShowTimeAs(), c.showTimeAs) << c.name;
        EXPECT_EQ(Event(pair).HasStateFlags(kStateReminder), c.reminder) << c.name;
    }

    // An occurrence of a free series is busy of its own; a cancelled one takes nothing.
    auto series = Read(Live(R"("transparency":"transparent","recurrence":["RRULE:FREQ=DAILY;COUNT=5"],)" + times));
    ASSERT_EQ(result_, S_OK);
    series->SetGoogleId(u"s");
    const std::string occurrence =
        R"({"id":"s_20270615T090000Z","status":"confirmed","recurringEventId":"s",)"
        R"("originalStartTime":{"dateTime":"2027-06-15T09:00:00Z"},"updated":"2026-12-03T10:00:00.000Z",)"
        R"("organizer":{"self":true},"start":{"dateTime":"2027-06-15T09:00:00Z"},)"
        R"("end":{"dateTime":"2027-06-15T10:00:00Z"}})";
    CEventInstance* taken = nullptr;
    ASSERT_EQ(Merge(series.get(), occurrence, taken), S_OK);
    EXPECT_TRUE(taken->HasMask(kMaskShowTimeAs));
    EXPECT_EQ(Event(*series).GetShowTimeAs(taken), kShowTimeAsBusy);
    ASSERT_EQ(Merge(series.get(),
                    R"({"id":"s_20270616T090000Z","status":"cancelled","recurringEventId":"s",)"
                    R"("originalStartTime":{"dateTime":"2027-06-16T09:00:00Z"},"updated":"2026-12-03T10:00:00.000Z",)"
                    R"("organizer":{"self":true},"start":{"dateTime":"2027-06-16T09:00:00Z"},)"
                    R"("end":{"dateTime":"2027-06-16T10:00:00Z"}})",
                    taken),
              S_OK);
    EXPECT_TRUE(taken->IsDeleted());
    EXPECT_FALSE(taken->HasMask(kMaskShowTimeAs));
}

TEST_F(EventJsonReader, ExtendedProperties)
{
    manager_.Local().AddType(u"Work");
    store_.SetHiddenFlag(1);
    const std::string times = R"("start":{"date":"2026-12-24"},"end":{"date":"2026-12-25"})";
    const std::string shared =
        R"("extendedProperties":{"shared":{"X-CORVANESOFT-ITEMTYPE":"Work","X-CORVANESOFT-LOCKED":"1",)"
        R"("X-CORVANESOFT-HIDDEN":"1"},"private":{"X-CORVANESOFT-TAGS":"a,b"}})";
    auto own = Read(Live(times + "," + shared));
    const CEventObj& e = Event(*own);
    EXPECT_EQ(e.GetItemTypeName(), u"Work");
    EXPECT_GT(e.GetItemTypeId(), 0);
    EXPECT_EQ(e.GetTags(), u"a,b");
    EXPECT_TRUE(e.HasStateFlags(kStateLocked | kStateHidden));
    EXPECT_EQ(e.GetChangeFlags() & (kChangeItemTypeFromGoogle | kChangeTagsFromGoogle),
              kChangeItemTypeFromGoogle | kChangeTagsFromGoogle);

    // An inviter's shared properties do not reach the user's copy; its own private ones do.
    std::string invited = Live(times + "," + shared);
    invited.replace(invited.find(R"("self":true)"), 11, R"("self":false)");
    auto other = Read(invited);
    EXPECT_TRUE(Event(*other).GetItemTypeName().empty());
    EXPECT_FALSE(Event(*other).HasStateFlags(kStateLocked));
    EXPECT_EQ(Event(*other).GetTags(), u"a,b");

    // The older numeric form; an unknown type keeps its name; "HF" off ignores hidden.
    store_.SetHiddenFlag(0);
    auto older = Read(Live(times + R"(,"extendedProperties":{"private":{"X-CORVANESOFT-ITEMTYPE":"Home",)"
                                   R"("X-CORVANESOFT-LOCKED":1,"X-CORVANESOFT-HIDDEN":1}})"));
    EXPECT_EQ(Event(*older).GetItemTypeName(), u"Home");
    EXPECT_EQ(Event(*older).GetItemTypeId(), -1);
    EXPECT_TRUE(Event(*older).HasStateFlags(kStateLocked));
    EXPECT_FALSE(Event(*older).HasStateFlags(kStateHidden));

    // The key of the local item an insert made the event from is the pair's, and only a private one.
    EXPECT_EQ(Read(Live(times + R"(,"extendedProperties":{"private":{"X-CORVANESOFT-KEY":"KEY-1"}})"))->keyText,
              u"KEY-1");
    EXPECT_EQ(Read(Live(times + R"(,"extendedProperties":{"shared":{"X-CORVANESOFT-KEY":"KEY-1"}})"))->keyText, u"");
}

TEST_F(EventJsonReader, ReplyStartTime)
{
    auto series = Read(Live(R"("start":{"dateTime":"2026-12-14T09:00:00Z"},"end":{"dateTime":"2026-12-14T10:00:00Z"},)"
                            R"("recurrence":["RRULE:FREQ=DAILY"])"));
    ASSERT_EQ(result_, S_OK);
    JsonHandle reply = nullptr;
    ASSERT_EQ(parser_.Parse(R"({"start":{"dateTime":"2026-12-14T09:30:00Z"}})", &reply), 1);
    store_.CheckReplyStartTime(*series, nullptr, reply);
    EXPECT_EQ(series->extraFlags & kSyncExtraStartMoved, kSyncExtraStartMoved);
    ASSERT_EQ(parser_.Parse(R"({"start":{"dateTime":"2026-12-14T10:00:00+01:00"}})", &reply), 1);
    store_.CheckReplyStartTime(*series, nullptr, reply);
    EXPECT_EQ(series->extraFlags & kSyncExtraStartMoved, 0u);
    // Unreadable replies leave the mark as it was.
    series->extraFlags |= kSyncExtraStartMoved;
    ASSERT_EQ(parser_.Parse(R"({"start":{}})", &reply), 1);
    store_.CheckReplyStartTime(*series, nullptr, reply);
    EXPECT_EQ(series->extraFlags & kSyncExtraStartMoved, kSyncExtraStartMoved);
}

}  // namespace

// A start or end is read without making strings of its members, and reads as
// the members' texts read through CParserJSON::GetStringW did.
TEST(EventTimeReading, AgreesWithTheMembersReadAsStrings)
{
    ScopedTimeZone zone("Europe/Berlin");
    const std::string longZone(60, 'A');
    const std::string cases[] = {
        R"({"date":"2026-03-29"})",
        R"({"dateTime":"2026-03-29T01:30:00Z"})",
        R"({"dateTime":"2026-03-29T02:30:00","timeZone":"Europe/Berlin"})",
        R"({"dateTime":"2026-10-25T02:30:00","timeZone":"Europe/Berlin"})",
        R"({"dateTime":"2026-10-25T02:30:00.250","timeZone":"Australia/Lord_Howe"})",
        R"({"dateTime":"2026-07-01T09:00:00+05:45","timeZone":"Asia/Kathmandu"})",
        R"({"dateTime":"2024-02-29T23:59:59-10:00"})",
        R"({"date":"","dateTime":"2026-01-05T10:00:00Z"})",
        R"({"date":"2026-01-05","dateTime":"2026-01-06T10:00:00Z"})",
        R"({"date":7,"dateTime":"2026-01-06T10:00:00Z"})",
        R"({"dateTime":"2026-01-06T10:00:00","timeZone":7})",
        R"({"dateTime":"2026-01-06T10:00:00","timeZone":")" + longZone + R"("})",
        R"({"dateTime":"2026-01-06T10:00:00","timeZone":"Europe/Z\u00fcrich"})",
        R"({"dateTime":"2026-01-06T10:00:00","timeZone":"Europe/Berlin\u0000x"})",
        R"({"dateTime":"2026\u20130106T10:00:00Z"})",
        R"({"dateTime":"2026-01-06T10:00:00Z","dateTime":"2027-01-06T10:00:00Z"})",
        R"({"timeZone":"Europe/Berlin"})",
        R"({})",
        R"([])",
    };
    for (const std::string& json : cases) {
        CParserJSON parser;
        JsonHandle root = nullptr;
        ASSERT_EQ(parser.Parse(json.c_str(), &root), 1) << json;
        COleDateTime expected;
        BOOL expectedDateOnly = FALSE;
        bool expectedOk = false;
        if (CParserJSON::IsObject(root)) {
            WString text = CParserJSON::GetStringW(root, "date");
            if (text.empty())
                text = CParserJSON::GetStringW(root, "dateTime");
            expectedOk = !text.empty() && ParseIsoDateTimeInZone(text, CParserJSON::GetStringW(root, "timeZone"),
                                                                 expected, expectedDateOnly, TRUE);
        }
        COleDateTime read;
        BOOL dateOnly = FALSE;
        EXPECT_EQ(eventread::ReadEventTime(root, read, dateOnly), expectedOk) << json;
        if (expectedOk) {
            EXPECT_EQ(read.m_dt, expected.m_dt) << json;
            EXPECT_EQ(read.GetStatus(), expected.GetStatus()) << json;
            EXPECT_EQ(dateOnly, expectedDateOnly) << json;
        }
    }
}
