// The change requests of the Google events store: insert, update, restore and
// delete an event, and update or delete single occurrences of a series; the
// Google results that concern one item (sequence conflict, gone, not found,
// forbidden) and the pair record updated from the reply.

#include "stores/SyncStorageGoogleEvents.h"

#include "calendar/EventInstance.h"
#include "calendar/TaskObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "google/ServiceGCal.h"
#include "google/SupportGCal.h"
#include "platform/Crypto.h"
#include "platform/Format.h"
#include "sync/StopRequest.h"
#include "sync/SyncObj.h"
#include "sync/SyncOutcome.h"
#include "sync/SyncRun.h"

#include <algorithm>

namespace {

// Sends one calendar pair's changes to Google and reads back Google's answers: InsertEvent posts a
// new event under an id derived from the pair, adopting an event that already holds that id;
// UpdateEvent and RestoreDeletedEvent patch the series; SendInstanceChanges walks the overridden
// occurrences and patches each through UpdateInstanceShort or cancels it through DeleteInstance.
// Series and occurrence patches of updates and restores go through PatchWithSequenceFix, which on
// a sequence conflict reads Google's number, rewrites it into the body and sends once more. Where
// Google takes no change of some members (a guest's copy, or kinds that take few),
// TakeOrganizersVersion and TakeOrganizersOccurrence copy Google's values back into the local
// event and note the item for the run. Replies update the pair's sequence, colour, organizer and
// guest flags, and each occurrence's extra info.
constexpr const char* kInsertFields =
    "?fields=id,updated,sequence,colorId,start,organizer,guestsCanModify,guestsCanInviteOthers,"
    "guestsCanSeeOtherGuests";
// Unlike the insert selector this asks for "status" and not "id", so UpdateEvent can see a reply
// of an event Google keeps cancelled.
constexpr const char* kUpdateFields =
    "?fields=status,updated,sequence,colorId,start,organizer,guestsCanModify,"
    "guestsCanInviteOthers,guestsCanSeeOtherGuests";
// An occurrence patch's reply is read only for its updated time, sequence and colour, so the
// selector stays this short.
constexpr const char* kOccurrenceFields = "?fields=updated,sequence,colorId,start";
// What the comparison of an occurrence reads of Google's: its own members and what names it.
const std::string& OccurrenceCopyFields()
{
    // Built once, on the first call, and shared by every later read of an occurrence copy.
    static const std::string fields =
        "?fields=id,updated,organizer,recurringEventId,originalStartTime," + GoogleEventMembers(true);
    return fields;
}

// True only for a recurring event that holds at least one occurrence; an item that is not an event
// gives false, which also keeps SendInstanceChanges from dereferencing a null event.
bool HasOverrides(const CSyncObj& object)
{
    const CEventObj* event = EventOf(object);
    return event && event->HasStateFlags(kStateRecurring) && event->GetInstanceCount() > 0;
}

// An event Google holds deleted ("status": "cancelled").
bool IsCancelledReply(const std::string& body)
{
    // A body that does not parse, or is not a JSON object, counts as not cancelled.
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(body.c_str(), &root) || !CParserJSON::IsObject(root))
        return false;
    const char* state = CParserJSON::GetStringA(root, "status");
    return state && std::string_view(state) == "cancelled";
}

// Google's colour id as a byte: "7" gives 7, "300" and "0" give 0, and so does text atoi reads as
// 0; a missing or empty member also gives 0.
uint8_t ReplyColor(JsonHandle reply)
{
    const char* text = CParserJSON::GetStringA(reply, "colorId");
    if (!text || !*text)
        return 0;
    const int value = std::atoi(text);
    return value > 0 && value <= 0xFF ? static_cast<uint8_t>(value) : 0;
}

// Google's version of the members it takes no change of (RefusedEventMembers)
// into the local event; a changed series takes Google's pattern and
// occurrences whole.
void TakeRefusedMembers(CEventObj& local, const CEventObj& google, uint32_t refused)
{
    // Each refused bit copies exactly one member of Google's; bits not in refused leave the local
    // member as it is.
    if (refused & kBodySummary)
        local.SetSubject(google.GetSubject());
    if (refused & kBodyLocation)
        local.SetLocation(google.GetLocation());
    if (refused & kBodyDescription)
        local.SetDescription(google.GetDescription(), true);
    if (refused & kBodyTransparency)
        local.SetShowTimeAs(google.GetShowTimeAs());
    // When the times are refused but both schedules already agree, nothing is copied, so the
    // pattern and occurrences are not rebuilt needlessly.
    if (!(refused & kBodyTimes) || SameEventSchedule(local, google))
        return;
    local.SetStart(google.GetStart());
    local.SetDuration(google.GetDuration());
    // Google's copy is a single event: the local pattern goes, along with the recurrence it
    // described.
    if (!google.HasStateFlags(kStateRecurring)) {
        local.ClearRecurrence();
        return;
    }
    local.SetRecurrence(google.GetRecurrenceWord(), google.GetWeekStart(), google.GetInterval(), google.GetDayOfMonth(),
                        google.GetOccurrenceCount(), google.GetPatternStart(), google.GetPatternEnd());
    // Each of Google's occurrences goes in as a new copy, so the local event owns its own
    // instances.
    for (int i = 0; i < google.GetInstanceCount(); ++i)
        local.AppendInstance(std::make_unique<CEventInstance>(*google.GetInstance(i)));
}

// What a patch of an event of those item flags takes of the user's own: the
// sequence names a version, and an occurrence's colour is Google's as last read.
uint32_t TakenOwnMembers(uint32_t itemFlags)
{
    // Sequence and colour are dropped from what the patch carries, so a difference in them alone
    // never makes SameTakenMembers report that something of the user's remains to send.
    return PatchedEventMembers(itemFlags, IsGuestCopy(itemFlags)) & ~(kBodySequence | kBodyColor);
}

// The query of a URL begins with "?" unless it has one already.
std::string WithQuery(const std::string& url, const std::string& part)
{
    // "…/events/x?fields=status" with "showdeleted=true" gives
    // "…/events/x?fields=status&showdeleted=true"; a URL without a query gets "?" instead.
    return url + (url.find('?') == std::string::npos ? "?" : "&") + part;
}

}  // namespace

