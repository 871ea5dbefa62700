#include "StandinStore.h"

#include "StandinRoutes.h"

#include <rapidjson/error/en.h>

#include <algorithm>

namespace standin {

using rapidjson::Document;
using rapidjson::Value;

Store::Store()
{
    clients_[GoogleStandin::kDefaultClientId] = GoogleStandin::kDefaultClientSecret;
    CalendarSpec primary;
    primary.id = GoogleStandin::kPrimaryCalendarId;
    primary.summary = GoogleStandin::kPrimaryCalendarId;
    primary.primary = true;
    AddCalendar(primary);
    AddTaskList("My Tasks", GoogleStandin::kDefaultTaskListId);
}

// ---------------------------------------------------------------- clock

int64_t Store::NowMs() const
{
    auto now = clock_ ? clock_() : std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() + skewMs_;
}

void Store::SetClockSkew(int64_t ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    skewMs_ = ms;
}

void Store::SetClock(std::function<std::chrono::system_clock::time_point()> clock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    clock_ = std::move(clock);
}

int64_t Store::Stamp()
{
    lastStampMs_ = std::max(NowMs(), lastStampMs_ + 1);
    return lastStampMs_;
}

std::string Store::Etag() { return "\"" + std::to_string(3000000000000000LL + nextEtag_++ * 1000) + "\""; }

// ---------------------------------------------------------------- settings

void Store::SetGzipReplies(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    gzipReplies_ = on;
}
bool Store::GzipReplies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return gzipReplies_;
}
void Store::SetPageCap(int cap)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    pageCap_ = cap;
}
void Store::SetUpdatedMinHorizon(int64_t seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    updatedMinHorizonMs_ = seconds > 0 && seconds < (int64_t{1} << 40) ? seconds * 1000 : 0;
}
void Store::SetEmptyPages(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    emptyPages_ = on;
}
void Store::SetRepeatPageToken(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    repeatPageToken_ = on;
}
// A list page may hold fewer items than maxResults, "or none at all, even if
// there are more"; only nextPageToken tells
// (https://developers.google.com/workspace/calendar/api/v3/reference/events/list).
std::string Store::PageTokenFor(const std::string& asked, bool resumed, const std::string& next, Page* page) const
{
    if (emptyPages_ && !resumed && !page->items.empty()) {
        *page = Page{};
        return kResumeMark + asked;
    }
    if (repeatPageToken_ && !asked.empty() && page->more)
        return asked;
    return page->more ? next : std::string();
}

void Store::SetRelistChanged(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    relistChanged_ = on;
}

void Store::SetUserTimeZone(const std::string& zone)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    userTimeZone_ = zone;
}
void Store::SetRequireAuth(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    requireAuth_ = on;
}
void Store::SetUsageLimitsExceeded(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    usageLimitsExceeded_ = on;
}
void Store::SetDescriptionLimit(size_t units)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    descriptionLimit_ = units;
}
void Store::SetDenyAuthorization(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    denyAuthorization_ = on;
}
void Store::SetRefreshTokenOnExchange(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    refreshTokenOnExchange_ = on;
}
void Store::SetChangeHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    changeHook_ = std::move(hook);
}
void Store::Changed()
{
    ++version_;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = changeHook_;
    }
    if (hook)
        hook();
}

// ---------------------------------------------------------------- dispatch

bool IsApiPath(const std::string& path)
{
    return path.rfind("/calendar/v3/", 0) == 0 || path.rfind("/tasks/v1/", 0) == 0;
}

bool Store::RefusesAuthorization(const LoggedRequest& req, Reply* reply) const
{
    if (!IsApiPath(req.path))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return !Authorized(req, reply);
}

Reply Store::Handle(const LoggedRequest& req)
{
    bool changed = false;
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = HandleLocked(req, &changed);
    }
    if (changed)
        Changed();
    return reply;
}

