#include "calendar/TaskObj.h"

#include "calendar/ByteStream.h"
#include "calendar/RecordFrame.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"
#include "framework/RecurrenceDates.h"
#include "framework/TextConversions.h"

#include <cmath>
#include <new>

namespace {

constexpr size_t kHeadReserved = 44;
constexpr size_t kBodyReserved = 64;
constexpr uint32_t kRecordFixedSize = 300;
constexpr double kMinutesPerDay = 1440.0;

// The day of a date at 00:00, through a SYSTEMTIME; status invalid when that fails.
COleDateTime DayOf(const COleDateTime& date)
{
    SYSTEMTIME st;
    if (!date.GetAsSystemTime(st)) {
        COleDateTime failed = date;
        failed.SetStatus(COleDateTime::invalid);
        return failed;
    }
    return COleDateTime(st.wYear, st.wMonth, st.wDay, 0, 0, 0);
}

COleDateTime AddDaysTo(const COleDateTime& date, int days)
{
    COleDateTime out = date;
    AddDays(out, days);
    return out;
}

}  // namespace

CTaskObj::CTaskObj() : CBaseObj(kItemKindTask) { statusCode_ = kTaskStatusOpen; }

CTaskObj::CTaskObj(uint32_t recordId) : CTaskObj() { recordId_ = recordId; }

CTaskObj::CTaskObj(const CTaskObj& other) : CTaskObj() { CopyFrom(other); }

