#include "StandinRecurrence.h"
#include "StandinRoutes.h"

#include <algorithm>

namespace standin {

using rapidjson::Document;
using rapidjson::Value;

namespace {

constexpr size_t kMaxIdLength = 1024;

const char* const kEventFields[] = {"anyoneCanAddSelf",
                                    "attachments",
                                    "attendees",
                                    "attendeesOmitted",
                                    "birthdayProperties",
                                    "colorId",
                                    "conferenceData",
                                    "created",
                                    "creator",
                                    "description",
                                    "end",
                                    "endTimeUnspecified",
                                    "etag",
                                    "eventType",
                                    "extendedProperties",
                                    "focusTimeProperties",
                                    "gadget",
                                    "guestsCanInviteOthers",
                                    "guestsCanModify",
                                    "guestsCanSeeOtherGuests",
                                    "hangoutLink",
                                    "htmlLink",
                                    "iCalUID",
                                    "id",
                                    "kind",
                                    "location",
                                    "locked",
                                    "organizer",
                                    "originalStartTime",
                                    "outOfOfficeProperties",
                                    "privateCopy",
                                    "recurrence",
                                    "recurringEventId",
                                    "reminders",
                                    "sequence",
                                    "source",
                                    "start",
                                    "status",
                                    "summary",
                                    "transparency",
                                    "updated",
                                    "visibility",
                                    "workingLocationProperties",
                                    nullptr};
const char* const kEventsFields[] = {
    "accessRole",    "defaultReminders", "description", "etag",     "items",   "kind",
    "nextPageToken", "nextSyncToken",    "summary",     "timeZone", "updated", nullptr};
const char* const kCalendarListEntryFields[] = {"accessRole",
                                                "autoAcceptInvitations",
                                                "backgroundColor",
                                                "colorId",
                                                "conferenceProperties",
                                                "dataOwner",
                                                "defaultReminders",
                                                "deleted",
                                                "description",
                                                "etag",
                                                "foregroundColor",
                                                "hidden",
                                                "id",
                                                "kind",
                                                "location",
                                                "notificationSettings",
                                                "primary",
                                                "selected",
                                                "summary",
                                                "summaryOverride",
                                                "timeZone",
                                                nullptr};
const char* const kCalendarListFields[] = {"etag", "items", "kind", "nextPageToken", "nextSyncToken", nullptr};
const char* const kCalendarFields[] = {"autoAcceptInvitations",
                                       "conferenceProperties",
                                       "dataOwner",
                                       "description",
                                       "etag",
                                       "id",
                                       "kind",
                                       "location",
                                       "summary",
                                       "timeZone",
                                       nullptr};
const char* const kSettingFields[] = {"etag", "id", "kind", "value", nullptr};
// The members of an event that only Google sets.
const char* const kGoogleOwnEventMembers[] = {
    "attendeesOmitted", "created",  "creator", "etag", "eventType",         "hangoutLink",
    "htmlLink",         "iCalUID",  "id",      "kind", "originalStartTime", "organizer",
    "recurringEventId", "sequence", "updated", nullptr};
// What an update may change of an event from Gmail: "updates on events with the type
// fromGmail are restricted to the properties reminders, colorId, visibility, status,
// and extendedProperties" (https://workspaceupdates.googleblog.com/2024/05/google-calendar-api-event-type-fromgmail.html).
const char* const kGmailEventChangeable[] = {"reminders",          "colorId", "visibility", "status",
                                             "extendedProperties", nullptr};
// What an update may change of a birthday: "the colorId, summary and reminders",
// and its date ("start" and "end", one whole day) unless it "is linked to a
// contact, or its type is 'self'"; nothing else, its status neither, so one
// deleted stays deleted: "Requests that try to create or update a birthday in
// an unsupported way will fail"
// (https://developers.google.com/calendar/api/guides/event-types#birthday).
const char* const kBirthdayChangeable[] = {"colorId", "summary", "reminders", nullptr};
const char* const kBirthdayDate[] = {"start", "end", nullptr};
// Google keeps at most five reminder overrides, each 0 to 40320 minutes ahead
// (https://developers.google.com/calendar/api/v3/reference/events#reminders.overrides).
constexpr size_t kMaxReminderOverrides = 5;
constexpr int kMaxReminderMinutes = 40320;
// Google leaves out of what it returns a member that holds its documented default:
// "transparency" ("opaque - Default value"), "visibility" ("default"), the flags whose
// default is False or True, and reminder "overrides" ("if not set, indicates that no
// reminders are set") (https://developers.google.com/calendar/api/v3/reference/events).
const std::pair<const char*, const char*> kDefaultTexts[] = {{"transparency", "opaque"}, {"visibility", "default"}};
const std::pair<const char*, bool> kDefaultFlags[] = {{"anyoneCanAddSelf", false},
                                                      {"attendeesOmitted", false},
                                                      {"endTimeUnspecified", false},
                                                      {"guestsCanInviteOthers", true},
                                                      {"guestsCanModify", false},
                                                      {"guestsCanSeeOtherGuests", true},
                                                      {"locked", false},
                                                      {"privateCopy", false}};

bool IsDefault(const char* name, const Value& value)
{
    for (const auto& [member, text] : kDefaultTexts)
        if (std::string_view(name) == member)
            return value.IsString() && std::string_view(value.GetString(), value.GetStringLength()) == text;
    for (const auto& [member, flag] : kDefaultFlags)
        if (std::string_view(name) == member)
            return value.IsBool() && value.GetBool() == flag;
    return false;
}

// The event as Google gives it back: members at their default left out.
void DropDefaults(Value& event)
{
    for (auto m = event.MemberBegin(); m != event.MemberEnd();) {
        if (IsDefault(m->name.GetString(), m->value))
            m = event.EraseMember(m);
        else
            ++m;
    }
    if (auto reminders = event.FindMember("reminders"); reminders != event.MemberEnd() && reminders->value.IsObject()) {
        const Value* overrides = Member(reminders->value, "overrides");
        if (overrides && overrides->IsArray() && overrides->Empty())
            reminders->value.RemoveMember("overrides");
    }
}

// What a guest's copy of an event shares with the organizer's, which only the
// organizer may change unless guestsCanModify is set: the main fields of the
// event ("summary", "description", "location", "start", "end", "recurrence",
// as the events resource lists them under "locked"), its guests and who may
// see it, the guests' permissions ("Shared properties (for example,
// guestsCanInviteOthers, guestsCanModify, or guestsCanSeeOtherGuests) can only
// be set by the organizer", 403 forbiddenForNonOrganizer), and the shared
// extended properties. The guest's reminders, colour, transparency and private
// extended properties are the guest's own copy's.
// Calendar API errors guide: https://developers.google.com/calendar/api/guides/errors
// Events resource: https://developers.google.com/calendar/api/v3/reference/events
const char* const kSharedProperties[] = {"summary",
                                         "description",
                                         "location",
                                         "start",
                                         "end",
                                         "recurrence",
                                         "attendees",
                                         "visibility",
                                         "guestsCanInviteOthers",
                                         "guestsCanModify",
                                         "guestsCanSeeOtherGuests",
                                         nullptr};

// The shared extended properties of an event, null when it has none.
const Value* SharedExtendedProperties(const Value& event)
{
    const Value* properties = Member(event, "extendedProperties");
    return properties && properties->IsObject() ? Member(*properties, "shared") : nullptr;
}

bool SameMember(const Value* before, const Value* after)
{
    return (before == nullptr) == (after == nullptr) && (!before || *before == *after);
}

// An id of Google's event form: base32hex letters and digits.
std::string NewEventId()
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuv";
    std::string token = RandomToken(26);
    for (char& c : token)
        c = alphabet[static_cast<unsigned char>(c) % 32];
    return token;
}

bool ValidClientEventId(const std::string& id)
{
    if (id.size() < 5 || id.size() > kMaxIdLength)
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'v') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

struct EventTime {
    bool allDay = false;
    int64_t ms = 0;
    std::string zone;
};

// Reads "start" or "end"; a refusal names Google's message.
bool ReadEventTime(const Value* v, const char* which, const std::string& calendarZone, EventTime* out, Reply* refusal)
{
    std::string what = which;
    if (!v || !v->IsObject()) {
        *refusal = JsonError(400, "required", "Missing " + what + " time.");
        return false;
    }
    std::string date = Str(*v, "date"), dateTime = Str(*v, "dateTime"), zone = Str(*v, "timeZone");
    if (!zone.empty() && !ValidZone(zone)) {
        *refusal = JsonError(400, "invalid", "Invalid time zone definition for " + what + " time.");
        return false;
    }
    // Calendar API reference, Events resource: "date" for an all-day event,
    // "dateTime" for a timed one; a patch merged into a held time of the other
    // kind that names only one of them leaves both, which is refused.
    if (!date.empty() && !dateTime.empty()) {
        *refusal = JsonError(400, "invalid", "Invalid " + what + " time.");
        return false;
    }
    if (!date.empty()) {
        auto ms = ParseDate(date);
        if (!ms) {
            *refusal = JsonError(400, "invalid", "Invalid " + what + " time.");
            return false;
        }
        out->allDay = true;
        out->ms = *ms;
        out->zone = zone;
        return true;
    }
    if (dateTime.empty()) {
        *refusal = JsonError(400, "required", "Missing " + what + " time.");
        return false;
    }
    auto ms = ParseRfc3339(dateTime);
    if (!ms) {
        // a wall-clock time without offset needs a zone
        auto local = ParseRfc3339(dateTime + "Z");
        if (!local) {
            *refusal = JsonError(400, "invalid", "Invalid " + what + " time.");
            return false;
        }
        if (zone.empty()) {
            *refusal = JsonError(400, "required", "Missing time zone definition for " + what + " time.");
            return false;
        }
        ms = LocalToUtc(zone, *local);
    }
    out->allDay = false;
    out->ms = *ms;
    out->zone = zone.empty() ? std::string() : zone;
    (void)calendarZone;
    return true;
}

// The event time as Google gives it back: dates as sent, date-times in the offset of
// the event's zone, or of the calendar's zone when the event has none.
Value EventTimeValue(const EventTime& t, const std::string& calendarZone, Document::AllocatorType& a)
{
    Value v(rapidjson::kObjectType);
    if (t.allDay) {
        std::string d = FormatDate(t.ms);
        v.AddMember("date", Value(d.c_str(), a), a);
    } else {
        const std::string& zone = t.zone.empty() ? calendarZone : t.zone;
        std::string dt = FormatRfc3339Offset(t.ms, ZoneOffsetMinutes(zone, t.ms));
        v.AddMember("dateTime", Value(dt.c_str(), a), a);
    }
    if (!t.zone.empty())
        v.AddMember("timeZone", Value(t.zone.c_str(), a), a);
    return v;
}

std::vector<std::string> RecurrenceLines(const Value& event)
{
    std::vector<std::string> lines;
    const Value* r = Member(event, "recurrence");
    if (r && r->IsArray())
        for (auto& l : r->GetArray())
            if (l.IsString())
                lines.emplace_back(l.GetString(), l.GetStringLength());
    return lines;
}

// "<series>_<YYYYMMDD>" or "<series>_<YYYYMMDDThhmmssZ>"
std::string InstanceId(const std::string& series, bool allDay, int64_t originalMs)
{
    const std::string text = allDay ? FormatDate(originalMs) : FormatRfc3339(originalMs);  // 2026-12-14T09:00:00.000Z
    std::string suffix = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    if (!allDay)
        suffix += "T" + text.substr(11, 2) + text.substr(14, 2) + text.substr(17, 2) + "Z";
    return series + "_" + suffix;
}

// The inverse of InstanceId.
bool SplitInstanceId(const std::string& id, std::string* series, bool* allDay, int64_t* originalMs)
{
    size_t us = id.find('_');
    if (us == std::string::npos || us == 0)
        return false;
    *series = id.substr(0, us);
    std::string s = id.substr(us + 1);
    auto date = s.size() >= 8 ? ParseDate(s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2))
                              : std::optional<int64_t>();
    if (!date)
        return false;
    if (s.size() == 8) {
        *allDay = true;
        *originalMs = *date;
        return true;
    }
    if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z')
        return false;
    auto t = ParseRfc3339(s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(9, 2) + ":" +
                          s.substr(11, 2) + ":" + s.substr(13, 2) + "Z");
    if (!t)
        return false;
    *allDay = false;
    *originalMs = *t;
    return true;
}

