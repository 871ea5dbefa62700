// The record manager's operations on event and task records: load, save with
// the stamp check, delete, restore and add.

#include "calendar/ByteStream.h"
#include "calendar/EventObj.h"
#include "calendar/StorageBase.h"
#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportUtilities.h"
#include "platform/Clock.h"

#include <cstring>
#include <new>

namespace {

// Equal within half a second, or the stamp's time absent (0.0).
bool StampTimeMatches(const COleDateTime& stamp, const COleDateTime& loaded)
{
    // A zero stamp time accepts any loaded time, so a caller that passes COleDateTime(0.0) skips
    // that part of the check; DeleteRecord relies on this for the creation time.
    return stamp.m_dt == 0.0 || IsSameDateTime(stamp, loaded);
}

// Instances and reminders are sorted before serialising, so the record bytes, and the check value
// computed from them, come out in sorted order.
void PrepareForWrite(CEventObj& event)
{
    event.SortInstances();
    event.SortReminders();
}

// Tasks need no preparation; this overload lets the shared template call PrepareForWrite for both
// item kinds.
void PrepareForWrite(CTaskObj&) {}

}  // namespace

template <class Item>
struct ItemRecords {
    // Specialised below to the event table (base 0) or the task table (base 0x100000); every slot
    // and record call of the template passes this base.
    static uint32_t Table();

    // The record bytes of the item; the check value is computed when it is 0.
    static HRESULT Build(Item& item, CByteStream& s, const COleDateTime& now, uint32_t tick)
    {
        try {
            item.WriteRecord(s);
            // A check value is computed only while the item has none, so once set it stays the
            // same across later saves, deletes and restores.
            if (item.GetCheckValue() == 0) {
                // The CRC-32 is chained from 0 over the serialised bytes, then the 8 bytes of the
                // current date, then the 4 bytes of the tick count.
                uint32_t sum = 0;
                UpdateCrc32(s.GetData(), s.GetLength(), sum);
                const double date = now.m_dt;
                UpdateCrc32(&date, sizeof date, sum);
                UpdateCrc32(&tick, sizeof tick, sum);
                item.SetCheckValue(sum);
                // The stream was written while the value was still 0; bytes 12 to 15 are
                // overwritten so the stored record carries the value just set on the item.
                std::memcpy(s.GetData() + 12, &sum, 4);
            }
            return S_OK;
        } catch (const std::bad_alloc&) {
            return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
        }
    }

    static HRESULT Write(CDbManager& db, uint32_t recordId, CByteStream& s)
    {
        // WriteRecord enciphers the body in the stream's own buffer, so after this call s no
        // longer holds plain record bytes and must not be written again.
        return db.WriteRecord(recordId, s.GetData(), static_cast<uint32_t>(s.GetLength()));
    }

    // A record that is missing while its slot still names it was lost to damage,
    // not deleted: reading on as if it were gone would lose the item.
    static bool SlotNamesRecord(CDbManager& db, uint32_t recordId)
    {
        const uint32_t first = Table() + CDbManager::kFirstSlotOffset;
        // Only ids inside the table's range are asked about. Example: for the event table the ids
        // are 16 to 0xFFFFF; for the task table they are 0x100010 to 0x1FFFFF.
        if (recordId < first || recordId - first >= CDbManager::kTaskTableId - CDbManager::kFirstSlotOffset)
            return false;
        uint32_t value = 0;
        // Free (0) and reserved (15) slots do not count; any higher value, live or deleted, names
        // the record. A failed slot read also counts as not naming it.
        return SUCCEEDED(db.GetSlot(recordId, Table(), value)) && value > CDbManager::kSlotReserved;
    }

