/*
 * Serves the Tasks API routes and the direct "as the user" methods over the Store's task lists and
 * tasks. The Tasks dispatcher matches path segments to handlers for task lists and tasks. Each
 * handler checks its query, turns the body into a complete stored task through BuildTask, and
 * files it in the list's Collection under the sort key position followed by id. Route handlers
 * take no lock here and report a change through *changed. The direct methods lock mutex_
 * themselves and call Changed() only after the lock is released. Deleting marks a task and its
 * subtasks "deleted" and keeps them, while PurgeTask erases one task outright.
 */
#include "StandinRoutes.h"

#include <algorithm>
#include <unordered_set>

namespace standin {

using rapidjson::Document;
using rapidjson::Value;

namespace {

// The members a "fields" selector may name on one task. The array ends with nullptr, and
// SelectorFor checks requests against it.
const char* const kTaskFields[] = {
    "assignmentInfo", "completed", "deleted",  "due",      "etag",   "hidden", "id",      "kind",        "links",
    "notes",          "parent",    "position", "selfLink", "status", "title",  "updated", "webViewLink", nullptr};
// The members of a tasks.list reply. TaskListsList pairs these with kTaskListFields, and TasksList
// pairs them with kTaskFields for the members of each item.
const char* const kTasksFields[] = {"etag", "items", "kind", "nextPageToken", nullptr};
const char* const kTaskListFields[] = {"etag", "id", "kind", "selfLink", "title", "updated", nullptr};
// "title: Maximum length allowed: 1024 characters", "notes: Maximum length allowed:
// 8192 characters" (https://developers.google.com/tasks/reference/rest/v1/tasks).
constexpr size_t kMaxTitleLength = 1024;
// Both limits are counted in UTF-16 units through Utf16Length. BuildTask applies them only to API
// requests (asUser false), never to tasks put in as the user.
constexpr size_t kMaxNotesLength = 8192;

}  // namespace

// ---------------------------------------------------------------- tasks

Store::TaskList* Store::FindTaskList(const std::string& id)
{
    // "@default" picks the list with the smallest serial, which is the earliest list AddTaskList
    // created. The map is keyed by id, so this needs a full scan. With no lists at all it returns
    // nullptr.
    if (id == "@default") {
        TaskList* first = nullptr;
        for (auto& [key, list] : taskLists_)
            if (!first || list->serial < first->serial)
                first = list.get();
        return first;
    }
    auto it = taskLists_.find(id);
    return it == taskLists_.end() ? nullptr : it->second.get();
}

// Shares the non-const lookup, which only reads.
const Store::TaskList* Store::FindTaskList(const std::string& id) const
{
    return const_cast<Store*>(this)->FindTaskList(id);
}

namespace {
// Builds a task list's JSON. Its etag is the list's updatedMs in quotes, so updatedMs 1234 gives
// "\"1234\"", and any stamp of the list changes it.
Value TaskListValue(const Store::TaskList& list, Document::AllocatorType& a)
{
    Value v(rapidjson::kObjectType);
    v.AddMember("kind", "tasks#taskList", a);
    v.AddMember("id", Value(list.id.c_str(), a), a);
    v.AddMember("etag", Value(("\"" + std::to_string(list.updatedMs) + "\"").c_str(), a), a);
    v.AddMember("title", Value(list.title.c_str(), a), a);
    v.AddMember("updated", Value(FormatRfc3339(list.updatedMs).c_str(), a), a);
    v.AddMember("selfLink", Value(("https://www.googleapis.com/tasks/v1/users/@me/lists/" + list.id).c_str(), a), a);
    return v;
}
}  // namespace

// seg is the request path split at '/', below the Tasks prefix. It serves users/@me/lists,
// users/@me/lists/{list}, lists/{list}/tasks, lists/{list}/tasks/{task} and
// lists/{list}/tasks/{task}/move. Any other shape or method answers 404.
Reply Store::Tasks(const LoggedRequest& req, const std::vector<std::string>& seg, bool* changed)
{
    const std::string& m = req.method;
    if (seg.size() >= 3 && seg[0] == "users" && seg[1] == "@me" && seg[2] == "lists") {
        if (seg.size() == 3 && m == "GET")
            return TaskListsList(req);
        if (seg.size() == 4 && m == "GET") {
            TaskList* list = FindTaskList(seg[3]);
            if (!list)
                return NotFound();
            Selector sel;
            bool have;
            Reply refusal;
            if (!SelectorFor(req, kTaskListFields, nullptr, &sel, &have, &refusal))
                return refusal;
            Document doc;
            doc.CopyFrom(TaskListValue(*list, doc.GetAllocator()), doc.GetAllocator());
            return JsonReply(WriteJson(doc, have ? &sel : nullptr));
        }
        return NotFound();
    }
    if (seg.size() >= 3 && seg[0] == "lists" && seg[2] == "tasks") {
        // The list is resolved before the method is looked at, so an unknown list gives 404 for
        // every task route, "@default" included when no list exists.
        TaskList* list = FindTaskList(seg[1]);
        if (!list)
            return NotFound();
        if (seg.size() == 3 && m == "GET")
            return TasksList(req, *list);
        if (seg.size() == 3 && m == "POST")
            return TaskInsert(req, *list, changed);
        if (seg.size() == 5 && seg[4] == "move" && m == "POST")
            return TaskMove(req, *list, seg[3], changed);
        if (seg.size() == 4) {
            Item* item = list->tasks.Find(seg[3]);
            if (m == "GET") {
                if (!item)
                    return NotFound();
                Selector sel;
                bool have;
                Reply refusal;
                if (!SelectorFor(req, kTaskFields, nullptr, &sel, &have, &refusal))
                    return refusal;
                return JsonReply(WriteJson(item->Doc(), have ? &sel : nullptr));
            }
            if (m == "PUT")
                return TaskUpdate(req, *list, seg[3], false, changed);
            if (m == "PATCH")
                return TaskUpdate(req, *list, seg[3], true, changed);
            // DELETE does not remove anything: the task and its subtasks are kept and marked
            // deleted, and the reply is 204 with no body.
            if (m == "DELETE") {
                if (!item)
                    return NotFound();
                DeleteTaskIn(*list, *item);
                *changed = true;
                return NoContent();
            }
        }
    }
    return NotFound();
}

// Page tokens are "L" followed by the serial of the last list served. The next page takes lists
// with a larger serial, in serial order. For example, serials 1, 2 and 3 with a page size of 2
// give lists 1 and 2 plus "L2", and the next request gets list 3 and no token.
Reply Store::TaskListsList(const LoggedRequest& req)
{
    Reply refusal;
    int size;
    Selector sel;
    bool have;
    if (!PageSize(req, 1000, 1000, pageCap_, &size, &refusal) ||
        !SelectorFor(req, kTasksFields, kTaskListFields, &sel, &have, &refusal))
        return refusal;
    int64_t after = 0;
    if (req.HasQuery("pageToken")) {
        std::string token = req.Query("pageToken");
        // A token other than "L" followed by digits only is refused as 400 invalid, the same as a
        // token of just "L".
        if (token.size() < 2 || token[0] != 'L' || !std::all_of(token.begin() + 1, token.end(), ::isdigit))
            return JsonError(400, "invalid", "Invalid page token value.");
        after = std::stoll(token.substr(1));
    }
    std::vector<const TaskList*> lists;
    for (auto& [id, list] : taskLists_)
        if (list->serial > after)
            lists.push_back(list.get());
    std::sort(lists.begin(), lists.end(), [](auto* x, auto* y) { return x->serial < y->serial; });
    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    SetStr(doc, "kind", "tasks#taskLists");
    // The etag is the store-wide lastStampMs_. Each Stamp() advances it, so a change anywhere
    // gives this reply a new etag.
    SetStr(doc, "etag", "\"" + std::to_string(lastStampMs_) + "\"");
    Value items(rapidjson::kArrayType);
    for (size_t i = 0; i < lists.size(); ++i) {
        // The token is written only when at least one more list is left, and it names the last
        // list served (i - 1), not the first one left out.
        if (static_cast<int>(i) >= size) {
            SetStr(doc, "nextPageToken", "L" + std::to_string(lists[i - 1]->serial));
            break;
        }
        items.PushBack(TaskListValue(*lists[i], a), a);
    }
    doc.AddMember("items", items, a);
    return JsonReply(WriteJson(doc, have ? &sel : nullptr));
}

// Builds the whole stored task from body. On an update, prev is the stored document: id, parent,
// position, hidden and links come from it, and completed falls back to it. asUser marks the direct
// methods, which may choose id, updated and links and are not held to the length limits. On
// refusal it returns false with the message in *error, and *out is left untouched.
bool Store::BuildTask(const TaskList& list, const Value& body, const Value* prev, bool asUser, Document* out,
                      std::string* error)
{
    Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    auto addStr = [&](const char* name, const std::string& s) {
        doc.AddMember(Value(name, a), Value(s.c_str(), static_cast<unsigned>(s.size()), a), a);
    };
    // An API insert always gets a fresh 22-character random id, and an update keeps the stored
    // one. A user-given id that is empty also gets a random one.
    std::string id = prev ? Str(*prev, "id") : (asUser ? Str(body, "id") : "");
    if (id.empty())
        id = RandomToken(22);
    if (!asUser &&
        (Utf16Length(Str(body, "title")) > kMaxTitleLength || Utf16Length(Str(body, "notes")) > kMaxNotesLength)) {
        *error = "Invalid Value";
        return false;
    }
    // A missing status means "needsAction". Any value other than the two known ones is refused.
    std::string status = Str(body, "status");
    if (status.empty())
        status = "needsAction";
    if (status != "needsAction" && status != "completed") {
        *error = "Invalid value for: status";
        return false;
    }
    std::string due;
    // Only the date of "due" is kept: any parsable time on a given day is stored as that day
    // followed by "T00:00:00.000Z".
    if (!Str(body, "due").empty()) {
        auto ms = ParseRfc3339(Str(body, "due"));
        if (!ms) {
            *error = "Invalid value for: due";
            return false;
        }
        // Google keeps only the date of "due".
        due = FormatDate(*ms) + "T00:00:00.000Z";
    }
    // The same stamp is used for "updated" and as the default "completed", so a task completed now
    // shows the same time in both.
    int64_t now = Stamp();
    std::string completed;
    // "completed" appears only when the status is "completed". A given value is normalized through
    // ParseRfc3339 and FormatRfc3339. Without one, an update keeps the earlier completion and
    // anything else takes now. A task set back to needsAction loses the member.
    if (status == "completed") {
        completed = Str(body, "completed");
        if (!completed.empty()) {
            auto ms = ParseRfc3339(completed);
            if (!ms) {
                *error = "Invalid value for: completed";
                return false;
            }
            completed = FormatRfc3339(*ms);
        } else if (prev && !Str(*prev, "completed").empty()) {
            completed = Str(*prev, "completed");
        } else {
            completed = FormatRfc3339(now);
        }
    }
    addStr("kind", "tasks#task");
    addStr("id", id);
    addStr("etag", Etag());
    addStr("title", Str(body, "title"));
    std::string updated = FormatRfc3339(now);
    // Only the direct methods may give their own "updated". API requests always get the new stamp.
    if (asUser && !Str(body, "updated").empty())
        updated = Str(body, "updated");
    addStr("updated", updated);
    addStr("selfLink", "https://www.googleapis.com/tasks/v1/lists/" + list.id + "/tasks/" + id);
    // On update the stored parent wins over the body's, since only a move changes it.
    std::string parent = prev ? Str(*prev, "parent") : Str(body, "parent");
    if (!parent.empty())
        addStr("parent", parent);
    // A new task's position is 99999999999999999 minus nextSerial_, padded. A later task, with a
    // higher nextSerial_, gets a smaller number: nextSerial_ 5 gives 99999999999999994 and
    // nextSerial_ 6 gives 99999999999999993.
    std::string position = prev ? Str(*prev, "position") : "";
    if (position.empty())
        position = PadSerial(99999999999999999LL - nextSerial_);
    addStr("position", position);
    if (!Str(body, "notes").empty())
        addStr("notes", Str(body, "notes"));
    addStr("status", status);
    if (!due.empty())
        addStr("due", due);
    if (!completed.empty())
        addStr("completed", completed);
    // "deleted" is written only when the body holds true. A PUT body that leaves it out therefore
    // clears it, while a PATCH merge carries the stored value in.
    const Value* deleted = Member(body, "deleted");
    if (deleted && deleted->IsTrue())
        doc.AddMember("deleted", true, a);
    // "hidden", "links", "parent" and "position" are read-only: an update keeps them
    // (https://developers.google.com/tasks/reference/rest/v1/tasks).
    const Value* hidden = Member(prev ? *prev : body, "hidden");
    if (hidden && hidden->IsTrue())
        doc.AddMember("hidden", true, a);
    // An API insert always starts with an empty "links" array, and only the direct methods may
    // supply one. Any value that is not an array also becomes empty.
    const Value* links = prev ? Member(*prev, "links") : asUser ? Member(body, "links") : nullptr;
    doc.AddMember("links", links && links->IsArray() ? Value(*links, a) : Value(rapidjson::kArrayType), a);
    addStr("webViewLink", "https://tasks.google.com/task/" + id);
    *out = std::move(doc);
    return true;
}

// Lists a task list's tasks a page at a time: the default page size is 20 and the most is 100,
// further capped by pageCap_. The filters listed in unserved are refused outright. Page tokens are
// "T" followed by the sort key of the last task served, and WalkPage continues after that key.
// PageTokenFor then applies the empty-page and repeated-token settings.
Reply Store::TasksList(const LoggedRequest& req, TaskList& list)
{
    static const char* const unserved[] = {"completedMin", "completedMax", "dueMin", "dueMax", "showAssigned", nullptr};
    Reply refusal;
    int size;
    Selector sel;
    bool have;
    std::optional<int64_t> updatedMin;
    if (!RefuseUnserved(req, unserved, &refusal) || !PageSize(req, 20, 100, pageCap_, &size, &refusal) ||
        !SelectorFor(req, kTasksFields, kTaskFields, &sel, &have, &refusal) ||
        !TimeParam(req, "updatedMin", &updatedMin, &refusal))
        return refusal;
    bool showDeleted = Truthy(req.Query("showDeleted"));
    bool showHidden = Truthy(req.Query("showHidden"));
    // showCompleted defaults to true when the query lacks it, while showDeleted and showHidden
    // default to false.
    bool showCompleted = !req.HasQuery("showCompleted") || Truthy(req.Query("showCompleted"));
    bool resumed = false;
    const std::string asked = TakePageToken(req, &resumed);
    std::string after;
    // A resumed token that carries an empty position belongs to an emptied first page, so the walk
    // starts from the beginning. Any other token must be "T" followed by a key.
    if (req.HasQuery("pageToken") && !(resumed && asked.empty())) {
        after = asked;
        if (after.size() < 2 || after[0] != 'T')
            return JsonError(400, "invalid", "Invalid page token value.");
        after = after.substr(1);
    }
    Document doc(rapidjson::kObjectType);
    SetStr(doc, "kind", "tasks#tasks");
    // The etag follows list.updatedMs, which every stamped change to one of the list's tasks moves
    // forward.
    SetStr(doc, "etag", "\"" + std::to_string(list.updatedMs) + "\"");
    // Deleted and hidden tasks only when asked for, completed ones unless asked
    // not to (https://developers.google.com/tasks/reference/rest/v1/tasks/list).
    Page page = WalkPage(list.tasks, after, size, [&](const Item& item) {
        const Value& t = item.Doc();
        if (!showDeleted && Member(t, "deleted") && t["deleted"].IsTrue())
            return false;
        if (!showHidden && Member(t, "hidden") && t["hidden"].IsTrue())
            return false;
        if (!showCompleted && Str(t, "status") == "completed")
            return false;
        // updatedMin is compared with the item's updatedMs, not with the "updated" text in its
        // document.
        return !updatedMin || item.updatedMs >= *updatedMin;
    });
    const std::string next = PageTokenFor(asked, resumed, "T" + page.lastKey, &page);
    if (!next.empty())
        SetStr(doc, "nextPageToken", next);
    // The fields query is handed to WritePage along with the selector, so that the selector also
    // applies to the items on the page.
    return JsonReply(WritePage(doc, page, have ? &sel : nullptr, have ? "fields=" + req.Query("fields") : ""));
}

// An API insert takes its parent only from the "parent" query, which must name a task already in
// this list. A "parent" member in the body is dropped. The new task is filed under the key
// position followed by id, and list.updatedMs follows its "updated".
Reply Store::TaskInsert(const LoggedRequest& req, TaskList& list, bool* changed)
{
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kTaskFields, nullptr, &sel, &have, &refusal))
        return refusal;
    Document body;
    if (!ParseJsonObject(req.body, &body, &refusal))
        return refusal;
    if (req.HasQuery("parent")) {
        std::string parent = req.Query("parent");
        if (!list.tasks.Find(parent))
            return JsonError(400, "invalid", "Invalid parent task ID");
        Set(body, "parent", Value(parent.c_str(), body.GetAllocator()));
    } else if (Member(body, "parent")) {
        body.RemoveMember("parent");
    }
    Document doc;
    std::string error;
    if (!BuildTask(list, body, nullptr, false, &doc, &error))
        return JsonError(400, "invalid", error);
    std::string id = Str(doc, "id");
    // The reply is written before doc is moved into AddItem, since doc is empty after the move.
    std::string text = WriteJson(doc, have ? &sel : nullptr);
    list.updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(list.updatedMs);
    const std::string key = Str(doc, "position") + id;
    AddItem(list.tasks, id, std::move(doc), key);
    *changed = true;
    return JsonReply(text);
}

