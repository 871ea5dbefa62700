/*
 * Implements a calendar event: series fields (start, duration, location, reminder leads) plus a
 * date-sorted list of per-occurrence overrides that can replace single fields, move an occurrence
 * or mark it deleted. Accessors that take an override use its value only where its mask bit is set
 * and otherwise fall back to the series field. The walking methods merge the base item's
 * recurrence pattern with these overrides to step to the next or previous occurrence, and the
 * reminder code walks them to find due reminder times. Changing the pattern discards every
 * override, and CheckInstances removes overrides the pattern no longer yields. Records are written
 * and read in one fixed field order, and WriteHashFields builds byte images chosen by a selector,
 * whose CRC is used for change detection.
 */
#include "calendar/EventObj.h"

#include "calendar/ByteStream.h"
#include "calendar/ItemTypeMan.h"
#include "calendar/RecordFrame.h"
#include "calendar/TaskObj.h"
#include "framework/Crc32.h"
#include "framework/LogMan.h"
#include "framework/RecurrenceDates.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Size of the zero-filled block written after the head fields; reading skips it and fails with
// end-of-file if it is short.
constexpr size_t kHeadReserved = 56;
// Size of the zero-filled block written after the reminder options; reading skips it.
constexpr size_t kBodyReserved = 24;
// Fixed part of every record length in GetRecordSize, also passed to ReadRecordStart on reading.
constexpr uint32_t kRecordFixedSize = 192 + 68;
constexpr double kMinutesPerDay = 1440.0;
// A reminder lead read from a record whose magnitude in days exceeds this is marked invalid, so
// ReminderLess sorts it last.
constexpr double kMaxReminderDays = 3615897.0;
// Smallest override record: tag, length and end tag.
constexpr size_t kMinInstanceRecord = 12;
// A walk gives up after this many pattern steps without an answer.
constexpr int kWalkStepLimit = 100000;

// Returns a span as whole minutes. It nudges the day count away from zero by the tolerance before
// truncating, so a span that floating point stores just under a whole minute keeps that minute;
// half a day gives 720.
double WholeMinutes(const COleDateTimeSpan& span)
{
    const double days = span.m_span;
    return std::trunc((days < 0 ? days - kOleDateTolerance : days + kOleDateTolerance) * kMinutesPerDay);
}

// True only when a is strictly earlier and the two are not within IsSameDateTime's tolerance, so
// near-equal times count as neither before nor after.
bool Before(const COleDateTime& a, const COleDateTime& b)
{
    return OleDateToContinuous(a.m_dt) < OleDateToContinuous(b.m_dt) && !IsSameDateTime(a, b);
}

COleDateTime AddDaysTo(const COleDateTime& date, int days)
{
    COleDateTime out = date;
    AddDays(out, days);
    return out;
}

// The date's day at the time of day of another date, as their fields give it;
// marked invalid when either has none.
COleDateTime DayAtTimeOf(const COleDateTime& day, const COleDateTime& time)
{
    COleDateTime at;
    if (CombineDateAndTime(day, time, at))
        return at;
    COleDateTime failed = day;
    failed.SetStatus(COleDateTime::invalid);
    return failed;
}

}  // namespace

// Orders overrides by occurrence date, and overrides of the same date by change stamp, so the
// last-changed one sorts last.
bool InstanceLess(const CEventInstance& a, const CEventInstance& b)
{
    if (IsSameDateTime(a.GetDate(), b.GetDate()))
        return Before(a.GetChangeStamp(), b.GetChangeStamp());
    return Before(a.GetDate(), b.GetDate());
}

// A valid span sorts before any invalid one, and two invalid spans compare equal, so a stable sort
// keeps their order.
bool ReminderLess(const COleDateTimeSpan& a, const COleDateTimeSpan& b)
{
    // Spans that are not valid go last.
    if (a.GetStatus() != COleDateTimeSpan::valid)
        return false;
    if (b.GetStatus() != COleDateTimeSpan::valid)
        return true;
    return a.m_span < b.m_span;
}

// ---- construction and copying ----

CEventObj::CEventObj() : CBaseObj(kItemKindEvent) { statusCode_ = 1; }

// Delegates so the kind and the default status code are set before the record id.
CEventObj::CEventObj(uint32_t recordId) : CEventObj() { recordId_ = recordId; }

CEventObj::CEventObj(const CEventObj& other) : CEventObj() { CopyFrom(other); }

CEventObj::~CEventObj() = default;

std::unique_ptr<CBaseObj> CEventObj::Clone() const { return std::make_unique<CEventObj>(*this); }

int CEventObj::CopyFromItem(const CBaseObj* item)
{
    // Returns 0 without copying for null or for any item that is not an event.
    if (item == nullptr || item->GetKind() != kItemKindEvent)
        return 0;
    CopyFrom(static_cast<const CEventObj&>(*item));
    return 1;
}

void CEventObj::CopyFrom(const CEventObj& other)
{
    // Guards self-copy so the override list is not rebuilt from itself.
    if (&other == this)
        return;
    CBaseObj::CopyFrom(other);
    reminders_ = other.reminders_;
    start_ = other.start_;
    duration_ = other.duration_;
    showTimeAs_ = other.showTimeAs_;
    location_ = other.location_;
    // The copies are built in a separate vector and moved in only at the end, so an allocation
    // failure while copying leaves the current override list in place.
    std::vector<std::unique_ptr<CEventInstance>> copies;
    copies.reserve(other.instances_.size());
    for (const auto& instance : other.instances_)
        copies.push_back(std::make_unique<CEventInstance>(*instance));
    instances_ = std::move(copies);
}

CEventObj* CNewObjContainer::GetEvent() const { return static_cast<CEventObj*>(IsEvent()); }

