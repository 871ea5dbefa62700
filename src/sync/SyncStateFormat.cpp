/*
 * Reads and writes the fixed parts of the sync-state streams. That covers the kind's stream header
 * after its texts, and the small self-checked side streams of little-endian dwords and
 * length-prefixed UTF-8 texts, which are read back through ByteReader's bounds checks. The stream
 * helpers turn a short read into E_UNUSABLE_DATA and a short write into a logged failure. IsDamage
 * and IsNotFound sort results into unusable state versus absent state. Zone names live in fixed
 * rooms, and times pass between wall-clock and stored form through CRunClock.
 */
#include "sync/SyncStateFormat.h"

#include "calendar/BaseObj.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "framework/TextConversions.h"
#include "platform/CompoundFile.h"
#include "sync/RunClock.h"
#include "sync/SyncStateCheck.h"

#include <cstring>
#include <string>

namespace syncstate {

const char16_t* StreamNameOf(int32_t kind)
{
    // Any kind other than event or task has no stream, and the result is null.
    return kind == kItemKindEvent ? u"EVT" : kind == kItemKindTask ? u"TSK" : nullptr;
}

bool IsKnownLayout(uint32_t layout)
{
    return layout == kLayoutOldest || layout == kLayoutPlain ||
           (layout >= kLayoutOverridesFirst && layout <= kLayoutOverridesLast) || layout == kLayoutFileTimes ||
           layout == kLayoutPrevious || layout == kLayoutCurrent;
}

// header.layout must be set before the call, since it picks FILETIMEs or OLE dates and decides
// whether the reserved fields are read. The offsets are direction 0, creation time 4, sync times
// 12 and 20, semantics 28, reserved bytes 32 and count 284, for 288 bytes in all. An older layout
// leaves the flags, zones and unrecordedSince as the header already held them.
void TakeFixedHeader(const uint8_t (&fixed)[kFixedHeaderBytes], StreamHeader& header)
{
    const bool fileTimes = HasFileTimes(header.layout);
    header.direction = Get32(fixed);
    header.created = GetDouble(fixed + 4);
    header.localTime = fileTimes ? GetFileTime(fixed + 12) : GetOleDateAsFileTime(fixed + 12);
    header.googleTime = fileTimes ? GetFileTime(fixed + 20) : GetOleDateAsFileTime(fixed + 20);
    header.semantics = Get32(fixed + 28);
    if (fileTimes) {
        const uint8_t* reserved = fixed + 32;
        header.unrecordedSince = GetFileTime(reserved + kAtUnrecordedSince);
        header.flags = Get32(reserved + kAtStateFlags);
        header.timesZone = GetZoneName(reserved + kAtTimesZone, kZoneRoom);
        header.priorZone = GetZoneName(reserved + kAtPriorZone, kZoneRoom);
    }
    header.count = static_cast<int32_t>(Get32(fixed + 32 + kReservedBytes));
}

void Append32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendText(std::vector<uint8_t>& out, WStringView text)
{
    // The conversion is lenient, so text that does not convert cleanly is still written; the
    // length counts UTF-8 bytes, not characters.
    const std::string utf8 = platform::ToUtf8Lenient(text);
    Append32(out, static_cast<uint32_t>(utf8.size()));
    out.insert(out.end(), utf8.begin(), utf8.end());
}

uint32_t Crc32Of(const std::vector<uint8_t>& bytes, size_t size)
{
    uint32_t sum = 0;
    // size must not exceed bytes.size(); the sum starts from zero, so the result equals a fresh
    // CRC of those bytes.
    UpdateCrc32(bytes.data(), size, sum);
    return sum;
}

bool ByteReader::Get32(uint32_t& value)
{
    // at_ never passes end_, so this difference cannot wrap.
    if (end_ - at_ < 4)
        return false;
    value = syncstate::Get32(bytes_.data() + at_);
    at_ += 4;
    return true;
}

bool ByteReader::Get64(uint64_t& value)
{
    uint32_t low = 0, high = 0;
    // The low dword comes first; when the high one is missing, the low one has still been
    // consumed.
    if (!Get32(low) || !Get32(high))
        return false;
    value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

bool ByteReader::GetText(WString& text)
{
    uint32_t size = 0;
    // The claimed length is checked against both the limit and what remains before any byte is
    // touched, so a huge length fails without a read.
    if (!Get32(size) || size > maxTextBytes_ || end_ - at_ < size)
        return false;
    const bool read =
        platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes_.data() + at_), size), text);
    // The reader moves past the text even when it is not UTF-8, and the result reports that.
    at_ += size;
    return read;
}

bool ByteReader::Skip(size_t size)
{
    if (end_ - at_ < size)
        return false;
    at_ += size;
    return true;
}

FILETIME GetOleDateAsFileTime(const uint8_t* p) { return DateTimeToFileTime(COleDateTime(GetDouble(p))); }

HRESULT ReadExactly(ISyncStateStream& stream, void* buffer, uint32_t size)
{
    uint32_t done = 0;
    const HRESULT hr = stream.Read(buffer, size, done);
    if (FAILED(hr))
        return hr;
    // A stream that ends early gives E_UNUSABLE_DATA, which IsDamage counts as damage rather than
    // as a read failure. Nothing is logged here.
    return done == size ? S_OK : E_UNUSABLE_DATA;
}

HRESULT WriteExactly(ISyncStateStream& stream, const void* buffer, uint32_t size)
{
    uint32_t done = 0;
    const HRESULT hr = stream.Write(buffer, size, done);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    // A short write is logged as E_FAIL.
    return done == size ? S_OK : LOG_ERROR(E_FAIL);
}

HRESULT WriteDword(ISyncStateStream& stream, uint32_t value)
{
    uint8_t bytes[4];
    Put32(bytes, value);
    return WriteExactly(stream, bytes, sizeof bytes);
}

// E_FAIL counts here, so a short write from WriteExactly also reads as damage.
bool IsDamage(HRESULT hr) { return hr == E_UNUSABLE_DATA || hr == E_FAIL || platform::IsDamagedCompoundFile(hr); }

bool IsNotFound(HRESULT hr) { return hr == platform::STG_E_FILENOTFOUND || hr == platform::STG_E_PATHNOTFOUND; }

WString GetZoneName(const uint8_t* p, size_t room)
{
    // The terminator must lie within room; for example, "Europe/Berlin" in a 64-byte room ends at
    // byte 13. No zero in the room, or non-ASCII text, gives an empty name.
    const void* end = std::memchr(p, 0, room);
    if (!end)
        return {};
    const std::string text(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(end) - p);
    const WString name = AnsiToWideString(text);
    return IsPlainAscii(name) ? name : WString();
}

void PutZoneName(uint8_t* p, size_t room, WStringView name)
{
    // A terminator needs room, so a name of room characters or more, or any non-ASCII name, writes
    // nothing. No terminator is written, so the room must already be zero.
    if (name.size() >= room || !IsPlainAscii(name))
        return;
    for (size_t i = 0; i < name.size(); ++i)
        p[i] = static_cast<uint8_t>(name[i]);
}

// An empty zone stands for the computer's own.
FILETIME StoredTimeOf(const FILETIME& wall, WStringView zone) { return CRunClock::InstantOf({wall}, zone).at; }

FILETIME WallTimeOf(const FILETIME& stored, WStringView zone) { return CRunClock::WallTimeOf({stored}, zone).at; }

WString TimesText(const FILETIME& local, const FILETIME& google)
{
    return FileTimeToIsoText(local) + u" " + FileTimeToIsoText(google);
}

}  // namespace syncstate