// tasks.update replaces the task's writable members; tasks.patch changes only those
// the body gives (https://developers.google.com/tasks/reference/rest/v1/tasks/patch).
Reply Store::TaskUpdate(const LoggedRequest& req, TaskList& list, const std::string& id, bool patch, bool* changed)
{
    // Handles PUT and PATCH on one task. Fields, a missing task and an unreadable body are refused
    // in that order, before anything changes.
    Selector sel;
    bool have;
    Reply refusal;
    if (!SelectorFor(req, kTaskFields, nullptr, &sel, &have, &refusal))
        return refusal;
    Item* item = list.tasks.Find(id);
    if (!item)
        return NotFound();
    Document body;
    if (!ParseJsonObject(req.body, &body, &refusal))
        return refusal;
    // Checked before the merge: after a PATCH merge the stored "due" is always present, so the
    // body alone tells whether the request named it.
    const bool namesDue = !patch || Member(body, "due");
    // PATCH merges the body over a copy of the stored task, so BuildTask sees every member. A PUT
    // body stands alone, so any title, notes or due it omits are dropped.
    if (patch) {
        Document merged;
        merged.CopyFrom(item->Doc(), merged.GetAllocator());
        MergePatch(merged, body, merged.GetAllocator());
        body.Swap(merged);
    }
    Document doc;
    std::string error;
    if (!BuildTask(list, body, &item->Doc(), false, &doc, &error))
        return JsonError(400, "invalid", error);
    std::string text = WriteJson(doc, have ? &sel : nullptr);
    // An "updated" that cannot be parsed leaves the task at 0, and the list follows whatever value
    // results.
    item->updatedMs = ParseRfc3339(Str(doc, "updated")).value_or(0);
    list.updatedMs = item->updatedMs;
    item->Replace(std::move(doc));
    // "the time portion of the timestamp is discarded when setting this field": a
    // time of day Google's own apps set goes whenever an update names "due"
    // (https://developers.google.com/tasks/reference/rest/v1/tasks).
    if (namesDue)
        item->dueTime.clear();
    // Relist comes after Replace, so under relistChanged the task's new place reflects the
    // finished change.
    Relist(list, *item);
    *changed = true;
    return JsonReply(text);
}

