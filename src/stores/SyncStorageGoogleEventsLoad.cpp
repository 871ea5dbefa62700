// The reading side of the Google events store: the change probe, the paged
// load (full or since the last run), the verify reload after changes were
// sent, and the reloads of single events.

#include "stores/SyncStorageGoogleEvents.h"

#include "calendar/EventInstance.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "google/LibicalSupport.h"
#include "google/ServiceGCal.h"
#include "google/SupportGCal.h"
#include "platform/Format.h"
#include "sync/SyncObj.h"
#include "sync/SyncRun.h"

#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int kProbeDays = 20;
constexpr int kVerifyDays = 26;
// A reply stamped this much later than the calendar's "updated" has its own
// clock taken, less a margin, as the time up to which changes are known.
constexpr double kStaleUpdatedMinutes = 30.0;
constexpr double kReferenceMarginMinutes = 10.0;

constexpr const char* kPageFields = "&fields=nextPageToken,timeZone,updated,accessRole,defaultReminders";
constexpr const char* kLoadItemFields =
    ",items(colorId,created,description,end,extendedProperties,iCalUID,id,location,originalStartTime,recurrence,"
    "recurringEventId,reminders,sequence,start,status,summary,transparency,updated,visibility,organizer,"
    "guestsCanModify,guestsCanInviteOthers,guestsCanSeeOtherGuests,eventType)";
constexpr const char* kVerifyItemFields =
    ",items(id,recurringEventId,originalStartTime,sequence,status,updated,organizer,guestsCanModify,"
    "guestsCanInviteOthers,guestsCanSeeOtherGuests,eventType)";

// More than so many days (to the half second) since a local stamp.
bool MoreDaysSince(const FILETIME& stamp, int days)
{
    const double since = (GetCurrentDateTime() - FileTimeToDateTime(stamp)).GetTotalDays();
    return since > days + kOleDateTolerance;
}

// The time up to which the reply knows the calendar's changes.
FILETIME TimeReference(const COleDateTime& serverTime, const FILETIME& updated)
{
    if ((serverTime - FileTimeToDateTime(updated)).GetTotalMinutes() > kStaleUpdatedMinutes)
        return DateTimeToFileTime(serverTime - COleDateTimeSpan(kReferenceMarginMinutes / 1440.0));
    return updated;
}

// The first change time a list of changes since the stamp holds.
FILETIME ListedFrom(const FILETIME& stamp)
{
    FILETIME after = stamp;
    AddFileTimeMilliseconds(after, 1);
    return after;
}

// "&updatedMin=" and the stamp plus a millisecond, as Google takes it.
std::string UpdatedMinPart(const FILETIME& stamp)
{
    const FILETIME after = ListedFrom(stamp);
    WString text;
    if (FAILED(FormatFileTimeRfc3339(after, text)))
        return {};
    return "&updatedMin=" + WideToUtf8(text);
}

// An occurrence: it names its series, or has no rule and an id of the series', an
// underscore and more; the series' id in seriesId when it is asked for. Only
// the answer needs no text made: a text is empty exactly when its UTF-8 is, and
// '_' is a byte of its own in UTF-8, the first byte exactly when the first unit.
bool IsOccurrenceItem(JsonHandle item, WString* seriesId = nullptr)
{
    JsonHandle named = CParserJSON::GetSubObject(item, "recurringEventId");
    if (CParserJSON::GetStringLength(named) > 0) {
        if (seriesId)
            *seriesId = CParserJSON::GetStringW(named);
        return true;
    }
    if (CParserJSON::HasMember(item, "recurrence"))
        return false;
    JsonHandle idValue = CParserJSON::GetSubObject(item, "id");
    const char* id = CParserJSON::GetStringA(idValue);
    const size_t underscore = std::string_view(id ? id : "", CParserJSON::GetStringLength(idValue)).find('_');
    if (underscore == std::string_view::npos || underscore == 0)
        return false;
    if (seriesId) {
        const WString wide = CParserJSON::GetStringW(idValue);
        *seriesId = wide.substr(0, wide.find(u'_'));
    }
    return true;
}

// Points the store at a load's parsed rule texts while the load runs.
class ParsedRulesScope {
public:
    explicit ParsedRulesScope(IcalParsedTexts*& slot) : slot_(slot) { slot_ = &texts_; }
    ~ParsedRulesScope() { slot_ = nullptr; }
    ParsedRulesScope(const ParsedRulesScope&) = delete;
    ParsedRulesScope& operator=(const ParsedRulesScope&) = delete;

private:
    IcalParsedTexts texts_;
    IcalParsedTexts*& slot_;
};

WString JsonText(JsonHandle value) { return CParserJSON::WriteDocument(value); }

bool IsCancelledItem(JsonHandle item)
{
    const char* status = CParserJSON::GetStringA(item, "status");
    return status && std::string_view(status) == "cancelled";
}

// A live occurrence of a series Google lists as deleted: the calendar keeps
// that occurrence without its series (its guest kept on it when the series
// left the calendar), as a series deleted takes its occurrences with it. Not
// a cancelled copy the run set aside beside the live one (a handled pair).
bool KeptWithoutSeries(const CSyncObj& series, JsonHandle item)
{
    return series.googleState == kSyncStateDeleted && !series.IsHandled() && !IsCancelledItem(item);
}

