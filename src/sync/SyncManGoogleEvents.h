#pragma once

// The synchronization manager of the events of one data file and one Google
// calendar. Besides the events run itself (date window, one-shot requests, the
// Google half of loading, the attributes only Google keeps) it holds how two
// events are compared and merged (SyncManGoogleEventsCompare.cpp) and the
// decision rules for every pair in each direction (SyncManGoogleEventsRules.cpp).
// The rules only set the action bytes of the pairs; the stores carry them out
// when they save.

#include "google/EventMembers.h"
#include "sync/SyncManGoogleKind.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

class CEventInstance;
class CEventObj;
class ISyncEventsStore;

// CompareEvents: 0 when the main fields differ, otherwise these bits.
inline constexpr int kCompareMainEqual = 0x1;
inline constexpr int kCompareRemindersEqual = 0x2;
inline constexpr int kCompareOverridesEqual = 0x4;
inline constexpr int kCompareSame = kCompareMainEqual | kCompareRemindersEqual | kCompareOverridesEqual;

// ResolveConflict: 0 or 2 the local event keeps changes Google lacks (it is
// sent), 1 it now carries the Google version, 3 both were equal; negative:
// the series of an occurrence could not be looked up and the pair is as it was.
inline constexpr int kMergeLocalKept = 0;
inline constexpr int kMergeTookGoogle = 1;
inline constexpr int kMergeLocalOverridesKept = 2;
inline constexpr int kMergeAlreadyEqual = 3;
inline constexpr int kMergeLookupFailed = -1;

// The steps the events' decision tables hand a pair to.
enum class EventRuleStep : uint8_t {
    kHandled,            // both pairs (or the local one alone) are done
    kLeave,              // the pair waits for another pass
    kInvalid,            // a state no rule knows
    kReportKnownGone,    // a deletion on Google met again: logged, then handled
    kFilterHandled,      // the filter step, then handled
    kAddAgain,           // added to Google again as a new event, then kAloneTail; not a kind no client makes
    kAloneTail,          // two-way without a Google event: filter, handled
    kAloneFilter,        // data file to Google without a Google event: the same
    kBothLive,           // two-way, neither side deleted
    kResolveConflict,    // both sides changed
    kTakeGoogleChange,   // only Google's side changed
    kSendLocalChange,    // only the local side changed
    kTwoWayTail,         // local-allowed step, filter step, handled
    kFullRunSend,        // data file to Google in a full run
    kSendLocal,          // data file to Google: sent when it differs
    kToGoogleTail,       // filter step, handled
    kTakeGoogle,         // Google to data file: taken when it differs
    kRepairPatternEnd,   // a full run repairs a series end, then handled
    kAttributesHandled,  // the attribute step, then handled
    kCheckGoogleChange,  // the check after sending meets a change on Google
    kTakeChangeAllowed,  // Google's change merged, then the local-allowed step
    kAllowed,            // the local-allowed step, then handled
};

class CSyncManGoogleEvents : public CSyncManGoogleKind {
public:
    CSyncManGoogleEvents(platform::HostWindow hostWindow, int32_t automatic,
                         std::unique_ptr<CSyncStorageBase> localStore, std::unique_ptr<CSyncStorageRemote> googleStore);
    ~CSyncManGoogleEvents() override;