bool Writer(const std::string& role) { return role == "owner" || role == "writer"; }

bool StatusEventRefusesDates(const std::string& type, int64_t spanMs)
{
    constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;
    return type == "focusTime" || type == "outOfOffice" || (type == "workingLocation" && spanMs != kDayMs);
}

std::string StatusEventDatesMessage(const std::string& type)
{
    if (type == "workingLocation")
        return "A working location event can be an all-day event of one day only.";
    return std::string(type == "focusTime" ? "Focus time" : "Out of office") + " events cannot be all-day events.";
}

// The calendar's default reminders, as its list entry and its events list
// give them (CalendarList resource: defaultReminders); a calendar the account
// may only read has none here.
Value DefaultRemindersOf(const CalendarSpec& spec, Document::AllocatorType& a)
{
    return DefaultRemindersJson(Writer(spec.accessRole) ? spec.defaultReminders : std::vector<DefaultReminder>(), a);
}

std::string EventType(const Value& event)
{
    const std::string type = Str(event, "eventType");
    return type.empty() ? "default" : type;
}

// A birthday linked to no contact and not the user's own may move to another day.
bool BirthdayDateChangeable(const Value& birthday)
{
    const Value* properties = Member(birthday, "birthdayProperties");
    return !properties || (Str(*properties, "contact").empty() && Str(*properties, "type") != "self");
}

// The type of an event "cannot be modified after the event is created", and some
// types take changes of a few members only
// (https://developers.google.com/calendar/api/v3/reference/events#eventType).
bool TypeAllowsChange(const Value& before, const Value& after, Reply* refusal)
{
    const std::string type = EventType(before);
    if (EventType(after) != type) {
        *refusal = JsonError(400, "invalid", "The event type cannot be changed.");
        return false;
    }
    const char* const* changeable = type == "fromGmail"  ? kGmailEventChangeable
                                    : type == "birthday" ? kBirthdayChangeable
                                                         : nullptr;
    if (!changeable)
        return true;
    const bool dateChangeable = type == "birthday" && BirthdayDateChangeable(before);
    for (const char* const* name = kEventFields; *name; ++name) {
        if (InList(changeable, *name) || InList(kGoogleOwnEventMembers, *name) ||
            (dateChangeable && InList(kBirthdayDate, *name)))
            continue;
        const Value* was = Member(before, *name);
        const Value* is = Member(after, *name);
        if ((was == nullptr) != (is == nullptr) || (was && is && !(*was == *is))) {
            *refusal =
                JsonError(400, "invalid", std::string("The ") + *name + " of this event type cannot be changed.");
            return false;
        }
    }
    if (dateChangeable && !(SameMember(Member(before, "start"), Member(after, "start")) &&
                            SameMember(Member(before, "end"), Member(after, "end")))) {
        const auto start = ParseDate(Str(*Member(after, "start"), "date"));
        const auto end = ParseDate(Str(*Member(after, "end"), "date"));
        constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;
        if (!start || !end || *end - *start != kDayMs) {
            *refusal = JsonError(400, "invalid", "A birthday event must be an all-day event of exactly one day.");
            return false;
        }
    }
    return true;
}

