#pragma once

// A task of the data file: an item of kind 2 with due, start and completion
// dates, a percentage and its own reminder time; its record in the data file
// and the byte images whose CRC-32 is its content hash.
//
// Task record (little-endian): a plain head of 164 bytes
//   0 tag 0xA101971E, 4 L, 8 head length 164, 12 check value, 16 state flags
//   without 0x10000000, 20 due, 28 start, 36 completion, 44 state byte,
//   45 status code, 46 third byte, 47 percent, 48 recurrence word, 52 week
//   start, 54 interval, 56 day of month, 58 occurrence count (int16 each),
//   60 pattern start, 68 pattern end, 76 task reminder time, 84 reminder span,
//   92 pending reminder time, 100 pending reminder date, 108 reminder time,
//   116 item-type CRC, 120 44 zero bytes;
// then the body: the tag and L again, created, modified, the reminder options
// word, two bytes and text, 8 zero bytes, values 1 and 2, 64 zero bytes, the
// texts subject, description, item-type name, tags and id text, zero padding
// until L - 164 is a multiple of 16, and the end tag 0xA301971E at L - 4.

#include "calendar/BaseObj.h"

#include <cstdint>

class CByteStream;

inline constexpr uint32_t kTaskRecordTag = 0xA101971E;
inline constexpr uint32_t kTaskRecordEndTag = 0xA301971E;
inline constexpr uint32_t kItemRecordHeadLength = 164;
inline constexpr uint8_t kTaskStatusOpen = 0x11;
inline constexpr uint8_t kTaskStatusCompleted = 0x13;

// Content-hash selectors the synchronization compares.
inline constexpr int kHashContent = 101;
inline constexpr int kHashSchedule = 102;
inline constexpr int kHashReminders = 103;

class CTaskObj : public CBaseObj {
public:
    CTaskObj();
    // The "with id" form: a task bound to a record id.
    explicit CTaskObj(uint32_t recordId);
    CTaskObj(const CTaskObj& other);
    ~CTaskObj() override = default;

    std::unique_ptr<CBaseObj> Clone() const override;
    int CopyFromItem(const CBaseObj* item) override;
    int GetNextReminderTime(int mode, const COleDateTime& reference, COleDateTime* occurrence,
                            COleDateTime* reminder) override;
    uint32_t GetContentHash(int selector) const override;

    // Unless it is the task itself: the base members, the four dates and the percentage.
    void CopyFrom(const CTaskObj& other);

    const COleDateTime& GetDueDate() const { return dueDate_; }
    const COleDateTime& GetStartDate() const { return startDate_; }
    const COleDateTime& GetCompletionDate() const { return completionDate_; }
    // The day of the date; 1 when it is a valid date.
    int SetDueDate(const COleDateTime& date);
    // The day, when a due date is set and the day is not after it: 1; else 0 and no start date.
    int SetStartDate(const COleDateTime& date);
    void SetCompletionDate(const COleDateTime& date);
    const COleDateTime& GetReminderDateTime() const { return taskReminderTime_; }
    void SetReminderDateTime(const COleDateTime& date) { taskReminderTime_ = date; }
    uint8_t GetPercent() const { return percent_; }
    void SetPercent(uint8_t percent) { percent_ = percent; }
    void SetOccurrenceCount(int16_t count) { occurrenceCount_ = count; }
    // The start when set, else the due date when set, else a null date.
    COleDateTime GetStartOrDueDate() const;

    int IsCompleted() const { return (stateFlags_ & kStateCompleted) ? 1 : 0; }
    void MarkCompleted(const COleDateTime& date);
    void MarkNotCompleted();
    int IsInRange(const COleDateTime& from, const COleDateTime& to) const;
    // Both with a due date or neither, on the same date.
    bool HasSameDueDate(const CTaskObj& other) const;
    // Both done or neither, on the same day: Google keeps no time of day of a
    // completion the data file reads, and gets the day's start back.
    bool HasSameCompletion(const CTaskObj& other) const;

    int GetNextTaskOccurrence(const COleDateTime& current, const COleDateTime& completion, COleDateTime& next) const;
    int MoveToNextOccurrence(const COleDateTime& next);
    // 0 failure, 1 the task itself is done, 2 the occurrence was split off into copy.
    int CompleteOccurrence(CTaskObj& copy, const COleDateTime& current, const COleDateTime& completion);

    // L, and the head length in head.
    uint32_t GetRecordSize(uint32_t& head) const;
    // Appends the record to a stream that is expected to be empty.
    void WriteRecord(CByteStream& stream) const;
    // Throws CArchiveException: badClass for a wrong tag, genericException for a
    // length that the block does not hold or that disagrees, endOfFile when short.
    void ReadRecord(CByteStream& stream);
    void ReadRecordHead(CByteStream& stream);

    size_t GetHashSize(int selector) const;
    void WriteHashFields(CByteStream& stream, int selector) const;

private:
    void WriteHeadFields(CByteStream& stream) const;
    void ReadHeadFields(CByteStream& stream);
    size_t PatternFieldsSize() const { return weekStart_ != 0 ? 8 : 6; }

    COleDateTime dueDate_;
    COleDateTime startDate_;
    COleDateTime completionDate_;
    COleDateTime taskReminderTime_;
    uint8_t percent_ = 0;
};