std::unique_ptr<CBaseObj> CTaskObj::Clone() const
{
    try {
        return std::make_unique<CTaskObj>(*this);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int CTaskObj::CopyFromItem(const CBaseObj* item)
{
    if (GetKindOf(item) != kItemKindTask)
        return 0;
    CopyFrom(static_cast<const CTaskObj&>(*item));
    return 1;
}

void CTaskObj::CopyFrom(const CTaskObj& other)
{
    if (&other == this)
        return;
    CBaseObj::CopyFrom(other);
    dueDate_ = other.dueDate_;
    startDate_ = other.startDate_;
    completionDate_ = other.completionDate_;
    taskReminderTime_ = other.taskReminderTime_;
    percent_ = other.percent_;
}

int CTaskObj::SetDueDate(const COleDateTime& date)
{
    dueDate_ = DayOf(date);
    stateFlags_ |= kStateDueDate;
    return IsValidDate(dueDate_) ? 1 : 0;
}

int CTaskObj::SetStartDate(const COleDateTime& date)
{
    const COleDateTime day = DayOf(date);
    if ((stateFlags_ & kStateDueDate) && day <= dueDate_) {
        startDate_ = day;
        stateFlags_ |= kStateStartDate;
        return 1;
    }
    stateFlags_ &= ~kStateStartDate;
    return 0;
}

void CTaskObj::SetCompletionDate(const COleDateTime& date) { completionDate_ = DayOf(date); }

COleDateTime CTaskObj::GetStartOrDueDate() const
{
    if (stateFlags_ & kStateStartDate)
        return startDate_;
    if (stateFlags_ & kStateDueDate)
        return dueDate_;
    COleDateTime none;
    none.SetStatus(COleDateTime::null);
    return none;
}

void CTaskObj::MarkCompleted(const COleDateTime& date)
{
    statusCode_ = kTaskStatusCompleted;
    stateFlags_ |= kStateCompleted;
    percent_ = 100;
    completionDate_ = DayOf(date);
    ClearReminder();
}

void CTaskObj::MarkNotCompleted()
{
    if (!IsCompleted())
        return;
    statusCode_ = kTaskStatusOpen;
    stateFlags_ &= ~kStateCompleted;
    percent_ = 0;
}

int CTaskObj::IsInRange(const COleDateTime& from, const COleDateTime& to) const
{
    if (IsSameDateTime(from, to) || !(stateFlags_ & kStateDueDate))
        return 0;
    const COleDateTime& first = (stateFlags_ & kStateStartDate) ? startDate_ : dueDate_;
    return (from < dueDate_ && first < to) ? 1 : 0;
}

bool CTaskObj::HasSameDueDate(const CTaskObj& other) const
{
    const bool due = (stateFlags_ & kStateDueDate) != 0;
    return due == other.HasStateFlags(kStateDueDate) && (!due || IsSameDateTime(dueDate_, other.dueDate_));
}

bool CTaskObj::HasSameCompletion(const CTaskObj& other) const
{
    if (IsCompleted() != other.IsCompleted())
        return false;
    return !IsCompleted() || IsSameDateTime(GetDatePart(completionDate_), GetDatePart(other.completionDate_));
}

int CTaskObj::GetNextTaskOccurrence(const COleDateTime& current, const COleDateTime& completion,
                                    COleDateTime& next) const
{
    if (!(stateFlags_ & kStateRecurring) || !(stateFlags_ & kStateDueDate) || (stateFlags_ & kStateSplitOccurrence))
        return 0;
    const uint32_t subKind = GetSubKind();
    switch (GetPattern()) {
    case kRecurDaily:
        if (subKind == kRecurSubKind1) {
            next = AddDaysTo(current, interval_);
            return 1;
        }
        if (subKind == kRecurSubKind2) {
            COleDateTime day = current;
            for (int k = 0; k < 3; ++k) {
                AddDays(day, 1);
                const int weekday = GetWeekdayNumber(day);
                if (weekday >= 2 && weekday <= 6) {
                    next = day;
                    return 1;
                }
            }
            return 0;
        }
        if (subKind == kRecurSubKind4) {
            next = AddDaysTo(completion, interval_);
            return 1;
        }
        return 0;
    case kRecurWeekly:
        if (subKind == kRecurSubKind1) {
            next = GetNextOccurrence(current);
            return 1;
        }
        if (subKind == kRecurSubKind4) {
            next = AddDaysTo(completion, 7 * interval_);
            return 1;
        }
        return 0;
    case kRecurMonthly:
    case kRecurYearly: {
        if (subKind == kRecurSubKind1 || subKind == kRecurSubKind2) {
            next = GetNextOccurrence(current);
            return 1;
        }
        if (subKind == kRecurSubKind4) {
            next = completion;
            AddMonths(next, next.GetDay(), GetPattern() == kRecurYearly ? 12 * interval_ : interval_);
            return 1;
        }
        return 0;
    }
    default: return 0;
    }
}

int CTaskObj::MoveToNextOccurrence(const COleDateTime& next)
{
    if (!(stateFlags_ & kStateRecurring) || !(stateFlags_ & kStateDueDate) ||
        (stateFlags_ & (kStateSplitOccurrence | kStateCompleted)))
        return 0;
    const COleDateTime oldDue = dueDate_;
    SetDueDate(next);
    ClearPendingReminder();
    if (stateFlags_ & kStateStartDate)
        SetStartDate(next - (oldDue - startDate_));
    if (stateFlags_ & kStateReminder)
        taskReminderTime_ = next - (oldDue - taskReminderTime_);
    percent_ = 0;
    statusCode_ = kTaskStatusOpen;
    if (GetSubKind() == kRecurSubKind4 && IsRecurrenceEndByCount())
        --occurrenceCount_;
    return 1;
}

int CTaskObj::CompleteOccurrence(CTaskObj& copy, const COleDateTime& current, const COleDateTime& completion)
{
    if (!(stateFlags_ & kStateRecurring) || (stateFlags_ & kStateSplitOccurrence))
        return 1;
    COleDateTime next;
    if (!GetNextTaskOccurrence(current, completion, next))
        return 0;
    const bool afterCompletion = GetSubKind() == kRecurSubKind4;
    const bool ends = afterCompletion ? (IsRecurrenceEndByCount() && occurrenceCount_ == 1)
                                      : ((recurrenceWord_ & kRecurHasEnd) && patternEnd_ < next);
    if (ends) {
        stateFlags_ |= kStateSplitOccurrence;
        ClearPendingReminder();
        if (afterCompletion)
            recurrenceWord_ &= ~kRecurEndBits;
        SetReminderOccurrencePair(COleDateTime(), COleDateTime());
        return 1;
    }
    copy.CopyFrom(*this);
    recordId_ = 0;
    idText_.clear();
    ClearPendingReminder();
    SetReminderOccurrencePair(COleDateTime(), COleDateTime());
    MoveToNextOccurrence(next);
    copy.stateFlags_ |= kStateSplitOccurrence;
    copy.ClearPendingReminder();
    copy.SetReminderOccurrencePair(COleDateTime(), COleDateTime());
    return 2;
}

int CTaskObj::GetNextReminderTime(int mode, const COleDateTime& reference, COleDateTime* occurrence,
                                  COleDateTime* reminder)
{
    if (IsDeleted())
        return 0;
    auto give = [&](const COleDateTime& date, const COleDateTime& time) {
        if (occurrence != nullptr)
            *occurrence = date;
        if (reminder != nullptr)
            *reminder = time;
    };
    if (stateFlags_ & kStatePendingReminder) {
        const COleDateTime& pending = GetPendingReminderTime();
        switch (mode) {
        case 1: give(GetPendingReminderDate(), pending); return 1;
        case 0: give(GetPendingReminderDate(), pending); return pending <= reference ? 1 : 0;
        case 2:
            give(GetPendingReminderDate(), pending);
            if (reference <= pending)
                return 1;
            if (!(stateFlags_ & kStateRecurring))
                return 0;
            break;
        default: return 0;
        }
    }
    if (!(stateFlags_ & kStateReminder))
        return 0;
    const COleDateTime& time = taskReminderTime_;
    const COleDateTime day = GetDatePart(time);
    switch (mode) {
    case 1: give(day, time); return 1;
    case 0:
        if (reference < time)
            return 0;
        give(day, time);
        return 1;
    case 2:
        if (time < reference)
            return 1;
        give(day, time);
        return 1;
    default: return 0;
    }
}

// ---- record ----

uint32_t CTaskObj::GetRecordSize(uint32_t& head) const
{
    head = kItemRecordHeadLength;
    const RareFields& rare = Rare();
    const size_t chars = StoredTextLength(rare.reminderOptions.text) + StoredTextLength(subject_) +
                         StoredTextLength(description_) + StoredTextLength(itemTypeName_) +
                         StoredTextLength(rare.tags) + StoredTextLength(idText_);
    return PaddedItemRecordLength(kRecordFixedSize + 2 * chars);
}

void CTaskObj::WriteHeadFields(CByteStream& s) const
{
    s.WriteInt(checkValue_).WriteInt(stateFlags_ & ~kStateDeleted);
    s.WriteDate(dueDate_).WriteDate(startDate_).WriteDate(completionDate_);
    s.WriteByte(stateByte_).WriteByte(statusCode_).WriteByte(thirdByte_).WriteByte(percent_);
    s.WriteInt(recurrenceWord_).WriteShort(weekStart_).WriteShort(interval_).WriteShort(dayOfMonth_);
    s.WriteShort(occurrenceCount_);
    s.WriteDate(patternStart_).WriteDate(patternEnd_).WriteDate(taskReminderTime_).WriteSpan(reminderSpan_);
    s.WriteDate(GetPendingReminderTime()).WriteDate(GetPendingReminderDate()).WriteDate(GetReminderTime());
    s.WriteInt(itemTypeCrc_);
}

void CTaskObj::ReadHeadFields(CByteStream& s)
{
    uint8_t third = 0;
    s.ReadInt(checkValue_).ReadInt(stateFlags_);
    s.ReadDate(dueDate_).ReadDate(startDate_).ReadDate(completionDate_);
    s.ReadByte(stateByte_).ReadByte(statusCode_).ReadByte(third).ReadByte(percent_);
    SetThirdByte(third);
    s.ReadInt(recurrenceWord_).ReadShort(weekStart_).ReadShort(interval_).ReadShort(dayOfMonth_);
    s.ReadShort(occurrenceCount_);
    s.ReadDate(patternStart_).ReadDate(patternEnd_).ReadDate(taskReminderTime_).ReadSpan(reminderSpan_);
    ChangeRare([&](RareFields& rare) { s.ReadDate(rare.pendingReminderTime).ReadDate(rare.pendingReminderDate); });
    s.ReadDate(reminderTime_);
    s.ReadInt(itemTypeCrc_);
    s.Skip(kHeadReserved);
}

void CTaskObj::WriteRecord(CByteStream& s) const
{
    uint32_t head = 0;
    const uint32_t length = GetRecordSize(head);
    s.Reserve(length, true);
    s.WriteInt(kTaskRecordTag).WriteInt(length).WriteInt(head);
    WriteHeadFields(s);
    const uint8_t zeros[kBodyReserved] = {};
    s.Write(zeros, kHeadReserved);
    s.WriteInt(kTaskRecordTag).WriteInt(length);
    s.WriteDate(created_).WriteDate(modified_);
    const ReminderOptions& options = GetReminderOptions();
    s.WriteShort(options.word).WriteByte(options.byte1).WriteByte(options.byte2);
    s.WriteString(options.text);
    s.WriteDouble(0.0);
    s.WriteInt(options.value1).WriteInt(options.value2);
    s.Write(zeros, kBodyReserved);
    s.WriteString(subject_).WriteString(description_).WriteString(itemTypeName_).WriteString(GetTags());
    s.WriteString(idText_);
    WriteItemRecordEnd(s, kTaskRecordEndTag);
}

void CTaskObj::ReadRecord(CByteStream& s)
{
    const RecordFrame frame = ReadRecordStart(s, kTaskRecordTag, kRecordFixedSize);
    uint32_t head = 0;
    s.ReadInt(head);
    ReadHeadFields(s);
    ReadItemRecordRepeat(s, kTaskRecordTag, frame.length);
    s.ReadDate(created_).ReadDate(modified_);
    ChangeRare([&](RareFields& rare) {
        ReminderOptions& options = rare.reminderOptions;
        s.ReadShort(options.word).ReadByte(options.byte1).ReadByte(options.byte2);
        s.ReadString(options.text);
        s.Skip(8);
        s.ReadInt(options.value1).ReadInt(options.value2);
    });
    s.Skip(kBodyReserved);
    s.ReadString(subject_).ReadString(description_).ReadString(itemTypeName_);
    ChangeRare([&](RareFields& rare) { s.ReadString(rare.tags); });
    s.ReadString(idText_);
    // The fields must lie inside the record: a length shorter than them is damage.
    ReadRecordEnd(s, frame, kTaskRecordEndTag);
}

void CTaskObj::ReadRecordHead(CByteStream& s)
{
    ReadItemHeadFrame(s, kTaskRecordTag);
    ReadHeadFields(s);
}

// ---- change-detection images ----

size_t CTaskObj::GetHashSize(int selector) const
{
    const size_t s = StoredTextLength(subject_);
    const size_t d = StoredTextLength(description_);
    const size_t t = s + d + StoredTextLength(itemTypeName_) + StoredTextLength(GetTags());
    const size_t extra = weekStart_ != 0 ? 2 : 0;
    switch (selector) {
    case 0: return 20 + 2 * s;
    case 1: return 70 + 2 * t + extra;
    case 100: return 0;
    case 101: return 62 + 2 * (s + d) + extra;
    case 102: return 46 + extra;
    case 103: return 16;
    case 104: return 42 + 2 * s + extra;
    default: return 78 + 2 * t + extra;
    }
}

void CTaskObj::WriteHashFields(CByteStream& s, int selector) const
{
    if (selector == 100)
        return;
    const COleDateTime zero;
    const COleDateTime& due = (stateFlags_ & kStateDueDate) ? dueDate_ : zero;
    const COleDateTime& start = (stateFlags_ & kStateStartDate) ? startDate_ : zero;
    const COleDateTime& completion = (stateFlags_ & kStateCompleted) ? completionDate_ : zero;
    const uint32_t wordWithoutAge = recurrenceWord_ & ~kRecurCountsAge;
    s.WriteInt(kTaskRecordTag);
    switch (selector) {
    case 0: s.WriteDate(due).WriteInt(IsCompleted()).WriteString(subject_); break;
    case 1:
        s.WriteDate(due).WriteDate(start).WriteDate(completion).WriteInt(recurrenceWord_);
        WritePatternFields(s);
        s.WriteDate(patternStart_).WriteDate(patternEnd_);
        s.WriteString(subject_).WriteString(description_).WriteString(itemTypeName_).WriteString(GetTags());
        break;
    case 101:
        s.WriteDate(due).WriteDate(start).WriteDate(completion).WriteInt(wordWithoutAge);
        WritePatternFields(s);
        s.WriteDate(patternStart_).WriteDate(patternEnd_).WriteString(subject_).WriteString(description_);
        break;
    case 102:
        s.WriteDate(due).WriteDate(start).WriteInt(wordWithoutAge);
        WritePatternFields(s);
        s.WriteDate(patternStart_).WriteDate(patternEnd_);
        break;
    case 103: {
        const bool on = (stateFlags_ & kStateReminder) != 0;
        double minutes = 0.0;
        if (on && (stateFlags_ & kStateDueDate)) {
            const double span = (dueDate_ - taskReminderTime_).m_span;
            minutes = std::trunc((span < 0 ? span - kOleDateTolerance : span + kOleDateTolerance) * kMinutesPerDay);
        }
        s.WriteInt(static_cast<int32_t>(stateFlags_ & kStateReminder)).WriteDouble(minutes);
        break;
    }
    case 104: {
        s.WriteDate(due).WriteDate(start).WriteInt(recurrenceWord_);
        WriteRecurrenceHashFields(s, patternStart_);
        s.WriteDouble(0.0);
        CString lower = subject_;
        MakeLowerCase(lower);
        s.WriteString(lower);
        break;
    }
    default:
        s.WriteDate(created_).WriteDate(due).WriteDate(start).WriteDate(completion).WriteInt(recurrenceWord_);
        WritePatternFields(s);
        s.WriteDate(patternStart_).WriteDate(patternEnd_);
        s.WriteString(subject_).WriteString(description_).WriteString(itemTypeName_).WriteString(GetTags());
        break;
    }
}

uint32_t CTaskObj::GetContentHash(int selector) const
{
    try {
        CByteStream stream;
        const size_t size = GetHashSize(selector);
        if (size != 0)
            stream.Reserve(size, false);
        WriteHashFields(stream, selector);
        return ComputeCrc32(stream.GetData(), stream.GetLength());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

CTaskObj* CNewObjContainer::GetTask() const { return static_cast<CTaskObj*>(IsTask()); }

CBaseObj* CNewObjContainer::NewTask()
{
    try {
        item_ = std::make_unique<CTaskObj>();
        return item_.get();
    } catch (const std::bad_alloc&) {
        item_.reset();
        return nullptr;
    }
}