    static HRESULT Load(CDbManager& db, Item& item, const CLoadItemParams* params)
    {
        // The lock spans the read, the slot check and, for stamp loads, the comparison, so no
        // other manager can change the record in between.
        CDbManager::ScopedLock lock(db);
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        HRESULT hr = db.ReadRecord(item.GetRecordId(), buffer, count, CDbManager::kNoLimit);
        if (hr == E_RECORD_NOT_FOUND || hr == E_NO_DATA) {
            if (SlotNamesRecord(db, item.GetRecordId()))
                return LOG_ERROR(E_STORE_CORRUPT);
            // Only a plain not-found marks the item deleted; E_NO_DATA is passed back with the
            // state untouched.
            if (hr == E_RECORD_NOT_FOUND)
                item.SetStateFlags(kStateDeleted);
            return hr;
        }
        if (FAILED(hr))
            return hr;
        if (buffer == nullptr || count == 0) {
            // The buffer belongs to the caller until it is attached, so it is freed here before
            // returning.
            delete[] buffer;
            return E_INVALID_VALUE;
        }
        try {
            CByteStream s;
            // Attach hands the new[] block to the stream, which owns it from here on, including
            // when ReadRecord throws.
            s.Attach(buffer, count);
            item.ReadRecord(s);
        } catch (const CArchiveException&) {
            return E_SERIALIZED_DATA_INVALID;
        } catch (const COleException&) {
            return LOG_ERROR(E_SERIALIZED_DATA_INVALID);
        } catch (const std::bad_alloc&) {
            return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
        }
        // Without params or with the switch off, the record is taken as it is.
        if (params == nullptr || !db.GetStampCheck())
            return S_OK;
        // Identity is the sync key when the stamp has one; otherwise it is the creation time held
        // in params->second.
        const bool sameItem = !params->text.empty() ? params->text == item.GetSyncKey()
                                                    : StampTimeMatches(params->second, item.GetCreatedTime());
        if (!sameItem) {
            // The item keeps the fields just read; the flag tells this result apart from a record
            // that is really missing.
            item.SetChangeFlags(kChangeStampMismatch);
            return E_RECORD_NOT_FOUND;
        }
        // params->third holds the modification time the caller last saw; a differing stored time
        // means someone else saved the record since.
        if (!StampTimeMatches(params->third, item.GetModifiedTime())) {
            item.SetChangeFlags(kChangeModifiedAfterStamp);
            return E_RECORD_MODIFIED;
        }
        return S_OK;
    }

    static HRESULT LoadHead(CDbManager& db, Item& item)
    {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        // Only the leading kItemRecordHeadLength bytes are read and parsed, and no stamp check is
        // made.
        HRESULT hr = db.ReadRecord(item.GetRecordId(), buffer, count, static_cast<int32_t>(kItemRecordHeadLength));
        if (FAILED(hr))
            return hr;
        try {
            CByteStream s;
            s.Attach(buffer, count);
            item.ReadRecordHead(s);
        } catch (const CArchiveException&) {
            return LOG_ERROR(E_SERIALIZED_DATA_INVALID);
        } catch (const COleException&) {
            return LOG_ERROR(E_SERIALIZED_DATA_INVALID);
        } catch (const std::bad_alloc&) {
            return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
        }
        return S_OK;
    }

    // The stored record must still be the one the item was read from.
    static HRESULT CheckStamp(CDbManager& db, const Item& item)
    {
        // New items (id 0), a manager with the switch off and items flagged kChangeNoStampCheck
        // are not checked.
        if (item.GetRecordId() == 0 || !db.GetStampCheck() || (item.GetChangeFlags() & kChangeNoStampCheck))
            return S_OK;
        // The stored record is loaded into a separate object so the caller's unsaved fields are
        // not overwritten.
        Item stored(item.GetRecordId());
        const CLoadItemParams params(COleDateTime(0.0), 0, item.GetCreatedTime(), item.GetModifiedTime(),
                                     item.GetSyncKey());
        // Load takes the manager's lock again; this nests inside the caller's WriteScope because
        // the lock is re-entrant.
        const HRESULT hr = Load(db, stored, &params);
        return FAILED(hr) ? LOG_ERROR(hr) : S_OK;
    }

    // Every change runs as one transaction of the file: whatever fails, the
    // file keeps its bytes, and the item its record id.
    template <class Change>
    static HRESULT Run(CDbManager& db, Item& item, Change change)
    {
        CDbManager::WriteScope scope(db);
        // The id is kept because a change may give the item a new id before Finish fails, and that
        // id would then name nothing in the file.
        const uint32_t recordId = item.GetRecordId();
        HRESULT hr = scope.Result();
        // When the lock or transaction could not start, the change is skipped and the failure
        // still goes to Finish, so nothing is written.
        hr = scope.Finish(SUCCEEDED(hr) ? change() : hr);
        if (FAILED(hr))
            item.SetRecordId(recordId);
        return hr;
    }

    static HRESULT Save(CDbManager& db, Item& item, BOOL rewriteSlot)
    {
        return Run(db, item, [&] { return DoSave(db, item, rewriteSlot); });
    }