// A series made within a list of changes since the stamp has each of its
// exceptions in that list too: an exception is made, and so changed, after
// its series. Google's "created" and "updated" are of one clock:
// https://developers.google.com/calendar/api/v3/reference/events#resource
bool MadeWithinList(JsonHandle series, const FILETIME& since)
{
    const WString created = CParserJSON::GetStringW(series, "created");
    FILETIME stamp;
    return !created.empty() && created != CSyncStorageGoogleEvents::kUnknownCreatedTime &&
           ParseRfc3339DateTime(created, stamp) && !FileTimeIsLater(ListedFrom(since), stamp);
}

}  // namespace

std::string CSyncStorageGoogleEvents::ListUrl(const FILETIME* updatedMin, const char* itemFields) const
{
    std::string url = service_->GetEventsUrl(listId_) + "?maxResults=" + std::to_string(pageSize_);
    if (updatedMin)
        url += UpdatedMinPart(*updatedMin);
    url += "&showDeleted=true";
    if (!fieldSelectorsOff_)
        url += std::string(kPageFields) + itemFields;
    return url;
}

std::string CSyncStorageGoogleEvents::EventId(const CSyncObj& object, const CEventInstance* occurrence) const
{
    std::string id = WideToUtf8(object.GetGoogleId());
    if (occurrence && CBaseObj::GetKindOf(object.GetItem()) == kItemKindEvent) {
        const auto& event = static_cast<const CEventObj&>(*object.GetItem());
        const COleDateTime original = CombineDateAndTime(occurrence->GetDate(), event.GetStart());
        WString suffix;
        COleDateTime utc;
        if (OriginalStartUtc(object, event, occurrence->GetDate(), utc))
            suffix = FormatDateTime(utc, u"%Y%m%dT%H%M%SZ");
        else if (FAILED(FormatICalDate(original, (object.itemFlags & kSyncItemAllDay) != 0, suffix)))
            LOG_ERROR(E_INVALID_VALUE);
        id += "_" + WideToUtf8(suffix);
    }
    return id;
}

std::string CSyncStorageGoogleEvents::EventUrl(const CSyncObj& object, const CEventInstance* occurrence) const
{
    return service_->GetEventsUrl(listId_) + "/" + PercentEncode(EventId(object, occurrence));
}

