/*
 * Writes and reads the check stream beside a kind's sync-state stream, and checks a stream against
 * it. AddRecord collects the records whose key text or Google id a fixed ANSI field cannot hold.
 * Build writes these after the stream's sums and data-file times, then the stamps, and ends with a
 * CRC. Read parses such bytes after checking that CRC, and Verify compares the parsed sums with
 * given state bytes. The free functions load streams from the structured storage and feed them to
 * Verify.
 */
#include "sync/SyncStateCheck.h"

#include "calendar/BaseObj.h"
#include "framework/Crc32.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "sync/SyncStateFormat.h"

#include <algorithm>
#include <cstring>

namespace syncstate {

namespace {

constexpr uint8_t kCheckMagic[4] = {'Q', 'C', 'H', 'K'};
constexpr uint32_t kCheckVersion = 3;
// The version without the stamps kept with their zones...
constexpr uint32_t kCheckVersionTimes = 2;
// ...and the one without the header's figures and the data-file times.
constexpr uint32_t kCheckVersionFirst = 1;
// magic, version, size, CRC, entry count
constexpr size_t kFixedBytes = 4 + 4 + 8 + 4 + 4;

}  // namespace

const char16_t* CheckStreamNameOf(int32_t kind)
{
    // Any kind other than event or task has no check stream and gets null.
    return kind == kItemKindEvent ? u"EVT.check" : kind == kItemKindTask ? u"TSK.check" : nullptr;
}

WString FieldTextOf(WStringView text)
{
    // Mirrors the field: the text is carried to ANSI and cut to one byte short of kTextRoom,
    // leaving room for the ending zero. It is cut again at any embedded zero and carried back, so
    // "ab", zero, "c" comes back as "ab".
    std::string ansi = WideToAnsi(text);
    if (ansi.size() > kTextRoom - 1)
        ansi.resize(kTextRoom - 1);
    // a field ends at its first zero
    ansi.resize(std::strlen(ansi.c_str()));
    return AnsiToWideString(ansi);
}

bool IsPlainAscii(WStringView text)
{
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c != 0 && c < 0x80; });
}

bool FieldHoldsWhole(WStringView text)
{
    // what nearly every key text and Google id is, without a round trip through the code page
    if (text.size() < kTextRoom && IsPlainAscii(text))
        return true;
    // Longer or non-ASCII text counts as whole only if the round trip gives back the same
    // characters.
    return FieldTextOf(text) == text;
}

void CSyncStateCheck::AddRecord(uint32_t index, WStringView keyText, WStringView googleId)
{
    // Records whose texts both fit add nothing, so the check grows only with the records that need
    // it.
    if (!FieldHoldsWhole(keyText) || !FieldHoldsWhole(googleId))
        wholeTexts_.push_back({index, WString(keyText), WString(googleId)});
}

std::vector<uint8_t> CSyncStateCheck::Build(const StreamSums& sums, const DataFileTimes& dataFileTimes,
                                            const std::vector<StampZone>& stamps) const
{
    std::vector<uint8_t> out(std::begin(kCheckMagic), std::end(kCheckMagic));
    Append32(out, kCheckVersion);
    Append32(out, static_cast<uint32_t>(sums.size));
    // The 64-bit size goes low half first, which the reader takes back as one 64-bit value.
    Append32(out, static_cast<uint32_t>(sums.size >> 32));
    Append32(out, sums.crc);
    Append32(out, sums.headerSize);
    Append32(out, sums.headerCrc);
    for (const FILETIME& time : dataFileTimes) {
        Append32(out, time.dwLowDateTime);
        Append32(out, time.dwHighDateTime);
    }
    Append32(out, static_cast<uint32_t>(wholeTexts_.size()));
    for (const WholeRecordTexts& texts : wholeTexts_) {
        Append32(out, texts.index);
        AppendText(out, texts.keyText);
        AppendText(out, texts.googleId);
    }
    // Stamps past kMaxStampZones are dropped, since Read rejects a larger count.
    const size_t kept = std::min(stamps.size(), CRunClock::kMaxStampZones);
    Append32(out, static_cast<uint32_t>(kept));
    for (size_t i = 0; i < kept; ++i) {
        Append32(out, stamps[i].stamp.dwLowDateTime);
        Append32(out, stamps[i].stamp.dwHighDateTime);
        AppendText(out, stamps[i].zone);
    }
    Append32(out, Crc32Of(out, out.size()));
    return out;
}

