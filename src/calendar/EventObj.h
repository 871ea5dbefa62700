#pragma once

// A calendar event of the data file: an item of kind 1 with a start, a
// duration, show-time-as, a location, reminder lead times and the sorted
// overrides of single occurrences; its record, the occurrence walking, the
// reminders and the ending of a series.
//
// Event record (little-endian): a plain head of 164 bytes
//   0 tag 0xF197120E, 4 L, 8 head length 164, 12 check value, 16 state flags
//   without 0x10000000, 20 start, 28 duration, 36 state byte, status code,
//   third byte, show-time-as, 40 recurrence word, 44 week start, 46 interval,
//   48 day of month, 50 occurrence count (int16 each), 52 pattern end, 60 N
//   overrides, 64 0.0, 72 reminder span, 80 pending reminder time, 88 pending
//   reminder date, 96 reminder time, 104 item-type CRC, 108 56 zero bytes;
// then the body: the tag and L again, created, modified, R and R lead times,
// the N override records, the reminder options (word, two bytes, text, values
// 1 and 2), 24 zero bytes, the texts subject, location, description,
// item-type name, tags and id text, zero padding until L - 164 is a multiple
// of 16, and the end tag 0xF397120E at L - 4.

#include "calendar/BaseObj.h"
#include "calendar/EventInstance.h"

#include <cstdint>
#include <memory>
#include <vector>

class CByteStream;

inline constexpr uint32_t kEventRecordTag = 0xF197120E;
inline constexpr uint32_t kEventRecordEndTag = 0xF397120E;
inline constexpr uint8_t kShowTimeAsFree = 1;
inline constexpr uint8_t kShowTimeAsTentative = 2;
inline constexpr uint8_t kShowTimeAsBusy = 3;

// A position among an event's occurrences.
struct OccurrenceCursor {
    COleDateTime date{0.0};
    CEventInstance* instance = nullptr;

    OccurrenceCursor() { Clear(); }
    void Clear()
    {
        date = COleDateTime(0.0);
        date.SetStatus(COleDateTime::valid);
        instance = nullptr;
        cleared = true;
    }
    bool cleared = true;
};

class CEventObj : public CBaseObj {
public:
    using ReminderList = std::vector<COleDateTimeSpan>;

    CEventObj();
    // The "with id" form: an event bound to a record id.
    explicit CEventObj(uint32_t recordId);
    CEventObj(const CEventObj& other);
    ~CEventObj() override;

    std::unique_ptr<CBaseObj> Clone() const override;
    int CopyFromItem(const CBaseObj* item) override;
    void ResolveItemType(const CItemTypeMan* manager) override;
    void SetRecurrenceFields(uint32_t word, int16_t weekStart, int16_t interval, int16_t dayOfMonth,
                             int16_t occurrenceCount, const COleDateTime& patternStart,
                             const COleDateTime& patternEnd) override;
    void ClearRecurrenceFields() override;
    int GetNextReminderTime(int mode, const COleDateTime& reference, COleDateTime* occurrence,
                            COleDateTime* reminder) override;
    uint32_t GetContentHash(int selector) const override;
    COleDateTime GetZeroDate() const { return COleDateTime(0.0); }
    int GetAgeAt(const COleDateTime& date) const;

    void SetRecurrence(uint32_t word, int16_t weekStart, int16_t interval, int16_t dayOfMonth, int16_t occurrenceCount,
                       const COleDateTime& patternStart, const COleDateTime& patternEnd)
    {
        SetRecurrenceFields(word, weekStart, interval, dayOfMonth, occurrenceCount, patternStart, patternEnd);
    }
    void ClearRecurrence() { ClearRecurrenceFields(); }

    // Unless it is the event itself: everything, the overrides as copies.
    void CopyFrom(const CEventObj& other);

    // The override's value when it overrides the field, else the event's.
    const CString& GetSubject(const CEventInstance* instance = nullptr) const;
    const CString& GetDescription(const CEventInstance* instance = nullptr) const;
    const CString& GetLocation(const CEventInstance* instance = nullptr) const;
    const CString& GetItemTypeName(const CEventInstance* instance = nullptr) const;
    int32_t GetItemTypeId(const CEventInstance* instance = nullptr) const;
    uint32_t GetItemTypeCrc(const CEventInstance* instance = nullptr) const;
    uint8_t GetStateByte(const CEventInstance* instance = nullptr) const;
    uint8_t GetStatusCode(const CEventInstance* instance = nullptr) const;
    uint8_t GetShowTimeAs(const CEventInstance* instance = nullptr) const;

