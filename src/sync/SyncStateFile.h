#pragma once

// The sync-state file as a manager uses it: CSyncStateFile reads a kind's
// stored state into the manager (SyncStateRead.cpp), writes it back
// (SyncStateWrite.cpp) and restores the items gone from the data file
// (SyncStateRestore.cpp); the manager's sync-state operations hand their work
// to it. The layout is in SyncStateFormat.h, one pair's record in
// SyncStateRecord.h, the check stream beside each kind's stream in
// SyncStateCheck.h: a state that fails its check is none. The note of the
// inserts a run is sending, beside them, is in SyncStateSent.h, and the
// copies of what both sides held of each pair in SyncStateHeld.h.
//
// A run writes the state twice when it changes the data file: once Google
// holds what the run sent and before the data file changes, and once both
// sides are saved; so the pairs a run made survive its end at any stage. A run
// whose data file's save changes nothing writes it once, after that save.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/SyncStateCheck.h"
#include "sync/SyncStateFormat.h"
#include "sync/SyncStateHeld.h"
#include "sync/SyncStateSent.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class CBackupItem;
class CSyncManBase;
class CSyncObj;
class ISyncStateStream;
class StructuredStorage;

namespace syncstate {

// How a write records the run.
struct StateWrite {
    // The data file's save is still to come: a pair with a local action keeps
    // the record the last run left, and a new local item from Google is
    // recorded under the key it will be saved with, without a record id.
    bool beforeLocalSave = false;
    // The sync times the state records.
    FILETIME localTime{};
    FILETIME googleTime{};
    // Google's save is still to come: the stored records as the last run left
    // them, and each new local item about to be sent, without a Google id,
    // marked pending with the item's contents as it is sent.
    bool beforeGoogleSave = false;
    // Both sides are saved: the note of the inserts unfinished runs sent goes
    // with this state (SyncStateSent.h).
    bool runFinished = false;
    // The data file's own last-sync times, besides localTime, that the state
    // goes with: the time the data file holds while the state is written, and
    // the one the run leaves there before it writes the state again.
    DataFileTimes dataFileTimes{};
};

}  // namespace syncstate

// Whether the pair has a Google action that the Google save has not carried
// out (a deletion Google answered with "gone" counts as done).
bool HasUnfinishedGoogleAction(const CSyncObj& object);

class SummingStateIn;

class CSyncStateFile {
public:
    explicit CSyncStateFile(CSyncManBase& manager);
    ~CSyncStateFile();
    CSyncStateFile(const CSyncStateFile&) = delete;
    CSyncStateFile& operator=(const CSyncStateFile&) = delete;

    // ReadHeader then ReadRecords.
    HRESULT Read(int32_t kind);
    // The stored state's header: the sync times and whether the run is full.
    // The file stays open for ReadRecords, which reads the same snapshot of it.
    HRESULT ReadHeader(int32_t kind);
    // The records after the header into the manager's list; damaged records
    // are dropped and make the run full. Nothing when the header left none to read.
    HRESULT ReadRecords();
    // The state at the end of a run: the pairs as they are, the manager's sync times.
    HRESULT Write(int32_t kind);
    HRESULT Write(int32_t kind, const syncstate::StateWrite& how);
    // Whether the state this run will write can be written (the file, its
    // folder and room for it), before the run changes either side.
    HRESULT CheckWritable(int32_t kind);
    // The note of the inserts runs that did not finish sent (SyncStateSent.cpp):
    // S_OK with it, S_FALSE when there is none or it cannot be used.
    HRESULT ReadSentNote(int32_t kind, syncstate::SentInserts& sent);
    // The note, written before the run's inserts go out; the kind's state stays as it is.
    HRESULT WriteSentNote(int32_t kind, const syncstate::SentInserts& sent);
    HRESULT RestoreMissing(int32_t kind);

