#include "sync/SyncStateFile.h"

#include "framework/Crc32.h"
#include "framework/FileEx.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "platform/Clock.h"
#include "platform/CompoundFile.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "sync/BackupItem.h"
#include "sync/StructuredStorage.h"
#include "sync/SyncManBase.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

using namespace syncstate;
using platform::STGM_READ;
using platform::STGM_READWRITE;
using platform::STGM_SHARE_EXCLUSIVE;

// A kind's stream read once from its start, in chunks, with the CRC-32 of the
// bytes handed out so far: a state whose check holds the header's figures is
// compared with it as it is read, without a pass of its own, and a run that
// needs only the header reads no more.
class SummingStateIn : public ISyncStateStream {
public:
    explicit SummingStateIn(StructuredStorage::Stream& stream) : stream_(stream) { stream_.Seek(0); }

    HRESULT Read(void* buffer, uint32_t size, uint32_t& done) override
    {
        done = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        while (done < size) {
            if (at_ == end_) {
                const HRESULT hr = Refill();
                if (FAILED(hr))
                    return hr;
                if (end_ == 0)
                    break;
            }
            const size_t n = std::min<size_t>(size - done, end_ - at_);
            std::memcpy(out + done, chunk_.data() + at_, n);
            at_ += n;
            done += static_cast<uint32_t>(n);
        }
        return S_OK;
    }
    HRESULT Write(const void*, uint32_t, uint32_t& done) override
    {
        done = 0;
        return E_FAIL;
    }
    uint64_t Remaining() const override
    {
        const uint64_t consumed = Consumed();
        return stream_.Size() > consumed ? stream_.Size() - consumed : 0;
    }

    uint64_t Consumed() const { return chunkStart_ + at_; }
    // The CRC-32 of every byte handed out so far.
    uint32_t Sum()
    {
        UpdateCrc32(chunk_.data() + summed_, at_ - summed_, sum_);
        summed_ = at_;
        return sum_;
    }
    // Reads on to the stream's end.
    HRESULT Drain()
    {
        for (;;) {
            if (at_ == end_) {
                const HRESULT hr = Refill();
                if (FAILED(hr) || end_ == 0)
                    return hr;
            }
            at_ = end_;
        }
    }

private:
    // The first chunk holds a header whole; the records come in larger ones.
    static constexpr size_t kFirstChunkBytes = 8u << 10;
    static constexpr size_t kChunkBytes = 256u << 10;

    HRESULT Refill()
    {
        Sum();
        chunkStart_ += end_;
        at_ = end_ = summed_ = 0;
        chunk_.resize(chunkStart_ == 0 ? kFirstChunkBytes : kChunkBytes);
        size_t got = 0;
        const HRESULT hr = stream_.Read(chunk_.data(), chunk_.size(), got);
        if (FAILED(hr))
            return hr;
        end_ = got;
        return S_OK;
    }

    StructuredStorage::Stream& stream_;
    std::vector<uint8_t> chunk_;
    // Where the chunk starts in the stream.
    uint64_t chunkStart_ = 0;
    size_t at_ = 0;
    size_t end_ = 0;
    // What of the chunk the sum holds.
    size_t summed_ = 0;
    uint32_t sum_ = 0;
};

HRESULT CSyncStateFile::RunWithout()
{
    manager_.ResetBackupItems();
    manager_.SetFullSync(1);
    return S_OK;
}

HRESULT CSyncStateFile::Discard(HRESULT why)
{
    LOG_WARNING_TEXT(why, u"Backup file has been ignored.");
    return RunWithout();
}