HRESULT CSyncStorageGoogleEvents::HasChanges(int32_t, int32_t& changed)
{
    changed = 1;
    if (!service_ || !service_->InitCurl())
        return LOG_ERROR(E_INVALID_STATE);
    const FILETIME last = GetSyncTime();
    if (IsZeroFileTime(last) || MoreDaysSince(last, kProbeDays))
        return S_OK;
    if (ISyncRun* run = GetRun())
        run->SetStatusText(u"Connecting to Google Calendar...");
    // The probe's selector goes out whatever "GSAG" says: it asks for one id,
    // and for the next page's token, since a page may come empty while more follow.
    const std::string url = service_->GetEventsUrl(listId_) + "?maxResults=1" + UpdatedMinPart(last) +
                            "&showDeleted=true&fields=nextPageToken,updated,items(id)";
    HttpReply reply;
    const HRESULT hr = SendGoogleRequest("GET", url, nullptr, reply);
    SaveAccountRecord();
    if (FAILED(hr)) {
        LOG_LINE(platform::FormatW(u"Unable to connect to Google Calendar [%#010x]", reply.status), LOG_LEVEL_ERROR);
        return ReportProbeFailure(hr, reply, u"Google Calendar", account_.calendarName, u"calendar");
    }
    COleDateTime serverTime;
    if (!ReadServerTime(reply, serverTime))
        return LOG_ERROR(E_INVALID_VALUE);
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(reply.body.c_str(), &root))
        return LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply.body));
    FILETIME reference = DateTimeToFileTime(serverTime);
    const WString updatedText = CParserJSON::GetStringW(root, "updated");
    if (updatedText.empty()) {
        LOG_ERROR(E_INVALID_VALUE);
    } else {
        FILETIME updated;
        if (!ParseRfc3339DateTime(updatedText, updated))
            return LOG_ERROR_TEXT(E_INVALID_VALUE, updatedText);
        reference = TimeReference(serverTime, updated);
    }
    const uint32_t count = CParserJSON::GetArraySize(CParserJSON::GetSubObject(root, "items"));
    const bool more = HasNextPage(root);
    LOG_INFO(
        platform::FormatW(u"%d changed since %s%s", count, FileTimeToIsoText(last), more ? u", more follow" : u""));
    if (count == 0 && !more) {
        changed = 0;
        googleTime_ = reference;
        SetSyncTime(reference);
    }
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::ReadPageHeader(JsonHandle page, const COleDateTime& serverTime, FILETIME& reference,
                                                 bool verifying)
{
    const WString role = CParserJSON::GetStringW(page, "accessRole");
    if (verifying && role != accessRole_)
        LOG_LINE(accessRole_ + u" - " + role, LOG_LEVEL_WARNING);
    accessRole_ = role;
    if (role.empty()) {
        LOG_ERROR(E_INVALID_VALUE);
    } else if (role == u"owner" || role == u"writer") {
        LOG_INFO(role);
    } else if (role == u"reader") {
        LOG_LINE(role, LOG_LEVEL_WARNING);
    } else {
        LOG_LINE(role, LOG_LEVEL_WARNING);
        LOG_LINE(u"The Google Calendar includes only free/busy status.", LOG_LEVEL_WARNING);
        return LOG_ERROR(E_CALENDAR_FREE_BUSY_ONLY);
    }

    const WString updatedText = CParserJSON::GetStringW(page, "updated");
    FILETIME updated;
    if (updatedText.empty() || !ParseRfc3339DateTime(updatedText, updated))
        return LOG_ERROR_TEXT(E_INVALID_VALUE, updatedText);
    reference = TimeReference(serverTime, updated);

    if (!verifying) {
        calendarZone_ = CParserJSON::GetStringW(page, "timeZone");
        LOG_INFO(u"TZ-C-" + calendarZone_);
        WString windowsZone;
        LogZoneMapping(calendarZone_, windowsZone);
        ChooseTimeZone();
    }
    if (JsonHandle reminders = CParserJSON::GetSubObject(page, "defaultReminders")) {
        defaultReminders_ = ReadReminderLeads(reminders, gsrr_);
        ReadReminderForm(reminders, defaultForm_);
        defaultForm_.known = true;
    }
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::ReadListPage(const std::string& url, bool verifying, CParserJSON& parser,
                                               JsonHandle& page, FILETIME& reference)
{
    HttpReply reply;
    COleDateTime serverTime;
    const HRESULT hr = FetchListPage(
        url, verifying ? u"Loading updated data from Google Calendar..." : u"Loading data from Google Calendar...",
        verifying ? u"Processing updated data from Google Calendar..." : u"Processing data from Google Calendar...",
        reply, serverTime);
    if (hr != S_OK)
        return hr;
    if (!parser.ParseTaken(std::move(reply.body), &page))
        return LOG_ERROR(verifying ? E_NOTIMPL : E_JSON_PARSE_FAILED);
    return ReadPageHeader(page, serverTime, reference, verifying);
}

HRESULT CSyncStorageGoogleEvents::LoadItems(int32_t)
{
    ISyncRun* run = GetRun();
    if (!run)
        return LOG_ERROR(E_INVALID_STATE);
    if (!NeedsGoogleLoad(*run))
        return S_OK;
    const HRESULT hr = LoadEvents();
    if (hr != S_OK)
        return LOG_ERROR(hr);
    SyncObjList& pairs = run->GetGoogleObjects();
    for (size_t i = pairs.size(); i-- > 0;) {
        CSyncObj& pair = *pairs[i];
        if (pair.HasExtraFlags(kSyncExtraHandled)) {
            pairs.erase(pairs.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        const CBaseObj* item = pair.GetItem();
        // A series whose every occurrence lies behind it is gone as far as Google is concerned.
        if (!pair.IsOccurrenceOnly() && item && item->HasStateFlags(kStateRecurring) &&
            (item->GetRecurrenceWord() & kRecurHasEnd) && CheckRecurrenceRangeEnd(*item) == 0) {
            LOG_LINE(pair.GetGoogleId(), LOG_LEVEL_WARNING);
            pair.googleState = kSyncStateDeleted;
        }
    }
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::LoadEvents()
{
    ISyncRun* run = GetRun();
    if (!run || !service_)
        return LOG_ERROR(E_INVALID_STATE);
    const FILETIME last = GetSyncTime();
    const FILETIME* since =
        run->IsFullSync() || IsZeroFileTime(last) ? nullptr : SinceUnlessTooOld(last, MoreDaysSince(last, kProbeDays));
    FILETIME reference;
    // Series often share a rule: each rule text is parsed once in the load.
    const ParsedRulesScope parsedRules(parsedRules_);
    const HRESULT hr = LoadWholeIfRefused(
        since, [&](const FILETIME* from, int& pages) { return LoadEventsSince(from, reference, pages); });
    if (hr != S_OK)
        return hr;
    googleTime_ = HeldBack(reference);
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::LoadEventsSince(const FILETIME* since, FILETIME& reference, int& pages)
{
    const std::string base = ListUrl(since, kLoadItemFields);
    StartLoadCount();
    EventsLoad load;
    const FILETIME last = GetSyncTime();
    if (!since && !GetRun()->IsFullSync() && !IsZeroFileTime(last))
        load.changesFrom = &last;
    try {
        const HRESULT walked =
            WalkPages(base, [&](const std::string& url, CParserJSON& parser, JsonHandle& page) -> HRESULT {
                const HRESULT hr = ReadListPage(url, false, parser, page, reference);
                if (hr != S_OK)
                    return hr;
                ++pages;
                return ReadLoadPage(page, since, load);
            });
        if (walked != S_OK)
            return walked;
        return FinishLoad(load, since);
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
}

HRESULT CSyncStorageGoogleEvents::ReadLoadPage(JsonHandle page, const FILETIME* since, EventsLoad& load)
{
    JsonHandle items = CParserJSON::GetSubObject(page, "items");
    if (!items)
        return S_OK;
    const uint32_t count = CParserJSON::GetArraySize(items);
    LOG_INFO(platform::FormatW(u"%d entries read", count));
    std::vector<std::pair<JsonHandle, WString>> occurrences;  // with their series' ids
    WString seriesId;
    ISyncRun& run = *GetRun();
    for (uint32_t i = 0; i < count; ++i) {
        JsonHandle item = CParserJSON::GetArrayObject(items, i);
        if (IsOccurrenceItem(item, &seriesId)) {
            occurrences.emplace_back(item, std::move(seriesId));
            continue;
        }
        // Of an event listed twice the newer copy holds (the run holds no pairs
        // but this load's yet).
        const WString id = CParserJSON::GetStringW(item, "id");
        const CSyncObj* earlier = id.empty() ? nullptr : run.FindLoadedGoogleObject(id);
        const bool again = earlier != nullptr;
        if (again && !TakesLaterCopy(item, id, earlier->googleTime, [&load](CSyncObj& leaving) {
                std::erase_if(load.partialSeries, [&](const auto& partial) { return partial.first == &leaving; });
                load.seriesOfChanges.erase(&leaving);
                std::erase(load.joining, &leaving);
            }))
            continue;
        auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 0, u"", NewEventItem());
        loadingPair_ = pair.get();
        HRESULT hr = JsonToEvent(*pair, item);
        loadingPair_ = nullptr;
        if (hr != S_OK) {
            // One unreadable event is skipped; the load goes on.
            if (hr == E_MISSING_MEMBER)
                LOG_LINE(JsonText(item), LOG_LEVEL_ERROR);
            LOG_ERROR_TEXT(E_UNUSABLE_DATA, pair->GetGoogleId());
            if (!pair->GetGoogleId().empty() && !load.failedIds.insert(pair->GetGoogleId()).second)
                LOG_LINE(pair->GetGoogleId(), LOG_LEVEL_ERROR);
            // Not on Google is not what this means: the rules leave its pair alone.
            AddUnreadableId(pair->GetGoogleId());
            LeaveOnGoogle(item, since,
                          NoteOfEntry(item, hr == E_RECURRENCE_UNREADABLE ? ItemNoteReason::PatternNotHeld
                                                                          : ItemNoteReason::Unreadable),
                          pair->GetGoogleId());
            continue;
        }
        CSyncObj* taken = nullptr;
        hr = AddLoaded(pair, &taken);
        if (hr != S_OK)
            return LOG_ERROR(hr);
        // a deletion of an event the data file never held, which the run drops
        if (pair && pair->googleState == kSyncStateDeleted)
            load.seriesGone.emplace(pair->GetGoogleId(), true);
        const bool series = taken && taken->googleState != kSyncStateDeleted && taken->GetItem() &&
                            taken->GetItem()->HasStateFlags(kStateRecurring);
        const bool joining = series && !gsdu_ && HoldsOccurrenceAlone(id, load);
        if (joining)
            load.joining.push_back(taken);
        // A whole load's series taken again left its exceptions of the earlier pages with the earlier copy.
        if (series && (joining || (since ? !MadeWithinList(item, *since) : again)))
            load.partialSeries.emplace_back(taken, CParserJSON::GetStringW(item, "iCalUID"));
    }
    // The page's occurrences after its events. In a whole load one whose series
    // is already read joins it now; the rest wait for the last page, and so
    // does every later one of their series, so that each series takes its
    // occurrences in list order. A list of changes keeps them all: its series
    // may yet be read whole.
    for (const auto& [item, seriesId] : occurrences) {
        CSyncObj* series = since || load.waiting.count(seriesId) ? nullptr : run.FindLoadedGoogleObject(seriesId);
        // one kept without its series waits too ("GSDU" aside), to be read alone
        if (series && (gsdu_ || !KeptWithoutSeries(*series, item))) {
            MergeLoadedOccurrence(*series, item, since, load);
            continue;
        }
        load.occurrences.push_back(CParserJSON::WriteText(item));
        load.waiting.insert(seriesId);
    }
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::FinishLoad(EventsLoad& load, const FILETIME* since)
{
    std::unordered_set<WString> complete;
    for (const auto& [series, uid] : load.partialSeries) {
        if (uid.empty())
            continue;
        uint32_t status = 0;
        const HRESULT hr = ReadSeriesOccurrences(*series, uid, true, status);
        if (hr != S_OK)
            return LOG_ERROR(hr);
        complete.insert(series->GetGoogleId());
    }
    if (!load.occurrences.empty()) {
        const HRESULT hr = AttachOccurrences(load, complete, since);
        if (hr != S_OK)
            return LOG_ERROR(hr);
    }
    KeepChangedExceptions(load);
    return LeaveJoinedOccurrences(load);
}

bool CSyncStorageGoogleEvents::HoldsOccurrenceAlone(const WString& seriesId, EventsLoad& load)
{
    if (!load.heldAlone) {
        load.heldAlone.emplace();
        for (WString& id : GetRun()->StoredOccurrenceIds()) {
            WString series = id.substr(0, id.find(u'_'));
            load.heldAlone->emplace(std::move(series), std::move(id));
        }
    }
    return load.heldAlone->count(seriesId) != 0;
}

HRESULT CSyncStorageGoogleEvents::LeaveJoinedOccurrences(EventsLoad& load)
{
    for (const CSyncObj* series : load.joining) {
        const auto [begin, end] = load.heldAlone->equal_range(series->GetGoogleId());
        for (auto it = begin; it != end; ++it) {
            auto gone = std::make_unique<CSyncObj>(kItemKindEvent, 0, it->second, NewEventItem());
            gone->googleState = kSyncStateDeleted;
            gone->googleTime = series->googleTime;
            gone->extraFlags |= kSyncExtraJoinedSeries;
            joinedSeries_.insert(series->GetGoogleId());
            LOG_LINE(u"JOINED " + it->second, LOG_LEVEL_INFO);
            const HRESULT hr = AddLoaded(gone, nullptr);
            if (hr != S_OK)
                return hr;
        }
    }
    return S_OK;
}

void CSyncStorageGoogleEvents::KeepChangedExceptions(const EventsLoad& load)
{
    // The pairing takes a series in the list as changed only by itself, and
    // the exceptions changed on their own from a record of them alone.
    for (CSyncObj* series : load.seriesOfChanges) {
        if (CBaseObj::GetKindOf(series->GetItem()) != kItemKindEvent)
            continue;
        auto* event = static_cast<CEventObj*>(series->GetItem());
        for (int i = event->GetInstanceCount(); i-- > 0;) {
            const CEventInstance* occurrence = event->GetInstance(i);
            const CSyncExtraInfo* info = occurrence->GetSyncExtraInfo();
            if (!info || !FileTimeIsLater(info->GetTimeStamp(), *load.changesFrom))
                event->RemoveInstance(occurrence->GetDate());
        }
        LOG_LINE(u"OCC+ " + series->GetGoogleId() + platform::FormatW(u" %d", event->GetInstanceCount()),
                 LOG_LEVEL_INFO);
        series->extraFlags |= kSyncExtraOccurrenceOnly;
        series->googleState = kSyncStateModified;
    }
}

HRESULT CSyncStorageGoogleEvents::AddLoaded(std::unique_ptr<CSyncObj>& pair, CSyncObj** taken)
{
    if (taken)
        *taken = nullptr;
    ISyncRun& run = *GetRun();
    CSyncObj* added = pair.get();
    const HRESULT hr = run.AddLoadedObject(pair, *this);
    if (hr == E_NO_STORED_RECORD) {
        LOG_SYNC_OBJ(run, LOG_LEVEL_DETAIL, u"DR ", *pair, pair->googleState);
        return S_OK;
    }
    if (hr != S_OK)
        return hr;
    SyncObjList& list = run.GetGoogleObjects();
    if (!pair && !list.empty() && list.back().get() == added) {
        LOG_SYNC_OBJ(run, LOG_LEVEL_INFO, u"READ", *added, added->googleState);
        run.GoogleItemRead(*added);
        if (taken)
            *taken = added;
    }
    return S_OK;
}

void CSyncStorageGoogleEvents::MergeLoadedOccurrence(CSyncObj& series, JsonHandle item, const FILETIME* since,
                                                     EventsLoad& load)
{
    if (series.googleState == kSyncStateDeleted)
        return;
    CEventInstance* occurrence = nullptr;
    const HRESULT hr = MergeJsonIntoEvent(&series, item, occurrence);
    const CSyncExtraInfo* info = hr == S_OK && occurrence ? occurrence->GetSyncExtraInfo() : nullptr;
    if (info && load.changesFrom && series.googleState == kSyncStateUnchanged && !series.IsOccurrenceOnly() &&
        FileTimeIsLater(info->GetTimeStamp(), *load.changesFrom))
        load.seriesOfChanges.insert(&series);
    if (hr == E_MISSING_MEMBER) {
        LOG_LINE(JsonText(item), LOG_LEVEL_ERROR);
        LeaveOnGoogle(item, since, NoteOfEntry(item, ItemNoteReason::Unreadable), series.GetGoogleId());
    } else if (hr != S_OK && hr != E_UNUSABLE_DATA) {
        LOG_ERROR(hr);
    }
}

HRESULT CSyncStorageGoogleEvents::AttachOccurrences(EventsLoad& load, const std::unordered_set<WString>& complete,
                                                    const FILETIME* since)
{
    ISyncRun& run = *GetRun();
    CParserJSON parser;
    for (const std::string& text : load.occurrences) {
        JsonHandle item = nullptr;
        if (!parser.Parse(text.c_str(), &item))
            return LOG_ERROR(E_JSON_PARSE_FAILED);
        WString seriesId;
        IsOccurrenceItem(item, &seriesId);
        if (complete.count(seriesId))
            continue;
        // the series loaded in this run (the first of an id, as the pairing finds it)
        CSyncObj* found = run.FindLoadedGoogleObject(seriesId);
        CEventInstance* occurrence = nullptr;
        // "GSDU" deletes the occurrences without their series on Google instead
        const bool seriesLeft = found && !gsdu_ && KeptWithoutSeries(*found, item);
        if (found && !seriesLeft) {
            MergeLoadedOccurrence(*found, item, since, load);
            continue;
        }
        // The series is there but could not be read: its occurrences are no
        // orphans, and they must not be taken for occurrence-only records;
        // they are read again with their series when it is.
        if (!found && load.failedIds.count(seriesId)) {
            LOG_ERROR_TEXT(E_UNUSABLE_DATA, seriesId);
            if (run.HasStoredPair(seriesId))
                HoldBackBefore(item, since);
            continue;
        }
        const WString id = CParserJSON::GetStringW(item, "id");
        // A cancelled occurrence of a series Google lists deleted goes with
        // that deletion (it carries the series' key, which would then name
        // two events); only one the data file holds alone is deleted itself.
        const auto gone = load.seriesGone.find(seriesId);
        if (!found && IsCancelledItem(item) && gone != load.seriesGone.end() && gone->second && !run.HasStoredPair(id))
            continue;
        if (!gsdu_ && (seriesLeft || StandsAlone(seriesId, id, since, load))) {
            const HRESULT hr = ReadAloneOccurrence(item, since);
            if (hr != S_OK)
                return hr;
            continue;
        }
        if (run.IsFullSync()) {
            // Only after the last page is an occurrence without its series an orphan.
            CEventInstance orphan;
            occurrence = &orphan;
            const HRESULT hr = MergeJsonIntoEvent(nullptr, item, occurrence);
            if (hr != S_OK) {
                LOG_LINE(u"INVALID " + JsonText(item), LOG_LEVEL_ERROR);
                LOG_ERROR(hr == E_MISSING_MEMBER ? E_UNUSABLE_DATA : hr);
                if (hr == E_MISSING_MEMBER)
                    LeaveOnGoogle(item, since, NoteOfEntry(item, ItemNoteReason::Unreadable), seriesId);
                continue;
            }
            if (!orphan.IsDeleted()) {
                const WString id = CParserJSON::GetStringW(item, "id");
                LOG_LINE(u"INVALID " + FormatDateForLog(orphan.GetDate()) + u" " + seriesId + u" " +
                             FormatDateTime(orphan.GetStart(), u"%c"),
                         LOG_LEVEL_ERROR);
                orphanIds_.push_back(id);
            }
            continue;
        }
        auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 0, u"", NewEventItem());
        pair->extraFlags |= kSyncExtraOccurrenceOnly;
        const HRESULT hr = MergeJsonIntoEvent(pair.get(), item, occurrence);
        if (hr != S_OK) {
            if (hr == E_MISSING_MEMBER) {
                LOG_LINE(JsonText(item), LOG_LEVEL_ERROR);
                LeaveOnGoogle(item, since, NoteOfEntry(item, ItemNoteReason::Unreadable), seriesId);
            }
            LOG_ERROR(hr == E_MISSING_MEMBER ? E_UNUSABLE_DATA : hr);
            continue;
        }
        // a record the run takes is the one the next occurrence of the series joins
        const HRESULT added = AddLoaded(pair, nullptr);
        if (added != S_OK)
            return added;
    }
    return S_OK;
}

bool CSyncStorageGoogleEvents::StandsAlone(const WString& seriesId, const WString& id, const FILETIME* since,
                                           EventsLoad& load)
{
    if (!since)
        return true;
    // The data file holds its series (or takes it in this run), which Google did not list as changed.
    ISyncRun& run = *GetRun();
    if (run.HasStoredPair(seriesId) || joinedSeries_.count(seriesId))
        return false;
    // The data file holds it alone already.
    if (!id.empty() && run.HasStoredPair(id))
        return true;
    const auto known = load.seriesGone.find(seriesId);
    if (known != load.seriesGone.end())
        return known->second;
    // Either an exception of a series the data file does not hold (one it
    // cannot, one left out), or an occurrence new to the calendar alone:
    // Google tells by the series, deleted or not found for the latter. The
    // series is read as the record of its exceptions would read it for its
    // clock, and asked once a run.
    CSyncObj series(kItemKindEvent, 0, seriesId, nullptr);
    uint32_t status = 0;
    const HRESULT hr = ReadGoogleCopy(series, &status);
    const bool read = hr == S_OK && readCopy_ && readCopy_->GetGoogleId() == seriesId;
    const bool gone = read && (!readCopy_->GetItem() ? (status & 0xFFFF) == 404 || (status & 0xFFFF) == 410
                                                     : readCopy_->googleState == kSyncStateDeleted);
    // unknown: the occurrence is taken as its series' exception, as before
    if (FAILED(hr) && hr != E_RECURRENCE_UNREADABLE)
        LOG_ERROR_TEXT(hr, seriesId);
    if (!FindGoogleCopy(seriesId))
        googleCopies_[seriesId] = GoogleCopy{};
    LOG_LINE(u"SERIES " + seriesId + (gone ? u" gone" : u" on Google"), LOG_LEVEL_INFO);
    load.seriesGone.emplace(seriesId, gone);
    return gone;
}

HRESULT CSyncStorageGoogleEvents::ReadAloneOccurrence(JsonHandle item, const FILETIME* since)
{
    ISyncRun& run = *GetRun();
    // Of an occurrence listed twice the newer copy holds.
    const WString id = CParserJSON::GetStringW(item, "id");
    const CSyncObj* earlier = id.empty() ? nullptr : run.FindLoadedGoogleObject(id);
    if (earlier && !TakesLaterCopy(item, id, earlier->googleTime, {}))
        return S_OK;
    auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 0, u"", NewEventItem());
    loadingPair_ = pair.get();
    const HRESULT hr = JsonToEvent(*pair, item);
    loadingPair_ = nullptr;
    if (hr != S_OK) {
        if (hr == E_MISSING_MEMBER)
            LOG_LINE(JsonText(item), LOG_LEVEL_ERROR);
        LOG_ERROR_TEXT(E_UNUSABLE_DATA, pair->GetGoogleId());
        AddUnreadableId(pair->GetGoogleId());
        LeaveOnGoogle(item, since, NoteOfEntry(item, ItemNoteReason::Unreadable), pair->GetGoogleId());
        return S_OK;
    }
    LOG_LINE(u"ALONE " + pair->GetGoogleId(), LOG_LEVEL_INFO);
    return AddLoaded(pair, nullptr);
}

HRESULT CSyncStorageGoogleEvents::LoadChangedSince(int32_t, int32_t& changed)
{
    ISyncRun* run = GetRun();
    if (!run || !service_)
        return LOG_ERROR(E_INVALID_STATE);
    if (IsZeroFileTime(googleTime_))
        return S_OK;
    const std::string base =
        ListUrl(SinceUnlessTooOld(googleTime_, MoreDaysSince(googleTime_, kVerifyDays)), kVerifyItemFields);
    const auto byId = LocalPairsById(*run);

    FILETIME reference = googleTime_;
    const HRESULT walked =
        WalkPages(base, [&](const std::string& url, CParserJSON& parser, JsonHandle& page) -> HRESULT {
            const HRESULT hr = ReadListPage(url, true, parser, page, reference);
            if (hr != S_OK)
                return hr;

            JsonHandle items = CParserJSON::GetSubObject(page, "items");
            const uint32_t count = CParserJSON::GetArraySize(items);
            for (uint32_t i = 0; i < count; ++i) {
                JsonHandle item = CParserJSON::GetArrayObject(items, i);
                const WString id = CParserJSON::GetStringW(item, "id");
                if (id.empty())
                    return LOG_ERROR(E_UNUSABLE_DATA);
                const WString updatedText = CParserJSON::GetStringW(item, "updated");
                FILETIME updated;
                if (!updatedText.empty() && !ParseRfc3339DateTime(updatedText, updated))
                    return LOG_ERROR_TEXT(E_UNUSABLE_DATA, updatedText);
                const int32_t sequence = CParserJSON::GetInt(item, "sequence", -1);
                WString seriesId = CParserJSON::GetStringW(item, "recurringEventId");
                COleDateTime original;
                if (!seriesId.empty()) {
                    JsonHandle start = CParserJSON::GetSubObject(item, "originalStartTime");
                    WString text = CParserJSON::GetStringW(start, "date");
                    if (text.empty())
                        text = CParserJSON::GetStringW(start, "dateTime");
                    BOOL dateOnly = FALSE;
                    if (text.empty() || !ParseIsoDateTimeInZone(text, CParserJSON::GetStringW(start, "timeZone"),
                                                                original, dateOnly, TRUE))
                        return LOG_ERROR_TEXT(E_UNUSABLE_DATA, id);
                }
                auto found = byId.find(seriesId.empty() ? id : seriesId);
                // an occurrence the data file holds alone, as the single event it is there
                if (found == byId.end() && !seriesId.empty()) {
                    found = byId.find(id);
                    if (found != byId.end())
                        seriesId.clear();
                }
                if (found == byId.end()) {
                    LOG_INFO(u"V- " + id);
                    changed = 1;
                    return S_FALSE;
                }
                if (updatedText.empty())
                    continue;
                CSyncObj& pair = *found->second;
                // A deletion is stamped only by its reply's Date header, in whole
                // seconds, never as "updated" has it: a cancelled event the pairs
                // hold deleted is explained whatever its stamp, as a task is.
                const auto cancelled = [item] {
                    const char* status = CParserJSON::GetStringA(item, "status");
                    return status && std::string_view(status) == "cancelled";
                };
                if (seriesId.empty()) {
                    const bool heldDeleted =
                        pair.localState == kSyncStateDeleted || (pair.itemFlags & kSyncItemGoogleDeleted) != 0;
                    if (FileTimeDiffers(pair.googleTime, updated) && !(heldDeleted && cancelled())) {
                        LOG_INFO(u"V+ " + id);
                        changed = 1;
                        return S_FALSE;
                    }
                    continue;
                }
                CEventInstance* occurrence = nullptr;
                if (CBaseObj::GetKindOf(pair.GetItem()) == kItemKindEvent &&
                    pair.GetItem()->HasStateFlags(kStateRecurring))
                    occurrence = static_cast<CEventObj&>(*pair.GetItem()).FindInstance(GetDatePart(original));
                CSyncExtraInfo* info = occurrence ? occurrence->GetSyncExtraInfo() : nullptr;
                const bool sameTime = info && !FileTimeDiffers(info->GetTimeStamp(), updated);
                if (!info || (!sameTime && !(info->HasSyncFlags(kOccurrenceDeletedOnGoogle) && cancelled()))) {
                    LOG_INFO(u"V* " + id);
                    changed = 1;
                    return S_FALSE;
                }
                const int32_t known = sequence < 0 ? 0 : sequence;
                if (sameTime && info->GetNumber() != known)
                    info->SetNumber(known);
            }
            return S_OK;
        });
    // A change found: reading on would tell nothing more.
    if (walked == S_FALSE)
        return S_OK;
    // Google cannot tell the changes since then: a change is not ruled out.
    if (IsRefusedSince(walked)) {
        changed = 1;
        return S_OK;
    }
    if (walked != S_OK)
        return walked;
    if (changed == 0) {
        googleTime_ = HeldBack(reference);
        SetSyncTime(googleTime_);
    }
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::FindByUid(CSyncObj& object, int32_t includeDeleted, uint32_t& status)
{
    status = 0;
    if (object.GetGoogleId().empty())
        return LOG_ERROR(E_UNUSABLE_DATA);
    if (CBaseObj* item = object.GetItem())
        item->ClearStateFlags(kStateRecurring);
    HttpReply reply;
    HRESULT hr = SendGoogleRequest("GET", EventUrl(object, nullptr), nullptr, reply);
    status = reply.status;
    if (FAILED(hr))
        return ReportRequestError(hr, &object, reply.body);
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(reply.body.c_str(), &root))
        return LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply.body));
    hr = JsonToEvent(object, root);
    if (hr != S_OK) {
        if (hr != E_MISSING_MEMBER && hr != E_RECURRENCE_UNREADABLE)
            return LOG_ERROR(hr);
        // The series stays on Google: the data file cannot take it.
        LOG_LINE(platform::ToUtf16Lenient(reply.body), LOG_LEVEL_ERROR);
        AddUnreadableId(object.GetGoogleId());
        LeaveOnGoogle(root, nullptr,
                      NoteOfEntry(root, hr == E_RECURRENCE_UNREADABLE ? ItemNoteReason::PatternNotHeld
                                                                      : ItemNoteReason::Unreadable),
                      object.GetGoogleId());
        return LOG_ERROR(E_UNUSABLE_DATA);
    }
    if (object.googleState == kSyncStateDeleted || !object.GetItem() ||
        !object.GetItem()->HasStateFlags(kStateRecurring))
        return S_OK;

    const WString uid = CParserJSON::GetStringW(root, "iCalUID");
    if (uid.empty())
        return LOG_ERROR(E_UNUSABLE_DATA);
    return ReadSeriesOccurrences(object, uid, includeDeleted != 0, status);
}

HRESULT CSyncStorageGoogleEvents::ReadSeriesOccurrences(CSyncObj& object, const WString& uid, bool includeDeleted,
                                                        uint32_t& status)
{
    // https://developers.google.com/calendar/api/v3/reference/events/list (iCalUID):
    // the series and every exception of it.
    const std::string base = service_->GetEventsUrl(listId_) + "?iCalUID=" + PercentEncode(WideToUtf8(uid)) +
                             (includeDeleted ? "&showDeleted=true" : "");
    HttpReply reply;
    // A series with more exceptions than a page holds gets them all.
    return WalkPages(base, [&](const std::string& url, CParserJSON& pageParser, JsonHandle& page) -> HRESULT {
        const HRESULT sent = SendGoogleRequest("GET", url, nullptr, reply);
        status = reply.status;
        if (FAILED(sent))
            return ReportRequestError(sent, &object, reply.body);
        if (!pageParser.Parse(reply.body.c_str(), &page))
            return LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(reply.body));
        JsonHandle items = CParserJSON::GetSubObject(page, "items");
        const uint32_t count = CParserJSON::GetArraySize(items);
        for (uint32_t i = 0; i < count; ++i) {
            JsonHandle item = CParserJSON::GetArrayObject(items, i);
            if (CParserJSON::GetStringW(item, "recurringEventId").empty())
                continue;
            CEventInstance* occurrence = nullptr;
            const HRESULT merged = MergeJsonIntoEvent(&object, item, occurrence);
            if (merged == E_MISSING_MEMBER)
                LOG_LINE(JsonText(item), LOG_LEVEL_ERROR);
            else if (merged != S_OK && merged != E_UNUSABLE_DATA)
                return LOG_ERROR(merged);
        }
        return S_OK;
    });
}

HRESULT CSyncStorageGoogleEvents::GetEvent(const std::string& id, uint32_t* status)
{
    if (status)
        *status = 0;
    if (id.empty())
        return LOG_ERROR(E_UNUSABLE_DATA);
    HttpReply reply;
    const HRESULT hr =
        SendGoogleRequest("GET", service_->GetEventsUrl(listId_) + "/" + PercentEncode(id), nullptr, reply);
    if (status)
        *status = reply.status;
    if (FAILED(hr))
        return ReportRequestError(hr, nullptr, reply.body);
    LOG_INFO(platform::FormatW(u"%d %#010x ", reply.status, hr) + platform::ToUtf16Lenient(reply.body));
    return S_OK;
}

int CSyncStorageGoogleEvents::MergeExceptionDates(CEventObj& a, const CEventObj& b)
{
    if (!a.HasStateFlags(kStateRecurring)) {
        LOG_LINE(platform::FormatW(u"%#010x %s", a.GetRecordId(), a.GetSyncKey()), LOG_LEVEL_ERROR);
        return 0;
    }
    if (!b.HasStateFlags(kStateRecurring)) {
        LOG_LINE(WString(b.GetSyncKey()), LOG_LEVEL_ERROR);
        return 0;
    }
    if (!SameRecurrencePattern(a, b))
        return 0;
    int added = 0;
    for (int i = 0; i < b.GetInstanceCount(); ++i) {
        const COleDateTime date = b.GetInstance(i)->GetDate();
        if (a.HasInstance(date))
            continue;
        CEventInstance empty;
        empty.SetChangeStamp(GetCurrentDateTime());
        if (a.InsertInstance(date, empty) >= 0)
            added = 1;
    }
    return added;
}
