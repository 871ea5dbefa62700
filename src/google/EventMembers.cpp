#include "google/EventMembers.h"

#include "calendar/ByteStream.h"
#include "calendar/EventInstance.h"
#include "calendar/EventObj.h"
#include "framework/RecurrenceDates.h"
#include "framework/SupportTime.h"

#include <algorithm>

namespace {

constexpr int kPastReminderDays = 7;

// An event's show-time-as as Google holds it, in its transparency and status:
// free and tentative as they are, any other value as busy.
uint8_t ShowTimeAsOnGoogle(uint8_t showTimeAs)
{
    return showTimeAs == kShowTimeAsFree || showTimeAs == kShowTimeAsTentative ? showTimeAs : kShowTimeAsBusy;
}

// Google keeps an event's description only up to a length it does not publish
// (about 8,192 characters, users of other clients report): a Google description
// that is the local one cut there is the local one, whose whole text stays. A
// cut is taken for one only from the fewest characters 8,192 bytes of UTF-8 hold.
constexpr size_t kLeastDescriptionGoogleKeeps = 2048;

bool GoogleHoldsDescription(WStringView local, WStringView google)
{
    return local == google || IsCutDescription(local, google, kLeastDescriptionGoogleKeeps);
}

bool Recurs(const CEventObj& event) { return event.HasStateFlags(kStateRecurring); }

int CappedLeadMinutes(const COleDateTimeSpan& lead) { return std::min(SpanMinutes(lead), kMaxGoogleReminderMinutes); }

bool RemindersOn(const CEventObj& event)
{
    return event.HasStateFlags(kStateReminder) && !event.GetReminders().empty();
}

bool IsMonthlyByDay(uint32_t word)
{
    return (word & kRecurPatternMask) == kRecurMonthly && (word & kRecurSubKindMask) == kRecurSubKind1;
}

// The last occurrence of the pattern on or before the date.
COleDateTime LastOccurrenceOnOrBefore(const CEventObj& event, const COleDateTime& date)
{
    COleDateTime occurrence = event.GetOccurrenceOnOrAfter(date);
    if (IsValidDate(occurrence) && occurrence > date)
        occurrence = event.GetPreviousOccurrence(occurrence);
    return occurrence;
}

// A description as Google keeps it once read back: its line breaks as CR,
// without the blanks around it.
CString DescriptionHeld(const EventSide& side)
{
    return CString(TrimmedText(NormaliseDescription(side.event->GetDescription(side.occurrence))));
}

uint8_t ShowTimeAsHeld(const EventSide& side) { return ShowTimeAsOnGoogle(side.event->GetShowTimeAs(side.occurrence)); }

// The item type as Google keeps it: none for the type Google's own events read back with.
uint32_t TypeHeld(const EventMemberTerms& terms, const EventSide& side)
{
    const uint32_t crc = side.event->GetItemTypeCrc(side.occurrence);
    return crc == terms.untypedCrc ? 0 : crc;
}

// ---- the rules

bool SameTimes(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    return ours.start == theirs.start && SpanMinutes(ours.duration) == SpanMinutes(theirs.duration);
}

void HoldTimes(const EventMemberTerms&, const EventSide& side, CByteStream& hash)
{
    hash.WriteFileTime(DateTimeToFileTime(side.start)).WriteInt(SpanMinutes(side.duration));
}

bool SameSummary(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    return TrimmedText(ours.event->GetSubject(ours.occurrence)) ==
           TrimmedText(theirs.event->GetSubject(theirs.occurrence));
}

void HoldSummary(const EventMemberTerms&, const EventSide& side, CByteStream& hash)
{
    hash.WriteString(TrimmedText(side.event->GetSubject(side.occurrence)));
}

bool SameLocation(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    return TrimmedText(ours.event->GetLocation(ours.occurrence)) ==
           TrimmedText(theirs.event->GetLocation(theirs.occurrence));
}

void HoldLocation(const EventMemberTerms&, const EventSide& side, CByteStream& hash)
{
    hash.WriteString(TrimmedText(side.event->GetLocation(side.occurrence)));
}

// Google's copy that is ours cut where Google stops keeping it is ours.
bool SameDescription(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    return GoogleHoldsDescription(DescriptionHeld(ours), DescriptionHeld(theirs));
}

// As far as Google surely keeps it, so that its cut copy hashes as the whole text.
void HoldDescription(const EventMemberTerms&, const EventSide& side, CByteStream& hash)
{
    const CString held = DescriptionHeld(side);
    hash.WriteString(WStringView(held).substr(0, kLeastDescriptionGoogleKeeps));
}

bool SameShowTimeAs(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    return ShowTimeAsHeld(ours) == ShowTimeAsHeld(theirs);
}

void HoldShowTimeAs(const EventMemberTerms&, const EventSide& side, CByteStream& hash)
{
    hash.WriteByte(ShowTimeAsHeld(side));
}

// A colour Google's copy does not know goes.
bool SameColor(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    return ours.color < 0 || ours.color == theirs.color;
}

// Leads in minutes, capped where Google caps them. Google keeps none of an
// event that is over: only ours are then no difference, and Google's copy
// of an event ended more than a week ago says nothing of its reminders.
bool SameReminders(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    const CEventObj& a = *ours.event;
    const CEventObj& b = *theirs.event;
    const bool on = RemindersOn(a);
    if (on && RemindersOn(b)) {
        const auto& x = a.GetReminders();
        const auto& y = b.GetReminders();
        if (std::equal(x.begin(), x.end(), y.begin(), y.end(),
                       [](const auto& p, const auto& q) { return CappedLeadMinutes(p) == CappedLeadMinutes(q); }))
            return true;
    } else if (on == RemindersOn(b) || (on && IsOverOnGoogle(b))) {
        return true;
    }
    return KeepsOwnReminders(b);
}

void HoldReminders(const EventMemberTerms&, const EventSide& side, CByteStream& hash)
{
    const bool on = RemindersOn(*side.event);
    hash.WriteByte(on ? 1 : 0);
    if (!on)
        return;
    hash.WriteInt(static_cast<uint32_t>(side.event->GetReminders().size()));
    for (const COleDateTimeSpan& lead : side.event->GetReminders())
        hash.WriteInt(CappedLeadMinutes(lead));
}

bool SameItemType(const EventMemberTerms& terms, const EventSide& ours, const EventSide& theirs)
{
    return TypeHeld(terms, ours) == TypeHeld(terms, theirs);
}

void HoldItemType(const EventMemberTerms& terms, const EventSide& side, CByteStream& hash)
{
    hash.WriteInt(TypeHeld(terms, side));
}

bool SameTags(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    return ours.event->GetTags() == theirs.event->GetTags();
}

void HoldTags(const EventMemberTerms&, const EventSide& side, CByteStream& hash)
{
    hash.WriteString(side.event->GetTags());
}

bool SameHidden(const EventMemberTerms& terms, const EventSide& ours, const EventSide& theirs)
{
    return !terms.carriesHidden || ours.event->HasStateFlags(kStateHidden) == theirs.event->HasStateFlags(kStateHidden);
}

void HoldHidden(const EventMemberTerms& terms, const EventSide& side, CByteStream& hash)
{
    if (terms.carriesHidden)
        hash.WriteByte(side.event->HasStateFlags(kStateHidden) ? 1 : 0);
}

bool SameLocked(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    return ours.event->HasStateFlags(kStateLocked) == theirs.event->HasStateFlags(kStateLocked);
}

void HoldLocked(const EventMemberTerms&, const EventSide& side, CByteStream& hash)
{
    hash.WriteByte(side.event->HasStateFlags(kStateLocked) ? 1 : 0);
}

bool SameRecurrence(const EventMemberTerms&, const EventSide& ours, const EventSide& theirs)
{
    return SameRecurrencePattern(*ours.event, *theirs.event);
}

void HoldRecurrence(const EventMemberTerms&, const EventSide& side, CByteStream& hash)
{
    const CEventObj& e = *side.event;
    if (!Recurs(e))
        return;
    auto date = [&](const COleDateTime& d) { hash.WriteFileTime(DateTimeToFileTime(d)); };
    const uint32_t word = e.GetRecurrenceWord() & ~kRecurCountsAge;
    hash.WriteInt(word).WriteShort(e.GetInterval());
    if (IsMonthlyByDay(word))
        hash.WriteShort(e.GetDayOfMonth());
    date(e.GetPatternStart());
    if (word & kRecurHasEnd)
        date(LastOccurrenceOnOrBefore(e, e.GetPatternEnd()));
    if (e.IsRecurrenceEndByCount())
        hash.WriteShort(e.GetOccurrenceCount());
}

constexpr uint8_t kEveryKind = kTakenByDefault | kTakenByBirthday | kTakenByGmail | kTakenByGuest;
constexpr uint8_t kOwnKinds = kTakenByDefault | kTakenByGmail | kTakenByGuest;
constexpr uint16_t kOfAnOccurrence = kOccurrenceCompared | kOccurrenceHeld | kOccurrencePatched;

// The hash's layout, which the sync states keep: the order in which its members were first written.
constexpr EventMemberId kHeldLayout[] = {kMemberTimes,       kMemberShowTimeAs, kMemberSummary,   kMemberLocation,
                                         kMemberDescription, kMemberReminders,  kMemberLocked,    kMemberHidden,
                                         kMemberItemType,    kMemberTags,       kMemberRecurrence};

}  // namespace

