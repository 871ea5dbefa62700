// Google's copy of the events the run reads, and series on their own clock.
//
// An update names only what the data file's item holds otherwise than Google's
// copy read as the data file holds it, and keeps Google's own form of what the
// data file holds poorer (the zone of a timed bound, a reminder's method, the
// calendar's default reminders). The copy is the one the run loaded when it
// holds the whole event (a full run, or an event changed on Google too), else
// one read just before the update: one request more for each event the run
// updates. An occurrence's patch is compared alike with Google's copy of the
// occurrence (the exception the run's load lists, else one read of it), whose
// bounds may be in another zone than its series'.
//
// Google expands a timed series in the zone of its start ("timeZone"), which
// need not be the computer's; its occurrences are named by the instants that
// zone gives them.
// https://developers.google.com/calendar/api/v3/reference/events (start.timeZone:
// "For recurring events this field is required and specifies the time zone in
// which the recurrence is expanded.")
// https://developers.google.com/calendar/api/guides/recurringevents

#include "stores/SyncStorageGoogleEvents.h"

#include "calendar/BaseObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "google/ServiceGCal.h"
#include "google/SupportGCal.h"
#include "platform/Format.h"
#include "platform/TimeZone.h"
#include "sync/SyncObj.h"
#include "sync/SyncRun.h"

#include <algorithm>

namespace {

// What the comparison reads of the event: its own members and what names it.
const std::string& EventCopyFields()
{
    static const std::string fields = "?fields=id,created,updated,organizer,eventType," + GoogleEventMembers(false);
    return fields;
}

// A calendar's events share a few zones; past so many names none is kept.
constexpr size_t kMaxZoneNames = 4096;
constexpr uint16_t kZoneNotKept = 0xFFFF;

uint16_t MethodBit(const char* method)
{
    const std::string_view name = method ? method : "";
    return name == "popup" ? kReminderPopup : name == "email" ? kReminderEmail : name == "sms" ? kReminderSms : 0;
}

}  // namespace

uint16_t CSyncStorageGoogleEvents::ZoneIndex(JsonHandle bound)
{
    const char* text = CParserJSON::GetStringA(bound, "timeZone");
    return ZoneIndexOf(text ? text : "");
}

uint16_t CSyncStorageGoogleEvents::ZoneIndexOf(std::string_view zone)
{
    if (zone.empty())
        return 0;
    for (size_t i = 0; i < zoneNames_.size(); ++i)
        if (zoneNames_[i] == zone)
            return static_cast<uint16_t>(i + 1);
    if (zoneNames_.size() >= kMaxZoneNames)
        return kZoneNotKept;
    zoneNames_.emplace_back(zone);
    return static_cast<uint16_t>(zoneNames_.size());
}

CSyncStorageGoogleEvents::BoundsForm CSyncStorageGoogleEvents::ReadBoundsForm(JsonHandle start, JsonHandle end,
                                                                              bool dates)
{
    BoundsForm bounds;
    bounds.dates = dates;
    bounds.zonesKnown = true;
    bounds.startZone = ZoneIndex(start);
    bounds.endZone = ZoneIndex(end);
    return bounds;
}

const std::string* CSyncStorageGoogleEvents::ZoneName(uint16_t index) const
{
    static const std::string kNone;
    if (index == 0)
        return &kNone;
    return index <= zoneNames_.size() ? &zoneNames_[index - 1] : nullptr;
}

void CSyncStorageGoogleEvents::ReadReminderForm(JsonHandle entries, GoogleForm& form)
{
    form.reminderCount = 0;
    const uint32_t count = CParserJSON::GetArraySize(entries);
    for (uint32_t i = 0; i < count && form.reminderCount < kMaxReminderOverrides; ++i) {
        JsonHandle entry = CParserJSON::GetArrayObject(entries, i);
        const uint16_t method = MethodBit(CParserJSON::GetStringA(entry, "method"));
        if (!method || !CParserJSON::HasMember(entry, "minutes"))
            continue;
        const int64_t minutes = std::clamp<int64_t>(CParserJSON::GetInt64(entry, "minutes", 0), 0, UINT16_MAX);
        form.reminders[form.reminderCount++] = {static_cast<uint16_t>(minutes), method};
    }
}

