#include "sync/SyncStateFile.h"

#include "calendar/EventInstance.h"
#include "calendar/EventObj.h"
#include "calendar/TaskObj.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/Format.h"
#include "sync/BackupItem.h"
#include "sync/StructuredStorage.h"
#include "sync/SyncManBase.h"
#include "sync/SyncObj.h"
#include "sync/SyncStateRecord.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <filesystem>
#include <new>
#include <optional>
#include <set>

using namespace syncstate;
using platform::STGM_CREATE;
using platform::STGM_READWRITE;
using platform::STGM_SHARE_EXCLUSIVE;

namespace {

// The bytes of a stream's header gathered in memory.
class MemoryOut : public ISyncStateStream {
public:
    explicit MemoryOut(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    HRESULT Read(void*, uint32_t, uint32_t& done) override
    {
        done = 0;
        return E_FAIL;
    }
    HRESULT Write(const void* buffer, uint32_t size, uint32_t& done) override
    {
        done = 0;
        if (size > platform::CompoundFile::kMaxFileBytes - bytes_.size())
            return platform::STG_E_DOCFILETOOLARGE;
        try {
            const auto* p = static_cast<const uint8_t*>(buffer);
            bytes_.insert(bytes_.end(), p, p + size);
        } catch (const std::bad_alloc&) {
            return platform::STG_E_INSUFFICIENTMEMORY;
        }
        done = size;
        return S_OK;
    }
    uint64_t Remaining() const override { return 0; }

private:
    std::vector<uint8_t>& bytes_;
};

// A stream's bytes counted and summed as they go by, and handed on to a sink
// when there is one, without being kept.
class SummingOut : public ISyncStateStream {
public:
    explicit SummingOut(const platform::CompoundFile::ByteSink* sink = nullptr) : sink_(sink) {}
    HRESULT Read(void*, uint32_t, uint32_t& done) override
    {
        done = 0;
        return E_FAIL;
    }
    HRESULT Write(const void* buffer, uint32_t size, uint32_t& done) override
    {
        done = 0;
        if (size > platform::CompoundFile::kMaxFileBytes - size_)
            return platform::STG_E_DOCFILETOOLARGE;
        if (sink_ && !(*sink_)(buffer, size))
            return platform::STG_E_WRITEFAULT;
        UpdateCrc32(buffer, size, sum_);
        size_ += size;
        done = size;
        return S_OK;
    }
    uint64_t Remaining() const override { return 0; }
    uint64_t Size() const { return size_; }
    uint32_t Sum() const { return sum_; }

private:
    const platform::CompoundFile::ByteSink* sink_;
    uint64_t size_ = 0;
    uint32_t sum_ = 0;
};

// Google's copy met the pair in this run, or took what the run sent of it.
bool Met(const CSyncObj& object)
{
    return (object.extraFlags & kSyncExtraListed) || object.googleAction == kSyncActionAdd ||
           object.googleAction == kSyncActionUpdate;
}

bool HasLocalAction(const CSyncObj& object)
{
    return object.localAction == kSyncActionAdd || object.localAction == kSyncActionUpdate ||
           object.localAction == kSyncActionDelete;
}

}  // namespace

bool HasUnfinishedGoogleAction(const CSyncObj& object)
{
    const uint8_t action = object.googleAction;
    if (action != kSyncActionAdd && action != kSyncActionUpdate && action != kSyncActionDelete)
        return false;
    if (object.resultFlags & kSyncResultSaved)
        return false;
    // a deletion Google answered with "gone" is as good as done
    return !(action == kSyncActionDelete && (object.itemFlags & kSyncItemGoogleDeleted));
}

bool CSyncStateFile::IsUnfinished(const CSyncObj& object)
{
    return (object.resultFlags & (kSyncResultFailed | kSyncResultGoogleUnfinished)) ||
           HasUnfinishedGoogleAction(object);
}

CBackupItem* CSyncStateFile::StoredRecordOf(const CSyncObj& object) const
{
    const WString key = object.GetItem() ? WString(object.GetItem()->GetSyncKey()) : object.keyText;
    if (CBackupItem* stored = manager_.FindBackupItem(&key, {}))
        return stored;
    return object.HasNoGoogleId() ? nullptr : manager_.FindBackupItem(nullptr, object.GetGoogleId());
}

HRESULT CSyncStateFile::WritePair(ISyncStateStream& out, const CSyncObj& object, const uint32_t (&hashes)[4],
                                  int32_t contents, const std::optional<int32_t>& saveChecksum, bool pending) const
{
    const CBaseObj& item = *object.GetItem();
    const CEventObj* series = item.GetKind() == kItemKindEvent && item.HasStateFlags(kStateRecurring)
                                  ? &static_cast<const CEventObj&>(item)
                                  : nullptr;
    StoredRecord record;
    record.recordId = object.recordId;
    record.localTime = StoredTimeOf(object.localTime);
    record.googleTime = StoredTimeOf(object.googleTime);
    record.keyText = item.GetSyncKey();
    record.googleId = object.GetGoogleId();
    record.itemFlags = object.itemFlags;
    record.checksum = contents;
    record.contentHash = hashes[0];
    record.scheduleHash = hashes[1];
    record.reminderHash = hashes[2];
    record.heldHash = hashes[3];
    record.overrideCount = series ? static_cast<uint32_t>(series->GetInstanceCount()) : 0;
    record.sequence = object.sequence;
    record.colorId = object.colorId;
    record.pendingMark = pending                                            ? kSyncStateModified
                         : (object.resultFlags & kSyncResultKeepLocalState) ? object.localState
                                                                            : 0;
    record.flags = kRecordContentChecksum;
    record.saveChecksum = saveChecksum;
    // looked up as written: an entry for each pair would hold it at the run's fullest
    const WString seriesZone = series ? manager_.SeriesZoneOf(object) : WString();
    record.seriesZone = seriesZone;
    HRESULT hr = WriteRecord(out, record);
    for (int i = 0; hr == S_OK && series && i < series->GetInstanceCount(); ++i) {
        const CEventInstance* instance = series->GetInstance(i);
        BACKUP_ITEM_EXCEPTION exception;
        exception.date = instance->GetDate();
        if (const CSyncExtraInfo* info = instance->GetSyncExtraInfo()) {
            exception.sequence = info->GetNumber();
            exception.colorId = info->GetByte();
            exception.syncFlags = info->GetSyncFlags();
            exception.time = StoredTimeOf(info->GetTimeStamp());
        }
        hr = WriteOverride(out, exception);
    }
    return hr;
}

HRESULT CSyncStateFile::WriteKept(ISyncStateStream& out, const CBackupItem& stored,
                                  const std::optional<int32_t>& saveChecksum, bool googleDeleted) const
{
    const WString& zone = manager_.ZoneOfRecord(stored);
    StoredRecord record;
    record.recordId = stored.recordId;
    record.localTime = StoredTimeOf(stored.localTime, zone);
    record.googleTime = StoredTimeOf(stored.googleTime);
    record.keyText = stored.keyText;
    record.googleId = stored.googleId;
    record.itemFlags = stored.itemFlags | (googleDeleted ? kSyncItemGoogleDeleted : 0);
    record.checksum = stored.checksum;
    record.contentHash = static_cast<uint32_t>(stored.contentHash);
    record.scheduleHash = static_cast<uint32_t>(stored.scheduleHash);
    record.reminderHash = static_cast<uint32_t>(stored.reminderHash);
    record.heldHash = stored.heldHash;
    record.overrideCount = static_cast<uint32_t>(stored.exceptions.size());
    record.sequence = stored.sequence;
    record.colorId = stored.colorId;
    record.pendingMark = stored.pendingMark;
    record.flags = static_cast<uint8_t>((stored.hasContentChecksum ? kRecordContentChecksum : 0) |
                                        (zone.empty() ? 0 : kRecordPriorZone));
    record.saveChecksum = saveChecksum;
    record.seriesZone = stored.seriesZone;
    HRESULT hr = WriteRecord(out, record);
    for (size_t i = 0; hr == S_OK && i < stored.exceptions.size(); ++i) {
        BACKUP_ITEM_EXCEPTION exception = stored.exceptions[i];
        exception.time = StoredTimeOf(exception.time);
        hr = WriteOverride(out, exception);
    }
    return hr;
}

HRESULT CSyncStateFile::OpenForWriting(StructuredStorage& storage, WString& path) const
{
    path = manager_.GetLocalStore()->GetSyncStateFileName();
    const DWORD mode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE | STGM_CREATE;
    HRESULT hr = storage.Open(path, mode);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, path);
    if (!storage.GetSetAsideName().empty())
        LOG_MESSAGE(storage.GetSetAsideName(), LOG_LEVEL_WARNING);
    const WString storageName = FormatNameCrc32(manager_.GetGoogleStore()->GetName());
    hr = storage.OpenSubStorage(storageName, mode);
    if (IsNotFound(hr))
        hr = storage.CreateSubStorage(storageName, TRUE, mode);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, storageName);
    return S_OK;
}