// What an insert makes of a birthday: "eventType" birthday, one whole day, a
// yearly recurrence ("RRULE:FREQ=YEARLY", on 29 February
// "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1"), "visibility" private,
// "transparency" transparent, and besides only a "colorId", "summary" and
// "reminders"; "Requests that try to create or update a birthday in an
// unsupported way will fail"
// (https://developers.google.com/calendar/api/guides/event-types#birthday). Its
// "birthdayProperties" may only say the type "birthday": "The Calendar API only
// supports creating events with the type birthday", and a "contact" is
// read-only, so no client links one to a contact
// (https://developers.google.com/calendar/api/v3/reference/events#birthdayProperties).
bool BirthdayInsertable(const Value& body, Reply* refusal)
{
    const char* const kTaken[] = {"eventType",    "start",   "end",     "recurrence", "visibility",
                                  "transparency", "colorId", "summary", "reminders",  "birthdayProperties",
                                  nullptr};
    auto refuse = [&](const std::string& why) {
        *refusal = JsonError(400, "invalid", "A birthday cannot be created " + why + ".");
        return false;
    };
    for (auto it = body.MemberBegin(); it != body.MemberEnd(); ++it) {
        const std::string name = it->name.GetString();
        if (!InList(kTaken, name) && !InList(kGoogleOwnEventMembers, name))
            return refuse("with its " + name);
    }
    if (const Value* properties = Member(body, "birthdayProperties")) {
        if (!properties->IsObject())
            return refuse("with these birthday properties");
        for (auto it = properties->MemberBegin(); it != properties->MemberEnd(); ++it)
            if (std::string(it->name.GetString()) != "type" || !it->value.IsString() ||
                std::string(it->value.GetString()) != "birthday")
                return refuse("linked to a contact, or of another type than birthday");
    }
    const Value* start = Member(body, "start");
    const Value* end = Member(body, "end");
    const std::string first = start && start->IsObject() ? Str(*start, "date") : "";
    const auto from = ParseDate(first);
    const auto to = ParseDate(end && end->IsObject() ? Str(*end, "date") : "");
    constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;
    if (!from || !to || *to - *from != kDayMs || Member(*start, "dateTime") || Member(*end, "dateTime"))
        return refuse("other than as an all-day event of exactly one day");
    const std::string rule =
        first.substr(5) == "02-29" ? "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1" : "RRULE:FREQ=YEARLY";
    const Value* recurrence = Member(body, "recurrence");
    if (!recurrence || !recurrence->IsArray() || recurrence->Size() != 1 || !(*recurrence)[0].IsString() ||
        (*recurrence)[0].GetString() != rule)
        return refuse("without the yearly recurrence " + rule);
    if (Str(body, "visibility") != "private" || Str(body, "transparency") != "transparent")
        return refuse("other than private and transparent");
    return true;
}

// "Updating event reminders will not cause this [updated] to change"
// (https://developers.google.com/calendar/api/v3/reference/events#updated).
bool OnlyRemindersChanged(const Value& before, const Value& after)
{
    const Value* was = Member(before, "reminders");
    const Value* is = Member(after, "reminders");
    if ((was == nullptr) == (is == nullptr) && (!was || *was == *is))
        return false;
    Document a;
    Document b;
    a.CopyFrom(before, a.GetAllocator());
    b.CopyFrom(after, b.GetAllocator());
    for (Document* doc : {&a, &b}) {
        for (const char* name : {"reminders", "etag", "updated"})
            doc->RemoveMember(name);
        // a member given its default value, or an empty group, changes nothing
        DropDefaults(*doc);
        if (auto properties = doc->FindMember("extendedProperties"); properties != doc->MemberEnd()) {
            for (const char* group : {"private", "shared"})
                if (const Value* members = Member(properties->value, group); members && members->ObjectEmpty())
                    properties->value.RemoveMember(group);
            if (properties->value.ObjectEmpty())
                doc->RemoveMember(properties);
        }
    }
    return a == b;
}

// Google's limits of the reminder overrides of an event.
bool RemindersWithinLimits(const Value& event, Reply* refusal)
{
    const Value* reminders = Member(event, "reminders");
    const Value* overrides = reminders ? Member(*reminders, "overrides") : nullptr;
    if (!overrides || !overrides->IsArray())
        return true;
    if (overrides->Size() > kMaxReminderOverrides) {
        *refusal = JsonError(400, "invalid", "Invalid value for: reminders.overrides");
        return false;
    }
    for (const Value& entry : overrides->GetArray()) {
        const Value* minutes = Member(entry, "minutes");
        if (!minutes || !minutes->IsInt() || minutes->GetInt() < 0 || minutes->GetInt() > kMaxReminderMinutes) {
            *refusal = JsonError(400, "invalid", "Invalid value for: reminders.overrides.minutes");
            return false;
        }
    }
    return true;
}

Reply NeedWriter() { return JsonError(403, "requiredAccessLevel", "You need to have writer access to this calendar."); }

// Past Calendar's usage limits the user's calendars turn read-only for a few
// hours: events can still be read but not created or changed, and the API
// answers "Calendar usage limits exceeded." (Calendar API errors guide,
// https://developers.google.com/calendar/api/guides/errors, "403: Calendar
// usage limits exceeded"; https://support.google.com/a/answer/2905486).
Reply UsageLimitsExceeded() { return JsonError(403, "quotaExceeded", "Calendar usage limits exceeded."); }

}  // namespace

Value DefaultRemindersJson(const std::vector<DefaultReminder>& reminders, Document::AllocatorType& a)
{
    Value list(rapidjson::kArrayType);
    for (const DefaultReminder& reminder : reminders) {
        Value r(rapidjson::kObjectType);
        r.AddMember("method", Value(reminder.method.c_str(), a), a);
        r.AddMember("minutes", reminder.minutes, a);
        list.PushBack(r, a);
    }
    return list;
}

void ReadDefaultReminders(const Value& value, std::vector<DefaultReminder>* out)
{
    const Value* list = Member(value, "defaultReminders");
    if (!list || !list->IsArray())
        return;
    out->clear();
    for (const Value& r : list->GetArray()) {
        const Value* minutes = Member(r, "minutes");
        if (minutes && minutes->IsInt())
            out->push_back({Str(r, "method"), minutes->GetInt()});
    }
}

// ---------------------------------------------------------------- calendars

Store::Calendar* Store::FindCalendar(const std::string& id)
{
    if (id == "primary") {
        for (auto& [key, cal] : calendars_)
            if (cal->spec.primary)
                return cal.get();
        return nullptr;
    }
    auto it = calendars_.find(id);
    return it == calendars_.end() ? nullptr : it->second.get();
}

const Store::Calendar* Store::FindCalendar(const std::string& id) const
{
    return const_cast<Store*>(this)->FindCalendar(id);
}