CBaseObj* CNewObjContainer::NewEvent()
{
    // On allocation failure the held item is cleared and null is returned, so no earlier item
    // stays behind.
    try {
        item_ = std::make_unique<CEventObj>();
        return item_.get();
    } catch (const std::bad_alloc&) {
        item_.reset();
        return nullptr;
    }
}

void CEventObj::ResolveItemType(const CItemTypeMan* manager)
{
    // After the base binds the series type, each live override that carries its own type is bound
    // by name; a null manager or an unknown name stores the CRC of the name as an unbound type
    // instead.
    CBaseObj::ResolveItemType(manager);
    for (auto& instance : instances_) {
        if (!instance->HasMask(kMaskItemType) || instance->IsDeleted())
            continue;
        const CTypeObj* type = manager != nullptr ? manager->FindByName(instance->GetItemTypeName()) : nullptr;
        if (type != nullptr)
            instance->SetItemType(1, type);
        else
            instance->SetUnboundItemType(Crc32OfString(instance->GetItemTypeName(), FALSE));
    }
}

void CEventObj::SetRecurrenceFields(uint32_t word, int16_t weekStart, int16_t interval, int16_t dayOfMonth,
                                    int16_t occurrenceCount, const COleDateTime& patternStart,
                                    const COleDateTime& patternEnd)
{
    // Overrides are keyed by occurrence dates of the old pattern, so any pattern change discards
    // them all.
    CBaseObj::SetRecurrenceFields(word, weekStart, interval, dayOfMonth, occurrenceCount, patternStart, patternEnd);
    DeleteAllInstances();
}

void CEventObj::ClearRecurrenceFields()
{
    CBaseObj::ClearRecurrenceFields();
    DeleteAllInstances();
}

int CEventObj::GetAgeAt(const COleDateTime& date) const
{
    // Returns -1 unless the pattern is flagged as counting age; otherwise whole years from the
    // series start to the date.
    if (!(recurrenceWord_ & kRecurCountsAge))
        return -1;
    return GetWholeYearsBetween(start_, date);
}

// ---- accessors ----

const CString& CEventObj::GetSubject(const CEventInstance* i) const
{
    // Each accessor of this kind returns the series value for a null override or one whose mask
    // lacks the field's bit.
    return i != nullptr && i->HasMask(kMaskSubject) ? i->GetSubject() : subject_;
}

const CString& CEventObj::GetDescription(const CEventInstance* i) const
{
    return i != nullptr && i->HasMask(kMaskDescription) ? i->GetDescription() : description_;
}

const CString& CEventObj::GetLocation(const CEventInstance* i) const
{
    return i != nullptr && i->HasMask(kMaskLocation) ? i->GetLocation() : location_;
}

const CString& CEventObj::GetItemTypeName(const CEventInstance* i) const
{
    return i != nullptr && i->HasMask(kMaskItemType) ? i->GetItemTypeName() : itemTypeName_;
}

int32_t CEventObj::GetItemTypeId(const CEventInstance* i) const
{
    return i != nullptr && i->HasMask(kMaskItemType) ? i->GetItemTypeId() : itemTypeId_;
}

uint32_t CEventObj::GetItemTypeCrc(const CEventInstance* i) const
{
    return i != nullptr && i->HasMask(kMaskItemType) ? i->GetItemTypeCrc() : itemTypeCrc_;
}

uint8_t CEventObj::GetStateByte(const CEventInstance* i) const
{
    return i != nullptr && i->HasMask(kMaskStateByte) ? i->GetStateByte() : stateByte_;
}

uint8_t CEventObj::GetStatusCode(const CEventInstance* i) const
{
    return i != nullptr && i->HasMask(kMaskStatusCode) ? i->GetStatusCode() : statusCode_;
}

uint8_t CEventObj::GetShowTimeAs(const CEventInstance* i) const
{
    return i != nullptr && i->HasMask(kMaskShowTimeAs) ? i->GetShowTimeAs() : showTimeAs_;
}

// The location is cut to kMaxLocationLength units before it is stored.
void CEventObj::SetLocation(WStringView text) { location_.assign(platform::CutToUnits(text, kMaxLocationLength)); }

COleDateTimeSpan CEventObj::GetFirstReminder() const
{
    // With no reminder leads, a zero span is returned rather than an invalid one.
    return reminders_.empty() ? COleDateTimeSpan(0.0) : reminders_.front();
}

void CEventObj::SetReminders(const ReminderList& list)
{
    if (&list != &reminders_)
        reminders_ = list;
}

void CEventObj::SetReminder(int on, const ReminderList* list)
{
    // Turning reminders on only sets the flag, while turning them off goes through ClearReminder;
    // a given list replaces the leads in either case.
    if (on)
        stateFlags_ |= kStateReminder;
    else
        ClearReminder();
    if (list != nullptr)
        SetReminders(*list);
}

void CEventObj::ApplyInstanceItemType(const CBaseObj& source, const CEventInstance* instance)
{
    // Takes the override's item type, with the name cut to kMaxItemTypeNameLength, when it carries
    // one; otherwise copies the whole item type from the source item.
    if (instance != nullptr && instance->HasMask(kMaskItemType)) {
        itemTypeId_ = instance->GetItemTypeId();
        itemTypeCrc_ = instance->GetItemTypeCrc();
        itemTypeName_.assign(platform::CutToUnits(instance->GetItemTypeName(), kMaxItemTypeNameLength));
    } else {
        CopyItemType(source);
    }
}

// ---- overrides ----

CEventInstance* CEventObj::GetInstance(int index) const
{
    if (index < 0 || index >= GetInstanceCount())
        return nullptr;
    return instances_[static_cast<size_t>(index)].get();
}

