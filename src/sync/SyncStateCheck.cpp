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

constexpr uint8_t kMagic[4] = {'Q', 'C', 'H', 'K'};
constexpr uint32_t kCheckVersion = 2;
// The version without the header's figures and the data-file times.
constexpr uint32_t kCheckVersionFirst = 1;
// magic, version, size, CRC, entry count
constexpr size_t kFixedBytes = 4 + 4 + 8 + 4 + 4;

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, WStringView text)
{
    const std::string utf8 = platform::ToUtf8Lenient(text);
    Put32(out, static_cast<uint32_t>(utf8.size()));
    out.insert(out.end(), utf8.begin(), utf8.end());
}

uint32_t Crc32Of(const std::vector<uint8_t>& bytes, size_t size)
{
    uint32_t sum = 0;
    UpdateCrc32(bytes.data(), size, sum);
    return sum;
}

// Reads through the check stream's bytes; every read past the end fails.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, size_t end) : bytes_(bytes), end_(end) {}

    bool Get32(uint32_t& value)
    {
        if (end_ - at_ < 4)
            return false;
        value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | bytes_[at_ + static_cast<size_t>(i)];
        at_ += 4;
        return true;
    }
    bool Get64(uint64_t& value)
    {
        uint32_t low = 0, high = 0;
        if (!Get32(low) || !Get32(high))
            return false;
        value = (static_cast<uint64_t>(high) << 32) | low;
        return true;
    }
    bool GetText(WString& text)
    {
        uint32_t size = 0;
        if (!Get32(size) || size > CSyncStateCheck::kMaxTextBytes || end_ - at_ < size)
            return false;
        const bool read =
            platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes_.data() + at_), size), text);
        at_ += size;
        return read;
    }
    bool Skip(size_t size)
    {
        if (end_ - at_ < size)
            return false;
        at_ += size;
        return true;
    }
    bool AtEnd() const { return at_ == end_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t end_;
    size_t at_ = 0;
};

}  // namespace

const char16_t* CheckStreamNameOf(int32_t kind)
{
    return kind == kItemKindEvent ? u"EVT.check" : kind == kItemKindTask ? u"TSK.check" : nullptr;
}

WString FieldTextOf(WStringView text)
{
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
    return FieldTextOf(text) == text;
}

void CSyncStateCheck::AddRecord(uint32_t index, WStringView keyText, WStringView googleId)
{
    if (!FieldHoldsWhole(keyText) || !FieldHoldsWhole(googleId))
        wholeTexts_.push_back({index, WString(keyText), WString(googleId)});
}

std::vector<uint8_t> CSyncStateCheck::Build(const StreamSums& sums, const DataFileTimes& dataFileTimes) const
{
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    Put32(out, kCheckVersion);
    Put32(out, static_cast<uint32_t>(sums.size));
    Put32(out, static_cast<uint32_t>(sums.size >> 32));
    Put32(out, sums.crc);
    Put32(out, sums.headerSize);
    Put32(out, sums.headerCrc);
    for (const FILETIME& time : dataFileTimes) {
        Put32(out, time.dwLowDateTime);
        Put32(out, time.dwHighDateTime);
    }
    Put32(out, static_cast<uint32_t>(wholeTexts_.size()));
    for (const WholeRecordTexts& texts : wholeTexts_) {
        Put32(out, texts.index);
        PutText(out, texts.keyText);
        PutText(out, texts.googleId);
    }
    Put32(out, Crc32Of(out, out.size()));
    return out;
}

HRESULT CSyncStateCheck::Read(const std::vector<uint8_t>& checkBytes)
{
    sums_ = {};
    dataFileTimes_ = {};
    wholeTexts_.clear();
    if (checkBytes.size() < kFixedBytes + 4 || checkBytes.size() > kMaxCheckBytes ||
        std::memcmp(checkBytes.data(), kMagic, sizeof kMagic) != 0)
        return E_UNUSABLE_DATA;
    const size_t body = checkBytes.size() - 4;
    Reader own(checkBytes, checkBytes.size());
    uint32_t ownSum = 0;
    if (!own.Skip(body) || !own.Get32(ownSum) || ownSum != Crc32Of(checkBytes, body))
        return E_UNUSABLE_DATA;

    Reader in(checkBytes, body);
    uint32_t version = 0, count = 0;
    StreamSums sums;
    DataFileTimes times{};
    if (!in.Skip(sizeof kMagic) || !in.Get32(version) || (version != kCheckVersion && version != kCheckVersionFirst) ||
        !in.Get64(sums.size) || !in.Get32(sums.crc))
        return E_UNUSABLE_DATA;
    if (version == kCheckVersion) {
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
    if (!in.AtEnd())
        return E_UNUSABLE_DATA;
    sums_ = sums;
    dataFileTimes_ = times;
    wholeTexts_ = std::move(texts);
    return S_OK;
}

HRESULT CSyncStateCheck::Verify(const std::vector<uint8_t>& checkBytes, const uint8_t* stateBytes, size_t stateSize)
{
    HRESULT hr = Read(checkBytes);
    if (hr == S_OK && (stateSize != sums_.size || sums_.crc != ComputeCrc32(stateBytes, stateSize) ||
                       (HasHeaderSum() && sums_.headerCrc != ComputeCrc32(stateBytes, sums_.headerSize))))
        hr = E_UNUSABLE_DATA;
    if (hr != S_OK) {
        sums_ = {};
        dataFileTimes_ = {};
        wholeTexts_.clear();
    }
    return hr;
}

namespace {

// The whole stream; its position is at its start again afterwards.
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
    const HRESULT back = stream.Seek(0);
    if (FAILED(hr))
        return hr;
    return done == bytes.size() ? back : E_UNUSABLE_DATA;
}

}  // namespace

HRESULT ReadCheckStream(StructuredStorage& storage, int32_t kind, std::vector<uint8_t>& bytes)
{
    StructuredStorage::Stream* checkStream = nullptr;
    HRESULT hr = storage.OpenStream(checkStream, CheckStreamNameOf(kind), platform::STGM_READ);
    if (IsNotFound(hr))
        return S_FALSE;
    if (FAILED(hr))
        return hr;
    hr = ReadWholeStream(*checkStream, bytes, CSyncStateCheck::kMaxCheckBytes);
    return hr == S_OK ? S_OK : (SUCCEEDED(hr) ? E_UNUSABLE_DATA : hr);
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
    if (hr != S_OK)
        return hr;
    CSyncStateCheck check;
    return VerifyWholeStream(stream, checkBytes, check);
}

}  // namespace syncstate
