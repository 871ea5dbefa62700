// The synchronization log of a run: the header of a kind's run, the per-item
// lines and the summary of the changes per side.

#include "sync/SyncLog.h"

#include "calendar/EventObj.h"
#include "calendar/TaskObj.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "google/EventMembers.h"
#include "platform/Format.h"
#include "sync/SyncManBase.h"
#include "sync/SyncObj.h"
#include "sync/SyncStorageBase.h"
#include "sync/SyncStorageRemote.h"

#include <utility>
#include <vector>

namespace {

void WriteLine(WStringView text, int level, const char* sourceFile, int sourceLine, bool location)
{
    CLogMan::LogMessage(GetThreadLog(), text, level, sourceFile, sourceLine, location ? TRUE : FALSE);
}

bool IsDeletedByte(uint8_t value) { return value == kSyncStateDeleted || value == kSyncActionDelete; }

WString Quoted(WStringView text) { return u"\"" + WString(text) + u"\""; }

const CEventObj* AsEvent(const CBaseObj* item)
{
    return item && item->GetKind() == kItemKindEvent ? static_cast<const CEventObj*>(item) : nullptr;
}

const CTaskObj* AsTask(const CBaseObj* item)
{
    return item && item->GetKind() == kItemKindTask ? static_cast<const CTaskObj*>(item) : nullptr;
}

// The values of an event's detail, shared by the object and the action line.
struct EventDetail {
    WString start;
    int duration;
    int reminderFlag;
    int firstReminder;
    int reminderCount;
    int stateByte;
    int showTimeAs;
    int recurring;
    uint32_t recurrenceFlags;
    WString patternStart;
    WString recurrenceEnd;
    int overrides;
};

EventDetail DetailOf(const CEventObj& event)
{
    const bool recurring = event.HasStateFlags(kStateRecurring);
    const bool hasEnd = recurring && (event.GetRecurrenceWord() & kRecurHasEnd) != 0;
    return EventDetail{FormatDateTimeStamp(event.GetStart()),
                       SpanMinutes(event.GetDuration()),
                       event.HasStateFlags(kStateReminder) ? 1 : 0,
                       SpanMinutes(event.GetFirstReminder()),
                       static_cast<int>(event.GetReminders().size()),
                       event.GetStateByte(),
                       event.GetShowTimeAs(),
                       recurring ? 1 : 0,
                       event.GetRecurrenceWord(),
                       FormatDateTimeStamp(recurring ? event.GetPatternStart() : COleDateTime(0.0)),
                       FormatDateTimeStamp(hasEnd ? event.GetPatternEnd() : COleDateTime(0.0)),
                       event.GetInstanceCount()};
}

WString TaskDetail(const CTaskObj& task)
{
    const bool recurring = task.HasStateFlags(kStateRecurring);
    const bool hasEnd = recurring && (task.GetRecurrenceWord() & kRecurHasEnd) != 0;
    const COleDateTime zero(0.0);
    return platform::FormatW(
        u",%s,%s,%s,%d,%s,%d,%d,%#010x,%s,%s",
        FormatDateTimeStamp(task.HasStateFlags(kStateDueDate) ? task.GetDueDate() : zero),
        FormatDateTimeStamp(task.HasStateFlags(kStateStartDate) ? task.GetStartDate() : zero),
        FormatDateTimeStamp(task.IsCompleted() ? task.GetCompletionDate() : zero),
        task.HasStateFlags(kStateReminder) ? 1 : 0,
        FormatDateTimeStamp(task.HasStateFlags(kStateReminder) ? task.GetReminderDateTime() : zero),
        task.GetStateByte(), recurring ? 1 : 0, task.GetRecurrenceWord(),
        FormatDateTimeStamp(recurring ? task.GetPatternStart() : zero),
        FormatDateTimeStamp(hasEnd ? task.GetPatternEnd() : zero));
}

// ",\"subject\",\"tags\",\"description\"" with the description on one line.
WString TextsOf(const CBaseObj& item)
{
    return u"," + Quoted(item.GetSubject()) + u"," + Quoted(item.GetTags()) + u"," +
           Quoted(OneLineText(item.GetDescription()));
}

// What follows the state block for an item of either kind.
WString ItemDetail(const CSyncObj& object, bool actionLine)
{
    const CBaseObj& item = *object.GetItem();
    WString text = platform::FormatW(u",%#010x,%#010x", item.GetStateFlags(), item.GetChangeFlags());
    if (const CEventObj* event = AsEvent(&item)) {
        if (!actionLine && object.HasExtraFlags(kSyncExtraOccurrenceOnly) &&
            !object.HasExtraFlags(kSyncExtraPlainLogLines)) {
            text += platform::FormatW(u",<NOE>,%d,", event->GetInstanceCount()) + Quoted(event->GetSubject());
        } else {
            const EventDetail d = DetailOf(*event);
            const char16_t* format = actionLine ? u",[%s:%d],{%d:%d:%d},%d,%d,(%d:%#010x:%s:%s:%d),"
                                                : u",%s:%d,%d,%d,%d,%d,%d,%d,%#010x,%s,%s,%d,";
            text += platform::FormatW(format, d.start, d.duration, d.reminderFlag, d.firstReminder, d.reminderCount,
                                      d.stateByte, d.showTimeAs, d.recurring, d.recurrenceFlags, d.patternStart,
                                      d.recurrenceEnd, d.overrides) +
                    Quoted(event->GetLocation());
        }
    } else if (const CTaskObj* task = AsTask(&item)) {
        text += TaskDetail(*task);
    } else {
        LOG_ERROR(E_INVALID_VALUE);
    }
    return text + TextsOf(item);
}

// The members of a body as the user knows them: "the place or description".
WString MemberWords(uint32_t members)
{
    static constexpr std::pair<uint32_t, const char16_t*> kWords[] = {{kBodyTimes, u"time"},
                                                                      {kBodySummary, u"title"},
                                                                      {kBodyLocation, u"place"},
                                                                      {kBodyDescription, u"description"},
                                                                      {kBodyTransparency, u"show-time-as"}};
    std::vector<WString> words;
    for (const auto& [bit, word] : kWords)
        if (members & bit)
            words.emplace_back(word);
    WString text = u"the";
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? u" " : i + 1 == words.size() ? u" or " : u", ") + words[i];
    return words.empty() ? WString(u"some details") : text;
}