CEventInstance* CEventObj::FindInstance(const COleDateTime& date, int* index) const
{
    // Binary search that needs instances_ sorted by date. Both ends are tested first, then lo and
    // hi close in while the match, if any, lies strictly between them. For dates 1, 3, 5, 7 and a
    // search for 5: neither end matches, mid 1 holds 3, which is earlier, so lo becomes 1; mid 2
    // holds 5 and is returned. The index is written only when a match is found.
    if (instances_.empty())
        return nullptr;
    auto found = [&](int i) {
        if (index != nullptr)
            *index = i;
        return instances_[static_cast<size_t>(i)].get();
    };
    int lo = 0;
    int hi = GetInstanceCount() - 1;
    if (IsSameDateTime(instances_[0]->GetDate(), date))
        return found(0);
    if (IsSameDateTime(instances_[static_cast<size_t>(hi)]->GetDate(), date))
        return found(hi);
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        const COleDateTime& at = instances_[static_cast<size_t>(mid)]->GetDate();
        if (IsSameDateTime(at, date))
            return found(mid);
        // An invalid date on either side moves hi down, so invalid dates are treated as later than
        // every valid one.
        if (at.GetStatus() == COleDateTime::valid && date.GetStatus() == COleDateTime::valid && Before(at, date))
            lo = mid;
        else
            hi = mid;
    }
    return nullptr;
}

// Fills the caller's template with the date, the series time of day on that date, the series
// duration and the show-as value, then inserts a copy. It returns the new index, or -1 on
// allocation failure.
int CEventObj::InsertInstance(const COleDateTime& date, CEventInstance& templ)
{
    try {
        templ.SetDate(date);
        templ.SetStart(DayAtTimeOf(date, start_));
        templ.SetDuration(duration_);
        templ.SetShowTimeAs(templ.HasMask(kMaskShowTimeAs), showTimeAs_);
        size_t place = instances_.size();
        // The copy goes before the first override with a later date, so date order holds and a new
        // override of an existing date lands after the old ones; an invalid date is appended at
        // the end.
        for (size_t i = 0; i < instances_.size(); ++i) {
            const COleDateTime& at = instances_[i]->GetDate();
            if (at.GetStatus() == COleDateTime::valid && date.GetStatus() == COleDateTime::valid && Before(date, at)) {
                place = i;
                break;
            }
        }
        auto copy = std::make_unique<CEventInstance>(templ);
        instances_.insert(instances_.begin() + static_cast<std::ptrdiff_t>(place), std::move(copy));
        return static_cast<int>(place);
    } catch (const std::bad_alloc&) {
        LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
        return -1;
    }
}

CEventInstance* CEventObj::FindOrAddInstance(const COleDateTime& date, int create)
{
    CEventInstance* found = FindInstance(date);
    // Returns an existing override, or null when none exists and create is zero.
    if (found != nullptr || !create)
        return found;
    try {
        CEventInstance templ;
        // A failed insert returns -1, which GetInstance turns into null.
        return GetInstance(InsertInstance(date, templ));
    } catch (const std::bad_alloc&) {
        LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
        return nullptr;
    }
}

void CEventObj::RemoveInstance(const COleDateTime& date)
{
    int index = -1;
    if (FindInstance(date, &index) != nullptr)
        instances_.erase(instances_.begin() + index);
}

void CEventObj::RemoveInstanceAt(int index)
{
    // Indices out of range are ignored.
    if (index >= 0 && index < GetInstanceCount())
        instances_.erase(instances_.begin() + index);
}

void CEventObj::SortInstances()
{
    // A stable sort keeps overrides with equal date and stamp in their current order.
    std::stable_sort(instances_.begin(), instances_.end(),
                     [](const auto& a, const auto& b) { return InstanceLess(*a, *b); });
}

void CEventObj::SortReminders() { std::stable_sort(reminders_.begin(), reminders_.end(), ReminderLess); }

void CEventObj::ResetReminderState()
{
    // Besides the pending reminder, the occurrence pair and this bit are cleared; the reminder
    // time restarts at now when reminders are on and at zero otherwise.
    stateFlags_ &= ~0x2000u;
    if (stateFlags_ & kStatePendingReminder)
        ClearPendingReminder();
    SetReminderOccurrencePair(COleDateTime(0.0), COleDateTime(0.0));
    SetReminderTime((stateFlags_ & kStateReminder) ? GetCurrentDateTime() : COleDateTime(0.0));
}

int CEventObj::CheckInstances(std::vector<COleDateTime>* dates)
{
    int removed = 0;
    bool resetReminder = false;
    // Records the dropped date, logs it with the subject (and the deleted flag when asked), notes
    // whether it was the remembered reminder occurrence, then erases it.
    auto drop = [&](size_t i, bool withFlag) {
        const CEventInstance& instance = *instances_[i];
        if (dates != nullptr)
            dates->push_back(instance.GetDate());
        if (IsSameDateTime(instance.GetDate(), GetReminderOccurrenceSecond()))
            resetReminder = true;
        WString text = FormatDateForLog(instance.GetDate()) + u" ";
        if (withFlag)
            text += instance.IsDeleted() ? u"1 " : u"0 ";
        text += GetSubject(&instance);
        LOG_MESSAGE(text, LOG_LEVEL_ERROR);
        instances_.erase(instances_.begin() + static_cast<std::ptrdiff_t>(i));
        ++removed;
    };
    // Walks from the back so erasing an entry does not shift the ones still to be visited.
    for (size_t i = instances_.size(); i-- > 0;) {
        if (!IsOccurrenceDate(instances_[i]->GetDate()))
            drop(i, false);
    }
    // Of overrides of one date only the one changed last stays: the list is
    // sorted by date and stamp, so that is the last of each run.
    SortInstances();
    // For stamps 1 and 2 on date A followed by date B: at i = 2, A and B differ; at i = 1, both
    // entries are A, so the stamp-1 override is dropped and the stamp-2 one stays. Runs of three
    // are handled because the comparison then moves to the survivor.
    for (size_t i = instances_.size(); i-- > 1;) {
        if (IsSameDateTime(instances_[i - 1]->GetDate(), instances_[i]->GetDate()))
            drop(i - 1, true);
    }
    // The reminder state is reset only when a dropped override was the remembered occurrence.
    if (resetReminder) {
        if (stateFlags_ & kStatePendingReminder)
            ClearPendingReminder();
        SetReminderOccurrencePair(COleDateTime(0.0), COleDateTime(0.0));
    }
    return removed;
}