HRESULT CSyncStateCheck::Read(const std::vector<uint8_t>& checkBytes)
{
    // Everything held is cleared first, so a rejected stream leaves nothing of an earlier read.
    sums_ = {};
    dataFileTimes_ = {};
    wholeTexts_.clear();
    stamps_.clear();
    // The smallest accepted stream is the version 1 fixed part plus the trailing CRC: 24 + 4 = 28
    // bytes.
    if (checkBytes.size() < kFixedBytes + 4 || checkBytes.size() > kMaxCheckBytes ||
        std::memcmp(checkBytes.data(), kCheckMagic, sizeof kCheckMagic) != 0)
        return E_UNUSABLE_DATA;
    const size_t body = checkBytes.size() - 4;
    ByteReader own(checkBytes, checkBytes.size(), kMaxTextBytes);
    uint32_t ownSum = 0;
    // The trailing CRC is checked before any field is parsed.
    if (!own.Skip(body) || !own.Get32(ownSum) || ownSum != Crc32Of(checkBytes, body))
        return E_UNUSABLE_DATA;

    // This reader stops at the body's end, so the CRC is never taken as a field.
    ByteReader in(checkBytes, body, kMaxTextBytes);
    uint32_t version = 0, count = 0;
    StreamSums sums;
    DataFileTimes times{};
    if (!in.Skip(sizeof kCheckMagic) || !in.Get32(version) ||
        (version != kCheckVersion && version != kCheckVersionTimes && version != kCheckVersionFirst) ||
        !in.Get64(sums.size) || !in.Get32(sums.crc))
        return E_UNUSABLE_DATA;
    // Version 1 has no header figures or data-file times; they stay zero, leaving HasHeaderSum
    // false. Later versions must name a non-empty header no larger than the stream.
    if (version != kCheckVersionFirst) {
        if (!in.Get32(sums.headerSize) || !in.Get32(sums.headerCrc) || sums.headerSize == 0 ||
            sums.headerSize > sums.size)
            return E_UNUSABLE_DATA;
        for (FILETIME& time : times)
            if (!in.Get32(time.dwLowDateTime) || !in.Get32(time.dwHighDateTime))
                return E_UNUSABLE_DATA;
    }
    if (!in.Get32(count))
        return E_UNUSABLE_DATA;
    std::vector<WholeRecordTexts> texts;
    for (uint32_t i = 0; i < count; ++i) {
        WholeRecordTexts entry;
        if (!in.Get32(entry.index) || !in.GetText(entry.keyText) || !in.GetText(entry.googleId))
            return E_UNUSABLE_DATA;
        texts.push_back(std::move(entry));
    }
    std::vector<StampZone> stamps;
    // Only version 3 carries stamps. A count over kMaxStampZones, or a zone name longer than
    // kMaxZoneName, rejects the stream.
    if (version == kCheckVersion) {
        uint32_t kept = 0;
        if (!in.Get32(kept) || kept > CRunClock::kMaxStampZones)
            return E_UNUSABLE_DATA;
        stamps.resize(kept);
        for (StampZone& stamp : stamps)
            if (!in.Get32(stamp.stamp.dwLowDateTime) || !in.Get32(stamp.stamp.dwHighDateTime) ||
                !in.GetText(stamp.zone) || stamp.zone.size() > kMaxZoneName)
                return E_UNUSABLE_DATA;
    }
    // Leftover bytes reject the stream, and the members are set only after every part has parsed.
    if (!in.AtEnd())
        return E_UNUSABLE_DATA;
    sums_ = sums;
    dataFileTimes_ = times;
    wholeTexts_ = std::move(texts);
    stamps_ = std::move(stamps);
    return S_OK;
}