HRESULT CSyncStateFile::Write(int32_t kind)
{
    StateWrite how;
    how.runFinished = true;
    how.localTime = manager_.GetStorageSyncTime(kStoreKindFile);
    how.googleTime = manager_.GetStorageSyncTime(kStoreKindGoogle);
    return Write(kind, how);
}

HRESULT CSyncStateFile::Write(int32_t kind, const StateWrite& how)
{
    const char16_t* streamName = StreamNameOf(kind);
    if (!streamName)
        return LOG_ERROR(E_FAIL);
    std::vector<WriteEntry> entries;
    if (how.beforeGoogleSave)
        EntriesBeforeGoogleSave(entries);
    else
        EntriesOfPairs(how, entries);

    StructuredStorage storage;
    WString path;
    HRESULT hr = OpenForWriting(storage, path);
    if (FAILED(hr))
        return hr;
    std::vector<uint8_t> header;
    hr = MakeStreamHeader(how, PriorZoneOf(entries), entries.size(), header);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    hr = WriteRecords(storage, kind, how, header, entries);
    if (hr != S_OK)
        return hr;
    // The copies of what both sides held go with the state of a finished run
    // only: the state a run writes before its saves has none, and should the
    // run end there, the next run reads Google's copy of what it edits.
    if (how.runFinished) {
        hr = WriteHeldCopiesOf(storage, kind, how, entries);
        if (hr != S_OK)
            return hr;
        storage.DestroyElement(SentStreamNameOf(kind));
    } else {
        storage.DestroyElement(HeldStreamNameOf(kind));
    }
    hr = storage.Commit();
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, path);
    LOG_INFO(platform::FormatW(u"Updating sync info: %d ", static_cast<int>(entries.size())) +
             TimesText(how.localTime, how.googleTime) + (how.beforeLocalSave ? WString(u" (pending)") : WString()));
    return S_OK;
}

