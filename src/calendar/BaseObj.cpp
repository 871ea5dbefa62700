/*
 * Implements the shared base of events and tasks, a slot list of id-text records, and a holder for
 * one new item. An item's rarely set fields (pending reminder dates, reminder options, reminder
 * occurrence pair, tags) sit in a block that ChangeRare creates only when a change leaves them
 * other than as made. Until then, readers get the shared default through Rare(). CBaseObjInfoMan
 * keeps its records in a slot vector with a lowest-free-slot index, and a multimap from views of
 * the records' own id texts to their slots. Item-type binding goes through the item-type manager
 * when it knows the name, and otherwise keeps the name with id -1 and its CRC.
 */
#include "calendar/BaseObj.h"

#include "calendar/ByteStream.h"
#include "calendar/ItemTypeMan.h"
#include "framework/Crc32.h"
#include "framework/RecurrenceDates.h"

#include <algorithm>
#include <bit>

namespace {

// Slots added at once when Add finds no free slot and every slot up to the capacity is used: 0
// slots grow to 512, 512 to 1024.
constexpr size_t kInfoGrowth = 512;
// A description of exactly this length is kept as it is when normalised.
constexpr size_t kUnterminatedDescriptionLength = 131070;

// The lowest slot among a text's entries: its first record, which a find gives.
template <class Entries>
int LowestSlot(Entries first, Entries last)
{
    // Callers must pass a non-empty range, since the result of min_element is dereferenced.
    return std::min_element(first, last, [](const auto& a, const auto& b) { return a.second < b.second; })->second;
}

}  // namespace

int WholeDaysOfSpan(const COleDateTimeSpan& span)
{
    const double days = span.m_span;
    return static_cast<int>(days < 0 ? days - kOleDateTolerance : days + kOleDateTolerance);
}

COleDateTime NoNextOccurrence() { return COleDateTime(4001, 1, 1, 0, 0, 0); }

COleDateTime NoPreviousOccurrence() { return COleDateTime(1753, 1, 1, 0, 0, 0); }

// ---- CSyncExtraInfo ----

void CSyncExtraInfo::Merge(const CSyncExtraInfo& other)
{
    number_ = std::max(number_, other.number_);
    byte_ = other.byte_;
    flags_ = other.flags_;
    stamp_ = other.stamp_;
}

// ---- CBaseObjInfoMan ----

void CBaseObjInfoMan::Add(int32_t keyNumber, int32_t value, WStringView idText)
{
    auto record = std::make_unique<CBaseObjInfo>();
    record->keyNumber = keyNumber;
    record->value = value;
    record->idText.assign(idText);
    // firstFree_ is the lowest empty slot below count_, or -1 when there is none; Remove and this
    // branch keep it so.
    int slot = firstFree_;
    if (slot == -1) {
        if (count_ >= GetCapacity())
            Grow(GetCapacity() + static_cast<int>(kInfoGrowth));
        // count_ is a high-water mark: freed slots below it stay counted until RemoveAll.
        slot = count_++;
    } else {
        firstFree_ = -1;
        // With slots 1 and 3 freed out of 5, slot 1 is filled here and the scan from 2 finds 3 as
        // the next free slot.
        for (int i = slot + 1; i < count_; ++i)
            if (!slots_[static_cast<size_t>(i)]) {
                firstFree_ = i;
                break;
            }
    }
    // The key views the text inside the heap record, which the move into the slot below does not
    // relocate; it stays valid until that record is reset.
    slotsByText_.emplace(WStringView(record->idText), slot);
    slots_[static_cast<size_t>(slot)] = std::move(record);
}

// The first two arguments are not used; only the text selects the records.
void CBaseObjInfoMan::Remove(int32_t, int32_t, WStringView idText)
{
    const auto [first, last] = slotsByText_.equal_range(idText);
    if (first == last)
        return;
    const int lowest = LowestSlot(first, last);
    std::vector<int> removed;
    for (auto it = first; it != last; ++it)
        removed.push_back(it->second);
    // The keys are the records' own texts: the entries go before the records.
    slotsByText_.erase(first, last);
    for (int i : removed)
        slots_[static_cast<size_t>(i)].reset();
    // Keeps firstFree_ at the lowest empty slot; count_ does not shrink.
    if (firstFree_ == -1 || firstFree_ > lowest)
        firstFree_ = lowest;
}

