#include "calendar/EventInstance.h"

#include "calendar/ByteStream.h"
#include "calendar/ItemTypeObj.h"
#include "calendar/RecordFrame.h"
#include "framework/LogMan.h"

namespace {

constexpr uint32_t kDeletedRecordSize = 32;
constexpr uint32_t kPlainRecordSize = 72;
constexpr uint32_t kTextRecordSize = 92;

}  // namespace

CEventInstance::CEventInstance() : syncInfo_(std::make_unique<CSyncExtraInfo>()) {}

CEventInstance::CEventInstance(const CEventInstance& other) : CEventInstance() { CopyFrom(other); }

void CEventInstance::CopyFrom(const CEventInstance& other)
{
    if (&other == this)
        return;
    flags_ = other.flags_;
    mask_ = other.mask_;
    date_ = other.date_;
    start_ = other.start_;
    duration_ = other.duration_;
    changeStamp_ = other.changeStamp_;
    stateByte_ = other.stateByte_;
    statusCode_ = other.statusCode_;
    showTimeAs_ = other.showTimeAs_;
    subject_ = other.subject_;
    location_ = other.location_;
    description_ = other.description_;
    itemTypeName_ = other.itemTypeName_;
    itemTypeId_ = other.itemTypeId_;
    itemTypeCrc_ = other.itemTypeCrc_;
    if (syncInfo_ && other.syncInfo_)
        syncInfo_->Merge(*other.syncInfo_);
    else if (!other.syncInfo_)
        syncInfo_.reset();
    else
        syncInfo_ = std::make_unique<CSyncExtraInfo>(*other.syncInfo_);
}

void CEventInstance::SetSubject(int on, WStringView text)
{
    subject_.assign(on ? platform::CutToUnits(text, kMaxSubjectLength) : WStringView());
    ChangeMaskBits(on, kMaskSubject);
}

void CEventInstance::SetLocation(int on, WStringView text)
{
    location_.assign(on ? platform::CutToUnits(text, kMaxLocationLength) : WStringView());
    ChangeMaskBits(on, kMaskLocation);
}

void CEventInstance::SetDescription(int on, WStringView text, int normalise)
{
    if (!on)
        description_.clear();
    else if (normalise)
        description_ = NormaliseDescription(text);
    else
        description_.assign(text);
    ChangeMaskBits(on, kMaskDescription);
}

void CEventInstance::SetItemTypeName(int on, WStringView name)
{
    if (on) {
        itemTypeName_.assign(platform::CutToUnits(name, kMaxItemTypeNameLength));
        mask_ |= kMaskItemType;
    } else {
        itemTypeName_.clear();
        mask_ &= ~kMaskItemType;
        itemTypeId_ = -1;
        itemTypeCrc_ = 0;
    }
}

void CEventInstance::SetItemType(int on, const CTypeObj* type)
{
    if (type != nullptr) {
        SetItemTypeName(1, type->GetName());
        itemTypeId_ = type->GetId();
        itemTypeCrc_ = type->GetNameCrc();
    }
    ChangeMaskBits(on, kMaskItemType);
}

void CEventInstance::SetItemTypeFrom(int on, const CEventInstance* other)
{
    if (!on) {
        mask_ &= ~kMaskItemType;
        return;
    }
    if (other != nullptr && other != this) {
        itemTypeName_.assign(platform::CutToUnits(other->itemTypeName_, kMaxItemTypeNameLength));
        itemTypeId_ = other->itemTypeId_;
        itemTypeCrc_ = other->itemTypeCrc_;
    }
    mask_ |= kMaskItemType;
}

void CEventInstance::SetStateByte(int on, uint8_t value)
{
    stateByte_ = value;
    ChangeMaskBits(on, kMaskStateByte);
}

void CEventInstance::SetStatusCode(int on, uint8_t value)
{
    statusCode_ = value;
    ChangeMaskBits(on, kMaskStatusCode);
}

void CEventInstance::SetShowTimeAs(int on, uint8_t value)
{
    showTimeAs_ = value;
    ChangeMaskBits(on, kMaskShowTimeAs);
}

uint32_t CEventInstance::GetRecordSize() const
{
    if (IsDeleted())
        return kDeletedRecordSize;
    if ((mask_ & kMaskTexts) == 0)
        return kPlainRecordSize;
    const size_t chars = StoredTextLength(subject_) + StoredTextLength(description_) + StoredTextLength(location_) +
                         StoredTextLength(itemTypeName_);
    return kTextRecordSize + static_cast<uint32_t>(2 * chars);
}

void CEventInstance::WriteRecord(CByteStream& s) const
{
    const uint32_t length = GetRecordSize();
    s.WriteInt(kInstanceRecordTag).WriteInt(length).WriteInt(flags_);
    s.WriteDate(date_).WriteDate(changeStamp_);
    if (!IsDeleted()) {
        s.WriteInt(mask_).WriteDate(start_).WriteSpan(duration_);
        s.WriteByte(stateByte_).WriteByte(statusCode_).WriteByte(0).WriteByte(showTimeAs_);
        const uint8_t zeros[16] = {};
        s.Write(zeros, sizeof zeros);
        if (mask_ & kMaskTexts) {
            s.WriteInt(itemTypeCrc_);
            s.WriteString(subject_).WriteString(location_).WriteString(description_).WriteString(itemTypeName_);
        }
    }
    s.WriteInt(kInstanceRecordEndTag);
}

void CEventInstance::ReadRecord(CByteStream& s)
{
    // The length must fit in what the block holds from here on, and hold both tags.
    const RecordFrame frame = ReadRecordStart(s, kInstanceRecordTag, 12);
    s.ReadInt(flags_).ReadDate(date_).ReadDate(changeStamp_);
    if (!IsDeleted()) {
        uint8_t zero = 0;
        s.ReadInt(mask_).ReadDate(start_).ReadSpan(duration_);
        s.ReadByte(stateByte_).ReadByte(statusCode_).ReadByte(zero).ReadByte(showTimeAs_);
        s.Skip(16);
        if (mask_ & kMaskTexts) {
            s.ReadInt(itemTypeCrc_);
            s.ReadString(subject_).ReadString(location_).ReadString(description_).ReadString(itemTypeName_);
        }
    }
    ReadRecordEnd(s, frame, kInstanceRecordEndTag);
}
