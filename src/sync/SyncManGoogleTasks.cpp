// The tasks run: its settings, the Google half of loading, the Google time
// kept per pair, and how two tasks are compared and merged.

#include "sync/SyncManGoogleTasks.h"

#include <unordered_map>

#include "calendar/ByteStream.h"
#include "calendar/TaskObj.h"
#include "framework/Crc32.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "platform/Format.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <new>

// Fixes the kind to tasks and hands both stores to the shared kind base, which owns them from here
// on.
CSyncManGoogleTasks::CSyncManGoogleTasks(platform::HostWindow hostWindow, int32_t automatic,
                                         std::unique_ptr<CSyncStorageBase> localStore,
                                         std::unique_ptr<CSyncStorageRemote> googleStore)
    : CSyncManGoogleKind(hostWindow, automatic, kItemKindTask, std::move(localStore), std::move(googleStore))
{}

CSyncManGoogleTasks::~CSyncManGoogleTasks() = default;

// ---- settings

HRESULT CSyncManGoogleTasks::LoadRangeSettings(int32_t)
{
    using namespace settings;
    constexpr SettingsReader worker = SettingsReader::Worker;
    const WString accountKey = googleStore_->GetAccountKey();

    rangeMode_ = ReadRangeMode(MT, accountKey);
    int32_t daysBack = 0;
    int32_t daysAhead = 0;
    // Both ends are nulled on every load, so that a mode other than the window keeps no ends from
    // an earlier load; only kRangeWindow reads the two day counts and sets the window from them.
    rangeStart_.SetStatus(COleDateTime::null);
    rangeEnd_.SetStatus(COleDateTime::null);
    if (rangeMode_ == kRangeWindow) {
        daysBack = ReadSetting(TPast, worker, accountKey);
        daysAhead = ReadSetting(TFuture, worker, accountKey);
        SetDateWindow(daysBack, daysAhead);
    }
    // In a mode other than the window, daysBack and daysAhead are logged as 0.
    LOG_LINE(platform::FormatW(u"LS1-%d-%d-%d-%d-%d", direction_, rangeMode_, daysBack, daysAhead, bindNewToEqual_),
             LOG_LEVEL_INFO);

    // The completed-task deletion setting is read only in kRangeFromPast, and tasks never use the
    // outside-range deletion.
    completedDelete_ = rangeMode_ == kRangeFromPast ? ReadSetting(DCT, worker, accountKey) : 0;
    filterDelete_ = ReadSetting(DFT, worker, accountKey);
    outsideDelete_ = 0;
    // A run in the from-Google direction sets both deletion settings to zero, whatever was read
    // for them.
    if (direction_ == kDirectionFromGoogle) {
        completedDelete_ = 0;
        filterDelete_ = 0;
    }

    // A nonzero request sets resyncAllTasks_; a zero leaves a value set earlier as it is.
    if (ReadFullSyncRequest(SAT, accountKey) != 0)
        resyncAllTasks_ = 1;
    LOG_LINE(platform::FormatW(u"LS2-%d%d%d%d", resyncAllTasks_ ? 1 : 0, outsideDelete_ ? 1 : 0, filterDelete_ ? 1 : 0,
                               completedDelete_ ? 1 : 0),
             LOG_LEVEL_INFO);
    return S_OK;
}

// ---- the run

HRESULT CSyncManGoogleTasks::SynchronizeTasks(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats)
{
    // Tasks run the shared chain unchanged; what differs comes in through the hooks below, such as
    // BeforeKindLoad and BeforeSendingToGoogle.
    return RunKindChain(localStats, googleStats);
}

