#include "sync/SyncStateRecord.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "sync/BackupItem.h"
#include "sync/SyncStateCheck.h"
#include "sync/SyncStateFormat.h"

#include <algorithm>
#include <cstring>

namespace syncstate {

namespace {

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
        item->seriesZone = GetZoneName(bytes + kAtSeriesZone, kSeriesZoneRoom);
        item->hasContentChecksum = bytes[kAtRecordFlags] & kRecordContentChecksum;
        item->inPriorZone = bytes[kAtRecordFlags] & kRecordPriorZone;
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

HRESULT WriteRecord(ISyncStateStream& out, const StoredRecord& record)
{
    uint8_t bytes[kRecordBytes] = {};
    Put32(bytes + kAtTag, kRecordTag);
    Put32(bytes + kAtRecordId, static_cast<uint32_t>(record.recordId));
    PutFileTime(bytes + kAtLocalTime, record.localTime);
    PutFileTime(bytes + kAtGoogleTime, record.googleTime);
    PutFieldText(bytes + kAtKeyText, record.keyText);
    PutFieldText(bytes + kAtGoogleId, record.googleId);
    Put32(bytes + kAtItemFlags, record.itemFlags);
    Put32(bytes + kAtChecksum, static_cast<uint32_t>(record.checksum));
    Put32(bytes + kAtContentHash, record.contentHash);
    Put32(bytes + kAtScheduleHash, record.scheduleHash);
    Put32(bytes + kAtReminderHash, record.reminderHash);
    Put32(bytes + kAtHeldHash, record.heldHash);
    Put32(bytes + kAtOverrideCount, record.overrideCount);
    Put32(bytes + kAtSequence, static_cast<uint32_t>(record.sequence));
    bytes[kAtColorId] = record.colorId;
    bytes[kAtPendingMark] = record.pendingMark;
    bytes[kAtRecordFlags] = record.flags;
    if (record.saveChecksum) {
        bytes[kAtHasSaveChecksum] = 1;
        Put32(bytes + kAtSaveChecksum, static_cast<uint32_t>(*record.saveChecksum));
    }
    PutZoneName(bytes + kAtSeriesZone, kSeriesZoneRoom, record.seriesZone);
    return WriteExactly(out, bytes, sizeof bytes);
}

HRESULT WriteOverride(ISyncStateStream& out, const BACKUP_ITEM_EXCEPTION& exception)
{
    uint8_t record[kOverrideBytes] = {};
    PutDouble(record + kAtOverrideDate, exception.date.m_dt);
    Put32(record + kAtOverrideSequence, static_cast<uint32_t>(std::max(exception.sequence, 0)));
    record[kAtOverrideColorId] = exception.colorId;
    record[kAtOverrideFlags] = exception.syncFlags;
    PutFileTime(record + kAtOverrideTime, exception.time);
    return WriteExactly(out, record, sizeof record);
}

}  // namespace syncstate