// The summary's line of an item it names: the item, what became of it and
// why, and what the user can do.
WString ItemNoteText(const ItemNote& note)
{
    const WString host = GetHostProgramName();
    WString text = u"\"" + (note.title.empty() ? WString(u"(no title)") : note.title) + u"\"";
    if (note.first.m_dt != 0.0 && IsValidDate(note.first))
        text += u" (" + FormatDateTime(note.first, u"%x") + u")";
    switch (note.reason) {
    case ItemNoteReason::PatternNotHeld:
        if (note.heldLocally)
            return text + u" now repeats in a way " + host +
                   u" cannot show: its copy there stays as it was, and the change stays on Google alone. Give it a "
                   u"simpler repeat on Google to have the two the same again.";
        return text + u" repeats in a way " + host +
               u" cannot show, so it stays on Google alone. Give it a simpler repeat on Google to have it in " + host +
               u" too.";
    case ItemNoteReason::Unreadable:
        if (note.heldLocally)
            return text + u" cannot be read from Google: its copy in " + host +
                   u" stays as it is, and Google's is read again on the next run. Save it again on Google; if it "
                   u"still cannot be read, send the log to support.";
        return text +
               u" cannot be read from Google, so it stays on Google alone. Save it again on Google; if it "
               u"still cannot be read, send the log to support.";
    case ItemNoteReason::OrganizerOnly:
        return text +
               u": only its organizer can change its title, time, place or description, so the "
               u"organizer's version is back in " +
               host + u". Ask the organizer to make the change.";
    case ItemNoteReason::KindTakesFew: {
        const bool birthday = note.itemType == kSyncItemTypeBirthday;
        return text + u": Google takes no change of " + MemberWords(note.members) + u" of " +
               (birthday ? u"a birthday" : u"an event from Gmail") + u", so Google's version is back in " + host +
               (birthday ? u". Change a birthday in Google Contacts; keep other details in an event of your own."
                         : u". Keep your own details in an event of your own.");
    }
    case ItemNoteReason::SubtaskNotMoved: {
        const WString parent = u"\"" + (note.parentTitle.empty() ? WString(u"(no title)") : note.parentTitle) + u"\"";
        return text + u": Google refused to move it out of " + parent + u", so " + parent + u", deleted in " + host +
               u", stays on Google for now (Google deletes a task's subtasks with it). Move " + text + u" out of " +
               parent + u" in Google Tasks, or delete it there, and the next run deletes " + parent + u".";
    }
    case ItemNoteReason::StaysDeleted:
        if (note.heldLocally)
            return text + u": Google cannot bring back a birthday deleted there, so it stays in " + host +
                   u" alone. Add the birthday again on Google, or delete it in " + host + u".";
        return text + u": Google cannot bring back a birthday deleted there, so " + host +
               u"'s copy is deleted too, with the change made in it. Add the birthday again on Google to have it "
               u"back.";
    case ItemNoteReason::OrganizerRestores:
        text +=
            u": Google holds this meeting removed from your calendar, and only its organizer can bring it back, so ";
        if (note.heldLocally)
            return text + u"it stays in " + host + u" alone. Ask the organizer to invite you again, or delete it in " +
                   host + u".";
        return text + host + u"'s copy is deleted too, with the change made in it. Ask the organizer to invite you " +
               u"again to have it back.";
    case ItemNoteReason::ZoneNotHeld:
        return text + u" repeats in a way " + host +
               u" cannot show in this time zone: its copy there stays at the hours of the zone it came in, and "
               u"Google's stays as it is. Give it a simpler repeat on Google to have the two the same again.";
    case ItemNoteReason::NotTaken:
        return text + u": Google refused the change sent from " + host +
               (note.httpStatus ? platform::FormatW(u" (HTTP %u)", note.httpStatus) : WString()) +
               u", and the next run sends it again. Should Google refuse it once more, send the log to support.";
    }
    return text;
}