HRESULT CSyncManGoogleTasks::BeforeKindLoad()
{
    // The list is opened only when the Google store is a tasks store; any other store skips the
    // step.
    if (ISyncTasksStore* store = TasksStore()) {
        const HRESULT hr = store->OpenTaskList();
        if (hr != S_OK)
            return LOG_ERROR(hr);
    }
    // Cleared first, so that a note read by an earlier load is never kept. A failing read ends the
    // run, S_OK takes the note, and any other success code leaves no note.
    unfinished_.reset();
    syncstate::SentInserts sent;
    const HRESULT hr = CSyncStateFile(*this).ReadSentNote(kind_, sent);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, u"Cannot read backup data");
    if (hr == S_OK)
        unfinished_ = std::move(sent);
    return S_OK;
}

HRESULT CSyncManGoogleTasks::BeforeSendingToGoogle()
{
    // without Google's time (a run that loads nothing) no deletion can be told as one of them
    const FILETIME since = googleStore_->GetGoogleTime();
    // With a zero time the note is not written, and the one read before stays as it was.
    if (IsZeroFileTime(since))
        return S_OK;
    // what runs before it that did not finish sent stays named
    syncstate::SentInserts sent = unfinished_.value_or(syncstate::SentInserts{});
    // Each new item with a key text is named under Google's current time and added to the
    // unfinished note from earlier runs. The note is written only when at least one such item
    // exists.
    bool inserts = false;
    for (const auto& object : localObjects_) {
        if (object->googleAction != kSyncActionAdd || object->keyText.empty())
            continue;
        sent.Add(since, object->keyText);
        inserts = true;
    }
    return inserts ? CSyncStateFile(*this).WriteSentNote(kind_, sent) : S_OK;
}

// Without a note this returns a zero FILETIME.
FILETIME CSyncManGoogleTasks::GetUnfinishedSendSince() const { return unfinished_ ? unfinished_->since : FILETIME{}; }

bool CSyncManGoogleTasks::WasSentUnfinished(WStringView keyText) const
{
    // An empty key text never matches, even when a note exists.
    return unfinished_ && !keyText.empty() && unfinished_->Names(keyText);
}

// ---- loading

HRESULT CSyncManGoogleTasks::AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store)
{
    // Local pairs take the base path; the rest of this method handles only the Google side.
    if (store.IsLocalStore())
        return CSyncManBase::AddLoadedObject(object, store);

    CSyncObj& pair = *object;
    CBaseObj* item = pair.GetItem();
    const CBackupItem* stored = TakeStoredGoogleRecord(pair);
    // A Google deletion with no stored record is noted as gone and not kept: the error code tells
    // the caller that the object was not added to googleObjects_.
    if (!stored) {
        // nothing to delete
        if (pair.googleState == kSyncStateDeleted) {
            NoteGoneGoogleItem(pair);
            return E_NO_STORED_RECORD;
        }
        if (item)
            TakeGoogleTypeFlags(*item, false);
    }
    // Before the zone is decided, the day is left as loaded; OnDataFileZoneDecided rewrites it
    // later.
    if (clock_.DataFileZoneDecided())
        TakeCompletionDay(pair);
    if (pair.googleState != kSyncStateDeleted) {
        // The checksum is computed after the completion day is taken, so it hashes the day in the
        // data file's zone.
        store.ComputeObjectChecksum(pair);
        // What comes back with the stamp it had is known: loads ask from the
        // last sync time itself, so the tasks of that instant come again.
        if (!stored)
            pair.googleState = kSyncStateNew;
        else if (FileTimeEquals(pair.googleTime, stored->googleTime))
            pair.googleState = kSyncStateUnchanged;
        else if (direction_ != kDirectionToGoogle)
            pair.googleState = kSyncStateModified;
    }
    googleObjects_.push_back(std::move(object));
    return S_OK;
}

// One sample pairs the local completion date with Google's completion instant. Both must be set.
void CSyncManGoogleTasks::AddZoneSamples(const CSyncObj& local, const CSyncObj& google,
                                         std::vector<ZoneSample>& samples)
{
    // A task completed on the desktop goes to Google as the start of its day.
    const CTaskObj* task = TaskOf(local);
    if (task && task->IsCompleted() && !IsZeroFileTime(google.googleCompleted))
        samples.push_back({{DateTimeToFileTime(task->GetCompletionDate())}, {google.googleCompleted}});
}