int CEventObj::DeleteOccurrence(const COleDateTime& date)
{
    // Creates an override when none exists; returns -1 if that fails.
    CEventInstance* instance = FindOrAddInstance(date, 1);
    if (instance == nullptr) {
        LOG_ERROR(E_INVALID_VALUE);
        return -1;
    }
    instance->SetDate(date);
    instance->SetDeleted(true);
    // Stamping now makes this the last-changed override of its date, so it survives
    // CheckInstances.
    instance->SetChangeStamp(GetCurrentDateTime());
    // A series that ends on a date loses this occurrence only, as any other series.
    if (IsSameDateTime(date, GetReminderOccurrenceSecond()))
        ResetReminderState();
    return 1;
}

// ---- walking ----

COleDateTime CEventObj::OccurrenceStart(const COleDateTime& date, const CEventInstance* instance) const
{
    // A moved or edited occurrence starts at the override's own start; otherwise at the series
    // time of day on the date.
    return instance != nullptr ? instance->GetStart() : DayAtTimeOf(date, start_);
}

void CEventObj::GetOccurrenceTimes(const COleDateTime& date, COleDateTime& start, COleDateTime& end) const
{
    const CEventInstance* instance = FindInstance(date);
    start = OccurrenceStart(date, instance);
    // The end uses the override's duration when there is one, else the series duration.
    end = start + (instance != nullptr ? instance->GetDuration() : duration_);
}

COleDateTime CEventObj::PatternOnOrAfter(const COleDateTime& date) const
{
    const COleDateTime found = GetOccurrenceOnOrAfter(date);
    // A pattern with an end date yields the no-next sentinel for any occurrence past that end.
    if ((recurrenceWord_ & kRecurHasEnd) && Before(patternEnd_, found))
        return NoNextOccurrence();
    return found;
}

int CEventObj::PatternNext(const COleDateTime& date, COleDateTime& out) const
{
    COleDateTime next;
    // Succeeds only for an occurrence strictly after the date and before the no-next sentinel.
    if (!GetNextOccurrenceInRange(date, next) || !Before(date, next) || !Before(next, NoNextOccurrence()))
        return 0;
    out = next;
    return 1;
}

int CEventObj::PatternPrevious(const COleDateTime& date, COleDateTime& out) const
{
    COleDateTime previous;
    // Succeeds only for an occurrence strictly before the date.
    if (!FindPreviousOccurrence(date, previous) || !Before(previous, date))
        return 0;
    out = previous;
    return 1;
}

// Moves the cursor to the next (forward) or previous occurrence, counted by start time. The
// position is the reference for a cleared cursor, otherwise the start of the cursor's occurrence.
// The nearest acceptable pattern occurrence is found first, then any live override whose start
// falls between the position and it takes precedence. Returns 0 for a series that does not recur
// or when nothing is found.
int CEventObj::Walk(const COleDateTime& reference, OccurrenceCursor& cursor, int skip, bool forward) const
{
    if (!(stateFlags_ & kStateRecurring))
        return 0;
    const COleDateTime position = cursor.cleared ? reference : OccurrenceStart(cursor.date, cursor.instance);
    const CEventInstance* own = cursor.cleared ? nullptr : cursor.instance;
    // A pattern occurrence qualifies when it lies on the walk's side of the position, is not the
    // cursor's own date, is strictly past the start of the cursor's own override, and has no
    // override, since overrides are judged by their own start in the loop below.
    auto acceptable = [&](const COleDateTime& date, const COleDateTime& start) {
        if (forward ? Before(start, position) : Before(position, start))
            return false;
        if (!cursor.cleared && IsSameDateTime(date, cursor.date))
            return false;
        if (own != nullptr && (forward ? !Before(own->GetStart(), start) : !Before(start, own->GetStart())))
            return false;
        return FindInstance(date) == nullptr;
    };
    // The pattern occurrence, from the day of the position on.
    bool havePattern = false;
    COleDateTime patternDate;
    // When no pattern occurrence is found, this sentinel bounds the override range, so any
    // override past the position can still be chosen.
    COleDateTime patternStart = forward ? NoNextOccurrence() : NoPreviousOccurrence();
    COleDateTime date = PatternOnOrAfter(GetDatePart(position));
    bool exists = Before(date, NoNextOccurrence());
    if (!forward) {
        // Back from the first occurrence that does not start before the position.
        if (!exists || Before(position, DayAtTimeOf(date, start_))) {
            COleDateTime previous;
            exists = exists ? PatternPrevious(date, previous) != 0
                            : PatternPrevious(AddDaysTo(GetDatePart(position), 1), previous) != 0;
            if (exists)
                date = previous;
        }
    }
    bool skipped = false;
    for (int step = 0; exists && step < kWalkStepLimit; ++step) {
        const COleDateTime start = DayAtTimeOf(date, start_);
        if (acceptable(date, start)) {
            // A non-zero skip passes over the first acceptable pattern occurrence only; overrides
            // are never skipped.
            if (skip && !skipped) {
                skipped = true;
            } else {
                havePattern = true;
                patternDate = date;
                patternStart = start;
                break;
            }
        }
        COleDateTime other;
        exists = forward ? PatternNext(date, other) != 0 : PatternPrevious(date, other) != 0;
        date = other;
    }
    // An override that moved between the position and that occurrence wins.
    CEventInstance* best = nullptr;
    for (const auto& instance : instances_) {
        // Deleted overrides and the cursor's own occurrence are never chosen.
        if (instance->IsDeleted() || instance.get() == own)
            continue;
        if (!cursor.cleared && IsSameDateTime(instance->GetDate(), cursor.date))
            continue;
        const COleDateTime& start = instance->GetStart();
        // Forward, an override counts when its start is at or after the position and before the
        // pattern occurrence's start; backward, when its start is at or before the position and
        // not before it.
        const bool inside = forward ? !Before(start, position) && Before(start, patternStart)
                                    : !Before(position, start) && !Before(start, patternStart);
        if (!inside)
            continue;
        if (best == nullptr) {
            best = instance.get();
            continue;
        }
        const COleDateTime& bestStart = best->GetStart();
        // Among overrides with equal starts, forward prefers the earlier date and backward the
        // later one.
        if (IsSameDateTime(start, bestStart)) {
            if (forward ? Before(instance->GetDate(), best->GetDate()) : Before(best->GetDate(), instance->GetDate()))
                best = instance.get();
        } else if (forward ? Before(start, bestStart) : Before(bestStart, start)) {
            best = instance.get();
        }
    }
    if (best != nullptr) {
        cursor.date = best->GetDate();
        cursor.instance = best;
        cursor.cleared = false;
        return 1;
    }
    if (!havePattern)
        return 0;
    cursor.date = patternDate;
    cursor.instance = nullptr;
    cursor.cleared = false;
    return 1;
}

