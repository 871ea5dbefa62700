/*
 * Builds and orders the records a calendar view draws. The constructor derives the end and the
 * day-or-longer and crosses-midnight flags from start and duration. IsLess sorts key by key,
 * IsSameItem matches record and occurrence, and UpdateStateBits edits the state word. Date tests
 * use the helpers below, which compare on the OleDateToContinuous scale with the kOleDateTolerance
 * margin. The derived classes copy the base part from any item, then add what only they keep.
 */
#include "calendar/VisualItem.h"

#include "platform/Collate.h"

#include <cmath>

namespace {

// Compares calendar days only, so 23:59 and 00:00 of the next day differ.
bool SameDay(const COleDateTime& a, const COleDateTime& b)
{
    return a.GetYear() == b.GetYear() && a.GetMonth() == b.GetMonth() && a.GetDay() == b.GetDay();
}

// Two dates differ when their validity differs or they lie half a second or more apart.
bool DatesDiffer(const COleDateTime& a, const COleDateTime& b)
{
    if (a.GetStatus() != b.GetStatus())
        return true;
    return std::fabs(OleDateToContinuous(a.m_dt) - OleDateToContinuous(b.m_dt)) >= kOleDateTolerance;
}

// Earlier first; a date that is not valid orders nothing.
bool DateBefore(const COleDateTime& a, const COleDateTime& b)
{
    if (a.GetStatus() != COleDateTime::valid || b.GetStatus() != COleDateTime::valid)
        return false;
    return OleDateToContinuous(a.m_dt) < OleDateToContinuous(b.m_dt);
}

}  // namespace

CVisualItem::CVisualItem(int32_t kind, int32_t valueA, int32_t valueB, WStringView itemText, const COleDateTime& start,
                         const COleDateTimeSpan& duration)
    : kind_(kind), valueA_(valueA), valueB_(valueB), itemText_(itemText)
{
    start_ = start;
    // Example: a start of 22:00 with a two-hour duration ends at 00:00 the next day. SameDay
    // fails, but one minute earlier is 23:59 on the start day, so the crosses-midnight flag stays
    // clear.
    end_ = start + duration;
    // An end at midnight belongs to the day before it.
    bool crosses = !SameDay(start_, end_);
    if (crosses && end_.GetHour() == 0 && end_.GetMinute() == 0 && end_.GetSecond() == 0)
        crosses = !SameDay(start_, end_ - COleDateTimeSpan(0, 0, 1, 0));
    if (crosses)
        flags_ |= kVisualFlagCrossesMidnight;
    // The span counts in days, so exactly one day, within the tolerance, is day or longer.
    if (duration.GetStatus() == COleDateTimeSpan::valid &&
        (duration.m_span > 1.0 || std::fabs(duration.m_span - 1.0) < kOleDateTolerance))
        flags_ |= kVisualFlagDayOrLonger;
}

int CVisualItem::SetExtraDate(int, const COleDateTime&) { return 0; }

void CVisualItem::SetValues(int32_t valueA, int32_t valueB, WStringView itemText)
{
    valueA_ = valueA;
    valueB_ = valueB;
    itemText_ = CString(itemText);
}

bool CVisualItem::IsLess(const CVisualItem& other) const
{
    if (IsLast())
        return false;
    if (other.IsLast())
        return true;
    if (lane_ != other.lane_)
        return lane_ < other.lane_;
    if (IsDayOrLonger() != other.IsDayOrLonger())
        return IsDayOrLonger();
    // An invalid start or end makes DateBefore false both ways, so neither item wins on that key;
    // valueA further down compares by its low 16 bits, signed.
    if (DatesDiffer(start_, other.start_))
        return DateBefore(start_, other.start_);
    if (DatesDiffer(end_, other.end_))
        return DateBefore(other.end_, end_);  // the later end first
    if (const int order = platform::CompareLocale(texts_[0], other.texts_[0]); order != 0)
        return order < 0;
    if (static_cast<int16_t>(valueA_) != static_cast<int16_t>(other.valueA_))
        return static_cast<int16_t>(valueA_) < static_cast<int16_t>(other.valueA_);
    if (order_ != other.order_)
        return order_ < other.order_;
    if (IsSortFirst() != other.IsSortFirst())
        return IsSortFirst();
    if (IsSortSecond() != other.IsSortSecond())
        return !IsSortSecond();
    return recordNumber_ < other.recordNumber_;
}

bool CVisualItem::IsSameItem(const CVisualItem& other) const
{
    if (recordNumber_ != other.recordNumber_)
        return false;
    const auto mine = occurrenceDate_.GetStatus();
    const auto theirs = other.occurrenceDate_.GetStatus();
    // A null occurrence against a valid one, or two invalid ones, never match.
    if (mine == COleDateTime::null && theirs == COleDateTime::null)
        return true;
    return mine == COleDateTime::valid && theirs == COleDateTime::valid &&
           !DatesDiffer(occurrenceDate_, other.occurrenceDate_);
}

bool CVisualItem::UpdateStateBits(uint32_t value, uint32_t mask)
{
    const uint32_t before = stateBits_;
    // Example: before 0b101, value 0b011 and mask 0b110 give 0b010, with bits 0 and 2 cleared and
    // bit 1 set. The changed bits 0b111 include more than bit 0, so the result is true.
    stateBits_ = (before | (value & mask)) & ~(value ^ mask);
    return ((before ^ stateBits_) & ~1u) != 0;
}

int CVisualItemEx::SetExtraDate(int marked, const COleDateTime& date)
{
    extraDate_ = date;
    SetFlags(kVisualFlagExtraDate);
    if (marked)
        SetFlags(kVisualFlagExtraDateMarked);
    else
        ClearFlags(kVisualFlagExtraDateMarked);
    return 1;
}

CTaskVisualItem::CTaskVisualItem(const CVisualItem& source) : CVisualItemEx(source)
{
    // The base copy drops the fields of derived classes, so the task value and the extra date are
    // taken over here; the flag for the extra date came with the base copy, but the date did not.
    // The cast holds because only CTaskVisualItem and its subclass answer IsTaskItem with true.
    if (source.IsTaskItem())
        taskValue_ = static_cast<const CTaskVisualItem&>(source).taskValue_;
    if (source.HasExtraDate())
        CVisualItemEx::SetExtraDate(source.HasFlags(kVisualFlagExtraDateMarked), source.GetExtraDate());
}

CAgendaViewVisualItem::CAgendaViewVisualItem(const CVisualItem& source) : CVisualItemEx(source)
{
    if (source.IsTaskItem())
        agendaDate_ = source.GetSecondDate();
}
