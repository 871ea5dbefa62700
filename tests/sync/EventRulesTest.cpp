// The decision rules of the events over in-memory stores: each row gives the
// two sides and the stored state before, and the local, Google and record
// actions after; for the check after sending, Google's side is its copy read
// again.

#include "sync/EventsManagerFixture.h"

#include <gtest/gtest.h>

using namespace qmtr::test;

namespace {

constexpr const char16_t* kKey = u"K1";
constexpr const char16_t* kGoogleId = u"G1";
constexpr int32_t kRecordId = 100;

// The last run, and when each side's copy last changed.
const COleDateTime kSyncTime = Day(2030, 1, 10, 12);
const COleDateTime kStoredLocal = Day(2030, 1, 10, 11);
const COleDateTime kStoredGoogle = Day(2030, 1, 10, 10);
const COleDateTime kLocalEdit = Day(2030, 1, 10, 13);
const COleDateTime kGoogleEdit = Day(2030, 1, 10, 14);
const COleDateTime kLocalEditLater = Day(2030, 1, 10, 15);
const COleDateTime kRowStart = Day(2030, 1, 20, 9);

enum class Local { None, New, Same, Edited, Deleted, Missing };
// Stamped: stamped anew with what the data file holds of it unchanged.
enum class Google { None, New, Same, Stamped, Edited, Deleted, Unreadable, OccurrenceOnly };

// What else holds for the row.
enum : uint32_t {
    kFull = 0x1,
    kDeep = 0x2,
    kRecurring = 0x4,
    kExcluded = 0x8,          // the local item's type is not synchronized
    kOutside = 0x10,          // the local item lies outside the date window
    kDfa = 0x20,              // "DFA"
    kDoa = 0x40,              // "DOA"
    kPrivate = 0x80,          // a private local item while "Private" is 0
    kNoBind = 0x100,          // "SBND" 0
    kKnownDeleted = 0x200,    // the stored record knows the Google event deleted
    kLocalNewer = 0x400,      // the local edit is later than Google's
    kDifferentNew = 0x800,    // a new Google event unlike the new local one
    kLookupFails = 0x1000,    // the series look-up fails (not "not found")
    kSeriesDeleted = 0x2000,  // the series look-up finds the series deleted
    kOrphan = 0x4000,         // the load met an occurrence of a series Google does not list
    kGsdu = 0x8000,           // "GSDU"
    kHeld = 0x10000           // the stored record keeps what both sides held (as Google's copy stamped anew)
};

struct Expect {
    uint8_t local;
    uint8_t google;
    uint8_t record;
};

struct Row {
    const char* name;
    int32_t direction;
    int32_t conflicts;
    Local local;
    Google google;
    uint32_t extras;
    Expect after;
    // Local pairs after the run (the row's pair and any added from Google); -1 not checked.
    int pairs = -1;
    // The local event's subject after the run; null not checked.
    const char16_t* subject = nullptr;
    HRESULT result = S_OK;
};

constexpr int32_t k2Way = kDirectionTwoWay;
constexpr int32_t kToGoogle = kDirectionToGoogle;
constexpr int32_t kFromGoogle = kDirectionFromGoogle;
constexpr int32_t kFileWins = kConflictDataFileWins;
constexpr int32_t kGoogleWins = kConflictGoogleWins;
constexpr int32_t kNewer = kConflictNewerWins;
constexpr uint8_t Add = kSyncActionAdd;
constexpr uint8_t Upd = kSyncActionUpdate;
constexpr uint8_t Del = kSyncActionDelete;

// clang-format off
const Row kRows[] = {
    // ---- two-way, incremental
    {"edited locally: sent", k2Way, kNewer, Local::Edited, Google::None, 0, {0, Upd, Upd}, 1, u"Local edit"},
    {"edited on Google: taken", k2Way, kNewer, Local::Same, Google::Edited, 0, {Upd, 0, Upd}, 1, u"Google edit"},
    {"both edited, data file wins", k2Way, kFileWins, Local::Edited, Google::Edited, 0, {0, Upd, Upd}, 1, u"Local edit"},
    {"both edited, Google wins", k2Way, kGoogleWins, Local::Edited, Google::Edited, 0, {Upd, 0, Upd}, 1, u"Google edit"},
    {"both edited, Google's edit newer", k2Way, kNewer, Local::Edited, Google::Edited, 0, {Upd, 0, Upd}, 1, u"Google edit"},
    {"both edited, local edit newer", k2Way, kNewer, Local::Edited, Google::Edited, kLocalNewer, {0, Upd, Upd}, 1, u"Local edit"},
    // Google's copy holds what both held at the last run: only the data file changed what they share
    {"edited locally, stamped on Google: sent", k2Way, kNewer, Local::Edited, Google::Stamped, kHeld, {0, Upd, Upd}, 1, u"Local edit"},
    {"edited locally, stamped on Google, Google wins: sent", k2Way, kGoogleWins, Local::Edited, Google::Stamped, kHeld, {0, Upd, Upd}, 1, u"Local edit"},
    {"both edited, what both held kept: Google's edit newer", k2Way, kNewer, Local::Edited, Google::Edited, kHeld, {Upd, 0, Upd}, 1, u"Google edit"},
    {"edited locally, stamped on Google, recorded before what both held was kept", k2Way, kNewer, Local::Edited, Google::Stamped, 0, {Upd, 0, Upd}, 1, u"Meeting"},
    {"deleted locally", k2Way, kNewer, Local::Deleted, Google::None, 0, {0, Del, 0}},
    {"gone from the data file", k2Way, kNewer, Local::Missing, Google::None, 0, {0, Del, 0}, 1},
    {"deleted on Google", k2Way, kNewer, Local::Same, Google::Deleted, 0, {Del, 0, Del}},
    {"deleted on Google, edited locally: restored", k2Way, kNewer, Local::Edited, Google::Deleted, 0, {0, Upd, Upd}},
    {"deleted on both sides", k2Way, kNewer, Local::Deleted, Google::Deleted, 0, {0, 0, Upd}},
    {"known deleted on Google, edited locally: restored", k2Way, kNewer, Local::Edited, Google::None, kKnownDeleted, {0, Upd, Upd}},
    {"new locally", k2Way, kNewer, Local::New, Google::None, 0, {0, Add, 0}, 1},
    {"new on Google", k2Way, kNewer, Local::None, Google::New, 0, {Add, 0, Add}, 1},
    {"new on both sides and equal: bound", k2Way, kNewer, Local::New, Google::New, 0, {0, 0, Add}, 1},
    {"new on both sides, different: both kept", k2Way, kNewer, Local::New, Google::New, kDifferentNew, {0, Add, 0}, 2},
    {"new on both sides, binding off", k2Way, kNewer, Local::New, Google::New, kNoBind, {0, Add, 0}, 2},
    {"deleted locally, edited on Google", k2Way, kNewer, Local::Deleted, Google::Edited, 0, {0, Del, Upd}},
    {"deleted locally, known deleted on Google", k2Way, kNewer, Local::Deleted, Google::None, kKnownDeleted, {0, 0, 0}},
    {"deleted locally and known deleted, edited on Google", k2Way, kNewer, Local::Deleted, Google::Edited, kKnownDeleted, {0, 0, Upd}},
    // a deletion the record knew of is the run's own ("DOA", "DFA"), not the user's
    {"deleted on Google and known deleted: restored", k2Way, kNewer, Local::Same, Google::Deleted, kKnownDeleted, {0, Upd, Upd}},
    {"deleted on Google and known deleted, outside the window: kept", k2Way, kNewer, Local::Same, Google::Deleted, kOutside | kDoa | kKnownDeleted, {0, 0, Upd}},
    {"deleted on Google and known deleted, edited locally: restored", k2Way, kNewer, Local::Edited, Google::Deleted, kKnownDeleted, {0, Upd, Upd}},
    {"deleted on Google, excluded type kept", k2Way, kNewer, Local::Same, Google::Deleted, kExcluded, {0, 0, Upd}},
    {"deleted on Google and known deleted, excluded type kept", k2Way, kNewer, Local::Same, Google::Deleted, kExcluded | kKnownDeleted, {0, 0, Upd}},
    // ---- two-way, full
    {"full: nothing changed", k2Way, kNewer, Local::Same, Google::Same, kFull, {0, 0, 0}, 1},
    {"full: gone from Google, added again", k2Way, kNewer, Local::Same, Google::None, kFull, {0, Add, Add}, 1},
    {"full: edited on Google, data file wins keeps Google's edit", k2Way, kFileWins, Local::Same, Google::Edited, kFull, {Upd, 0, Upd}, 1, u"Google edit"},
    {"full: edited locally, Google wins keeps the local edit", k2Way, kGoogleWins, Local::Edited, Google::Same, kFull, {0, Upd, Upd}, 1, u"Local edit"},
    {"full: unreadable on Google, left alone", k2Way, kNewer, Local::Same, Google::Unreadable, kFull, {0, 0, 0}, 1},
    {"full: new on both sides and equal: bound", k2Way, kNewer, Local::New, Google::New, kFull, {0, 0, Add}, 1},
    {"full: deleted locally, gone from Google", k2Way, kNewer, Local::Deleted, Google::None, kFull, {0, 0, Del}},
    {"full: edited locally, gone from Google, added again", k2Way, kNewer, Local::Edited, Google::None, kFull, {0, Add, Add}, 1},
    {"full: edited on both sides, local edit newer", k2Way, kNewer, Local::Edited, Google::Edited, kFull | kLocalNewer, {0, Upd, Upd}, 1, u"Local edit"},
    {"deep full: series sent again", k2Way, kNewer, Local::Same, Google::Same, kFull | kDeep | kRecurring, {0, Upd, Upd}, 1},
    // ---- data file to Google
    {"to Google: Google-only event ignored", kToGoogle, kFileWins, Local::None, Google::New, 0, {}, 0},
    {"to Google: Google's edit left until a full run", kToGoogle, kFileWins, Local::Same, Google::Edited, 0, {0, 0, Upd}, 1, u"Meeting"},
    {"to Google: full run overwrites Google's edit", kToGoogle, kFileWins, Local::Same, Google::Edited, kFull, {0, Upd, Upd}, 1, u"Meeting"},
    {"to Google: local edit sent", kToGoogle, kFileWins, Local::Edited, Google::None, 0, {0, Upd, Upd}},
    {"to Google: deleted locally", kToGoogle, kFileWins, Local::Deleted, Google::None, 0, {0, Del, 0}},
    {"to Google: deleted on Google, unchanged locally", kToGoogle, kFileWins, Local::Same, Google::Deleted, 0, {0, 0, Upd}},
    {"to Google: full, gone from Google, restored", kToGoogle, kFileWins, Local::Same, Google::None, kFull, {0, Upd, 0}},
    {"to Google: full, edited, gone from Google, restored", kToGoogle, kFileWins, Local::Edited, Google::None, kFull, {0, Upd, Upd}},
    {"to Google: full, deleted locally, gone from Google", kToGoogle, kFileWins, Local::Deleted, Google::None, kFull, {0, 0, Upd}},
    {"to Google: deleted locally, known deleted on Google", kToGoogle, kFileWins, Local::Deleted, Google::None, kKnownDeleted, {0, 0, 0}},
    {"to Google: deleted on both sides", kToGoogle, kFileWins, Local::Deleted, Google::Deleted, 0, {0, 0, Upd}},
    {"to Google: edited, deleted on Google: restored", kToGoogle, kFileWins, Local::Edited, Google::Deleted, 0, {0, Upd, Upd}},
    {"to Google: full, deleted on Google, same content: marked deleted", kToGoogle, kFileWins, Local::Same, Google::Deleted, kFull, {0, 0, Upd}},
    {"to Google: deleted locally, edited on Google", kToGoogle, kFileWins, Local::Deleted, Google::Edited, 0, {0, Del, Upd}},
    {"to Google: deleted locally and known deleted, edited on Google", kToGoogle, kFileWins, Local::Deleted, Google::Edited, kKnownDeleted, {0, 0, Upd}},
    {"to Google: edited locally, unchanged on Google", kToGoogle, kFileWins, Local::Edited, Google::Same, 0, {0, Upd, Upd}},
    {"to Google: full, deep: series sent again", kToGoogle, kFileWins, Local::Same, Google::Same, kFull | kDeep | kRecurring, {0, Upd, Upd}, 1},
    // ---- Google to data file
    {"from Google: local edit neither sent nor undone", kFromGoogle, kGoogleWins, Local::Edited, Google::None, 0, {0, 0, 0}, 1, u"Local edit"},
    {"from Google: Google's edit taken", kFromGoogle, kGoogleWins, Local::Same, Google::Edited, 0, {Upd, 0, Upd}, 1, u"Google edit"},
    {"from Google: full, gone from Google, deleted locally", kFromGoogle, kGoogleWins, Local::Same, Google::None, kFull, {Del, 0, Del}},
    {"from Google: new on Google added", kFromGoogle, kGoogleWins, Local::None, Google::New, 0, {Add, 0, Add}, 1},
    {"from Google: new locally not sent", kFromGoogle, kGoogleWins, Local::New, Google::None, 0, {0, 0, 0}, 1},
    {"from Google: deleted on Google", kFromGoogle, kGoogleWins, Local::Same, Google::Deleted, 0, {Del, 0, Del}},
    {"from Google: deleted on both sides", kFromGoogle, kGoogleWins, Local::Deleted, Google::Deleted, 0, {0, 0, Upd}},
    {"from Google: both edited, Google's taken", kFromGoogle, kGoogleWins, Local::Edited, Google::Edited, 0, {Upd, 0, Upd}, 1, u"Google edit"},
    {"from Google: full, nothing changed", kFromGoogle, kGoogleWins, Local::Same, Google::Same, kFull, {0, 0, 0}, 1},
    {"from Google: full, local edit neither sent nor undone", kFromGoogle, kGoogleWins, Local::Edited, Google::Same, kFull, {0, 0, 0}, 1, u"Local edit"},
    // ---- filters
    {"DFA: excluded type deleted from Google", k2Way, kNewer, Local::Same, Google::None, kExcluded | kDfa, {0, Del, 0}},
    {"DFA off: excluded type left on Google", k2Way, kNewer, Local::Same, Google::None, kExcluded, {0, 0, 0}},
    {"DFA: known deleted on Google not deleted again", k2Way, kNewer, Local::Same, Google::None, kExcluded | kDfa | kKnownDeleted, {0, 0, 0}},
    {"DOA: outside the window deleted from Google", k2Way, kNewer, Local::Same, Google::None, kOutside | kDoa, {0, Del, 0}},
    {"DOA off: outside the window left", k2Way, kNewer, Local::Same, Google::None, kOutside, {0, 0, 0}},
    {"excluded new local event not sent", k2Way, kNewer, Local::New, Google::None, kExcluded, {}, 0},
    {"full: excluded event gone from Google not added again", k2Way, kNewer, Local::Same, Google::None, kFull | kExcluded, {0, 0, Del}},
    // a private event is one the filter leaves out, and Google's copy never changes it
    {"private edit kept from Google", k2Way, kNewer, Local::Edited, Google::None, kPrivate, {0, 0, 0}, 1, u"Local edit"},
    {"private event keeps its own against Google's edit", k2Way, kNewer, Local::Same, Google::Edited, kPrivate, {0, 0, Upd}, 1, u"Meeting"},
    {"private event kept though deleted on Google", k2Way, kNewer, Local::Same, Google::Deleted, kPrivate, {0, 0, Upd}, 1, u"Meeting"},
    {"full: private event kept though gone from Google", k2Way, kNewer, Local::Same, Google::None, kFull | kPrivate, {0, 0, Upd}, 1, u"Meeting"},
    {"DFA: private event's copy deleted from Google", k2Way, kNewer, Local::Edited, Google::Edited, kPrivate | kDfa, {0, Del, Upd}, 1, u"Local edit"},
    {"DFA: private event's copy known deleted left", k2Way, kNewer, Local::Edited, Google::None, kPrivate | kDfa | kKnownDeleted, {0, 0, 0}, 1},
    {"private event deleted locally: deleted on Google", k2Way, kNewer, Local::Deleted, Google::Same, kPrivate, {0, Del, 0}},
    {"to Google, DFA: private event's copy deleted from Google", kToGoogle, kFileWins, Local::Edited, Google::Same, kPrivate | kDfa, {0, Del, 0}, 1},
    {"from Google: private event keeps its own against Google's edit", kFromGoogle, kGoogleWins, Local::Same, Google::Edited, kPrivate, {0, 0, Upd}, 1, u"Meeting"},
    {"from Google: private event kept though deleted on Google", kFromGoogle, kGoogleWins, Local::Same, Google::Deleted, kPrivate, {0, 0, Upd}, 1, u"Meeting"},
    {"private new event left out", k2Way, kNewer, Local::New, Google::None, kPrivate, {}, 0},
    // ---- Google stamps its copy anew: the pair takes what a merge takes of it
    {"stamped on Google: nothing changes", k2Way, kNewer, Local::Same, Google::Stamped, 0, {0, 0, Upd}, 1, u"Meeting"},
    {"DFA: excluded, known deleted, back on Google: deleted again", k2Way, kNewer, Local::Same, Google::Stamped, kExcluded | kDfa | kKnownDeleted, {0, Del, Upd}, 1},
    {"full, DFA: excluded, known deleted, back on Google: deleted again", k2Way, kNewer, Local::Same, Google::Stamped, kFull | kExcluded | kDfa | kKnownDeleted, {0, Del, Upd}, 1},
    // ---- an occurrence changed on Google whose series must be looked up
    {"series look-up fails: the pass ends, the pair as it was", k2Way, kNewer, Local::Same, Google::OccurrenceOnly, kRecurring | kLookupFails, {0, 0, 0}, 1, nullptr, E_SERVICE_UNAVAILABLE},
    {"series not found: the pair as it was", k2Way, kNewer, Local::Same, Google::OccurrenceOnly, kRecurring, {0, 0, 0}, 1},
    {"series deleted on Google: deleted locally", k2Way, kNewer, Local::Same, Google::OccurrenceOnly, kRecurring | kSeriesDeleted, {Del, 0, 0}, 1},
    // ---- orphaned occurrences
    {"orphaned occurrence deleted on Google", k2Way, kNewer, Local::None, Google::None, kOrphan | kGsdu, {0, Del, 0}, 1},
    {"orphaned occurrence left without GSDU", k2Way, kNewer, Local::None, Google::None, kOrphan, {}, 0},
};
// clang-format on

// The check after sending: the row's Google side is Google's copy read again
// after the save, checked against the local pair the run decided on.
// clang-format off
const Row kCheckRows[] = {
    {"check: deleted on Google meanwhile", k2Way, kNewer, Local::Same, Google::Deleted, 0, {Del, 0, Del}},
    {"check: deleted on both sides", k2Way, kNewer, Local::Deleted, Google::Deleted, 0, {0, 0, Del}},
    {"check: known deleted, deleted on Google", k2Way, kNewer, Local::Same, Google::Deleted, kKnownDeleted, {0, 0, Upd}},
    {"check: edited on Google meanwhile", k2Way, kNewer, Local::Same, Google::Edited, 0, {Upd, 0, Upd}, 1, u"Google edit"},
    {"check: Google's copy as sent", k2Way, kNewer, Local::Same, Google::Same, 0, {0, 0, 0}, 1, u"Meeting"},
    {"check: private event kept though deleted on Google meanwhile", k2Way, kNewer, Local::Same, Google::Deleted, kPrivate, {0, 0, Upd}, 1, u"Meeting"},
    {"check to Google: deleted on Google meanwhile", kToGoogle, kFileWins, Local::Same, Google::Deleted, 0, {0, 0, Upd}},
    {"check to Google: deleted on both sides", kToGoogle, kFileWins, Local::Deleted, Google::Deleted, 0, {0, 0, Del}},
    {"check to Google: edited on Google meanwhile", kToGoogle, kFileWins, Local::Same, Google::Edited, 0, {0, 0, Upd}, 1, u"Meeting"},
    {"check from Google: deleted on Google meanwhile", kFromGoogle, kGoogleWins, Local::Same, Google::Deleted, 0, {Del, 0, Del}},
    {"check from Google: deleted on both sides", kFromGoogle, kGoogleWins, Local::Deleted, Google::Deleted, 0, {0, 0, Del}},
    {"check from Google: edited on Google meanwhile", kFromGoogle, kGoogleWins, Local::Same, Google::Edited, 0, {Upd, 0, Upd}, 1, u"Google edit"},
    {"check from Google: Google's copy as sent", kFromGoogle, kGoogleWins, Local::Same, Google::Same, 0, {0, 0, 0}, 1, u"Meeting"},
};
// clang-format on

std::unique_ptr<CEventObj> RowEvent(const Row& row, const char16_t* subject)
{
    auto event = MakeEvent(subject, (row.extras & kOutside) ? Day(2030, 3, 1, 9) : kRowStart);
    if (row.extras & kRecurring)
        MakeDaily(*event, 5);
    return event;
}

bool HasStoredRecord(Local local) { return local != Local::None && local != Local::New; }

// The row's Google event as the Google load hands it over.
std::unique_ptr<CSyncObj> GoogleRowPair(const Row& row)
{
    const bool edited = row.google == Google::Edited || row.google == Google::Stamped || row.google == Google::Deleted;
    const char16_t* subject = row.google == Google::Edited                                ? u"Google edit"
                              : row.google == Google::New && (row.extras & kDifferentNew) ? u"Other"
                                                                                          : u"Meeting";
    auto event = RowEvent(row, subject);
    // Google holds the type the data file sent
    if (row.extras & kExcluded)
        event->SetItemTypeName(nullptr, u"Excluded");
    const COleDateTime changed = edited ? kGoogleEdit : kStoredGoogle;
    event->SetModifiedTime(changed);
    if (row.google == Google::OccurrenceOnly) {
        // an override the local series cannot place
        CEventInstance moved;
        event->InsertInstance(Day(2030, 2, 20), moved);
    }
    auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 0, kGoogleId, std::move(event));
    pair->googleTime = DateTimeToFileTime(row.google == Google::New ? kGoogleEdit : changed);
    if (row.google == Google::Deleted)
        pair->googleState = kSyncStateDeleted;
    if (row.google == Google::OccurrenceOnly)
        pair->extraFlags |= kSyncExtraOccurrenceOnly;
    return pair;
}