void CSyncStateFile::EntriesBeforeGoogleSave(std::vector<WriteEntry>& entries) const
{
    // Should the run end before it records Google's answer, the next run
    // tells by the contents whether the item changed since it was sent, and
    // by the held hash whether Google's copy is still the one sent.
    entries.reserve(manager_.GetBackupItems().size());
    std::set<const CBackupItem*> sentAgain;
    for (const auto& object : manager_.GetLocalObjects()) {
        if (object->googleAction != kSyncActionAdd || !object->HasNoGoogleId() || object->recordId == 0 ||
            !object->GetItem())
            continue;
        // an item an earlier run sent and ended so is recorded as this run sends it
        if (const CBackupItem* stored = StoredRecordOf(*object))
            sentAgain.insert(stored);
        WriteEntry entry = PairEntry(*object, manager_.ContentChecksumOf(*object));
        entry.pending = true;
        entries.push_back(std::move(entry));
    }
    for (const auto& stored : manager_.GetBackupItems())
        if (!sentAgain.count(stored.get()))
            entries.push_back(KeptEntry(
                *stored, stored->hasSaveChecksum ? std::optional<int32_t>(stored->saveChecksum) : std::nullopt));
}

void CSyncStateFile::EntriesOfPairs(const StateWrite& how, std::vector<WriteEntry>& entries) const
{
    // A pair whose change did not reach a side keeps the record the last run
    // left, so the next run sees the same difference again, and so does one
    // whose times the data file still holds as that run wrote them, or in the
    // zone that run wrote them in, as this one cannot hold them; the
    // others are written as they are now. Room made once at the run's
    // fullest, at most one a pair.
    entries.reserve(manager_.GetLocalObjects().size());
    std::set<const CBackupItem*> kept;
    for (const auto& object : manager_.GetLocalObjects()) {
        const CBaseObj* item = object->GetItem();
        const bool localPending = how.beforeLocalSave && HasLocalAction(*object);
        const bool notInDataFile = (object->resultFlags & kSyncResultRewrite) != 0;
        const bool inItsZone = (object->resultFlags & kSyncResultKeepZone) != 0;
        // The save to come writes the item as it is now: the next run knows
        // that write by its contents, should this run end before it records it.
        const bool saved = how.beforeLocalSave && (localPending || notInDataFile) &&
                           object->localAction != kSyncActionDelete && item && !IsUnfinished(*object);
        auto saveChecksum = [&] {
            return saved ? std::optional<int32_t>(manager_.ContentChecksumOf(*object)) : std::nullopt;
        };
        if (IsUnfinished(*object) || localPending || notInDataFile || inItsZone) {
            const CBackupItem* stored = StoredRecordOf(*object);
            if (stored && stored->recordId != 0 && !stored->googleId.empty()) {
                if (kept.insert(stored).second) {
                    WriteEntry entry = KeptEntry(*stored, saveChecksum());
                    entry.keepsHeld = !HasLocalAction(*object) && !notInDataFile;
                    entry.googleDeleted = (object->itemFlags & kSyncItemGoogleDeleted) && item &&
                                          object->localAction != kSyncActionDelete &&
                                          object->recordAction != kSyncActionDelete;
                    entries.push_back(std::move(entry));
                }
                continue;
            }
            // nothing the state kept describes the item as the data file holds it
            if (notInDataFile)
                continue;
        }
        // A new local item from Google has no record id until the data file is
        // saved: its key text binds it to its record then.
        const bool newLocalItem =
            how.beforeLocalSave && object->localAction == kSyncActionAdd && item && !item->GetSyncKey().empty();
        if (!item || object->HasNoGoogleId() || (object->recordId == 0 && !newLocalItem) ||
            object->recordAction == kSyncActionDelete)
            continue;
        WriteEntry entry = PairEntry(
            *object, object->dataFileContents ? *object->dataFileContents : manager_.ContentChecksumOf(*object));
        entry.saveChecksum = saveChecksum();
        // A pair new to the state has no old record to keep: what Google took
        // of it is recorded, marked so that the rest goes next time.
        entry.pending = IsUnfinished(*object) && ((object->resultFlags & kSyncResultGoogleUnfinished) != 0 ||
                                                  HasUnfinishedGoogleAction(*object));
        entries.push_back(std::move(entry));
    }
}