// An override's own text, or "{}" when it keeps the event's.
WString OwnText(const CEventInstance& instance, uint32_t maskBit, const CString& text)
{
    return instance.HasMask(maskBit) ? Quoted(OneLineText(text)) : WString(u"{}");
}

}  // namespace

// ---- texts of the lines

WString FormatDateStamp(const COleDateTime& date)
{
    if (date.m_dt == 0.0)
        return u"00000000";
    return FormatDateTime(date, u"%Y%m%d");
}

WString FormatDateTimeStamp(const COleDateTime& date)
{
    if (date.m_dt == 0.0)
        return u"00000000-000000";
    return FormatDateTime(date, u"%Y%m%d-%H%M%S");
}

WString OneLineText(WStringView text)
{
    WString out(text);
    for (char16_t& c : out)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    return out;
}

WString SyncStateMarker(uint8_t value)
{
    switch (value) {
    case kSyncStateNew:
    case kSyncActionAdd: return u"A,";
    case kSyncStateModified:
    case kSyncActionUpdate: return u"M,";
    case kSyncStateDeleted:
    case kSyncActionDelete: return u"D,";
    case kSyncStateNone: return u"#,";
    case kSyncStateUnchanged: return u"-,";
    default: return u"?,";
    }
}

WString DescribeEvent(const CEventObj& event)
{
    return platform::FormatW(u"%s (%s) %s,%d", event.GetSubject(), FormatDateStamp(event.GetStart()),
                             FormatDateTime(event.GetStart(), u"%H:%M:%S"), SpanMinutes(event.GetDuration())) +
           platform::FormatW(
               u",%#010x,%s,%d,%d", event.GetRecurrenceWord(),
               FormatDateStamp((event.GetRecurrenceWord() & kRecurHasEnd) ? event.GetPatternEnd() : COleDateTime(0.0)),
               event.GetOccurrenceCount(), event.GetInstanceCount());
}

WString DescribeOccurrence(const CEventObj& event, const CEventInstance& instance)
{
    WString text = FormatDateStamp(instance.GetDate());
    if (!IsSameDateTime(instance.GetStart(), instance.GetDate()))
        text += u" [" + FormatDateTimeStamp(instance.GetStart()) + u"]";
    text += u" " + WString(event.GetSubject(&instance));
    return text + u" (" + FormatDateTimeStamp(event.GetStart()) + u" " + WString(event.GetSubject()) + u")";
}

// ---- the manager's log operations