int CEventObj::NextOccurrence(const COleDateTime& reference, OccurrenceCursor& cursor, int skip) const
{
    return Walk(reference, cursor, skip, true);
}

int CEventObj::PreviousOccurrence(const COleDateTime& reference, OccurrenceCursor& cursor) const
{
    return Walk(reference, cursor, 0, false);
}

// Steps through pattern dates strictly after the date, passing over deleted overrides unless any
// is non-zero; the cursor receives the override, which may be null.
int CEventObj::NextShownOccurrence(const COleDateTime& date, OccurrenceCursor& cursor, int any) const
{
    COleDateTime at = date;
    for (int step = 0; step < kWalkStepLimit; ++step) {
        COleDateTime next;
        if (!PatternNext(at, next))
            return 0;
        CEventInstance* instance = FindInstance(next);
        if (any || instance == nullptr || !instance->IsDeleted()) {
            cursor.date = next;
            cursor.instance = instance;
            cursor.cleared = false;
            return 1;
        }
        at = next;
    }
    return 0;
}

int CEventObj::PreviousShownOccurrence(const COleDateTime& date, OccurrenceCursor& cursor, int any) const
{
    COleDateTime at = date;
    for (int step = 0; step < kWalkStepLimit; ++step) {
        COleDateTime previous;
        if (!PatternPrevious(at, previous))
            return 0;
        CEventInstance* instance = FindInstance(previous);
        if (any || instance == nullptr || !instance->IsDeleted()) {
            cursor.date = previous;
            cursor.instance = instance;
            cursor.cleared = false;
            return 1;
        }
        at = previous;
    }
    return 0;
}

int CEventObj::FindOccurrenceAround(const COleDateTime& date, int flag, OccurrenceCursor& cursor) const
{
    OccurrenceCursor previous;
    // With no earlier shown occurrence, the next one is the answer.
    if (!PreviousShownOccurrence(date, previous, 0))
        return NextShownOccurrence(date, cursor, 0);
    COleDateTime start;
    COleDateTime end;
    GetOccurrenceTimes(previous.date, start, end);
    // The earlier occurrence is chosen while its end has not passed the date, so an occurrence
    // still running is preferred.
    if (!Before(end, date)) {
        cursor = previous;
        return 1;
    }
    if (NextShownOccurrence(date, cursor, 0))
        return 1;
    // With nothing after, the earlier occurrence is left in the cursor, but success is reported
    // only when flag is zero.
    cursor = previous;
    return flag == 0 ? 1 : 0;
}

int CEventObj::IsOccurrenceShown(const COleDateTime& date, const COleDateTime& limit, int any) const
{
    const CEventInstance* instance = FindInstance(date);
    // An occurrence without an override or not deleted counts as shown, as does any occurrence
    // when any is non-zero.
    if (instance == nullptr || any || !instance->IsDeleted())
        return 1;
    OccurrenceCursor next;
    // A deleted occurrence counts only when the next shown one's date is not after the limit.
    return NextShownOccurrence(date, next, 0) && !Before(limit, next.date) ? 1 : 0;
}

// ---- reminders ----

COleDateTime CEventObj::ReminderTimeForOccurrence(const COleDateTime& start, const COleDateTime& limit) const
{
    // Tries each lead in list order while the stored reminder time is valid. The first time
    // strictly after it and not after the limit is returned; times past the limit are remembered,
    // and the first time not after the stored one stops the scan. For a start of 10:00, leads of
    // 15 and 5 minutes, a stored time of 9:00 and a limit of 9:30, both 9:45 and 9:55 pass the
    // limit, so 9:55 is returned. With no leads the result is a zero date.
    COleDateTime remembered(0.0);
    COleDateTime t(0.0);
    for (const auto& lead : reminders_) {
        t = start - lead;
        if (GetReminderTime().GetStatus() != COleDateTime::valid)
            break;
        if (!Before(t, GetReminderTime()) && !IsSameDateTime(t, GetReminderTime())) {
            if (!Before(limit, t))
                return t;
            remembered = t;
            continue;
        }
        break;
    }
    return remembered.m_dt != 0.0 ? remembered : t;
}