CSyncStateFile::WriteEntry CSyncStateFile::PairEntry(CSyncObj& object, int32_t contents) const
{
    // An event's schedule hash is kept for a single one too: it tells
    // whether the user moved it since (CSyncManBase::BringToComputerZone).
    const CBaseObj& item = *object.GetItem();
    const bool event = item.GetKind() == kItemKindEvent;
    WriteEntry entry;
    entry.object = &object;
    entry.hashes[0] = object.GetFieldValue(kHashContent);
    entry.hashes[1] = event ? item.GetContentHash(kHashSchedule) : object.GetFieldValue(kHashSchedule);
    entry.hashes[2] = object.GetFieldValue(kHashReminders);
    entry.hashes[3] = manager_.HeldHashOf(object);
    entry.contents = contents;
    return entry;
}

CSyncStateFile::WriteEntry CSyncStateFile::KeptEntry(const CBackupItem& stored,
                                                     const std::optional<int32_t>& saveChecksum)
{
    WriteEntry entry;
    entry.stored = &stored;
    entry.saveChecksum = saveChecksum;
    return entry;
}

WString CSyncStateFile::PriorZoneOf(const std::vector<WriteEntry>& entries) const
{
    // The zone of the records kept from a state written in another: the
    // latest, should records of two moves of the computer be kept together.
    WString priorZone;
    for (const WriteEntry& entry : entries)
        if (!entry.object && !manager_.ZoneOfRecord(*entry.stored).empty())
            priorZone = manager_.ZoneOfRecord(*entry.stored);
    return priorZone;
}