    static HRESULT DoSave(CDbManager& db, Item& item, BOOL rewriteSlot)
    {
        // A read-only store refuses saves, while DoDeleteKeeping treats the same case as success.
        if (db.IsReadOnly())
            return LOG_ERROR(E_BAD_ARGUMENTS);
        // Taken before any change, so a deleted item that is saved gets its slot rewritten as
        // deleted rather than live.
        const bool deleted = item.IsDeleted() != 0;
        HRESULT hr = CheckStamp(db, item);
        if (FAILED(hr))
            return hr;
        const COleDateTime now = GetCurrentDateTime();
        const auto tick = static_cast<uint32_t>(platform::GetClock().TickCountMs());
        PrepareForWrite(item);
        const bool isNew = item.GetRecordId() == 0;
        // An item without a sync key gets a new key and a new creation time, even when it already
        // has a record.
        if (item.GetSyncKey().empty()) {
            item.SetSyncKey(MakeUniqueId());
            item.SetCreatedTime(now);
        } else if (isNew && item.GetCreatedTime().GetStatus() == COleDateTime::valid &&
                   IsSameDateTime(item.GetCreatedTime(), COleDateTime(0.0))) {
            item.SetCreatedTime(now);
        }
        // The new modification time goes into the record and the check value; a later CheckStamp
        // compares against it.
        item.SetModifiedTime(now);
        CByteStream s;
        hr = Build(item, s, now, tick);
        if (FAILED(hr))
            return hr;
        uint32_t recordId = item.GetRecordId();
        if (isNew) {
            // The slot is reserved only after Build succeeds, and a later failure is rolled back
            // with the transaction.
            hr = db.AllocateSlot(recordId, Table());
            if (FAILED(hr))
                return hr;
        }
        hr = Write(db, recordId, s);
        if (FAILED(hr))
            return hr;
        // Existing live records keep their slot as it is unless the caller asks for a rewrite; new
        // and deleted items always get their marker written.
        if (isNew || rewriteSlot || deleted) {
            hr = db.SetSlot(recordId, deleted ? CDbManager::kSlotDeleted : CDbManager::kSlotLive, Table());
            if (FAILED(hr))
                return hr;
            item.SetRecordId(recordId);
        }
        return S_OK;
    }

    static HRESULT DeleteRecord(CDbManager& db, uint32_t recordId, const WString* idText, const COleDateTime* modified)
    {
        // Runs its own WriteScope because it has only a record id and no item whose id must be
        // restored.
        CDbManager::WriteScope scope(db);
        HRESULT hr = scope.Result();
        if (SUCCEEDED(hr) && db.IsReadOnly())
            hr = LOG_ERROR(E_BAD_ARGUMENTS);
        // The stamp is checked only when both the sync key and the modification time are given.
        // Since the creation time is 0.0, an empty key passes the identity test.
        if (SUCCEEDED(hr) && db.GetStampCheck() && recordId != 0 && idText != nullptr && modified != nullptr) {
            Item stored(recordId);
            const CLoadItemParams params(COleDateTime(0.0), 0, COleDateTime(0.0), *modified, *idText);
            hr = Load(db, stored, &params);
            // hr already holds the failure, so the slot is not deleted and Finish leaves the file
            // unchanged.
            if (FAILED(hr))
                LOG_ERROR(hr);
        }
        if (SUCCEEDED(hr))
            hr = db.DeleteRecordSlot(recordId, Table());
        // Finish receives the chained result, so any earlier failure discards the transaction.
        return scope.Finish(hr);
    }

    // Mode 0: the record stays, marked deleted in its slot; else it goes.
    static HRESULT Delete(CDbManager& db, Item& item, int mode)
    {
        if (mode != 0) {
            // Exempt items pass null pointers, which makes DeleteRecord skip the stamp check.
            const bool exempt = (item.GetChangeFlags() & kChangeNoStampCheck) != 0;
            const WString idText = item.GetSyncKey();
            const COleDateTime modified = item.GetModifiedTime();
            const HRESULT hr =
                DeleteRecord(db, item.GetRecordId(), exempt ? nullptr : &idText, exempt ? nullptr : &modified);
            if (SUCCEEDED(hr))
                item.SetStateFlags(kStateDeleted);
            return hr;
        }
        // Mode 0 rewrites the record with a new modification time and marks its slot deleted,
        // through Run so the id survives a failure.
        const HRESULT hr = Run(db, item, [&] { return DoDeleteKeeping(db, item); });
        if (SUCCEEDED(hr))
            item.SetStateFlags(kStateDeleted);
        return hr;
    }