    // What makes a record's copy of what both sides held (SyncStateHeld.h):
    // the pair as it is now (object), else the copy the last run kept (before).
    enum class HeldFrom : uint8_t { kNone, kPair, kKept };
    struct HeldSource {
        const CSyncObj* object = nullptr;
        std::string_view before;
    };

private:
    // Local items of a data file older than the state, in a version older
    // than the one the state recorded: their Google copies count as changed.
    void TakeGoogleVersions(const std::vector<CSyncObj*>& olderCopies);
    HRESULT ReadFileHeader(int32_t kind);
    // The header as the stream holds it; touches nothing of the manager.
    HRESULT ReadStreamHeader(ISyncStateStream& stream, syncstate::StreamHeader& header);
    // What the header tells the run: its sync times, whether it is full, and
    // whether the records are to be read.
    HRESULT TakeHeader(int32_t kind, const syncstate::StreamHeader& header);
    // Where the kind's own state does not tell the zone of the data file's
    // times, the kind's state kept under another calendar or task list of the
    // same data file may: the data file's stamp is that state's own record
    // of it, or one of the stamps it kept.
    void DecideZoneKeptUnderOtherLists(int32_t kind);
    HRESULT ReadRecordsOf(SummingStateIn& stream);
    // The records take the whole texts the check stream kept for them.
    HRESULT TakeWholeTexts();
    // The records' times, kept as instants, as this run takes them.
    void TakeRecordTimes();
    void CloseReader();
    // The stored state is not used: the run becomes full and nothing fails.
    HRESULT RunWithout();
    // Drops what was read: the run becomes full and nothing fails.
    HRESULT Discard(HRESULT why);
    // A kind's stream that failed its check: nothing of it is used, the run is
    // a first run, and the file is set aside as it was while the kind's
    // streams leave it, so that no later run reads them; one log line.
    HRESULT DropDamaged(int32_t kind);
    void LogFileStatus(const WString& path) const;
    // The copies of what both sides held, beside the records just read (SyncStateHeld.cpp).
    HRESULT ReadHeldCopies(StructuredStorage& storage, int32_t kind);
    // Their stream for the count records a write makes, the source of each
    // asked for in the records' order as the stream is made.
    HRESULT WriteHeldCopies(StructuredStorage& storage, int32_t kind, const FILETIME& googleTime, size_t count,
                            const std::function<HeldSource(size_t)>& sourceOf);
    // The record of a pair as the run leaves it: hashes are its field values
    // 101, 102 and 103 and what both sides hold of it, contents its
    // ContentChecksumOf; pending marks a pair Google did not take whole.
    HRESULT WritePair(ISyncStateStream& out, const CSyncObj& object, const uint32_t (&hashes)[4], int32_t contents,
                      const std::optional<int32_t>& saveChecksum, bool pending) const;
    // A record as the last run left it; googleDeleted adds that Google holds the item deleted.
    HRESULT WriteKept(ISyncStateStream& out, const CBackupItem& stored, const std::optional<int32_t>& saveChecksum,
                      bool googleDeleted = false) const;
    // ---- the steps of a write (SyncStateWrite.cpp)
    // One record a write makes: a pair as the run leaves it, or a stored
    // record kept as the last run left it.
    struct WriteEntry {
        const CSyncObj* object = nullptr;
        const CBackupItem* stored = nullptr;
        // what the record of a pair holds beyond it, taken once (WritePair)
        uint32_t hashes[4] = {};
        int32_t contents = 0;
        // the item's contents once the data file's save to come writes it
        std::optional<int32_t> saveChecksum;
        // Google did not take all of the pair's change: the next run sends it again whole
        bool pending = false;
        // A record kept as the last run left it keeps its copy of what both
        // sides held too, unless Google's version of the item is on its way
        // into the data file.
        bool keepsHeld = true;
        // The run found the item deleted on Google and did not bring it back:
        // the record kept says so, so that the change of it is sent again as a restore.
        bool googleDeleted = false;
        // where the record's copy of what both sides held comes from
        HeldFrom held = HeldFrom::kNone;
    };
    // The records of a state written before Google's save: the stored records
    // as the last run left them, and each new item about to be sent.
    void EntriesBeforeGoogleSave(std::vector<WriteEntry>& entries) const;
    // The records of a later write: each pair's, kept as the last run left it
    // or as it is now.
    void EntriesOfPairs(const syncstate::StateWrite& how, std::vector<WriteEntry>& entries) const;
    WriteEntry PairEntry(CSyncObj& object, int32_t contents) const;
    static WriteEntry KeptEntry(const CBackupItem& stored, const std::optional<int32_t>& saveChecksum);
    // The zone of the records the entries keep as written in another.
    WString PriorZoneOf(const std::vector<WriteEntry>& entries) const;
    // The kind's stream's header, up to the record count.
    HRESULT MakeStreamHeader(const syncstate::StateWrite& how, WStringView priorZone, size_t count,
                             std::vector<uint8_t>& header) const;
    // The kind's stream of the entries' records, and its check stream.
    HRESULT WriteRecords(StructuredStorage& storage, int32_t kind, const syncstate::StateWrite& how,
                         const std::vector<uint8_t>& header, const std::vector<WriteEntry>& entries) const;
    // Decides where each entry's copy of what both sides held comes from, and writes them.
    HRESULT WriteHeldCopiesOf(StructuredStorage& storage, int32_t kind, const syncstate::StateWrite& how,
                              std::vector<WriteEntry>& entries);
    // The file opened for a write, the storage of the run's calendar or task
    // list on top (made when missing).
    HRESULT OpenForWriting(StructuredStorage& storage, WString& path) const;
    // The stored record of a pair, by its key text, else by its Google id.
    CBackupItem* StoredRecordOf(const CSyncObj& object) const;
    // Whether a request for the pair failed, or its Google action was never carried out.
    static bool IsUnfinished(const CSyncObj& object);

    CSyncManBase& manager_;
    // The reader between ReadHeader and ReadRecords.
    std::unique_ptr<StructuredStorage> storage_;
    std::unique_ptr<SummingStateIn> in_;
    // The stream's check, when it has one.
    syncstate::CSyncStateCheck check_;
    // Whether the stream is compared with its check as it is read.
    bool checkedAsRead_ = false;
    // What the check stream kept of the records being read.
    std::vector<syncstate::WholeRecordTexts> wholeTexts_;
    bool recordsFollow_ = false;
    int32_t kind_ = 0;
    uint32_t layout_ = 0;
    int32_t count_ = 0;
    FILETIME localTime_{};
    FILETIME googleTime_{};
    // The Google time as the stream holds it, which its copies go with.
    FILETIME storedGoogleTime_{};
    // Whether the state read keeps its times as instants, and was written in another zone than the computer's now.
    bool timesUtc_ = false;
    bool timesMoved_ = false;
};