namespace {
// True only when the member exists and is JSON true. A missing member or any other value counts as
// false.
bool IsTrueMember(const Value& doc, const char* name)
{
    const Value* value = Member(doc, name);
    return value && value->IsTrue();
}
}  // namespace

// tasks.move: "parent" and "position" are output-only and change only this way, the
// task's new place among its siblings, who keep their order around it; a move is a
// modification of the task, so its "updated" moves
// (https://developers.google.com/tasks/reference/rest/v1/tasks/move,
// https://developers.google.com/tasks/reference/rest/v1/tasks).
Reply Store::TaskMove(const LoggedRequest& req, TaskList& list, const std::string& id, bool* changed)
{
    // Moving to another list is not served on this route. The direct MoveTaskToList does that.
    static const char* const unserved[] = {"destinationTasklist", nullptr};
    Selector sel;
    bool have;
    Reply refusal;
    if (!RefuseUnserved(req, unserved, &refusal) || !SelectorFor(req, kTaskFields, nullptr, &sel, &have, &refusal))
        return refusal;
    Item* item = list.tasks.Find(id);
    if (!item)
        return NotFound();
    std::string error;
    // A missing "previous" or "parent" query reads as "", which means first among the top-level
    // tasks.
    if (!MoveTaskIn(list, *item, req.Query("previous"), req.Query("parent"), &error))
        return JsonError(400, "invalid", error);
    *changed = true;
    return JsonReply(WriteJson(item->Doc(), have ? &sel : nullptr));
}