    static HRESULT DoDeleteKeeping(CDbManager& db, Item& item)
    {
        // A record write without a record id would land on the table itself.
        if (item.GetRecordId() == 0)
            return LOG_ERROR(E_INVALID_VALUE);
        HRESULT hr = CheckStamp(db, item);
        if (FAILED(hr))
            return hr;
        // A read-only store skips every write: the caller sees the item deleted.
        if (db.IsReadOnly())
            return S_OK;
        const COleDateTime now = GetCurrentDateTime();
        const auto tick = static_cast<uint32_t>(platform::GetClock().TickCountMs());
        PrepareForWrite(item);
        item.SetModifiedTime(now);
        CByteStream s;
        hr = Build(item, s, now, tick);
        if (SUCCEEDED(hr))
            hr = Write(db, item.GetRecordId(), s);
        if (SUCCEEDED(hr))
            hr = db.SetSlot(item.GetRecordId(), CDbManager::kSlotDeleted, Table());
        return hr;
    }

    static HRESULT Undelete(CDbManager& db, Item& item)
    {
        // Restoring makes no stamp check. It rewrites the record with a new modification time and
        // marks the slot live.
        const HRESULT hr = Run(db, item, [&]() -> HRESULT {
            if (db.IsReadOnly())
                return LOG_ERROR(E_BAD_ARGUMENTS);
            if (item.GetRecordId() == 0)
                return E_INVALID_VALUE;
            const COleDateTime now = GetCurrentDateTime();
            item.SetModifiedTime(now);
            CByteStream s;
            HRESULT result = Build(item, s, now, static_cast<uint32_t>(platform::GetClock().TickCountMs()));
            if (SUCCEEDED(result))
                result = Write(db, item.GetRecordId(), s);
            if (SUCCEEDED(result))
                result = db.SetSlot(item.GetRecordId(), CDbManager::kSlotLive, Table());
            return result;
        });
        if (SUCCEEDED(hr))
            item.ClearStateFlags(kStateDeleted);
        return hr;
    }

    static HRESULT Add(CDbManager& db, Item& item)
    {
        // The deleted state is cleared while the record is built and written, then restored
        // afterwards whatever the result; the slot alone records the deletion.
        const bool deleted = item.IsDeleted() != 0;
        item.ClearStateFlags(kStateDeleted);
        // Add always makes a new record through AddRecord, ignoring any id the item already has.
        // It neither checks the stamp nor sets the sync key or times.
        const HRESULT hr = Run(db, item, [&]() -> HRESULT {
            PrepareForWrite(item);
            CByteStream s;
            HRESULT result =
                Build(item, s, GetCurrentDateTime(), static_cast<uint32_t>(platform::GetClock().TickCountMs()));
            uint32_t recordId = 0;
            if (SUCCEEDED(result))
                result = db.AddRecord(Table(), s.GetData(), static_cast<uint32_t>(s.GetLength()), recordId);
            if (SUCCEEDED(result) && deleted)
                result = db.SetSlot(recordId, CDbManager::kSlotDeleted, Table());
            if (SUCCEEDED(result))
                item.SetRecordId(recordId);
            return result;
        });
        if (deleted)
            item.SetStateFlags(kStateDeleted);
        return hr;
    }
};

template <>
uint32_t ItemRecords<CEventObj>::Table()
{
    return CDbManager::kEventTableId;
}

template <>
uint32_t ItemRecords<CTaskObj>::Table()
{
    return CDbManager::kTaskTableId;
}

namespace {

void LogDeletion(const CBaseObj& item, const WString& subject, const COleDateTime* date, BOOL occurrence, BOOL series,
                 int mode)
{
    CLogMan* log = GetThreadLog();
    if (log == nullptr)
        return;
    WString text = u"DEB [" + item.GetSyncKey() + u"] " + FormatHexForLog(item.GetRecordId()) + u" <";
    // The date is logged only for an occurrence delete that has one; otherwise the brackets stay
    // empty.
    if (occurrence && date != nullptr)
        text += FormatDateTimeLocale(*date);
    // series and mode are printed as numbers, so a line reads like "DEB [key] id <date> 1,0
    // subject".
    text += u"> " + platform::ToUtf16(std::to_string(series)) + u"," + platform::ToUtf16(std::to_string(mode)) + u" " +
            CLogMan::GetVerboseText(log, subject);
    LOG_MESSAGE(text, LOG_LEVEL_DETAIL);
}

}  // namespace

