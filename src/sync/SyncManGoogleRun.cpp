// The run of one kind that events and tasks share: the sync state read ahead
// of the probe, the chain from loading to the sync-state file, and what is
// recorded when a run ends early after its Google save.

#include "sync/SyncManGoogle.h"

#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "platform/CompoundFile.h"
#include "platform/Format.h"
#include "sync/StopRequest.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <algorithm>

namespace {

const COleDateTimeSpan kOneSecond(0, 0, 0, 1);

}  // namespace

HRESULT CSyncManGoogle::CheckSyncNeededAfterState(int32_t kind)
{
    // The probe asks Google for changes since the stored Google time, so the
    // stored state is read before it; a state that cannot be used leaves the
    // probe without a time, and the run then goes ahead.
    if (rangeMode_ != kRangeDisabled && !FullSyncRequest()) {
        fullSync_ = 0;
        // only the header: a run that finds nothing to do needs no records
        stateReader_ = std::make_unique<CSyncStateFile>(*this);
        const HRESULT hr = stateReader_->ReadHeader(kind);
        if (hr != S_OK) {
            stateReader_.reset();
            return LOG_ERROR_TEXT(hr, u"Cannot read backup data");
        }
        stateReadAhead_ = true;
        stateFullSync_ = fullSync_;
        if (fullSync_) {
            FILETIME none;
            SetStorageSyncTime(kStoreKindGoogle, none);
        }
    }
    const HRESULT result = CSyncManGoogle::CheckSyncNeeded(kind);
    // a run that does not happen has dropped no stored state
    if (result != S_OK) {
        dbiConsumed_ = 0;
        stateReader_.reset();
    }
    return result;
}