// Validates the move, then reorders the new siblings. The task's own position is pooled with the
// positions of the non-deleted tasks under the target parent. The pool is sorted and handed out in
// the new order. For example, siblings A (p1) and B (p3) with task X (p2) moved after B give the
// pool p1, p2, p3 and the order A, B, X. So A keeps p1, B takes p2, X takes p3, and only B and X
// are rewritten.
bool Store::MoveTaskIn(TaskList& list, Item& item, const std::string& previous, const std::string& parent,
                       std::string* error)
{
    // "The task set as parent must exist in the task list and can not be hidden", the same for previous.
    auto usable = [&](const std::string& otherId) {
        const Item* other = list.tasks.Find(otherId);
        return other && other != &item && !IsTrueMember(other->Doc(), "deleted") &&
               !IsTrueMember(other->Doc(), "hidden");
    };
    if (!parent.empty() && !usable(parent)) {
        *error = "Invalid parent task ID";
        return false;
    }
    // previous must be a usable task that already sits under the parent asked for. Find cannot
    // return null here, because usable succeeded first.
    if (!previous.empty() && (!usable(previous) || Str(list.tasks.Find(previous)->Doc(), "parent") != parent)) {
        *error = "Invalid previous task ID";
        return false;
    }
    // "Tasks that are both completed and hidden cannot be nested", and "can only be moved to
    // position 0" (https://developers.google.com/tasks/reference/rest/v1/tasks/move). Google
    // gives no text for the refusal: the stand-in's is that of any other invalid value.
    if ((!parent.empty() || !previous.empty()) && Str(item.Doc(), "status") == "completed" &&
        IsTrueMember(item.Doc(), "hidden")) {
        *error = "Invalid Value";
        return false;
    }
    // The siblings in their new order share the positions they had, the task's own among them.
    std::vector<Item*> siblings;
    std::vector<std::string> positions{Str(item.Doc(), "position")};
    list.tasks.EditAll([&](Item& other) {
        if (&other != &item && Str(other.Doc(), "parent") == parent && !IsTrueMember(other.Doc(), "deleted")) {
            siblings.push_back(&other);
            positions.push_back(Str(other.Doc(), "position"));
        }
    });
    // Siblings are ordered by their current sort keys, so the task slots in among them as they are
    // listed now.
    std::sort(siblings.begin(), siblings.end(),
              [](const Item* x, const Item* y) { return x->SortKey() < y->SortKey(); });
    std::sort(positions.begin(), positions.end());
    auto at = siblings.begin();
    if (!previous.empty())
        at = std::find_if(siblings.begin(), siblings.end(), [&](const Item* s) { return s->Id() == previous; }) + 1;
    siblings.insert(at, &item);
    for (size_t i = 0; i < siblings.size(); ++i) {
        Item& sibling = *siblings[i];
        // Siblings whose position already matches are left alone. The task itself is always
        // written, since its parent, updated and etag change below.
        if (&sibling != &item && Str(sibling.Doc(), "position") == positions[i])
            continue;
        Document& doc = sibling.Edit();
        SetStr(doc, "position", positions[i]);
        // Re-keying keeps the collection's order in step with the new position.
        list.tasks.MoveInList(sibling, positions[i] + sibling.Id());
    }
    Document& doc = item.Edit();
    if (parent.empty())
        doc.RemoveMember("parent");
    else
        SetStr(doc, "parent", parent);
    const int64_t now = Stamp();
    SetStr(doc, "updated", FormatRfc3339(now));
    SetStr(doc, "etag", Etag());
    item.updatedMs = now;
    list.updatedMs = now;
    // Relist runs last, so under relistChanged the moved task ends up past every position key
    // rather than at its new position.
    Relist(list, item);
    return true;
}