void CSyncManBase::LogRunHeader(int32_t kind)
{
    const WString host = GetHostProgramName();
    if (kind == kItemKindEvent) {
        WString direction = u"[2-way]";
        if (direction_ == kDirectionToGoogle)
            direction = u"[1-way: " + host + u" to Google]";
        else if (direction_ == kDirectionFromGoogle)
            direction = u"[1-way: Google to " + host + u"]";
        LOG_LINE(u"Synchronize events " + direction, LOG_LEVEL_INFO);
        if (rangeMode_ == kRangeFromPast)
            LOG_LINE(u"Appointment Range: " + platform::FormatW(u"all from %s", FormatDateTime(rangeStart_, u"%x")),
                     LOG_LEVEL_INFO);
        else if (rangeMode_ == kRangeWindow)
            LOG_LINE(u"Appointment Range: " + platform::FormatW(u"from %s to %s", FormatDateTime(rangeStart_, u"%x"),
                                                                FormatDateTime(rangeEnd_, u"%x")),
                     LOG_LEVEL_INFO);
        else if (rangeMode_ == kRangeDisabled)
            LOG_LINE(u"Synchronization is disabled", LOG_LEVEL_INFO);
    } else if (kind == kItemKindTask) {
        LOG_LINE(u"Synchronize tasks", LOG_LEVEL_INFO);
        if (rangeMode_ == kRangeFromPast)
            LOG_LINE(u"Task Range: Incomplete tasks", LOG_LEVEL_INFO);
        else if (rangeMode_ == kRangeWindow)
            LOG_LINE(u"Task Range: " + platform::FormatW(u"from %s to %s", FormatDateTime(rangeStart_, u"%x"),
                                                         FormatDateTime(rangeEnd_, u"%x")),
                     LOG_LEVEL_INFO);
        else if (rangeMode_ == kRangeDisabled)
            LOG_LINE(u"Synchronization is disabled", LOG_LEVEL_INFO);
    }
}

void CSyncManBase::LogRunSummary(SYNC_STATISTICS& localStats, SYNC_STATISTICS& googleStats)
{
    const bool tasks = localStats.itemKind == kItemKindTask;
    const char16_t* googleTitle = tasks ? u"Google Tasks:      " : u"Google Calendar:   ";
    const char16_t* localTitle = tasks ? u"Desktop Tasks:     " : u"Desktop Calendar:  ";
    const char16_t* format = u"%sAdded: %-4d Updated: %-4d Deleted: %-4d";

    if (googleStore_)
        LOG_LINE(platform::FormatW(u"GR-%u", googleStore_->GetRequestCount()), LOG_LEVEL_INFO);
    if (direction_ == kDirectionFromGoogle) {
        LOG_LINE(u" ", LOG_LEVEL_INFO);
    } else {
        if (googleStats.skipped != 0)
            LOG_LINE(platform::FormatW(u"%d", googleStats.skipped), LOG_LEVEL_WARNING);
        if (googleStats.failed != 0) {
            LOG_LINE(platform::FormatW(u"%d %d", googleStats.reservedFailures, googleStats.failed), LOG_LEVEL_ERROR);
            LOG_LINE(u" ", LOG_LEVEL_INFO);
            LOG_ERROR_TEXT(E_SEND_CHANGES_INCOMPLETE,
                           u"Cannot send all changes to " + WString(GetServiceName(localStats.itemKind)));
        }
        LOG_LINE(u" ", LOG_LEVEL_INFO);
        LOG_LINE(platform::FormatW(format, googleTitle, googleStats.added, googleStats.updated + googleStats.restored,
                                   googleStats.deleted),
                 LOG_LEVEL_INFO);
        // the changes Google refused: sent again by the next run
        if (googleStats.failed != 0)
            LOG_LINE(platform::FormatW(u"%sNot taken: %d", googleTitle, googleStats.failed), LOG_LEVEL_WARNING);
    }
    if (googleStats.unreadable != 0)
        LOG_LINE(platform::FormatW(u"%sUnreadable: %d", googleTitle, googleStats.unreadable), LOG_LEVEL_WARNING);
    for (const ItemNote& note : itemNotes_)
        LOG_LINE(googleTitle + ItemNoteText(note), LOG_LEVEL_WARNING);
    if (direction_ != kDirectionToGoogle) {
        LOG_LINE(platform::FormatW(format, localTitle, localStats.added, localStats.updated + localStats.restored,
                                   localStats.deleted),
                 LOG_LEVEL_INFO);
        LOG_LINE(u" ", LOG_LEVEL_INFO);
    }
    if (googleStore_)
        googleStore_->SetChangeCount(googleStats.added + googleStats.updated + googleStats.deleted +
                                     googleStats.restored);
}

