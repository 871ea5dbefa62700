#pragma once

// The members of an event that the data file and Google both hold, one row
// each (kEventMembers): which of Google's members carry it (what a read of
// Google's copy asks for, and what a request body names), which kinds of
// event Google takes a change of it for, whether the data file holds it as
// Google's copy does, and what the hash of what both sides held takes of it.
// The comparison of two events (CompareEvents), the check of a change after
// sending (EventsDiffer), that hash (HeldHashOf) and the members a patch
// names (the events store's ChangedMembers) all take their answer from the
// rows, so that a member is added, or its rule changed, in one place; the
// engine and the stores read it alike, so it lies below both.
//
// A rule reads both sides as the data file holds them, Google's copy read
// through the load's own reader: texts without the blanks around them, a
// description as Google keeps it, spans in minutes, show-time-as and reminder
// leads as Google holds them. What Google holds of a member in a form of its
// own beyond that (a bound's zone, a reminder's method) is kept by the events
// store with its copy (GoogleForm).

#include "platform/OleDateTime.h"
#include "platform/Text.h"

#include <cstdint>
#include <string>

class CByteStream;
class CEventInstance;
class CEventObj;

// The event's type on Google ("eventType"), kept with the item flags from the
// load to the next update: the type never changes, and some types take changes
// of a few members only. 0 is a default event.
inline constexpr uint32_t kSyncItemTypeMask = 0x700;
inline constexpr uint32_t kSyncItemTypeBirthday = 0x100;
inline constexpr uint32_t kSyncItemTypeFocusTime = 0x200;
inline constexpr uint32_t kSyncItemTypeFromGmail = 0x300;
inline constexpr uint32_t kSyncItemTypeOutOfOffice = 0x400;
inline constexpr uint32_t kSyncItemTypeWorkingLocation = 0x500;
inline constexpr uint32_t kSyncItemTypeOther = 0x700;

// Google keeps reminders up to four weeks ahead.
inline constexpr int kMaxGoogleReminderMinutes = 40320;

// The members of a request body, each Google's member of that name.
enum EventBodyMember : uint32_t {
    kBodyTimes = 0x1,          // "start", "end"
    kBodySummary = 0x2,        // "summary"
    kBodyLocation = 0x4,       // "location"
    kBodyTransparency = 0x8,   // "transparency"
    kBodyStatus = 0x10,        // "status"
    kBodySequence = 0x20,      // "sequence"
    kBodyGuests = 0x40,        // "guestsCanModify", "guestsCanInviteOthers", "guestsCanSeeOtherGuests"
    kBodyColor = 0x80,         // "colorId"
    kBodyReminders = 0x100,    // "reminders"
    kBodyProperties = 0x200,   // "extendedProperties"
    kBodyRecurrence = 0x400,   // "recurrence"
    kBodyDescription = 0x800,  // "description"
    kBodyAll = 0xFFF,
};

// Where a member counts.
enum EventMemberUse : uint16_t {
    kCompared = 0x1,         // by the comparison of two events, in either mode
    kComparedInMode1 = 0x2,  // by the comparison in mode 1 only
    kComparedApart = 0x4,    // by the comparison, in a result bit of its own (the reminders')
    kChecked = 0x8,          // by the check of a change after sending
    kHeld = 0x10,            // by the hash of what both sides held
    // An occurrence holds it too: compared in either mode, or in mode 1 only,
    // hashed, and named by an occurrence's patch.
    kOccurrenceCompared = 0x20,
    kOccurrenceComparedInMode1 = 0x40,
    kOccurrenceHeld = 0x80,
    kOccurrencePatched = 0x100,
};

// The kinds of event whose patch Google takes a member in.
enum EventKindTaking : uint8_t {
    kTakenByDefault = 0x1,   // an event of the calendar's own, focus time, out of office, a working location
    kTakenByBirthday = 0x2,  // a contact's birthday
    kTakenByGmail = 0x4,     // an event from Gmail
    kTakenByGuest = 0x8,     // a guest's copy (IsGuestCopy): the guest's own members
};

// One side's event, or one occurrence of it, as the rules read it.
struct EventSide {
    const CEventObj* event = nullptr;
    // What it overrides of the event; null: the event's own values.
    const CEventInstance* occurrence = nullptr;
    COleDateTime start;
    COleDateTimeSpan duration;
    // Google's colour id of it; -1 where it is not known.
    int color = -1;

