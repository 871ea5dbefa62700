// An occurrence of Google's series read into an override of the series'
// event.

#include "stores/SyncStorageGoogleEventsReadHelpers.h"

#include "calendar/EventInstance.h"
#include "sync/SyncRun.h"

#include <new>

using namespace eventread;

// The original start comes from "recurringEventId" with "originalStartTime", or else from an id of
// the form series_suffix, whose suffix is an iCal date-time: "abc_<start>" gives the series "abc".
// With a series record, the occurrence is found or added on its event. Without one, the caller's
// occurrence is filled. Occurrences that cannot be placed return E_UNUSABLE_DATA.
HRESULT CSyncStorageGoogleEvents::MergeJsonIntoEvent(CSyncObj* series, JsonHandle item, CEventInstance*& occurrence)
{
    const EventMembers m(item);
    const ShortText statusText = m.Short(m.kStatus);
    const WStringView status = statusText.View();
    const WString id = m.Text(m.kId);
    WString seriesId = m.Text(m.kRecurringEventId);
    COleDateTime originalStart;
    BOOL originalIsDate = FALSE;
    COleDateTime originalUtc;  // the same instant in UTC, for a timed series
    bool haveUtc = false;
    if (!seriesId.empty()) {
        JsonHandle original = m[m.kOriginalStartTime];
        if (!ReadEventTime(original, originalStart, originalIsDate))
            return MissingMember("originalStartTime", item);
        BOOL isDate = FALSE;
        const ShortText text(CParserJSON::GetSubObject(original, "dateTime"));
        // The same "dateTime" text is parsed again for its UTC instant, and only for a timed
        // original.
        haveUtc = !originalIsDate && !text.View().empty() && ParseIsoDateTime(text.View(), originalUtc, isDate, FALSE);
    } else {
        const size_t underscore = id.find(u'_');
        // An underscore at position 0 would leave an empty series id, so it is rejected like a
        // missing one.
        if (underscore == WString::npos || underscore == 0)
            return MissingMember("id", item);
        seriesId = id.substr(0, underscore);
        const WStringView suffix = WStringView(id).substr(underscore + 1);
        if (!ParseIcalDateTime(suffix, originalStart, originalIsDate, TRUE))
            return MissingMember("id", item);
        BOOL isDate = FALSE;
        // The suffix is parsed twice, once into local time and once into UTC, as for
        // "originalStartTime" above.
        haveUtc = !originalIsDate && ParseIcalDateTime(suffix, originalUtc, isDate, FALSE);
    }
    // This defaults to the local date. It is replaced below by the day on the series' own clock
    // when that can be worked out.
    COleDateTime originalDate = GetDatePart(originalStart);

    CEventObj* seriesEvent = nullptr;
    if (series) {
        // An occurrence-only record takes its series id from this occurrence; a full series with a
        // different id is an error.
        if (series->GetGoogleId() != seriesId) {
            if (!series->IsOccurrenceOnly()) {
                LOG_ERROR_TEXT(E_MISSING_MEMBER, series->GetGoogleId() + u" " + seriesId);
                return E_MISSING_MEMBER;
            }
            series->SetGoogleId(seriesId);
        }
        if (CBaseObj::GetKindOf(series->GetItem()) != kItemKindEvent) {
            // a single event whose item the check let go of: no series, as for any single event
            if (!series->HasExtraFlags(kSyncExtraItemReleased))
                return LOG_ERROR(E_INVALID_STATE);
            // Only live occurrences are logged; a cancelled one for a single event is dropped
            // silently.
            if (status != u"cancelled")
                LOG_LINE(u"NOR " + id + u" " + WString(status), LOG_LEVEL_WARNING);
            return E_UNUSABLE_DATA;
        }
        seriesEvent = static_cast<CEventObj*>(series->GetItem());
        // The occurrence's day on the series' own clock names its local day,
        // also for an occurrence read without its series.
        COleDateTime localDate;
        if (haveUtc && (series->IsOccurrenceOnly() ? OccurrenceDateAlone(*series, originalUtc, localDate)
                                                   : OccurrenceDateOf(*series, *seriesEvent, originalUtc, localDate)))
            originalDate = localDate;
        // An occurrence-only record takes its all-day form from this occurrence's original start,
        // and is marked recurring only when gsrf_ is set.
        if (series->IsOccurrenceOnly()) {
            if (originalIsDate)
                series->itemFlags |= kSyncItemAllDay;
            else
                series->itemFlags &= ~kSyncItemAllDay;
            if (gsrf_)
                seriesEvent->SetStateFlags(kStateRecurring);
        } else {
            if (!seriesEvent->HasStateFlags(kStateRecurring)) {
                if (status != u"cancelled")
                    LOG_LINE(u"NOR " + id + u" " + WString(status), LOG_LEVEL_WARNING);
                return E_UNUSABLE_DATA;
            }
            // The instant names the occurrence, not its day: once the series
            // moved, an exception of its old time replaces none of its
            // occurrences, which Google then shows as the series has them.
            // ("originalStartTime": "It uniquely identifies the instance within
            // the recurring event series even if the instance was moved to a
            // different time. Immutable."
            // https://developers.google.com/calendar/api/v3/reference/events)
            if (!NamesOccurrence(*series, *seriesEvent, originalDate, originalIsDate, originalStart,
                                 haveUtc ? &originalUtc : nullptr)) {
                LOG_LINE(u"MISMATCH " + id + u" " + FormatDateTimeForLog(originalStart) + u" " + WString(status),
                         LOG_LEVEL_WARNING);
                return E_UNUSABLE_DATA;
            }
        }
        if (CEventInstance* existing = seriesEvent->FindInstance(originalDate)) {
            // Of one exception listed twice (it changed while the list was
            // read) the newer copy holds; of equal age a live occurrence
            // replaces a skipped one.
            const CSyncExtraInfo* known = existing->GetSyncExtraInfo();
            // A zero stamp when the existing occurrence has no extra info.
            const FILETIME kept = known ? known->GetTimeStamp() : FILETIME{};
            FILETIME updated{};
            if (!ParseRfc3339DateTime(m.Short(m.kUpdated).View(), updated))
                updated = FILETIME{};
            const bool older = FileTimeIsLater(kept, updated);
            // A strictly newer copy always replaces the existing one, and an older one never does.
            // At equal stamps only a live copy replaces a skipped one: existing deleted with
            // status "confirmed" is replaced, while both deleted is rejected. An unparsable
            // "updated" counts as zero, so it never beats a stamped copy.
            if (!FileTimeIsLater(updated, kept) && (older || !existing->IsDeleted() || status == u"cancelled")) {
                LOG_WARNING_TEXT(E_UNUSABLE_DATA, id + u" " + FormatDateForLog(originalDate));
                return E_UNUSABLE_DATA;
            }
            LOG_LINE(id + u" " + FormatDateForLog(originalDate), LOG_LEVEL_WARNING);
            seriesEvent->RemoveInstance(originalDate);
        }
        // The occurrence is recreated under the original date after any older copy was removed;
        // null is treated as out of memory.
        occurrence = seriesEvent->FindOrAddInstance(originalDate, 1);
        if (!occurrence)
            return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    } else if (!occurrence) {
        return LOG_ERROR(E_MISSING_MEMBER);
    }
    CEventInstance& o = *occurrence;
    // Set also on a caller-supplied occurrence, so its date is the one read here.
    o.SetDate(originalDate);
    // The series' own value needs no override; an occurrence-only record has no series to compare with.
    const CEventObj* compared = series && !series->IsOccurrenceOnly() ? seriesEvent : nullptr;

    CSyncExtraInfo* info = o.GetSyncExtraInfo();
    // A missing info is only logged; reading goes on, and each use below checks for it.
    if (!info)
        LOG_ERROR(E_INVALID_STATE);
    auto setShowTimeAs = [&](uint8_t value) {
        // Marked as an override only when there is no series to compare with or the value differs
        // from the series' own.
        o.SetShowTimeAs(!compared || compared->GetShowTimeAs() != value, value);
    };
    // Only "cancelled" marks the occurrence deleted and sets kOccurrenceDeletedOnGoogle; every
    // other status clears that flag.
    if (status.empty() || status == u"confirmed") {
        if (info)
            info->ClearSyncFlags(kOccurrenceDeletedOnGoogle);
    } else if (status == u"cancelled") {
        o.SetDeleted(true);
        if (info)
            info->SetSyncFlags(kOccurrenceDeletedOnGoogle);
    } else if (status == u"tentative") {
        setShowTimeAs(kShowTimeAsTentative);
        if (info)
            info->ClearSyncFlags(kOccurrenceDeletedOnGoogle);
    } else {
        if (info)
            info->ClearSyncFlags(kOccurrenceDeletedOnGoogle);
        LOG_WARNING_TEXT(E_NOTIMPL, status);
    }

    const ShortText updatedText = m.Short(m.kUpdated);
    // An "updated" that is present but unparsable fails the read. When it is absent, a full sync
    // stamps the current time and any other run uses the sync time.
    if (!updatedText.View().empty()) {
        FILETIME updated;
        if (!ParseRfc3339DateTime(updatedText.View(), updated))
            return MissingMember("updated", item);
        o.SetChangeStamp(FileTimeToDateTime(updated));
        if (info)
            info->SetTimeStamp(updated);
    } else {
        const ISyncRun* run = GetRun();
        const FILETIME stamp = run && run->IsFullSync() ? DateTimeToFileTime(GetCurrentDateTime()) : GetSyncTime();
        o.SetChangeStamp(FileTimeToDateTime(stamp));
        if (info)
            info->SetTimeStamp(stamp);
        // A deletion without "updated" stops here with sequence 0. With "updated" it goes on and
        // can still stop at the organizer check below.
        if (o.IsDeleted()) {
            if (info)
                info->SetNumber(0);
            return S_OK;
        }
    }

    if (info) {
        // Reset to Google's defaults as for a series, so left-out members mean their default.
        info->SetNumber(CParserJSON::GetInt(m[m.kSequence], 0));
        info->SetByte(ColorOf(m[m.kColorId]));
        info->ClearSyncFlags(kOccurrenceGuestsCanModify | kOccurrenceOrganizerSelf);
        info->SetSyncFlags(kOccurrenceGuestsCanInvite | kOccurrenceGuestsCanSeeGuests);
    }
    JsonHandle organizer = m[m.kOrganizer];
    if (!organizer || !CParserJSON::IsObject(organizer)) {
        // A cancelled occurrence may come without an organizer and still succeed.
        if (o.IsDeleted())
            return S_OK;
        return MissingMember("organizer", item);
    }
    if (info) {
        info->ChangeSyncFlags(IsTrue(organizer, "self"), kOccurrenceOrganizerSelf);
        if (IsTrue(m[m.kGuestsCanModify]))
            info->SetSyncFlags(kOccurrenceGuestsCanModify);
        if (IsFalse(m[m.kGuestsCanInviteOthers]))
            info->ClearSyncFlags(kOccurrenceGuestsCanInvite);
        if (IsFalse(m[m.kGuestsCanSeeOtherGuests]))
            info->ClearSyncFlags(kOccurrenceGuestsCanSeeGuests);
    }

    const WString subject = m.Text(m.kSummary);
    // Each text is stored as an override only when it differs from the series'. The description is
    // compared in the form NormaliseDescription gives it.
    o.SetSubject(!compared || compared->GetSubject() != subject, subject);
    const WString location = m.Text(m.kLocation);
    o.SetLocation(!compared || compared->GetLocation() != location, location);
    const CString description = NormaliseDescription(m.Text(m.kDescription));
    o.SetDescription(!compared || compared->GetDescription() != description, description, 0);
    const ShortText transparencyText = m.Short(m.kTransparency);
    const WStringView transparency = transparencyText.View();
    if (transparency == u"opaque")
        setShowTimeAs(kShowTimeAsBusy);
    else if (transparency == u"transparent")
        setShowTimeAs(kShowTimeAsFree);
    else if (!transparency.empty())
        LOG_WARNING_TEXT(E_NOTIMPL, transparency);
    else if (!o.IsDeleted() && IsLeftOutBusy(status))
        setShowTimeAs(kShowTimeAsBusy);

    COleDateTime start;
    COleDateTime end;
    BOOL startIsDate = FALSE;
    BOOL endIsDate = FALSE;
    if (!ReadEventTime(m[m.kStart], start, startIsDate))
        return MissingMember("start", item);
    if (!ReadEventTime(m[m.kEnd], end, endIsDate))
        return MissingMember("end", item);
    if (!IsValidDate(start) || !IsValidDate(end) || end < start) {
        LOG_WARNING_TEXT(E_UNUSABLE_DATA, DateText(start) + u" " + DateText(end));
        return LOG_ERROR(E_MISSING_MEMBER);
    }
    o.SetStart(start);
    o.SetDuration(end - start);
    // Stored under the series' id and the occurrence's date, which may be the series-clock date
    // worked out above.
    if (series)
        RememberOccurrenceForm(series->GetGoogleId(), o.GetDate(), m[m.kStart], m[m.kEnd], startIsDate != FALSE);

    JsonHandle properties = m[m.kExtendedProperties];
    // Without a series record the extended properties are not read at all.
    if (series && properties && ReadExtendedProperties(*series, &o, properties) != S_OK)
        LOG_LINE(CParserJSON::WriteDocument(properties), LOG_LEVEL_ERROR);
    return S_OK;
}