void CSyncManBase::NoteItem(const ItemNote& note)
{
    // the check after sending reads an entry again
    for (const ItemNote& known : itemNotes_)
        if (known.reason == note.reason && known.googleId == note.googleId && known.title == note.title)
            return;
    itemNotes_.push_back(note);
}

void CSyncManBase::LogServerChangeCount()
{
    // Only counts: clearing the pairs' states here would lose every local edit
    // and deletion found before the decision rules run.
    int changed = 0;
    for (const auto& object : localObjects_)
        if (FileTimeIsLater(object->localTime, localStore_->GetSyncTime()))
            ++changed;
    LOG_LINE(platform::FormatW(u"%d-%d", changed, static_cast<int>(localObjects_.size())), LOG_LEVEL_INFO);
}

void CSyncManBase::ScanClientTimes()
{
    // The Google times are only looked at; nothing is changed or written.
}

void CSyncManBase::LogSyncObjLine(int level, WStringView tag, const CSyncObj& object, uint8_t stateByte,
                                  const char* sourceFile, int sourceLine)
{
    const CBaseObj* item = object.GetItem();
    const bool deleted = IsDeletedByte(stateByte);
    WString itemText = deleted ? WString(u"<deleted>") : (item ? WString(item->GetSubject()) : WString());
    if (deleted && item)
        itemText += u" " + WString(item->GetSubject());
    SetStepText(itemText);
    if (level == 0 && !ItemLinesOn())
        return;

    WriteLine(WString(tag) + u" " + itemText, level, sourceFile, sourceLine, true);

    WString line = SyncStateMarker(stateByte) +
                   platform::FormatW(u"%#010x,%s,%#010x,{%#010x},(%#02d:%#02d:%#02d:%#02d),%s)", object.recordId,
                                     object.GetGoogleId(), object.checksum, object.itemFlags, object.localState,
                                     object.localAction, object.googleState, object.googleAction,
                                     FileTimeToIsoText(object.googleTime));
    const CEventObj* event = nullptr;
    if (deleted && !object.HasExtraFlags(kSyncExtraPlainLogLines)) {
        line += u",<deleted>";
        if (item)
            line += u" " + WString(item->GetSubject());
    } else if (!item) {
        line += u" <NULL>";
    } else {
        line += ItemDetail(object, false);
        event = AsEvent(item);
    }
    WriteLine(line, level, sourceFile, sourceLine, false);

    if (!event || !event->HasStateFlags(kStateRecurring))
        return;
    for (int i = 0; i < event->GetInstanceCount(); ++i) {
        const CEventInstance* instance = event->GetInstance(i);
        if (!instance)
            continue;
        WString overrideLine = platform::FormatW(
            u"  %c %s,%s:%d", instance->IsDeleted() ? u'D' : u' ', FormatDateStamp(instance->GetDate()),
            FormatDateTimeStamp(instance->GetStart()), SpanMinutes(instance->GetDuration()));
        overrideLine += u"," + OwnText(*instance, kMaskSubject, instance->GetSubject());
        overrideLine += u"," + OwnText(*instance, kMaskLocation, instance->GetLocation());
        overrideLine += u"," + OwnText(*instance, kMaskDescription, instance->GetDescription());
        WriteLine(overrideLine, level, sourceFile, sourceLine, false);
    }
}

void CSyncManBase::LogSyncActionLine(int level, WStringView tag, const CSyncObj& object, uint8_t actionByte,
                                     const char* sourceFile, int sourceLine)
{
    const CBaseObj* item = object.GetItem();
    const bool deleted = IsDeletedByte(actionByte);
    const WString itemText = deleted ? WString(u"<deleted>") : (item ? WString(item->GetSubject()) : WString());
    SetStepText(itemText);
    if (level == 0 && !ItemLinesOn())
        return;

    WriteLine(WString(tag) + u" " + Quoted(itemText), level, sourceFile, sourceLine, level != 0);

    WString line = SyncStateMarker(actionByte) +
                   platform::FormatW(u"%#010x,%s,%s,%#010x,{%#010x},(%#02d:%#02d:%#02d:%#02d:%s)", object.recordId,
                                     object.GetGoogleId(), object.keyText, object.checksum, object.itemFlags,
                                     object.localState, object.localAction, object.googleState, object.googleAction,
                                     FileTimeToIsoText(object.localTime));
    if (deleted)
        line += u",<deleted>";
    else if (item)
        line += ItemDetail(object, true);
    WriteLine(line, level, sourceFile, sourceLine, false);
}