Reply Store::HandleLocked(const LoggedRequest& req, bool* changed)
{
    std::vector<std::string> seg;
    {
        std::vector<std::string> raw = Split(req.rawPath, '/');
        for (size_t i = 1; i < raw.size(); ++i)
            seg.push_back(PercentDecode(raw[i], false));
    }
    if (req.path == "/o/oauth2/token" || req.path == "/token")
        return TokenEndpoint(req, changed);
    if (req.path == "/o/oauth2/auth" || req.path == "/o/oauth2/v2/auth")
        return AuthEndpoint(req, changed);
    if (seg.size() >= 2 && seg[0] == "calendar" && seg[1] == "v3") {
        Reply refusal;
        if (!Authorized(req, &refusal))
            return refusal;
        return Calendars(req, std::vector<std::string>(seg.begin() + 2, seg.end()), changed);
    }
    if (seg.size() >= 2 && seg[0] == "tasks" && seg[1] == "v1") {
        Reply refusal;
        if (!Authorized(req, &refusal))
            return refusal;
        return Tasks(req, std::vector<std::string>(seg.begin() + 2, seg.end()), changed);
    }
    return HtmlPage(404, "The requested URL <code>" + req.path + "</code> was not found on this server.");
}

// ---------------------------------------------------------------- what events and tasks share

Item& Store::AddItem(Collection& items, const std::string& id, Document doc, const std::string& sortKey)
{
    const int64_t serial = nextSerial_++;
    const int64_t updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(0);
    Item& item = items.Insert(id, serial, sortKey.empty() ? PadSerial(serial) : sortKey, std::move(doc));
    item.updatedMs = updatedMs;
    return item;
}

bool Store::ChangeItem(Collection& items, const std::string& id, const std::string& json, const MemberFixup& fixup,
                       int64_t* updatedMs, std::string* error)
{
    Item* item = items.Find(id);
    if (!item) {
        if (error)
            *error = "no such item " + id;
        return false;
    }
    Document members;
    Reply refusal;
    if (!ParseJsonObject(json, &members, &refusal)) {
        if (error)
            *error = "not a JSON object";
        return false;
    }
    Document& doc = item->Edit();
    for (auto m = members.MemberBegin(); m != members.MemberEnd(); ++m) {
        const std::string name(m->name.GetString(), m->name.GetStringLength());
        if (m->value.IsNull())
            doc.RemoveMember(name.c_str());
        else if (fixup)
            fixup(name, m->value, doc);
        else
            Set(doc, name.c_str(), m->value);
    }
    if (!Member(members, "updated"))
        SetStr(doc, "updated", FormatRfc3339(Stamp()));
    SetStr(doc, "etag", Etag());
    item->updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(item->updatedMs);
    *updatedMs = item->updatedMs;
    return true;
}

std::vector<std::string> Store::ItemIds(const Collection& items)
{
    std::vector<std::string> ids;
    ids.reserve(items.Size());
    items.WalkInCreationOrder([&](const Item& item) { ids.push_back(item.Id()); });
    return ids;
}

Value Store::ItemsJson(const Collection& items, Document::AllocatorType& allocator,
                       const std::function<void(const Item&, Value&, Document::AllocatorType&)>& view)
{
    Value array(rapidjson::kArrayType);
    items.WalkInCreationOrder([&](const Item& item) {
        Value doc(item.Doc(), allocator);
        if (view)
            view(item, doc, allocator);
        array.PushBack(doc, allocator);
    });
    return array;
}

void Store::LoadItems(const Value* array, Collection& items, const std::function<std::string(const Value&)>& sortKeyOf)
{
    items.Clear();
    if (!array)
        return;
    for (const Value& stored : array->GetArray()) {
        const std::string id = Str(stored, "id");
        if (id.empty())
            continue;
        Document doc;
        doc.CopyFrom(stored, doc.GetAllocator());
        AddItem(items, id, std::move(doc), sortKeyOf(stored));
    }
}

// ---------------------------------------------------------------- persistence

