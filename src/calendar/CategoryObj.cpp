#include "calendar/CategoryObj.h"

#include "calendar/RecordFrame.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"

CCategoryObj::CCategoryObj(WStringView name) { SetName(name); }

uint32_t CCategoryObj::SetName(WStringView name)
{
    name_.assign(name);
    nameCrc_ = Crc32OfString(WStringView(name_), FALSE);
    return nameCrc_;
}

void CCategoryObj::Write(CArchive& ar) const
{
    ar << kCategoryEntryMarker << value_;
    WriteArchiveString(ar, name_);
    ar.WriteZeros(kCategoryEntryReserved);
    ar << kCategoryEntryEndMarker;
}

void CCategoryObj::Read(CArchive& ar)
{
    ExpectMarker(ar, kCategoryEntryMarker);
    ar >> value_;
    CString name;
    ReadArchiveString(ar, name);
    SetName(name);
    ar.Skip(kCategoryEntryReserved);
    ExpectMarker(ar, kCategoryEntryEndMarker);
}
