#pragma once

// The Google events store: one Google calendar as the Google side of an events
// run. It connects (calendar check, clock check, the time zone the events are
// sent with), and maps between the item model's events and Google's event
// JSON in both directions.
//
// Google's names and the computer's Windows zone meet in "tzi.ini" beside the
// worker library: section "TZName" takes an IANA name to a Windows zone key
// name, section "TZDefault" a Windows zone key name to a default IANA name.

#include "calendar/EventObj.h"
#include "calendar/SeriesClock.h"
#include "framework/ParserJSON.h"
#include "google/EventMembers.h"
#include "platform/IniFile.h"
#include "stores/SyncStorageGoogle.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class CEventInstance;
class CWriterJSON;
class IcalParsedTexts;

// Extra flags: Google moved the start of what it was sent.
inline constexpr uint32_t kSyncExtraStartMoved = 0x2;

// Pass flags of the events store's save, beside those of the decision rules
// (kSyncPassSendSeries, kSyncPassOverridesOnly, kSyncPassResetRecurrence) and
// of every save (kSyncPassRestrictedSave, kSyncPassRequeued).
inline constexpr uint32_t kSyncPassOccurrencesAfterUpdate = 0x80000;  // an updated series sends its overrides
inline constexpr uint32_t kSyncPassNewSeries = 0x2000000;             // a series deleted and added anew
// Result flags of the events store's save.
inline constexpr uint32_t kSyncResultOccurrencesSent = 0x20000000;
inline constexpr uint32_t kSyncResultRestored = 0x50000000;

// Flags of an occurrence's synchronization record.
inline constexpr uint8_t kOccurrenceGuestsCanModify = 0x2;
inline constexpr uint8_t kOccurrenceGuestsCanInvite = 0x4;
inline constexpr uint8_t kOccurrenceGuestsCanSeeGuests = 0x8;
inline constexpr uint8_t kOccurrenceDeletedOnGoogle = 0x10;
inline constexpr uint8_t kOccurrenceOrganizerSelf = 0x20;
inline constexpr uint8_t kOccurrenceNotToSend = 0x80;

// A guest's copy of an event another calendar organizes, whose guests may not
// modify it: only the organizer may change its title, place, description and
// times on Google; its reminders, colour, show-time-as and private properties
// are the guest's own. Calendar API errors guide, 403 forbiddenForNonOrganizer:
// https://developers.google.com/calendar/api/guides/errors; events resource
// (organizer, guestsCanModify, reminders, extendedProperties.private):
// https://developers.google.com/calendar/api/v3/reference/events
inline bool IsGuestCopy(uint32_t itemFlags)
{
    return !(itemFlags & (kSyncItemOrganizerSelf | kSyncItemGuestsCanModify));
}

// Reminder methods of "GSRR" and "GSRS".
inline constexpr uint16_t kReminderPopup = 0x1;
inline constexpr uint16_t kReminderEmail = 0x10;
inline constexpr uint16_t kReminderSms = 0x100;

class CSyncStorageGoogleEvents : public CSyncStorageGoogle, public ISyncEventsStore {
public:
    using ReminderList = CEventObj::ReminderList;

    static constexpr const char16_t* kTziFileName = u"tzi.ini";
    static constexpr const char16_t* kZoneNamesSection = u"TZName";
    static constexpr const char16_t* kZoneDefaultsSection = u"TZDefault";
    // Google's "created" when it does not know the creation time.
    static constexpr const char16_t* kUnknownCreatedTime = u"1900-01-01T12:00:00.000Z";
    // Google keeps at most five reminder overrides, each at most four weeks ahead.
    static constexpr size_t kMaxReminderOverrides = 5;
    static constexpr int kMaxReminderMinutes = 40320;
    // A clock further off Google's than this many minutes refuses the run.
    static constexpr int kMaxClockSkewMinutes = 10;

