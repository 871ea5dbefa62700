#pragma once

// The common base of the data file's calendar items (events, kind 1, and
// tasks, kind 2): state and change flags, times, the recurrence pattern and its
// walking, reminders, texts, the record id, the item-type binding and the
// item's synchronization information.

#include "calendar/ReminderOptions.h"
#include "framework/SupportTime.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class CItemTypeMan;
class CByteStream;
class CEventObj;
class CTaskObj;
class CTypeObj;

inline constexpr int32_t kItemKindNone = 0;
inline constexpr int32_t kItemKindEvent = 1;
inline constexpr int32_t kItemKindTask = 2;

// State flags.
inline constexpr uint32_t kStateRecurring = 0x1;
inline constexpr uint32_t kStateReminder = 0x2;
inline constexpr uint32_t kStateHidden = 0x4;
inline constexpr uint32_t kStatePendingReminder = 0x10;
inline constexpr uint32_t kStateOwnReminderOptions = 0x80;
inline constexpr uint32_t kStateDueDate = 0x100;
inline constexpr uint32_t kStateStartDate = 0x200;
inline constexpr uint32_t kStateCompleted = 0x400;
inline constexpr uint32_t kStateSplitOccurrence = 0x800;
inline constexpr uint32_t kStateLocked = 0x40000;
inline constexpr uint32_t kStateDeleted = 0x10000000;

// Change flags.
inline constexpr uint32_t kChangeKeepReminderSpan = 0x40000;
inline constexpr uint32_t kChangeNoStampCheck = 0x2000000;
inline constexpr uint32_t kChangeModifiedAfterStamp = 0x4000000;
inline constexpr uint32_t kChangeOverridesNotLoaded = 0x20000000;
inline constexpr uint32_t kChangeStampMismatch = 0x40000000;

// End bits of the recurrence word.
inline constexpr uint32_t kRecurHasEnd = 0x2000000;
inline constexpr uint32_t kRecurEndByCount = 0x1000000;
inline constexpr uint32_t kRecurEndBits = 0x3000000;
inline constexpr uint32_t kRecurCountsAge = 0x4000000;

// The record's third byte holds the item's privacy; this value marks it private.
inline constexpr uint8_t kPrivacyPrivate = 2;

inline constexpr size_t kMaxSubjectLength = 255;
inline constexpr size_t kMaxItemTypeNameLength = 63;
inline constexpr size_t kMaxTagsLength = 511;

// Whole days of a span, rounded by half a second away from zero.
int WholeDaysOfSpan(const COleDateTimeSpan& span);

// The far dates that stand for "no next occurrence" and "no previous occurrence".
COleDateTime NoNextOccurrence();
COleDateTime NoPreviousOccurrence();

class CBaseExtraInfo {
public:
    CBaseExtraInfo() = default;
    virtual ~CBaseExtraInfo() = default;
    virtual std::unique_ptr<CBaseExtraInfo> Clone() const { return std::make_unique<CBaseExtraInfo>(); }
};

class CSyncExtraInfo : public CBaseExtraInfo {
public:
    CSyncExtraInfo() = default;
    CSyncExtraInfo(const CSyncExtraInfo& other) = default;
    CSyncExtraInfo& operator=(const CSyncExtraInfo& other) = default;
    std::unique_ptr<CBaseExtraInfo> Clone() const override { return std::make_unique<CSyncExtraInfo>(*this); }

    // The larger number stays; byte, flags and time stamp come from the other.
    void Merge(const CSyncExtraInfo& other);
    uint8_t GetSyncFlags() const { return flags_; }
    bool HasSyncFlags(uint8_t mask) const { return (flags_ & mask) == mask; }
    void ClearSyncFlags(uint8_t mask) { flags_ = static_cast<uint8_t>(flags_ & ~mask); }
    void SetSyncFlags(uint8_t mask) { flags_ = static_cast<uint8_t>(flags_ | mask); }
    void ChangeSyncFlags(int on, uint8_t mask) { on ? SetSyncFlags(mask) : ClearSyncFlags(mask); }
    void AssignSyncFlags(uint8_t flags) { flags_ = flags; }

    int32_t GetNumber() const { return number_; }
    void SetNumber(int32_t number) { number_ = number; }
    uint8_t GetByte() const { return byte_; }
    void SetByte(uint8_t value) { byte_ = value; }
    const FILETIME& GetTimeStamp() const { return stamp_; }
    void SetTimeStamp(const FILETIME& stamp) { stamp_ = stamp; }

private:
    int32_t number_ = -1;
    uint8_t byte_ = 0;
    uint8_t flags_ = 0;
    FILETIME stamp_;
};

