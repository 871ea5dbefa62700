// Event bodies as Google receives them: member for member and in order, and
// each one valid under Google's discovery schema.

#include "StoreTestSupport.h"

#include "calendar/EventInstance.h"
#include "common/GoogleSchema.h"
#include "common/IcalTestSupport.h"
#include "common/TestEnv.h"
#include "framework/RecurrenceDates.h"
#include "sync/SyncObj.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qmtr::test;

class EventJsonWriter : public WithLibical {
protected:
    void SetUp() override
    {
        WithLibical::SetUp();
        store_.SetChosenZone(u"Europe/Berlin");
    }

    // The body of a pair holding the event, checked against the schema.
    std::string Body(std::unique_ptr<CEventObj> event, uint32_t itemFlags = 0x60, int sequence = 0)
    {
        CSyncObj pair(kItemKindEvent, 0, u"", std::move(event));
        pair.itemFlags = itemFlags;
        pair.sequence = sequence;
        std::string body;
        EXPECT_EQ(store_.EventToJson(pair, store_.PlanEventBody(pair), body), S_OK);
        EXPECT_EQ(SchemaProblems(body, discovery_, "Event"), std::vector<std::string>{}) << body;
        return body;
    }

    ScopedTimeZone zone_{"Europe/Berlin"};
    TestEventsStore store_{CGoogleAccountInfo(), nullptr};
    rapidjson::Document discovery_ = LoadGoogleDiscovery("calendar-v3-discovery.json");
};

// Dates are local (Berlin, one hour east of UTC in winter); bodies carry UTC.
TEST_F(EventJsonWriter, SingleEvents)
{
    auto timed = MakeEvent(Local(2026, 12, 14, 9), 1.0, u"Meeting");
    timed->SetLocation(u"Room 1");
    timed->SetDescription(u"Line 1\r\nLine 2", true);
    EXPECT_EQ(Body(std::move(timed)),
              R"({"start":{"timeZone":"Europe/Berlin","dateTime":"2026-12-14T08:00:00.000Z"},)"
              R"("end":{"timeZone":"Europe/Berlin","dateTime":"2026-12-14T09:00:00.000Z"},)"
              R"("summary":"Meeting","location":"Room 1","description":"Line 1\nLine 2",)"
              R"("transparency":"opaque","status":"confirmed","reminders":{"useDefault":false}})");

    // Midnight to midnight is all-day: dates, no zone; free time, no guest rights, a sequence.
    auto allDay = MakeEvent(Local(2026, 12, 24), 24.0, u"Holiday");
    allDay->SetShowTimeAs(kShowTimeAsFree);
    EXPECT_EQ(Body(std::move(allDay), 0, 3),
              R"({"start":{"date":"2026-12-24"},"end":{"date":"2026-12-25"},"summary":"Holiday",)"
              R"("transparency":"transparent","status":"confirmed","sequence":3,)"
              R"("guestsCanInviteOthers":false,"guestsCanSeeOtherGuests":false,"reminders":{"useDefault":false}})");

    // Half an hour later it is a timed event of a day.
    EXPECT_EQ(Body(MakeEvent(Local(2026, 12, 24, 0, 30), 24.0)),
              R"({"start":{"timeZone":"Europe/Berlin","dateTime":"2026-12-23T23:30:00.000Z"},)"
              R"("end":{"timeZone":"Europe/Berlin","dateTime":"2026-12-24T23:30:00.000Z"},)"
              R"("transparency":"opaque","status":"confirmed","reminders":{"useDefault":false}})");

    // A private, tentative event the user organizes, typed, tagged, hidden and
    // locked, with guests who may change it: no member says private.
    auto marked = MakeEvent(Local(2026, 7, 1, 14), 0.5, u"Private");
    marked->SetThirdByte(2);
    marked->SetShowTimeAs(kShowTimeAsTentative);
    marked->SetItemTypeName(nullptr, u"Work");
    marked->SetTags(u"a,b");
    marked->SetStateFlags(kStateHidden | kStateLocked);
    store_.SetHiddenFlag(1);
    EXPECT_EQ(Body(std::move(marked), 0xF0),
              R"({"start":{"timeZone":"Europe/Berlin","dateTime":"2026-07-01T12:00:00.000Z"},)"
              R"("end":{"timeZone":"Europe/Berlin","dateTime":"2026-07-01T12:30:00.000Z"},)"
              R"("summary":"Private","transparency":"opaque","status":"tentative","guestsCanModify":true,)"
              R"("reminders":{"useDefault":false},"extendedProperties":{"shared":{"X-CORVANESOFT-ITEMTYPE":"Work",)"
              R"("X-CORVANESOFT-TAGS":"a,b","X-CORVANESOFT-HIDDEN":"1","X-CORVANESOFT-LOCKED":"1"}}})");

    // Hidden alone with "HF" off, on an event someone else organizes: an empty private group.
    auto hidden = MakeEvent(Local(2026, 7, 1, 14), 1.0);
    hidden->SetStateFlags(kStateHidden);
    store_.SetHiddenFlag(0);
    EXPECT_NE(Body(std::move(hidden)).find(R"("extendedProperties":{"private":{}})"), std::string::npos);

    // Google's own events keep no type.
    auto google = MakeEvent(Local(2026, 7, 1, 14), 1.0);
    google->SetItemTypeName(nullptr, u"Google record");
    EXPECT_EQ(Body(std::move(google)).find("extendedProperties"), std::string::npos);
}

