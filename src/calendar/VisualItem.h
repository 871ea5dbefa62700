#pragma once

// The records from which the host's calendar views lay out and draw events
// and tasks: one per displayed item, with its rectangle, dates, texts and
// layout state, and the order in which a view sorts them. Both libraries carry
// them for the drag and selection records; nothing here creates one.

#include "platform/OleDateTime.h"
#include "platform/Rect.h"
#include "platform/Text.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Flags.
inline constexpr uint32_t kVisualFlagSortFirst = 0x1;    // sorts before items without it
inline constexpr uint32_t kVisualFlagSortSecond = 0x2;   // sorts after items without it
inline constexpr uint32_t kVisualFlagDayOrLonger = 0x8;  // lasts a day or more
inline constexpr uint32_t kVisualFlagCrossesMidnight = 0x10;
inline constexpr uint32_t kVisualFlagExtraDateMarked = 0x80;
inline constexpr uint32_t kVisualFlagExtraDate = 0x2000;
// State bits.
inline constexpr uint32_t kVisualStateLast = 0x4;  // sorts after every other item
inline constexpr uint32_t kVisualStateSelection = 0x7;

inline constexpr int32_t kVisualKindEvent = 1;
inline constexpr int32_t kVisualKindTask = 2;
inline constexpr uint8_t kVisualDefaultOrder = 3;

class CVisualItem : public CRect {
public:
    CVisualItem() = default;
    // An item of kind from start for duration; sets the day-or-longer and
    // crosses-midnight flags from the two dates.
    CVisualItem(int32_t kind, int32_t valueA, int32_t valueB, WStringView itemText, const COleDateTime& start,
                const COleDateTimeSpan& duration);
    CVisualItem(const CVisualItem&) = default;
    CVisualItem& operator=(const CVisualItem&) = default;
    virtual ~CVisualItem() = default;

    // A copy of the same class.
    virtual std::unique_ptr<CVisualItem> Clone() const { return std::make_unique<CVisualItem>(*this); }
    virtual bool IsExtended() const { return false; }
    virtual bool IsEventListItem() const { return false; }
    virtual bool IsTaskItem() const { return false; }
    virtual bool IsPrintItem() const { return false; }
    virtual bool IsReservedKind() const { return false; }
    virtual bool IsAgendaViewItem() const { return false; }
    // Only extended items keep an extra date; the others ignore it and give 0.
    virtual int SetExtraDate(int marked, const COleDateTime& date);
    virtual COleDateTime GetExtraDate() const { return COleDateTime(); }
    // The task date of task items, the agenda date of agenda items.
    virtual COleDateTime GetSecondDate() const { return COleDateTime(); }
    virtual uint8_t GetMarker() const { return marker_; }

    // Sort order of a view's items.
    bool IsLess(const CVisualItem& other) const;
    // The same record and occurrence (both null, or both valid within half a second).
    bool IsSameItem(const CVisualItem& other) const;
    bool IsOtherItem(const CVisualItem& other) const { return !IsSameItem(other); }
    // Bits set in both value and mask are set, bits set in only one are
    // cleared, the rest stay; true when a bit other than bit 0 changed.
    bool UpdateStateBits(uint32_t value, uint32_t mask);

    bool HasFlags(uint32_t flags) const { return (flags_ & flags) == flags; }
    void SetFlags(uint32_t flags) { flags_ |= flags; }
    void ClearFlags(uint32_t flags) { flags_ &= ~flags; }
    uint32_t GetFlags() const { return flags_; }
    bool IsSortFirst() const { return HasFlags(kVisualFlagSortFirst); }
    bool IsSortSecond() const { return HasFlags(kVisualFlagSortSecond); }
    bool IsDayOrLonger() const { return HasFlags(kVisualFlagDayOrLonger); }
    bool HasExtraDate() const { return HasFlags(kVisualFlagExtraDate); }
    uint32_t GetStateBits() const { return stateBits_; }
    bool IsLast() const { return (stateBits_ & kVisualStateLast) != 0; }

    int32_t GetKind() const { return kind_; }
    void SetKind(int32_t kind) { kind_ = kind; }
    bool IsEvent() const { return kind_ == kVisualKindEvent; }
    bool IsTask() const { return kind_ == kVisualKindTask; }
    uint32_t GetRecordNumber() const { return recordNumber_; }
    void SetRecordNumber(uint32_t number) { recordNumber_ = number; }
    const COleDateTime& GetOccurrenceDate() const { return occurrenceDate_; }
    void SetOccurrenceDate(const COleDateTime& date) { occurrenceDate_ = date; }
    const COleDateTime& GetStart() const { return start_; }
    const COleDateTime& GetEnd() const { return end_; }
    void SetTimes(const COleDateTime& start, const COleDateTime& end)
    {
        start_ = start;
        end_ = end;
    }
    int32_t GetLane() const { return lane_; }
    void SetLane(int32_t lane) { lane_ = lane; }

    uint8_t GetOrder() const { return order_; }
    void SetOrder(uint8_t order) { order_ = order; }
    void SetOrderExtra(uint8_t value) { orderExtra_ = value; }
    void SetMarker(uint8_t marker) { marker_ = marker; }