    // Google's kind of bounds of an event or occurrence and the zone of each.
    struct BoundsForm {
        bool dates = false;       // "date" bounds, else "dateTime"
        bool zonesKnown = false;  // the zones below are Google's
        // "timeZone" of start and end as an index of the store's zone names; 0 none
        uint16_t startZone = 0;
        uint16_t endZone = 0;
    };
    // What a patch keeps of Google's own form of an event where the data file
    // holds less: its bounds and the reminders with their methods.
    struct GoogleForm {
        struct Reminder {
            uint16_t minutes = 0;
            uint16_t method = 0;  // kReminderPopup, kReminderEmail or kReminderSms
        };
        bool known = false;
        BoundsForm bounds;
        bool useDefault = false;
        // the first kMaxReminderOverrides Google gives
        uint8_t reminderCount = 0;
        Reminder reminders[kMaxReminderOverrides];
    };
    // Google's copy of an event read in this run (loaded or read for a patch),
    // by Google id: its form, and for a timed series the zone its rule is
    // expanded in (its start's "timeZone"), which need not be the computer's.
    struct GoogleCopy {
        GoogleForm form;
        WString zone;
        // The first occurrence's start here, as a load of a timed series reads
        // it, for its occurrences read alone; 0.0 for any other event.
        COleDateTime firstStart{};
        // The series' clock last worked out, and the reading of the computer's
        // zone it was worked out from: each occurrence of a load asks for it.
        mutable SeriesClock clock{};
        mutable uint64_t clockZoneRead = 0;
        // Read from Google, or sent there with a zone: not a read that failed.
        bool Known() const { return form.known || !zone.empty(); }
    };
    // Google's copy of an occurrence read as the data file holds it: an
    // override (occurrence) of a series (the run's load of it, or a copy of
    // the pair's own series), and Google's form of its bounds, which an
    // exception may hold otherwise than its series (moved to another zone on
    // Google). None (null series): nothing to compare with, and the
    // occurrence goes whole.
    struct OccurrenceCopy {
        const CEventObj* series = nullptr;
        const CEventInstance* occurrence = nullptr;
        BoundsForm bounds;
    };

    CSyncStorageGoogleEvents(int32_t itemKind, const CGoogleAccountInfo& account, CServiceGCal* service);
    ~CSyncStorageGoogleEvents() override;

    // The calendar of the account record becomes the store's list; 0.
    HRESULT Initialize() override;
    // The base options and the events store's own, and the "RD1-" report line; 0.
    HRESULT LoadOptions() override;
    // tzi.ini, the computer's zone, the calendar's name and Google's clock; 0
    // or a failure code (2 without tzi.ini, E_SYSTEM_TIME_INVALID for a clock
    // more than ten minutes off).
    HRESULT Connect() override;
    // Settles the zone sent with timed events from the account's zone, the
    // calendar's zone or the "TZDefault" row of the computer's zone.
    void ChooseTimeZone();

    // ---- the change probe and the loads
    // changed = 0 only when Google proves that nothing changed since the last run.
    HRESULT HasChanges(int32_t kind, int32_t& changed) override;
    // The calendar's events as pairs handed to the run; ended series are deleted ones.
    HRESULT LoadItems(int32_t kind) override;
    // The pair's event as both sides hold it at the end of the run, with
    // Google's form of it as this run knows it, else as the last run kept it.
    bool WriteHeldCopy(const CSyncObj& local, std::string_view before, CByteStream& out) const override;
    // The verify reload: changed = 1 when Google holds a change the pairs do not explain.
    HRESULT LoadChangedSince(int32_t kind, int32_t& changed) override;
    // The pair's event again by its Google id and, for a series, its occurrences by its iCalendar UID.
    HRESULT FindByUid(CSyncObj& object, int32_t includeDeleted, uint32_t& status) override;
    // b's occurrence dates missing in a become overrides of a when both recur alike; 1 when any was added.
    int MergeExceptionDates(CEventObj& a, const CEventObj& b) override;
    // The paged load itself; a time Google no longer keeps changes since loads the calendar whole.
    HRESULT LoadEvents();
    // The load's walk over the events changed since since (nullptr: all),
    // counting the pages read; reference takes the last page's time reference.
    HRESULT LoadEventsSince(const FILETIME* since, FILETIME& reference, int& pages);
    // What a load gathers over its pages for after the last one.
    struct EventsLoad {
        // Occurrences whose series is not read yet wait for the last page: it
        // may come on any page. Each waits as its text.
        std::vector<std::string> occurrences;
        std::unordered_set<WString> waiting;  // the series ids of those
        std::unordered_set<WString> failedIds;
        // A list of changes brings a changed series without the exceptions that
        // did not change themselves; such a series, unless made within the list,
        // is read whole after the walk, or a merge would take it for a series
        // without exceptions.
        std::vector<std::pair<CSyncObj*, WString>> partialSeries;
        // A whole load in a run that is not a full one (a last run too far
        // back, or a time Google no longer keeps changes since): the time the
        // list of changes would have started from. A series unchanged since
        // then whose exceptions changed (seriesOfChanges) becomes what that
        // list would have brought: a record of its changed exceptions alone.
        const FILETIME* changesFrom = nullptr;
        std::unordered_set<CSyncObj*> seriesOfChanges;
        // The series ids the list told gone (cancelled, and no pair of the
        // data file's), and in a list of changes those Google was asked of,
        // each true when Google holds no live series under it.
        std::unordered_map<WString, bool> seriesGone;
        // The occurrences the data file holds alone (the sync state's pairs
        // of occurrence ids), by their series' ids; read at the first live
        // series. A series listed now takes them as its exceptions, read
        // whole with it, and their single events leave (joining).
        std::optional<std::unordered_multimap<WString, WString>> heldAlone;
        std::vector<CSyncObj*> joining;
    };
    // One listed page's items into pairs for the run, its occurrences kept for FinishLoad.
    HRESULT ReadLoadPage(JsonHandle page, const FILETIME* since, EventsLoad& load);
    // After the last page: the partial series read whole, the occurrences into their series.
    HRESULT FinishLoad(EventsLoad& load, const FILETIME* since);
    // Whether the data file holds an occurrence of the series alone.
    bool HoldsOccurrenceAlone(const WString& seriesId, EventsLoad& load);
    // The occurrences the data file holds alone of the series joining: each
    // a deletion of its single event, its occurrence now the series'.
    HRESULT LeaveJoinedOccurrences(EventsLoad& load);
    // Fetches one event and logs it (the diagnosis of a failed change).
    HRESULT GetEvent(const std::string& id, uint32_t* status);
    // How the run's summary names an entry: its "summary" and the day it
    // starts (an occurrence's original start when its own is unreadable).
    static ItemNote NoteOfEntry(JsonHandle item, ItemNoteReason reason);