Reply Store::Calendars(const LoggedRequest& req, const std::vector<std::string>& seg, bool* changed)
{
    const std::string& m = req.method;
    if (seg.size() == 3 && seg[0] == "users" && seg[1] == "me" && seg[2] == "calendarList" && m == "GET")
        return CalendarListList(req);
    if (seg.size() == 4 && seg[0] == "users" && seg[1] == "me" && seg[2] == "settings" && m == "GET") {
        if (seg[3] != "timezone")
            return NotFound();
        Document doc(rapidjson::kObjectType);
        SetStr(doc, "kind", "calendar#setting");
        SetStr(doc, "etag", "\"" + std::to_string(lastStampMs_) + "\"");
        SetStr(doc, "id", "timezone");
        SetStr(doc, "value", userTimeZone_);
        Selector sel;
        bool have;
        Reply refusal;
        if (!SelectorFor(req, kSettingFields, nullptr, &sel, &have, &refusal))
            return refusal;
        return JsonReply(WriteJson(doc, have ? &sel : nullptr));
    }
    if (seg.size() >= 2 && seg[0] == "calendars") {
        Calendar* cal = FindCalendar(seg[1]);
        if (!cal)
            return NotFound();
        if (seg.size() == 2 && m == "GET") {
            Document doc(rapidjson::kObjectType);
            SetStr(doc, "kind", "calendar#calendar");
            SetStr(doc, "etag", "\"" + std::to_string(cal->updatedMs) + "\"");
            SetStr(doc, "id", cal->spec.id);
            SetStr(doc, "summary", cal->spec.summary);
            if (!cal->spec.description.empty())
                SetStr(doc, "description", cal->spec.description);
            SetStr(doc, "timeZone", cal->spec.timeZone);
            Selector sel;
            bool have;
            Reply refusal;
            if (!SelectorFor(req, kCalendarFields, nullptr, &sel, &have, &refusal))
                return refusal;
            return JsonReply(WriteJson(doc, have ? &sel : nullptr));
        }
        if (seg.size() >= 3 && seg[2] == "events" && m != "GET" && usageLimitsExceeded_)
            return UsageLimitsExceeded();
        if (seg.size() == 3 && seg[2] == "events") {
            if (m == "GET")
                return EventsList(req, *cal);
            if (m == "POST")
                return EventInsert(req, *cal, changed);
        }
        if (seg.size() == 4 && seg[2] == "events") {
            if (m == "GET")
                return EventGet(req, *cal, seg[3]);
            if (m == "PUT")
                return EventUpdate(req, *cal, seg[3], false, changed);
            if (m == "PATCH")
                return EventUpdate(req, *cal, seg[3], true, changed);
            if (m == "DELETE")
                return EventDelete(*cal, seg[3], changed);
        }
    }
    return NotFound();
}

// ---------------------------------------------------------------- calendar list