// A subtask does not outlive its parent: deleting a task deletes its subtasks, on
// the API as in Google's own apps (https://developers.google.com/tasks/reference/rest/v1/tasks/delete,
// https://developers.google.com/tasks/reference/rest/v1/tasks: parent). A deleted task stays,
// marked "deleted" and stamped anew as its last modification, for a list asked with showDeleted
// (https://developers.google.com/tasks/reference/rest/v1/tasks: deleted, updated;
// https://developers.google.com/tasks/reference/rest/v1/tasks/list: showDeleted).
void Store::DeleteTaskIn(TaskList& list, Item& item)
{
    // Walks the subtree breadth-first. gone grows while it is walked, so it is indexed rather than
    // iterated. Subtasks that are already deleted are skipped, and so are their own subtasks.
    std::vector<Item*> gone{&item};
    // each once, whatever parents a stored state names
    std::unordered_set<const Item*> taken{&item};
    for (size_t i = 0; i < gone.size(); ++i)
        list.tasks.EditAll([&](Item& other) {
            if (Str(other.Doc(), "parent") == gone[i]->Id() && !IsTrueMember(other.Doc(), "deleted") &&
                taken.insert(&other).second)
                gone.push_back(&other);
        });
    for (Item* task : gone) {
        // Each task gets its own stamp, so the "updated" values rise in the walk's order. The list
        // ends up with the last one.
        const int64_t now = Stamp();
        Document& doc = task->Edit();
        Set(doc, "deleted", Value(true));
        SetStr(doc, "updated", FormatRfc3339(now));
        SetStr(doc, "etag", Etag());
        task->updatedMs = now;
        list.updatedMs = now;
        Relist(list, *task);
    }
}

