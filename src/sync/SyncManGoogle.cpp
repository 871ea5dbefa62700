#include "sync/SyncManGoogle.h"

#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "framework/Crc32.h"
#include "framework/FileEx.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "framework/TextConversions.h"
#include "platform/Format.h"
#include "platform/TimeZone.h"
#include "sync/SyncLog.h"
#include "sync/SyncStateStream.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <cstring>

namespace {

// The host program's own settings: its last-opened data file.
constexpr const char16_t* kHostCommonKey = u"Common";
constexpr const char16_t* kHostLastFileValue = u"L";

WString FileWithSize(const WString& path)
{
    CFileStatus status;
    const int64_t size =
        !path.empty() && CFileEx::GetStatus(path.c_str(), status) ? static_cast<int64_t>(status.m_size) : -1;
    return platform::FormatW(u"%s %I64d", path, size);
}

uint64_t ReadLittleEndian64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

void WriteLittleEndian64(uint8_t* bytes, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

HRESULT ReadExactly(ISyncStateStream& stream, void* buffer, uint32_t size)
{
    uint32_t done = 0;
    const HRESULT hr = stream.Read(buffer, size, done);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    if (done < size)
        return LOG_ERROR(E_FAIL);
    return S_OK;
}

HRESULT WriteExactly(ISyncStateStream& stream, const void* buffer, uint32_t size)
{
    uint32_t done = 0;
    const HRESULT hr = stream.Write(buffer, size, done);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    if (done < size)
        return LOG_ERROR(E_FAIL);
    return S_OK;
}

// One length-prefixed text of the header: a 32-bit count and that many ANSI bytes.
HRESULT ReadHeaderText(ISyncStateStream& stream, std::string& text)
{
    uint8_t countBytes[4];
    HRESULT hr = ReadExactly(stream, countBytes, sizeof countBytes);
    if (hr != S_OK)
        return hr;
    const uint32_t count = static_cast<uint32_t>(countBytes[0]) | (static_cast<uint32_t>(countBytes[1]) << 8) |
                           (static_cast<uint32_t>(countBytes[2]) << 16) | (static_cast<uint32_t>(countBytes[3]) << 24);
    if (count > CSyncManGoogle::kMaxStateHeaderText) {
        LOG_LINE(platform::FormatW(u"%u", count), LOG_LEVEL_ERROR);
        return LOG_ERROR(E_UNUSABLE_DATA);
    }
    text.assign(count, '\0');
    return count == 0 ? S_OK : ReadExactly(stream, text.data(), count);
}

HRESULT WriteHeaderText(ISyncStateStream& stream, const std::string& text)
{
    const uint32_t count = static_cast<uint32_t>(text.size());
    const uint8_t countBytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                   static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    HRESULT hr = WriteExactly(stream, countBytes, sizeof countBytes);
    if (hr != S_OK || count == 0)
        return hr;
    return WriteExactly(stream, text.data(), count);
}

}  // namespace

const char16_t* CSyncManGoogle::KindName(int32_t kind) { return kind == kItemKindTask ? u"tasks" : u"events"; }

CSyncManGoogle::CSyncManGoogle(platform::HostWindow hostWindow, int32_t automatic,
                               std::unique_ptr<CSyncStorageBase> localStore,
                               std::unique_ptr<CSyncStorageRemote> googleStore)
    : CSyncManBase(hostWindow, automatic, std::move(localStore), std::move(googleStore))
{}

CSyncManGoogle::~CSyncManGoogle() = default;

bool CSyncManGoogle::LeaveUnreadable(CSyncObj& local)
{
    // The Google entry exists but could not be read: it is neither deleted
    // nor added again, nor overwritten by a local change, which the stored
    // record keeps for the run that reads the entry again.
    if (!googleStore_->IsUnreadableId(local.GetGoogleId()))
        return false;
    LOG_LINE(local.keyText + u" " + local.GetGoogleId(), LOG_LEVEL_WARNING);
    if (local.localState == kSyncStateModified)
        local.resultFlags |= kSyncResultKeepLocalState;
    local.SetHandled();
    return true;
}

HRESULT CSyncManGoogle::LoadSettings()
{
    const WString accountKey = googleStore_->GetAccountKey();
    if (accountKey.empty())
        return LOG_ERROR(E_INVALID_VALUE);

    using namespace settings;
    constexpr SettingsReader worker = SettingsReader::Worker;
    dataFilePath_ = ReadSettingText(Path, accountKey);
    conflictMode_ = ReadSetting(Conflicts, worker, accountKey);
    includeHidden_ = ReadSetting(Hidden, worker, accountKey);
    includePrivate_ = ReadSetting(Private, worker, accountKey);
    direction_ = ReadSetting(SDIR, worker, accountKey);
    bindNewToEqual_ = ReadSetting(SBND, worker);
    loadDataFileChanges_ = direction_ == kDirectionToGoogle ? ReadSetting(LDC, worker) : 1;
    logWord_ = static_cast<uint32_t>(ReadSetting(Log, worker));
    if (ReadSetting(GSDM, worker) != 0)
        logWord_ = kLogWordItemLines;
    // consumed only once the kind's stored state was really dropped (the driver resets it)
    dbiRequest_ = ReadStoredSetting(DBI, 0) != 0 ? 1 : 0;
    if (kind_ == kItemKindTask) {
        const int32_t minutes = ReadStoredSetting(TWM, TWM.workerDefault);
        if (minutes < kDefaultDeferMinutes) {
            deferMinutes_ = minutes < 1 ? 1 : minutes;
            if (minutes >= 1)
                LOG_LINE(platform::FormatW(u"%d", minutes), LOG_LEVEL_WARNING);
        }
    }
    if (direction_ == kDirectionToGoogle)
        conflictMode_ = kConflictDataFileWins;
    else if (direction_ == kDirectionFromGoogle)
        conflictMode_ = kConflictGoogleWins;

    googleStore_->LoadOptions();
    LogSettingsFacts();
    return S_OK;
}

void CSyncManGoogle::LogSettingsFacts()
{
    CLogMan* log = GetThreadLog();
    if (!log || !log->IsOpen())
        return;
    LOG_LINE(FileWithSize(dataFilePath_), LOG_LEVEL_INFO);

    WString hostFile;
    RegReadString(hostFile, GetSettingsRootKey(), GetSettingsKeyPath({}, GetHostProgramName(), kHostCommonKey),
                  kHostLastFileValue);
    if (hostFile.empty())
        LOG_LINE(u"<empty>", LOG_LEVEL_WARNING);
    else if (!IsSameTextNoCase(hostFile, dataFilePath_))
        LOG_LINE(FileWithSize(hostFile), LOG_LEVEL_INFO);

    LOG_LINE(platform::FormatW(u"RD2-%d%d-%d%d-%s", conflictMode_, dbiRequest_ ? 1 : 0, includeHidden_ ? 1 : 0,
                               includePrivate_ ? 1 : 0, FormatHexForLog(logWord_)),
             LOG_LEVEL_INFO);

    if (!dataFilePath_.empty()) {
        const WString key = platform::FormatW(u"%#010x-b5", Crc32OfString(dataFilePath_, FALSE));
        const WString backup = GetProfileString(GetProductString(PS_BACKUP_VALUE), key);
        LOG_LINE(backup.empty() ? WString(u"<empty>") : FileWithSize(backup), LOG_LEVEL_INFO);
    }

    TIME_ZONE_INFORMATION zone;
    platform::GetTimeZoneInformation(zone);
    platform::WindowsZone windowsZone;
    WString zoneText;
    if (platform::FindWindowsZone(platform::GetActiveZoneKeyName(), windowsZone) && !windowsZone.display.empty()) {
        zoneText = windowsZone.display;
        for (char16_t& c : zoneText)
            if (c == u':')
                c = u'.';
    } else {
        const LONG bias = zone.Bias;
        const LONG magnitude = bias < 0 ? -bias : bias;
        zoneText = platform::FormatW(u"(GMT%c%#02d.%#02d)", bias > 0 ? u'-' : u'+', magnitude / 60, magnitude % 60);
    }
    LOG_LINE(u"TZ-L-" + zoneText, LOG_LEVEL_INFO);
}

HRESULT CSyncManGoogle::Prepare()
{
    HRESULT hr = LoadSettings();
    if (hr != S_OK)
        return LOG_ERROR(hr);
    hr = googleStore_->Initialize();
    if (hr != S_OK)
        return LOG_ERROR(hr);
    hr = localStore_->Initialize();
    if (hr != S_OK)
        return LOG_ERROR(hr);

    const WString googleRecord = GetProductString(PS_GOOGLE_RECORD);
    CDbManager* db = localStore_->GetDbManager();
    if (!db || !db->IsOpen()) {
        hr = localStore_->Open(dataFilePath_, WString(), hostWindow_);
        if (hr != S_OK)
            return LOG_ERROR(hr);
        hr = localStore_->PrepareItemTypes(googleRecord);
        if (hr != S_OK)
            return LOG_ERROR(hr);
        db = localStore_->GetDbManager();
    }
    if (db && db->IsReadOnly())
        return LOG_ERROR(E_DATA_FILE_READ_ONLY);

    if (const CTypeObj* type = localStore_->FindItemType(googleRecord)) {
        googleItemType_.CopyFrom(*type);
    } else {
        googleItemType_.SetName(googleRecord);
        googleItemType_.SetFlags(kItemTypeSynchronized);
    }
    if (googleItemType_.GetName().empty())
        return LOG_ERROR(E_INVALID_VALUE);

    if (googleItemType_.GetFlags() & kItemTypeSynchronized) {
        LOG_LINE(WString(googleItemType_.GetName()) + u" " + FormatHexForLog(googleItemType_.GetFlags()),
                 LOG_LEVEL_INFO);
        CItemTypeMan* types = localStore_->GetItemTypeMan();
        if (!types || !db) {
            LOG_ERROR(S_FALSE);
        } else {
            CDbManager::ScopedLock lock(*db);
            int synchronized = 0;
            const int count = types->GetCount();
            for (int i = 0; i < count; ++i)
                if (const CTypeObj* type = types->GetAt(i); type && (type->GetFlags() & kItemTypeSynchronized))
                    ++synchronized;
            LOG_LINE(platform::FormatW(u"Sync item types %d (%d) [%d,%d]", synchronized, count,
                                       (googleItemType_.GetFlags() & 0x4) ? 1 : 0,
                                       (googleItemType_.GetFlags() & 0x1000) ? 1 : 0),
                     LOG_LEVEL_INFO);
        }
    }
    return S_OK;
}

HRESULT CSyncManGoogle::OnConnected() { return S_OK; }

HRESULT CSyncManGoogle::ConnectRemoteStore() { return googleStore_->Connect(); }

HRESULT CSyncManGoogle::CheckSyncNeeded(int32_t kind)
{
    if (rangeMode_ == kRangeDisabled) {
        LOG_LINE(u"--", LOG_LEVEL_INFO);
        return E_SYNC_DISABLED;
    }
    if ((kind == kItemKindEvent && resyncAllEvents_) || (kind == kItemKindTask && resyncAllTasks_))
        return S_OK;

    int32_t changed = 1;
    HRESULT hr = localStore_->HasChanges(kind, changed);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    if (!changed) {
        if (direction_ == kDirectionToGoogle && !resyncAllEvents_) {
            // nothing can come from Google in this direction
            LogRunHeader(kind);
            LOG_LINE(u"--", LOG_LEVEL_INFO);
            return E_SYNC_NOT_NEEDED;
        }
        if (googleStore_->IsDiagnosticMode())
            return S_OK;
        const FILETIME googleTime = googleStore_->GetSyncTime();
        if (kind == kItemKindTask && automatic_ && !fullSync_ && !IsZeroFileTime(localStore_->GetSyncTime()) &&
            !IsZeroFileTime(googleTime)) {
            const int minutes = SpanMinutes(GetCurrentDateTime() - FileTimeToDateTime(googleTime));
            if (minutes < deferMinutes_) {
                LOG_LINE(platform::FormatW(u"%d", minutes), LOG_LEVEL_WARNING);
                rangeMode_ = kRangeDisabled;
                LOG_LINE(u"--", LOG_LEVEL_INFO);
                return E_SYNC_DEFERRED;
            }
        }
    } else if (direction_ != kDirectionFromGoogle) {
        return S_OK;
    }

    changed = 1;
    hr = googleStore_->HasChanges(kind, changed);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    if (changed)
        return S_OK;
    LogRunHeader(kind);
    LOG_LINE(u"--", LOG_LEVEL_INFO);
    return E_SYNC_NOT_NEEDED;
}

HRESULT CSyncManGoogle::VerifyUploadedChanges(SYNC_STATISTICS&, SYNC_STATISTICS& googleStats)
{
    if (googleStats.added == 0 && googleStats.updated == 0 && googleStats.deleted == 0 && googleStats.restored == 0)
        return S_OK;
    int32_t changed = 0;
    HRESULT hr = googleStore_->LoadChangedSince(kind_, changed);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    if (!changed)
        return S_OK;

    LOG_LINE(u"Verify", LOG_LEVEL_INFO);
    for (auto& object : localObjects_)
        object->googleAction = kSyncActionNone;
    ReleaseGoogleObjects();
    fullSync_ = 0;
    if (direction_ != kDirectionToGoogle)
        conflictMode_ = kConflictGoogleWins;
    SetStepText({});

    // the load finds the local partners of what it reads, and the pass after it
    const CSyncObjIdIndex::Scope localIndex(localById_);
    LOG_LINE(u"LCI", LOG_LEVEL_INFO);
    hr = LoadClientStore(kind_);
    if (hr != S_OK) {
        if (hr != E_GOOGLE_LOAD_REPORTED && hr != E_ALREADY_REPORTED)
            SetRunError(hr, platform::FormatW(u"Cannot load %s from %s...", KindName(kind_), GetServiceName(kind_)));
        return LOG_ERROR(hr);
    }
    SetStepText({});

    LOG_LINE(u"RIR", LOG_LEVEL_INFO);
    hr = SyncClientObjects(kind_);
    if (hr != S_OK)
        return LOG_ERROR_TEXT(hr, platform::FormatW(u"Cannot synchronize %s", KindName(kind_)));
    SetStepText({});

    LOG_LINE(u"RDI", LOG_LEVEL_INFO);
    hr = SyncRemainingObjects(kind_);
    if (hr != S_OK)
        return LOG_ERROR_TEXT(hr, platform::FormatW(u"Cannot synchronize %s", KindName(kind_)));
    SetStepText({});

    googleStore_->SetSyncTime(googleStore_->GetGoogleTime());
    return S_OK;
}

HRESULT CSyncManGoogle::ReadSyncTimesBlock(uint8_t (&block)[kSyncTimesBlockSize])
{
    CDbManager* db = localStore_->GetDbManager();
    if (!db)
        return LOG_ERROR(E_INVALID_VALUE);
    const HRESULT hr = db->ReadHeaderBlock(kSyncTimesBlock, block, sizeof block);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    return S_OK;
}

HRESULT CSyncManGoogle::ReadDataFileSyncTime(int32_t kind, FILETIME& time)
{
    uint8_t block[kSyncTimesBlockSize] = {};
    const HRESULT hr = ReadSyncTimesBlock(block);
    if (hr != S_OK)
        return hr;
    const uint64_t value =
        ReadLittleEndian64(block + (kind == kItemKindTask ? kTasksSyncTimeOffset : kEventsSyncTimeOffset));
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return S_OK;
}

HRESULT CSyncManGoogle::WriteDataFileSyncTime(int32_t kind, const FILETIME& time)
{
    CDbManager* db = localStore_->GetDbManager();
    if (!db)
        return LOG_ERROR(E_INVALID_VALUE);
    // One lock from read to write: the block holds both kinds' times, and
    // another process's run may write the other one meanwhile.
    CDbManager::ScopedLock lock(*db);
    if (lock.Result() != S_OK)
        return LOG_ERROR(lock.Result());
    uint8_t block[kSyncTimesBlockSize] = {};
    HRESULT hr = ReadSyncTimesBlock(block);
    if (hr != S_OK)
        return hr;
    // The stamp is on the clock of the data file's times (the computer's once
    // the run saved the data file). The block's other bytes are the host's,
    // and go back as they were read.
    const FILETIME written = clock_.DataFileStampOf({time});
    LOG_LINE(FileTimeToIsoText(time), LOG_LEVEL_INFO);
    uint8_t* at = block + (kind == kItemKindTask ? kTasksSyncTimeOffset : kEventsSyncTimeOffset);
    const uint64_t value = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    if (ReadLittleEndian64(at) != value) {
        WriteLittleEndian64(at, value);
        hr = db->WriteHeaderBlock(kSyncTimesBlock, block, sizeof block);
        if (hr != S_OK)
            return LOG_ERROR(hr);
    }
    clock_.NoteStamp(written, clock_.DataFileZone());
    return S_OK;
}

HRESULT CSyncManGoogle::SaveLastSyncTime(int32_t kind)
{
    HRESULT hr = WriteDataFileSyncTime(kind, localStore_->GetSyncTime());
    if (hr != S_OK)
        return hr;

    hr = googleStore_->EndSession();
    if (hr != S_OK)
        LOG_ERROR(hr);

    const WString& accountKey = googleStore_->GetAccountKey();
    if (kind == kItemKindEvent && resyncAllEvents_)
        ResetOneShotSetting(settings::SAA, accountKey);
    else if (kind == kItemKindTask && resyncAllTasks_)
        ResetOneShotSetting(settings::SAT, accountKey);
    return S_OK;
}

HRESULT CSyncManGoogle::ReadStateHeader(ISyncStateStream& stream)
{
    std::string unused;
    HRESULT hr = ReadHeaderText(stream, unused);
    if (hr != S_OK)
        return hr;
    std::string id;
    hr = ReadHeaderText(stream, id);
    if (hr != S_OK)
        return hr;
    const WString storedId = AnsiToWideString(id);
    if (!IsSameTextNoCase(storedId, googleStore_->GetListId())) {
        // the state belongs to another calendar or task list
        LOG_LINE(storedId + u" " + googleStore_->GetListId(), LOG_LEVEL_ERROR);
        return LOG_ERROR(E_UNUSABLE_DATA);
    }
    return S_OK;
}

HRESULT CSyncManGoogle::WriteStateHeader(ISyncStateStream& stream)
{
    HRESULT hr = WriteHeaderText(stream, std::string());
    if (hr != S_OK)
        return hr;
    return WriteHeaderText(stream, WideToAnsi(googleStore_->GetListId()));
}

void CSyncManGoogle::TakeStoredRecord(CSyncObj& pair, const CBackupItem& stored)
{
    pair.checksum = stored.checksum;
    pair.localTime = stored.localTime;
    if (IsZeroFileTime(pair.googleTime))
        pair.googleTime = stored.googleTime;
    pair.recordId = stored.recordId;
    pair.keyText = stored.keyText;
    if (CBaseObj* item = pair.GetItem())
        item->SetSyncKey(stored.keyText);
}
