/*
 * One item type's copy, name checksum, reminder-option comparison and archive form. Write and Read
 * keep one field order: start tag, flags, name, reminder count with a (status, span) pair for
 * each, the two values, the font's raw bytes, the reminder option word, both bytes and text, 44
 * reserved bytes, end tag. The name's CRC is never stored; Read sets the name through SetName,
 * which recomputes it.
 */
#include "calendar/ItemTypeObj.h"

#include "calendar/RecordFrame.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"

#include <cstring>

namespace {

// A stored reminder is a 4-byte status and an 8-byte span; Read uses this size to bound the count
// by the bytes left.
constexpr size_t kReminderBytes = 4 + 8;

}  // namespace

void CTypeObj::CopyFrom(const CTypeObj& other)
{
    if (&other == this)
        return;
    nameCrc_ = other.nameCrc_;
    flags_ = other.flags_;
    name_ = other.name_;
    valueA_ = other.valueA_;
    valueB_ = other.valueB_;
    font_ = other.font_;
    reminderOptions_ = other.reminderOptions_;
    reminders_ = other.reminders_;
}

void CTypeObj::SetName(WStringView name)
{
    name_.assign(name);
    // The CRC is taken from the stored copy, so it always matches the name that GetName returns.
    nameCrc_ = Crc32OfString(WStringView(name_), FALSE);
}

bool CTypeObj::IsSameReminderOptions(const ReminderOptions& options) const
{
    // value1 and value2 are left out of the comparison.
    return reminderOptions_.word == options.word && reminderOptions_.byte1 == options.byte1 &&
           reminderOptions_.byte2 == options.byte2 && reminderOptions_.text == options.text;
}

void CTypeObj::Write(CArchive& ar) const
{
    ar << kItemTypeTag << flags_;
    WriteArchiveString(ar, name_);
    ar << static_cast<int32_t>(reminders_.size());
    for (const COleDateTimeSpan& span : reminders_)
        ar << static_cast<int32_t>(span.GetStatus()) << span.m_span;
    ar << valueA_ << valueB_;
    // The font goes out as the raw bytes of the structure, so its layout must match on reading.
    ar.Write(&font_, sizeof(font_));
    ar << reminderOptions_.word << reminderOptions_.byte1 << reminderOptions_.byte2;
    WriteArchiveString(ar, reminderOptions_.text);
    ar.WriteZeros(kItemTypeReserved);
    ar << kItemTypeEndTag;
}

void CTypeObj::Read(CArchive& ar)
{
    ExpectMarker(ar, kItemTypeTag);
    ar >> flags_;
    CString name;
    ReadArchiveString(ar, name);
    SetName(name);
    int32_t count = 0;
    ar >> count;
    // A count the remaining bytes cannot hold throws before anything is allocated; with 100 bytes
    // left at most 8 reminders pass (100 / 12 = 8), and 9 or a negative count throws endOfFile.
    if (count < 0 || static_cast<size_t>(count) > ar.GetRemaining() / kReminderBytes)
        AfxThrowArchiveException(CArchiveException::endOfFile);
    reminders_.assign(static_cast<size_t>(count), COleDateTimeSpan());
    for (COleDateTimeSpan& span : reminders_) {
        int32_t status = 0;
        ar >> status >> span.m_span;
        // a status the type cannot hold reads as invalid
        span.SetStatus(status >= COleDateTimeSpan::valid && status <= COleDateTimeSpan::null
                           ? static_cast<COleDateTimeSpan::DateTimeSpanStatus>(status)
                           : COleDateTimeSpan::invalid);
    }
    ar >> valueA_ >> valueB_;
    ar.Read(&font_, sizeof(font_));
    ar >> reminderOptions_.word >> reminderOptions_.byte1 >> reminderOptions_.byte2;
    ReadArchiveString(ar, reminderOptions_.text);
    // The reserved bytes are skipped unread, whatever they hold.
    ar.Skip(kItemTypeReserved);
    ExpectMarker(ar, kItemTypeEndTag);
}