CBaseObjInfo* CBaseObjInfoMan::Find(WStringView idText) const
{
    if (idText.empty())
        return nullptr;
    const auto [first, last] = slotsByText_.equal_range(idText);
    // The lowest matching slot, so among duplicates the earliest slot wins.
    return first == last ? nullptr : slots_[static_cast<size_t>(LowestSlot(first, last))].get();
}

void CBaseObjInfoMan::RemoveAll()
{
    // Capacity is kept; only the records and counters go.
    slotsByText_.clear();
    for (auto& slot : slots_)
        slot.reset();
    count_ = 0;
    firstFree_ = -1;
}

void CBaseObjInfoMan::Grow(int capacity)
{
    // Never shrinks, so slots below count_ stay valid.
    if (capacity <= GetCapacity())
        return;
    slots_.resize(static_cast<size_t>(capacity));
}

CBaseObjInfo* CBaseObjInfoMan::GetAt(int slot) const
{
    // Null also for a freed slot inside the range.
    if (slot < 0 || slot >= count_)
        return nullptr;
    return slots_[static_cast<size_t>(slot)].get();
}

// ---- CBaseObj ----

namespace {

bool SameBits(const COleDateTime& a, const COleDateTime& b)
{
    // Compares the raw bits of the date values, so 0.0 and -0.0 differ where == would call them
    // equal.
    return std::bit_cast<uint64_t>(static_cast<DATE>(a)) == std::bit_cast<uint64_t>(static_cast<DATE>(b)) &&
           a.GetStatus() == b.GetStatus();
}

}  // namespace

const CBaseObj::RareFields& CBaseObj::RareFields::AsMade()
{
    // Built once on first use and shared by every item without a rare block.
    static const RareFields made;
    return made;
}

bool CBaseObj::RareFields::IsAsMade() const
{
    const RareFields& made = AsMade();
    const ReminderOptions& options = reminderOptions;
    const ReminderOptions& madeOptions = made.reminderOptions;
    // The option text and tags must be empty, not merely equal to the default's.
    return SameBits(pendingReminderTime, made.pendingReminderTime) &&
           SameBits(pendingReminderDate, made.pendingReminderDate) &&
           SameBits(reminderOccurrence[0], made.reminderOccurrence[0]) &&
           SameBits(reminderOccurrence[1], made.reminderOccurrence[1]) && options.word == madeOptions.word &&
           options.byte1 == madeOptions.byte1 && options.byte2 == madeOptions.byte2 &&
           options.value1 == madeOptions.value1 && options.value2 == madeOptions.value2 && options.text.empty() &&
           tags.empty();
}

// Getters return references into the shared default when the item has no block.
const CBaseObj::RareFields& CBaseObj::Rare() const { return rare_ ? *rare_ : RareFields::AsMade(); }

// The default reminder span is 1/96 of a day, 15 minutes.
CBaseObj::CBaseObj() : reminderSpan_(1.0 / 96.0) {}

CBaseObj::CBaseObj(int32_t kind) : CBaseObj() { kind_ = kind; }

// CopyFrom leaves kind_ untouched, so this copy keeps the kind the default constructor set,
// kItemKindNone.
CBaseObj::CBaseObj(const CBaseObj& other) : CBaseObj() { CopyFrom(other); }

CBaseObj::~CBaseObj() = default;

