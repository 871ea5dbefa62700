#include "sync/SyncStateFile.h"

#include "calendar/EventObj.h"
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

HRESULT CSyncStateFile::Write(int32_t kind)
{
    StateWrite how;
    how.localTime = manager_.GetStorageSyncTime(kStoreKindFile);
    how.googleTime = manager_.GetStorageSyncTime(kStoreKindGoogle);
    return Write(kind, how);
}

HRESULT CSyncStateFile::Write(int32_t kind, const StateWrite& how)
{
    const char16_t* streamName = StreamNameOf(kind);
    if (!streamName)
        return LOG_ERROR(E_FAIL);

    // A pair whose change did not reach a side keeps the record the last run
    // left, so the next run sees the same difference again; the others are
    // written as they are now.
    struct Entry {
        const CSyncObj* object;
        const CBackupItem* stored;
        // what the record holds beyond the pair, taken once
        PairRecordValues values;
    };
    std::vector<Entry> entries;
    std::set<const CBackupItem*> kept;
    if (how.beforeGoogleSave) {
        // should the run end before it records Google's answer, the next run
        // tells by the checksum whether the item changed since it was sent, and
        // by the held hash whether Google's copy is still the one sent
        std::set<const CBackupItem*> sentAgain;
        for (const auto& object : manager_.GetLocalObjects()) {
            if (object->googleAction != kSyncActionAdd || !object->HasNoGoogleId() || object->recordId == 0 ||
                !object->GetItem())
                continue;
            // an item an earlier run sent and ended so is recorded as this run sends it
            if (const CBackupItem* stored = StoredRecordOf(*object))
                sentAgain.insert(stored);
            PairRecordValues values;
            values.pending = true;
            values.saveChecksum = manager_.SaveChecksumOf(*object);
            values.hashes[3] = manager_.HeldHashOf(*object);
            entries.push_back({object.get(), nullptr, std::move(values)});
        }
        for (const auto& stored : manager_.GetBackupItems()) {
            if (sentAgain.count(stored.get()))
                continue;
            PairRecordValues values;
            if (stored->hasSaveChecksum)
                values.saveChecksum = stored->saveChecksum;
            entries.push_back({nullptr, stored.get(), std::move(values)});
        }
    }
    for (const auto& object : manager_.GetLocalObjects()) {
        if (how.beforeGoogleSave)
            break;
        // A version modified after the sync time can be edited again within
        // its whole second, and only the checksum will then tell (a run
        // without a sync time compares every item whole).
        if (object->GetItem() && !IsZeroFileTime(how.localTime) && FileTimeIsLater(object->localTime, how.localTime))
            manager_.GetLocalStore()->ComputeObjectChecksum(*object);
        const bool localPending = how.beforeLocalSave && HasLocalAction(*object);
        // The save to come writes the item as it is now: the next run knows
        // that write by its checksum, should this run end before it records it.
        const bool saved =
            localPending && object->localAction != kSyncActionDelete && object->GetItem() && !IsUnfinished(*object);
        PairRecordValues values;
        if (saved)
            values.saveChecksum = manager_.SaveChecksumOf(*object);
        if (IsUnfinished(*object) || localPending) {
            const CBackupItem* stored = StoredRecordOf(*object);
            if (stored && stored->recordId != 0 && !stored->googleId.empty()) {
                if (kept.insert(stored).second)
                    entries.push_back({nullptr, stored, std::move(values)});
                continue;
            }
            // A pair new to the state has no old record to keep: what Google
            // took of it is recorded, marked so that the rest goes next time.
            values.pending =
                (object->resultFlags & kSyncResultGoogleUnfinished) != 0 || HasUnfinishedGoogleAction(*object);
        }
        // A new local item from Google has no record id until the data file is
        // saved: its key text binds it to its record then.
        const bool newLocalItem = how.beforeLocalSave && object->localAction == kSyncActionAdd && object->GetItem() &&
                                  !object->GetItem()->GetSyncKey().empty();
        if (object->GetItem() && !object->HasNoGoogleId() && (object->recordId != 0 || newLocalItem) &&
            object->recordAction != kSyncActionDelete) {
            values.hashes[0] = object->GetFieldValue(101);
            values.hashes[1] = object->GetFieldValue(102);
            values.hashes[2] = object->GetFieldValue(103);
            values.hashes[3] = manager_.HeldHashOf(*object);
            const CBaseObj& item = *object->GetItem();
            if (item.GetKind() == kItemKindEvent && item.HasStateFlags(kStateRecurring))
                values.seriesZone = manager_.SeriesZoneOf(*object);
            entries.push_back({object.get(), nullptr, std::move(values)});
        }
    }

    const WString path = manager_.GetLocalStore()->GetSyncStateFileName();
    StructuredStorage storage;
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
    StructuredStorage::Stream* stream = nullptr;
    hr = storage.CreateStream(stream, streamName, mode);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, streamName);

    std::vector<uint8_t> header;
    MemoryOut headerOut(header);
    hr = WriteDword(headerOut, kVersionCurrent);
    if (hr == S_OK)
        hr = manager_.WriteStateHeader(headerOut);
    if (hr == S_OK) {
        uint8_t fixed[4 + 8 + 8 + 8 + 4 + kReservedBytes + 4] = {};
        const uint32_t direction = (static_cast<uint32_t>(manager_.GetDirection()) & kDirectionMask) |
                                   (manager_.GetIncludePrivate() ? kPrivateBit : 0);
        Put32(fixed, direction);
        PutDouble(fixed + 4, manager_.GetLocalStore()->GetCreationTime());
        PutFileTime(fixed + 12, how.localTime);
        PutFileTime(fixed + 20, how.googleTime);
        Put32(fixed + 28, kRecordSemantics);
        // Until a run records a Google time, what it may have sent is told by this one.
        if (IsZeroFileTime(how.googleTime))
            PutFileTime(fixed + 32 + kAtUnrecordedSince, manager_.GetUnrecordedSince());
        Put32(fixed + 32 + kReservedBytes, static_cast<uint32_t>(entries.size()));
        hr = WriteExactly(headerOut, fixed, sizeof fixed);
    }
    if (hr != S_OK)
        return LOG_ERROR(hr);
    auto writeStream = [&](ISyncStateStream& out) {
        HRESULT written = WriteExactly(out, header.data(), static_cast<uint32_t>(header.size()));
        for (size_t i = 0; written == S_OK && i < entries.size(); ++i) {
            written = entries[i].object ? WritePairRecord(out, *entries[i].object, entries[i].values)
                                        : WriteStoredRecord(out, *entries[i].stored, entries[i].values.saveChecksum);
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
    const std::vector<uint8_t> checkBytes = check.Build(sums, how.dataFileTimes);
    hr = stream->AssignSource(summed.Size(), [&](const platform::CompoundFile::ByteSink& sink) {
        SummingOut again(&sink);
        const HRESULT made = writeStream(again);
        // the check stream must describe what is written
        if (made == S_OK && again.Sum() != summed.Sum())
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
    hr = storage.Commit();
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, path);
    LOG_INFO(platform::FormatW(u"Updating sync info: %d ", static_cast<int>(entries.size())) +
             TimesText(how.localTime, how.googleTime) + (how.beforeLocalSave ? WString(u" (pending)") : WString()));
    return S_OK;
}

HRESULT CSyncStateFile::CheckWritable(int32_t kind)
{
    if (!StreamNameOf(kind))
        return LOG_ERROR(E_FAIL);
    // Room for the kind's stream as the run may write it, every pair with its
    // overrides, beside what the file holds apart from the stream it replaces.
    uint64_t stream = 0;
    for (const auto& object : manager_.GetLocalObjects()) {
        stream += kRecordBytes;
        const CBaseObj* item = object->GetItem();
        if (item && item->GetKind() == kItemKindEvent && item->HasStateFlags(kStateRecurring))
            stream += kOverrideBytes * static_cast<uint64_t>(static_cast<const CEventObj*>(item)->GetInstanceCount());
    }
    uint64_t replaced = 0;
    for (const auto& stored : manager_.GetBackupItems()) {
        // a record kept as the last run left it brings its overrides
        stream += kOverrideBytes * stored->exceptions.size();
        replaced += kRecordBytes + kOverrideBytes * stored->exceptions.size();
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