HRESULT CSyncStateCheck::Verify(const std::vector<uint8_t>& checkBytes, const uint8_t* stateBytes, size_t stateSize)
{
    HRESULT hr = Read(checkBytes);
    // The header's CRC is compared only when the check holds one (version 2 or 3), over the first
    // headerSize bytes.
    if (hr == S_OK && (stateSize != sums_.size || sums_.crc != ComputeCrc32(stateBytes, stateSize) ||
                       (HasHeaderSum() && sums_.headerCrc != ComputeCrc32(stateBytes, sums_.headerSize))))
        hr = E_UNUSABLE_DATA;
    // A mismatch clears what Read held, so the caller never sees figures of a stream that did not
    // fit.
    if (hr != S_OK) {
        sums_ = {};
        dataFileTimes_ = {};
        wholeTexts_.clear();
        stamps_.clear();
    }
    return hr;
}

HRESULT ReadWholeStream(StructuredStorage::Stream& stream, std::vector<uint8_t>& bytes, uint64_t limit)
{
    if (stream.Size() > limit)
        return E_UNUSABLE_DATA;
    HRESULT hr = stream.Seek(0);
    if (FAILED(hr))
        return hr;
    bytes.resize(static_cast<size_t>(stream.Size()));
    size_t done = 0;
    hr = stream.Read(bytes.data(), bytes.size(), done);
    // The position goes back to the start whether or not the read worked. A read failure wins over
    // the seek's result, and a short read is unusable.
    const HRESULT back = stream.Seek(0);
    if (FAILED(hr))
        return hr;
    return done == bytes.size() ? back : E_UNUSABLE_DATA;
}

HRESULT ReadNamedStream(StructuredStorage& storage, WStringView name, uint64_t limit, std::vector<uint8_t>& bytes)
{
    StructuredStorage::Stream* stream = nullptr;
    HRESULT hr = storage.OpenStream(stream, name, platform::STGM_READ);
    // A missing stream is S_FALSE rather than an error, so a file without a check stream is read
    // as it is.
    if (IsNotFound(hr))
        return S_FALSE;
    if (FAILED(hr))
        return hr;
    hr = ReadWholeStream(*stream, bytes, limit);
    // Any success other than S_OK, such as one from the final seek, is reported as unusable data.
    return hr == S_OK ? S_OK : (SUCCEEDED(hr) ? E_UNUSABLE_DATA : hr);
}

HRESULT ReadCheckStream(StructuredStorage& storage, int32_t kind, std::vector<uint8_t>& bytes)
{
    return ReadNamedStream(storage, CheckStreamNameOf(kind), CSyncStateCheck::kMaxCheckBytes, bytes);
}

HRESULT VerifyWholeStream(StructuredStorage::Stream& stream, const std::vector<uint8_t>& checkBytes,
                          CSyncStateCheck& check)
{
    if (stream.Size() > platform::CompoundFile::kMaxFileBytes)
        return E_UNUSABLE_DATA;
    const uint8_t* stateBytes = nullptr;
    size_t stateSize = 0;
    const HRESULT hr = stream.View(stateBytes, stateSize);
    if (FAILED(hr))
        return hr;
    return check.Verify(checkBytes, stateBytes, stateSize);
}

HRESULT CheckKindStream(StructuredStorage& storage, int32_t kind, StructuredStorage::Stream& stream)
{
    std::vector<uint8_t> checkBytes;
    const HRESULT hr = ReadCheckStream(storage, kind, checkBytes);
    // S_FALSE for a missing check stream passes up unchanged, so the caller can tell it apart from
    // a mismatch.
    if (hr != S_OK)
        return hr;
    CSyncStateCheck check;
    return VerifyWholeStream(stream, checkBytes, check);
}

}  // namespace syncstate
