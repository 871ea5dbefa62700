#include "sync/SyncStateRecord.h"

#include "calendar/EventObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "sync/BackupItem.h"
#include "sync/SyncObj.h"
#include "sync/SyncStateCheck.h"
#include "sync/SyncStateFormat.h"

#include <algorithm>
#include <cstring>

namespace syncstate {

namespace {

// A zone name in its room; none when it holds no terminated ASCII text.
WString GetZoneName(const uint8_t* p)
{
    const void* end = std::memchr(p, 0, kSeriesZoneRoom);
    if (!end)
        return {};
    const std::string text(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(end) - p);
    const WString name = AnsiToWideString(text);
    return IsPlainAscii(name) ? name : WString();
}

// A zone name that fits its room; otherwise the room stays zero.
void PutZoneName(uint8_t* p, WStringView name)
{
    if (name.size() >= kSeriesZoneRoom || !IsPlainAscii(name))
        return;
    for (size_t i = 0; i < name.size(); ++i)
        p[i] = static_cast<uint8_t>(name[i]);
}

// A zero-terminated ANSI text in its room; no terminator is damage.
bool GetFieldText(const uint8_t* p, WString& text)
{
    const void* end = std::memchr(p, 0, kTextRoom);
    if (!end)
        return false;
    text = AnsiToWideString(std::string(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(end) - p));
    return true;
}

// The text in the ANSI code page, cut to leave room for the terminator.
void PutFieldText(uint8_t* p, WStringView text)
{
    if (IsPlainAscii(text)) {
        const size_t n = std::min(text.size(), kTextRoom - 1);
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(text[i]);
        return;
    }
    std::string ansi = WideToAnsi(text);
    if (ansi.size() > kTextRoom - 1)
        ansi.resize(kTextRoom - 1);
    std::memcpy(p, ansi.data(), ansi.size());
}

void PutSaveChecksum(uint8_t* record, const std::optional<int32_t>& saveChecksum)
{
    if (!saveChecksum)
        return;
    record[kAtHasSaveChecksum] = 1;
    Put32(record + kAtSaveChecksum, static_cast<uint32_t>(*saveChecksum));
}

}  // namespace

HRESULT ReadRecord(uint32_t layout, ISyncStateStream& in, std::unique_ptr<CBackupItem>& read)
{
    read.reset();
    if (!IsKnownLayout(layout))
        return LOG_ERROR(E_FAIL);
    uint8_t bytes[kRecordBytes];
    HRESULT hr = ReadExactly(in, bytes, static_cast<uint32_t>(RecordBytesOf(layout)));
    if (hr != S_OK)
        return hr == E_UNUSABLE_DATA ? hr : LOG_ERROR(hr);
    if (Get32(bytes + kAtTag) != kRecordTag)
        return E_UNUSABLE_DATA;

    auto item = std::make_unique<CBackupItem>();
    item->recordId = static_cast<int32_t>(Get32(bytes + kAtRecordId));
    const bool fileTimes = HasFileTimes(layout);
    item->localTime = fileTimes ? GetFileTime(bytes + kAtLocalTime) : GetOleDateAsFileTime(bytes + kAtLocalTime);
    item->googleTime = fileTimes ? GetFileTime(bytes + kAtGoogleTime) : GetOleDateAsFileTime(bytes + kAtGoogleTime);
    if (!GetFieldText(bytes + kAtKeyText, item->keyText) || !GetFieldText(bytes + kAtGoogleId, item->googleId))
        return E_UNUSABLE_DATA;
    item->itemFlags = Get32(bytes + kAtItemFlags);
    item->checksum = static_cast<int32_t>(Get32(bytes + kAtChecksum));
    // the hashes of the 0x05 layouts were computed differently
    if (layout != kLayoutFileTimes && layout != kLayoutPrevious) {
        item->contentHash = static_cast<int32_t>(Get32(bytes + kAtContentHash));
        item->scheduleHash = static_cast<int32_t>(Get32(bytes + kAtScheduleHash));
        item->reminderHash = static_cast<int32_t>(Get32(bytes + kAtReminderHash));
    }
    if (fileTimes) {
        item->sequence = static_cast<int32_t>(Get32(bytes + kAtSequence));
        item->colorId = bytes[kAtColorId];
        item->hasSaveChecksum = bytes[kAtHasSaveChecksum] == 1;
        item->saveChecksum = item->hasSaveChecksum ? static_cast<int32_t>(Get32(bytes + kAtSaveChecksum)) : 0;
        item->heldHash = Get32(bytes + kAtHeldHash);
        item->seriesZone = GetZoneName(bytes + kAtSeriesZone);
    }

    if (HasOverrides(layout)) {
        item->pendingMark = bytes[kAtPendingMark];
        const auto overrides = static_cast<int32_t>(Get32(bytes + kAtOverrideCount));
        const size_t size = OverrideBytesOf(layout);
        if (overrides < 0 || static_cast<uint64_t>(overrides) > in.Remaining() / size)
            return E_UNUSABLE_DATA;
        item->exceptions.reserve(static_cast<size_t>(overrides));
        for (int32_t i = 0; i < overrides; ++i) {
            uint8_t record[kOverrideBytes];
            hr = ReadExactly(in, record, static_cast<uint32_t>(size));
            if (hr != S_OK)
                return hr == E_UNUSABLE_DATA ? hr : LOG_ERROR(hr);
            BACKUP_ITEM_EXCEPTION exception;
            exception.date = COleDateTime(GetDouble(record + kAtOverrideDate));
            if (fileTimes) {
                exception.sequence = static_cast<int32_t>(Get32(record + kAtOverrideSequence));
                exception.colorId = record[kAtOverrideColorId];
                exception.syncFlags = record[kAtOverrideFlags];
                exception.time = GetFileTime(record + kAtOverrideTime);
            }
            item->exceptions.push_back(exception);
        }
    }
    read = std::move(item);
    return S_OK;
}

HRESULT WritePairRecord(ISyncStateStream& out, const CSyncObj& object, const PairRecordValues& values)
{
    const CBaseObj& item = *object.GetItem();
    const CEventObj* series = item.GetKind() == kItemKindEvent && item.HasStateFlags(kStateRecurring)
                                  ? &static_cast<const CEventObj&>(item)
                                  : nullptr;
    uint8_t bytes[kRecordBytes] = {};
    Put32(bytes + kAtTag, kRecordTag);
    Put32(bytes + kAtRecordId, static_cast<uint32_t>(object.recordId));
    PutFileTime(bytes + kAtLocalTime, object.localTime);
    PutFileTime(bytes + kAtGoogleTime, object.googleTime);
    PutFieldText(bytes + kAtKeyText, item.GetSyncKey());
    PutFieldText(bytes + kAtGoogleId, object.GetGoogleId());
    Put32(bytes + kAtItemFlags, object.itemFlags);
    Put32(bytes + kAtChecksum, static_cast<uint32_t>(object.checksum));
    Put32(bytes + kAtContentHash, values.hashes[0]);
    Put32(bytes + kAtScheduleHash, values.hashes[1]);
    Put32(bytes + kAtReminderHash, values.hashes[2]);
    Put32(bytes + kAtHeldHash, values.hashes[3]);
    Put32(bytes + kAtOverrideCount, series ? static_cast<uint32_t>(series->GetInstanceCount()) : 0);
    Put32(bytes + kAtSequence, static_cast<uint32_t>(object.sequence));
    bytes[kAtColorId] = object.colorId;
    bytes[kAtPendingMark] = values.pending                                     ? kSyncStateModified
                            : (object.resultFlags & kSyncResultKeepLocalState) ? object.localState
                                                                               : 0;
    PutSaveChecksum(bytes, values.saveChecksum);
    if (series)
        PutZoneName(bytes + kAtSeriesZone, values.seriesZone);
    HRESULT hr = WriteExactly(out, bytes, sizeof bytes);
    if (hr != S_OK || !series)
        return hr;

    for (int i = 0; i < series->GetInstanceCount(); ++i) {
        const CEventInstance* instance = series->GetInstance(i);
        uint8_t record[kOverrideBytes] = {};
        PutDouble(record + kAtOverrideDate, instance->GetDate().m_dt);
        if (const CSyncExtraInfo* info = instance->GetSyncExtraInfo()) {
            Put32(record + kAtOverrideSequence, static_cast<uint32_t>(std::max(info->GetNumber(), 0)));
            record[kAtOverrideColorId] = info->GetByte();
            record[kAtOverrideFlags] = info->GetSyncFlags();
            PutFileTime(record + kAtOverrideTime, info->GetTimeStamp());
        }
        hr = WriteExactly(out, record, sizeof record);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

HRESULT WriteStoredRecord(ISyncStateStream& out, const CBackupItem& stored, const std::optional<int32_t>& saveChecksum)
{
    uint8_t bytes[kRecordBytes] = {};
    Put32(bytes + kAtTag, kRecordTag);
    Put32(bytes + kAtRecordId, static_cast<uint32_t>(stored.recordId));
    PutFileTime(bytes + kAtLocalTime, stored.localTime);
    PutFileTime(bytes + kAtGoogleTime, stored.googleTime);
    PutFieldText(bytes + kAtKeyText, stored.keyText);
    PutFieldText(bytes + kAtGoogleId, stored.googleId);
    Put32(bytes + kAtItemFlags, stored.itemFlags);
    Put32(bytes + kAtChecksum, static_cast<uint32_t>(stored.checksum));
    Put32(bytes + kAtContentHash, static_cast<uint32_t>(stored.contentHash));
    Put32(bytes + kAtScheduleHash, static_cast<uint32_t>(stored.scheduleHash));
    Put32(bytes + kAtReminderHash, static_cast<uint32_t>(stored.reminderHash));
    Put32(bytes + kAtHeldHash, stored.heldHash);
    Put32(bytes + kAtOverrideCount, static_cast<uint32_t>(stored.exceptions.size()));
    Put32(bytes + kAtSequence, static_cast<uint32_t>(stored.sequence));
    bytes[kAtColorId] = stored.colorId;
    bytes[kAtPendingMark] = stored.pendingMark;
    PutSaveChecksum(bytes, saveChecksum);
    PutZoneName(bytes + kAtSeriesZone, stored.seriesZone);
    HRESULT hr = WriteExactly(out, bytes, sizeof bytes);
    for (size_t i = 0; hr == S_OK && i < stored.exceptions.size(); ++i) {
        const BACKUP_ITEM_EXCEPTION& exception = stored.exceptions[i];
        uint8_t record[kOverrideBytes] = {};
        PutDouble(record + kAtOverrideDate, exception.date.m_dt);
        Put32(record + kAtOverrideSequence, static_cast<uint32_t>(std::max(exception.sequence, 0)));
        record[kAtOverrideColorId] = exception.colorId;
        record[kAtOverrideFlags] = exception.syncFlags;
        PutFileTime(record + kAtOverrideTime, exception.time);
        hr = WriteExactly(out, record, sizeof record);
    }
    return hr;
}

}  // namespace syncstate
