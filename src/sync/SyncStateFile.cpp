#include "sync/SyncStateFile.h"

#include "calendar/EventObj.h"
#include "calendar/TaskObj.h"
#include "framework/Crc32.h"
#include "framework/FileEx.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "sync/BackupItem.h"
#include "sync/StructuredStorage.h"
#include "sync/SyncManBase.h"
#include "sync/SyncObj.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <unordered_map>

using namespace syncstate;
using platform::STGM_CREATE;
using platform::STGM_READ;
using platform::STGM_READWRITE;
using platform::STGM_SHARE_EXCLUSIVE;

namespace {

// Little-endian: byte 0 is the lowest, so the bytes 01 02 00 00 give 0x201, which is 513.
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The low dword sits at p and the high dword at p + 4, the same order PutFileTime and Put64 use.
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

// The 8 bytes are reinterpreted as an IEEE double through memcpy, which copies the bit pattern
// without a pointer cast between unrelated types.
double GetDouble(const uint8_t* p)
{
    const uint64_t bits = Get64(p);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

FILETIME GetFileTime(const uint8_t* p)
{
    FILETIME stamp;
    stamp.dwLowDateTime = Get32(p);
    stamp.dwHighDateTime = Get32(p + 4);
    return stamp;
}

// An OLE date of the older layouts; a value that is no date gives the invalid stamp.
FILETIME GetOleDateAsFileTime(const uint8_t* p) { return DateTimeToFileTime(COleDateTime(GetDouble(p))); }

// Writes the low byte first, mirroring Get32: 513 becomes 01 02 00 00.
void Put32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t* p, uint64_t value)
{
    Put32(p, static_cast<uint32_t>(value));
    Put32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Stores the double's bit pattern unchanged, so GetDouble gives back exactly the value written.
void PutDouble(uint8_t* p, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Put64(p, bits);
}

void PutFileTime(uint8_t* p, const FILETIME& stamp)
{
    Put32(p, stamp.dwLowDateTime);
    Put32(p + 4, stamp.dwHighDateTime);
}

// A zone name in its room; none when it holds no terminated ASCII text.
WString GetZoneName(const uint8_t* p)
{
    // The search is bounded by the room, so a room filled to its end with no zero gives no name
    // instead of a read past it.
    const void* end = std::memchr(p, 0, kSeriesZoneRoom);
    if (!end)
        return {};
    const std::string text(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(end) - p);
    const WString name = AnsiToWideString(text);
    // Non-ASCII text counts as no name; PutZoneName writes only ASCII, so anything else is not a
    // name it wrote.
    return IsPlainAscii(name) ? name : WString();
}

// A zone name that fits its room; otherwise the room stays zero.
void PutZoneName(uint8_t* p, WStringView name)
{
    // A name needs a zero after it inside the room, so one of kSeriesZoneRoom characters or more
    // is skipped; the caller's buffer is zeroed, and GetZoneName then reads an empty name.
    if (name.size() >= kSeriesZoneRoom || !IsPlainAscii(name))
        return;
    // Narrowing each character to a byte is exact because IsPlainAscii held.
    for (size_t i = 0; i < name.size(); ++i)
        p[i] = static_cast<uint8_t>(name[i]);
}

// A zero-terminated ANSI text in its room; no terminator is damage.
bool GetText(const uint8_t* p, WString& text)
{
    // ReadRecord treats a false result as a damaged record, so a text room without a zero never
    // yields a text.
    const void* end = std::memchr(p, 0, kTextRoom);
    if (!end)
        return false;
    text = AnsiToWideString(std::string(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(end) - p));
    return true;
}

// The text in the ANSI code page, cut to leave room for the terminator.
void PutText(uint8_t* p, WStringView text)
{
    // ASCII text is copied character by character without the code-page conversion.
    if (IsPlainAscii(text)) {
        // At most kTextRoom - 1 characters are copied, so the zero already in the caller's zeroed
        // buffer ends the text; with a 64-byte room a 100-character key keeps its first 63.
        const size_t n = std::min(text.size(), kTextRoom - 1);
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(text[i]);
        return;
    }
    // The conversion can give more bytes than there are characters, so the cut is made on the
    // converted bytes.
    std::string ansi = WideToAnsi(text);
    if (ansi.size() > kTextRoom - 1)
        ansi.resize(kTextRoom - 1);
    std::memcpy(p, ansi.data(), ansi.size());
}

// 0 when all bytes came, E_UNUSABLE_DATA when the stream ended first, or the read's failure.
HRESULT ReadExactly(ISyncStateStream& stream, void* buffer, uint32_t size)
{
    // A short count under a successful read means the stream ended, which callers treat as damage
    // rather than as a read error.
    uint32_t done = 0;
    const HRESULT hr = stream.Read(buffer, size, done);
    if (FAILED(hr))
        return hr;
    return done == size ? S_OK : E_UNUSABLE_DATA;
}

// Unlike reading, a short write is logged and reported as E_FAIL.
HRESULT WriteExactly(ISyncStateStream& stream, const void* buffer, uint32_t size)
{
    uint32_t done = 0;
    const HRESULT hr = stream.Write(buffer, size, done);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    return done == size ? S_OK : LOG_ERROR(E_FAIL);
}

// The bytes of a stream's header gathered in memory.
class MemoryOut : public ISyncStateStream {
public:
    // Keeps a reference to the caller's vector, which must outlive this object; Read always fails
    // because this stream only collects bytes.
    explicit MemoryOut(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    HRESULT Read(void*, uint32_t, uint32_t& done) override
    {
        done = 0;
        return E_FAIL;
    }
    HRESULT Write(const void* buffer, uint32_t size, uint32_t& done) override
    {
        done = 0;
        // The limit is tested by subtraction, so size plus the current length cannot wrap around;
        // a header growing past the compound file's byte limit is refused.
        if (size > platform::CompoundFile::kMaxFileBytes - bytes_.size())
            return platform::STG_E_DOCFILETOOLARGE;
        // An allocation failure becomes a storage out-of-memory result instead of an exception
        // crossing the stream interface.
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
    // With no sink the bytes are only counted and summed; Write's first pass uses it that way to
    // get the size and CRC before any byte reaches the file.
    explicit SummingOut(const platform::CompoundFile::ByteSink* sink = nullptr) : sink_(sink) {}
    HRESULT Read(void*, uint32_t, uint32_t& done) override
    {
        done = 0;
        return E_FAIL;
    }
    HRESULT Write(const void* buffer, uint32_t size, uint32_t& done) override
    {
        done = 0;
        // The same wrap-safe limit against the running size, so the first pass fails where the
        // second would.
        if (size > platform::CompoundFile::kMaxFileBytes - size_)
            return platform::STG_E_DOCFILETOOLARGE;
        // The sink gets the bytes before they are summed; a refusal stops the write and leaves
        // size and sum at the bytes accepted earlier.
        if (sink_ && !(*sink_)(buffer, size))
            return platform::STG_E_WRITEFAULT;
        // The CRC is updated step by step, so Sum after several writes equals the CRC of all their
        // bytes in order.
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

HRESULT WriteDword(ISyncStateStream& stream, uint32_t value)
{
    uint8_t bytes[4];
    Put32(bytes, value);
    return WriteExactly(stream, bytes, sizeof bytes);
}

// Results that mean the stored state cannot be used, rather than that reading failed.
bool IsDamage(HRESULT hr) { return hr == E_UNUSABLE_DATA || hr == E_FAIL || platform::IsDamagedCompoundFile(hr); }

// Both a missing file and a missing element inside it count; readers take these as "no stored
// state", not as a failure.
bool IsNotFound(HRESULT hr) { return hr == platform::STG_E_FILENOTFOUND || hr == platform::STG_E_PATHNOTFOUND; }

// The whole stream; its position is at its start again afterwards.
HRESULT ReadWholeStream(StructuredStorage::Stream& stream, std::vector<uint8_t>& bytes, uint64_t limit)
{
    // The limit is tested before the buffer is resized, so a huge stream size cannot make the
    // vector allocate that much.
    if (stream.Size() > limit)
        return E_UNUSABLE_DATA;
    HRESULT hr = stream.Seek(0);
    if (FAILED(hr))
        return hr;
    bytes.resize(static_cast<size_t>(stream.Size()));
    size_t done = 0;
    hr = stream.Read(bytes.data(), bytes.size(), done);
    // The stream is rewound even after a failed read; the read's failure still wins over the
    // seek's result.
    const HRESULT back = stream.Seek(0);
    if (FAILED(hr))
        return hr;
    // A full read reports the rewind's result, so a failed seek back still surfaces; a short read
    // is damage.
    return done == bytes.size() ? back : E_UNUSABLE_DATA;
}

// The kind's check stream (in the top storage): S_OK with its bytes, S_FALSE
// when there is none, as in a file written before there was one, or the
// read's failure.
HRESULT ReadCheckStream(StructuredStorage& storage, int32_t kind, std::vector<uint8_t>& bytes)
{
    StructuredStorage::Stream* checkStream = nullptr;
    HRESULT hr = storage.OpenStream(checkStream, CheckStreamNameOf(kind), STGM_READ);
    // No check stream is S_FALSE, and the caller then reads the state without checking it.
    if (IsNotFound(hr))
        return S_FALSE;
    if (FAILED(hr))
        return hr;
    hr = ReadWholeStream(*checkStream, bytes, CSyncStateCheck::kMaxCheckBytes);
    // Only S_OK hands bytes back; any other success code from ReadWholeStream is taken as unusable
    // data.
    return hr == S_OK ? S_OK : (SUCCEEDED(hr) ? E_UNUSABLE_DATA : hr);
}

// S_OK when the kind's stream fits its check stream's bytes, compared whole.
HRESULT VerifyWholeStream(StructuredStorage::Stream& stream, const std::vector<uint8_t>& checkBytes,
                          CSyncStateCheck& check)
{
    // A stream larger than the compound file's limit cannot be one Write produced, so it is
    // unusable before it is viewed.
    if (stream.Size() > platform::CompoundFile::kMaxFileBytes)
        return E_UNUSABLE_DATA;
    const uint8_t* stateBytes = nullptr;
    size_t stateSize = 0;
    // View yields a pointer and size over the stream's bytes for the check to compare whole.
    const HRESULT hr = stream.View(stateBytes, stateSize);
    if (FAILED(hr))
        return hr;
    return check.Verify(checkBytes, stateBytes, stateSize);
}

// S_OK when the kind's stream (in the top storage) fits its check stream,
// compared whole; S_FALSE when it has none; E_UNUSABLE_DATA or the read's
// failure otherwise.
HRESULT CheckKindStream(StructuredStorage& storage, int32_t kind, StructuredStorage::Stream& stream)
{
    std::vector<uint8_t> checkBytes;
    const HRESULT hr = ReadCheckStream(storage, kind, checkBytes);
    // S_FALSE (no check stream) and read failures pass straight out without a comparison.
    if (hr != S_OK)
        return hr;
    CSyncStateCheck check;
    return VerifyWholeStream(stream, checkBytes, check);
}

bool HasLocalAction(const CSyncObj& object)
{
    // Any other localAction value means nothing is waiting to be written to the data file.
    return object.localAction == kSyncActionAdd || object.localAction == kSyncActionUpdate ||
           object.localAction == kSyncActionDelete;
}

void PutSaveChecksum(uint8_t* record, const int32_t* saveChecksum)
{
    // Without a save checksum the flag byte and the field stay zero from the record's zeroed
    // buffer, and ReadRecord reads that back as no save checksum.
    if (!saveChecksum)
        return;
    record[kAtHasSaveChecksum] = 1;
    Put32(record + kAtSaveChecksum, static_cast<uint32_t>(*saveChecksum));
}

bool HasOverrides(uint32_t layout) { return layout >= kLayoutOverridesFirst; }
bool HasFileTimes(uint32_t layout) { return layout >= kLayoutFileTimes; }
// Layouts before kLayoutFileTimes stored OLE dates and used shorter records and overrides; readers
// always use buffers of the newer size and fill only the older length.
size_t RecordBytesOf(uint32_t layout) { return HasFileTimes(layout) ? kRecordBytes : kOldRecordBytes; }
size_t OverrideBytesOf(uint32_t layout) { return HasFileTimes(layout) ? kOverrideBytes : kOldOverrideBytes; }

WString TimesText(const FILETIME& local, const FILETIME& google)
{
    return FileTimeToIsoText(local) + u" " + FileTimeToIsoText(google);
}

}  // namespace

const char16_t* syncstate::StreamNameOf(int32_t kind)
{
    // Only events and tasks have a stream; every other kind gives null, which Read and Write
    // answer with E_FAIL.
    return kind == kItemKindEvent ? u"EVT" : kind == kItemKindTask ? u"TSK" : nullptr;
}

bool syncstate::IsKnownLayout(uint32_t layout)
{
    // A layout outside this list makes the header's verdict UnknownLayout, which drops the stored
    // state, and makes ReadRecord fail with E_FAIL.
    return layout == kLayoutOldest || layout == kLayoutPlain ||
           (layout >= kLayoutOverridesFirst && layout <= kLayoutOverridesLast) || layout == kLayoutFileTimes ||
           layout == kLayoutPrevious || layout == kLayoutCurrent;
}

bool HasUnfinishedGoogleAction(const CSyncObj& object)
{
    const uint8_t action = object.googleAction;
    if (action != kSyncActionAdd && action != kSyncActionUpdate && action != kSyncActionDelete)
        return false;
    // A saved result means the change reached Google, whatever the action was.
    if (object.resultFlags & kSyncResultSaved)
        return false;
    // a deletion Google answered with "gone" is as good as done
    return !(action == kSyncActionDelete && (object.itemFlags & kSyncItemGoogleDeleted));
}

// ---- reading

// A kind's stream read once from its start, in chunks, with the CRC-32 of the
// bytes handed out so far: a state whose check holds the header's figures is
// compared with it as it is read, without a pass of its own, and a run that
// needs only the header reads no more.
class SummingStateIn : public ISyncStateStream {
public:
    // The stream is rewound so the header is read from byte 0 and the running sum starts there,
    // whatever position earlier steps left.
    explicit SummingStateIn(StructuredStorage::Stream& stream) : stream_(stream) { stream_.Seek(0); }

    HRESULT Read(void* buffer, uint32_t size, uint32_t& done) override
    {
        done = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        // A request that spans chunks takes what is left of one chunk, refills, and goes on.
        while (done < size) {
            if (at_ == end_) {
                const HRESULT hr = Refill();
                if (FAILED(hr))
                    return hr;
                // A refill with no bytes means the stream has ended; done stays short and S_OK is
                // returned, which ReadExactly turns into E_UNUSABLE_DATA.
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
        // The bytes not yet handed out, taken from the stream's size; ReadStreamHeader and
        // ReadRecord bound their counts by it before reserving.
        return stream_.Size() > consumed ? stream_.Size() - consumed : 0;
    }

    // The stream position: where the chunk starts plus the bytes of it handed out.
    uint64_t Consumed() const { return chunkStart_ + at_; }
    // The CRC-32 of every byte handed out so far.
    uint32_t Sum()
    {
        // Only the part of the chunk from summed_ to at_ is added, so each byte enters the sum
        // once, and a second call without reading in between adds nothing.
        UpdateCrc32(chunk_.data() + summed_, at_ - summed_, sum_);
        summed_ = at_;
        return sum_;
    }
    // Reads on to the stream's end.
    HRESULT Drain()
    {
        // Skips the rest so Consumed reaches the stream's size; skipped bytes still enter the sum,
        // because Refill sums up to at_ before it moves on.
        for (;;) {
            if (at_ == end_) {
                const HRESULT hr = Refill();
                if (FAILED(hr) || end_ == 0)
                    return hr;
            }
            // Setting at_ to end_ marks the whole chunk as handed out, so its bytes count toward
            // both Consumed and Sum.
            at_ = end_;
        }
    }

private:
    // The first chunk holds a header whole; the records come in larger ones.
    static constexpr size_t kFirstChunkBytes = 8u << 10;
    static constexpr size_t kChunkBytes = 256u << 10;

    HRESULT Refill()
    {
        // The old chunk's unsummed tail goes into the sum before the chunk is replaced.
        Sum();
        // chunkStart_ moves on by the old chunk's length: after an 8192-byte first chunk the next
        // starts at 8192, and 100 bytes taken from it make Consumed 8292.
        chunkStart_ += end_;
        at_ = end_ = summed_ = 0;
        // The first chunk is smaller because a run that needs only the header reads no further.
        chunk_.resize(chunkStart_ == 0 ? kFirstChunkBytes : kChunkBytes);
        size_t got = 0;
        const HRESULT hr = stream_.Read(chunk_.data(), chunk_.size(), got);
        if (FAILED(hr))
            return hr;
        // A short read is no error here; end_ set to 0 is how Read and Drain see the end.
        end_ = got;
        return S_OK;
    }

    StructuredStorage::Stream& stream_;
    std::vector<uint8_t> chunk_;
    // Where the chunk starts in the stream.
    uint64_t chunkStart_ = 0;
    // The next byte of the chunk to hand out.
    size_t at_ = 0;
    // How many bytes of the chunk came from the stream.
    size_t end_ = 0;
    // What of the chunk the sum holds.
    size_t summed_ = 0;
    uint32_t sum_ = 0;
};

HRESULT CSyncStateFile::RunWithout()
{
    // The run goes on with no stored records and compares every item; S_OK lets the caller finish
    // as after a normal read.
    manager_.ResetBackupItems();
    manager_.SetFullSync(1);
    return S_OK;
}

HRESULT CSyncStateFile::Discard(HRESULT why)
{
    // Logs why the file was ignored, then drops the state as RunWithout does, leaving the file as
    // it is.
    LOG_WARNING_TEXT(why, u"Backup file has been ignored.");
    return RunWithout();
}

HRESULT CSyncStateFile::DropDamaged(int32_t kind)
{
    // The reader's storage is closed first, so the file can be opened exclusively for writing.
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
    // Only a stream that still fails its check is set aside and removed; a missing check or a
    // stream that now passes keeps the file as it is.
    if (checked == E_UNUSABLE_DATA || IsDamage(checked)) {
        // Both of the kind's streams are removed and committed only after SetAside succeeds; if it
        // fails nothing is removed.
        hr = storage.SetAside();
        if (SUCCEEDED(hr)) {
            storage.DestroyElement(StreamNameOf(kind));
            storage.DestroyElement(CheckStreamNameOf(kind));
            hr = storage.Commit();
        }
    }
    const WString& aside = storage.GetSetAsideName();
    // The warning names the set-aside file when there is one, otherwise the data path, with
    // E_UNUSABLE_DATA unless a step failed.
    LOG_WARNING_TEXT(FAILED(hr) ? hr : E_UNUSABLE_DATA,
                     u"Backup file has been ignored. " + (aside.empty() ? path : aside));
    // Always S_OK: the run goes on without the state whether or not the cleanup worked.
    return S_OK;
}

void CSyncStateFile::LogFileStatus(const WString& path) const
{
    CFileStatus status;
    // A file that cannot be examined logs only its path as a warning.
    if (!CFileEx::GetStatus(path.c_str(), status)) {
        LOG_MESSAGE(path, LOG_LEVEL_WARNING);
        return;
    }
    FILETIME written;
    // m_mtime counts seconds since the Unix epoch; times 10^7 gives 100-ns ticks, and
    // kUnixEpochTicks moves the origin to a FILETIME's, so m_mtime 1 gives 10,000,000 +
    // kUnixEpochTicks.
    const uint64_t ticks = static_cast<uint64_t>(status.m_mtime * 10000000 + platform::kUnixEpochTicks);
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    LOG_INFO(platform::FormatW(u"%s %I64u %s", path, status.m_size, FileTimeToIsoText(UtcFileTimeToLocal(written))));
}

CSyncStateFile::CSyncStateFile(CSyncManBase& manager) : manager_(manager) {}

CSyncStateFile::~CSyncStateFile() = default;

void CSyncStateFile::CloseReader()
{
    // in_ reads a stream opened from storage_, so it is dropped before storage_.
    in_.reset();
    storage_.reset();
    wholeTexts_.clear();
    // Cleared flags make a later ReadRecords without a new header return at once.
    checkedAsRead_ = false;
    recordsFollow_ = false;
}

HRESULT CSyncStateFile::Read(int32_t kind)
{
    // ReadHeader also returns S_OK after choosing to run without the state; recordsFollow_ is
    // false then and ReadRecords does nothing.
    const HRESULT hr = ReadHeader(kind);
    return hr == S_OK ? ReadRecords() : hr;
}

HRESULT CSyncStateFile::ReadHeader(int32_t kind)
{
    // Any earlier reader and stored records are dropped first, so a header that fails leaves no
    // half-read state behind.
    CloseReader();
    manager_.ResetBackupItems();
    try {
        const HRESULT hr = ReadFileHeader(kind);
        // a "DBI" request is done once a run has gone without the stored state
        if (hr == S_OK && manager_.GetDbiRequest() && !recordsFollow_)
            manager_.MarkDbiConsumed();
        // The storage stays open only when records remain to be read; on any failure or when none
        // follow it is released at once.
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
        // Each outcome below is settled before the reader is closed, so DropDamaged can reopen the
        // file for writing.
        hr = ReadRecordsOf(*in_);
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
    // The reader is closed whatever happened, so records are read once per ReadHeader.
    CloseReader();
    return hr;
}

HRESULT CSyncStateFile::ReadFileHeader(int32_t kind)
{
    const WString path = manager_.GetLocalStore()->GetSyncStateFileName();
    LogFileStatus(path);

    // a snapshot: a writer replaces the file whole, never under a reader
    storage_ = std::make_unique<StructuredStorage>();
    // Opened read-only and exclusive, so the file cannot change while this run reads it.
    HRESULT hr = storage_->Open(path, STGM_SHARE_EXCLUSIVE | STGM_READ);
    // No file is the first run's case and not an error.
    if (IsNotFound(hr)) {
        LOG_MESSAGE(u"1", LOG_LEVEL_WARNING);
        return RunWithout();
    }
    if (IsDamage(hr))
        return Discard(hr);
    if (FAILED(hr))
        return LOG_ERROR(hr);

    // A pending DBI request drops the state before any stream is opened; ReadHeader then marks it
    // consumed, since no records follow.
    if (manager_.GetDbiRequest()) {
        LOG_MESSAGE(platform::FormatW(u"DBI %d", manager_.GetDbiRequest()), LOG_LEVEL_INFO);
        return RunWithout();
    }
    const char16_t* streamName = StreamNameOf(kind);
    if (!streamName)
        return LOG_ERROR(E_FAIL);
    // The sub-storage's name comes from a CRC of the Google store's name, so each store name keeps
    // its own state in the same file.
    hr = storage_->OpenSubStorage(FormatNameCrc32(manager_.GetGoogleStore()->GetName()), STGM_READ);
    StructuredStorage::Stream* stream = nullptr;
    if (SUCCEEDED(hr))
        hr = storage_->OpenStream(stream, streamName, STGM_READ);
    // A missing sub-storage or stream for this kind means there is no state to use, as for a
    // missing file.
    if (IsNotFound(hr)) {
        LOG_MESSAGE(u"1", LOG_LEVEL_WARNING);
        return RunWithout();
    }
    if (FAILED(hr))
        return LOG_ERROR(hr);

    // Reset so figures from an earlier read cannot be compared against this stream.
    check_ = CSyncStateCheck();
    std::vector<uint8_t> checkBytes;
    hr = ReadCheckStream(*storage_, kind, checkBytes);
    // Without a check the stream is read unchecked; an older check is compared whole now; a newer
    // one has the size compared now and the header and content sums compared as the stream is
    // read.
    if (hr == S_OK) {
        hr = check_.Read(checkBytes);
        if (hr == S_OK && !check_.HasHeaderSum())
            // an older check knows the whole stream only
            hr = VerifyWholeStream(*stream, checkBytes, check_);
        else if (hr == S_OK && stream->Size() != check_.GetSums().size)
            hr = E_UNUSABLE_DATA;
        // Only a newer check that passed the size test is compared while reading.
        checkedAsRead_ = hr == S_OK && check_.HasHeaderSum();
    }
    // Damage against the check, or a check stream that cannot be used, sets the file aside; other
    // failures are logged.
    if (hr == E_UNUSABLE_DATA || IsDamage(hr))
        return DropDamaged(kind);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    // The whole texts are copied now and applied by TakeWholeTexts after the records are read.
    wholeTexts_ = check_.GetWholeTexts();

    in_ = std::make_unique<SummingStateIn>(*stream);
    StreamHeader header;
    hr = ReadStreamHeader(*in_, header);
    if (checkedAsRead_) {
        const StreamSums& sums = check_.GetSums();
        // The header must have been read fully as a known layout of the same list, ending at
        // exactly headerSize bytes with the recorded CRC; a verdict other than Read fails.
        const bool sound = hr == S_OK && header.verdict == StreamHeader::Verdict::Read &&
                           in_->Consumed() == sums.headerSize && in_->Sum() == sums.headerCrc;
        if (!sound)
            return SUCCEEDED(hr) || IsDamage(hr) ? DropDamaged(kind) : LOG_ERROR(hr);
    }
    // Without a check read along, damage only drops the state and keeps the file.
    if (IsDamage(hr))
        return Discard(hr);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    return TakeHeader(kind, header);
}

HRESULT CSyncStateFile::ReadStreamHeader(ISyncStateStream& in, StreamHeader& header)
{
    // Reset, so fields an older layout lacks, such as unrecordedSince, keep what a freshly made
    // StreamHeader has.
    header = {};
    uint8_t dword[4];
    HRESULT hr = ReadExactly(in, dword, sizeof dword);
    if (hr != S_OK)
        return hr;
    header.version = Get32(dword);
    // The first dword carries kFormatBit plus the layout; a dword without the bit is not this
    // format.
    header.layout = header.version & ~kFormatBit;
    if (!(header.version & kFormatBit) || !IsKnownLayout(header.layout)) {
        header.verdict = StreamHeader::Verdict::UnknownLayout;
        // An unusable layout is reported through the verdict with S_OK; TakeHeader decides what to
        // do with it.
        return S_OK;
    }

    // The manager reads its own part of the header; E_UNUSABLE_DATA from it means the state
    // belongs to another list.
    hr = manager_.ReadStateHeader(in);
    if (hr == E_UNUSABLE_DATA) {
        header.verdict = StreamHeader::Verdict::OtherList;
        return S_OK;
    }
    if (hr != S_OK)
        return hr;

    // direction, creation time, both sync times, record semantics, reserved bytes, record count
    uint8_t fixed[4 + 8 + 8 + 8 + 4 + kReservedBytes + 4];
    // Offsets in the fixed block: 0 direction, 4 creation time as a double, 12 local sync time, 20
    // Google sync time, 28 record semantics, 32 reserved bytes, then the record count.
    hr = ReadExactly(in, fixed, sizeof fixed);
    if (hr != S_OK)
        return hr;
    const bool fileTimes = HasFileTimes(header.layout);
    header.direction = Get32(fixed);
    header.created = GetDouble(fixed + 4);
    // Older layouts keep OLE dates in the same 8 bytes; converting them here lets later code see
    // only FILETIMEs.
    header.localTime = fileTimes ? GetFileTime(fixed + 12) : GetOleDateAsFileTime(fixed + 12);
    header.googleTime = fileTimes ? GetFileTime(fixed + 20) : GetOleDateAsFileTime(fixed + 20);
    header.semantics = Get32(fixed + 28);
    // unrecordedSince lives inside the reserved bytes, and only layouts with file times carry it.
    if (fileTimes)
        header.unrecordedSince = GetFileTime(fixed + 32 + kAtUnrecordedSince);
    header.count = static_cast<int32_t>(Get32(fixed + 32 + kReservedBytes));
    // Every record takes at least RecordBytesOf bytes, so with 1000 bytes left and 200-byte
    // records a count above 5 is damage; this also keeps the reserve in ReadRecordsOf from a huge
    // allocation.
    if (header.count < 0 || static_cast<uint64_t>(header.count) > in.Remaining() / RecordBytesOf(header.layout))
        return LOG_ERROR(E_UNUSABLE_DATA);
    return S_OK;
}

HRESULT CSyncStateFile::TakeHeader(int32_t kind, const StreamHeader& header)
{
    // The verdicts drop the state without error; damage has already been handled by the caller.
    if (header.verdict == StreamHeader::Verdict::UnknownLayout) {
        LOG_MESSAGE(FormatHexForLog(header.version), LOG_LEVEL_WARNING);
        return RunWithout();
    }
    if (header.verdict == StreamHeader::Verdict::OtherList) {
        LOG_WARNING_TEXT(E_UNUSABLE_DATA, u"");
        return RunWithout();
    }
    // Only the direction bits are compared, since Write adds kPrivateBit beside them; a mismatch
    // forces a full sync but keeps the records.
    if (static_cast<int32_t>(header.direction & kDirectionMask) != manager_.GetDirection()) {
        LOG_MESSAGE(platform::FormatW(u"%d %d", header.direction & kDirectionMask, manager_.GetDirection()),
                    LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
    }
    const double currentCreated = manager_.GetLocalStore()->GetCreationTime();
    LOG_INFO(platform::FormatW(u"%f %f", header.created, currentCreated));
    // The creation time is compared exactly; any difference means the state belongs to another
    // data file and is dropped whole.
    if (header.created != currentCreated) {
        // the state of another data file
        LOG_MESSAGE(u"1", LOG_LEVEL_WARNING);
        return RunWithout();
    }
    LOG_INFO(TimesText(header.localTime, header.googleTime));
    // The stored sync times reach the manager even when a full sync is chosen further down.
    manager_.SetStorageSyncTime(kStoreKindFile, header.localTime);
    manager_.SetStorageSyncTime(kStoreKindGoogle, header.googleTime);
    // A record semantics other than the current one forces a full sync; an older one also marks
    // the state as old.
    if (header.semantics != kRecordSemantics) {
        LOG_MESSAGE(platform::FormatW(u"%u %u", header.semantics, kRecordSemantics), LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
        if (header.semantics < kRecordSemantics) {
            manager_.MarkOldState();
            LOG_ERROR(S_FALSE);
        }
    }

    // S_FALSE here means the data file's stamp does not fit the header's local time.
    HRESULT hr = manager_.CheckDataFileStamp(kind, header.localTime, header.googleTime);
    // The run that wrote the state may have moved the data file's time on and
    // then ended before it wrote the state again: the time it moves it to after
    // its save tells that the save went through.
    const DataFileTimes& times = check_.GetDataFileTimes();
    bool savedAfterState = false;
    // While the stamps do not fit, each nonzero data-file time from the check that differs from
    // the header's local time is tried in turn until one fits.
    for (size_t i = 0; hr == S_FALSE && i < times.size(); ++i) {
        if (IsZeroFileTime(times[i]) || FileTimeEquals(times[i], header.localTime))
            continue;
        hr = manager_.CheckDataFileStamp(kind, times[i], header.googleTime);
        // A fit on the second time, when it differs from the first, means the save after this
        // state went through.
        savedAfterState = hr == S_OK && i == 1 && !FileTimeEquals(times[1], times[0]);
    }
    // The records still count as unusable for pairing changes, so the run does a full sync and no
    // records are read, since recordsFollow_ stays false.
    if (hr == S_FALSE) {
        // the data file was synchronized since this state was written
        LOG_MESSAGE(u"1", LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
        return S_OK;
    }
    if (hr != S_OK)
        return LOG_ERROR(hr);

    const COleDateTime googleDate = FileTimeToDateTime(header.googleTime);
    // The span is measured from now plus kClockSlackMinutes; an invalid Google time, or one more
    // than kFullSyncAfterDays whole days before that, forces a full sync.
    const COleDateTime slackNow = GetCurrentDateTime() + COleDateTimeSpan(0, 0, kClockSlackMinutes, 0);
    if (!IsValidDate(googleDate) || WholeDaysOfSpan(slackNow - googleDate) > kFullSyncAfterDays) {
        LOG_MESSAGE(u"[FORCE FULL SYNC] " + FileTimeToIsoText(header.googleTime), LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
    }

    // Only the current and previous layouts keep an incremental run; any other known layout forces
    // a full sync.
    if (header.layout == kLayoutPrevious) {
        LOG_INFO(FormatHexForLog(header.layout));
    } else if (header.layout != kLayoutCurrent) {
        // older records still pair the items, but everything is compared once
        LOG_MESSAGE(FormatHexForLog(header.layout), LOG_LEVEL_WARNING);
        manager_.SetFullSync(1);
    }
    if (savedAfterState)
        manager_.MarkSavedAfterState();
    // The members ReadRecordsOf needs are set only here, just before records are allowed to
    // follow.
    kind_ = kind;
    layout_ = header.layout;
    count_ = header.count;
    localTime_ = header.localTime;
    googleTime_ = header.googleTime;
    // With no recorded Google time, the header's unrecordedSince is carried forward; otherwise the
    // Google time itself.
    manager_.SetUnrecordedSince(IsZeroFileTime(header.googleTime) ? header.unrecordedSince : header.googleTime);
    recordsFollow_ = true;
    return S_OK;
}

HRESULT CSyncStateFile::ReadRecordsOf(SummingStateIn& in)
{
    // count_ was bounded by the bytes left in ReadStreamHeader, so this reserve is bounded too.
    manager_.GetBackupItems().reserve(static_cast<size_t>(count_));
    for (int32_t i = 0; i < count_; ++i) {
        // The manager reads each record from the same summing reader, so the running CRC covers
        // them; a failure that is not damage is treated as unusable data.
        const HRESULT hr = manager_.ReadStateRecords(layout_, kind_, in, i);
        if (hr != S_OK)
            return IsDamage(hr) ? hr : E_UNUSABLE_DATA;
    }
    if (checkedAsRead_) {
        // The rest of the stream is skipped so size and CRC compare against everything written,
        // not just the records taken.
        const HRESULT hr = in.Drain();
        if (FAILED(hr))
            return hr;
        const StreamSums& sums = check_.GetSums();
        if (in.Consumed() != sums.size || in.Sum() != sums.crc)
            return E_UNUSABLE_DATA;
    }
    // Whole texts are applied only after the stream's sums matched, when the check was read along.
    const HRESULT hr = TakeWholeTexts();
    if (hr != S_OK)
        return hr;
    LOG_INFO(TimesText(localTime_, googleTime_));
    return S_OK;
}

HRESULT CSyncStateFile::TakeWholeTexts()
{
    BackupItemList& items = manager_.GetBackupItems();
    for (WholeRecordTexts& texts : wholeTexts_) {
        // An index past the records read is damage.
        if (texts.index >= items.size())
            return E_UNUSABLE_DATA;
        CBackupItem& item = *items[texts.index];
        // the record holds what its fields could of the same texts
        if (item.keyText != FieldTextOf(texts.keyText) || item.googleId != FieldTextOf(texts.googleId))
            return E_UNUSABLE_DATA;
        // The full texts replace the ones the record's text rooms could hold.
        item.keyText = std::move(texts.keyText);
        item.googleId = std::move(texts.googleId);
    }
    wholeTexts_.clear();
    return S_OK;
}

HRESULT CSyncStateFile::ReadRecord(uint32_t layout, ISyncStateStream& in, std::unique_ptr<CBackupItem>& read)
{
    // Cleared first, so on any failure the caller holds no record.
    read.reset();
    if (!IsKnownLayout(layout))
        return LOG_ERROR(E_FAIL);
    // The buffer fits the longest record; older layouts fill only their shorter prefix.
    uint8_t bytes[kRecordBytes];
    HRESULT hr = ReadExactly(in, bytes, static_cast<uint32_t>(RecordBytesOf(layout)));
    if (hr != S_OK)
        return hr == E_UNUSABLE_DATA ? hr : LOG_ERROR(hr);
    // A wrong tag catches a stream that is out of step with its records.
    if (Get32(bytes + kAtTag) != kRecordTag)
        return E_UNUSABLE_DATA;

    auto item = std::make_unique<CBackupItem>();
    item->recordId = static_cast<int32_t>(Get32(bytes + kAtRecordId));
    const bool fileTimes = HasFileTimes(layout);
    item->localTime = fileTimes ? GetFileTime(bytes + kAtLocalTime) : GetOleDateAsFileTime(bytes + kAtLocalTime);
    item->googleTime = fileTimes ? GetFileTime(bytes + kAtGoogleTime) : GetOleDateAsFileTime(bytes + kAtGoogleTime);
    if (!GetText(bytes + kAtKeyText, item->keyText) || !GetText(bytes + kAtGoogleId, item->googleId))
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
        // The save checksum counts only when the flag byte is exactly 1; any other value reads as
        // none.
        item->saveChecksum = item->hasSaveChecksum ? static_cast<int32_t>(Get32(bytes + kAtSaveChecksum)) : 0;
        item->heldHash = Get32(bytes + kAtHeldHash);
        item->seriesZone = GetZoneName(bytes + kAtSeriesZone);
    }

    if (HasOverrides(layout)) {
        item->pendingMark = bytes[kAtPendingMark];
        const auto overrides = static_cast<int32_t>(Get32(bytes + kAtOverrideCount));
        const size_t size = OverrideBytesOf(layout);
        // The override count is bounded by the bytes left, as the header's record count is.
        if (overrides < 0 || static_cast<uint64_t>(overrides) > in.Remaining() / size)
            return E_UNUSABLE_DATA;
        item->exceptions.reserve(static_cast<size_t>(overrides));
        for (int32_t i = 0; i < overrides; ++i) {
            uint8_t record[kOverrideBytes];
            hr = ReadExactly(in, record, static_cast<uint32_t>(size));
            if (hr != S_OK)
                return hr == E_UNUSABLE_DATA ? hr : LOG_ERROR(hr);
            BACKUP_ITEM_EXCEPTION exception;
            // Every layout stores an override's date as an OLE date double.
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

// ---- writing

bool CSyncStateFile::IsUnfinished(const CSyncObj& object)
{
    // A failed pass or an unfinished Google step counts, as does any add, update or delete that
    // Google has not taken.
    return (object.resultFlags & (kSyncResultFailed | kSyncResultGoogleUnfinished)) ||
           HasUnfinishedGoogleAction(object);
}

CBackupItem* CSyncStateFile::StoredRecordOf(const CSyncObj& object) const
{
    // The key comes from the item's sync key when there is an item, otherwise from keyText; a pair
    // with a Google id falls back to a look-up by that id.
    const WString key = object.GetItem() ? WString(object.GetItem()->GetSyncKey()) : object.keyText;
    if (CBackupItem* stored = manager_.FindBackupItem(&key, {}))
        return stored;
    return object.HasNoGoogleId() ? nullptr : manager_.FindBackupItem(nullptr, object.GetGoogleId());
}

HRESULT CSyncStateFile::WriteRecord(ISyncStateStream& out, const CSyncObj& object, const uint32_t* hashes,
                                    const int32_t* saveChecksum) const
{
    // Callers add an object entry only when it has an item, so this dereference holds.
    const CBaseObj& item = *object.GetItem();
    // Only a recurring event writes overrides, and both the count in the record and the records
    // that follow come from GetInstanceCount.
    const CEventObj* series = item.GetKind() == kItemKindEvent && item.HasStateFlags(kStateRecurring)
                                  ? &static_cast<const CEventObj&>(item)
                                  : nullptr;
    // Zeroed, so unused fields and the text terminators are zero.
    uint8_t bytes[kRecordBytes] = {};
    Put32(bytes + kAtTag, kRecordTag);
    Put32(bytes + kAtRecordId, static_cast<uint32_t>(object.recordId));
    PutFileTime(bytes + kAtLocalTime, object.localTime);
    PutFileTime(bytes + kAtGoogleTime, object.googleTime);
    PutText(bytes + kAtKeyText, item.GetSyncKey());
    PutText(bytes + kAtGoogleId, object.GetGoogleId());
    Put32(bytes + kAtItemFlags, object.itemFlags);
    Put32(bytes + kAtChecksum, static_cast<uint32_t>(object.checksum));
    // The hashes go in the order content, schedule, reminder, held, as Entry collected them.
    Put32(bytes + kAtContentHash, hashes[0]);
    Put32(bytes + kAtScheduleHash, hashes[1]);
    Put32(bytes + kAtReminderHash, hashes[2]);
    Put32(bytes + kAtHeldHash, hashes[3]);
    Put32(bytes + kAtOverrideCount, series ? static_cast<uint32_t>(series->GetInstanceCount()) : 0);
    Put32(bytes + kAtSequence, static_cast<uint32_t>(object.sequence));
    bytes[kAtColorId] = object.colorId;
    // pendingMark carries the local state only while kSyncResultKeepLocalState is set; zero lets
    // RestoreMissing compare the hashes instead.
    bytes[kAtPendingMark] = (object.resultFlags & kSyncResultKeepLocalState) ? object.localState : 0;
    PutSaveChecksum(bytes, saveChecksum);
    if (series)
        PutZoneName(bytes + kAtSeriesZone, manager_.SeriesZoneOf(object));
    HRESULT hr = WriteExactly(out, bytes, sizeof bytes);
    if (hr != S_OK || !series)
        return hr;

    for (int i = 0; i < series->GetInstanceCount(); ++i) {
        const CEventInstance* instance = series->GetInstance(i);
        uint8_t record[kOverrideBytes] = {};
        PutDouble(record + kAtOverrideDate, instance->GetDate().m_dt);
        // An instance without extra info keeps zeros in every field but the date.
        if (const CSyncExtraInfo* info = instance->GetSyncExtraInfo()) {
            // A negative number is stored as 0.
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

// Writes a record as the last run left it, so a pair whose change did not go through shows the
// same difference to the next run; the zone is written for every record and stays empty without
// one.
HRESULT CSyncStateFile::WriteStoredRecord(ISyncStateStream& out, const CBackupItem& stored,
                                          const int32_t* saveChecksum) const
{
    uint8_t bytes[kRecordBytes] = {};
    Put32(bytes + kAtTag, kRecordTag);
    Put32(bytes + kAtRecordId, static_cast<uint32_t>(stored.recordId));
    PutFileTime(bytes + kAtLocalTime, stored.localTime);
    PutFileTime(bytes + kAtGoogleTime, stored.googleTime);
    PutText(bytes + kAtKeyText, stored.keyText);
    PutText(bytes + kAtGoogleId, stored.googleId);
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

HRESULT CSyncStateFile::Write(int32_t kind)
{
    StateWrite how;
    // Both sync times come from the manager; the rest of StateWrite keeps its defaults.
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
        // Null when the entry keeps a stored record instead.
        const CSyncObj* object;
        const CBackupItem* stored;
        // the object's field values 101, 102 and 103 and what both sides hold, taken once
        uint32_t hashes[4];
        // the item's checksum once the data file's save to come writes it
        bool hasSaveChecksum = false;
        int32_t saveChecksum = 0;
    };
    std::vector<Entry> entries;
    // A stored record is written once even when several objects lead to it.
    std::set<const CBackupItem*> kept;
    for (const auto& object : manager_.GetLocalObjects()) {
        // With noPairs the header is written with no records.
        if (how.noPairs)
            break;
        // A version modified after the sync time can be edited again within
        // its whole second, and only the checksum will then tell (a run
        // without a sync time compares every item whole).
        if (object->GetItem() && !IsZeroFileTime(how.localTime) && FileTimeIsLater(object->localTime, how.localTime))
            manager_.GetLocalStore()->ComputeObjectChecksum(*object);
        // Pending only when the data file's save is still to come.
        const bool localPending = how.beforeLocalSave && HasLocalAction(*object);
        // The save to come writes the item as it is now: the next run knows
        // that write by its checksum, should this run end before it records it.
        const bool saved =
            localPending && object->localAction != kSyncActionDelete && object->GetItem() && !IsUnfinished(*object);
        int32_t saveChecksum = 0;
        // The checksum is taken now, before the save, for the record to carry.
        if (saved)
            saveChecksum = manager_.SaveChecksumOf(*object);
        // Unfinished or pending pairs keep their stored record when it has a record id and a
        // Google id.
        if (IsUnfinished(*object) || localPending) {
            const CBackupItem* stored = StoredRecordOf(*object);
            // A stored record without a record id or Google id falls through, and the object is
            // written as it is now.
            if (stored && stored->recordId != 0 && !stored->googleId.empty()) {
                if (kept.insert(stored).second)
                    entries.push_back({nullptr, stored, {}, saved, saveChecksum});
                continue;
            }
        }
        // A new local item from Google has no record id until the data file is
        // saved: its key text binds it to its record then.
        const bool newLocalItem = how.beforeLocalSave && object->localAction == kSyncActionAdd && object->GetItem() &&
                                  !object->GetItem()->GetSyncKey().empty();
        // An object is written only with an item, a Google id, a record id or a new key, and no
        // record deletion; anything else is left out and seen as new by the next run.
        if (object->GetItem() && !object->HasNoGoogleId() && (object->recordId != 0 || newLocalItem) &&
            object->recordAction != kSyncActionDelete)
            entries.push_back({object.get(),
                               nullptr,
                               {object->GetFieldValue(101), object->GetFieldValue(102), object->GetFieldValue(103),
                                manager_.HeldHashOf(*object)},
                               saved,
                               saveChecksum});
    }

    const WString path = manager_.GetLocalStore()->GetSyncStateFileName();
    StructuredStorage storage;
    // Opened exclusive for writing and created when missing.
    const DWORD mode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE | STGM_CREATE;
    HRESULT hr = storage.Open(path, mode);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, path);
    // A non-empty set-aside name after Open is logged as a warning.
    if (!storage.GetSetAsideName().empty())
        LOG_MESSAGE(storage.GetSetAsideName(), LOG_LEVEL_WARNING);
    const WString storageName = FormatNameCrc32(manager_.GetGoogleStore()->GetName());
    hr = storage.OpenSubStorage(storageName, mode);
    // A missing sub-storage is created for this Google store.
    if (IsNotFound(hr))
        hr = storage.CreateSubStorage(storageName, TRUE, mode);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, storageName);
    StructuredStorage::Stream* stream = nullptr;
    hr = storage.CreateStream(stream, streamName, mode);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, streamName);

    // The header is built in memory so its size and CRC can go to the check stream; the records
    // are not kept.
    std::vector<uint8_t> header;
    MemoryOut headerOut(header);
    hr = WriteDword(headerOut, kVersionCurrent);
    if (hr == S_OK)
        hr = manager_.WriteStateHeader(headerOut);
    if (hr == S_OK) {
        uint8_t fixed[4 + 8 + 8 + 8 + 4 + kReservedBytes + 4] = {};
        // The direction keeps only its bits and gains kPrivateBit when private items are included;
        // TakeHeader masks that bit off.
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
        // The count is entries.size(), which is exactly how many records writeStream writes.
        Put32(fixed + 32 + kReservedBytes, static_cast<uint32_t>(entries.size()));
        hr = WriteExactly(headerOut, fixed, sizeof fixed);
    }
    if (hr != S_OK)
        return LOG_ERROR(hr);
    // Called twice, and both calls must produce the same bytes: nothing the lambda reads may
    // change between them.
    auto writeStream = [&](ISyncStateStream& out) {
        HRESULT written = WriteExactly(out, header.data(), static_cast<uint32_t>(header.size()));
        for (size_t i = 0; written == S_OK && i < entries.size(); ++i) {
            const int32_t* saveChecksum = entries[i].hasSaveChecksum ? &entries[i].saveChecksum : nullptr;
            written = entries[i].object ? WriteRecord(out, *entries[i].object, entries[i].hashes, saveChecksum)
                                        : WriteStoredRecord(out, *entries[i].stored, saveChecksum);
        }
        return written;
    };

    // The records are made twice rather than held in memory: once here for
    // the size and CRC that the check stream takes, then as the file is written.
    CSyncStateCheck check;
    // Each check record carries the entry's index, key text and Google id, the texts its record
    // holds cut to fit.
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
    // headerSize and headerCrc are what SummingStateIn must reach after the header when this
    // stream is read back.
    StreamSums sums;
    sums.size = summed.Size();
    sums.crc = summed.Sum();
    sums.headerSize = static_cast<uint32_t>(header.size());
    sums.headerCrc = ComputeCrc32(header.data(), header.size());
    const std::vector<uint8_t> checkBytes = check.Build(sums, how.dataFileTimes);
    // The stream gets its size and a producer; the producer writes the records again into the
    // storage's sink.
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
    // The check stream follows the state stream in the same storage, and both reach the file at
    // one Commit.
    hr = storage.CreateStream(checkStream, CheckStreamNameOf(kind), mode);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, CheckStreamNameOf(kind));
    CSyncStateFileStream checkOut(*checkStream);
    hr = WriteExactly(checkOut, checkBytes.data(), static_cast<uint32_t>(checkBytes.size()));
    if (hr != S_OK)
        return LOG_ERROR(hr);
    // Nothing written before this point reaches the file if any earlier step returned.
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
        // Every local object counts as a full record, and a recurring event adds its overrides.
        stream += kRecordBytes;
        const CBaseObj* item = object->GetItem();
        if (item && item->GetKind() == kItemKindEvent && item->HasStateFlags(kStateRecurring))
            stream += kOverrideBytes * static_cast<uint64_t>(static_cast<const CEventObj*>(item)->GetInstanceCount());
    }
    uint64_t replaced = 0;
    for (const auto& stored : manager_.GetBackupItems()) {
        // a record kept as the last run left it brings its overrides
        stream += kOverrideBytes * stored->exceptions.size();
        // The old stream's share of the file is estimated from the stored records and their
        // overrides.
        replaced += kRecordBytes + kOverrideBytes * stored->exceptions.size();
    }
    const WString path = manager_.GetLocalStore()->GetSyncStateFileName();
    std::error_code error;
    const uint64_t present = std::filesystem::file_size(platform::ToUtf8(path), error);
    // A missing file, or one smaller than the estimate, leaves nothing beside the new stream.
    const uint64_t rest = error || present < replaced ? 0 : present - replaced;
    // A sixty-fourth more plus fixed slack: with 100000 bytes left and a 64000-byte stream that is
    // 100000 + 64000 + 1000 + kCommitSlackBytes.
    const uint64_t size = rest + stream + stream / 64 + kCommitSlackBytes;
    const HRESULT hr = platform::CompoundFile::CheckCommit(platform::ToUtf8(path), size);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, path);
    return S_OK;
}

// ---- items gone from the data file

HRESULT CSyncStateFile::RestoreMissing(int32_t kind)
{
    const FILETIME googleSyncTime = manager_.GetStorageSyncTime(kStoreKindGoogle);
    // The first local pair of each key text ignoring case, as the manager's
    // look-up answers it; asking the manager for every record walked the pairs
    // once per record. Nothing below changes a pair's key.
    std::unordered_map<WString, CSyncObj*> localByKey;
    // emplace keeps the first pair for a key, as the manager's look-up would.
    for (const auto& object : manager_.GetLocalObjects())
        localByKey.emplace(FoldTextCase(object->keyText), object.get());
    for (const auto& stored : manager_.GetBackupItems()) {
        // A new local item recorded before its save has no record id; once the
        // save is known to have gone through, its key text not found means the
        // user deleted it.
        const bool saved = stored->recordId != 0 || (manager_.IsSavedAfterState() && !stored->keyText.empty());
        // Records not known to be saved, or never sent to Google, have nothing to delete there.
        if (!saved || stored->googleId.empty())
            continue;
        const WString key = FoldTextCase(stored->keyText);
        // An empty key text never matches, so such a record with a Google id becomes a
        // placeholder.
        const auto found = stored->keyText.empty() ? localByKey.end() : localByKey.find(key);
        CSyncObj* local = found == localByKey.end() ? nullptr : found->second;
        if (!local) {
            // the item left the data file: a placeholder carries the deletion to Google
            std::unique_ptr<CBaseObj> item;
            if (kind == kItemKindEvent)
                item = std::make_unique<CEventObj>();
            else if (kind == kItemKindTask)
                item = std::make_unique<CTaskObj>();
            else
                return LOG_ERROR(E_FAIL);
            item->SetSyncKey(stored->keyText);
            // The placeholder has record id 0 and takes the stored Google id, so the deletion is
            // sent for that Google item.
            auto object = std::make_unique<CSyncObj>(kind, 0, stored->googleId, std::move(item));
            object->keyText = stored->keyText;
            object->itemFlags = stored->itemFlags;
            object->contentHash = stored->contentHash;
            object->scheduleHash = stored->scheduleHash;
            object->reminderHash = stored->reminderHash;
            object->sequence = stored->sequence;
            object->colorId = stored->colorId;
            object->googleTime = stored->googleTime;
            object->localState = kSyncStateDeleted;
            // Added to the map, so a later stored record with the same key finds the placeholder
            // instead of adding another.
            localByKey.emplace(key, object.get());
            // Pointers in the map stay valid after this push_back, because the objects themselves
            // live behind unique_ptr.
            manager_.GetLocalObjects().push_back(std::move(object));
            continue;
        }
        CBaseObj* item = local->GetItem();
        // Only modified recurring events have overrides to bring back.
        if (local->itemKind != kItemKindEvent || local->localState != kSyncStateModified || !item ||
            item->GetKind() != kItemKindEvent || !item->HasStateFlags(kStateRecurring))
            continue;
        if (!stored->pendingMark) {
            // With content the same, overrides alone go when the reminders match too; changed
            // content and schedule reset the recurrence; changed content with the same schedule
            // adds no flag; a zero content hash resends both.
            const bool contentSame = static_cast<uint32_t>(stored->contentHash) == local->GetFieldValue(101);
            const bool scheduleSame = static_cast<uint32_t>(stored->scheduleHash) == local->GetFieldValue(102);
            const bool reminderSame = static_cast<uint32_t>(stored->reminderHash) == local->GetFieldValue(103);
            if (stored->contentHash == 0)
                local->passFlags |= kSyncPassResendBoth;
            else if (contentSame)
                local->passFlags |= reminderSame ? kSyncPassOverridesOnly : kSyncPassResendBoth;
            else if (!scheduleSame)
                local->passFlags |= kSyncPassResendBoth | kSyncPassResetRecurrence;
        }
        // A reset recurrence makes the stored overrides meaningless, so none are restored.
        if (local->passFlags & kSyncPassResetRecurrence)
            continue;
        auto& event = static_cast<CEventObj&>(*item);
        for (const BACKUP_ITEM_EXCEPTION& exception : stored->exceptions) {
            CEventInstance* instance = event.FindInstance(exception.date);
            // A missing instance is added with a change stamp one second after the Google sync
            // time, so it counts as changed since then, and the pair becomes an update.
            if (!instance) {
                instance = event.FindOrAddInstance(exception.date, 1);
                if (!instance)
                    continue;
                FILETIME changed = googleSyncTime;
                AddFileTimeMilliseconds(changed, 1000);
                instance->SetChangeStamp(FileTimeToDateTime(changed));
                local->localAction = kSyncActionUpdate;
            }
            // Extra info is made when missing, then filled from the stored override.
            if (!instance->GetSyncExtraInfo())
                instance->SetSyncExtraInfo(new CSyncExtraInfo);
            CSyncExtraInfo& info = *instance->GetSyncExtraInfo();
            info.SetNumber(exception.sequence);
            info.SetByte(exception.colorId);
            info.AssignSyncFlags(exception.syncFlags);
            info.SetTimeStamp(exception.time);
        }
    }
    // Called after every placeholder and override is in place, so both calls see the final local
    // objects.
    manager_.ScanClientTimes();
    manager_.LogServerChangeCount();
    return S_OK;
}
