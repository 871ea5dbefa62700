#pragma once

// One item type of the data file: a named category of items with an icon (kept
// by the manager), a font and default reminder settings.

#include "calendar/ReminderOptions.h"
#include "framework/SupportTime.h"
#include "platform/Archive.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

inline constexpr uint32_t kItemTypeTag = 0x01505954;
inline constexpr uint32_t kItemTypeEndTag = 0x02505954;
inline constexpr size_t kItemTypeReserved = 44;
// The manager keeps exactly one type with each of these two flags.
inline constexpr uint32_t kTypeFlagMarkedA = 0x10;
inline constexpr uint32_t kTypeFlagMarkedB = 0x100;
// Items of the type are synchronized with Google.
inline constexpr uint32_t kTypeFlagSynchronized = 0x20;
inline constexpr uint32_t kTypeFlagsNew = 0x68;

class CTypeObj {
public:
    CTypeObj() = default;
    CTypeObj(const CTypeObj& other) { CopyFrom(other); }
    CTypeObj& operator=(const CTypeObj& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~CTypeObj() = default;

    // Every member but the id.
    void CopyFrom(const CTypeObj& other);
    // Sets the name and its CRC (start 0, no final inversion).
    void SetName(WStringView name);
    const CString& GetName() const { return name_; }
    uint32_t GetNameCrc() const { return nameCrc_; }

    int32_t GetId() const { return id_; }
    void SetId(int32_t id) { id_ = id; }
    static int32_t GetIdOrZero(const CTypeObj* type) { return type != nullptr ? type->id_ : 0; }
    uint32_t GetFlags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ |= flags; }
    void ClearFlags(uint32_t flags) { flags_ &= ~flags; }
    void AssignFlags(uint32_t flags) { flags_ = flags; }

    int32_t GetValueA() const { return valueA_; }
    int32_t GetValueB() const { return valueB_; }
    void SetValues(int32_t a, int32_t b) { valueA_ = a, valueB_ = b; }
    const LOGFONTW& GetFont() const { return font_; }
    void SetFont(const LOGFONTW& font) { font_ = font; }
    LONG GetFontWeight() const { return font_.lfWeight; }
    void SetFontWeight(LONG weight) { font_.lfWeight = weight; }

    ReminderOptions& GetReminderOptions() { return reminderOptions_; }
    const ReminderOptions& GetReminderOptions() const { return reminderOptions_; }
    // Reminder options values 1 and 2 (kept in memory only).
    void GetExtraValues(int32_t& value1, int32_t& value2) const
    {
        value1 = reminderOptions_.value1, value2 = reminderOptions_.value2;
    }
    // Word, both bytes and the text equal.
    bool IsSameReminderOptions(const ReminderOptions& options) const;

    std::vector<COleDateTimeSpan>& GetReminders() { return reminders_; }
    const std::vector<COleDateTimeSpan>& GetReminders() const { return reminders_; }
    void SetReminders(const std::vector<COleDateTimeSpan>& reminders) { reminders_ = reminders; }

    void Write(CArchive& ar) const;
    // Throws CArchiveException: badClass for a wrong tag, endOfFile when short.
    void Read(CArchive& ar);

private:
    uint32_t nameCrc_ = 0;
    int32_t id_ = -1;
    uint32_t flags_ = kTypeFlagsNew;
    CString name_;
    int32_t valueA_ = 0;
    int32_t valueB_ = 0;
    LOGFONTW font_;
    ReminderOptions reminderOptions_;
    std::vector<COleDateTimeSpan> reminders_;
};
