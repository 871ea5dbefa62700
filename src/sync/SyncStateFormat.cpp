#include "sync/SyncStateFormat.h"

#include "calendar/BaseObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "platform/CompoundFile.h"

namespace syncstate {

const char16_t* StreamNameOf(int32_t kind)
{
    return kind == kItemKindEvent ? u"EVT" : kind == kItemKindTask ? u"TSK" : nullptr;
}

bool IsKnownLayout(uint32_t layout)
{
    return layout == kLayoutOldest || layout == kLayoutPlain ||
           (layout >= kLayoutOverridesFirst && layout <= kLayoutOverridesLast) || layout == kLayoutFileTimes ||
           layout == kLayoutPrevious || layout == kLayoutCurrent;
}

FILETIME GetOleDateAsFileTime(const uint8_t* p) { return DateTimeToFileTime(COleDateTime(GetDouble(p))); }

HRESULT ReadExactly(ISyncStateStream& stream, void* buffer, uint32_t size)
{
    uint32_t done = 0;
    const HRESULT hr = stream.Read(buffer, size, done);
    if (FAILED(hr))
        return hr;
    return done == size ? S_OK : E_UNUSABLE_DATA;
}

HRESULT WriteExactly(ISyncStateStream& stream, const void* buffer, uint32_t size)
{
    uint32_t done = 0;
    const HRESULT hr = stream.Write(buffer, size, done);
    if (FAILED(hr))
        return LOG_ERROR(hr);
    return done == size ? S_OK : LOG_ERROR(E_FAIL);
}

HRESULT WriteDword(ISyncStateStream& stream, uint32_t value)
{
    uint8_t bytes[4];
    Put32(bytes, value);
    return WriteExactly(stream, bytes, sizeof bytes);
}

bool IsDamage(HRESULT hr) { return hr == E_UNUSABLE_DATA || hr == E_FAIL || platform::IsDamagedCompoundFile(hr); }

bool IsNotFound(HRESULT hr) { return hr == platform::STG_E_FILENOTFOUND || hr == platform::STG_E_PATHNOTFOUND; }

WString TimesText(const FILETIME& local, const FILETIME& google)
{
    return FileTimeToIsoText(local) + u" " + FileTimeToIsoText(google);
}

}  // namespace syncstate