// In the order of Google's event resource, which a body follows. The guest
// permissions are Google's own and stay as Google holds them. An event from
// Gmail takes changes of its reminders, colour, visibility, status and
// extended properties only
// (https://workspaceupdates.googleblog.com/2024/05/google-calendar-api-event-type-fromgmail.html),
// a birthday of its colour, title and reminders
// (https://developers.google.com/calendar/api/guides/event-types#birthday);
// a guest's copy of what is the guest's own (IsGuestCopy).
constexpr EventMemberRow kEventMembers[kEventMemberCount] = {
    // A series' times and its rule go together, and a single event's times
    // say it has none: a rule's end is told by its start.
    {kMemberTimes, kBodyTimes | kBodyRecurrence, "start,end", kCompared | kChecked | kHeld | kOfAnOccurrence,
     kTakenByDefault, SameTimes, HoldTimes},
    {kMemberSummary, kBodySummary, "summary", kCompared | kChecked | kHeld | kOfAnOccurrence,
     kTakenByDefault | kTakenByBirthday, SameSummary, HoldSummary},
    {kMemberLocation, kBodyLocation, "location", kCompared | kChecked | kHeld | kOfAnOccurrence, kTakenByDefault,
     SameLocation, HoldLocation},
    {kMemberDescription, kBodyDescription, "description", kCompared | kChecked | kHeld | kOfAnOccurrence,
     kTakenByDefault, SameDescription, HoldDescription},
    // Show-time-as goes in both: free or busy, and tentative or confirmed.
    {kMemberShowTimeAs, kBodyTransparency, "transparency", kComparedInMode1 | kChecked | kHeld | kOfAnOccurrence,
     kTakenByDefault | kTakenByGuest, SameShowTimeAs, HoldShowTimeAs},
    {kMemberStatus, kBodyStatus, "status", kOccurrencePatched, kOwnKinds, SameShowTimeAs, nullptr},
    // the version the body is for
    {kMemberSequence, kBodySequence, "sequence", kOccurrencePatched, kTakenByDefault | kTakenByGuest, nullptr, nullptr},
    // Google's own once the event is made
    {kMemberGuests, kBodyGuests, "guestsCanModify,guestsCanInviteOthers,guestsCanSeeOtherGuests", kOccurrencePatched, 0,
     nullptr, nullptr},
    {kMemberColor, kBodyColor, "colorId", kOccurrencePatched, kEveryKind, SameColor, nullptr},
    {kMemberReminders, kBodyReminders, "reminders", kComparedApart | kHeld, kEveryKind, SameReminders, HoldReminders},
    {kMemberItemType, kBodyProperties, "extendedProperties",
     kComparedInMode1 | kHeld | kOccurrenceComparedInMode1 | kOccurrenceHeld | kOccurrencePatched, kOwnKinds,
     SameItemType, HoldItemType},
    {kMemberTags, kBodyProperties, "extendedProperties", kComparedInMode1 | kHeld, kOwnKinds, SameTags, HoldTags},
    {kMemberHidden, kBodyProperties, "extendedProperties", kComparedInMode1 | kHeld, kOwnKinds, SameHidden, HoldHidden},
    {kMemberLocked, kBodyProperties, "extendedProperties", kComparedInMode1 | kHeld, kOwnKinds, SameLocked, HoldLocked},
    {kMemberRecurrence, kBodyTimes | kBodyRecurrence, "recurrence", kCompared | kChecked | kHeld, kTakenByDefault,
     SameRecurrence, HoldRecurrence},
};