// "due": "It isn't possible to read or write the time that a task is scheduled for
// using the API" (https://developers.google.com/tasks/reference/rest/v1/tasks):
// a time set in Google's own apps is kept beside the date the API shows.
void Store::TaskAsUserSees(const Item& item, Value& doc, Document::AllocatorType& allocator)
{
    // Puts the kept time of day back after the first 10 characters (the date) of the stored "due".
    // A task with no due, or no kept time, is left as stored.
    const std::string due = Str(doc, "due");
    if (!item.dueTime.empty() && due.size() >= 10)
        doc["due"].SetString((due.substr(0, 10) + item.dueTime).c_str(), allocator);
}

// Stores the date of the user's "due" and keeps its time of day aside in dueTime. An exact
// midnight keeps none. Any other time keeps the text of FormatRfc3339 from the 11th character on,
// which is the "T" and the time. An empty or unparsable value clears dueTime and leaves the stored
// "due" as it was.
void Store::TakeUsersDue(Item& item, const std::string& due)
{
    const std::optional<int64_t> ms = due.empty() ? std::nullopt : ParseRfc3339(due);
    if (!ms) {
        item.dueTime.clear();
        return;
    }
    const std::string stamp = FormatRfc3339(*ms);
    item.dueTime = FloorDiv(*ms, kMsPerDay) * kMsPerDay == *ms ? "" : stamp.substr(10);
    const std::string date = FormatDate(*ms) + "T00:00:00.000Z";
    if (Str(item.Doc(), "due") != date)
        SetStr(item.Edit(), "due", date);
}

