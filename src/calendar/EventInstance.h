#pragma once

// One overridden occurrence of a recurring event: cancelled, moved, or given
// texts, an item type or flags of its own. It travels inside the event's record
// as a sub-record:
//   0 tag 0xF597120E, 4 length (tags included), 8 flags, 12 occurrence date,
//   20 change stamp; unless deleted: 28 override mask, 32 start, 40 duration,
//   48 state byte, status code, 0, show-time-as, 52 16 zero bytes; when the mask
//   has any of 0x1E0: 68 item-type CRC-32, 72 subject, location, description,
//   item-type name; then the end tag 0xF797120E.

#include "calendar/BaseObj.h"

#include <cstdint>
#include <memory>

class CByteStream;
class CTypeObj;

inline constexpr uint32_t kInstanceRecordTag = 0xF597120E;
inline constexpr uint32_t kInstanceRecordEndTag = 0xF797120E;

inline constexpr uint32_t kInstanceDeleted = 0x10000000;
// An override the run writes for the clock of the series alone: see SeriesClock.h.
inline constexpr uint32_t kInstanceClockMade = 0x08000000;

inline constexpr uint32_t kMaskSubject = 0x20;
inline constexpr uint32_t kMaskDescription = 0x40;
inline constexpr uint32_t kMaskLocation = 0x80;
inline constexpr uint32_t kMaskItemType = 0x100;
inline constexpr uint32_t kMaskTexts = 0x1E0;
inline constexpr uint32_t kMaskStateByte = 0x1000;
inline constexpr uint32_t kMaskStatusCode = 0x2000;
inline constexpr uint32_t kMaskShowTimeAs = 0x4000;

inline constexpr size_t kMaxLocationLength = 250;

class CEventInstance {
public:
    CEventInstance();
    CEventInstance(const CEventInstance& other);
    CEventInstance& operator=(const CEventInstance&) = delete;
    virtual ~CEventInstance() = default;

    void CopyFrom(const CEventInstance& other);

    CSyncExtraInfo* GetSyncExtraInfo() const { return syncInfo_.get(); }
    void SetSyncExtraInfo(CSyncExtraInfo* info) { syncInfo_.reset(info); }

    const COleDateTime& GetDate() const { return date_; }
    void SetDate(const COleDateTime& date) { date_ = date; }
    const COleDateTime& GetStart() const { return start_; }
    void SetStart(const COleDateTime& start) { start_ = start; }
    const COleDateTimeSpan& GetDuration() const { return duration_; }
    void SetDuration(const COleDateTimeSpan& duration) { duration_ = duration; }
    const COleDateTime& GetChangeStamp() const { return changeStamp_; }
    void SetChangeStamp(const COleDateTime& stamp) { changeStamp_ = stamp; }

    uint32_t GetFlags() const { return flags_; }
    bool IsDeleted() const { return (flags_ & kInstanceDeleted) != 0; }
    void SetDeleted(bool on) { on ? flags_ |= kInstanceDeleted : flags_ &= ~kInstanceDeleted; }
    uint32_t GetMask() const { return mask_; }
    bool HasMask(uint32_t bit) const { return (mask_ & bit) != 0; }

    uint8_t GetStateByte() const { return stateByte_; }
    uint8_t GetStatusCode() const { return statusCode_; }
    uint8_t GetShowTimeAs() const { return showTimeAs_; }
    int32_t GetItemTypeId() const { return itemTypeId_; }
    uint32_t GetItemTypeCrc() const { return itemTypeCrc_; }
    const CString& GetSubject() const { return subject_; }
    const CString& GetLocation() const { return location_; }
    const CString& GetDescription() const { return description_; }
    const CString& GetItemTypeName() const { return itemTypeName_; }

    void SetSubject(int on, WStringView text);
    void SetLocation(int on, WStringView text);
    void SetDescription(int on, WStringView text, int normalise);
    void SetItemTypeName(int on, WStringView name);
    void SetItemType(int on, const CTypeObj* type);
    void SetItemTypeFrom(int on, const CEventInstance* other);
    void SetStateByte(int on, uint8_t value);
    void SetStatusCode(int on, uint8_t value);
    void SetShowTimeAs(int on, uint8_t value);
    // The item-type binding of a name the manager does not know.
    void SetUnboundItemType(uint32_t crc) { itemTypeId_ = -1, itemTypeCrc_ = crc; }

    // Generic bit operations.
    void SetMaskBits(uint32_t bits) { mask_ |= bits; }
    void ClearMaskBits(uint32_t bits) { mask_ &= ~bits; }
    void ChangeMaskBits(int on, uint32_t bits) { on ? SetMaskBits(bits) : ClearMaskBits(bits); }
    void ClearFlagBits(uint32_t bits) { flags_ &= ~bits; }
    void ChangeMaskAndFlags(int maskOn, uint32_t maskBits, int flagsOn, uint32_t flagBits)
    {
        ChangeMaskBits(maskOn, maskBits);
        flagsOn ? flags_ |= flagBits : flags_ &= ~flagBits;
    }

    uint32_t GetRecordSize() const;
    void WriteRecord(CByteStream& stream) const;
    // Throws CArchiveException: badClass for a wrong tag, genericException for a
    // length the stream does not hold or that the fields overrun, endOfFile when short.
    void ReadRecord(CByteStream& stream);

private:
    uint32_t flags_ = 0;
    uint32_t mask_ = 0;
    COleDateTime date_;
    COleDateTime start_;
    COleDateTimeSpan duration_;
    COleDateTime changeStamp_;
    uint8_t stateByte_ = 3;
    uint8_t statusCode_ = 1;
    uint8_t showTimeAs_ = 3;
    CString subject_;
    CString location_;
    CString description_;
    CString itemTypeName_;
    int32_t itemTypeId_ = -1;
    uint32_t itemTypeCrc_ = 0;
    std::unique_ptr<CSyncExtraInfo> syncInfo_;
};