    const CString& GetFirstText() const { return texts_[0]; }
    void SetText(size_t index, WStringView text) { texts_.at(index) = CString(text); }
    int32_t GetValueA() const { return valueA_; }
    int32_t GetValueB() const { return valueB_; }
    const CString& GetItemText() const { return itemText_; }
    void SetValues(int32_t valueA, int32_t valueB, WStringView itemText);

    // The first span, a zero span when there is none.
    COleDateTimeSpan GetFirstSpan() const { return spans_.empty() ? COleDateTimeSpan() : spans_.front(); }
    std::vector<COleDateTimeSpan>& GetSpans() { return spans_; }
    const std::vector<COleDateTimeSpan>& GetSpans() const { return spans_; }

private:
    int32_t kind_ = 0;
    uint32_t recordNumber_ = 0;
    COleDateTime date_;
    int32_t value1_ = 0;
    int32_t value2_ = 0;
    COleDateTime occurrenceDate_;
    int32_t value3_ = -1;
    uint32_t flags_ = 0;
    uint32_t stateBits_ = 0;
    std::array<CString, 4> texts_;
    COleDateTime start_;
    COleDateTime end_;
    int32_t lane_ = -1;
    int32_t value4_ = -1;
    uint8_t order_ = kVisualDefaultOrder;
    uint8_t orderExtra_ = 0;
    uint8_t marker_ = 0;
    int32_t value5_ = -1;
    int32_t valueA_ = -1;
    int32_t valueB_ = 0;
    CString itemText_;
    std::vector<COleDateTimeSpan> spans_;
};

class CVisualItemHTML : public CVisualItem {
public:
    CVisualItemHTML() = default;
    explicit CVisualItemHTML(const CVisualItem& source) : CVisualItem(source) {}
    std::unique_ptr<CVisualItem> Clone() const override { return std::make_unique<CVisualItemHTML>(*this); }

    CString html;
};

class CVisualItemEx : public CVisualItem {
public:
    CVisualItemEx() = default;
    // The base part of any item.
    explicit CVisualItemEx(const CVisualItem& source) : CVisualItem(source) {}
    std::unique_ptr<CVisualItem> Clone() const override { return std::make_unique<CVisualItemEx>(*this); }
    bool IsExtended() const override { return true; }
    int SetExtraDate(int marked, const COleDateTime& date) override;
    COleDateTime GetExtraDate() const override { return extraDate_; }

    CString extraText;

private:
    COleDateTime extraDate_;
};

class CTaskVisualItem : public CVisualItemEx {
public:
    CTaskVisualItem() { SetKind(kVisualKindTask); }
    // The base part; from a task item also its task value, and the extra date
    // when the source has one.
    explicit CTaskVisualItem(const CVisualItem& source);
    std::unique_ptr<CVisualItem> Clone() const override { return std::make_unique<CTaskVisualItem>(*this); }
    bool IsTaskItem() const override { return true; }
    COleDateTime GetSecondDate() const override { return taskDate_; }
    uint8_t GetMarker() const override { return 0; }

    int32_t GetTaskValue() const { return taskValue_; }
    void SetTaskValue(int32_t value) { taskValue_ = value; }
    void SetTaskDate(const COleDateTime& date) { taskDate_ = date; }

private:
    int32_t taskValue_ = 0;
    COleDateTime taskDate_;
};

class CTaskVisualItemHTML : public CTaskVisualItem {
public:
    CTaskVisualItemHTML() = default;
    explicit CTaskVisualItemHTML(const CVisualItem& source) : CTaskVisualItem(source) {}
    std::unique_ptr<CVisualItem> Clone() const override { return std::make_unique<CTaskVisualItemHTML>(*this); }

    CString html;
};

class CEventListVisualItem : public CVisualItemEx {
public:
    CEventListVisualItem() = default;
    explicit CEventListVisualItem(const CVisualItem& source) : CVisualItemEx(source) {}
    std::unique_ptr<CVisualItem> Clone() const override { return std::make_unique<CEventListVisualItem>(*this); }
    bool IsEventListItem() const override { return true; }

private:
    int64_t listValue1_ = 0;
    int32_t listValue2_ = 0;
};

class CAgendaViewVisualItem : public CVisualItemEx {
public:
    CAgendaViewVisualItem() = default;
    // The base part; from a task item also its task date as the agenda date.
    explicit CAgendaViewVisualItem(const CVisualItem& source);
    std::unique_ptr<CVisualItem> Clone() const override { return std::make_unique<CAgendaViewVisualItem>(*this); }
    bool IsAgendaViewItem() const override { return true; }
    COleDateTime GetSecondDate() const override { return agendaDate_; }
    // Only events carry a marker in the agenda.
    uint8_t GetMarker() const override { return IsEvent() ? CVisualItem::GetMarker() : 0; }

    void SetAgendaDate(const COleDateTime& date) { agendaDate_ = date; }

private:
    int32_t agendaValue1_ = 0;
    int64_t agendaValue2_ = 0;
    int32_t agendaValue3_ = 0;
    COleDateTime agendaDate_;
};

class CPrintVisualItem : public CVisualItemEx {
public:
    CPrintVisualItem() = default;
    explicit CPrintVisualItem(const CVisualItem& source) : CVisualItemEx(source) {}
    std::unique_ptr<CVisualItem> Clone() const override { return std::make_unique<CPrintVisualItem>(*this); }
    bool IsPrintItem() const override { return true; }

    CString printText;
};