void Prepare(EventsManager& m, const Row& row)
{
    m.SetDirection(row.direction);
    m.SetConflictMode(row.conflicts);
    m.SetFullSync((row.extras & kFull) ? 1 : 0);
    m.SetDeep((row.extras & kDeep) ? 1 : 0);
    m.SetBind((row.extras & kNoBind) ? 0 : 1);
    m.SetFilterDelete((row.extras & kDfa) ? 1 : 0);
    m.SetOutsideDelete((row.extras & kDoa) ? 1 : 0);
    m.SetIncludePrivate((row.extras & kPrivate) ? 0 : 1);
    if (row.extras & kOutside)
        m.SetRange(kRangeWindow, Day(2030, 1, 1), Day(2030, 2, 1));
    const FILETIME none{};
    const FILETIME synced = DateTimeToFileTime(kSyncTime);
    m.SetSyncTimes((row.extras & kFull) ? none : synced, (row.extras & kFull) ? none : synced);
    m.Google().lookupResult = (row.extras & kLookupFails)     ? E_SERVICE_UNAVAILABLE
                              : (row.extras & kSeriesDeleted) ? S_OK
                                                              : E_HTTP_NOT_FOUND;
    m.Google().seriesDeleted = (row.extras & kSeriesDeleted) != 0;

    if (HasStoredRecord(row.local)) {
        auto stored = std::make_unique<CBackupItem>();
        stored->recordId = kRecordId;
        stored->keyText = kKey;
        stored->googleId = kGoogleId;
        stored->localTime = DateTimeToFileTime(kStoredLocal);
        stored->googleTime = DateTimeToFileTime(kStoredGoogle);
        stored->itemFlags = (row.extras & kKnownDeleted) ? kSyncItemGoogleDeleted : 0;
        if (row.extras & kHeld) {
            Row held = row;
            held.google = Google::Stamped;
            stored->heldHash = m.HeldHashOf(*GoogleRowPair(held));
        }
        m.AddStored(std::move(stored));
    }

    std::vector<std::unique_ptr<CSyncObj>> google;
    if (row.google != Google::None && row.google != Google::Unreadable)
        google.push_back(GoogleRowPair(row));
    if (row.google == Google::Unreadable)
        m.Google().AddUnreadableId(kGoogleId);
    if (row.extras & kOrphan)
        m.Google().GetOrphanIds().push_back(kGoogleId);
    m.Google().SetDeleteOrphans((row.extras & kGsdu) ? 1 : 0);

    std::vector<std::unique_ptr<CSyncObj>> local;
    if (row.local != Local::None && row.local != Local::Missing) {
        const bool edited = row.local != Local::Same;
        auto event = RowEvent(row, row.local == Local::Edited ? u"Local edit" : u"Meeting");
        event->SetSyncKey(kKey);
        event->SetRecordId(kRecordId);
        event->SetModifiedTime(!edited ? kStoredLocal : (row.extras & kLocalNewer) ? kLocalEditLater : kLocalEdit);
        if (row.local == Local::Deleted)
            event->SetStateFlags(kStateDeleted);
        if (row.extras & kExcluded)
            event->SetItemTypeName(nullptr, u"Excluded");
        if (row.extras & kPrivate)
            event->SetThirdByte(2);
        auto pair = std::make_unique<CSyncObj>(kItemKindEvent, kRecordId, u"", std::move(event));
        pair->keyText = kKey;
        pair->localTime = DateTimeToFileTime(pair->GetItem()->GetModifiedTime());
        local.push_back(std::move(pair));
    }
    m.Load(std::move(google), std::move(local));
}

}  // namespace