// ---------------------------------------------------------------- task lists as the user

std::string Store::AddTaskList(const std::string& title, const std::string& id)
{
    // An empty id gets a 32-character random one. An id that already exists is renamed and
    // restamped in place, keeping its serial and its tasks, so its place in "@default" and in
    // paging stays the same.
    std::string listId = id.empty() ? RandomToken(32) : id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = taskLists_[listId];
        if (!slot) {
            slot = std::make_unique<TaskList>();
            slot->serial = nextSerial_++;
        }
        slot->id = listId;
        slot->title = title;
        slot->updatedMs = Stamp();
    }
    Changed();
    return listId;
}

// Erasing the list drops all its tasks with it. Changed() runs only when something was actually
// removed.
bool Store::RemoveTaskList(const std::string& id)
{
    bool removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed = taskLists_.erase(id) > 0;
    }
    if (removed)
        Changed();
    return removed;
}

std::string Store::PutTask(const std::string& listId, const std::string& json, std::string* error)
{
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TaskList* list = FindTaskList(listId);
        Document body;
        Reply refusal;
        if (!list || !ParseJsonObject(json, &body, &refusal)) {
            if (error)
                *error = list ? "not a JSON object" : "no task list " + listId;
            return "";
        }
        if (!Str(body, "id").empty() && list->tasks.Find(Str(body, "id"))) {
            if (error)
                *error = "duplicate id";
            return "";
        }
        Document doc;
        std::string why;
        if (!BuildTask(*list, body, nullptr, true, &doc, &why)) {
            if (error)
                *error = why;
            return "";
        }
        id = Str(doc, "id");
        const std::string key = Str(doc, "position") + id;
        list->updatedMs = std::max(list->updatedMs, ParseRfc3339(Str(doc, "updated")).value_or(0));
        TakeUsersDue(AddItem(list->tasks, id, std::move(doc), key), Str(body, "due"));
    }
    Changed();
    return id;
}

bool Store::ChangeTask(const std::string& listId, const std::string& taskId, const std::string& json,
                       std::string* error)
{
    // Google keeps only the date of "due".
    auto keepDueDate = [](const std::string& name, const Value& value, Document& doc) {
        std::optional<int64_t> due = name == "due" && value.IsString() ? ParseRfc3339(value.GetString()) : std::nullopt;
        if (due)
            SetStr(doc, "due", FormatDate(*due) + "T00:00:00.000Z");
        else
            Set(doc, name.c_str(), value);
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TaskList* list = FindTaskList(listId);
        int64_t updatedMs = 0;
        if (!list || !ChangeItem(list->tasks, taskId, json, keepDueDate, &updatedMs, error)) {
            if (!list && error)
                *error = "no task list " + listId;
            return false;
        }
        Item& item = *list->tasks.Find(taskId);
        Document members;
        // The JSON is read a second time to see which members the user named. ChangeItem has
        // already applied them.
        const bool parsed = ParseJson(json, &members) && members.IsObject();
        if (parsed && members.HasMember("due"))
            TakeUsersDue(item, Str(members, "due"));
        // A task the user completes in Google's apps has its completion time,
        // which goes when it is opened again: "completed" is "omitted if the
        // task has not been completed"
        // (https://developers.google.com/tasks/reference/rest/v1/tasks).
        if (parsed && members.HasMember("status") && !members.HasMember("completed")) {
            // Naming a status without a completion time fixes up "completed". A task now completed
            // gets the change's updated time, for example updatedMs 1234 gives the RFC 3339 form
            // of 1234. A task reopened loses the member.
            const bool done = Str(item.Doc(), "status") == "completed";
            if (done && Str(item.Doc(), "completed").empty())
                SetStr(item.Edit(), "completed", FormatRfc3339(updatedMs));
            else if (!done && item.Doc().HasMember("completed"))
                item.Edit().RemoveMember("completed");
        }
        Relist(*list, item);
        list->updatedMs = std::max(list->updatedMs, updatedMs);
    }
    Changed();
    return true;
}