void CSyncStorageGoogleEvents::RememberGoogleCopy(CSyncObj& object, const WString& id, JsonHandle item)
{
    JsonHandle start = CParserJSON::GetSubObject(item, "start");
    GoogleForm form;
    form.known = true;
    form.bounds = ReadBoundsForm(start, CParserJSON::GetSubObject(item, "end"), CParserJSON::HasMember(start, "date"));
    JsonHandle reminders = CParserJSON::GetSubObject(item, "reminders");
    form.useDefault = CParserJSON::GetBool(reminders, "useDefault", 0) != 0;
    ReadReminderForm(CParserJSON::GetSubObject(reminders, "overrides"), form);
    const bool series = CParserJSON::HasMember(item, "recurrence");
    // A load's single event keeps its form in its pair: a memo entry of its
    // own for each of a large calendar's events would weigh on the run.
    object.googleForm = 0;
    if (&object == loadingPair_ && !series) {
        object.googleForm = ShareForm(form);
        googleCopies_.erase(id);
        return;
    }
    GoogleCopy& copy = googleCopies_[id];
    copy.form = form;
    // Google keeps a zone for every timed series; an older one without falls
    // back to the calendar's, as Google expands it.
    copy.zone.clear();
    if (series) {
        copy.zone = CParserJSON::GetStringW(start, "timeZone");
        if (copy.zone.empty() && !CParserJSON::GetStringW(start, "dateTime").empty())
            copy.zone = calendarZone_;
    }
    copy.firstStart = COleDateTime();
    copy.clock = SeriesClock();
    copy.clockZoneRead = 0;
}

