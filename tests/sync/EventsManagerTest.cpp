// The events manager's own stages: the settings of an events run and the
// Google half of loading.

#include "common/RegistryFixture.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "sync/EventsManagerFixture.h"

#include <gtest/gtest.h>

using namespace qmtr::test;

namespace {

class EventsSettings : public ProductRegistryFixture {
protected:
    static void SetInstallStamp(WStringView stamp)
    {
        // ASSERT_EQ returns only from this helper, so a failed write is recorded as a failure but
        // the calling test keeps running.
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"Stamp", stamp), 0u);
    }
};

// An events manager bound to kAccount, so settings written under that key are the ones
// LoadRangeSettings reads. The run direction is fixed before any load.
class SettingsManager : public EventsManager {
public:
    explicit SettingsManager(int32_t direction)
    {
        Google().GetAccount().accountKey = kAccount;
        SetDirection(direction);
    }
};

// A stored record for one Google id. Record id 100 and key K1 are what the loading test expects to
// find copied onto the matched pair. The stored Google time and reminder hash are what the loaded
// pair is compared against.
std::unique_ptr<CBackupItem> Stored(const char16_t* googleId, const COleDateTime& googleTime, uint32_t reminderHash)
{
    auto stored = std::make_unique<CBackupItem>();
    stored->recordId = 100;
    stored->keyText = u"K1";
    stored->googleId = googleId;
    stored->googleTime = DateTimeToFileTime(googleTime);
    stored->reminderHash = static_cast<int32_t>(reminderHash);
    return stored;
}

// A loaded Google event pair whose Google time is the given time. Every pair gets the same event
// start, so only the id, subject and time differ between callers.
std::unique_ptr<CSyncObj> GoogleEventPair(const char16_t* googleId, const char16_t* subject,
                                          const COleDateTime& updated)
{
    auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 0, googleId, MakeEvent(subject, Day(2030, 1, 20, 9)));
    pair->googleTime = DateTimeToFileTime(updated);
    return pair;
}

}  // namespace