std::string Store::StateJson() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    doc.AddMember("lastStamp", lastStampMs_, a);
    doc.AddMember("userTimeZone", Value(userTimeZone_.c_str(), a), a);
    Value clients(rapidjson::kArrayType);
    for (auto& [id, secret] : clients_) {
        Value c(rapidjson::kObjectType);
        c.AddMember("client_id", Value(id.c_str(), a), a);
        c.AddMember("client_secret", Value(secret.c_str(), a), a);
        clients.PushBack(c, a);
    }
    doc.AddMember("clients", clients, a);
    // A token of a grant that left a scope out keeps its scopes with it.
    Value refresh(rapidjson::kArrayType);
    for (const auto& [r, scope] : refreshTokens_) {
        if (scope == kAllScopes) {
            refresh.PushBack(Value(r.c_str(), a), a);
            continue;
        }
        Value v(rapidjson::kObjectType);
        v.AddMember("refresh_token", Value(r.c_str(), a), a);
        v.AddMember("scope", Value(scope.c_str(), a), a);
        refresh.PushBack(v, a);
    }
    doc.AddMember("refreshTokens", refresh, a);
    Value consents(rapidjson::kArrayType);
    for (const std::string& client : consentedClients_)
        consents.PushBack(Value(client.c_str(), a), a);
    doc.AddMember("consentedClients", consents, a);
    Value access(rapidjson::kArrayType);
    for (auto& [token, t] : accessTokens_) {
        Value v(rapidjson::kObjectType);
        v.AddMember("access_token", Value(token.c_str(), a), a);
        v.AddMember("refresh_token", Value(t.refresh.c_str(), a), a);
        v.AddMember("expires", t.expiresMs, a);
        if (t.scope != kAllScopes)
            v.AddMember("scope", Value(t.scope.c_str(), a), a);
        access.PushBack(v, a);
    }
    doc.AddMember("accessTokens", access, a);
    auto byserial = [](auto& map) {
        std::vector<decltype(map.begin()->second.get())> v;
        for (auto& [k, p] : map)
            v.push_back(p.get());
        std::sort(v.begin(), v.end(), [](auto* x, auto* y) { return x->serial < y->serial; });
        return v;
    };
    Value cals(rapidjson::kArrayType);
    for (const Calendar* cal : byserial(calendars_)) {
        Value c(rapidjson::kObjectType);
        c.AddMember("id", Value(cal->spec.id.c_str(), a), a);
        c.AddMember("summary", Value(cal->spec.summary.c_str(), a), a);
        c.AddMember("description", Value(cal->spec.description.c_str(), a), a);
        c.AddMember("timeZone", Value(cal->spec.timeZone.c_str(), a), a);
        c.AddMember("accessRole", Value(cal->spec.accessRole.c_str(), a), a);
        c.AddMember("primary", cal->spec.primary, a);
        c.AddMember("hidden", cal->spec.hidden, a);
        c.AddMember("defaultReminders", DefaultRemindersJson(cal->spec.defaultReminders, a), a);
        c.AddMember("updated", cal->updatedMs, a);
        c.AddMember("events", ItemsJson(cal->events, a), a);
        cals.PushBack(c, a);
    }
    doc.AddMember("calendars", cals, a);
    Value lists(rapidjson::kArrayType);
    for (const TaskList* list : byserial(taskLists_)) {
        Value l(rapidjson::kObjectType);
        l.AddMember("id", Value(list->id.c_str(), a), a);
        l.AddMember("title", Value(list->title.c_str(), a), a);
        l.AddMember("updated", list->updatedMs, a);
        l.AddMember("tasks", ItemsJson(list->tasks, a, TaskAsUserSees), a);
        lists.PushBack(l, a);
    }
    doc.AddMember("taskLists", lists, a);
    return WriteJson(doc);
}

