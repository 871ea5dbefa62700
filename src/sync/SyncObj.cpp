/*
 * Holds one pair's item, Google id and sync bytes, along with helpers the rules apply to it.
 * SetGoogleId advances a counter that an index hands in through WatchGoogleId, so the index learns
 * its positions may be stale. CheckRecurrenceRangeEnd walks a series occurrence by occurrence
 * until one touches the usable span.
 */
#include "sync/SyncObj.h"

#include "calendar/EventObj.h"
#include "calendar/TaskObj.h"
#include "framework/SupportTime.h"
#include "sync/RunClock.h"

namespace {

// The span of dates an occurrence must touch to count.
const COleDateTime kFirstUsableDate(1753, 1, 1, 0, 0, 0);
const COleDateTime kEndOfUsableDates(4001, 1, 1, 0, 0, 0);
// A zero-length occurrence counts as one minute.
const COleDateTimeSpan kOneMinute(0, 0, 1, 0);

// An occurrence counts when it ends after the first usable date and starts before the end. For
// example, a zero-length one at 1752-12-31 23:59:30 gets one minute, ends at 00:00:30 on the first
// usable day, and counts.
bool OccurrenceCounts(const COleDateTime& start, const COleDateTimeSpan& duration)
{
    const COleDateTimeSpan length = duration.GetTotalDays() == 0.0 ? kOneMinute : duration;
    return start + length > kFirstUsableDate && start < kEndOfUsableDates;
}

bool InUsableRange(const COleDateTime& date) { return date >= kFirstUsableDate && date <= kEndOfUsableDates; }

}  // namespace

CSyncObj::CSyncObj(int32_t kind, int32_t id, WStringView googleId, std::unique_ptr<CBaseObj> item)
    : recordId(id), itemKind(kind), googleId_(googleId), item_(std::move(item))
{}

CSyncObj::~CSyncObj() = default;

void CSyncObj::SetGoogleId(WStringView id)
{
    // Setting the same id again leaves the counter alone, so a watching index is not made to start
    // over.
    if (googleId_ == id)
        return;
    googleId_.assign(id);
    if (idChanges_)
        ++*idChanges_;
}

uint32_t CSyncObj::GetFieldValue(int code) const
{
    if (!item_)
        return 0;
    // A single item gives 0 for the content and schedule codes; any other code still goes to the
    // item.
    if ((code == kHashContent || code == kHashSchedule) && !item_->HasStateFlags(kStateRecurring))
        return 0;
    return item_->GetContentHash(code);
}

void CSyncObj::ClearStates()
{
    localState = kSyncStateNone;
    localAction = kSyncActionNone;
    googleState = kSyncStateNone;
    googleAction = kSyncActionNone;
    recordAction = kSyncActionNone;
}

int CheckRecurrenceRangeEnd(const CBaseObj& item)
{
    if (!item.HasStateFlags(kStateRecurring))
        return item.IsDeleted() ? 0 : 1;

    const auto* event = item.GetKind() == kItemKindEvent ? static_cast<const CEventObj*>(&item) : nullptr;
    const COleDateTime& patternStart = item.GetPatternStart();
    const bool hasEnd = (item.GetRecurrenceWord() & kRecurHasEnd) != 0 && IsValidDate(item.GetPatternEnd());
    const COleDateTime itemStart = event ? event->GetStart() : patternStart;
    const COleDateTimeSpan itemDuration = event ? event->GetDuration() : COleDateTimeSpan();

    COleDateTime date = item.GetOccurrenceOnOrAfter(kFirstUsableDate);
    // An occurrence starting before the first usable date can still last into it, so the one
    // before is tried too, if it is not before the pattern start.
    if (patternStart < date) {
        const COleDateTime previous = item.GetPreviousOccurrence(date);
        if (IsValidDate(previous) && !(previous < patternStart))
            date = previous;
    }
    while (IsValidDate(date) && date < kEndOfUsableDates) {
        if (hasEnd && IsValidDate(date) && date > item.GetPatternEnd())
            break;
        // An exception is judged by its own start and duration, and a deleted one never counts.
        // Other dates take the series' time of day.
        const CEventInstance* instance = event ? event->FindInstance(date) : nullptr;
        if (instance) {
            if (!instance->IsDeleted() && OccurrenceCounts(instance->GetStart(), instance->GetDuration()))
                return 1;
        } else {
            COleDateTime start(date.GetYear(), date.GetMonth(), date.GetDay(), itemStart.GetHour(),
                               itemStart.GetMinute(), itemStart.GetSecond());
            if (OccurrenceCounts(start, itemDuration))
                return 1;
        }
        const COleDateTime next = item.GetNextOccurrence(date);
        // A next occurrence that is not later would repeat the same date forever.
        if (!(date < next))
            break;  // the walk must move forward
        date = next;
    }

    if (event) {
        for (int i = 0; i < event->GetInstanceCount(); ++i) {
            const CEventInstance* instance = event->GetInstance(i);
            // The walk met only dates inside the span, so exceptions dated outside it are checked
            // here, since one may have been moved into it.
            if (!instance || InUsableRange(instance->GetDate()) || instance->IsDeleted())
                continue;
            if (OccurrenceCounts(instance->GetStart(), instance->GetDuration()))
                return 1;
        }
    }
    return 0;
}

CEventObj* EventOf(const CSyncObj& object)
{
    CBaseObj* item = object.GetItem();
    return CBaseObj::GetKindOf(item) == kItemKindEvent ? static_cast<CEventObj*>(item) : nullptr;
}

CTaskObj* TaskOf(const CSyncObj& object)
{
    CBaseObj* item = object.GetItem();
    return CBaseObj::GetKindOf(item) == kItemKindTask ? static_cast<CTaskObj*>(item) : nullptr;
}

bool SameTaskCompletion(const CTaskObj& local, const CTaskObj& google, const FILETIME& googleCompleted)
{
    if (local.HasSameCompletion(google))
        return true;
    // Otherwise both must be completed and Google's instant must be known, and that instant must
    // start the local completion day in some zone.
    return local.IsCompleted() && google.IsCompleted() && !IsZeroFileTime(googleCompleted) &&
           CRunClock::StartsTheDayInAZone({googleCompleted}, {DateTimeToFileTime(local.GetCompletionDate())});
}
