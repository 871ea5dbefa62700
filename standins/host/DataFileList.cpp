#include "standins/host/DataFileList.h"

#include "calendar/EventInstance.h"
#include "framework/RecurrenceDates.h"
#include "framework/SupportTime.h"
#include "platform/Format.h"
#include "platform/Text.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <filesystem>

namespace standin::host {

std::string Iso(const COleDateTime& date)
{
    SYSTEMTIME st;
    if (!date.GetAsSystemTime(st))
        return "";
    return platform::Format("%04u-%02u-%02uT%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                            st.wSecond);
}

std::string IsoDay(const COleDateTime& date) { return Iso(date).substr(0, 10); }

std::string Utf8(WStringView text) { return platform::ToUtf8(text); }

void Check(HRESULT hr)
{
    if (FAILED(hr))
        throw Failure{hr};
}

// Commands that only read open the file for reading: they need no write access
// and cannot change it.
void Open(CDbManager& db, const std::string& path, const std::optional<std::string>& password, bool readOnly)
{
    if (!std::filesystem::exists(path))
        throw Failure{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)};
    Check(db.Open(platform::ToUtf16(path), readOnly ? TRUE : FALSE));
    Check(db.ValidateHeader());
    if (db.GetPasswordState() == CDbManager::kPasswordSet) {
        const WString text = platform::ToUtf16(password.value_or(""));
        Check(db.CheckPassword(text.data(), text.size() * sizeof(char16_t)));
    }
    db.SetOpen(TRUE);
}

namespace {

// Every item of one table, each loaded while the table is walked, so that no
// other writer can come between the walk and the loads.
template <class Item>
struct Collect {
    CDbManager* db;
    std::vector<std::unique_ptr<Item>> items;

    static HRESULT Load(CDbManager& db, Item& item);