static_assert(
    [] {
        for (size_t i = 0; i < kEventMemberCount; ++i)
            if (kEventMembers[i].id != i)
                return false;
        return true;
    }(),
    "each member's row at the place of its id");

EventSide EventSide::Of(const CEventObj& event, int color)
{
    return EventSide{&event, nullptr, event.GetStart(), event.GetDuration(), color};
}

EventSide EventSide::Of(const CEventObj& event, const CEventInstance& occurrence)
{
    const CSyncExtraInfo* info = occurrence.GetSyncExtraInfo();
    return EventSide{&event, &occurrence, occurrence.GetStart(), occurrence.GetDuration(),
                     info ? static_cast<int>(info->GetByte()) : -1};
}

bool SameEventMember(EventMemberId member, const EventMemberTerms& terms, const EventSide& ours,
                     const EventSide& theirs)
{
    const EventMemberRow& row = kEventMembers[member];
    return row.same && row.same(terms, ours, theirs);
}

bool SameEventMembers(const EventMemberTerms& terms, const EventSide& ours, const EventSide& theirs, uint16_t use)
{
    for (const EventMemberRow& row : kEventMembers)
        if ((row.use & use) && row.same && !row.same(terms, ours, theirs))
            return false;
    return true;
}

uint32_t ChangedEventMembers(const EventMemberTerms& terms, const EventSide& ours, const EventSide& theirs,
                             bool occurrence)
{
    uint32_t changed = 0;
    for (const EventMemberRow& row : kEventMembers)
        if ((!occurrence || (row.use & kOccurrencePatched)) && (!row.same || !row.same(terms, ours, theirs)))
            changed |= row.body;
    return changed;
}