int CEventObj::GetNextReminderTime(int mode, const COleDateTime& reference, COleDateTime* occurrence,
                                   COleDateTime* reminder)
{
    // Deleted events and events with reminders turned off have no reminder time.
    if (IsDeleted() || !(stateFlags_ & kStateReminder))
        return 0;
    auto report = [&](const COleDateTime& date, const COleDateTime& time) {
        if (occurrence != nullptr)
            *occurrence = date;
        if (reminder != nullptr)
            *reminder = time;
        return 1;
    };
    const bool recurring = (stateFlags_ & kStateRecurring) != 0;
    // A pending reminder is used unless its occurrence has been deleted. Mode 1 takes it outright,
    // mode 0 only when it is not after the reference, and mode 2 only when it is not before the
    // reference; failing that, only recurring mode 2 goes on searching.
    if (stateFlags_ & kStatePendingReminder) {
        const CEventInstance* pendingInstance = recurring ? FindInstance(GetPendingReminderDate()) : nullptr;
        if (pendingInstance == nullptr || !pendingInstance->IsDeleted()) {
            if (mode == 1 || (mode == 0 && !Before(reference, GetPendingReminderTime())) ||
                (mode == 2 && !Before(GetPendingReminderTime(), reference)))
                return report(GetPendingReminderDate(), GetPendingReminderTime());
            if (mode != 2 || !recurring)
                return 0;
        }
    }
    const COleDateTime now = GetCurrentDateTime();
    if (!recurring) {
        // A single event reports its start day; mode 0 rejects a reminder after the reference and
        // mode 2 one before it.
        const COleDateTime time = ReminderTimeForOccurrence(start_, now);
        if ((mode == 0 && Before(reference, time)) || (mode == 2 && Before(time, reference)))
            return 0;
        return report(GetDatePart(start_), time);
    }
    OccurrenceCursor cursor;
    if (mode == 2) {
        // Mode 2 walks forward from the reference to the first occurrence whose reminder time is
        // after the stored reminder time and not before the reference.
        for (int step = 0; step < kWalkStepLimit && NextOccurrence(reference, cursor, 0); ++step) {
            const COleDateTime time = ReminderTimeForOccurrence(OccurrenceStart(cursor.date, cursor.instance), now);
            if (!Before(GetReminderTime(), time) || Before(time, reference))
                continue;
            return report(cursor.date, time);
        }
        return 0;
    }
    // Modes 0 and 1: the latest reminder at or before the reference; mode 1
    // falls back to the first one after it.
    OccurrenceCursor first;
    COleDateTime firstTime;
    for (int step = 0; step < kWalkStepLimit && NextOccurrence(reference, cursor, 0); ++step) {
        const COleDateTime time = ReminderTimeForOccurrence(OccurrenceStart(cursor.date, cursor.instance), now);
        // Reminder times at or before the stored reminder time have already fired and are passed
        // over.
        if (!Before(GetReminderTime(), time))
            continue;
        if (!Before(reference, time))
            return report(cursor.date, time);
        // The first reminder after the reference is kept for mode 1's fallback and ends the
        // forward walk.
        if (first.cleared)
            first = cursor, firstTime = time;
        break;
    }
    OccurrenceCursor back;
    for (int step = 0; step < kWalkStepLimit && PreviousOccurrence(reference, back); ++step) {
        const COleDateTime time = ReminderTimeForOccurrence(OccurrenceStart(back.date, back.instance), now);
        // Walking backward, the first reminder that has already fired ends the search.
        if (!Before(GetReminderTime(), time))
            break;
        if (!Before(reference, time))
            return report(back.date, time);
    }
    if (mode == 1 && !first.cleared)
        return report(first.date, firstTime);
    return 0;
}

// ---- series end ----

int CEventObj::EndRecurrenceBefore(const COleDateTime& date)
{
    // The series is made to end the day before the date. It refuses when the pattern start is
    // invalid or not strictly before that new end, or when the first occurrence is deleted and no
    // shown occurrence remains on or before the new end, so the series never ends with nothing
    // shown. For a date on day 10, the new end is day 9.
    const COleDateTime newEnd = AddDaysTo(date, -1);
    if (patternStart_.GetStatus() != COleDateTime::valid || !Before(patternStart_, newEnd))
        return 0;
    const CEventInstance* first = FindInstance(patternStart_);
    if (first != nullptr && first->IsDeleted()) {
        OccurrenceCursor shown;
        if (!NextShownOccurrence(patternStart_, shown, 0) || Before(newEnd, shown.date))
            return 0;
    }
    COleDateTime end = newEnd;
    end.SetStatus(COleDateTime::valid);
    // The end becomes a date rather than a count; the base setter is called directly because this
    // class's version would delete every override.
    const uint32_t word = (recurrenceWord_ & ~kRecurEndByCount) | kRecurHasEnd;
    CBaseObj::SetRecurrenceFields(word, weekStart_, interval_, dayOfMonth_, occurrenceCount_, patternStart_, end);
    // Overrides past the new end are removed here.
    CheckInstances(nullptr);
    if (IsSameDateTime(date, GetReminderOccurrenceSecond()))
        ResetReminderState();
    return 1;
}

// ---- record ----

uint32_t CEventObj::GetRecordSize(uint32_t& head) const
{
    // Adds the fixed part, 8 bytes per reminder lead, each override's own size and 2 bytes per
    // stored character, then pads. Two leads, no overrides and 10 characters give 260 + 16 + 20 =
    // 296 before padding.
    head = kItemRecordHeadLength;
    size_t instanceBytes = 0;
    for (const auto& instance : instances_)
        instanceBytes += instance->GetRecordSize();
    const RareFields& rare = Rare();
    const size_t chars = StoredTextLength(rare.reminderOptions.text) + StoredTextLength(subject_) +
                         StoredTextLength(location_) + StoredTextLength(description_) +
                         StoredTextLength(itemTypeName_) + StoredTextLength(rare.tags) + StoredTextLength(idText_);
    return PaddedItemRecordLength(kRecordFixedSize + 8 * reminders_.size() + instanceBytes + 2 * chars);
}