    static HRESULT Callback(uint32_t recordId, int kind, void* data)
    {
        auto* self = static_cast<Collect*>(data);
        if (kind == 2)
            return S_OK;
        auto item = std::make_unique<Item>(recordId);
        const HRESULT hr = Load(*self->db, *item);
        // Gone meanwhile: deleted, not lost (a record lost to damage fails the load).
        if (hr == E_NO_DATA || hr == E_RECORD_NOT_FOUND)
            return S_OK;
        if (FAILED(hr))
            return hr;
        self->items.push_back(std::move(item));
        return S_OK;
    }
};

template <>
HRESULT Collect<CEventObj>::Load(CDbManager& db, CEventObj& item)
{
    return db.LoadEvent(item);
}

template <>
HRESULT Collect<CTaskObj>::Load(CDbManager& db, CTaskObj& item)
{
    return db.LoadTask(item);
}

template <class Item>
std::vector<std::unique_ptr<Item>> LoadAll(CDbManager& db, bool events)
{
    Collect<Item> collect{&db, {}};
    Check(events ? db.EnumerateEvents(Collect<Item>::Callback, &collect, 2)
                 : db.EnumerateTasks(Collect<Item>::Callback, &collect, 2));
    return std::move(collect.items);
}

}  // namespace

bool IsAllDay(const CEventObj& e)
{
    const double days = e.GetDuration().m_span;
    return IsMidnight(e.GetStart()) && days >= 1.0 - kOleDateTolerance && IsWholeDaysSpan(e.GetDuration());
}

const char* Frequency(const CEventObj& e)
{
    switch (e.GetPattern()) {
    case kRecurDaily: return "daily";
    case kRecurWeekly: return "weekly";
    case kRecurMonthly: return "monthly";
    case kRecurYearly: return "yearly";
    default: return "other";
    }
}

std::vector<std::string> Skipped(const CEventObj& e)
{
    std::vector<std::string> out;
    for (int i = 0; i < e.GetInstanceCount(); ++i)
        if (e.GetInstance(i)->IsDeleted())
            out.push_back(IsoDay(e.GetInstance(i)->GetDate()));
    return out;
}

std::vector<ChangedOccurrence> Changed(const CEventObj& e)
{
    std::vector<ChangedOccurrence> out;
    for (int i = 0; i < e.GetInstanceCount(); ++i) {
        const CEventInstance* instance = e.GetInstance(i);
        if (!instance->IsDeleted())
            out.push_back({IsoDay(instance->GetDate()), Utf8(e.GetSubject(instance)), instance});
    }
    return out;
}

namespace {

const char* ShowTimeAs(const CEventObj& e, const CEventInstance* instance = nullptr)
{
    switch (e.GetShowTimeAs(instance)) {
    case kShowTimeAsFree: return "free";
    case kShowTimeAsTentative: return "tentative";
    case kShowTimeAsBusy: return "busy";
    default: return "other";
    }
}

// Opens an item's object with the members of every kind.
template <class Writer, class Item>
void StartItem(Writer& w, const Item& item)
{
    w.StartObject();
    w.Key("id");
    w.Uint(item.GetRecordId());
    w.Key("subject");
    w.String(Utf8(item.GetSubject()).c_str());
}

// The first occurrences of a series that are not skipped, each as its start in
// UTC ("YYYY-MM-DDThh:mmZ", a date alone for an all-day series) and its subject.
std::vector<std::string> Occurrences(const CEventObj& e, int limit)
{
    std::vector<std::string> out;
    const bool allDay = IsAllDay(e);
    const bool ends = (e.GetRecurrenceWord() & kRecurHasEnd) != 0;
    COleDateTime date = e.GetOccurrenceOnOrAfter(GetDatePart(e.GetPatternStart()));
    for (int walked = 0; static_cast<int>(out.size()) < limit && walked < 4 * limit + 16; ++walked) {
        date = GetDatePart(date);
        if (date.GetStatus() != COleDateTime::valid || (ends && GetDatePart(e.GetPatternEnd()) < date))
            break;
        const CEventInstance* instance = e.FindInstance(date);
        if (!instance || !instance->IsDeleted()) {
            COleDateTime start, end;
            e.GetOccurrenceTimes(date, start, end);
            if (instance)
                start = instance->GetStart();
            const std::string when = allDay ? IsoDay(start) : Iso(LocalOleDateToUtc(start)).substr(0, 16) + "Z";
            out.push_back(when + " " + Utf8(e.GetSubject(instance)));
        }
        const COleDateTime next = e.GetNextOccurrence(CombineDateAndTime(date, e.GetStart()));
        if (!(GetDatePart(next) > date))
            break;
        date = next;
    }
    return out;
}

template <class Writer>
void WriteEvent(Writer& w, const CEventObj& e, int occurrences)
{
    StartItem(w, e);
    w.Key("start");
    w.String(Iso(e.GetStart()).c_str());
    w.Key("end");
    w.String(Iso(e.GetStart() + e.GetDuration()).c_str());
    w.Key("allDay");
    w.Bool(IsAllDay(e));
    w.Key("showTimeAs");
    w.String(ShowTimeAs(e));
    w.Key("location");
    w.String(Utf8(e.GetLocation()).c_str());
    w.Key("description");
    w.String(Utf8(e.GetDescription()).c_str());
    w.Key("hidden");
    w.Bool(e.HasStateFlags(kStateHidden));
    w.Key("locked");
    w.Bool(e.HasStateFlags(kStateLocked));
    // minutes ahead, none while the reminder is off
    w.Key("reminders");
    w.StartArray();
    if (e.GetStateFlags() & kStateReminder)
        for (const COleDateTimeSpan& lead : e.GetReminders())
            w.Int(static_cast<int>(std::lround(lead.GetTotalMinutes())));
    w.EndArray();
    w.Key("recurrence");
    if (!(e.GetStateFlags() & kStateRecurring)) {
        w.Null();
    } else {
        w.StartObject();
        w.Key("frequency");
        w.String(Frequency(e));
        w.Key("interval");
        w.Int(e.GetInterval());
        if (e.IsRecurrenceEndByCount()) {
            w.Key("count");
            w.Int(e.GetOccurrenceCount());
        } else if (e.GetRecurrenceWord() & kRecurHasEnd) {
            w.Key("until");
            w.String(IsoDay(e.GetPatternEnd()).c_str());
        }
        w.EndObject();
    }
    w.Key("skipped");
    w.StartArray();
    for (const auto& day : Skipped(e))
        w.String(day.c_str());
    w.EndArray();
    w.Key("changed");
    w.StartArray();
    for (const auto& [day, subject, instance] : Changed(e)) {
        w.StartObject();
        w.Key("date");
        w.String(day.c_str());
        w.Key("subject");
        w.String(subject.c_str());
        w.Key("location");
        w.String(Utf8(e.GetLocation(instance)).c_str());
        w.Key("showTimeAs");
        w.String(ShowTimeAs(e, instance));
        w.EndObject();
    }
    w.EndArray();
    if (occurrences > 0 && (e.GetStateFlags() & kStateRecurring)) {
        w.Key("occurrences");
        w.StartArray();
        for (const auto& text : Occurrences(e, occurrences))
            w.String(text.c_str());
        w.EndArray();
    }
    w.EndObject();
}

template <class Writer>
void WriteTask(Writer& w, const CTaskObj& t)
{
    StartItem(w, t);
    w.Key("due");
    if (t.GetStateFlags() & kStateDueDate)
        w.String(IsoDay(t.GetDueDate()).c_str());
    else
        w.Null();
    w.Key("completed");
    w.Bool(t.IsCompleted() != 0);
    w.EndObject();
}

}  // namespace

std::vector<std::unique_ptr<CEventObj>> LoadEvents(CDbManager& db) { return LoadAll<CEventObj>(db, true); }

std::vector<std::unique_ptr<CTaskObj>> LoadTasks(CDbManager& db) { return LoadAll<CTaskObj>(db, false); }

std::string ListJson(CDbManager& db, int occurrences)
{
    const auto events = LoadEvents(db);
    const auto tasks = LoadTasks(db);
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("events");
    w.StartArray();
    for (const auto& e : events)
        WriteEvent(w, *e, occurrences);
    w.EndArray();
    w.Key("tasks");
    w.StartArray();
    for (const auto& t : tasks)
        WriteTask(w, *t);
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

}  // namespace standin::host