// A body for Google's new copy carries the item's key in the calendar's own
// private properties, beside the organizer's shared ones; a patch leaves it.
TEST_F(EventJsonWriter, AnInsertCarriesTheItemsKey)
{
    struct Case {
        const char* name;
        uint32_t itemFlags;
        const char16_t* type;
        const char* properties;
    };
    const Case cases[] = {
        {"plain", 0x60, u"", R"("extendedProperties":{"private":{"X-CORVANESOFT-KEY":"KEY-1"}}})"},
        {"typed, the user's", 0xE0, u"Work",
         R"("extendedProperties":{"shared":{"X-CORVANESOFT-ITEMTYPE":"Work"},"private":{"X-CORVANESOFT-KEY":"KEY-1"}}})"},
        {"typed, a guest's", 0x60, u"Work",
         R"("extendedProperties":{"private":{"X-CORVANESOFT-ITEMTYPE":"Work","X-CORVANESOFT-KEY":"KEY-1"}}})"},
    };
    for (const auto& c : cases) {
        auto event = MakeEvent(Local(2026, 7, 1, 14), 1.0, u"Keyed");
        event->SetSyncKey(u"KEY-1");
        event->SetItemTypeName(nullptr, c.type);
        const std::string body = Body(std::move(event), c.itemFlags);
        EXPECT_NE(body.find(c.properties), std::string::npos) << c.name << ": " << body;
    }

    auto event = MakeEvent(Local(2026, 7, 1, 14), 1.0, u"Keyed");
    event->SetSyncKey(u"KEY-1");
    CSyncObj pair(kItemKindEvent, 0, u"g1", std::move(event));
    pair.itemFlags = 0x60;
    std::string body;
    ASSERT_EQ(store_.EventToJson(pair, store_.PlanEventBody(pair, true), body), S_OK);
    EXPECT_EQ(body.find("X-CORVANESOFT-KEY"), std::string::npos) << body;
}

// A description goes as the user has it: the line break that reading one
// adds at its end is not sent, one that reading it again would not give back is.
TEST_F(EventJsonWriter, DescriptionsGoAsTheUserHasThem)
{
    struct Case {
        const char16_t* held;  // in the data file
        const char* sent;
    } cases[] = {
        {u"a\rb\r", R"("a\nb")"},
        {u"a\rb", R"("a\nb")"},
        {u"a\r\r", R"("a\n\n")"},
        {u"\r", R"("\n")"},
        {u"<b>a</b><br>b\r", R"("<b>a</b><br>b")"},
    };
    for (const Case& c : cases) {
        auto event = MakeEvent(Local(2026, 12, 14, 9), 1.0);
        event->SetDescription(c.held, false);
        const std::string body = Body(std::move(event));
        EXPECT_NE(body.find(std::string(R"("description":)") + c.sent + ","), std::string::npos) << body;
    }
}