// Tasks without a key are paired by title alone: a title found on more than one completed task on
// a side maps to null and gives no sample.
void CSyncManGoogleTasks::AddUnkeyedZoneSamples(const std::vector<const CSyncObj*>& locals,
                                                std::vector<ZoneSample>& samples)
{
    // titles that name one completed task on a side, and that task
    auto byTitle = [](auto&& pairs, auto&& pairOf) {
        std::unordered_map<WString, const CSyncObj*> titles;
        for (auto&& entry : pairs) {
            const CSyncObj& pair = pairOf(entry);
            const CTaskObj* task = TaskOf(pair);
            if (!task || task->IsDeleted() || !task->IsCompleted())
                continue;
            const auto [at, added] = titles.emplace(WString(task->GetSubject()), &pair);
            // For example, two local completed tasks titled the same leave that title null here,
            // so neither is sampled.
            if (!added)
                at->second = nullptr;
        }
        return titles;
    };
    const auto here = byTitle(locals, [](const CSyncObj* pair) -> const CSyncObj& { return *pair; });
    const auto there = byTitle(googleObjects_, [](const auto& pair) -> const CSyncObj& { return *pair; });
    for (const auto& [title, local] : here) {
        const auto found = there.find(title);
        // Only Google items with an empty key text are sampled this way.
        if (local && found != there.end() && found->second && found->second->keyText.empty())
            AddZoneSamples(*local, *found->second, samples);
    }
}

// Only copies whose day actually changed are hashed again, and deleted ones are skipped.
void CSyncManGoogleTasks::OnDataFileZoneDecided()
{
    // the loaded copies' checksums go with the day they now hold
    for (const auto& google : googleObjects_)
        if (TakeCompletionDay(*google) && google->googleState != kSyncStateDeleted)
            googleStore_->ComputeObjectChecksum(*google);
}

bool CSyncManGoogleTasks::TakeCompletionDay(CSyncObj& google) const
{
    CTaskObj* task = TaskOf(google);
    // With no zone difference recorded, the date stays as loaded and false is returned.
    if (!task || !task->IsCompleted() || IsZeroFileTime(google.googleCompleted) || clock_.DataFileZoneApart().empty())
        return false;
    const COleDateTime before = task->GetCompletionDate();
    task->SetCompletionDate(FileTimeToDateTime(clock_.DataFileTimeOf({google.googleCompleted}).at));
    // True only when the conversion moved the stored completion date.
    return !IsSameDateTime(before, task->GetCompletionDate());
}

// Returns 1 when the local pair took a new Google time and the attribute flag; a zero Google time
// or an equal one gives 0.
int CSyncManGoogleTasks::CopyGoogleAttributes(CSyncObj& local, CSyncObj& google)
{
    if (!local.GetItem() || !google.GetItem())
        return 0;
    if (IsZeroFileTime(google.googleTime) || !FileTimeDiffers(local.googleTime, google.googleTime))
        return 0;
    local.googleTime = google.googleTime;
    local.extraFlags |= kSyncExtraGoogleAttributes;
    return 1;
}

// ---- comparison and merging

int CSyncManGoogleTasks::CompareObjects(CSyncObj& local, CSyncObj& google, int) { return CompareTasks(local, google); }

int CSyncManGoogleTasks::CompareTasks(const CSyncObj& local, const CSyncObj& google) const
{
    const CTaskObj* a = TaskOf(local);
    const CTaskObj* b = TaskOf(google);
    // A pair missing either task compares as different (0).
    return a && b && SameHeldMembers(*a, *b, {google.googleCompleted}) ? kCompareTasksSame : 0;
}