HRESULT CSyncManGoogle::RunKindChain(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats)
{
    const WString service = GetServiceName(kind_);
    const WString host = GetHostProgramName();

    if (!stateReadAhead_)
        ResetSyncObjects();
    fullSync_ = FullSyncRequest() ? 1 : 0;
    LogRunHeader(kind_);
    if (rangeMode_ == kRangeDisabled)
        return S_OK;

    if (stateReadAhead_) {
        fullSync_ |= stateFullSync_;
        // the records of the snapshot whose header the probe started from
        const HRESULT hr = stateReader_ ? stateReader_->ReadRecords() : S_OK;
        stateReader_.reset();
        if (hr != S_OK)
            return LOG_ERROR_TEXT(hr, u"Cannot read backup data");
    } else {
        const HRESULT hr = ReadSyncState(kind_);
        if (hr != S_OK)
            return LOG_ERROR_TEXT(hr, u"Cannot read backup data");
    }

    const int count = static_cast<int>(backupItems_.size());
    if (!fullSync_) {
        const FILETIME localTime = GetStorageSyncTime(kStoreKindFile);
        const FILETIME googleTime = GetStorageSyncTime(kStoreKindGoogle);
        if (IsZeroFileTime(localTime) || IsZeroFileTime(googleTime)) {
            LOG_LINE(u"1", LOG_LEVEL_WARNING);
            fullSync_ = 1;
        } else {
            LOG_LINE(platform::FormatW(u"Loading sync info: %d %s %s", count, FileTimeToIsoText(localTime),
                                       FileTimeToIsoText(googleTime)),
                     LOG_LEVEL_INFO);
        }
    }
    recordedLocalSyncTime_ = GetStorageSyncTime(kStoreKindFile);
    if (fullSync_) {
        const FILETIME none{};
        SetStorageSyncTime(kStoreKindFile, none);
        SetStorageSyncTime(kStoreKindGoogle, none);
        LOG_LINE(platform::FormatW(u"Loading sync info: %d (FULL SYNC)", count) +
                     (deepFullSync_ ? WString(u" [1]") : WString()),
                 LOG_LEVEL_INFO);
    }

    HRESULT hr = BeforeLoadStores();
    if (hr != S_OK)
        return LOG_ERROR(hr);
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();
    hr = BeforeKindLoad();
    if (hr != S_OK)
        return LOG_ERROR(hr);

    // Edits the host makes from here on lie after the run's sync time, so the
    // next run sees them; modified times count whole seconds, so the time is
    // taken a second early (what this run loads or writes itself is known by
    // the modified time its pair records).
    const FILETIME runSyncTime = DateTimeToFileTime(GetCurrentDateTime() - kOneSecond);

    LOG_LINE(platform::FormatW(u"Loading data from %s...", service), LOG_LEVEL_INFO);
    hr = LoadClientStore(kind_);
    if (hr != S_OK) {
        if (hr != E_GOOGLE_LOAD_REPORTED && hr != E_ALREADY_REPORTED)
            SetRunError(hr, platform::FormatW(u"Cannot load data from %s...", service));
        return LOG_ERROR(hr);
    }
    LOG_LINE(platform::FormatW(u"Loaded data from %s: %d", service, static_cast<int>(googleObjects_.size())),
             LOG_LEVEL_INFO);
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    LOG_LINE(platform::FormatW(u"Loading data from %s...", host), LOG_LEVEL_INFO);
    hr = LoadServerStore(kind_);
    if (hr != S_OK)
        return LOG_ERROR_TEXT(hr, platform::FormatW(u"Cannot load data from %s...", host));
    LOG_LINE(platform::FormatW(u"Loaded data from %s: %d", host, static_cast<int>(localObjects_.size())),
             LOG_LEVEL_INFO);
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    hr = RestoreMissingServerObjs(kind_);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    hr = SyncServerObjects(kind_);
    if (hr != S_OK)
        return LOG_ERROR_TEXT(hr, platform::FormatW(u"Cannot synchronize %s", KindName(kind_)));
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    LOG_LINE(u"Synchronizing RDI...", LOG_LEVEL_INFO);
    hr = SyncRemainingObjects(kind_);
    if (hr != S_OK)
        return LOG_ERROR_TEXT(hr, platform::FormatW(u"Cannot synchronize %s", KindName(kind_)));
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    // From here on both sides change, and what changes is known to the next
    // run only through the sync state: a state that cannot be written ends the
    // run before anything changes.
    hr = CSyncStateFile(*this).CheckWritable(kind_);
    if (hr == S_OK)
        hr = NoteSending();
    if (hr == S_OK)
        hr = BeforeSendingToGoogle();
    if (hr != S_OK)
        return StateNotWritten(hr);
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    const FILETIME localSyncTime = GetStorageSyncTime(kStoreKindFile);
    const FILETIME googleSyncTime = GetStorageSyncTime(kStoreKindGoogle);
    auto endEarly = [&](HRESULT code, bool localSaveRan) {
        return EndAfterGoogleSave(code, localSyncTime, googleSyncTime, localSaveRan);
    };
    LOG_LINE(u"Saving client items ...", LOG_LEVEL_INFO);
    hr = SaveClientStore(googleStats);
    if (hr == S_OK) {
        googleStats.complete = 1;
    } else {
        const WString text = platform::FormatW(u"Cannot send all changes to %s", service);
        LOG_ERROR_TEXT(hr, text);
        if (hr == E_STOP_REQUESTED)
            return endEarly(hr, false);
        // the run goes on to save the data file, but it is not complete
        SetRunError(hr, text);
    }

    if (googleStats.complete) {
        runFlags_ |= kRunFlagVerifying;
        hr = VerifyUploadedChanges(localStats, googleStats);
        runFlags_ &= ~kRunFlagVerifying;
        if (hr != S_OK)
            LOG_ERROR(hr);
    }
    // what Google holds is known and sent: the local save and the sync state need only the local pairs
    ReleaseGoogleObjects();

    // A change Google refused for its item keeps the pair's old record, and the
    // data file's changes are looked at again from the old time, so that the
    // next run sends that change again (and reports it while Google refuses).
    const bool googleTookAll = googleStats.complete && googleStats.failed == 0;
    const FILETIME newLocalSyncTime = googleTookAll ? runSyncTime : localSyncTime;
    // What Google now holds is recorded before the data file changes, so that
    // a run that ends before its last write, stopped or not, keeps the pairs it
    // made. A save that changes nothing in the data file needs no such state:
    // the one written after it records the same.
    if (localStore_->HasChangesToSave()) {
        hr = WriteStateBeforeLocalSave(localSyncTime, googleSyncTime, newLocalSyncTime);
        if (hr != S_OK)
            return StateNotWritten(hr);
    }
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();

    hr = BeforeSaveServerStore();
    if (hr != S_OK)
        return endEarly(LOG_ERROR(hr), false);
    LOG_LINE(u"Saving server items ...", LOG_LEVEL_INFO);
    hr = SaveServerStore(localStats);
    if (hr != S_OK)
        return endEarly(LOG_ERROR_TEXT(hr, platform::FormatW(u"Cannot send all changes to %s", host)), true);
    localStats.complete = 1;
    // the data file's times are the computer's from here on
    clock_.DecideDataFileZone(clock_.ComputerZone(), u"saved");
    SetStorageSyncTime(kStoreKindFile, newLocalSyncTime);
    // A write left out for the user's edit in the host, or a change Google
    // did not take, keeps its pair's old record: the next run reads Google's
    // side of it again, so that the pair is decided again from both sides
    // until the change lands.
    if (localStats.skipped != 0 || !googleTookAll)
        SetStorageSyncTime(kStoreKindGoogle, googleSyncTime);
    if (IsSyncStopRequestedAtStageEnd())
        return endEarly(LOG_ERROR(E_STOP_REQUESTED), true);

    // The data file's time goes first: the state written before the save
    // takes it as its own, so no end of the run between the two writes makes
    // the next run drop the state.
    hr = WriteDataFileSyncTime(kind_, newLocalSyncTime);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    RETURN_AT_STAGE_END_IF_STOP_REQUESTED();
    hr = WriteSyncState(kind_);
    if (hr != S_OK)
        return StateNotWritten(hr);
    return S_OK;
}