bool Store::LoadStateJson(const std::string& json, std::string* error)
{
    Document doc;
    std::string why;
    if (!ParseJson(json, &doc, &why) || !doc.IsObject()) {
        if (error)
            *error = "state is not a JSON object: " + why;
        return false;
    }
    auto arr = [&](const Value& v, const char* name) -> const Value* {
        const Value* m = Member(v, name);
        return m && m->IsArray() ? m : nullptr;
    };
    auto i64 = [](const Value& v, const char* name) -> int64_t {
        const Value* m = Member(v, name);
        return m && m->IsInt64() ? m->GetInt64() : 0;
    };
    auto boolean = [](const Value& v, const char* name) {
        const Value* m = Member(v, name);
        return m && m->IsTrue();
    };
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    lastStampMs_ = std::max(lastStampMs_, i64(doc, "lastStamp"));
    if (!Str(doc, "userTimeZone").empty())
        userTimeZone_ = Str(doc, "userTimeZone");
    if (auto* c = arr(doc, "clients"))
        for (auto& v : c->GetArray())
            if (!Str(v, "client_id").empty())
                clients_[Str(v, "client_id")] = Str(v, "client_secret");
    if (auto* r = arr(doc, "refreshTokens"))
        for (auto& v : r->GetArray()) {
            if (v.IsString())
                refreshTokens_[v.GetString()] = kAllScopes;
            else if (!Str(v, "refresh_token").empty())
                refreshTokens_[Str(v, "refresh_token")] = Str(v, "scope");
        }
    if (auto* c = arr(doc, "consentedClients"))
        for (auto& v : c->GetArray())
            if (v.IsString())
                consentedClients_.insert(v.GetString());
    if (auto* t = arr(doc, "accessTokens"))
        for (auto& v : t->GetArray())
            if (!Str(v, "access_token").empty())
                accessTokens_[Str(v, "access_token")] = Token{Str(v, "refresh_token"), i64(v, "expires"),
                                                              Member(v, "scope") ? Str(v, "scope") : kAllScopes};
    if (auto* cals = arr(doc, "calendars")) {
        // A state file with calendars of its own replaces the empty starting calendar.
        auto start = calendars_.find(GoogleStandin::kPrimaryCalendarId);
        if (!cals->Empty() && start != calendars_.end() && start->second->events.Size() == 0)
            calendars_.erase(start);
        for (auto& c : cals->GetArray()) {
            CalendarSpec spec;
            spec.id = Str(c, "id");
            if (spec.id.empty())
                continue;
            spec.summary = Str(c, "summary");
            spec.description = Str(c, "description");
            if (!Str(c, "timeZone").empty())
                spec.timeZone = Str(c, "timeZone");
            if (!Str(c, "accessRole").empty())
                spec.accessRole = Str(c, "accessRole");
            spec.primary = boolean(c, "primary");
            spec.hidden = boolean(c, "hidden");
            ReadDefaultReminders(c, &spec.defaultReminders);
            auto& slot = calendars_[spec.id];
            if (!slot) {
                slot = std::make_unique<Calendar>();
                slot->serial = nextSerial_++;
            }
            slot->spec = spec;
            slot->updatedMs = i64(c, "updated");
            LoadItems(arr(c, "events"), slot->events, [](const Value&) { return std::string(); });
        }
    }
    if (auto* lists = arr(doc, "taskLists")) {
        auto start = taskLists_.find(GoogleStandin::kDefaultTaskListId);
        if (!lists->Empty() && start != taskLists_.end() && start->second->tasks.Size() == 0)
            taskLists_.erase(start);
        for (auto& l : lists->GetArray()) {
            std::string id = Str(l, "id");
            if (id.empty())
                continue;
            auto& slot = taskLists_[id];
            if (!slot) {
                slot = std::make_unique<TaskList>();
                slot->serial = nextSerial_++;
            }
            slot->id = id;
            slot->title = Str(l, "title");
            slot->updatedMs = i64(l, "updated");
            LoadItems(arr(l, "tasks"), slot->tasks, [](const Value& t) { return Str(t, "position") + Str(t, "id"); });
            slot->tasks.EditAll([](Item& task) { TakeUsersDue(task, Str(task.Doc(), "due")); });
        }
    }
    return true;
}

}  // namespace standin