Reply Store::CalendarListList(const LoggedRequest& req)
{
    static const char* const unserved[] = {"syncToken", nullptr};
    Reply refusal;
    int size;
    Selector sel;
    bool have;
    if (!RefuseUnserved(req, unserved, &refusal) || !PageSize(req, 100, 250, pageCap_, &size, &refusal) ||
        !SelectorFor(req, kCalendarListFields, kCalendarListEntryFields, &sel, &have, &refusal))
        return refusal;
    static const char* const roles[] = {"freeBusyReader", "reader", "writer", "owner"};
    auto rank = [](const std::string& role) {
        for (int i = 0; i < 4; ++i)
            if (role == roles[i])
                return i;
        return -1;
    };
    int minRank = req.HasQuery("minAccessRole") ? rank(req.Query("minAccessRole")) : 0;
    if (minRank < 0)
        return JsonError(400, "invalidParameter", "Invalid value for minAccessRole");
    bool showHidden = Truthy(req.Query("showHidden"));
    std::vector<const Calendar*> cals;
    for (auto& [id, cal] : calendars_)
        cals.push_back(cal.get());
    std::sort(cals.begin(), cals.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
    int64_t after = 0;
    if (req.HasQuery("pageToken")) {
        std::string token = req.Query("pageToken");
        if (token.size() < 2 || token[0] != 'c' || !std::all_of(token.begin() + 1, token.end(), ::isdigit))
            return JsonError(400, "invalid", "Invalid page token value.");
        after = std::stoll(token.substr(1));
    }
    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    SetStr(doc, "kind", "calendar#calendarList");
    SetStr(doc, "etag", "\"" + std::to_string(lastStampMs_) + "\"");
    Value items(rapidjson::kArrayType);
    std::string next;
    for (const Calendar* cal : cals) {
        if (cal->serial <= after)
            continue;
        if (rank(cal->spec.accessRole) < minRank || (cal->spec.hidden && !showHidden))
            continue;
        if (static_cast<int>(items.Size()) >= size) {
            next = "c" + std::to_string(items[items.Size() - 1]["_serial"].GetInt64());
            break;
        }
        Value e(rapidjson::kObjectType);
        e.AddMember("kind", "calendar#calendarListEntry", a);
        e.AddMember("etag", Value(("\"" + std::to_string(cal->updatedMs) + "\"").c_str(), a), a);
        e.AddMember("id", Value(cal->spec.id.c_str(), a), a);
        e.AddMember("summary", Value(cal->spec.summary.c_str(), a), a);
        if (!cal->spec.description.empty())
            e.AddMember("description", Value(cal->spec.description.c_str(), a), a);
        e.AddMember("timeZone", Value(cal->spec.timeZone.c_str(), a), a);
        e.AddMember("colorId", "14", a);
        e.AddMember("backgroundColor", "#9fe1e7", a);
        e.AddMember("foregroundColor", "#000000", a);
        if (cal->spec.hidden)
            e.AddMember("hidden", true, a);
        e.AddMember("selected", true, a);
        e.AddMember("accessRole", Value(cal->spec.accessRole.c_str(), a), a);
        e.AddMember("defaultReminders", DefaultRemindersOf(cal->spec, a), a);
        if (cal->spec.primary)
            e.AddMember("primary", true, a);
        e.AddMember("_serial", cal->serial, a);
        items.PushBack(e, a);
    }
    for (auto& e : items.GetArray())
        e.RemoveMember("_serial");
    if (!next.empty())
        SetStr(doc, "nextPageToken", next);
    else
        SetStr(doc, "nextSyncToken", "CPjX" + std::to_string(lastStampMs_));
    doc.AddMember("items", items, a);
    return JsonReply(WriteJson(doc, have ? &sel : nullptr));
}

// ---------------------------------------------------------------- events

Reply Store::EventsList(const LoggedRequest& req, Calendar& cal)
{
    static const char* const unserved[] = {
        "singleEvents",           "orderBy",    "q",    "timeMin", "timeMax", "syncToken", "privateExtendedProperty",
        "sharedExtendedProperty", "eventTypes", nullptr};
    Reply refusal;
    int size;
    Selector sel;
    bool have;
    std::optional<int64_t> updatedMin;
    if (!RefuseUnserved(req, unserved, &refusal) || !PageSize(req, 250, 2500, pageCap_, &size, &refusal) ||
        !SelectorFor(req, kEventsFields, kEventFields, &sel, &have, &refusal) ||
        !TimeParam(req, "updatedMin", &updatedMin, &refusal))
        return refusal;
    // Google keeps the changes of a calendar only so long: an updatedMin further
    // back is refused, and the client is to read the list whole
    // (https://developers.google.com/workspace/calendar/api/guides/errors, "410: Gone").
    if (updatedMin && updatedMinHorizonMs_ > 0 && *updatedMin < NowMs() - updatedMinHorizonMs_)
        return JsonReply(GoogleErrorBody(410, "calendar", "updatedMinTooLongAgo",
                                         "The requested minimum modification time lies too far in the past.",
                                         "parameter", "updatedMin"),
                         410);
    bool showDeleted = Truthy(req.Query("showDeleted"));
    bool byUid = req.HasQuery("iCalUID");
    std::string uid = req.Query("iCalUID");
    bool resumed = false;
    const std::string asked = TakePageToken(req, &resumed);
    std::string after;
    if (req.HasQuery("pageToken") && !(resumed && asked.empty())) {
        after = asked;
        if (after.size() != 21 || after[0] != 'E' || !std::all_of(after.begin() + 1, after.end(), ::isdigit))
            return JsonError(400, "invalid", "Invalid page token value.");
        after = after.substr(1);
    }

    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    bool freeBusy = cal.spec.accessRole == "freeBusyReader";
    SetStr(doc, "kind", "calendar#events");
    SetStr(doc, "etag", "\"" + std::to_string(cal.updatedMs) + "\"");
    SetStr(doc, "summary", cal.spec.summary);
    if (!cal.spec.description.empty())
        SetStr(doc, "description", cal.spec.description);
    SetStr(doc, "updated", FormatRfc3339(cal.updatedMs));
    SetStr(doc, "timeZone", cal.spec.timeZone);
    SetStr(doc, "accessRole", cal.spec.accessRole);
    doc.AddMember("defaultReminders", DefaultRemindersOf(cal.spec, a), a);
    Page page = WalkPage(cal.events, after, size, [&](const Item& item) {
        const Value& ev = item.Doc();
        if (byUid && Str(ev, "iCalUID") != uid)
            return false;
        if (updatedMin && item.updatedMs < *updatedMin)
            return false;
        // Cancelled exceptions show without showDeleted; updatedMin shows every deletion.
        return showDeleted || updatedMin || Str(ev, "status") != "cancelled" ||
               Member(ev, "recurringEventId") != nullptr;
    });
    const std::string next = PageTokenFor(asked, resumed, "E" + page.lastKey, &page);
    if (!next.empty())
        SetStr(doc, "nextPageToken", next);
    else
        SetStr(doc, "nextSyncToken", "CPjX" + std::to_string(cal.updatedMs));
    if (!freeBusy)
        return JsonReply(WritePage(doc, page, have ? &sel : nullptr, have ? "fields=" + req.Query("fields") : ""));

    // What a free/busy reader sees of each event.
    Document projected(rapidjson::kArrayType);
    projected.Reserve(static_cast<rapidjson::SizeType>(page.items.size()), a);
    std::vector<const Value*> items;
    for (const Item* item : page.items) {
        Value v(rapidjson::kObjectType);
        for (const char* name : {"kind", "etag", "id", "status", "updated", "start", "end"}) {
            if (const Value* mv = Member(item->Doc(), name))
                v.AddMember(Value(name, a), Value(*mv, a), a);
        }
        projected.PushBack(v, a);
    }
    for (const Value& v : projected.GetArray())
        items.push_back(&v);
    return JsonReply(WriteListJson(doc, items, have ? &sel : nullptr));
}

bool Store::InstanceFromSeries(const Calendar& cal, const std::string& id, Document* out, Reply* refusal,
                               bool* leftOut) const
{
    if (leftOut)
        *leftOut = false;
    std::string seriesId;
    bool allDay;
    int64_t originalMs;
    if (!SplitInstanceId(id, &seriesId, &allDay, &originalMs)) {
        *refusal =
            id.find('_') != std::string::npos ? JsonError(400, "invalid", "Invalid resource id value.") : NotFound();
        return false;
    }
    const Item* seriesItem = cal.events.Find(seriesId);
    if (!seriesItem) {
        *refusal = NotFound();
        return false;
    }
    const Value& series = seriesItem->Doc();
    std::vector<std::string> lines = RecurrenceLines(series);
    EventTime start, end;
    if (lines.empty() || !ReadEventTime(Member(series, "start"), "start", cal.spec.timeZone, &start, refusal) ||
        !ReadEventTime(Member(series, "end"), "end", cal.spec.timeZone, &end, refusal) || start.allDay != allDay) {
        *refusal = NotFound();
        return false;
    }
    SeriesStart ss{start.allDay, start.ms, start.zone.empty() ? cal.spec.timeZone : start.zone};
    if (!IsOccurrence(lines, ss, originalMs)) {
        if (leftOut)
            *leftOut = IsLeftOut(lines, ss, originalMs);
        *refusal = NotFound();
        return false;
    }
    out->SetObject();
    auto& a = out->GetAllocator();
    for (auto m = series.MemberBegin(); m != series.MemberEnd(); ++m) {
        std::string name = m->name.GetString();
        if (name == "recurrence")
            continue;
        if (name == "id") {
            out->AddMember("id", Value(id.c_str(), a), a);
            continue;
        }
        if (name == "start" || name == "end") {
            EventTime t = name == "start" ? start : end;
            t.ms = originalMs + (t.ms - start.ms);
            out->AddMember(Value(name.c_str(), a), EventTimeValue(t, cal.spec.timeZone, a), a);
            if (name == "end") {
                out->AddMember("recurringEventId", Value(seriesId.c_str(), a), a);
                EventTime o = start;
                o.ms = originalMs;
                out->AddMember("originalStartTime", EventTimeValue(o, cal.spec.timeZone, a), a);
            }
            continue;
        }
        out->AddMember(Value(m->name, a), Value(m->value, a), a);
    }
    return true;
}

// An instance of a series the calendar does not hold, as the calendar of a
// guest invited to that one occurrence of another calendar's series lists it:
// an event of its own that names its series by "recurringEventId" and its
// occurrence by "originalStartTime" (the start the series' recurrence gives
// it), under the instance id of the two; no more than the events resource
// tells of an instance (https://developers.google.com/calendar/api/v3/reference/events).
bool Store::InstanceAlone(const Calendar& cal, const std::string& id, const Value& body, Document* out) const
{
    std::string seriesId;
    bool allDay = false;
    int64_t originalMs = 0;
    if (!SplitInstanceId(id, &seriesId, &allDay, &originalMs) || Str(body, "recurringEventId") != seriesId ||
        cal.events.Find(seriesId))
        return false;
    EventTime original;
    Reply refusal;
    if (!ReadEventTime(Member(body, "originalStartTime"), "originalStartTime", cal.spec.timeZone, &original,
                       &refusal) ||
        original.allDay != allDay || original.ms != originalMs)
        return false;
    out->SetObject();
    auto& a = out->GetAllocator();
    out->AddMember("id", Value(id.c_str(), a), a);
    out->AddMember("recurringEventId", Value(seriesId.c_str(), a), a);
    out->AddMember("originalStartTime", Value(body["originalStartTime"], a), a);
    const std::string uid = Str(body, "iCalUID").empty() ? seriesId + "@google.com" : Str(body, "iCalUID");
    out->AddMember("iCalUID", Value(uid.c_str(), a), a);
    return true;
}

bool Store::BuildEvent(Calendar& cal, const Value& body, const Value* prev, bool asUser, Document* out, Reply* refusal)
{
    std::string status = Str(body, "status");
    if (status.empty())
        status = "confirmed";
    if (status != "confirmed" && status != "tentative" && status != "cancelled") {
        *refusal = JsonError(400, "invalid", "Invalid value for: status");
        return false;
    }
    // A cancelling update may leave out the times; they stay as they were.
    const Value* startV = Member(body, "start");
    const Value* endV = Member(body, "end");
    if (status == "cancelled" && prev) {
        if (!startV)
            startV = Member(*prev, "start");
        if (!endV)
            endV = Member(*prev, "end");
    }
    EventTime start, end;
    if (!ReadEventTime(startV, "start", cal.spec.timeZone, &start, refusal) ||
        !ReadEventTime(endV, "end", cal.spec.timeZone, &end, refusal))
        return false;
    if (start.allDay != end.allDay) {
        *refusal = JsonError(400, "invalid", "Start and end times must either both be date or both be dateTime.");
        return false;
    }
    if (end.ms < start.ms || (start.allDay && end.ms == start.ms)) {
        *refusal = JsonError(400, "timeRangeEmpty", "The specified time range is empty.");
        return false;
    }
    // Focus time and out-of-office events are timed; a working location is
    // timed or one whole day (Calendar status events guide:
    // https://developers.google.com/calendar/api/guides/calendar-status).
    if (const std::string type = EventType(body); start.allDay && StatusEventRefusesDates(type, end.ms - start.ms)) {
        *refusal = JsonError(400, "invalid", StatusEventDatesMessage(type));
        return false;
    }
    bool exception = prev && Member(*prev, "recurringEventId");
    std::vector<std::string> lines;
    const Value* recurrence = Member(body, "recurrence");
    if (recurrence && !exception) {
        if (!recurrence->IsArray()) {
            *refusal = JsonError(400, "invalid", "Invalid recurrence rule.");
            return false;
        }
        for (auto& l : recurrence->GetArray()) {
            if (!l.IsString()) {
                *refusal = JsonError(400, "invalid", "Invalid recurrence rule.");
                return false;
            }
            lines.emplace_back(l.GetString(), l.GetStringLength());
        }
        std::string why;
        if (!CheckRecurrence(lines, &why)) {
            *refusal = JsonError(400, "invalid", "Invalid recurrence rule.");
            return false;
        }
        if (!lines.empty() && !start.allDay && start.zone.empty()) {
            *refusal = JsonError(400, "required", "Missing time zone definition for start time.");
            return false;
        }
    }
    int sequence = 0;
    const Value* seqV = Member(body, "sequence");
    if (seqV && !seqV->IsInt()) {
        *refusal = JsonError(400, "invalid", "Invalid value for: sequence");
        return false;
    }
    int prevSeq = prev && Member(*prev, "sequence") && (*prev)["sequence"].IsInt() ? (*prev)["sequence"].GetInt() : 0;
    if (prev) {
        if (seqV && seqV->GetInt() < prevSeq && !asUser) {
            *refusal = JsonError(400, "invalid",
                                 "Invalid sequence value. The specified sequence number is below the current "
                                 "sequence number of the resource.");
            return false;
        }
        sequence = seqV ? seqV->GetInt() : prevSeq;
    } else {
        sequence = seqV ? seqV->GetInt() : 0;
    }

    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    std::string id = prev ? Str(*prev, "id") : Str(body, "id");
    if (id.empty())
        id = NewEventId();
    int64_t now = Stamp();
    auto add = [&](const char* name, const Value& v) { doc.AddMember(Value(name, a), Value(v, a), a); };
    auto addStr = [&](const char* name, const std::string& s) {
        doc.AddMember(Value(name, a), Value(s.c_str(), static_cast<unsigned>(s.size()), a), a);
    };
    auto fromBody = [&](const char* name) {
        const Value* v = Member(body, name);
        if (v && !v->IsNull())
            add(name, *v);
    };
    addStr("kind", "calendar#event");
    addStr("etag", Etag());
    addStr("id", id);
    addStr("status", status);
    {
        std::string link = id + " " + cal.spec.id;
        addStr("htmlLink", "https://www.google.com/calendar/event?eid=" +
                               Base64Url(reinterpret_cast<const unsigned char*>(link.data()), link.size()));
    }
    std::string created = prev ? Str(*prev, "created") : "";
    if (asUser && !Str(body, "created").empty())
        created = Str(body, "created");
    addStr("created", created.empty() ? FormatRfc3339(now) : created);
    std::string updated = FormatRfc3339(now);
    if (asUser && !Str(body, "updated").empty())
        updated = Str(body, "updated");
    addStr("updated", updated);
    for (const char* name : {"summary", "description", "location", "colorId"})
        fromBody(name);
    // Google keeps a description only up to a length it does not publish (about
    // 8,192 characters, as users of other clients report; the Calendar reference,
    // events resource, states none) and drops the rest without an error: set
    // through the stand-in's settings, off by default for want of a published figure.
    if (descriptionLimit_ > 0 && Member(doc, "description") && doc["description"].IsString()) {
        const std::string cut = CutToUtf16Units(Str(doc, "description"), descriptionLimit_);
        doc["description"].SetString(cut.c_str(), static_cast<rapidjson::SizeType>(cut.size()), a);
    }
    auto person = [&](const char* name) {
        const Value* given = asUser ? Member(body, name) : nullptr;
        const Value* kept = prev ? Member(*prev, name) : nullptr;
        Value v(rapidjson::kObjectType);
        std::string email = given && given->IsObject() ? Str(*given, "email")
                            : kept                     ? Str(*kept, "email")
                                                       : cal.spec.id;
        std::string display = given && given->IsObject() ? Str(*given, "displayName")
                              : kept                     ? Str(*kept, "displayName")
                                                         : "";
        v.AddMember("email", Value(email.c_str(), a), a);
        if (!display.empty())
            v.AddMember("displayName", Value(display.c_str(), a), a);
        if (email == cal.spec.id)
            v.AddMember("self", true, a);
        doc.AddMember(Value(name, a), v, a);
    };
    person("creator");
    person("organizer");
    doc.AddMember("start", EventTimeValue(start, cal.spec.timeZone, a), a);
    doc.AddMember("end", EventTimeValue(end, cal.spec.timeZone, a), a);
    fromBody("endTimeUnspecified");
    if (exception) {
        add("recurringEventId", (*prev)["recurringEventId"]);
        add("originalStartTime", (*prev)["originalStartTime"]);
    } else if (!lines.empty()) {
        add("recurrence", *recurrence);
    }
    for (const char* name : {"transparency", "visibility"})
        fromBody(name);
    std::string uid = prev ? Str(*prev, "iCalUID") : Str(body, "iCalUID");
    addStr("iCalUID", uid.empty() ? id + "@google.com" : uid);
    // "sequence": "Sequence number as per iCalendar"
    // (https://developers.google.com/calendar/api/v3/reference/events#sequence), raised for
    // a significant revision (RFC 5545, 3.8.7.4): other times or another recurrence. The same
    // instant written in another zone is none, but a series in another zone repeats at
    // other instants.
    if (prev && sequence == prevSeq && !asUser) {
        const Value* pr = Member(*prev, "recurrence");
        const Value* nr = Member(doc, "recurrence");
        const bool series = pr || nr;
        auto zoneOf = [&](const EventTime& t) { return t.zone.empty() ? cal.spec.timeZone : t.zone; };
        auto same = [&](const char* which, const EventTime& now) {
            EventTime before;
            Reply unread;
            return ReadEventTime(Member(*prev, which), which, cal.spec.timeZone, &before, &unread) &&
                   before.allDay == now.allDay && before.ms == now.ms &&
                   (!series || now.allDay || zoneOf(before) == zoneOf(now));
        };
        const bool moved = !same("start", start) || !same("end", end) || (pr == nullptr) != (nr == nullptr) ||
                           (pr && nr && !(*pr == *nr));
        if (moved)
            ++sequence;
    }
    doc.AddMember("sequence", sequence, a);
    for (const char* name : {"attendees", "extendedProperties", "attachments", "conferenceData", "anyoneCanAddSelf",
                             "gadget", "privateCopy", "locked", "source", "focusTimeProperties",
                             "outOfOfficeProperties", "workingLocationProperties"})
        fromBody(name);
    // A birthday's own data is immutable.
    if (const Value* birthday = prev ? Member(*prev, "birthdayProperties") : Member(body, "birthdayProperties"))
        add("birthdayProperties", *birthday);
    // Google leaves out the guest permissions that have their default value.
    const Value* gm = Member(body, "guestsCanModify");
    if (gm && gm->IsBool() && gm->GetBool())
        doc.AddMember("guestsCanModify", true, a);
    const Value* gi = Member(body, "guestsCanInviteOthers");
    if (gi && gi->IsBool() && !gi->GetBool())
        doc.AddMember("guestsCanInviteOthers", false, a);
    const Value* gs = Member(body, "guestsCanSeeOtherGuests");
    if (gs && gs->IsBool() && !gs->GetBool())
        doc.AddMember("guestsCanSeeOtherGuests", false, a);
    const Value* rem = Member(body, "reminders");
    if (!asUser && !RemindersWithinLimits(body, refusal))
        return false;
    if (rem && rem->IsObject()) {
        add("reminders", *rem);
    } else {
        Value r(rapidjson::kObjectType);
        r.AddMember("useDefault", true, a);
        doc.AddMember("reminders", r, a);
    }
    std::string type = Str(body, "eventType");
    addStr("eventType", type.empty() ? "default" : type);
    DropDefaults(doc);
    *out = std::move(doc);
    return true;
}

Reply Store::EventGet(const LoggedRequest& req, Calendar& cal, const std::string& id)
{
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kEventFields, nullptr, &sel, &have, &refusal))
        return refusal;
    if (const Item* item = cal.events.Find(id))
        return JsonReply(WriteJson(item->Doc(), have ? &sel : nullptr));
    Document instance;
    if (!InstanceFromSeries(cal, id, &instance, &refusal))
        return refusal;
    return JsonReply(WriteJson(instance, have ? &sel : nullptr));
}