// ReadChangeReply parses the reply into root and its failure passes back unchanged; after that,
// sequence and colour are set before the organizer check, so they stay taken even when the
// organizer member is missing.
HRESULT CSyncStorageGoogleEvents::ReadEventReply(CSyncObj& object, const std::string& reply, bool insert)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    const HRESULT hr = ReadChangeReply(object, reply, insert, parser, root);
    if (hr != S_OK)
        return hr;
    // A reply without "sequence" resets the number to 0 on an insert but keeps the pair's own
    // number on an update.
    if (CParserJSON::HasMember(root, "sequence"))
        object.sequence = CParserJSON::GetInt(root, "sequence", 0);
    else if (insert)
        object.sequence = 0;
    // The colour is replaced on every reply; a reply without one leaves 0.
    object.colorId = ReplyColor(root);
    JsonHandle organizer = CParserJSON::GetSubObject(root, "organizer");
    if (!organizer || !CParserJSON::IsObject(organizer))
        return LOG_ERROR(E_MISSING_MEMBER);
    if (CParserJSON::GetBool(organizer, "self", 0))
        object.itemFlags |= kSyncItemOrganizerSelf;
    else
        object.itemFlags &= ~kSyncItemOrganizerSelf;
    // An insert starts from Google's defaults; an update takes what the reply says,
    // and a member Google leaves out has its default value.
    if (insert) {
        // These steps only add or remove single bits, so they rely on InsertEvent having set the
        // organizer, invite and see-guests defaults before the send; guestsCanModify is only ever
        // set here and the other two only ever cleared.
        if (CParserJSON::GetBool(root, "guestsCanModify", 0))
            object.itemFlags |= kSyncItemGuestsCanModify;
        if (!CParserJSON::GetBool(root, "guestsCanInviteOthers", 1))
            object.itemFlags &= ~kSyncItemGuestsCanInvite;
        if (!CParserJSON::GetBool(root, "guestsCanSeeOtherGuests", 1))
            object.itemFlags &= ~kSyncItemGuestsCanSeeGuests;
    } else {
        // Sets bit when on is true and clears it otherwise, so each flag ends up exactly as the
        // reply states it.
        auto set = [&](bool on, uint32_t bit) { on ? object.itemFlags |= bit : object.itemFlags &= ~bit; };
        set(CParserJSON::GetBool(root, "guestsCanModify", 0), kSyncItemGuestsCanModify);
        set(CParserJSON::GetBool(root, "guestsCanInviteOthers", 1), kSyncItemGuestsCanInvite);
        set(CParserJSON::GetBool(root, "guestsCanSeeOtherGuests", 1), kSyncItemGuestsCanSeeGuests);
    }
    CheckReplyStartTime(object, nullptr, root);
    return S_OK;
}

// True when no member that differs between the two sides is one Google refuses for these flags;
// the guest reading of the flags picks which set is refused.
bool CSyncStorageGoogleEvents::SameRefusedMembers(uint32_t itemFlags, const EventSide& ours, const EventSide& theirs,
                                                  bool occurrence) const
{
    return !(ChangedEventMembers(MemberTerms(), ours, theirs, occurrence) &
             RefusedEventMembers(itemFlags, IsGuestCopy(itemFlags)));
}

// True when no differing member is one a patch would carry of the user's own, so sending would
// change nothing on Google.
bool CSyncStorageGoogleEvents::SameTakenMembers(uint32_t itemFlags, const EventSide& ours, const EventSide& theirs,
                                                bool occurrence) const
{
    return !(ChangedEventMembers(MemberTerms(), ours, theirs, occurrence) & TakenOwnMembers(itemFlags));
}

// Key comes from the item's sync key when an item with one exists, otherwise from the pair's
// keyText; an empty key or a candidate outside 0 to kClientIdCandidates-1 gives an empty id, which
// InsertEvent takes as letting Google choose.
std::string CSyncStorageGoogleEvents::ClientEventId(const CSyncObj& object, int candidate) const
{
    const CBaseObj* item = object.GetItem();
    const WString key = item && !item->GetSyncKey().empty() ? WString(item->GetSyncKey()) : object.keyText;
    if (key.empty() || candidate < 0 || candidate >= kClientIdCandidates)
        return std::string();
    // The record id keeps two records apart should they ever share a key; the
    // account key keeps copies of one data file bound to the same calendar apart.
    std::string identity = WideToUtf8(account_.accountKey);
    // Each part is preceded by a NUL, so "ab"+"c" and "a"+"bc" hash differently; a new candidate
    // number gives a wholly new id for the same item.
    for (const std::string& part :
         {WideToUtf8(listId_), std::to_string(object.recordId), WideToUtf8(key), std::to_string(candidate)}) {
        identity += '\0';
        identity += part;
    }
    platform::Sha256Context hash;
    hash.Update(identity.data(), identity.size());
    uint8_t digest[32];
    hash.Finish(digest);
    // All zero when the library refused: one id for every item would bind them together.
    if (std::all_of(digest, digest + sizeof digest, [](uint8_t b) { return b == 0; }))
        return std::string();
    // 160 bits, five to a character.
    static constexpr char kBase32Hex[] = "0123456789abcdefghijklmnopqrstuv";
    std::string id;
    uint32_t bits = 0;
    int held = 0;
    // Only the first 20 of the 32 digest bytes are used: 160 bits at five per character give 32
    // characters, and since 160 is a multiple of 5, held ends at 0 with no bits left over.
    for (int i = 0; i < 20; ++i) {
        // Shifting the unsigned value drops the oldest bits, which is harmless: at most held+8,
        // below 13, low bits are ever read. After byte 0, held is 8 and one character takes the
        // top 5 bits, leaving 3; byte 1 brings 11 and yields two characters, leaving 1.
        bits = (bits << 8) | digest[i];
        held += 8;
        while (held >= 5) {
            held -= 5;
            id += kBase32Hex[(bits >> held) & 0x1F];
        }
    }
    return id;
}

// Called after a POST under a client id found the id taken: the id is set first so EventUrl names
// Google's event, and every path that does not adopt it clears the id again, which sends
// InsertEvent on to its next candidate.
HRESULT CSyncStorageGoogleEvents::AdoptExistingEvent(CSyncObj& object, const std::string& id, uint32_t* status)
{
    object.SetGoogleId(platform::ToUtf16Lenient(id));
    HttpReply reply;
    HRESULT hr = SendGoogleRequest(
        "GET", EventUrl(object, nullptr) + (fieldSelectorsOff_ ? "" : "?fields=status,sequence,created"), nullptr,
        reply);
    if (status)
        *status = reply.status;
    // No such event after all: the id is free of any live event and the next candidate is tried.
    if (hr == E_HTTP_NOT_FOUND || hr == E_HTTP_GONE) {
        object.ClearGoogleId();
        return S_OK;
    }
    if (FAILED(hr)) {
        object.ClearGoogleId();
        return ReportRequestError(hr, &object, reply.body);
    }
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(reply.body.c_str(), &root) || !CParserJSON::IsObject(root)) {
        object.ClearGoogleId();
        return LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply.body));
    }
    const char* state = CParserJSON::GetStringA(root, "status");
    if (state && std::string_view(state) == "cancelled") {
        LOG_LINE(platform::ToUtf16Lenient(id), LOG_LEVEL_INFO);
        object.ClearGoogleId();
        // The id is the item's own: made after the last recorded run (or, before
        // any, after a run began to send), the event was sent by a run that
        // recorded nothing of it, and its deletion is the user's where the run
        // takes Google's deletions. An older one went with a pair since ended,
        // and the item is added anew.
        const ISyncRun* run = GetRun();
        // Without a run the time stays zero, and the zero check below then never lets S_FALSE
        // through.
        const FILETIME since = run ? run->GetUnrecordedSince() : FILETIME{};
        FILETIME created;
        // S_FALSE needs all of: a two-way run, a recorded time, a parsable "created" and creation
        // after that time; any other case returns S_OK with the id cleared.
        if (run && run->GetDirection() == kDirectionTwoWay && !IsZeroFileTime(since) &&
            ParseRfc3339DateTime(CParserJSON::GetStringW(root, "created"), created) && FileTimeIsLater(created, since))
            return S_FALSE;
        return S_OK;
    }
    // Google holds what an earlier send of this insert carried; the item may
    // have changed since, so it is sent again.
    object.sequence = CParserJSON::GetInt(root, "sequence", 0);
    std::string body;
    EventBody plan;
    hr = ComposeEventBody(object, plan, body, nullptr, true);
    if (hr == S_OK) {
        // The insert selector is used so ReadEventReply, reading as an insert, finds the members
        // it reads on a fresh event.
        hr = SendGoogleRequest("PATCH", EventUrl(object, nullptr) + (fieldSelectorsOff_ ? "" : kInsertFields), &body,
                               reply);
        if (status)
            *status = reply.status;
        if (FAILED(hr)) {
            object.ClearGoogleId();
            return ReportRequestError(hr, &object, reply.body);
        }
        hr = ReadEventReply(object, reply.body, true);
    }
    // A composing failure or an unreadable reply both leave the pair without an id, as on every
    // other failed path of the adoption.
    if (hr != S_OK) {
        object.ClearGoogleId();
        return LOG_ERROR(hr);
    }
    TakeSentSeries(object, plan);
    LOG_INFO(object.GetGoogleId());
    return S_OK;
}

