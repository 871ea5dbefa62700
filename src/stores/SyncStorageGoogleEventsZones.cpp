// Series on their own clock. Google expands a timed series in the zone of its
// start ("timeZone"), which need not be the computer's; its occurrences are
// named by the instants that zone gives them.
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

namespace {

std::string MemberText(JsonHandle item, const char* name)
{
    JsonHandle value = CParserJSON::GetSubObject(item, name);
    return value ? CParserJSON::WriteDocumentUtf8(value) : std::string();
}

}  // namespace

void CSyncStorageGoogleEvents::RememberGoogleSeries(const WString& id, JsonHandle item)
{
    GoogleSeries series;
    JsonHandle start = CParserJSON::GetSubObject(item, "start");
    series.zone = CParserJSON::GetStringW(start, "timeZone");
    // Google keeps a zone for every timed series; an older one without falls
    // back to the calendar's, as Google expands it.
    if (series.zone.empty() && !CParserJSON::GetStringW(start, "dateTime").empty())
        series.zone = calendarZone_;
    series.start = MemberText(item, "start");
    series.end = MemberText(item, "end");
    series.recurrence = MemberText(item, "recurrence");
    googleSeries_[id] = std::move(series);
}

const CSyncStorageGoogleEvents::GoogleSeries* CSyncStorageGoogleEvents::FindGoogleSeries(WStringView googleId) const
{
    const auto found = googleSeries_.find(googleId);
    return found == googleSeries_.end() ? nullptr : &found->second;
}

const CSyncStorageGoogleEvents::GoogleSeries* CSyncStorageGoogleEvents::GoogleSeriesOf(CSyncObj& object)
{
    if (const GoogleSeries* known = FindGoogleSeries(object.GetGoogleId()))
        return known;
    if (object.GetGoogleId().empty() || !service_)
        return nullptr;
    HttpReply reply;
    const HRESULT hr =
        SendGoogleRequest("GET", EventUrl(object, nullptr) + "?fields=status,start,end,recurrence", nullptr, reply);
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (FAILED(hr) || !parser.Parse(reply.body.c_str(), &root) || !CParserJSON::HasMember(root, "recurrence")) {
        // Asked once a run: the series is then written and named as the data file has it.
        LOG_WARNING_TEXT(FAILED(hr) ? hr : E_UNUSABLE_DATA, object.GetGoogleId());
        googleSeries_[WString(object.GetGoogleId())] = GoogleSeries{};
        return nullptr;
    }
    RememberGoogleSeries(object.GetGoogleId(), root);
    return FindGoogleSeries(object.GetGoogleId());
}

bool CSyncStorageGoogleEvents::SeriesClock(const CSyncObj& object, const CEventObj& event, WStringView& zone,
                                           COleDateTime& wallStart) const
{
    if (object.itemFlags & kSyncItemAllDay)
        return false;
    const GoogleSeries* series = FindGoogleSeries(object.GetGoogleId());
    if (!series || series->zone.empty())
        return false;
    // Worked out once for all the occurrences of a series, while the computer's zone stays as it was read.
    const uint64_t zoneRead = platform::ActiveZoneGeneration();
    const COleDateTime& start = event.GetStart();
    if (!series->clockKnown || series->clockZoneRead != zoneRead || series->clockFrom.m_dt != start.m_dt ||
        series->clockFrom.GetStatus() != start.GetStatus()) {
        bool converted = false;
        const COleDateTime startUtc = LocalOleDateToUtc(start, &converted);
        if (!converted || !UtcToZoneWall(series->zone, startUtc, wallStart))
            return false;
        series->clockKnown = true;
        series->clockZoneRead = zoneRead;
        series->clockFrom = start;
        series->clockWallStart = wallStart;
    }
    wallStart = series->clockWallStart;
    zone = series->zone;
    return true;
}

bool CSyncStorageGoogleEvents::OriginalStartUtc(const CSyncObj& object, const CEventObj& event,
                                                const COleDateTime& date, COleDateTime& utc) const
{
    WStringView zone;
    COleDateTime wall;
    if (!SeriesClock(object, event, zone, wall))
        return false;
    // The local days and the series' days of its occurrences lie the same number of days apart.
    AddDays(wall, WholeDaysOfSpan(GetDatePart(date) - GetDatePart(event.GetStart())));
    return ZoneWallToUtc(zone, wall, utc);
}

bool CSyncStorageGoogleEvents::OccurrenceDateOf(const CSyncObj& object, const CEventObj& event,
                                                const COleDateTime& originalUtc, COleDateTime& date) const
{
    WStringView zone;
    COleDateTime wallStart;
    COleDateTime wall;
    if (!SeriesClock(object, event, zone, wallStart) || !UtcToZoneWall(zone, originalUtc, wall))
        return false;
    date = GetDatePart(event.GetStart());
    AddDays(date, WholeDaysOfSpan(GetDatePart(wall) - GetDatePart(wallStart)));
    return true;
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