TEST_F(EventJsonWriter, Reminders)
{
    struct Case {
        uint16_t methods;
        std::vector<double> minutes;
        const char* expected;
    };
    const Case cases[] = {
        {0x1,
         {10, 1440},
         R"({"useDefault":false,"overrides":[{"method":"popup","minutes":10},)"
         R"({"method":"popup","minutes":1440}]})"},
        // Email and sms go with the first lead only; Google keeps five overrides at most.
        {0x111,
         {5, 10, 15, 20, 25, 30, 35},
         R"({"useDefault":false,"overrides":[{"method":"email","minutes":5},{"method":"sms","minutes":5},)"
         R"({"method":"popup","minutes":5},{"method":"popup","minutes":10},{"method":"popup","minutes":15}]})"},
        {0x10, {10, 20}, R"({"useDefault":false,"overrides":[{"method":"email","minutes":10}]})"},
        // Thirty days is more than Google's four weeks.
        {0x1, {30 * 1440}, R"({"useDefault":false,"overrides":[{"method":"popup","minutes":40320}]})"},
        // A lead just under a whole minute counts as that minute.
        {0x1, {9.9999}, R"({"useDefault":false,"overrides":[{"method":"popup","minutes":10}]})"},
        // A reminder after the start goes at the start, the earliest Google takes.
        {0x1, {-5}, R"({"useDefault":false,"overrides":[{"method":"popup","minutes":0}]})"},
    };
    for (const auto& c : cases) {
        store_.SetReminderMethods(0x111, c.methods);
        auto event = MakeEvent(Local(2026, 12, 14, 9));
        CEventObj::ReminderList leads;
        for (double m : c.minutes)
            leads.push_back(COleDateTimeSpan(m / 1440.0));
        event->SetReminder(1, &leads);
        const std::string body = Body(std::move(event));
        const size_t at = body.find(R"("reminders":)") + 12;
        EXPECT_EQ(body.substr(at, body.size() - at - 1), c.expected) << c.methods;
    }

    // Reminders off: the defaults are not used either. "GSRS" 0: no member.
    auto off = MakeEvent(Local(2026, 12, 14, 9));
    CEventObj::ReminderList leads{COleDateTimeSpan(10.0 / 1440)};
    off->SetReminder(0, &leads);
    store_.SetReminderMethods(0x111, 0x1);
    EXPECT_NE(Body(MakeEvent(Local(2026, 12, 14, 9))).find(R"("reminders":{"useDefault":false}})"), std::string::npos);
    store_.SetReminderMethods(0x111, 0);
    EXPECT_EQ(Body(std::move(off)).find("reminders"), std::string::npos);
}

// A series: its pattern word, interval, day of month, count, first day and end.
struct Series {
    const char* name;
    COleDateTime start;
    double hours;
    uint32_t word;
    int16_t interval;
    int16_t dayOfMonth;
    int16_t count;
    COleDateTime end;
    const char* rule;
};

std::unique_ptr<CEventObj> MakeSeries(const Series& s)
{
    auto event = MakeEvent(s.start, s.hours, u"Series");
    event->SetRecurrence(s.word, 1, s.interval, s.dayOfMonth, s.count, GetDatePart(s.start), s.end);
    return event;
}

const COleDateTime kNoEnd;