    // ---- the change requests; each writes the HTTP status of its last attempt to status
    // Sends the event under the id ClientEventId gives, so that a repeated insert
    // (a retry after a lost reply, or a later run re-sending one never recorded)
    // finds the event the first one made instead of adding a second.
    HRESULT InsertEvent(CSyncObj& object, uint32_t* status = nullptr);
    // The id an insert of the pair's local item sends: base32hex of a hash of this
    // data file's account key, the calendar, the item's record id and key, and the
    // candidate number (a deleted event's id is spent; the next candidate follows).
    // "" for an item without a key or past the last candidate: Google then chooses.
    std::string ClientEventId(const CSyncObj& object, int candidate) const override;
    // A guest's copy (IsGuestCopy) sends only what is the guest's own and comes
    // back whole: when it does not hold the local title, place, description
    // or times, or Google refuses them (403 forbiddenForNonOrganizer, for a
    // copy the pair did not know as a guest's), the organizer's version is
    // taken back (TakeOrganizersVersion), and the pair's Google action is then
    // none. A copy the reply shows as no guest's after all is sent whole. A
    // birthday or an event from Gmail is handled alike: what Google takes of
    // it goes, and Google's version of the rest comes back. sent: whether the
    // patch named a change.
    HRESULT UpdateEvent(CSyncObj& object, int restore, uint32_t* status = nullptr, bool* sent = nullptr);
    // What Google's copy of a guest's event held of the organizer's members.
    enum class OrganizersVersion : uint8_t {
        AsSent,        // what was sent: nothing taken back
        TakenBack,     // the organizer's: taken back
        TakenBackOwn,  // the organizer's, taken back; the guest's own members differ from Google's too
    };
    // Google kept the organizer's version of the members only the organizer
    // may change: the pair's event takes them from Google's copy, keeps its
    // own reminders, show-time-as, type and tags, and the run's summary names
    // it (SyncOutcome::OrganizersVersion).
    HRESULT TakeOrganizersVersion(CSyncObj& object, OrganizersVersion& found, uint32_t* status);
    // The organizer's version taken back, or Google's of the members (body
    // members) it takes no change of: the pair's outcome, and the run's
    // summary names the event.
    void NameOrganizersVersion(CSyncObj& object, const WString& title, const COleDateTime& first, uint32_t members);
    // The reply of an update holds the sent event's members that only the organizer may change.
    bool ReplyHoldsOrganizerMembers(const CSyncObj& object, const std::string& reply);
    // Of an event of those item flags, what Google takes no change of in a
    // patch (RefusedEventMembers: of a guest's copy what only the organizer
    // may change), and what it takes of the user's own, the same on both sides.
    bool SameRefusedMembers(uint32_t itemFlags, const EventSide& ours, const EventSide& theirs, bool occurrence) const;
    bool SameTakenMembers(uint32_t itemFlags, const EventSide& ours, const EventSide& theirs, bool occurrence) const;
    // A birthday or an event from Gmail brought back takes Google's version of
    // what Google takes no change of (TakeOrganizersVersion). One Google no
    // longer has is decided again (TakeGoneOnRestore), and a meeting only its
    // organizer may bring back follows the deletion (FollowDeletionOnGoogle):
    // E_UNUSABLE_DATA.
    HRESULT RestoreDeletedEvent(CSyncObj& object, CEventInstance* occurrence, uint32_t* status = nullptr);
    HRESULT DeleteEvent(CSyncObj& object, uint32_t* status = nullptr);
    // The patch names only what the occurrence holds otherwise than Google's
    // copy of it (OccurrenceCopyOf), in Google's form of it; with compare
    // false (a series this run just sent whole) it goes whole, with no copy
    // read. For a guest's copy (IsGuestCopy) what only the organizer may
    // change is taken from Google's copy where the local one differs
    // (TakeOrganizersOccurrence), and only what is the guest's own goes,
    // when it differs; a copy the pair did not know as a guest's is handled
    // so once Google refuses it (403 forbiddenForNonOrganizer). sent: whether
    // a request changed Google's occurrence.
    HRESULT UpdateInstanceShort(CSyncObj& object, CEventInstance& occurrence, uint32_t* status = nullptr,
                                bool* sent = nullptr, bool compare = true);
    // Google's copy of the pair's occurrence: the exception this run's load
    // of the series lists, unless the run changed the series on Google
    // since, else one read of the occurrence into read. None when Google
    // holds it cancelled or does not know it (the patch finds out). A read
    // that fails is reported and given back: the change waits for the next run.
    HRESULT OccurrenceCopyOf(CSyncObj& object, const CEventInstance& occurrence, CSyncObj& read, OccurrenceCopy& copy,
                             uint32_t* status);
    // A skipped occurrence goes, a guest's too; should Google refuse it (403
    // forbiddenForNonOrganizer), Google's occurrence is taken back (sent false).
    // Not found or gone is done, unless the series itself is no longer on
    // Google (SeriesGone): then E_HTTP_GONE.
    HRESULT DeleteInstance(CSyncObj& object, CEventInstance& occurrence, uint32_t* status = nullptr,
                           bool* sent = nullptr);
    // Google no longer holds the pair's series (404, 410 or cancelled): S_OK
    // with gone set; a read that fails is reported and given back.
    HRESULT SeriesGone(CSyncObj& object, bool& gone, uint32_t* status);
    // Google's copy of the pair's occurrence (an events request's reply), read
    // as an override (theirs) of a copy of the pair's series; false for one
    // that cannot be read or is cancelled.
    bool ReadOccurrenceCopy(const CSyncObj& object, const CEventInstance& local, const std::string& reply,
                            CSyncObj& copy, CEventInstance*& theirs);
    // Google's occurrence (theirs, of the series copy) holds another title,
    // place, description or times than the local one, or the local one is
    // skipped: the local occurrence takes Google's, keeps its own members (a
    // skipped one takes Google's), and the run's summary names the series
    // (SyncOutcome::OrganizersVersion).
    void TakeOrganizersOccurrence(CSyncObj& object, CEventInstance& occurrence, const CEventObj& copy,
                                  const CEventInstance& theirs);
    // One request per changed occurrence of the pair's series; asSent: Google
    // holds the series as this run just sent it (an insert), and each
    // occurrence goes whole.
    HRESULT SendInstanceChanges(SYNC_STATISTICS* stats, CSyncObj& object, uint32_t* status = nullptr,
                                bool asSent = false);
    // Google's sequence number of the event or occurrence.
    HRESULT GetSequence(CSyncObj& object, const CEventInstance* occurrence, int32_t& sequence);
    // After a sequence conflict: takes Google's number and writes the body again with it.
    HRESULT FixSequence(CSyncObj& object, CEventInstance* occurrence, std::string& body);
    // PATCHes body to url; answered with a sequence conflict, the body takes
    // Google's number and goes once more (retried). The last attempt's result
    // is in reply.result; the step gives S_OK or FixSequence's failure.
    HRESULT PatchWithSequenceFix(CSyncObj& object, CEventInstance* occurrence, const std::string& url,
                                 std::string& body, HttpReply& reply, uint32_t* status, bool* retried = nullptr);

