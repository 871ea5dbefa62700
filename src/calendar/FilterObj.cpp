#include "calendar/FilterObj.h"

#include "calendar/RecordFrame.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"

namespace {

// The shortest text in the archive form is its one length byte.
constexpr size_t kMinTextBytes = 1;

void WriteList(CArchive& ar, const std::vector<CString>& list)
{
    ar << static_cast<int32_t>(list.size());
    for (const CString& text : list)
        WriteArchiveString(ar, text);
}

void ReadList(CArchive& ar, std::vector<CString>& list)
{
    int32_t count = 0;
    ar >> count;
    if (count < 0 || static_cast<size_t>(count) > ar.GetRemaining() / kMinTextBytes)
        AfxThrowArchiveException(CArchiveException::endOfFile);
    list.assign(static_cast<size_t>(count), CString());
    for (CString& text : list)
        ReadArchiveString(ar, text);
}

}  // namespace

void CFilterObj::Reset()
{
    value_ = 0;
    SetName(u"");
    first_.clear();
    second_.clear();
}

uint32_t CFilterObj::SetName(WStringView name)
{
    name_.assign(name);
    nameCrc_ = Crc32OfString(WStringView(name_), FALSE);
    return nameCrc_;
}

void CFilterObj::CopyFrom(const CFilterObj& other)
{
    if (&other == this)
        return;
    nameCrc_ = other.nameCrc_;
    value_ = other.value_;
    name_ = other.name_;
    first_ = other.first_;
    second_ = other.second_;
}

bool CFilterObj::IsEqual(const CFilterObj& other) const
{
    return value_ == other.value_ && name_ == other.name_ && first_ == other.first_ && second_ == other.second_;
}

void CFilterObj::Write(CArchive& ar) const
{
    ar << kFilterMarker << value_;
    WriteArchiveString(ar, name_);
    WriteList(ar, first_);
    WriteList(ar, second_);
    ar.WriteZeros(kFilterReserved);
    ar << kFilterEndMarker;
}

void CFilterObj::Read(CArchive& ar)
{
    ExpectMarker(ar, kFilterMarker);
    ar >> value_;
    CString name;
    ReadArchiveString(ar, name);
    SetName(name);
    ReadList(ar, first_);
    ReadList(ar, second_);
    ar.Skip(kFilterReserved);
    ExpectMarker(ar, kFilterEndMarker);
}