// Each pass of the loop first resets itemFlags to the defaults ReadEventReply builds on for an
// insert; overrides go only after the series exists on Google.
HRESULT CSyncStorageGoogleEvents::InsertEvent(CSyncObj& object, uint32_t* status)
{
    if (status)
        *status = 0;
    if (IsSyncStopRequested())
        return LOG_ERROR(E_STOP_REQUESTED);
    const std::string url = service_->GetEventsUrl(listId_) + (fieldSelectorsOff_ ? "" : kInsertFields);
    for (int candidate = 0; object.HasNoGoogleId(); ++candidate) {
        object.itemFlags = kSyncItemOrganizerSelf | kSyncItemGuestsCanInvite | kSyncItemGuestsCanSeeGuests;
        // Past the last candidate (or without a key) Google chooses the id.
        const std::string id = ClientEventId(object, candidate);
        std::string body;
        EventBody plan;
        // An empty id sends no id at all, and Google assigns one.
        HRESULT hr = ComposeEventBody(object, plan, body, id.empty() ? nullptr : &id, false);
        if (hr != S_OK)
            return LOG_ERROR(hr);
        HttpReply reply;
        hr = SendGoogleRequest("POST", url, &body, reply);
        if (status)
            *status = reply.status;
        // A duplicate is only handled when an id was sent; without one it is reported like any
        // other failure.
        if (hr == E_HTTP_DUPLICATE_ID && !id.empty()) {
            // Adopted, the pair has its id and the loop ends; else the next candidate.
            hr = AdoptExistingEvent(object, id, status);
            // The user deleted on Google an event an earlier run sent: the item counts as deleted
            // locally, not created.
            if (hr == S_FALSE) {
                TakeSaveOutcome(object, SyncOutcome::DeletedLocally);
                return S_FALSE;
            }
            if (hr != S_OK)
                return LOG_ERROR(hr);
            // Adopted, the pair has an id and the loop condition ends it; otherwise the id was
            // cleared and the next candidate is tried.
            continue;
        }
        if (FAILED(hr))
            return ReportRequestError(hr, &object, reply.body);
        hr = ReadEventReply(object, reply.body, true);
        if (hr != S_OK)
            return LOG_ERROR(hr);
        TakeSentSeries(object, plan);
    }
    if (HasOverrides(object)) {
        // asSent makes UpdateInstanceShort skip reading Google's occurrence copy, since the series
        // was just sent.
        const HRESULT hr = SendInstanceChanges(nullptr, object, status, true);
        if (hr != S_OK)
            return LOG_ERROR(hr);
    }
    object.checksum = 0;
    ComputeObjectChecksum(object);
    TakeSaveOutcome(object, SyncOutcome::Created);
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::UpdateEvent(CSyncObj& object, int restore, uint32_t* status, bool* sent)
{
    if (status)
        *status = 0;
    if (sent)
        *sent = false;
    // A pair without a Google id cannot be patched; the record id is logged in hex.
    if (object.HasNoGoogleId())
        return LOG_ERROR_TEXT(E_INVALID_VALUE, FormatHexForLog(static_cast<uint32_t>(object.recordId)));
    if (IsSyncStopRequested())
        return LOG_ERROR(E_STOP_REQUESTED);
    // An overrides-only pass leaves the series alone; its occurrences are sent by
    // SendInstanceChanges.
    if (object.passFlags & kSyncPassOverridesOnly)
        return S_OK;
    // A guest's copy takes the guest's own members, and a birthday or an event
    // from Gmail, also one brought back, the few Google takes of it; each comes
    // back whole, to see whether it holds the local event. A guest's restore
    // sends what it has.
    const bool guest = !restore && IsGuestCopy(object.itemFlags);
    // Restricted when Google refuses any member for these flags; the patch then asks for the whole
    // event back so ReplyHoldsOrganizerMembers can compare it.
    const bool restricted = RefusedEventMembers(object.itemFlags, guest) != 0;
    const CSyncObj* copy = nullptr;
    // Google's copy, if any, goes to the composer, which works out from it what the body carries.
    HRESULT hr = GoogleCopyOf(object, copy, status);
    if (hr != S_OK)
        return hr;
    std::string body;
    EventBody plan;
    hr = ComposeEventBody(object, plan, body, nullptr, true, guest, copy);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    const std::string url = EventUrl(object, nullptr) + (fieldSelectorsOff_ || restricted ? "" : kUpdateFields);
    HttpReply reply;
    // A result other than S_OK here means the sequence could not be brought in line; the request's
    // own outcome is read from reply.result below.
    hr = PatchWithSequenceFix(object, nullptr, url, body, reply, status);
    // Called before the outcome is checked, so even a failed or conflicting patch marks the event
    // as changed on Google in this run.
    ChangedOnGoogle(object);
    if (hr != S_OK)
        return hr;
    hr = reply.result;
    if (SUCCEEDED(hr)) {
        hr = ReadEventReply(object, reply.body, false);
        if (hr != S_OK)
            return LOG_ERROR(hr);
        // Google took the update and keeps the event deleted: nothing reached
        // the calendar, and the event comes back as one Google deleted does.
        if (!restore && IsCancelledReply(reply.body)) {
            TakeDeletedOnUpdate(object);
            return LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
        }
        TakeSentSeries(object, plan);
        if (sent)
            *sent = (plan.members & ~kBodySequence) != 0;
        // the account's own copy after all: it goes whole
        if (guest && !IsGuestCopy(object.itemFlags))
            return UpdateEvent(object, restore, status, sent);
        // What Google takes no change of went unsent, or Google answered with
        // the event as it was: Google's version comes back.
        if (restricted && !ReplyHoldsOrganizerMembers(object, reply.body)) {
            // A version taken back ends here without flagging the occurrences for sending; only
            // AsSent goes on below.
            OrganizersVersion found = OrganizersVersion::AsSent;
            hr = TakeOrganizersVersion(object, found, status);
            if (hr != S_OK)
                return hr;
            if (found != OrganizersVersion::AsSent)
                return S_OK;
        }
        if (HasOverrides(object) && !(object.passFlags & kSyncPassSendSeries))
            object.passFlags |= kSyncPassOccurrencesAfterUpdate;
        return S_OK;
    }
    switch (hr) {
    // Reached only when the resend after reading Google's sequence still met a conflict, since
    // PatchWithSequenceFix retries once.
    case E_HTTP_INVALID_SEQUENCE: return ReportRequestError(hr, &object, reply.body);
    case E_HTTP_GONE:
        // A restore of a gone event falls through to the diagnosis below instead of being handled
        // as gone.
        if (restore)
            break;
        TakeGoneOnUpdate(object, GetRun());
        return LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
    case E_HTTP_FORBIDDEN:
    case E_HTTP_CANNOT_MODIFY_EVENT:
        LogSaveLine(LOG_LEVEL_WARNING, hr, reply.status, object);
        if (ISyncRun* run = GetRun())
            LOG_SYNC_ACTION(*run, LOG_LEVEL_INFO, u"DELETE", object, object.googleAction);
        return ReportRequestError(hr, &object, reply.body);
    case E_HTTP_NOT_ORGANIZER: {
        LogSaveLine(LOG_LEVEL_WARNING, hr, reply.status, object);
        if (ISyncRun* run = GetRun())
            LOG_SYNC_ACTION(*run, LOG_LEVEL_WARNING, u"UPDATE", object, object.googleAction);
        // the guests may no longer modify it
        object.itemFlags &= ~(kSyncItemOrganizerSelf | kSyncItemGuestsCanModify);
        OrganizersVersion found = OrganizersVersion::AsSent;
        // the refusal's own status stays the one reported
        uint32_t fetchStatus = 0;
        const HRESULT fetched = TakeOrganizersVersion(object, found, &fetchStatus);
        if (fetched != S_OK) {
            if (status)
                *status = fetchStatus;
            return fetched;
        }
        // Google's copy already holds what the local event has of the refused members: nothing to
        // take back, and the refusal is reported.
        if (found == OrganizersVersion::AsSent)
            return ReportRequestError(hr, &object, reply.body);
        // Google's values were taken back but the guest's own members still differ, so they are
        // composed and patched once more as a guest's copy.
        if (found == OrganizersVersion::TakenBackOwn) {
            // what is the guest's own goes once more, now that the pair knows the copy as a guest's
            hr = GoogleCopyOf(object, copy, status);
            if (hr != S_OK)
                return hr;
            hr = ComposeEventBody(object, plan, body, nullptr, true, IsGuestCopy(object.itemFlags), copy);
            if (hr != S_OK)
                return LOG_ERROR(hr);
            hr = PatchWithSequenceFix(object, nullptr, url, body, reply, status);
            if (hr != S_OK)
                return hr;
            if (FAILED(reply.result))
                return ReportRequestError(reply.result, &object, reply.body);
            hr = ReadEventReply(object, reply.body, false);
            if (hr == S_OK)
                TakeSentSeries(object, plan);
            if (sent)
                *sent = hr == S_OK && (plan.members & ~kBodySequence) != 0;
            return hr;
        }
        // TakenBack: the local event now matches Google's, so nothing more is sent.
        return S_OK;
    }
    default: break;
    }
    // The copy Google holds now, for the diagnosis.
    uint32_t held = 0;
    // GetEvent writes the HTTP status of its read into held; its own result is only logged.
    LOG_ERROR(GetEvent(EventId(object, nullptr), &held));
    const HRESULT reported = ReportRequestError(hr, &object, reply.body);
    // Not even a cancelled copy: the event left the calendar, and the change
    // goes to a new one, as a full run would send it.
    if (hr == E_HTTP_NOT_FOUND && (held & 0xFFFF) == 404 && !restore)
        return LOG_WARNING_TEXT(E_HTTP_GONE, object.GetGoogleId());
    return reported;
}

// Returns true, meaning no need to fetch Google's version, when there is no local event or the
// reply does not parse or convert; only a reply that converts and differs in refused members gives
// false.
bool CSyncStorageGoogleEvents::ReplyHoldsOrganizerMembers(const CSyncObj& object, const std::string& reply)
{
    const CEventObj* sent = EventOf(object);
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!sent || !parser.Parse(reply.c_str(), &root))
        return true;
    // A throwaway pair with the local flags, so the comparison applies the same refused set as the
    // local side.
    CSyncObj google(kItemKindEvent, 0, object.GetGoogleId(), NewEventItem());
    google.itemFlags = object.itemFlags;
    if (JsonToEvent(google, root) != S_OK || !EventOf(google))
        return true;
    return SameRefusedMembers(object.itemFlags, EventSide::Of(*sent), EventSide::Of(*EventOf(google)), false);
}

