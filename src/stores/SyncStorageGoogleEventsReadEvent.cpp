// Google's event JSON read into a pair's event, and the check whether
// Google moved a start it was sent.

#include "stores/SyncStorageGoogleEventsReadHelpers.h"

#include "calendar/TaskObj.h"
#include "google/LibicalSupport.h"

#include <string>
#include <vector>

namespace {

constexpr int kDefaultReminderMinutes = 15;

}  // namespace

using namespace eventread;

// Reads one event into the pair's record and, when the record's item is an event, into that item.
// The id is required first. A deletion stops once its fields are set, unless readCancelled asks
// for the rest to be read. Any other required member that is missing returns through
// MissingMember, leaving the fields set so far in place.
HRESULT CSyncStorageGoogleEvents::JsonToEvent(CSyncObj& object, JsonHandle item, bool readCancelled)
{
    const EventMembers m(item);
    const WString id = m.Text(m.kId);
    if (id.empty())
        return MissingMember("id", item);
    object.SetGoogleId(id);
    // Null when the item is of another kind. Then only the record's own fields (times, sequence,
    // colour, flags) are filled.
    CEventObj* event =
        CBaseObj::GetKindOf(object.GetItem()) == kItemKindEvent ? static_cast<CEventObj*>(object.GetItem()) : nullptr;
    const ShortText statusText = m.Short(m.kStatus);
    const WStringView status = statusText.View();
    FILETIME updated;
    const ShortText updatedText = m.Short(m.kUpdated);
    // False both when "updated" is absent and when it does not parse. A deletion tolerates that; a
    // live event is rejected further down.
    const bool haveUpdated = !updatedText.View().empty() && ParseRfc3339DateTime(updatedText.View(), updated);

    // A deletion needs no more than its id: Google sends some with nothing else.
    if (status == u"cancelled") {
        if (haveUpdated)
            object.googleTime = updated;
        // With no "sequence" member the record keeps its own sequence, a negative one read as 0:
        // -1 becomes 0, 4 stays 4.
        object.sequence = CParserJSON::GetInt(m[m.kSequence], object.sequence < 0 ? 0 : object.sequence);
        object.googleState = kSyncStateDeleted;
        // A key already known is kept; only a record without one takes the key from the extended
        // properties.
        if (object.keyText.empty())
            object.keyText = KeyPropertyOf(m[m.kExtendedProperties]);
        // Only the bits under kSyncItemTypeMask are replaced; all other item flags stay as they
        // were.
        if (const char* type = m[m.kEventType] ? CParserJSON::GetStringA(m[m.kEventType]) : nullptr)
            object.itemFlags = (object.itemFlags & ~kSyncItemTypeMask) | EventTypeFlags(type);
        // With readCancelled the deletion goes on to be read like a live event, so its created,
        // organizer, start and end must then be present.
        if (!readCancelled)
            return S_OK;
    }

    const ShortText createdText = m.Short(m.kCreated);
    const WStringView created = createdText.View();
    // The known placeholder creation time is logged and skipped, leaving the created time as it
    // was. Any other empty or unparsable value fails the read.
    if (created == kUnknownCreatedTime) {
        LOG_WARNING_TEXT(E_VALUE_IGNORED, created);
    } else {
        FILETIME stamp;
        if (created.empty() || !ParseRfc3339DateTime(created, stamp))
            return MissingMember("created", item);
        if (event)
            event->SetCreatedTime(FileTimeToDateTime(stamp));
    }
    if (!haveUpdated)
        return MissingMember("updated", item);
    if (event) {
        event->SetModifiedTime(FileTimeToDateTime(updated));
        // An event whose created time is still zero takes its modification time, so it never keeps
        // an empty creation time.
        if (event->GetCreatedTime().m_dt == 0.0)
            event->SetCreatedTime(event->GetModifiedTime());
    }
    object.googleTime = updated;
    object.sequence = CParserJSON::GetInt(m[m.kSequence], 0);
    object.colorId = ColorOf(m[m.kColorId]);

    // Flags are reset to Google's defaults before reading: guests can invite and see guests,
    // cannot modify, and the organizer is not self. A member Google leaves out then means its
    // default, and only an explicit value changes it.
    object.itemFlags &= ~(kSyncItemGuestsCanModify | kSyncItemOrganizerSelf);
    object.itemFlags |= kSyncItemGuestsCanInvite | kSyncItemGuestsCanSeeGuests;
    JsonHandle organizer = m[m.kOrganizer];
    if (!organizer || !CParserJSON::IsObject(organizer))
        return MissingMember("organizer", item);
    if (IsTrue(organizer, "self"))
        object.itemFlags |= kSyncItemOrganizerSelf;
    if (IsTrue(m[m.kGuestsCanModify]))
        object.itemFlags |= kSyncItemGuestsCanModify;
    if (IsFalse(m[m.kGuestsCanInviteOthers]))
        object.itemFlags &= ~kSyncItemGuestsCanInvite;
    if (IsFalse(m[m.kGuestsCanSeeOtherGuests]))
        object.itemFlags &= ~kSyncItemGuestsCanSeeGuests;
    if (m[m.kEventType]) {
        const char* type = CParserJSON::GetStringA(m[m.kEventType]);
        // A non-string "eventType" maps as empty text.
        object.itemFlags = (object.itemFlags & ~kSyncItemTypeMask) | EventTypeFlags(type ? type : "");
    }

    // Tentative is set here, before transparency is read, so an explicit "opaque" or "transparent"
    // below replaces it.
    if (status == u"tentative") {
        if (event)
            event->SetShowTimeAs(kShowTimeAsTentative);
    } else if (!status.empty() && status != u"confirmed" && status != u"cancelled") {
        LOG_WARNING_TEXT(E_NOTIMPL, status);
    }
    // A record whose item is not an event ends here with its flags and times read.
    if (!event)
        return S_OK;

    event->SetSubject(m.Text(m.kSummary));
    event->SetLocation(m.Text(m.kLocation));
    event->SetDescription(m.Text(m.kDescription), true);
    const ShortText transparencyText = m.Short(m.kTransparency);
    const WStringView transparency = transparencyText.View();
    // An explicit transparency wins. When the member is left out, the event is busy unless it is
    // tentative, which keeps the tentative value set above.
    if (transparency == u"opaque")
        event->SetShowTimeAs(kShowTimeAsBusy);
    else if (transparency == u"transparent")
        event->SetShowTimeAs(kShowTimeAsFree);
    else if (!transparency.empty())
        LOG_WARNING_TEXT(E_NOTIMPL, transparency);
    else if (IsLeftOutBusy(status))
        event->SetShowTimeAs(kShowTimeAsBusy);

    // A failure here returns before reminders and extended properties are read.
    const HRESULT hr = ReadEventTimes(object, *event, item, m[m.kStart], m[m.kEnd], m[m.kRecurrence]);
    if (hr != S_OK)
        return hr;

    JsonHandle reminders = m[m.kReminders];
    // A reminder read failure is only logged with its JSON; the event still loads.
    if (reminders && ReadReminders(object, reminders) != S_OK)
        LOG_LINE(CParserJSON::WriteDocument(reminders), LOG_LEVEL_ERROR);
    // The default reminder is added only when the item has no reminder state and an empty list, so
    // an event whose reminders were turned off keeps none.
    if (!event->HasStateFlags(kStateReminder) && event->GetReminders().empty())
        event->SetReminders(ReminderList{COleDateTimeSpan(0, 0, kDefaultReminderMinutes, 0)});

    JsonHandle properties = m[m.kExtendedProperties];
    // Null for the occurrence: these properties belong to the event itself.
    if (properties && ReadExtendedProperties(object, nullptr, properties) != S_OK)
        LOG_LINE(CParserJSON::WriteDocument(properties), LOG_LEVEL_ERROR);
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::ReadEventTimes(CSyncObj& object, CEventObj& event, JsonHandle item,
                                                 JsonHandle startObject, JsonHandle endObject, JsonHandle recurrence)
{
    const WString& id = object.GetGoogleId();
    COleDateTime start;
    COleDateTime end;
    BOOL startIsDate = FALSE;
    BOOL endIsDate = FALSE;
    if (!ReadEventTime(startObject, start, startIsDate))
        return MissingMember("start", item);
    if (!ReadEventTime(endObject, end, endIsDate))
        return MissingMember("end", item);
    // Whether the event is all-day follows from the form of its end only.
    if (endIsDate)
        object.itemFlags |= kSyncItemAllDay;
    else
        object.itemFlags &= ~kSyncItemAllDay;
    // An end before its start is rejected; an equal end gives a zero duration. A start of 10:00
    // with an end of 09:00 fails here.
    if (!IsValidDate(start) || !IsValidDate(end) || end < start) {
        LOG_WARNING_TEXT(E_UNUSABLE_DATA, DateText(start) + u" " + DateText(end));
        return LOG_ERROR(E_MISSING_MEMBER);
    }
    event.SetStart(start);
    // An all-day event whose end date is the day after its start gets a one-day duration.
    event.SetDuration(end - start);
    // The copy is stored before the recurrence is read, and the lookup of this id below reads from
    // it.
    RememberGoogleCopy(object, id, item);

    if (recurrence) {
        if (!CParserJSON::IsArray(recurrence))
            return MissingMember("recurrence", item);
        std::string ruleLine;
        std::vector<std::string> exceptionLines;
        // Every element must be a non-empty string; one bad element fails the whole event.
        const uint32_t count = CParserJSON::GetArraySize(recurrence);
        for (uint32_t i = 0; i < count; ++i) {
            JsonHandle element = CParserJSON::GetArrayObject(recurrence, i);
            const char* text = CParserJSON::GetStringA(element);
            if (!text || !*text)
                return MissingMember("recurrence", item);
            const std::string line(text, CParserJSON::GetStringLength(element));
            // The data file holds one rule and the occurrences it skips: a
            // second rule, an exclusion rule or extra dates (RDATE) it cannot
            // hold, and a series read without them would lose them on Google
            // with the next update of its rule.
            if (line.starts_with("RRULE") && ruleLine.empty()) {
                ruleLine = line;
            } else if (line.starts_with("EXDATE")) {
                exceptionLines.push_back(line);
            } else {
                // Returned without the error log that other failures get. The start and duration
                // set above stay on the event.
                LOG_WARNING_TEXT(E_RECURRENCE_UNREADABLE, id + u" " + platform::ToUtf16Lenient(line));
                return E_RECURRENCE_UNREADABLE;
            }
        }
        if (!ruleLine.empty()) {
            WString zone;
            COleDateTime startUtc;
            BOOL utcIsDate = FALSE;
            // A zone is used only when a copy of this series is known and its start has a
            // "dateTime". An all-day series is read with an empty zone.
            const WString startText = Text(startObject, "dateTime");
            if (const GoogleCopy* series = FindGoogleCopy(id);
                series && !startText.empty() && ParseIsoDateTime(startText, startUtc, utcIsDate, FALSE))
                zone = series->zone;
            const HRESULT hr = ReadRecurrence(object, event, ruleLine, exceptionLines, parsedRules_, zone, startUtc);
            if (hr != S_OK) {
                LOG_ERROR_TEXT(hr, id + u" " + platform::ToUtf16Lenient(ruleLine));
                return hr;
            }
            // Read after ReadRecurrence, which can place the start on the local clock. All-day
            // series record no first start.
            if (!(object.itemFlags & kSyncItemAllDay))
                HeldGoogleCopy(id).firstStart = event.GetStart();
        }
    }
    return S_OK;
}

// Works from the raw item, so it also serves entries that JsonToEvent rejected. The start falls
// back to "originalStartTime", and if both fail to read, first is reset to a default COleDateTime.
ItemNote CSyncStorageGoogleEvents::NoteOfEntry(JsonHandle item, ItemNoteReason reason)
{
    ItemNote note;
    note.reason = reason;
    note.googleId = Text(item, "id");
    note.title = Text(item, "summary");
    BOOL dateOnly = FALSE;
    if (!ReadEventTime(CParserJSON::GetSubObject(item, "start"), note.first, dateOnly) &&
        !ReadEventTime(CParserJSON::GetSubObject(item, "originalStartTime"), note.first, dateOnly))
        note.first = COleDateTime();
    return note;
}

// Sets kSyncExtraStartMoved when the start in Google's reply differs from the one sent, and clears
// it when they match. Records that are not recurring events always have it cleared. A reply whose
// start cannot be read leaves the flag as it was.
void CSyncStorageGoogleEvents::CheckReplyStartTime(CSyncObj& object, const CEventInstance* occurrence, JsonHandle reply)
{
    if (CBaseObj::GetKindOf(object.GetItem()) != kItemKindEvent || !object.GetItem()->HasStateFlags(kStateRecurring)) {
        object.extraFlags &= ~kSyncExtraStartMoved;
        return;
    }
    const auto& event = static_cast<const CEventObj&>(*object.GetItem());
    JsonHandle startObject = CParserJSON::GetSubObject(reply, "start");
    COleDateTime start;
    BOOL dateOnly = FALSE;
    if (!ReadEventTime(startObject, start, dateOnly)) {
        LOG_ERROR_TEXT(E_UNUSABLE_DATA, CParserJSON::WriteDocument(startObject));
        return;
    }
    // The occurrence's start when the reply is for one occurrence, else the series' start.
    const COleDateTime& ours = occurrence ? occurrence->GetStart() : event.GetStart();
    if (!IsSameDateTime(ours, start)) {
        LOG_LINE(u"Google changed time: " + DateText(ours) + u" -> " + DateText(start) + u" " +
                     WString(event.GetSubject()) + u" " + object.keyText,
                 LOG_LEVEL_ERROR);
        object.extraFlags |= kSyncExtraStartMoved;
    } else {
        object.extraFlags &= ~kSyncExtraStartMoved;
    }
}