    // ---- the events run (SyncManGoogleEvents.cpp)
    HRESULT SynchronizeEvents(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats) override;
    HRESULT LoadRangeSettings(int32_t kind) override;
    HRESULT AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store) override;
    // A timed event's start on both sides; Google's zones are the calendar's and its series'.
    void AddZoneSamples(const CSyncObj& local, const CSyncObj& google, std::vector<ZoneSample>& samples) override;
    std::vector<WString> ZonesOfGoogle() override;
    int CopyGoogleAttributes(CSyncObj& local, CSyncObj& google) override;
    // A new installation asks for a full synchronization of events ("SAA" = 1).
    void CheckInstallStamp(WStringView accountKey);

    // ---- series on another clock (SyncManGoogleEvents.cpp)
    const ClockStarts* ClockStartsOf(const CSyncObj& local) override;
    WString SeriesZoneOf(const CSyncObj& object) override;
    // The days the data file holds the shifted occurrences of series on other
    // clocks for: from the first of last month to the end of the month a year
    // ahead, and the date window where it reaches further; whole months, so
    // that the span moves on once a month.
    void ClockSpan(COleDateTime& from, COleDateTime& to) const;
    // The zone Google expands the pair's series on, as this run read or sent
    // it or as the sync state keeps it; false when neither knows it.
    bool KnownSeriesZone(CSyncObj& pair, WString& zone);
    // The clock of the pair's timed series, set into clock, when its zone is
    // known; null otherwise (the series' own occurrences are then all at its
    // time of day).
    const SeriesClock* ClockOfSeries(CSyncObj& pair, SeriesClock& clock);

    // ---- the decision rules (SyncManGoogleEventsRules.cpp)
    HRESULT SyncServerObjTwoWay(int32_t kind, CSyncObj& local) override;
    HRESULT SyncServerObjServerToClient(int32_t kind, CSyncObj& local) override;
    HRESULT SyncServerObjClientToServer(int32_t kind, CSyncObj& local) override;
    HRESULT SyncClientObjTwoWay(int32_t kind, CSyncObj& google) override;
    HRESULT SyncClientObjServerToClient(int32_t kind, CSyncObj& google) override;
    HRESULT SyncClientObjClientToServer(int32_t kind, CSyncObj& google) override;
    HRESULT SyncRemainingObjects(int32_t kind) override;

    // ---- comparison and merging (SyncManGoogleEventsCompare.cpp)
    // 0 when an item is missing or the Google pair is occurrence-only.
    int CompareObjects(CSyncObj& local, CSyncObj& google, int mode) override;
    int ResolveConflict(CSyncObj& local, CSyncObj& google) override;
    // 1 when an override of b has no equal override in a; clock is a's
    // series' (ClockOfSeries), null when it has none.
    virtual int CompareExceptionLists(const CEventObj& a, const CEventObj& b, const SeriesClock* clock);
    // Mode 1 also compares show-time-as, item type and tags.
    int CompareEvents(CSyncObj& local, CSyncObj& google, int mode);
    uint32_t HeldHashOf(CSyncObj& object) override;
    // The hash takes a description as far as Google surely keeps it: past
    // that, Google's must be the local one or its cut.
    bool HeldHashTakesAllOf(const CSyncObj& local, const CSyncObj& google) const override;
    // What the rules of the members take from this run.
    EventMemberTerms MemberTerms() const;
    // Whether the hidden mark travels with the events of this run.
    bool CarriesHiddenFlag() const;
    // 1 when the two overrides are the same; a null local override is the
    // local series' occurrence of b's date as the series has it, on its clock
    // (the local series', null when it has none).
    int CompareInstances(const CEventObj& localEvent, const CEventObj& googleEvent, const CEventInstance* a,
                         const CEventInstance& b, int mode, const SeriesClock* clock) const;
    // The overrides of b that a full run counts against a's: those a holds an
    // override of the date for, or that show another occurrence than a's
    // series on its clock.
    int CountHeldOverrides(const CEventObj& a, const CEventObj& b, int mode, const SeriesClock* clock) const;
    // 1 when an override of that date must also exist on Google.
    static int IsCheckableOccurrence(const CEventObj& event, const COleDateTime& date);
    int EventsDiffer(const CEventObj& a, const CEventObj& b, const SeriesClock* clock);
    static int IsSameRecurrence(const CEventObj& a, const CEventObj& b);
    // 1, or the result of MergeInstances when keepSeries kept the recurrence.
    int MergeGoogleEvent(CEventObj& local, const CEventObj& google, int keepSeries);
    // Google's values of what the series holds besides its recurrence and overrides, its marks among them.
    void TakeSeriesMembers(CEventObj& local, const CEventObj& google);
    // Google's start and length of the series, with the overrides that go
    // along; before and after: the series' clock at its old and new time
    // (ClockOfSeries), null when it has none.
    void TakeSeriesTime(CEventObj& local, const CEventObj& google, const SeriesClock* before, const SeriesClock* after);
    // 0 failure, 1 merged, 2 local overrides kept.
    int MergeInstances(CEventObj& local, const CEventObj& google, int compare, int remove);
    void CopyInstance(CEventObj& local, const CEventObj& google, CEventInstance& a, const CEventInstance& b);
    // The texts b shows, held by a as its own where they differ from the series'; with
    // google, only the texts its series and the local one agree on.
    void CopyInstanceTexts(const CEventObj& local, const CEventObj* google, CEventInstance& a,
                           const CEventInstance& b) const;

    // The failure of the last series look-up that made ResolveConflict give up; 0 none.
    HRESULT GetLookupFailure() const { return lookupFailure_; }

    // ---- values of the run
    int32_t IsDeepFullSync() const { return deepFullSync_; }
    int32_t GetFilterDelete() const { return filterDelete_; }
    int32_t GetOutsideDelete() const { return outsideDelete_; }
    const COleDateTime& GetRangeStart() const { return rangeStart_; }
    const COleDateTime& GetRangeEnd() const { return rangeEnd_; }

