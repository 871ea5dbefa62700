#pragma once

#include "framework/SupportTime.h"
#include "platform/Text.h"

#include <string>

namespace qmtr::test {

// A date from its fields (invalid when they are out of range).
inline COleDateTime D(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return COleDateTime(y, mo, d, h, mi, s);
}

// "YYYY-MM-DD hh:mm:ss", or "<unk>" for a date that is not valid.
inline std::string Text(const COleDateTime& date)
{
    return platform::ToUtf8(FormatDateTime(date, u"%Y-%m-%d %H:%M:%S"));
}

// The stamp of the fields; all ones when they are out of range.
inline FILETIME Stamp(int y, int mo, int d, int h, int mi, int s, int ms)
{
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return SystemTimeToFileTimeValue(st);
}

}  // namespace qmtr::test