const Series kSeries[] = {
    {"every other day, five times", Local(2026, 12, 14, 9), 1, kRecurDaily | kRecurSubKind1 | kRecurEndBits, 2, 14, 5,
     kNoEnd, "RRULE:FREQ=DAILY;COUNT=5;INTERVAL=2;WKST=SU"},
    {"every workday", Local(2026, 12, 14, 7, 30), 1, kRecurDaily | kRecurSubKind2, 3, 14, 0, kNoEnd,
     "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;WKST=SU"},
    {"Monday, Wednesday, Friday to a Friday", Local(2026, 12, 14, 9), 1,
     kRecurWeekly | kRecurSubKind1 | 0x4 | 0x10 | 0x40 | kRecurHasEnd, 1, 14, 0, Local(2027, 1, 8),
     "RRULE:FREQ=WEEKLY;UNTIL=20270108T080000Z;BYDAY=MO,WE,FR;WKST=SU"},
    {"every second Sunday and Saturday, ending on a Thursday", Local(2026, 12, 19, 23), 2,
     kRecurWeekly | kRecurSubKind1 | 0x2 | 0x80 | kRecurHasEnd, 2, 19, 0, Local(2027, 1, 14),
     "RRULE:FREQ=WEEKLY;UNTIL=20270110T220000Z;INTERVAL=2;BYDAY=SA,SU;WKST=SU"},
    {"the 15th, all day, ten times", Local(2026, 12, 15), 24, kRecurMonthly | kRecurSubKind1 | kRecurEndBits, 1, 15, 10,
     kNoEnd, "RRULE:FREQ=MONTHLY;COUNT=10;BYMONTHDAY=15;WKST=SU"},
    {"the last Friday", Local(2026, 12, 25, 18), 3, kRecurMonthly | kRecurSubKind2 | kRecurWeekLast | 0x40, 1, 25, 0,
     kNoEnd, "RRULE:FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1;WKST=SU"},
    {"the last workday", Local(2026, 12, 31, 12), 1,
     kRecurMonthly | kRecurSubKind2 | kRecurWeekLast | kRecurDayKindWeekday, 1, 31, 0, kNoEnd,
     "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;WKST=SU"},
    {"the second weekend day every third month", Local(2027, 1, 3, 10), 1,
     kRecurMonthly | kRecurSubKind2 | kRecurWeekSecond | kRecurDayKindWeekendDay, 3, 3, 0, kNoEnd,
     "RRULE:FREQ=MONTHLY;INTERVAL=3;BYDAY=SA,SU;BYSETPOS=2;WKST=SU"},
    {"the last day of the month", Local(2026, 12, 31, 20), 1,
     kRecurMonthly | kRecurSubKind2 | kRecurWeekLast | kRecurDayKindDay, 1, 31, 0, kNoEnd,
     "RRULE:FREQ=MONTHLY;BYMONTHDAY=-1;WKST=SU"},
    // RFC 5545 skips the months too short for the day; the item model takes their last day
    {"the 31st", Local(2027, 1, 31, 9), 1, kRecurMonthly | kRecurSubKind1, 1, 31, 0, kNoEnd,
     "RRULE:FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1;WKST=SU"},
    {"the 29th every other month", Local(2027, 1, 29, 9), 1, kRecurMonthly | kRecurSubKind1, 2, 29, 0, kNoEnd,
     "RRULE:FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=28,29;BYSETPOS=-1;WKST=SU"},
    {"29 February", Local(2028, 2, 29, 9), 1, kRecurYearly | kRecurSubKind1, 1, 29, 0, kNoEnd,
     "RRULE:FREQ=YEARLY;BYMONTHDAY=28,29;BYMONTH=2;BYSETPOS=-1;WKST=SU"},
    {"Christmas Eve, all day, to 2030", Local(2026, 12, 24), 24, kRecurYearly | kRecurSubKind1 | kRecurHasEnd, 1, 24, 0,
     Local(2030, 12, 31), "RRULE:FREQ=YEARLY;UNTIL=20301224;BYMONTHDAY=24;BYMONTH=12;WKST=SU"},
    {"the fourth Thursday of November", Local(2026, 11, 26, 16), 4,
     kRecurYearly | kRecurSubKind2 | kRecurWeekFourth | 0x20, 1, 26, 0, kNoEnd,
     "RRULE:FREQ=YEARLY;BYDAY=TH;BYMONTH=11;BYSETPOS=4;WKST=SU"},
};

TEST_F(EventJsonWriter, RecurrenceRules)
{
    for (const Series& s : kSeries) {
        const std::string body = Body(MakeSeries(s));
        const size_t at = body.find(R"("recurrence":[")");
        ASSERT_NE(at, std::string::npos) << s.name << "\n" << body;
        EXPECT_EQ(body.substr(at + 15, body.size() - at - 15 - 3), s.rule) << s.name;
    }
}

TEST_F(EventJsonWriter, RecurrenceFailures)
{
    // Weekly without a weekday, a kind the item model does not know, a week position out of range.
    for (uint32_t word : {kRecurWeekly | kRecurSubKind1, kRecurDaily | kRecurSubKind4,
                          kRecurMonthly | kRecurSubKind2 | 0x800000 | 0x40}) {
        auto event = MakeEvent(Local(2026, 12, 14, 9));
        event->SetRecurrence(word, 1, 1, 14, 0, Local(2026, 12, 14), kNoEnd);
        CSyncObj pair(kItemKindEvent, 0, u"", std::move(event));
        std::string body = "kept";
        EXPECT_EQ(store_.EventToJson(pair, store_.PlanEventBody(pair), body), E_UNUSABLE_DATA) << std::hex << word;
        EXPECT_EQ(body, "kept");
    }
    UnloadLibical();
    CSyncObj pair(kItemKindEvent, 0, u"", MakeSeries(kSeries[0]));
    std::string body;
    EXPECT_EQ(store_.EventToJson(pair, store_.PlanEventBody(pair), body), E_UNUSABLE_DATA);
}

