/*
 * Writes and reads the held-copies stream kept beside a kind's records. BuildHeldHead and
 * ReadHeldSpans fix its 28-byte head. The reader accepts a stream only when its head matches the
 * state just read (creation time, stored Google time, record count) and its trailing CRC holds,
 * then splits the body into one span per record. ReadHeldCopies maps those spans onto the backup
 * items whose copy starts with their Google id's CRC and hands the bytes to the manager.
 * WriteHeldCopies makes the stream twice with one lambda: first to measure its size and sum, then
 * into the compound file's sink, where the sum must come out the same.
 */
#include "sync/SyncStateHeld.h"

#include "calendar/BaseObj.h"
#include "calendar/ByteStream.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/Format.h"
#include "sync/BackupItem.h"
#include "sync/StructuredStorage.h"
#include "sync/SyncManBase.h"
#include "sync/SyncObj.h"
#include "sync/SyncStateCheck.h"
#include "sync/SyncStateFile.h"
#include "sync/SyncStateFormat.h"
#include "sync/SyncStorageRemote.h"

#include <cstring>
#include <functional>

namespace syncstate {

namespace {

constexpr uint8_t kHeldMagic[4] = {'Q', 'H', 'L', 'D'};
constexpr uint32_t kHeldVersion = 1;

}  // namespace

const char16_t* HeldStreamNameOf(int32_t kind)
{
    return kind == kItemKindEvent ? u"EVT.held" : kind == kItemKindTask ? u"TSK.held" : nullptr;
}

std::vector<uint8_t> BuildHeldHead(const HeldStreamHead& head)
{
    // The head holds magic at 0, version 4, creation time 8, Google time 16 and count 24, which is
    // 28 bytes, or kHeldHeadBytes. The writer appends the spans and the trailing CRC.
    std::vector<uint8_t> out(std::begin(kHeldMagic), std::end(kHeldMagic));
    Append32(out, kHeldVersion);
    uint8_t fixed[8 + 8];
    PutDouble(fixed, head.created);
    PutFileTime(fixed + 8, head.googleTime);
    out.insert(out.end(), std::begin(fixed), std::end(fixed));
    Append32(out, head.count);
    return out;
}

HRESULT ReadHeldSpans(const std::vector<uint8_t>& bytes, const HeldStreamHead& expected, std::vector<HeldSpan>& spans)
{
    spans.clear();
    // The smallest stream is a head and its CRC, 32 bytes; the upper limit is the one the writer
    // keeps to.
    if (bytes.size() < kHeldHeadBytes + 4 || bytes.size() > kMaxHeldBytes ||
        std::memcmp(bytes.data(), kHeldMagic, sizeof kHeldMagic) != 0 || Get32(bytes.data() + 4) != kHeldVersion)
        return E_UNUSABLE_DATA;
    // body is every byte the trailing CRC covers.
    const size_t body = bytes.size() - 4;
    const FILETIME googleTime = GetFileTime(bytes.data() + 16);
    // Times and the creation date compare exactly, so the caller must pass the Google time in the
    // same form the writer put it in.
    if (Get32(bytes.data() + body) != Crc32Of(bytes, body) || GetDouble(bytes.data() + 8) != expected.created ||
        googleTime.dwLowDateTime != expected.googleTime.dwLowDateTime ||
        googleTime.dwHighDateTime != expected.googleTime.dwHighDateTime || Get32(bytes.data() + 24) != expected.count)
        return E_UNUSABLE_DATA;
    // each record takes its length at least
    if (expected.count > (body - kHeldHeadBytes) / 4)
        return E_UNUSABLE_DATA;
    // The count is already bounded by the bytes: a 40-byte body leaves 12 bytes after the head,
    // room for three lengths at most, so this allocation never outgrows the stream.
    std::vector<HeldSpan> read(expected.count);
    size_t at = kHeldHeadBytes;
    for (HeldSpan& span : read) {
        if (body - at < 4)
            return E_UNUSABLE_DATA;
        const uint32_t length = Get32(bytes.data() + at);
        at += 4;
        // Each length is checked against the rest of the body, so a span never reaches the CRC. at
        // and length fit in 32 bits because a stream is at most 64 MiB.
        if (length > body - at)
            return E_UNUSABLE_DATA;
        span = {static_cast<uint32_t>(at), length};
        at += length;
    }
    // Bytes left over after the last copy also reject the stream.
    if (at != body)
        return E_UNUSABLE_DATA;
    // spans is filled only on success; every failure leaves it empty.
    spans = std::move(read);
    return S_OK;
}

// The CRC is taken over the raw UTF-16 code units as they lie in memory, two bytes each.
uint32_t HeldIdCrc(WStringView googleId) { return ComputeCrc32(googleId.data(), googleId.size() * sizeof(char16_t)); }

std::string_view HeldCopyFor(std::string_view copy, WStringView googleId)
{
    // The copy is returned whole, its CRC head included; an empty id never matches.
    if (copy.size() < 4 || googleId.empty() ||
        Get32(reinterpret_cast<const uint8_t*>(copy.data())) != HeldIdCrc(googleId))
        return {};
    return copy;
}

}  // namespace syncstate

using namespace syncstate;