HRESULT CSyncStateFile::DropDamaged(int32_t kind)
{
    CloseReader();
    RunWithout();
    const WString path = manager_.GetLocalStore()->GetSyncStateFileName();
    const DWORD mode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
    StructuredStorage storage;
    HRESULT hr = storage.Open(path, mode);
    if (SUCCEEDED(hr))
        hr = storage.OpenSubStorage(FormatNameCrc32(manager_.GetGoogleStore()->GetName()), mode);
    StructuredStorage::Stream* stream = nullptr;
    if (SUCCEEDED(hr))
        hr = storage.OpenStream(stream, StreamNameOf(kind), mode);
    // under the writer's lock: a run may have written the kind's state anew since
    const HRESULT checked = SUCCEEDED(hr) ? CheckKindStream(storage, kind, *stream) : S_OK;
    if (checked == E_UNUSABLE_DATA || IsDamage(checked)) {
        hr = storage.SetAside();
        if (SUCCEEDED(hr)) {
            storage.DestroyElement(StreamNameOf(kind));
            storage.DestroyElement(CheckStreamNameOf(kind));
            hr = storage.Commit();
        }
    }
    const WString& aside = storage.GetSetAsideName();
    LOG_WARNING_TEXT(FAILED(hr) ? hr : E_UNUSABLE_DATA,
                     u"Backup file has been ignored. " + (aside.empty() ? path : aside));
    return S_OK;
}

void CSyncStateFile::LogFileStatus(const WString& path) const
{
    CFileStatus status;
    if (!CFileEx::GetStatus(path.c_str(), status)) {
        LOG_MESSAGE(path, LOG_LEVEL_WARNING);
        return;
    }
    FILETIME written;
    const uint64_t ticks = static_cast<uint64_t>(status.m_mtime * 10000000 + platform::kUnixEpochTicks);
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    LOG_INFO(platform::FormatW(u"%s %I64u %s", path, status.m_size, FileTimeToIsoText(UtcFileTimeToLocal(written))));
}

CSyncStateFile::CSyncStateFile(CSyncManBase& manager) : manager_(manager) {}

CSyncStateFile::~CSyncStateFile() = default;

void CSyncStateFile::CloseReader()
{
    in_.reset();
    storage_.reset();
    wholeTexts_.clear();
    checkedAsRead_ = false;
    timesUtc_ = false;
    recordsFollow_ = false;
}

HRESULT CSyncStateFile::Read(int32_t kind)
{
    const HRESULT hr = ReadHeader(kind);
    return hr == S_OK ? ReadRecords() : hr;
}