void CBaseObj::CopyFrom(const CBaseObj& other)
{
    if (&other == this)
        return;
    recordId_ = other.recordId_;
    itemTypeCrc_ = other.itemTypeCrc_;
    stateByte_ = other.stateByte_;
    statusCode_ = other.statusCode_;
    thirdByte_ = other.thirdByte_;
    stateFlags_ = other.stateFlags_;
    changeFlags_ = other.changeFlags_;
    checkValue_ = other.checkValue_;
    created_ = other.created_;
    modified_ = other.modified_;
    reminderTime_ = other.reminderTime_;
    recurrenceWord_ = other.recurrenceWord_;
    weekStart_ = other.weekStart_;
    interval_ = other.interval_;
    dayOfMonth_ = other.dayOfMonth_;
    occurrenceCount_ = other.occurrenceCount_;
    patternStart_ = other.patternStart_;
    patternEnd_ = other.patternEnd_;
    reminderSpan_ = other.reminderSpan_;
    // A deep copy, so the two items never share a rare block; no block stays no block.
    rare_ = other.rare_ ? std::make_unique<RareFields>(*other.rare_) : nullptr;
    subject_ = other.subject_;
    description_ = other.description_;
    itemTypeName_ = other.itemTypeName_;
    itemTypeId_ = other.itemTypeId_;
    idText_ = other.idText_;
    // Clone is virtual, so the copy keeps the derived type of the other's information.
    syncInfo_ = other.syncInfo_ ? other.syncInfo_->Clone() : nullptr;
}

void CBaseObj::ResolveItemType(const CItemTypeMan* manager)
{
    // Looks the current name up again; without a manager or a match the item keeps the name, id -1
    // and the name's CRC.
    const CString name = itemTypeName_;
    SetItemTypeName(manager, name);
}

void CBaseObj::SetRecurrenceFields(uint32_t word, int16_t weekStart, int16_t interval, int16_t dayOfMonth,
                                   int16_t occurrenceCount, const COleDateTime& patternStart,
                                   const COleDateTime& patternEnd)
{
    weekStart_ = weekStart;
    interval_ = interval;
    dayOfMonth_ = dayOfMonth;
    occurrenceCount_ = occurrenceCount;
    patternStart_ = patternStart;
    recurrenceWord_ = word;
    // Without kRecurHasEnd in the word, the earlier end date stays in patternEnd_.
    if (word & kRecurHasEnd)
        patternEnd_ = patternEnd;
    stateFlags_ &= ~kStateSplitOccurrence;
    stateFlags_ |= kStateRecurring;
}

void CBaseObj::ClearRecurrenceFields()
{
    // Also drops a pending reminder, along with the pattern numbers and dates.
    stateFlags_ &= ~(kStateSplitOccurrence | kStatePendingReminder | kStateRecurring);
    patternStart_ = COleDateTime();
    patternEnd_ = COleDateTime();
    recurrenceWord_ = 0;
    weekStart_ = interval_ = dayOfMonth_ = occurrenceCount_ = 0;
}

// The base reports 0 and leaves both out dates as they are.
int CBaseObj::GetNextReminderTime(int, const COleDateTime&, COleDateTime*, COleDateTime*) { return 0; }

uint32_t CBaseObj::GetContentHash(int) const { return 0; }

void CBaseObj::SetPendingReminder(const COleDateTime& pendingTime, const COleDateTime& pendingDate,
                                  const COleDateTimeSpan& span, const COleDateTime& reminderTime)
{
    // Setting both dates to their made values creates no block.
    ChangeRare([&](RareFields& rare) {
        rare.pendingReminderTime = pendingTime;
        rare.pendingReminderDate = pendingDate;
    });
    reminderTime_ = reminderTime;
    // The keep flag is one-shot: it spares the current span for this call only and is cleared, so
    // the next call takes the span passed.
    if (changeFlags_ & kChangeKeepReminderSpan)
        changeFlags_ &= ~kChangeKeepReminderSpan;
    else
        reminderSpan_ = span;
    stateFlags_ |= kStatePendingReminder;
}