    static EventSide Of(const CEventObj& event, int color = -1);
    // The colour its synchronization record keeps.
    static EventSide Of(const CEventObj& event, const CEventInstance& occurrence);
};

// What the rules take from the run.
struct EventMemberTerms {
    // The item type a Google event without one of its own reads back with.
    uint32_t untypedCrc = 0;
    // The hidden mark travels with the events ("HF").
    bool carriesHidden = false;
};

// The rows of kEventMembers, in the order of Google's event resource, which a body follows.
enum EventMemberId : uint8_t {
    kMemberTimes,
    kMemberSummary,
    kMemberLocation,
    kMemberDescription,
    kMemberShowTimeAs,  // as "transparency"
    kMemberStatus,      // show-time-as as "status"
    kMemberSequence,
    kMemberGuests,
    kMemberColor,
    kMemberReminders,
    kMemberItemType,
    kMemberTags,
    kMemberHidden,  // the hidden mark, while it travels ("HF")
    kMemberLocked,
    kMemberRecurrence,
    kEventMemberCount
};

struct EventMemberRow {
    EventMemberId id;
    // The body members it goes in.
    uint32_t body;
    // Google's members that carry it, as a fields selector names them.
    const char* google;
    uint16_t use;
    // In a patch of which kinds of event (EventKindTaking); an insert names
    // every member. A desktop change of a member the kind's patch leaves out
    // gives way to Google's version (RefusedEventMembers), which the run's
    // summary names.
    uint8_t takenBy;
    // Whether ours holds it as theirs, Google's copy, does; null: it goes with every body.
    bool (*same)(const EventMemberTerms& terms, const EventSide& ours, const EventSide& theirs);
    // Its part of the hash of what both sides held; null: none.
    void (*held)(const EventMemberTerms& terms, const EventSide& side, CByteStream& hash);
};

extern const EventMemberRow kEventMembers[kEventMemberCount];

// Whether ours holds the member as theirs does (a member without a rule never does).
bool SameEventMember(EventMemberId member, const EventMemberTerms& terms, const EventSide& ours,
                     const EventSide& theirs);

// Whether every member of the use (any of its bits) is the same on both sides.
bool SameEventMembers(const EventMemberTerms& terms, const EventSide& ours, const EventSide& theirs, uint16_t use);
// The body members a patch of ours names against Google's copy (theirs) of
// an event (occurrence false) or an occurrence: those of the members that
// differ, and those that go with every body.
uint32_t ChangedEventMembers(const EventMemberTerms& terms, const EventSide& ours, const EventSide& theirs,
                             bool occurrence);
// What the hash of what both sides held takes of the event's members, or
// the occurrence's, in the hash's layout.
void HashHeldEventMembers(const EventMemberTerms& terms, const EventSide& side, bool occurrence, CByteStream& hash);
// The body members Google takes in a patch of an event of those item flags,
// of a guest's copy with guestOwn.
uint32_t PatchedEventMembers(uint32_t itemFlags, bool guestOwn);
// The body members of the user's own (those checked after sending) that
// Google takes no change of in a patch of an event of those item flags, of a
// guest's copy with guestOwn: a change of them on the desktop gives way to
// Google's version. None for a default event of the account's own.
uint32_t RefusedEventMembers(uint32_t itemFlags, bool guestOwn);
// Google's members of every row an event's copy (occurrence false) or an
// occurrence's holds, comma-separated.
std::string GoogleEventMembers(bool occurrence);

// The same times and, for a series, the same recurrence.
bool SameEventSchedule(const CEventObj& a, const CEventObj& b);
// Whether the hash of what both sides held takes all of Google's description
// of the event: Google's is shorter than what the hash takes of one, or it is
// the local one or its cut.
bool HashTakesAllOfDescription(const CEventObj& local, const CEventObj& google);
// Google drops the reminders of a single event once it is over.
bool IsOverOnGoogle(const CEventObj& google);
// Google keeps no reminders of an event that ended more than a week ago: its
// copy's say nothing of the event's, which keeps its own.
bool KeepsOwnReminders(const CEventObj& event);
// The same recurrence, whatever the series' start time and length: the
// pattern, its first day, and its end as its last occurrence.
bool SameRecurrencePattern(const CEventObj& a, const CEventObj& b);
// The text as both sides hold it: without the blanks and line breaks around it.
WStringView TrimmedText(WStringView text);