bool CSyncManGoogleTasks::SameHeldMembers(const CTaskObj& local, const CTaskObj& google,
                                          const Instant& googleCompleted) const
{
    // Five checks: deleted state, due date, completion, title, and the notes as Google holds them.
    return local.IsDeleted() == google.IsDeleted() && local.HasSameDueDate(google) &&
           SameTaskCompletion(local, google, googleCompleted.at) && local.GetSubject() == google.GetSubject() &&
           GoogleHoldsNotes(local, google);
}

// Null when the Google store is not a tasks store; the callers below then fall back to the whole
// notes text.
ISyncTasksStore* CSyncManGoogleTasks::TasksStore() const { return dynamic_cast<ISyncTasksStore*>(googleStore_.get()); }

CString CSyncManGoogleTasks::NotesGoogleHolds(WStringView notes) const
{
    const ISyncTasksStore* store = TasksStore();
    return store ? store->NotesGoogleHolds(notes) : CString(notes);
}

bool CSyncManGoogleTasks::GoogleHoldsNotes(const CTaskObj& local, const CTaskObj& google) const
{
    const ISyncTasksStore* store = TasksStore();
    return store ? store->HoldsNotesOf(local.GetDescription(), google.GetDescription())
                 : local.GetDescription() == google.GetDescription();
}