void CEventObj::WriteRecord(CByteStream& s)
{
    uint32_t head = 0;
    const uint32_t length = GetRecordSize(head);
    // The size is reserved before writing, so the length fields below match what follows.
    s.Reserve(length, true);
    SYSTEMTIME st;
    // The start is rounded through a system-time conversion before it is written, which also
    // changes the member; a failed conversion marks it invalid.
    if (start_.GetStatus() == COleDateTime::valid && start_.GetAsSystemTime(st))
        start_ = COleDateTime(st);
    else
        start_.SetStatus(COleDateTime::invalid);
    const uint8_t zeros[kHeadReserved] = {};
    const RareFields& rare = Rare();
    s.WriteInt(kEventRecordTag).WriteInt(length).WriteInt(head);
    // The deleted flag is never written to a record.
    s.WriteInt(checkValue_).WriteInt(stateFlags_ & ~kStateDeleted);
    s.WriteDate(start_).WriteSpan(duration_);
    s.WriteByte(stateByte_).WriteByte(statusCode_).WriteByte(thirdByte_).WriteByte(showTimeAs_);
    s.WriteInt(recurrenceWord_).WriteShort(weekStart_).WriteShort(interval_).WriteShort(dayOfMonth_);
    s.WriteShort(occurrenceCount_).WriteDate(patternEnd_);
    // The double written here is the 8 bytes that ReadHeadFields skips.
    s.WriteInt(static_cast<uint32_t>(instances_.size())).WriteDouble(0.0);
    s.WriteSpan(reminderSpan_).WriteDate(rare.pendingReminderTime).WriteDate(rare.pendingReminderDate);
    s.WriteDate(reminderTime_).WriteInt(itemTypeCrc_);
    s.Write(zeros, kHeadReserved);
    // The tag and length are repeated after the head block; ReadItemRecordRepeat reads this pair
    // back.
    s.WriteInt(kEventRecordTag).WriteInt(length);
    s.WriteDate(created_).WriteDate(modified_);
    s.WriteInt(static_cast<uint32_t>(reminders_.size()));
    for (const auto& lead : reminders_)
        s.WriteSpan(lead);
    // Each override writes its own record; ReadRecord reads them back in the same order.
    for (const auto& instance : instances_)
        instance->WriteRecord(s);
    const ReminderOptions& options = rare.reminderOptions;
    s.WriteShort(options.word).WriteByte(options.byte1).WriteByte(options.byte2);
    s.WriteString(options.text);
    s.WriteInt(options.value1).WriteInt(options.value2);
    s.Write(zeros, kBodyReserved);
    s.WriteString(subject_).WriteString(location_).WriteString(description_).WriteString(itemTypeName_);
    s.WriteString(rare.tags).WriteString(idText_);
    // Every field above must keep the same order and width as ReadHeadFields and ReadRecord.
    WriteItemRecordEnd(s, kEventRecordEndTag);
}

void CEventObj::ReadHeadFields(CByteStream& s, uint32_t& instanceCount)
{
    uint8_t third = 0;
    s.ReadInt(checkValue_).ReadInt(stateFlags_);
    s.ReadDate(start_).ReadSpan(duration_);
    // Read values are forced valid, then the start goes through the same system-time rounding as
    // on writing, and a negative duration becomes zero.
    start_.SetStatus(COleDateTime::valid);
    duration_.SetStatus(COleDateTimeSpan::valid);
    SYSTEMTIME st;
    if (start_.GetAsSystemTime(st))
        start_ = COleDateTime(st);
    else
        start_.SetStatus(COleDateTime::invalid);
    if (WholeMinutes(duration_) < 0)
        duration_ = COleDateTimeSpan(0.0);
    s.ReadByte(stateByte_).ReadByte(statusCode_).ReadByte(third).ReadByte(showTimeAs_);
    SetThirdByte(third);
    s.ReadInt(recurrenceWord_).ReadShort(weekStart_).ReadShort(interval_).ReadShort(dayOfMonth_);
    s.ReadShort(occurrenceCount_).ReadDate(patternEnd_);
    // The pattern start is not stored; it is taken from the day of the start.
    patternStart_ = GetDatePart(start_);
    s.ReadInt(instanceCount);
    s.Skip(8);
    s.ReadSpan(reminderSpan_);
    ChangeRare([&](RareFields& rare) { s.ReadDate(rare.pendingReminderTime).ReadDate(rare.pendingReminderDate); });
    s.ReadDate(reminderTime_);
    s.ReadInt(itemTypeCrc_);
    if (s.Skip(kHeadReserved) != kHeadReserved)
        FailRecord(CArchiveException::endOfFile);
}

