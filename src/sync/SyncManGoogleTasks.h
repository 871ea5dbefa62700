#pragma once

// The synchronization manager of the tasks of one data file and one Google
// Tasks task list. It runs the chain the events run too (CSyncManGoogle) and
// adds what differs for tasks: the date window of "MT", the check of the task
// list before loading, how two tasks are compared and merged (a completed
// occurrence of a recurring task is split off), and the decision rules per
// pair and direction (SyncManGoogleTasksRules.cpp).

#include "sync/RunClock.h"
#include "sync/SyncManGoogleKind.h"
#include "sync/SyncStateSent.h"

#include <cstdint>
#include <optional>

class CTaskObj;
class ISyncTasksStore;

// CompareTasks: every field the same.
inline constexpr int kCompareTasksSame = 7;
// Task flags the rules read beside the completed flag.
inline constexpr uint32_t kTaskFlagRemoveWhenDone = 0x4000;

// The steps the tasks' decision tables hand a pair to.
enum class TaskRuleStep : uint8_t {
    kHandled,            // both pairs (or the local one alone) are done
    kInvalid,            // a state no rule knows
    kHandledInvalid,     // the same, the pair handled
    kAloneFilter,        // without a Google task: "DFT", "DCT" and the window, then handled
    kBothLive,           // two-way, neither side deleted
    kResolveConflict,    // both sides changed
    kTakeGoogleChange,   // only Google's side changed
    kSendLocalChange,    // only the local side changed
    kTwoWayTail,         // local-allowed step, filter deletions, handled
    kSendLocal,          // data file to Google: sent when it differs
    kToGoogleTail,       // filter deletions, handled
    kTakeGoogle,         // Google to data file: taken when it differs
    kCheckGoogleChange,  // the check after sending meets a change on Google
    kTakeChangeAllowed,  // Google's change merged, then the local-allowed step
    kAllowed,            // the local-allowed step, then handled
};

class CSyncManGoogleTasks : public CSyncManGoogleKind {
public:
    CSyncManGoogleTasks(platform::HostWindow hostWindow, int32_t automatic,
                        std::unique_ptr<CSyncStorageBase> localStore, std::unique_ptr<CSyncStorageRemote> googleStore);
    ~CSyncManGoogleTasks() override;

    // ---- the tasks run
    HRESULT SynchronizeTasks(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats) override;
    HRESULT LoadRangeSettings(int32_t kind) override;
    HRESULT AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store) override;
    int CopyGoogleAttributes(CSyncObj& local, CSyncObj& google) override;
    // A completion on both sides: the data file's day and Google's instant.
    void AddZoneSamples(const CSyncObj& local, const CSyncObj& google, std::vector<ZoneSample>& samples) override;
    // Google keeps nothing of a task made on the desktop: a completed one is
    // Google's completed task of the same title, where each side has one.
    void AddUnkeyedZoneSamples(const std::vector<const CSyncObj*>& locals, std::vector<ZoneSample>& samples) override;
    void OnDataFileZoneDecided() override;
    // The Google task's completion day as the data file's zone has it; true when that changed it.
    bool TakeCompletionDay(CSyncObj& google) const;

    // ---- the decision rules (SyncManGoogleTasksRules.cpp)
    HRESULT SyncServerObjTwoWay(int32_t kind, CSyncObj& local) override;
    HRESULT SyncServerObjServerToClient(int32_t kind, CSyncObj& local) override;
    HRESULT SyncServerObjClientToServer(int32_t kind, CSyncObj& local) override;
    HRESULT SyncClientObjTwoWay(int32_t kind, CSyncObj& google) override;
    HRESULT SyncClientObjServerToClient(int32_t kind, CSyncObj& google) override;
    HRESULT SyncClientObjClientToServer(int32_t kind, CSyncObj& google) override;
    HRESULT SyncRemainingObjects(int32_t kind) override;

    // ---- comparison and merging
    // CompareTasks; the mode does not matter for tasks.
    int CompareObjects(CSyncObj& local, CSyncObj& google, int mode) override;
    // 0 the local task is sent, else what MergeGoogleTask gives.
    int ResolveConflict(CSyncObj& local, CSyncObj& google) override;
    // kCompareTasksSame or 0.
    int CompareTasks(const CSyncObj& local, const CSyncObj& google) const;
    uint32_t HeldHashOf(CSyncObj& object) override;
    // 1 when the local task and the Google one differ in anything the data
    // file keeps, a start date among them; googleCompleted is Google's
    // completion instant, where known.
    int TasksDiffer(const CTaskObj& local, const CTaskObj& google, const Instant& googleCompleted = {}) const;
    // Copies the Google task into the local one: 1, 2 when a completed
    // occurrence was split off (the series goes to Google too), 0 on failure.
    int MergeGoogleTask(CSyncObj& local, const CSyncObj& google);
    // Google's notes are the local task's as the store sends them: the same
    // text, or its start where Google keeps no more (the local text stays whole).
    bool GoogleHoldsNotes(const CTaskObj& local, const CTaskObj& google) const;

    int32_t GetCompletedDelete() const { return completedDelete_; }
    int32_t GetFilterDelete() const { return filterDelete_; }

    // ---- what runs that did not finish sent (SyncStateSent.h)
    FILETIME GetUnfinishedSendSince() const override;
    bool WasSentUnfinished(WStringView keyText) const override;