void ExpectAfter(EventsManager& m, const Row& row)
{
    if (row.pairs >= 0) {
        EXPECT_EQ(static_cast<int>(m.GetLocalObjects().size()), row.pairs);
    }
    CSyncObj* pair = m.LocalByKey(kKey);
    if (!pair)
        pair = m.LocalByGoogleId(kGoogleId);
    if (row.pairs == 0) {
        EXPECT_EQ(pair, nullptr);
        return;
    }
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(+pair->localAction, +row.after.local);
    EXPECT_EQ(+pair->googleAction, +row.after.google);
    EXPECT_EQ(+pair->recordAction, +row.after.record);
    if (row.subject) {
        ASSERT_NE(pair->GetItem(), nullptr);
        EXPECT_EQ(WString(pair->GetItem()->GetSubject()), WString(row.subject));
    }
}

TEST(EventRules, CheckAfterSending)
{
    for (const Row& row : kCheckRows) {
        SCOPED_TRACE(row.name);
        EventsManager m;
        Row sent = row;
        sent.google = Google::None;
        Prepare(m, sent);
        std::vector<std::unique_ptr<CSyncObj>> google;
        google.push_back(GoogleRowPair(row));
        EXPECT_EQ(m.Verify(std::move(google)), row.result);
        ExpectAfter(m, row);
    }
}