// Line breaks become CR, and a text that does not end with CR gets one.
CString NormaliseDescription(WStringView text);
// Whether held, a description read back from a peer that keeps only so much of
// it (normalised as above), is the description's start where the peer cut it:
// at least atLeast units of it, its line breaks and the blanks where it ends
// aside, with more than blanks of the description left out.
bool IsCutDescription(WStringView description, WStringView held, size_t atLeast);

class CBaseObjInfo {
public:
    CBaseObjInfo() = default;
    virtual ~CBaseObjInfo() = default;

    int32_t value = 0;
    int32_t keyNumber = -1;
    int32_t extra1 = 0;
    int32_t extra2 = 0;
    CString idText;
};

// A per-store list of (key number, value, id text) records with reusable free slots.
class CBaseObjInfoMan {
public:
    CBaseObjInfoMan() = default;
    virtual ~CBaseObjInfoMan() = default;
    CBaseObjInfoMan(const CBaseObjInfoMan&) = delete;
    CBaseObjInfoMan& operator=(const CBaseObjInfoMan&) = delete;

    void Add(int32_t keyNumber, int32_t value, WStringView idText);
    // Deletes every record with the id text.
    void Remove(int32_t, int32_t, WStringView idText);
    // The first record in slot order with the id text; none for an empty text.
    // A record's id text must not be changed while it is in the list: the
    // list finds its records by their texts as they were added.
    CBaseObjInfo* Find(WStringView idText) const;
    void RemoveAll();
    void Grow(int capacity);

    int GetCount() const { return count_; }
    int GetCapacity() const { return static_cast<int>(slots_.size()); }
    int GetFirstFree() const { return firstFree_; }
    CBaseObjInfo* GetAt(int slot) const;

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(WStringView text) const { return std::hash<WStringView>{}(text); }
    };

    std::vector<std::unique_ptr<CBaseObjInfo>> slots_;
    int count_ = 0;
    int firstFree_ = -1;
    // The slots of each text, so that a lookup does not walk the list; the
    // keys are the texts of the records themselves. A text is nearly always
    // in one record only, so a slot is an entry rather than a list per text.
    std::unordered_multimap<WStringView, int, TextHash, std::equal_to<>> slotsByText_;
};

// The stamp the record manager's loads and saves take.
class CLoadItemParams {
public:
    CLoadItemParams() = default;
    CLoadItemParams(const COleDateTime& first, int32_t number, const COleDateTime& second, const COleDateTime& third,
                    WStringView text)
        : first(first), number(number), second(second), third(third), text(text)
    {}
    virtual ~CLoadItemParams() = default;

    COleDateTime first;
    int32_t number = 0;
    COleDateTime second;
    COleDateTime third;
    int32_t extra1 = 0;
    int32_t extra2 = 0;
    CString text;
};

class CBaseObj {
public:
    CBaseObj();
    CBaseObj(const CBaseObj& other);
    CBaseObj& operator=(const CBaseObj&) = delete;
    virtual ~CBaseObj();

    virtual std::unique_ptr<CBaseObj> Clone() const { return nullptr; }
    virtual int CopyFromItem(const CBaseObj*) { return 0; }
    virtual void ResolveItemType(const CItemTypeMan* manager);
    virtual int IsDeleted() const { return (stateFlags_ & kStateDeleted) ? 1 : 0; }
    virtual void SetRecurrenceFields(uint32_t word, int16_t weekStart, int16_t interval, int16_t dayOfMonth,
                                     int16_t occurrenceCount, const COleDateTime& patternStart,
                                     const COleDateTime& patternEnd);
    virtual void ClearRecurrenceFields();
    virtual int IsOccurrenceDate(const COleDateTime& date) const;
    virtual void ClearReminder() { stateFlags_ &= ~(kStateReminder | kStatePendingReminder); }
    virtual int GetNextReminderTime(int mode, const COleDateTime& reference, COleDateTime* occurrence,
                                    COleDateTime* reminder);
    virtual CString GetExtraText(uint32_t) const { return CString(); }
    virtual uint32_t GetContentHash(int selector) const;

    // Everything but the kind; the sync information becomes a clone of the other's.
    void CopyFrom(const CBaseObj& other);

    int32_t GetKind() const { return kind_; }
    static int32_t GetKindOf(const CBaseObj* item) { return item != nullptr ? item->kind_ : -1; }

    uint32_t GetStateFlags() const { return stateFlags_; }
    void SetStateFlags(uint32_t flags) { stateFlags_ |= flags; }
    void ClearStateFlags(uint32_t flags) { stateFlags_ &= ~flags; }
    void AssignStateFlags(uint32_t flags) { stateFlags_ = flags; }
    bool HasStateFlags(uint32_t flags) const { return (stateFlags_ & flags) == flags; }
    uint32_t GetChangeFlags() const { return changeFlags_; }
    void SetChangeFlags(uint32_t flags) { changeFlags_ |= flags; }
    void ClearChangeFlags(uint32_t mask) { changeFlags_ &= ~mask; }
    uint32_t GetCheckValue() const { return checkValue_; }
    void SetCheckValue(uint32_t value) { checkValue_ = value; }