// Records the outcome and, under a run, notes the item with the refused members; a guest's copy is
// noted as organizer-only, any other kind as one that takes few changes.
void CSyncStorageGoogleEvents::NameOrganizersVersion(CSyncObj& object, const WString& title, const COleDateTime& first,
                                                     uint32_t members)
{
    TakeSaveOutcome(object, SyncOutcome::OrganizersVersion);
    if (ISyncRun* run = GetRun()) {
        LOG_SYNC_ACTION(*run, LOG_LEVEL_WARNING, u"UPDATE (ORGANIZER'S VERSION)", object, object.localAction);
        ItemNote note;
        note.reason = IsGuestCopy(object.itemFlags) ? ItemNoteReason::OrganizerOnly : ItemNoteReason::KindTakesFew;
        note.members = members;
        note.itemType = object.itemFlags & kSyncItemTypeMask;
        note.googleId = object.GetGoogleId();
        note.title = title;
        note.first = first;
        run->NoteItem(note);
    }
}

HRESULT CSyncStorageGoogleEvents::TakeOrganizersVersion(CSyncObj& object, OrganizersVersion& found, uint32_t* status)
{
    // Defaults to AsSent, so every early S_OK return reports that nothing was taken back.
    found = OrganizersVersion::AsSent;
    CEventObj* local = EventOf(object);
    if (!local)
        return S_OK;
    // Google's copy as it stands, a series with its occurrences
    CSyncObj google(kItemKindEvent, 0, object.GetGoogleId(), NewEventItem());
    uint32_t fetched = 0;
    const HRESULT hr = FindByUid(google, 1, fetched);
    if (status)
        *status = fetched;
    // FindByUid's status is reported through status whether or not it succeeds.
    if (hr != S_OK)
        return LOG_ERROR(hr);
    const CEventObj* theirs = EventOf(google);
    const EventSide ours = EventSide::Of(*local);
    // Deleted on Google, unreadable, or already equal in refused members: nothing is taken and
    // found stays AsSent.
    if (google.googleState == kSyncStateDeleted || !theirs ||
        SameRefusedMembers(object.itemFlags, ours, EventSide::Of(*theirs), false))
        return S_OK;
    const uint32_t refused = ChangedEventMembers(MemberTerms(), ours, EventSide::Of(*theirs), false) &
                             RefusedEventMembers(object.itemFlags, IsGuestCopy(object.itemFlags));
    TakeRefusedMembers(*local, *theirs, refused);
    // After taking Google's values, TakenBack means nothing of the user's own still differs;
    // TakenBackOwn means UpdateEvent must send those members again.
    found = SameTakenMembers(object.itemFlags, EventSide::Of(*local), EventSide::Of(*theirs), false)
                ? OrganizersVersion::TakenBack
                : OrganizersVersion::TakenBackOwn;
    // Google's time and sequence are adopted, so the next patch carries Google's current number.
    object.googleTime = google.googleTime;
    object.sequence = google.sequence;
    constexpr uint32_t kTaken = kSyncItemAllDay | kSyncItemOrganizerSelf | kSyncItemGuestFlags;
    // Only the all-day, organizer and guest bits come from Google; every other bit of the pair's
    // flags stays as it was.
    object.itemFlags = (object.itemFlags & ~kTaken) | (google.itemFlags & kTaken);
    NameOrganizersVersion(object, local->GetSubject(), local->GetStart(), refused);
    return S_OK;
}