protected:
    // ---- steps the rules share
    // Two-way and direction 1 differ in what a known Google deletion does.
    void FilterStep(CSyncObj& local, bool twoWay, bool hasPartner);
    // An excluded event leaves Google ("DFA", "DOA") unless Google deleted it already.
    void ExcludedFromGoogle(CSyncObj& local, int filter);
    // ended: the handler is done (the series is deleted on Google); merged: the
    // overrides were merged and the merge step is skipped.
    HRESULT OccurrenceOnlyPartnerStep(CSyncObj& local, CSyncObj& google, bool& ended, bool& merged);
    // MergeSyncObjState and the failure of a series look-up inside it.
    HRESULT MergeStep(CSyncObj& local, CSyncObj& google, bool merge);
    // A Google pair that changed, merged through OccurrenceOnlyPartnerStep and,
    // unless that merged it or ended the handler, MergeStep.
    struct ChangedMerge {
        // to be logged and passed up
        HRESULT failure = S_OK;
        bool ended = false;
        // MergeStep's result when it ran and did not fail
        HRESULT merge = S_OK;
    };
    ChangedMerge ChangedPairStep(CSyncObj& local, CSyncObj& google);
    void AddAgain(CSyncObj& local);
    // A two-way full run's pair whose Google event of a kind no client makes
    // again is missing: decided as if Google listed the event deleted.
    HRESULT GoneAsDeletedStep(CSyncObj& local);
    // The deep full run's resend of a series; false when it does not apply.
    bool SendSeriesAgain(CSyncObj& local);
    // The repair of a series end the older state got wrong; true when done.
    bool RepairPatternEnd(CSyncObj& local, const CSyncObj& google);
    void AfterChangeRows(CSyncObj& local, CSyncObj& google);

    // ---- the steps the decision tables name; google is null for a local
    // pair whose Google event was not loaded
    HRESULT RunRuleStep(EventRuleStep step, CSyncObj& local, CSyncObj* google);
    // What the tables read of a pair: its states, the run, and the filter;
    // with missingAsDeleted, a Google event that is missing as deleted there.
    uint32_t EventFacts(const CSyncObj& local, const CSyncObj* google, bool missingAsDeleted = false);
    // A full run counts a pair whose Google event is missing as deleted there.
    void MissingInFullRun(CSyncObj& local);
    HRESULT AloneTailStep(CSyncObj& local);
    HRESULT AloneFilterStep(CSyncObj& local);
    // What a two-way full run settles before the table of changes; true when done.
    bool SettledInFullRun(CSyncObj& local, CSyncObj& google);
    HRESULT BothLiveStep(CSyncObj& local, CSyncObj& google);
    HRESULT ResolveConflictStep(CSyncObj& local, CSyncObj& google);
    HRESULT TakeGoogleChangeStep(CSyncObj& local, CSyncObj& google);
    HRESULT SendLocalChangeStep(CSyncObj& local, CSyncObj& google);
    HRESULT TwoWayTailStep(CSyncObj& local, CSyncObj& google, bool allowedStep);
    HRESULT FullRunSendStep(CSyncObj& local, CSyncObj& google);
    HRESULT SendLocalStep(CSyncObj& local, CSyncObj& google);
    HRESULT ToGoogleTailStep(CSyncObj& local, CSyncObj& google);
    HRESULT TakeGoogleStep(CSyncObj& local, CSyncObj& google);
    // The check after sending: true when Google's copy is the one sent (the
    // Google pair is then handled and nothing else happens).
    bool SentCopyUnchanged(CSyncObj& local, CSyncObj& google);
    HRESULT CheckGoogleChangeStep(CSyncObj& local, CSyncObj& google);
    HRESULT TakeChangeAllowedStep(CSyncObj& local, CSyncObj& google);
    // ---- the rest pass
    HRESULT SettleNewGoogleItem(CSyncObj& google, bool verifying, bool& settled) override;
    HRESULT BindNewGoogleItem(CSyncObj& google, bool& bound) override;
    // A new Google event under an id an insert of an unrecorded local item sent:
    // Google applied that insert in a run that ended before the pair was
    // recorded, or the sync state that recorded it is gone, or (verifying) in
    // this run though it answered with an error. The pair is bound and decided
    // by the direction's rule as a pair whose sides changed as the record of
    // the item as sent tells, both without it; bound when it was.
    HRESULT BindUnrecordedInsert(CSyncObj& google, bool verifying, bool& bound);
    // The unrecorded local item an insert of which sends that id; it is then
    // no longer found by the id.
    CSyncObj* LocalSentAs(WStringView googleId) override;
    HRESULT AddGoogleItemLocally(CSyncObj& google) override;
    // A new recurring event is sent as a whole series.
    void NewLocalItemSent(CSyncObj& local) override;
    void EndRemainingPairs() override;
    void DeleteOrphans();
    // The series of an occurrence-only pair reloaded; E_HTTP_NOT_FOUND and
    // other failures as the store answers.
    HRESULT LookUpSeries(CSyncObj& google);
    bool ExcludedToDelete(int filter) const;
    // A local event that stays when Google deletes it: one the filter
    // excludes, or one the user changed outside the date window; with a
    // deletion the pair's record knew of, any the filter leaves out.
    bool KeptWhenDeletedOnGoogle(const CSyncObj& local);

    bool ClearsRemindersOnMerge() const;
    // The Google store as the events store it is in a run; null in tests that
    // give another one.
    ISyncEventsStore* EventsStore() const;
    bool IsAllDaySeriesWithoutOverrides(const CEventObj& event) const;

    HRESULT lookupFailure_ = 0;

    // Each local series' clock, known from this run's Google store, the sync
    // state or, for a series the state knows no clock of, from Google; and
    // the occurrences it puts elsewhere, for the data file's save.
    HRESULT BeforeSaveServerStore() override;

    void ReleaseGoogleObjects() override;
    void GoogleItemRead(CSyncObj& google) override;
    // Found without walking the list.
    CSyncObj* FindLoadedGoogleObject(const WString& googleId) override;

private:
    CSyncObjIdPositions googleIndex_;
    size_t indexedCount_ = 0;
    // The unrecorded local items of one rest pass by the ids their inserts
    // send, made at the first look-up that needs it.
    std::optional<std::unordered_map<WString, CSyncObj*>> insertIds_;
    std::unordered_map<const CSyncObj*, ClockStarts> clockStarts_;
    // The zones of the series this run knows, by Google id.
    std::unordered_map<WString, WString> seriesZones_;
};