    // ---- saving
    HRESULT SaveStandard(SYNC_STATISTICS& stats) override;
    // Batch requests are not sent [E_NOT_IMPLEMENTED].
    HRESULT SaveBatch(SYNC_STATISTICS& stats) override;
    // The pair's Google action in either save pass: its requests, counted by outcome.
    HRESULT SaveEventPair(SYNC_STATISTICS& stats, CSyncObj& object);
    // Of an event Google deleted whose kind takes no change of its status (a
    // birthday), nothing can bring it back: nothing is sent, the local copy
    // follows the deletion (TakeStaysDeleted) and the run's summary names it.
    // False for an event Google brings back by its status.
    bool LeaveDeletedOnGoogle(CSyncObj& object);
    // Nothing is sent of the event Google holds deleted, the local copy follows
    // the deletion, and the run's summary names it for that reason.
    void FollowDeletionOnGoogle(CSyncObj& object, ItemNoteReason reason);

    // ---- event JSON written (the compact layout)
    // What a request body of the pair's event names, decided before it is
    // written: every member for an insert; for a patch (events.patch) those
    // the event's type lets Google take, with guestOwn only those a guest's
    // copy takes (IsGuestCopy), and, given Google's copy (GoogleCopyOf), only
    // those the item holds otherwise than the copy read as the data file holds
    // it (kEventMembers), each in Google's own form where it has one (the zone
    // of a timed bound, a date or a date-time, a reminder's method, the
    // calendar's default reminders); a restore names the event's status too.
    struct EventBody {
        uint32_t members = kBodyAll;
        bool patch = false;
        // Google's copy the patch names the differences from, and Google's
        // form of it, until the request goes; null: none.
        const CSyncObj* copy = nullptr;
        const GoogleForm* form = nullptr;
        // The zone a timed series' bounds go in, and whether they go in
        // Google's zones of them: a series keeps Google's clock, as a single
        // event keeps its zone.
        WString seriesZone;
        bool googleZones = false;
        // The bounds go as dates (else as date-times), and Google holds
        // dates now as far as the run knows: where the two differ the kind
        // changes, and the zone Google held goes.
        bool dates = false;
        bool googleDates = false;
    };
    EventBody PlanEventBody(const CSyncObj& object, bool patch = false, bool guestOwn = false,
                            const CSyncObj* copy = nullptr) const;
    // The body itself, which may name the event's id; an emptied member as
    // null in a patch.
    HRESULT EventToJson(const CSyncObj& object, const EventBody& plan, std::string& body,
                        const std::string* insertId = nullptr) const;
    // The pair as the body decided sends it: the kind of bounds the body
    // gives them, Google's where the times go unnamed, a series' own kind
    // where its rule goes, and the
    // skips a rule of the data file's alone cancels anew (ReopenSkips).
    void TakeEventBody(CSyncObj& object, const EventBody& plan) const;
    // Google took the body: a timed series whose rule went runs on the clock
    // of the zone it went with.
    void TakeSentSeries(const CSyncObj& object, const EventBody& plan);
    // The three above in one for a request of the pair's event.
    HRESULT ComposeEventBody(CSyncObj& object, EventBody& plan, std::string& body, const std::string* insertId,
                             bool patch, bool guestOwn = false, const CSyncObj* copy = nullptr);
    // The body of an occurrence request of the pair's series; with patch, as an
    // update's; with guestOwn as well, only what a guest's copy takes. Given
    // Google's copy of the occurrence, a patch names only the members the
    // occurrence holds otherwise, new times in the kind and zones of Google's.
    HRESULT InstanceToJson(const CSyncObj& object, const CEventInstance& occurrence, std::string& body,
                           bool patch = false, bool guestOwn = false, const OccurrenceCopy* copy = nullptr) const;
    // The "reminders" member into the open object; 0. A patch's replaces the
    // overrides Google holds; given Google's form of them, a lead Google has
    // keeps its method, and the calendar's default leads go as its default.
    HRESULT WriteReminders(const CEventObj& event, CWriterJSON& writer, bool patch = false,
                           const GoogleForm* form = nullptr) const;