// A series on the 31st read from Google, where the months without it are
// skipped occurrences Google has no entry for, that goes with the data file's
// rule: Google then has those days, and they are to be cancelled there; so is
// every other skip, which a moved series' cancelled exceptions no longer name.
TEST_F(EventJsonWriter, ASeriesSentWithItsOwnRuleCancelsTheDaysItSkipsAgain)
{
    const auto day31 = std::find_if(std::begin(kSeries), std::end(kSeries),
                                    [](const Series& s) { return s.name == std::string("the 31st"); });
    ASSERT_NE(day31, std::end(kSeries));
    auto series = MakeSeries(*day31);
    for (const COleDateTime& date : {Local(2027, 2, 28), Local(2027, 3, 31)}) {
        CEventInstance* skipped = series->FindOrAddInstance(date, 1);
        skipped->SetDate(date);
        skipped->SetDeleted(true);
        skipped->GetSyncExtraInfo()->SetSyncFlags(kOccurrenceDeletedOnGoogle);
    }
    CSyncObj pair(kItemKindEvent, 0, u"", std::move(series));
    std::string body;
    CSyncStorageGoogleEvents::EventBody plan;
    ASSERT_EQ(store_.ComposeEventBody(pair, plan, body, nullptr, false), S_OK);
    const CEventObj& sent = *EventOf(pair);
    EXPECT_FALSE(sent.FindInstance(Local(2027, 2, 28))->GetSyncExtraInfo()->HasSyncFlags(kOccurrenceDeletedOnGoogle));
    EXPECT_FALSE(sent.FindInstance(Local(2027, 3, 31))->GetSyncExtraInfo()->HasSyncFlags(kOccurrenceDeletedOnGoogle));
}

TEST_F(EventJsonWriter, AllDaySeriesMarksThePair)
{
    CSyncObj pair(kItemKindEvent, 0, u"", MakeSeries(kSeries[4]));
    std::string body;
    CSyncStorageGoogleEvents::EventBody plan;
    ASSERT_EQ(store_.ComposeEventBody(pair, plan, body, nullptr, false), S_OK);
    EXPECT_EQ(pair.itemFlags & kSyncItemAllDay, kSyncItemAllDay);
    pair.SetItem(MakeSeries(kSeries[0]));
    ASSERT_EQ(store_.ComposeEventBody(pair, plan, body, nullptr, false), S_OK);
    EXPECT_EQ(pair.itemFlags & kSyncItemAllDay, 0u);
}