void HashHeldEventMembers(const EventMemberTerms& terms, const EventSide& side, bool occurrence, CByteStream& hash)
{
    for (const EventMemberId at : kHeldLayout) {
        const EventMemberRow& row = kEventMembers[at];
        if (row.use & (occurrence ? kOccurrenceHeld : kHeld))
            row.held(terms, side, hash);
    }
}

namespace {

uint8_t KindTaking(uint32_t itemFlags)
{
    switch (itemFlags & kSyncItemTypeMask) {
    case kSyncItemTypeBirthday: return kTakenByBirthday;
    case kSyncItemTypeFromGmail: return kTakenByGmail;
    default: return kTakenByDefault;
    }
}

bool Takes(const EventMemberRow& row, uint32_t itemFlags, bool guestOwn)
{
    return (row.takenBy & KindTaking(itemFlags)) && (!guestOwn || (row.takenBy & kTakenByGuest));
}

}  // namespace

uint32_t PatchedEventMembers(uint32_t itemFlags, bool guestOwn)
{
    uint32_t members = 0;
    for (const EventMemberRow& row : kEventMembers)
        if (Takes(row, itemFlags, guestOwn))
            members |= row.body;
    return members;
}

uint32_t RefusedEventMembers(uint32_t itemFlags, bool guestOwn)
{
    uint32_t members = 0;
    for (const EventMemberRow& row : kEventMembers)
        if ((row.use & kChecked) && !Takes(row, itemFlags, guestOwn))
            members |= row.body;
    return members;
}

std::string GoogleEventMembers(bool occurrence)
{
    std::string names;
    for (const EventMemberRow& row : kEventMembers) {
        if (occurrence && !(row.use & kOccurrencePatched))
            continue;
        if (("," + names + ",").find("," + std::string(row.google) + ",") != std::string::npos)
            continue;
        names += (names.empty() ? "" : ",") + std::string(row.google);
    }
    return names;
}

bool SameEventSchedule(const CEventObj& a, const CEventObj& b)
{
    return SameTimes(EventMemberTerms(), EventSide::Of(a), EventSide::Of(b)) && SameRecurrencePattern(a, b);
}

bool HashTakesAllOfDescription(const CEventObj& local, const CEventObj& google)
{
    const CString theirs = DescriptionHeld(EventSide::Of(google));
    return theirs.size() < kLeastDescriptionGoogleKeeps ||
           GoogleHoldsDescription(DescriptionHeld(EventSide::Of(local)), theirs);
}

bool IsOverOnGoogle(const CEventObj& google)
{
    return !Recurs(google) && google.GetStart() + google.GetDuration() < GetToday();
}

bool KeepsOwnReminders(const CEventObj& event)
{
    const COleDateTime now = GetCurrentDateTime();
    const COleDateTimeSpan week(kPastReminderDays, 0, 0, 0);
    return Recurs(event)
               ? (event.GetRecurrenceWord() & kRecurHasEnd) && event.GetPatternEnd() + event.GetDuration() + week < now
               : event.GetStart() + event.GetDuration() + week < now;
}

bool SameRecurrencePattern(const CEventObj& a, const CEventObj& b)
{
    if (Recurs(a) != Recurs(b))
        return false;
    if (!Recurs(a))
        return true;
    // the data file's own mark of a yearly series that counts years is none of Google's
    const uint32_t word = a.GetRecurrenceWord() & ~kRecurCountsAge;
    if (word != b.GetRecurrenceWord() || a.GetInterval() != b.GetInterval())
        return false;
    if (IsMonthlyByDay(word) && a.GetDayOfMonth() != b.GetDayOfMonth())
        return false;
    if (a.GetPatternStart() != b.GetPatternStart())
        return false;
    // ends that fall on the same last occurrence are the same end
    if ((word & kRecurHasEnd) && a.GetPatternEnd() != b.GetPatternEnd() &&
        LastOccurrenceOnOrBefore(a, a.GetPatternEnd()) != LastOccurrenceOnOrBefore(b, b.GetPatternEnd()))
        return false;
    return !a.IsRecurrenceEndByCount() || a.GetOccurrenceCount() == b.GetOccurrenceCount();
}

WStringView TrimmedText(WStringView text)
{
    constexpr WStringView kBlanks = u" \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == WStringView::npos)
        return WStringView();
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}