    // ---- event JSON read
    // A whole event into the pair and its event: 0, E_MISSING_MEMBER or
    // E_RECURRENCE_UNREADABLE. A cancelled one marks the pair deleted, and
    // only with readCancelled is the rest of it read too.
    HRESULT JsonToEvent(CSyncObj& object, JsonHandle item, bool readCancelled = false);
    // An event's "start", "end" and "recurrence" into the pair's event (item
    // names the event in the log), kept as Google's copy of this run.
    HRESULT ReadEventTimes(CSyncObj& object, CEventObj& event, JsonHandle item, JsonHandle startObject,
                           JsonHandle endObject, JsonHandle recurrence);
    // An occurrence into its series' event (series given) or into the caller's
    // override (no series): 0, E_UNUSABLE_DATA (the occurrence does not fit
    // its series) or E_MISSING_MEMBER. With a series, occurrence is set to the
    // override that took the occurrence.
    HRESULT MergeJsonIntoEvent(CSyncObj* series, JsonHandle item, CEventInstance*& occurrence);
    HRESULT ReadExtendedProperties(CSyncObj& object, CEventInstance* occurrence, JsonHandle properties);
    HRESULT ReadCustomProperties(CSyncObj& object, CEventInstance* occurrence, JsonHandle properties,
                                 const char* group);
    HRESULT ReadReminders(CSyncObj& object, JsonHandle reminders);
    void ApplyReminders(CSyncObj& object, int on, const ReminderList& leads);
    // After an insert or update: whether Google moved the start it was sent.
    void CheckReplyStartTime(CSyncObj& object, const CEventInstance* occurrence, JsonHandle reply);