uint32_t CSyncManGoogleTasks::HeldHashOf(CSyncObj& object)
{
    // what CompareTasks counts, the notes as Google holds them, so that its
    // cut copy of long notes hashes as the data file's whole text
    const CTaskObj* task = TaskOf(object);
    // A missing or deleted task hashes to 0, as does a failed allocation below.
    if (!task || task->IsDeleted())
        return 0;
    try {
        CByteStream s;
        // Each flag byte is followed by its time only when set, so an absent date never hashes
        // like a zero date.
        const bool due = task->HasStateFlags(kStateDueDate);
        s.WriteByte(due ? 1 : 0);
        if (due)
            s.WriteFileTime(DateTimeToFileTime(task->GetDueDate()));
        s.WriteByte(task->IsCompleted() ? 1 : 0);
        if (task->IsCompleted())
            s.WriteFileTime(DateTimeToFileTime(GetDatePart(task->GetCompletionDate())));
        s.WriteString(task->GetSubject()).WriteString(NotesGoogleHolds(task->GetDescription()));
        return ComputeCrc32(s.GetData(), s.GetLength());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Beyond the held members, the start date counts only when the local task has a due date.
int CSyncManGoogleTasks::TasksDiffer(const CTaskObj& local, const CTaskObj& google,
                                     const Instant& googleCompleted) const
{
    if (!SameHeldMembers(local, google, googleCompleted))
        return 1;
    if (!local.HasStateFlags(kStateDueDate))
        return 0;
    const bool start = local.HasStateFlags(kStateStartDate);
    // For example, a local start date that Google's copy lacks gives 1; equal starts, or none on
    // both sides, give 0.
    return start != google.HasStateFlags(kStateStartDate) ||
                   (start && !IsSameDateTime(local.GetStartDate(), google.GetStartDate()))
               ? 1
               : 0;
}

int CSyncManGoogleTasks::ResolveConflict(CSyncObj& local, CSyncObj& google)
{
    // The pair always takes Google's time, whichever side wins below.
    local.googleTime = google.googleTime;
    if (local.localState == kSyncStateModified && local.googleState == kSyncStateModified) {
        const CTaskObj* a = TaskOf(local);
        const CTaskObj* b = TaskOf(google);
        // When both sides changed, Google's task is merged only when Google wins or, in newer-wins
        // mode, when the local task was modified before Google's; otherwise 0 keeps the local
        // task.
        const bool merge = conflictMode_ == kConflictGoogleWins ||
                           (conflictMode_ == kConflictNewerWins && a && b && ModifiedBefore(*a, *b));
        return merge ? MergeGoogleTask(local, google) : 0;
    }
    return MergeGoogleTask(local, google);
}

int CSyncManGoogleTasks::MergeGoogleTask(CSyncObj& local, const CSyncObj& google)
{
    CTaskObj* task = TaskOf(local);
    const CTaskObj* from = TaskOf(google);
    if (!task || !from)
        return 0;
    int result = 1;
    // A recurring series that is not already a split occurrence splits when Google's copy is
    // completed, has no due date, or has a different due date.
    if (task->HasStateFlags(kStateRecurring) && !task->HasStateFlags(kStateSplitOccurrence) &&
        (from->IsCompleted() || !from->HasStateFlags(kStateDueDate) || !task->HasSameDueDate(*from))) {
        // The occurrence done on Google is split off; the series moves on.
        try {
            CTaskObj moved(*task);
            CTaskObj done;
            const COleDateTime today = GetToday();
            switch (moved.CompleteOccurrence(done, task->GetStartOrDueDate(), today)) {
            // Case 0 leaves the task unchanged and returns 0.
            case 0: LOG_ERROR_TEXT(E_INVALID_STATE, WString(task->GetSubject())); return 0;
            // Case 1 marks the series completed today, keeps its record id, and then goes on to
            // the plain merge below.
            case 1:
                moved.MarkCompleted(today);
                moved.SetRecordId(task->GetRecordId());
                task->CopyFrom(moved);
                break;
            default: {
                // The series keeps its record id and sync key; the done occurrence becomes a new
                // pair with neither.
                const uint32_t recordId = task->GetRecordId();
                const WString key(task->GetSyncKey());
                task->CopyFrom(moved);
                task->SetRecordId(recordId);
                task->SetSyncKey(key);
                auto copy = std::make_unique<CTaskObj>(done);
                copy->SetRecordId(0);
                copy->SetSyncKey(u"");
                // It is completed at Google's completion date, or today when Google's copy is not
                // completed.
                copy->MarkCompleted(from->IsCompleted() ? from->GetCompletionDate() : today);
                // Appended, so that the pass that is running skips no pair.
                auto split = std::make_unique<CSyncObj>(kItemKindTask, 0, u"", std::move(copy));
                // The new pair is added on both sides and marked handled, so no later rule decides
                // it again.
                split->localState = kSyncStateNew;
                split->localAction = kSyncActionAdd;
                split->googleAction = kSyncActionAdd;
                split->SetHandled();
                localObjects_.push_back(std::move(split));
                // The series keeps its next occurrence open: only its title and notes come from Google.
                task->SetSubject(WString(from->GetSubject()));
                if (!GoogleHoldsNotes(*task, *from))
                    task->SetDescription(WString(from->GetDescription()), false);
                // 2 tells the caller that a pair was split off.
                return 2;
            }
            }
        } catch (const std::bad_alloc&) {
            LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
            return 0;
        }
    }
    // For example, a local start of the 10th and a new due date of the 8th clear the start; a
    // start of the 5th stays.
    if (from->HasStateFlags(kStateDueDate)) {
        task->SetDueDate(from->GetDueDate());
        // The local start stays while it is not after the new due date.
        if (task->HasStateFlags(kStateStartDate) && task->GetStartDate() > task->GetDueDate())
            task->ClearStateFlags(kStateStartDate);
    } else {
        task->ClearStateFlags(kStateDueDate | kStateStartDate);
    }
    // The completion is reset and taken from Google only when the two differ; otherwise the local
    // completion time stays.
    if (!SameTaskCompletion(*task, *from, google.googleCompleted)) {
        task->MarkNotCompleted();
        if (from->IsCompleted())
            task->MarkCompleted(from->GetCompletionDate());
    }
    // The title always comes from Google.
    task->SetSubject(WString(from->GetSubject()));
    // The notes are replaced only when Google's copy does not hold the local text, so that
    // Google's cut copy of long notes never overwrites the whole local text.
    if (!GoogleHoldsNotes(*task, *from))
        task->SetDescription(WString(from->GetDescription()), false);
    return result;
}