Reply Store::EventInsert(const LoggedRequest& req, Calendar& cal, bool* changed)
{
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kEventFields, nullptr, &sel, &have, &refusal))
        return refusal;
    if (!Writer(cal.spec.accessRole))
        return NeedWriter();
    Document body;
    if (!ParseJsonObject(req.body, &body, &refusal))
        return refusal;
    // "fromGmail - An event from Gmail. This type of event cannot be created."
    // (https://developers.google.com/calendar/api/v3/reference/events#eventType)
    if (EventType(body) == "fromGmail")
        return JsonError(400, "invalid", "Events from Gmail cannot be created.");
    if (EventType(body) == "birthday" && !BirthdayInsertable(body, &refusal))
        return refusal;
    std::string id = Str(body, "id");
    if (!id.empty()) {
        if (!ValidClientEventId(id))
            return JsonError(400, "invalid", "Invalid resource id value.");
        if (cal.events.Find(id))
            return JsonError(409, "duplicate", "The requested identifier already exists.");
    }
    Document doc;
    if (!BuildEvent(cal, body, nullptr, false, &doc, &refusal))
        return refusal;
    id = Str(doc, "id");
    std::string text = WriteJson(doc, have ? &sel : nullptr);
    cal.updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(cal.updatedMs);
    AddItem(cal.events, id, std::move(doc), "");
    *changed = true;
    return JsonReply(text);
}