    // ---- Google's copy of an event, as this run knows it
    const GoogleCopy* FindGoogleCopy(WStringView googleId) const;
    // Google's copy of the pair's event to compare an update with: the pair
    // this run loaded when it holds the whole event, else one read from Google
    // now (held until the next is read), a deleted one too. Null with S_OK
    // when Google has none to compare with (not found there, or unreadable),
    // and the update then names every member. A failed read is reported (the
    // pair keeps its change for the next run) and given back.
    HRESULT GoogleCopyOf(CSyncObj& object, const CSyncObj*& copy, uint32_t* status = nullptr);
    // The instant Google gives an occurrence of a timed series (the id suffix and
    // "originalStartTime"): its day on the series' own clock, at the series' time
    // of day there. False when the series' zone is not known.
    bool OriginalStartUtc(const CSyncObj& object, const CEventObj& event, const COleDateTime& date,
                          COleDateTime& utc) const;
    // The local day of the series' occurrence that Google names by that instant.
    bool OccurrenceDateOf(const CSyncObj& object, const CEventObj& event, const COleDateTime& originalUtc,
                          COleDateTime& date) const;
    // The same for an occurrence read without its series (an occurrence-only
    // pair): the day a load of the whole series gives it, its series read
    // from Google once a run for it.
    bool OccurrenceDateAlone(CSyncObj& occurrences, const COleDateTime& originalUtc, COleDateTime& date);
    // Google names an exception by the instant its occurrence had
    // ("originalStartTime"): the occurrence of the series on that local day
    // starts at that instant, on the series' clock when its zone is known,
    // else on the computer's. originalUtc: the instant in UTC, null for a date.
    bool NamesOccurrence(const CSyncObj& object, const CEventObj& event, const COleDateTime& date, bool originalIsDate,
                         const COleDateTime& originalStart, const COleDateTime* originalUtc) const;

    // ---- state
    const WString& GetTziPath() const { return tziPath_; }
    const WString& GetLocalZone() const { return localZone_; }
    // The IANA name sent as "timeZone" with timed starts and ends.
    const WString& GetChosenZone() const { return chosenZone_; }
    const WString& GetUserZone() const { return userZone_; }
    const WString& GetCalendarZone() const { return calendarZone_; }
    void SetCalendarZone(WStringView zone) { calendarZone_.assign(zone); }
    const ReminderList& GetDefaultReminders() const { return defaultReminders_; }
    void SetDefaultReminders(const ReminderList& leads) { defaultReminders_ = leads; }
    std::vector<WString>& GetOrphanIds() override { return orphanIds_; }
    const WString& GetAccessRole() const { return accessRole_; }
    void SetAccessRole(WStringView role) { accessRole_.assign(role); }