    const COleDateTime& GetCreatedTime() const { return created_; }
    void SetCreatedTime(const COleDateTime& date) { created_ = date; }
    const COleDateTime& GetModifiedTime() const { return modified_; }
    void SetModifiedTime(const COleDateTime& date) { modified_ = date; }

    uint32_t GetRecurrenceWord() const { return recurrenceWord_; }
    void SetRecurrenceWord(uint32_t word) { recurrenceWord_ = word; }
    uint32_t GetPattern() const { return recurrenceWord_ & 0xF00; }
    uint32_t GetSubKind() const { return recurrenceWord_ & 0x7000; }
    int16_t GetWeekStart() const { return weekStart_; }
    int16_t GetInterval() const { return interval_; }
    int16_t GetDayOfMonth() const { return dayOfMonth_; }
    int16_t GetOccurrenceCount() const { return occurrenceCount_; }
    const COleDateTime& GetPatternStart() const { return patternStart_; }
    const COleDateTime& GetPatternEnd() const { return patternEnd_; }
    int IsRecurrenceEndByCount() const { return (recurrenceWord_ & kRecurEndBits) == kRecurEndBits ? 1 : 0; }

    const COleDateTimeSpan& GetReminderSpan() const { return reminderSpan_; }
    const COleDateTime& GetPendingReminderTime() const { return Rare().pendingReminderTime; }
    const COleDateTime& GetPendingReminderDate() const { return Rare().pendingReminderDate; }
    const COleDateTime& GetReminderTime() const { return reminderTime_; }
    void SetReminderTime(const COleDateTime& date) { reminderTime_ = date; }
    void SetPendingReminder(const COleDateTime& pendingTime, const COleDateTime& pendingDate,
                            const COleDateTimeSpan& span, const COleDateTime& reminderTime);
    void ClearPendingReminder() { stateFlags_ &= ~kStatePendingReminder; }
    void SetReminderOptions(bool enable, const ReminderOptions& options);
    void SetReminderOptionsValue1(bool enable, int low, int high);
    void SetReminderOptionsValue2(bool enable, int low, int high);
    const ReminderOptions& GetReminderOptions() const { return Rare().reminderOptions; }
    const COleDateTime& GetReminderOccurrenceFirst() const { return Rare().reminderOccurrence[0]; }
    const COleDateTime& GetReminderOccurrenceSecond() const { return Rare().reminderOccurrence[1]; }
    void SetReminderOccurrencePair(const COleDateTime& first, const COleDateTime& second)
    {
        ChangeRare([&](RareFields& rare) { rare.reminderOccurrence[0] = first, rare.reminderOccurrence[1] = second; });
    }

    uint8_t GetStateByte() const { return stateByte_; }
    void SetStateByte(uint8_t value) { stateByte_ = value; }
    uint8_t GetStatusCode() const { return statusCode_; }
    void SetStatusCode(uint8_t value) { statusCode_ = value; }
    uint8_t GetThirdByte() const { return thirdByte_; }
    void SetThirdByte(uint8_t value) { thirdByte_ = value; }

    const CString& GetSubject() const { return subject_; }
    void SetSubject(WStringView text);
    const CString& GetDescription() const { return description_; }
    void SetDescription(WStringView text, bool normalise);
    const CString& GetItemTypeName() const { return itemTypeName_; }
    const CString& GetTags() const { return Rare().tags; }
    void SetTags(WStringView text);
    const CString& GetSyncKey() const { return idText_; }
    void SetSyncKey(WStringView text) { idText_.assign(text); }

    uint32_t GetRecordId() const { return recordId_; }
    void SetRecordId(uint32_t id) { recordId_ = id; }
    int32_t GetItemTypeId() const { return itemTypeId_; }
    uint32_t GetItemTypeCrc() const { return itemTypeCrc_; }
    void SetItemTypeName(const CItemTypeMan* manager, WStringView name);
    int SetItemType(const CTypeObj* type);
    void SetItemTypeById(const CItemTypeMan* manager, int32_t id);
    void CopyItemType(const CBaseObj& other);

    CSyncExtraInfo* GetSyncInfo() const;
    CBaseExtraInfo* GetExtraInfo() const { return syncInfo_.get(); }
    void SetSyncInfo(std::unique_ptr<CBaseExtraInfo> info) { syncInfo_ = std::move(info); }