// A null occurrence restores the series; otherwise only that occurrence is patched, with no Google
// copy read and no organizer check.
HRESULT CSyncStorageGoogleEvents::RestoreDeletedEvent(CSyncObj& object, CEventInstance* occurrence, uint32_t* status)
{
    if (status)
        *status = 0;
    if (object.HasNoGoogleId())
        return LOG_ERROR(E_INVALID_VALUE);
    if (IsSyncStopRequested())
        return LOG_ERROR(E_STOP_REQUESTED);
    // A requeued item is restored even in an overrides-only pass.
    if (!(object.passFlags & kSyncPassRequeued) && (object.passFlags & kSyncPassOverridesOnly))
        return S_OK;
    const CSyncObj* copy = nullptr;
    HRESULT hr = occurrence ? S_OK : GoogleCopyOf(object, copy, status);
    if (hr != S_OK)
        return hr;
    std::string body;
    EventBody plan;
    // The series is composed with the guest argument false, so a restore sends what it has, not
    // only a guest's members.
    hr = occurrence ? InstanceToJson(object, *occurrence, body, true)
                    : ComposeEventBody(object, plan, body, nullptr, true, false, copy);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    // a birthday or an event from Gmail comes back whole, to see whether it holds the local event
    const bool restricted = !occurrence && RefusedEventMembers(object.itemFlags, false) != 0;
    // WithQuery appends showdeleted=true with "&" after a field selector or "?" when there is
    // none.
    const std::string url = WithQuery(
        EventUrl(object, occurrence) + (fieldSelectorsOff_ || restricted ? "" : kUpdateFields), "showdeleted=true");
    HttpReply reply;
    hr = PatchWithSequenceFix(object, occurrence, url, body, reply, status);
    if (!occurrence)
        ChangedOnGoogle(object);
    if (hr != S_OK)
        return hr;
    hr = reply.result;
    if (SUCCEEDED(hr)) {
        if (!occurrence) {
            hr = ReadEventReply(object, reply.body, false);
            if (hr != S_OK)
                return LOG_ERROR(hr);
            TakeSentSeries(object, plan);
            if (restricted && !ReplyHoldsOrganizerMembers(object, reply.body)) {
                OrganizersVersion found = OrganizersVersion::AsSent;
                hr = TakeOrganizersVersion(object, found, status);
                if (hr != S_OK)
                    return hr;
            }
            // Each kept occurrence takes the series' Google time, so SendInstanceChanges sees it
            // as changed only when its change stamp is later.
            if (CEventObj* event = EventOf(object)) {
                for (int i = 0; i < event->GetInstanceCount(); ++i) {
                    CEventInstance* kept = event->GetInstance(i);
                    if (!kept->IsDeleted() && kept->GetSyncExtraInfo())
                        kept->GetSyncExtraInfo()->SetTimeStamp(object.googleTime);
                }
            }
            return S_OK;
        }
        CParserJSON parser;
        JsonHandle root = nullptr;
        // The occurrence reply must parse, carry a readable "updated" and an organizer; otherwise
        // nothing of it is taken.
        if (!parser.Parse(reply.body.c_str(), &root))
            return LOG_ERROR(E_JSON_PARSE_FAILED);
        FILETIME updated;
        if (!ParseRfc3339DateTime(CParserJSON::GetStringW(root, "updated"), updated))
            return LOG_ERROR(E_UNUSABLE_DATA);
        JsonHandle organizer = CParserJSON::GetSubObject(root, "organizer");
        if (!organizer)
            return LOG_ERROR(E_MISSING_MEMBER);
        if (CSyncExtraInfo* info = occurrence->GetSyncExtraInfo()) {
            if (CParserJSON::HasMember(root, "sequence"))
                info->SetNumber(CParserJSON::GetInt(root, "sequence", 0));
            info->SetByte(ReplyColor(root));
            info->SetTimeStamp(updated);
        }
        // The occurrence's guest permissions are written onto the series pair, as ReadEventReply
        // does on an update.
        auto set = [&](bool on, uint32_t bit) { on ? object.itemFlags |= bit : object.itemFlags &= ~bit; };
        set(CParserJSON::GetBool(root, "guestsCanModify", 0), kSyncItemGuestsCanModify);
        set(CParserJSON::GetBool(root, "guestsCanInviteOthers", 1), kSyncItemGuestsCanInvite);
        set(CParserJSON::GetBool(root, "guestsCanSeeOtherGuests", 1), kSyncItemGuestsCanSeeGuests);
        return S_OK;
    }
    // TakeGoneOnRestore decides whether the failure counts as gone and takes it if so; the caller
    // then gets E_UNUSABLE_DATA as a warning.
    if (TakeGoneOnRestore(object, GetRun(), hr))
        return LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
    // A guest cannot bring back the organizer's meeting: the removal wins.
    if (hr == E_HTTP_NOT_ORGANIZER && !occurrence) {
        LogSaveLine(LOG_LEVEL_WARNING, hr, reply.status, object);
        FollowDeletionOnGoogle(object, ItemNoteReason::OrganizerRestores);
        return LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
    }
    return ReportRequestError(hr, &object, reply.body);
}

// A pair without a Google id has nothing to delete there: it is logged and counted as gone, and
// S_OK is returned.
HRESULT CSyncStorageGoogleEvents::DeleteEvent(CSyncObj& object, uint32_t* status)
{
    if (status)
        *status = 0;
    if (object.HasNoGoogleId()) {
        LOG_LINE(FormatHexForLog(static_cast<uint32_t>(object.recordId)) + u" " + object.keyText + u" " +
                     object.GetGoogleId(),
                 LOG_LEVEL_ERROR);
        TakeSaveOutcome(object, SyncOutcome::Gone);
        return S_OK;
    }
    HttpReply reply;
    const HRESULT hr = SendGoogleRequest("DELETE", EventUrl(object, nullptr), nullptr, reply);
    if (status)
        *status = reply.status;
    if (FAILED(hr))
        return ReportDeleteFailure(hr, object, reply.body);
    // With a local item the pair is marked deleted on Google and its sequence raised past the old
    // one: -1 becomes 1, 4 becomes 5.
    if (object.GetItem()) {
        object.itemFlags |= kSyncItemGoogleDeleted;
        object.sequence = std::max(object.sequence, 0) + 1;
    }
    TakeDeleteReply(object, reply, kSyncActionUpdate);
    return S_OK;
}