    int32_t GetGsbn() const { return gsbn_; }
    int32_t GetGsdr() const { return gsdr_; }
    int32_t GetMarkOccurrenceOnlyRecurring() const { return gsrf_; }
    int32_t GetTolerateBadOccurrenceRequest() const { return gsie400_; }
    int32_t GetSendColors() const { return gscc_; }
    int32_t GetDeleteOrphans() const override { return gsdu_; }
    uint16_t GetReminderMethodsRead() const override { return gsrr_; }
    uint16_t GetReminderMethodsWritten() const override { return gsrs_; }
    bool CarriesHiddenFlag() const override { return GetHiddenFlag() != 0; }
    bool SeriesZone(CSyncObj& object, bool fetch, WString& zone) override;
    WString CalendarZone() const override { return userZone_; }

protected:
    // The Windows zone key name "TZName" gives an IANA name; false when none.
    bool LookupZoneName(WStringView ianaName, WString& windowsZone) const;
    // "TZ-W-" and the Windows zone when the IANA name maps to one, else a warning.
    bool LogZoneMapping(WStringView ianaName, WString& windowsZone) const;
    // The default item type's event for a new pair.
    std::unique_ptr<CEventObj> NewEventItem() const;
    // The events URL with the query of a list: page size, changes since a time, deletions, selectors.
    std::string ListUrl(const FILETIME* updatedMin, const char* itemFields) const;
    // The Google id of an event, or of an occurrence of it: the event's id, "_"
    // and the occurrence's original start as a date or a UTC date-time.
    std::string EventId(const CSyncObj& object, const CEventInstance* occurrence) const;
    std::string EventUrl(const CSyncObj& object, const CEventInstance* occurrence) const;
    // A loaded pair to the run, with its "READ" line; a pair the run
    // refuses as having no stored record is dropped. taken: the pair the run holds.
    HRESULT AddLoaded(std::unique_ptr<CSyncObj>& pair, CSyncObj** taken);
    // A listed occurrence into its series loaded in this run.
    void MergeLoadedOccurrence(CSyncObj& series, JsonHandle item, const FILETIME* since, EventsLoad& load);
    // An occurrence the calendar holds without its series: an attendee invited
    // to that one occurrence of another calendar's series, or kept on it when
    // the series left the calendar. Google lists it with its "recurringEventId"
    // and "originalStartTime" and no series to join
    // (https://developers.google.com/calendar/api/v3/reference/events), and it
    // comes into the data file as the single event the user sees on Google,
    // paired by the occurrence's own id ("<series id>_<original start>"), which
    // its changes go back to. Whether the occurrence of the series id
    // (seriesId) and id stands alone: a whole list (since null) holds no such
    // series; a list of changes asks the data file's pairs, then Google.
    bool StandsAlone(const WString& seriesId, const WString& id, const FILETIME* since, EventsLoad& load);
    // Such an occurrence read as a single event into a pair for the run.
    HRESULT ReadAloneOccurrence(JsonHandle item, const FILETIME* since);
    // The occurrences of every page, once the last page is read, into their
    // series; those of the series read whole (complete) are left out.
    HRESULT AttachOccurrences(EventsLoad& load, const std::unordered_set<WString>& complete, const FILETIME* since);
    // A whole load's unchanged series whose exceptions changed: each keeps
    // only those, as an occurrence-only record of the changes since changesFrom.
    static void KeepChangedExceptions(const EventsLoad& load);
    // Every exception Google holds of the series, by its iCalendar UID, into its event.
    HRESULT ReadSeriesOccurrences(CSyncObj& object, const WString& uid, bool includeDeleted, uint32_t& status);
    // The leads of Google's reminder entries whose method is in the mask, ascending without duplicates.
    static ReminderList ReadReminderLeads(JsonHandle entries, uint16_t methods);
    // The page's own members: access role, time reference, zone, default reminders.
    HRESULT ReadPageHeader(JsonHandle page, const COleDateTime& serverTime, FILETIME& reference, bool verifying);
    // One page of a listing (the load's or, verifying, the reload's after changes
    // were sent): fetched, parsed and its header read; S_OK or the load's result.
    HRESULT ReadListPage(const std::string& url, bool verifying, CParserJSON& parser, JsonHandle& page,
                         FILETIME& reference);
    // The reply of an insert, update or restore into the pair.
    HRESULT ReadEventReply(CSyncObj& object, const std::string& reply, bool insert);
    // After a 409 for an insert under id: an event Google holds under it and has
    // not deleted is the insert's own, and takes what the item holds now (the
    // pair keeps its id); a deleted or missing one leaves the pair without one.
    // S_FALSE: the event was made after the last recorded synchronization (or
    // the begin of a run before any) and deleted since, so it is the insert of
    // a run that ended before it recorded it, and the user's deletion holds.
    HRESULT AdoptExistingEvent(CSyncObj& object, const std::string& id, uint32_t* status);