protected:
    // The Google store as the tasks store it is in a run; null in tests that
    // give another one.
    ISyncTasksStore* TasksStore() const;
    // What CompareTasks counts of the two tasks is the same.
    bool SameHeldMembers(const CTaskObj& local, const CTaskObj& google, const Instant& googleCompleted) const;
    // A task's notes as Google holds them once sent; the notes themselves
    // without a tasks store to ask.
    CString NotesGoogleHolds(WStringView notes) const;

    // The task list is checked, and the note of what runs that did not finish
    // sent is read, before anything is loaded.
    HRESULT BeforeKindLoad() override;
    // Google Tasks chooses a new task's id: before the run's inserts go out,
    // the note names them, so that the next run can tell them from the user's
    // tasks should this one end before it records them.
    HRESULT BeforeSendingToGoogle() override;

    // "DFT" for an excluded task, "DCT" for a completed one while only open tasks are kept.
    bool FilteredToDelete(const CSyncObj& local);
    // A completed task marked to go once done leaves both sides; true when it did.
    bool RemoveWhenDone(CSyncObj& local, CSyncObj& google);

    // ---- the steps the decision tables name; google is null for a local
    // pair whose Google task was not loaded
    HRESULT RunRuleStep(TaskRuleStep step, CSyncObj& local, CSyncObj* google);
    // The Google task takes the local record, and its state follows from its
    // Google time against the one last recorded.
    void PairWithLocal(CSyncObj& local, CSyncObj& google);
    HRESULT BothLiveStep(CSyncObj& local, CSyncObj& google);
    HRESULT ResolveConflictStep(CSyncObj& local, CSyncObj& google);
    HRESULT SendLocalChangeStep(CSyncObj& local, CSyncObj& google);
    HRESULT TwoWayTailStep(CSyncObj& local, CSyncObj& google);
    HRESULT SendLocalStep(CSyncObj& local, CSyncObj& google);
    HRESULT ToGoogleTailStep(CSyncObj& local, CSyncObj& google);
    HRESULT CheckGoogleChangeStep(CSyncObj& local, CSyncObj& google);
    // ---- the rest pass
    // Google keeps a blank task where the user only pressed "Add a task": it is not added.
    HRESULT SettleNewGoogleItem(CSyncObj& google, bool verifying, bool& settled) override;
    HRESULT BindNewGoogleItem(CSyncObj& google, bool& bound) override;
    // A new Google task that an insert of a run which ended before it recorded
    // Google's answer made: Google gives it no id of ours, so it is told by
    // what that run recorded of the task as it sent it: Google's copy still
    // holds what was sent, or, the task unchanged here since, its title or its
    // notes. Either side changed it since when it holds otherwise.
    HRESULT BindSentTask(CSyncObj& google, bool& bound);
    // Binds a new Google task to the first equal local task without a Google id that accept takes.
    template <class Accept>
    HRESULT BindEqual(CSyncObj& google, Accept accept, bool& bound);
    HRESULT AddGoogleItemLocally(CSyncObj& google) override;
    // A task deleted locally is not sent.
    bool MaySendNewLocalItem(const CSyncObj& local) const override;

private:
    // The note read at the run's start; null when there was none.
    std::optional<syncstate::SentInserts> unfinished_;
};