    // Recurrence walking; dates compare within half a second.
    COleDateTime GetOccurrenceOnOrAfter(const COleDateTime& date) const;
    COleDateTime GetNextOccurrence(const COleDateTime& date) const;
    COleDateTime GetPreviousOccurrence(const COleDateTime& date) const;
    void GetNthOccurrence(COleDateTime& out, const COleDateTime& from, int n) const;
    int GetNextOccurrenceInRange(const COleDateTime& date, COleDateTime& out) const;
    int FindPreviousOccurrence(const COleDateTime& date, COleDateTime& out) const;
    int CountOccurrences(int limit, const COleDateTime& from, const COleDateTime& to) const;
    COleDateTimeSpan GetMinimumInterval() const;

protected:
    // What most items leave as it is made: kept out of the item until one of
    // them is set, as a calendar of many items would otherwise carry it in each.
    struct RareFields {
        COleDateTime pendingReminderTime;
        COleDateTime pendingReminderDate;
        COleDateTime reminderOccurrence[2];
        ReminderOptions reminderOptions;
        CString tags;

        static const RareFields& AsMade();
        // Exactly as made, dates to the bit.
        bool IsAsMade() const;
    };

    // The derived constructors set the kind.
    explicit CBaseObj(int32_t kind);

    const RareFields& Rare() const;
    // Changes the rare fields; their block is made only when the change
    // leaves them other than as made.
    template <class Change>
    void ChangeRare(Change&& change)
    {
        if (rare_) {
            change(*rare_);
            return;
        }
        RareFields fields;
        change(fields);
        if (!fields.IsAsMade())
            rare_ = std::make_unique<RareFields>(std::move(fields));
    }

    // The rule that places a date by the week-of-month bits of the word.
    void PlaceByWeekOfMonth(COleDateTime& date, int monthStep) const;
    // The next (direction 1) or previous (-1) occurrence from a date.
    COleDateTime StepOccurrence(const COleDateTime& date, int direction) const;

    // Parts of the change images that events and tasks share: the pattern
    // numbers (the week start only when set), and the recurrence part of the
    // comparison images: the pattern as it shows (zeros for an item that does
    // not repeat) and how the series ends, a dated end counted from seriesStart.
    void WritePatternFields(CByteStream& s) const;
    void WriteRecurrenceHashFields(CByteStream& s, const COleDateTime& seriesStart) const;

    // The small fields last, so that they leave no holes and a derived
    // item's byte fits behind them.
    int32_t kind_ = kItemKindNone;
    uint32_t stateFlags_ = 0;
    uint32_t changeFlags_ = 0;
    uint32_t checkValue_ = 0;
    COleDateTime created_;
    COleDateTime modified_;
    // Kept beside the rare fields: every item written gets one.
    COleDateTime reminderTime_;
    COleDateTime patternStart_;
    COleDateTime patternEnd_;
    COleDateTimeSpan reminderSpan_;
    CString subject_;
    CString description_;
    CString itemTypeName_;
    CString idText_;
    std::unique_ptr<RareFields> rare_;
    std::unique_ptr<CBaseExtraInfo> syncInfo_;
    uint32_t recurrenceWord_ = 0;
    int16_t weekStart_ = 0;
    int16_t interval_ = 0;
    int16_t dayOfMonth_ = 0;
    int16_t occurrenceCount_ = 0;
    uint32_t recordId_ = 0;
    int32_t itemTypeId_ = -1;
    uint32_t itemTypeCrc_ = 0;
    uint8_t stateByte_ = 3;
    uint8_t statusCode_ = 0;
    uint8_t thirdByte_ = 0;
};

// The shortest span between two occurrences of a pattern.
COleDateTimeSpan GetPatternMinimumInterval(uint32_t word, int interval);

// The item type's name, or null.
const CString* GetTypeObjName(const CTypeObj* type);

// Owns one new item. The host's own constructors from its item descriptions
// are not here: the layout of those descriptions is the host's, not known to
// us, and nothing in the plug-in builds items from them.
class CNewObjContainer {
public:
    CNewObjContainer() = default;
    // Kind 1 makes a new event, kind 2 a new task.
    explicit CNewObjContainer(int32_t kind);
    virtual ~CNewObjContainer() = default;

    CBaseObj* NewTask();
    CBaseObj* NewEvent();
    void Set(std::unique_ptr<CBaseObj> item) { item_ = std::move(item); }
    // Gives up an event or a task; anything else stays and null is returned.
    std::unique_ptr<CBaseObj> Detach();
    CBaseObj* Get() const { return item_.get(); }
    CBaseObj* IsEvent() const { return CBaseObj::GetKindOf(item_.get()) == kItemKindEvent ? item_.get() : nullptr; }
    CBaseObj* IsTask() const { return CBaseObj::GetKindOf(item_.get()) == kItemKindTask ? item_.get() : nullptr; }
    // The held item as what it is, or null when it is of the other kind or none.
    CEventObj* GetEvent() const;
    CTaskObj* GetTask() const;

private:
    std::unique_ptr<CBaseObj> item_;
};
