#include "sync/SyncStateSent.h"

#include "calendar/BaseObj.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "platform/Format.h"
#include "sync/StructuredStorage.h"
#include "sync/SyncManBase.h"
#include "sync/SyncStateCheck.h"
#include "sync/SyncStateFile.h"
#include "sync/SyncStateFormat.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <algorithm>
#include <cstring>

using platform::STGM_CREATE;
using platform::STGM_READ;
using platform::STGM_READWRITE;
using platform::STGM_SHARE_EXCLUSIVE;

namespace syncstate {

namespace {

constexpr uint8_t kNoteMagic[4] = {'Q', 'S', 'N', 'T'};
constexpr uint32_t kNoteVersion = 2;
// The version whose time is the computer's wall-clock time.
constexpr uint32_t kNoteVersionWallClock = 1;

}  // namespace

bool SentInserts::Names(WStringView keyText) const
{
    const WString folded = FoldTextCase(keyText);
    return std::any_of(keyTexts.begin(), keyTexts.end(),
                       [&](const WString& sent) { return FoldTextCase(sent) == folded; });
}

void SentInserts::Add(const FILETIME& sentSince, WStringView keyText)
{
    if (IsZeroFileTime(since) || FileTimeIsEarlier(sentSince, since))
        since = sentSince;
    if (!Names(keyText))
        keyTexts.emplace_back(keyText);
}

const char16_t* SentStreamNameOf(int32_t kind)
{
    return kind == kItemKindEvent ? u"EVT.sent" : kind == kItemKindTask ? u"TSK.sent" : nullptr;
}

std::vector<uint8_t> BuildSentNote(const SentInserts& sent, double created)
{
    std::vector<uint8_t> out(std::begin(kNoteMagic), std::end(kNoteMagic));
    Append32(out, kNoteVersion);
    uint8_t fixed[8 + 8];
    PutDouble(fixed, created);
    PutFileTime(fixed + 8, StoredTimeOf(sent.since));
    out.insert(out.end(), std::begin(fixed), std::end(fixed));
    Append32(out, static_cast<uint32_t>(sent.keyTexts.size()));
    for (const WString& key : sent.keyTexts)
        AppendText(out, key);
    Append32(out, Crc32Of(out, out.size()));
    return out;
}

HRESULT ReadSentNote(const std::vector<uint8_t>& bytes, double created, SentInserts& sent)
{
    sent = {};
    // magic, version, creation time, time, count; the CRC
    constexpr size_t kFixedBytes = 4 + 4 + 8 + 8 + 4;
    if (bytes.size() < kFixedBytes + 4 || bytes.size() > SentInserts::kMaxNoteBytes ||
        std::memcmp(bytes.data(), kNoteMagic, sizeof kNoteMagic) != 0)
        return E_UNUSABLE_DATA;
    const uint32_t version = Get32(bytes.data() + 4);
    if (version != kNoteVersion && version != kNoteVersionWallClock)
        return E_UNUSABLE_DATA;
    const size_t body = bytes.size() - 4;
    if (Get32(bytes.data() + body) != Crc32Of(bytes, body) || GetDouble(bytes.data() + 8) != created)
        return E_UNUSABLE_DATA;
    ByteReader in(bytes, body, SentInserts::kMaxKeyBytes);
    uint32_t count = 0;
    SentInserts read;
    read.since = GetFileTime(bytes.data() + 16);
    if (version == kNoteVersion)
        read.since = WallTimeOf(read.since);
    // each key text takes its length at least
    if (!in.Skip(kFixedBytes - 4) || !in.Get32(count) || count > (body - kFixedBytes) / 4)
        return E_UNUSABLE_DATA;
    for (uint32_t i = 0; i < count; ++i) {
        WString key;
        if (!in.GetText(key))
            return E_UNUSABLE_DATA;
        read.keyTexts.push_back(std::move(key));
    }
    if (!in.AtEnd())
        return E_UNUSABLE_DATA;
    sent = std::move(read);
    return S_OK;
}

}  // namespace syncstate

using namespace syncstate;

HRESULT CSyncStateFile::ReadSentNote(int32_t kind, SentInserts& sent)
{
    sent = {};
    const char16_t* name = SentStreamNameOf(kind);
    if (!name)
        return LOG_ERROR(E_FAIL);
    const WString path = manager_.GetLocalStore()->GetSyncStateFileName();
    StructuredStorage storage;
    HRESULT hr = storage.Open(path, STGM_SHARE_EXCLUSIVE | STGM_READ);
    if (SUCCEEDED(hr))
        hr = storage.OpenSubStorage(FormatNameCrc32(manager_.GetGoogleStore()->GetName()), STGM_READ);
    std::vector<uint8_t> bytes;
    if (SUCCEEDED(hr))
        hr = ReadNamedStream(storage, name, SentInserts::kMaxNoteBytes, bytes);
    if (hr == S_FALSE || IsNotFound(hr))
        return S_FALSE;
    if (hr == S_OK)
        hr = syncstate::ReadSentNote(bytes, manager_.GetLocalStore()->GetCreationTime(), sent);
    // Without the note a task such a run sent and the user deleted on Google
    // is sent again: nothing is lost.
    if (IsDamage(hr)) {
        LOG_WARNING_TEXT(hr, name);
        return S_FALSE;
    }
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, path);
    LOG_INFO(platform::FormatW(u"%s %d ", name, static_cast<int>(sent.keyTexts.size())) +
             FileTimeToIsoText(sent.since));
    return S_OK;
}

HRESULT CSyncStateFile::WriteSentNote(int32_t kind, const SentInserts& sent)
{
    const char16_t* name = SentStreamNameOf(kind);
    if (!name)
        return LOG_ERROR(E_FAIL);
    StructuredStorage storage;
    WString path;
    HRESULT hr = OpenForWriting(storage, path);
    if (FAILED(hr))
        return hr;
    StructuredStorage::Stream* stream = nullptr;
    hr = storage.CreateStream(stream, name, STGM_SHARE_EXCLUSIVE | STGM_READWRITE | STGM_CREATE);
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, name);
    const std::vector<uint8_t> bytes = BuildSentNote(sent, manager_.GetLocalStore()->GetCreationTime());
    CSyncStateFileStream out(*stream);
    hr = WriteExactly(out, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (hr != S_OK)
        return LOG_ERROR(hr);
    hr = storage.Commit();
    if (FAILED(hr))
        return LOG_ERROR_TEXT(hr, path);
    LOG_INFO(platform::FormatW(u"%s %d ", name, static_cast<int>(sent.keyTexts.size())) +
             FileTimeToIsoText(sent.since));
    return S_OK;
}