    int32_t gsbn_ = 0;
    int32_t gsdr_ = 1;
    int32_t gsrf_ = 1;
    int32_t gsie400_ = 0;
    int32_t gscc_ = 0;
    int32_t gsdu_ = 0;
    int32_t gstr_ = 1;
    int32_t gsto_ = 1;
    uint16_t gsrr_ = kReminderPopup | kReminderEmail | kReminderSms;
    uint16_t gsrs_ = kReminderPopup;
    WString tziPath_;
    WString localZone_;
    WString chosenZone_;
    WString userZone_;
    WString calendarZone_;
    std::vector<WString> orphanIds_;
    ReminderList defaultReminders_;
    WString accessRole_;
    platform::IniFile tzi_;
    // During a load: its rule texts, each parsed once.
    IcalParsedTexts* parsedRules_ = nullptr;
    // Google's copies read in this run, by Google id: series, copies read or
    // sent alone; a load's other events keep theirs in their pair
    // (CSyncObj::googleForm), a calendar's events sharing a few forms.
    struct CopyIdHash {
        using is_transparent = void;
        size_t operator()(WStringView id) const { return std::hash<WStringView>{}(id); }
    };
    std::unordered_map<WString, GoogleCopy, CopyIdHash, std::equal_to<>> googleCopies_;
    std::deque<GoogleCopy> sharedCopies_;
    std::unordered_map<std::string, uint32_t> sharedCopyIndex_;
    // The pair a load is reading.
    const CSyncObj* loadingPair_ = nullptr;
    // The index (from 1) of form among sharedCopies_, added when new.
    uint32_t ShareForm(const GoogleForm& form);
    // The run's copy of id to change: the memo's own, made from the load's when none.
    GoogleCopy& HeldGoogleCopy(const WString& id);
    // The zone names of their forms: a calendar's events share a few.
    std::vector<std::string> zoneNames_;
    // The copy last read for an update, whose pair the run did not load.
    std::unique_ptr<CSyncObj> readCopy_;
    // The events this run changed on Google: a copy read before is Google's no longer.
    std::unordered_set<WString> changedIds_;
    // The series an occurrence the data file held alone joined in this run:
    // the check after sending reads that occurrence as the series' exception.
    std::unordered_set<WString> joinedSeries_;
    // A change of the pair's event went through.
    void ChangedOnGoogle(const CSyncObj& object);
    // The calendar's default reminders in Google's form.
    GoogleForm defaultForm_;
    void RememberGoogleCopy(CSyncObj& object, const WString& id, JsonHandle item);
    // The index in zoneNames_ of a bound's "timeZone"; 0 for none.
    uint16_t ZoneIndex(JsonHandle bound);
    uint16_t ZoneIndexOf(std::string_view zone);
    // Google's form of the bounds start and end as read.
    BoundsForm ReadBoundsForm(JsonHandle start, JsonHandle end, bool dates);
    // The zone name of an index ("" for none); null for one not kept.
    const std::string* ZoneName(uint16_t index) const;
    // What the rules of the members take from this run.
    EventMemberTerms MemberTerms() const;
    // The members of a patch of the pair's event whose value the item holds
    // otherwise than Google's copy (copy) as the data file reads it.
    uint32_t ChangedMembers(const CSyncObj& object, const CSyncObj& copy) const;
    // The same for an occurrence of the pair's series.
    uint32_t ChangedOccurrenceMembers(const CSyncObj& object, const CEventInstance& occurrence,
                                      const OccurrenceCopy& copy) const;
    // "start" and "end" of a patch in Google's form of them: as dates or
    // date-times (BoundsGoAsDates), each with the member of the other kind
    // cleared, as Google merges a patch's objects into what it holds; its
    // zone of each, in which the instants are given; zone where Google's
    // zones are not known or its bounds were dates.
    HRESULT WriteBoundsAsGoogle(CWriterJSON& writer, const COleDateTime& start, const COleDateTime& end, bool dates,
                                const BoundsForm& form, const std::string& zone) const;
    // The forms of the bounds of the occurrences this run read, by series id
    // and the occurrence's day here, the latest read of a day last.
    struct OccurrenceForm {
        COleDateTime date;
        BoundsForm bounds;
    };
    std::unordered_map<WString, std::vector<OccurrenceForm>, CopyIdHash, std::equal_to<>> occurrenceForms_;
    void RememberOccurrenceForm(WStringView seriesId, const COleDateTime& date, JsonHandle start, JsonHandle end,
                                bool dates);
    // bounds stay as they are when the run read no such occurrence.
    void FindOccurrenceForm(WStringView seriesId, const COleDateTime& date, BoundsForm& bounds) const;
    // The reminders Google gives (an event's "reminders" or the calendar's
    // "defaultReminders" entries) into form.
    static void ReadReminderForm(JsonHandle entries, GoogleForm& form);
    // The whole copy of the pair's event read from Google now into readCopy_.
    // A failure is given back as it is, for the caller to report or not;
    // E_RECURRENCE_UNREADABLE for a series the data file cannot hold, which
    // then stays on Google alone and is named.
    HRESULT ReadGoogleCopy(CSyncObj& object, uint32_t* status, std::string* failedReply = nullptr);
    // The sync state's copy of what both sides held of the pair's event at the
    // end of the last run (SyncStateHeld.h), kept as Google's copy in
    // readCopy_ with its form: 0, or E_UNUSABLE_DATA when it does not read.
    HRESULT ReadHeldCopy(const CSyncObj& object, std::string_view held);
    // The same for a pair Google did not list and this run did not change,
    // whose copy the sync state keeps: whether readCopy_ now holds it.
    bool ReadHeldCopy(const CSyncObj& object);
    // Google's copy of the pair's event as this run knows it, read now when it
    // does not; a read that fails is asked no more this run. Null when unknown.
    const GoogleCopy* KnownGoogleCopy(CSyncObj& object);
    // The clock of a timed series whose zone is known, from its first start; null otherwise.
    const SeriesClock* ClockOf(const CSyncObj& object, const COleDateTime& start) const;
};

// The item flags of Google's "eventType" text.
uint32_t EventTypeFlags(std::string_view type);

// The IANA name of a fixed offset from UTC ("Etc/GMT+5" for five hours west,
// whose bias is 300); a fraction of an hour has no such name and gives "UTC".
WString FixedOffsetZoneName(LONG biasMinutes);