// events.update replaces the whole event: what the body leaves out is gone
// (https://developers.google.com/calendar/api/v3/reference/events/update);
// events.patch changes only what the body gives
// (https://developers.google.com/calendar/api/v3/reference/events/patch).
Reply Store::EventUpdate(const LoggedRequest& req, Calendar& cal, const std::string& id, bool patch, bool* changed)
{
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kEventFields, nullptr, &sel, &have, &refusal))
        return refusal;
    Item* stored = cal.events.Find(id);
    Document instance;
    if (!stored && !InstanceFromSeries(cal, id, &instance, &refusal))
        return refusal;
    const Value& previous = stored ? stored->Doc() : instance;
    if (!Writer(cal.spec.accessRole))
        return NeedWriter();
    Document body;
    if (!ParseJsonObject(req.body, &body, &refusal))
        return refusal;
    if (patch) {
        Document merged;
        merged.CopyFrom(previous, merged.GetAllocator());
        MergePatch(merged, body, merged.GetAllocator());
        body.Swap(merged);
    }
    Document doc;
    if (!BuildEvent(cal, body, &previous, false, &doc, &refusal) || !TypeAllowsChange(previous, doc, &refusal))
        return refusal;
    const Value* org = Member(previous, "organizer");
    bool organizer = org && Member(*org, "self") && (*org)["self"].IsBool() && (*org)["self"].GetBool();
    bool guestsModify = Member(previous, "guestsCanModify") && previous["guestsCanModify"].IsTrue();
    if (!organizer && !guestsModify) {
        bool shared = SameMember(SharedExtendedProperties(previous), SharedExtendedProperties(doc));
        for (const char* const* name = kSharedProperties; *name && shared; ++name)
            shared = SameMember(Member(previous, *name), Member(doc, *name));
        // Only the organizer's calendar keeps a cancelled event to be restored;
        // a meeting the guest removed only shows its details, so its restore is
        // the organizer's to make (Events resource, "status":
        // https://developers.google.com/calendar/api/v3/reference/events;
        // Calendar API, Errors guide: forbiddenForNonOrganizer).
        if (Str(previous, "status") == "cancelled" && Str(doc, "status") != "cancelled")
            shared = false;
        if (!shared)
            return JsonError(403, "forbiddenForNonOrganizer",
                             "Shared properties can only be changed by the organizer of the event.");
    }
    if (OnlyRemindersChanged(previous, doc))
        SetStr(doc, "updated", Str(previous, "updated"));
    std::string text = WriteJson(doc, have ? &sel : nullptr);
    const int64_t updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(cal.updatedMs);
    cal.updatedMs = std::max(cal.updatedMs, updatedMs);
    if (stored) {
        stored->Replace(std::move(doc));
        stored->updatedMs = updatedMs;
        Relist(cal, *stored);
    } else {
        AddItem(cal.events, id, std::move(doc), "");
    }
    *changed = true;
    return JsonReply(text);
}

void Store::CancelEvent(Calendar& cal, Item& item)
{
    int64_t now = Stamp();
    Document& doc = item.Edit();
    SetStr(doc, "status", "cancelled");
    SetStr(doc, "updated", FormatRfc3339(now));
    SetStr(doc, "etag", Etag());
    item.updatedMs = now;
    cal.updatedMs = now;
    Relist(cal, item);
}

// Google does not say in what order a list comes, nor that a walk of its pages
// lists each item once: one that changes while the list is read may come again
// on a later page (events.list and tasks.list, "pageToken":
// https://developers.google.com/calendar/api/v3/reference/events/list,
// https://developers.google.com/tasks/reference/rest/v1/tasks/list). With
// relistChanged a changed item moves to the end of the list order, as a list
// ordered by change would have it.
void Store::Relist(Calendar& cal, Item& item)
{
    if (relistChanged_)
        cal.events.MoveInList(item, PadSerial(nextSerial_++));
}