// Gone is true when Google answers 404 or 410 or holds the series cancelled; status is written
// only on a failed read.
HRESULT CSyncStorageGoogleEvents::SeriesGone(CSyncObj& object, bool& gone, uint32_t* status)
{
    gone = false;
    HttpReply reply;
    const HRESULT hr = SendGoogleRequest(
        "GET", EventUrl(object, nullptr) + (fieldSelectorsOff_ ? "" : "?fields=status"), nullptr, reply);
    if (hr == E_HTTP_NOT_FOUND || hr == E_HTTP_GONE) {
        gone = true;
        return S_OK;
    }
    if (FAILED(hr)) {
        if (status)
            *status = reply.status;
        return ReportRequestError(hr, &object, reply.body);
    }
    gone = IsCancelledReply(reply.body);
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::DeleteInstance(CSyncObj& object, CEventInstance& occurrence, uint32_t* status,
                                                 bool* sent)
{
    if (status)
        *status = 0;
    // Sent starts true and is cleared only when the organizer's occurrence is taken back instead.
    if (sent)
        *sent = true;
    if (object.HasNoGoogleId())
        return LOG_ERROR(E_INVALID_VALUE);
    HttpReply reply;
    const HRESULT hr = SendGoogleRequest("DELETE", EventUrl(object, &occurrence), nullptr, reply);
    const bool gone = hr == E_HTTP_GONE || hr == E_HTTP_NOT_FOUND;
    // A gone occurrence reports status 0, since that outcome is what the deletion asked for.
    if (status)
        *status = gone ? 0 : reply.status;
    // Gone already, or no such occurrence, is what the request asked for,
    // unless the whole series went: the skip is then a change of an event
    // Google deleted, which the save decides again.
    if (gone) {
        bool seriesGone = false;
        const HRESULT read = SeriesGone(object, seriesGone, status);
        if (read != S_OK)
            return read;
        // SendInstanceChanges treats this E_HTTP_GONE as a failure and stops walking the series.
        if (seriesGone)
            return LOG_WARNING_TEXT(E_HTTP_GONE, object.GetGoogleId());
        if (status)
            *status = 0;
    }
    if (SUCCEEDED(hr) || gone) {
        if (CSyncExtraInfo* info = occurrence.GetSyncExtraInfo()) {
            // The occurrence's number rises past the old one (minimum 1), and DeletedOnGoogle
            // makes later passes skip it.
            info->SetNumber(std::max(info->GetNumber(), 0) + 1);
            info->SetSyncFlags(kOccurrenceDeletedOnGoogle);
            COleDateTime serverTime;
            // The timestamp changes only when the reply's server time can be read.
            if (ReadServerTime(reply, serverTime))
                info->SetTimeStamp(DateTimeToFileTime(serverTime));
        }
        return S_OK;
    }
    if (hr == E_HTTP_BAD_REQUEST) {
        LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
        return ReportRequestError(E_UNUSABLE_DATA, &object, reply.body);
    }
    // Only the organizer may cancel it: the occurrence as Google holds it comes back.
    if (hr == E_HTTP_NOT_ORGANIZER) {
        LOG_WARNING_TEXT(hr, object.GetGoogleId());
        HttpReply held;
        CSyncObj copy;
        CEventInstance* theirs = nullptr;
        // Only a readable, not cancelled copy of Google's occurrence is taken; otherwise the
        // refusal is reported below.
        if (SUCCEEDED(SendGoogleRequest("GET", EventUrl(object, &occurrence), nullptr, held)) &&
            ReadOccurrenceCopy(object, occurrence, held.body, copy, theirs)) {
            TakeOrganizersOccurrence(object, occurrence, *EventOf(copy), *theirs);
            if (sent)
                *sent = false;
            return S_OK;
        }
    }
    return ReportRequestError(hr, &object, reply.body);
}

// Fills copy with the local series minus this occurrence, merged with Google's JSON, and points
// theirs at the resulting occurrence; false when there is no local event, the reply does not
// parse, the merge fails, or Google's occurrence is missing or cancelled.
bool CSyncStorageGoogleEvents::ReadOccurrenceCopy(const CSyncObj& object, const CEventInstance& local,
                                                  const std::string& reply, CSyncObj& copy, CEventInstance*& theirs)
{
    theirs = nullptr;
    const CEventObj* event = EventOf(object);
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!event || !parser.Parse(reply.c_str(), &root) || !CParserJSON::IsObject(root)) {
        LOG_WARNING_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply));
        return false;
    }
    auto series = std::make_unique<CEventObj>(*event);
    // The local occurrence is removed so the occurrence found after the merge carries only
    // Google's values.
    series->RemoveInstance(local.GetDate());
    copy.SetItem(std::move(series));
    copy.SetGoogleId(object.GetGoogleId());
    copy.itemFlags = object.itemFlags;
    return MergeJsonIntoEvent(&copy, root, theirs) == S_OK && theirs && !theirs->IsDeleted();
}

void CSyncStorageGoogleEvents::TakeOrganizersOccurrence(CSyncObj& object, CEventInstance& occurrence,
                                                        const CEventObj& copy, const CEventInstance& theirs)
{
    CEventObj* event = EventOf(object);
    if (!event)
        return;
    const bool skipped = occurrence.IsDeleted();
    // a skip held none of its own: it takes Google's occurrence whole
    const uint32_t refused = skipped ? kBodyAll
                                     : ChangedEventMembers(MemberTerms(), EventSide::Of(*event, occurrence),
                                                           EventSide::Of(copy, theirs), true) &
                                           RefusedEventMembers(object.itemFlags, IsGuestCopy(object.itemFlags));
    // Nothing refused differs: the occurrence is left as it is and no note is made.
    if (!refused)
        return;
    occurrence.SetDeleted(false);
    // Google's values, each an override of the local series' own where it differs
    // (the copy's series may be Google's, which need not hold the local one's)
    if (refused & kBodySummary) {
        const CString& subject = copy.GetSubject(&theirs);
        // Stored as an override only where Google's value differs from the local series': a
        // subject equal to the series' is kept as not overridden.
        occurrence.SetSubject(subject != event->GetSubject(), subject);
    }
    if (refused & kBodyLocation) {
        const CString& location = copy.GetLocation(&theirs);
        occurrence.SetLocation(location != event->GetLocation(), location);
    }
    if (refused & kBodyDescription) {
        const CString& description = copy.GetDescription(&theirs);
        occurrence.SetDescription(description != event->GetDescription(), description, 0);
    }
    if (refused & kBodyTimes) {
        // Start and duration are always set on the occurrence itself, with no comparison to the
        // series.
        occurrence.SetStart(theirs.GetStart());
        occurrence.SetDuration(theirs.GetDuration());
    }
    if (refused & kBodyTransparency) {
        const uint8_t showTimeAs = copy.GetShowTimeAs(&theirs);
        occurrence.SetShowTimeAs(showTimeAs != event->GetShowTimeAs(), showTimeAs);
    }
    if (skipped) {
        occurrence.SetItemTypeFrom(theirs.HasMask(kMaskItemType), &theirs);
    }
    // as Google has it, so that nothing is sent again for it
    occurrence.SetChangeStamp(theirs.GetChangeStamp());
    CSyncExtraInfo* info = occurrence.GetSyncExtraInfo();
    // Google's time and number are taken and both flags cleared, so later passes neither skip nor
    // resend the occurrence on their account.
    if (info && theirs.GetSyncExtraInfo()) {
        info->SetTimeStamp(theirs.GetSyncExtraInfo()->GetTimeStamp());
        info->SetNumber(theirs.GetSyncExtraInfo()->GetNumber());
        info->ClearSyncFlags(kOccurrenceDeletedOnGoogle | kOccurrenceNotToSend);
    }
    NameOrganizersVersion(object, event->GetSubject(), occurrence.GetStart(), refused);
}