// Reads a full record. Counts are checked against the bytes left in the record before anything is
// allocated, and lists are built in locals before they replace the members.
void CEventObj::ReadRecord(CByteStream& s)
{
    const RecordFrame frame = ReadRecordStart(s, kEventRecordTag, kRecordFixedSize);
    uint32_t head = 0;
    s.ReadInt(head);
    uint32_t instanceCount = 0;
    ReadHeadFields(s, instanceCount);
    ReadItemRecordRepeat(s, kEventRecordTag, frame.length);
    s.ReadDate(created_).ReadDate(modified_);
    created_.SetStatus(COleDateTime::valid);
    modified_.SetStatus(COleDateTime::valid);
    const size_t end = frame.base + frame.length;
    auto left = [&] { return s.GetPosition() <= end ? end - s.GetPosition() : 0; };
    uint32_t reminderCount = 0;
    s.ReadInt(reminderCount);
    // Each lead takes 8 bytes, so 100 bytes left allow at most 12 leads.
    if (reminderCount > left() / 8)
        FailRecord(CArchiveException::genericException);
    ReminderList reminders(reminderCount);
    for (auto& lead : reminders) {
        s.ReadSpan(lead);
        lead.SetStatus(std::fabs(lead.m_span) > kMaxReminderDays ? COleDateTimeSpan::invalid : COleDateTimeSpan::valid);
    }
    reminders_ = std::move(reminders);
    // Each override needs at least kMinInstanceRecord bytes, which bounds the count against the
    // remaining length.
    if (instanceCount > left() / kMinInstanceRecord)
        FailRecord(CArchiveException::genericException);
    std::vector<std::unique_ptr<CEventInstance>> instances;
    instances.reserve(instanceCount);
    for (uint32_t i = 0; i < instanceCount; ++i) {
        auto instance = std::make_unique<CEventInstance>();
        instance->ReadRecord(s);
        // An override that runs past the record's end is treated as damage.
        if (s.GetPosition() > end)
            FailRecord(CArchiveException::genericException);
        instances.push_back(std::move(instance));
    }
    instances_ = std::move(instances);
    ChangeRare([&](RareFields& rare) {
        ReminderOptions& options = rare.reminderOptions;
        s.ReadShort(options.word).ReadByte(options.byte1).ReadByte(options.byte2);
        s.ReadString(options.text);
        s.ReadInt(options.value1).ReadInt(options.value2);
    });
    s.Skip(kBodyReserved);
    s.ReadString(subject_).ReadString(location_).ReadString(description_).ReadString(itemTypeName_);
    ChangeRare([&](RareFields& rare) { s.ReadString(rare.tags); });
    s.ReadString(idText_);
    // The fields must lie inside the record: a length shorter than them is damage.
    ReadRecordEnd(s, frame, kEventRecordEndTag);
}

// Reads only the head fields; overrides stay unread, and that is recorded in the change flags
// whenever the head counts any.
void CEventObj::ReadRecordHead(CByteStream& s)
{
    ReadItemHeadFrame(s, kEventRecordTag);
    uint32_t instanceCount = 0;
    ReadHeadFields(s, instanceCount);
    if (instanceCount > 0)
        changeFlags_ |= kChangeOverridesNotLoaded;
}

// ---- change-detection images ----

size_t CEventObj::GetHashSize(int selector) const
{
    // The size is found by writing the image into a scratch stream.
    CByteStream scratch;
    WriteHashFields(scratch, selector);
    return scratch.GetLength();
}

void CEventObj::WriteHashFields(CByteStream& s, int selector) const
{
    // Selector 100 writes nothing, so GetContentHash gives 0 for it. Durations and leads are
    // written as whole minutes, so floating noise below a minute does not change the image.
    if (selector == 100)
        return;
    const uint32_t wordWithoutAge = recurrenceWord_ & ~kRecurCountsAge;
    const double minutes = WholeMinutes(duration_);
    auto texts = [&](bool all) {
        s.WriteString(subject_).WriteString(location_).WriteString(description_);
        if (all)
            s.WriteString(itemTypeName_).WriteString(GetTags());
    };
    s.WriteInt(kEventRecordTag);
    switch (selector) {
    // Selector 0 covers only the start and the subject.
    case 0: s.WriteDate(start_).WriteString(subject_); break;
    case 1:
        s.WriteDate(start_).WriteDouble(minutes).WriteInt(recurrenceWord_);
        WritePatternFields(s);
        s.WriteDate(patternEnd_);
        texts(true);
        break;
    case 2:
        // Selector 2 uses only the day of the start and leaves out the duration.
        s.WriteDate(GetDatePart(start_)).WriteInt(recurrenceWord_);
        WritePatternFields(s);
        s.WriteDate(patternEnd_);
        texts(true);
        break;
    case 101:
    case 102:
        // Selectors 101 and 102 leave out the age bit of the recurrence word; only 101 adds
        // subject, location and description.
        s.WriteDate(start_).WriteDouble(minutes).WriteInt(wordWithoutAge);
        WritePatternFields(s);
        s.WriteDate(patternEnd_);
        if (selector == 101)
            texts(false);
        break;
    case 103: {
        // Selector 103 covers only the reminder flag and, when it is on, the leads in minutes.
        const uint32_t on = stateFlags_ & kStateReminder;
        s.WriteInt(on);
        if (on) {
            s.WriteInt(static_cast<uint32_t>(reminders_.size()));
            for (const auto& lead : reminders_)
                s.WriteDouble(WholeMinutes(lead));
        } else {
            s.WriteDouble(0.0);
        }
        break;
    }
    case 104:
    case 105: {
        s.WriteDate(start_).WriteDouble(minutes).WriteInt(wordWithoutAge);
        WriteRecurrenceHashFields(s, start_);
        s.WriteDouble(0.0);
        CString subject = subject_;
        CString location = location_;
        // Selectors 104 and 105 compare subject and location without regard to case; 105 also adds
        // each override's deleted flag and start.
        MakeLowerCase(subject);
        MakeLowerCase(location);
        s.WriteString(subject).WriteString(location);
        if (selector == 105) {
            for (const auto& instance : instances_)
                s.WriteByte(instance->IsDeleted() ? 1 : 0).WriteDate(instance->GetStart());
        }
        break;
    }
    default:
        // Any other selector adds the creation date to the full field set.
        s.WriteDate(created_).WriteDate(start_).WriteDouble(minutes).WriteInt(recurrenceWord_);
        WritePatternFields(s);
        s.WriteDate(patternEnd_);
        texts(true);
        break;
    }
}

uint32_t CEventObj::GetContentHash(int selector) const
{
    try {
        CByteStream s;
        WriteHashFields(s, selector);
        // An empty image gives 0 rather than the CRC of nothing; an allocation failure also gives
        // 0.
        return s.GetLength() == 0 ? 0 : ComputeCrc32(s.GetData(), s.GetLength());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