Reply Store::EventDelete(Calendar& cal, const std::string& id, bool* changed)
{
    Item* stored = cal.events.Find(id);
    if (!stored) {
        Document instance;
        Reply refusal;
        bool leftOut = false;
        if (!InstanceFromSeries(cal, id, &instance, &refusal, &leftOut) && !leftOut)
            return refusal;
        if (!Writer(cal.spec.accessRole))
            return NeedWriter();
        // Deleted already by its series' recurrence: Google answers as for a
        // deleted event, "410: Gone ... a request attempts to delete an event
        // that has already been deleted"
        // (https://developers.google.com/calendar/api/guides/errors#410_gone).
        if (leftOut)
            return JsonError(410, "deleted", "Resource has been deleted");
        CancelEvent(cal, AddItem(cal.events, id, std::move(instance), ""));
        *changed = true;
        return NoContent();
    }
    if (!Writer(cal.spec.accessRole))
        return NeedWriter();
    if (Str(stored->Doc(), "status") == "cancelled")
        return JsonError(410, "deleted", "Resource has been deleted");
    CancelEvent(cal, *stored);
    if (!RecurrenceLines(stored->Doc()).empty()) {
        cal.events.EditAll([&](Item& other) {
            if (Str(other.Doc(), "recurringEventId") == id && Str(other.Doc(), "status") != "cancelled")
                CancelEvent(cal, other);
        });
    }
    *changed = true;
    return NoContent();
}

// ---------------------------------------------------------------- calendars as the user

void Store::AddCalendar(const CalendarSpec& spec)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = calendars_[spec.id];
        if (!slot) {
            slot = std::make_unique<Calendar>();
            slot->serial = nextSerial_++;
        }
        slot->spec = spec;
        slot->updatedMs = Stamp();
    }
    Changed();
}

bool Store::EditCalendarSpec(const std::string& calendarId, const std::function<void(CalendarSpec&)>& edit)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        if (!cal)
            return false;
        edit(cal->spec);
    }
    Changed();
    return true;
}

bool Store::SetDefaultReminders(const std::string& calendarId, const std::vector<DefaultReminder>& reminders)
{
    return EditCalendarSpec(calendarId, [&](CalendarSpec& spec) { spec.defaultReminders = reminders; });
}

bool Store::SetAccessRole(const std::string& calendarId, const std::string& role)
{
    return EditCalendarSpec(calendarId, [&](CalendarSpec& spec) { spec.accessRole = role; });
}

bool Store::RemoveCalendar(const std::string& calendarId)
{
    bool removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed = calendars_.erase(calendarId) > 0;
    }
    if (removed)
        Changed();
    return removed;
}

std::string Store::PutEvent(const std::string& calendarId, const std::string& json, std::string* error)
{
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        if (!cal) {
            if (error)
                *error = "no calendar " + calendarId;
            return "";
        }
        Document body;
        Reply refusal;
        if (!ParseJsonObject(json, &body, &refusal)) {
            if (error)
                *error = "not a JSON object";
            return "";
        }
        id = Str(body, "id");
        Document instance;
        const Value* previous = nullptr;
        if (!id.empty() && id.find('_') != std::string::npos) {
            if (!InstanceFromSeries(*cal, id, &instance, &refusal) && !InstanceAlone(*cal, id, body, &instance)) {
                if (error)
                    *error = "not an occurrence: " + id;
                return "";
            }
            previous = &instance;
        }
        if (!id.empty() && cal->events.Find(id)) {
            if (error)
                *error = "duplicate id " + id;
            return "";
        }
        Document doc;
        if (!BuildEvent(*cal, body, previous, true, &doc, &refusal)) {
            if (error)
                *error = refusal.body;
            return "";
        }
        id = Str(doc, "id");
        cal->updatedMs = std::max(cal->updatedMs, ParseRfc3339(Str(doc, "updated")).value_or(0));
        AddItem(cal->events, id, std::move(doc), "");
    }
    Changed();
    return id;
}

bool Store::ChangeEvent(const std::string& calendarId, const std::string& eventId, const std::string& json,
                        std::string* error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        int64_t updatedMs = 0;
        std::string members = json;
        // The user's change of reminders alone leaves "updated" as it was: "changing
        // reminders does not also change the updated property of the enclosing event"
        // (https://developers.google.com/calendar/api/v3/reference/events, reminders).
        Document given;
        Reply refusal;
        const Item* item = cal ? cal->events.Find(eventId) : nullptr;
        if (item && ParseJsonObject(json, &given, &refusal) && given.MemberCount() == 1 && Member(given, "reminders")) {
            SetStr(given, "updated", Str(item->Doc(), "updated"));
            members = WriteJson(given);
        }
        // The user's change is kept as Google keeps it: a member set to its default is gone.
        auto asGoogleKeeps = [](const std::string& name, const Value& value, Document& doc) {
            Set(doc, name.c_str(), value);
            DropDefaults(doc);
        };
        if (!cal || !ChangeItem(cal->events, eventId, members, asGoogleKeeps, &updatedMs, error)) {
            if (!cal && error)
                *error = "no event " + eventId;
            return false;
        }
        Relist(*cal, *cal->events.Find(eventId));
        cal->updatedMs = std::max(cal->updatedMs, updatedMs);
    }
    Changed();
    return true;
}

bool Store::DeleteEvent(const std::string& calendarId, const std::string& eventId)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        if (!cal)
            return false;
        Reply r = EventDelete(*cal, eventId, &changed);
        if (r.status != 204)
            return false;
    }
    Changed();
    return true;
}

bool Store::PurgeEvent(const std::string& calendarId, const std::string& eventId)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Calendar* cal = FindCalendar(calendarId);
        if (!cal || !cal->events.Erase(eventId))
            return false;
    }
    Changed();
    return true;
}

std::string Store::GetEvent(const std::string& calendarId, const std::string& eventId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Calendar* cal = FindCalendar(calendarId);
    if (!cal)
        return "";
    if (const Item* item = cal->events.Find(eventId))
        return WriteJson(item->Doc());
    Document instance;
    Reply refusal;
    return InstanceFromSeries(*cal, eventId, &instance, &refusal) ? WriteJson(instance) : "";
}

// https://developers.google.com/calendar/api/v3/reference/events/instances
std::vector<std::string> Store::EventInstances(const std::string& calendarId, const std::string& seriesId,
                                               size_t limit) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    const Calendar* cal = FindCalendar(calendarId);
    const Item* seriesItem = cal ? cal->events.Find(seriesId) : nullptr;
    if (!seriesItem || Str(seriesItem->Doc(), "status") == "cancelled")
        return out;
    const Value& series = seriesItem->Doc();
    EventTime start;
    Reply refusal;
    if (!ReadEventTime(Member(series, "start"), "start", cal->spec.timeZone, &start, &refusal))
        return out;
    const SeriesStart ss{start.allDay, start.ms, start.zone.empty() ? cal->spec.timeZone : start.zone};
    // Cancelled occurrences count against the walk, not against the limit. An
    // exception stands for the occurrence its "originalStartTime" names, which
    // "uniquely identifies the instance within the recurring event series" and
    // is "Immutable" (https://developers.google.com/calendar/api/v3/reference/events):
    // once the series moved, one of its old times stands for no occurrence, and
    // the occurrence at the new time shows as the series has it.
    for (int64_t ms : Occurrences(RecurrenceLines(series), ss, limit * 4 + 16)) {
        if (out.size() >= limit)
            break;
        const std::string id = InstanceId(seriesId, start.allDay, ms);
        if (const Item* exception = cal->events.Find(id)) {
            if (Str(exception->Doc(), "status") != "cancelled")
                out.push_back(WriteJson(exception->Doc()));
            continue;
        }
        Document instance;
        if (InstanceFromSeries(*cal, id, &instance, &refusal))
            out.push_back(WriteJson(instance));
    }
    return out;
}

std::vector<std::string> Store::EventIds(const std::string& calendarId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Calendar* cal = FindCalendar(calendarId);
    return cal ? ItemIds(cal->events) : std::vector<std::string>();
}

}  // namespace standin