// Fills copy from the run's loaded Google data when possible, otherwise by a GET whose parsed pair
// lands in read; copy.series then points into read, so read must outlive copy.
HRESULT CSyncStorageGoogleEvents::OccurrenceCopyOf(CSyncObj& object, const CEventInstance& occurrence, CSyncObj& read,
                                                   OccurrenceCopy& copy, uint32_t* status)
{
    copy = OccurrenceCopy();
    // the series' kind of bounds where the run read none of the occurrence's own
    copy.bounds.dates = (object.itemFlags & kSyncItemAllDay) != 0;
    const WString& id = object.GetGoogleId();
    // The load's exception: a series this run changed on Google since may have changed it.
    ISyncRun* run = GetRun();
    // A series this run changed on Google is not read from the load, since the loaded data may be
    // stale.
    const CSyncObj* loaded = run && !changedIds_.count(id) ? run->FindLoadedGoogleObject(id) : nullptr;
    const CEventObj* loadedSeries = loaded && loaded->googleState != kSyncStateDeleted ? EventOf(*loaded) : nullptr;
    // A loaded occurrence ends the lookup without a request: one Google holds cancelled leaves
    // copy empty.
    if (const CEventInstance* theirs = loadedSeries ? loadedSeries->FindInstance(occurrence.GetDate()) : nullptr) {
        // cancelled on Google, it goes whole and comes back
        if (!theirs->IsDeleted()) {
            copy.series = loadedSeries;
            copy.occurrence = theirs;
            FindOccurrenceForm(id, occurrence.GetDate(), copy.bounds);
        }
        return S_OK;
    }
    HttpReply reply;
    const HRESULT hr = SendGoogleRequest(
        "GET", EventUrl(object, &occurrence) + (fieldSelectorsOff_ ? std::string() : OccurrenceCopyFields()), nullptr,
        reply);
    if (status)
        *status = reply.status;
    // Not an occurrence Google knows: the patch itself finds out.
    if (hr == E_HTTP_NOT_FOUND || hr == E_HTTP_GONE || hr == E_HTTP_INVALID_RESOURCE_ID) {
        LOG_WARNING_TEXT(hr, id);
        return S_OK;
    }
    if (FAILED(hr))
        return ReportRequestError(hr, &object, reply.body);
    CEventInstance* theirs = nullptr;
    if (ReadOccurrenceCopy(object, occurrence, reply.body, read, theirs)) {
        copy.series = EventOf(read);
        copy.occurrence = theirs;
        FindOccurrenceForm(id, occurrence.GetDate(), copy.bounds);
    }
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::UpdateInstanceShort(CSyncObj& object, CEventInstance& occurrence, uint32_t* status,
                                                      bool* sent, bool compare)
{
    if (status)
        *status = 0;
    if (sent)
        *sent = true;
    if (object.HasNoGoogleId())
        return LOG_ERROR(E_INVALID_VALUE);
    // Google's occurrence as the data file holds it, read once for the patch and a guest's copy alike
    CSyncObj read;
    OccurrenceCopy copy;
    // compare is false when the series was just sent, and copy then stays empty.
    HRESULT hr = compare ? OccurrenceCopyOf(object, occurrence, read, copy, status) : S_OK;
    if (hr != S_OK)
        return hr;
    bool guest = IsGuestCopy(object.itemFlags);
    bool restricted = RefusedEventMembers(object.itemFlags, guest) != 0;
    std::string body;
    HttpReply reply;
    bool retried = false;
    // The body is composed again on every send from the current guest flag and copy, so a send
    // after the pair turns into a guest's copy carries only the guest's members.
    const auto send = [&]() -> HRESULT {
        if (InstanceToJson(object, occurrence, body, true, guest, &copy) != S_OK)
            return LOG_ERROR(E_INVALID_VALUE);
        const std::string url = EventUrl(object, &occurrence) + (fieldSelectorsOff_ ? "" : kOccurrenceFields);
        return PatchWithSequenceFix(object, &occurrence, url, body, reply, status, &retried);
    };
    if (!restricted) {
        hr = send();
        if (hr != S_OK)
            return hr;
        // the guests may no longer modify it
        if (reply.result == E_HTTP_NOT_ORGANIZER) {
            LOG_WARNING_TEXT(reply.result, object.GetGoogleId());
            object.itemFlags &= ~(kSyncItemOrganizerSelf | kSyncItemGuestsCanModify);
            guest = true;
            restricted = true;
        }
    }
    // A guest's copy, a birthday or an event from Gmail: what Google takes no
    // change of is taken from Google's occurrence where the local one differs,
    // and what it takes goes when it differs, so that Google's copy changes
    // for nothing else.
    if (restricted) {
        // Without Google's occurrence nothing can be compared; E_UNUSABLE_DATA makes
        // SendInstanceChanges skip this occurrence and go on.
        if (!copy.series)
            return LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
        TakeOrganizersOccurrence(object, occurrence, *copy.series, *copy.occurrence);
        // When nothing of the user's own differs after taking Google's values, no request is sent
        // and sent becomes false.
        if (SameTakenMembers(object.itemFlags, EventSide::Of(*EventOf(object), occurrence),
                             EventSide::Of(*copy.series, *copy.occurrence), true)) {
            if (sent)
                *sent = false;
            return S_OK;
        }
        hr = send();
        if (hr != S_OK)
            return hr;
    }
    if (status)
        *status = reply.status;
    hr = reply.result;
    if (SUCCEEDED(hr)) {
        CParserJSON parser;
        JsonHandle root = nullptr;
        // A success body that does not parse still returns S_OK, leaving the occurrence's extra
        // info unchanged.
        if (!parser.Parse(reply.body.c_str(), &root))
            return S_OK;
        FILETIME updated;
        const WString updatedText = CParserJSON::GetStringW(root, "updated");
        if (updatedText.empty() || !ParseRfc3339DateTime(updatedText, updated))
            return LOG_ERROR_TEXT(E_UNUSABLE_DATA, updatedText);
        if (CSyncExtraInfo* info = occurrence.GetSyncExtraInfo()) {
            if (CParserJSON::HasMember(root, "sequence"))
                info->SetNumber(CParserJSON::GetInt(root, "sequence", 0));
            info->SetByte(ReplyColor(root));
            info->SetTimeStamp(updated);
            // The occurrence now exists on Google, so a stale deleted mark is cleared.
            info->ClearSyncFlags(kOccurrenceDeletedOnGoogle);
        }
        return S_OK;
    }
    // The log is left out when the resend after a sequence read met not found, an invalid id or
    // another conflict.
    if (!(retried && (hr == E_HTTP_NOT_FOUND || hr == E_HTTP_INVALID_RESOURCE_ID || hr == E_HTTP_INVALID_SEQUENCE))) {
        const CEventObj* event = EventOf(object);
        LOG_LINE(FormatDateTimeForLog(occurrence.GetStart()) + u", " + FormatDateForLog(occurrence.GetDate()) + u", " +
                     ((object.itemFlags & kSyncItemAllDay) ? u"1" : u"0") + u", " +
                     (event ? WString(event->GetSubject(&occurrence)) : WString(u"<NULL>")) + u", " + object.keyText +
                     u", " + object.GetGoogleId(),
                 LOG_LEVEL_WARNING);
    }
    switch (hr) {
    case E_HTTP_FORBIDDEN:
    case E_HTTP_CANNOT_MODIFY_EVENT:
    // These refusals return E_UNUSABLE_DATA, which SendInstanceChanges logs and skips.
    case E_HTTP_NOT_ORGANIZER: return LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
    case E_HTTP_NOT_FOUND:
    case E_HTTP_INVALID_RESOURCE_ID:
        if (retried)
            return ReportRequestError(hr, &object, reply.body);
        // Google does not know this occurrence: it is not sent again.
        if (CSyncExtraInfo* info = occurrence.GetSyncExtraInfo()) {
            info->ClearSyncFlags(kOccurrenceDeletedOnGoogle);
            info->SetSyncFlags(kOccurrenceNotToSend);
        }
        return LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
    case E_HTTP_INVALID_SEQUENCE: return ReportRequestError(hr, &object, reply.body);
    default: break;
    }
    // Both the series and the occurrence are read as Google holds them, only for the log.
    LOG_ERROR(GetEvent(EventId(object, nullptr), nullptr));
    LOG_ERROR(GetEvent(EventId(object, &occurrence), nullptr));
    return ReportRequestError(hr, &object, reply.body);
}

HRESULT CSyncStorageGoogleEvents::SendInstanceChanges(SYNC_STATISTICS* stats, CSyncObj& object, uint32_t* status,
                                                      bool asSent)
{
    if (status)
        *status = 0;
    if (object.HasNoGoogleId())
        return LOG_ERROR(E_INVALID_VALUE);
    if (IsSyncStopRequested())
        return LOG_ERROR(E_STOP_REQUESTED);
    HRESULT result = S_OK;
    CEventObj* event = EventOf(object);
    if (!HasOverrides(object))
        return S_OK;
    // A series pass or an update just sent makes every occurrence go, changed or not; otherwise
    // only changed ones go.
    const bool all = (object.passFlags & (kSyncPassSendSeries | kSyncPassOccurrencesAfterUpdate)) != 0;
    for (int i = 0; i < event->GetInstanceCount() && result == S_OK; ++i) {
        CEventInstance& occurrence = *event->GetInstance(i);
        CSyncExtraInfo* info = occurrence.GetSyncExtraInfo();
        // A change's stamp counts whole seconds: a skip in the second of
        // Google's stamp is told by Google's copy not being cancelled.
        const bool changed =
            info && (FileTimeIsEarlier(info->GetTimeStamp(), DateTimeToFileTime(occurrence.GetChangeStamp())) ||
                     (occurrence.IsDeleted() && !info->HasSyncFlags(kOccurrenceDeletedOnGoogle)));
        if (!all && !changed)
            continue;
        // Occurrences are named by the instants of the series' own clock, which
        // an occurrence sent on another would not name.
        if (!(object.itemFlags & kSyncItemAllDay) && !FindGoogleCopy(object.GetGoogleId())) {
            const CSyncObj* copy = nullptr;
            uint32_t readStatus = 0;
            const HRESULT read = GoogleCopyOf(object, copy, &readStatus);
            if (read != S_OK) {
                if (status)
                    *status = readStatus;
                result = read;
                break;
            }
        }
        uint32_t requestStatus = 0;
        bool sent = true;
        HRESULT hr;
        const bool deleting = occurrence.IsDeleted();
        if (deleting) {
            // Not-to-send occurrences are logged with their flags and skipped; a skip already
            // deleted on Google is passed over without a request.
            if (info && info->HasSyncFlags(kOccurrenceNotToSend)) {
                LOG_LINE(FormatHexForLog(info->GetSyncFlags(), FALSE), LOG_LEVEL_WARNING);
                continue;
            }
            if (info && info->HasSyncFlags(kOccurrenceDeletedOnGoogle))
                continue;
            hr = DeleteInstance(object, occurrence, &requestStatus, &sent);
        } else {
            if (info && info->HasSyncFlags(kOccurrenceNotToSend)) {
                LOG_LINE(FormatHexForLog(info->GetSyncFlags(), FALSE), LOG_LEVEL_WARNING);
                continue;
            }
            // Right after an insert (asSent) no copy of Google's occurrence is read for
            // comparison.
            hr = UpdateInstanceShort(object, occurrence, &requestStatus, &sent, !asSent);
        }
        // An unusable occurrence is logged and the walk goes on; any other failure stops it and
        // reports that request's status.
        if (hr == E_UNUSABLE_DATA) {
            LOG_LINE(FormatHexForLog(requestStatus), LOG_LEVEL_WARNING);
            continue;
        }
        if (hr != S_OK) {
            if (status)
                *status = requestStatus;
            result = LOG_ERROR(hr);
            break;
        }
        // nothing of it went: Google holds it as it is (the organizer's version taken back)
        if (!sent)
            continue;
        // Each occurrence actually sent adds one to updated, unless the item already carries the
        // saved result flag.
        if (!(object.resultFlags & kSyncResultSaved) && stats)
            ++stats->updated;
        object.resultFlags |= kSyncResultOccurrencesSent;
        if (deleting)
            LOG_WARNING_TEXT(static_cast<HRESULT>(requestStatus), object.GetGoogleId());
    }
    return LOG_ERROR(result);
}

// Asks for the sequence alone even when field selectors are off; a reply without one gives 0.
HRESULT CSyncStorageGoogleEvents::GetSequence(CSyncObj& object, const CEventInstance* occurrence, int32_t& sequence)
{
    sequence = 0;
    HttpReply reply;
    const HRESULT hr = SendGoogleRequest("GET", EventUrl(object, occurrence) + "?fields=sequence", nullptr, reply);
    if (FAILED(hr))
        return ReportRequestError(hr, &object, reply.body);
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(reply.body.c_str(), &root))
        return LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply.body));
    sequence = CParserJSON::GetInt(root, "sequence", 0);
    return S_OK;
}