HRESULT CSyncManGoogle::NoteSending()
{
    const bool adds = std::any_of(localObjects_.begin(), localObjects_.end(),
                                  [](const auto& object) { return object->googleAction == kSyncActionAdd; });
    if (!adds)
        return S_OK;
    // With a Google time recorded, or a begin noted already, the next run knows
    // which of Google's items this run may have made.
    if (IsZeroFileTime(unrecordedSince_) && backupItems_.empty())
        unrecordedSince_ = googleStore_->GetGoogleTime();
    syncstate::StateWrite how;
    how.beforeGoogleSave = true;
    how.googleTime = GetStorageSyncTime(kStoreKindGoogle);
    // the data file's own time, so that the next run takes the state as its own
    HRESULT hr = ReadDataFileSyncTime(kind_, how.localTime);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    how.dataFileTimes[0] = how.localTime;
    return CSyncStateFile(*this).Write(kind_, how);
}

HRESULT CSyncManGoogle::StateNotWritten(HRESULT code)
{
    // A full disk and a folder that may not be written to are the user's to
    // mend: the result says which, as the host has only the code to tell.
    const HRESULT told = code == platform::STG_E_MEDIUMFULL     ? E_SYNC_STATE_DISK_FULL
                         : code == platform::STG_E_ACCESSDENIED ? E_SYNC_STATE_NOT_WRITABLE
                                                                : code;
    SetRunError(told, u"Cannot back up items: " + localStore_->GetSyncStateFileName() +
                          u" cannot be written. Make sure its folder can be written to and its disk has room, "
                          u"then synchronize again.");
    return LOG_ERROR_TEXT(told, u"Cannot back up items.");
}

HRESULT CSyncManGoogle::WriteStateBeforeLocalSave(const FILETIME& localSyncTime, const FILETIME& googleSyncTime,
                                                  const FILETIME& newLocalSyncTime)
{
    // A new local item is recorded under the key it will be saved with.
    for (const auto& object : localObjects_) {
        CBaseObj* item = object->GetItem();
        if (object->localAction == kSyncActionAdd && object->recordId == 0 && item && !object->HasNoGoogleId()) {
            const HRESULT hr = localStore_->PrepareNewItemKey(*item);
            if (hr != S_OK)
                return LOG_ERROR(hr);
        }
    }
    syncstate::StateWrite how;
    how.beforeLocalSave = true;
    how.localTime = localSyncTime;
    how.googleTime = googleSyncTime;
    HRESULT hr = ReadDataFileSyncTime(kind_, how.dataFileTimes[0]);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    how.dataFileTimes[1] = newLocalSyncTime;
    return CSyncStateFile(*this).Write(kind_, how);
}

HRESULT CSyncManGoogle::EndAfterGoogleSave(HRESULT code, const FILETIME& localSyncTime, const FILETIME& googleSyncTime,
                                           bool localSaveRan)
{
    // Google holds what was sent: the sync state records it, so that the next
    // run neither sends it again nor adds a duplicate. A change that was not
    // made keeps the pair's old record, and both sides start again from the
    // sync times of before the run, so that the next run sees that change
    // again; the data file's time goes where the next run checks it.
    if (!localSaveRan)
        for (const auto& object : localObjects_)
            if (object->localAction == kSyncActionAdd || object->localAction == kSyncActionUpdate ||
                object->localAction == kSyncActionDelete)
                object->resultFlags |= kSyncResultFailed;
    SetStorageSyncTime(kStoreKindFile, localSyncTime);
    SetStorageSyncTime(kStoreKindGoogle, googleSyncTime);
    syncstate::StateWrite how;
    how.localTime = localSyncTime;
    how.googleTime = googleSyncTime;
    // the data file's time until it is written below
    HRESULT hr = ReadDataFileSyncTime(kind_, how.dataFileTimes[0]);
    if (hr == S_OK)
        hr = CSyncStateFile(*this).Write(kind_, how);
    if (hr == S_OK)
        hr = WriteDataFileSyncTime(kind_, localSyncTime);
    if (hr != S_OK)
        LOG_ERROR_TEXT(hr, u"Cannot back up items.");
    return code;
}

HRESULT CSyncManGoogle::CheckDataFileStamp(int32_t kind, const FILETIME& localTime, const FILETIME&)
{
    FILETIME stored;
    const HRESULT hr = ReadDataFileSyncTime(kind, stored);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    if (FileTimeEquals(stored, localTime))
        return S_OK;
    LOG_LINE(FileTimeToIsoText(stored) + u" " + FileTimeToIsoText(localTime), LOG_LEVEL_WARNING);
    return S_FALSE;
}