    const COleDateTime& GetStart() const { return start_; }
    void SetStart(const COleDateTime& start) { start_ = start; }
    const COleDateTimeSpan& GetDuration() const { return duration_; }
    void SetDuration(const COleDateTimeSpan& duration) { duration_ = duration; }
    void SetLocation(WStringView text);
    void SetShowTimeAs(uint8_t value) { showTimeAs_ = value; }
    ReminderList& GetReminders() { return reminders_; }
    const ReminderList& GetReminders() const { return reminders_; }
    COleDateTimeSpan GetFirstReminder() const;
    void SetReminders(const ReminderList& list);
    void SetReminder(int on, const ReminderList* list);
    int IsReminderPending() const { return (stateFlags_ & kStatePendingReminder) ? 1 : 0; }
    int IsAgeCounted() const { return (recurrenceWord_ & kRecurCountsAge) ? 1 : 0; }
    void ApplyInstanceItemType(const CBaseObj& source, const CEventInstance* instance);

    // Overrides, kept in ascending order of occurrence date.
    int GetInstanceCount() const { return static_cast<int>(instances_.size()); }
    CEventInstance* GetInstance(int index) const;
    CEventInstance* FindInstance(const COleDateTime& date, int* index = nullptr) const;
    int HasInstance(const COleDateTime& date, int* index = nullptr) const
    {
        return FindInstance(date, index) != nullptr ? 1 : 0;
    }
    // Fills the template for the date and inserts a copy after the overrides of
    // that date; the index, or -1 when memory runs out.
    int InsertInstance(const COleDateTime& date, CEventInstance& templ);
    CEventInstance* FindOrAddInstance(const COleDateTime& date, int create);
    void RemoveInstance(const COleDateTime& date);
    void RemoveInstanceAt(int index);
    void DeleteAllInstances() { instances_.clear(); }
    void SortInstances();
    void SortReminders();
    // Removes overrides that left the pattern, and duplicated ones (keeping the
    // one changed last); their dates go to the list. Returns how many went.
    int CheckInstances(std::vector<COleDateTime>* dates);
    // -1 failure, 1 the occurrence is marked deleted.
    int DeleteOccurrence(const COleDateTime& date);
    // Lets the record reader and tests place overrides as stored.
    void AppendInstance(std::unique_ptr<CEventInstance> instance) { instances_.push_back(std::move(instance)); }

    // Walking and reminders.
    COleDateTime ReminderTimeForOccurrence(const COleDateTime& start, const COleDateTime& limit) const;
    int NextOccurrence(const COleDateTime& reference, OccurrenceCursor& cursor, int skip) const;
    int PreviousOccurrence(const COleDateTime& reference, OccurrenceCursor& cursor) const;
    int NextShownOccurrence(const COleDateTime& date, OccurrenceCursor& cursor, int any) const;
    int PreviousShownOccurrence(const COleDateTime& date, OccurrenceCursor& cursor, int any) const;
    void GetOccurrenceTimes(const COleDateTime& date, COleDateTime& start, COleDateTime& end) const;
    int FindOccurrenceAround(const COleDateTime& date, int flag, OccurrenceCursor& cursor) const;
    int IsOccurrenceShown(const COleDateTime& date, const COleDateTime& limit, int any) const;
    // 1 when the series now ends the day before the date; 0 and nothing changed otherwise.
    int EndRecurrenceBefore(const COleDateTime& date);

    // Record.
    uint32_t GetRecordSize(uint32_t& head) const;
    // Appends the record to a stream that is expected to be empty; normalises the start.
    void WriteRecord(CByteStream& stream);
    // Throws CArchiveException on a damaged record; counts and lengths are
    // checked against the bytes left before they size anything.
    void ReadRecord(CByteStream& stream);
    void ReadRecordHead(CByteStream& stream);
    size_t GetHashSize(int selector) const;
    void WriteHashFields(CByteStream& stream, int selector) const;

private:
    void ReadHeadFields(CByteStream& stream, uint32_t& instanceCount);
    void ResetReminderState();
    COleDateTime OccurrenceStart(const COleDateTime& date, const CEventInstance* instance) const;
    COleDateTime PatternOnOrAfter(const COleDateTime& date) const;
    int PatternNext(const COleDateTime& date, COleDateTime& out) const;
    int PatternPrevious(const COleDateTime& date, COleDateTime& out) const;
    int Walk(const COleDateTime& reference, OccurrenceCursor& cursor, int skip, bool forward) const;

    // First, so that it takes the room left behind the base's last fields.
    uint8_t showTimeAs_ = kShowTimeAsBusy;
    COleDateTime start_;
    COleDateTimeSpan duration_;
    CString location_;
    std::vector<std::unique_ptr<CEventInstance>> instances_;
    ReminderList reminders_;
};

// Strict weak orders: equal dates by change stamp, equal stamps stay in place.
bool InstanceLess(const CEventInstance& a, const CEventInstance& b);
bool ReminderLess(const COleDateTimeSpan& a, const COleDateTimeSpan& b);