// Sends at most twice: a first PATCH and, only after a sequence conflict, one more with the body
// rewritten by FixSequence. Callers read the send's outcome from the reply; a non-S_OK return
// means only that the sequence could not be read or written, and retried tells whether the second
// send happened.
HRESULT CSyncStorageGoogleEvents::PatchWithSequenceFix(CSyncObj& object, CEventInstance* occurrence,
                                                       const std::string& url, std::string& body, HttpReply& reply,
                                                       uint32_t* status, bool* retried)
{
    if (retried)
        *retried = false;
    for (int attempt = 0;; ++attempt) {
        const HRESULT hr = SendGoogleRequest("PATCH", url, &body, reply);
        if (status)
            *status = reply.status;
        if (hr != E_HTTP_INVALID_SEQUENCE || attempt > 0)
            return S_OK;
        if (retried)
            *retried = true;
        const HRESULT fixed = FixSequence(object, occurrence, body);
        if (fixed != S_OK)
            return LOG_ERROR(fixed);
    }
}

HRESULT CSyncStorageGoogleEvents::FixSequence(CSyncObj& object, CEventInstance* occurrence, std::string& body)
{
    int32_t fetched = 0;
    HRESULT hr = GetSequence(object, occurrence, fetched);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    int32_t known = 0;
    if (occurrence) {
        // An occurrence without extra info is logged, yet its body is still rewritten with
        // Google's number.
        if (CSyncExtraInfo* info = occurrence->GetSyncExtraInfo()) {
            known = info->GetNumber();
            info->SetNumber(fetched);
        } else {
            LOG_ERROR(E_INVALID_VALUE);
        }
    } else {
        known = object.sequence;
        object.sequence = fetched;
    }
    // The body is read and written again with Google's number, whatever its layout.
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(body.c_str(), &root) || !CParserJSON::IsObject(root)) {
        LOG_LINE(platform::FormatW(u"%d %d ", known, fetched) + platform::ToUtf16Lenient(body), LOG_LEVEL_ERROR);
        return LOG_ERROR(E_INVALID_VALUE);
    }
    // Members are written again in their order, with the sequence value replaced:
    // {"summary":"x","sequence":3} and Google's 5 give {"summary":"x","sequence":5}; a body
    // without one gets "sequence":5 appended.
    CWriterJSON writer(0, JsonLayout::Compact);
    writer.StartObject();
    bool written = false;
    const uint32_t count = CParserJSON::GetMemberCount(root);
    for (uint32_t i = 0; i < count; ++i) {
        writer.Name(CParserJSON::GetMemberName(root, i));
        if (std::string_view(CParserJSON::GetMemberName(root, i)) == "sequence") {
            writer.Int(fetched);
            written = true;
        } else {
            writer.Copy(CParserJSON::GetMemberObject(root, i));
        }
    }
    if (!written) {
        writer.Name("sequence");
        writer.Int(fetched);
    }
    writer.EndObject();
    LOG_INFO(platform::FormatW(u"sequence %d -> %d", known, fetched));
    // The caller's body is replaced, so the resend in PatchWithSequenceFix carries Google's
    // number.
    body = writer.GetResultString();
    return S_OK;
}