void CBaseObj::SetReminderOptions(bool enable, const ReminderOptions& options)
{
    // Disabling clears only the flag; options already stored stay in the block.
    if (!enable) {
        stateFlags_ &= ~kStateOwnReminderOptions;
        return;
    }
    // value1 and value2 are not touched here; they have their own setters.
    ChangeRare([&](RareFields& rare) {
        rare.reminderOptions.word = options.word;
        rare.reminderOptions.byte1 = options.byte1;
        rare.reminderOptions.byte2 = options.byte2;
        rare.reminderOptions.text = options.text;
    });
    stateFlags_ |= kStateOwnReminderOptions;
}

void CBaseObj::SetReminderOptionsValue1(bool enable, int low, int high)
{
    ChangeRare([&](RareFields& rare) { rare.reminderOptions.value1 = ReminderOptions::PackPair(enable, low, high); });
}

void CBaseObj::SetReminderOptionsValue2(bool enable, int low, int high)
{
    ChangeRare([&](RareFields& rare) { rare.reminderOptions.value2 = ReminderOptions::PackPair(enable, low, high); });
}

// Cut to 255 UTF-16 units.
void CBaseObj::SetSubject(WStringView text) { subject_.assign(platform::CutToUnits(text, kMaxSubjectLength)); }

void CBaseObj::SetTags(WStringView text)
{
    ChangeRare([&](RareFields& rare) { rare.tags.assign(platform::CutToUnits(text, kMaxTagsLength)); });
}

// Traces: "a\nb" and "a\r\nb" both give "a\rb\r", an empty text stays empty, and a result of
// exactly 131070 units gets no final CR.
CString NormaliseDescription(WStringView text)
{
    // Each line feed becomes a carriage return, or goes where one is before it;
    // the runs between them are copied whole.
    CString out;
    // One extra unit for the CR that may be added at the end.
    out.reserve(text.size() + 1);
    for (size_t from = 0; from < text.size();) {
        const size_t feed = std::min(text.find(u'\n', from), text.size());
        out.append(text.substr(from, feed - from));
        // feed equals the size when no line feed is left, and the \n itself is never copied.
        if (feed < text.size() && (feed == 0 || text[feed - 1] != u'\r'))
            out.push_back(u'\r');
        from = feed + 1;
    }
    if (!out.empty() && out.size() != kUnterminatedDescriptionLength && out.back() != u'\r')
        out.push_back(u'\r');
    return out;
}

bool IsCutDescription(WStringView description, WStringView held, size_t atLeast)
{
    constexpr WStringView kBlanks = u" \t\r\n";
    const size_t end = held.find_last_not_of(kBlanks);
    // Example: description "Hello world" and held "Hello \r" with atLeast 3 give end 4 and length
    // 5, and "world" past it makes the result true.
    if (end == WStringView::npos || end + 1 < atLeast || end + 1 >= description.size())
        return false;
    // Every line break reads back as a CR, whatever the description holds.
    const auto same = [](char16_t ours, char16_t theirs) {
        return ours == theirs || (ours == u'\n' && theirs == u'\r');
    };
    // Both indexes stay in range: end lies within held and below the description's size.
    for (size_t i = 0; i <= end; ++i)
        if (!same(description[i], held[i]))
            return false;
    return description.find_first_not_of(kBlanks, end + 1) != WStringView::npos;
}

void CBaseObj::SetDescription(WStringView text, bool normalise)
{
    // The text is not cut to a length in either case.
    if (normalise)
        description_ = NormaliseDescription(text);
    else
        description_.assign(text);
}

void CBaseObj::SetItemTypeName(const CItemTypeMan* manager, WStringView name)
{
    // The name is cut to 63 units before the lookup, so the lookup uses the cut name.
    const CString cut(platform::CutToUnits(name, kMaxItemTypeNameLength));
    const CTypeObj* type = manager != nullptr ? manager->FindByName(cut) : nullptr;
    if (type != nullptr) {
        SetItemType(type);
        return;
    }
    itemTypeName_ = cut;
    itemTypeId_ = -1;
    itemTypeCrc_ = Crc32OfString(WStringView(itemTypeName_), FALSE);
}