TEST(EventRules, TableOfDecisions)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        EventsManager m;
        Prepare(m, row);
        EXPECT_EQ(m.Decide(), row.result);
        ExpectAfter(m, row);
    }
}

// Every row again with its local event private while "Private" is 0, and once
// more with Google's copy known deleted: no rule adds, restores or updates it
// on Google, also in the check after sending.
TEST(EventRules, PrivateEventIsNeverSentToGoogle)
{
    auto expectNothingSent = [](EventsManager& m) {
        for (const auto& pair : m.GetLocalObjects())
            EXPECT_TRUE(pair->googleAction != kSyncActionAdd && pair->googleAction != kSyncActionUpdate)
                << "Google action " << +pair->googleAction;
    };
    for (const uint32_t extra : {0u, static_cast<uint32_t>(kKnownDeleted)}) {
        for (const Row& row : kRows) {
            SCOPED_TRACE(testing::Message() << row.name << (extra ? ", known deleted" : ""));
            Row kept = row;
            kept.extras |= kPrivate | extra;
            EventsManager m;
            Prepare(m, kept);
            m.Decide();
            expectNothingSent(m);
        }
        for (const Row& row : kCheckRows) {
            SCOPED_TRACE(testing::Message() << row.name << (extra ? ", known deleted" : ""));
            Row kept = row;
            kept.extras |= kPrivate | extra;
            kept.google = Google::None;
            EventsManager m;
            Prepare(m, kept);
            std::vector<std::unique_ptr<CSyncObj>> google;
            google.push_back(GoogleRowPair(row));
            m.Verify(std::move(google));
            expectNothingSent(m);
        }
    }
}