uint32_t CSyncStorageGoogleEvents::ShareForm(const GoogleForm& form)
{
    // Every member by value: the struct's padding is no part of the key.
    std::string key;
    auto add = [&key](auto value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    add(form.bounds.dates);
    add(form.bounds.zonesKnown);
    add(form.bounds.startZone);
    add(form.bounds.endZone);
    add(form.useDefault);
    add(form.reminderCount);
    for (uint8_t i = 0; i < form.reminderCount; ++i) {
        add(form.reminders[i].minutes);
        add(form.reminders[i].method);
    }
    const auto [found, added] = sharedCopyIndex_.try_emplace(std::move(key), 0);
    if (added) {
        sharedCopies_.push_back(GoogleCopy{form, {}, {}, {}, 0});
        found->second = static_cast<uint32_t>(sharedCopies_.size());
    }
    return found->second;
}

CSyncStorageGoogleEvents::GoogleCopy& CSyncStorageGoogleEvents::HeldGoogleCopy(const WString& id)
{
    if (const auto found = googleCopies_.find(id); found != googleCopies_.end())
        return found->second;
    const GoogleCopy* loaded = FindGoogleCopy(id);
    return googleCopies_[id] = loaded ? *loaded : GoogleCopy{};
}

void CSyncStorageGoogleEvents::RememberOccurrenceForm(WStringView seriesId, const COleDateTime& date, JsonHandle start,
                                                      JsonHandle end, bool dates)
{
    OccurrenceForm form;
    form.date = date;
    form.bounds = ReadBoundsForm(start, end, dates);
    auto found = occurrenceForms_.find(seriesId);
    if (found == occurrenceForms_.end())
        found = occurrenceForms_.emplace(WString(seriesId), std::vector<OccurrenceForm>()).first;
    found->second.push_back(form);
}

void CSyncStorageGoogleEvents::FindOccurrenceForm(WStringView seriesId, const COleDateTime& date,
                                                  BoundsForm& bounds) const
{
    const auto found = occurrenceForms_.find(seriesId);
    if (found == occurrenceForms_.end())
        return;
    const auto& forms = found->second;
    const auto latest = std::find_if(forms.rbegin(), forms.rend(),
                                     [&](const OccurrenceForm& form) { return IsSameDateTime(form.date, date); });
    if (latest != forms.rend())
        bounds = latest->bounds;
}

const CSyncStorageGoogleEvents::GoogleCopy* CSyncStorageGoogleEvents::FindGoogleCopy(WStringView googleId) const
{
    if (const auto found = googleCopies_.find(googleId); found != googleCopies_.end())
        return &found->second;
    ISyncRun* run = GetRun();
    const CSyncObj* loaded = run && !sharedCopies_.empty() ? run->FindLoadedGoogleObject(WString(googleId)) : nullptr;
    if (!loaded || loaded->googleForm == 0 || loaded->googleForm > sharedCopies_.size())
        return nullptr;
    return &sharedCopies_[loaded->googleForm - 1];
}

HRESULT CSyncStorageGoogleEvents::GoogleCopyOf(CSyncObj& object, const CSyncObj*& copy, uint32_t* status)
{
    copy = nullptr;
    if (status)
        *status = 0;
    if (object.HasNoGoogleId() || !service_)
        return S_OK;
    const WString& id = object.GetGoogleId();
    // one this run changed on Google is read again
    const bool changed = changedIds_.erase(id) != 0;
    if (!changed && readCopy_ && readCopy_->GetGoogleId() == id) {
        copy = EventOf(*readCopy_) ? readCopy_.get() : nullptr;
        return S_OK;
    }
    // The load's copy: of a whole event it read, not the changed exceptions of a series alone.
    if (ISyncRun* run = GetRun(); run && !changed) {
        const CSyncObj* loaded = run->FindLoadedGoogleObject(id);
        if (loaded && EventOf(*loaded) && !loaded->IsOccurrenceOnly() && loaded->googleState != kSyncStateDeleted &&
            FindGoogleCopy(id)) {
            copy = loaded;
            return S_OK;
        }
    }
    // Google did not list it since the last run: it holds what both sides held
    // then. But the user's own change of reminders on Google leaves "updated"
    // as it was (events reference, "reminders"), so is never listed: a patch
    // of the reminders reads Google's first, for the methods its leads have now.
    if (!changed && ReadHeldCopy(object)) {
        const CSyncObj& held = *readCopy_;
        if (!EventOf(held) || !EventOf(object) || !(ChangedMembers(object, held) & kBodyReminders)) {
            copy = EventOf(held) ? &held : nullptr;
            return S_OK;
        }
        readCopy_.reset();
    }
    std::string failedReply;
    const HRESULT hr = ReadGoogleCopy(object, status, &failedReply);
    // Google's series is one the data file cannot hold: it stays on Google as it is.
    if (hr == E_RECURRENCE_UNREADABLE)
        return LOG_WARNING_TEXT(E_UNUSABLE_DATA, id);
    if (hr != S_OK)
        return ReportRequestError(hr, &object, failedReply);
    copy = EventOf(*readCopy_) ? readCopy_.get() : nullptr;
    return S_OK;
}

void CSyncStorageGoogleEvents::ChangedOnGoogle(const CSyncObj& object)
{
    changedIds_.insert(object.GetGoogleId());
    if (readCopy_ && readCopy_->GetGoogleId() == object.GetGoogleId())
        readCopy_.reset();
}

HRESULT CSyncStorageGoogleEvents::ReadGoogleCopy(CSyncObj& object, uint32_t* status, std::string* failedReply)
{
    readCopy_ = std::make_unique<CSyncObj>(kItemKindEvent, 0, object.GetGoogleId(), NewEventItem());
    HttpReply reply;
    const HRESULT hr = SendGoogleRequest(
        "GET", EventUrl(object, nullptr) + (fieldSelectorsOff_ ? std::string() : EventCopyFields()), nullptr, reply);
    if (status)
        *status = reply.status;
    // Not on Google: the update itself finds out what became of it.
    if (hr == E_HTTP_NOT_FOUND || hr == E_HTTP_GONE) {
        LOG_WARNING_TEXT(hr, object.GetGoogleId());
        readCopy_->SetItem(nullptr);
        return S_OK;
    }
    if (FAILED(hr)) {
        readCopy_.reset();
        if (failedReply)
            *failedReply = std::move(reply.body);
        return hr;
    }
    CParserJSON parser;
    JsonHandle root = nullptr;
    const HRESULT read = parser.Parse(reply.body.c_str(), &root) && CParserJSON::IsObject(root)
                             ? JsonToEvent(*readCopy_, root, true)
                             : E_JSON_PARSE_FAILED;
    // A series repeating in a way the data file cannot hold stays on Google
    // alone: an update would put the data file's one rule in place of Google's
    // recurrence lines.
    if (read == E_RECURRENCE_UNREADABLE) {
        readCopy_.reset();
        AddUnreadableId(object.GetGoogleId());
        LeaveOnGoogle(root, nullptr, NoteOfEntry(root, ItemNoteReason::PatternNotHeld), object.GetGoogleId());
        return read;
    }
    // A copy the data file could not hold otherwise leaves nothing to compare with: the update names every member.
    if (read != S_OK) {
        LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
        readCopy_->SetItem(nullptr);
    }
    return S_OK;
}

const CSyncStorageGoogleEvents::GoogleCopy* CSyncStorageGoogleEvents::KnownGoogleCopy(CSyncObj& object)
{
    const WString& id = object.GetGoogleId();
    if (const GoogleCopy* known = FindGoogleCopy(id))
        return known->Known() ? known : nullptr;
    if (object.HasNoGoogleId() || !service_)
        return nullptr;
    if (ReadHeldCopy(object))
        if (const GoogleCopy* held = FindGoogleCopy(id); held && held->Known())
            return held;
    const HRESULT hr = ReadGoogleCopy(object, nullptr);
    if (const GoogleCopy* read = FindGoogleCopy(id); hr == S_OK && read)
        return read;
    // Asked once a run: the series is then written and named as the data file has it.
    LOG_WARNING_TEXT(FAILED(hr) ? hr : E_UNUSABLE_DATA, id);
    googleCopies_[id] = GoogleCopy{};
    return nullptr;
}

bool CSyncStorageGoogleEvents::SeriesZone(CSyncObj& object, bool fetch, WString& zone)
{
    const GoogleCopy* series = fetch ? KnownGoogleCopy(object) : FindGoogleCopy(object.GetGoogleId());
    // a series Google could not give has no zone known
    if (!series || !series->Known())
        return false;
    zone = series->zone;
    return true;
}

const SeriesClock* CSyncStorageGoogleEvents::ClockOf(const CSyncObj& object, const COleDateTime& start) const
{
    if (object.itemFlags & kSyncItemAllDay)
        return nullptr;
    const GoogleCopy* series = FindGoogleCopy(object.GetGoogleId());
    if (!series || series->zone.empty())
        return nullptr;
    // Worked out once for all the occurrences of a series, while the computer's zone stays as it was read.
    const uint64_t zoneRead = platform::ActiveZoneGeneration();
    SeriesClock& clock = series->clock;
    const COleDateTime& from = clock.GetLocalStart();
    if (!clock.IsSet() || series->clockZoneRead != zoneRead || from.m_dt != start.m_dt ||
        from.GetStatus() != start.GetStatus()) {
        if (!clock.Set(series->zone, start))
            return nullptr;
        series->clockZoneRead = zoneRead;
    }
    return &clock;
}

bool CSyncStorageGoogleEvents::OriginalStartUtc(const CSyncObj& object, const CEventObj& event,
                                                const COleDateTime& date, COleDateTime& utc) const
{
    const SeriesClock* clock = ClockOf(object, event.GetStart());
    return clock && clock->OccurrenceUtc(date, utc);
}

bool CSyncStorageGoogleEvents::OccurrenceDateOf(const CSyncObj& object, const CEventObj& event,
                                                const COleDateTime& originalUtc, COleDateTime& date) const
{
    const SeriesClock* clock = ClockOf(object, event.GetStart());
    return clock && clock->OccurrenceDate(originalUtc, date);
}

bool CSyncStorageGoogleEvents::OccurrenceDateAlone(CSyncObj& occurrences, const COleDateTime& originalUtc,
                                                   COleDateTime& date)
{
    const GoogleCopy* series = KnownGoogleCopy(occurrences);
    if (!series || series->zone.empty() || series->firstStart.m_dt == 0.0)
        return false;
    const SeriesClock* clock = ClockOf(occurrences, series->firstStart);
    return clock && clock->OccurrenceDate(originalUtc, date);
}

bool CSyncStorageGoogleEvents::NamesOccurrence(const CSyncObj& object, const CEventObj& event, const COleDateTime& date,
                                               bool originalIsDate, const COleDateTime& originalStart,
                                               const COleDateTime* originalUtc) const
{
    if (!event.IsOccurrenceDate(date))
        return false;
    const bool allDay = (object.itemFlags & kSyncItemAllDay) != 0;
    if (allDay || originalIsDate)
        return allDay && originalIsDate;
    COleDateTime expected;
    if (originalUtc && OriginalStartUtc(object, event, date, expected))
        return expected == *originalUtc;
    return CombineDateAndTime(date, event.GetStart()) == originalStart;
}