int CBaseObj::SetItemType(const CTypeObj* type)
{
    // A null type leaves the binding unchanged and returns 0.
    if (type == nullptr)
        return 0;
    itemTypeName_.assign(platform::CutToUnits(type->GetName(), kMaxItemTypeNameLength));
    itemTypeCrc_ = type->GetNameCrc();
    itemTypeId_ = type->GetId();
    return itemTypeId_;
}

void CBaseObj::SetItemTypeById(const CItemTypeMan* manager, int32_t id)
{
    // Id 0 unbinds: empty name, id -1 and CRC 0.
    if (id == 0) {
        itemTypeCrc_ = 0;
        itemTypeId_ = -1;
        itemTypeName_.clear();
        return;
    }
    // With a null manager the binding stays as it was.
    if (manager != nullptr)
        SetItemType(manager->GetAt(id));
}

void CBaseObj::CopyItemType(const CBaseObj& other)
{
    // Copies the binding as it is, without asking a manager.
    itemTypeId_ = other.itemTypeId_;
    itemTypeCrc_ = other.itemTypeCrc_;
    itemTypeName_.assign(platform::CutToUnits(other.itemTypeName_, kMaxItemTypeNameLength));
}

void CBaseObj::WritePatternFields(CByteStream& s) const
{
    // The week start is written only when non-zero, so the image holds three or four shorts.
    if (weekStart_ != 0)
        s.WriteShort(weekStart_);
    s.WriteShort(interval_).WriteShort(dayOfMonth_).WriteShort(occurrenceCount_);
}

void CBaseObj::WriteRecurrenceHashFields(CByteStream& s, const COleDateTime& seriesStart) const
{
    // A dated end counts its occurrences up to this many.
    constexpr int kHashCountLimit = 999;
    // An item that does not repeat writes zeros in the same layout as a repeating one.
    if (!(stateFlags_ & kStateRecurring)) {
        if (weekStart_ != 0)
            s.WriteShort(int16_t{0});
        s.WriteShort(int16_t{0}).WriteShort(int16_t{0}).WriteShort(int16_t{0});
        return;
    }
    if (weekStart_ != 0)
        s.WriteShort(weekStart_);
    s.WriteShort(interval_);
    const uint32_t pattern = GetPattern();
    // The day of the month counts only for monthly or yearly patterns of sub-kind 1, and is
    // written as 0 otherwise.
    const bool byDay = (pattern == kRecurMonthly || pattern == kRecurYearly) && GetSubKind() == kRecurSubKind1;
    s.WriteShort(static_cast<int16_t>(byDay ? dayOfMonth_ : 0));
    int16_t endValue = 0;
    // End type 3 means both end bits (end by count), 2 means a dated end, and 0 or 1 writes 0.
    const uint32_t endType = (recurrenceWord_ >> 24) & 3;
    if (endType == 3) {
        endValue = occurrenceCount_;
    } else if (endType == 2) {
        const int count = CountOccurrences(kHashCountLimit, GetDatePart(seriesStart), patternEnd_);
        // A dated end with 999 or more occurrences is written as 999.
        endValue = static_cast<int16_t>(count > kHashCountLimit - 1 ? kHashCountLimit : count);
    }
    s.WriteShort(endValue);
}

// Null when there is no information or it is only a CBaseExtraInfo.
CSyncExtraInfo* CBaseObj::GetSyncInfo() const { return dynamic_cast<CSyncExtraInfo*>(syncInfo_.get()); }

const CString* GetTypeObjName(const CTypeObj* type) { return type != nullptr ? &type->GetName() : nullptr; }

CNewObjContainer::CNewObjContainer(int32_t kind)
{
    // Any other kind leaves the container empty.
    if (kind == kItemKindTask)
        NewTask();
    else if (kind == kItemKindEvent)
        NewEvent();
}

std::unique_ptr<CBaseObj> CNewObjContainer::Detach()
{
    // An empty container gives kind -1, so Detach returns null and keeps nothing.
    const int32_t kind = CBaseObj::GetKindOf(item_.get());
    if (kind != kItemKindEvent && kind != kItemKindTask)
        return nullptr;
    return std::move(item_);
}