HRESULT CSyncStateFile::ReadHeader(int32_t kind)
{
    CloseReader();
    manager_.ResetBackupItems();
    try {
        HRESULT hr = manager_.StartDataFileClock(kind);
        if (hr == S_OK)
            hr = ReadFileHeader(kind);
        // a "DBI" request is done once a run has gone without the stored state
        if (hr == S_OK && manager_.GetDbiRequest() && !recordsFollow_)
            manager_.MarkDbiConsumed();
        if (hr != S_OK || !recordsFollow_)
            CloseReader();
        return hr;
    } catch (const std::bad_alloc&) {
        CloseReader();
        manager_.ResetBackupItems();
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
}

HRESULT CSyncStateFile::ReadRecords()
{
    if (!recordsFollow_)
        return S_OK;
    HRESULT hr = S_OK;
    try {
        hr = ReadRecordsOf(*in_);
        // Copies written in another zone hold other hours than the data file's
        // now. A full run loads Google's copy of every item it may send, and
        // keeps no copies' bytes beside it (those it does not meet lose theirs).
        if (hr == S_OK && storage_ && timesUtc_ && !timesMoved_ && !manager_.IsFullSync())
            ReadHeldCopies(*storage_, kind_);
        // with the check read along, anything amiss is a stream other than the one written
        if (checkedAsRead_ && (hr == E_UNUSABLE_DATA || IsDamage(hr)))
            hr = DropDamaged(kind_);
        else if (IsDamage(hr))
            hr = Discard(hr);
        else if (hr != S_OK)
            hr = LOG_ERROR(hr);
    } catch (const std::bad_alloc&) {
        manager_.ResetBackupItems();
        hr = LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
    CloseReader();
    return hr;
}

HRESULT CSyncStateFile::ReadFileHeader(int32_t kind)
{
    const WString path = manager_.GetLocalStore()->GetSyncStateFileName();
    LogFileStatus(path);

    // a snapshot: a writer replaces the file whole, never under a reader
    storage_ = std::make_unique<StructuredStorage>();
    HRESULT hr = storage_->Open(path, STGM_SHARE_EXCLUSIVE | STGM_READ);
    if (IsNotFound(hr)) {
        LOG_MESSAGE(u"1", LOG_LEVEL_WARNING);
        return RunWithout();
    }
    if (IsDamage(hr))
        return Discard(hr);
    if (FAILED(hr))
        return LOG_ERROR(hr);

    if (manager_.GetDbiRequest()) {
        LOG_MESSAGE(platform::FormatW(u"DBI %d", manager_.GetDbiRequest()), LOG_LEVEL_INFO);
        return RunWithout();
    }
    const char16_t* streamName = StreamNameOf(kind);
    if (!streamName)
        return LOG_ERROR(E_FAIL);
    hr = storage_->OpenSubStorage(FormatNameCrc32(manager_.GetGoogleStore()->GetName()), STGM_READ);
    StructuredStorage::Stream* stream = nullptr;
    if (SUCCEEDED(hr))
        hr = storage_->OpenStream(stream, streamName, STGM_READ);
    if (IsNotFound(hr)) {
        LOG_MESSAGE(u"1", LOG_LEVEL_WARNING);
        DecideZoneKeptUnderOtherLists(kind);
        return RunWithout();
    }
    if (FAILED(hr))
        return LOG_ERROR(hr);

    check_ = CSyncStateCheck();
    std::vector<uint8_t> checkBytes;
    hr = ReadCheckStream(*storage_, kind, checkBytes);
    if (hr == S_OK) {
        hr = check_.Read(checkBytes);
        if (hr == S_OK && !check_.HasHeaderSum())
            // an older check knows the whole stream only
            hr = VerifyWholeStream(*stream, checkBytes, check_);
        else if (hr == S_OK && stream->Size() != check_.GetSums().size)
            hr = E_UNUSABLE_DATA;
        checkedAsRead_ = hr == S_OK && check_.HasHeaderSum();
    }
    if (hr == E_UNUSABLE_DATA || IsDamage(hr))
        return DropDamaged(kind);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    wholeTexts_ = check_.GetWholeTexts();

    in_ = std::make_unique<SummingStateIn>(*stream);
    StreamHeader header;
    hr = ReadStreamHeader(*in_, header);
    if (checkedAsRead_) {
        const StreamSums& sums = check_.GetSums();
        const bool sound = hr == S_OK && header.verdict == StreamHeader::Verdict::Read &&
                           in_->Consumed() == sums.headerSize && in_->Sum() == sums.headerCrc;
        if (!sound)
            return SUCCEEDED(hr) || IsDamage(hr) ? DropDamaged(kind) : LOG_ERROR(hr);
    }
    if (IsDamage(hr))
        return Discard(hr);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    return TakeHeader(kind, header);
}

HRESULT CSyncStateFile::ReadStreamHeader(ISyncStateStream& in, StreamHeader& header)
{
    header = {};
    uint8_t dword[4];
    HRESULT hr = ReadExactly(in, dword, sizeof dword);
    if (hr != S_OK)
        return hr;
    header.version = Get32(dword);
    header.layout = header.version & ~kFormatBit;
    if (!(header.version & kFormatBit) || !IsKnownLayout(header.layout)) {
        header.verdict = StreamHeader::Verdict::UnknownLayout;
        return S_OK;
    }

    hr = manager_.ReadStateHeader(in);
    if (hr == E_UNUSABLE_DATA) {
        header.verdict = StreamHeader::Verdict::OtherList;
        return S_OK;
    }
    if (hr != S_OK)
        return hr;

    uint8_t fixed[kFixedHeaderBytes];
    hr = ReadExactly(in, fixed, sizeof fixed);
    if (hr != S_OK)
        return hr;
    TakeFixedHeader(fixed, header);
    if (header.count < 0 || static_cast<uint64_t>(header.count) > in.Remaining() / RecordBytesOf(header.layout))
        return LOG_ERROR(E_UNUSABLE_DATA);
    return S_OK;
}

namespace {

// More than a header's names and ids ever take: what another list's state
// claims for its header is read only up to it.
constexpr uint32_t kMostHeaderBytes = 64u << 10;

// The zone of the data file's times while it held its stamp, own, as the
// kind's state in the storage of another calendar or task list kept it;
// false when that state does not know the stamp.
bool ZoneKeptIn(StructuredStorage::Storage& list, int32_t kind, const FILETIME& own, double created,
                const CRunClock& clock, WString& zone)
{
    StructuredStorage::Stream* checkStream = nullptr;
    StructuredStorage::Stream* stream = nullptr;
    std::vector<uint8_t> checkBytes;
    CSyncStateCheck check;
    // Only a state whose check holds its header's figures, the header sound.
    if (FAILED(list.OpenStream(platform::ToUtf8(CheckStreamNameOf(kind)), checkStream)) ||
        FAILED(list.OpenStream(platform::ToUtf8(StreamNameOf(kind)), stream)) ||
        ReadWholeStream(*checkStream, checkBytes, CSyncStateCheck::kMaxCheckBytes) != S_OK ||
        check.Read(checkBytes) != S_OK || !check.HasHeaderSum() || stream->Size() != check.GetSums().size ||
        check.GetSums().headerSize < 4 + kFixedHeaderBytes || check.GetSums().headerSize > stream->Size() ||
        check.GetSums().headerSize > kMostHeaderBytes)
        return false;
    std::vector<uint8_t> bytes(check.GetSums().headerSize);
    size_t done = 0;
    if (FAILED(stream->Seek(0)) || FAILED(stream->Read(bytes.data(), bytes.size(), done)) || done != bytes.size() ||
        ComputeCrc32(bytes.data(), bytes.size()) != check.GetSums().headerCrc)
        return false;
    StreamHeader header;
    header.version = Get32(bytes.data());
    header.layout = header.version & ~kFormatBit;
    if (!(header.version & kFormatBit) || !IsKnownLayout(header.layout) || !HasFileTimes(header.layout))
        return false;
    uint8_t fixed[kFixedHeaderBytes];
    std::memcpy(fixed, bytes.data() + bytes.size() - kFixedHeaderBytes, sizeof fixed);
    TakeFixedHeader(fixed, header);
    // the state of another data file of the same name
    if (header.created != created)
        return false;
    const std::vector<StampZone>& stamps = check.GetStampZones();
    if (header.flags & kStateTimesUtc) {
        std::vector<WString> zones{clock.ComputerZone(), header.timesZone, header.priorZone};
        for (const StampZone& kept : stamps)
            zones.push_back(kept.zone);
        for (const WString& candidate : zones)
            if (FileTimeEquals(CRunClock::WallTimeOf({header.localTime}, clock.Apart(candidate)).at, own)) {
                zone = candidate;
                return true;
            }
    }
    const auto kept =
        std::find_if(stamps.begin(), stamps.end(), [&](const StampZone& s) { return FileTimeEquals(s.stamp, own); });
    if (kept == stamps.end())
        return false;
    zone = kept->zone;
    return true;
}

}  // namespace

void CSyncStateFile::DecideZoneKeptUnderOtherLists(int32_t kind)
{
    StructuredStorage::Storage* root = storage_ ? storage_->GetRoot() : nullptr;
    const FILETIME& own = manager_.DataFileStampAtStart();
    if (!root || IsZeroFileTime(own))
        return;
    const std::string ours =
        platform::AsciiLower(platform::ToUtf8(FormatNameCrc32(manager_.GetGoogleStore()->GetName())));
    const double created = manager_.GetLocalStore()->GetCreationTime();
    for (const std::string& name : root->ElementNames()) {
        StructuredStorage::Storage* list = nullptr;
        WString zone;
        if (platform::AsciiLower(std::string_view(name)) != ours && SUCCEEDED(root->OpenStorage(name, list)) &&
            ZoneKeptIn(*list, kind, own, created, manager_.Clock(), zone)) {
            manager_.DecideDataFileZone(zone, u"other list", true);
            manager_.MarkListNewToDataFile();
            return;
        }
    }
}

HRESULT CSyncStateFile::TakeHeader(int32_t kind, const StreamHeader& header)
{
    if (header.verdict == StreamHeader::Verdict::UnknownLayout) {
        LOG_MESSAGE(FormatHexForLog(header.version), LOG_LEVEL_WARNING);
        return RunWithout();
    }
    if (header.verdict == StreamHeader::Verdict::OtherList) {
        LOG_WARNING_TEXT(E_UNUSABLE_DATA, u"");
        return RunWithout();
    }
    if (static_cast<int32_t>(header.direction & kDirectionMask) != manager_.GetDirection()) {
        LOG_MESSAGE(platform::FormatW(u"%d %d", header.direction & kDirectionMask, manager_.GetDirection()),
                    LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
    }
    const double currentCreated = manager_.GetLocalStore()->GetCreationTime();
    LOG_INFO(platform::FormatW(u"%f %f", header.created, currentCreated));
    if (header.created != currentCreated) {
        // the state of another data file
        LOG_MESSAGE(u"1", LOG_LEVEL_WARNING);
        return RunWithout();
    }
    // The times as this run takes them: the sync times on the computer's
    // clock, the records' in the zones they were written in.
    CRunClock& clock = manager_.Clock();
    const bool utc = header.flags & kStateTimesUtc;
    timesUtc_ = utc;
    if (utc) {
        clock.SetStoredZones(header.timesZone, header.priorZone);
        clock.TakeStampZones(check_.GetStampZones());
    }
    timesMoved_ = !clock.StoredZone().empty();
    const FILETIME localTime = utc ? WallTimeOf(header.localTime) : header.localTime;
    const FILETIME googleTime = utc ? WallTimeOf(header.googleTime) : header.googleTime;
    const FILETIME unrecordedSince = utc ? WallTimeOf(header.unrecordedSince) : header.unrecordedSince;
    if (timesMoved_)
        LOG_INFO(u"TZ-D-" + header.timesZone + u" " + clock.ComputerZone());
    LOG_INFO(TimesText(localTime, googleTime));
    manager_.SetStorageSyncTime(kStoreKindFile, localTime);
    manager_.SetStorageSyncTime(kStoreKindGoogle, googleTime);
    if (header.semantics != kRecordSemantics) {
        LOG_MESSAGE(platform::FormatW(u"%u %u", header.semantics, kRecordSemantics), LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
        if (header.semantics < kRecordSemantics) {
            manager_.MarkOldState();
            LOG_ERROR(S_FALSE);
        }
    }

    // The state is the data file's own when it recorded the stamp the data
    // file holds, in the zone the data file's times are written in: the zone
    // in which the state's instant shows as that stamp tells both. A state
    // from before it kept instants took every time as the computer's.
    const std::vector<WString> zones = utc ? clock.KnownZones() : std::vector<WString>{clock.ComputerZone()};
    HRESULT hr = S_FALSE;
    WString zone;
    bool zoneKnown = true;
    for (size_t i = 0; hr == S_FALSE && i < zones.size(); ++i) {
        zone = zones[i];
        const FILETIME stamp = utc ? CRunClock::WallTimeOf({header.localTime}, clock.Apart(zone)).at : header.localTime;
        hr = manager_.CheckDataFileStamp(kind, stamp, googleTime);
    }
    // The run that wrote the state may have moved the data file's time on and
    // then ended before it wrote the state again: the time it moves it to after
    // its save tells that the save went through (and that the data file's
    // times are then of that run's zone).
    const DataFileTimes& times = check_.GetDataFileTimes();
    bool savedAfterState = false;
    for (size_t i = 0; hr == S_FALSE && i < times.size(); ++i) {
        if (IsZeroFileTime(times[i]))
            continue;
        hr = manager_.CheckDataFileStamp(kind, times[i], googleTime);
        savedAfterState = hr == S_OK && i == 1 && !FileTimeEquals(times[1], times[0]);
        const WString* kept = clock.ZoneOfStamp(times[i]);
        zone = kept ? *kept : i == 1 ? header.timesZone : WString();
        zoneKnown = kept || (i == 1 && utc);
    }
    if (hr == S_FALSE) {
        // The data file was synchronized since this state was written: a copy
        // put back, or runs with another calendar or task list. The state's
        // pairs still hold: a full run compares every item with its record.
        // The stamps the state kept tell the zone of a copy's times.
        LOG_MESSAGE(u"1", LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
        const FILETIME& own = manager_.DataFileStampAtStart();
        manager_.MarkStateSetAside({utc ? header.localTime : CRunClock::InstantOf({header.localTime}).at}, own);
        if (const WString* kept = clock.ZoneOfStamp(own))
            manager_.DecideDataFileZone(*kept, u"kept", true);
        else
            DecideZoneKeptUnderOtherLists(kind);
    } else if (hr != S_OK) {
        return LOG_ERROR(hr);
    } else {
        manager_.MarkStateOfDataFile();
        if (zoneKnown)
            manager_.DecideDataFileZone(zone, u"state", true);
    }

    const COleDateTime googleDate = FileTimeToDateTime(googleTime);
    const COleDateTime slackNow = GetCurrentDateTime() + COleDateTimeSpan(0, 0, kClockSlackMinutes, 0);
    if (!IsValidDate(googleDate) || WholeDaysOfSpan(slackNow - googleDate) > kFullSyncAfterDays) {
        LOG_MESSAGE(u"[FORCE FULL SYNC] " + FileTimeToIsoText(googleTime), LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
    }

    if (header.layout == kLayoutPrevious) {
        LOG_INFO(FormatHexForLog(header.layout));
    } else if (header.layout != kLayoutCurrent) {
        // older records still pair the items, but everything is compared once
        LOG_MESSAGE(FormatHexForLog(header.layout), LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
    }
    if (savedAfterState)
        manager_.MarkSavedAfterState();
    kind_ = kind;
    layout_ = header.layout;
    count_ = header.count;
    localTime_ = localTime;
    googleTime_ = googleTime;
    storedGoogleTime_ = header.googleTime;
    manager_.SetUnrecordedSince(IsZeroFileTime(googleTime) ? unrecordedSince : googleTime);
    recordsFollow_ = true;
    return S_OK;
}

HRESULT CSyncStateFile::ReadRecordsOf(SummingStateIn& in)
{
    manager_.GetBackupItems().reserve(static_cast<size_t>(count_));
    for (int32_t i = 0; i < count_; ++i) {
        const HRESULT hr = manager_.ReadStateRecords(layout_, kind_, in, i);
        if (hr != S_OK)
            return IsDamage(hr) ? hr : E_UNUSABLE_DATA;
    }
    if (checkedAsRead_) {
        const HRESULT hr = in.Drain();
        if (FAILED(hr))
            return hr;
        const StreamSums& sums = check_.GetSums();
        if (in.Consumed() != sums.size || in.Sum() != sums.crc)
            return E_UNUSABLE_DATA;
    }
    const HRESULT hr = TakeWholeTexts();
    if (hr != S_OK)
        return hr;
    if (timesUtc_)
        TakeRecordTimes();
    LOG_INFO(TimesText(localTime_, googleTime_));
    return S_OK;
}

void CSyncStateFile::TakeRecordTimes()
{
    for (const auto& item : manager_.GetBackupItems()) {
        item->localTime = WallTimeOf(item->localTime, manager_.ZoneOfRecord(*item));
        item->googleTime = WallTimeOf(item->googleTime);
        for (BACKUP_ITEM_EXCEPTION& exception : item->exceptions)
            exception.time = WallTimeOf(exception.time);
    }
}

HRESULT CSyncStateFile::TakeWholeTexts()
{
    BackupItemList& items = manager_.GetBackupItems();
    for (WholeRecordTexts& texts : wholeTexts_) {
        if (texts.index >= items.size())
            return E_UNUSABLE_DATA;
        CBackupItem& item = *items[texts.index];
        // the record holds what its fields could of the same texts
        if (item.keyText != FieldTextOf(texts.keyText) || item.googleId != FieldTextOf(texts.googleId))
            return E_UNUSABLE_DATA;
        item.keyText = std::move(texts.keyText);
        item.googleId = std::move(texts.googleId);
    }
    wholeTexts_.clear();
    return S_OK;
}