bool Store::MoveTask(const std::string& listId, const std::string& taskId, const std::string& previous,
                     const std::string& parent, std::string* error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TaskList* list = FindTaskList(listId);
        Item* item = list ? list->tasks.Find(taskId) : nullptr;
        // The default message names whichever of the list or the task is missing. MoveTaskIn
        // overwrites it when it refuses the move.
        std::string why = list ? "no such item " + taskId : "no task list " + listId;
        if (!item || !MoveTaskIn(*list, *item, previous, parent, &why)) {
            if (error)
                *error = why;
            return false;
        }
    }
    Changed();
    return true;
}

// tasks.move with destinationTasklist: "the task is moved from tasklist to the
// destinationTasklist list", so the first list no longer holds it at all
// (https://developers.google.com/tasks/reference/rest/v1/tasks/move).
bool Store::MoveTaskToList(const std::string& listId, const std::string& taskId, const std::string& destinationId)
{
    {
        // Refused when the task or the destination is missing, when the destination is the same
        // list, or when the destination already holds that id. The document is copied before Erase
        // frees the item. It arrives at the top level with its old position, so its key is
        // position followed by id.
        std::lock_guard<std::mutex> lock(mutex_);
        TaskList* list = FindTaskList(listId);
        TaskList* destination = FindTaskList(destinationId);
        const Item* item = list ? list->tasks.Find(taskId) : nullptr;
        if (!item || !destination || destination == list || destination->tasks.Find(taskId))
            return false;
        Document doc;
        doc.CopyFrom(item->Doc(), doc.GetAllocator());
        list->tasks.Erase(taskId);
        doc.RemoveMember("parent");
        const int64_t now = Stamp();
        SetStr(doc, "updated", FormatRfc3339(now));
        SetStr(doc, "etag", Etag());
        destination->updatedMs = now;
        const std::string key = Str(doc, "position") + taskId;
        AddItem(destination->tasks, taskId, std::move(doc), key);
    }
    Changed();
    return true;
}

// Same effect as an API DELETE: the task and its subtasks are marked deleted and kept.
bool Store::DeleteTask(const std::string& listId, const std::string& taskId)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TaskList* list = FindTaskList(listId);
        Item* item = list ? list->tasks.Find(taskId) : nullptr;
        if (!item)
            return false;
        DeleteTaskIn(*list, *item);
    }
    Changed();
    return true;
}

// Removes the task outright, with no deleted mark and no stamp. Its subtasks are left as they are.
bool Store::PurgeTask(const std::string& listId, const std::string& taskId)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TaskList* list = FindTaskList(listId);
        if (!list || !list->tasks.Erase(taskId))
            return false;
    }
    Changed();
    return true;
}

// Works on a copy, so the time of day TaskAsUserSees adds never reaches the stored document.
// Returns "" when the list or the task is missing.
std::string Store::GetTask(const std::string& listId, const std::string& taskId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const TaskList* list = FindTaskList(listId);
    const Item* item = list ? list->tasks.Find(taskId) : nullptr;
    if (!item)
        return "";
    Document doc;
    doc.CopyFrom(item->Doc(), doc.GetAllocator());
    TaskAsUserSees(*item, doc, doc.GetAllocator());
    return WriteJson(doc);
}

// An unknown list gives an empty vector, the same as a list with no tasks.
std::vector<std::string> Store::TaskIds(const std::string& listId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const TaskList* list = FindTaskList(listId);
    return list ? ItemIds(list->tasks) : std::vector<std::string>();
}

// Past every position: the list order of a changed task under relistChanged (see Relist of an event).
void Store::Relist(TaskList& list, Item& item)
{
    // "~" sorts after every digit, so the key puts the task past every position-keyed task. The
    // rising serial keeps later changes after earlier ones. Nothing happens unless relistChanged_
    // is set.
    if (relistChanged_)
        list.tasks.MoveInList(item, "~" + PadSerial(nextSerial_++));
}

}  // namespace standin