HRESULT CSyncStateFile::MakeStreamHeader(const StateWrite& how, WStringView priorZone, size_t count,
                                         std::vector<uint8_t>& header) const
{
    MemoryOut headerOut(header);
    HRESULT hr = WriteDword(headerOut, kVersionCurrent);
    if (hr == S_OK)
        hr = manager_.WriteStateHeader(headerOut);
    if (hr != S_OK)
        return hr;
    uint8_t fixed[4 + 8 + 8 + 8 + 4 + kReservedBytes + 4] = {};
    const uint32_t direction = (static_cast<uint32_t>(manager_.GetDirection()) & kDirectionMask) |
                               (manager_.GetIncludePrivate() ? kPrivateBit : 0);
    Put32(fixed, direction);
    PutDouble(fixed + 4, manager_.GetLocalStore()->GetCreationTime());
    PutFileTime(fixed + 12, StoredTimeOf(how.localTime));
    PutFileTime(fixed + 20, StoredTimeOf(how.googleTime));
    Put32(fixed + 28, kRecordSemantics);
    uint8_t* reserved = fixed + 32;
    // Until a run records a Google time, what it may have sent is told by this one.
    if (IsZeroFileTime(how.googleTime))
        PutFileTime(reserved + kAtUnrecordedSince, StoredTimeOf(manager_.GetUnrecordedSince()));
    Put32(reserved + kAtStateFlags, kStateTimesUtc);
    PutZoneName(reserved + kAtTimesZone, kZoneRoom, manager_.Clock().ComputerZone());
    PutZoneName(reserved + kAtPriorZone, kZoneRoom, priorZone);
    Put32(fixed + 32 + kReservedBytes, static_cast<uint32_t>(count));
    return WriteExactly(headerOut, fixed, sizeof fixed);
}

HRESULT CSyncStateFile::WriteRecords(StructuredStorage& storage, int32_t kind, const StateWrite& how,
                                     const std::vector<uint8_t>& header, const std::vector<WriteEntry>& entries) const
{
    const DWORD mode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE | STGM_CREATE;
    const char16_t* streamName = StreamNameOf(kind);
    StructuredStorage::Stream* stream = nullptr;
    HRESULT hr = storage.CreateStream(stream, streamName, mode);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, streamName);
    // The writer and what it writes outlive this call: the file takes the
    // stream's bytes as it is committed (header and entries are the write's).
    auto writeStream = [this, bytes = &header, records = &entries](ISyncStateStream& out) {
        HRESULT written = WriteExactly(out, bytes->data(), static_cast<uint32_t>(bytes->size()));
        for (size_t i = 0; written == S_OK && i < records->size(); ++i) {
            const WriteEntry& entry = (*records)[i];
            written = entry.object ? WritePair(out, *entry.object, entry.hashes, entry.contents, entry.saveChecksum,
                                               entry.pending)
                                   : WriteKept(out, *entry.stored, entry.saveChecksum, entry.googleDeleted);
        }
        return written;
    };

    // The records are made twice rather than held in memory: once here for
    // the size and CRC that the check stream takes, then as the file is written.
    CSyncStateCheck check;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].object)
            check.AddRecord(static_cast<uint32_t>(i), entries[i].object->GetItem()->GetSyncKey(),
                            entries[i].object->GetGoogleId());
        else
            check.AddRecord(static_cast<uint32_t>(i), entries[i].stored->keyText, entries[i].stored->googleId);
    }
    SummingOut summed;
    hr = writeStream(summed);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    StreamSums sums;
    sums.size = summed.Size();
    sums.crc = summed.Sum();
    sums.headerSize = static_cast<uint32_t>(header.size());
    sums.headerCrc = ComputeCrc32(header.data(), header.size());
    // The stamp the run gives the data file after its save is of the computer's
    // zone, as the data file's times are from then on.
    CRunClock clock = manager_.Clock();
    clock.NoteStamp(how.dataFileTimes[1], clock.ComputerZone());
    const std::vector<uint8_t> checkBytes = check.Build(sums, how.dataFileTimes, clock.StampZones());
    hr = stream->AssignSource(summed.Size(),
                              [writeStream, sum = summed.Sum()](const platform::CompoundFile::ByteSink& sink) {
                                  SummingOut again(&sink);
                                  const HRESULT made = writeStream(again);
                                  // the check stream must describe what is written
                                  if (made == S_OK && again.Sum() != sum)
                                      return LOG_ERROR(E_UNEXPECTED);
                                  return made;
                              });
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, streamName);
    StructuredStorage::Stream* checkStream = nullptr;
    hr = storage.CreateStream(checkStream, CheckStreamNameOf(kind), mode);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, CheckStreamNameOf(kind));
    CSyncStateFileStream checkOut(*checkStream);
    hr = WriteExactly(checkOut, checkBytes.data(), static_cast<uint32_t>(checkBytes.size()));
    if (hr != S_OK)
        return LOG_ERROR(hr);
    return S_OK;
}

