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

bool CSyncStorageGoogleEvents::SeriesZone(CSyncObj& object, bool fetch, WString& zone)
{
    const GoogleSeries* series = fetch ? GoogleSeriesOf(object) : FindGoogleSeries(object.GetGoogleId());
    // a series Google could not give has neither zone nor times
    if (!series || (series->zone.empty() && series->start.empty()))
        return false;
    zone = series->zone;
    return true;
}

const SeriesClock* CSyncStorageGoogleEvents::ClockOf(const CSyncObj& object, const CEventObj& event) const
{
    if (object.itemFlags & kSyncItemAllDay)
        return nullptr;
    const GoogleSeries* series = FindGoogleSeries(object.GetGoogleId());
    if (!series || series->zone.empty())
        return nullptr;
    // Worked out once for all the occurrences of a series, while the computer's zone stays as it was read.
    const uint64_t zoneRead = platform::ActiveZoneGeneration();
    const COleDateTime& start = event.GetStart();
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
    const SeriesClock* clock = ClockOf(object, event);
    return clock && clock->OccurrenceUtc(date, utc);
}

bool CSyncStorageGoogleEvents::OccurrenceDateOf(const CSyncObj& object, const CEventObj& event,
                                                const COleDateTime& originalUtc, COleDateTime& date) const
{
    const SeriesClock* clock = ClockOf(object, event);
    return clock && clock->OccurrenceDate(originalUtc, date);
}

bool CSyncStorageGoogleEvents::OccurrenceDateAlone(CSyncObj& occurrences, const COleDateTime& originalUtc,
                                                   COleDateTime& date)
{
    const GoogleSeries* series = GoogleSeriesOf(occurrences);
    if (!series || series->zone.empty() || series->recurrence.empty())
        return false;
    if (series->firstStart.m_dt == 0.0) {
        CParserJSON parser;
        JsonHandle root = nullptr;
        const std::string text =
            "{\"start\":" + series->start + ",\"end\":" + series->end + ",\"recurrence\":" + series->recurrence + "}";
        CSyncObj read(kItemKindEvent, 0, occurrences.GetGoogleId(), std::make_unique<CEventObj>());
        auto& event = static_cast<CEventObj&>(*read.GetItem());
        if (!parser.Parse(text.c_str(), &root) ||
            ReadEventTimes(read, event, root, CParserJSON::GetSubObject(root, "start"),
                           CParserJSON::GetSubObject(root, "end"), CParserJSON::GetSubObject(root, "recurrence"),
                           false) != S_OK ||
            (read.itemFlags & kSyncItemAllDay))
            return false;
        series->firstStart = event.GetStart();
    }
    CEventObj first;
    first.SetStart(series->firstStart);
    return OccurrenceDateOf(occurrences, first, originalUtc, date);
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