// Each row writes its settings and loads a fresh manager. All rows share one registry, so a -1 in
// dfa or doa leaves what an earlier row wrote: the first row reads them unset, and the later -1
// rows read the 1 written before. Traced: mc 2 gives a window with both deletes on. mc 0 keeps the
// outside delete off even with DOA 1. From Google turns both deletes off, and mc 3 stays disabled.
TEST_F(EventsSettings, RangeAndRequests)
{
    struct Case {
        const char* name;
        int32_t direction;
        int32_t mc;
        int32_t dfa;
        int32_t doa;
        int32_t globalSaa;
        int32_t fileSaa;
        int32_t expectedMode;
        int32_t expectedFilterDelete;
        int32_t expectedOutsideDelete;
        int32_t expectedRequest;
        int32_t expectedDeep;
    };
    // An account SAA of 1 asks for a full run; 2, 3 and 10 also make it deep. A global 2 makes the
    // request deep even when the account holds 1.
    const Case cases[] = {
        {"defaults", 0, 0, -1, -1, 0, 0, kRangeAll, 1, 0, 0, 0},
        {"window with both deletes", 0, 2, 1, 1, 0, 0, kRangeWindow, 1, 1, 0, 0},
        {"outside-delete only with a window", 0, 0, 1, 1, 0, 0, kRangeAll, 1, 0, 0, 0},
        {"from Google: every event, no deletes", 2, 1, 1, 1, 0, 0, kRangeAll, 0, 0, 0, 0},
        {"from Google keeps 'not synchronized'", 2, 3, 1, 1, 0, 0, kRangeDisabled, 0, 0, 0, 0},
        {"full request of the file", 0, 0, -1, -1, 0, 1, kRangeAll, 1, 0, 1, 0},
        {"deep request", 0, 0, -1, -1, 0, 2, kRangeAll, 1, 0, 1, 1},
        {"deep request 3", 0, 0, -1, -1, 0, 3, kRangeAll, 1, 0, 1, 1},
        {"the global request first", 0, 0, -1, -1, 2, 1, kRangeAll, 1, 0, 1, 1},
        {"kept request 10", 0, 0, -1, -1, 0, 10, kRangeAll, 1, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // MC is written on every row, so no row inherits the range mode. SAA is written both
        // globally and for the account, so both are reset on each row too.
        WriteSetting(settings::MC, c.mc, kAccount);
        if (c.dfa >= 0)
            WriteSetting(settings::DFA, c.dfa, kAccount);
        if (c.doa >= 0)
            WriteSetting(settings::DOA, c.doa, kAccount);
        WriteSetting(settings::SAA, c.globalSaa);
        WriteSetting(settings::SAA, c.fileSaa, kAccount);
        SettingsManager m(c.direction);
        ASSERT_EQ(m.LoadRangeSettings(kItemKindEvent), S_OK);
        EXPECT_EQ(m.GetRangeMode(), c.expectedMode);
        EXPECT_EQ(m.GetFilterDelete(), c.expectedFilterDelete);
        EXPECT_EQ(m.GetOutsideDelete(), c.expectedOutsideDelete);
        EXPECT_EQ(m.GetFullRequest(), c.expectedRequest);
        EXPECT_EQ(m.IsDeepFullSync(), c.expectedDeep);
    }
}

// With DPrior 3 and DAfter 2, the window runs from GetToday() moved back three days to GetToday()
// moved on two days plus 23 hours 59 minutes, so the last day is covered up to its final minute.
TEST_F(EventsSettings, WindowFromTodayToTheEndOfTheLastDay)
{
    WriteSetting(settings::MC, kRangeWindow, kAccount);
    WriteSetting(settings::DPrior, 3, kAccount);
    WriteSetting(settings::DAfter, 2, kAccount);
    SettingsManager m(kDirectionTwoWay);
    ASSERT_EQ(m.LoadRangeSettings(kItemKindEvent), S_OK);
    COleDateTime start = GetToday();
    AddDays(start, -3);
    COleDateTime end = GetToday();
    AddDays(end, 2);
    EXPECT_EQ(m.GetRangeStart(), start);
    EXPECT_EQ(m.GetRangeEnd(), end + COleDateTimeSpan(0, 23, 59, 0));
}

// A stamp the account has not seen sets the account's SAA to 1 and copies the stamp into its Stamp
// setting. Once the stamp matches, a load leaves a cleared SAA at 0. Only what the loads store is
// checked, not their results.
TEST_F(EventsSettings, NewInstallationAsksForAFullRun)
{
    SetInstallStamp(u"240305123456");
    SettingsManager first(kDirectionTwoWay);
    first.LoadRangeSettings(kItemKindEvent);
    EXPECT_EQ(ReadStoredSetting(settings::SAA, 0, kAccount), 1);
    EXPECT_EQ(ReadSettingText(settings::Stamp, kAccount), u"240305123456");

    // the same installation asks nothing more
    WriteSetting(settings::SAA, 0, kAccount);
    SettingsManager again(kDirectionTwoWay);
    again.LoadRangeSettings(kItemKindEvent);
    EXPECT_EQ(ReadStoredSetting(settings::SAA, 0, kAccount), 0);
}

// A loaded pair's Google state comes from its stored record. With no record it is new. With a
// record, a later Google time or a different stored reminder hash makes it modified, but a stored
// hash of 0 does not count as a difference. Going to Google, the later time gives kSyncStateNone.
// The probe's field 103 value supplies the matching hash.
TEST(EventsLoading, GoogleStateFromTheStoredRecord)
{
    const COleDateTime stored = Day(2030, 1, 10, 10);
    const COleDateTime later = Day(2030, 1, 10, 14);
    auto probe = GoogleEventPair(u"G1", u"Meeting", stored);
    const uint32_t reminders = probe->GetFieldValue(103);
    struct Case {
        const char* name;
        bool record;
        COleDateTime updated;
        uint32_t storedReminders;
        int32_t direction;
        uint8_t expected;
    };
    const Case cases[] = {
        {"no stored record: new", false, later, 0, kDirectionTwoWay, kSyncStateNew},
        {"same time: unchanged", true, stored, reminders, kDirectionTwoWay, kSyncStateUnchanged},
        {"same time, no stored reminder value: unchanged", true, stored, 0, kDirectionTwoWay, kSyncStateUnchanged},
        {"same time, other reminders: modified", true, stored, reminders + 1, kDirectionTwoWay, kSyncStateModified},
        {"later time: modified", true, later, reminders, kDirectionTwoWay, kSyncStateModified},
        {"later time to Google: as the store set it", true, later, reminders, kDirectionToGoogle, kSyncStateNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventsManager m;
        m.SetDirection(c.direction);
        if (c.record)
            m.AddStored(Stored(u"G1", stored, c.storedReminders));
        std::vector<std::unique_ptr<CSyncObj>> google;
        google.push_back(GoogleEventPair(u"G1", u"Meeting", c.updated));
        m.Load(std::move(google), {});
        ASSERT_EQ(m.GetGoogleObjects().size(), 1u);
        const CSyncObj& pair = *m.GetGoogleObjects()[0];
        // Unary plus promotes the uint8_t states to int, so a failure prints numbers rather than
        // characters.
        EXPECT_EQ(+pair.googleState, +c.expected);
        // A matched pair also takes the stored record's id and its key text as the item's sync
        // key.
        if (c.record) {
            EXPECT_EQ(pair.recordId, 100);
            EXPECT_EQ(WString(pair.GetItem()->GetSyncKey()), u"K1");
        }
    }
}

// With no stored record, a deleted pair and an occurrence-only pair are refused with
// E_NO_STORED_RECORD and neither is added. With a stored record, a live event and a deleted copy
// under the same id are both kept in load order, and only the deleted copy is marked handled.
TEST(EventsLoading, RefusedAndDuplicateEntries)
{
    EventsManager m;
    // without a stored record a deletion or a lone occurrence has nothing to act on
    auto deleted = GoogleEventPair(u"G1", u"Gone", Day(2030, 1, 10, 14));
    deleted->googleState = kSyncStateDeleted;
    EXPECT_EQ(m.AddLoadedObject(deleted, *m.GetGoogleStore()), E_NO_STORED_RECORD);
    auto occurrence = GoogleEventPair(u"G2", u"Moved", Day(2030, 1, 10, 14));
    occurrence->extraFlags |= kSyncExtraOccurrenceOnly;
    EXPECT_EQ(m.AddLoadedObject(occurrence, *m.GetGoogleStore()), E_NO_STORED_RECORD);
    EXPECT_TRUE(m.GetGoogleObjects().empty());

    // a cancelled copy beside the live event is set aside
    m.AddStored(Stored(u"G3", Day(2030, 1, 10, 10), 0));
    std::vector<std::unique_ptr<CSyncObj>> google;
    google.push_back(GoogleEventPair(u"G3", u"Meeting", Day(2030, 1, 10, 14)));
    google.push_back(GoogleEventPair(u"G3", u"cancelled", Day(2030, 1, 10, 15)));
    google.back()->googleState = kSyncStateDeleted;
    m.Load(std::move(google), {});
    ASSERT_EQ(m.GetGoogleObjects().size(), 2u);
    EXPECT_FALSE(m.GetGoogleObjects()[0]->IsHandled());
    EXPECT_TRUE(m.GetGoogleObjects()[1]->IsHandled());
}