HRESULT CSyncStateFile::WriteHeldCopiesOf(StructuredStorage& storage, int32_t kind, const StateWrite& how,
                                          std::vector<WriteEntry>& entries)
{
    // A pair's copy is made from the pair as it is now only where the run
    // knows both sides hold it so, the data file's changes going to Google:
    // Google's copy met it in this run, or Google took what this run sent of
    // it (a record written anew is of a pair whose Google action is done).
    // One the data file left alone since the last run keeps its copy, and so
    // does a record kept as the last run left it; any other pair has none, and
    // its next edit reads Google's first.
    const bool holdsNow = manager_.GetDirection() != kDirectionFromGoogle;
    const CSyncStorageRemote* google = manager_.GetGoogleStore();
    for (WriteEntry& entry : entries) {
        if (entry.object)
            entry.stored = StoredRecordOf(*entry.object);
        const WStringView id =
            entry.object ? WStringView(entry.object->GetGoogleId()) : WStringView(entry.stored->googleId);
        // not of a copy Google holds in a way the data file cannot
        if (google && google->IsUnreadableId(id))
            continue;
        if (!entry.object) {
            entry.held = entry.keepsHeld ? HeldFrom::kKept : HeldFrom::kNone;
        } else if (!entry.pending && holdsNow && Met(*entry.object) &&
                   manager_.IsObjectAllowed(*entry.object->GetItem())) {
            entry.held = HeldFrom::kPair;
        } else if (!entry.pending && entry.stored && entry.stored->hasContentChecksum &&
                   entry.stored->checksum == entry.contents) {
            entry.held = HeldFrom::kKept;
        }
    }
    // Made as the file is committed, after this call: the entries are the write's.
    const std::vector<WriteEntry>* made = &entries;
    return WriteHeldCopies(storage, kind, StoredTimeOf(how.googleTime), entries.size(), [this, made](size_t i) {
        const WriteEntry& entry = (*made)[i];
        HeldSource source;
        if (entry.held == HeldFrom::kNone)
            return source;
        if (entry.held == HeldFrom::kPair)
            source.object = entry.object;
        if (entry.stored)
            source.before = HeldCopyFor(manager_.HeldCopyOf(*entry.stored), entry.stored->googleId);
        return source;
    });
}

HRESULT CSyncStateFile::CheckWritable(int32_t kind)
{
    if (!StreamNameOf(kind))
        return LOG_ERROR(E_FAIL);
    // Room for the kind's stream as the run may write it, every pair with its
    // overrides and its copy of what both sides held, beside what the file
    // holds apart from the streams it replaces.
    uint64_t stream = 0;
    for (const auto& object : manager_.GetLocalObjects()) {
        stream += kRecordBytes + kHeldCopyRoom;
        const CBaseObj* item = object->GetItem();
        if (item && item->GetKind() == kItemKindEvent && item->HasStateFlags(kStateRecurring))
            stream += kOverrideBytes * static_cast<uint64_t>(static_cast<const CEventObj*>(item)->GetInstanceCount());
    }
    uint64_t replaced = 0;
    for (const auto& stored : manager_.GetBackupItems()) {
        // a record kept as the last run left it brings its overrides
        stream += kOverrideBytes * stored->exceptions.size();
        replaced += kRecordBytes + kOverrideBytes * stored->exceptions.size() + stored->heldLength;
    }
    const WString path = manager_.GetLocalStore()->GetSyncStateFileName();
    std::error_code error;
    const uint64_t present = std::filesystem::file_size(platform::ToUtf8(path), error);
    const uint64_t rest = error || present < replaced ? 0 : present - replaced;
    const uint64_t size = rest + stream + stream / 64 + kCommitSlackBytes;
    const HRESULT hr = platform::CompoundFile::CheckCommit(platform::ToUtf8(path), size);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, path);
    return S_OK;
}