HRESULT CDbManager::LoadEvent(CEventObj& event, const CLoadItemParams* params)
{
    return ItemRecords<CEventObj>::Load(*this, event, params);
}

HRESULT CDbManager::LoadTask(CTaskObj& task, const CLoadItemParams* params)
{
    return ItemRecords<CTaskObj>::Load(*this, task, params);
}

HRESULT CDbManager::LoadEventHead(CEventObj& event) { return ItemRecords<CEventObj>::LoadHead(*this, event); }

HRESULT CDbManager::LoadTaskHead(CTaskObj& task) { return ItemRecords<CTaskObj>::LoadHead(*this, task); }

HRESULT CDbManager::SaveEvent(CEventObj& event, BOOL rewriteSlot)
{
    return ItemRecords<CEventObj>::Save(*this, event, rewriteSlot);
}

HRESULT CDbManager::SaveTask(CTaskObj& task, BOOL rewriteSlot)
{
    return ItemRecords<CTaskObj>::Save(*this, task, rewriteSlot);
}

HRESULT CDbManager::SaveItem(CBaseObj& item)
{
    switch (item.GetKind()) {
    // The static casts rely on GetKind matching the object's real type.
    case kItemKindEvent: return SaveEvent(static_cast<CEventObj&>(item), FALSE);
    case kItemKindTask: return SaveTask(static_cast<CTaskObj&>(item), FALSE);
    default: return LOG_ERROR(E_INVALID_VALUE);
    }
}

HRESULT CDbManager::DeleteEvent(CEventObj& event, const COleDateTime* date, BOOL occurrence, BOOL series, int mode)
{
    // The lock covers logging, the recurrence change and the save or delete, so they act as one
    // step against other managers.
    ScopedLock lock(*this);
    const CEventInstance* instance = occurrence && date != nullptr ? event.FindInstance(*date) : nullptr;
    LogDeletion(event, event.GetSubject(instance), date, occurrence, series, mode);
    if (date != nullptr && (series || occurrence)) {
        // series wins when both flags are set. A result of -1 fails, 1 saves the changed event and
        // keeps it live, and any other value falls through to deleting the whole event.
        const int changed = series ? event.EndRecurrenceBefore(*date) : event.DeleteOccurrence(*date);
        if (changed == -1)
            return LOG_ERROR(E_INVALID_VALUE);
        if (changed == 1)
            return SaveEvent(event, FALSE);
    }
    return ItemRecords<CEventObj>::Delete(*this, event, mode);
}

HRESULT CDbManager::DeleteTask(CTaskObj& task, const COleDateTime* date, BOOL occurrence, BOOL series, int mode)
{
    ScopedLock lock(*this);
    LogDeletion(task, task.GetSubject(), date, occurrence, series, mode);
    // For tasks the series flag is not acted on; only an occurrence delete with a date changes the
    // task's recurrence.
    if (date != nullptr && occurrence) {
        // The occurrence is dropped by moving the task on to its next one.
        COleDateTime next;
        if (!task.GetNextTaskOccurrence(*date, *date, next) || !task.MoveToNextOccurrence(next))
            return LOG_ERROR(E_INVALID_STATE);
        return SaveTask(task, FALSE);
    }
    return ItemRecords<CTaskObj>::Delete(*this, task, mode);
}

HRESULT CDbManager::DeleteEventRecord(uint32_t recordId, const WString* idText, const COleDateTime* modified)
{
    return ItemRecords<CEventObj>::DeleteRecord(*this, recordId, idText, modified);
}

HRESULT CDbManager::DeleteTaskRecord(uint32_t recordId, const WString* idText, const COleDateTime* modified)
{
    return ItemRecords<CTaskObj>::DeleteRecord(*this, recordId, idText, modified);
}

HRESULT CDbManager::UndeleteEvent(CEventObj& event) { return ItemRecords<CEventObj>::Undelete(*this, event); }

HRESULT CDbManager::UndeleteTask(CTaskObj& task) { return ItemRecords<CTaskObj>::Undelete(*this, task); }

HRESULT CDbManager::AddEvent(CEventObj& event) { return ItemRecords<CEventObj>::Add(*this, event); }

HRESULT CDbManager::AddTask(CTaskObj& task) { return ItemRecords<CTaskObj>::Add(*this, task); }