TEST_F(EventJsonWriter, Occurrences)
{
    auto series = MakeSeries(kSeries[2]);
    series->SetItemTypeName(nullptr, u"Work");
    CEventInstance* moved = series->FindOrAddInstance(Local(2026, 12, 16), 1);
    moved->SetStart(Local(2026, 12, 16, 11));
    moved->SetDuration(COleDateTimeSpan(2.0 / 24));
    moved->SetSubject(1, u"Moved");
    moved->GetSyncExtraInfo()->SetNumber(2);
    moved->GetSyncExtraInfo()->SetByte(7);
    moved->GetSyncExtraInfo()->AssignSyncFlags(kOccurrenceGuestsCanModify | kOccurrenceGuestsCanSeeGuests);
    CEventInstance* cancelled = series->FindOrAddInstance(Local(2026, 12, 18), 1);
    cancelled->SetDeleted(true);
    CSyncObj pair(kItemKindEvent, 0, u"abc123", std::move(series));
    pair.itemFlags = 0x60;

    std::string body;
    ASSERT_EQ(store_.InstanceToJson(pair, *moved, body), S_OK);
    EXPECT_EQ(body, R"({"recurringEventId":"abc123",)"
                    R"("originalStartTime":{"timeZone":"Europe/Berlin","dateTime":"2026-12-16T08:00:00.000Z"},)"
                    R"("start":{"timeZone":"Europe/Berlin","dateTime":"2026-12-16T10:00:00.000Z"},)"
                    R"("end":{"timeZone":"Europe/Berlin","dateTime":"2026-12-16T12:00:00.000Z"},)"
                    R"("summary":"Moved","transparency":"opaque","status":"confirmed","sequence":2,"colorId":"7",)"
                    R"("guestsCanModify":true,"guestsCanInviteOthers":false,)"
                    R"("extendedProperties":{"private":{"X-CORVANESOFT-ITEMTYPE":"Work"}}})");
    EXPECT_EQ(SchemaProblems(body, discovery_, "Event"), std::vector<std::string>{});

    ASSERT_EQ(store_.InstanceToJson(pair, *cancelled, body), S_OK);
    EXPECT_EQ(body, R"({"recurringEventId":"abc123",)"
                    R"("originalStartTime":{"timeZone":"Europe/Berlin","dateTime":"2026-12-18T08:00:00.000Z"},)"
                    R"("status":"cancelled"})");

    // An unknown sequence takes the series' guest rights; an all-day series has dates.
    moved->GetSyncExtraInfo()->SetNumber(-1);
    pair.itemFlags = kSyncItemAllDay | 0x40;
    ASSERT_EQ(store_.InstanceToJson(pair, *moved, body), S_OK);
    EXPECT_NE(body.find(R"("originalStartTime":{"date":"2026-12-16"})"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("colorId":"7","guestsCanInviteOthers":false,"extendedProperties")"), std::string::npos)
        << body;
}

// An update names every member the item owns, an emptied one as null, and
// leaves the guest rights and other applications' properties to Google.
TEST_F(EventJsonWriter, UpdateBodies)
{
    store_.SetHiddenFlag(1);
    auto patch = [&](std::unique_ptr<CEventObj> event, uint32_t itemFlags) {
        CSyncObj pair(kItemKindEvent, 0, u"ev1", std::move(event));
        pair.itemFlags = itemFlags;
        pair.sequence = 2;
        std::string body;
        EXPECT_EQ(store_.EventToJson(pair, store_.PlanEventBody(pair, true), body), S_OK);
        EXPECT_EQ(SchemaProblems(body, discovery_, "Event", true), std::vector<std::string>{}) << body;
        return body;
    };
    auto holiday = [] {
        auto event = MakeEvent(Local(2026, 12, 24), 24.0, u"Holiday");
        event->SetTags(u"home");
        return event;
    };
    const std::string reminders = R"("reminders":{"useDefault":false,"overrides":[]})";
    const std::string whole =
        R"({"start":{"timeZone":null,"date":"2026-12-24","dateTime":null},)"
        R"("end":{"timeZone":null,"date":"2026-12-25","dateTime":null},"summary":"Holiday","location":null,)"
        R"("description":null,"transparency":"opaque","status":"confirmed","sequence":2,)" +
        reminders +
        R"(,"extendedProperties":{"private":{"X-CORVANESOFT-ITEMTYPE":null,"X-CORVANESOFT-TAGS":"home",)"
        R"("X-CORVANESOFT-HIDDEN":null,"X-CORVANESOFT-LOCKED":null}},"recurrence":null})";
    std::string shared = whole;
    shared.replace(shared.find("private"), 7, "shared");
    // Google takes no dates for the bounds of a focus time
    const std::string timedBounds = R"({"start":{"timeZone":"Europe/Berlin","dateTime":"2026-12-23T23:00:00.000Z",)"
                                    R"("date":null},"end":{"timeZone":"Europe/Berlin",)"
                                    R"("dateTime":"2026-12-24T23:00:00.000Z","date":null},)";
    std::string focusTime = shared;
    focusTime.replace(0, focusTime.find(R"("summary")"), timedBounds);
    struct Case {
        const char* name;
        uint32_t itemFlags;
        std::string expected;
    } cases[] = {
        {"default", 0x20, whole},
        {"focus time, organized by the account", kSyncItemTypeFocusTime | kSyncItemOrganizerSelf, focusTime},
        {"from Gmail", kSyncItemTypeFromGmail,
         R"({"status":"confirmed",)" + reminders +
             R"(,"extendedProperties":{"private":{"X-CORVANESOFT-ITEMTYPE":null,"X-CORVANESOFT-TAGS":"home",)"
             R"("X-CORVANESOFT-HIDDEN":null,"X-CORVANESOFT-LOCKED":null}}})"},
        {"birthday", kSyncItemTypeBirthday, R"({"summary":"Holiday",)" + reminders + "}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patch(holiday(), c.itemFlags), c.expected) << c.name;

    // A timed event removes the date a former all-day one left.
    EXPECT_NE(patch(MakeEvent(Local(2026, 12, 14, 9), 1.0), 0)
                  .find(R"("start":{"timeZone":"Europe/Berlin","dateTime":"2026-12-14T08:00:00.000Z","date":null})"),
              std::string::npos);
}

// A patch of the times against Google's copy names the bounds whole, the
// member of the other kind cleared, as Google merges them into what it holds:
// also where the copy, kept by a run that did not keep the kind it sent, says
// nothing of Google's kind.
TEST_F(EventJsonWriter, UpdateBoundsAgainstGooglesCopy)
{
    auto bounds = [&](std::unique_ptr<CEventObj> google, uint32_t googleFlags, std::unique_ptr<CEventObj> ours) {
        CSyncObj copy(kItemKindEvent, 0, u"ev1", std::move(google));
        copy.itemFlags = googleFlags;
        CSyncObj pair(kItemKindEvent, 0, u"ev1", std::move(ours));
        pair.itemFlags = googleFlags;
        std::string body;
        EXPECT_EQ(store_.EventToJson(pair, store_.PlanEventBody(pair, true, false, &copy), body), S_OK);
        EXPECT_EQ(SchemaProblems(body, discovery_, "Event", true), std::vector<std::string>{}) << body;
        // the bounds alone
        return body.substr(0, body.find('}', body.find(R"("end")")) + 1) + "}";
    };
    const auto twoDays = [] { return MakeEvent(Local(2030, 1, 14), 48.0, u"Fair"); };
    const auto movedADay = [] { return MakeEvent(Local(2030, 1, 15), 48.0, u"Fair"); };
    const std::string movedAsDates = R"({"start":{"date":"2030-01-15","dateTime":null},)"
                                     R"("end":{"date":"2030-01-17","dateTime":null}})";
    EXPECT_EQ(bounds(twoDays(), 0x60, movedADay()), movedAsDates) << "kind not kept";
    EXPECT_EQ(bounds(twoDays(), 0x60 | kSyncItemAllDay, movedADay()), movedAsDates) << "dates";
    EXPECT_EQ(bounds(MakeEvent(Local(2030, 1, 14, 10), 1.0, u"Fair"), 0x60, movedADay()),
              R"({"start":{"timeZone":null,"date":"2030-01-15","dateTime":null},)"
              R"("end":{"timeZone":null,"date":"2030-01-17","dateTime":null}})")
        << "made all-day";
    EXPECT_EQ(bounds(twoDays(), 0x60 | kSyncItemAllDay, MakeEvent(Local(2030, 1, 14, 10), 1.0, u"Fair")),
              R"({"start":{"timeZone":"Europe/Berlin","dateTime":"2030-01-14T09:00:00.000Z","date":null},)"
              R"("end":{"timeZone":"Europe/Berlin","dateTime":"2030-01-14T10:00:00.000Z","date":null}})")
        << "made timed";
}

TEST_F(EventJsonWriter, OccurrenceUpdateBodies)
{
    auto series = MakeSeries(kSeries[2]);
    CEventInstance* moved = series->FindOrAddInstance(Local(2026, 12, 16), 1);
    moved->SetStart(Local(2026, 12, 16, 11));
    moved->SetDuration(COleDateTimeSpan(2.0 / 24));
    moved->GetSyncExtraInfo()->SetNumber(2);
    CSyncObj pair(kItemKindEvent, 0, u"abc123", std::move(series));
    pair.itemFlags = 0x60;
    std::string body;
    ASSERT_EQ(store_.InstanceToJson(pair, *moved, body, true), S_OK);
    EXPECT_EQ(body,
              R"({"start":{"timeZone":"Europe/Berlin","dateTime":"2026-12-16T10:00:00.000Z","date":null},)"
              R"("end":{"timeZone":"Europe/Berlin","dateTime":"2026-12-16T12:00:00.000Z","date":null},)"
              R"("summary":"Series","location":null,"description":null,"transparency":"opaque",)"
              R"("status":"confirmed","sequence":2,"extendedProperties":{"private":{"X-CORVANESOFT-ITEMTYPE":null}}})");
    pair.itemFlags = kSyncItemTypeBirthday;
    ASSERT_EQ(store_.InstanceToJson(pair, *moved, body, true), S_OK);
    EXPECT_EQ(body, R"({"summary":"Series"})");
}

}  // namespace