HRESULT CSyncStateFile::ReadHeldCopies(StructuredStorage& storage, int32_t kind)
{
    const char16_t* name = HeldStreamNameOf(kind);
    if (!name)
        return S_FALSE;
    std::vector<uint8_t> bytes;
    HRESULT hr = ReadNamedStream(storage, name, kMaxHeldBytes, bytes);
    // A missing stream, or S_FALSE from the read, means no copies and is not an error. Other
    // failures are logged and returned.
    if (hr != S_OK)
        return IsNotFound(hr) || hr == S_FALSE ? S_FALSE : LOG_WARNING_TEXT(hr, name);
    HeldStreamHead head;
    head.created = manager_.GetLocalStore()->GetCreationTime();
    // The Google time is taken as the kind's stream header holds it, before any conversion to
    // wall-clock time, because ReadHeldSpans compares it bit for bit.
    head.googleTime = storedGoogleTime_;
    // Expecting one copy per item read makes spans as long as items, which the indexed loop below
    // relies on.
    head.count = static_cast<uint32_t>(manager_.GetBackupItems().size());
    std::vector<HeldSpan> spans;
    // Without the copies each desktop edit reads Google's first: nothing is lost.
    hr = ReadHeldSpans(bytes, head, spans);
    if (hr != S_OK)
        return LOG_WARNING_TEXT(hr, name);
    auto& items = manager_.GetBackupItems();
    int held = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string_view copy(reinterpret_cast<const char*>(bytes.data()) + spans[i].at, spans[i].length);
        // a record kept from a run in another zone
        if (items[i]->inPriorZone || HeldCopyFor(copy, items[i]->googleId).empty())
            continue;
        // These are offsets into the stream's bytes, so they stay valid once those bytes move to
        // the manager below.
        items[i]->heldAt = spans[i].at;
        items[i]->heldLength = spans[i].length;
        ++held;
    }
    // The bytes go to the manager even when no item took a copy.
    manager_.TakeHeldCopies(std::move(bytes));
    LOG_INFO(platform::FormatW(u"%s %d", name, held));
    return S_OK;
}

HRESULT CSyncStateFile::WriteHeldCopies(StructuredStorage& storage, int32_t kind, const FILETIME& googleTime,
                                        size_t count, const std::function<HeldSource(size_t)>& sourceOf)
{
    const char16_t* name = HeldStreamNameOf(kind);
    // A kind without a held stream is an error on write, unlike on read.
    if (!name)
        return LOG_ERROR(E_FAIL);
    HeldStreamHead head;
    head.created = manager_.GetLocalStore()->GetCreationTime();
    head.googleTime = googleTime;
    head.count = static_cast<uint32_t>(count);
    const std::vector<uint8_t> headBytes = BuildHeldHead(head);
    CSyncStorageRemote* google = manager_.GetGoogleStore();
    // One made at a time and handed on; the sum closes the stream.
    auto make = [headBytes, count, sourceOf, google](const std::function<bool(const void*, size_t)>& put,
                                                     uint32_t& sum) {
        // The sum covers every byte handed to put, head included, but not the trailing CRC.
        sum = 0;
        auto out = [&](const void* bytes, size_t size) {
            UpdateCrc32(bytes, size, sum);
            return put(bytes, size);
        };
        if (!out(headBytes.data(), headBytes.size()))
            return false;
        CByteStream copy;
        for (size_t i = 0; i < count; ++i) {
            const HeldSource source = sourceOf(i);
            // One CByteStream is reused for every item.
            copy.SetPosition(0);
            std::string_view bytes;
            if (source.object) {
                // With no Google store, or when it writes no copy, the record gets length 0, which
                // means no copy.
                if (google && google->WriteHeldCopy(*source.object, source.before, copy))
                    bytes = std::string_view(reinterpret_cast<const char*>(copy.GetData()), copy.GetLength());
            } else {
                // Without an object, the copy kept from before is written as it stands.
                bytes = source.before;
            }
            uint8_t length[4];
            Put32(length, static_cast<uint32_t>(bytes.size()));
            if (!out(length, sizeof length) || (!bytes.empty() && !out(bytes.data(), bytes.size())))
                return false;
        }
        return true;
    };
    uint64_t size = 0;
    uint32_t sum = 0;
    try {
        // A calendar too large for its copies beside its records goes without
        // them (each edit reads Google's first), so that the file stays one a run reads.
        if (!make([&](const void*, size_t n) { return (size += n) <= kMaxHeldBytes; }, sum)) {
            // Over the limit, the stream of that name is removed, so no earlier copies stay beside
            // the new records.
            LOG_WARNING_TEXT(E_UNUSABLE_DATA, name);
            storage.DestroyElement(name);
            return S_OK;
        }
    } catch (const std::exception&) {
        // An allocation failure while making the copies ends the write.
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
    // This is the first pass's sum, which the second pass must reproduce.
    const uint32_t made = sum;
    StructuredStorage::Stream* stream = nullptr;
    // STGM_CREATE replaces any stream of that name.
    HRESULT hr = storage.CreateStream(
        stream, name, platform::STGM_SHARE_EXCLUSIVE | platform::STGM_READWRITE | platform::STGM_CREATE);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, name);
    // The declared size is the made bytes plus the 4-byte CRC.
    hr = stream->AssignSource(size + 4, [make, made](const platform::CompoundFile::ByteSink& sink) {
        uint32_t again = 0;
        try {
            // Any byte that differs from the first pass changes the sum and fails with
            // E_UNEXPECTED.
            if (!make([&](const void* bytes, size_t n) { return sink(bytes, n); }, again) || again != made)
                return LOG_ERROR(E_UNEXPECTED);
        } catch (const std::exception&) {
            return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
        }
        uint8_t crc[4];
        Put32(crc, made);
        // The CRC closes the stream; a sink that refuses it reports a write fault.
        return sink(crc, sizeof crc) ? S_OK : platform::STG_E_WRITEFAULT;
    });
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, name);
    return S_OK;
}
